// ELF record conversion, the special-section table, the ELF hash and the
// architecture setter.
#include <cstring>

#include "tests/xof/elf_test_util.h"

using namespace elftest;

namespace {

// A file of each byte order; conversion only needs its target.
struct Orders : testing::Test {
  // Neither file goes through format recognition, so the target named here alone decides the byte
  // order. A failed assertion in SetUp keeps the test body from running, so the tests never see a
  // null file.
  void SetUp() override
  {
    little = open_fixture("t_o", "elf32-littlenios2");
    big = open_fixture("big_m2", "elf32-big");
    ASSERT_TRUE(little && big);
  }
  file_ptr little, big;
};

// Compares every byte, pointer members and padding included. A member that the reading side leaves
// at zero is noticed only if the written value was not zero.
template <typename T> bool same(const T &a, const T &b) { return std::memcmp(&a, &b, sizeof a) == 0; }

TEST_F(Orders, EveryRecordRoundTrips)
{
  for (xof_file *f : {little.get(), big.get()}) {
    SCOPED_TRACE(f->target->target_name);
    uint8_t ext[64];

    elf_internal_header h{}, h2{};
    std::memcpy(h.e_ident, "\x7f" "ELF\1\2\1", 7);
    h.e_entry = 0x80001000, h.e_phoff = 52, h.e_shoff = 0x1234, h.e_version = 1;
    h.e_flags = 0x11, h.e_type = 2, h.e_machine = 113, h.e_ehsize = 52, h.e_phentsize = 32;
    h.e_phnum = 3, h.e_shentsize = 40, h.e_shnum = 9, h.e_shstrndx = 8;
    xof_elf32_swap_ehdr_out(f, &h, ext);
    xof_elf32_swap_ehdr_in(f, ext, &h2);
    EXPECT_TRUE(same(h, h2));
    // The value 2 fills one of the two e_type bytes and leaves the other 0, so the sum holds in
    // either order. The next check pins the order: 02 00 in a little-endian file, 00 02 in a
    // big-endian one.
    EXPECT_EQ(ext[16] + ext[17], 2);  // e_type in the file's order
    EXPECT_EQ(ext[f == big.get() ? 17 : 16], 2);

    elf_internal_section_header s{}, s2{};
    s.sh_name = 1, s.sh_type = 4, s.sh_flags = 0x10000003, s.sh_addr = 0xfffffff0;
    s.sh_size = 12, s.sh_entsize = 12, s.sh_link = 5, s.sh_info = 1, s.sh_offset = 0x70;
    s.sh_addralign = 4;
    xof_elf32_swap_shdr_out(f, &s, ext);
    xof_elf32_swap_shdr_in(f, ext, &s2);
    EXPECT_TRUE(same(s, s2));

    elf_internal_program_header p{1, 0x80000005, 0x74, 0x1000, 0x2000, 0x10, 0x20, 4}, p2{};
    xof_elf32_swap_phdr_out(f, &p, ext);
    xof_elf32_swap_phdr_in(f, ext, &p2);
    EXPECT_TRUE(same(p, p2));

    // Section index 0x12345 does not fit the 16-bit field at offset 14, so that field gets the
    // escape 0xffff and the real index travels in the separate word.
    elf_internal_symbol y{0x100, 8, 3, 0x12, 2, 0x12345}, y2{};
    uint8_t word[4];
    ASSERT_TRUE(xof_elf32_swap_symbol_out(f, &y, ext, word));
    EXPECT_EQ(f->target->header_get_16(ext + 14), 0xffffu);
    ASSERT_TRUE(xof_elf32_swap_symbol_in(f, ext, word, &y2));
    EXPECT_TRUE(same(y, y2));
    xof_set_error(xof_error_none);
    // With the escape in the record and no extra word there is nothing to take the index from, so
    // reading must fail. Writing such an index without the word fails too.
    EXPECT_FALSE(xof_elf32_swap_symbol_in(f, ext, nullptr, &y2));
    EXPECT_EQ(xof_get_error(), xof_error_wrong_format);
    EXPECT_FALSE(xof_elf32_swap_symbol_out(f, &y, ext, nullptr));
    // 0xfff1 is the reserved ELF index SHN_ABS. It fits 16 bits as it is, so no extra word is
    // needed in either direction.
    y.st_shndx = 0xfff1;
    ASSERT_TRUE(xof_elf32_swap_symbol_out(f, &y, ext, nullptr));
    ASSERT_TRUE(xof_elf32_swap_symbol_in(f, ext, nullptr, &y2));
    EXPECT_EQ(y2.st_shndx, 0xfff1u);

    // The symbol index 7 sits above the low byte and the type 11 in it. The addend -4 is stored as
    // 0xfffffffc and must come back negative.
    elf_internal_reloc r{0x10, (7 << 8) | 11, -4}, r2{};
    xof_elf32_swap_rela_out(f, &r, ext);
    EXPECT_EQ(f->target->header_get_32(ext + 8), 0xfffffffcu);
    xof_elf32_swap_rela_in(f, ext, &r2);
    EXPECT_TRUE(same(r, r2));
    EXPECT_EQ(r2.r_addend, -4);
    // A REL record has no addend field. r2 still holds -4 from the read above, so the 0 expected
    // below shows that the reader clears it.
    xof_elf32_swap_rel_out(f, &r, ext);
    xof_elf32_swap_rel_in(f, ext, &r2);
    EXPECT_EQ(r2.r_offset, r.r_offset);
    EXPECT_EQ(r2.r_info, r.r_info);
    EXPECT_EQ(r2.r_addend, 0);

    elf_internal_dyn d{0x6ffffffe, 0x1234}, d2{};
    xof_elf32_swap_dyn_out(f, &d, ext);
    xof_elf32_swap_dyn_in(f, ext, &d2);
    EXPECT_TRUE(same(d, d2));

    elf_internal_verdef vd{1, 1, 2, 1, 0x12345678, 20, 28, nullptr, nullptr, nullptr, nullptr, 0},
        vd2{};
    xof_elf_swap_verdef_out(f, &vd, ext);
    xof_elf_swap_verdef_in(f, ext, &vd2);
    EXPECT_TRUE(same(vd, vd2));
    elf_internal_verdaux va{5, 8, nullptr, nullptr}, va2{};
    xof_elf_swap_verdaux_out(f, &va, ext);
    xof_elf_swap_verdaux_in(f, ext, &va2);
    EXPECT_TRUE(same(va, va2));
    elf_internal_verneed vn{1, 2, 9, 16, 0, nullptr, nullptr, nullptr, nullptr}, vn2{};
    xof_elf_swap_verneed_out(f, &vn, ext);
    xof_elf_swap_verneed_in(f, ext, &vn2);
    EXPECT_TRUE(same(vn, vn2));
    elf_internal_vernaux na{0x1234, 2, 3, 7, 16, nullptr, nullptr}, na2{};
    xof_elf_swap_vernaux_out(f, &na, ext);
    xof_elf_swap_vernaux_in(f, ext, &na2);
    EXPECT_TRUE(same(na, na2));
    uint16_t v = 0;
    xof_elf_swap_versym_out(f, 0x8003, ext);
    xof_elf_swap_versym_in(f, ext, &v);
    EXPECT_EQ(v, 0x8003);
  }
}

// ELF keeps counts that are too large in section header zero: 70000 sections leave 0 in e_shnum
// (offset 48), and string table index 0x10005 leaves 0xffff in e_shstrndx (offset 50). 0xfeff,
// just below the reserved range at 0xff00, is still written directly.
TEST_F(Orders, FileHeaderOutKeepsLargeCountsForHeaderZero)
{
  elf_internal_header h{};
  h.e_shnum = 70000;
  h.e_shstrndx = 0x10005;
  uint8_t ext[52];
  xof_elf32_swap_ehdr_out(little.get(), &h, ext);
  EXPECT_EQ(xof_getl16(ext + 48), 0u);
  EXPECT_EQ(xof_getl16(ext + 50), 0xffffu);
  h.e_shnum = 0xfeff;
  h.e_shstrndx = 0xfeff;
  xof_elf32_swap_ehdr_out(little.get(), &h, ext);
  EXPECT_EQ(xof_getl16(ext + 48), 0xfeffu);
  EXPECT_EQ(xof_getl16(ext + 50), 0xfeffu);
}

// The rows pair names with near misses. ".data.rel" matches as ".data" plus a dotted tail while
// ".datax" does not; ".relafoo" matches without a dot, but ".relx" does not.
TEST(ElfTables, SpecialSectionAttributes)
{
  file_ptr f = object("t_o");
  ASSERT_TRUE(f);
  struct row {
    const char *name;
    uint32_t type;  // 0: no row
    uint32_t flags;
  } rows[] = {
      {".data.rel", SHT_PROGBITS, SHF_ALLOC | SHF_WRITE},
      {".data", SHT_PROGBITS, SHF_ALLOC | SHF_WRITE},
      {".datax", 0, 0},
      {".rel.dyn", SHT_REL, 0},
      {".relx", 0, 0},
      {".rela.text", SHT_RELA, 0},
      {".relafoo", SHT_RELA, 0},
      {".notes", SHT_NOTE, 0},
      {".stabstr", SHT_STRTAB, 0},
      {".stab.exclstr", SHT_STRTAB, 0},
      {".stab", 0, 0},
      {".text.hot", SHT_PROGBITS, SHF_ALLOC | SHF_EXECINSTR},
      {".tbss", SHT_NOBITS, SHF_ALLOC | SHF_WRITE | SHF_TLS},
      {".debug_info", SHT_PROGBITS, 0},
      {".gnu.version_r", SHT_GNU_verneed, 0},
  };
  for (const row &r : rows) {
    SCOPED_TRACE(r.name);
    const xof_elf_special_section *s = xof_elf_special_section_attributes(f.get(), r.name);
    if (r.type == 0) {
      EXPECT_EQ(s, nullptr);
      continue;
    }
    ASSERT_NE(s, nullptr);
    EXPECT_EQ(s->type, r.type);
    EXPECT_EQ(s->attributes, r.flags);
  }
  EXPECT_EQ(xof_elf_special_section_attributes(f.get(), nullptr), nullptr);
}

TEST(ElfTables, NewSectionsGetTheirSpecialType)
{
  file_ptr f = object("t_o");
  ASSERT_TRUE(f);
  xof_section *s = xof_make_section(f.get(), ".bss.x");
  ASSERT_NE(s, nullptr);
  EXPECT_EQ(elf_section_data(s)->header.sh_type, uint32_t{SHT_NOBITS});
  EXPECT_TRUE(s->use_rela_p);
  xof_section *t = xof_make_section(f.get(), "mine");
  EXPECT_EQ(elf_section_data(t)->header.sh_type, uint32_t{SHT_NULL});
}

TEST(ElfTables, StandardHash)
{
  EXPECT_EQ(xof_elf_hash(""), 0u);
  // Six characters stay below bit 28, so this value is the plain sum of the shifted letters. Ten
  // characters push bits into the top four, which the hash folds back and clears, so the next
  // value covers that step.
  EXPECT_EQ(xof_elf_hash("printf"), 0x077905a6u);
  EXPECT_EQ(xof_elf_hash("abcdefghij"), 0x0abaa66au);
}

TEST(ElfTables, ArchitectureOfANiosFile)
{
  file_ptr f = object("t_o");
  ASSERT_TRUE(f);
  EXPECT_TRUE(xof_elf_set_arch_mach(f.get(), 0, 0));
  EXPECT_TRUE(xof_elf_set_arch_mach(f.get(), 61, 0));
  EXPECT_EQ(xof_get_arch(f.get()), 61);
  // A refused architecture must leave the one set before in place.
  EXPECT_FALSE(xof_elf_set_arch_mach(f.get(), 7, 0));
  EXPECT_EQ(xof_get_arch(f.get()), 61);
  EXPECT_EQ(xof_get_arch_size(f.get()), 32);
  EXPECT_EQ(xof_get_sign_extend_vma(f.get()), 0);
}

}  // namespace
