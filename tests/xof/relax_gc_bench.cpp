// Driver of the relaxation and section-removal benchmark
// (tests/xof/relax_gc_bench.py):
//   xof_relax_gc_bench make N DIR    writes DIR/a.o: N CJMP sequences spread
//                                    over code sections, each branching to
//                                    the start of the next section; the
//                                    sections of the second half form a
//                                    chain nothing kept reaches
//   xof_relax_gc_bench relax N DIR   links it with one relaxation round
//   xof_relax_gc_bench gc N DIR      links it removing unreferenced sections
#include <algorithm>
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

void put16(std::string &b, size_t at, uint32_t v)
{
  b[at] = static_cast<char>(v), b[at + 1] = static_cast<char>(v >> 8);
}
void put32(std::string &b, size_t at, uint32_t v)
{
  for (int i = 0; i < 4; ++i)
    b[at + i] = static_cast<char>(v >> (8 * i));
}

// Sequences per section: a fixed count, so that the sections grow with N as
// the sequences do (a capped count would hide work per section).  512
// sequences keep a section within a branch's reach of the next one.  Past
// 32,000 sections the count grows instead: the object numbers its sections
// in 16 bits, and a fast machine takes the removal row that far.
uint32_t per_section(uint32_t n) { return std::max<uint32_t>(512, (n + 31999) / 32000); }

std::string object(uint32_t n)
{
  uint32_t per = per_section(n);
  uint32_t sections = (n + per - 1) / per;
  if (sections < 2)
    sections = 2;
  const char shstr[] = "\0.text\0.rela.text\0.symtab\0.strtab\0.shstrtab";
  std::string strtab(1, '\0');
  std::vector<uint32_t> names;
  for (uint32_t i = 0; i < sections; ++i) {
    names.push_back(static_cast<uint32_t>(strtab.size()));
    strtab += (i == 0 ? std::string("_start") : "f" + std::to_string(i)) + '\0';
  }
  uint32_t text_size = 16 * per, rela_size = 12 * per;
  uint32_t body = text_size + rela_size;
  uint32_t nsym = 1 + sections;
  uint32_t sym_off = 52 + sections * body;
  uint32_t str_off = sym_off + 16 * nsym;
  uint32_t shs_off = str_off + static_cast<uint32_t>(strtab.size());
  uint32_t sh_off = (shs_off + sizeof shstr + 3) & ~3u;
  uint32_t shnum = 1 + 2 * sections + 3;
  uint32_t symtab = 1 + 2 * sections;
  std::string b(sh_off + shnum * 40, '\0');
  std::memcpy(&b[0], "\x7f" "ELF\1\1\1\xff", 8);
  put16(b, 16, 1), put16(b, 18, 113), put32(b, 20, 1), put32(b, 32, sh_off);
  put16(b, 40, 52), put16(b, 46, 40), put16(b, 48, static_cast<uint16_t>(shnum));
  put16(b, 50, static_cast<uint16_t>(symtab + 2));
  auto shdr = [&](uint32_t i, uint32_t nm, uint32_t type, uint32_t flags, uint32_t off,
                  uint32_t size, uint32_t link, uint32_t info, uint32_t entsize) {
    size_t h = sh_off + 40 * size_t{i};
    put32(b, h, nm), put32(b, h + 4, type), put32(b, h + 8, flags), put32(b, h + 16, off);
    put32(b, h + 20, size), put32(b, h + 24, link), put32(b, h + 28, info);
    put32(b, h + 32, 4), put32(b, h + 36, entsize);
  };
  uint32_t half = sections / 2;
  for (uint32_t i = 0; i < sections; ++i) {
    uint32_t text_off = 52 + i * body, rela_off = text_off + text_size;
    // The first half chains to the next section; the second half too, but
    // its last section closes a loop back into it and nothing enters it.
    uint32_t target = i + 1 == half ? 0 : i + 1 == sections ? half : i + 1;
    for (uint32_t j = 0; j < per; ++j) {
      size_t w = text_off + 16 * j;
      put32(b, w, 0x10c0031e);  // bne r2, r3, +12
      put32(b, w + 4, 0x00400034), put32(b, w + 8, 0x08400014), put32(b, w + 12, 0x0800683a);
      size_t r = rela_off + 12 * j;
      put32(b, r, 16 * j + 4), put32(b, r + 4, (1 + target) << 8 | R_NIOS2_CJMP);
    }
    shdr(1 + 2 * i, 1, 1, 6, text_off, text_size, 0, 0, 0);
    shdr(2 + 2 * i, 7, 4, 0, rela_off, rela_size, symtab, 1 + 2 * i, 12);
    size_t s = sym_off + 16 * (1 + i);
    put32(b, s, names[i]);
    b[s + 12] = 0x12;  // global function
    put16(b, s + 14, 1 + 2 * i);
  }
  shdr(symtab, 18, 2, 0, sym_off, 16 * nsym, symtab + 1, 1, 16);
  shdr(symtab + 1, 26, 3, 0, str_off, static_cast<uint32_t>(strtab.size()), 0, 0, 0);
  shdr(symtab + 2, 34, 3, 0, shs_off, sizeof shstr, 0, 0, 0);
  std::memcpy(&b[str_off], strtab.data(), strtab.size());
  std::memcpy(&b[shs_off], shstr, sizeof shstr);
  return b;
}

