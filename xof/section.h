// Sections: named, contiguous pieces of a file with an address, a size,
// flags, contents and relocations.
#pragma once

#include <cstddef>
#include <cstdint>

#include "xof/hash.h"
#include "xof/types.h"

struct xof_symbol;
struct xof_reloc;
struct xof_link_info;
struct xof_link_order;

// Section flags (the words the dumper prints are in section_flags table of
// the dumper).
enum : uint32_t {
  SEC_NO_FLAGS = 0x0,
  SEC_ALLOC = 0x1,
  SEC_LOAD = 0x2,
  SEC_RELOC = 0x4,
  SEC_ARCH_BIT_0 = 0x8,
  SEC_READONLY = 0x10,
  SEC_CODE = 0x20,
  SEC_DATA = 0x40,
  SEC_ROM = 0x80,
  SEC_CONSTRUCTOR = 0x100,
  SEC_HAS_CONTENTS = 0x200,
  SEC_NEVER_LOAD = 0x400,
  SEC_THREAD_LOCAL = 0x1000,
  SEC_IS_COMMON = 0x8000,
  SEC_DEBUGGING = 0x10000,
  SEC_IN_MEMORY = 0x20000,
  SEC_EXCLUDE = 0x40000,
  SEC_SORT_ENTRIES = 0x80000,
  SEC_LINK_ONCE = 0x100000,
  SEC_LINK_DUPLICATES = 0x600000,
  SEC_LINK_DUPLICATES_DISCARD = 0x0,
  SEC_LINK_DUPLICATES_ONE_ONLY = 0x200000,
  SEC_LINK_DUPLICATES_SAME_SIZE = 0x400000,
  SEC_LINK_DUPLICATES_SAME_CONTENTS = 0x600000,
  SEC_LINKER_CREATED = 0x800000,
  SEC_KEEP = 0x1000000,
  SEC_SMALL_DATA = 0x2000000,
  SEC_SHARED = 0x4000000,
  SEC_BLOCK = 0x8000000,
  SEC_CLINK = 0x10000000,
  SEC_MERGE = 0x20000000,
  SEC_STRINGS = 0x40000000,
  SEC_GROUP = 0x80000000,
};
// The names the kinds of duplicates are printed under.
enum : uint32_t {
  SEC_LINK_ONCE_DISCARD = SEC_LINK_DUPLICATES_DISCARD,
  SEC_LINK_ONCE_ONE_ONLY = SEC_LINK_DUPLICATES_ONE_ONLY,
  SEC_LINK_ONCE_SAME_SIZE = SEC_LINK_DUPLICATES_SAME_SIZE,
  SEC_LINK_ONCE_SAME_CONTENTS = SEC_LINK_DUPLICATES_SAME_CONTENTS,
};

// Kind of ELF private section information (sec_info_type).
enum : unsigned {
  XOF_SEC_INFO_NONE = 0,
  XOF_SEC_INFO_STABS = 1,
  XOF_SEC_INFO_MERGE = 2,
  XOF_SEC_INFO_EH_FRAME = 3,
  XOF_SEC_INFO_JUST_SYMS = 4,
};

// Group information of a section.
struct xof_comdat_info {
  const char *name;
  long symbol;
};

struct xof_section {
  const char *name;  // not copied
  int id;            // process-wide unique; 0-3 are the standard sections
  int index;         // position in the file's list at creation
  xof_section *next;
  uint32_t flags;

  // State bits.
  unsigned int user_set_vma : 1;
  unsigned int reloc_done : 1;  // cooked_size is the size that counts
  unsigned int linker_mark : 1;
  unsigned int linker_has_input : 1;
  unsigned int gc_mark : 1;     // kept by the removal of unreferenced sections
  unsigned int segment_mark : 2;
  unsigned int sec_info_type : 3;
  // Free for the ELF code.
  unsigned int use_rela_p : 1;
  unsigned int has_tls_reloc : 1;
  unsigned int has_gp_reloc : 1;
  unsigned int need_finalize_relax : 1;
  unsigned int elf_state_bits : 19;

