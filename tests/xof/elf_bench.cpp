// Driver of the ELF reading benchmark (tests/xof/elf_bench.py):
//   xof_elf_bench make N FILE   writes an object of N symbols and relocations
//   xof_elf_bench read N FILE   recognises and reads it, as a program would
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "xof/elf.h"
#include "xof/xof.h"

namespace {

// Builds a synthetic 32-bit little-endian ELF object in memory and writes it out, or opens such a
// file and reads its symbols and relocations through the library. The two modes are separate runs,
// so the cost of making the input stays out of the reading time. Both need the same N: the reader
// compares the counts it gets with N, and the exit status tells the calling script whether they
// agreed.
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
  // The name offsets given to shdr below are positions in this string: ".text" is at 1, ".symtab"
  // at 7, ".strtab" at 15, ".rela.text" at 23 and ".shstrtab" at 34. Changing a name moves those
  // after it.
  const char shstr[] = "\0.text\0.symtab\0.strtab\0.rela.text\0.shstrtab";
  const uint32_t text_size = 4 * n;
  std::string strtab(1, '\0');
  std::vector<uint32_t> name_off(n);
  for (uint32_t i = 0; i < n; ++i) {
    name_off[i] = static_cast<uint32_t>(strtab.size());
    strtab += "f" + std::to_string(i);
    strtab += '\0';
  }
  // The parts are laid end to end after the 52-byte ELF header, so each offset depends on the size
  // of the part before.
  uint32_t text_off = 52;
  uint32_t sym_off = text_off + text_size;
  // One entry more than n, for the null symbol that opens an ELF symbol table.
  uint32_t sym_size = 16 * (n + 1);
  uint32_t str_off = sym_off + sym_size;
  uint32_t rel_off = str_off + static_cast<uint32_t>(strtab.size());
  // The string table can have any length, so the offset is rounded up to a multiple of 4. With n =
  // 2 it goes from 115 to 116.
  rel_off = (rel_off + 3) & ~3u;
  uint32_t rel_size = 12 * n;
  uint32_t shs_off = rel_off + rel_size;
  uint32_t sh_off = (shs_off + sizeof shstr + 3) & ~3u;
  // The zero fill already supplies the null section header, the null symbol and the padding.
  std::string b(sh_off + 6 * 40, '\0');
  // The literal is split after \x7f because the E that follows would otherwise be read as another
  // hex digit.
  std::memcpy(&b[0], "\x7f" "ELF\1\1\1\xff", 8);
  put16(b, 16, 1), put16(b, 18, 113), put32(b, 20, 1), put32(b, 32, sh_off);
  // Header size 52, section header size 40, 6 section headers, and the section names in section 5.
  put16(b, 40, 52), put16(b, 46, 40), put16(b, 48, 6), put16(b, 50, 5);
  for (uint32_t i = 0; i < n; ++i) {
    size_t s = sym_off + 16 * (i + 1);
    put32(b, s, name_off[i]), put32(b, s + 4, 4 * i), put32(b, s + 8, 4);
    b[s + 12] = 0x12, put16(b, s + 14, 1);
    size_t r = rel_off + 12 * i;
    // The symbol index sits above the low 8 bits, which hold the relocation type. Index i + 1
    // skips the null symbol, so the first entry is 0x104.
    put32(b, r, 4 * i), put32(b, r + 4, ((i + 1) << 8) | 4);
  }
  std::memcpy(&b[str_off], strtab.data(), strtab.size());
  std::memcpy(&b[shs_off], shstr, sizeof shstr);
  auto shdr = [&](int i, uint32_t name, uint32_t type, uint32_t flags, uint32_t off, uint32_t size,
                  uint32_t link, uint32_t info, uint32_t entsize) {
    size_t h = sh_off + 40 * i;
    put32(b, h, name), put32(b, h + 4, type), put32(b, h + 8, flags), put32(b, h + 16, off);
    put32(b, h + 20, size), put32(b, h + 24, link), put32(b, h + 28, info);
    put32(b, h + 32, 4), put32(b, h + 36, entsize);
  };
  shdr(1, 1, SHT_PROGBITS, SHF_ALLOC | SHF_EXECINSTR, text_off, text_size, 0, 0, 0);
  // Link 3 names the string table. Info 1 is the index of the first global symbol, as only the
  // null symbol is local.
  shdr(2, 7, SHT_SYMTAB, 0, sym_off, sym_size, 3, 1, 16);
  shdr(3, 15, SHT_STRTAB, 0, str_off, static_cast<uint32_t>(strtab.size()), 0, 0, 0);
  shdr(4, 23, SHT_RELA, 0, rel_off, rel_size, 2, 1, 12);
  shdr(5, 34, SHT_STRTAB, 0, shs_off, sizeof shstr, 0, 0, 0);
  return b;
}

bool read_object(const char *path, uint32_t n)
{
  xof_file *f = xof_openr(path, nullptr);
  if (!f || !xof_check_format(f, xof_format_object)) {
    std::fprintf(stderr, "xof_elf_bench: %s: not read as an object\n", path);
    return false;
  }
  long bound = f->target->get_symtab_upper_bound(f);
  // The bound is in bytes, and a negative one, meaning failure, counts as zero.
  std::vector<xof_symbol *> syms(static_cast<size_t>(bound > 0 ? bound : 0) / sizeof(xof_symbol *) + 1);
  long count = f->target->read_symtab(f, syms.data());
  xof_section *text = xof_get_section_by_name(f, ".text");
  // Stays -1 if there is no .text, which can't equal n and so is reported below.
  long relocs_read = -1;
  if (text) {
    std::vector<xof_reloc *> relocs(static_cast<size_t>(xof_get_reloc_upper_bound(f, text)) /
                                    sizeof(xof_reloc *));
    relocs_read = xof_read_relocs(f, text, relocs.data(), syms.data());
  }
  xof_close(f);
  if (count != long(n) || relocs_read != long(n)) {
    std::fprintf(stderr, "xof_elf_bench: %s: %ld symbols and %ld relocations, expected %u of each\n",
                 path, count, relocs_read, n);
    return false;
  }
  return true;
}

}  // namespace

int main(int argc, char **argv)
{
  if (argc != 4 || (std::strcmp(argv[1], "make") && std::strcmp(argv[1], "read"))) {
    std::fprintf(stderr, "usage: xof_elf_bench make|read N FILE\n");
    return 2;
  }
  uint32_t n = static_cast<uint32_t>(std::strtoul(argv[2], nullptr, 10));
  if (!std::strcmp(argv[1], "make")) {
    std::ofstream out(argv[3], std::ios::binary);
    out << big_object(n);
    // Flushing here lets a failed write show in the exit status, before the destructor would hide
    // it.
    return out.flush() ? 0 : 1;
  }
  return read_object(argv[3], n) ? 0 : 1;
}
