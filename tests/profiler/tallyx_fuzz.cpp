// Fuzz target: tallyx's data-file reader, with samples assigned and the
// call graph assembled, against the executable named by TALLYX_FUZZ_EXE.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "profiler/tallyx.h"
#include "xof/xof.h"
#include "fuzz/discard_output.h"

namespace {

unsigned fixed_clock() { return 100; }

std::vector<profile_symbol> pristine;

bool set_up() {
  const char *exe = std::getenv("TALLYX_FUZZ_EXE");
  if (!exe) {
    std::fprintf(stderr, "TALLYX_FUZZ_EXE names no executable\n");
    std::exit(1);
  }
  xof_init();
  host_clock_rate = fixed_clock;
  if (!discard_stdout()) return false;
  open_executable(exe);
  core_create_function_syms();
  sym_id_parse();
  pristine = symtab.entries;
  return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  static const bool ready = set_up();
  if (!ready) return 0;
  reset_call_graph();
  reset_data_state();
  symtab.entries = pristine;
  // Both block-count paths: with line granularity and without.
  opts.line_granularity = size % 2 == 0;
  std::string error;
  if (!gmon_read_buffer("fuzz", data, size, &error)) return 0;
  if (data_present & DATA_HISTOGRAM) assign_samples();
  if (data_present & DATA_ARCS) cg_assemble();
  return 0;
}
