// Fragments, subsections, symbols and the object writer, each case in a
// child process (the assembler's state is process-wide and the writer runs
// once).
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "kymat/input.h"
#include "kymat/messages.h"
#include "kymat/write.h"
#include "kymat_test_util.h"

using namespace kymat;
using testing::ExitedWithCode;

namespace {

// mkstemp fills in the X's in the local array and creates the file; the returned string is a copy,
// so it outlives the array. The caller must unlink the file. A short write aborts instead of
// letting a case run on cut-off text.
std::string write_source(const std::string& text) {
  char name[] = "/tmp/kymat-unit-XXXXXX";
  int fd = mkstemp(name);
  if (fd < 0) abort();
  if (write(fd, text.data(), text.size()) != static_cast<ssize_t>(text.size())) abort();
  close(fd);
  return name;
}

// Assembles text as one input file and writes the object in memory.
void assemble(const std::string& text) {
  kymat_test::start_assembler();
  std::string path = write_source(text);
  read_source_file(path.c_str());
  // The name can go as soon as the reader has returned, and before writing, so a case that ends
  // the process later leaves no file behind.
  unlink(path.c_str());
  // Subsections are finished before the object is written; each case that writes an object keeps
  // this order.
  finish_subsections();
  write_object();
}

// Keeps the order of object_symbols, so comparing the result with a list checks the symbols' order
// as well as which ones are present.
std::vector<std::string> symbol_names() {
  std::vector<std::string> names;
  for (asm_symbol* s : object_symbols()) names.push_back(s->name);
  return names;
}

// Ends the child with _exit, which runs no exit handlers and flushes no streams, hence the
// explicit fflush. Status 2 fails the ExitedWithCode(0) of the parent, and the reason shows up in
// the captured stderr.
[[noreturn]] void finish(bool ok, const std::string& why = "") {
  if (!ok) fprintf(stderr, "CHECK FAILED: %s\n", why.c_str());
  fflush(stderr);
  _exit(ok ? 0 : 2);
}

}  // namespace

// Bytes 1 and 3 go to subsection 1 and byte 2 to subsection 0. Going back to subsection 1 appends
// to what it holds, and subsection 0 is written first, so the section reads 2, 1, 3.
void SubsectionsAreWrittenInNumberOrder_body() {
    kymat_test::start_assembler();
    subsection_switch(text_section, 1);
    frag_append_byte(1);
    subsection_switch(text_section, 0);
    frag_append_byte(2);
    subsection_switch(text_section, 1);
    frag_append_byte(3);
    finish_subsections();
    write_object();
    finish(text_section->contents == std::vector<unsigned char>{2, 1, 3} &&
               text_section->size == 3 && data_section->size == 0,
           "contents");
}

TEST(FragmentsDeathTest, SubsectionsAreWrittenInNumberOrder) {
  EXPECT_EXIT(SubsectionsAreWrittenInNumberOrder_body(), ExitedWithCode(0), "");
}

// The absolute section takes no bytes: the append reports one error, switches to the text section
// and still stores the 7 there. The checks look at the current fragment, so no object needs to be
// written.
void DataInTheAbsoluteSectionLandsInText_body() {
    kymat_test::start_assembler();
    subsection_switch(absolute_section, 0);
    frag_append_byte(7);
    finish(now_seg == text_section && frag_now->literal.size() == 1 &&
               frag_now->literal[0] == 7 && error_count() == 1,
           "landing");
}

TEST(FragmentsDeathTest, DataInTheAbsoluteSectionLandsInText) {
  EXPECT_EXIT(DataInTheAbsoluteSectionLandsInText_body(), ExitedWithCode(0), "Error: attempt to allocate data in absolute section");
}

void AlignmentPadsCodeAndRoundsTheAbsoluteOffset_body() {
    kymat_test::start_assembler();
    frag_append_byte(1);
    // The alignment is a power of two: 3 means 8 bytes. The first byte sits at offset 0, so seven
    // zero bytes bring the next one to offset 8.
    frag_pad_code(3, 0);
    frag_append_byte(2);
    subsection_switch(absolute_section, 0);
    abs_section_offset = 5;
    // When the padding needed exceeds the limit, the whole alignment is skipped, not cut short:
    // the offset stays at 5.
    frag_pad_to_alignment(3, 0, 2);  // 3 bytes needed, at most 2 allowed
    bool skipped = abs_section_offset == 5;
    // A limit of 0 means no limit, so the offset goes from 5 to 8.
    frag_pad_to_alignment(3, 0, 0);
    bool rounded = abs_section_offset == 8;
    subsection_switch(text_section, 0);
    finish_subsections();
    write_object();
    std::vector<unsigned char> want = {1, 0, 0, 0, 0, 0, 0, 0, 2};
    finish(skipped && rounded && text_section->contents == want, "padding");
}

