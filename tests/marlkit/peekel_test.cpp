// peekel's displays and disassembly driver over an object built in memory:
// the sections hold their contents, and a test target hands out the
// symbols and relocations.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <unistd.h>
#include <map>
#include <string>
#include <vector>

#include "marlkit/peekel.h"
#include "marlkit/tool.h"
#include "xof/reloc.h"
#include "xof/xof.h"

namespace {

// Builds small nios2 objects in memory, runs dump_file_contents over them and compares the
// captured output with the expected listing. A test makes a fake_object, adds sections, then
// symbols and relocations that refer to them, and calls dump with the options it wants. The
// target's hooks answer from the object's own vectors, which they reach through one global
// pointer, so only one fake_object may be alive at a time. Options travel through the global
// dump_opts, which each dump call overwrites.
struct fake_object;
// The hooks are lambdas without captures, because the target holds plain function pointers; this
// pointer is how they find the object's data. The constructor sets it and the destructor clears
// it.
fake_object *current = nullptr;

// The masks give the field each relocation fills: 0xffffffc0 is 26 bits from bit 6 up, and
// 0x003fffc0 below is 16 bits from bit 6 up. The listings show the names.
const xof_reloc_howto howto_call26 = {1, 6, 2, 26, false, 6, {}, nullptr, "R_NIOS2_CALL26",
                                      false, 0, 0xffffffc0, false};
const xof_reloc_howto howto_hiadj16 = {5, 16, 2, 16, false, 6, {}, nullptr, "R_NIOS2_HIADJ16",
                                       false, 0, 0x003fffc0, false};

struct fake_object {
  // A copy of the library's vector, so that replacing hooks here leaves the shared one untouched.
  xof_target target;
  xof_file *file;
  std::vector<xof_symbol *> symbols;
  // The hooks look sections up with operator[], so a section that was given no relocations gets an
  // empty list and a count of zero.
  std::map<xof_section *, std::vector<xof_reloc>> relocs;
  // Owns the bytes that the sections' contents pointers refer to, so it has to last as long as the
  // file.
  std::vector<std::vector<uint8_t>> contents;

  explicit fake_object(uint32_t flags = HAS_SYMS) {
    // The copy keeps the format name that the headings print, elf32-littlenios2, while the flavour
    // and backend data are cleared because no ELF private data stands behind this file.
    target = xof_elf32_littlenios2_vec;
    target.flavour = xof_flavour_unknown;
    target.backend_data = nullptr;
    target.make_empty_symbol = _xof_generic_make_empty_symbol;
    target.new_section_hook = [](xof_file *, xof_section *) { return true; };
    // One pointer more than there are symbols, since read_symtab ends the table with a null. Two
    // symbols on a 64-bit host need 3 * 8 = 24 bytes.
    target.get_symtab_upper_bound = [](xof_file *) {
      return long((current->symbols.size() + 1) * sizeof(xof_symbol *));
    };
    // Null entries in symbols are passed on and counted like the others; the symbol table test
    // depends on that.
    target.read_symtab = [](xof_file *, xof_symbol **out) {
      for (size_t i = 0; i < current->symbols.size(); ++i) out[i] = current->symbols[i];
      out[current->symbols.size()] = nullptr;
      return long(current->symbols.size());
    };
    // The listing line of a symbol belongs to the format; a short stand-in.
    target.print_symbol = [](xof_file *, FILE *f, xof_symbol *s, xof_print_symbol_type) {
      std::fprintf(f, "%s@%x", s->name, unsigned(s->value));
    };
    target.get_reloc_upper_bound = [](xof_file *, xof_section *s) {
      return long((current->relocs[s].size() + 1) * sizeof(xof_reloc *));
    };
    // Hands out pointers into the stored vector, so the list must not grow while a dump is using
    // them.
    target.read_relocs = [](xof_file *, xof_section *s, xof_reloc **out, xof_symbol **) {
      std::vector<xof_reloc> &v = current->relocs[s];
      for (size_t i = 0; i < v.size(); ++i) out[i] = &v[i];
      out[v.size()] = nullptr;
      return long(v.size());
    };
    // Answering false means that no source line is known for any address.
    target.find_nearest_line = [](xof_file *, xof_section *, xof_symbol **, xof_vma,
                                  const char **, const char **, unsigned *) { return false; };
    target.print_private_file_data = [](xof_file *, FILE *) { return true; };
    // A negative bound with this error set tells the caller that the file has no dynamic symbols.
    target.get_dynamic_symtab_upper_bound = [](xof_file *) {
      xof_set_error(xof_error_invalid_operation);
      return -1L;
    };
    target.stat_arch_elt = [](xof_file *, struct stat *) { return -1; };
    // The file is filled in by hand instead of being opened, so the format and direction that
    // opening would settle are set here.
    file = _xof_new();
    file->filename = "fake.o";
    file->target = &target;
    file->format = xof_format_object;
    file->direction = xof_direction_read;
    file->flags = flags;
    xof_set_arch_info(file, &xof_nios2_arch);
    contents.reserve(16);
    current = this;
  }
  // Members are destroyed only after this body has run, so the target and the section bytes still
  // exist while the file is deleted.
  ~fake_object() {
    _xof_delete(file);
    current = nullptr;
  }

