// Fuzz target of the debugging-information readers, printers and writers.
// The first byte (modulo 3) chooses the reader for the rest of the input:
//   0: the ".stab" and ".stabstr" sections of a Nios II object held in
//      memory (two bytes give the size of the .stab part; .stabstr follows);
//   1: the ".debug" section of an IEEE-695 file (parse_ieee);
//   2: a COFF symbol table on the tests' COFF target (records below).
// The model read is printed in both forms (C-like and tags) and written
// both as stabs and as IEEE-695 records to memory; the IEEE-695 records are
// read back.  The writer may use codes the reader refuses (arrays with a
// nonzero lower bound), so reading back may fail, but never unsafely.
//
// A COFF record: storage class (1 byte), type word (2, little-endian),
// value (4), flags (1: bit 0 in .text, bits 1-2 auxiliary entries, bit 3 a
// line table), a name (1 byte: below 16 a name from `coff_names`, else that
// many bytes less 16 follow); per auxiliary entry tag index, end index and
// bytes 4-7 of the entry (4 each) and four dimensions (2 each); with a line
// table, a count (1) and that many (line, offset) pairs (2 each).
#include <sys/mman.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "debug_coff_target.h"
#include "marlkit/debug/debug.h"
#include "marlkit/debug/ieee695.h"
#include "marlkit/tool.h"
#include "marlkit/debug/stabs_write.h"
#include "support/alloc.h"
#include "xof/section.h"
#include "xof/xof.h"
#include "fuzz/discard_output.h"

