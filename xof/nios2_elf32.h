// The Nios II ELF backend: relocation kinds, the backend hooks and the two
// settings the linker hands over before a link.
#pragma once

#include <cstdint>

#include "xof/reloc.h"

struct xof_file;
struct xof_link_info;
struct elf_internal_reloc;
struct elf_internal_section_header;
struct xof_section;
struct xof_symbol;

inline constexpr unsigned NIOS2_RELOC_COUNT = 22;
inline constexpr uint32_t EM_NIOS2 = 113;
inline constexpr int XOF_ARCH_NIOS2 = 61;
inline constexpr uint32_t SHF_NIOS2_GPREL = 0x10000000;

enum nios2_elf_reloc_type : uint32_t {
  R_NIOS2_NONE = 0,
  R_NIOS2_S16 = 1,
  R_NIOS2_U16 = 2,
  R_NIOS2_PCREL16 = 3,
  R_NIOS2_CALL26 = 4,
  R_NIOS2_IMM5 = 5,
  R_NIOS2_CACHE_OPX = 6,
  R_NIOS2_IMM6 = 7,
  R_NIOS2_IMM8 = 8,
  R_NIOS2_HI16 = 9,
  R_NIOS2_LO16 = 10,
  R_NIOS2_HIADJ16 = 11,
  R_NIOS2_BFD_RELOC_32 = 12,
  R_NIOS2_BFD_RELOC_16 = 13,
  R_NIOS2_BFD_RELOC_8 = 14,
  R_NIOS2_GPREL = 15,
  R_NIOS2_GNU_VTINHERIT = 16,
  R_NIOS2_GNU_VTENTRY = 17,
  R_NIOS2_UJMP = 18,
  R_NIOS2_CJMP = 19,
  R_NIOS2_CALLR = 20,
  R_NIOS2_ALIGN = 21,
};

// The 22 kinds, indexed by ELF type number.
extern const xof_reloc_howto nios2_elf32_howto_table[NIOS2_RELOC_COUNT];

// reloc_type_lookup slot of elf32-littlenios2.
const xof_reloc_howto *nios2_elf32_reloc_type_lookup(xof_file *file, xof_reloc_code code);
// Row of an index; above 21 an assertion report and NULL.
const xof_reloc_howto *nios2_elf32_howto_by_index(unsigned index);
// Row of a type through the type map (link-time steps).
const xof_reloc_howto *nios2_elf32_howto_for_type(unsigned type);
// rela_to_howto hook of the backend.
void nios2_elf32_info_to_howto(xof_file *file, xof_reloc *reloc, const elf_internal_reloc *rel);

// Special functions of the kinds.
xof_reloc_status nios2_elf32_hi16_reloc(xof_file *, xof_reloc *, xof_symbol *, void *,
                                        xof_section *, xof_file *, const char **);
xof_reloc_status nios2_elf32_lo16_reloc(xof_file *, xof_reloc *, xof_symbol *, void *,
                                        xof_section *, xof_file *, const char **);
xof_reloc_status nios2_elf32_hiadj16_reloc(xof_file *, xof_reloc *, xof_symbol *, void *,
                                           xof_section *, xof_file *, const char **);
xof_reloc_status nios2_elf32_pcrel16_reloc(xof_file *, xof_reloc *, xof_symbol *, void *,
                                           xof_section *, xof_file *, const char **);
xof_reloc_status nios2_elf32_call26_reloc(xof_file *, xof_reloc *, xof_symbol *, void *,
                                          xof_section *, xof_file *, const char **);
xof_reloc_status nios2_elf32_gprel_reloc(xof_file *, xof_reloc *, xof_symbol *, void *,
                                         xof_section *, xof_file *, const char **);
xof_reloc_status nios2_elf32_ujmp_reloc(xof_file *, xof_reloc *, xof_symbol *, void *,
                                        xof_section *, xof_file *, const char **);
xof_reloc_status nios2_elf32_cjmp_reloc(xof_file *, xof_reloc *, xof_symbol *, void *,
                                        xof_section *, xof_file *, const char **);
xof_reloc_status nios2_elf32_callr_reloc(xof_file *, xof_reloc *, xof_symbol *, void *,
                                         xof_section *, xof_file *, const char **);
xof_reloc_status nios2_elf32_align_reloc(xof_file *, xof_reloc *, xof_symbol *, void *,
                                         xof_section *, xof_file *, const char **);
xof_reloc_status xof_elf_generic_reloc(xof_file *, xof_reloc *, xof_symbol *, void *,
                                       xof_section *, xof_file *, const char **);
xof_reloc_status xof_elf_vtable_reloc(xof_file *, xof_reloc *, xof_symbol *, void *,
                                      xof_section *, xof_file *, const char **);

// The gp of a GP-relative relocation outside a link's relocate step.
xof_reloc_status nios2_elf32_gprel_base(xof_file *output, xof_symbol *symbol, bool relocatable,
                                        const char **message, uint32_t *gp, xof_link_info *info);
// The value of "_gp" from the link; false (and no gp recorded) when undefined.
bool nios2_elf_assign_gp(xof_file *output, uint32_t *gp, xof_link_info *info);

// The relax_section slot of elf32-littlenios2: shortens UJMP, CJMP and
// CALLR sequences whose targets are near, leaving the edits where the
// final link reads them (the section's cached contents and relocations).
bool nios2_elf32_relax_section(xof_file *file, xof_section *section, xof_link_info *info,
                               bool *again);

// Settings the linker hands to the backend before relocating anything.
void nios2_elf32_set_link_info(xof_link_info *info);
void nios2_elf32_set_noinhibit_exec(bool flag);
xof_link_info *nios2_elf32_link_info();
bool nios2_elf32_noinhibit_exec();
