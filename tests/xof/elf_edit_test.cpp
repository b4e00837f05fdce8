// Merged sections, stabs merging and .eh_frame editing: objects from kymat
// and hand-packed fixtures linked through the library, outputs read back;
// the editors' offset maps and the .eh_frame_hdr writer on their own.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "kit_test_paths.h"
#include "tests/xof/elf_link_driver.h"
#include "xof/elf_edit.h"
#include "xof/error.h"

using namespace elflink;
using testing::internal::CaptureStderr;
using testing::internal::GetCapturedStderr;

namespace {

// Gives the path of a generated object. The path comes back even when generation failed, so the
// caller's link then fails too, after the reason has been reported here.
const char *fixture(const std::string &name)
{
  // The static initialiser runs the Python generator once per process, on the first call, and it
  // writes the whole set of fixtures. Later calls reuse the stored result, so a failure is
  // reported again for each fixture asked for.
  static const bool written = [] {
    std::string script = std::string(KIT_TEST_SRC_DIR) + "/xof/elf_edit_fixtures.py";
    std::string dir = scratch_dir() + "/edit";
    std::filesystem::create_directories(dir);
    return run({"python3", script, "--all", dir}) == 0;
  }();
  EXPECT_TRUE(written) << "the fixture generator failed";
  return path_of("edit/" + name + ".o");
}

// Reads a section of an input as it stands in the file, to serve as the expected output of links
// that must leave it alone. A missing section gives an empty vector, just as an empty one does.
std::vector<uint8_t> input_bytes(xof_file *f, const char *name)
{
  xof_section *s = xof_get_section_by_name(f, name);
  std::vector<uint8_t> b(s ? s->raw_size : 0);
  // An empty vector may have a null data pointer, so no read is attempted for zero bytes.
  if (s && s->raw_size)
    EXPECT_TRUE(xof_get_section_contents(f, s, b.data(), 0, s->raw_size));
  return b;
}

// A missing section yields address 0 without a failure of its own; it shows up in the comparisons
// that callers build on the result.
xof_vma section_address(const Output &out, const char *name)
{
  xof_section *s = xof_get_section_by_name(out.file.get(), name);
  return s ? s->vma : 0;
}

// ------------------------------------------------------------ merged sections

const char STR_A[] = ".section .rodata.str1.1,\"aMS\",@progbits,1\n .asciz \"abc\"";
// The word in .data holds the address of s, so after the link it tells where the string "bc" ended
// up.
const char STR_B[] =
    ".section .rodata.str1.1,\"aMS\",@progbits,1\n s: .asciz \"bc\"\n .data\n .word s";

// "bc" with its terminator is the tail of "abc" with its terminator, so the four bytes of the
// first input serve both strings, and s resolves to one byte past the start of the merged section.
TEST(MergeLink, SuffixStringStoredOnceInsideItsHost)
{
  const char *a = assemble("str_a", STR_A), *b = assemble("str_b", STR_B);
  Link link;
  link.order = {".text", ".rodata.str1.1", ".data"};
  ASSERT_TRUE(link({a, b}, "strings")) << xof_error_text(xof_get_error());
  Output out(link.out_path);
  EXPECT_EQ(out.contents(".rodata.str1.1"), (std::vector<uint8_t>{'a', 'b', 'c', 0}));
  EXPECT_EQ(out.word(".data", 0), section_address(out, ".rodata.str1.1") + 1);
  // The second input adds no bytes of its own: its section shrinks to a cooked size of 0 and is
  // marked excluded, while its symbols are mapped into the first input's string.
  xof_section *bsec = xof_get_section_by_name(link.inputs[1].get(), ".rodata.str1.1");
  ASSERT_NE(bsec, nullptr);
  EXPECT_EQ(bsec->cooked_size, 0u);
  EXPECT_TRUE(bsec->flags & SEC_EXCLUDE);
}

// Global symbols and local ones in merged sections move with their strings;
// equal constants are stored once.
TEST(MergeLink, SymbolsAndConstantsFollowTheirEntities)
{
  const char *a = assemble("sym_a",
                           ".section .rodata.str1.1,\"aMS\",@progbits,1\n .asciz \"xyz\"\n"
                           ".section .rodata.cst4,\"aM\",@progbits,4\n .word 7, 9\n");
  // g names a suffix of the first input's "xyz", l repeats it whole, and c repeats its second
  // constant. The three words in .data cover a global symbol, a local one with an addend, and a
  // constant.
  const char *b = assemble("sym_b",
                           ".section .rodata.str1.1,\"aMS\",@progbits,1\n"
                           " .global g\n g: .asciz \"yz\"\n l: .asciz \"xyz\"\n"
                           ".section .rodata.cst4,\"aM\",@progbits,4\n c: .word 9\n"
                           ".data\n .word g, l+1, c");
  Link link;
  link.order = {".text", ".rodata.str1.1", ".rodata.cst4", ".data"};
  ASSERT_TRUE(link({a, b}, "symbols")) << xof_error_text(xof_get_error());
  Output out(link.out_path);
  xof_vma str = section_address(out, ".rodata.str1.1");
  xof_vma cst = section_address(out, ".rodata.cst4");
  EXPECT_EQ(out.contents(".rodata.str1.1").size(), 4u);
  EXPECT_EQ(out.contents(".rodata.cst4").size(), 8u);
  // g is "yz", found one byte into "xyz". l maps to the start of "xyz" and its addend of 1 is
  // applied after that, so both words hold the same address.
  EXPECT_EQ(out.word(".data", 0), str + 1);
  EXPECT_EQ(out.word(".data", 4), str + 1);
  // The constants 7 and 9 stay in the order of the first input, which puts the shared 9 at offset
  // 4.
  EXPECT_EQ(out.word(".data", 8), cst + 4);
  // The output symbol table must agree with the relocated word: g's value is moved to the merged
  // string as well.
  const elf_internal_symbol *g = out.symbol("g");
  ASSERT_NE(g, nullptr);
  EXPECT_EQ(g->st_value, str + 1);
}

// The constants are 4 bytes wide but their section is aligned to 8. Packed one after another at
// their own size they would lose that alignment, so neither section is taken for merging although
// both hold the same 5.
TEST(MergeLink, ConstantsSmallerThanTheirAlignmentStayApart)
{
  const char src[] = ".section .rodata.cst4,\"aM\",@progbits,4\n .balign 8\n .word 5";
  const char *a = assemble("cst_a", src), *b = assemble("cst_b", src);
  Link link;
  link.order = {".text", ".rodata.cst4"};
  ASSERT_TRUE(link({a, b}, "constants")) << xof_error_text(xof_get_error());
  for (const file_ptr &f : link.inputs) {
    xof_section *s = xof_get_section_by_name(f.get(), ".rodata.cst4");
    ASSERT_NE(s, nullptr);
    // The power of two is 3, an alignment of 8, which is more than the entity size of 4. That is
    // the case in which sec_info_type has to remain unset.
    EXPECT_EQ(s->alignment_power, 3u);
    EXPECT_EQ(s->sec_info_type, XOF_SEC_INFO_NONE);
  }
  Output out(link.out_path);
  std::vector<uint8_t> bytes = out.contents(".rodata.cst4");
  ASSERT_EQ(bytes.size(), 16u);  // kymat pads each copy to its alignment
  EXPECT_EQ(out.word(".rodata.cst4", 0), 5u);
  EXPECT_EQ(out.word(".rodata.cst4", 8), 5u);
}

// A string running off the end of its section leaves the whole group as
// it was: nothing is read past the copy, nothing is merged.
TEST(MergeLink, UnterminatedStringLeavesTheGroupUnmerged)
{
  // This input is well formed and shares "abc" with the fixture, so it would merge if the
  // fixture's section did not hold an unterminated string.
  const char *b = assemble("unt_b", ".section .rodata.str1.1,\"aMS\",@progbits,1\n"
                                    " .asciz \"abc\"");
  Link link;
  link.order = {".rodata.str1.1"};
  ASSERT_TRUE(link({fixture("merge_unterminated"), b}, "unterminated_merge"))
      << xof_error_text(xof_get_error());
  for (const file_ptr &f : link.inputs)
    EXPECT_EQ(xof_get_section_by_name(f.get(), ".rodata.str1.1")->sec_info_type,
              XOF_SEC_INFO_NONE);
  Output out(link.out_path);
  // The first six bytes are the fixture's, ending in "de" with no terminator; the other four are
  // the second input's. "abc" therefore appears twice, which shows that one bad member stops
  // merging for the good one too.
  std::vector<uint8_t> want = {'a', 'b', 'c', 0, 'd', 'e', 'a', 'b', 'c', 0};
  EXPECT_EQ(out.contents(".rodata.str1.1"), want);
}

// A section that holds no whole number of entities is copied unmerged; a
// symbol in it keeps its place.
TEST(MergeLink, PartialEntityLeavesTheSectionUnmerged)
{
  Link link;
  link.order = {".rodata.str4.4"};
  ASSERT_TRUE(link({fixture("merge_partial_entity")}, "partial_entity"))
      << xof_error_text(xof_get_error());
  // An info type of none means that the merger holds no offset map for the section, so its offsets
  // apply to the output unchanged.
  EXPECT_EQ(xof_get_section_by_name(link.inputs.at(0).get(), ".rodata.str4.4")->sec_info_type,
            XOF_SEC_INFO_NONE);
  Output out(link.out_path);
  std::vector<uint8_t> want = {'a', 'b', 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0};
  EXPECT_EQ(out.contents(".rodata.str4.4"), want);
}

// Contents claimed past the end of the file are refused before anything is
// allocated for them.
TEST(MergeLink, SectionPastTheEndOfItsFileFailsTheLink)
{
  Link link;
  link.order = {".rodata.str1.1"};
  // The message goes to stderr, so the capture has to start before the link. It is ended before
  // the first check, which keeps the output of the checks themselves out of the captured text.
  CaptureStderr();
  bool ok = link({fixture("merge_past_end")}, "past_end");
  std::string err = GetCapturedStderr();
  EXPECT_FALSE(ok);
  EXPECT_EQ(xof_get_error(), xof_error_file_truncated);
  EXPECT_NE(err.find("merge_past_end.o: section `.rodata.str1.1' lies beyond the end of the file"),
            std::string::npos)
      << err;
}

// Suffixes of every length around the sort key's width live in one host.
TEST(MergeLink, SuffixesOfEveryLengthShareTheirHost)
{
  const std::string host = "a0123456789abcdefghij";  // 21 characters
  // Lengths sit on both sides of 8 and 16, with the one-character suffix and the longest proper
  // suffix, 20 of 21, as the ends of the range.
  const int lengths[] = {1, 7, 8, 9, 15, 16, 17, 20};
  std::string b = ".section .rodata.str1.1,\"aMS\",@progbits,1\n";
  // Labels carry the length of their suffix, and the words in .data follow in the same order, so
  // word i belongs to lengths[i].
  for (int n : lengths)
    b += " s" + std::to_string(n) + ": .asciz \"" + host.substr(host.size() - n) + "\"\n";
  b += ".data\n";
  for (int n : lengths)
    b += " .word s" + std::to_string(n) + "\n";
  const char *fa = assemble("suf_a", ".section .rodata.str1.1,\"aMS\",@progbits,1\n .asciz \"" +
                                         host + "\"");
  const char *fb = assemble("suf_b", b);
  Link link;
  link.order = {".text", ".rodata.str1.1", ".data"};
  ASSERT_TRUE(link({fa, fb}, "suffixes")) << xof_error_text(xof_get_error());
  Output out(link.out_path);
  // The 21 characters and one terminator are all that is stored: eight further strings add
  // nothing.
  EXPECT_EQ(out.contents(".rodata.str1.1").size(), host.size() + 1);
  xof_vma str = section_address(out, ".rodata.str1.1");
  // A suffix of n characters starts 21 - n bytes into the host. For n = 8 that is offset 13, for n
  // = 20 it is 1. The length is printed on failure, since the index alone says little.
  for (size_t i = 0; i < std::size(lengths); ++i)
    EXPECT_EQ(out.word(".data", 4 * i), str + host.size() - lengths[i]) << lengths[i];
}

// Addends through a section symbol: inside, at the end, and past it.
TEST(MergeLink, SectionSymbolAddendsUpToAndPastTheEnd)
{
  Link link;
  link.order = {".rodata.str1.1", ".data"};
  CaptureStderr();
  // Going past the end is reported but does not fail the link. The captured text is fetched before
  // the ASSERT, because an early return there would leave stderr captured for the tests that
  // follow.
  bool ok = link({fixture("merge_words")}, "addends");
  std::string err = GetCapturedStderr();
  ASSERT_TRUE(ok) << xof_error_text(xof_get_error());
  Output out(link.out_path);
  xof_vma str = section_address(out, ".rodata.str1.1");
  // Offset 4 is the end of the section and is accepted without a message. Offset 5 lies beyond it,
  // so it is reported and held at the end, which gives the third word the same value as the
  // second.
  EXPECT_EQ(out.word(".data", 0), str + 3);
  EXPECT_EQ(out.word(".data", 4), str + 4);
  EXPECT_EQ(out.word(".data", 8), str + 4);
  EXPECT_NE(err.find("merge_words.o: access beyond end of merged section (5 + 0)"),
            std::string::npos)
      << err;
  EXPECT_EQ(err.find("(4 + 0)"), std::string::npos) << err;
}

// A string met 1-aligned and then at a 4-aligned offset of a section
// aligned to 4 is kept in the aligned copy only.
TEST(MergeLink, BetterAlignedCopyReplacesTheFirst)
{
  // "q" and its terminator take two bytes, so "pq" sits at offset 2 here, which is not a multiple
  // of 4.
  const char *a = assemble("al_a", ".section .rodata.str1.1,\"aMS\",@progbits,1\n"
                                   " .asciz \"q\"\n .asciz \"pq\"");
  // "r" is padded to four bytes, which puts this "pq" at offset 4. The word in .data refers to it
  // through the section name and that offset, not through a label of its own.
  const char *b = assemble("al_b", ".section .rodata.str1.1,\"aMS\",@progbits,1\n"
                                   " .balign 4\n .asciz \"r\"\n .balign 4\n .asciz \"pq\"\n"
                                   ".data\n .word .rodata.str1.1+4");
  Link link;
  link.order = {".text", ".rodata.str1.1", ".data"};
  ASSERT_TRUE(link({a, b}, "aligned")) << xof_error_text(xof_get_error());
  Output out(link.out_path);
  std::vector<uint8_t> bytes = out.contents(".rodata.str1.1");
  xof_vma str = section_address(out, ".rodata.str1.1");
  // Where the merged string lands is left open. The relocated word gives its address, and what is
  // then required is the alignment, the text and a single copy.
  uint32_t pq = out.word(".data", 0);
  ASSERT_GE(pq, str);
  ASSERT_LT(pq - str + 2, bytes.size() + 1);
  EXPECT_EQ((pq - str) % 4, 0u);
  EXPECT_EQ(std::string(reinterpret_cast<const char *>(bytes.data() + (pq - str))), "pq");
  // "pq" is stored once.
  int copies = 0;
  // Looking for the three bytes at each position also finds a "pq" that forms the end of a longer
  // string, so a leftover copy cannot hide inside another one.
  for (size_t i = 0; i + 2 < bytes.size(); ++i)
    copies += bytes[i] == 'p' && bytes[i + 1] == 'q' && bytes[i + 2] == 0;
  EXPECT_EQ(copies, 1);
}

// ------------------------------------------------------------ stabs

const char STAB_A[] = ".stabs \"h.h\",130,0,0,0\n .stabs \"x:t(1,2)=(1,3)\",128,0,0,0\n"
                      " .stabn 162,0,0,0";
// The same header block as STAB_A, except that its types are numbered (3,x) instead of (1,x). That
// first number depends on the order of includes in a compilation, so the two blocks have to count
// as equal.
const char STAB_B[] = ".stabs \"h.h\",130,0,0,0\n .stabs \"x:t(3,2)=(3,3)\",128,0,0,0\n"
                      " .stabn 162,0,0,0";

// One decoded entry of a .stab section. The byte after the type is skipped by the decoder and has
// no field here.
struct StabEntry {
  uint32_t strx;
  uint8_t type;
  uint16_t desc;
  uint32_t value;
};

// Splits raw bytes into 12-byte little-endian entries: string index at 0, type at 4, desc at 6,
// value at 8. An incomplete entry at the end is dropped. The top byte of each 32-bit field is
// widened before its shift, since shifting a set high bit into an int's sign would overflow.
std::vector<StabEntry> stab_entries(const std::vector<uint8_t> &b)
{
  std::vector<StabEntry> v;
  for (size_t i = 0; i + 12 <= b.size(); i += 12)
    v.push_back({b[i] | b[i + 1] << 8 | b[i + 2] << 16 | uint32_t(b[i + 3]) << 24, b[i + 4],
                 uint16_t(b[i + 6] | b[i + 7] << 8),
                 b[i + 8] | b[i + 9] << 8 | b[i + 10] << 16 | uint32_t(b[i + 11]) << 24});
  return v;
}

// Each input has four entries: a header, the start of the include (0x82), a type and the end of
// the include (0xa2). The first input keeps its four. The second loses its header, type and end,
// and its start turns into an exclusion (0xc2), which makes five in the output.
TEST(StabsLink, SecondHeaderBlockBecomesExcl)
{
  const char *a = assemble("stab_a", STAB_A), *b = assemble("stab_b", STAB_B);
  Link link;
  link.order = {".text", ".data", ".stab", ".stabstr"};
  ASSERT_TRUE(link({a, b}, "stabs")) << xof_error_text(xof_get_error());
  Output out(link.out_path);
  std::vector<StabEntry> e = stab_entries(out.contents(".stab"));
  std::vector<uint8_t> strs = out.contents(".stabstr");
  ASSERT_EQ(e.size(), 5u);
  // An index outside the string table gives "?" rather than a read beyond the vector, so a wrong
  // index appears as a failed comparison.
  auto str = [&](uint32_t x) {
    return x < strs.size() ? std::string(reinterpret_cast<const char *>(strs.data() + x)) : "?";
  };
  // One header describes the combined section: its value is the size of the merged string table,
  // and its desc is the number of entries after it, 5 - 1 = 4.
  EXPECT_EQ(e[0].type, 0);
  EXPECT_EQ(e[0].value, strs.size());
  EXPECT_EQ(e[0].desc, 4);
  EXPECT_EQ(e[1].type, 0x82);
  // 706 is the sum of the character codes in "x:t(1,2)=(1,3)" without the digit that follows each
  // "(". Leaving those out gives (3,2)=(3,3) the same sum, and the exclusion carries the same
  // value so that a reader can find the block it stands for.
  EXPECT_EQ(e[1].value, 706u);
  EXPECT_EQ(str(e[1].strx), "h.h");
  EXPECT_EQ(e[2].type, 0x80);
  EXPECT_EQ(str(e[2].strx), "x:t(1,2)=(1,3)");
  EXPECT_EQ(e[3].type, 0xa2);
  // The end of the include has no name, so it uses index 0, where the string table holds an empty
  // string.
  EXPECT_EQ(e[3].strx, 0u);
  EXPECT_EQ(e[4].type, 0xc2);
  EXPECT_EQ(e[4].value, 706u);
  EXPECT_EQ(str(e[4].strx), "h.h");
  EXPECT_EQ(strs.front(), 0);
  EXPECT_EQ(strs.back(), 0);
  // The string is built from the whole range, embedded terminators included, so the search covers
  // the entire table. The dropped entry must not leave its text behind.
  EXPECT_EQ(std::string(strs.begin(), strs.end()).find("(3,2)"), std::string::npos);
}

// Kept relocations follow their entries; one in a dropped entry becomes a
// relocation of type 0.
TEST(StabsLink, KeptRelocationsFollowTheirEntries)
{
  // Each input has five entries of 12 bytes: header, start at 12, v at 24, end at 36, w at 48. v
  // lies inside the include block and w after it, so in the second input v is dropped and w stays.
  const char src[] = ".data\n var: .word 0\n .stabs \"h.h\",130,0,0,0\n"
                     " .stabs \"v:S1\",38,0,0,var\n .stabn 162,0,0,0\n"
                     " .stabs \"w:S1\",38,0,0,var+4\n";
  const char *a = assemble("rel_a", src), *b = assemble("rel_b", src);
  Link link;
  // With this flag the relocations are written to the output, where their new offsets can be read
  // back.
  link.flags |= XOF_LINK_EMIT_RELOCATIONS;
  link.order = {".text", ".data", ".stab", ".stabstr"};
  ASSERT_TRUE(link({a, b}, "stab_relocs")) << xof_error_text(xof_get_error());
  Output out(link.out_path);
  std::vector<StabEntry> e = stab_entries(out.contents(".stab"));
  // Five entries from the first input, then the exclusion and w from the second, whose header, v
  // and include end are gone.
  ASSERT_EQ(e.size(), 7u);
  EXPECT_EQ(e[5].type, 0xc2);
  EXPECT_EQ(e[6].type, 0x26);
  std::vector<elf_internal_reloc> r = out.relocs(".stab");
  ASSERT_EQ(r.size(), 4u);
  // The value field is 8 bytes into an entry, so the first input's relocations stay at 24 + 8 = 32
  // and 48 + 8 = 56. The second input starts at 60 and its w is now its second entry: 60 + 12 + 8
  // = 80. The relocation of the dropped v keeps its slot in the table, with its info cleared.
  EXPECT_EQ(r[0].r_offset, 32u);
  EXPECT_EQ(r[1].r_offset, 56u);
  EXPECT_EQ(r[2].r_offset, 60u);
  EXPECT_EQ(r[2].r_info, 0u);
  EXPECT_EQ(r[3].r_offset, 80u);
  EXPECT_NE(elf_r_type(r[3].r_info), 0u);
}

TEST(StabsLink, OffsetsInDroppedEntriesMapToMinusOne)
{
  const char *a = assemble("map_a", STAB_A), *b = assemble("map_b", STAB_B);
  file_ptr fa = open_object(a), fb = open_object(b);
  void *info = nullptr, *sa = nullptr, *sb = nullptr;
  uint32_t oa = 0, ob = 0;
  xof_section *stab_a = xof_get_section_by_name(fa.get(), ".stab");
  xof_section *stab_b = xof_get_section_by_name(fb.get(), ".stab");
  // Both calls share info, which collects the strings and include blocks seen so far. The first
  // input has to be prepared first: its block is then known when the second one is compared with
  // it.
  ASSERT_TRUE(_xof_stabs_prepare_section(fa.get(), &info, stab_a,
                                         xof_get_section_by_name(fa.get(), ".stabstr"), &sa, &oa));
  ASSERT_TRUE(_xof_stabs_prepare_section(fb.get(), &info, stab_b,
                                         xof_get_section_by_name(fb.get(), ".stabstr"), &sb, &ob));
  ASSERT_EQ(stab_b->raw_size, 48u);
  EXPECT_EQ(stab_b->cooked_size, 12u);
  EXPECT_EQ(stab_a->cooked_size, 48u);
  struct Case {
    int64_t in, out;
  } cases[] = {{0, -1}, {8, -1}, {12, 0}, {20, 8}, {24, -1}, {36, -1}, {48, 12}};
  // In the second input only the entry at 12 survives and moves to 0, so 20 maps to 8. Offsets in
  // the header and in the two dropped entries give -1, and the end of the section, 48, maps to the
  // new end, 12.
  for (const Case &c : cases)
    EXPECT_EQ(_xof_stabs_map_offset(nullptr, &info, stab_b, &sb, c.in), c.out) << c.in;
  // Nothing was dropped from the first input, so its offsets map to themselves.
  EXPECT_EQ(_xof_stabs_map_offset(nullptr, &info, stab_a, &sa, 20), 20);
  _xof_stabs_free(info);
}

TEST(StabsLink, UnsuitableStabsAreLinkedUnchanged)
{
  for (const char *name : {"stab_odd", "stabstr_reloc"}) {
    Link link;
    link.order = {".stab"};
    ASSERT_TRUE(link({fixture(name)}, std::string(name) + ".out")) << name;
    Output out(link.out_path);
    // The expected bytes come from the input itself, so the output must match it exactly, with no
    // entry dropped and no string index rewritten.
    EXPECT_EQ(out.contents(".stab"), input_bytes(link.inputs[0].get(), ".stab")) << name;
  }
}

TEST(StabsLink, StringWithoutEndFailsTheLink)
{
  Link link;
  link.order = {".stab", ".stabstr"};
  CaptureStderr();
  // The error code outlives the call that sets it, so it is cleared here; otherwise a value left
  // by an earlier test could satisfy the check below.
  xof_set_error(xof_error_none);
  bool ok = link({fixture("stab_unterminated")}, "unterminated");
  std::string err = GetCapturedStderr();
  EXPECT_FALSE(ok);
  EXPECT_EQ(xof_get_error(), xof_error_bad_value);
  EXPECT_NE(err.find("stab_unterminated.o(.stab+0x0): Stabs entry has invalid string index."),
            std::string::npos)
      << err;
}

// ------------------------------------------------------------ .eh_frame

TEST(EhFrameLink, UneditedInputsAreConcatenated)
{
  // The words do not form valid frame records. Plain concatenation does not have to understand
  // them, and with no edit step run on them they must come through untouched.
  const char *a = assemble("eh_a", ".section .eh_frame,\"a\",@progbits\n .word 0x11223344, 5");
  const char *b = assemble("eh_b", ".section .eh_frame,\"a\",@progbits\n .word 6, 0x778899aa");
  Link link;
  link.order = {".text", ".eh_frame"};
  ASSERT_TRUE(link({a, b}, "eh_plain")) << xof_error_text(xof_get_error());
  Output out(link.out_path);
  std::vector<uint8_t> want = input_bytes(link.inputs[0].get(), ".eh_frame");
  std::vector<uint8_t> second = input_bytes(link.inputs[1].get(), ".eh_frame");
  want.insert(want.end(), second.begin(), second.end());
  EXPECT_EQ(out.contents(".eh_frame"), want);
  EXPECT_EQ(xof_get_section_by_name(out.file.get(), ".eh_frame_hdr"), nullptr);
  EXPECT_EQ(out.data()->eh_frame_hdr_section, nullptr);
  // The buffer is sized by the upper bound; the number of headers really filled in comes from the
  // next call and limits the loop.
  std::vector<uint8_t> phdrs(static_cast<size_t>(xof_get_elf_phdr_upper_bound(out.file.get())));
  int n = xof_get_elf_phdrs(out.file.get(), phdrs.data());
  auto *p = reinterpret_cast<elf_internal_program_header *>(phdrs.data());
  for (int i = 0; i < n; ++i)
    EXPECT_NE(p[i].p_type, PT_GNU_EH_FRAME);
}

// An input prepared for a direct call of the editor. The cookie points into the buffer of relocs,
// so the two must stay together: moving the struct keeps that buffer, whereas a copy's cookie
// would still point at the original's. eh belongs to file and lives as long as it does.
struct EhInput {
  file_ptr file;
  xof_section *eh;
  std::vector<elf_internal_reloc> relocs;
  xof_elf_reloc_cookie cookie{};
};

// Opens an object and ties its .eh_frame to the given output section, as placement would in a full
// link. The loaded relocations are copied into the vector and the loader's array is freed; if none
// were loaded the cookie describes an empty range.
EhInput eh_input(const char *path, xof_section *output_section)
{
  EhInput in{};
  in.file = open_object(path);
  in.eh = xof_get_section_by_name(in.file.get(), ".eh_frame");
  EXPECT_NE(in.eh, nullptr);
  in.eh->output_section = output_section;
  elf_internal_reloc *r = xof_elf_link_load_relocs(in.file.get(), in.eh, nullptr, nullptr, false);
  if (r) {
    in.relocs.assign(r, r + in.eh->reloc_count);
    std::free(r);
  }
  in.cookie.rels = in.relocs.data();
  in.cookie.rel = in.relocs.data();
  in.cookie.relend = in.relocs.data() + in.relocs.size();
  return in;
}

// The FDE at .eh_frame+40 of eh_a belongs to discarded code.
bool second_fde_deleted(uint32_t offset, void *) { return offset == 48; }

// The first input is a 20-byte CIE with FDEs at 20 and 40; the second is an equal CIE with one FDE
// at 20. The deletion test matches offset 48, the code address of the FDE at 40, which follows its
// length and CIE pointer words. The second input ends at 40, so nothing in it matches.
TEST(EhFrameEdit, SharedCieAndDeletedFdeAreRemoved)
{
  file_ptr out(xof_openw(path_of("eh_edit_out"), "elf32-littlenios2"));
  ASSERT_TRUE(out && xof_set_format(out.get(), xof_format_object));
  xof_section *osec = xof_make_section(out.get(), ".eh_frame");
  EhInput a = eh_input(fixture("eh_a"), osec), b = eh_input(fixture("eh_b"), osec);
  LinkerDouble linker(out.get());
  // One header record serves both edits and carries what the first has learned to the second.
  // That, and the common output section, lets the second input drop its CIE in favour of the
  // first's.
  xof_elf_eh_frame_hdr_info hdr{};
  hdr.table = true;
  EXPECT_TRUE(_xof_elf_eh_frame_edit_section(a.file.get(), &linker.info, a.eh, &hdr,
                                             second_fde_deleted, &a.cookie));
  EXPECT_EQ(a.eh->cooked_size, 40u);
  EXPECT_TRUE(_xof_elf_eh_frame_edit_section(b.file.get(), &linker.info, b.eh, &hdr,
                                             second_fde_deleted, &b.cookie));
  EXPECT_EQ(b.eh->cooked_size, 20u);
  EXPECT_EQ(hdr.fde_count, 2u);
  EXPECT_TRUE(hdr.table);
  // In the first input, offsets inside the deleted FDE give -1 and the end moves from 60 to 40. In
  // the second, the 20-byte CIE is gone, so 28 becomes 8 and the end at 40 becomes 20.
  struct Case {
    xof_section *sec;
    int64_t in, out;
  } cases[] = {{a.eh, 28, 28}, {a.eh, 40, -1}, {a.eh, 48, -1}, {a.eh, 60, 40},
               {b.eh, 0, -1},  {b.eh, 28, 8},  {b.eh, 40, 20}};
  for (const Case &c : cases)
    EXPECT_EQ(_xof_elf_eh_frame_section_offset(out.get(), c.sec, c.in), c.out) << c.in;
  _xof_elf_eh_frame_free(a.eh);
  _xof_elf_eh_frame_free(b.eh);
}

// A link that edits its .eh_frame inputs once they are placed, as the
// discard step would, and builds .eh_frame_hdr after them.
xof_link_hash_table *edit_table;

// The hook receives just the output file, so it reaches the hash table through edit_table, which
// before_inputs has set by then. It edits the inputs, packs them together, then creates and sizes
// the header section, whose size depends on the number of FDEs that survive.
void edit_after_place(xof_file *o)
{
  xof_elf_link_hash_table *et = reinterpret_cast<xof_elf_link_hash_table *>(edit_table);
  // Allocated on the heap and handed to the hash table, because the final link reads it after this
  // function has returned.
  auto *hdr = static_cast<xof_elf_eh_frame_hdr_info *>(
      xof_zmalloc(sizeof(xof_elf_eh_frame_hdr_info)));
  hdr->table = true;
  et->eh_info = hdr;
  xof_link_info info{};
  info.flags = XOF_LINK_EXECUTABLE | XOF_LINK_EH_FRAME_HDR;
  xof_section *osec = xof_get_section_by_name(o, ".eh_frame");
  ASSERT_NE(osec, nullptr);
  uint32_t size = 0;
  for (xof_link_order *l = osec->link_order_head; l; l = l->next) {
    xof_section *s = l->u.indirect.section;
    elf_internal_reloc *r = xof_elf_link_load_relocs(s->owner, s, nullptr, nullptr, false);
    ASSERT_NE(r, nullptr);
    xof_elf_reloc_cookie cookie{};
    cookie.rels = cookie.rel = r;
    cookie.relend = r + s->reloc_count;
    _xof_elf_eh_frame_edit_section(s->owner, &info, s, hdr, second_fde_deleted, &cookie);
    std::free(r);
    // The section and its link order both record the position, and the two must agree. Here the
    // first input gets offset 0 and size 40, the second offset 40 and size 20.
    s->output_offset = l->offset = size;
    l->size = s->cooked_size;
    size += s->cooked_size;
  }
  xof_set_section_size(o, osec, size);
  xof_section *h = xof_make_section(o, ".eh_frame_hdr");
  xof_set_section_flags(o, h, SEC_ALLOC | SEC_LOAD | SEC_HAS_CONTENTS | SEC_READONLY);
  // The section is created in the output file and has no input behind it, so it acts as its own
  // output section.
  h->output_section = h;
  h->alignment_power = 2;
  // Placed straight after the shrunken frames, rounded up to the 4 bytes that its alignment power
  // of 2 asks for.
  h->vma = h->lma = (osec->vma + size + 3) & ~3u;
  hdr->hdr_sec = h;
  // Needs hdr_sec and the FDE count from the edits above. It leaves its result in cooked_size,
  // which the next line makes the section's real size.
  ASSERT_TRUE(_xof_elf_eh_frame_hdr_size(o, &info, hdr));
  xof_set_section_size(o, h, h->cooked_size);
}

TEST(EhFrameLink, EditedFramesAndTheirHeader)
{
  Link link;
  link.flags |= XOF_LINK_EH_FRAME_HDR;
  link.order = {".text", ".eh_frame"};
  link.before_inputs = [](xof_link_hash_table *t) { edit_table = t; };
  link.after_place = edit_after_place;
  ASSERT_TRUE(link({fixture("eh_a"), fixture("eh_b")}, "eh_edited"))
      << xof_error_text(xof_get_error());
  // The edit data stays attached to the inputs through the link, which uses it to write the
  // frames, and is released once the link is done.
  for (const file_ptr &f : link.inputs)
    _xof_elf_eh_frame_free(xof_get_section_by_name(f.get(), ".eh_frame"));
  Output out(link.out_path);
  xof_vma text = section_address(out, ".text");
  xof_vma eh = section_address(out, ".eh_frame");
  xof_vma hdr = section_address(out, ".eh_frame_hdr");
  std::vector<uint8_t> frames = out.contents(".eh_frame");
  ASSERT_EQ(frames.size(), 60u);
  // A CIE pointer holds the distance from its own field back to the CIE. Both FDEs use the one at
  // offset 0, so the field at 24 holds 24 and the field at 44 holds 44.
  EXPECT_EQ(out.word(".eh_frame", 20), 16u);  // a's first FDE
  EXPECT_EQ(out.word(".eh_frame", 24), 24u);
  EXPECT_EQ(out.word(".eh_frame", 28), text);
  EXPECT_EQ(out.word(".eh_frame", 44), 44u);  // b's FDE, on a's CIE
  EXPECT_EQ(out.word(".eh_frame", 48), text + 16 + 4);
  // Twelve bytes of fixed fields and two table entries of 8 bytes each make 28.
  ASSERT_EQ(out.contents(".eh_frame_hdr").size(), 28u);
  EXPECT_EQ(out.word(".eh_frame_hdr", 0), 0x3b031b01u);
  // The pointer to .eh_frame is relative to its own field, 4 bytes into the header, while the
  // table entries below are relative to the start of the header.
  EXPECT_EQ(out.word(".eh_frame_hdr", 4), eh - (hdr + 4));
  EXPECT_EQ(out.word(".eh_frame_hdr", 8), 2u);
  // Pairs of code address and FDE address in ascending order of code. The FDEs sit at 20 and 40 in
  // the output, after the one CIE that remains.
  uint32_t want[4] = {text - hdr, eh + 20 - hdr, text + 20 - hdr, eh + 40 - hdr};
  for (int i = 0; i < 4; ++i)
    EXPECT_EQ(out.word(".eh_frame_hdr", 12 + 4 * i), want[i]) << i;
  std::vector<uint8_t> phdrs(static_cast<size_t>(xof_get_elf_phdr_upper_bound(out.file.get())));
  int n = xof_get_elf_phdrs(out.file.get(), phdrs.data());
  auto *p = reinterpret_cast<elf_internal_program_header *>(phdrs.data());
  bool found = false;
  for (int i = 0; i < n; ++i)
    found |= p[i].p_type == PT_GNU_EH_FRAME && p[i].p_vaddr == hdr;
  EXPECT_TRUE(found);
}

// With room after it in its output section, the last record of an edited
// .eh_frame grows to the section's alignment, zero bytes being no-ops.
void edit_with_room_after(xof_file *o)
{
  xof_link_info info{};
  info.flags = XOF_LINK_EXECUTABLE;
  xof_section *osec = xof_get_section_by_name(o, ".eh_frame");
  ASSERT_NE(osec, nullptr);
  // Shared by the inputs of this one loop so that the second can reuse the first's CIE. No header
  // section is built from it, so it can live on the stack.
  xof_elf_eh_frame_hdr_info hdr{};
  uint32_t size = 0;
  for (xof_link_order *l = osec->link_order_head; l; l = l->next) {
    xof_section *s = l->u.indirect.section;
    elf_internal_reloc *r = xof_elf_link_load_relocs(s->owner, s, nullptr, nullptr, false);
    ASSERT_NE(r, nullptr);
    xof_elf_reloc_cookie cookie{};
    cookie.rels = cookie.rel = r;
    cookie.relend = r + s->reloc_count;
    _xof_elf_eh_frame_edit_section(s->owner, &info, s, &hdr, second_fde_deleted, &cookie);
    std::free(r);
    s->output_offset = l->offset = size;
    l->size = s->cooked_size;
    size += s->cooked_size;
  }
  // Room for another input after them.
  xof_set_section_size(o, osec, size + 8);
}

TEST(EhFrameLink, LastRecordPaddedToTheAlignment)
{
  Link link;
  link.order = {".text", ".eh_frame"};
  link.after_place = edit_with_room_after;
  ASSERT_TRUE(link({fixture("eh_a8"), fixture("eh_b8")}, "eh_padded"))
      << xof_error_text(xof_get_error());
  for (const file_ptr &f : link.inputs)
    _xof_elf_eh_frame_free(xof_get_section_by_name(f.get(), ".eh_frame"));
  Output out(link.out_path);
  std::vector<uint8_t> frames = out.contents(".eh_frame");
  ASSERT_EQ(frames.size(), 68u);
  // a keeps its CIE and first FDE (40 bytes, aligned); b's FDE (20 bytes
  // at 40) grows by 4 so that what follows starts aligned.
  EXPECT_EQ(out.word(".eh_frame", 20), 16u);
  // The length word leaves out its own 4 bytes. It was 16 for a 20-byte record; at 20 the record
  // covers 24 bytes and ends at 64, a multiple of 8. The last 4 of the 68 bytes are the rest of
  // the added room.
  EXPECT_EQ(out.word(".eh_frame", 40), 20u);
  for (size_t i = 60; i < 64; ++i)
    EXPECT_EQ(frames[i], 0) << i;
}

TEST(EhFrameEdit, MalformedSectionIsLeftUnedited)
{
  file_ptr out(xof_openw(path_of("eh_bad_out"), "elf32-littlenios2"));
  ASSERT_TRUE(out && xof_set_format(out.get(), xof_format_object));
  xof_section *osec = xof_make_section(out.get(), ".eh_frame");
  LinkerDouble linker(out.get());
  for (const char *name : {"eh_bad_version", "eh_past_end"}) {
    EhInput in = eh_input(fixture(name), osec);
    // A fresh record for each fixture, with the table requested, so that its being switched off
    // can be put down to that fixture.
    xof_elf_eh_frame_hdr_info hdr{};
    hdr.table = true;
    EXPECT_FALSE(_xof_elf_eh_frame_edit_section(in.file.get(), &linker.info, in.eh, &hdr,
                                                nullptr, &in.cookie))
        << name;
    // A section that could not be parsed may hold FDEs that were not counted, and a search table
    // lacking them would mislead an unwinder, so the table is given up as a whole.
    EXPECT_FALSE(hdr.table) << name;
    EXPECT_EQ(in.eh->sec_info_type, XOF_SEC_INFO_NONE) << name;
    // Without edit data an offset maps to itself.
    EXPECT_EQ(_xof_elf_eh_frame_section_offset(out.get(), in.eh, 28), 28) << name;
  }
}

TEST(EhFrameHdr, ThreeFdesMakeA36ByteSortedHeader)
{
  // The inner block closes the output file before it is opened again for reading.
  const char *path = path_of("eh_hdr_out");
  {
    file_ptr out(xof_openw(path, "elf32-littlenios2"));
    ASSERT_TRUE(out && xof_set_format(out.get(), xof_format_object));
    xof_file *o = out.get();
    xof_section *eh = xof_make_section(o, ".eh_frame");
    xof_section *hdr = xof_make_section(o, ".eh_frame_hdr");
    for (xof_section *s : {eh, hdr}) {
      xof_set_section_flags(o, s, SEC_ALLOC | SEC_LOAD | SEC_HAS_CONTENTS | SEC_READONLY);
      s->output_section = s;
      s->alignment_power = 2;
    }
    xof_set_section_size(o, eh, 64);
    xof_set_section_size(o, hdr, 36);
    eh->vma = eh->lma = 0x1000;
    hdr->vma = hdr->lma = 0x2000;
    LinkerDouble linker(o);
    xof_elf_eh_frame_hdr_info info{};
    info.hdr_sec = hdr;
    info.table = true;
    info.fde_count = 3;
    // Each pair is a code address and the address of its FDE. They are given out of order so that
    // the result shows the writer sorting them by code address.
    xof_elf_eh_frame_hdr_info::pair pairs[3] = {
        {0x3000, 0x1020}, {0x2800, 0x1000}, {0x3100, 0x1030}};
    info.array = pairs;
    info.array_count = 3;
    EXPECT_TRUE(_xof_elf_eh_frame_hdr_size(o, &linker.info, &info));
    // 12 + 3 * 8 = 36. Sizing also records the section in the output's ELF data.
    EXPECT_EQ(hdr->cooked_size, 36u);
    EXPECT_EQ(elf_tdata(o)->eh_frame_hdr_section, hdr);
    std::vector<uint8_t> zeros(64);
    ASSERT_TRUE(xof_set_section_contents(o, eh, zeros.data(), 0, 64));
    EXPECT_TRUE(_xof_elf_eh_frame_hdr_write(o, &linker.info, &info));
  }
  Output back(path);
  std::vector<uint8_t> b = back.contents(".eh_frame_hdr");
  ASSERT_EQ(b.size(), 36u);
  EXPECT_EQ(std::vector<uint8_t>(b.begin(), b.begin() + 4),
            (std::vector<uint8_t>{1, 0x1b, 3, 0x3b}));
  EXPECT_EQ(back.word(".eh_frame_hdr", 4), 0x1000u - (0x2000u + 4));
  EXPECT_EQ(back.word(".eh_frame_hdr", 8), 3u);
  // Differences from the header's address 0x2000, sorted by code: 0x2800 gives 0x800, and its FDE
  // at 0x1000 gives -0x1000, which is 0xfffff000 in 32 bits. FDEs below the header thus come out
  // as negative values.
  uint32_t want[6] = {0x800, 0xfffff000u, 0x1000, 0xfffff020u, 0x1100, 0xfffff030u};
  for (int i = 0; i < 6; ++i)
    EXPECT_EQ(back.word(".eh_frame_hdr", 12 + 4 * i), want[i]) << i;
}

}  // namespace
