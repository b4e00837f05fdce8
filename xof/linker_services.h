// Link records shared by the library and the linker program: the link
// settings, the callbacks through which the library reports link events,
// the link hash table and its entries, and link orders.
#pragma once

#include <cstddef>
#include <cstdint>

#include "xof/reloc.h"
#include "xof/xof.h"

struct xof_link_hash_table;
struct xof_link_callbacks;

enum xof_link_hash_type : uint32_t {
  lh_new = 0,
  lh_undefined = 1,
  lh_weak_undefined = 2,
  lh_defined = 3,
  lh_weak_defined = 4,
  lh_common = 5,
  lh_indirect = 6,
  lh_warning = 7,
};

struct xof_link_common_info {
  uint32_t alignment_power;
  xof_section *section;
};

struct xof_link_hash_entry {
  xof_hash_entry root;
  xof_link_hash_type type;
  uint32_t strtab_index;  // the name's offset in the output's string table, 0 until written
  xof_link_hash_entry *undef_next;
  union {
    struct {
      xof_file *file;
    } undef;
    struct {
      xof_vma value;
      xof_section *section;
    } def;
    struct {
      uint32_t size;
      xof_link_common_info *p;
    } c;
    struct {
      xof_link_hash_entry *link;
    } i;
    struct {
      xof_link_hash_entry *link;
      const char *warning;
    } w;
  } u;
};

struct xof_link_hash_index;

// Entries are made only through xof_link_hash_lookup: beside the buckets,
// which fix the traversal order, the table keeps an index so that a lookup
// costs the same whatever the number of names.
struct xof_link_hash_table {
  xof_hash_table table;
  const xof_target *creator;
  xof_link_hash_entry *undefs;
  xof_link_hash_entry *undefs_tail;
  uint32_t kind;  // 0 generic, 1 ELF
  xof_link_hash_index *index;  // private to the lookup
  // How many times an entry was made common, and made forced local: while
  // none was, the steps that look for such entries need not walk the table.
  size_t commons_made;
  size_t forced_locals_made;
};

struct xof_generic_link_hash_entry {
  xof_link_hash_entry root;
  bool written;
  xof_symbol *sym;
};

// Flag bits of xof_link_info::flags.
enum : uint32_t {
  XOF_LINK_RELOCATABLE = 1u << 0,
  XOF_LINK_EMIT_RELOCATIONS = 1u << 1,
  XOF_LINK_TASK_LINK = 1u << 2,
  XOF_LINK_SHARED = 1u << 3,
  XOF_LINK_SYMBOLIC = 1u << 4,
  XOF_LINK_EXPORT_DYNAMIC = 1u << 5,
  XOF_LINK_TRADITIONAL_FORMAT = 1u << 7,
  XOF_LINK_OPTIMIZE = 1u << 8,
  XOF_LINK_ALLOW_MULTIPLE_DEFINITION = 1u << 9,
  XOF_LINK_ALLOW_UNDEFINED_VERSION = 1u << 10,
  XOF_LINK_KEEP_MEMORY = 1u << 11,
  XOF_LINK_NOTICE_ALL = 1u << 12,
  XOF_LINK_NEW_DTAGS = 1u << 14,
  XOF_LINK_SORT_DYNAMIC_RELOCS = 1u << 15,
  XOF_LINK_EH_FRAME_HDR = 1u << 16,
  XOF_LINK_STRIP_DISCARDED = 1u << 17,
  XOF_LINK_RELAX_FINAL_PASS = 1u << 18,
  XOF_LINK_PIE = 1u << 19,
  XOF_LINK_EXECUTABLE = 1u << 20,
  XOF_LINK_EXECSTACK = 1u << 21,
  XOF_LINK_NOEXECSTACK = 1u << 22,
  // Sections placed over each other were reported: the link fails and
  // writes no program, so the layout needs no second report of them.
  XOF_LINK_OVERLAPS_REPORTED = 1u << 23,
};

struct xof_link_info {
  uint32_t flags;
  uint32_t unresolved_in_objects;
  uint32_t unresolved_in_shared_libs;
  uint32_t strip;
  uint32_t discard;
  uint32_t archive_common_rule;
  char wrap_char;
  const xof_link_callbacks *callbacks;
  xof_link_hash_table *hash;
  xof_hash_table *keep_hash;
  xof_hash_table *notice_hash;
  xof_hash_table *wrap_hash;
  xof_file *input_files;
  xof_section *per_file_symbols_section;
  void *gc_roots;
  xof_file *base_file;
  const char *init_function;
  const char *fini_function;
  int auto_import;
  int runtime_pseudo_reloc;
  unsigned spare_dynamic_tags;
  uint32_t dt_flags;
  uint32_t dt_flags_1;
};

inline bool xof_link_relocatable(const xof_link_info *info)
{
  return (info->flags & XOF_LINK_RELOCATABLE) != 0;
}

