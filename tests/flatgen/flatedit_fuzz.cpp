// libFuzzer target of flatedit: the input is written to a file, printed in
// both forms and rewritten with a new stack size into a second file.  PATH
// names no directory, so compressed inputs fail at gunzip quickly.
#include <getopt.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "flatgen/flatedit.h"
#include "fuzz/discard_output.h"

namespace {

std::string scratch_dir() {
  static const std::string dir = [] {
    // The runner's scratch directory, which it removes: libFuzzer may end
    // without running exit handlers.
    const char *base = std::getenv("FLAT_FUZZ_TMP");
    std::string templ = std::string(base ? base : "/tmp") + "/flatedit-fuzz.XXXXXX";
    if (!mkdtemp(templ.data())) std::abort();
    return templ;
  }();
  return dir;
}

int run(std::initializer_list<const char *> args) {
  std::vector<char *> argv;
  for (const char *a : args) argv.push_back(const_cast<char *>(a));
  argv.push_back(nullptr);
  optind = 0;  // getopt starts afresh
  return flatedit_main(int(argv.size() - 1), argv.data());
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  static bool ready = [] {
    setenv("PATH", "/nonexistent", 1);
    return discard_stdout();
  }();
  (void)ready;
  std::string in = scratch_dir() + "/in.bflt", out = scratch_dir() + "/out.bflt";
  FILE *f = std::fopen(in.c_str(), "wb");
  if (!f) std::abort();
  std::fwrite(data, 1, size, f);
  std::fclose(f);
  run({"flatedit", in.c_str()});
  run({"flatedit", in.c_str(), in.c_str()});
  run({"flatedit", "-s", "12345", "-o", out.c_str(), in.c_str()});
  run({"flatedit", "-r", "-K", "-Z", "-o", out.c_str(), in.c_str()});
  return 0;
}
