// Driver of the section-editor benchmark (tests/xof/elf_edit_bench.py):
//   xof_elf_edit_bench make strings|stabs N DIR   writes a.o and b.o
//   xof_elf_edit_bench link strings|stabs N DIR   links them into DIR/out
// strings: N mergeable strings in all, a third of b's equal to a's and a
// third of them suffixes of a's.  stabs: N stab entries in all, units of
// header blocks that b repeats from a.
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

// Writes little-endian into bytes that already exist; the caller must have sized the string
// beforehand.
void put16(std::string &b, size_t at, uint32_t v)
{
  b[at] = static_cast<char>(v), b[at + 1] = static_cast<char>(v >> 8);
}
void put32(std::string &b, size_t at, uint32_t v)
{
  for (int i = 0; i < 4; ++i)
    b[at + i] = static_cast<char>(v >> (8 * i));
}

struct Section {
  std::string name;
  uint32_t type, flags, entsize, align;
  std::string data;
};

// An ELF object of the sections, an empty symbol table and the name tables.
std::string object(const std::vector<Section> &secs)
{
  // The name table starts with a NUL because offset 0 has to be the empty name, which the null
  // section header uses.
  std::string shstr(1, '\0');
  std::vector<uint32_t> names;
  for (const Section &s : secs) {
    names.push_back(static_cast<uint32_t>(shstr.size()));
    shstr += s.name + '\0';
  }
  uint32_t symtab_name = static_cast<uint32_t>(shstr.size());
  // The literal is made a std::string first, since adding '\0' to a bare literal would be pointer
  // arithmetic and lose the terminator.
  shstr += std::string(".symtab") + '\0';
  uint32_t strtab_name = static_cast<uint32_t>(shstr.size());
  shstr += std::string(".strtab") + '\0';
  uint32_t shstr_name = static_cast<uint32_t>(shstr.size());
  shstr += std::string(".shstrtab") + '\0';
  // Room for the ELF header, which is filled in last because it needs the offset of the section
  // headers.
  std::string b(52, '\0');
  std::vector<uint32_t> offsets;
  for (const Section &s : secs) {
    // Rounds up to a multiple of 4, so 53 becomes 56 and 56 stays as it is.
    b.resize((b.size() + 3) & ~size_t{3});
    offsets.push_back(static_cast<uint32_t>(b.size()));
    b += s.data;
  }
  b.resize((b.size() + 3) & ~size_t{3});
  uint32_t sym_off = static_cast<uint32_t>(b.size());
  b += std::string(16, '\0');
  uint32_t str_off = static_cast<uint32_t>(b.size());
  b += '\0';
  uint32_t shs_off = static_cast<uint32_t>(b.size());
  b += shstr;
  b.resize((b.size() + 3) & ~size_t{3});
  uint32_t sh_off = static_cast<uint32_t>(b.size());
  // The four extra headers are the null section, .symtab, .strtab and .shstrtab.
  uint32_t count = static_cast<uint32_t>(secs.size()) + 4;
  b += std::string(40 * size_t{count}, '\0');
  // The literal is split because the E of ELF is a hex digit and would otherwise be taken into the
  // \x7f escape.
  std::memcpy(&b[0], "\x7f" "ELF\1\1\1\xff", 8);
  put16(b, 16, 1), put16(b, 18, 113), put32(b, 20, 1), put32(b, 32, sh_off);
  // The last header is .shstrtab, so count - 1 is the index at which readers look for the section
  // names.
  put16(b, 40, 52), put16(b, 46, 40), put16(b, 48, count), put16(b, 50, count - 1);
  auto shdr = [&](uint32_t i, uint32_t nm, uint32_t type, uint32_t flags, uint32_t off,
                  uint32_t size, uint32_t link, uint32_t info, uint32_t align, uint32_t entsize) {
    size_t h = sh_off + 40 * size_t{i};
    put32(b, h, nm), put32(b, h + 4, type), put32(b, h + 8, flags), put32(b, h + 16, off);
    put32(b, h + 20, size), put32(b, h + 24, link), put32(b, h + 28, info);
    put32(b, h + 32, align), put32(b, h + 36, entsize);
  };
  uint32_t n = static_cast<uint32_t>(secs.size());
  for (uint32_t i = 0; i < n; ++i)
    shdr(i + 1, names[i], secs[i].type, secs[i].flags, offsets[i],
         static_cast<uint32_t>(secs[i].data.size()), 0, 0, secs[i].align, secs[i].entsize);
  // The link field names .strtab, at n + 2. The info field is the index of the first non-local
  // symbol, 1 here, as the null symbol is the only one.
  shdr(n + 1, symtab_name, 2, 0, sym_off, 16, n + 2, 1, 4, 16);
  shdr(n + 2, strtab_name, 3, 0, str_off, 1, 0, 0, 1, 0);
  shdr(n + 3, shstr_name, 3, 0, shs_off, static_cast<uint32_t>(shstr.size()), 0, 0, 1, 0);
  return b;
}

