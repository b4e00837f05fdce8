// Argument vectors of any bytes through tcprep's option decoding and
// everything it does before a command would start (none is started).
// Fatal errors end one input, never the process.
#include <cstdint>

#include "driver/driver.h"
#include "fuzz/fuzz_words.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  fuzz_words args("tcprep", data, size);
  driver_main_for_test(args.argc(), args.argv.data());
  return 0;
}
