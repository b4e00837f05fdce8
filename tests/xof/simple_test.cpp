// S-records, Intel hex and raw binary images: writing from sections,
// reading back, and the malformed files each reader must refuse cleanly.
#include <sys/stat.h>

#include <cstring>

#include "tests/xof/simple_util.h"

namespace {

using Srec = InScratch;
using Ihex = InScratch;
using Binary = InScratch;

// Passed to lines_of as the line ending. A file written with bare newlines would come back as a
// single line, so comparing the lists also checks the endings.
const std::string CRLF = "\r\n";

// The widest address decides one type for the whole file, and the end record pairs with it: S1
// with S9, S2 with S8, S3 with S7. In the second row the 16 bytes from 0xfff1 end at 0x10000, one
// past what two address bytes can hold. The count byte covers address, data and checksum, so 16
// bytes give 0x13 in S1 (2 + 16 + 1) and 0x14 in S2.
TEST_F(Srec, WritingPicksTheRecordTypeFromTheHighestAddress) {
  struct row {
    const char *what;
    std::vector<out_section> sections;
    int force_s3;
    std::vector<std::string> lines;
  };
  const std::string b16 = bytes_from(0, 16);
  const std::vector<row> rows = {
      {"S1 below 64 KB", {{".a", 0x100, b16}}, 0,
       {"S0090000742E73726563A7", "S1130100000102030405060708090A0B0C0D0E0F73", "S9030000FC"}},
      {"S2 when the data reaches 0x10000", {{".a", 0xfff1, b16}}, 0,
       {"S0090000742E73726563A7", "S21400FFF1000102030405060708090A0B0C0D0E0F83",
        "S804000000FB"}},
      {"S3 for every record once one needs it", {{".a", 0x100, "\x01"}, {".b", 0x1000000, "\x02"}}, 0,
       {"S0090000742E73726563A7", "S3060000010001F7", "S3060100000002F6", "S70500000000FA"}},
      {"srec_force_s3", {{".a", 0x100, "\x01"}}, 1,
       {"S0090000742E73726563A7", "S3060000010001F7", "S70500000000FA"}},
  };
  for (const row &r : rows) {
    SCOPED_TRACE(r.what);
    // This is a global of the library, so each row sets it, including back to 0. The fixture
    // resets it before the next test.
    srec_force_s3 = r.force_s3;
    ASSERT_TRUE(write_sections("t.srec", "srec", r.sections));
    EXPECT_EQ(lines_of(read_file("t.srec"), CRLF), r.lines);
    // lines_of accepts a last line that has no ending, so the closing CRLF needs its own check.
    EXPECT_EQ(read_file("t.srec").substr(read_file("t.srec").size() - 2), CRLF);
  }
}

// The count is a single byte, at most 255. An S3 record spends four of those on the address and
// one on the checksum, which leaves 250 for data. The requested 300 is therefore cut to 250, and
// 600 bytes become records of 250, 250 and 100.
TEST_F(Srec, RecordLengthIsClampedForTheTypeAndKept) {
  srec_record_length = 300;
  ASSERT_TRUE(write_sections("t.srec", "srec", {{".a", 0x1000000, bytes_from(7, 600)}}));
  std::vector<std::string> lines = lines_of(read_file("t.srec"), CRLF);
  ASSERT_EQ(lines.size(), 5u);
  // The header's name is cut to the clamped length, not padded.
  EXPECT_EQ(lines[0], "S0090000742E73726563A7");
  std::vector<size_t> data_bytes;
  // The header at index 0 and the end record at the last index carry no section data, so the loop
  // leaves them out.
  for (size_t i = 1; i + 1 < lines.size(); i++) {
    EXPECT_EQ(lines[i].substr(0, 2), "S3");
    // Two characters make one byte. Taken off are the type, the count, the four address bytes and
    // the checksum: a full record has 514 characters, so 257 - 1 - 1 - 4 - 1 = 250.
    data_bytes.push_back(lines[i].size() / 2 - 1 - 1 - 4 - 1);
  }
  EXPECT_EQ(data_bytes, (std::vector<size_t>{250, 250, 100}));
  // The writer stores the clamped value back in the global, so a later write in the same process
  // starts from 250 and not from 300. SetUp puts it back to 16.
  EXPECT_EQ(srec_record_length, 250u);
  // And the data reads back whole.
  read_ptr f = read_object("t.srec");
  ASSERT_NE(f, nullptr);
  ASSERT_EQ(f->section_count, 1u);
  EXPECT_EQ(contents(f.get(), f->sections), bytes_from(7, 600));
}

// Of the four symbols only the two global ones reach the file; the local .L1 and the debugging
// symbol are left out. The value 0 is still written as a digit, and the block is closed by its own
// "$$ " line before the S0 header.
TEST_F(Srec, SymbolsrecWritesTheSymbolBlockFirst) {
  std::vector<xof_symbol> syms(4);
  syms[0].name = "foo", syms[0].value = 0x100, syms[0].flags = SYM_GLOBAL;
  syms[0].section = &xof_abs_section;
  syms[1].name = "zero", syms[1].value = 0, syms[1].flags = SYM_GLOBAL;
  syms[1].section = &xof_abs_section;
  syms[2].name = ".L1", syms[2].flags = SYM_LOCAL, syms[2].section = &xof_abs_section;
  syms[3].name = "dbg", syms[3].flags = SYM_DEBUGGING, syms[3].section = &xof_abs_section;
  ASSERT_TRUE(write_sections("t.srec", "symbolsrec", {{".a", 0x100, "\x01"}}, 0, &syms));
  std::vector<std::string> lines = lines_of(read_file("t.srec"), CRLF);
  // This must stop the test when lines are missing, because the next statement forms an iterator
  // five places in.
  ASSERT_GE(lines.size(), 5u);
  EXPECT_EQ(std::vector<std::string>(lines.begin(), lines.begin() + 5),
            (std::vector<std::string>{"$$ t.srec", "  foo $100", "  zero $0", "$$ ",
                                      "S0090000742E73726563A7"}));

  // Read back: the symbols are global and absolute.
  read_ptr f = read_object("t.srec");
  ASSERT_NE(f, nullptr);
  // No target was named on opening, so the leading "$$" is enough to tell this format from plain
  // S-records.
  EXPECT_EQ(f->target, &xof_symbolsrec_vec);
  EXPECT_TRUE(f->flags & HAS_SYMS);
  std::vector<xof_symbol *> read = read_symbols(f.get());
  ASSERT_EQ(read.size(), 2u);
  EXPECT_STREQ(read[0]->name, "foo");
  EXPECT_EQ(read[0]->value, 0x100u);
  EXPECT_STREQ(read[1]->name, "zero");
  EXPECT_EQ(read[1]->value, 0u);
  // The file format stores just a name and a value, so flags and section are supplied by the
  // reader and are the same for both symbols.
  for (xof_symbol *s : read) {
    EXPECT_EQ(s->flags, uint32_t(SYM_GLOBAL));
    EXPECT_EQ(s->section, &xof_abs_section);
  }
}

TEST_F(Srec, ReadingMakesASectionPerContiguousRun) {
  // A 16-byte S1 record at an address, holding the address's low bytes.
  auto rec = [](xof_vma address) {
    char line[64];
    std::snprintf(line, sizeof line, "S113%04X", unsigned(address));
    std::string s = line;
    unsigned sum = 0x13 + (address >> 8) + (address & 0xff);
    for (int i = 0; i < 16; i++) {
      std::snprintf(line, sizeof line, "%02X", unsigned(address + i) & 0xff);
      s += line;
      sum += (address + i) & 0xff;
    }
    // The checksum is the ones' complement of the low byte of the sum. For address 0x100 the sum
    // is 0x13 + 0x01 + 0x78 = 0x8c, which gives 73.
    std::snprintf(line, sizeof line, "%02X\r\n", ~sum & 0xff);
    return s + line;
  };
  // The S9 record supplies the start address and ends the reading. The text after it would be
  // refused as a record, so a successful read shows that the reader stopped there.
  put_file("t.srec", "S00600004844521B\r\n" + rec(0x100) + rec(0x110) + rec(0x200) +
                           "S9031234B6\r\nthis is never read\n");
  read_ptr f = read_object("t.srec");
  ASSERT_NE(f, nullptr);
  EXPECT_EQ(f->target, &xof_srec_vec);
  EXPECT_EQ(f->start_address, 0x1234u);
  ASSERT_EQ(f->section_count, 2u);
  xof_section *a = f->sections, *b = a->next;
  EXPECT_STREQ(a->name, ".sec1");
  EXPECT_EQ(a->vma, 0x100u);
  // The record at 0x110 starts exactly where the one at 0x100 ends, so both share a section of
  // 0x20 bytes. The next address, 0x200, is not 0x120 and opens .sec2.
  EXPECT_EQ(a->raw_size, 0x20u);
  EXPECT_STREQ(b->name, ".sec2");
  EXPECT_EQ(b->vma, 0x200u);
  EXPECT_EQ(b->raw_size, 0x10u);
  EXPECT_EQ(a->flags, uint32_t(SEC_HAS_CONTENTS | SEC_ALLOC | SEC_LOAD));
  EXPECT_EQ(contents(f.get(), a), bytes_from(0, 32));
  EXPECT_EQ(contents(f.get(), b), bytes_from(0, 16));
  EXPECT_FALSE(f->flags & HAS_SYMS);

  // A count record between two runs separates them; lower-case digits and
  // bare newlines are read as well.
  std::string lower = rec(0x110);
  for (char &c : lower)
    c = char(std::tolower(static_cast<unsigned char>(c)));
  // Only the hex digits may be lower case; a record that starts with a small "s" is refused, as
  // the malformed-file test shows.
  lower[0] = 'S';
  // There is no end record here, so the reader must also accept the end of the file between two
  // records.
  std::string text = rec(0x100) + "S5030001FB\n" + lower + rec(0x200);
  put_file("t.srec", text);
  // The assignment closes the earlier file, so a and b must not be used from here on.
  f = read_object("t.srec");
  ASSERT_NE(f, nullptr);
  EXPECT_EQ(f->section_count, 3u);
  EXPECT_EQ(contents(f.get(), f->sections->next), bytes_from(0x10, 16));
}

TEST_F(Srec, AStrayLineEndsASectionAndNoReadPassesItsSize) {
  // The middle line starts with "$": a comment that ends .sec1, so the
  // record after it starts .sec2 though its address continues .sec1.
  put_file("t.srec", "S107010001020304ED\r\n$107010405060708D9\r\nS107010405060708D9\r\n");
  read_ptr f = read_object("t.srec");
  ASSERT_NE(f, nullptr);
  ASSERT_EQ(f->section_count, 2u);
  // Without the split there would be one section of eight bytes; with it, each section holds and
  // returns just the four bytes of its own record.
  EXPECT_EQ(f->sections->raw_size, 4u);
  EXPECT_EQ(contents(f.get(), f->sections), std::string("\1\2\3\4", 4));
  EXPECT_EQ(f->sections->next->vma, 0x104u);
  EXPECT_EQ(contents(f.get(), f->sections->next), std::string("\5\6\7\x08", 4));
}

// Format errors give bad_value and a message with file name and line number, while a file that
// ends too early gives file_truncated and no message. "S100" fails because its count of 0 leaves
// no room for the two address bytes.
TEST_F(Srec, MalformedFilesAreRefusedWithTheirError) {
  struct row {
    const char *what;
    std::string text;
    xof_error error;
    std::string message;
  };
  const std::vector<row> rows = {
      {"lower-case record start", "S107010001020304ED\r\nS107010405060708D9\r\ns1\r\n",
       xof_error_bad_value, "XOF: t.srec:3: Unexpected character `s' in S-record file\n\n"},
      {"control character shown in octal", "S107010001020304ED\n\x01", xof_error_bad_value,
       "XOF: t.srec:2: Unexpected character `\\001' in S-record file\n\n"},
      {"end inside a symbol definition", "$$ t\r\n  foo $1", xof_error_file_truncated, ""},
      {"record shorter than its address", "S100\r\n", xof_error_bad_value,
       "XOF: t.srec:1: record too short for its address in S-record file\n"},
      {"end inside a record", "S1070100010203", xof_error_file_truncated, ""},
      {"non-hex count", "S5030001FB\nS1G70100", xof_error_bad_value,
       "XOF: t.srec:2: Unexpected character `G' in S-record file\n\n"},
  };
  for (const row &r : rows) {
    SCOPED_TRACE(r.what);
    put_file("t.srec", r.text);
    // Opened directly and not through read_object, which closes a refused file; the error and the
    // state left on the file are examined below.
    xof_file *f = xof_openr("t.srec", nullptr);
    ASSERT_NE(f, nullptr);
    bool ok = true;
    // Cleared so that the code compared below can only come from this row's check.
    xof_set_error(xof_error_none);
    // The target's own checker is called, so its precise error is seen without the search over
    // formats. Texts that begin with "$" belong to the symbolsrec reader.
    const xof_target *t = r.text[0] == '$' ? &xof_symbolsrec_vec : &xof_srec_vec;
    std::string err = reported([&] { ok = t->check_format[xof_format_object](f) != nullptr; });
    EXPECT_FALSE(ok);
    EXPECT_EQ(xof_get_error(), r.error);
    EXPECT_EQ(err, r.message);
    // Nothing of the failed scan is left on the file.
    EXPECT_EQ(f->section_count, 0u);
    EXPECT_EQ(f->symcount, 0u);
    xof_close(f);
  }
  // Recognition as a whole then finds nothing.
  put_file("t.srec", "S100\r\n");
  xof_file *f = xof_openr("t.srec", nullptr);
  reported([&] { EXPECT_FALSE(xof_check_format(f, xof_format_object)); });
  xof_close(f);
}

// Which error a short file gets depends on its bytes: empty or plain text is simply not
// recognised, while a binary byte makes it count as truncated. This holds for the three-byte row
// but no longer for the five-byte one.
TEST_F(Srec, AFileShorterThanEveryHeadIsCutOffOnlyWhenItIsBinary) {
  struct row {
    const char *what;
    std::string bytes;
    xof_error error;
  } rows[] = {
      {"empty", "", xof_error_format_not_recognized},
      {"the start of an S-record", "S1", xof_error_format_not_recognized},
      {"short text", "a;\n", xof_error_format_not_recognized},
      {"three binary bytes", std::string("\x01\x02\x03", 3), xof_error_file_truncated},
      {"a NUL among text", std::string("S\0", 2), xof_error_file_truncated},
      // Long enough for the S-record head: only Intel hex reads short, and
      // that is never a cut-off file.
      {"five binary bytes", std::string("\x01\x02\x03\x04\x05", 5),
       xof_error_format_not_recognized},
  };
  for (const row &r : rows) {
    SCOPED_TRACE(r.what);
    put_file("t.bin", r.bytes);
    xof_file *f = xof_openr("t.bin", nullptr);
    ASSERT_NE(f, nullptr);
    // The captured output is dropped; wrapping the call only keeps messages out of the test log.
    reported([&] { EXPECT_FALSE(xof_check_format(f, xof_format_object)); });
    EXPECT_EQ(xof_get_error(), r.error);
    xof_close(f);
  }
}

// One line may hold several definitions, parted here by a tab, and the "$" before a value is
// optional: "1f" reads as hex 0x1f. A file with symbols and an end record but no data is still
// accepted.
TEST_F(Srec, SymbolLinesHoldDefinitions) {
  put_file("t.srec", "$$ t\r\n  z $0\tnext 1f\r\n$$ \r\nS9030000FC\r\n");
  read_ptr f = read_object("t.srec");
  ASSERT_NE(f, nullptr);
  EXPECT_EQ(f->target, &xof_symbolsrec_vec);
  EXPECT_TRUE(f->flags & HAS_SYMS);
  std::vector<xof_symbol *> syms = read_symbols(f.get());
  ASSERT_EQ(syms.size(), 2u);
  EXPECT_STREQ(syms[0]->name, "z");
  EXPECT_EQ(syms[0]->value, 0u);
  EXPECT_STREQ(syms[1]->name, "next");
  EXPECT_EQ(syms[1]->value, 0x1fu);
  EXPECT_EQ(syms[1]->section, &xof_abs_section);
}

// An address up to 20 bits uses a type 2 segment base, worth 16 times its value: 0x12345 becomes
// base 0x1000 and offset 0x2345. Higher addresses need a type 4 linear base holding the upper 16
// bits, and the earlier segment base is first set back to zero because the two would otherwise add
// up. Data from 0xfff8 is split after 8 bytes, at 0x10000. A start address of 0 writes no start
// record.
TEST_F(Ihex, WritingUsesSegmentAndLinearBases) {
  struct row {
    const char *what;
    std::vector<out_section> sections;
    xof_vma start;
    std::vector<std::string> lines;
  };
  const std::vector<row> rows = {
      {"segment base", {{".a", 0x12345, "\xAA"}}, 0,
       {":020000021000EC", ":01234500AAED", ":00000001FF"}},
      {"no record crosses 64 KB", {{".a", 0xfff8, bytes_from(0, 16)}}, 0,
       {":08FFF8000001020304050607E5", ":020000021000EC", ":0800000008090A0B0C0D0E0F9C",
        ":00000001FF"}},
      {"segment, then linear", {{".a", 0x12345, "\xAA"}, {".b", 0x80000000, "\x01\x02"}}, 0,
       {":020000021000EC", ":01234500AAED", ":020000020000FC", ":0200000480007A",
        ":020000000102FB", ":00000001FF"}},
      {"segment start", {}, 0x100, {":0400000300000100F8", ":00000001FF"}},
      {"linear start", {}, 0x12345678, {":0400000512345678E3", ":00000001FF"}},
  };
  for (const row &r : rows) {
    SCOPED_TRACE(r.what);
    ASSERT_TRUE(write_sections("t.hex", "ihex", r.sections, r.start));
    EXPECT_EQ(lines_of(read_file("t.hex"), CRLF), r.lines);
  }
  // Data longer than a record is cut into records of 16 bytes.
  ASSERT_TRUE(write_sections("t.hex", "ihex", {{".a", 0, bytes_from(0, 40)}}));
  std::vector<std::string> lines = lines_of(read_file("t.hex"), CRLF);
  // 40 bytes give records of 16, 16 and 8, plus the end record. The third therefore has length 08
  // and offset 0020.
  ASSERT_EQ(lines.size(), 4u);
  EXPECT_EQ(lines[2].substr(0, 9), ":08002000");
  read_ptr f = read_object("t.hex");
  ASSERT_NE(f, nullptr);
  EXPECT_EQ(contents(f.get(), f->sections), bytes_from(0, 40));
}

TEST_F(Ihex, ReadingJoinsContiguousRecords) {
  put_file("t.hex", ":020100000102FA\n:020102000304F4\r\n:00040001FB\r\n:garbage after the end");
  read_ptr f = read_object("t.hex");
  ASSERT_NE(f, nullptr);
  EXPECT_EQ(f->target, &xof_ihex_vec);
  ASSERT_EQ(f->section_count, 1u);
  EXPECT_STREQ(f->sections->name, ".sec1");
  EXPECT_EQ(f->sections->vma, 0x100u);
  EXPECT_EQ(contents(f.get(), f->sections), std::string("\1\2\3\4", 4));
  // The start address comes from the address field of the end record, 0400. The text behind that
  // record is ignored.
  EXPECT_EQ(f->start_address, 0x400u);
  EXPECT_EQ(f->target->get_symtab_upper_bound(f.get()), 0);

  // A base record ends a run even when the next address continues it.
  put_file("t.hex", ":020100000102FA\n:020000020000FC\n:020102000304F4\n");
  f = read_object("t.hex");
  ASSERT_NE(f, nullptr);
  EXPECT_EQ(f->section_count, 2u);
  // This file has no end record, so nothing set a start address, and the file is accepted all the
  // same.
  EXPECT_EQ(f->start_address, 0u);
}

// The checksum message prints decimal numbers: the bytes 02 00 00 02 10 00 add up to 0x14, and
// 0x100 - 0x14 is 0xEC, or 236, against the 0xED, or 237, in the file. An address record must
// carry two bytes, so one with length 01 is refused though its type is known.
TEST_F(Ihex, MalformedFilesAreReportedWithTheLine) {
  struct row {
    const char *what;
    std::string text;
    xof_error error;
    std::string message;
  };
  const std::vector<row> rows = {
      {"checksum", ":020000021000ED\r\n", xof_error_bad_value,
       "XOF: t.hex:1: bad checksum in Intel Hex file (expected 236, found 237)\n"},
      {"type 6", ":020100000102FA\r\n:01000006AA4F\r\n", xof_error_bad_value,
       "XOF: t.hex:2: unrecognized ihex type 6 in Intel Hex file\n\n"},
      {"non-hex data", ":02010000G102FA\r\n", xof_error_bad_value,
       "XOF: t.hex:1: unexpected character `G' in Intel Hex file\n\n"},
      {"segment record length", ":020100000102FA\n:0100000210ED\n", xof_error_bad_value,
       "XOF: t.hex:2: bad extended address record length in Intel Hex file\n"},
      {"stray character", ":020100000102FA\nx", xof_error_bad_value,
       "XOF: t.hex:2: unexpected character `x' in Intel Hex file\n\n"},
      {"end inside a record", ":020100000102", xof_error_file_truncated, ""},
  };
  for (const row &r : rows) {
    SCOPED_TRACE(r.what);
    put_file("t.hex", r.text);
    xof_file *f = xof_openr("t.hex", nullptr);
    ASSERT_NE(f, nullptr);
    bool ok = true;
    std::string err = reported([&] { ok = xof_ihex_vec.check_format[xof_format_object](f) != nullptr; });
    EXPECT_FALSE(ok);
    EXPECT_EQ(xof_get_error(), r.error);
    EXPECT_EQ(err, r.message);
    // The type 6 row fails after a valid data record, so the section made for that record has to
    // be gone again.
    EXPECT_EQ(f->section_count, 0u);
    xof_close(f);
  }
}

// The content is taken as it is, even when empty. Symbol names are built from the path as it was
// given, with the slash, hyphen and dot turned into underscores.
TEST_F(Binary, AnyFileNamedAsBinaryIsOneDataSection) {
  put_file("dir/my-file.bin", "hello, world");
  put_file("empty.bin", "");
  for (auto [path, size] : {std::pair<const char *, uint32_t>{"dir/my-file.bin", 12},
                            {"empty.bin", 0}}) {
    SCOPED_TRACE(path);
    read_ptr f = read_object(path, "binary");
    ASSERT_NE(f, nullptr);
    ASSERT_EQ(f->section_count, 1u);
    xof_section *s = f->sections;
    EXPECT_STREQ(s->name, ".data");
    EXPECT_EQ(s->vma, 0u);
    EXPECT_EQ(s->raw_size, size);
    EXPECT_EQ(s->flags, uint32_t(SEC_ALLOC | SEC_LOAD | SEC_DATA | SEC_HAS_CONTENTS));
    if (size)
      EXPECT_EQ(contents(f.get(), s), "hello, world");
    std::vector<xof_symbol *> syms = read_symbols(f.get());
    ASSERT_EQ(syms.size(), 3u);
    if (size) {
      EXPECT_STREQ(syms[0]->name, "_binary_dir_my_file_bin_start");
      EXPECT_STREQ(syms[1]->name, "_binary_dir_my_file_bin_end");
      EXPECT_STREQ(syms[2]->name, "_binary_dir_my_file_bin_size");
    }
    EXPECT_EQ(syms[0]->value, 0u);
    EXPECT_EQ(syms[1]->value, size);
    EXPECT_EQ(syms[2]->value, size);
    EXPECT_EQ(syms[0]->section, s);
    EXPECT_EQ(syms[1]->section, s);
    // The size is a plain number, not a place in the section, so unlike start and end it is
    // absolute and does not move with .data.
    EXPECT_EQ(syms[2]->section, &xof_abs_section);
  }
  // Without a target name a file is never binary.
  xof_file *f = xof_openr("dir/my-file.bin", nullptr);
  EXPECT_FALSE(xof_check_format(f, xof_format_object));
  EXPECT_EQ(xof_get_error(), xof_error_format_not_recognized);
  xof_close(f);
}

TEST_F(Binary, TheDefaultArchitectureIsGivenToUnknownInputs) {
  put_file("x.bin", "abc");
  binary_default_arch = xof_arch_nios2;
  read_ptr f = read_object("x.bin", "binary");
  // Reset before the assertion, which may leave the test early; the fixture does not restore this
  // global. The file already opened keeps the architecture it was given.
  binary_default_arch = 0;
  ASSERT_NE(f, nullptr);
  EXPECT_EQ(xof_get_arch(f.get()), xof_arch_nios2);
  f = read_object("x.bin", "binary");
  ASSERT_NE(f, nullptr);
  EXPECT_EQ(xof_get_arch(f.get()), xof_arch_unknown);
}

TEST_F(Binary, AnInMemoryFileTakesItsBufferSize) {
  // An in-memory file has no descriptor: its size comes from its buffer.
  xof_file *templ = bare_file(&xof_binary_vec);
  xof_file *f = xof_create("m.bin", templ);
  ASSERT_NE(f, nullptr);
  ASSERT_TRUE(xof_make_writable(f));
  ASSERT_EQ(xof_bwrite("0123456789", 10, f), 10u);
  ASSERT_TRUE(xof_make_readable(f));
  // These three fields make the written file look freshly opened with binary as its named target.
  // With the format unknown, xof_check_format does its recognition on the buffer.
  f->target = &xof_binary_vec;
  f->target_defaulted = false;
  f->format = xof_format_unknown;
  ASSERT_TRUE(xof_check_format(f, xof_format_object));
  ASSERT_NE(f->sections, nullptr);
  EXPECT_EQ(f->sections->raw_size, 10u);
  EXPECT_EQ(contents(f, f->sections), "0123456789");
  xof_close(f);
  _xof_delete(templ);
}

// File offset 0 stands for the lowest load address among sections that have bytes to write.
// Neither the empty section at 0x10 nor .bss at 0x20 counts, so the base is 0x1000. Then .b lands
// at 0x1100 - 0x1000 = 0x100, the file is 0x108 bytes long, and the 0xf0 bytes between the
// sections are zero.
TEST_F(Binary, WritingPlacesSectionsByLoadAddress) {
  const uint32_t no_contents = SEC_ALLOC | SEC_LOAD;
  ASSERT_TRUE(write_sections("out.bin", "binary",
                             {{".empty", 0x10, ""},
                              {".bss", 0x20, "", no_contents, 0x40},
                              {".a", 0x1000, bytes_from(1, 16)},
                              {".b", 0x1100, bytes_from(0x80, 8)}}));
  std::string out = read_file("out.bin");
  ASSERT_EQ(out.size(), 0x108u);
  EXPECT_EQ(out.substr(0, 16), bytes_from(1, 16));
  EXPECT_EQ(out.substr(16, 0xf0), std::string(0xf0, '\0'));
  EXPECT_EQ(out.substr(0x100), bytes_from(0x80, 8));
}

TEST_F(Binary, ASectionBelowTheLowestAddressIsWarnedAbout) {
  // Allocated with contents but not loaded: it does not set the lowest
  // address, so its position is negative; only the warning is checked.
  xof_file *f = xof_openw("out.bin", "binary");
  ASSERT_TRUE(xof_set_format(f, xof_format_object));
  xof_section *low = xof_make_section(f, ".low");
  xof_set_section_flags(f, low, SEC_HAS_CONTENTS | SEC_ALLOC);
  low->vma = low->lma = 0x800;
  xof_set_section_size(f, low, 4);
  xof_section *a = xof_make_section(f, ".a");
  xof_set_section_flags(f, a, SEC_HAS_CONTENTS | SEC_ALLOC | SEC_LOAD);
  a->vma = a->lma = 0x1000;
  xof_set_section_size(f, a, 4);
  // The first write of contents fixes the file positions of both sections, so flags, addresses and
  // sizes are set before it. That is why writing .a brings up the warning about .low.
  std::string err = reported([&] { EXPECT_TRUE(xof_set_section_contents(f, a, "abcd", 0, 4)); });
  EXPECT_EQ(err, "XOF: Warning: Writing section `.low' to huge (ie negative) file offset "
                 "0xfffff800.\n");
  // 0x800 - 0x1000 is -0x800, which reads as 0xfffff800 in 32 bits. No contents are given for
  // .low, so the file holds only the four bytes of .a.
  EXPECT_EQ(low->filepos, 0xfffff800);
  EXPECT_TRUE(xof_close(f));
  EXPECT_EQ(read_file("out.bin"), "abcd");
}

}  // namespace