bool fail(const char *what)
{
  std::fprintf(stderr, "xof_relax_gc_bench: %s: %s\n", what, xof_error_text(xof_get_error()));
  return false;
}

bool link(const std::string &dir, bool gc)
{
  std::string path = dir + "/a.o";
  xof_file *in = xof_openr(strdup(path.c_str()), "elf32-littlenios2");
  if (!in || !xof_check_format(in, xof_format_object))
    return fail("cannot read the input");
  std::string out_path = dir + "/out";
  xof_file *out = xof_openw(out_path.c_str(), "elf32-littlenios2");
  if (!out || !xof_set_format(out, xof_format_object))
    return fail("cannot write the output");
  xof_set_file_flags(out, EXEC_P);
  xof_link_info info{};
  info.flags = XOF_LINK_EXECUTABLE;
  info.callbacks = &xof_accepting_link_callbacks;
  info.discard = 1;
  info.hash = out->target->link_hash_table_create(out);
  info.input_files = in;
  nios2_elf32_set_link_info(&info);
  if (!in->target->link_add_symbols(in, &info))
    return fail("symbols not added");
  if (gc) {
    xof_section *first = xof_get_section_by_name(in, ".text");
    if (!first)
      return fail("no .text in the input");
    first->flags |= SEC_KEEP;
    if (!out->target->gc_sections(out, &info))
      return fail("removal failed");
  }
  xof_section *text = xof_make_section(out, ".text");
  xof_set_section_flags(out, text, SEC_ALLOC | SEC_LOAD | SEC_HAS_CONTENTS | SEC_CODE);
  text->alignment_power = 2;
  uint32_t size = 0;
  for (xof_section *s = in->sections; s; s = s->next) {
    if (!(s->flags & SEC_CODE) || (s->flags & SEC_EXCLUDE))
      continue;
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
  text->vma = text->lma = 0x1000;
  if (!gc)
    for (xof_section *s = in->sections; s; s = s->next) {
      bool again = false;
      if (s->output_section && !in->target->relax_section(in, s, &info, &again))
        return fail("relaxation failed");
    }
  if (!out->target->final_link(out, &info))
    return fail("final link failed");
  if (!xof_close(out))
    return fail("output not written");
  _xof_link_hash_table_free(info.hash);
  xof_close(in);
  return true;
}

}  // namespace

int main(int argc, char **argv)
{
  if (argc != 4)
    return 2;
  uint32_t n = static_cast<uint32_t>(std::strtoul(argv[2], nullptr, 10));
  std::string dir = argv[3];
  if (std::strcmp(argv[1], "make") == 0) {
    std::ofstream out(dir + "/a.o", std::ios::binary);
    out << object(n);
    return out.flush() ? 0 : 1;
  }
  if (std::strcmp(argv[1], "relax") == 0 || std::strcmp(argv[1], "gc") == 0)
    return link(dir, std::strcmp(argv[1], "gc") == 0) ? 0 : 1;
  return 2;
}