struct xof_link_callbacks {
  bool (*archive_member_needed)(xof_link_info *, xof_file *, const char *);
  bool (*duplicate_definition)(xof_link_info *, const char *, xof_file *, xof_section *, xof_vma,
                               xof_file *, xof_section *, xof_vma);
  bool (*common_conflict)(xof_link_info *, const char *, xof_file *, xof_link_hash_type, uint32_t,
                          xof_file *, xof_link_hash_type, uint32_t);
  bool (*set_element)(xof_link_info *, xof_link_hash_entry *, xof_reloc_code, xof_file *,
                      xof_section *, xof_vma);
  bool (*ctor_dtor_seen)(xof_link_info *, bool, const char *, xof_file *, xof_section *, xof_vma);
  bool (*symbol_warning)(xof_link_info *, const char *, const char *, xof_file *, xof_section *,
                         xof_vma);
  bool (*undefined_reference)(xof_link_info *, const char *, xof_file *, xof_section *, xof_vma,
                              bool);
  bool (*field_overflow)(xof_link_info *, const char *, const char *, int32_t, xof_file *,
                         xof_section *, xof_vma);
  bool (*dangerous_reloc)(xof_link_info *, const char *, xof_file *, xof_section *, xof_vma);
  bool (*reloc_to_unoutput_symbol)(xof_link_info *, const char *, xof_file *, xof_section *,
                                   xof_vma);
  bool (*symbol_notice)(xof_link_info *, const char *, xof_file *, xof_section *, xof_vma);
  void (*coded_error)(int code, const char *format, ...);
};

// Accepts every link event and reports nothing: for links whose events
// nobody reads (relocated contents without a link, fuzzing).
extern const xof_link_callbacks xof_accepting_link_callbacks;

enum xof_link_order_type : uint32_t {
  lo_undefined = 0,
  lo_indirect = 1,
  lo_data = 2,
  lo_section_reloc = 3,
  lo_symbol_reloc = 4,
};

struct xof_link_order_reloc {
  xof_reloc_code reloc;
  union {
    xof_section *section;
    const char *name;
  } u;
  int32_t addend;
};

struct xof_link_order {
  xof_link_order *next;
  xof_link_order_type type;
  uint32_t offset;
  uint32_t size;
  union {
    struct {
      xof_section *section;
    } indirect;
    struct {
      uint32_t size;
      const uint8_t *contents;
    } data;
    struct {
      xof_link_order_reloc *p;
    } reloc;
  } u;
};

// Base entry constructor of link hash tables.
xof_hash_entry *_xof_link_hash_new_entry(xof_hash_entry *storage, xof_hash_table *table,
                                         const char *name);
bool _xof_link_hash_table_setup(xof_link_hash_table *table, xof_file *output,
                                xof_hash_entry *(*constructor)(xof_hash_entry *, xof_hash_table *,
                                                               const char *));
xof_hash_entry *_xof_generic_link_hash_entry_new(xof_hash_entry *storage, xof_hash_table *table,
                                                 const char *name);
// Slot 80 of the targets with the generic linker.
xof_link_hash_table *_xof_generic_link_hash_table_new(xof_file *output);
// Slot 81 of every target.
void _xof_link_hash_table_free(xof_link_hash_table *table);

// The entry of a name; create makes a missing one (copy puts the name in the
// table's pool, else the entry keeps the caller's pointer).  With follow,
// indirect and warning entries lead to the entry they stand for.  A missing
// name without create gives NULL and sets no error.
xof_link_hash_entry *xof_link_hash_lookup(xof_link_hash_table *table, const char *name,
                                          bool create, bool copy, bool follow);
// How many entries the table holds.
size_t xof_link_hash_count(const xof_link_hash_table *table);
// The same, honouring info->wrap_hash: with f wrapped, "f" is looked up as
// "__wrap_f" and "__real_f" as "f"; a leading character equal to the file
// target's leading symbol character or info->wrap_char stays in front.
xof_link_hash_entry *xof_link_hash_lookup_wrapped(xof_file *file, xof_link_info *info,
                                                  const char *name, bool create, bool copy,
                                                  bool follow);
// The entry an indirect or warning entry finally stands for (the entry
// itself otherwise).  A chain that comes back on itself stops at the first
// entry met twice, so no walk hangs on a looping chain.
xof_link_hash_entry *_xof_link_hash_follow(xof_link_hash_entry *entry);
// Whether walking from `from` along indirect and warning links meets `to`.
bool _xof_link_hash_chain_reaches(xof_link_hash_entry *from, const xof_link_hash_entry *to);
// Puts `replacement` in `old`'s place for lookups and traversal.
void _xof_link_hash_replace(xof_link_hash_table *table, xof_link_hash_entry *old,
                            xof_link_hash_entry *replacement);
void xof_link_hash_for_each(xof_link_hash_table *table,
                            bool (*fn)(xof_link_hash_entry *, void *), void *data);
void xof_link_hash_add_undefined(xof_link_hash_table *table, xof_link_hash_entry *entry);
// A zero-filled lo_undefined order from the output's pool, appended to the
// section's list; the caller fills kind, offset, size and payload.
xof_link_order *xof_new_link_order(xof_file *output, xof_section *section);
unsigned _xof_count_link_order_relocs(const xof_link_order *first);
