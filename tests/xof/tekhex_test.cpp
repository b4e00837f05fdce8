// Tektronix extended hex: the record layout and checksums, sparse data in
// chunks, symbols by class, and what the reader does with broken records.
#include "tests/xof/simple_util.h"

namespace {

using Tekhex = InScratch;

const std::string LF = "\n";

// A number is one digit giving its length and then that many hex digits: 5 is "15", 0x20 is "220".
// A length digit of 0 means sixteen, and longer names are cut to that.
TEST_F(Tekhex, NumbersAndNamesTakeTheShortestForm) {
  // The section records show the numbers: a 20-character name at 5 of 0x1b
  // bytes, and an empty one at 0x12345678.
  ASSERT_TRUE(write_sections("t.tek", "tekhex",
                             {{"abcdefghijklmnopqrst", 5, "", SEC_ALLOC | SEC_LOAD, 0x1b},
                              {".z", 0x12345678, "", SEC_ALLOC | SEC_LOAD, 0},
                              {".o", 0, "", SEC_ALLOC | SEC_LOAD, 0}}));
  std::vector<std::string> lines = lines_of(read_file("t.tek"), LF);
  ASSERT_EQ(lines.size(), 4u);
  // The first six characters are the '%', two length digits, the type and two checksum digits.
  // What is left is the name, the item digit 1, the start 5 ("15") and the end 5 + 0x1b = 0x20
  // ("220").
  EXPECT_EQ(lines[0].substr(6), "0abcdefghijklmnop115220");
  EXPECT_EQ(lines[1].substr(6), "2.z1812345678812345678");
  EXPECT_EQ(lines[2].substr(6), "2.o11010");
  // The closing record has length 7, which counts the characters after the '%'. Its checksum adds
  // up the other digits: 0 + 7 + 8 + 1 + 0 = 16, or 10 in hex.
  EXPECT_EQ(lines[3], "%0781010");
}

TEST_F(Tekhex, DataIsWrittenInBlocksOfNonZeroBytes) {
  std::string bytes(0x20, '\0');
  // A single non-zero byte at the very end is enough for the whole block of 32 bytes to be
  // written, leading zeros included.
  bytes[0x1f] = 0x55;
  ASSERT_TRUE(write_sections("t.tek", "tekhex", {{".text", 0x1000, bytes}}));
  EXPECT_EQ(lines_of(read_file("t.tek"), LF),
            (std::vector<std::string>{"%4A623" "41000" + std::string(62, '0') + "55",
                                      "%163235.text14100041020", "%0781010"}));
  // An all-zero section produces no data record. Its extent survives only in the section record,
  // as 0x1000 to 0x1020.
  ASSERT_TRUE(write_sections("t.tek", "tekhex", {{".text", 0x1000, std::string(0x20, '\0')}}));
  EXPECT_EQ(lines_of(read_file("t.tek"), LF),
            (std::vector<std::string>{"%163235.text14100041020", "%0781010"}));
}

TEST_F(Tekhex, SymbolsAreWrittenByClass) {
  std::vector<xof_symbol> syms(2);
  // main is given no section here and ends up in .text, the only section written. abs names the
  // absolute section itself.
  syms[0].name = "main", syms[0].value = 0x40, syms[0].flags = SYM_GLOBAL;
  syms[1].name = "abs", syms[1].value = 7, syms[1].flags = SYM_GLOBAL;
  syms[1].section = &xof_abs_section;
  ASSERT_TRUE(write_sections("t.tek", "tekhex",
                             {{".text", 0, "\x01", SEC_HAS_CONTENTS | SEC_ALLOC | SEC_LOAD | SEC_CODE}},
                             0, &syms));
  std::string text = read_file("t.tek");
  // After the section name come the symbol's item digit 3, the name with its length ("4main") and
  // the value 0x40 ("240").
  EXPECT_NE(text.find("%143E25.text34main240\n"), std::string::npos) << text;

  // Read back: the symbols are global, in file order, each in its section.
  read_ptr f = read_object("t.tek");
  ASSERT_NE(f, nullptr);
  EXPECT_EQ(f->target, &xof_tekhex_vec);
  EXPECT_TRUE(f->flags & HAS_SYMS);
  std::vector<xof_symbol *> read = read_symbols(f.get());
  ASSERT_EQ(read.size(), 2u);
  EXPECT_STREQ(read[0]->name, "main");
  EXPECT_EQ(read[0]->value, 0x40u);
  EXPECT_STREQ(read[0]->section->name, ".text");
  EXPECT_STREQ(read[1]->name, "abs");
  EXPECT_EQ(read[1]->section, &xof_abs_section);
  EXPECT_EQ(read[1]->value, 7u);

  // An undefined symbol cannot be written.
  std::vector<xof_symbol> undef(1);
  undef[0].name = "ext", undef[0].section = &xof_und_section;
  // One undefined symbol makes the whole write fail.
  EXPECT_FALSE(write_sections("u.tek", "tekhex", {{".text", 0, "\x01"}}, 0, &undef));
  EXPECT_EQ(xof_get_error(), xof_error_wrong_format);
  EXPECT_STREQ(xof_error_text(xof_get_error()), "File in wrong format");
}

TEST_F(Tekhex, SparseDataReadsBackWithZerosBetween) {
  std::string bytes(0x5000, '\0');
  std::string chunk1 = bytes_from(1, 0x1000), chunk2 = bytes_from(9, 0x1000);
  // Zeros in the chunks are replaced, so that the only zeros in .text are the 0x3000 bytes between
  // them, which the writer may leave out.
  for (char &c : chunk1)
    c = c ? c : 1;
  for (char &c : chunk2)
    c = c ? c : 2;
  // A second section written in the same file keeps its own bytes.
  bytes.replace(0, 0x1000, chunk1);
  bytes.replace(0x4000, 0x1000, chunk2);
  ASSERT_TRUE(write_sections("t.tek", "tekhex",
                             {{".text", 0x1000, bytes}, {".data", 0x9000, std::string("\x7f\0\x7e", 3)}}));
  read_ptr f = read_object("t.tek");
  ASSERT_NE(f, nullptr);
  ASSERT_EQ(f->section_count, 2u);
  xof_section *s = f->sections;
  EXPECT_STREQ(s->name, ".text");
  EXPECT_EQ(s->vma, 0x1000u);
  // The size comes to 0x5000 although the middle was never written as data, because the section
  // record gives both ends.
  EXPECT_EQ(s->raw_size, 0x5000u);
  EXPECT_EQ(s->flags, uint32_t(SEC_HAS_CONTENTS | SEC_LOAD | SEC_ALLOC));
  EXPECT_EQ(contents(f.get(), s), bytes);
  EXPECT_EQ(contents(f.get(), s->next), std::string("\x7f\0\x7e", 3));
  std::string part(5, 'x');
  // The range straddles the end of the first chunk: two bytes at 0xffe and 0xfff, then three from
  // the gap. The buffer starts out as 'x', so the gap has to be filled with zeros and not just
  // skipped.
  ASSERT_TRUE(xof_get_section_contents(f.get(), s, part.data(), 0xffe, 5));
  EXPECT_EQ(part, chunk1.substr(0xffe, 2) + std::string(3, '\0'));
}

TEST_F(Tekhex, BrokenRecordsNeitherLoopNorReadPastTheirEnd) {
  struct row {
    const char *what;
    std::string text;
    bool recognised;
    uint32_t symbols;
  };
  // A record with the right length and a checksum of 00 (never checked).
  auto rec = [](char type, const std::string &payload) {
    char head[8];
    std::snprintf(head, sizeof head, "%%%02X%c00", unsigned(payload.size() + 5), type);
    return head + payload + "\n";
  };
  const std::string first = rec('6', "10AB");
  // In the good symbol row, "210" and "220" give .t the range 0x10 to 0x20, and "23abc215" adds
  // abc at 0x15. In the last row the end is "15", which is 5 and below the start 0x10, so the
  // whole file is refused. The other defects only cost the rest of a record or of the file.
  const std::vector<row> rows = {
      {"an unknown item digit ends the record", rec('3', "2.t53abc104def10"), true, 0},
      {"a name cut short ends the record", rec('3', "2.t3ab"), true, 0},
      {"an odd last data digit is dropped", rec('6', "10ABC"), true, 0},
      {"a file ending inside a record", first + "%40600" "10" "AB", true, 0},
      {"a bad length digit ends the walk", first + "%G0600\n" + rec('3', "2.t33abc10"), true, 0},
      {"a record naming *UND* is ignored", rec('3', "5*UND*23abc10"), true, 0},
      {"a symbol after a good one", rec('3', "2.t1210220" "23abc215"), true, 1},
      {"an end below the start", rec('3', "2.t121015"), false, 0},
  };
  for (const row &r : rows) {
    SCOPED_TRACE(r.what);
    put_file("t.tek", r.text);
    xof_file *f = xof_openr("t.tek", nullptr);
    ASSERT_NE(f, nullptr);
    // The recogniser is called directly, so the result is that of tekhex alone and no other target
    // gets a chance to accept the file.
    bool ok = xof_tekhex_vec.check_format[xof_format_object](f) != nullptr;
    EXPECT_EQ(ok, r.recognised);
    if (ok)
      EXPECT_EQ(f->symcount, r.symbols);
    else
      EXPECT_EQ(f->section_count, 0u);
    xof_close(f);
  }
}

}  // namespace
