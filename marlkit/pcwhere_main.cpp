// pcwhere: turns code addresses into source file names and line numbers.
#include <getopt.h>

#include <clocale>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "marlkit/tool.h"
#include "support/demangle.h"
#include "support/stdout_check.h"
#include "xof/xof.h"

namespace {

// Looks up hexadecimal addresses in one object file and prints a file:line answer for each, with
// the function name first if asked. main parses the options into these globals, opens the file,
// checks its format and loads the symbols, and then passes each address to translate. Addresses
// come from the command line or, when none are given, from stdin. abfd and syms are shared between
// the steps, so both must be set up before the first lookup.
const char *target = nullptr;
const char *exe_name = "a.out";
int with_functions = 0;
int do_demangle = 0;
int base_names = 0;

// Each long name maps to a letter handled by the switch in main, so a new entry needs a case there
// too.
const option long_options[] = {
    {"basenames", no_argument, nullptr, 's'},
    {"demangle", optional_argument, nullptr, 'C'},
    {"exe", required_argument, nullptr, 'e'},
    {"functions", no_argument, nullptr, 'f'},
    {"target", required_argument, nullptr, 'b'},
    {"help", no_argument, nullptr, 'H'},
    {"version", no_argument, nullptr, 'V'},
    {nullptr, 0, nullptr, 0},
};

// Both the help text and the answer to a bad option: the caller picks the stream and the exit
// status. It ends the program, so the cases in main that call it need no break.
[[noreturn]] void usage(std::FILE *stream, int status) {
  std::fprintf(stream, "Usage: %s [option(s)] [addr(s)]\n", program_name);
  std::fprintf(stream, " Convert addresses into line number/file name pairs.\n");
  std::fprintf(stream, " If no addresses are specified on the command line, they will be read from stdin\n");
  std::fprintf(stream,
               " The options are:\n"
               "  -b --target=<xofname>  Set the binary file format\n"
               "  -e --exe=<executable>  Set the input file name (default is a.out)\n"
               "  -s --basenames         Strip directory names\n"
               "  -f --functions         Show function names\n"
               "  -C --demangle[=style]  Demangle function names\n"
               "  -h --help              Display this information\n"
               "  -v --version           Display the program's version\n"
               "\n");
  tool_print_targets(program_name, stream);
  std::exit(status);
}

xof_file *abfd;
std::vector<xof_symbol *> syms;

// Fills syms from the regular symbol table and turns to the dynamic one only when the first holds
// no symbols. A negative count from either read ends the program.
void read_symbols() {
  if (!(abfd->flags & HAS_SYMS)) return;
  long bound = abfd->target->get_symtab_upper_bound(abfd);
  if (bound < 0) tool_xof_fatal(abfd->filename);
  // The bound is in bytes, so it is divided into pointer slots. The extra slot keeps the vector
  // from being empty even when the bound is 0.
  syms.assign(static_cast<size_t>(bound) / sizeof(xof_symbol *) + 1, nullptr);
  long count = abfd->target->read_symtab(abfd, syms.data());
  if (count == 0 && abfd->target->get_dynamic_symtab_upper_bound) {
    bound = abfd->target->get_dynamic_symtab_upper_bound(abfd);
    if (bound > 0) {
      syms.assign(static_cast<size_t>(bound) / sizeof(xof_symbol *) + 1, nullptr);
      count = abfd->target->read_dynamic_symtab(abfd, syms.data());
    }
  }
  if (count < 0) tool_xof_fatal(abfd->filename);
}

// Prints one answer per call: a single line, or two with -f, also when nothing is found, so a
// reader can pair answers with addresses.
void translate(const char *text) {
  xof_vma pc = xof_scan_vma(text, nullptr, 16);
  // The low 32 bits of a wider address would name another place's line.
  bool found = false;
  bool fits = xof_scan_vma_fits(text, 16);
  const char *filename = nullptr, *function = nullptr;
  unsigned int line = 0;
  for (xof_section *s = abfd->sections; fits && s && !found; s = s->next) {
    if (!(s->flags & SEC_ALLOC)) continue;
    // The end is computed in 64 bits so that a section reaching the top of a 32-bit range does not
    // wrap to 0. A section at 0x1000 of size 0x200 takes 0x1000 to 0x11ff.
    if (pc < s->vma || uint64_t(pc) >= uint64_t(s->vma) + s->raw_size) continue;
    // The lookup wants an offset into the section: 0x1010 in a section at 0x1000 is passed as
    // 0x10. If it finds nothing, the loop goes on to later sections.
    found = abfd->target->find_nearest_line(abfd, s, syms.data(), pc - s->vma, &filename, &function,
                                            &line);
  }
  if (!found) {
    if (with_functions) std::puts("??");
    std::puts("??:0");
  } else {
    if (with_functions) {
      if (!function || !*function) {
        std::puts("??");
      } else if (do_demangle) {
        char *d = tool_demangle(abfd, function);
        std::puts(d);
        // The demangled name belongs to this function and is released once printed.
        std::free(d);
      } else {
        std::puts(function);
      }
    }
    // A lookup can succeed without a file name; the line number is still printed after the
    // question marks.
    if (!filename) filename = "??";
    if (base_names)
      if (const char *slash = std::strrchr(filename, '/')) filename = slash + 1;
    std::printf("%s:%u\n", filename, line);
  }
  // Each answer goes out at once: a program at the other end of a pipe
  // waits for it before asking the next.
  flush_stdout();
}

}  // namespace

