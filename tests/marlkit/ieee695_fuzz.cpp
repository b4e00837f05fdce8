// Fuzz target: the input is the ".debug" section of an IEEE-695 file; the
// reader builds a model from it, which is printed (the output thrown away)
// and written back as IEEE-695 records, which are read again.  The writer
// may use codes the reader refuses (arrays with a nonzero lower bound), so
// reading back may fail, but never unsafely.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "marlkit/debug.h"
#include "marlkit/ieee695.h"
#include "xof/section.h"
#include "xof/xof.h"

namespace {

// An output object that is never written: it only lends its sections to
// the writer's address ranges.
xof_file *make_output() {
  xof_init();
  xof_file *out = xof_openw("/dev/null", "elf32-littlenios2");
  if (!out || !xof_set_format(out, xof_format_object)) std::abort();
  xof_section *text = xof_make_section(out, ".text");
  xof_set_section_flags(out, text, SEC_HAS_CONTENTS | SEC_ALLOC | SEC_CODE);
  xof_set_section_size(out, text, 0x40);
  return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  static std::FILE *sink = std::fopen("/dev/null", "w");
  static xof_file *out = make_output();
  debug_handle *h = debug_init();
  if (parse_ieee(h, nullptr, data, size)) {
    if (sink) print_debugging_info(sink, h, nullptr, nullptr, nullptr, false);
    std::vector<uint8_t> bytes;
    if (ieee_debugging_bytes(out, h, bytes)) {
      debug_handle *back = debug_init();
      parse_ieee(back, out, bytes.data(), bytes.size());
      debug_free(back);
    }
  }
  debug_free(h);
  return 0;
}
