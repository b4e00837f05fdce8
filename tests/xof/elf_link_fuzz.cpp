/*
 * Links the fuzzer's bytes together with one fixed object, loaded once and shared by later runs,
 * first as an executable and then as a relocatable output.
 */
#include <cstdint>
#include <vector>

#include "fuzz_link_util.h"

namespace {

std::vector<uint8_t> fixed_bytes;

void link(const uint8_t *data, size_t size, bool relocatable)
{
  fuzz_link::link_with_fixed(
      fixed_bytes, data, size, relocatable ? XOF_LINK_RELOCATABLE : XOF_LINK_EXECUTABLE,
      [&](xof_file *out, xof_file *fixed, xof_file *in, xof_link_info *info) {
        out->target->sizeof_headers(out, relocatable);
        fuzz_link::place(out, {fixed, in}, size + fixed_bytes.size(), fuzz_link::excluded::placed);
        fuzz_link::relax({fixed, in}, info);
        out->target->final_link(out, info);
      });
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
  // The static initializer runs on the first call only, so later inputs find fixed_bytes filled
  // and skip the load.
  static bool init = [] {
    fuzz_link::init_quiet();
    fixed_bytes = fuzz_link::load_fixed("ELF_LINK_FUZZ_FIXED");
    return true;
  }();
  (void)init;
  for (bool relocatable : {false, true})
    link(data, size, relocatable);
  return 0;
}
