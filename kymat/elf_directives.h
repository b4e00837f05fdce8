// The ELF object-format layer of the assembler: ELF section attributes,
// the section stack, symbol type/size/visibility/versions, commons, notes,
// and the writer hooks that finish ELF details.
#pragma once

#include "kymat/assembler.h"

struct xof_file;
struct xof_section;
struct xof_symbol;

namespace kymat {

// Installs the writer hooks (start-up).
void elf_object_init();
// Enters the section symbols of .text, .data and .bss (start-up, once the
// sections exist), so that references to them use the local section symbols.
void elf_start_sections();
// Output: the ELF attributes of a section and of a symbol are handed over.
void elf_output_section(asm_section* section, xof_file* out, xof_section* sec);
void elf_output_symbol(asm_symbol* symbol, xof_symbol* sym);
// The alignment written for a common symbol.
void elf_set_common_alignment(asm_symbol* symbol, uint32_t alignment);

}  // namespace kymat