  xof_vma vma;
  xof_vma lma;
  uint32_t cooked_size;
  uint32_t raw_size;
  xof_vma output_offset;
  xof_section *output_section;
  uint32_t alignment_power;
  xof_reloc *relocation;    // read from the input
  xof_reloc **orelocation;  // to be written
  uint32_t reloc_count;
  xof_file_ptr filepos;
  xof_file_ptr rel_filepos;
  xof_file_ptr line_filepos;
  void *userdata;
  uint8_t *contents;  // with SEC_IN_MEMORY
  void *lineno;
  uint32_t lineno_count;
  uint32_t entsize;
  xof_comdat_info *comdat;
  xof_section *kept_section;
  xof_file_ptr moving_line_filepos;
  int target_index;
  void *used_by;  // format-private section data
  void *constructor_chain;
  xof_file *owner;
  xof_symbol *symbol;
  xof_symbol **symbol_ptr_ptr;
  xof_link_order *link_order_head;
  xof_link_order *link_order_tail;
};

// An entry of a file's section table: the hash header, then the section.
struct xof_section_hash_entry {
  xof_hash_entry root;
  xof_section section;
};

// The four standard sections, one for the whole process.
extern xof_section xof_com_section;  // "*COM*", id 0
extern xof_section xof_und_section;  // "*UND*", id 1
extern xof_section xof_abs_section;  // "*ABS*", id 2
extern xof_section xof_ind_section;  // "*IND*", id 3
extern xof_symbol *const xof_com_symbol;
extern xof_symbol *const xof_und_symbol;
extern xof_symbol *const xof_abs_symbol;
extern xof_symbol *const xof_ind_symbol;
inline bool xof_is_com_section(const xof_section *s) { return s && (s->flags & SEC_IS_COMMON); }
inline bool xof_is_und_section(const xof_section *s) { return s == &xof_und_section; }
inline bool xof_is_abs_section(const xof_section *s) { return s == &xof_abs_section; }
inline bool xof_is_ind_section(const xof_section *s) { return s == &xof_ind_section; }
// The size that counts once relocations are done.
inline uint32_t xof_section_size(const xof_section *s) {
  return s->reloc_done ? s->cooked_size : s->raw_size;
}

xof_hash_entry *_xof_section_hash_new_entry(xof_hash_entry *entry, xof_hash_table *table,
                                            const char *string);
xof_section *_xof_init_section(xof_file *file, xof_section *section);
void xof_section_list_clear(xof_file *file);
xof_section *xof_get_section_by_name(xof_file *file, const char *name);
// malloc'd "<template>.<n>", n counting up from *count (1 without a counter)
// until the name is free; the next number is stored back.
char *xof_get_unique_section_name(xof_file *file, const char *templat, int *count);
xof_section *xof_find_or_make_section(xof_file *file, const char *name);
xof_section *xof_make_section_anyway(xof_file *file, const char *name);
xof_section *xof_make_section(xof_file *file, const char *name);
bool xof_set_section_flags(xof_file *file, xof_section *section, uint32_t flags);
void xof_map_over_sections(xof_file *file, void (*func)(xof_file *, xof_section *, void *),
                           void *data);
bool xof_set_section_size(xof_file *file, xof_section *section, uint32_t size);
bool xof_set_section_contents(xof_file *file, xof_section *section, const void *data,
                              xof_file_ptr offset, size_t count);
bool xof_get_section_contents(xof_file *file, xof_section *section, void *buffer,
                              xof_file_ptr offset, size_t count);
// Needs the link records: input files are followed through link_next.
void xof_exclude_section_from_output(xof_link_info *info, xof_section *section);
bool xof_generic_discard_group(xof_file *file, xof_section *section);
