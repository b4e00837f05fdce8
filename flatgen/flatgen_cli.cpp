// flatgen's command line: options, usage text and the run.
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>

#include "flatgen/flat_pipe.h"
#include "flatgen/flatgen.h"
#include "marlkit/tool.h"
#include "support/alloc.h"
#include "support/named_output.h"
#include "xof/xof.h"

namespace {

constexpr const char *usage_lines[] = {
    "       -v              : verbose operation\n",
    "       -r              : force load to RAM\n",
    "       -k              : enable kernel trace on load (for debug)\n",
    "       -z              : compress code/data/relocs\n",
    "       -d              : compress data/relocs\n",
    "       -a              : use existing symbol references\n"
    "                         instead of recalculating from\n"
    "                         relocation info\n",
    "       -R reloc-file   : read relocations from a separate file\n",
    "       -p abs-pic-file : GOT/PIC processing with files\n",
    "       -s stacksize    : set application stack size\n",
    "       -o output-file  : output file name\n\n",
};

// Returns the exit status, so that a caller can print the help and leave in one statement.
int usage(const char *name) {
  std::fprintf(stderr,
               "Usage: %s [vrzd] [-p <abs-pic-file>] [-s stack-size] [-o <output-file>] "
               "<elf-file>\n\n",
               name);
  for (const char *line : usage_lines) std::fputs(line, stderr);
  std::fputs("Compiled for nios2 architecture\n\n", stderr);
  return FLATGEN_USAGE;
}

// A decimal stack size that fits the header's 32 bits.
bool parse_stack(const char *text, uint32_t &out) {
  // strtoull would skip leading blanks and accept a sign; the first character must be a digit to
  // rule out both, and an empty string as well.
  if (*text < '0' || *text > '9') return false;
  errno = 0;
  char *end;
  unsigned long long v = std::strtoull(text, &end, 10);
  // Three separate refusals: a value too large for strtoull, trailing characters as in 4096k, and
  // a value such as 4294967296 that needs more than 32 bits.
  if (errno || *end || v > UINT32_MAX) return false;
  out = uint32_t(v);
  return true;
}

}  // namespace

// Sets up the libraries, reads the options, then builds the whole program in memory before
// writing. The output isn't opened until flatgen_build has succeeded, so a failed conversion
// leaves an existing output as it was.
int flatgen_main(int argc, char **argv) {
  const char *name = argc > 0 ? argv[0] : "flatgen";
  program_name = name;
  alloc_set_program_name(name);
  flat_process_setup();
  xof_init();
  xof_set_error_program_name(name);
  tool_set_default_target();

  if (argc < 2) return usage(name);
  flatgen_options o;
  opterr = 0;  // an unknown option gets our own message
  int c;
  // A colon marks an option that takes an argument. A missing argument comes back as '?' and ends
  // in the default case, like an unknown letter.
  while ((c = getopt(argc, argv, "avzdrkp:s:o:R:")) != -1) {
    switch (c) {
      case 'a':
        o.use_resolved = true;
        break;
      case 'v':
        ++o.verbose;
        break;
      // -z and -d set the same field, so the later one on the command line wins.
      case 'z':
        o.compress = 1;
        break;
      case 'd':
        o.compress = 2;
        break;
      case 'r':
        ++o.ram;
        break;
      case 'k':
        ++o.ktrace;
        break;
      // The PIC file also switches on GOT mode, which changes where the images come from and which
      // sections are relocated.
      case 'p':
        o.pic_file = optarg;
        o.got_mode = true;
        break;
      case 's':
        if (!parse_stack(optarg, o.stack_size)) {
          std::fprintf(stderr, "%s: bad stack size: %s\n", name, optarg);
          return usage(name);
        }
        break;
      case 'o':
        o.output = optarg;
        break;
      case 'R':
        o.reloc_file = optarg;
        break;
      default:
        std::fprintf(stderr, "%s Unknown option\n", name);
        return usage(name);
    }
  }
  if (optind >= argc) return usage(name);
  o.input = argv[argc - 1];
  // Loading to RAM is the default; with -p the flag is set only if -r was given.
  if (!o.ram && !o.got_mode) o.ram = 1;
  if (o.output.empty()) o.output = o.input + ".bflt";
  // Writing over an input would destroy it, so this is settled before any conversion. Names left
  // empty belong to options not given and are skipped.
  for (const std::string *in : {&o.input, &o.reloc_file, &o.pic_file})
    if (!in->empty() && same_file(o.output.c_str(), in->c_str())) {
      std::fprintf(stderr, "%s\n", output_is_input_text(o.output.c_str(), in->c_str()).c_str());
      return 1;
    }

  flat_program prog;
  if (int status = flatgen_build(o, prog)) return status;
  return flatgen_write(o, prog);
}
