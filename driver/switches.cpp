// Conditional groups of the specs language and the switches they match.
#include "driver/driver_internal.h"

#include <cctype>
#include <cstring>

namespace {

[[noreturn]] void invalid_group() {
  driver_fatal("spec failure: malformed conditional group in specs");
}

bool is_blank(char c) { return c == ' ' || c == '\t'; }

bool atom_char(char c) {
  return std::isalnum(static_cast<unsigned char>(c)) || std::strchr("_+,-.=@", c) != nullptr;
}

const char *skip_white(const char *p, const char *end) {
  while (p < end && is_blank(*p))
    p++;
  return p;
}

// begin and end point into the spec text being parsed, so an atom must not outlive that text.
struct atom {
  bool negated = false;
  bool suffix = false;
  bool starred = false;
  const char *begin = nullptr;
  const char *end = nullptr;
  size_t len() const { return static_cast<size_t>(end - begin); }
};

// Flags are set but not cleared, so the caller must pass a fresh atom. For "!march*:" it records
// negated, "march" and starred, and returns at the ':'. An empty name is accepted here and judged
// by the caller.
const char *read_atom(const char *p, const char *end, atom *a) {
  p = skip_white(p, end);
  if (p < end && *p == '!') {
    a->negated = true;
    p = skip_white(p + 1, end);
  }
  if (p < end && *p == '.') {
    a->suffix = true;
    p++;
  }
  a->begin = p;
  while (p < end && atom_char(*p))
    p++;
  a->end = p;
  if (p < end && *p == '*') {
    a->starred = true;
    p++;
  }
  return skip_white(p, end);
}

bool text_matches(const std::string &text, const atom &a) {
  size_t len = a.len();
  if (text.compare(0, len, a.begin, len) != 0)
    return false;
  return a.starred || text.size() == len;
}

bool switch_matches(const atom &a) {
  for (size_t i = 0; i < g->switches.size(); i++)
    if (text_matches(g->switches[i].part1, a) &&
        switch_is_live(i, a.starred ? static_cast<int>(a.len()) : -1))
      return true;
  return false;
}

void mark_matching_switches(const atom &a) {
  for (size_t i = 0; i < g->switches.size(); i++)
    if (text_matches(g->switches[i].part1, a) &&
        switch_is_live(i, a.starred ? static_cast<int>(a.len()) : -1))
      g->switches[i].ordering = true;
}

// Output follows the order of g->switches, not of the names in the group: with a before b on the
// list, "%{b&a}" emits a first. Clearing the flag keeps the next group from emitting the switch
// again.
void process_marked_switches() {
  for (size_t i = 0; i < g->switches.size(); i++)
    if (g->switches[i].ordering) {
      g->switches[i].ordering = false;
      emit_switch(i, false);
    }
}

// Runs a body once, or once per matching switch when it holds "%*".
// Returns the body's terminator (';' or '}'), or null when it failed.
const char *expand_group_body(const char *p, const char *end, const atom *a, bool starred,
                              bool matched) {
  const char *body = p;
  int nesting = 0;
  bool have_subst = false;
  while (true) {
    if (p >= end)
      invalid_group();
    if (*p == '{') {
      nesting++;
    } else if (*p == '}') {
      if (nesting == 0)
        break;
      nesting--;
    } else if (*p == ';' && nesting == 0) {
      break;
    } else if (*p == '%' && p + 1 < end && p[1] == '*' && nesting == 0) {
      // Inside nested braces "%*" belongs to the inner group, so it counts just at the outer
      // level.
      have_subst = true;
    }
    p++;
  }
  const char *end_body = p;
  while (end_body > body && is_blank(end_body[-1]))
    end_body--;
  if (have_subst && !starred)
    invalid_group();
  // The checks above run for a body that is not taken as well, so a malformed group is refused
  // whichever arm matches.
  if (!matched)
    return p;
  if (!have_subst) {
    if (interpret_spec(body, end_body, false, nullptr) < 0)
      return nullptr;
    return p;
  }
  if (!a)
    invalid_group();
  size_t len = a->len();
  for (size_t i = 0; i < g->switches.size(); i++) {
    if (g->switches[i].part1.compare(0, len, a->begin, len) != 0 ||
        !switch_is_live(i, static_cast<int>(len)))
      continue;
    // For the atom "foo*" and the switch "foobar", "%*" in the body stands for "bar". The body
    // writes the name itself, so emit_switch is then told to leave it out and add the arguments.
    std::string soft = g->switches[i].part1.substr(len);
    if (interpret_spec(body, end_body, false, soft.c_str()) < 0)
      return nullptr;
    emit_switch(i, true);
    // A suffix substitution is meant for this switch's arguments; without the reset it would carry
    // over to the next match.
    g->has_suffix_subst = false;
    g->suffix_subst.clear();
  }
  return p;
}

// Notes the last position of each kind of switch, once. Switches added or reordered after that are
// not seen while live_index_built stays set.
void build_live_index() {
  if (g->live_index_built)
    return;
  g->live_index_built = true;
  g->last_wfm.clear();
  g->has_o_switch = false;
  for (size_t i = 0; i < g->switches.size(); i++) {
    const std::string &t = g->switches[i].part1;
    if (t.empty())
      continue;
    if (t[0] == 'O') {
      g->has_o_switch = true;
      g->last_o_switch = i;
    }
    if (t[0] == 'W' || t[0] == 'f' || t[0] == 'm') {
      // key: letter, negative mark, the rest
      std::string key = t.compare(1, 3, "no-") == 0 ? t.substr(0, 1) + "-" + t.substr(4)
                                                    : t.substr(0, 1) + "+" + t.substr(1);
      // "Wno-unused" is filed as "W-unused" and "Wunused" as "W+unused". A repeat overwrites the
      // index, so the last position wins.
      g->last_wfm[key] = i;
    }
  }
}

// Marks the switches named by one group, descending into nested groups.
const char *mark_switches_in_group(const char *p, const char *end, bool ignore_only = false);

const char *skip_marked_body(const char *p, const char *end) {
  while (p < end) {
    if (*p == '%' && p + 1 < end) {
      if (p[1] == '{' || p[1] == '<') {
        p = mark_switches_in_group(p + 2, end, p[1] == '<');
        continue;
      }
      if (p[1] == 'W' && p + 2 < end && p[2] == '{') {
        p = mark_switches_in_group(p + 3, end);
        continue;
      }
      // Stepping over the pair keeps "%;" or "%}" from being taken for the end of the body.
      p += 2;
      continue;
    }
    if (*p == ';' || *p == '}')
      return p;
    if (*p == '{') {
      // a brace of the body's own: skip to its match
      int depth = 1;
      p++;
      while (p < end && depth > 0) {
        if (*p == '{')
          depth++;
        else if (*p == '}')
          depth--;
        p++;
      }
      continue;
    }
    p++;
  }
  return p;
}

// A negated atom marks its switch too, and liveness plays no part: being named is enough. Suffix
// atoms concern the input file, and an empty starred one would match every switch.
void mark_atom(const atom &a) {
  if (a.suffix || a.len() == 0)
    return;
  for (switch_entry &sw : g->switches)
    if (text_matches(sw.part1, a))
      sw.validated = true;
}

// After "%<" the names end without a closing brace: whatever follows them
// (a blank, the next "%{", a body's ';' or '}') is left for the caller.
const char *mark_switches_in_group(const char *p, const char *end, bool ignore_only) {
  while (p < end) {
    atom a;
    p = read_atom(p, end, &a);
    mark_atom(a);
    if (p >= end)
      return p;
    if (ignore_only && *p != '&' && *p != '|')
      return p;
    char c = *p++;
    if (c == '&' || c == '|')
      continue;
    if (c == ':') {
      p = skip_marked_body(p, end);
      if (p >= end)
        return p;
      // The arm after ';' is marked as well, since this pass does not ask which arm would be
      // chosen.
      if (*p++ == ';')
        continue;
      return p;  // after '}'
    }
    return p;  // '}' or anything else ends the group
  }
  return p;
}

void mark_in_text(const std::string &text) {
  const char *p = text.data();
  const char *end = p + text.size();
  while (p < end) {
    if (*p == '%' && p + 1 < end) {
      if (p[1] == '{' || p[1] == '<') {
        p = mark_switches_in_group(p + 2, end, p[1] == '<');
        continue;
      }
      if (p[1] == 'W' && p + 2 < end && p[2] == '{') {
        p = mark_switches_in_group(p + 3, end);
        continue;
      }
      p += 2;
      continue;
    }
    p++;
  }
}

}  // namespace

