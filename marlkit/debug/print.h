// Internals shared by the C-like printer and the tags printer of the
// debugging model: the type-text stack and the type builders that both use.
#pragma once

#include <cstdio>
#include <optional>
#include <string>
#include <vector>

#include "marlkit/debug/debug.h"

namespace prdbg {

struct pr_entry {
  std::string type;
  debug_visibility visibility = DEBUG_VISIBILITY_IGNORE;
  const char *method = nullptr;
  // Tags printer only: a body's "struct"/"union"/"class"/"union class", or a
  // function's null (global) / "static".
  const char *flavor = nullptr;
  std::string parents;  // a class's base list; a function's printed name
  int num_parents = 0;
  // A function's class from its demangled name ("" for a plain function),
  // none when the name did not demangle.
  std::optional<std::string> fn_class;
};

struct pr_handle {
  std::FILE *f;
  unsigned indent = 0;
  std::vector<pr_entry> stack;
  int parameter = 0;
  std::string filename;
  xof_file *abfd = nullptr;
  xof_symbol **syms = nullptr;
  char *(*demangler)(xof_file *, const char *) = nullptr;
};

inline pr_handle &P(void *p) { return *static_cast<pr_handle *>(p); }

bool push(pr_handle &p, std::string text);
std::string *top(pr_handle &p);
bool pop(pr_handle &p, std::string &out);
bool substitute(pr_handle &p, const std::string &s);
std::string indent_text(pr_handle &p);
std::string tag_or_anon(const char *tag, unsigned id);
// "struct ", "union ", "class ", "union class " or "enum "; NULL for others.
const char *tag_kind_word(debug_type_kind kind);
const char *visibility_word(debug_visibility v);
// "virtual " when virtual, then the visibility and a blank, for a base class.
std::string base_class_prefix(bool is_virtual, debug_visibility v);
void qualifiers(std::string *t, bool constp, bool volatilep);
pr_entry *class_entry(pr_handle &p, size_t depth);

bool pr_empty_type(void *w);
bool pr_void_type(void *w);
bool pr_int_type(void *w, unsigned size, bool is_unsigned);
bool pr_float_type(void *w, unsigned size);
bool pr_complex_type(void *w, unsigned size);
bool pr_bool_type(void *w, unsigned size);
bool pr_enum_type(void *w, const char *tag, const char **names, int32_t *values);
bool pr_pointer_type(void *w);
bool pr_function_type(void *w, int count, bool varargs);
bool pr_reference_type(void *w);
bool pr_range_type(void *w, int32_t lower, int32_t upper);
bool pr_array_type(void *w, int32_t lower, int32_t upper, bool stringp);
bool pr_set_type(void *w, bool bitstringp);
bool pr_offset_type(void *w);
bool pr_method_type(void *w, bool domain, int count, bool varargs);
bool pr_const_type(void *w);
bool pr_volatile_type(void *w);
bool pr_class_start_method(void *w, const char *name);
bool pr_class_end_method(void *w);
bool pr_typedef_type(void *w, const char *name);
bool pr_end_function(void *w);

// Writes the tags header and runs the traversal with the tags writer.
bool print_tags(pr_handle &p, debug_handle *h);

}  // namespace prdbg
