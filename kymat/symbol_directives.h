// Giving symbols values and storage: assignments, .set/.equ/.equiv, .lsym,
// .globl, .comm and local commons.
#pragma once

#include <cstdint>

#include "kymat/assembler.h"

namespace kymat {

// "name = expression" (reassign: the statement reader's form).  The input
// pointer is at the "=".
void assign_symbol(const char* name, bool reassign);
// Reads an expression and makes it the symbol's value.
void set_symbol_value(asm_symbol* symbol);
void set_directive(int equiv);

// The tail parser of common_worker: gets the symbol and its size and
// returns the symbol (or none after an error).
using common_tail = asm_symbol* (*)(int param, asm_symbol* symbol, uint32_t size);
asm_symbol* common_worker(int param, common_tail extra);
// The power of two of an alignment after ",", or -1 after an error.
int parse_common_alignment(bool value_is_bytes);
asm_symbol* local_common_place(int needs_align, asm_symbol* symbol, uint32_t size);
void bss_allocate(asm_symbol* symbol, uint32_t size, int align);
void mri_common_directive(int small);

}  // namespace kymat
