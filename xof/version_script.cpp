/*
 * Orders the patterns of a version script and finds those that match a symbol name. Preparation
 * splits a head's list into literal names, indexed by a hash table, and wildcards, which are tried
 * one after another. Matching is a resumable search: the caller passes back the previous result to
 * get the next, literals first by language and then wildcards in list order. Preparation must come
 * first, since matching relies on the order it gives the list and on its mask.
 */
#include "xof/version_script.h"

#include <fnmatch.h>

#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>

#include "support/demangle.h"

// The first literal pattern of each name; later ones of the same name
// follow it on the list.
struct version_expr_index {
  // The keys are views of the nodes' symbol strings, so those strings must outlive the index.
  std::unordered_map<std::string_view, version_expr *> first;
};

namespace {

// Demangling options: parameters and qualifiers; the Java style.
constexpr int DEMANGLE_CXX = DEMANGLE_PARAMS | DEMANGLE_ANSI;

struct demangled {
  char *text = nullptr;
  ~demangled() { std::free(text); }
};

version_expr *find_of_language(const version_expr_index *index, const char *name, uint32_t mask)
{
  auto it = index->first.find(name);
  if (it == index->first.end())
    return nullptr;
  for (version_expr *e = it->second; e && std::strcmp(e->symbol, name) == 0; e = e->next) {
    if (e->mask == mask)
      return e;
    // The wildcards follow the last literal and have no symbol, so the walk must stop before
    // strcmp is given a null.
    if (!e->next || !e->next->symbol)
      break;
  }
  return nullptr;
}

}  // namespace

const char *version_literal_name(const char *pattern, char *(*keep)(const char *text))
{
  bool escaped = false;
  for (const char *p = pattern; *p; ++p) {
    if (*p == '\\') {
      escaped = true;
      // A lone backslash at the end stands for nothing and is dropped.
      if (!*++p)
        break;
    } else if (*p == '*' || *p == '?' || *p == '[') {
      return nullptr;
    }
  }
  if (!escaped)
    return pattern;
  std::string out;
  for (const char *p = pattern; *p; ++p) {
    if (*p == '\\') {
      if (!p[1])
        break;
      ++p;
    }
    out += *p;
  }
  // `out` dies on return, so `keep` has to copy. The pattern foo\* yields the literal foo*.
  return keep(out.c_str());
}

void version_prepare_patterns(version_expr_head *head)
{
  head->mask = 0;
  bool any_literal = false;
  for (version_expr *e = head->list; e; e = e->next) {
    head->mask |= e->mask;
    if (e->symbol)
      any_literal = true;
  }
  if (!any_literal) {
    head->htab = nullptr;
    head->remaining = head->list;
    return;
  }
  auto index = std::make_unique<version_expr_index>();
  version_expr *literals = nullptr, **literal_tail = &literals;
  version_expr *last_literal = nullptr;
  version_expr *wild = nullptr, **wild_tail = &wild;
  version_expr *next;
  for (version_expr *e = head->list; e; e = next) {
    // Saved first, because the node is unlinked at once and may be relinked elsewhere or dropped.
    next = e->next;
    e->next = nullptr;
    if (!e->symbol) {
      *wild_tail = e;
      wild_tail = &e->next;
      continue;
    }
    auto [it, fresh] = index->first.emplace(e->symbol, e);
    if (fresh) {
      *literal_tail = e;
      literal_tail = &e->next;
      last_literal = e;
      continue;
    }
    // Same name seen: drop a repeat of a language, chain another language.
    version_expr *p = it->second;
    bool repeat = false;
    for (;;) {
      if (p->mask == e->mask) {
        repeat = true;
        break;
      }
      // No null check on the symbol is needed here: wildcards are still on their own list.
      if (!p->next || std::strcmp(p->next->symbol, e->symbol) != 0)
        break;
      p = p->next;
    }
    if (repeat)
      continue;
    e->next = p->next;
    p->next = e;
    // When the new node lands at the very end, the tail must move to it; otherwise the next
    // literal would overwrite the link and lose it.
    if (p == last_literal) {
      last_literal = e;
      literal_tail = &e->next;
    }
  }
  *literal_tail = wild;
  head->list = literals;
  head->remaining = wild;
  // Ownership passes to the head, until version_release_patterns deletes the index.
  head->htab = index.release();
}

version_expr *version_find_literal(const version_expr_head *head, const char *name, uint32_t mask)
{
  return head->htab ? find_of_language(head->htab, name, mask) : nullptr;
}

version_expr *version_matches(version_expr_head *head, version_expr *previous, const char *name)
{
  demangled cxx, java;
  // A name that does not demangle is matched as it stands.
  const char *cxx_name = name, *java_name = name;
  if (head->mask & VERSION_LANG_CXX) {
    cxx.text = demangle_name(name, DEMANGLE_CXX);
    if (cxx.text)
      cxx_name = cxx.text;
  }
  if (head->mask & VERSION_LANG_JAVA) {
    java.text = demangle_name(name, DEMANGLE_JAVA);
    if (java.text)
      java_name = java.text;
  }
  // Once a wildcard has been returned the literals are finished, and the search goes on from that
  // node.
  const bool after_literal = !previous || previous->symbol;
  if (head->htab && after_literal) {
    // Languages after the previous literal match's, in the order C, C++, Java.
    constexpr uint32_t order[] = {VERSION_LANG_C, VERSION_LANG_CXX, VERSION_LANG_JAVA};
    const char *forms[] = {name, cxx_name, java_name};
    bool searching = !previous;
    for (int i = 0; i < 3; ++i) {
      if (!searching) {
        // Skips up to and including the language of the previous match: after a C literal, C++ is
        // tried next. Each language has at most one literal per name, so none is missed.
        searching = previous->mask == order[i];
        continue;
      }
      if (!(head->mask & order[i]))
        continue;
      if (version_expr *e = find_of_language(head->htab, forms[i], order[i]))
        return e;
    }
  }
  for (version_expr *e = after_literal ? head->remaining : previous->next; e; e = e->next) {
    // A bare "*" matches whatever the language, without calling fnmatch.
    if (std::strcmp(e->pattern, "*") == 0)
      return e;
    const char *form = e->mask == VERSION_LANG_CXX    ? cxx_name
                       : e->mask == VERSION_LANG_JAVA ? java_name
                                                      : name;
    if (fnmatch(e->pattern, form, 0) == 0)
      return e;
  }
  return nullptr;
}

void version_release_patterns(version_expr_head *head)
{
  delete head->htab;
  // Cleared so that a second release does nothing.
  head->htab = nullptr;
}

void version_free_index(version_expr_index *index)
{
  delete index;
}