TEST(FragmentsDeathTest, AlignmentPadsCodeAndRoundsTheAbsoluteOffset) {
  EXPECT_EXIT(AlignmentPadsCodeAndRoundsTheAbsoluteOffset_body(), ExitedWithCode(0), "");
}

// With a one-byte number L1 is at 1 and L2-L1 is 128, which needs two bytes; with two bytes L1 is
// at 2 and the difference is 127, which needs one. The passes must settle on two bytes and pad the
// value 127 to fill them.
void ShrinkingLeb128StopsAfterTheBoundAndKeepsItsRoom_body() {
    kymat_test::start_assembler();
    asm_symbol* s = define_label("s_start");
    // Both labels are only referred to here; they get their places further down, after the number
    // whose size depends on them.
    asm_symbol* l1 = symbol_find_or_create("L1_here");
    asm_symbol* l2 = symbol_find_or_create("L2_here");
    expression diff;
    diff.kind = O_subtract;
    diff.add_symbol = l2;
    diff.op_symbol = l1;
    asm_symbol* value = expr_make_symbol(&diff);
    frag_variable(frag_leb128, 5, 0, 0, value, 0, 0);
    define_label("L1_here");
    frag_variable(frag_org, 1, 1, 0, s, 129, 0);
    define_label("L2_here");
    finish_subsections();
    write_object();
    const std::vector<unsigned char>& c = text_section->contents;
    // 127 padded to two bytes is 0xff, 0x00: the low seven bits with the continuation bit, then an
    // empty last byte. The other 127 bytes are the zero fill up to offset 129.
    bool ok = c.size() == 129 && c[0] == 0xff && c[1] == 0x00;
    for (size_t i = 2; ok && i < c.size(); i++) ok = c[i] == 0;
    finish(ok, "size " + std::to_string(c.size()));
}

TEST(FragmentsDeathTest, ShrinkingLeb128StopsAfterTheBoundAndKeepsItsRoom) {
  // s: .uleb128 L2-L1 / L1: .org s+129 / L2: flips between one and two bytes
  // for ever unless the passes are bounded.
  EXPECT_EXIT(ShrinkingLeb128StopsAfterTheBoundAndKeepsItsRoom_body(), ExitedWithCode(0), "");
}

// Run by SymbolsDeathTest.LabelsLocalLabelsAndDefsym. The object must list X, start and foo in
// that order: the two 1: labels may repeat without an error, and neither they nor .L1 reach the
// object.
void EncodingsAndPadding_body() {
    kymat_test::start_assembler();
    // X is added before assemble, which calls start_assembler once more; the expected list relies
    // on X outliving that second call.
    asm_symbol* x = symbol_new("X", absolute_section, 0x10, &zero_address_frag);
    symbol_table_add(x);
    assemble("start:\n1:\n1:\n.L1:\nfoo:\n");
    std::vector<std::string> want = {"X", "start", "foo"};
    asm_symbol* start = symbol_lookup("start");
    finish(symbol_names() == want && x->section == absolute_section && x->final_value == 0x10 &&
               !S_IS_EXTERNAL(x) && start->section == text_section && start->final_value == 0 &&
               error_count() == 0,
           "symbols");
}

TEST(Leb128, EncodingsAndPadding) {
  unsigned char out[16];
  struct leb_case {
    uint32_t value;
    bool is_signed;
    int min_size;
    std::vector<unsigned char> bytes;
  };
  // In signed form bit 6 of the last byte is the sign. So 64 needs a closing 0x00 and -65 a
  // closing 0x7f, while -1 fits in the single byte 0x7f. A minimum size is reached by adding
  // continuation bytes that leave the value unchanged.
  const leb_case cases[] = {
      {0, false, 0, {0x00}},
      {127, false, 0, {0x7f}},
      {128, false, 0, {0x80, 0x01}},
      {127, false, 2, {0xff, 0x00}},
      {0xffffffff, false, 0, {0xff, 0xff, 0xff, 0xff, 0x0f}},
      {static_cast<uint32_t>(-1), true, 0, {0x7f}},
      {64, true, 0, {0xc0, 0x00}},
      {static_cast<uint32_t>(-65), true, 0, {0xbf, 0x7f}},
      {static_cast<uint32_t>(-1), true, 2, {0xff, 0x7f}},
  };
  for (const leb_case& c : cases) {
    int n = leb128_write(out, c.value, c.is_signed, c.min_size);
    EXPECT_EQ(std::vector<unsigned char>(out, out + n), c.bytes) << c.value;
    // leb128_size takes no minimum, so it can only agree with the unpadded encodings.
    if (c.min_size == 0) EXPECT_EQ(leb128_size(c.value, c.is_signed), n) << c.value;
  }
}

