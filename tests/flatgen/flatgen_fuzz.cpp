// libFuzzer target of flatgen's conversion: the input is written to a file
// and converted (images, relocation pass, header) as flatgen would, under a
// few option sets; nothing is written out.
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "flatgen/flatgen.h"
#include "marlkit/tool.h"
#include "xof/xof.h"

namespace {

const std::string &input_path() {
  static const std::string path = [] {
    // In the runner's scratch directory, which it removes: libFuzzer may
    // end without running exit handlers.
    const char *base = std::getenv("FLAT_FUZZ_TMP");
    std::string templ = std::string(base ? base : "/tmp") + "/flatgen-fuzz.XXXXXX";
    int fd = mkstemp(templ.data());
    if (fd < 0) std::abort();
    close(fd);
    return templ;
  }();
  return path;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  static bool ready = [] {
    program_name = "flatgen";
    xof_init();
    tool_set_default_target();
    return true;
  }();
  (void)ready;
  const std::string &path = input_path();
  FILE *f = std::fopen(path.c_str(), "wb");
  if (!f) std::abort();
  std::fwrite(data, 1, size, f);
  std::fclose(f);

  flatgen_options o;
  o.input = path;
  o.ram = 1;
  // Images are bounded by the file's addresses only; keep the fuzzer's
  // memory within its limits.
  o.image_limit = 16u << 20;
  switch (size % 3) {
    case 1: o.use_resolved = true; break;
    case 2: o.got_mode = true; o.pic_file = path; o.ram = 0; break;
    default: break;
  }
  flat_program prog;
  flatgen_build(o, prog);
  return 0;
}
