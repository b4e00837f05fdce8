// Driver of the simple-format benchmark (tests/xof/simple_bench.py):
//   xof_simple_bench TARGET N FILE   writes a section of N bytes to FILE in
//   the format and reads it back, checking every byte
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "xof/xof.h"

int main(int argc, char **argv)
{
  if (argc != 4) {
    std::fprintf(stderr, "usage: xof_simple_bench TARGET N FILE\n");
    return 2;
  }
  const char *target = argv[1];
  size_t n = std::strtoul(argv[2], nullptr, 10);
  const char *path = argv[3];
  std::vector<uint8_t> bytes(n);
  for (size_t i = 0; i < n; i++)
    bytes[i] = uint8_t(i * 7 + 1 + (i >> 8));  // never zero runs: tekhex writes them all

  xof_file *out = xof_openw(path, target);
  if (!out || !xof_set_format(out, xof_format_object))
    return 1;
  xof_section *s = xof_make_section(out, ".data");
  xof_set_section_flags(out, s, SEC_HAS_CONTENTS | SEC_ALLOC | SEC_LOAD);
  s->vma = s->lma = 0x10000;
  if (!s || !xof_set_section_size(out, s, uint32_t(n)) ||
      !xof_set_section_contents(out, s, bytes.data(), 0, n) || !xof_close(out)) {
    xof_perror(path);
    return 1;
  }

  bool binary = std::strcmp(target, "binary") == 0;
  xof_file *in = xof_openr(path, binary ? target : nullptr);
  if (!in || !xof_check_format(in, xof_format_object) || !in->sections) {
    xof_perror(path);
    return 1;
  }
  // Intel hex starts a section at each new base: every 64 KB.  A binary
  // image reads back at address 0.
  xof_vma base = in->sections->vma;
  size_t total = 0;
  for (xof_section *r = in->sections; r; r = r->next) {
    std::vector<uint8_t> back(r->raw_size);
    size_t at = r->vma - base;
    total += back.size();
    if (at > n || back.size() > n - at ||
        !xof_get_section_contents(in, r, back.data(), 0, back.size()) ||
        std::memcmp(back.data(), bytes.data() + at, back.size()) != 0) {
      std::fprintf(stderr, "%s: the bytes read back differ\n", path);
      return 1;
    }
  }
  if (total != n) {
    std::fprintf(stderr, "%s: %zu bytes read back, not %zu\n", path, total, n);
    return 1;
  }
  xof_close(in);
  return 0;
}