// Part 0 gives a0tail, a1tail, a2tail and so on. In part 1 the remainder of i by 3 picks the case:
// 0 gives the new string b0tail, 1 gives a1tail again, and 2 gives 2tail, which can share the end
// of a2tail.
Section strings(uint32_t k, uint32_t part)
{
  std::string data;
  for (uint32_t i = 0; i < k; ++i) {
    uint32_t kind = part == 0 ? 0 : i % 3;
    if (kind == 0)
      data += (part ? "b" : "a") + std::to_string(i) + "tail";
    else if (kind == 1)
      data += "a" + std::to_string(i) + "tail";  // one of a's
    else
      data += std::to_string(i) + "tail";  // a suffix of one of a's
    data += '\0';
  }
  return {".rodata.str1.1", 1, 0x32, 1, 1, data};
}

// A stab is 12 bytes: string offset, type, an unused byte left zero, a 16-bit desc and a 32-bit
// value.
std::string stab(uint32_t strx, uint8_t type, uint16_t desc, uint32_t value)
{
  std::string e(12, '\0');
  put32(e, 0, strx);
  e[4] = static_cast<char>(type);
  put16(e, 6, desc);
  put32(e, 8, value);
  return e;
}

// Blocks of four entries: N_BINCL, two type stabs and N_EINCL.
std::vector<Section> stabs(uint32_t k, uint32_t part)
{
  std::string strs(1, '\0');
  // The first entry is the unit's header. It is written empty and patched after the loop, when the
  // size of the strings and the number of entries behind it are known.
  std::string entries = stab(0, 0, 0, 0);
  // A remainder of fewer than four entries is dropped, so a k of 10 gives two blocks.
  for (uint32_t i = 0; i + 4 <= k; i += 4) {
    uint32_t h = static_cast<uint32_t>(strs.size());
    strs += "h" + std::to_string(i / 4) + ".h" + '\0';
    uint32_t t = static_cast<uint32_t>(strs.size());
    // The file number in the type differs between the units: t0:t(1,2)=(1,3) in a, t0:t(2,2)=(2,3)
    // in b. The blocks match only for a comparison that leaves out the number after each
    // parenthesis.
    strs += "t" + std::to_string(i) + ":t(" + std::to_string(part + 1) + ",2)=(" +
            std::to_string(part + 1) + ",3)" + '\0';
    entries += stab(h, 0x82, 0, 0) + stab(t, 0x80, 0, 0) + stab(t, 0x80, 0, 0) +
               stab(0, 0xa2, 0, 0);
  }
  put32(entries, 8, static_cast<uint32_t>(strs.size()));
  put16(entries, 6, static_cast<uint32_t>(entries.size() / 12 - 1));
  return {{".stab", 1, 0, 0, 4, entries}, {".stabstr", 3, 0, 0, 1, strs}};
}

