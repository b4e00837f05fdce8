// Driver of the ELF linker benchmark (tests/xof/elf_link_bench.py):
//   xof_elf_link_bench make N DIR   writes a.o and b.o: N symbols and
//                                   relocations in total, each function
//                                   calling the next one in the other object
//   xof_elf_link_bench link N DIR   links them into DIR/out (executable)
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "xof/elf_link.h"
#include "xof/nios2_elf32.h"
#include "xof/xof.h"

namespace {

// Stores little-endian, as put32 does. Neither checks the range: object() sizes the string for
// everything it writes.
void put16(std::string &b, size_t at, uint32_t v)
{
  b[at] = static_cast<char>(v), b[at + 1] = static_cast<char>(v >> 8);
}
void put32(std::string &b, size_t at, uint32_t v)
{
  for (int i = 0; i < 4; ++i)
    b[at + i] = static_cast<char>(v >> (8 * i));
}

std::string name(uint32_t i) { return "f" + std::to_string(i); }

// Object `part` (0 or 1) of k functions: f<i> for i of its parity, each a
// call of f<i+1> (defined by the other object).
std::string object(uint32_t k, uint32_t part)
{
  // With k = 4, part 0 gets f0 and f2 and part 1 gets f1 and f3, so every call crosses from one
  // object to the other.
  std::vector<uint32_t> mine;
  for (uint32_t i = part; i < k; i += 2)
    mine.push_back(i);
  uint32_t d = static_cast<uint32_t>(mine.size());
  const char shstr[] = "\0.text\0.rela.text\0.symtab\0.strtab\0.shstrtab";
  std::string strtab(1, '\0');
  std::vector<uint32_t> def_names, und_names;
  for (uint32_t i : mine) {
    def_names.push_back(static_cast<uint32_t>(strtab.size()));
    strtab += name(i) + '\0';
  }
  // The modulo closes the ring: the last function calls f0, so every callee has a definition.
  for (uint32_t i : mine) {
    und_names.push_back(static_cast<uint32_t>(strtab.size()));
    strtab += name((i + 1) % k) + '\0';
  }
  // The null symbol, then d definitions, then d undefined callees: function j is symbol 1 + j and
  // its callee is 1 + d + j.
  uint32_t nsym = 1 + 2 * d;
  // The parts follow the 52-byte ELF header without gaps. For d = 2, text is at 52, relocations at
  // 60, symbols at 84 and strings at 164.
  uint32_t text_off = 52, text_size = 4 * d;
  uint32_t rela_off = text_off + text_size, rela_size = 12 * d;
  uint32_t sym_off = rela_off + rela_size, sym_size = 16 * nsym;
  uint32_t str_off = sym_off + sym_size;
  uint32_t shs_off = str_off + static_cast<uint32_t>(strtab.size());
  // Strings can end at any offset, so the section headers are moved up to the next multiple of 4.
  // sizeof counts the literal's final NUL, which ends the last name.
  uint32_t sh_off = (shs_off + sizeof shstr + 3) & ~3u;
  std::string b(sh_off + 6 * 40, '\0');
  // The literal is split after \x7f because E is a hex digit and would be read as part of the
  // escape.
  std::memcpy(&b[0], "\x7f" "ELF\1\1\1\xff", 8);
  // A relocatable file for Nios II, with the section headers at sh_off: six of 40 bytes, and
  // number 5 holds their names.
  put16(b, 16, 1), put16(b, 18, 113), put32(b, 20, 1), put32(b, 32, sh_off);
  put16(b, 40, 52), put16(b, 46, 40), put16(b, 48, 6), put16(b, 50, 5);
  // The text itself stays zero, which on Nios II is a call with an empty target; the relocation
  // supplies the target.
  for (uint32_t j = 0; j < d; ++j) {
    size_t s = sym_off + 16 * (1 + j);
    put32(b, s, def_names[j]), put32(b, s + 4, 4 * j), put32(b, s + 8, 4);
    b[s + 12] = 0x12;  // global function
    put16(b, s + 14, 1);
    s = sym_off + 16 * (1 + d + j);
    // Value, size and section index stay zero, and section 0 is what makes the symbol undefined.
    put32(b, s, und_names[j]);
    b[s + 12] = 0x10;
    size_t r = rela_off + 12 * j;
    // The symbol index goes above the 8-bit type. The addend stays zero, so the call goes to the
    // start of the callee.
    put32(b, r, 4 * j), put32(b, r + 4, (1 + d + j) << 8 | R_NIOS2_CALL26);
  }
  std::memcpy(&b[str_off], strtab.data(), strtab.size());
  std::memcpy(&b[shs_off], shstr, sizeof shstr);
  // Leaves the address at offset 12 zero, as suits a relocatable file, and gives every section an
  // alignment of 4.
  auto shdr = [&](int i, uint32_t nm, uint32_t type, uint32_t flags, uint32_t off,
                  uint32_t size, uint32_t link, uint32_t info, uint32_t entsize) {
    size_t h = sh_off + 40 * i;
    put32(b, h, nm), put32(b, h + 4, type), put32(b, h + 8, flags), put32(b, h + 16, off);
    put32(b, h + 20, size), put32(b, h + 24, link), put32(b, h + 28, info);
    put32(b, h + 32, 4), put32(b, h + 36, entsize);
  };
  // The second argument is the name's offset in shstr: .text at 1, .rela.text at 7, .symtab at 18,
  // .strtab at 26 and .shstrtab at 34.
  shdr(1, 1, 1, 6, text_off, text_size, 0, 0, 0);
  // Link 3 is the symbol table the relocations use, and info 1 the section they apply to.
  shdr(2, 7, 4, 0, rela_off, rela_size, 3, 1, 12);
  // Link 4 is the string table. Info 1 is the first global symbol, as only the null symbol is
  // local.
  shdr(3, 18, 2, 0, sym_off, sym_size, 4, 1, 16);
  shdr(4, 26, 3, 0, str_off, static_cast<uint32_t>(strtab.size()), 0, 0, 0);
  shdr(5, 34, 3, 0, shs_off, sizeof shstr, 0, 0, 0);
  return b;
}

bool fail(const char *what)
{
  std::fprintf(stderr, "xof_elf_link_bench: %s: %s\n", what, xof_error_text(xof_get_error()));
  return false;
}

// The callbacks print nothing and return true, so no report stops the link.
bool yes_member(xof_link_info *, xof_file *, const char *) { return true; }
bool yes_undefined(xof_link_info *, const char *, xof_file *, xof_section *, xof_vma, bool)
{
  return true;
}
bool yes_overflow(xof_link_info *, const char *, const char *, int32_t, xof_file *,
                  xof_section *, xof_vma)
{
  return true;
}
bool yes_warning(xof_link_info *, const char *, const char *, xof_file *, xof_section *,
                 xof_vma)
{
  return true;
}

bool link(const std::string &dir, uint32_t k)
{
  xof_file *in[2];
  for (int i = 0; i < 2; ++i) {
    std::string path = dir + (i ? "/b.o" : "/a.o");
    // The name is copied because path is gone at the end of this turn, while the file stays open.
    in[i] = xof_openr(strdup(path.c_str()), "elf32-littlenios2");
    if (!in[i] || !xof_check_format(in[i], xof_format_object))
      return fail("cannot read an input");
  }
  std::string out_path = dir + "/out";
  xof_file *out = xof_openw(out_path.c_str(), "elf32-littlenios2");
  if (!out || !xof_set_format(out, xof_format_object))
    return fail("cannot write the output");
  xof_set_file_flags(out, EXEC_P);
  xof_link_callbacks callbacks{};
  callbacks.archive_member_needed = yes_member;
  callbacks.undefined_reference = yes_undefined;
  callbacks.field_overflow = yes_overflow;
  callbacks.symbol_warning = yes_warning;
  xof_link_info info{};
  info.flags = XOF_LINK_EXECUTABLE;
  info.callbacks = &callbacks;
  info.discard = 1;
  info.hash = out->target->link_hash_table_create(out);
  // The inputs form a list through link_next, in the order in which their text is placed below.
  info.input_files = in[0];
  in[0]->link_next = in[1];
  nios2_elf32_set_link_info(&info);
  for (xof_file *f : in)
    if (!f->target->link_add_symbols(f, &info))
      return fail("symbols not added");
  xof_section *text = xof_make_section(out, ".text");
  xof_set_section_flags(out, text, SEC_ALLOC | SEC_LOAD | SEC_HAS_CONTENTS | SEC_CODE);
  text->alignment_power = 2;
  uint32_t size = 0;
  // Each text goes right behind the one before. No padding is needed, as the sizes are multiples
  // of 4: with k = 4, a.o's is at 0, b.o's at 8, and the total is 16.
  for (xof_file *f : in) {
    xof_section *s = xof_get_section_by_name(f, ".text");
    s->output_section = text;
    s->output_offset = size;
    xof_link_order *l = xof_new_link_order(out, text);
    l->type = lo_indirect;
    l->offset = size;
    l->size = s->raw_size;
    l->u.indirect.section = s;
    size += s->raw_size;
  }
  xof_set_section_size(out, text, size);
  // The address has to be set before the final link, which computes the call targets from it.
  text->vma = text->lma = 0x1000;
  if (!out->target->final_link(out, &info))
    return fail("final link failed");
  // Closing can still fail to write the output, so its result counts as part of the link.
  if (!xof_close(out))
    return fail("output not written");
  _xof_link_hash_table_free(info.hash);
  for (xof_file *f : in)
    xof_close(f);
  (void)k;
  return true;
}

}  // namespace

int main(int argc, char **argv)
{
  if (argc != 4)
    return 2;
  uint32_t n = static_cast<uint32_t>(std::strtoul(argv[2], nullptr, 10));
  // 3k comes to about n; for n = 1000, k is 333. At least 2, so that each object has a function.
  uint32_t k = n / 3 < 2 ? 2 : n / 3;  // 2k symbols and k relocations
  std::string dir = argv[3];
  if (std::strcmp(argv[1], "make") == 0) {
    for (uint32_t part = 0; part < 2; ++part) {
      std::ofstream out(dir + (part ? "/b.o" : "/a.o"), std::ios::binary);
      out << object(k, part);
      // Flushing here brings a failed write to light; the destructor would close the file without
      // reporting it.
      if (!out.flush())
        return 1;
    }
    return 0;
  }
  if (std::strcmp(argv[1], "link") == 0)
    return link(dir, k) ? 0 : 1;
  return 2;
}
