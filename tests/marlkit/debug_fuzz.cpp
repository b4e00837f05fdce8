// Fuzz target: the input becomes the .stab and .stabstr sections of a Nios
// II object held in memory, which peekel -g reads into the debugging model
// and prints in both forms, the output thrown away.  The first two bytes give the size of
// the .stab part; the rest of the input after it is .stabstr.
#include <sys/mman.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "marlkit/peekel.h"
#include "marlkit/tool.h"
#include "support/alloc.h"
#include "xof/xof.h"

namespace {

struct fatal_exit {};
void throw_fatal() { throw fatal_exit{}; }

bool set_up() {
  program_name = "debug_fuzz";
  xof_init();
  tool_set_default_target();
  if (!std::freopen("/dev/null", "w", stdout)) return false;
  register_exit_handler(throw_fatal);
  dump_opts.debugging = true;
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

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  static const bool ready = set_up();
  if (!ready || size < 2) return 0;
  size_t stab_size = size_t(data[0]) | size_t(data[1]) << 8;
  data += 2;
  size -= 2;
  if (stab_size > size) stab_size = size;
  std::vector<uint8_t> obj = object(data, stab_size, data + stab_size, size - stab_size);
  int fd = memfd_create("debug-fuzz", 0);
  if (fd < 0) return 0;
  if (write(fd, obj.data(), obj.size()) != ssize_t(obj.size())) {
    close(fd);
    return 0;
  }
  std::string name = "/proc/self/fd/" + std::to_string(fd);
  // Both printers: the C-like form, then the tags form.
  for (bool as_tags : {false, true}) {
    dump_opts.debugging_tags = as_tags;
    try {
      dump_named_file(name.c_str(), nullptr);
    } catch (const fatal_exit &) {
    }
  }
  close(fd);
  return 0;
}
