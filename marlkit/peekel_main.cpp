// peekel: displays information from object files.
#include <getopt.h>

#include <algorithm>
#include <clocale>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "marlkit/peekel.h"
#include "marlkit/tool.h"
#include "opcodes/disassembler.h"
#include "support/alloc.h"
#include "support/demangle.h"
#include "support/stdout_check.h"
#include "xof/xof.h"
#include "support/bug_report.h"

namespace {

// Turns the command line into settings in dump_opts, then passes each named file to
// dump_named_file. Options are only recorded while they are parsed, so their order relative to
// each other rarely matters and no file is displayed until all have been read. A help request or a
// bad option ends the run at once through dump_usage, as does a command line that asks for no
// display. Long options without a letter return the values below, which lie above the ASCII
// letters and so cannot clash with them.
enum : int {
  OPTION_ENDIAN = 150,
  OPTION_START_ADDRESS = 151,
  OPTION_STOP_ADDRESS = 152,
  OPTION_ADJUST_VMA = 153,
};

// Most long names return the letter of their short form, so one case in main serves both, and two
// names may share a letter, as headers and section-headers do. Entries with a pointer make
// getopt_long store the last value there and return 0. Unique abbreviations are accepted: --stab
// means --stabs, but --sta could also be --start-address and is rejected. A new name can therefore
// make an existing abbreviation ambiguous. The null entry must stay last, as it ends the table.
const option long_options[] = {
    {"adjust-vma", required_argument, nullptr, OPTION_ADJUST_VMA},
    {"all-headers", no_argument, nullptr, 'x'},
    {"private-headers", no_argument, nullptr, 'p'},
    {"architecture", required_argument, nullptr, 'm'},
    {"archive-headers", no_argument, nullptr, 'a'},
    {"debugging", no_argument, nullptr, 'g'},
    {"debugging-tags", no_argument, nullptr, 'e'},
    {"demangle", optional_argument, nullptr, 'C'},
    {"disassemble", no_argument, nullptr, 'd'},
    {"disassemble-all", no_argument, nullptr, 'D'},
    {"disassembler-options", required_argument, nullptr, 'M'},
    {"disassemble-zeroes", no_argument, nullptr, 'z'},
    {"dynamic-reloc", no_argument, nullptr, 'R'},
    {"dynamic-syms", no_argument, nullptr, 'T'},
    {"endian", required_argument, nullptr, OPTION_ENDIAN},
    {"file-headers", no_argument, nullptr, 'f'},
    {"file-start-context", no_argument, &dump_opts.file_start_context, 1},
    {"full-contents", no_argument, nullptr, 's'},
    {"headers", no_argument, nullptr, 'h'},
    {"help", no_argument, nullptr, 'H'},
    {"info", no_argument, nullptr, 'i'},
    {"line-numbers", no_argument, nullptr, 'l'},
    {"no-show-raw-insn", no_argument, &dump_opts.show_raw_insn, -1},
    {"prefix-addresses", no_argument, &dump_opts.prefix_addresses, 1},
    {"reloc", no_argument, nullptr, 'r'},
    {"section", required_argument, nullptr, 'j'},
    {"section-headers", no_argument, nullptr, 'h'},
    {"show-raw-insn", no_argument, &dump_opts.show_raw_insn, 1},
    {"source", no_argument, nullptr, 'S'},
    {"include", required_argument, nullptr, 'I'},
    {"stabs", no_argument, nullptr, 'G'},
    {"start-address", required_argument, nullptr, OPTION_START_ADDRESS},
    {"stop-address", required_argument, nullptr, OPTION_STOP_ADDRESS},
    {"syms", no_argument, nullptr, 't'},
    {"target", required_argument, nullptr, 'b'},
    {"version", no_argument, nullptr, 'V'},
    {"wide", no_argument, nullptr, 'w'},
    {nullptr, 0, nullptr, 0},
};
// Counts 37 names plus the terminator; adding or removing an option means changing the number
// here.
static_assert(sizeof long_options / sizeof long_options[0] == 37 + 1);

// Status 0 is a help request, 1 a bad option and 2 a command line without a display switch. It
// never returns, so callers need no break or return after it.
[[noreturn]] void dump_usage(std::FILE *stream, int status) {
  std::fprintf(stream, "Usage: %s <option(s)> <file(s)>\n", program_name);
  std::fprintf(stream, " Display information from object <file(s)>.\n");
  std::fprintf(stream, " At least one of the following switches must be given:\n");
  std::fprintf(stream,
               "  -a, --archive-headers    Display archive header information\n"
               "  -f, --file-headers       Display the contents of the overall file header\n"
               "  -p, --private-headers    Display object format specific file header contents\n"
               "  -h, --[section-]headers  Display the contents of the section headers\n"
               "  -x, --all-headers        Display the contents of all headers\n"
               "  -d, --disassemble        Display assembler contents of executable sections\n"
               "  -D, --disassemble-all    Display assembler contents of all sections\n"
               "  -S, --source             Intermix source code with disassembly\n"
               "  -s, --full-contents      Display the full contents of all sections requested\n"
               "  -g, --debugging          Display debug information in object file\n"
               "  -e, --debugging-tags     Display debug information using ctags style\n"
               "  -G, --stabs              Display (in raw form) any STABS info in the file\n"
               "  -t, --syms               Display the contents of the symbol table(s)\n"
               "  -T, --dynamic-syms       Display the contents of the dynamic symbol table\n"
               "  -r, --reloc              Display the relocation entries in the file\n"
               "  -R, --dynamic-reloc      Display the dynamic relocation entries in the file\n"
               "  -v, --version            Display this program's version number\n"
               "  -i, --info               List object formats and architectures supported\n"
               "  -H, --help               Display this information\n");
  // Status 2 stops after the list of display switches, one of which is what the user left out. The
  // other two go on with the modifiers, targets and architectures.
  if (status != 2) {
    std::fprintf(stream, "\n The following switches are optional:\n");
    std::fprintf(
        stream,
        "  -b, --target=XOFNAME           Specify the target object format as XOFNAME\n"
        "  -m, --architecture=MACHINE     Specify the target architecture as MACHINE\n"
        "  -j, --section=NAME             Only display information for section NAME\n"
        "  -M, --disassembler-options=OPT Pass text OPT on to the disassembler\n"
        "  -EB --endian=big               Assume big endian format when disassembling\n"
        "  -EL --endian=little            Assume little endian format when disassembling\n"
        "      --file-start-context       Include context from start of file (with -S)\n"
        "  -I, --include=DIR              Add DIR to search list for source files\n"
        "  -l, --line-numbers             Include line numbers and filenames in output\n"
        "  -C, --demangle[=STYLE]         Decode mangled/processed symbol names\n"
        "                                  The STYLE, if specified, can be `auto', `orvel',\n"
        "                                  `lucid', `arm', `hp', `edg', `orvel-v3', `java'\n"
        "                                  or `adrel'\n"
        "  -w, --wide                     Format output for more than 80 columns\n"
        "  -z, --disassemble-zeroes       Do not skip blocks of zeroes when disassembling\n"
        "      --start-address=ADDR       Only process data whose address is >= ADDR\n"
        "      --stop-address=ADDR        Only process data whose address is <= ADDR\n"
        "      --prefix-addresses         Print complete address alongside disassembly\n"
        "      --[no-]show-raw-insn       Display hex alongside symbolic disassembly\n"
        "      --adjust-vma=OFFSET        Add OFFSET to all displayed section addresses\n");
    std::fprintf(stream, "\n");
    tool_print_targets(program_name, stream);
    tool_print_architectures(program_name, stream);
    dis_print_options_help(stream);
    if (status == 0) std::fprintf(stream, "Report bugs to %s.\n", bug_report_address());
  }
  flush_stream(stream);
  exit_with_cleanup(status);
}

// Compares over at most `limit` bytes, so that the terminating NUL takes
// part and any prefix of the word (the empty text too) matches.
bool endian_word(const char *text, const char *word, size_t limit) {
  // The limit is the word's length plus one. For "little" and 7, "lit" compares 3 bytes and
  // matches, while "littler" compares 7 and fails where its r meets the terminating NUL.
  return std::strncmp(text, word, std::min(std::strlen(text), limit)) == 0;
}

}  // namespace