bool fail(const char *what)
{
  std::fprintf(stderr, "xof_elf_edit_bench: %s: %s\n", what, xof_error_text(xof_get_error()));
  return false;
}

bool link(const std::string &dir)
{
  xof_file *in[2];
  for (int i = 0; i < 2; ++i) {
    std::string path = dir + (i ? "/b.o" : "/a.o");
    // path ends with each turn of the loop, so the name is passed as a heap copy that outlasts it.
    in[i] = xof_openr(strdup(path.c_str()), "elf32-littlenios2");
    if (!in[i] || !xof_check_format(in[i], xof_format_object))
      return fail("cannot read an input");
  }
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
  info.input_files = in[0];
  in[0]->link_next = in[1];
  nios2_elf32_set_link_info(&info);
  for (xof_file *f : in)
    if (!f->target->link_add_symbols(f, &info))
      return fail("symbols not added");
  // Has to run before the layout below, which reads the edited sizes and the SEC_EXCLUDE marks.
  if (!out->target->merge_sections(out, &info))
    return fail("sections not merged");
  xof_vma next = 0x1000;
  for (const char *name : {".rodata.str1.1", ".stab", ".stabstr"}) {
    xof_section *o = nullptr;
    uint32_t size = 0;
    for (xof_file *f : in)
      for (xof_section *s = f->sections; s; s = s->next) {
        if (std::strcmp(s->name, name) != 0)
          continue;
        if (s->flags & SEC_EXCLUDE) {
          // An excluded section is sent to the absolute section and gets no link order, so it
          // takes no room in the output.
          s->output_section = &xof_abs_section;
          continue;
        }
        // Made at the first input section that is kept, so a name with nothing left gets no output
        // section.
        if (!o) {
          o = xof_make_section(out, name);
          xof_set_section_flags(out, o, SEC_HAS_CONTENTS | SEC_READONLY);
        }
        // A cooked size of zero means the section was not resized, and its raw size holds.
        uint32_t part = s->cooked_size ? s->cooked_size : s->raw_size;
        s->output_section = o;
        s->output_offset = size;
        // The order tells the final link to copy s to this offset. If a keeps 300 bytes and b 100,
        // they go to 0 and 300, and the output section is 400 bytes.
        xof_link_order *l = xof_new_link_order(out, o);
        l->type = lo_indirect;
        l->offset = size;
        l->size = part;
        l->u.indirect.section = s;
        size += part;
      }
    if (o) {
      xof_set_section_size(out, o, size);
      o->vma = o->lma = next;
      next += size;
    }
  }
  if (!out->target->final_link(out, &info))
    return fail("final link failed");
  if (!xof_close(out))
    return fail("output not written");
  // The table and the inputs are released only after the output is closed, since the final link
  // works from both.
  _xof_link_hash_table_free(info.hash);
  for (xof_file *f : in)
    xof_close(f);
  return true;
}

}  // namespace

int main(int argc, char **argv)
{
  if (argc != 5)
    return 2;
  bool merge = std::strcmp(argv[2], "strings") == 0;
  // N counts both files together, so each gets half, and an odd one is dropped.
  uint32_t k = static_cast<uint32_t>(std::strtoul(argv[3], nullptr, 10)) / 2;
  std::string dir = argv[4];
  xof_init();
  if (std::strcmp(argv[1], "make") == 0) {
    for (uint32_t part = 0; part < 2; ++part) {
      std::ofstream out(dir + (part ? "/b.o" : "/a.o"), std::ios::binary);
      out << object(merge ? std::vector<Section>{strings(k, part)} : stabs(k, part));
      // Flushed explicitly so that a failed write gives exit status 1. Wrong arguments give 2.
      if (!out.flush())
        return 1;
    }
    return 0;
  }
  if (std::strcmp(argv[1], "link") == 0)
    return link(dir) ? 0 : 1;
  return 2;
}
