// .balign/.p2align and their fill forms, .space/.skip/.zero/.ds/.dcb,
// .fill, .org and .offset/.struct.
#include "kymat/layout_directives.h"

#include <cstring>

#include "kymat/data_directives.h"
#include "kymat/directives.h"
#include "kymat/frags.h"
#include "kymat/messages.h"
#include "kymat/read.h"
#include "kymat/symbols.h"
#include "kymat/target.h"
#include "kymat/write.h"

namespace kymat {

namespace {

// Larger powers are clamped to this, so the widest boundary is 2^15, or 32768 bytes.
constexpr int max_align_power = 15;

// A negative arg asks for a fill pattern of -arg bytes, which must fit the 16-byte buffers below;
// otherwise the fill is one byte. value_is_bytes tells a byte count from a power of two. A missing
// operand leaves align at 0.
void align_worker(int arg, bool value_is_bytes) {
  char stop_char = 0;
  // The position and character given here go back to mri_statement_end before the final check, so
  // the code between must not return early.
  char* stop = mri_statement_cut(&stop_char);
  uint32_t align = 0;
  if (!is_end_of_statement()) {
    align = static_cast<uint32_t>(read_absolute_expression());
    skip_whitespace();
  }
  // Turns a byte count into its exponent by counting trailing zero bits: 16 becomes 8, 4, 2, 1 and
  // yields 4. Zero must stay out, since the loop would never find a set bit. After the error for
  // 12 the loop still ends, with 2.
  if (value_is_bytes && align != 0) {
    if (align & (align - 1)) asm_error("alignment not a power of 2");
    uint32_t power = 0;
    while (!(align & 1)) {
      align >>= 1;
      power++;
    }
    align = power;
  }
  if (align > max_align_power) {
    asm_warning("alignment too large: %u assumed", static_cast<unsigned>(max_align_power));
    align = max_align_power;
  }
  bool have_fill = false;
  int32_t fill = 0;
  int32_t max = 0;
  // Fill and limit can be left out separately. With operands 4,,7 the second comma follows at
  // once, so have_fill stays false and max becomes 7, giving do_align(4, nullptr, 0, 7).
  if (*input_pointer == ',') {
    input_pointer++;
    skip_whitespace();
    if (*input_pointer != ',') {
      fill = read_absolute_expression();
      skip_whitespace();
      have_fill = true;
    }
    if (*input_pointer == ',') {
      input_pointer++;
      max = read_absolute_expression();
    }
  }
  if (!have_fill) {
    if (arg < 0) asm_warning("expected fill pattern missing");
    do_align(static_cast<int>(align), nullptr, 0, max);
  } else {
    int length = arg < 0 ? -arg : 1;
    char pattern[16];
    if (length == 1) {
      pattern[0] = static_cast<char>(fill);
    } else {
      unsigned char bytes[16];
      target().md_number_to_chars(bytes, static_cast<uint32_t>(fill), length);
      memcpy(pattern, bytes, static_cast<size_t>(length));
    }
    do_align(static_cast<int>(align), pattern, length, max);
  }
  mri_statement_end(stop, stop_char);
  demand_end_of_statement();
}

}  // namespace

void do_align(int n, const char* fill, int len, int max) {
  if (now_seg == absolute_section && fill) {
    // One nonzero byte is enough for the warning; a pattern of zeros is dropped silently. Clearing
    // fill sends the absolute section to the plain zero padding below.
    for (int i = 0; i < len; i++)
      if (fill[i]) {
        asm_warning("ignoring fill value in absolute section");
        break;
      }
    fill = nullptr;
  }
  if (n > 0) {
    if (!fill) {
      if (section_is_code(now_seg) && now_seg != absolute_section)
        frag_pad_code(n, max);
      else
        frag_pad_to_alignment(n, 0, max);
    } else if (len == 1) {
      frag_pad_to_alignment(n, static_cast<unsigned char>(fill[0]), max);
    } else if (now_seg == absolute_section) {
      frag_pad_to_alignment(n, 0, max);
    } else {
      frag_pad_with_pattern(n, fill, len, max);
    }
  }
  // Told whatever padding was made, even for n of 0 or when max limits the skip.
  section_note_alignment(now_seg, static_cast<unsigned>(n));
}

void s_align_bytes(int arg) { align_worker(arg, true); }
void s_align_ptwo(int arg) { align_worker(arg, false); }
void s_align_generic(int arg) { align_worker(arg, false); }

// mult is the element size, with 0 meaning that the count is in bytes. The fill and the count
// decide between values emitted one at a time, a repeated fragment and a fragment sized by a
// symbol.
void s_space(int mult) {
  char stop_char = 0;
  char* stop = mri_statement_cut(&stop_char);
  expression count;
  expression fill;
  expr(0, &count);
  skip_whitespace();
  if (*input_pointer == ',') {
    input_pointer++;
    expr(0, &fill);
  } else {
    fill.kind = O_constant;
    fill.add_number = 0;
  }
  int64_t bytes = mult;
  // A single repeated byte covers fills from -128 to 255, and for elements wider than a byte it
  // covers just 0. With mult 2, count 3 and fill 5, three 2-byte values are emitted and bytes is
  // 6.
  if (fill.kind != O_constant || fill.add_number < -128 || fill.add_number > 255 ||
      (mult > 1 && fill.add_number != 0)) {
    if (count.kind != O_constant) {
      asm_error("unsupported variable size or fill value");
    } else {
      int size = mult == 0 ? 1 : mult;
      bytes = int64_t{size} * count.add_number;
      // For example, 536870912 elements of 8 bytes make 4294967296, one more than the limit.
      if (bytes > UINT32_MAX && now_seg != absolute_section && !mri_common_symbol) {
        // No object holds it: reserved as a whole, refused when written,
        // not built value by value.
        unsigned char* p = frag_variable(frag_fill, static_cast<uint32_t>(size),
                                         static_cast<uint32_t>(size), 0, nullptr, count.add_number, 0);
        memset(p, 0, static_cast<size_t>(size));
      } else {
        for (int32_t i = 0; i < count.add_number; i++) emit_value(&fill, size);
      }
    }
  } else if (count.kind == O_constant) {
    // Counted in 64 bits: a size no section holds is refused when the
    // object is written, never wrapped to a small one.
    int64_t repeat = mult == 0 ? count.add_number : int64_t{count.add_number} * mult;
    bytes = repeat;
    if (repeat <= 0) {
      if (!opts.mri_mode)
        asm_warning(".space repeat count is zero, ignored");
      else if (repeat < 0)
        asm_warning(".space repeat count is negative, ignored");
    } else if (now_seg == absolute_section) {
      abs_section_offset += static_cast<uint32_t>(repeat);
    } else if (mri_common_symbol) {
      symbol_value_set(mri_common_symbol, wrap_add(mri_common_symbol->value.add_number,
                                                    static_cast<int32_t>(repeat)));
    } else {
      // count copies of an element of mult bytes, as .fill makes them.
      uint32_t size = mult == 0 ? 1 : static_cast<uint32_t>(mult);
      // Mult 4 and count 3 give a 4-byte element repeated three times. With mult above 1 the fill
      // is 0 here, as a nonzero one took the first branch.
      unsigned char* p = frag_variable(frag_fill, size, size, 0, nullptr, count.add_number, 0);
      memset(p, static_cast<unsigned char>(fill.add_number), size);
    }
  } else {
    // A length known later needs a fragment in an ordinary section, so after the error the code
    // moves to text, or drops the common symbol below, and carries on.
    if (now_seg == absolute_section) {
      asm_error("space allocation too complex in absolute section");
      subsection_switch(text_section, 0);
    }
    if (mri_common_symbol) {
      asm_error("space allocation too complex in common section");
      mri_common_symbol = nullptr;
    }
    if (mult > 1) {
      // Scales elements to bytes: a count of b-a with mult 4 becomes (b-a)*4. The old count must
      // be wrapped in a symbol before it is overwritten.
      expression product;
      product.kind = O_multiply;
      product.add_symbol = expr_make_symbol(&count);
      expression m;
      m.kind = O_constant;
      m.add_number = mult;
      product.op_symbol = expr_make_symbol(&m);
      count = product;
    }
    unsigned char* p = frag_variable(frag_space, 1, 1, 0, expr_make_symbol(&count), 0, 0);
    *p = static_cast<unsigned char>(fill.add_number);
  }
  if (opts.mri_mode && (bytes & 1)) mri_pending_align = true;
  mri_statement_end(stop, stop_char);
  demand_end_of_statement();
}

void s_fill(int) {
  expression repeat;
  read_defined_address_expression(&repeat);
  int32_t size = 1;
  int32_t value = 0;
  if (*input_pointer == ',') {
    input_pointer++;
    size = read_absolute_expression();
    if (*input_pointer == ',') {
      input_pointer++;
      value = read_absolute_expression();
    }
  }
  if (size > 8) {
    asm_warning(".fill size clamped to %d", 8);
    size = 8;
  }
  // Size 0 is how a rejected directive is passed on: nothing is emitted, though the operands have
  // been consumed for the end-of-statement check.
  if (size < 0) {
    asm_warning("size negative; .fill ignored");
    size = 0;
  } else if (repeat.kind == O_constant && repeat.add_number < 0) {
    asm_warning("repeat < 0; .fill ignored");
    size = 0;
  }
  if (size && (repeat.kind != O_constant || repeat.add_number > 0)) {
    // Size 8 with value 0x12345678 gives 78 56 34 12 00 00 00 00; the zeroed array supplies the
    // upper four bytes.
    unsigned char pattern[8] = {};
    // At most four value bytes, little-endian, without sign extension.
    for (int i = 0; i < size && i < 4; i++)
      pattern[i] = static_cast<unsigned char>(static_cast<uint32_t>(value) >> (8 * i));
    unsigned char* p;
    if (repeat.kind == O_constant) {
      p = frag_variable(frag_fill, static_cast<uint32_t>(size), static_cast<uint32_t>(size), 0,
                        nullptr, repeat.add_number, 0);
      memcpy(p, pattern, static_cast<size_t>(size));
    } else {
      // The frag_space length is in bytes, so a repeat of n with size 4 becomes n*4.
      if (size != 1) {
        expression product;
        product.kind = O_multiply;
        product.add_symbol = expr_make_symbol(&repeat);
        expression m;
        m.kind = O_constant;
        m.add_number = size;
        product.op_symbol = expr_make_symbol(&m);
        repeat = product;
      }
      p = frag_variable(frag_space, 1, 1, 0, expr_make_symbol(&repeat), 0, 0);
      *p = pattern[0];
    }
  }
  demand_end_of_statement();
}

void set_location(asm_section* section, expression* e, int fill) {
  if (section != now_seg && section != absolute_section) {
    asm_error("invalid segment \"%s\"", section->name.c_str());
    return;
  }
  if (now_seg == absolute_section) {
    if (fill != 0) asm_warning("ignoring fill value in absolute section");
    if (e->kind != O_constant) {
      asm_error("only constant offsets supported in absolute section");
      e->add_number = 0;
    }
    abs_section_offset = static_cast<uint32_t>(e->add_number);
    return;
  }
  // label+8 gives label as the symbol and 8 as the offset. A more complex expression is wrapped
  // whole in a symbol, so the offset is 0 to avoid counting add_number twice. A constant has no
  // symbol.
  asm_symbol* target_symbol = nullptr;
  int32_t offset = e->add_number;
  if (e->kind == O_symbol) {
    target_symbol = e->add_symbol;
  } else if (e->kind != O_constant) {
    target_symbol = expr_make_symbol(e);
    offset = 0;
  }
  unsigned char* p = frag_variable(frag_org, 1, 1, 0, target_symbol, offset, 0);
  *p = static_cast<unsigned char>(fill);
}

void s_org(int) {
  expression e;
  asm_section* section = read_defined_address_expression(&e);
  int32_t fill = 0;
  if (*input_pointer == ',') {
    input_pointer++;
    fill = read_absolute_expression();
  }
  // A target whose section is not known yet is taken to lie in the current one; otherwise
  // set_location would reject it.
  if (section == undefined_section || section == expression_section) section = now_seg;
  set_location(section, &e, fill);
  demand_end_of_statement();
}

// Layout then counts from the operand: 16 followed by a 4-byte s_space leaves abs_section_offset
// at 20.
void s_struct(int) {
  char stop_char = 0;
  char* stop = mri_statement_cut(&stop_char);
  abs_section_offset = static_cast<uint32_t>(read_absolute_expression());
  subsection_switch(absolute_section, 0);
  mri_statement_end(stop, stop_char);
  demand_end_of_statement();
}

}  // namespace kymat
