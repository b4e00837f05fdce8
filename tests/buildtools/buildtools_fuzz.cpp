// libFuzzer target of the build helpers' readers: the input is a source file
// for hdrtrace (which also finds it as the header zz.h it may include) and a
// text for linefold, with settings taken from its first bytes.
#include "buildtools/hdrtrace.h"
#include "buildtools/linefold.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <unistd.h>
#include "fuzz/discard_output.h"

namespace {

char work_dir[] = "/tmp/buildtools-fuzz-XXXXXX";

void leave_work_dir()
{
  unlink("f.c");
  unlink("zz.h");
  unlink("make.dep");
  if (chdir("/") == 0)
    rmdir(work_dir);
}

bool enter_work_dir()
{
  static bool done = false;
  if (!done) {
    if (!mkdtemp(work_dir) || chdir(work_dir) != 0)
      abort();
    atexit(leave_work_dir);
    done = true;
  }
  return done;
}

void write_file(const char *name, const uint8_t *data, size_t size)
{
  FILE *f = fopen(name, "wb");
  if (!f)
    abort();
  fwrite(data, 1, size, f);
  fclose(f);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
  enter_work_dir();
  static FILE *null_out = discard_stream();
  write_file("f.c", data, size);
  write_file("zz.h", data, size);
  char prog[] = "hdrtrace", quiet[] = "-q", src[] = "f.c";
  char *argv[] = {prog, quiet, src, nullptr};
  FILE *saved = stderr;
  stderr = null_out;   // "Too many dependencies" is not silenced by -q
  hdrtrace_main(3, argv);
  stderr = saved;

  linefold_settings settings;
  if (size >= 3) {
    settings.indent = data[0] % 40;
    settings.contIndent = data[1] % 40;
    settings.width = static_cast<int8_t>(data[2]);
  }
  FILE *in = fmemopen(const_cast<uint8_t *>(data), size ? size : 1, "rb");
  if (in) {
    linefold_format(in, null_out, settings);
    fclose(in);
  }
  return 0;
}
