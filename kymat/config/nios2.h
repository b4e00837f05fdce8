// The Nios II target of the assembler: instruction encoder, relocation
// operators, fix-ups, relaxation, alignment and the target's directives.
// nios2_target.cpp plugs these into the core's target record.
#pragma once

#include <cstdint>
#include <cstdio>

#include "kymat/expr.h"

namespace kymat {

struct asm_section;
struct asm_symbol;
struct fix;
struct frag;
struct out_reloc;

// Settings (the .set directive and the command line change them).
extern bool nios2_noat;
extern bool nios2_nobreak;
enum : int { NIOS2_RELAX_SECTION = 0, NIOS2_NO_RELAX = 1, NIOS2_RELAX_ALL = 2 };

// --- instruction assembly --------------------------------------------------

// Builds the lookup tables and resets the per-run state.
void nios2_md_setup();
// Assembles one statement: the mnemonic, one blank, then the operands.
void nios2_assemble_insn(char* text);
// True for c0..c31 (not ctl names).
bool nios2_coproc_reg(const char* text);

// One immediate or address operand waiting to become a fixup.
struct nios2_insn_reloc {
  expression exp;
  int code = 0;
  bool pcrel = false;
};

// Reads an operand as an expression, applying a relocation operator
// (%hiadj, %hi, %lo, %gprel) when the text holds one, and records it as a
// pending relocation.  In self-test mode a constant's value is returned
// through *constant (and true); otherwise false.
bool nios2_assemble_expression(char* text, int code, bool pcrel, int32_t* constant);

// --- relocations and fix-ups -----------------------------------------------

void nios2_apply_fix(fix* f, int32_t* value, asm_section* section);
// Puts a constant operand into its field at once when the fixup it would
// otherwise need could do nothing else at write time (no relocation, no
// message); false leaves it to a fixup.
bool nios2_apply_constant_now(unsigned char* place, int code, int32_t value);
// The same for a relaxed branch to a label of its own section.
bool nios2_apply_branch_now(asm_section* section, frag* f, uint32_t where);
bool nios2_gen_reloc(asm_section* section, fix* f, out_reloc* reloc);
void nios2_number_to_chars(unsigned char* buffer, uint32_t value, int n);
uint32_t nios2_chars_to_number(const unsigned char* buffer, int n);
bool nios2_reloc_may_use_section(fix* f);
bool nios2_symbol_droppable(asm_symbol* symbol);
int32_t nios2_pcrel_base(fix* f);
bool nios2_reloc_forced(fix* f);
uint32_t nios2_section_size_round(asm_section* section, uint32_t size);

// --- relaxation ------------------------------------------------------------

// Relax states of the branch frags.
enum : int {
  NIOS2_STATE_UBRANCH = 1,
  NIOS2_STATE_UJMP = 2,
  NIOS2_STATE_CBRANCH = 3,
  NIOS2_STATE_CJMP = 4,
};
struct nios2_relax_entry {
  int32_t forward;   // -1: unlimited
  int32_t backward;  // -1: unlimited
  uint8_t length;
  int32_t next;      // 0: last state
};
extern const nios2_relax_entry nios2_relax_table[5];

int nios2_estimate_size(frag* f, asm_section* section);
int32_t nios2_relax_step(asm_section* section, frag* f, int32_t stretch);
void nios2_convert_frag(asm_section* section, frag* f);

// --- alignment and directives ----------------------------------------------

// Pads the current section to 2^power (NOP pattern in code when given) and
// moves label and the symbols defined with it behind the padding.
void nios2_align(int power, const char* pattern, asm_symbol* label);
// Before an instruction: code stays on 4-byte boundaries.
void nios2_align_for_insn();
void nios2_note_insn_end();
void nios2_data_align(int size);
void nios2_label_hook(asm_symbol* symbol);
void nios2_align_frag_fill(frag* f);
void nios2_align_reset();
uint32_t nios2_section_letter(int letter, const char** message);
uint32_t nios2_section_flag_bits(uint32_t flags, uint32_t elf_attributes);

void nios2_align_directive(int);
void nios2_text_directive(int);
void nios2_data_directive(int);
void nios2_section_directive(int);
void nios2_unaligned_data_directive(int size);
void nios2_sdata_directive(int);
void nios2_set_directive(int);

}  // namespace kymat
