// The stabs reader: turns stabs (type, description, value, string), one at
// a time, into the debugging model.  Its state, and the type-string and
// mangled-name parsers, are shared by stabs_read.cpp, stabs_types.cpp and
// stabs_demangle.cpp and reached by the unit tests.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

#include "marlkit/debug/debug.h"

struct xof_file;
struct xof_symbol;

// The type slots of one file number.  Entries are made on first touch, so
// storage follows the types named, not the size of an index; their
// addresses stay put, since indirect types point at them.
using stab_slot_table = std::unordered_map<int32_t, debug_type *>;

struct stab_bincl {
  stab_bincl *next, *next_stack;
  const char *name;
  xof_vma hash;
  int file;
  stab_slot_table *file_types;
};

struct stab_pending_var {
  const char *name;
  debug_type *type;
  debug_var_kind kind;
  xof_vma val;
};

struct stab_tag {
  const char *name;
  debug_type_kind kind;
  debug_type *slot;
  debug_type *type;
  bool done;
};

struct stab_handle {
  xof_file *file;
  bool sections;
  xof_symbol **syms;
  long symcount;
  const char *so_string;
  xof_vma so_value;
  size_t so_directory_length;
  xof_vma file_start_offset, function_start_offset;
  int compiler_marker;
  bool n_opt_found;
  const char *main_filename;
  const char *lookup_file;  // the file a line lookup takes at this point
  stab_bincl *bincl_stack, *bincl_list;
  bool within_function;
  xof_vma function_end;
  int block_depth;
  std::vector<stab_pending_var> pending;
  std::vector<stab_slot_table *> file_types;  // indexed by file number; size is `files`
  debug_type *xcoff_types[34];
  std::vector<stab_tag *> tags;  // in the order made
  std::unordered_map<std::string, stab_tag *> tag_by_name;
  bool self_crossref;

  // Beyond the system's record: recursion depth of the type parsers, the
  // lookups by name of symbols and header files.
  unsigned depth;
  bool symbols_indexed;
  std::unordered_map<std::string, xof_symbol *> symbol_by_name;
  std::unordered_map<std::string, stab_bincl *> bincl_by_key;
};

// Deepest nesting the type-string and mangled-name parsers accept.
inline constexpr unsigned STAB_MAX_DEPTH = 2000;

stab_handle *start_stab(debug_handle *h, xof_file *file, bool sections, xof_symbol **syms,
                        long symcount);
bool parse_stab(debug_handle *h, stab_handle *st, int type, int desc, xof_vma value,
                const char *string);
bool finish_stab(debug_handle *h, stab_handle *st);
void free_stab(stab_handle *st);

bool parse_stab_string(debug_handle *h, stab_handle *st, int stabtype, int desc, xof_vma value,
                       const char *string);
bool parse_stab_type_number(const char **pp, int32_t *typenums);
debug_type *parse_stab_type(debug_handle *h, stab_handle *st, const char *type_name,
                            const char **pp, debug_type ***slotp);
debug_type *parse_stab_struct_type(debug_handle *h, stab_handle *st, const char *tag_name,
                                   const char **pp, bool structp, const int32_t *typenums);
debug_type **stab_find_slot(stab_handle *st, const int32_t *typenums);
debug_type *stab_find_type(debug_handle *h, stab_handle *st, const int32_t *typenums);
debug_type *stab_find_tagged_type(debug_handle *h, stab_handle *st, const char *name, size_t len,
                                  debug_type_kind kind);
uint32_t parse_number(const char **pp, bool *overflow);
void bad_stab(const char *p);
void warn_stab(const char *p, const char *message);

// Argument types of a mangled member-function name (null-terminated), or
// null after a message.
debug_type **stab_demangle_argtypes(debug_handle *h, stab_handle *st, const char *physname,
                                    bool *pvarargs, unsigned physname_len);

// The last 16 stabs, for the context of a parse error.
void save_stab(int type, int desc, xof_vma value, const char *string);
void print_saved_stabs();
void free_saved_stabs();

// Readers behind read_debugging_info.
bool read_section_stabs(xof_file *file, xof_symbol **syms, long symcount, debug_handle *h,
                        bool *found, const stab_value_deltas *deltas = nullptr);
bool read_symbol_stabs(xof_file *file, xof_symbol **syms, long symcount, debug_handle *h,
                       bool *found);