// Entered just after "%{"; returns the position after the closing '}', or null when a body failed.
// The group is either a set such as "a&b", whose matching switches are emitted together at the
// end, or a choice such as "a|b:X;c:Y;:Z", where the first arm that matches is expanded. Mixing
// the two is refused.
const char *expand_conditional_group(const char *p, const char *end) {
  bool ordered_set = false, disjunct_set = false, disj_matched = false, disj_starred = true;
  bool n_way_choice = false, n_way_matched = false, must_be_last = false;
  atom d_atom;
  bool has_d_atom = false;
  while (true) {
    if (must_be_last)
      invalid_group();
    atom a;
    p = read_atom(p, end, &a);
    if (p >= end)
      invalid_group();
    char c = *p;
    switch (c) {
    case '&':
    case '}':
      if (disjunct_set || n_way_choice || a.negated || a.suffix || a.len() == 0)
        invalid_group();
      ordered_set = true;
      mark_matching_switches(a);
      if (c == '}')
        process_marked_switches();
      break;
    case '|':
    case ':':
      if (ordered_set)
        invalid_group();
      disjunct_set = true;
      if (a.len() == 0) {
        // An arm without a name is the default. It must follow a ';', stand alone before its ':'
        // and come last, which must_be_last enforces on the next round.
        if (!n_way_choice || disj_matched || c == '|' || a.negated || a.suffix || a.starred)
          invalid_group();
        must_be_last = true;
        disj_matched = !n_way_matched;
        disj_starred = false;
      } else {
        if (a.suffix && a.starred)
          invalid_group();
        // One atom without a star is enough to forbid "%*" in this arm, because that atom could
        // match with no remainder to insert.
        if (!a.starred)
          disj_starred = false;
        if (!n_way_matched && !disj_matched) {
          bool held;
          if (a.suffix)
            held = g->input_suffix.size() == a.len() &&
                   g->input_suffix.compare(0, a.len(), a.begin, a.len()) == 0;
          else
            held = switch_matches(a);
          if (held != a.negated) {
            disj_matched = true;
            d_atom = a;
            has_d_atom = true;
          }
        }
      }
      if (c == ':') {
        p = expand_group_body(p + 1, end, has_d_atom ? &d_atom : nullptr, disj_starred,
                              disj_matched && !n_way_matched);
        if (!p)
          return nullptr;
        // The arm's state starts afresh, while n_way_matched stays set. With just b given,
        // "a:X;b:Y;:Z" skips X, expands Y and sets n_way_matched, so the default Z is parsed but
        // not expanded.
        if (*p == ';') {
          n_way_choice = true;
          n_way_matched |= disj_matched;
          disj_matched = false;
          disj_starred = true;
          has_d_atom = false;
        }
      }
      break;
    default:
      invalid_group();
    }
    if (*p++ == '}')
      return p;
  }
}

