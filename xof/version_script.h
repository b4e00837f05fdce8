// Version-script nodes: the records the linker builds from a version
// script and the ELF linker reads when it gives symbols their versions and
// bindings, with the pattern index and the matching both sides share.
#pragma once

#include <cstdint>

// Languages of a pattern (a mask: a head records every language it uses).
enum : uint32_t {
  VERSION_LANG_C = 1,
  VERSION_LANG_CXX = 2,
  VERSION_LANG_JAVA = 4,
};

// Bits of version_expr::flags, set by the ELF linker.
enum : uint32_t {
  VERSION_EXPR_BY_DIRECTIVE = 1,  // the symbol was versioned by a directive
  VERSION_EXPR_MATCHED = 2,       // the script gave a symbol this pattern's node
};

struct version_expr {
  version_expr *next;
  const char *pattern;
  const char *symbol;  // the literal name; none when the pattern has wildcards
  uint32_t flags;
  uint32_t mask;  // one VERSION_LANG_ bit
};

struct version_expr_index;

struct version_expr_head {
  version_expr *list;
  version_expr_index *htab;  // literal patterns by name; none without any
  version_expr *remaining;   // the wildcard patterns, through next
  uint32_t mask;
};

struct version_tree;
struct version_deps {
  version_deps *next;
  version_tree *version_needed;
};

struct version_tree {
  version_tree *next;
  const char *name;  // "" for the anonymous version
  uint32_t vernum;   // 0 for the anonymous version
  version_expr_head globals;
  version_expr_head locals;
  version_deps *deps;
  int32_t name_indx;
  bool used;
  // The next pattern after `previous` (none: from the start) that matches.
  version_expr *(*match)(version_expr_head *head, version_expr *previous, const char *name);
};

// The literal name a pattern stands for: none when an unescaped *, ? or [
// makes it a wildcard; backslashes take the next character literally.  The
// result is the pattern itself when it has no escapes, else the unescaped
// text handed to `keep`, which returns a copy the caller owns.
const char *version_literal_name(const char *pattern, char *(*keep)(const char *text));

// Builds the head's index, puts literal patterns first (a same-name,
// same-language repeat dropped, another language right after the earlier
// one) and the wildcard patterns after them, and sets the mask.
void version_prepare_patterns(version_expr_head *head);

// The first literal pattern of `name` and language `mask`, none when the
// head has no such pattern.
version_expr *version_find_literal(const version_expr_head *head, const char *name, uint32_t mask);

// The matching operation of every node the linker builds.
version_expr *version_matches(version_expr_head *head, version_expr *previous, const char *name);

// Frees a head's index (the nodes themselves live until exit).
void version_release_patterns(version_expr_head *head);
void version_free_index(version_expr_index *index);
