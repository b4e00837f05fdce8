// Driver of the nearest-line benchmark: asks the find_nearest_line slot for
// every instruction of .text, in ascending and then in descending order, and
// fails unless every answer carries a line; with --functions it passes the
// file's symbols and fails unless every answer names a function.
#include <cstdio>
#include <cstring>
#include <vector>

#include "xof/section.h"
#include "xof/target.h"
#include "xof/xof.h"

int main(int argc, char **argv)
{
  bool functions = argc == 3 && std::strcmp(argv[1], "--functions") == 0;
  if (argc != 2 && !functions) {
    std::fprintf(stderr, "usage: xof_line_bench [--functions] OBJECT\n");
    return 2;
  }
  const char *path = argv[argc - 1];
  xof_init();
  xof_file *f = xof_openr(path, nullptr);
  if (!f || !xof_check_format(f, xof_format_object)) {
    std::fprintf(stderr, "xof_line_bench: %s: not an object\n", path);
    return 1;
  }
  xof_section *text = xof_get_section_by_name(f, ".text");
  if (!text) {
    std::fprintf(stderr, "xof_line_bench: %s: no .text\n", path);
    return 1;
  }
  std::vector<xof_symbol *> syms(1, nullptr);
  if (functions) {
    long bound = f->target->get_symtab_upper_bound(f);
    if (bound <= 0) {
      std::fprintf(stderr, "xof_line_bench: %s: no symbols\n", path);
      return 1;
    }
    syms.assign(size_t(bound) / sizeof(xof_symbol *) + 1, nullptr);
    if (f->target->read_symtab(f, syms.data()) < 0) {
      std::fprintf(stderr, "xof_line_bench: %s: unreadable symbols\n", path);
      return 1;
    }
  }
  uint32_t count = text->raw_size / 4;
  unsigned long sum = 0, missing = 0;
  for (int pass = 0; pass < 2; ++pass)
    for (uint32_t i = 0; i < count; ++i) {
      xof_vma offset = 4 * (pass == 0 ? i : count - 1 - i);
      const char *file = nullptr, *func = nullptr;
      unsigned line = 0;
      if (!f->target->find_nearest_line(f, text, syms.data(), offset, &file, &func, &line) ||
          (functions ? !func : line == 0))
        ++missing;
      sum += line;
    }
  xof_close(f);
  if (missing) {
    std::fprintf(stderr, "xof_line_bench: %lu queries without a line\n", missing);
    return 1;
  }
  std::printf("%u instructions, line sum %lu\n", count, sum);
  return 0;
}
