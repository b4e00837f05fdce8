// Version scripts: patterns and nodes checked as they are registered, the
// node made from .exports sections, and the list the ELF back end reads.
#include <strings.h>

#include <cstring>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>

#include "vork/expr.h"
#include "vork/messages.h"
#include "vork/script_ops.h"
#include "xof/section.h"
#include "xof/xof.h"

namespace vork {

// Keeps the version nodes in the order they were registered. Patterns are chained by
// lang_add_version_pattern, two chains are joined into a node by lang_new_version_node, and
// lang_register_version checks the node against what earlier ones left in `versions` before
// appending it. A dependency resolves only to a tag that is already registered, so a node must be
// registered before another can depend on it. lang_version_from_exports takes the same path with
// names read from input files, and script_ops_reset empties the list together with its
// bookkeeping.
version_tree *version_list = nullptr;

namespace {

struct version_state {
  // The link the next node is stored through: version_list itself while the list is empty, then
  // the last node's `next`.
  version_tree **tail = &version_list;
  uint32_t named_count = 0;
  // The keys are views, not copies, so a name given to lang_register_version must stay valid until
  // the reset.
  std::unordered_map<std::string_view, version_tree *> by_name;
  // Patterns of every registered node, by side: literal names and wildcard
  // texts, each with its language, for the duplicate check.
  std::unordered_set<std::string> global_keys, local_keys;
  // The pattern indexes made, freed on a reset (the nodes go with the pool).
  std::vector<version_expr_index *> indexes;
} versions;

// A literal `foo` becomes the language character followed by `Lfoo`, a wildcard `foo*` the same
// character followed by `Wfoo*`. Equal text in another language, or of the other sort, therefore
// gives a different key.
std::string pattern_key(const version_expr *e) {
  std::string key(1, char('0' + e->mask));
  key += e->symbol ? 'L' : 'W';
  key += e->symbol ? e->symbol : e->pattern;
  return key;
}

void check_against(const version_expr_head &side, const std::unordered_set<std::string> &other) {
  for (version_expr *e = side.list; e; e = e->next)
    if (other.count(pattern_key(e)))
      report_message("%X%P: duplicate expression `%s' in version information\n",
                     e->symbol ? e->symbol : e->pattern);
}

void remember(const version_expr_head &side, std::unordered_set<std::string> &keys) {
  for (version_expr *e = side.list; e; e = e->next) keys.insert(pattern_key(e));
}

}  // namespace

// Puts the new pattern in front of `list` and returns the new head, so a chain holds the latest
// pattern first. The pattern text is kept by pointer and must outlive the node.
version_expr *lang_add_version_pattern(version_expr *list, const char *pattern,
                                       const char *language) {
  auto *e = static_cast<version_expr *>(statement_alloc(sizeof(version_expr)));
  std::memset(e, 0, sizeof *e);
  e->next = list;
  e->pattern = pattern;
  e->symbol = version_literal_name(pattern, statement_strdup);
  // No language means C. An unknown one is reported and then treated as C, so the caller still
  // gets a usable pattern.
  if (!language || strcasecmp(language, "C") == 0) {
    e->mask = VERSION_LANG_C;
  } else if (strcasecmp(language, "C++") == 0) {
    e->mask = VERSION_LANG_CXX;
  } else if (strcasecmp(language, "Java") == 0) {
    e->mask = VERSION_LANG_JAVA;
  } else {
    report_message("%X%P: unknown language `%s' in version information\n", language);
    e->mask = VERSION_LANG_C;
  }
  // The hook may hand back a different record; whatever it returns becomes the head of the list.
  if (current_emulation && current_emulation->new_version_pattern)
    e = current_emulation->new_version_pattern(e);
  return e;
}

version_tree *lang_new_version_node(version_expr *globals, version_expr *locals) {
  auto *t = static_cast<version_tree *>(statement_alloc(sizeof(version_tree)));
  std::memset(t, 0, sizeof *t);
  t->globals.list = globals;
  t->locals.list = locals;
  t->name_indx = -1;
  t->match = version_matches;
  return t;
}

void lang_register_version(const char *name, version_tree *node, version_deps *deps) {
  if (!name) name = "";
  // Looking at the head is enough: an anonymous node can only enter an empty list, and once there
  // it keeps every later node out.
  if ((name[0] && version_list && version_list->name[0] == '\0') ||
      (!name[0] && version_list)) {
    report_message("%X%P: anonymous version tag cannot be combined with other version tags\n");
    return;
  }
  // A repeated tag is reported but its node is still appended. The emplace below leaves the map
  // alone, so dependencies keep resolving to the first node of that name.
  if (versions.by_name.count(name))
    report_message("%X%P: duplicate version tag `%s'\n", name);
  version_prepare_patterns(&node->globals);
  version_prepare_patterns(&node->locals);
  for (version_expr_index *index : {node->globals.htab, node->locals.htab})
    if (index) versions.indexes.push_back(index);
  // Each side is compared with the opposite side of earlier nodes. This node's own keys are added
  // only afterwards, so they take no part in the comparison.
  check_against(node->globals, versions.local_keys);
  check_against(node->locals, versions.global_keys);
  remember(node->globals, versions.global_keys);
  remember(node->locals, versions.local_keys);
  node->deps = deps;
  node->name = name;
  // Named nodes count 1, 2, 3 in order of registration; an anonymous node gets 0.
  node->vernum = name[0] ? ++versions.named_count : 0;
  node->next = nullptr;
  *versions.tail = node;
  versions.tail = &node->next;
  versions.by_name.emplace(name, node);
}

// An unknown name is reported and leaves the list as it was.
version_deps *lang_add_version_dependency(version_deps *list, const char *name) {
  auto it = versions.by_name.find(name);
  if (it == versions.by_name.end()) {
    report_message("%X%P: unable to find version dependency `%s'\n", name);
    return list;
  }
  auto *d = static_cast<version_deps *>(statement_alloc(sizeof(version_deps)));
  d->next = list;
  d->version_needed = it->second;
  return d;
}

// The bytes `a`, NUL, `b` give "a" and "b". A final NUL adds no empty string, but two NULs in a
// row do give one.
std::vector<const char *> exports_strings(const char *bytes, size_t size) {
  std::vector<const char *> out;
  size_t pos = 0;
  while (pos < size) {
    const void *nul = std::memchr(bytes + pos, '\0', size - pos);
    size_t end = nul ? size_t(static_cast<const char *>(nul) - bytes) : size;
    // A tail without its NUL still counts, copied so it ends.
    std::string text(bytes + pos, end - pos);
    out.push_back(statement_strdup(text.c_str()));
    pos = end + 1;
  }
  return out;
}

namespace {

struct exports_walk {
  version_expr *globals = nullptr;
};

void exports_of(input_file_statement *f, void *data) {
  auto *walk = static_cast<exports_walk *>(data);
  if (!f->the_file) return;
  xof_section *s = xof_get_section_by_name(f->the_file, ".exports");
  if (!s) return;
  std::string bytes(s->raw_size, '\0');
  if (!xof_get_section_contents(f->the_file, s, bytes.data(), 0, s->raw_size)) {
    report_message("%X%P: unable to read .exports section contents\n");
    return;
  }
  for (const char *name : exports_strings(bytes.data(), bytes.size()))
    walk->globals = lang_add_version_pattern(walk->globals, name, nullptr);
  // Reached only after a successful read; a section that could not be read keeps its flags.
  s->flags |= SEC_EXCLUDE;
}

}  // namespace

// The `*` on the local side covers the names that no .exports section lists. The node is
// registered even when no file has such a section, and its global side is then empty.
void lang_version_from_exports() {
  exports_walk walk;
  lang_for_each_loaded_file(exports_of, &walk);
  version_expr *locals = lang_add_version_pattern(nullptr, "*", nullptr);
  lang_register_version(settings.version_exports_section,
                        lang_new_version_node(walk.globals, locals), nullptr);
}

void script_ops_reset() {
  phdr_specs.clear();
  overlay_reset();
  for (version_expr_index *index : versions.indexes) version_free_index(index);
  versions.indexes.clear();
  version_list = nullptr;
  // Without this the next registration would write through the link of a discarded node and
  // version_list would stay empty.
  versions.tail = &version_list;
  versions.named_count = 0;
  versions.by_name.clear();
  versions.global_keys.clear();
  versions.local_keys.clear();
}

}  // namespace vork
