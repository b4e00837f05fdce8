// Relocation engine: relocation entries, relocation kinds and the
// operations that apply them to section contents.
#pragma once

#include <cstdint>

#include "xof/reloc_codes.h"

struct xof_file;
struct xof_section;
struct xof_symbol;
struct xof_link_info;
struct xof_link_order;

enum xof_overflow_rule : uint32_t {
  ovf_dont = 0,
  ovf_bitfield = 1,
  ovf_signed = 2,
  ovf_unsigned = 3,
};

enum xof_reloc_status : uint32_t {
  reloc_ok = 0,
  reloc_overflow = 1,
  reloc_outofrange = 2,
  reloc_continue = 3,  // only from special functions: do the generic step
  reloc_notsupported = 4,
  reloc_other = 5,
  reloc_undefined = 6,
  reloc_dangerous = 7,  // comes with a message
};

struct xof_reloc_howto;

// One relocation entry.
struct xof_reloc {
  xof_symbol **sym_ptr_ptr;  // slot of the symbol array (or a section's own symbol slot)
  uint32_t address;          // offset of the field in the section
  int32_t addend;
  const xof_reloc_howto *howto;  // NULL when the kind is unknown
};

// Special function of a kind: called first by xof_perform_relocation and
// xof_install_relocation; reloc_continue lets the generic step run.
using xof_reloc_special_function =
    xof_reloc_status (*)(xof_file *file, xof_reloc *reloc, xof_symbol *symbol, void *contents,
                         xof_section *input_section, xof_file *output, const char **message);

// Static description of one relocation kind.
struct xof_reloc_howto {
  uint32_t type;
  uint32_t rightshift;
  int size;  // 0 one byte, 1 two, 2 four, 3 none, 4 eight, 8 sixteen; -1/-2 subtract
  uint32_t bitsize;
  bool pc_relative;
  uint32_t bitpos;
  xof_overflow_rule overflow_rule;
  xof_reloc_special_function special_function;
  const char *name;
  bool partial_inplace;
  uint32_t src_mask;
  uint32_t dst_mask;
  bool pcrel_offset;
};

// Bytes of the field by the howto's size code.
unsigned xof_get_reloc_size(const xof_reloc_howto *howto);

// Whether a value fits a field under a rule (reloc_ok or reloc_overflow).
xof_reloc_status xof_check_overflow(xof_overflow_rule rule, unsigned bitsize, unsigned rightshift,
                                    unsigned addrsize, uint32_t relocation);

// Applies one relocation to contents (the input section's bytes). With an
// output file the relocation is adjusted for relocatable output instead.
xof_reloc_status xof_perform_relocation(xof_file *file, xof_reloc *reloc, void *contents,
                                        xof_section *input_section, xof_file *output,
                                        const char **message);

// The assembler's variant: contents hold the section bytes from offset on.
xof_reloc_status xof_install_relocation(xof_file *file, xof_reloc *reloc, void *contents,
                                        uint32_t offset, xof_section *input_section,
                                        const char **message);

// A backend's own step: value + addend inserted at contents + offset.
xof_reloc_status _xof_relocate_at_offset(const xof_reloc_howto *howto, xof_file *file,
                                         xof_section *input_section, uint8_t *contents,
                                         uint32_t offset, uint32_t value, int32_t addend);

// Inserts value into the field at location, testing the kind's overflow rule;
// the field is written even on overflow.
xof_reloc_status _xof_relocate_contents(const xof_reloc_howto *howto, xof_file *file,
                                        uint32_t value, uint8_t *location);

// The howto a file's target gives for a generic code (reloc_type_lookup slot).
const xof_reloc_howto *xof_reloc_howto_for_code(xof_file *file, xof_reloc_code code);

// reloc_type_lookup of the generic ELF targets.
const xof_reloc_howto *_xof_default_reloc_howto_for_code(xof_file *file, xof_reloc_code code);

// "XOF_RELOC_..." text of a code, or NULL above the last code.
const char *xof_reloc_code_name(uint32_t code);

// get_relocated_section_contents slot of every target.
uint8_t *xof_generic_get_relocated_section_contents(xof_file *output, xof_link_info *info,
                                                    xof_link_order *link_order, uint8_t *data,
                                                    bool relocatable, xof_symbol **symbols);

// relax_section slot of the targets without relaxation.
bool xof_generic_relax_section(xof_file *file, xof_section *section, xof_link_info *info,
                               bool *again);
bool xof_generic_gc_sections(xof_file *file, xof_link_info *info);
bool xof_generic_merge_sections(xof_file *file, xof_link_info *info);
