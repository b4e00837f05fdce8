// Feeds arbitrary bytes to tcprep as a user specs file, then expands every
// spec and language row as for one C input with a few switches, without
// running anything.  Fatal errors end one input, never the process.
#include "driver/driver.h"

#include <cstddef>
#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  driver_reset_for_test();
  driver_set_expansion_budget_for_test(1u << 22);
  try {
    driver_read_specs_buffer("fuzz.specs", reinterpret_cast<const char *>(data), size);
  } catch (const driver_stop &) {
    return 0;
  }
  driver_expand_all_for_test();
  return 0;
}
