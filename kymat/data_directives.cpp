// Integer data (.byte, .short, .word, .quad ... and .rva), strings (.ascii,
// .asciz, .string) and LEB128 numbers (.uleb128, .sleb128).
#include "kymat/data_directives.h"

#include <cstring>

#include "kymat/config/nios2.h"
#include "kymat/directives.h"
#include "kymat/frags.h"
#include "kymat/frame_opt.h"
#include "kymat/messages.h"
#include "kymat/read.h"
#include "kymat/symbols.h"
#include "kymat/target.h"
#include "kymat/write.h"

namespace kymat {

namespace {

// Turns the operands of data directives into bytes of the current frag. cons_worker parses a comma
// list and passes each expression to emit_value, which stores constants and big integers at once
// and leaves the rest as fix-ups; string_directive and emit_leb128_expr do the same work for text
// and variable-length numbers. Big integers travel in the shared bignum_buffer as 16-bit
// littlenums, lowest first, so each must be stored before another expression is parsed.
// bignum_fill is the padding above the top littlenum, and emit_value sets it before store_bignum
// reads it.
uint16_t bignum_fill = 0;

// A big integer of count littlenums into a field of n bytes, lowest first,
// then the fill.  An odd-sized field gets the next byte of the number (or
// of the fill) in its last byte.
void store_bignum(unsigned char* p, int count, int n) {
  if (n < 2 * count) asm_warning("bignum truncated to %d bytes", n);
  int at = 0;
  int word = 0;
  // Littlenums 0x5678 and 0x1234 in a five-byte field give 78 56 34 12 and then one fill byte; in
  // a three-byte field they give 78 56 34, after the truncation warning.
  while (n - at >= 2 && word < count) {
    p[at++] = static_cast<unsigned char>(bignum_buffer[word] & 0xff);
    p[at++] = static_cast<unsigned char>(bignum_buffer[word] >> 8);
    word++;
  }
  while (n - at >= 2) {
    p[at++] = static_cast<unsigned char>(bignum_fill & 0xff);
    p[at++] = static_cast<unsigned char>(bignum_fill >> 8);
  }
  if (at < n) p[at] = static_cast<unsigned char>((word < count ? bignum_buffer[word] : bignum_fill) & 0xff);
}

// An unsupported width is reported but still yields a usable code, so the caller can carry on to
// later errors.
int reloc_for_size(int n) {
  switch (n) {
    case 1: return XOF_RELOC_8;
    case 2: return XOF_RELOC_16;
    case 4: return XOF_RELOC_32;
    case 8: return XOF_RELOC_64;
    default:
      asm_error("unsupported XOF relocation size %u", static_cast<unsigned>(n));
      return XOF_RELOC_32;
  }
}

}  // namespace

void emit_value(expression* e, int n) {
  expr_start_offset = static_cast<int32_t>(frag_current_offset());
  // A true result means the value has been dealt with and nothing more is stored. n goes in by
  // address, so the code below uses whatever width the call leaves there.
  if (now_seg != absolute_section && eh_frame_watch_value(e, &n)) return;

  if (now_seg == absolute_section) {
    if (e->kind != O_constant || e->add_number != 0)
      asm_error("attempt to store value in absolute section");
    // The absolute section holds no bytes; only its offset moves, and it moves even after the
    // error so that later labels keep their places.
    abs_section_offset += static_cast<uint32_t>(n);
    return;
  }

  expr_kind kind = e->kind;
  int32_t number = e->add_number;
  int bignum_count = 0;
  bignum_fill = 0;

  // A negated big integer: two's complement in place.
  if (kind == O_uminus && e->add_symbol && !e->add_symbol->mini &&
      e->add_symbol->value.kind == O_big && e->add_symbol->value.add_number > 0 && number == 0) {
    bignum_count = e->add_symbol->value.add_number;
    // Inverts each littlenum and adds one, carrying upwards: a single littlenum 0x0001 becomes
    // 0xfffe + 1 = 0xffff, and with the 0xffff fill reads as -1 at any width.
    uint32_t carry = 1;
    for (int i = 0; i < bignum_count && i < bignum_littlenums; i++) {
      uint32_t v = static_cast<uint16_t>(~bignum_buffer[i]) + carry;
      bignum_buffer[i] = static_cast<uint16_t>(v);
      carry = v >> 16;
    }
    bignum_fill = 0xffff;
    kind = O_big;
    number = bignum_count;
  }

  // The bad kinds below become constants instead of returning early, so the field still takes up
  // its n bytes and later offsets do not shift. A register keeps its number as the value.
  if (kind == O_absent || kind == O_illegal) {
    asm_warning("zero assumed for missing expression");
    kind = O_constant;
    number = 0;
  } else if (kind == O_big && number <= 0) {
    asm_error("floating point number invalid");
    kind = O_constant;
    number = 0;
  } else if (kind == O_register) {
    asm_warning("register value used as expression");
    kind = O_constant;
  }

  unsigned char* p = frag_extend(static_cast<uint32_t>(n));
  // Clears the field first, so it holds zeros if only a fix-up is recorded for it.
  memset(p, 0, static_cast<size_t>(n));

  // A constant has 32 bits, so a wider field goes through the big integer path. For -2 in eight
  // bytes the littlenums are 0xfffe and 0xffff, and the 0xffff fill extends the sign. The do loop
  // yields one littlenum even for 0.
  if (kind == O_constant && n > 4) {
    uint32_t v = static_cast<uint32_t>(number);
    int count = 0;
    do {
      bignum_buffer[count++] = static_cast<uint16_t>(v & 0xffff);
      v >>= 16;
    } while (v != 0);
    bignum_fill = (number < 0 && !e->is_unsigned) ? 0xffff : 0;
    kind = O_big;
    number = count;
  }

  if (kind == O_constant) {
    uint32_t value = static_cast<uint32_t>(number);
    // Accepts a value that fits either as unsigned or as signed. For one byte the mask is
    // 0xffffff00 and the sign bit 0x80, so -128 to 255 pass silently, while 256 and -129 draw the
    // warning and lose their high bits.
    if (n < 4) {
      uint32_t mask = ~0u << (8 * n);
      uint32_t high = value & mask;
      uint32_t sign = 1u << (8 * n - 1);
      if (high != 0 && !(high == mask && (value & sign)))
        asm_warning("value 0x%lx truncated to 0x%lx", static_cast<unsigned long>(value),
                    static_cast<unsigned long>(value & ~mask));
      value &= ~mask;
    }
    target().md_number_to_chars(p, value, n);
    return;
  }

  if (kind == O_big) {
    store_bignum(p, number > bignum_littlenums ? bignum_littlenums : number, n);
    return;
  }

  // A symbol or an expression: the writer settles it.  Two-byte symbol
  // differences get the ordinary 16-bit fixup and its range check.
  expression copy = *e;
  // Works on a copy because kind and number may differ from what the caller passed, and the
  // caller's expression should stay as it was.
  copy.kind = kind;
  copy.add_number = number;
  fix_add_expr(frag_now, static_cast<uint32_t>(p - frag_now->literal.data()), n, &copy, false,
               reloc_for_size(n));
}

void read_data_expression(expression* e, int) { expr(0, e); }

void cons_worker(int size, bool rva) {
  char stop_char = 0;
  // The cut must be undone by mri_statement_end on both ways out, before the end of the statement
  // is checked.
  char* stop = mri_statement_cut(&stop_char);
  if (is_end_of_statement()) {
    mri_statement_end(stop, stop_char);
    demand_end_of_statement();
    return;
  }
  // Aligns once, before the first value; the values that follow are packed one after another.
  nios2_data_align(size);
  int count = 0;
  do {
    expression e;
    read_data_expression(&e, size);
    if (rva) {
      // Only a plain symbol can be made relative this way; any other operand stops the assembly.
      if (e.kind == O_symbol)
        e.kind = O_rva_symbol;
      else
        asm_fatal("rva without symbol");
    }
    emit_value(&e, size);
    count++;
  } while (*input_pointer++ == ',');
  // The loop test has stepped past the character that was not a comma, so step back for the
  // end-of-statement check.
  input_pointer--;
  if (opts.mri_mode && size == 1 && (count & 1)) mri_pending_align = true;
  mri_statement_end(stop, stop_char);
  demand_end_of_statement();
}

// One handler serves .rva too, telling it apart by the directive name since the row value holds
// only the size.
void s_cons(int size) { cons_worker(size, strcmp(current_directive_name, "rva") == 0); }

// --- strings ------------------------------------------------------------------

void string_directive(int append_nul) {
  if (is_end_of_statement()) {
    demand_end_of_statement();
    return;
  }
  if (now_seg == absolute_section) {
    asm_error("strings must be placed into a section");
    skip_rest_of_statement();
    return;
  }
  skip_whitespace();
  // Commas are simply skipped, so "a" "b" and "a","b" store the same bytes. A <nn> item stores one
  // byte by number and gets no terminating zero.
  while (*input_pointer == ',' || *input_pointer == '<' || *input_pointer == '"') {
    if (*input_pointer == '"') {
      input_pointer++;
      int c;
      while (input_pointer < buffer_end && (c = read_string_char()) != 256) frag_append_byte(c);
      // Inside the loop, so each quoted string gets its own zero.
      if (append_nul) frag_append_byte(0);
    } else if (*input_pointer == '<') {
      input_pointer++;
      frag_append_byte(static_cast<int>(read_single_number()) & 0xff);
      if (*input_pointer != '>') asm_error("expected <nn>");
      input_pointer++;
    } else {
      input_pointer++;
    }
    skip_whitespace();
  }
  demand_end_of_statement();
}

void s_stringer(int append_nul) { string_directive(append_nul); }

// --- LEB128 -----------------------------------------------------------------------

int big_leb128_write(unsigned char* out, const uint16_t* nums, int count, bool is_signed) {
  int written = 0;
  // Dropping zero littlenums from the top avoids needless groups, but one is kept so that 0 still
  // yields a byte.
  if (!is_signed) {
    while (count > 1 && nums[count - 1] == 0) count--;
    uint32_t acc = 0;
    int bits = 0;
    int i = 0;
    // Refills acc whenever fewer than 7 bits are left, so it never holds more than 22. For 0x0080
    // the first group is 0 with more to come, giving 80, and the second is 1, giving 01.
    do {
      while (bits < 7 && i < count) {
        acc |= static_cast<uint32_t>(nums[i++]) << bits;
        bits += 16;
      }
      unsigned char byte = acc & 0x7f;
      acc >>= 7;
      bits = bits > 7 ? bits - 7 : 0;
      bool more = i < count || acc != 0;
      if (more) byte |= 0x80;
      if (out) out[written] = byte;
      written++;
      if (!more) break;
    } while (true);
    return written;
  }
  // Signed: the two's-complement number whose sign is the top bit.  Groups
  // go out until the bits above are all copies of the sign and bit 6 of the
  // last group agrees with it.
  int total = 16 * count;
  int sign = count > 0 ? (nums[count - 1] >> 15) & 1 : 0;
  auto bit = [&](int k) { return k < total ? (nums[k / 16] >> (k % 16)) & 1 : sign; };
  auto rest_is_sign = [&](int from) {
    for (int k = from; k < total; k++)
      if (bit(k) != sign) return false;
    return true;
  };
  for (int at = 0;; at += 7) {
    unsigned char byte = 0;
    for (int b = 0; b < 7; b++) byte |= static_cast<unsigned char>(bit(at + b) << b);
    // Without the bit 6 test a reader would extend the wrong sign: 64 has the group 0x40, whose
    // bit 6 is set, so it goes out as c0 00.
    bool done = ((byte >> 6) & 1) == sign && rest_is_sign(at + 7);
    if (!done) byte |= 0x80;
    if (out) out[written] = byte;
    written++;
    if (done) break;
  }
  return written;
}

void emit_leb128_expr(expression* e, bool is_signed) {
  if (e->kind == O_absent || e->kind == O_illegal) {
    asm_warning("zero assumed for missing expression");
    e->kind = O_constant;
    e->add_number = 0;
  } else if (e->kind == O_big && e->add_number <= 0) {
    asm_error("floating point number invalid");
    e->kind = O_constant;
    e->add_number = 0;
  } else if (e->kind == O_register) {
    asm_warning("register value used as expression");
    e->kind = O_constant;
  }
  int leb_size = -1;
  // A LEB128 has no fixed width to pass, so -1 stands in; the watcher is not expected to take such
  // a value over, and doing so is an internal error.
  if (eh_frame_watch_value(e, &leb_size)) asm_abort();
  nios2_data_align(1);
  if (e->kind == O_constant) {
    uint32_t v = static_cast<uint32_t>(e->add_number);
    int size = leb128_size(v, is_signed);
    leb128_write(frag_extend(static_cast<uint32_t>(size)), v, is_signed, 0);
  } else if (e->kind == O_big) {
    int count = e->add_number > bignum_littlenums ? bignum_littlenums : e->add_number;
    // The first pass only counts, so that the frag is extended by exactly the bytes the second
    // pass writes.
    int size = big_leb128_write(nullptr, bignum_buffer, count, is_signed);
    big_leb128_write(frag_extend(static_cast<uint32_t>(size)), bignum_buffer, count, is_signed);
  } else {
    // The length of an unsettled expression depends on its final value, so it becomes a variable
    // frag holding the expression as a symbol.
    frag_variable(frag_leb128, 5, 0, is_signed ? 1 : 0, expr_make_symbol(e), 0, 0);
  }
}

void s_leb128(int is_signed) {
  do {
    expression e;
    expr(0, &e);
    emit_leb128_expr(&e, is_signed != 0);
  } while (*input_pointer++ == ',');
  input_pointer--;
  demand_end_of_statement();
}

}  // namespace kymat
