// The format-neutral model of a file's debugging information: units, files,
// named objects, functions with their blocks, line numbers and a graph of
// types; the writer table that every output of the model fills in, and the
// traversal that drives a writer.
//
// Readers (stabs) fill a model through the construction operations in the
// order their input declares things; writers (the C-like printer, later the
// tags, IEEE-695 and stabs writers) receive it through debug_write.  Failing
// operations print their message on standard error and give false or null.
// Every record lives in the handle's arena until debug_free.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <unordered_map>

#include "xof/types.h"

enum debug_type_kind : int {
  DEBUG_KIND_ILLEGAL, DEBUG_KIND_INDIRECT, DEBUG_KIND_VOID, DEBUG_KIND_INT, DEBUG_KIND_FLOAT,
  DEBUG_KIND_COMPLEX, DEBUG_KIND_BOOL, DEBUG_KIND_STRUCT, DEBUG_KIND_UNION, DEBUG_KIND_CLASS,
  DEBUG_KIND_UNION_CLASS, DEBUG_KIND_ENUM, DEBUG_KIND_POINTER, DEBUG_KIND_FUNCTION,
  DEBUG_KIND_REFERENCE, DEBUG_KIND_RANGE, DEBUG_KIND_ARRAY, DEBUG_KIND_SET, DEBUG_KIND_OFFSET,
  DEBUG_KIND_METHOD, DEBUG_KIND_CONST, DEBUG_KIND_VOLATILE, DEBUG_KIND_NAMED, DEBUG_KIND_TAGGED
};
enum debug_visibility : int {
  DEBUG_VISIBILITY_PUBLIC, DEBUG_VISIBILITY_PROTECTED, DEBUG_VISIBILITY_PRIVATE,
  DEBUG_VISIBILITY_IGNORE
};
enum debug_var_kind : int {
  DEBUG_VAR_ILLEGAL, DEBUG_VAR_GLOBAL, DEBUG_VAR_STATIC, DEBUG_VAR_LOCAL_STATIC, DEBUG_VAR_LOCAL,
  DEBUG_VAR_REGISTER
};
enum debug_parm_kind : int {
  DEBUG_PARM_ILLEGAL, DEBUG_PARM_STACK, DEBUG_PARM_REG, DEBUG_PARM_REFERENCE, DEBUG_PARM_REF_REG
};
enum debug_object_kind : int {
  DEBUG_OBJECT_TYPE, DEBUG_OBJECT_TAG, DEBUG_OBJECT_VARIABLE, DEBUG_OBJECT_FUNCTION,
  DEBUG_OBJECT_INT_CONSTANT, DEBUG_OBJECT_FLOAT_CONSTANT, DEBUG_OBJECT_TYPED_CONSTANT
};
enum debug_object_linkage : int {
  DEBUG_LINKAGE_AUTOMATIC, DEBUG_LINKAGE_STATIC, DEBUG_LINKAGE_GLOBAL, DEBUG_LINKAGE_NONE
};

struct debug_handle;
struct debug_type;
struct debug_field;
struct debug_baseclass;
struct debug_method;
struct debug_method_variant;
struct debug_name;
struct debug_file;
struct debug_namespace;

// ---- Handle and scope ----

debug_handle *debug_init();
// Frees every record of the handle (the model is gone afterwards).
void debug_free(debug_handle *h);
// A zeroed block that lives as long as the handle.
void *debug_alloc(debug_handle *h, size_t size);
// A copy of `len` bytes of `text` plus a NUL, living as long as the handle.
char *debug_strndup(debug_handle *h, const char *text, size_t len);
// Keeps an object of a reader alive as long as the handle (tables that
// types point into).
void debug_keep(debug_handle *h, std::shared_ptr<void> object);
// "text\n" on standard error.
void debug_error(const char *message);

bool debug_set_filename(debug_handle *h, const char *name);
bool debug_start_source(debug_handle *h, const char *name);
// A change of file at an address: the next line starts a run of its own
// that keeps the address.
// A header's block (N_BINCL), which a line lookup does not take as a change
// of file.
bool debug_start_included_source(debug_handle *h, const char *name);
bool debug_start_source_at(debug_handle *h, const char *name, xof_vma addr);
bool debug_record_function(debug_handle *h, const char *name, debug_type *return_type,
                           bool global, xof_vma addr);
bool debug_record_parameter(debug_handle *h, const char *name, debug_type *type,
                            debug_parm_kind kind, xof_vma val);
