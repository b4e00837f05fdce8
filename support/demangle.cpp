// The demangling styles, the process-wide current style and the one entry
// point that picks a demangler.
#include <cstring>

#include "support/alloc.h"
#include "support/demangle.h"
#include "support/demangle_internal.h"

// Lookups by name or value stop at the null name, so the last row is never matched and its value
// can't be selected as a style.
const demangling_style_entry demangling_style_table[] = {
    {"none", DEMANGLE_STYLE_NONE, "Demangling disabled"},
    {"auto", DEMANGLE_STYLE_AUTO, "Automatic selection based on executable"},
    {"orvel", DEMANGLE_STYLE_ORVEL, "ORVEL (cxdrive) style demangling"},
    {"lucid", DEMANGLE_STYLE_LUCID, "Lucid (lcc) style demangling"},
    {"arm", DEMANGLE_STYLE_ARM, "ARM style demangling"},
    {"hp", DEMANGLE_STYLE_HP, "HP (aCC) style demangling"},
    {"edg", DEMANGLE_STYLE_EDG, "EDG style demangling"},
    {"orvel-v3", DEMANGLE_STYLE_ORVEL_V3, "ORVEL (cxdrive) V3 ABI-style demangling"},
    {"java", DEMANGLE_STYLE_JAVA, "Java style demangling"},
    {"adrel", DEMANGLE_STYLE_ADREL, "ADREL style demangling"},
    {nullptr, DEMANGLE_STYLE_UNKNOWN, nullptr},
};

int current_demangling_style = DEMANGLE_STYLE_AUTO;

char demangler_markers[4] = "$.$";

thread_local unsigned long long demangle_work_done = 0;

char *demangle_name(const char *mangled, int options) {
  if (!mangled) return nullptr;
  // This must precede the masking below: DEMANGLE_STYLE_NONE is -1, whose bits would switch on
  // every style at once.
  if (current_demangling_style == DEMANGLE_STYLE_NONE) return strdup_or_exit(mangled);
  if ((options & DEMANGLE_STYLE_MASK) == 0)
    options |= current_demangling_style & DEMANGLE_STYLE_MASK;
  // An explicit V3 request ends here, even with null. Under auto alone, a name that V3 rejects
  // goes on to the old-style demangler.
  if (options & (DEMANGLE_STYLE_ORVEL_V3 | DEMANGLE_STYLE_AUTO)) {
    char *text = demangle_v3(mangled, options);
    if (text || (options & DEMANGLE_STYLE_ORVEL_V3)) return text;
  }
  // A failed Java attempt falls through to the later styles, whereas the next branch returns its
  // result even when null.
  if (options & DEMANGLE_STYLE_JAVA) {
    if (char *text = demangle_java_v3(mangled)) return text;
  }
  if (options & DEMANGLE_STYLE_ADREL) return demangle_ada_name(mangled);
  return demangle_old_style(mangled, options);
}

// Only an exact row value is accepted: 0x100 | 0x200 matches no row, so the call returns 0 and the
// current style stays as it was. -1 is a row value and turns demangling off.
int set_demangling_style(int style) {
  for (const demangling_style_entry *row = demangling_style_table; row->name; ++row) {
    if (row->value == style) {
      current_demangling_style = style;
      return style;
    }
  }
  return DEMANGLE_STYLE_UNKNOWN;
}

int demangling_style_by_name(const char *name) {
  if (!name) return DEMANGLE_STYLE_UNKNOWN;
  for (const demangling_style_entry *row = demangling_style_table; row->name; ++row)
    if (std::strcmp(row->name, name) == 0) return row->value;
  return DEMANGLE_STYLE_UNKNOWN;
}

int set_demangler_marker_char(int c) {
  demangler_markers[0] = char(c);
  return c;
}

const char *mangle_operator_name(const char *op, int options) {
  if (!op) return nullptr;
  int want = options & DEMANGLE_ANSI;  // the same bit as OLD_OPERATOR_SHORT
  for (size_t i = 0; i < old_operator_count; ++i) {
    const old_operator &row = old_operators[i];
    // Both the text and the short flag must agree, so an operator listed only with the other flag
    // setting yields null. The returned code is the table's own text, not a new block for the
    // caller to free.
    if (std::strcmp(row.text, op) == 0 && (row.flags & OLD_OPERATOR_SHORT) == want)
      return row.code;
  }
  return nullptr;
}
