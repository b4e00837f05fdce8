// Reading grows linearly: an object with twice the symbols and relocations
// takes at most 2.5 times as long to recognise and read.
#include <algorithm>
#include <sys/resource.h>
#include <cstring>

#include "tests/xof/elf_test_util.h"

using namespace elftest;

namespace {

// Times the library on two generated ELF objects, one with twice the symbols and relocations of
// the other, and fails if the larger takes out of proportion longer. The objects are built in
// memory by big_object() and written to the fixture directory before any timing starts.
// read_seconds() then does one complete open, recognise, read and close, and checks the counts as
// it goes, so a reader that skips work can't pass as a fast one.
void put16(std::string &b, size_t at, uint32_t v)
{
  b[at] = static_cast<char>(v), b[at + 1] = static_cast<char>(v >> 8);
}
void put32(std::string &b, size_t at, uint32_t v)
{
  for (int i = 0; i < 4; ++i)
    b[at + i] = static_cast<char>(v >> (8 * i));
}

// .text, .symtab with n global functions, .strtab, .rela.text with n
// relocations (one per symbol), .shstrtab.
std::string big_object(uint32_t n)
{
  // The literal's own final NUL ends the last name, and sizeof counts it, so the table is 44 bytes
  // long.
  const char shstr[] = "\0.text\0.symtab\0.strtab\0.rela.text\0.shstrtab";
  const uint32_t text_size = 4 * n;
  // Offset 0 must hold an empty name, which the null symbol uses, so the first function name
  // starts at 1.
  std::string strtab(1, '\0');
  std::vector<uint32_t> name_off(n);
  for (uint32_t i = 0; i < n; ++i) {
    name_off[i] = static_cast<uint32_t>(strtab.size());
    strtab += "f" + std::to_string(i);
    strtab += '\0';
  }
  // Each symbol costs 4 bytes of text, 16 of symbol table and 12 of relocation, plus its name, so
  // the file grows nearly in step with n.
  uint32_t text_off = 52;
  uint32_t sym_off = text_off + text_size;
  uint32_t sym_size = 16 * (n + 1);
  uint32_t str_off = sym_off + sym_size;
  uint32_t rel_off = str_off + static_cast<uint32_t>(strtab.size());
  rel_off = (rel_off + 3) & ~3u;
  uint32_t rel_size = 12 * n;
  uint32_t shs_off = rel_off + rel_size;
  uint32_t sh_off = (shs_off + sizeof shstr + 3) & ~3u;
  std::string b(sh_off + 6 * 40, '\0');
  std::memcpy(&b[0], "\x7f" "ELF\1\1\1\xff", 8);
  put16(b, 16, 1), put16(b, 18, 113), put32(b, 20, 1), put32(b, 32, sh_off);
  put16(b, 40, 52), put16(b, 46, 40), put16(b, 48, 6), put16(b, 50, 5);
  for (uint32_t i = 0; i < n; ++i) {
    size_t s = sym_off + 16 * (i + 1);
    put32(b, s, name_off[i]), put32(b, s + 4, 4 * i), put32(b, s + 8, 4);
    // 0x12 marks a global function, and the 1 places it in section 1, .text.
    b[s + 12] = 0x12, put16(b, s + 14, 1);
    size_t r = rel_off + 12 * i;
    // Relocation i lies at the start of function i and refers to that function's own symbol, so
    // the whole symbol table gets used.
    put32(b, r, 4 * i), put32(b, r + 4, ((i + 1) << 8) | 4);
  }
  std::memcpy(&b[str_off], strtab.data(), strtab.size());
  std::memcpy(&b[shs_off], shstr, sizeof shstr);
  // The address field, at offset 12 of the header, is left at zero, and the alignment is 4 for
  // every section written here.
  auto shdr = [&](int i, uint32_t name, uint32_t type, uint32_t flags, uint32_t off, uint32_t size,
                  uint32_t link, uint32_t info, uint32_t entsize) {
    size_t h = sh_off + 40 * i;
    put32(b, h, name), put32(b, h + 4, type), put32(b, h + 8, flags), put32(b, h + 16, off);
    put32(b, h + 20, size), put32(b, h + 24, link), put32(b, h + 28, info);
    put32(b, h + 32, 4), put32(b, h + 36, entsize);
  };
  shdr(1, 1, SHT_PROGBITS, SHF_ALLOC | SHF_EXECINSTR, text_off, text_size, 0, 0, 0);
  shdr(2, 7, SHT_SYMTAB, 0, sym_off, sym_size, 3, 1, 16);
  shdr(3, 15, SHT_STRTAB, 0, str_off, static_cast<uint32_t>(strtab.size()), 0, 0, 0);
  // Link 2 gives the symbol table the entries index into, and info 1 the section they apply to.
  shdr(4, 23, SHT_RELA, 0, rel_off, rel_size, 2, 1, 12);
  shdr(5, 34, SHT_STRTAB, 0, shs_off, sizeof shstr, 0, 0, 0);
  return b;
}

// User processor time: other processes on the machine disturb it less than
// elapsed time, and the kernel's page-fault handling not at all.
double user_seconds()
{
  rusage ru{};
  getrusage(RUSAGE_SELF, &ru);
  // Whole seconds and microseconds are joined into one number, so that two readings can be
  // subtracted.
  return static_cast<double>(ru.ru_utime.tv_sec) + ru.ru_utime.tv_usec / 1e6;
}

double read_seconds(const std::string &path, uint32_t n)
{
  double t0 = user_seconds();
  xof_file *f = xof_openr(path.c_str(), nullptr);
  EXPECT_TRUE(f && xof_check_format(f, xof_format_object));
  std::vector<xof_symbol *> syms = symbols(f);
  // The list holds one entry beyond the n symbols.
  EXPECT_EQ(syms.size(), size_t{n} + 1);
  xof_section *text = xof_get_section_by_name(f, ".text");
  // The bound is in bytes, so it is divided by the pointer size to get the number of slots.
  std::vector<xof_reloc *> relocs(static_cast<size_t>(xof_get_reloc_upper_bound(f, text)) /
                                  sizeof(xof_reloc *));
  EXPECT_EQ(xof_read_relocs(f, text, relocs.data(), syms.data()), long(n));
  xof_close(f);
  return user_seconds() - t0;
}

TEST(ElfBench, TwiceTheSymbolsAndRelocationsTakeAtMostTwoAndAHalfTimesAsLong)
{
  std::string half = fixture_dir() + "/bench_half.o";
  std::string full = fixture_dir() + "/bench_full.o";
  {
    // Each stream is a temporary that is closed at the end of its statement, so both files are
    // complete before the first read.
    std::ofstream(half, std::ios::binary) << big_object(500000);
    std::ofstream(full, std::ios::binary) << big_object(1000000);
  }
  // Medians of interleaved runs, which a busy machine sways least.
  std::vector<double> halves, fulls;
  // Taking turns means that a slow spell on the machine falls on both sizes alike.
  for (int i = 0; i < 5; ++i) {
    halves.push_back(read_seconds(half, 500000));
    fulls.push_back(read_seconds(full, 1000000));
  }
  std::sort(halves.begin(), halves.end());
  std::sort(fulls.begin(), fulls.end());
  // After sorting, index 2 is the middle of the five runs, so these are medians and not the
  // fastest times.
  double best_half = halves[2], best_full = fulls[2];
  RecordProperty("half_seconds", std::to_string(best_half));
  RecordProperty("full_seconds", std::to_string(best_full));
  // Linear growth gives a ratio of about 2 and quadratic growth about 4, so 2.5 leaves a quarter
  // for noise and still catches the latter.
  EXPECT_LE(best_full, 2.5 * best_half) << best_half << " s for 0.5M, " << best_full << " s for 1M";
}

}  // namespace
