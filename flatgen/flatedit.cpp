// flatedit: header printing and the rewrite of a flat file.  A rewrite
// builds the new file in a temporary beside the output (gunzip and gzip fed
// through pipes) and renames it over the output at the end, so a failure
// leaves the old file as it was.
#include "support/named_output.h"
#include "support/stdout_check.h"
#include "support/tempfile.h"
#include "flatgen/flatedit.h"

#include <fcntl.h>
#include <getopt.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>

#include "flatgen/flat_pipe.h"

namespace {

const char *prog_name = "flatedit";
bool table_header_done = false;

[[noreturn]] void usage(const char *message) {
  if (message) std::fprintf(stderr, "%s\n", message);
  std::fprintf(stderr, "usage: %s [options] flat-file\n", prog_name);
  std::fputs("       Allows you to change an existing flat file\n\n"
             "       -p      : print current settings\n"
             "       -z      : compressed flat file\n"
             "       -d      : compressed data-only flat file\n"
             "       -Z      : un-compressed flat file\n"
             "       -r      : ram load\n"
             "       -R      : do not RAM load\n"
             "       -k      : kernel traced load (for debug)\n"
             "       -K      : normal non-kernel traced load\n"
             "       -s size : stack size\n"
             "       -o file : output-file\n"
             "                 (default is to modify input file)\n",
             stderr);
  std::exit(1);
}

void print_details(const flat_header &h, const char *path) {
  std::printf("%s\n", path);
  std::printf("    Magic:        %4.4s\n", h.magic);
  std::printf("    Rev:          %d\n", int(h.rev));
  time_t when = time_t(h.build_date);
  std::printf("    Build Date:   %s", h.build_date ? std::ctime(&when) : "not specified\n");
  std::printf("    Entry:        0x%x\n", h.entry);
  std::printf("    Data Start:   0x%x\n", h.data_start);
  std::printf("    Data End:     0x%x\n", h.data_end);
  std::printf("    BSS End:      0x%x\n", h.bss_end);
  std::printf("    Stack Size:   0x%x\n", h.stack_size);
  std::printf("    Reloc Start:  0x%x\n", h.reloc_start);
  std::printf("    Reloc Count:  0x%x\n", h.reloc_count);
  std::printf("    Flags:        0x%x ( ", h.flags);
  static const struct {
    uint32_t bit;
    const char *name;
  } names[] = {{FLAT_FLAG_RAM, "Load-to-Ram "},
               {FLAT_FLAG_GOTPIC, "Has-PIC-GOT "},
               {FLAT_FLAG_GZIP, "Gzip-Compressed "},
               {FLAT_FLAG_GZDATA, "Gzip-Data-Compressed "},
               {FLAT_FLAG_KTRACE, "Kernel-Traced-Load "}};
  for (const auto &n : names)
    if (h.flags & n.bit) std::fputs(n.name, stdout);
  std::printf(")\n");
}

// A temporary file "<directory of path>/<stem>XXXXXX".
int make_temp(const char *path, const char *stem, std::string &name) {
  const char *slash = std::strrchr(path, '/');
  name = slash ? std::string(path, size_t(slash - path) + 1) : std::string();
  name += stem;
  name += "XXXXXX";
  std::string templ = name;
  int fd = mkstemp(name.data());
  if (fd < 0) name = templ;  // the message names the template
  else note_temporary(name.c_str());
  return fd;
}

// The state of one rewrite; the destructor drops whatever is unfinished, so
// every early return cleans up.  The new file goes through the named-output
// path: written beside the file it replaces (a link's file, not the link)
// and renamed over it at the end, or straight into a device or a pipe.
struct rewrite {
  std::string output;  // while its new bytes are in progress
  std::string temp, scratch;
  int temp_fd = -1, scratch_fd = -1;
  flat_child child;
  ~rewrite() {
    if (child.pid >= 0) flat_child_finish(child);
    if (temp_fd >= 0) close(temp_fd);
    if (scratch_fd >= 0) close(scratch_fd);
    if (!output.empty()) named_output_discard(output.c_str());
    if (!scratch.empty()) {
      unlink(scratch.c_str());
      forget_temporary(scratch.c_str());
    }
  }
};

// Copies count bytes (all that is left with -1); false after its message.
// A write into a child's pipe fails when the child has gone: its exit
// status tells then, so `to_child` keeps the write failure quiet.
bool transfer(int in, int out, int64_t count, bool to_child = false) {
  static char buf[65536];
  while (count != 0) {
    size_t want = count < 0 || count > int64_t(sizeof buf) ? sizeof buf : size_t(count);
    long got = flat_read_full(in, buf, want);
    if (got < 0) {
      std::fprintf(stderr, "Error on file pointer%s%s\n", " input", "");
      return false;
    }
    if (got == 0) {
      if (count < 0) return true;
      std::fprintf(stderr, "Failed to transferr %d bytes\n", int(count));
      return false;
    }
    if (!flat_write_all(out, buf, size_t(got))) {
      if (!to_child) std::fprintf(stderr, "Write failed :-(\n");
      return false;
    }
    if (count > 0) count -= got;
  }
  return true;
}

char gzip_name[] = "gzip";
char gzip_best[] = "-9";
char gzip_force[] = "-f";
char gunzip_name[] = "gunzip";

// Rewrites path (its header already read from in, positioned at 64) into
// the output with the new header.  False after a message.
bool rewrite_file(int in, const flat_header &old, const flat_header &h,
                  const char *path, const char *output) {
  rewrite w;
  w.temp_fd = named_output_open(output, O_RDWR);
  if (w.temp_fd < 0) {
    std::fprintf(stderr, "Failed to open %s for writing\n", output);
    return false;
  }
  w.output = output;
  w.temp = named_output_path(output);
  unsigned char head[FLAT_HEADER_SIZE];
  flat_header_encode(h, head);
  if (!flat_write_all(w.temp_fd, head, sizeof head)) {
    std::fprintf(stderr, "Failed to write to  %s\n", output);
    return false;
  }
  const int64_t text_len = int64_t(old.data_start) - int64_t(FLAT_HEADER_SIZE);

  // A compressed body is first made plain in a second temporary.
  int src = in;
  if (old.flags & (FLAT_FLAG_GZIP | FLAT_FLAG_GZDATA)) {
    w.scratch_fd = make_temp(temp_dir_name(), "flat2", w.scratch);
    if (w.scratch_fd < 0) {
      std::fprintf(stderr, "Failed to open %s for writing\n", w.scratch.c_str());
      w.scratch.clear();
      return false;
    }
    if ((old.flags & FLAT_FLAG_GZDATA) && !transfer(in, w.scratch_fd, text_len)) return false;
    char *argv[] = {gunzip_name, nullptr};
    if (int err = flat_child_start(argv, w.scratch_fd, w.child)) {
      std::fprintf(stderr, "popen: %s\n", std::strerror(err));
      return false;
    }
    bool fed = transfer(in, w.child.in, -1, true);
    if (!flat_child_finish(w.child) || !fed) {
      std::fprintf(stderr, "%s: gunzip could not decompress the body\n", path);
      return false;
    }
    if (lseek(w.scratch_fd, 0, SEEK_SET) != 0) {
      std::fprintf(stderr, "Failed to open %s for reading\n", w.scratch.c_str());
      return false;
    }
    src = w.scratch_fd;
  }

  int dest = w.temp_fd;
  if (h.flags & (FLAT_FLAG_GZIP | FLAT_FLAG_GZDATA)) {
    if (h.flags & FLAT_FLAG_GZIP) {
      std::printf("zflat %s --> %s\n", path, output);
    } else {
      std::printf("zflat-data %s --> %s\n", path, output);
      if (!transfer(src, w.temp_fd, text_len)) return false;
    }
    flush_stdout();
    char *argv[] = {gzip_name, gzip_best, gzip_force, nullptr};
    if (flat_child_start(argv, w.temp_fd, w.child) != 0) {
      std::fprintf(stderr, "Can't run cmd %s%s\n", "gzip -9 -f >> ", w.temp.c_str());
      return false;
    }
    dest = w.child.in;
  }
  bool copied = transfer(src, dest, -1, dest != w.temp_fd);
  // A gzip that ran and failed has said why itself.
  if (w.child.pid >= 0 && !flat_child_finish(w.child)) return false;
  if (!copied) {
    if (dest != w.temp_fd) std::fprintf(stderr, "Write failed :-(\n");
    return false;
  }
  int closed = close(w.temp_fd);
  w.temp_fd = -1;
  if (closed != 0) {
    std::fprintf(stderr, "Error on file pointer%s%s\n", "", " output");
    return false;
  }
  w.output.clear();
  if (named_output_commit(output, true) != 0) {
    std::fprintf(stderr, "Failed to write to  %s: %s\n", output, std::strerror(errno));
    return false;
  }
  return true;
}

enum class outcome { done, skipped, failed };

outcome process_file(const flatedit_options &o, const char *path, const char *output) {
  int in = open(path, O_RDONLY);
  if (in < 0) {
    std::fprintf(stderr, "Cannot open %s\n", path);
    return outcome::skipped;
  }
  struct closer {
    int fd;
    ~closer() { close(fd); }
  } close_in{in};
  unsigned char raw[FLAT_HEADER_SIZE];
  flat_header old;
  long got = flat_read_full(in, raw, sizeof raw);
  if (got == long(sizeof raw)) flat_header_decode(raw, old);
  if (got != long(sizeof raw) || !flat_magic_ok(old)) {
    std::fprintf(stderr, "Cannot read header of %s\n", path);
    return outcome::skipped;
  }
  struct stat st;
  if (fstat(in, &st) != 0) {
    std::fprintf(stderr, "Cannot open %s\n", path);
    return outcome::skipped;
  }
  if (const char *problem = flatedit_header_problem(old, uint64_t(st.st_size))) {
    std::fprintf(stderr, "%s: %s\n", path, problem);
    return outcome::skipped;
  }

  flat_header h = old;
  flatedit_new_settings(o, old, h.flags, h.stack_size);

  if (o.print == 1) {
    print_details(old, path);
  } else if (o.print > 1) {
    if (!table_header_done) {
      std::printf("Flag Rev   Text   Data    BSS  Stack Relocs    RAM Filename\n");
      std::printf("-----------------------------------------------------------\n");
      table_header_done = true;
    }
    char row[256];
    flatedit_table_row(old, path, row, sizeof row);
    std::printf("%s\n", row);
  }
  if (h.flags == old.flags && h.stack_size == old.stack_size) return outcome::done;
  flush_stdout();
  return rewrite_file(in, old, h, path, output ? output : path) ? outcome::done
                                                                     : outcome::failed;
}

}  // namespace