int main(int argc, char **argv) {
  std::setlocale(LC_MESSAGES, "");
  std::setlocale(LC_CTYPE, "");
  program_name = argv[0];
  check_stdout_at_exit(program_name);
  xof_init();
  tool_set_default_target();

  int c;
  while ((c = getopt_long(argc, argv, "b:Ce:sfHhVv", long_options, nullptr)) != EOF) {
    switch (c) {
      case 'b': target = optarg; break;
      case 'C':
        do_demangle = 1;
        // Only the long form can carry a style; after a plain -C optarg is null and the current
        // style stays.
        if (optarg) {
          // "none" is a known style: names are then shown as they are.
          int style = demangling_style_by_name(optarg);
          if (style == DEMANGLE_STYLE_UNKNOWN) tool_fatal("unknown demangling style `%s'", optarg);
          set_demangling_style(style);
        }
        break;
      case 'e': exe_name = optarg; break;
      case 's': base_names = 1; break;
      case 'f': with_functions = 1; break;
      case 'v':
      case 'V': tool_print_version("pcwhere");
      case 'h':
      case 'H': usage(stdout, 0);
      default: usage(stderr, 1);
    }
  }

  // A file that cannot be read is a failure, not an empty answer.
  int64_t size = tool_input_size(exe_name);
  if (size < 0) return 1;
  // An empty file has no lines to give: the run ends quietly.
  if (size == 0) return 0;
  abfd = xof_openr(exe_name, target);
  if (!abfd) tool_xof_fatal(exe_name);
  // Archives are ruled out first so that they get their own message instead of a general format
  // error.
  if (xof_check_format(abfd, xof_format_archive)) {
    xof_close(abfd);
    tool_fatal("%s: can not get addresses from archive", exe_name);
  }
  char **matching = nullptr;
  if (!xof_check_format_matches(abfd, xof_format_object, &matching)) {
    tool_xof_error(exe_name);
    if (xof_get_error() == xof_error_format_ambiguous && matching) tool_print_matching_formats(matching);
    // The list of matching formats is freed here, after it has been printed; freeing null does no
    // harm.
    std::free(matching);
    xof_close(abfd);
    return 1;
  }
  read_symbols();

  // getopt_long leaves optind at the first argument that is not an option, so equality means no
  // addresses were given.
  if (optind == argc) {
    char buffer[100];
    while (std::fgets(buffer, sizeof buffer, stdin)) translate(buffer);
  } else {
    for (; optind < argc; ++optind) translate(argv[optind]);
  }
  // The symbol pointers were filled in through abfd, so they are dropped before it is closed.
  syms.clear();
  xof_close(abfd);
  return 0;
}
