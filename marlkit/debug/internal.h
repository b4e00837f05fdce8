// The records of the debugging model, shared by the model's construction
// operations and its traversal.  Readers and writers see only debug.h.
#pragma once

#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "marlkit/debug/debug.h"

struct debug_namespace;
struct debug_block;
struct debug_lineno;
struct debug_unit;

struct debug_indirect_type {
  debug_type **slot;
  const char *tag;
};
struct debug_class_type {
  debug_field **fields;
  unsigned mark;
  unsigned id;
  debug_baseclass **baseclasses;
  debug_method **methods;
  debug_type *vptrbase;
};
struct debug_enum_type {
  const char **names;
  int32_t *values;
};
struct debug_function_type {
  debug_type *return_type;
  debug_type **arg_types;
  bool varargs;
};
struct debug_range_type {
  debug_type *type;
  int32_t lower, upper;
};
struct debug_array_type {
  debug_type *element_type;
  debug_type *range_type;
  int32_t lower, upper;
  bool stringp;
};
struct debug_set_type {
  debug_type *type;
  bool bitstringp;
};
struct debug_offset_type {
  debug_type *base_type;
  debug_type *target_type;
};
struct debug_method_type {
  debug_type *return_type;
  debug_type *domain_type;
  debug_type **arg_types;
  bool varargs;
};
struct debug_named_type {
  debug_name *name;
  debug_type *type;
};

struct debug_type {
  debug_type_kind kind;
  unsigned size;
  debug_type *pointer;
  union {
    debug_indirect_type *kindirect;
    bool kint;  // unsigned flag
    debug_class_type *kclass;
    debug_enum_type *kenum;
    debug_type *kpointer;  // also REFERENCE, CONST, VOLATILE
    debug_function_type *kfunction;
    debug_range_type *krange;
    debug_array_type *karray;
    debug_set_type *kset;
    debug_offset_type *koffset;
    debug_method_type *kmethod;
    debug_named_type *knamed;  // NAMED and TAGGED
  } u;
};

struct debug_field {
  const char *name;
  debug_type *type;
  debug_visibility visibility;
  bool static_member;
  int32_t bitpos, bitsize;  // data member
  const char *physname;     // static member
};
struct debug_baseclass {
  debug_type *type;
  int32_t bitpos;
  bool is_virtual;
  debug_visibility visibility;
};
struct debug_method {
  const char *name;
  debug_method_variant **variants;
};
struct debug_method_variant {
  const char *physname;
  debug_type *type;
  debug_visibility visibility;
  bool constp, volatilep;
  int32_t voffset;
  debug_type *context;
};

struct debug_variable {
  debug_var_kind kind;
  debug_type *type;
  xof_vma val;
};
struct debug_typed_constant {
  debug_type *type;
  xof_vma val;
};
struct debug_parameter {
  debug_parameter *next;
  const char *name;
  debug_type *type;
  debug_parm_kind kind;
  xof_vma val;
};
struct debug_function {
  debug_type *return_type;
  debug_parameter *parameters;
  debug_block *blocks;
  // Ended by what followed it (the next function, the unit's end), not
  // by a closing stab of its own.
  bool end_implied;
  uint64_t seq;  // its name's place in the order of recording
  // Read inside a header's block (N_BINCL) that no file change (N_SOL)
  // followed: a line lookup keeps the enclosing file for it.
  bool included;
  // The file a line lookup names for it (the last N_SOL or N_SO before it),
  // which differs from its own after a header's block; null if unknown.
  const char *lookup_file;
};
struct debug_name {
  debug_name *next;
  const char *name;
  unsigned mark;
  debug_object_kind kind;
  debug_object_linkage linkage;
  uint64_t seq;  // place in the order of recording
  union {
    debug_type *type;
    debug_type *tag;
    debug_variable *variable;
    debug_function *function;
    xof_vma int_constant;
    double float_constant;
    debug_typed_constant *typed_constant;
  } u;
};
struct debug_namespace {
  debug_name *list;
  debug_name **tail;
};
struct debug_block {
  debug_block *next, *parent, *children;
  xof_vma start, end;
  debug_namespace *locals;
};
struct debug_lineno {
  debug_lineno *next;
  debug_file *file;
  unsigned long linenos[10];
  xof_vma addrs[10];
  // The address of the file change (N_SOL) that starts these lines, when
  // one did: a line lookup takes the file from there, not from the first
  // line.
  bool has_file_addr;
  xof_vma file_addr;
  // The function open when these lines were read (null outside one), and
  // how many names were recorded before them: a writer that keeps the
  // input's order puts them back there.
  const debug_function *function;
  uint64_t order;
};
struct debug_file {
  debug_file *next;
  const char *filename;
  debug_namespace *globals;
  unsigned unit_no, file_no;  // position, for first-match lookups by name
};
struct debug_unit {
  debug_unit *next;
  debug_file *files;
  debug_lineno *linenos;
  debug_file **files_tail;
  debug_lineno **linenos_tail;
  unsigned files_count;
  // Length of the directory the unit's name begins with, when it was
  // given as a directory N_SO before the file's.
  size_t directory_length;
  // The address the unit's N_SO gave, where a lookup in a unit without
  // functions starts.
  bool has_address;
  xof_vma address;
};
struct debug_class_id {
  debug_class_id *next;
  debug_type *type;
  const char *tag;
};
struct debug_type_compare_list {
  debug_type_compare_list *next;
  debug_type *t1, *t2;
};
struct debug_type_real_list {
  debug_type_real_list *next;
  debug_type *t;
};