// A prefix length of 0 skips the check entirely; other values make no difference. The verdict is
// cached in live_cond, so later calls return it without a new search.
bool switch_is_live(size_t index, int prefix_length) {
  if (prefix_length == 0)
    return true;
  switch_entry &sw = g->switches[index];
  if (sw.live_cond != 0)
    return sw.live_cond > 0;
  build_live_index();
  const std::string &name = sw.part1;
  bool dead = false;
  if (!name.empty() && name[0] == 'O') {
    dead = g->has_o_switch && g->last_o_switch > index;
  } else if (!name.empty() && (name[0] == 'W' || name[0] == 'f' || name[0] == 'm')) {
    // Looks for the opposite form at a later position. In "Wall", "Wno-all", "Wall" the first
    // loses to index 1 and the second to index 2, so the third is live. A plain repeat does not
    // cancel the earlier copy.
    std::string other = name.compare(1, 3, "no-") == 0 ? name.substr(0, 1) + "+" + name.substr(4)
                                                       : name.substr(0, 1) + "-" + name.substr(1);
    auto it = g->last_wfm.find(other);
    dead = it != g->last_wfm.end() && it->second > index;
  }
  if (dead) {
    // A dead switch fails the match tests and so may not reach emit_switch, which would otherwise
    // mark it.
    sw.validated = true;
    sw.live_cond = SWITCH_FALSE;
    return false;
  }
  sw.live_cond = SWITCH_LIVE;
  return true;
}

void emit_switch(size_t index, bool omit_first) {
  static const char blank_text[] = " ";
  if (g->switches[index].live_cond == SWITCH_IGNORE)
    return;
  if (!omit_first) {
    static const char dash[] = "-";
    interpret_spec(dash, dash + 1, true, nullptr);
    std::string text = g->switches[index].part1;
    interpret_spec(text.data(), text.data() + text.size(), true, nullptr);
  }
  std::vector<std::string> args = g->switches[index].args;
  for (const std::string &arg : args) {
    interpret_spec(blank_text, blank_text + 1, false, nullptr);
    if (g->has_suffix_subst) {
      // A dot counts as the start of a suffix just after the last slash: with ".c" to substitute,
      // "out/a.b.o" becomes "out/a.b.c", and "d.1/foo" becomes "d.1/foo.c".
      size_t dot = arg.rfind('.');
      size_t slash = arg.rfind('/');
      size_t length = arg.size();
      if (dot != std::string::npos && (slash == std::string::npos || dot > slash))
        length = dot;
      std::string stem = arg.substr(0, length) + g->suffix_subst;
      interpret_spec(stem.data(), stem.data() + stem.size(), true, nullptr);
    } else {
      interpret_spec(arg.data(), arg.data() + arg.size(), true, nullptr);
    }
  }
  interpret_spec(blank_text, blank_text + 1, false, nullptr);
  g->switches[index].validated = true;
}

// Scans what is in the lists at this moment, so the language rows and specs must be in place
// before the call; names defined later are not marked.
void mark_known_switches() {
  for (const compiler_entry &c : g->compilers)
    mark_in_text(c.spec);
  for (const auto &e : g->specs)
    mark_in_text(e->value);
  mark_in_text(g->link_command);
}
