/*
 * Runs one assembly from command line to exit status. Parsing fills the shared opts and returns
 * the source names; kymat_main then refuses clashing file names, starts the reader, enters the
 * --defsym symbols and has assemble_inputs read the sources into the standard sections. The
 * finishing passes add their own output and errors, and only after them is it decided whether an
 * object is written. The order matters throughout: checks on names come before the output is
 * opened, and error counts are read after the steps that can raise them. A later failure, in the
 * listing or dependency file, can still withdraw the object.
 */
#include "kymat/driver.h"
#include "support/named_output.h"
#include "support/paths.h"

#include <getopt.h>
#include <malloc.h>
#include <sys/resource.h>
#include <unistd.h>

#include <cerrno>
#include <clocale>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "kymat/assembler.h"
#include "kymat/cond.h"
#include "kymat/config/nios2_target.h"
#include "kymat/depend.h"
#include "kymat/dwarf2_cfi.h"
#include "kymat/dwarf2_line.h"
#include "kymat/elf_directives.h"
#include "kymat/expr.h"
#include "kymat/frags.h"
#include "kymat/input.h"
#include "kymat/listing.h"
#include "kymat/messages.h"
#include "kymat/output_file.h"
#include "kymat/read.h"
#include "kymat/stabs.h"
#include "kymat/string_buffer.h"
#include "kymat/symbols.h"
#include "kymat/target.h"
#include "kymat/write.h"
#include "support/alloc.h"
#include "support/kit_notice.h"
#include "xof/xof.h"
#include "support/bug_report.h"

