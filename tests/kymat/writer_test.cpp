// Fixups applied or turned into relocations, and symbol resolution, each
// case in a child process.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdio>
#include <string>
#include <vector>

#include "kymat/messages.h"
#include "kymat/write.h"
#include "kymat_test_util.h"

using namespace kymat;
using testing::ExitedWithCode;

namespace {

// Assembles tiny programs in memory and checks the section contents, relocations, symbols and
// error count that result. Each _body function runs in the child process of an EXPECT_EXIT and
// ends in finish(), so the parent learns of it only through the exit status (0 or 2) and stderr.
// The writer cases share one order: start the assembler, define labels and emit fields, call
// finish_subsections(), then write_object(), and only then look at the sections. The symbol cases
// call resolve_symbol_value() directly and write no object.
[[noreturn]] void finish(bool ok, const std::string& why) {
  if (!ok) fprintf(stderr, "CHECK FAILED: %s\n", why.c_str());
  // _exit skips the stdio flush and the atexit handlers, so stderr is flushed by hand before it.
  fflush(stderr);
  _exit(ok ? 0 : 2);
}

// A 4-byte field in the current section holding expression e.
void data_field(expression e, int size = 4) {
  unsigned char* p = frag_extend(static_cast<uint32_t>(size));
  (void)p;
  // Taken after the extension: the field is the last size bytes of the current frag, so its offset
  // is the literal's new length less size.
  uint32_t where = static_cast<uint32_t>(frag_now->literal.size()) - static_cast<uint32_t>(size);
  fix_add_expr(frag_now, where, size, &e, false, size == 1 ? RELOC_8 : RELOC_32);
}

expression symbol_plus(asm_symbol* s, int32_t n) {
  expression e;
  e.kind = O_symbol;
  e.add_symbol = s;
  e.add_number = n;
  return e;
}

}  // namespace

void FixupsAppliedAndRelocated_body() {
  kymat_test::start_assembler();
  // Text layout: a_lab at 0, two bytes, .Lhere at 2, padding up to 4, b_lab at 4.
  asm_symbol* a = define_label("a_lab");
  frag_append_byte(0x11);
  frag_append_byte(0x22);
  define_label(".Lhere");
  frag_pad_code(2, 0);  // b lies in another fragment
  asm_symbol* b = define_label("b_lab");
  frag_append_byte(0x33);

  subsection_switch(data_section, 0);
  expression diff;
  // Both labels lie in .text, so the difference is a plain number, 4, and must leave no relocation
  // although the labels are in different frags.
  diff.kind = O_subtract;
  diff.add_symbol = b;
  diff.op_symbol = a;
  data_field(diff);                                          // 0: b - a = 4
  data_field(symbol_plus(symbol_find_or_create("ext"), 8));  // 4: ext + 8
  data_field(symbol_plus(symbol_find_or_create(".Lhere"), 1));  // 8: .text + 3
  finish_subsections();
  write_object();

  // Three 4-byte fields make 12 bytes; the first holds the difference, low byte first.
  const std::vector<unsigned char>& c = data_section->contents;
  bool ok = c.size() == 12 && c[0] == 4 && c[1] == 0 && c[2] == 0 && c[3] == 0;
  const std::vector<out_reloc>& r = section_relocs(data_section);
  // Two relocations for three fields. The size is tested first so that the && chain stops before
  // r[0] or r[1] is touched.
  ok = ok && r.size() == 2;
  ok = ok && r[0].offset == 4 && r[0].code == RELOC_32 && std::string(r[0].symbol->name) == "ext" &&
       r[0].addend == 8;
  // The reference to .Lhere is turned into one against the section symbol of .text: offset 2 of
  // the label plus the 1 in the expression gives addend 3.
  ok = ok && r[1].offset == 8 && symbol_is_section_symbol(r[1].symbol) &&
       r[1].symbol->section == text_section && r[1].addend == 3;
  // A symbol used by a relocation must be in the object's symbol list, while .Lhere, no longer
  // referred to by name, must be left out.
  bool ext_kept = false, text_sym = false, local_gone = true;
  for (asm_symbol* s : object_symbols()) {
    if (std::string(s->name) == "ext") ext_kept = true;
    if (s == r[1].symbol) text_sym = true;
    if (std::string(s->name) == ".Lhere") local_gone = false;
  }
  // SEC_RELOC belongs to the section that holds the fields, not to the one they point into.
  ok = ok && ext_kept && text_sym && local_gone && error_count() == 0 &&
       (data_section->flags & SEC_RELOC) && !(text_section->flags & SEC_RELOC);
  finish(ok, "relocations " + std::to_string(r.size()));
}

TEST(WriterDeathTest, FixupsAppliedAndRelocated) {
  EXPECT_EXIT(FixupsAppliedAndRelocated_body(), ExitedWithCode(0), "");
}

void OneByteFieldOverflow_body() {
  kymat_test::start_assembler();
  subsection_switch(data_section, 0);
  // This byte moves the field to offset 1, the offset the expected message ends with.
  frag_append_byte(0);
  expression e;
  e.kind = O_constant;
  e.add_number = 300;
  data_field(e, 1);
  finish_subsections();
  write_object();
  // 300 is 0x12c: the error is reported, yet the low byte 0x2c is still written.
  const std::vector<unsigned char>& c = data_section->contents;
  // The target may report its own overflow first; the size check follows.
  finish(c.size() == 2 && c[1] == 0x2c && error_count() >= 1, "contents");
}