TEST(SymbolsDeathTest, LabelsLocalLabelsAndDefsym) {
  EXPECT_EXIT(EncodingsAndPadding_body(), ExitedWithCode(0), "");
}

// The same kind of .L label that is left out by default is listed here, after start, because the
// option is on.
void KeepLocalsKeepsDotLLabels_body() {
    opts.keep_local_symbols = true;
    assemble("start:\n.L1:\n");
    std::vector<std::string> want = {"start", ".L1"};
    finish(symbol_names() == want, "symbols");
}

TEST(SymbolsDeathTest, KeepLocalsKeepsDotLLabels) {
  EXPECT_EXIT(KeepLocalsKeepsDotLLabels_body(), ExitedWithCode(0), "");
}

void RedefinitionsAndDollarLabels_body() {
    kymat_test::start_assembler();
    asm_symbol* x = symbol_new("X", absolute_section, 1, &zero_address_frag);
    symbol_table_add(x);
    kymat_test::start_assembler();
    // An ordinary label ends the first 1$, so it may be defined again.
    std::string path = write_source("X:\nsame:\nsame:\n1$:\nnext:\n1$:\n");
    read_source_file(path.c_str());
    unlink(path.c_str());
    finish(error_count() == 1, "errors");
}

TEST(SymbolsDeathTest, RedefinitionsAndDollarLabels) {
  // The closing $ ties the message to the end of stderr, so a further message about same or 1$
  // would break the match.
  EXPECT_EXIT(RedefinitionsAndDollarLabels_body(), ExitedWithCode(0), ":1: Error: symbol `X' is already defined\n$");
}

void UndefinedForwardLocalLabelIsReported_body() {
    opts.keep_output_on_error = true;
    kymat_test::start_assembler();
    // This label is instance 1 of 2, so the later 2f asks for instance 2, which nothing defines.
    std::string path = write_source("2:\n");
    read_source_file(path.c_str());
    unlink(path.c_str());
    {
      // The inner block ends the reader's life before the object is written. The result in e is
      // not used: evaluating 2f is enough to make the reference.
      kymat_test::reader_text text("2f");
      expression e;
      expr(0, &e);
    }
    finish_subsections();
    write_object();
    // The count is read after write_object, so the case also needs writing to return in spite of
    // the error.
    finish(error_count() == 1, "errors");
}

TEST(SymbolsDeathTest, UndefinedForwardLocalLabelIsReported) {
  EXPECT_EXIT(UndefinedForwardLocalLabelIsReported_body(), ExitedWithCode(0), "Error: local label `\"2\" \\(instance number 2 of a fb label\\)' is not defined");
}

// The symbol a name stands for follows every change to the tables, also
// right after the name was looked up.
void LookupsFollowTheTables_body() {
  kymat_test::start_assembler();
  asm_symbol* first = symbol_find_or_create("ab");
  bool again = symbol_find_or_create("ab") == first && symbol_lookup("ab") == first;
  // A second symbol of the same name takes over in the table. Both lookups must give the new one,
  // though the old one was the last answer for that name.
  asm_symbol* other = symbol_new("ab", absolute_section, 2, &zero_address_frag);
  symbol_table_add(other);
  bool replaced = symbol_find_or_create("ab") == other && symbol_lookup("ab") == other;
  asm_symbol* local = symbol_find_or_create(".L7");
  // Conversion gives a symbol whose mini flag is off, and from then on the name must lead to that
  // one.
  asm_symbol* converted = local_symbol_convert(local);
  bool kept = symbol_find_or_create(".L7") == converted && !converted->mini;
  // A forward reference and the later definition must be one symbol, or expressions that hold the
  // earlier pointer would never see the value.
  asm_symbol* ahead = symbol_find_or_create(".L8");
  asm_symbol* defined = define_label(".L8");
  bool same = defined == ahead && defined->section == now_seg;
  asm_symbol* longer = symbol_find_or_create("a_name_of_many_bytes");
  bool found = symbol_lookup("a_name_of_many_bytes") == longer;
  finish(again && replaced && kept && same && found, "lookups");
}

TEST(SymbolsDeathTest, LookupsFollowTheTables) {
  EXPECT_EXIT(LookupsFollowTheTables_body(), ExitedWithCode(0), "");
}

void LabelAtTwoPlacesIsAnError_body() {
  kymat_test::start_assembler();
  define_label("twice");
  define_label("twice");  // same spot: no message
  bool quiet = error_count() == 0;
  // One byte moves the current place from 0 to 1, which turns the third definition into a
  // conflict.
  frag_append_byte(0);
  define_label("twice");
  finish(quiet && error_count() == 1, "errors");
}

TEST(SymbolsDeathTest, LabelAtTwoPlacesIsAnError) {
  EXPECT_EXIT(LabelAtTwoPlacesIsAnError_body(), ExitedWithCode(0),
              "Error: symbol `twice' is already defined");
}
