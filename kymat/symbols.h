// Assembler symbols: full symbols that can reach the object's symbol table,
// small local symbols for compiler-generated labels, numbered local labels,
// the symbol chain and value resolution.
#pragma once

#include <cstdint>

#include "kymat/assembler.h"
#include "kymat/expr.h"

namespace kymat {

enum : unsigned {
  SF_WRITTEN = 0x1,
  SF_RESOLVED = 0x2,
  SF_RESOLVING = 0x4,
  SF_USED_IN_RELOC = 0x8,
  SF_USED = 0x10,
  SF_MRI_COMMON = 0x20,
};

// One record serves both kinds: `mini` tells a small local symbol (only
// name, section, frag and the constant value are meaningful; not in the
// chain) from a full one.  Converting a small symbol turns it into a full
// one in place, so every pointer to it stays valid.
// The ELF words of a symbol, made on first use (most symbols never need
// them).
struct symbol_elf_data {
  bool local = false;                   // set by .local and .weak
  expression* size = nullptr;           // .size not yet a constant
  const char* version_name = nullptr;   // name with "@" version from .symver
  uint32_t st_size = 0;
  uint8_t other = 0;                    // visibility in the low 2 bits
};

struct asm_symbol {
  const char* name = nullptr;
  asm_section* section = nullptr;
  expression value;
  asm_symbol* next = nullptr;
  asm_symbol* previous = nullptr;
  frag* sym_frag = nullptr;
  symbol_elf_data* elf = nullptr;
  uint32_t sym_flags = 0;  // SYM_*
  uint32_t final_value = 0;  // value handed to the object
  uint32_t out_index = 0;    // position in the object's symbol table
  uint8_t flags = 0;       // SF_*
  bool mini = false;
};

// The ELF words of a symbol, made when missing.
symbol_elf_data* symbol_elf(asm_symbol* symbol);

extern bool symbols_finalise;
extern bool symtab_frozen;
extern asm_symbol* symbol_root;
extern asm_symbol* symbol_last;
extern asm_symbol abs_symbol;
extern asm_section* absolute_section;
extern asm_section* undefined_section;
extern asm_section* common_section;
extern asm_section* register_section;
extern asm_section* expression_section;

void symbol_module_init();
asm_symbol* symbol_new(const char* name, asm_section* section, uint32_t value, frag* f);
asm_symbol* symbol_create_undefined(const char* name);
asm_symbol* local_symbol_convert(asm_symbol* local);
void symbol_table_add(asm_symbol* symbol);
asm_symbol* symbol_lookup(const char* name);
asm_symbol* symbol_find_or_create(const char* name);
asm_symbol* temp_symbol_new(asm_section* section, uint32_t value, frag* f);
asm_symbol* temp_symbol_here();
asm_symbol* temp_symbol_undefined();
asm_symbol* define_label(const char* name);
// A label the assembler makes for a debugging record: it names the code
// that follows but moves no label of the source (the target's hook reads
// label_is_generated).
asm_symbol* define_generated_label(const char* name);
extern bool label_is_generated;

void symbol_remove(asm_symbol* symbol);
void symbol_append(asm_symbol* symbol);

// Set when a resolution since it was last cleared wrapped at 32 bits:
// its value is not the exact one.
extern bool resolved_value_wrapped;
int32_t resolve_symbol_value(asm_symbol* symbol);
// The same, with the section the value lies in (while relaxing too, when the
// symbol itself keeps the section it was read with).
int32_t resolve_symbol_value(asm_symbol* symbol, asm_section** section);
// The section of a symbol as far as is known now: an equate, undefined
// until the object is written, by where its chain ends (undefined when it
// ends in an expression or nowhere yet).
asm_section* symbol_section_now(asm_symbol* symbol);
void local_symbols_resolve_all();
int32_t symbol_value_get(asm_symbol* symbol);
void symbol_value_set(asm_symbol* symbol, int32_t value);
void symbol_value_here(asm_symbol* symbol);
bool symbol_is_defined(const asm_symbol* symbol);
bool symbol_is_common(const asm_symbol* symbol);
bool S_IS_EXTERNAL(const asm_symbol* symbol);
bool S_IS_LOCAL(const asm_symbol* symbol);
bool symbol_is_weak(const asm_symbol* symbol);
bool symbol_is_debugging(const asm_symbol* symbol);
bool symbol_is_section_symbol(const asm_symbol* symbol);
bool symbol_is_equate(const asm_symbol* symbol);
bool symbol_is_reloc_equate(const asm_symbol* symbol);
bool symbol_forces_reloc(const asm_symbol* symbol, bool strict);
void symbol_make_global(asm_symbol* symbol);
void symbol_make_local(asm_symbol* symbol);
void symbol_make_weak(asm_symbol* symbol);
void symbol_mark_used(asm_symbol* symbol);
void symbol_mark_used_in_reloc(asm_symbol* symbol);
void symbol_set_section(asm_symbol* symbol, asm_section* section);
void symbol_copy_attributes(asm_symbol* dest, asm_symbol* src);

// Whether the output target calls a name a compiler-local label (".L...",
// "..", "_.L_").
bool is_local_label_name(const char* name);

// Numbered local labels.
void dollar_label_define(long n);
bool dollar_label_known(long n);
void dollar_label_table_reset();
const char* dollar_label_symbol_name(long n, int next);
void fb_label_bump(long n);
const char* fb_label_symbol_name(long n, int next);
const char* local_label_pretty_name(const char* name);

void symbols_statistics(FILE* stream);

}  // namespace kymat