  // The default flags describe a code section, the kind that -d disassembles; data and debug
  // sections pass their own. The load address is always set equal to vma.
  xof_section *section(const char *name, xof_vma vma, std::vector<uint8_t> bytes,
                       uint32_t flags = SEC_HAS_CONTENTS | SEC_ALLOC | SEC_LOAD | SEC_READONLY |
                                        SEC_CODE) {
    xof_section *s = xof_make_section(file, name);
    // The bytes move into contents first, because the size and pointer below must come from the
    // stored vector and not from the parameter.
    contents.push_back(std::move(bytes));
    // SEC_IN_MEMORY makes reads use s->contents, as there is no file on disk to read from. It does
    // not show up in the printed flag list.
    s->flags = flags | SEC_IN_MEMORY;
    s->vma = s->lma = vma;
    s->raw_size = uint32_t(contents.back().size());
    s->contents = contents.back().data();
    // A power of two: 2 means four-byte alignment and prints as 2**2.
    s->alignment_power = 2;
    return s;
  }
  // The value is an offset from the section's start, so value 0 in a section at 0x100 means
  // address 0x100. Relocations hold pointers to elements of symbols, and a push_back can move
  // those, so add every symbol before taking such an address.
  xof_symbol *symbol(const char *name, xof_section *s, xof_vma value, uint32_t flags) {
    xof_symbol *sym = _xof_generic_make_empty_symbol(file);
    sym->name = name;
    sym->section = s;
    sym->value = value;
    sym->flags = flags;
    symbols.push_back(sym);
    return sym;
  }
  // Can be called repeatedly on one object with different options. It captures stdout only; a test
  // that wants the messages on stderr captures them around the call.
  std::string dump(const dump_settings &opts) {
    dump_opts = opts;
    testing::internal::CaptureStdout();
    dump_file_contents(file);
    return testing::internal::GetCapturedStdout();
  }
};

// Lays each word out with its low byte first, as the little-endian target stores it: 0x0001883a
// becomes 3a 88 01 00.
std::vector<uint8_t> words(std::initializer_list<uint32_t> ws) {
  std::vector<uint8_t> out;
  for (uint32_t w : ws)
    for (int i = 0; i < 4; ++i) out.push_back(uint8_t(w >> (8 * i)));
  return out;
}

dump_settings disassembly() {
  dump_settings o;
  o.disassemble = true;
  return o;
}

constexpr uint32_t NOP = 0x0001883a, RET = 0xf800283a;
// The heading that starts the expected output of most displays, with the blank line that follows
// it.
const char HEAD[] = "\nfake.o:     file format elf32-littlenios2\n\n";

TEST(PeekelDisassembly, FunctionLabelAndInstructions) {
  fake_object o;
  xof_section *text = o.section(".text", 0, words({NOP, RET}));
  o.symbol("foo", text, 0, SYM_GLOBAL | SYM_FUNCTION);
  EXPECT_EQ(o.dump(disassembly()), std::string(HEAD) +
                                       "Disassembly of section .text:\n\n"
                                       "00000000 <foo>:\n"
                                       "   0:\t0001883a \tnop\n"
                                       "   4:\tf800283a \tret\n");
}

TEST(PeekelDisassembly, RelocationsFollowTheirInstructions) {
  fake_object o(HAS_SYMS | HAS_RELOC);
  // An all-zero word is a valid instruction here and decodes as a call to address 0.
  xof_section *text = o.section(".text", 0, words({0, 0x00800034, RET}));
  text->flags |= SEC_RELOC;
  o.symbol("foo", text, 0, SYM_GLOBAL | SYM_FUNCTION);
  xof_symbol *bar = o.symbol("bar", &xof_und_section, 0, SYM_GLOBAL);
  // Each entry is symbol, offset, addend and howto. The one at offset 4 comes first in the table,
  // yet the listing must show both under their own instructions, so table order does not matter.
  // An addend of 4 prints as bar+0x4, and 0 prints the bare name.
  o.relocs[text] = {{&o.symbols[1], 4, 4, &howto_hiadj16}, {&o.symbols[1], 0, 0, &howto_call26}};
  (void)bar;
  dump_settings opts = disassembly();
  opts.reloc = true;
  EXPECT_EQ(o.dump(opts), std::string(HEAD) +
                              "Disassembly of section .text:\n\n"
                              "00000000 <foo>:\n"
                              "   0:\t00000000 \tcall\t0 <foo>\n"
                              "\t\t\t0: R_NIOS2_CALL26\tbar\n"
                              "   4:\t00800034 \tmovhi\tr2,0\n"
                              "\t\t\t4: R_NIOS2_HIADJ16\tbar+0x4\n"
                              "   8:\tf800283a \tret\n");
  // Without -r the relocations are read but not shown.
  EXPECT_EQ(o.dump(disassembly()).find("R_NIOS2"), std::string::npos);
}


// A long run of zeros prints as "..." and a short one is decoded, as the four zeros between two
// instructions are. At the end of the section even one zero byte is elided. Setting
// disassemble_zeroes turns the eliding off.
TEST(PeekelDisassembly, ZeroRuns) {
  struct {
    const char *name;
    std::vector<uint8_t> bytes;
    bool zeroes;
    const char *body;
  } cases[] = {
      {"twelve zeros are elided", words({NOP, 0, 0, 0, RET}), false,
       "   0:\t0001883a \tnop\n\t...\n  10:\tf800283a \tret\n"},
      {"ten zeros resume after eight", [] {
         // Zeros fill offsets 4 to 13, ten bytes. Only whole instructions are skipped, so eight go
         // and decoding resumes at 0xc, where 00 00 3a 28 reads as 0x283a0000. Its call target is
         // the upper 26 bits times four: 0x283a0000 >> 6 is 0xa0e800, giving 0x283a000.
         auto b = words({NOP, 0, 0});
         b.insert(b.end(), {0, 0, 0x3a, 0x28, 0x00, 0xf8, 0, 0});
         return b;
       }(), false,
       "   0:\t0001883a \tnop\n\t...\n   c:\t283a0000 \tcall\t283a000 <foo+0x283a000>\n"
       "  10:\t0000f800 \tcall\tf80 <foo+0xf80>\n"},
      {"-z disassembles every zero word", words({NOP, 0, 0, 0, RET}), true,
       "   0:\t0001883a \tnop\n   4:\t00000000 \tcall\t0 <foo>\n   8:\t00000000 \tcall\t0 <foo>\n"
       "   c:\t00000000 \tcall\t0 <foo>\n  10:\tf800283a \tret\n"},
      {"one zero byte at the end", [] {
         // Five bytes in all: the last one is too short for an instruction and counts as a run of
         // zeros.
         auto b = words({NOP});
         b.push_back(0);
         return b;
       }(), false,
       "   0:\t0001883a \tnop\n\t...\n"},
      {"a short run in the middle is decoded", words({NOP, 0, RET}), false,
       "   0:\t0001883a \tnop\n   4:\t00000000 \tcall\t0 <foo>\n   8:\tf800283a \tret\n"},
  };
  for (auto &c : cases) {
    SCOPED_TRACE(c.name);
    fake_object o;
    xof_section *text = o.section(".text", 0, c.bytes);
    o.symbol("foo", text, 0, SYM_GLOBAL | SYM_FUNCTION);
    dump_settings opts = disassembly();
    opts.disassemble_zeroes = c.zeroes;
    EXPECT_EQ(o.dump(opts), std::string(HEAD) + "Disassembly of section .text:\n\n"
                                                "00000000 <foo>:\n" +
                                c.body);
  }
}

// The column is four wide for small addresses, as in "   0:", but 0x1000 takes the full eight with
// blanks for its leading zeros. The label line always has eight digits.
TEST(PeekelDisassembly, AddressColumnDropsZerosInFours) {
  fake_object o;
  xof_section *text = o.section(".text", 0x1000, words({NOP, RET}));
  o.symbol("start", text, 0, SYM_GLOBAL | SYM_FUNCTION);
  std::string out = o.dump(disassembly());
  EXPECT_NE(out.find("00001000 <start>:\n    1000:\t0001883a \tnop\n    1004:\t"), std::string::npos)
      << out;
}

TEST(PeekelDisassembly, LabelChoice) {
  // Two symbols at one address: the function wins over the plain global,
  // which wins over the local.
  {
    fake_object o;
    xof_section *text = o.section(".text", 0, words({NOP, RET}));
    // Added from weakest to strongest, and zfunc is also last by name, so neither table order nor
    // the alphabet could pick it.
    o.symbol("loc", text, 0, SYM_LOCAL);
    o.symbol("glob", text, 0, SYM_GLOBAL);
    o.symbol("zfunc", text, 0, SYM_GLOBAL | SYM_FUNCTION);
    EXPECT_NE(o.dump(disassembly()).find("00000000 <zfunc>:\n"), std::string::npos);
  }
  // Names beginning with '.' come after the others.
  {
    fake_object o;
    xof_section *text = o.section(".text", 0, words({NOP, RET}));
    // The dotted name is first both in the table and in character order, so only the rule about
    // dots can put b ahead.
    o.symbol(".a", text, 0, SYM_GLOBAL);
    o.symbol("b", text, 0, SYM_GLOBAL);
    EXPECT_NE(o.dump(disassembly()).find("00000000 <b>:\n"), std::string::npos);
  }
  // In a relocatable file a symbol of another section does not name an
  // address of .text: the label is the section and the offset.
  {
    fake_object o(HAS_SYMS | HAS_RELOC);
    xof_section *text = o.section(".text", 0, words({NOP, RET}));
    // Both sections start at 0, so d has the same address as the first instruction of .text.
    // Without SEC_CODE, .data itself is not disassembled.
    xof_section *data = o.section(".data", 0, {1, 2, 3, 4}, SEC_HAS_CONTENTS | SEC_DATA);
    (void)text;
    o.symbol("d", data, 0, SYM_GLOBAL);
    std::string out = o.dump(disassembly());
    EXPECT_NE(out.find("00000000 <.text>:\n"), std::string::npos) << out;
  }
  // A branch target inside a function is shown as the function plus an
  // offset; one before the only symbol as minus an offset.
  {
    fake_object o;
    // The branch offset is the signed 16-bit field from bit 6, counted from the next instruction.
    // 0x003fff06 at 0x104 holds -4, so its target is 0x108 - 4 = 0x104. 0x003fc006 at 0x108 holds
    // -0x100, giving 0x10c - 0x100 = 0xc, which is 0xf4 before f.
    xof_section *text = o.section(".text", 0x100, words({NOP, 0x003fff06, 0x003fc006, RET}));
    o.symbol("f", text, 0, SYM_GLOBAL | SYM_FUNCTION);
    std::string out = o.dump(disassembly());
    EXPECT_NE(out.find("br\t104 <f+0x4>\n"), std::string::npos) << out;
    EXPECT_NE(out.find("br\tc <f-0xf4>\n"), std::string::npos) << out;
  }
}

// In a relocatable file every section starts at 0: each section's ranges
// follow its own labels.
TEST(PeekelDisassembly, SectionsAtOneAddressKeepTheirLabels) {
  fake_object o(HAS_SYMS | HAS_RELOC);
  xof_section *a = o.section(".text", 0, words({NOP, RET}));
  xof_section *b = o.section(".text.b", 0, words({RET, NOP}));
  // The two sections' symbols are interleaved and share addresses 0 and 4. A lookup by address
  // alone could print h in .text or g in .text.b. The local i still labels its address, having no
  // rival in its section.
  o.symbol("f", a, 0, SYM_GLOBAL | SYM_FUNCTION);
  o.symbol("h", b, 0, SYM_GLOBAL | SYM_FUNCTION);
  o.symbol("g", a, 4, SYM_GLOBAL | SYM_FUNCTION);
  o.symbol("i", b, 4, SYM_LOCAL);
  EXPECT_EQ(o.dump(disassembly()), std::string(HEAD) +
                                       "Disassembly of section .text:\n\n"
                                       "00000000 <f>:\n   0:\t0001883a \tnop\n\n"
                                       "00000004 <g>:\n   4:\tf800283a \tret\n"
                                       "Disassembly of section .text.b:\n\n"
                                       "00000000 <h>:\n   0:\tf800283a \tret\n\n"
                                       "00000004 <i>:\n   4:\t0001883a \tnop\n");
}

TEST(PeekelDisassembly, ObjectSymbolsDumpAsData) {
  fake_object o;
  std::vector<uint8_t> bytes = words({NOP, RET});
  const char text[] = "Hello, world!\n\x01";
  // Sixteen bytes: 13 letters and marks, the newline, the 0x01 and the terminating NUL. They fill
  // exactly one row of four words.
  bytes.insert(bytes.end(), text, text + 16);
  xof_section *s = o.section(".text", 0, bytes);
  o.symbol("f", s, 0, SYM_GLOBAL | SYM_FUNCTION);
  // SYM_OBJECT is what turns the bytes from offset 8 on into a data dump. The first word holds 48
  // 65 6c 6c, "Hell", and so prints as 6c6c6548.
  o.symbol("msg", s, 8, SYM_GLOBAL | SYM_OBJECT);
  std::string out = o.dump(disassembly());
  // The chunks follow the printer's advice of its last instruction: words,
  // shown in the little-endian order of the code.
  EXPECT_NE(out.find("00000008 <msg>:\n   8:\t6c6c6548 77202c6f 646c726f 00010a21     Hello, world!...\n"),
            std::string::npos)
      << out;
  // -D disassembles it anyway.
  dump_settings all = disassembly();
  all.disassemble_all = true;
  EXPECT_NE(o.dump(all).find("   8:\t6c6c6548 \t"), std::string::npos);
}

TEST(PeekelDisassembly, NoPrinterForOtherArchitectures) {
  fake_object o;
  o.section(".text", 0, words({NOP}));
  xof_set_arch_info(o.file, &xof_default_arch);
  // The exit status is a global that an earlier dump may have set, so it is cleared to make sure
  // the 1 checked below comes from this one.
  dump_exit_status = 0;
  testing::internal::CaptureStderr();
  std::string out = o.dump(disassembly());
  std::string err = testing::internal::GetCapturedStderr();
  EXPECT_EQ(out, HEAD);
  // The search starts at the colon because the program name in front depends on which tests ran
  // before.
  EXPECT_NE(err.find(": Can't disassemble for architecture UNKNOWN!\n"), std::string::npos) << err;
  EXPECT_EQ(dump_exit_status, 1);
}

TEST(PeekelDisplays, HeadersContentsAndSymbols) {
  fake_object o;
  o.section(".text", 0, words({NOP, RET}));
  xof_section *data = o.section(".data", 0x10, {0x41, 0x42, 0x43, 0x00, 0x01},
                                SEC_HAS_CONTENTS | SEC_ALLOC | SEC_LOAD | SEC_DATA | SEC_SMALL_DATA);
  // No byte is read from this offset; it only has to appear in the "File off" column.
  data->filepos = 0x3c;

  dump_settings headers;
  headers.file_headers = headers.section_headers = true;
  EXPECT_EQ(o.dump(headers),
            "\nfake.o:     file format elf32-littlenios2\n"
            "architecture: nios2, flags 0x00000010:\nHAS_SYMS\nstart address 0x00000000\n\n"
            "Sections:\n"
            "Idx Name          Size      VMA       LMA       File off  Algn\n"
            "  0 .text         00000008  00000000  00000000  00000000  2**2\n"
            "                  CONTENTS, ALLOC, LOAD, READONLY, CODE\n"
            "  1 .data         00000005  00000010  00000010  0000003c  2**2\n"
            "                  CONTENTS, ALLOC, LOAD, DATA, SMALL_DATA\n");
  headers.wide = true;
  headers.file_headers = false;
  // Filtering does not renumber: .data keeps index 1 although it is the only section listed.
  headers.sections = {".data"};
  EXPECT_EQ(o.dump(headers),
            std::string(HEAD) +
                "Sections:\n"
                "Idx Name          Size      VMA       LMA       File off  Algn  Flags\n"
                "  1 .data         00000005  00000010  00000010  0000003c  2**2  "
                "CONTENTS, ALLOC, LOAD, DATA, SMALL_DATA\n");

  dump_settings contents;
  contents.full_contents = true;
  contents.sections = {".data"};
  // A row has room for sixteen bytes: 5 characters of address, 36 of hex, 2 blanks and 16 of text
  // make 59. Five bytes use 12 of the 36 hex columns, so 24 + 2 = 26 blanks follow, and the text
  // is padded with 11.
  std::string line = " 0010 41424300 01" + std::string(26, ' ') + "ABC.." + std::string(11, ' ');
  EXPECT_EQ(line.size(), 59u);
  EXPECT_EQ(o.dump(contents), std::string(HEAD) + "Contents of section .data:\n" + line + "\n");

  dump_settings syms;
  syms.syms = true;
  EXPECT_EQ(o.dump(syms), std::string(HEAD) + "SYMBOL TABLE:\nno symbols\n\n\n");
  o.symbol("foo", &xof_abs_section, 5, SYM_GLOBAL);
  // Pushed directly because the symbol helper never stores a null. The table now counts two
  // entries, and the missing one is reported by its index, 1.
  o.symbols.push_back(nullptr);
  EXPECT_EQ(o.dump(syms), std::string(HEAD) +
                              "SYMBOL TABLE:\nfoo@5\nno information for the 1'th symbol\n\n\n");
}

TEST(PeekelDisplays, Relocations) {
  fake_object o(HAS_SYMS | HAS_RELOC);
  xof_section *text = o.section(".text", 0, words({0, 0, 0}));
  text->flags |= SEC_RELOC;
  // Flagged as having relocations but given none, which must print "(none)" instead of an empty
  // table.
  xof_section *data = o.section(".data", 0, {}, SEC_DATA | SEC_RELOC);
  (void)data;
  o.symbol("bar", &xof_und_section, 0, SYM_GLOBAL);
  // Covers an entry without a howto and one that also lacks a symbol; both must print placeholders
  // and not be followed. This form pads the addend to eight digits, unlike the disassembly's +0x4.
  o.relocs[text] = {{&o.symbols[0], 0, 0, &howto_call26},
                    {&o.symbols[0], 4, 4, &howto_hiadj16},
                    {&o.symbols[0], 8, 0, nullptr},  // a kind the target does not know
                    {nullptr, 8, 0, nullptr}};
  dump_settings opts;
  opts.reloc = true;
  EXPECT_EQ(o.dump(opts), std::string(HEAD) +
                              "RELOCATION RECORDS FOR [.text]:\n"
                              "OFFSET   TYPE              VALUE \n"
                              "00000000 R_NIOS2_CALL26    bar\n"
                              "00000004 R_NIOS2_HIADJ16   bar+0x00000004\n"
                              "00000008 *unknown*         bar\n"
                              "00000008 *unknown*         [*unknown*]\n"
                              "\n\n"
                              "RELOCATION RECORDS FOR [.data]: (none)\n\n");
  dump_settings with_disassembly = disassembly();
  with_disassembly.reloc = true;
  std::string out = o.dump(with_disassembly);
  // Two relocations at one offset both follow the same instruction, and the missing symbol is
  // shown here without brackets.
  EXPECT_NE(out.find("\t\t\t8: *unknown*\tbar\n\t\t\t8: *unknown*\t*unknown*\n"), std::string::npos)
      << out;
}


// Packs one twelve-byte entry, low bytes first: string index (4), type (1), an unused zero (1),
// desc (2) and value (4).
std::vector<uint8_t> stab(uint32_t strx, uint8_t type, uint16_t desc, uint32_t value) {
  std::vector<uint8_t> e = words({strx});
  e.push_back(type);
  e.push_back(0);
  e.push_back(uint8_t(desc));
  e.push_back(uint8_t(desc >> 8));
  auto v = words({value});
  e.insert(e.end(), v.begin(), v.end());
  return e;
}

TEST(PeekelDisplays, Stabs) {
  // Type 0 is a unit's header, numbered -1 in the listing. Its value is the size of the unit's
  // strings: NUL, "t.s" and NUL make 5.
  auto stabs = stab(1, 0, 1, 5);
  auto so = stab(1, 0x64, 0, 0);
  stabs.insert(stabs.end(), so.begin(), so.end());
  // Index 40 lies far beyond the five string bytes, so the listing shows "*" in place of a name.
  auto far = stab(40, 0x44, 3, 8);  // string index past the strings
  stabs.insert(stabs.end(), far.begin(), far.end());
  // Three entries take 36 bytes; the 37th must be neither read as a fourth nor reported.
  stabs.push_back(7);  // a ragged tail is not an entry
  const uint32_t debug = SEC_HAS_CONTENTS | SEC_DEBUGGING;
  const std::string heading = "Contents of .stab section:\n\nSymnum n_type n_othr n_desc n_value  n_strx String";
  const std::string entries =
      "\n-1     HdrSym 0      1      00000005 1     "
      "\n0      SO     0      0      00000000 1      t.s"
      "\n1      SLINE  0      3      00000008 40     *\n\n";
  dump_settings opts;
  opts.stabs = true;
  {
    fake_object o;
    o.section(".stab", 0, stabs, debug);
    o.section(".stabstr", 0, {0, 't', '.', 's', 0}, debug);
    EXPECT_EQ(o.dump(opts), std::string(HEAD) + heading + entries);
  }
  {
    // Strings without a final NUL end at the end of the section.
    fake_object o;
    o.section(".stab", 0, stabs, debug);
    o.section(".stabstr", 0, {0, 't', '.', 's'}, debug);
    EXPECT_EQ(o.dump(opts), std::string(HEAD) + heading + entries);
  }
  {
    fake_object o;
    o.section(".stab", 0, stabs, debug);
    EXPECT_EQ(o.dump(opts), std::string(HEAD) + "No .stabstr section present\n\n");
  }
  {
    fake_object o;
    // With no stab section at all nothing is said about strings either, and only the file heading
    // remains.
    o.section(".text", 0, words({NOP}));
    EXPECT_EQ(o.dump(opts), HEAD);
  }
}

// A second stab section of the pair continues with the next unit's strings.
TEST(PeekelDisplays, StabSectionsShareTheStringBase) {
  auto first = stab(1, 0, 1, 5), first_so = stab(1, 0x64, 0, 0);
  first.insert(first.end(), first_so.begin(), first_so.end());
  auto second = stab(1, 0, 1, 5), second_so = stab(1, 0x64, 0, 0);
  second.insert(second.end(), second_so.begin(), second_so.end());
  fake_object o;
  const uint32_t debug = SEC_HAS_CONTENTS | SEC_DEBUGGING;
  o.section(".stab", 0, first, debug);
  o.section(".stab.1", 0, second, debug);
  o.section(".stab.x", 0, second, debug);  // not a numbered part: ignored
  // Two string tables of five bytes each. The header value 5 in the first section moves the base
  // for the second, so its index 1 means byte 5 + 1 = 6, where "u.s" begins.
  o.section(".stabstr", 0, {0, 't', '.', 's', 0, 0, 'u', '.', 's', 0}, debug);
  dump_settings opts;
  opts.stabs = true;
  auto section = [](const char *name, const char *file) {
    return std::string("Contents of ") + name +
           " section:\n\nSymnum n_type n_othr n_desc n_value  n_strx String"
           "\n-1     HdrSym 0      1      00000005 1     "
           "\n0      SO     0      0      00000000 1      " + file + "\n\n";
  };
  EXPECT_EQ(o.dump(opts), std::string(HEAD) + section(".stab", "t.s") + section(".stab.1", "u.s"));
}

TEST(PeekelDisplays, DebuggingInformationIsReportedMissing) {
  fake_object o;
  // The message is compared whole, prefix included, so the name must not be left over from another
  // test.
  program_name = "peekel";
  dump_settings tags;
  tags.debugging = tags.debugging_tags = tags.demangle = true;
  testing::internal::CaptureStderr();
  // With these options not even the file heading reaches stdout.
  EXPECT_EQ(o.dump(tags), "");
  EXPECT_EQ(testing::internal::GetCapturedStderr(),
            "peekel: fake.o: no recognized debugging information\n");
}

}  // namespace
