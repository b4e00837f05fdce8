// Fuzz target: the input is the ".debug" section of an IEEE-695 file; the
// reader builds a model from it, which is then printed, the output thrown
// away.
#include <cstdint>
#include <cstdio>

#include "marlkit/debug.h"
#include "marlkit/ieee695.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  static std::FILE *sink = std::fopen("/dev/null", "w");
  debug_handle *h = debug_init();
  if (parse_ieee(h, nullptr, data, size) && sink)
    print_debugging_info(sink, h, nullptr, nullptr, nullptr, false);
  debug_free(h);
  return 0;
}
