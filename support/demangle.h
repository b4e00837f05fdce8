// C++ symbol demangling: the style table and the process-wide style, the
// one entry point demangle_name, the V3 ("_Z") demangler with its component
// trees, and the old-style demangler of the older schemes (orvel, lucid,
// arm, hp, edg) with the Ada decoding.
//
// Every demangler reads a name from outside (a symbol table, a user's
// command line), so each one bounds its recursion and its output: a name
// nested too deeply, or one that would print more than
// DEMANGLE_MAX_OUTPUT bytes, simply does not demangle.
#pragma once

#include <cstddef>
#include <string>

// Option bits.
inline constexpr int DEMANGLE_PARAMS = 1;    // parameter lists (V3: the whole name must be read)
inline constexpr int DEMANGLE_ANSI = 2;      // const/volatile (old style); short operator codes
inline constexpr int DEMANGLE_JAVA = 4;      // Java conventions (also the "java" style value)
inline constexpr int DEMANGLE_VERBOSE = 8;   // V3: long texts of the standard abbreviations
inline constexpr int DEMANGLE_TYPES = 16;    // V3: a bare type is accepted as input
inline constexpr int DEMANGLE_STYLE_MASK = 0xff04;

// Styles; each is also a bit of the options word.
inline constexpr int DEMANGLE_STYLE_UNKNOWN = 0;
inline constexpr int DEMANGLE_STYLE_NONE = -1;
inline constexpr int DEMANGLE_STYLE_AUTO = 0x100;
inline constexpr int DEMANGLE_STYLE_ORVEL = 0x200;
inline constexpr int DEMANGLE_STYLE_LUCID = 0x400;
inline constexpr int DEMANGLE_STYLE_ARM = 0x800;
inline constexpr int DEMANGLE_STYLE_HP = 0x1000;
inline constexpr int DEMANGLE_STYLE_EDG = 0x2000;
inline constexpr int DEMANGLE_STYLE_ORVEL_V3 = 0x4000;
inline constexpr int DEMANGLE_STYLE_JAVA = DEMANGLE_JAVA;
inline constexpr int DEMANGLE_STYLE_ADREL = 0x8000;

// Limits on untrusted names: nesting depth of any recursive reading or
// printing, and the length of a demangled text.
inline constexpr int DEMANGLE_MAX_DEPTH = 1000;
inline constexpr size_t DEMANGLE_MAX_OUTPUT = size_t(1) << 20;

struct demangling_style_entry {
  const char *name;
  int value;
  const char *description;
};
// Ten rows in the order none, auto, orvel, lucid, arm, hp, edg, orvel-v3,
// java, adrel, then a row with a null name.
extern const demangling_style_entry demangling_style_table[];
extern int current_demangling_style;  // initially auto

// A new malloc'd readable text, or null when the name does not demangle.
// With style none it gives a copy of the name.  A style bit in `options`
// overrides the current style for this call.
char *demangle_name(const char *mangled, int options);
// The style when it is in the table (it becomes current), else 0.
int set_demangling_style(int style);
// The value of the row with exactly that name, else 0.
int demangling_style_by_name(const char *name);
// Replaces the first of the old-style marker characters ("$.$").
int set_demangler_marker_char(int c);
// The old-style code of an operator ("+=" -> "apl" with DEMANGLE_ANSI), or
// null.
const char *mangle_operator_name(const char *op, int options);

// ---- V3 demangler ----

enum demangle_component_kind : int {
  dc_name, dc_qual_name, dc_local_name, dc_typed_name, dc_template, dc_template_param,
  dc_ctor, dc_dtor, dc_vtable, dc_vtt, dc_construction_vtable, dc_typeinfo,
  dc_typeinfo_name, dc_typeinfo_fn, dc_thunk, dc_virtual_thunk, dc_covariant_thunk,
  dc_java_class, dc_guard, dc_reftemp, dc_std_abbrev, dc_restrict, dc_volatile, dc_const,
  dc_restrict_this, dc_volatile_this, dc_const_this, dc_vendor_qual, dc_pointer,
  dc_reference, dc_complex, dc_imaginary, dc_builtin_type, dc_vendor_type,
  dc_function_type, dc_array_type, dc_member_pointer, dc_arglist, dc_template_arglist,
  dc_operator, dc_extended_operator, dc_cast, dc_unary, dc_binary, dc_binary_args,
  dc_trinary, dc_trinary_arg1, dc_trinary_arg2, dc_literal, dc_literal_neg,
};
inline constexpr int DC_LAST_KIND = dc_literal_neg;

