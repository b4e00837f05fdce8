// libFuzzer target of the nearest-line readers.  The first byte chooses the
// debugging sections (0: DWARF 2, 1: stabs, 2: DWARF 1); then come up to
// five parts, each a 4-byte little-endian length and its bytes: the
// sections' contents in the order below and RELA records for the first one.
// They are wrapped in an in-memory Nios II object with a .text section and a
// few symbols, and the find_nearest_line slot is asked at several offsets.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "xof/dwarf.h"
#include "xof/elf.h"
#include "xof/stabs.h"
#include "xof/xof.h"

namespace {

// Feeds arbitrary debugging data to the nearest-line readers inside an otherwise well-formed
// object. The entry point cuts the input into parts, `build_object` wraps them in an ELF image,
// and `open_in_memory` turns that into a file to query. Keeping the container valid lets the input
// reach the debug readers and not stop at format recognition. The library is set up once per
// process, while the file is built and closed for each input.
void quiet_reporter(const char *, ...) {}
// Volatile, so the compiler can't drop the `strlen` calls that read the returned names to their
// end.
volatile size_t sink;

// The selector is the row. Parts are matched to names by position, and relocations apply to a
// row's first name.
const std::vector<std::vector<const char *>> NAMES = {
    {".debug_info", ".debug_abbrev", ".debug_line", ".debug_str"},
    {".stab", ".stabstr"},
    {".debug", ".line"},
};

// Appends values low byte first: `u16(113)` gives 0x71, 0x00.
struct image {
  std::vector<uint8_t> bytes;
  void u8(uint8_t v) { bytes.push_back(v); }
  void u16(uint16_t v) { bytes.insert(bytes.end(), {uint8_t(v), uint8_t(v >> 8)}); }
  void u32(uint32_t v)
  {
    bytes.insert(bytes.end(), {uint8_t(v), uint8_t(v >> 8), uint8_t(v >> 16), uint8_t(v >> 24)});
  }
  void raw(const std::vector<uint8_t> &b) { bytes.insert(bytes.end(), b.begin(), b.end()); }
  void align4()
  {
    while (bytes.size() % 4)
      bytes.push_back(0);
  }
};

struct section_spec {
  std::string name;
  uint32_t type, flags, link, info, entsize;
  std::vector<uint8_t> data;
};

// A section's index is its place in `secs`: 0 null, 1 .text, 2 the first debugging section. The
// symbols and the RELA header hold these numbers, so nothing may be inserted before them.
std::vector<uint8_t> build_object(unsigned selector, const std::vector<std::vector<uint8_t>> &parts)
{
  const std::vector<const char *> &names = NAMES[selector];
  std::vector<section_spec> secs;
  secs.push_back({"", 0, 0, 0, 0, 0, {}});
  secs.push_back({".text", 1, 6, 0, 0, 0, std::vector<uint8_t>(0x200, 0)});
  for (size_t i = 0; i < names.size(); ++i)
    secs.push_back({names[i], 1, 0, 0, 0, 0, i < parts.size() ? parts[i] : std::vector<uint8_t>{}});
  // Assumes a RELA section comes in between: with the four DWARF 2 sections that one is 6 and the
  // symbol table 7. Without it the table moves down to 6.
  size_t symtab = secs.size() + 1;
  if (parts.size() > names.size() && !parts[names.size()].empty()) {
    std::vector<uint8_t> rela = parts[names.size()];
    // Cut to whole 12-byte records, so 30 bytes become 24.
    rela.resize(rela.size() / 12 * 12);
    secs.push_back({std::string(".rela") + names[0], 4, 0, uint32_t(symtab), 2, 12, rela});
  } else {
    symtab = secs.size();
  }
  // Symbols: the null one, .text's section symbol, global function f at 0x100.
  image sym;
  for (int i = 0; i < 4; ++i)
    sym.u32(0);
  sym.u32(0), sym.u32(0), sym.u32(0), sym.u8(3), sym.u8(0), sym.u16(1);
  // Name offset 1 is "f" in .strtab; 0x12 marks a global function, 8 bytes long, in section 1.
  sym.u32(1), sym.u32(0x100), sym.u32(8), sym.u8(0x12), sym.u8(0), sym.u16(1);
  // The link is the string table that follows; info 2 is the index of the first global symbol.
  secs.push_back({".symtab", 2, 0, uint32_t(symtab + 1), 2, 16, sym.bytes});
  secs.push_back({".strtab", 3, 0, 0, 0, 0, {0, 'f', 0}});
  secs.push_back({".shstrtab", 3, 0, 0, 0, 0, {}});
  // Filled only now, because it holds the names of all sections, its own included. The reference
  // stays valid as long as nothing more is added to `secs`.
  std::vector<uint8_t> &shstr = secs.back().data;
  std::vector<uint32_t> name_at;
  shstr.push_back(0);
  for (const section_spec &s : secs) {
    name_at.push_back(s.name.empty() ? 0 : uint32_t(shstr.size()));
    if (!s.name.empty())
      shstr.insert(shstr.end(), s.name.begin(), s.name.end()), shstr.push_back(0);
  }

  image out;
  // Room for the ELF header, copied in last because it needs the section header offset.
  out.bytes.resize(52);
  std::vector<uint32_t> offsets;
  for (const section_spec &s : secs) {
    out.align4();
    offsets.push_back(uint32_t(out.bytes.size()));
    out.raw(s.data);
  }
  out.align4();
  uint32_t shoff = uint32_t(out.bytes.size());
  for (size_t i = 0; i < secs.size(); ++i) {
    const section_spec &s = secs[i];
    out.u32(name_at[i]), out.u32(s.type), out.u32(s.flags), out.u32(0);
    out.u32(i ? offsets[i] : 0), out.u32(uint32_t(s.data.size())), out.u32(s.link),
        out.u32(s.info), out.u32(s.type == 1 && s.flags ? 4 : 1), out.u32(s.entsize);
  }
  image h;
  h.raw({0x7f, 'E', 'L', 'F', 1, 1, 1, 255, 0, 0, 0, 0, 0, 0, 0, 0});
  h.u16(1), h.u16(113), h.u32(1), h.u32(0), h.u32(0), h.u32(shoff), h.u32(0);
  h.u16(52), h.u16(0), h.u16(0), h.u16(40), h.u16(uint16_t(secs.size())),
      h.u16(uint16_t(secs.size() - 1));
  std::memcpy(out.bytes.data(), h.bytes.data(), 52);
  return out.bytes;
}

// The file gets its own copy, since the caller passes a temporary. `data` is never empty: it holds
// at least the header.
xof_file *open_in_memory(const std::vector<uint8_t> &data)
{
  xof_file *f = _xof_new();
  if (!f)
    return nullptr;
  if (!xof_find_target("elf32-littlenios2", f)) {
    _xof_delete(f);
    return nullptr;
  }
  auto *mem = static_cast<xof_in_memory *>(std::calloc(1, sizeof(xof_in_memory)));
  mem->buffer = static_cast<uint8_t *>(std::malloc(data.size()));
  std::memcpy(mem->buffer, data.data(), data.size());
  mem->size = data.size();
  f->in_memory = mem;
  f->flags |= XOF_IN_MEMORY;
  f->filename = "fuzz.o";
  f->direction = xof_direction_read;
  return f;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
  static bool init = [] {
    xof_init();
    xof_set_error_handler(quiet_reporter);
    return true;
  }();
  (void)init;
  if (size < 1)
    return 0;
  unsigned selector = data[0] % NAMES.size();
  std::vector<std::vector<uint8_t>> parts;
  size_t at = 1;
  while (at < size && parts.size() < 5) {
    uint32_t n = 0;
    // Length bytes beyond the input count as zero.
    for (int i = 0; i < 4; ++i)
      n |= uint32_t(at + i < size ? data[at + i] : 0) << (8 * i);
    at += 4;
    // `at` may now be past the end, and the length is arbitrary. A part that claims 1000 bytes
    // with 20 left gets 20.
    size_t take = at < size ? std::min<size_t>(n, size - at) : 0;
    parts.emplace_back(data + std::min(at, size), data + std::min(at, size) + take);
    at += take;
  }

  xof_file *f = open_in_memory(build_object(selector, parts));
  if (!f)
    return 0;
  if (xof_check_format(f, xof_format_object)) {
    std::vector<xof_symbol *> syms(1, nullptr);
    long bound = f->target->get_symtab_upper_bound(f);
    if (bound > 0) {
      syms.assign(size_t(bound) / sizeof(xof_symbol *) + 1, nullptr);
      // With unreadable symbols the queries still run, on an empty null-terminated list.
      if (f->target->read_symtab(f, syms.data()) < 0)
        syms.assign(1, nullptr);
    }
    xof_section *text = xof_get_section_by_name(f, ".text");
    // f covers 0x100 to 0x107, so these fall inside it, at its start, just past it, and elsewhere
    // in .text; the last is far outside the section.
    for (xof_vma offset : {0x104u, 0u, 0x108u, 0x110u, 0x100u, 4u, 0x1fcu, 0xfffffff0u}) {
      const char *file = nullptr, *func = nullptr;
      unsigned line = 0;
      f->target->find_nearest_line(f, text, syms.data(), offset, &file, &func, &line);
      // Whatever came back must be readable text.
      if (file)
        sink = sink + std::strlen(file);
      if (func)
        sink = sink + std::strlen(func);
    }
  }
  xof_close(f);
  return 0;
}
