// Fuzz target: peekel's file walk and every display of -x -d -s -G -r -l over
// an input held in memory (a memfd), with the output thrown away.
#include <sys/mman.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <string>

#include "marlkit/peekel.h"
#include "marlkit/tool.h"
#include "support/alloc.h"
#include "xof/xof.h"
#include "fuzz/discard_output.h"

namespace {

// A fatal message ends the program; here it ends the input instead.
struct fatal_exit {};
void throw_fatal() { throw fatal_exit{}; }

bool set_up() {
  program_name = "peekel_fuzz";
  xof_init();
  tool_set_default_target();
  // Output goes nowhere (the runner closes the target's stderr).
  if (!discard_stdout()) return false;
  register_exit_handler(throw_fatal);
  dump_opts.archive_headers = dump_opts.file_headers = dump_opts.private_headers = true;
  dump_opts.section_headers = dump_opts.syms = dump_opts.reloc = true;
  dump_opts.disassemble = dump_opts.full_contents = dump_opts.stabs = true;
  dump_opts.line_numbers = true;
  return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  static const bool ready = set_up();
  if (!ready) return 0;
  int fd = memfd_create("peekel-fuzz", 0);
  if (fd < 0) return 0;
  if (size && write(fd, data, size) != ssize_t(size)) {
    close(fd);
    return 0;
  }
  // The walk opens the input by name, archives and members included.
  std::string name = "/proc/self/fd/" + std::to_string(fd);
  try {
    dump_named_file(name.c_str(), nullptr);
  } catch (const fatal_exit &) {
  }
  close(fd);
  return 0;
}
