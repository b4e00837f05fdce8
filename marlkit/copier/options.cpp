// The two command lines of the copier (transel and strip), their help texts
// and the road from parsed options to the copies.
#include <getopt.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "marlkit/copier/copier.h"
#include "support/named_output.h"
#include "support/paths.h"
#include "marlkit/copier/safe_rename.h"
#include "marlkit/tool.h"
#include "support/alloc.h"
#include "support/stdout_check.h"
#include "xof/simple_formats.h"
#include "xof/xof.h"

namespace {

// Turns the command line of transel or strip into the settings in the global copier_opts, then
// runs the copies those settings describe. Each personality has its own getopt_long loop, because
// the same letter can mean different things in the two. Parsing finishes before any file is
// copied, so checks that involve two options come after the loop. A copy goes either straight to a
// separate output or through a temporary beside the input that then takes the input's name. Its
// outcome comes back in copier_opts.status, which both roads test before they keep, date or drop
// the output, and which ends up as the exit status.
enum : int {
  // Numbering starts above the character codes of the short options ('x' is 120), so a long-only
  // option and a letter never give the loops' switches the same value.
  OPTION_ADD_SECTION = 150,
  OPTION_CHANGE_ADDRESSES,
  OPTION_CHANGE_LEADING_CHAR,
  OPTION_CHANGE_START,
  OPTION_CHANGE_SECTION_ADDRESS,
  OPTION_CHANGE_SECTION_LMA,
  OPTION_CHANGE_SECTION_VMA,
  OPTION_CHANGE_WARNINGS,
  OPTION_DEBUGGING,
  OPTION_GAP_FILL,
  OPTION_NO_CHANGE_WARNINGS,
  OPTION_PAD_TO,
  OPTION_REMOVE_LEADING_CHAR,
  OPTION_SET_SECTION_FLAGS,
  OPTION_SET_START,
  OPTION_STRIP_UNNEEDED,
  OPTION_WEAKEN,
  OPTION_REDEFINE_SYM,
  OPTION_REDEFINE_SYMS,
  OPTION_SREC_LEN,
  OPTION_SREC_FORCES3,
  OPTION_STRIP_SYMBOLS,
  OPTION_KEEP_SYMBOLS,
  OPTION_LOCALIZE_SYMBOLS,
  OPTION_KEEP_GLOBAL_SYMBOLS,
  OPTION_WEAKEN_SYMBOLS,
  OPTION_RENAME_SECTION,
  OPTION_ALT_MACH_CODE,
  OPTION_PREFIX_SYMBOLS,
  OPTION_PREFIX_SECTIONS,
  OPTION_PREFIX_ALLOC_SECTIONS,
  OPTION_FORMATS_INFO,
  OPTION_ADD_DEBUGLINK,
  OPTION_ONLY_KEEP_DEBUG,
  OPTION_READONLY_TEXT,
  OPTION_WRITABLE_TEXT,
  OPTION_PURE,
  OPTION_IMPURE,
};

// The null third field makes getopt_long return the fourth, so a long name with a letter there
// lands in the same case as the short option, and two spellings with one value are aliases.
// getopt_long also takes an unambiguous beginning of a name: "--verb" finds verbose, while "--ver"
// could be version as well. A new name can therefore make an abbreviation that worked before
// ambiguous.
const option copy_options[] = {
    {"add-orvel-debuglink", required_argument, nullptr, OPTION_ADD_DEBUGLINK},
    {"add-section", required_argument, nullptr, OPTION_ADD_SECTION},
    {"adjust-start", required_argument, nullptr, OPTION_CHANGE_START},
    {"adjust-vma", required_argument, nullptr, OPTION_CHANGE_ADDRESSES},
    {"adjust-section-vma", required_argument, nullptr, OPTION_CHANGE_SECTION_ADDRESS},
    {"adjust-warnings", no_argument, nullptr, OPTION_CHANGE_WARNINGS},
    {"alt-machine-code", required_argument, nullptr, OPTION_ALT_MACH_CODE},
    {"binary-architecture", required_argument, nullptr, 'B'},
    {"byte", required_argument, nullptr, 'b'},
    {"change-addresses", required_argument, nullptr, OPTION_CHANGE_ADDRESSES},
    {"change-leading-char", no_argument, nullptr, OPTION_CHANGE_LEADING_CHAR},
    {"change-section-address", required_argument, nullptr, OPTION_CHANGE_SECTION_ADDRESS},
    {"change-section-lma", required_argument, nullptr, OPTION_CHANGE_SECTION_LMA},
    {"change-section-vma", required_argument, nullptr, OPTION_CHANGE_SECTION_VMA},
    {"change-start", required_argument, nullptr, OPTION_CHANGE_START},
    {"change-warnings", no_argument, nullptr, OPTION_CHANGE_WARNINGS},
    {"debugging", no_argument, nullptr, OPTION_DEBUGGING},
    {"discard-all", no_argument, nullptr, 'x'},
    {"discard-locals", no_argument, nullptr, 'X'},
    {"format", required_argument, nullptr, 'F'},
    {"gap-fill", required_argument, nullptr, OPTION_GAP_FILL},
    {"help", no_argument, nullptr, 'h'},
    {"impure", no_argument, nullptr, OPTION_IMPURE},
    {"info", no_argument, nullptr, OPTION_FORMATS_INFO},
    {"input-format", required_argument, nullptr, 'I'},
    {"input-target", required_argument, nullptr, 'I'},
    {"interleave", required_argument, nullptr, 'i'},
    {"keep-global-symbol", required_argument, nullptr, 'G'},
    {"keep-global-symbols", required_argument, nullptr, OPTION_KEEP_GLOBAL_SYMBOLS},
    {"keep-symbol", required_argument, nullptr, 'K'},
    {"keep-symbols", required_argument, nullptr, OPTION_KEEP_SYMBOLS},
    {"localize-symbol", required_argument, nullptr, 'L'},
    {"localize-symbols", required_argument, nullptr, OPTION_LOCALIZE_SYMBOLS},
    {"no-adjust-warnings", no_argument, nullptr, OPTION_NO_CHANGE_WARNINGS},
    {"no-change-warnings", no_argument, nullptr, OPTION_NO_CHANGE_WARNINGS},
    {"only-keep-debug", no_argument, nullptr, OPTION_ONLY_KEEP_DEBUG},
    {"only-section", required_argument, nullptr, 'j'},
    {"output-format", required_argument, nullptr, 'O'},
    {"output-target", required_argument, nullptr, 'O'},
    {"pad-to", required_argument, nullptr, OPTION_PAD_TO},
    {"prefix-symbols", required_argument, nullptr, OPTION_PREFIX_SYMBOLS},
    {"prefix-sections", required_argument, nullptr, OPTION_PREFIX_SECTIONS},
    {"prefix-alloc-sections", required_argument, nullptr, OPTION_PREFIX_ALLOC_SECTIONS},
    {"preserve-dates", no_argument, nullptr, 'p'},
    {"pure", no_argument, nullptr, OPTION_PURE},
    {"readonly-text", no_argument, nullptr, OPTION_READONLY_TEXT},
    {"redefine-sym", required_argument, nullptr, OPTION_REDEFINE_SYM},
    {"redefine-syms", required_argument, nullptr, OPTION_REDEFINE_SYMS},
    {"remove-leading-char", no_argument, nullptr, OPTION_REMOVE_LEADING_CHAR},
    {"remove-section", required_argument, nullptr, 'R'},
    {"rename-section", required_argument, nullptr, OPTION_RENAME_SECTION},
    {"set-section-flags", required_argument, nullptr, OPTION_SET_SECTION_FLAGS},
    {"set-start", required_argument, nullptr, OPTION_SET_START},
    {"srec-len", required_argument, nullptr, OPTION_SREC_LEN},
    {"srec-forceS3", no_argument, nullptr, OPTION_SREC_FORCES3},
    {"strip-all", no_argument, nullptr, 'S'},
    {"strip-debug", no_argument, nullptr, 'g'},
    {"strip-unneeded", no_argument, nullptr, OPTION_STRIP_UNNEEDED},
    {"strip-symbol", required_argument, nullptr, 'N'},
    {"strip-symbols", required_argument, nullptr, OPTION_STRIP_SYMBOLS},
    {"target", required_argument, nullptr, 'F'},
    {"verbose", no_argument, nullptr, 'v'},
    {"version", no_argument, nullptr, 'V'},
    {"weaken", no_argument, nullptr, OPTION_WEAKEN},
    {"weaken-symbol", required_argument, nullptr, 'W'},
    {"weaken-symbols", required_argument, nullptr, OPTION_WEAKEN_SYMBOLS},
    {"wildcard", no_argument, nullptr, 'w'},
    {"writable-text", no_argument, nullptr, OPTION_WRITABLE_TEXT},
    {nullptr, 0, nullptr, 0},
};
// The one on top is the all-null row by which getopt_long finds the end of the table. Adding or
// dropping an option means changing the count here too.
static_assert(sizeof copy_options / sizeof copy_options[0] == 68 + 1);

// The letters are strip's own: strip-all answers to 's' and strip-debug to 'S', while in
// copy_options strip-all is 'S' and strip-debug is 'g'. Rows can't be moved between the tables
// without checking the letter against the switch that receives it.
const option strip_options[] = {
    {"discard-all", no_argument, nullptr, 'x'},
    {"discard-locals", no_argument, nullptr, 'X'},
    {"format", required_argument, nullptr, 'F'},
    {"help", no_argument, nullptr, 'h'},
    {"info", no_argument, nullptr, OPTION_FORMATS_INFO},
    {"input-format", required_argument, nullptr, 'I'},
    {"input-target", required_argument, nullptr, 'I'},
    {"keep-symbol", required_argument, nullptr, 'K'},
    {"only-keep-debug", no_argument, nullptr, OPTION_ONLY_KEEP_DEBUG},
    {"output-file", required_argument, nullptr, 'o'},
    {"output-format", required_argument, nullptr, 'O'},
    {"output-target", required_argument, nullptr, 'O'},
    {"preserve-dates", no_argument, nullptr, 'p'},
    {"remove-section", required_argument, nullptr, 'R'},
    {"strip-all", no_argument, nullptr, 's'},
    {"strip-debug", no_argument, nullptr, 'S'},
    {"strip-unneeded", no_argument, nullptr, OPTION_STRIP_UNNEEDED},
    {"strip-symbol", required_argument, nullptr, 'N'},
    {"target", required_argument, nullptr, 'F'},
    {"verbose", no_argument, nullptr, 'v'},
    {"version", no_argument, nullptr, 'V'},
    {"wildcard", no_argument, nullptr, 'w'},
    {nullptr, 0, nullptr, 0},
};
// 22 names and the null row that ends them.
static_assert(sizeof strip_options / sizeof strip_options[0] == 22 + 1);

// One entry of a help text. The form carries its own leading blanks, which count towards the width
// that print_rows measures.
struct help_row {
  const char *form;
  const char *text;
  const char *more;  // a continuation line, or null
};

// Printed from top to bottom as it stands. Nothing ties these rows to copy_options, so an option
// added there shows up in the help only once a row is added here; the spellings --format,
// --input-format and --output-format, for instance, work without a row.
const help_row copy_help[] = {
    {"  -I --input-target <xofname>", "Assume input file is in format <xofname>", nullptr},
    {"  -O --output-target <xofname>", "Create an output file in format <xofname>", nullptr},
    {"  -B --binary-architecture <arch>", "Set arch of output file, when input is binary",
     nullptr},
    {"  -F --target <xofname>", "Set both input and output format to <xofname>", nullptr},
    {"     --debugging", "Convert debugging information, if possible", nullptr},
    {"  -p --preserve-dates", "Copy modified/access timestamps to the output", nullptr},
    {"  -j --only-section <name>", "Only copy section <name> into the output", nullptr},
    {"     --add-orvel-debuglink=<file>", "Add section .gnu_debuglink linking to <file>",
     nullptr},
    {"  -R --remove-section <name>", "Remove section <name> from the output", nullptr},
    {"  -S --strip-all", "Remove all symbol and relocation information", nullptr},
    {"  -g --strip-debug", "Remove all debugging symbols & sections", nullptr},
    {"     --strip-unneeded", "Remove all symbols not needed by relocations", nullptr},
    {"  -N --strip-symbol <name>", "Do not copy symbol <name>", nullptr},
    {"     --only-keep-debug", "Strip everything but the debug information", nullptr},
    {"  -K --keep-symbol <name>", "Only copy symbol <name>", nullptr},
    {"  -L --localize-symbol <name>", "Force symbol <name> to be marked as a local", nullptr},
    {"  -G --keep-global-symbol <name>", "Localize all symbols except <name>", nullptr},
    {"  -W --weaken-symbol <name>", "Force symbol <name> to be marked as a weak", nullptr},
    {"     --weaken", "Force all global symbols to be marked as weak", nullptr},
    {"  -w --wildcard", "Permit wildcard in symbol comparasion", nullptr},
    {"  -x --discard-all", "Remove all non-global symbols", nullptr},
    {"  -X --discard-locals", "Remove any compiler-generated symbols", nullptr},
    {"  -i --interleave <number>", "Only copy one out of every <number> bytes", nullptr},
    {"  -b --byte <num>", "Select byte <num> in every interleaved block", nullptr},
    {"     --gap-fill <val>", "Fill gaps between sections with <val>", nullptr},
    {"     --pad-to <addr>", "Pad the last section up to address <addr>", nullptr},
    {"     --set-start <addr>", "Set the start address to <addr>", nullptr},
    {"    {--change-start|--adjust-start} <incr>", "Add <incr> to the start address", nullptr},
    {"    {--change-addresses|--adjust-vma} <incr>", "Add <incr> to LMA, VMA and start addresses",
     nullptr},
    {"    {--change-section-address|--adjust-section-vma} <name>{=|+|-}<val>",
     "Change LMA and VMA of section <name> by <val>", nullptr},
    {"     --change-section-lma <name>{=|+|-}<val>", "Change the LMA of section <name> by <val>",
     nullptr},
    {"     --change-section-vma <name>{=|+|-}<val>", "Change the VMA of section <name> by <val>",
     nullptr},
    {"    {--[no-]change-warnings|--[no-]adjust-warnings}",
     "Warn if a named section does not exist", nullptr},
    {"     --set-section-flags <name>=<flags>", "Set section <name>'s properties to <flags>",
     nullptr},
    {"     --add-section <name>=<file>", "Add section <name> found in <file> to output", nullptr},
    {"     --rename-section <old>=<new>[,<flags>]", "Rename section <old> to <new>", nullptr},
    {"     --change-leading-char", "Force output format's leading character style", nullptr},
    {"     --remove-leading-char", "Remove leading character from global symbols", nullptr},
    {"     --redefine-sym <old>=<new>", "Redefine symbol name <old> to <new>", nullptr},
    {"     --redefine-syms <file>", "--redefine-sym for all symbol pairs ", "listed in <file>"},
    {"     --srec-len <number>", "Restrict the length of generated Srecords", nullptr},
    {"     --srec-forceS3", "Restrict the type of generated Srecords to S3", nullptr},
    {"     --strip-symbols <file>", "-N for all symbols listed in <file>", nullptr},
    {"     --keep-symbols <file>", "-K for all symbols listed in <file>", nullptr},
    {"     --localize-symbols <file>", "-L for all symbols listed in <file>", nullptr},
    {"     --keep-global-symbols <file>", "-G for all symbols listed in <file>", nullptr},
    {"     --weaken-symbols <file>", "-W for all symbols listed in <file>", nullptr},
    {"     --alt-machine-code <index>", "Use alternate machine code for output", nullptr},
    {"     --writable-text", "Mark the output text as writable", nullptr},
    {"     --readonly-text", "Make the output text write protected", nullptr},
    {"     --pure", "Mark the output file as demand paged", nullptr},
    {"     --impure", "Mark the output file as impure", nullptr},
    {"     --prefix-symbols <prefix>", "Add <prefix> to start of every symbol name", nullptr},
    {"     --prefix-sections <prefix>", "Add <prefix> to start of every section name", nullptr},
    {"     --prefix-alloc-sections <prefix>", "Add <prefix> to start of every allocatable",
     "section name"},
    {"  -v --verbose", "List all object files modified", nullptr},
    {"  -V --version", "Display this program's version number", nullptr},
    {"  -h --help", "Display this output", nullptr},
    {"     --info", "List object formats & architectures supported", nullptr},
};

// Strip's counterpart to copy_help, likewise kept in step with strip_options by hand. The letters
// -g and -d appear beside -S because the short option string takes them although the long table
// names only 'S'.
const help_row strip_help[] = {
    {"  -I --input-target=<xofname>", "Assume input file is in format <xofname>", nullptr},
    {"  -O --output-target=<xofname>", "Create an output file in format <xofname>", nullptr},
    {"  -F --target=<xofname>", "Set both input and output format to <xofname>", nullptr},
    {"  -p --preserve-dates", "Copy modified/access timestamps to the output", nullptr},
    {"  -R --remove-section=<name>", "Remove section <name> from the output", nullptr},
    {"  -s --strip-all", "Remove all symbol and relocation information", nullptr},
    {"  -g -S -d --strip-debug", "Remove all debugging symbols & sections", nullptr},
    {"     --strip-unneeded", "Remove all symbols not needed by relocations", nullptr},
    {"     --only-keep-debug", "Strip everything but the debug information", nullptr},
    {"  -N --strip-symbol=<name>", "Do not copy symbol <name>", nullptr},
    {"  -K --keep-symbol=<name>", "Only copy symbol <name>", nullptr},
    {"  -w --wildcard", "Permit wildcard in symbol comparasion", nullptr},
    {"  -x --discard-all", "Remove all non-global symbols", nullptr},
    {"  -X --discard-locals", "Remove any compiler-generated symbols", nullptr},
    {"  -v --verbose", "List all object files modified", nullptr},
    {"  -V --version", "Display this program's version number", nullptr},
    {"  -h --help", "Display this output", nullptr},
    {"     --info", "List object formats & architectures supported", nullptr},
    {"  -o <file>", "Place stripped output into <file>", nullptr},
};

// The column, counted from 0, at which the explanations start.
const int HELP_COLUMN = 35;

// Taking the table by reference lets the compiler deduce N from it, so a help table needs neither
// a closing row nor a count that could go stale.
template <size_t N>
void print_rows(std::FILE *stream, const help_row (&rows)[N]) {
  for (const help_row &row : rows) {
    int width = int(std::strlen(row.form));
    // A form of up to 34 characters leaves at least one blank before the text: "  -h --help" is 11
    // wide and gets 24 blanks. From 35 on the text would touch the form, so it moves to a line of
    // its own, as for the 42 characters of "    {--change-start|--adjust-start} <incr>".
    if (width < HELP_COLUMN)
      std::fprintf(stream, "%-*s%s\n", HELP_COLUMN, row.form, row.text);
    else
      std::fprintf(stream, "%s\n%*s%s\n", row.form, HELP_COLUMN, "", row.text);
    // An empty string in a field of HELP_COLUMN gives the indent that puts the continuation under
    // the text above it.
    if (row.more) std::fprintf(stream, "%*s%s\n", HELP_COLUMN, "", row.more);
  }
}

// Never returns, and copy_main leans on that: its help case has no break and would otherwise run
// into the error case. Help that was asked for goes to stdout with status 0, a wrong command line
// to stderr with status 1.
[[noreturn]] void copy_usage(std::FILE *stream, int status) {
  std::fprintf(stream, "Usage: %s [option(s)] in-file [out-file]\n", program_name);
  std::fprintf(stream, " Copies a binary file, possibly transforming it in the process\n");
  std::fprintf(stream, " The options are:\n");
  print_rows(stream, copy_help);
  tool_print_targets(program_name, stream);
  flush_stream(stream);
  exit_with_cleanup(status);
}

// Strip's version of copy_usage, with the same promise not to return and the same pairing of
// stream and status.
[[noreturn]] void strip_usage(std::FILE *stream, int status) {
  std::fprintf(stream, "Usage: %s <option(s)> in-file(s)\n", program_name);
  std::fprintf(stream, " Removes symbols and sections from files\n");
  std::fprintf(stream, " The options are:\n");
  print_rows(stream, strip_help);
  tool_print_targets(program_name, stream);
  flush_stream(stream);
  exit_with_cleanup(status);
}

// Records a -R name, creating the section's entry if no earlier option did. With `check` set, a
// name already given to -j ends the run. Strip passes false: it has no option that calls
// mark_copy, so there is no such clash to find.
void mark_remove(const char *name, bool check) {
  section_edit *entry = copier_section_entry(name, true);
  if (check && entry->copy) tool_fatal("%s both copied and removed", name);
  entry->remove = true;
  // A summary of all the entries: it tells that at least one section is to be removed without a
  // walk through the list.
  copier_opts.sections_removed = true;
}

// The other half of the check in mark_remove. Each looks for the mark the other leaves, so "-j
// .text -R .text" is stopped there and "-R .text -j .text" is stopped here.
void mark_copy(const char *name) {
  section_edit *entry = copier_section_entry(name, true);
  if (entry->remove) tool_fatal("%s both copied and removed", name);
  entry->copy = true;
  copier_opts.sections_copied = true;
}

// Reads a base-10 count for an option; `label` names that option in the message. Negative numbers
// within 32 bits come back as they are, so a caller with a narrower range must test it itself, as
// those for --byte, --interleave and --alt-machine-code do.
long parse_decimal(const char *text, const char *label) {
  char *end;
  // strtol sets errno on overflow but doesn't clear it on success, so a value left by an earlier
  // call would make a good number look out of range.
  errno = 0;
  // What follows the digits is not looked at: "8k" gives 8 and "x" gives 0. Where long has 64
  // bits, 3000000000 converts without ERANGE, and the comparison with INT32_MAX is what refuses
  // it.
  long value = std::strtol(text, &end, 10);
  // Like atoi: the leading digits count.  A count past a 32-bit long would
  // saturate there, so it is refused.
  if (errno == ERANGE || value < INT32_MIN || value > INT32_MAX)
    tool_fatal("%s: number `%s' does not fit in 32 bits", label, text);
  return value;
}

// The input of an in-place copy: a temporary file beside it, then the safe
// rename over it.  `saved` holds the input's status when dates are kept.
void copy_in_place(const char *input, const char *input_target, const char *output_target,
                   const struct stat *saved) {
  int fd;
  char *temp = tool_temp_name(input, &fd);
  if (!temp) tool_fatal("could not create a temporary file beside %s: %s", input,
                        safe_strerror(errno));
  // The copy opens the temporary by name, so the descriptor isn't needed. The file itself stays,
  // which keeps the name taken until the copy writes to it.
  close(fd);
  // From here on a fatal error inside the copy ends the program without coming back to the unlink
  // below, and tracking is what gets the temporary removed then.
  copier_track_output(temp);
  copier_opts.in_place_of = input;
  copier_opts.in_place_temp = temp;
  copier_copy_file(input, temp, input_target, output_target);
  // Cleared before `temp` is freed further down, so the global settings don't keep a pointer to
  // released memory while strip goes on to its next operand.
  copier_opts.in_place_of = copier_opts.in_place_temp = nullptr;
  // This judges the copy just made only if the status was 0 on entry; strip_main zeroes it before
  // each call for that reason. An older failure left in it would throw away a good copy.
  if (copier_opts.status != 0) {
    // The input has not been touched yet, so dropping the temporary leaves it as it was.
    unlink(temp);
  } else {
    // The times go onto the temporary while it still has its own name, before it takes the input's
    // place. They come from the status the caller read earlier, as the copy has fresh times of its
    // own.
    if (saved) restore_file_times(temp, saved);
    if (safe_rename_file(temp, input, copier_opts.preserve_dates) != 0) copier_opts.status = 1;
  }
  // Untracked while the string still exists. By now the file has been either dropped or handed to
  // the rename, so a fatal error at a later operand has nothing of this one to clean up.
  copier_untrack_output(temp);
  std::free(temp);
}

// Handles any number of operands, each copied on its own: a failure that returns through the
// status marks the run as failed but doesn't keep the later files from being stripped.
int strip_main(int argc, char **argv) {
  const char *input_target = nullptr;
  const char *output_target = nullptr;
  const char *output_file = nullptr;
  bool show_version = false;
  bool formats_info = false;
  int c;
  // `c` is an int because it must hold the option numbers from 150 up as well as the -1 that ends
  // the loop. After the loop, optind is the index of the first operand.
  while ((c = getopt_long(argc, argv, "I:O:F:K:N:R:o:sSpdgxXHhVvw", strip_options, nullptr)) !=
         EOF) {
    switch (c) {
      case 'I': input_target = optarg; break;
      case 'O': output_target = optarg; break;
      // Sets both formats, but a later -I or -O still replaces its half: "-F a -O b" reads as a
      // and writes as b.
      case 'F': input_target = output_target = optarg; break;
      case 'R': mark_remove(optarg, false); break;
      // Every strip mode is written to the same field, so the last one on the command line wins:
      // "-s -g" removes debugging symbols only.
      case 's': copier_opts.strip_mode = STRIP_MODE_ALL; break;
      case 'S':
      case 'g':
      case 'd': copier_opts.strip_mode = STRIP_MODE_DEBUG; break;
      case OPTION_STRIP_UNNEEDED: copier_opts.strip_mode = STRIP_MODE_UNNEEDED; break;
      case 'K': copier_add_name(optarg, copier_opts.keep_names); break;
      case 'N': copier_add_name(optarg, copier_opts.strip_names); break;
      case 'o': output_file = optarg; break;
      case 'p': copier_opts.preserve_dates = true; break;
      case 'x': copier_opts.discard_mode = DISCARD_ALL_LOCALS; break;
      case 'X': copier_opts.discard_mode = DISCARD_COMPILER_LOCALS; break;
      case 'v': copier_opts.verbose = true; break;
      case 'V': show_version = true; break;
      case OPTION_FORMATS_INFO: formats_info = true; break;
      case OPTION_ONLY_KEEP_DEBUG: copier_opts.strip_mode = STRIP_MODE_DEBUG_ONLY; break;
      case 'w': copier_opts.wildcard = true; break;
      case 'H':
      // No break is needed after either usage call, since neither returns. getopt_long answers '?'
      // for an unknown option or an absent argument, and that reaches the default case.
      case 'h': strip_usage(stdout, 0);
      default: strip_usage(stderr, 1);
    }
  }
  // Tested before the operands are counted, so --info works without a file. It also comes before
  // the version test and so wins when both are given.
  if (formats_info) return tool_print_info();
  if (show_version) tool_print_version("strip");
  // A bare strip removes everything. A discard option or a -N name counts as a request of its own
  // and leaves the mode unset, so "strip -N foo a.o" is not widened to all symbols. Neither -K nor
  // -R is looked at here: either one alone still means STRIP_MODE_ALL.
  if (copier_opts.strip_mode == STRIP_MODE_UNSET && copier_opts.discard_mode == DISCARD_UNSET &&
      copier_opts.strip_names.empty())
    copier_opts.strip_mode = STRIP_MODE_ALL;
  // Without an output format the input's is used; when neither was named both stay null.
  if (!output_target) output_target = input_target;
  int operands = argc - optind;
  // One output file can't hold the results of several inputs, so -o goes with exactly one operand.
  if (operands == 0 || (output_file && operands > 1)) strip_usage(stderr, 1);

  for (int i = optind; i < argc; ++i) {
    const char *name = argv[i];
    // The status so far, put back after a successful copy, because the field is zeroed below to
    // show the outcome of this file alone.
    int remembered = copier_opts.status;
    struct stat st;
    // An empty regular file has nothing to strip and is passed over without counting as a failure,
    // so it has to be caught before the size test below.
    if (stat(name, &st) == 0 && S_ISREG(st.st_mode) && st.st_size == 0) continue;
    if (tool_file_size(name) < 1) {
      // A file that cannot be read is a failure, not something to skip.
      copier_opts.status = 1;
      continue;
    }
    // Read before the copy, since an in-place copy replaces the file these times belong to. If the
    // stat fails, the file is still stripped, just without its dates.
    bool have_stat = copier_opts.preserve_dates && stat(name, &st) == 0;
    copier_opts.status = 0;
    // Strip refuses an -o that is the input itself, under whatever name. copy_main meets the same
    // case by switching to the in-place road.
    if (output_file && same_file(output_file, name)) {
      tool_error("%s", output_is_input_text(output_file, name).c_str());
      copier_opts.status = 1;
      continue;
    }
    if (output_file) {
      copier_copy_file(name, output_file, input_target, output_target);
      if (copier_opts.status == 0) {
        // Set once the copy is done, because writing the output would move the times again.
        if (have_stat) restore_file_times(output_file, &st);
        copier_opts.status = remembered;
      } else {
        remove_failed_output(output_file);
      }
    } else {
      copy_in_place(name, input_target, output_target, have_stat ? &st : nullptr);
      // Keeps an earlier failure alive. If the first of two files fails, the status is 1; the
      // second remembers 1, starts from 0, succeeds and puts 1 back, so the run still exits with
      // 1. If the second fails instead, its own status simply stays.
      if (copier_opts.status == 0) copier_opts.status = remembered;
    }
  }
  return copier_opts.status;
}

// Takes one input and at most one output. Options add up in copier_opts in command-line order; for
// a single-valued setting the last one wins, while names and section edits collect.
int copy_main(int argc, char **argv) {
  const char *input_target = nullptr;
  const char *output_target = nullptr;
  const char *binary_architecture = nullptr;
  bool show_version = false;
  bool formats_info = false;
  int c;
  while ((c = getopt_long(argc, argv, "b:B:i:I:j:K:N:s:O:d:F:L:G:R:SpgxXHhVvW:w",
                          copy_options, nullptr)) != EOF) {
    switch (c) {
      case 'b':
        copier_opts.copy_byte = parse_decimal(optarg, "--byte");
        // Negative numbers are kept out because copy_byte starts at -1, which stands for no --byte
        // at all. The upper bound has to wait until the interleave is final.
        if (copier_opts.copy_byte < 0) tool_fatal("byte number must be non-negative");
        break;
      case 'B': binary_architecture = optarg; break;
      case 'i':
        copier_opts.interleave = parse_decimal(optarg, "--interleave");
        if (copier_opts.interleave < 1) tool_fatal("interleave must be positive");
        break;
      case 'I':
      // In transel -s names the input format and -d the output format; in strip the same letters
      // choose what to remove.
      case 's': input_target = optarg; break;
      case 'O':
      case 'd': output_target = optarg; break;
      case 'F': input_target = output_target = optarg; break;
      case 'j': mark_copy(optarg); break;
      case 'R': mark_remove(optarg, true); break;
      case 'S': copier_opts.strip_mode = STRIP_MODE_ALL; break;
      case 'g': copier_opts.strip_mode = STRIP_MODE_DEBUG; break;
      case OPTION_STRIP_UNNEEDED: copier_opts.strip_mode = STRIP_MODE_UNNEEDED; break;
      case OPTION_ONLY_KEEP_DEBUG: copier_opts.strip_mode = STRIP_MODE_DEBUG_ONLY; break;
      case 'N': copier_add_name(optarg, copier_opts.strip_names); break;
      case 'K': copier_add_name(optarg, copier_opts.keep_names); break;
      case 'L': copier_add_name(optarg, copier_opts.localize_names); break;
      case 'G': copier_add_name(optarg, copier_opts.keep_global_names); break;
      case 'W': copier_add_name(optarg, copier_opts.weaken_names); break;
      case 'p': copier_opts.preserve_dates = true; break;
      case 'w': copier_opts.wildcard = true; break;
      case 'x': copier_opts.discard_mode = DISCARD_ALL_LOCALS; break;
      case 'X': copier_opts.discard_mode = DISCARD_COMPILER_LOCALS; break;
      case 'v': copier_opts.verbose = true; break;
      case 'V': show_version = true; break;
      case OPTION_WEAKEN: copier_opts.weaken_all = true; break;
      case OPTION_ADD_SECTION: copier_parse_add_section(optarg); break;
      case OPTION_CHANGE_START:
        copier_opts.start_change = xof_vma(tool_parse_number(optarg, "--change-start"));
        break;
      case OPTION_CHANGE_SECTION_ADDRESS:
        // The two flags say which addresses the change applies to, first the VMA and then the LMA;
        // the three section address options differ only in these and in the name used for
        // messages.
        copier_parse_section_change("--change-section-address", optarg, true, true);
        break;
      case OPTION_CHANGE_SECTION_LMA:
        copier_parse_section_change("--change-section-lma", optarg, false, true);
        break;
      case OPTION_CHANGE_SECTION_VMA:
        copier_parse_section_change("--change-section-vma", optarg, true, false);
        break;
      case OPTION_CHANGE_ADDRESSES: {
        xof_vma change = xof_vma(tool_parse_number(optarg, "--change-addresses"));
        copier_opts.section_address_change = change;
        // Shares its field with --change-start, so order matters: "--change-addresses 0x100
        // --change-start 0x10" moves sections by 0x100 and the start by 0x10, while the reverse
        // order moves both by 0x100.
        copier_opts.start_change = change;
        break;
      }
      case OPTION_CHANGE_WARNINGS: copier_opts.change_warnings = true; break;
      case OPTION_NO_CHANGE_WARNINGS: copier_opts.change_warnings = false; break;
      case OPTION_CHANGE_LEADING_CHAR: copier_opts.change_leading_char = true; break;
      case OPTION_REMOVE_LEADING_CHAR: copier_opts.remove_leading_char = true; break;
      case OPTION_DEBUGGING: copier_opts.convert_debugging = true; break;
      case OPTION_GAP_FILL: {
        unsigned long value = tool_parse_number(optarg, "--gap-fill");
        copier_opts.gap_fill = uint8_t(value);
        copier_opts.gap_fill_set = true;
        // Compares the full number with the byte that was kept. For 0x1ff the byte is 0xff, the
        // two differ and a warning is given, but the run goes on with 0xff.
        if (value != copier_opts.gap_fill)
          tool_error("Warning: truncating gap-fill from 0x%08lx to 0x%x", value,
                     unsigned(copier_opts.gap_fill));
        break;
      }
      case OPTION_PAD_TO:
        copier_opts.pad_to = xof_vma(tool_parse_number(optarg, "--pad-to"));
        // A flag of its own, since 0 is a possible address and can't double as "not given";
        // start_set and gap_fill_set exist for the same reason.
        copier_opts.pad_to_set = true;
        break;
      case OPTION_SET_SECTION_FLAGS: copier_parse_set_section_flags(optarg); break;
      case OPTION_RENAME_SECTION: copier_parse_rename_section(optarg); break;
      case OPTION_SET_START:
        copier_opts.start_value = xof_vma(tool_parse_number(optarg, "--set-start"));
        copier_opts.start_set = true;
        break;
      case OPTION_REDEFINE_SYM: {
        const char *equals = std::strchr(optarg, '=');
        if (!equals) tool_fatal("bad format for %s", "--redefine-sym");
        // Split at the first '=', so "a=b=c" renames a to "b=c". The old name needs a copy because
        // in optarg it is followed by '=' rather than a terminator; the new name runs to the end
        // of the argument and can be used in place.
        std::string old_name(optarg, equals - optarg);
        copier_add_redefinition("--redefine-sym", old_name.c_str(), equals + 1);
        break;
      }
      case OPTION_REDEFINE_SYMS: copier_add_redefinitions_from_file(optarg); break;
      case OPTION_SREC_LEN:
        // The S-record settings are globals outside copier_opts, so they don't travel with the
        // other options.
        srec_record_length = unsigned(tool_parse_number(optarg, "--srec-len"));
        break;
      case OPTION_SREC_FORCES3: srec_force_s3 = 1; break;
      // Fills the same list as -N, so names from files and from the command line add up. The other
      // list-file options pair with -K, -L, -G and -W in the same way.
      case OPTION_STRIP_SYMBOLS: copier_add_names_from_file(optarg, copier_opts.strip_names); break;
      case OPTION_KEEP_SYMBOLS: copier_add_names_from_file(optarg, copier_opts.keep_names); break;
      case OPTION_LOCALIZE_SYMBOLS:
        copier_add_names_from_file(optarg, copier_opts.localize_names);
        break;
      case OPTION_KEEP_GLOBAL_SYMBOLS:
        copier_add_names_from_file(optarg, copier_opts.keep_global_names);
        break;
      case OPTION_WEAKEN_SYMBOLS:
        copier_add_names_from_file(optarg, copier_opts.weaken_names);
        break;
      case OPTION_ALT_MACH_CODE: {
        long index = parse_decimal(optarg, "--alt-machine-code");
        // Indexes count from 1, because 0 is what alt_machine_code holds when the option isn't
        // given.
        if (index < 1 || index > INT_MAX) tool_fatal("alternate machine code index must be positive");
        copier_opts.alt_machine_code = int(index);
        break;
      }
      // The three prefixes are kept as pointers into argv, which lasts as long as the program, so
      // nothing has to be copied or freed.
      case OPTION_PREFIX_SYMBOLS: copier_opts.symbol_prefix = optarg; break;
      case OPTION_PREFIX_SECTIONS: copier_opts.section_prefix = optarg; break;
      case OPTION_PREFIX_ALLOC_SECTIONS: copier_opts.alloc_section_prefix = optarg; break;
      case OPTION_READONLY_TEXT:
        // Setting a bit in one mask takes it out of the other, so no flag is ever asked to be both
        // set and cleared, and the later option wins: "--readonly-text --writable-text" leaves
        // WP_TEXT only in file_flags_to_clear.
        copier_opts.file_flags_to_set |= WP_TEXT;
        copier_opts.file_flags_to_clear &= ~WP_TEXT;
        break;
      case OPTION_WRITABLE_TEXT:
        copier_opts.file_flags_to_clear |= WP_TEXT;
        copier_opts.file_flags_to_set &= ~WP_TEXT;
        break;
      case OPTION_PURE:
        // The same exchange between the masks for another bit, so --pure or --impure combines
        // freely with the text options.
        copier_opts.file_flags_to_set |= D_PAGED;
        copier_opts.file_flags_to_clear &= ~D_PAGED;
        break;
      case OPTION_IMPURE:
        copier_opts.file_flags_to_clear |= D_PAGED;
        copier_opts.file_flags_to_set &= ~D_PAGED;
        break;
      case OPTION_ADD_DEBUGLINK:
        copier_opts.debuglink_file = optarg;
        named_output_note_input(optarg);
        break;
      case OPTION_FORMATS_INFO: formats_info = true; break;
      case 'H':
      case 'h': copy_usage(stdout, 0);
      default: copy_usage(stderr, 1);
    }
  }
  if (formats_info) return tool_print_info();
  if (show_version) tool_print_version("transel");
  // Checked here because -b and -i may come in either order. With the default interleave of 4, "-b
  // 3" passes and "-b 4" needs a larger -i. Without -b the value is -1 and passes for every
  // interleave.
  if (copier_opts.copy_byte >= copier_opts.interleave)
    tool_fatal("byte number must be less than interleave");
  int operands = argc - optind;
  if (operands < 1 || operands > 2) copy_usage(stderr, 1);
  const char *input = argv[optind];
  const char *output = operands == 2 ? argv[optind + 1] : nullptr;

  // Unlike strip, a plain transel keeps the symbols. With -x or -X alone the mode stays unset; -N
  // isn't consulted here, so with that alone the mode becomes STRIP_MODE_KEEP.
  if (copier_opts.strip_mode == STRIP_MODE_UNSET && copier_opts.discard_mode == DISCARD_UNSET)
    copier_opts.strip_mode = STRIP_MODE_KEEP;
  if (!output_target) output_target = input_target;

  if (binary_architecture) {
    // The architecture is used only for an input format named as "binary", by -I or -F. With any
    // other format, or none named, the option is reported and ignored, whereas an unknown
    // architecture name for a binary input ends the run.
    if (input_target && std::strcmp(input_target, "binary") == 0) {
      const xof_arch_info *arch = xof_scan_arch(binary_architecture);
      if (!arch) tool_fatal("architecture %s unknown", binary_architecture);
      // These defaults are globals too and must be in place before the copy opens the input.
      binary_default_arch = arch->arch;
      binary_default_mach = arch->mach;
    } else {
      tool_error("Warning: input target 'binary' required for binary architecture parameter.");
      tool_error(" Argument %s ignored", binary_architecture);
    }
  }

  struct stat input_stat;
  // Read before the copy for the same reason as in strip_main, but here a failure ends the run.
  // Without -p the struct stays unfilled, so each later use is guarded by preserve_dates.
  if (copier_opts.preserve_dates && stat(input, &input_stat) != 0)
    tool_fatal("warning: could not locate '%s'.  System error message: %s", input,
               safe_strerror(errno));

  // The same file under another name takes the in-place road too, so the
  // output is never opened over the input it reads.
  bool in_place = !output || std::strcmp(input, output) == 0 || same_file(input, output);
  if (!in_place) {
    copier_copy_file(input, output, input_target, output_target);
    if (copier_opts.status == 0 && copier_opts.preserve_dates)
      restore_file_times(output, &input_stat);
  } else {
    copy_in_place(input, input_target, output_target,
                  copier_opts.preserve_dates ? &input_stat : nullptr);
  }
  // Comes after the copy, when it is settled which entries found a section; it also runs when the
  // copy failed and returned.
  copier_warn_unused_entries();
  return copier_opts.status;
}

}  // namespace

// Both personalities add to the global copier_opts and move getopt's own position without
// resetting either first, so this is meant to be called once in a process.
int copier_main(int argc, char **argv, bool strip_personality) {
  return strip_personality ? strip_main(argc, argv) : copy_main(argc, argv);
}