bool debug_end_function(debug_handle *h, xof_vma addr);
bool debug_start_block(debug_handle *h, xof_vma addr);
bool debug_end_block(debug_handle *h, xof_vma addr);
bool debug_record_line(debug_handle *h, unsigned long lineno, xof_vma addr);
bool debug_start_common_block(debug_handle *h, const char *name);
bool debug_end_common_block(debug_handle *h, const char *name);
bool debug_record_int_const(debug_handle *h, const char *name, xof_vma val);
bool debug_record_float_const(debug_handle *h, const char *name, double val);
bool debug_record_typed_const(debug_handle *h, const char *name, debug_type *type,
                              xof_vma val);
bool debug_record_label(debug_handle *h, const char *name, debug_type *type, xof_vma addr);
bool debug_record_variable(debug_handle *h, const char *name, debug_type *type,
                           debug_var_kind kind, xof_vma val);

// ---- Types ----

debug_type *debug_make_type(debug_handle *h, debug_type_kind kind, unsigned size);
debug_type *debug_make_indirect_type(debug_handle *h, debug_type **slot, const char *tag);
debug_type *debug_make_void_type(debug_handle *h);
debug_type *debug_make_int_type(debug_handle *h, unsigned size, bool is_unsigned);
debug_type *debug_make_float_type(debug_handle *h, unsigned size);
debug_type *debug_make_bool_type(debug_handle *h, unsigned size);
debug_type *debug_make_complex_type(debug_handle *h, unsigned size);
debug_type *debug_make_struct_type(debug_handle *h, bool structp, xof_vma size,
                                   debug_field **fields);
debug_type *debug_make_class_type(debug_handle *h, bool structp, xof_vma size,
                                  debug_field **fields, debug_baseclass **baseclasses,
                                  debug_method **methods, debug_type *vptrbase, bool ownvptr);
debug_type *debug_make_enum_type(debug_handle *h, const char **names, int32_t *values);
debug_type *debug_make_pointer_type(debug_handle *h, debug_type *type);
debug_type *debug_make_function_type(debug_handle *h, debug_type *return_type,
                                     debug_type **arg_types, bool varargs);
debug_type *debug_make_reference_type(debug_handle *h, debug_type *type);
debug_type *debug_make_range_type(debug_handle *h, debug_type *type, int32_t lower,
                                  int32_t upper);
debug_type *debug_make_array_type(debug_handle *h, debug_type *element_type,
                                  debug_type *range_type, int32_t lower, int32_t upper,
                                  bool stringp);
debug_type *debug_make_set_type(debug_handle *h, debug_type *type, bool bitstringp);
debug_type *debug_make_offset_type(debug_handle *h, debug_type *base_type,
                                   debug_type *target_type);
debug_type *debug_make_method_type(debug_handle *h, debug_type *return_type,
                                   debug_type *domain_type, debug_type **arg_types,
                                   bool varargs);
debug_type *debug_make_const_type(debug_handle *h, debug_type *type);
debug_type *debug_make_volatile_type(debug_handle *h, debug_type *type);
debug_type *debug_make_undefined_type(debug_handle *h, const char *name, debug_type_kind kind);
debug_type *debug_name_type(debug_handle *h, const char *name, debug_type *type);
debug_type *debug_tag_type(debug_handle *h, const char *name, debug_type *type);
bool debug_set_type_size(debug_handle *h, debug_type *type, unsigned size);

debug_baseclass *debug_make_baseclass(debug_handle *h, debug_type *type, int32_t bitpos,
                                      bool is_virtual, debug_visibility visibility);
debug_field *debug_make_field(debug_handle *h, const char *name, debug_type *type,
                              int32_t bitpos, int32_t bitsize, debug_visibility visibility);
debug_field *debug_make_static_member(debug_handle *h, const char *name, debug_type *type,
                                      const char *physname, debug_visibility visibility);
debug_method *debug_make_method(debug_handle *h, const char *name,
                                debug_method_variant **variants);
debug_method_variant *debug_make_method_variant(debug_handle *h, const char *physname,
                                                debug_type *type, debug_visibility visibility,
                                                bool constp, bool volatilep, int32_t voffset,
                                                debug_type *context);
debug_method_variant *debug_make_static_method_variant(debug_handle *h, const char *physname,
                                                       debug_type *type,
                                                       debug_visibility visibility,
                                                       bool constp, bool volatilep);

// ---- Queries ----