namespace {

struct fatal_exit {};
void throw_fatal() { throw fatal_exit{}; }

std::FILE *sink;
xof_file *output;

// An output object that is never written: it names the stabs writer's
// unit and lends its sections to the IEEE writer's address ranges.
bool set_up() {
  program_name = "debug_fuzz";
  xof_init();
  tool_set_default_target();
  register_exit_handler(throw_fatal);
  sink = discard_stream();
  // The output is never written; its folder goes at exit with whatever
  // the open left in it.
  static std::string folder = [] {
    const char *base = std::getenv("TMPDIR");
    std::string t = std::string(base && *base ? base : "/tmp") + "/debug_fuzz.XXXXXX";
    return mkdtemp(t.data()) ? t : std::string();
  }();
  if (folder.empty()) return false;
  std::atexit([] { std::filesystem::remove_all(folder); });
  // The library keeps the name it was given.
  static std::string name = folder + "/unit.o";
  output = xof_openw(name.c_str(), "elf32-littlenios2");
  if (!sink || !output || !xof_set_format(output, xof_format_object)) return false;
  xof_section *text = xof_make_section(output, ".text");
  xof_set_section_flags(output, text, SEC_HAS_CONTENTS | SEC_ALLOC | SEC_CODE);
  xof_set_section_size(output, text, 0x40);
  return true;
}

void put16(std::vector<uint8_t> &b, size_t at, uint32_t v) {
  b[at] = uint8_t(v);
  b[at + 1] = uint8_t(v >> 8);
}
void put32(std::vector<uint8_t> &b, size_t at, uint32_t v) {
  for (int i = 0; i < 4; ++i) b[at + size_t(i)] = uint8_t(v >> (8 * i));
}

// A little-endian ELF32 Nios II relocatable object with the two sections.
std::vector<uint8_t> object(const uint8_t *stab, size_t stab_size, const uint8_t *str,
                            size_t str_size) {
  static const char shstr[] = "\0.stab\0.stabstr\0.shstrtab";
  const size_t shstr_size = sizeof shstr;
  size_t off_stab = 52, off_str = off_stab + stab_size, off_sh = off_str + str_size;
  size_t off_shdr = (off_sh + shstr_size + 3) & ~size_t(3);
  std::vector<uint8_t> b(off_shdr + 4 * 40, 0);
  std::memcpy(b.data(), "\177ELF\1\1\1", 7);
  put16(b, 16, 1);    // ET_REL
  put16(b, 18, 113);  // EM_ALTERA_NIOS2
  put32(b, 20, 1);
  put32(b, 32, uint32_t(off_shdr));
  put16(b, 40, 52);
  put16(b, 46, 40);
  put16(b, 48, 4);
  put16(b, 50, 3);
  if (stab_size) std::memcpy(b.data() + off_stab, stab, stab_size);
  if (str_size) std::memcpy(b.data() + off_str, str, str_size);
  std::memcpy(b.data() + off_sh, shstr, shstr_size);
  auto shdr = [&](int i, uint32_t name, uint32_t type, size_t off, size_t size) {
    size_t at = off_shdr + size_t(i) * 40;
    put32(b, at, name);
    put32(b, at + 4, type);
    put32(b, at + 16, uint32_t(off));
    put32(b, at + 20, uint32_t(size));
    put32(b, at + 32, 1);
  };
  shdr(1, 1, 1, off_stab, stab_size);
  shdr(2, 7, 3, off_str, str_size);
  shdr(3, 16, 3, off_sh, shstr_size);
  return b;
}

// Prints and writes the model in every form, then frees it.
void use_model(debug_handle *h, xof_file *file, xof_symbol **syms) {
  try {
    for (bool as_tags : {false, true})
      print_debugging_info(sink, h, file, syms, tool_demangle, as_tags);
    uint8_t *stabs = nullptr, *strings = nullptr;
    size_t stabs_size = 0, strings_size = 0;
    write_stabs_in_sections_debugging_info(output, h, &stabs, &stabs_size, &strings,
                                           &strings_size);
    std::free(stabs);
    std::free(strings);
    std::vector<uint8_t> bytes;
    if (ieee_debugging_bytes(output, h, bytes)) {
      debug_handle *back = debug_init();
      parse_ieee(back, output, bytes.data(), bytes.size());
      debug_free(back);
    }
  } catch (const fatal_exit &) {
  }
  debug_free(h);
}

void run_stabs(const uint8_t *data, size_t size) {
  if (size < 2) return;
  size_t stab_size = size_t(data[0]) | size_t(data[1]) << 8;
  data += 2;
  size -= 2;
  if (stab_size > size) stab_size = size;
  std::vector<uint8_t> obj = object(data, stab_size, data + stab_size, size - stab_size);
  int fd = memfd_create("debug-fuzz", 0);
  if (fd < 0) return;
  if (write(fd, obj.data(), obj.size()) == ssize_t(obj.size())) {
    std::string name = "/proc/self/fd/" + std::to_string(fd);
    xof_file *file = xof_openr(name.c_str(), nullptr);
    if (file && xof_check_format(file, xof_format_object))
      if (debug_handle *h = read_debugging_info(file, nullptr, 0)) use_model(h, file, nullptr);
    if (file) xof_close(file);
  }
  close(fd);
}

void run_ieee(const uint8_t *data, size_t size) {
  debug_handle *h = debug_init();
  if (parse_ieee(h, nullptr, data, size))
    use_model(h, nullptr, nullptr);
  else
    debug_free(h);
}

const char *const coff_names[16] = {
    ".bf", ".ef", ".bb", ".eb", ".eos", "t.c", "u.c", "main", "x", "s", "a", "",
    "_ZN3Foo3barEi", "e", "T", ".text"};

// The COFF records of the input; a record cut short ends the table.
std::vector<coff_test_symbol> coff_symbols(const uint8_t *p, size_t size) {
  const uint8_t *end = p + size;
  auto take = [&](size_t n, uint32_t *v) {
    if (size_t(end - p) < n) return false;
    *v = 0;
    for (size_t i = 0; i < n; ++i) *v |= uint32_t(p[i]) << (8 * i);
    p += n;
    return true;
  };
  std::vector<coff_test_symbol> out;
  for (;;) {
    coff_test_symbol s;
    uint32_t sclass, type, flags, name;
    if (!take(1, &sclass) || !take(2, &type) || !take(4, &s.value) || !take(1, &flags) ||
        !take(1, &name))
      break;
    s.sclass = uint8_t(sclass);
    s.type = uint16_t(type);
    s.in_text = flags & 1;
    if (name < 16) {
      s.name = coff_names[name];
    } else {
      size_t n = name - 16;
      if (size_t(end - p) < n) break;
      s.name.assign(reinterpret_cast<const char *>(p), n);
      p += n;
    }
    bool whole = true;
    for (uint32_t k = 0; k < ((flags >> 1) & 3) && whole; ++k) {
      coff_test_aux a;
      uint32_t d[4];
      whole = take(4, &a.tagndx) && take(4, &a.endndx) && take(4, &a.fsize) && take(2, &d[0]) &&
              take(2, &d[1]) && take(2, &d[2]) && take(2, &d[3]);
      for (int i = 0; i < 4; ++i) a.dimen[i] = uint16_t(d[i]);
      s.aux.push_back(a);
    }
    uint32_t count = 0;
    if (whole && (flags & 8)) whole = take(1, &count);
    for (uint32_t k = 0; k < count && whole; ++k) {
      uint32_t line, offset;
      whole = take(2, &line) && take(2, &offset);
      s.lines.emplace_back(line, offset);
    }
    if (!whole) break;
    out.push_back(std::move(s));
  }
  return out;
}

void run_coff(const uint8_t *data, size_t size) {
  coff_test_file f(coff_symbols(data, size));
  if (debug_handle *h = read_debugging_info(f.file(), f.symbols(), f.count()))
    use_model(h, f.file(), f.symbols());
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  static const bool ready = set_up();
  if (!ready || size < 1) return 0;
  try {
    switch (data[0] % 3) {
      case 0:
        run_stabs(data + 1, size - 1);
        break;
      case 1:
        run_ieee(data + 1, size - 1);
        break;
      default:
        run_coff(data + 1, size - 1);
        break;
    }
  } catch (const fatal_exit &) {
  }
  return 0;
}
