// Fixups and writing the object: fragments, symbols and fixups become the
// sections, relocations and symbol table handed to the output file.
#pragma once

#include <cstdint>
#include <vector>

#include "kymat/assembler.h"
#include "kymat/expr.h"
#include "xof/reloc_codes.h"

namespace kymat {

// Fixups carry the object-file library's relocation codes; these are the
// ones the core itself names.
enum reloc_code : int {
  RELOC_NONE = 0,
  RELOC_8 = XOF_RELOC_8,
  RELOC_16 = XOF_RELOC_16,
  RELOC_32 = XOF_RELOC_32,
  RELOC_RVA = XOF_RELOC_RVA,
  RELOC_GPREL16 = XOF_RELOC_GPREL16,
  RELOC_GPREL32 = XOF_RELOC_GPREL32,
  RELOC_VTABLE_INHERIT = XOF_RELOC_VTABLE_INHERIT,
  RELOC_VTABLE_ENTRY = XOF_RELOC_VTABLE_ENTRY,
  RELOC_NIOS2_ALIGN = XOF_RELOC_NIOS2_ALIGN,
};

enum : uint8_t {
  FIX_PCREL = 0x1,
  FIX_IM_DISP = 0xc,
  FIX_TCBIT = 0x10,
  FIX_DONE = 0x20,
  FIX_NO_OVERFLOW = 0x40,
  FIX_SIGNED = 0x80,
};

static_assert(XOF_RELOC_CODE_COUNT <= 0x10000, "a fixup keeps its code in 16 bits");

// The source files fixups name, each kept once: a fixup holds 4 bytes of
// index rather than a pointer.  Index 0 is no file.
uint32_t fix_file_index(const char* file);
const char* fix_file_name(uint32_t index);

// Pointers first, then the 4-byte fields, then the narrow ones: large
// sources hold hundreds of thousands of these, so no padding between fields.
struct fix {
  frag* fx_frag = nullptr;
  asm_symbol* add_symbol = nullptr;
  asm_symbol* subtract_symbol = nullptr;
  fix* next = nullptr;
  uint32_t where = 0;
  int32_t offset = 0;
  int32_t addnumber = 0;
  unsigned line = 0;
  uint32_t file_index = 0;  // see fix_file_name
  uint16_t code = RELOC_NONE;
  uint8_t size = 0;
  uint8_t flags = 0;

  const char* file() const { return fix_file_name(file_index); }
  void set_file(const char* name) { file_index = fix_file_index(name); }
};

// A relocation entry of the object.
struct out_reloc {
  const char* file = nullptr;  // position of the fixup, for messages
  asm_symbol* symbol = nullptr;
  unsigned line = 0;
  uint32_t offset = 0;
  int code = RELOC_NONE;
  int32_t addend = 0;
};

fix* fix_new_internal(frag* f, uint32_t where, int size, asm_symbol* add, asm_symbol* subtract,
                      int32_t offset, bool pcrel, int code);
fix* fix_add(frag* f, uint32_t where, int size, asm_symbol* symbol, int32_t offset, bool pcrel,
             int code);
fix* fix_add_expr(frag* f, uint32_t where, int size, expression* e, bool pcrel, int code);
// Counts a fixup the target put in place at once instead of making it.
void fix_count_applied();
void section_note_alignment(asm_section* section, unsigned power);
unsigned section_noted_alignment(const asm_section* section);
uint32_t alignment_padding(uint32_t address, int power);
void number_to_chars_littleendian(unsigned char* buffer, uint32_t value, int n);
void number_to_chars_bigendian(unsigned char* buffer, uint32_t value, int n);

// The object's symbol table after write_object: library-order symbols.
const std::vector<asm_symbol*>& object_symbols();
// Per section: the relocation entries, in fixup order.
const std::vector<out_reloc>& section_relocs(const asm_section* section);
// Frees every section's relocation entries (once the object has them).
void section_relocs_release();

// The object format's hooks in the writer (none: nothing to do).
struct object_format_hooks {
  // Before fixups are adjusted to section symbols.
  void (*finish_before_adjust)();
  // For each symbol of the chain; true asks to drop it.
  bool (*symbol_hook)(asm_symbol* symbol);
  // After the symbol table is set (section groups).
  void (*file_hook)();
};
extern object_format_hooks object_format;

// With release_bytes the fragments and their bytes are freed once the
// sections' contents hold them (nothing may read them afterwards; each
// fixup then holds its offset in the section, on zero_address_frag).
void write_object(bool release_bytes = false);

// Relaxation passes before frags that can shrink stop shrinking; then they
// keep the size they hold.
constexpr int relax_shrink_passes = 50;
int leb128_size(uint32_t value, bool is_signed);
int leb128_write(unsigned char* out, uint32_t value, bool is_signed, int min_size);

void write_statistics(FILE* stream);

}  // namespace kymat