void flatedit_new_settings(const flatedit_options &o, const flat_header &old, uint32_t &flags,
                           uint32_t &stack) {
  flags = old.flags;
  const uint32_t both = FLAT_FLAG_GZIP | FLAT_FLAG_GZDATA;
  if (o.compress == 1) flags = (flags & ~both) | FLAT_FLAG_GZIP;
  if (o.compress == 2) flags = (flags & ~both) | FLAT_FLAG_GZDATA;
  if (o.compress < 0) flags &= ~both;
  if (o.ram > 0) flags |= FLAT_FLAG_RAM;
  if (o.ram < 0) flags &= ~FLAT_FLAG_RAM;
  if (o.ktrace > 0) flags |= FLAT_FLAG_KTRACE;
  if (o.ktrace < 0) flags &= ~FLAT_FLAG_KTRACE;
  stack = o.stack ? o.stack : old.stack_size;
}

void flatedit_table_row(const flat_header &h, const char *path, char *out, size_t size) {
  char letters[8];
  size_t n = 0;
  if (h.flags & FLAT_FLAG_KTRACE) letters[n++] = 'k';
  if (h.flags & FLAT_FLAG_RAM) letters[n++] = 'r';
  if (h.flags & FLAT_FLAG_GOTPIC) letters[n++] = 'p';
  if (h.flags & FLAT_FLAG_GZIP)
    letters[n++] = 'z';
  else if (h.flags & FLAT_FLAG_GZDATA)
    letters[n++] = 'd';
  letters[n] = '\0';
  // The fields as the signed numbers they print as; the sum is taken wide
  // and shown cut to 32 bits, as a crafted header may overflow it.
  int64_t text = int32_t(h.data_start - FLAT_HEADER_SIZE);
  int64_t data = int32_t(h.data_end - h.data_start);
  int64_t bss = int32_t(h.bss_end - h.data_end);
  int64_t stack = int32_t(h.stack_size);
  int64_t relocs = int32_t(h.reloc_count * 4);
  int64_t ram = data;
  if (h.flags & (FLAT_FLAG_RAM | FLAT_FLAG_GOTPIC)) ram += text + int64_t(FLAT_HEADER_SIZE);
  ram += bss + stack > relocs ? bss + stack : relocs;
  std::snprintf(out, size, "-%-3.3s %3d %6d %6d %6d %6d %6d %6d %s", letters, int(h.rev), int(text),
                int(data), int(bss), int(stack), int(relocs), int32_t(uint32_t(ram)), path);
}

