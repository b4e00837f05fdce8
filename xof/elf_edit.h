// Link-time editing of special input sections: SEC_MERGE sections whose
// equal entities are stored once, .stab sections whose strings and header
// blocks are merged, and .eh_frame sections with their .eh_frame_hdr.
#pragma once

#include <cstdint>

#include "xof/elf.h"
#include "xof/elf_gc.h"
#include "xof/elf_link.h"

// Whether the section's contents lie inside its file; reported (with
// xof_error_file_truncated) when not, before anything is allocated for them.
bool _xof_section_contents_in_file(xof_file *file, xof_section *section);

// ------------------------------------------------------------- merging

struct xof_merge_info;
struct xof_merge_section_info;

// Registers a SEC_MERGE input section in the group list; true doing nothing
// for a section that is not merged.  On failure *record is cleared.
bool _xof_merge_register_section(xof_file *output, void **groups, xof_section *section,
                                 void **record);
bool _xof_merge_all_sections(xof_file *output, void *groups,
                             void (*removed)(xof_file *, xof_section *));
bool _xof_merge_write_section(xof_file *output, xof_section *section, void *record);
// New offset of `offset` + `addend` in the merged output; *section becomes
// the input section that now holds the entity.
xof_vma _xof_merged_section_offset(xof_file *output, xof_section **section, void *record,
                                   xof_vma offset, xof_vma addend);
// Frees the group list (its tables; records die with the output's pool).
void _xof_merge_free(void *groups);

// Slot 87 of the ELF targets.
bool xof_elf_merge_sections(xof_file *output, xof_link_info *info);
// The offset in the merged output of st_value + addend for a merged
// section; st_value + addend otherwise.
xof_vma xof_elf_rel_local_sym(xof_file *file, const elf_internal_symbol *sym,
                              xof_section **section, xof_vma addend);
// Moves the values of global symbols defined in merged sections.
bool xof_elf_link_sec_merge_syms(xof_link_hash_entry *h, void *output);

// ------------------------------------------------------------- stabs

constexpr uint8_t STAB_N_FUN = 0x24, STAB_N_STSYM = 0x26, STAB_N_LCSYM = 0x28,
                  STAB_N_BINCL = 0x82, STAB_N_EINCL = 0xa2, STAB_N_EXCL = 0xc2;

bool _xof_stabs_prepare_section(xof_file *input, void **stab_info, xof_section *stab,
                                xof_section *stabstr, void **section_info,
                                uint32_t *string_offset);
// The offset test of the discard step: whether the relocation at `offset`
// of the section refers to a discarded symbol.
using xof_deleted_test = bool (*)(uint32_t offset, void *cookie);
bool _xof_stabs_discard_section(xof_file *input, xof_section *stab, void *section_info,
                                xof_deleted_test deleted, void *cookie);
bool _xof_stabs_write_section(xof_file *output, void **stab_info, xof_section *stab,
                              void **section_info, uint8_t *contents);
bool _xof_stabs_write_strings(xof_file *output, void **stab_info);
// New offset in an edited .stab, or -1 for a dropped entry.
int64_t _xof_stabs_map_offset(xof_file *output, void **stab_info, xof_section *stab,
                              void **section_info, int64_t offset);
void _xof_stabs_free(void *stab_info);

// Registers an input's .stab and SEC_MERGE sections with the editors while
// its symbols are added.
bool xof_elf_link_register_special_sections(xof_file *input, xof_link_info *info);
// Writes an input section of a special kind; *done tells whether it was one.
bool xof_elf_write_special_section(xof_file *output, xof_link_info *info, xof_section *section,
                                   uint8_t *contents, bool *done);
// Whether relocations against discarded sections are let through in this
// section (its editor drops them, or the backend says so).
bool xof_elf_ignore_discarded_relocs(xof_section *section);
// The last steps of a final link: the merged .stabstr and .eh_frame_hdr.
bool xof_elf_finish_special_sections(xof_file *output, xof_link_info *info);

// ------------------------------------------------------------- .eh_frame

// What the .eh_frame editor remembers across the inputs of one link.
struct xof_elf_eh_cie {
  uint32_t length;
  uint32_t id;
  uint8_t version;
  char augmentation[20];
  uint32_t code_align;
  int32_t data_align;
  uint32_t ra_column;
  uint32_t augmentation_size;
  uint64_t personality;
  bool personality_seen;
  uint8_t per_encoding;
  uint8_t lsda_encoding;
  uint8_t fde_encoding;
  uint8_t initial_insn_length;
  uint8_t initial_instructions[50];
  bool make_relative;
  bool make_lsda_relative;
};

struct xof_elf_eh_frame_hdr_info {
  xof_elf_eh_cie last_cie;
  xof_section *last_cie_sec;
  uint32_t last_cie_offset;
  bool last_cie_valid;
  xof_section *hdr_sec;
  uint32_t fde_count;
  uint32_t array_count;
  struct pair {
    xof_vma initial_loc;
    xof_vma fde;
  } *array;
  bool table;
};

struct xof_elf_eh_entry {
  uint32_t offset;
  uint32_t size;
  xof_section *sec;  // of the CIE a removed CIE was merged into
  uint32_t new_offset;
  uint8_t fde_encoding;
  uint8_t lsda_encoding;
  uint8_t lsda_offset;
  bool cie : 1;
  bool removed : 1;
  bool make_relative : 1;
  bool make_lsda_relative : 1;
  bool per_encoding_relative : 1;
};

struct xof_elf_eh_frame_section_info {
  uint32_t count;
  uint32_t alloced;
  xof_elf_eh_entry *entry;  // malloc'd
};


bool _xof_elf_eh_frame_edit_section(xof_file *input, xof_link_info *info, xof_section *section,
                                    xof_elf_eh_frame_hdr_info *hdr_info,
                                    xof_deleted_test deleted, xof_elf_reloc_cookie *cookie);
bool _xof_elf_eh_frame_hdr_size(xof_file *output, xof_link_info *info,
                                xof_elf_eh_frame_hdr_info *hdr_info);
bool _xof_elf_eh_frame_hdr_drop_if_empty(xof_link_info *info,
                                         xof_elf_eh_frame_hdr_info *hdr_info);
bool _xof_elf_write_section_eh_frame(xof_file *output, xof_link_info *info, xof_section *section,
                                     uint8_t *contents, xof_elf_eh_frame_hdr_info *hdr_info);
int64_t _xof_elf_eh_frame_section_offset(xof_file *output, xof_section *section, int64_t offset);
bool _xof_elf_eh_frame_hdr_write(xof_file *output, xof_link_info *info,
                                 xof_elf_eh_frame_hdr_info *hdr_info);
void _xof_elf_eh_frame_free(xof_section *section);

// The backend defaults (both backends).
bool _xof_elf_eh_frame_always_relative(xof_file *input, xof_link_info *info,
                                       xof_section *section);
uint8_t _xof_elf_eh_frame_encode_address(xof_file *output, xof_section *osec, xof_vma offset,
                                         xof_section *loc_sec, xof_vma loc_offset,
                                         xof_vma *encoded);
using xof_elf_encode_eh_address_hook = uint8_t (*)(xof_file *, xof_section *, xof_vma,
                                                   xof_section *, xof_vma, xof_vma *);
using xof_elf_can_make_relative_hook = bool (*)(xof_file *, xof_link_info *, xof_section *);
