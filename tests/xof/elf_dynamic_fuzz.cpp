// libFuzzer target of the readers of .dynamic: the input, read from memory
// as a Nios II object, has its DT_NEEDED names listed and is added to an
// ELF link, where a shared object's dynamic entries are read before the
// link refuses it.  Nothing may hang, abort or touch memory it does not own.
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "fuzz_link_util.h"
#include "xof/elf_dynamic.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
  static bool init = [] {
    fuzz_link::init_quiet();
    return true;
  }();
  (void)init;
  xof_file *in = fuzz_link::open_in_memory(data, size, "fuzz.so");
  if (!in)
    return 0;
  if (!xof_check_format(in, xof_format_object)) {
    xof_close(in);
    return 0;
  }
  elf_link_needed_list *list = nullptr;
  if (xof_elf_get_file_needed_list(in, &list))
    for (elf_link_needed_list *n = list; n; n = n->next)
      if (std::strlen(n->name) > size)
        std::abort();
  fuzz_link::link_unwritten(in, nullptr, [&](xof_file *, xof_link_info *info) {
    in->target->link_add_symbols(in, info);
  });
  xof_close(in);
  return 0;
}
