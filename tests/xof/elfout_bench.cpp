// Driver of the ELF output benchmark (tests/xof/elfout_bench.py):
//   xof_elfout_bench N FILE
// writes an object of N symbols (a third of them local), N relocations and
// N/10 sections through the library's public calls.
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "xof/elf_out.h"
#include "xof/error.h"
#include "xof/reloc.h"
#include "xof/section.h"
#include "xof/xof.h"

namespace {

constexpr uint32_t CONTENTS = SEC_ALLOC | SEC_LOAD | SEC_HAS_CONTENTS;

bool write_object(const char *path, int symbols)
{
  int sections = symbols / 10 + 1;
  xof_file *f = xof_openw(path, "elf32-littlenios2");
  if (!f || !xof_set_format(f, xof_format_object))
    return false;
  // The library keeps names by pointer: they live until the file is closed.
  std::vector<std::string> names;
  names.reserve(size_t(sections) + size_t(symbols));
  std::vector<xof_section *> secs;
  for (int i = 0; i < sections; ++i) {
    names.push_back(".text." + std::to_string(i));
    xof_section *s = xof_make_section(f, names.back().c_str());
    if (!s)
      return false;
    xof_set_section_flags(f, s, CONTENTS | SEC_CODE);
    s->alignment_power = 2;
    secs.push_back(s);
  }
  xof_section *text = secs[0];
  text->flags |= SEC_RELOC;
  xof_set_section_size(f, text, uint32_t(symbols) * 4);
  std::vector<xof_symbol *> syms;
  for (int i = 0; i < symbols; ++i) {
    names.push_back("sym" + std::to_string(i));
    xof_symbol *s = f->target->make_empty_symbol(f);
    s->name = names.back().c_str();
    s->section = secs[size_t(i) % secs.size()];
    s->flags = i % 3 ? SYM_GLOBAL : SYM_LOCAL;
    s->value = 0;
    syms.push_back(s);
  }
  syms.push_back(nullptr);
  xof_set_symtab(f, syms.data(), uint32_t(symbols));
  const xof_reloc_howto *howto = xof_reloc_howto_for_code(f, XOF_RELOC_32);
  std::vector<xof_reloc> relocs(static_cast<size_t>(symbols));
  std::vector<xof_reloc *> rptrs;
  for (int i = 0; i < symbols; ++i) {
    relocs[size_t(i)] = {&syms[size_t(i)], uint32_t(i) * 4, 0, howto};
    rptrs.push_back(&relocs[size_t(i)]);
  }
  rptrs.push_back(nullptr);
  xof_set_reloc(f, text, rptrs.data(), uint32_t(symbols));
  return xof_close(f);
}

}  // namespace

int main(int argc, char **argv)
{
  if (argc != 3) {
    std::fprintf(stderr, "usage: xof_elfout_bench N FILE\n");
    return 2;
  }
  int n = std::atoi(argv[1]);
  if (n < 1 || !write_object(argv[2], n)) {
    std::fprintf(stderr, "xof_elfout_bench: %s: %s\n", argv[2], xof_error_text(xof_get_error()));
    return 1;
  }
  return 0;
}