const char *flatedit_header_problem(const flat_header &h, uint64_t file_size) {
  if (h.data_start < FLAT_HEADER_SIZE) return "bad header: data start lies inside the header";
  // A whole-body gzip stream may be shorter than the text it holds.
  if (!(h.flags & FLAT_FLAG_GZIP) && h.data_start > file_size)
    return "bad header: data start lies beyond the end of the file";
  return nullptr;
}

int flatedit_main(int argc, char **argv) {
  if (argc > 0) prog_name = argv[0];
  flat_process_setup();
  flatedit_options o;
  bool asked = false;  // a print, compression, RAM or stack request
  opterr = 0;
  int c;
  while ((c = getopt(argc, argv, "pdzZrRkKs:o:")) != -1) {
    switch (c) {
      case 'p': o.print = 1; asked = true; break;
      case 'z': o.compress = 1; asked = true; break;
      case 'd': o.compress = 2; asked = true; break;
      case 'Z': o.compress = -1; asked = true; break;
      case 'r': o.ram = 1; asked = true; break;
      case 'R': o.ram = -1; asked = true; break;
      case 'k': o.ktrace = 1; break;
      case 'K': o.ktrace = -1; break;
      case 's': {
        char *end;
        errno = 0;
        unsigned long v = std::strtoul(optarg, &end, 10);
        if (errno || *end || end == optarg || v > UINT32_MAX) usage("invalid stack size");
        o.stack = uint32_t(v);
        asked = true;
        break;
      }
      case 'o': o.output = optarg; break;
      default: usage("invalid option");
    }
  }
  int files = argc - optind;
  if (files <= 0) usage("No input files provided");
  if (o.output && files > 1) usage("-o can only be used with a single file");
  if (!asked) o.print = files;
  // -o naming the input (by any of its names) edits it in place, as without
  // -o: the new file is built beside it and renamed over it at the end.

  int status = 0;
  for (int i = optind; i < argc; ++i) {
    outcome r = process_file(o, argv[i], i == optind ? o.output : nullptr);
    if (r == outcome::failed) return 1;
    if (r == outcome::skipped) status = 1;
  }
  return status;
}
