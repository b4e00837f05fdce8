// flatgen's output: header, zero fill, text, data and relocation words,
// written to a temporary file beside the output (through gzip from the
// point that -z or -d asks) and renamed over it once every step succeeded.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>

#include "flatgen/flat_pipe.h"
#include "flatgen/flatgen.h"
#include "marlkit/tool.h"
#include "support/named_output.h"

namespace {

// Buffered writes into one descriptor, the file or gzip's pipe.
class sink {
 public:
  explicit sink(int fd) : fd_(fd) {}
  bool put(const void *p, size_t n) {
    if (failed_) return false;
    if (n == 0) return true;  // an empty image's data() may be null
    if (used_ + n > sizeof buf_) {
      if (!flush()) return false;
      if (n >= sizeof buf_) return keep(flat_write_all(fd_, p, n));
    }
    std::memcpy(buf_ + used_, p, n);
    used_ += n;
    return true;
  }
  bool zeros(uint64_t n) {
    static const char block[1024] = {};
    for (; n > 0;) {
      size_t step = n < sizeof block ? size_t(n) : sizeof block;
      if (!put(block, step)) return false;
      n -= step;
    }
    return true;
  }
  bool flush() {
    if (failed_) return false;
    bool ok = keep(flat_write_all(fd_, buf_, used_));
    used_ = 0;
    return ok;
  }
  // Everything still buffered goes out; later writes go to another descriptor.
  bool switch_to(int fd) {
    if (!flush()) return false;
    fd_ = fd;
    return true;
  }
  int error() const { return error_; }

 private:
  bool keep(bool ok) {
    if (!ok) {
      failed_ = true;
      error_ = errno;
    }
    return ok;
  }
  int fd_;
  bool failed_ = false;
  int error_ = 0;
  size_t used_ = 0;
  char buf_[65536];
};

char gzip_name[] = "gzip";
char gzip_force[] = "-f";
char gzip_best[] = "-9";

}  // namespace

namespace {

// Writes the file's bytes into fd (gzip taking over where asked); prints
// the message of a failure and gives false.
bool write_body(const flatgen_options &o, const flat_program &prog, int fd) {
  const char *out_name = o.output.c_str();
  unsigned char header[FLAT_HEADER_SIZE];
  flat_header_encode(prog.header, header);
  auto out = std::make_unique<sink>(fd);
  flat_child gzip;
  char *gzip_argv[] = {gzip_name, gzip_force, gzip_best, nullptr};
  auto gzip_failed = [&]() {
    std::fprintf(stderr, "Can't run cmd %s%s\n", "gzip -f -9 >> ", out_name);
    return false;
  };
  // Our own bytes reach the file before gzip appends its stream.
  auto start_gzip = [&]() {
    return flat_child_start(gzip_argv, fd, gzip) == 0 && out->switch_to(gzip.in);
  };

  bool ok = out->put(header, sizeof header);
  if (ok && o.compress == 1) {
    ok = out->flush();
    if (ok && !start_gzip()) return gzip_failed();
  }
  if (ok && o.verbose) std::printf("ZERO before text len=0x%x\n", prog.text_start);
  ok = ok && out->zeros(prog.text_start) && out->put(prog.text.data(), prog.text.size());
  if (ok && o.compress == 2) {
    ok = out->flush();
    if (ok && !start_gzip()) return gzip_failed();
  }
  ok = ok && out->put(prog.data.data(), prog.data.size());
  for (size_t i = 0; ok && i < prog.relocs.size(); ++i) {
    unsigned char be[4];
    flat_put_be32(be, prog.relocs[i]);
    ok = out->put(be, 4);
  }
  ok = ok && out->flush();
  if (gzip.pid >= 0) {
    // A write into the pipe fails only when gzip has gone: its status tells.
    // A gzip that ran and failed has said why itself.
    if (!flat_child_finish(gzip)) return false;
  }
  if (!ok) {
    std::fprintf(stderr, "Can't write output file %s: %s\n", out_name,
                 std::strerror(out->error()));
    return false;
  }
  return true;
}

}  // namespace

int flatgen_write(const flatgen_options &o, const flat_program &prog) {
  const char *out_name = o.output.c_str();
  // A new file gets 0744 less the umask, an old one keeps its mode; a
  // device or a pipe is written through.
  int fd = named_output_open(out_name, O_WRONLY);
  if (fd < 0) {
    std::fprintf(stderr, "Can't open output file %s\n", out_name);
    return FLATGEN_OUTPUT;
  }
  bool ok = write_body(o, prog, fd);
  if (named_output_close_new_mode(fd, out_name, ok, 0744) != 0 && ok) {
    std::fprintf(stderr, "Can't write output file %s: %s\n", out_name, std::strerror(errno));
    ok = false;
  }
  return ok ? FLATGEN_OK : FLATGEN_OUTPUT;
}