enum : int { CTOR_COMPLETE = 1, CTOR_BASE = 2, CTOR_ALLOCATING = 3 };
enum : int { DTOR_DELETING = 1, DTOR_COMPLETE = 2, DTOR_BASE = 3 };

enum demangle_print_class : int { DPC_INTEGER, DPC_LONG, DPC_BOOLEAN, DPC_VOID, DPC_OTHER };

struct demangle_builtin_type_info {
  const char *name;
  int len;
  const char *java_name;
  int java_len;
  demangle_print_class print;
};

struct demangle_operator_info {
  const char *code;
  const char *name;
  int len;
  int args;
};

struct demangle_component {
  demangle_component_kind kind;
  union {
    struct {
      const char *s;
      int len;
    } name;  // dc_name, dc_std_abbrev
    long number;  // dc_template_param
    struct {
      int kind;
      demangle_component *name;
    } xtor;  // dc_ctor, dc_dtor
    const demangle_builtin_type_info *builtin;
    const demangle_operator_info *op;
    struct {
      int args;
      demangle_component *name;
    } extended;
    struct {
      demangle_component *left, *right;
    } ops;
  } u;
};

// New text (malloc) or null; *alloc_failed (when given) is 1 when memory
// ran out.
char *demangle_v3_string(const char *mangled, int options, int *alloc_failed);
char *demangle_v3(const char *mangled, int options);
// V3 with parameters and Java conventions, JArray<T> printed as T[].
char *demangle_java_v3(const char *mangled);
// The root of the parsed tree, or null; on success *storage holds the
// malloc'd block of components, which the caller frees after use.  The
// tree points into `mangled`.
demangle_component *demangle_v3_components(const char *mangled, int options, void **storage);
// Prints a tree: new malloc'd text or null; *out is the buffer size on
// success, 1 when memory ran out, 0 when the tree could not be printed.
char *print_demangle_tree(int options, const demangle_component *dc, int estimate, size_t *out);
// 1 when the name is a constructor or destructor (the matching kind set).
int classify_v3_ctor_dtor(const char *mangled, int *ctor, int *dtor);
int v3_ctor_kind(const char *mangled);
int v3_dtor_kind(const char *mangled);

// Fill a caller's component; 1 on success, 0 when the arguments do not
// make a valid component of that kind.
int fill_demangle_name(demangle_component *c, const char *s, int len);
int fill_demangle_extended_operator(demangle_component *c, int args, demangle_component *name);
int fill_demangle_ctor(demangle_component *c, int kind, demangle_component *name);
int fill_demangle_dtor(demangle_component *c, int kind, demangle_component *name);
int fill_demangle_component(demangle_component *c, int kind, demangle_component *left,
                            demangle_component *right);
int fill_demangle_builtin_type(demangle_component *c, const char *type_name);
int fill_demangle_operator(demangle_component *c, const char *op_name, int args);

// ---- Old-style demangler ----

// New text (malloc_or_exit) or null when the name is not mangled in the
// scheme the style bits of `options` select.
char *demangle_old_style(const char *mangled, int options);
// Ada decoding: a new text, or null when the name needs no decoding.
char *demangle_ada_name(const char *mangled);
// "operator" and the operator's text (or "operator " and a conversion's
// type) of a bare operator function name ("__pl", "op$assign_plus", ...).
bool demangle_operator_name(const char *name, std::string &out, int options);
// A decimal number, advancing *p; -1 when no digit is there or the number
// overflows a signed 32-bit value (the digits are still consumed).
int consume_count(const char **p);
// One digit, or "_" digits "_"; -1 otherwise.
int consume_count_with_underscores(const char **p);
// One old-style type read from the whole text (for the stabs reader and the
// tests): a new text, or null when it does not read or text is left over.
char *demangle_type(const char *mangled, int options);