struct debug_handle {
  debug_unit *units;
  debug_unit *current_unit;
  debug_file *current_file;
  bool current_included = false;  // current_file was entered by a header's block
  debug_function *current_function;
  debug_block *current_block;
  debug_lineno *current_lineno;
  unsigned mark;
  unsigned class_id;
  unsigned base_id;
  debug_lineno *current_write_lineno;
  unsigned current_write_lineno_index;
  // The function being written, for a writer that asks how it ended.
  const debug_function *current_write_function = nullptr;
  const debug_file *current_write_file = nullptr;  // the file of the name being written
  debug_class_id *id_list;
  debug_type_compare_list *compare_list;

  // Beyond the system's record: the arena, the tail of the unit list, and
  // the name indexes that keep tag and class-identity lookups off linear
  // scans.
  std::vector<std::unique_ptr<char[]>> arena;
  std::vector<std::shared_ptr<void>> kept;
  char *arena_next = nullptr;
  size_t arena_left = 0;
  debug_unit **units_tail = nullptr;
  unsigned unit_count = 0;
  uint64_t name_seq = 0;
  struct tag_entry {
    unsigned unit_no, file_no;
    uint64_t seq;
    debug_type *type;
  };
  // First TAG entry of each name, in unit, file and entry order.
  std::unordered_map<std::string_view, tag_entry> tag_index;
  // First TYPE entry of each name in the globals of the current unit, in
  // file order; built on the first lookup in a unit, kept up to date after.
  struct type_entry {
    unsigned file_no;
    debug_type *type;
  };
  std::unordered_map<std::string_view, type_entry> type_index;
  // The files of the current unit by name.
  std::unordered_map<std::string_view, debug_file *> file_index;
  debug_unit *type_index_unit = nullptr;
  // The address of the last file change, for the lines that follow it.
  bool has_pending_file_addr = false;
  xof_vma pending_file_addr = 0;
  // Class identities of this pass by kind, tag and shape, oldest first.
  // Types a comparison calls the same have the same shape, so one list
  // holds every entry that can match.
  std::unordered_map<std::string, std::vector<debug_class_id *>> id_index;
  // Shapes of the types met in this pass, by type and depth.
  static constexpr unsigned SHAPE_DEPTH = 4;
  std::unordered_map<debug_type *, uint64_t> shapes[SHAPE_DEPTH];
  // Pairs of types met in the running comparison.  A comparison is a
  // conjunction, so a pair met again can be taken as equal: were it not,
  // the whole answer is false anyway.  This keeps shared structure from
  // being compared over and over.
  struct pair_hash {
    size_t operator()(const std::pair<debug_type *, debug_type *> &p) const {
      return std::hash<debug_type *>()(p.first) * 31 + std::hash<debug_type *>()(p.second);
    }
  };
  std::unordered_set<std::pair<debug_type *, debug_type *>, pair_hash> compared;
  // Recursion depth of the traversal and of the type comparison.
  unsigned write_depth = 0;
  unsigned compare_depth = 0;
};

// Deepest nesting of types the traversal follows before it gives up.
inline constexpr unsigned DEBUG_MAX_DEPTH = 2500;

template <typename T> T *debug_new(debug_handle *h) {
  return static_cast<T *>(debug_alloc(h, sizeof(T)));
}

debug_type *debug_get_real_type(debug_handle *h, debug_type *type, debug_type_real_list *list);
bool debug_set_class_id(debug_handle *h, const char *tag, debug_type *type);
bool debug_class_type_same(debug_handle *h, debug_type *t1, debug_type *t2);
// debug_get_real_type without its message: null for a loop of links.
debug_type *debug_real_type_quiet(debug_type *type);
