/*
 * Links the fuzz input with a fixed object, then removes unreferenced sections, places the rest,
 * relaxes them for two rounds and does the final link. Each input is linked twice, first without
 * and then with XOF_LINK_KEEP_MEMORY. The one-time setup in the entry point has to fill
 * fixed_bytes before the first link reads it.
 */
#include <cstdint>
#include <vector>

#include "fuzz_link_util.h"
#include "xof/elf_gc.h"

namespace {

std::vector<uint8_t> fixed_bytes;

void link(const uint8_t *data, size_t size, bool keep_memory)
{
  fuzz_link::link_with_fixed(
      fixed_bytes, data, size, XOF_LINK_EXECUTABLE | (keep_memory ? XOF_LINK_KEEP_MEMORY : 0),
      [&](xof_file *out, xof_file *fixed, xof_file *in, xof_link_info *info) {
        // Roots have to carry SEC_KEEP before gc_sections runs, and only a section that belongs to
        // a file is marked.
        for (const char *root : {"_start", "keep"})
          if (xof_link_hash_entry *h = xof_link_hash_lookup(info->hash, root, false, false, true))
            if (h->type == lh_defined && h->u.def.section->owner)
              h->u.def.section->flags |= SEC_KEEP;
        out->target->sizeof_headers(out, false);
        if (!out->target->gc_sections(out, info))
          return;
        fuzz_link::place(out, {fixed, in}, size + fixed_bytes.size(), fuzz_link::excluded::skipped);
        for (int round = 0; round < 2; ++round)
          fuzz_link::relax({fixed, in}, info);
        out->target->final_link(out, info);
      });
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
  static bool init = [] {
    fuzz_link::init_quiet();
    fixed_bytes = fuzz_link::load_fixed("ELF_LINK_FUZZ_FIXED");
    return true;
  }();
  (void)init;
  for (bool keep_memory : {false, true})
    link(data, size, keep_memory);
  return 0;
}