namespace kymat {

namespace {

constexpr const char* version = "2.15";
constexpr const char* target_alias = "nios2-linux-uclibc";
constexpr const char* target_canonical = "nios2-unknown-linux-uclibc";

// One --defsym: the text before the first '=' and the value as a 32-bit pattern, so -1 is held as
// 0xffffffff.
struct defsym_entry {
  std::string name;
  uint32_t value;
};
// Filled while options are parsed, and held until the output file is open; kymat_main then turns
// the entries into symbols and clears the list.
std::vector<defsym_entry> defsym_list;  // most recent last
// CPU time in microseconds at the top of kymat_main; print_statistics subtracts it to get the cost
// of the run.
long start_time_us = 0;
// The program break at the top of kymat_main, the base for the data size in the statistics.
char* data_start = nullptr;

// Codes for options that have no letter. They start at 150, above the ASCII letters, so one switch
// can serve both kinds. A target's own codes must stay clear of these values too, since that
// switch tests them before it hands anything to the target.
enum option_code {
  OPTION_HELP = 150,
  OPTION_VERSION,
  OPTION_DUMP_CONFIG,
  OPTION_EMULATION,
  OPTION_DEFSYM,
  OPTION_LISTING_LHS_WIDTH,
  OPTION_LISTING_LHS_WIDTH2,
  OPTION_LISTING_RHS_WIDTH,
  OPTION_LISTING_CONT_LINES,
  OPTION_DEPFILE,
  OPTION_GSTABS,
  OPTION_GSTABS_PLUS,
  OPTION_GDWARF2,
  OPTION_STATISTICS,
  OPTION_STRIP_LOCAL_ABSOLUTE,
  OPTION_TRADITIONAL_FORMAT,
  OPTION_WARN,
  OPTION_WARN_FATAL,
  OPTION_TARGET_HELP,
  OPTION_EXECSTACK,
  OPTION_NOEXECSTACK,
  OPTION_NOCPP,
};

// A row whose last field is a letter lands in the same case as the short option, as --itbl does
// with -t. The table has no terminating row: parse_command_line copies it, appends the target's
// rows and ends the copy itself.
const struct option standard_long_options[] = {
    {"keep-locals", no_argument, nullptr, 'L'},
    {"keep-locals", no_argument, nullptr, 'L'},
    {"mri", no_argument, nullptr, 'M'},
    {"no-warn", no_argument, nullptr, 'W'},
    {"nocpp", no_argument, nullptr, OPTION_NOCPP},
    {"verbose", no_argument, nullptr, 'v'},
    {"itbl", required_argument, nullptr, 't'},
    {"help", no_argument, nullptr, OPTION_HELP},
    {"version", no_argument, nullptr, OPTION_VERSION},
    {"dump-config", no_argument, nullptr, OPTION_DUMP_CONFIG},
    {"emulation", required_argument, nullptr, OPTION_EMULATION},
    {"defsym", required_argument, nullptr, OPTION_DEFSYM},
    {"listing-lhs-width", required_argument, nullptr, OPTION_LISTING_LHS_WIDTH},
    {"listing-lhs-width2", required_argument, nullptr, OPTION_LISTING_LHS_WIDTH2},
    {"listing-rhs-width", required_argument, nullptr, OPTION_LISTING_RHS_WIDTH},
    {"listing-cont-lines", required_argument, nullptr, OPTION_LISTING_CONT_LINES},
    {"MD", required_argument, nullptr, OPTION_DEPFILE},
    {"gstabs", no_argument, nullptr, OPTION_GSTABS},
    {"gstabs+", no_argument, nullptr, OPTION_GSTABS_PLUS},
    {"gdwarf2", no_argument, nullptr, OPTION_GDWARF2},
    {"statistics", no_argument, nullptr, OPTION_STATISTICS},
    {"strip-local-absolute", no_argument, nullptr, OPTION_STRIP_LOCAL_ABSOLUTE},
    {"traditional-format", no_argument, nullptr, OPTION_TRADITIONAL_FORMAT},
    {"warn", no_argument, nullptr, OPTION_WARN},
    {"fatal-warnings", no_argument, nullptr, OPTION_WARN_FATAL},
    {"target-help", no_argument, nullptr, OPTION_TARGET_HELP},
    {"execstack", no_argument, nullptr, OPTION_EXECSTACK},
    {"noexecstack", no_argument, nullptr, OPTION_NOEXECSTACK},
};

// Help for one option, in up to three lines. Entries not given are null, which ends the loop in
// print_usage; the first must be present because it is printed untested.
struct usage_row {
  const char* option;
  const char* lines[3];
};

const usage_row usage_rows[] = {
    {"-D", {"produce assembler debugging messages"}},
    {"--defsym SYM=VAL", {"define symbol SYM to given value"}},
    {"--execstack", {"require executable stack for this object"}},
    {"--noexecstack", {"don't require executable stack for this object"}},
    {"-f", {"skip whitespace and comment preprocessing"}},
    {"--gstabs", {"generate stabs debugging information"}},
    {"--gstabs+", {"generate stabs debug info with ORVEL extensions"}},
    {"--gdwarf2", {"generate DWARF2 debugging information"}},
    {"--help", {"show this message and exit"}},
    {"--target-help", {"show target specific options"}},
    {"-I DIR", {"add DIR to search list for .include directives"}},
    {"-J", {"don't warn about signed overflow"}},
    {"-K", {"warn when differences altered for long displacements"}},
    {"-L,--keep-locals", {"keep local symbols (e.g. starting with `L')"}},
    {"-M,--mri", {"assemble in MRI compatibility mode"}},
    {"--MD FILE", {"write dependency information in FILE (default none)"}},
    {"-nocpp", {"ignored"}},
    {"-o OBJFILE", {"name the object-file output OBJFILE (default a.out)"}},
    {"-R", {"fold data section into text section"}},
    {"--statistics", {"print various measured statistics from execution"}},
    {"--strip-local-absolute", {"strip local absolute symbols"}},
    {"--traditional-format", {"Use same format as native assembler when possible"}},
    {"--version", {"print assembler version number and exit"}},
    {"-W  --no-warn", {"suppress warnings"}},
    {"--warn", {"don't suppress warnings"}},
    {"--fatal-warnings", {"treat warnings as errors"}},
    {"--itbl INSTTBL",
     {"extend instruction set to include instructions",
      "matching the specifications defined in file INSTTBL"}},
    {"-w", {"ignored"}},
    {"-X", {"ignored"}},
    {"-Z", {"generate object file even after errors"}},
    {"--listing-lhs-width", {"set the width in words of the output data column of", "the listing"}},
    {"--listing-lhs-width2",
     {"set the width in words of the continuation lines",
      "of the output data column; ignored if smaller than", "the width of the first line"}},
    {"--listing-rhs-width",
     {"set the max width in characters of the lines from", "the source file"}},
    {"--listing-cont-lines",
     {"set the maximum number of continuation lines used",
      "for the output data column of the listing"}},
};

// User and system time together, not elapsed time: 1.25 s of user and 0.05 s of system time give
// 1300000.
long cpu_time_us() {
  struct rusage ru;
  getrusage(RUSAGE_SELF, &ru);
  return (ru.ru_utime.tv_sec + ru.ru_stime.tv_sec) * 1000000L + ru.ru_utime.tv_usec +
         ru.ru_stime.tv_usec;
}

// Runs as an exit handler, so it takes no arguments and finds its starting values in start_time_us
// and data_start.
void print_statistics() {
  long run = cpu_time_us() - start_time_us;
  // The six-digit padding keeps the fraction right: 1050000 microseconds print as 1.050000, where
  // an unpadded remainder would give 1.50000.
  fprintf(stderr, "%s: total time in assembly: %ld.%06ld\n", program_name, run / 1000000,
          run % 1000000);
  // Counts only growth of the program break; blocks that malloc obtains by separate mappings do
  // not show up here.
  fprintf(stderr, "%s: data size %ld\n", program_name,
          static_cast<long>(static_cast<char*>(sbrk(0)) - data_start));
  frag_chain_statistics(stderr);
  write_statistics(stderr);
  symbols_statistics(stderr);
}

// Answers --version on stdout and ends the run, whereas print_version_line, used for -v, writes to
// stderr and lets the assembly go on.
[[noreturn]] void print_version_and_exit() {
  printf("ORVEL assembler %s\n", version);
  kit_print_notice(stdout);
  as_exit(0);
}

// A listing width or count: a decimal number of at least minimum (smaller
// values would leave the listing's buffers without room).
int listing_width(const char* text, const char* option, int minimum) {
  char* end;
  // strtol sets errno on overflow but never clears it, so an old value would make a good number
  // look bad.
  errno = 0;
  long n = strtol(text, &end, 10);
  // The tests refuse, in order, text with no digits, trailing characters (12x stops at the x),
  // overflow, and values out of range. The upper bound of 10000 also makes the narrowing to int
  // exact.
  if (end == text || *end || errno || n < minimum || n > 10000)
    asm_fatal("invalid value `%s' for --%s", text, option);
  return static_cast<int>(n);
}

// Turns the text after -a into listing flag bits. arg is null for a bare -a. Bits add up over
// repeated -a options, so -ac -as equals -acs. The target sees the whole text first, under the
// code 'a'.
void parse_listing_letters(const char* arg) {
  if (arg) target().parse_option('a', arg);
  for (const char* p = arg; p && *p; p++) {
    switch (*p) {
      case 'c': opts.listing_flags |= 0x20; break;
      case 'd': opts.listing_flags |= 0x10; break;
      case 'h': opts.listing_flags |= 8; break;
      case 'l': opts.listing_flags |= 1; break;
      case 'm': opts.listing_flags |= 0x40; break;
      case 'n': opts.listing_flags |= 4; break;
      case 's': opts.listing_flags |= 2; break;
      case '=':
        opts.listing_file_name = p + 1;
        opts.have_listing_file = true;
        // The file name takes the rest of the argument, so p moves to its last character and the
        // loop's p++ then meets the terminator. For =out.lst, eight characters, p advances by 7.
        p += strlen(p) - 1;
        break;
      default:
        asm_fatal("invalid listing option `%c'", *p);
    }
  }
  // 11 is 8 + 2 + 1, the letters h, l and s. It applies to -a=FILE as well, since '=' sets no bit,
  // but not when an earlier -a has already chosen some.
  if (opts.listing_flags == 0) opts.listing_flags = 11;
}

// Reads the options into opts and returns the source names in the order given. Options are applied
// one by one, so of two that set the same field the later wins. Several cases end the process
// here, before any output file is opened.
std::vector<std::string> parse_command_line(int argc, char** argv) {
  // The leading '-' makes getopt hand back file names in place, as code 1, instead of moving them
  // to the end. The double colon after a makes its argument optional, and then it counts only when
  // attached: in "-a x.s" the x.s is a source file.
  std::string short_options = std::string("-JKLMRWZa::DfI:o:vwXt:") + target().short_options;
  std::vector<struct option> long_options(std::begin(standard_long_options),
                                          std::end(standard_long_options));
  for (const struct option* o = target().long_options; o && o->name; o++) long_options.push_back(*o);
  // getopt needs an all-zero last row. It must be added after the target's rows, and the vector
  // must not grow once data() is passed on.
  long_options.push_back({nullptr, 0, nullptr, 0});

  std::vector<std::string> files;
  bool version_printed = false;
  int c;
  while ((c = getopt_long_only(argc, argv, short_options.c_str(), long_options.data(), nullptr)) !=
         -1) {
    switch (c) {
      case 1:
        // A lone "-" is stored as the empty name, the form assemble_inputs uses for standard
        // input.
        files.push_back(strcmp(optarg, "-") == 0 ? std::string() : std::string(optarg));
        break;
      case 'a':
        parse_listing_letters(optarg);
        break;
      case 'D':
      case 'J':
      case 'w':
      case 'X':
      case OPTION_NOCPP:
        break;
      case 'f': opts.no_preprocess = true; break;
      case 'I': opts.include_directories.push_back(optarg); break;
      case 'K': opts.warn_displacement = true; break;
      case 'L': opts.keep_local_symbols = true; break;
      case 'M': opts.mri_mode = true; break;
      case 'o': opts.output_file_name = optarg; break;
      case 'R': opts.data_into_text = true; break;
      case 'W': opts.no_warnings = true; break;
      case 'Z': opts.keep_output_on_error = true; break;
      case 'v':
        // Repeated -v prints the line once. Parsing continues, so files named beside it are still
        // assembled.
        if (!version_printed) print_version_line();
        version_printed = true;
        break;
      case 't':
        if (!optarg || !*optarg) {
          asm_warning("no file name following -t option");
          break;
        }
        asm_fatal("failed to read instruction table %s\n", optarg);
      case OPTION_HELP:
        print_usage(stdout);
        as_exit(0);
      case OPTION_VERSION:
        print_version_and_exit();
      case OPTION_DUMP_CONFIG:
        fprintf(stderr, "alias = %s\n", target_alias);
        fprintf(stderr, "canonical = %s\n", target_canonical);
        fprintf(stderr, "cpu-type = %s\n", "nios2");
        fprintf(stderr, "xof-target = %s\n", "elf32-littlenios2");
        as_exit(0);
      case OPTION_EMULATION:
        asm_fatal("emulations not handled in this configuration");
      case OPTION_DEFSYM: {
        const char* eq = strchr(optarg, '=');
        if (!eq) asm_fatal("bad defsym; format is --defsym name=value");
        defsym_entry e;
        e.name.assign(optarg, static_cast<size_t>(eq - optarg));
        // Read wider than the target, so a value past its 32 bits is refused
        // rather than cut (a negative one, -1 and the like, fits).
        errno = 0;
        // Base 0 accepts decimal, 0x and leading-zero octal: N=0x10 gives 16 and N=010 gives 8.
        unsigned long long wide = strtoull(eq + 1, nullptr, 0);
        // strtoull wraps negative numbers to the top of the 64-bit range. -1 becomes
        // 0xffffffffffffffff, passes, and is cut to 0xffffffff; -2147483648 is the lowest that
        // passes. 0x100000000 falls in the gap between the two bounds and is refused.
        if (errno == ERANGE || (wide > 0xffffffffull && wide < 0xffffffff80000000ull))
          asm_fatal("--defsym %s: value does not fit in 32 bits", optarg);
        e.value = static_cast<uint32_t>(wide);
        defsym_list.push_back(e);
        break;
      }
      case OPTION_LISTING_LHS_WIDTH:
        opts.listing_lhs_width = listing_width(optarg, "listing-lhs-width", 1);
        // Keeps the continuation width at least as large as the first line's: with a second width
        // of 2, setting the first to 4 raises both to 4, while a second width of 6 stays.
        if (opts.listing_lhs_width2 < opts.listing_lhs_width)
          opts.listing_lhs_width2 = opts.listing_lhs_width;
        break;
      case OPTION_LISTING_LHS_WIDTH2: {
        int n = listing_width(optarg, "listing-lhs-width2", 1);
        // A value not above the first line's width is dropped silently, which keeps the same rule
        // from this side.
        if (n > opts.listing_lhs_width) opts.listing_lhs_width2 = n;
        break;
      }
      case OPTION_LISTING_RHS_WIDTH:
        opts.listing_rhs_width = listing_width(optarg, "listing-rhs-width", 1);
        break;
      case OPTION_LISTING_CONT_LINES:
        // Zero is accepted here, unlike for the widths, which start at 1.
        opts.listing_cont_lines = listing_width(optarg, "listing-cont-lines", 0);
        break;
      case OPTION_DEPFILE: opts.dependency_file = optarg; break;
      // The three debug options share this one field, so the last one given decides the format. A
      // later --gstabs does not undo the extensions that --gstabs+ turned on.
      case OPTION_GSTABS: opts.debug_format = 2; break;
      case OPTION_GSTABS_PLUS:
        opts.stabs_extensions = true;
        opts.debug_format = 2;
        break;
      case OPTION_GDWARF2: opts.debug_format = 5; break;
      case OPTION_STATISTICS: opts.show_statistics = true; break;
      case OPTION_STRIP_LOCAL_ABSOLUTE: opts.strip_local_absolute = true; break;
      case OPTION_TRADITIONAL_FORMAT: opts.traditional_format = true; break;
      // Clears the effect of both -W and --fatal-warnings given earlier on the line.
      case OPTION_WARN:
        opts.no_warnings = false;
        opts.fatal_warnings = false;
        break;
      case OPTION_WARN_FATAL:
        opts.no_warnings = false;
        opts.fatal_warnings = true;
        break;
      case OPTION_TARGET_HELP:
        target().show_usage(stdout);
        as_exit(0);
      // Two flags rather than one keep a third state, neither option given, in which kymat_main
      // creates no stack note. Each option clears the other, so both are never set.
      case OPTION_EXECSTACK:
        opts.execstack = true;
        opts.noexecstack = false;
        break;
      case OPTION_NOEXECSTACK:
        opts.noexecstack = true;
        opts.execstack = false;
        break;
      default:
        // Receives the target's own options and also the '?' that getopt returns for an unknown
        // option or a missing argument, after printing its own message. A target that does not
        // accept the code ends the run with status 1.
        if (!target().parse_option(c, optarg)) as_exit(1);
        break;
    }
  }
  return files;
}

}  // namespace

// Reads the sources one after another into the same sections and symbol table, as if they were one
// text. The sections must exist, with their flags, before the target's setup and the first
// statement.
void assemble_inputs(const std::vector<std::string>& files) {
  text_section = section_enter(".text", 0);
  data_section = section_enter(".data", 0);
  bss_section = section_enter(".bss", 0);
  text_section->flags = SEC_ALLOC | SEC_LOAD | SEC_RELOC | SEC_CODE | SEC_READONLY;
  data_section->flags = SEC_ALLOC | SEC_LOAD | SEC_RELOC | SEC_DATA;
  // No SEC_LOAD: .bss takes up memory at run time but has no bytes in the file.
  bss_section->flags = SEC_ALLOC;
  section_info_of(bss_section)->bss = true;
  elf_start_sections();
  // Statements that come before any section directive therefore land in .text, subsection 0.
  subsection_switch(text_section, 0);
  target().md_setup();
  if (files.empty()) {
    // Standard input read for want of file names is not recorded as a dependency; one named by "-"
    // does go through add_dependency.
    read_source_file("");
  } else {
    for (const std::string& f : files) {
      add_dependency(f.c_str());
      read_source_file(f.c_str());
    }
  }
  cond_finish_check(-1);
}

// The expression reader works on the global input_pointer, so this points it into the buffer for
// one call and puts it back afterwards. The result counts from the start of the buffer, not from
// position: reading "a,4+1" at position 2 returns 5.
size_t macro_expression_callback(const char* message, size_t position, string_buffer* buffer,
                                 int32_t* value) {
  char* text = sb_terminate(buffer);
  char* saved = input_pointer;
  input_pointer = text + position;
  expression e;
  expr(0, &e);
  // Must be computed before input_pointer is restored, since that is what tells where the
  // expression ended.
  size_t end = static_cast<size_t>(input_pointer - text);
  input_pointer = saved;
  // The error does not cut the call short: value is still written from add_number and the end
  // position is still returned, so the macro processor can go on.
  if (e.kind != O_constant) asm_error("%s", message);
  *value = e.add_number;
  return end;
}

// Called before the command line is parsed, so it must not depend on the options.
void startup_modules() {
  symbol_module_init();
  frag_module_init();
  subsections_init();
}

// Called after parsing and the file name checks, so opts is already filled in when these modules
// start.
void startup_reader() {
  reader_init();
  input_init();
  expr_begin();
}

void print_version_line() {
  fprintf(stderr, "ORVEL assembler version %s (%s) using XOF version %s\n", version, target_alias,
          XOF_VERSION);
}

void print_usage(FILE* stream) {
  fprintf(stream, "Usage: %s [option...] [asmfile...]\n", program_name);
  fprintf(stream, "Options:\n");
  fprintf(stream, "  -a[sub-option...]\t  turn on listings\n");
  static const char* const sub[][2] = {
      {"Sub-options [default hls]:", nullptr},
      {"c", "omit false conditionals"},
      {"d", "omit debugging directives"},
      {"h", "include high-level source"},
      {"l", "include assembly"},
      {"m", "include macro expansions"},
      {"n", "omit forms processing"},
      {"s", "include symbols"},
      {"=FILE", "list to FILE (must be last sub-option)"},
  };
  for (const auto& row : sub) {
    // A row without a second text is the heading and is printed without the option column.
    if (row[1])
      fprintf(stream, "%22s\t  %-7s%s\n", "", row[0], row[1]);
    else
      fprintf(stream, "%22s\t  %s\n", "", row[0]);
  }
  for (const usage_row& row : usage_rows) {
    // Two spaces and a 24-character column put the text at column 26, the indent the continuation
    // lines use below.
    fprintf(stream, "  %-24s%s\n", row.option, row.lines[0]);
    for (int i = 1; i < 3 && row.lines[i]; i++) fprintf(stream, "%26s%s\n", "", row.lines[i]);
  }
  target().show_usage(stream);
  fprintf(stream, "\n");
  fprintf(stream, "Report bugs to %s\n", bug_report_address());
}

// The exit status is 0 only if the sources assembled without error and both the listing and the
// dependency file succeeded; -Z can keep the object but does not change the status.
void kymat_main(int argc, char** argv) {
  // Both starting values are taken before anything else, so the statistics include start-up and
  // option parsing.
  start_time_us = cpu_time_us();
  data_start = static_cast<char*>(sbrk(0));
  setlocale(LC_MESSAGES, "");
  program_name = argv[0];
  alloc_set_program_name(program_name);
  // Set before parsing so that -o replaces it.
  opts.output_file_name = "a.out";
  xof_init();
  xof_set_error_program_name(program_name);
  startup_modules();

  std::vector<std::string> files = parse_command_line(argc, argv);

  // An output that is one of the sources would be truncated before it is read.
  for (const std::string* out : {&opts.output_file_name, &opts.listing_file_name, &opts.dependency_file})
    for (const std::string& in : files)
      if (!out->empty() && (out != &opts.listing_file_name || opts.have_listing_file) &&
          same_file(out->c_str(), in.c_str()))
        asm_fatal("%s", output_is_input_text(out->c_str(), in.c_str()).c_str());
  // Two outputs naming one file: refused before either is written.
  struct named_output_role {
    // Points into opts, whose strings must not be changed while the list is in use.
    const std::string* name;
    const char* role;
  };
  std::vector<named_output_role> outputs{{&opts.output_file_name, "output file"}};
  if (opts.have_listing_file) outputs.push_back({&opts.listing_file_name, "listing file"});
  if (!opts.dependency_file.empty()) outputs.push_back({&opts.dependency_file, "dependency file"});
  // Compares each pair once; with three outputs these are 1-0, 2-0 and 2-1. The output file is
  // always entry 0, so a clash with it reads "x: listing file is also the output file".
  for (size_t i = 1; i < outputs.size(); i++)
    for (size_t j = 0; j < i; j++)
      if (named_outputs_one_file(outputs[i].name->c_str(), outputs[j].name->c_str()))
        asm_fatal("%s: %s is also the %s", outputs[i].name->c_str(), outputs[i].role, outputs[j].role);

  startup_reader();
  elf_object_init();
  if (!opts.dependency_file.empty()) start_dependencies(opts.dependency_file.c_str());
  // Registered only now, so a run that ends during parsing, with --help for instance, prints no
  // statistics.
  if (opts.show_statistics) as_register_exit_handler(print_statistics);

  output_file_open(opts.output_file_name.c_str());
  if (!output_file_is_open()) asm_assert(false);

  // Goes from the newest definition to the oldest: for --defsym A=1 --defsym A=2 the table
  // receives 2 first, then 1. This happens before the first source line is read, so the sources
  // can use the names.
  for (auto it = defsym_list.rbegin(); it != defsym_list.rend(); ++it) {
    asm_symbol* s = symbol_new(it->name.c_str(), absolute_section, it->value, &zero_address_frag);
    symbol_table_add(s);
  }
  defsym_list.clear();

  assemble_inputs(files);

  // The request travels in the flags of an empty section: linkers on Linux take .note.GNU-stack
  // with the code flag as a need for an executable stack, and without it as none. Entering the
  // section changes the current one, hence the save and the switch back.
  if (opts.execstack || opts.noexecstack) {
    asm_section* saved = now_seg;
    int saved_sub = now_subseg;
    asm_section* note = section_enter(".note.GNU-stack", 0);
    note->flags = opts.execstack ? (SEC_READONLY | SEC_CODE) : SEC_READONLY;
    subsection_switch(saved, saved_sub);
  }

  // An input that could not be read counts as an error: its object is not
  // kept unless -Z asks for it.
  int failed_inputs = input_open_failures();

  // The finishing passes report errors of their own, counted before the
  // object is kept or not.
  dwarf_line_finish();
  // Adds the .eh_frame contents and can report an unclosed procedure, so it must precede both the
  // keep decision and finish_subsections.
  cfi_emit_frames();
  stabs_finish();
  // An object needs at least one input that was seen, even with -Z. Beyond that, -Z overrides
  // errors and unreadable inputs.
  bool keep = input_seen_a_file() &&
              (opts.keep_output_on_error || (error_count() == 0 && failed_inputs == 0));
  listing_note_symbol_lines();
  finish_subsections();
  if (keep) {
    // The object's memory can reuse the fragments' when nothing else
    // (a listing, the statistics) reads them again.
    bool release = opts.listing_flags == 0 && !opts.show_statistics;
    write_object(release);
    if (release) {
      frags_release();
      // Freed pages go back now rather than pile up under the object's.
      malloc_trim(0);
    }
    output_file_fill();
  }
  // A false result does not add to the error count, so it is carried separately in listed down to
  // the exit status.
  bool listed = listing_finish(opts.have_listing_file ? opts.listing_file_name.c_str() : nullptr);
  // Needed only when there are no errors yet, as the run fails anyway otherwise. The object may
  // already be written by now; the error raised here makes failed true, and that withdraws it.
  if (opts.fatal_warnings && warning_count() > 0 && error_count() == 0)
    asm_error("%d warnings, treating warnings as errors", warning_count());
  bool failed = error_count() > 0 || failed_inputs > 0;
  // A run that fails leaves no object behind, a listing or dependency file
  // it could not write included.
  if ((failed || !listed) && !opts.keep_output_on_error) keep = false;
  // The dependency file's bytes are written before the object is put in
  // place: one that cannot be written leaves an old object as it was.
  bool depended = failed || prepare_dependency_file();
  // After a failed run prepare_dependency_file is skipped and depended is true, so this line adds
  // nothing to a failure already counted.
  if (!depended && !opts.keep_output_on_error) keep = false;
  output_file_finish(opts.output_file_name.c_str(), keep);

  if (!keep) remove_failed_output(opts.output_file_name.c_str());
  // The dependency file is committed only once the object has been finished, and not at all after
  // a failed run.
  depended = depended && (failed || commit_dependency_file());
  // Here the object is already in place, so a commit that fails has to remove it again unless -Z
  // was given.
  if (!depended && keep && !opts.keep_output_on_error)
    remove_failed_output(opts.output_file_name.c_str());
  input_finish();
  as_exit(failed || !listed || !depended ? 1 : 0);
}

}  // namespace kymat
