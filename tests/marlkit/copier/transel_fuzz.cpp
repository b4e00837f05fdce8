// Fuzz target: the copier over an input held in memory (a memfd).  The
// first byte picks what the rest is: 0-1 an object or archive copied (plain,
// then stripped of unneeded symbols, padded and interleaved), 2 a symbol list file,
// 3 a redefinition file.
#include <signal.h>
#include <sys/mman.h>
#include <sys/resource.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <unordered_set>

#include "marlkit/copier/copier.h"
#include "marlkit/tool.h"
#include "support/alloc.h"
#include "xof/xof.h"
#include "fuzz/discard_output.h"

// The files the copier opens and closes pass through here (the target is
// linked with --wrap for these four): what a fatal message leaves open, a
// real run frees by exiting, and here it is freed when the input ends.
// Kept, each such input held its file's memory for the rest of the run,
// and a long run passed its memory bound.
namespace {
std::unordered_set<xof_file *> open_files;
xof_file *opened(xof_file *f) {
  if (f) open_files.insert(f);
  return f;
}
}  // namespace

extern "C" {
xof_file *__real__Z9xof_openrPKcS0_(const char *name, const char *target);
xof_file *__real__Z9xof_openwPKcS0_(const char *name, const char *target);
bool __real__Z9xof_closeP8xof_file(xof_file *f);
bool __real__Z20xof_close_or_releaseP8xof_file(xof_file *f);
xof_file *__wrap__Z9xof_openrPKcS0_(const char *name, const char *target) {
  return opened(__real__Z9xof_openrPKcS0_(name, target));
}
xof_file *__wrap__Z9xof_openwPKcS0_(const char *name, const char *target) {
  return opened(__real__Z9xof_openwPKcS0_(name, target));
}
// xof_close keeps an output whose writing failed: it is still open then.
bool __wrap__Z9xof_closeP8xof_file(xof_file *f) {
  bool closed = __real__Z9xof_closeP8xof_file(f);
  if (closed) open_files.erase(f);
  return closed;
}
bool __wrap__Z20xof_close_or_releaseP8xof_file(xof_file *f) {
  open_files.erase(f);
  return __real__Z20xof_close_or_releaseP8xof_file(f);
}
}

namespace {

// A fatal message ends the program; here it ends the input instead.
struct fatal_exit {};
void throw_fatal() { throw fatal_exit{}; }

std::string out_dir;

bool set_up() {
  program_name = "transel_fuzz";
  xof_init();
  tool_set_default_target();
  if (!discard_stdout()) return false;
  register_exit_handler(throw_fatal);
  // Crafted alignments make outputs of gigabytes, as asked: writes past
  // 16 MB fail instead of filling the disk.
  signal(SIGXFSZ, SIG_IGN);
  struct rlimit limit = {16 << 20, 16 << 20};
  setrlimit(RLIMIT_FSIZE, &limit);
  // The runner names a directory it removes; else one of our own.
  if (const char *given = std::getenv("TRANSEL_FUZZ_DIR")) {
    out_dir = given;
    return true;
  }
  char dir[] = "/tmp/transel-fuzz-XXXXXX";
  if (!mkdtemp(dir)) return false;
  out_dir = dir;
  std::atexit([] { rmdir(out_dir.c_str()); });
  return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  static const bool ready = set_up();
  if (!ready || size < 1) return 0;
  int mode = data[0] & 3;
  int fd = memfd_create("transel-fuzz", 0);
  if (fd < 0) return 0;
  if (size > 1 && write(fd, data + 1, size - 1) != ssize_t(size - 1)) {
    close(fd);
    return 0;
  }
  std::string name = "/proc/self/fd/" + std::to_string(fd);
  std::string output = out_dir + "/out";
  copier_opts = copier_options{};
  try {
    switch (mode) {
      case 0:
      case 1:
        copier_opts.strip_mode = STRIP_MODE_KEEP;
        if (mode == 1) {
          copier_opts.strip_mode = STRIP_MODE_UNNEEDED;
          // Gap fill would write gigabytes for sections far apart, as
          // asked; padding to a low address stays small.
          copier_opts.pad_to_set = true;
          copier_opts.pad_to = 0x100;
          copier_opts.copy_byte = 1;
          copier_opts.interleave = 2;
        }
        copier_copy_file(name.c_str(), output.c_str(), nullptr, nullptr);
        break;
      case 2:
        copier_add_names_from_file(name.c_str(), copier_opts.strip_names);
        break;
      default:
        copier_add_redefinitions_from_file(name.c_str());
        break;
    }
  } catch (const fatal_exit &) {
    for (xof_file *f : open_files) xof_close_all_done(f);
  }
  open_files.clear();
  unlink(output.c_str());
  close(fd);
  return 0;
}