int main(int argc, char **argv) {
  // Only messages and character handling follow the user's locale; number formatting keeps the C
  // locale.
  std::setlocale(LC_MESSAGES, "");
  std::setlocale(LC_CTYPE, "");
  // Set before anything that can report an error, since the calls below and the usage text take
  // the name from it.
  program_name = argv[0];
  check_stdout_at_exit(program_name);
  alloc_set_program_name(program_name);
  xof_init();
  tool_set_default_target();

  // Set by switches that ask for output. Modifiers such as -w, -l or -j leave it false, so "peekel
  // -w a.o" ends in the usage text.
  bool seen_action = false, show_version = false, formats_info = false;
  int c;
  // A colon means the letter takes an argument, so -EB arrives as E with "B". C has none, so a
  // demangling style can only be given in the long form, as in --demangle=arm.
  while ((c = getopt_long(argc, argv, "pib:m:M:VvCdDlfaHhrRtTxsSI:j:wE:zgeG", long_options,
                          nullptr)) != EOF) {
    switch (c) {
      case 0:
        break;  // a flag-setting long option
      case 'm':
        dump_opts.machine = optarg;
        break;
      case 'M':
        // Repeated options are joined with commas: -M a -M b gives "a,b". The flag, not the text,
        // tells whether one was seen, so an empty first argument still counts and is followed by a
        // comma.
        if (dump_opts.have_disasm_options) dump_opts.disasm_options += ",";
        dump_opts.disasm_options += optarg;
        dump_opts.have_disasm_options = true;
        break;
      case 'j':
        // Repeated options add up, and a section is shown if it equals any of the names.
        dump_opts.sections.push_back(optarg);
        break;
      case 'l':
        dump_opts.line_numbers = true;
        break;
      case 'b':
        dump_opts.target = optarg;
        break;
      case 'C':
        dump_opts.demangle = true;
        // Without a style the current one stays in force. An unknown style is fatal rather than
        // ignored.
        if (optarg) {
          int style = demangling_style_by_name(optarg);
          if (style == DEMANGLE_STYLE_UNKNOWN) tool_fatal("unknown demangling style `%s'", optarg);
          set_demangling_style(style);
        }
        break;
      case 'w':
        dump_opts.wide = true;
        break;
      case OPTION_ADJUST_VMA:
        dump_opts.adjust_vma = xof_vma(tool_parse_number(optarg, "--adjust-vma"));
        break;
      case OPTION_START_ADDRESS:
        // An address of all ones equals the marker for an unset bound, so giving it here has the
        // same effect as leaving the option out. The same holds for the stop address.
        dump_opts.start_address = xof_vma(tool_parse_number(optarg, "--start-address"));
        break;
      case OPTION_STOP_ADDRESS:
        dump_opts.stop_address = xof_vma(tool_parse_number(optarg, "--stop-address"));
        break;
      case 'E':
        // The short form accepts exactly B or L, unlike --endian, which also takes shortened
        // words.
        if (std::strcmp(optarg, "B") == 0) {
          dump_opts.endian = xof_endian_big;
        } else if (std::strcmp(optarg, "L") == 0) {
          dump_opts.endian = xof_endian_little;
        } else {
          tool_error("unrecognized -E option");
          dump_usage(stderr, 1);
        }
        break;
      case OPTION_ENDIAN:
        // The two words share no first letter, so one letter is enough to decide. An empty
        // argument matches both and counts as big because that test comes first.
        if (endian_word(optarg, "big", 4)) {
          dump_opts.endian = xof_endian_big;
        } else if (endian_word(optarg, "little", 7)) {
          dump_opts.endian = xof_endian_little;
        } else {
          tool_error("unrecognized --endian type `%s'", optarg);
          dump_usage(stderr, 1);
        }
        break;
      case 'f':
        dump_opts.file_headers = seen_action = true;
        break;
      case 'i':
        formats_info = seen_action = true;
        break;
      case 'I':
        // An empty directory name is dropped without a message.
        if (*optarg) dump_opts.include_dirs.push_back(optarg);
        break;
      case 'p':
        dump_opts.private_headers = seen_action = true;
        break;
      case 'x':
        // Covers headers, symbols and relocations only; dynamic tables, section contents and
        // disassembly still need their own switches.
        dump_opts.private_headers = dump_opts.syms = dump_opts.reloc = true;
        dump_opts.archive_headers = dump_opts.section_headers = dump_opts.file_headers = true;
        seen_action = true;
        break;
      case 't':
        dump_opts.syms = seen_action = true;
        break;
      case 'T':
        dump_opts.dynamic_syms = seen_action = true;
        break;
      case 'd':
        dump_opts.disassemble = seen_action = true;
        break;
      case 'z':
        dump_opts.disassemble_zeroes = true;
        break;
      case 'D':
        // Sets the plain disassemble flag as well, because dump_file_contents tests that one to
        // decide whether to disassemble at all. The -S case does the same.
        dump_opts.disassemble = dump_opts.disassemble_all = seen_action = true;
        break;
      case 'S':
        dump_opts.disassemble = dump_opts.source = seen_action = true;
        break;
      case 'g':
        dump_opts.debugging = seen_action = true;
        break;
      case 'e':
        // Tags output is a form of the debugging display, so both flags are needed. Demangling is
        // switched on for the whole run, which also affects a symbol table requested with -t.
        dump_opts.debugging = dump_opts.debugging_tags = seen_action = true;
        dump_opts.demangle = true;
        break;
      case 'G':
        dump_opts.stabs = seen_action = true;
        break;
      case 's':
        dump_opts.full_contents = seen_action = true;
        break;
      case 'r':
        dump_opts.reloc = seen_action = true;
        break;
      case 'R':
        dump_opts.dynamic_reloc = seen_action = true;
        break;
      case 'v':
      case 'V':
        // Only noted here, so a bad option later on the line leads to the usage text before any
        // version is printed.
        show_version = seen_action = true;
        break;
      case 'a':
        dump_opts.archive_headers = seen_action = true;
        break;
      case 'h':
        dump_opts.section_headers = seen_action = true;
        break;
      case 'H':
        // Requested help goes to stdout with status 0, while the default case writes to stderr
        // with status 1.
        dump_usage(stdout, 0);
      default:
        // Reached for the '?' that getopt_long returns on an unknown or ambiguous option or a
        // missing argument, after it has printed its own message.
        dump_usage(stderr, 1);
    }
  }

  if (show_version) tool_print_version("peekel");
  // Tested before the file names, so naming a file without a display switch is still an error.
  if (!seen_action) dump_usage(stderr, 2);
  // With -i the file names are not looked at, and the result of the listing becomes the exit
  // status.
  if (formats_info) {
    dump_exit_status = tool_print_info();
  } else if (optind == argc) {
    dump_named_file("a.out", dump_opts.target);
  } else {
    // Every file gets the same target and settings. The status returned below is shared, so a
    // failure that dump_file_contents records for one file does not stop this loop.
    for (; optind < argc; ++optind) dump_named_file(argv[optind], dump_opts.target);
  }
  return dump_exit_status;
}