TEST(WriterDeathTest, OneByteFieldOverflow) {
  EXPECT_EXIT(OneByteFieldOverflow_body(), ExitedWithCode(0),
              "Error: value of 300 too large for field of 1 bytes at 1\n");
}

// The add symbol has been re-expressed against its section symbol by then.
void DifferenceAcrossSectionsCannotBeResolved_body() {
  kymat_test::start_assembler();
  // The two labels are in different sections, whose distance is not known here, and the operand to
  // be subtracted is the one in .text.
  asm_symbol* t = define_label("in_text");
  subsection_switch(data_section, 0);
  asm_symbol* d = define_label("in_data");
  expression diff;
  diff.kind = O_subtract;
  diff.add_symbol = d;
  diff.op_symbol = t;
  data_field(diff);
  finish_subsections();
  write_object();
  finish(error_count() == 1, "errors");
}

TEST(WriterDeathTest, DifferenceAcrossSectionsCannotBeResolved) {
  // The pattern is a regular expression, hence the escaped braces.
  EXPECT_EXIT(DifferenceAcrossSectionsCannotBeResolved_body(), ExitedWithCode(0),
              "Error: can't resolve `.data' \\{.data section\\} - `in_text' \\{.text section\\}");
}

void DefinitionLoopIsReported_body() {
  kymat_test::start_assembler();
  asm_symbol* a = symbol_find_or_create("loop_a");
  asm_symbol* b = symbol_find_or_create("loop_b");
  // Each symbol is defined as the other plus 0, so resolving either one comes back to itself.
  // Exactly one error is expected, not one for each symbol on the loop.
  a->value = symbol_plus(b, 0);
  a->section = expression_section;
  b->value = symbol_plus(a, 0);
  b->section = expression_section;
  symbols_finalise = true;
  resolve_symbol_value(a);
  finish(error_count() == 1, "errors");
}

TEST(SymbolsDeathTest, DefinitionLoopIsReported) {
  // The pattern stops at `loop_ and so accepts either symbol as the one named.
  EXPECT_EXIT(DefinitionLoopIsReported_body(), ExitedWithCode(0),
              "Error: symbol definition loop encountered at `loop_");
}

void ResolutionArithmetic_body() {
  kymat_test::start_assembler();
  struct op_case {
    expr_kind kind;
    int32_t left, right, want;
  };
  // Results wrap to 32 bits: INT32_MAX + 1 gives INT32_MIN, and 0x10000 * 0x10000 is 2^32, which
  // gives 0. INT32_MIN / -1 would overflow in plain C++ arithmetic, so the resolver has to treat
  // it apart. A shift by 33 acts as a shift by 1, and a true comparison gives -1, not 1.
  const op_case cases[] = {
      {O_divide, INT32_MIN, -1, INT32_MIN},
      {O_modulus, INT32_MIN, -1, 0},
      {O_rshift, -8, 1, -4},      // arithmetic here
      {O_lshift, 1, 33, 2},       // counts modulo 32
      {O_multiply, 0x10000, 0x10000, 0},
      {O_add, INT32_MAX, 1, INT32_MIN},
      {O_lt, -1, 0, -1},
  };
  bool ok = true;
  std::string why;
  for (const op_case& c : cases) {
    expression l, r;
    l.kind = r.kind = O_constant;
    l.add_number = c.left;
    r.add_number = c.right;
    // The operator sits in the symbol's value and its operands are symbols too, so each constant
    // is wrapped by expr_make_symbol() first.
    asm_symbol* s = symbol_new("op", expression_section, 0, &zero_address_frag);
    s->value.kind = c.kind;
    s->value.add_symbol = expr_make_symbol(&l);
    s->value.op_symbol = expr_make_symbol(&r);
    s->value.add_number = 0;
    int32_t got = resolve_symbol_value(s);
    if (got != c.want) {
      ok = false;
      // Failures are gathered rather than ending the loop, so one run names each wrong operator.
      why += std::to_string(c.kind) + " gave " + std::to_string(got) + "; ";
    }
  }
  finish(ok, why);
}

TEST(SymbolsDeathTest, ResolutionArithmetic) {
  EXPECT_EXIT(ResolutionArithmetic_body(), ExitedWithCode(0), "");
}

void DataIntoTextMovesFixupsWithTheData_body() {
  // Set ahead of start_assembler() so that the option holds from the start.
  opts.data_into_text = true;
  kymat_test::start_assembler();
  for (int i = 0; i < 4; i++) frag_append_byte(0x40 + i);
  subsection_switch(data_section, 0);
  frag_append_byte(0x55);
  data_field(symbol_plus(symbol_find_or_create("ext_r"), 0));
  finish_subsections();
  write_object();
  const std::vector<out_reloc>& t = section_relocs(text_section);
  // Four text bytes, then 0x55 at 4, then the field at 5 to 8: 9 bytes in all. The fixup was made
  // at offset 1 of the data, so its relocation must come out at 4 + 1 = 5 and be listed under
  // .text.
  bool ok = data_section->size == 0 && text_section->size == 9 && t.size() == 1 &&
            t[0].offset == 5 && section_relocs(data_section).empty() &&
            text_section->contents[4] == 0x55;
  finish(ok, "sizes " + std::to_string(text_section->size) + " " + std::to_string(t.size()));
}

TEST(WriterDeathTest, DataIntoTextMovesFixupsWithTheData) {
  EXPECT_EXIT(DataIntoTextMovesFixupsWithTheData_body(), ExitedWithCode(0), "");
}