debug_type *debug_find_named_type(debug_handle *h, const char *name);
debug_type *debug_find_tagged_type(debug_handle *h, const char *name, debug_type_kind kind);
debug_type_kind debug_get_type_kind(debug_handle *h, debug_type *type);
const char *debug_get_type_name(debug_handle *h, debug_type *type);
unsigned debug_get_type_size(debug_handle *h, debug_type *type);
debug_type *debug_get_return_type(debug_handle *h, debug_type *type);
debug_type **debug_get_parameter_types(debug_handle *h, debug_type *type, bool *varargs);
debug_type *debug_get_target_type(debug_handle *h, debug_type *type);
debug_field **debug_get_fields(debug_handle *h, debug_type *type);
debug_type *debug_get_field_type(debug_handle *h, debug_field *field);
const char *debug_get_field_name(debug_handle *h, debug_field *field);
int32_t debug_get_field_bitpos(debug_handle *h, debug_field *field);
int32_t debug_get_field_bitsize(debug_handle *h, debug_field *field);
debug_visibility debug_get_field_visibility(debug_handle *h, debug_field *field);
const char *debug_get_field_physname(debug_handle *h, debug_field *field);

// ---- Writers ----

// The 44 callbacks of a writer, in slot order; each returns false to stop.
struct debug_write_fns {
  bool (*start_compilation_unit)(void *, const char *);
  bool (*start_source)(void *, const char *);
  bool (*empty_type)(void *);
  bool (*void_type)(void *);
  bool (*int_type)(void *, unsigned, bool);
  bool (*float_type)(void *, unsigned);
  bool (*complex_type)(void *, unsigned);
  bool (*bool_type)(void *, unsigned);
  bool (*enum_type)(void *, const char *, const char **, int32_t *);
  bool (*pointer_type)(void *);
  bool (*function_type)(void *, int, bool);
  bool (*reference_type)(void *);
  bool (*range_type)(void *, int32_t, int32_t);
  bool (*array_type)(void *, int32_t, int32_t, bool);
  bool (*set_type)(void *, bool);
  bool (*offset_type)(void *);
  bool (*method_type)(void *, bool, int, bool);
  bool (*const_type)(void *);
  bool (*volatile_type)(void *);
  bool (*start_struct_type)(void *, const char *, unsigned, bool, unsigned);
  bool (*struct_field)(void *, const char *, int32_t, int32_t, debug_visibility);
  bool (*end_struct_type)(void *);
  bool (*start_class_type)(void *, const char *, unsigned, bool, unsigned, bool, bool);
  bool (*class_static_member)(void *, const char *, const char *, debug_visibility);
  bool (*class_baseclass)(void *, int32_t, bool, debug_visibility);
  bool (*class_start_method)(void *, const char *);
  bool (*class_method_variant)(void *, const char *, debug_visibility, bool, bool, int32_t,
                               bool);
  bool (*class_static_method_variant)(void *, const char *, debug_visibility, bool, bool);
  bool (*class_end_method)(void *);
  bool (*end_class_type)(void *);
  bool (*typedef_type)(void *, const char *);
  bool (*tag_type)(void *, const char *, unsigned, debug_type_kind);
  bool (*typedef_decl)(void *, const char *);
  bool (*tag_decl)(void *, const char *);
  bool (*int_constant)(void *, const char *, xof_vma);
  bool (*float_constant)(void *, const char *, double);
  bool (*typed_constant)(void *, const char *, xof_vma);
  bool (*variable)(void *, const char *, debug_var_kind, xof_vma);
  bool (*start_function)(void *, const char *, bool);
  bool (*function_parameter)(void *, const char *, debug_parm_kind, xof_vma);
  bool (*start_block)(void *, xof_vma);
  bool (*end_block)(void *, xof_vma);
  bool (*end_function)(void *);
  bool (*lineno)(void *, const char *, unsigned long, xof_vma);
};

// Walks the whole model once, driving the writer.
bool debug_write(debug_handle *h, const debug_write_fns *fns, void *writer);
// The same, but each unit's file-level names in the order they were read,
// whatever their file, and each function's lines inside it: a writer that
// reproduces the input's layout (its stabs) needs both.
bool debug_write_in_order(debug_handle *h, const debug_write_fns *fns, void *writer);
bool debug_type_same(debug_handle *h, debug_type *t1, debug_type *t2);

// ---- Reading and printing (the dumper's entry points) ----

struct xof_file;
struct xof_symbol;

// What to add to the value fields of ".stab", by byte offset: the copier
// reads a relocatable object's stabs as relocated against places of its
// own, so that its functions and lines keep their order.
using stab_value_deltas = std::unordered_map<uint64_t, uint32_t>;

// The file's debugging information, or null (after a message) when it
// cannot be read or none is recognised.  The model points into `syms`.
debug_handle *read_debugging_info(xof_file *file, xof_symbol **syms, long symcount,
                                  const stab_value_deltas *deltas = nullptr);
// C-like declarations on `f`, or with `as_tags` a tags file.
bool print_debugging_info(std::FILE *f, debug_handle *h, xof_file *file, xof_symbol **syms,
                          char *(*demangler)(xof_file *, const char *), bool as_tags);
