// Fuzz target: the first byte picks one of the four kinds of script input
// (linker script, MRI script, version script, --defsym); the rest is the
// text.  A fatal message ends the input, not the run.
#include <sys/mman.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <string>

#include "support/alloc.h"
#include "vork/expr.h"
#include "vork/messages.h"
#include "vork/parser.h"
#include "vork/scanner.h"
#include "vork/statements.h"
#include "xof/target.h"
#include "xof/xof.h"
#include "fuzz/discard_output.h"

namespace {

struct fatal_exit {};
void throw_fatal() { throw fatal_exit{}; }

bool set_up() {
  vork::program_name = "vork_fuzz";
  xof_init();
  xof_set_default_target("nios2-unknown-linux-uclibc");
  if (!discard_stdout()) return false;
  register_exit_handler(throw_fatal);
  return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  static const bool ready = set_up();
  if (!ready || size == 0) return 0;
  vork::scanner_reset();
  vork::reset_link_settings();
  vork::reset_search_paths();
  vork::lang_init_statements();
  vork::forget_function_header();
  vork::map_stream = nullptr;
  int kind = data[0] % 4;
  ++data;
  --size;
  try {
    if (kind == 3) {
      std::string text(reinterpret_cast<const char *>(data), size);
      vork::parse_defsym(text.c_str());
    } else {
      int fd = memfd_create("vork-fuzz", 0);
      if (fd < 0) return 0;
      if (size && write(fd, data, size) != ssize_t(size)) {
        close(fd);
        return 0;
      }
      std::string name = "/proc/self/fd/" + std::to_string(fd);
      static const vork::parser_input_kind kinds[] = {
          vork::input_script, vork::input_mri_script, vork::input_version_script};
      try {
        vork::parse_script_file(name.c_str(), kinds[kind]);
      } catch (const fatal_exit &) {
      }
      close(fd);
    }
  } catch (const fatal_exit &) {
  }
  return 0;
}
