// The assembler core reaches the target (Nios II) only through this record.
#pragma once

#include <cstdint>
#include <cstdio>

#include "kymat/assembler.h"

struct option;

namespace kymat {

struct directive_row;
struct fix;
struct frag;
struct out_reloc;

struct target_ops {
  void (*md_setup)();
  void (*md_assemble_insn)(char* text);
  int (*md_estimate_size_before_relax)(frag* f, asm_section* section);
  int32_t (*md_relax_step)(asm_section* section, frag* f, int32_t stretch);
  void (*md_convert_frag)(asm_section* section, frag* f);
  // Applies value to the field (marks the fix done) or leaves it for a
  // relocation with its addnumber set.
  void (*md_apply_fix3)(fix* f, int32_t* value, asm_section* section);
  // Fills a relocation entry for a fixup that was not applied; false when
  // the target has no relocation for it (an error was reported).
  bool (*tc_gen_reloc)(asm_section* section, fix* f, out_reloc* reloc);
  void (*md_number_to_chars)(unsigned char* buffer, uint32_t value, int n);
  void (*label_hook)(asm_symbol* symbol);
  void (*align_frag_fill)(frag* f);
  bool (*reloc_may_use_section)(fix* f);
  bool (*symbol_droppable)(asm_symbol* symbol);
  int32_t (*pcrel_base)(fix* f);
  bool (*reloc_forced)(fix* f);
  uint32_t (*section_size_round)(asm_section* section, uint32_t size);
  // Command line: the target's short options, long options (ending with a
  // zero row) and handler.
  const char* short_options;
  const struct option* long_options;
  bool (*parse_option)(int code, const char* argument);
  void (*show_usage)(FILE* stream);
  const directive_row* pseudo_table;
};

// The Nios II target: asked for in every statement, so no call.
extern const target_ops nios2_target_ops;
inline const target_ops& target() { return nios2_target_ops; }

}  // namespace kymat
