// Argument vectors of any bytes through tcbody's option decoding, without
// running the preprocessor: a refusal always says why.
#include <cstdint>
#include <cstdlib>
#include <string>

#include "fuzz/fuzz_words.h"
#include "tcbody/tcbody.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  fuzz_words args("tcbody", data, size);
  tcbody_request request;
  std::string error;
  if (!tcbody_parse(args.argc(), args.argv.data(), request, error) && error.empty())
    std::abort();
  return 0;
}
