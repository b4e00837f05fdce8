// Nios II fix-ups: writing a resolved value into its instruction or data
// field with the field's range check, and turning the rest into relocation
// entries.
#include <cstring>

#include "kymat/config/nios2.h"
#include "kymat/frags.h"
#include "kymat/messages.h"
#include "kymat/symbols.h"
#include "kymat/write.h"
#include "opcodes/nios2.h"
#include "xof/nios2_elf32.h"
#include "xof/reloc.h"

namespace kymat {

namespace {

// Codes that nios2_apply_fix takes on; it turns down the others with an error before any howto
// lookup. The target's own codes are tested as one range, so a code that needs handling has to lie
// between XOF_RELOC_NIOS2_S16 and XOF_RELOC_NIOS2_ALIGN in the enumeration or get its own case
// here.
bool handled_code(int code) {
  switch (code) {
    case XOF_RELOC_32:
    case XOF_RELOC_16:
    case XOF_RELOC_8:
    case XOF_RELOC_16_PCREL:
    case XOF_RELOC_VTABLE_INHERIT:
    case XOF_RELOC_VTABLE_ENTRY:
      return true;
    default:
      return code >= static_cast<int>(XOF_RELOC_NIOS2_S16) && code <= static_cast<int>(XOF_RELOC_NIOS2_ALIGN);
  }
}

const xof_reloc_howto* howto_for(int code) {
  return nios2_elf32_reloc_type_lookup(nullptr, static_cast<xof_reloc_code>(code));
}

// The howtos of the target's own codes, asked for by every immediate and
// branch: found once.
constexpr int own_codes = XOF_RELOC_NIOS2_ALIGN - XOF_RELOC_NIOS2_S16 + 1;
// The constant array is indexed by code minus XOF_RELOC_NIOS2_S16, so a caller must check the
// range of the code before it indexes.
struct own_howtos {
  // Those whose field a constant may fill at once (see
  // nios2_apply_constant_now), null for the others.
  const xof_reloc_howto* constant[own_codes];
  const xof_reloc_howto* pcrel16;
  own_howtos() {
    for (int i = 0; i < own_codes; i++) {
      int code = XOF_RELOC_NIOS2_S16 + i;
      const xof_reloc_howto* howto = howto_for(code);
      // These kinds spread one value over two instruction words, which the single insert_field of
      // nios2_apply_constant_now cannot do.
      bool jump = code == XOF_RELOC_NIOS2_UJMP || code == XOF_RELOC_NIOS2_CJMP ||
                  code == XOF_RELOC_NIOS2_CALLR;
      xof_overflow_rule rule = howto ? howto->overflow_rule : ovf_dont;
      // Limited to the rules that overflows() knows; with another rule it would print an error and
      // answer false.
      bool checked_rule = howto && (rule == ovf_dont || rule == ovf_bitfield ||
                                    rule == ovf_unsigned || rule == ovf_signed);
      // A PC-relative howto is left out because nios2_apply_constant_now gets no address to
      // subtract.
      constant[i] = !jump && checked_rule && !howto->pc_relative ? howto : nullptr;
    }
    pcrel16 = howto_for(XOF_RELOC_16_PCREL);
  }
};
// The table is built on the first call and shared from then on, so the lookups run once per code.
const own_howtos& own() {
  static const own_howtos table;
  return table;
}

// Little-endian, put together byte by byte, so the place needs no alignment and the host's byte
// order does not matter.
uint32_t read_word(const unsigned char* p) {
  return uint32_t{p[0]} | uint32_t{p[1]} << 8 | uint32_t{p[2]} << 16 | uint32_t{p[3]} << 24;
}

void write_word(unsigned char* p, uint32_t word) {
  p[0] = static_cast<unsigned char>(word);
  p[1] = static_cast<unsigned char>(word >> 8);
  p[2] = static_cast<unsigned char>(word >> 16);
  p[3] = static_cast<unsigned char>(word >> 24);
}

// Tests the value after the howto's right shift, so the bits shifted out are not looked at here.
bool overflows(const xof_reloc_howto* howto, int32_t value) {
  int32_t shifted = value >> howto->rightshift;
  uint32_t bits = howto->bitsize;
  switch (howto->overflow_rule) {
    case ovf_dont:
      return false;
    case ovf_bitfield:
    case ovf_unsigned:
      // Both rules refuse a negative value in a field narrower than 32 bits: with 16 bits, 65535
      // >> 16 is 0 and fits, while -1 becomes 0xffffffff and leaves 0xffff. The bits < 32 test
      // comes first because a shift by 32 is undefined.
      return bits < 32 && (static_cast<uint32_t>(shifted) >> bits) != 0;
    case ovf_signed:
      if (bits >= 32) return false;
      if (shifted < 0) return shifted < (INT32_MIN >> bits);
      // A non-negative value must leave the field's sign bit clear: with 16 bits, 32767 >> 15 is 0
      // and fits, 32768 >> 15 is 1 and overflows.
      return (static_cast<uint32_t>(shifted) >> (bits - 1)) != 0;
    default:
      asm_error("error checking for overflow - broken assembler");
      return false;
  }
}

// The message names the instruction's own range, found by decoding the
// word at the place.
void report_overflow(fix* f, uint32_t word, int32_t value) {
  const nios2_opcode_entry* row = nios2_lookup_opcode(word);
  // A word that decodes to no opcode gets the NONE kind, hence a null text and the general message
  // of the default case. The cases that use text or row->name are reached only with a row.
  int kind = row ? row->overflow_kind : NIOS2_OVERFLOW_NONE;
  const char* text = kind < NIOS2_OVERFLOW_NONE ? nios2_overflow_messages[kind] : nullptr;
  uint32_t place = f->fx_frag->address + f->where;
  uint32_t v = static_cast<uint32_t>(value);
  switch (kind) {
    case NIOS2_OVERFLOW_CALL: {
      // The top four bits of the place pick the 256 MB segment a call can reach: at 0x10000040 the
      // message gives 0x10000000 to 0x1fffffff.
      uint32_t segment = place & 0xf0000000u;
      asm_error_at(f->file(), f->line, text, v | segment, segment, segment + 0x0fffffffu);
      break;
    }
    case NIOS2_OVERFLOW_BRANCH:
      asm_error_at(f->file(), f->line, text, value, -32768, 32764);
      break;
    case NIOS2_OVERFLOW_ADDRESS:
      asm_error_at(f->file(), f->line, text, row->name, value, -32768, 32767);
      break;
    case NIOS2_OVERFLOW_SIGNED:
      asm_error_at(f->file(), f->line, text, value, -32768, 32767);
      break;
    case NIOS2_OVERFLOW_UNSIGNED:
      asm_error_at(f->file(), f->line, text, v, 0u, 65535u);
      break;
    case NIOS2_OVERFLOW_SHIFT:
      asm_error_at(f->file(), f->line, text, v, 0u, 31u);
      break;
    case NIOS2_OVERFLOW_CUSTOM:
      asm_error_at(f->file(), f->line, text, v, 0u, 255u);
      break;
    default:
      asm_error_at(f->file(), f->line, "unspecified overflow in immediate argument");
      break;
  }
}

// Replaces only the bits in dst_mask and keeps the rest of the word, such as opcode and registers.
// A field too wide for the mask is cut without notice, so range checks come before this call.
void insert_field(unsigned char* place, int size, const xof_reloc_howto* howto, uint32_t field) {
  uint32_t word = size == 4 ? read_word(place) : nios2_chars_to_number(place, size);
  word = (word & ~howto->dst_mask) | ((field << howto->bitpos) & howto->dst_mask);
  if (size == 4)
    write_word(place, word);
  else
    nios2_number_to_chars(place, word, size);
}

// Must run after FIX_DONE is set, since it clears the flag again for the two vtable kinds: they
// stay open for a relocation entry even when a value was written. An undefined symbol of an
// inherit entry is also made weak.
void finish_vtable(fix* f) {
  if (f->code == XOF_RELOC_VTABLE_INHERIT) {
    f->flags &= ~FIX_DONE;
    asm_symbol* s = f->add_symbol;
    if (s && !symbol_is_defined(s) && !symbol_is_weak(s)) symbol_make_weak(s);
  } else if (f->code == XOF_RELOC_VTABLE_ENTRY) {
    f->flags &= ~FIX_DONE;
  }
}

}  // namespace

// Three ways out: an unsupported kind is reported and closed, a fix that still has a symbol is
// left open for nios2_gen_reloc, and a fix without one gets its value written into the frag's
// bytes.
void nios2_apply_fix(fix* f, int32_t* value_in, asm_section*) {
  if (!handled_code(f->code)) {
    // A data directive may ask for a kind this target has no field for
    // (.quad sym, .rva sym): an ordinary error, never an abort.
    asm_error_at(f->file(), f->line, "relocation is not supported");
    f->flags |= FIX_DONE;
    return;
  }
  if (f->add_symbol) {
    // nios2_gen_reloc later copies addnumber into the addend. The bytes in the frag are not
    // touched on this path.
    f->addnumber = f->offset;
    finish_vtable(f);
    return;
  }
  const xof_reloc_howto* howto = howto_for(f->code);
  if (!howto) {
    asm_error_at(f->file(), f->line, "relocation is not supported");
    f->flags |= FIX_DONE;
    finish_vtable(f);
    return;
  }

  int32_t value = *value_in;
  // Branch distances count from the following instruction: a branch at 0x100 to 0x120 gets 0x120 -
  // 0x104 = 0x1c.
  if (howto->pc_relative)
    value = wrap_sub(value, static_cast<int32_t>(f->fx_frag->address + f->where + 4));

  // Sizes other than 1 and 2 are handled as a full word.
  int size = f->size == 1 || f->size == 2 ? f->size : 4;
  asm_assert(f->where + static_cast<uint32_t>(size) <= f->fx_frag->literal.size());
  unsigned char* place = f->fx_frag->literal.data() + f->where;
  // Read before anything is inserted, as report_overflow decodes this word to choose its message.
  uint32_t word = nios2_chars_to_number(place, size);
  // An overflow does not stop the work: the cut-down field is still written and the fix closed as
  // usual.
  if (overflows(howto, value)) report_overflow(f, word, value);

  int32_t v = value >> howto->rightshift;
  uint32_t u = static_cast<uint32_t>(v);
  uint32_t field;
  switch (f->code) {
    case XOF_RELOC_NIOS2_HI16:
      field = u >> 16;
      break;
    case XOF_RELOC_NIOS2_LO16:
      field = u & 0xffff;
      break;
    case XOF_RELOC_NIOS2_HIADJ16:
      // The low half is meant for an instruction that sign-extends it, so bit 15 is added to the
      // high half. For 0x12348000 the field is 0x1235, and 0x12350000 - 0x8000 gives the value
      // back. The mask lets 0xffff8000 wrap to 0.
      field = ((u >> 16) + ((u >> 15) & 1)) & 0xffff;
      break;
    // For CJMP, nios2_convert_frag puts the fixup 4 bytes past the negated branch, so place is the
    // orhi there just as for UJMP.
    case XOF_RELOC_NIOS2_UJMP:
    case XOF_RELOC_NIOS2_CJMP:
    case XOF_RELOC_NIOS2_CALLR:
      // The orhi gets the high half, the ori after it the low half.
      asm_assert(f->where + 8 <= f->fx_frag->literal.size());
      insert_field(place, 4, howto, u >> 16);
      insert_field(place + 4, 4, howto, u & 0xffff);
      f->flags |= FIX_DONE;
      finish_vtable(f);
      return;
    default:
      // The width test avoids shifting 1u by 32, which is undefined.
      field = howto->bitsize < 32 ? u & ((1u << howto->bitsize) - 1) : u;
      break;
  }
  insert_field(place, size, howto, field);
  f->flags |= FIX_DONE;
  finish_vtable(f);
}

// Returns true once the field is in the instruction word, so no fixup is needed. On false the
// bytes are unchanged and the caller still needs one. The field computation has to match the one
// in nios2_apply_fix, or a constant would be encoded differently depending on the path it took.
bool nios2_apply_constant_now(unsigned char* place, int code, int32_t value) {
  // Only the fields of ordinary immediates, with a range rule of their own
  // and not PC-relative; the vtable kinds and the jump sequences stay
  // fixups.
  if (code < static_cast<int>(XOF_RELOC_NIOS2_S16) ||
      code > static_cast<int>(XOF_RELOC_NIOS2_ALIGN))
    return false;
  const xof_reloc_howto* howto = own().constant[code - XOF_RELOC_NIOS2_S16];
  if (!howto) return false;
  // An overflow is reported at write time, in its turn among the messages.
  if (overflows(howto, value)) return false;
  uint32_t u = static_cast<uint32_t>(value >> howto->rightshift);
  uint32_t field;
  switch (code) {
    case XOF_RELOC_NIOS2_HI16:
      field = u >> 16;
      break;
    case XOF_RELOC_NIOS2_LO16:
      field = u & 0xffff;
      break;
    case XOF_RELOC_NIOS2_HIADJ16:
      field = ((u >> 16) + ((u >> 15) & 1)) & 0xffff;
      break;
    default:
      field = howto->bitsize < 32 ? u & ((1u << howto->bitsize) - 1) : u;
      break;
  }
  insert_field(place, 4, howto, field);
  return true;
}

// Called by nios2_convert_frag, which makes an ordinary PC-relative fixup when this returns false.
// Nothing is written before the last check has passed.
bool nios2_apply_branch_now(asm_section* section, frag* f, uint32_t where) {
  // Only a plain label of this section: its fixup would be resolved in
  // place without a relocation.  Anything else keeps its fixup.
  asm_symbol* sym = f->symbol;
  // The null test must stay first. The mini test guards the read of sym->flags, which is consulted
  // only for symbols that are not mini.
  if (!sym || sym->section != section || section->special || sym->value.kind != O_constant ||
      symbol_is_reloc_equate(sym) || (!sym->mini && (sym->flags & SF_MRI_COMMON)))
    return false;
  const xof_reloc_howto* howto = own().pcrel16;
  if (!howto || !howto->pc_relative || howto->overflow_rule != ovf_signed) return false;
  int32_t value = wrap_add(f->offset, resolve_symbol_value(sym));
  // Same base as in nios2_apply_fix: with the frag at 0x1000, where 8 and a label at 0x1040, the
  // value is 0x1040 - 0x100c = 0x34.
  value = wrap_sub(value, static_cast<int32_t>(f->address + where + 4));
  // An overflow is reported by the fixup, in its turn among the messages.
  if (overflows(howto, value)) return false;
  uint32_t u = static_cast<uint32_t>(value >> howto->rightshift);
  asm_assert(where + 4 <= f->literal.size());
  insert_field(f->literal.data() + where, 4, howto,
               howto->bitsize < 32 ? u & ((1u << howto->bitsize) - 1) : u);
  return true;
}

bool nios2_gen_reloc(asm_section*, fix* f, out_reloc* r) {
  r->file = f->file();
  r->line = f->line;
  r->offset = f->fx_frag->address + f->where;
  r->code = f->code;
  r->symbol = f->add_symbol;
  r->addend = f->addnumber;
  // A code without a howto is reported, then replaced by XOF_RELOC_32 so that the entry still
  // carries a code that can be looked up; the assertion checks that this one can.
  if (!howto_for(f->code)) {
    const char* name = xof_reloc_code_name(static_cast<uint32_t>(f->code));
    asm_error_at(f->file(), f->line, "can't represent relocation type %s", name ? name : "(unknown)");
    asm_assert(howto_for(XOF_RELOC_32));
    r->code = XOF_RELOC_32;
  }
  return true;
}

void nios2_number_to_chars(unsigned char* buffer, uint32_t value, int n) {
  if (n == 4) {  // every instruction word
    write_word(buffer, value);
    return;
  }
  asm_assert(n == 1 || n == 2);
  number_to_chars_littleendian(buffer, value, n);
}

uint32_t nios2_chars_to_number(const unsigned char* buffer, int n) {
  if (n == 4) return read_word(buffer);
  asm_assert(n == 1 || n == 2);
  uint32_t value = 0;
  // Runs from the highest byte down, so the bytes 34 12 give 0x12 and then 0x1234.
  for (int i = n - 1; i >= 0; i--) value = (value << 8) | buffer[i];
  return value;
}

// False for global and weak symbols and for both vtable kinds. The flags of a mini symbol are not
// consulted.
bool nios2_reloc_may_use_section(fix* f) {
  if (f->add_symbol && !f->add_symbol->mini &&
      (f->add_symbol->sym_flags & (SYM_GLOBAL | SYM_WEAK)))
    return false;
  return f->code != XOF_RELOC_VTABLE_INHERIT && f->code != XOF_RELOC_VTABLE_ENTRY;
}

bool nios2_symbol_droppable(asm_symbol* s) {
  return s == &abs_symbol || s->section == undefined_section;
}

// Zero, as nios2_apply_fix itself subtracts the address of the place plus 4.
int32_t nios2_pcrel_base(fix*) { return 0; }

// The vtable kinds match those that finish_vtable keeps open; the alignment kind is forced here
// only.
bool nios2_reloc_forced(fix* f) {
  return f->code == XOF_RELOC_VTABLE_INHERIT || f->code == XOF_RELOC_VTABLE_ENTRY ||
         f->code == XOF_RELOC_NIOS2_ALIGN;
}

// The size is returned unchanged, with no padding added.
uint32_t nios2_section_size_round(asm_section*, uint32_t size) { return size; }

}  // namespace kymat
