// vork's main road (defaults, emulation, options and scripts, up to the
// point where the link proper takes over) and its option table, in the
// order the help prints it, with the parser that reads the command line
// through it.
#include "vork/driver.h"

#include <getopt.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <clocale>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "support/alloc.h"
#include "support/demangle.h"
#include "support/kit_notice.h"
#include "support/paths.h"
#include "support/spawn.h"
#include "vork/expr.h"
#include "vork/messages.h"
#include "vork/parser.h"
#include "vork/scanner.h"
#include "vork/stages.h"
#include "vork/statements.h"
#include "xof/error.h"
#include "xof/hash.h"
#include "xof/nios2_elf32.h"
#include "xof/target.h"
#include "xof/xof.h"
#include "support/bug_report.h"

namespace vork {

namespace {

// Takes a command line through setup, option parsing and script reading, then hands over to the
// link. vork_main selects the emulation first, because parse_link_options merges the emulation's
// options and asks its hooks. The options fill settings and link_info and may add inputs or parse
// scripts on the spot. check_link_options then judges the combined result, and the built-in script
// is read only if no script_stream was set. link_options drives both the parser and
// print_link_help, so a row added there must suit both.
xof_hash_table notice_table, wrap_table, keep_table;

// Creates the table on the first name, so a null slot in link_info means that no such option was
// given. The slot is filled only after the init. storage has to stay valid as long as link_info is
// used, which is why the callers pass tables of static lifetime.
void enter_in_named_table(xof_hash_table **slot, xof_hash_table *storage, const char *name) {
  if (!*slot) {
    if (!xof_hash_table_init_sized(storage, xof_hash_new_entry, 61))
      report_message("%P%F: xof_hash_table_init failed: %E\n");
    *slot = storage;
  }
  if (!xof_hash_lookup(*slot, name, true, true))
    report_message("%P%F: xof_hash_lookup failed: %E\n");
}

bool has_scripts_directory(const std::string &dir) {
  struct stat st;
  // The directory that gets added is dir itself; the vorkscripts folder inside only serves as the
  // sign that dir is the right one. A plain file of that name does not count.
  std::string path = dir + "/vorkscripts";
  return stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

bool try_scripts_directory(const std::string &dir) {
  if (!has_scripts_directory(dir)) return false;
  // dir may be a temporary, so a statement_strdup copy is handed on. The flag is false here and
  // true for -L and -Y directories.
  add_library_directory(statement_strdup(dir.c_str()), false);
  return true;
}

void print_script_in_use() {
  info_message(settings.script_stream ? "using external linker script:"
                                      : "using internal linker script:");
  info_message("\n==================================================\n");
  // Parsing has read the stream, so it is rewound before copying, and again afterwards to leave it
  // at its start.
  if (FILE *f = settings.script_stream) {
    std::rewind(f);
    char block[8192];
    size_t n;
    while ((n = std::fread(block, 1, sizeof block, f)) > 0) std::fwrite(block, 1, n, stdout);
    std::rewind(f);
  } else {
    bool is_file = false;
    std::fputs(current_emulation->builtin_script(&is_file), stdout);
  }
  info_message("\n==================================================\n");
}

}  // namespace

// flags is a bit set: 1 adds the emulation names and 2 the notice, so -v passes 0, -V and
// --verbose pass 1, and --version passes 2. version_printed lets vork_main end with status 0 when
// there is no input file.
void print_version_banner(int flags) {
  std::printf("ORVEL vork version %s\n", "2.15");
  if (flags & 2) {
    kit_print_notice(stdout);
  }
  if (flags & 1) {
    std::printf("  Supported emulations:\n");
    for (const emulation_hooks *const *e = emulation_list(); *e; ++e)
      std::printf("   %s\n", (*e)->emulation_name);
  }
  settings.version_printed = true;
}

void add_traced_symbol(const char *name) {
  enter_in_named_table(&link_info.notice_hash, &notice_table, name);
}

void add_wrapped_symbol(const char *name) {
  enter_in_named_table(&link_info.wrap_hash, &wrap_table, name);
}

// Reads whitespace-separated names into keep_table and switches strip to 2. The option works once:
// a non-null keep_hash means that an earlier file was taken, and a second one is refused. A file
// that can't be opened leaves strip and keep_hash untouched.
void read_retain_symbols_file(const char *path) {
  if (link_info.keep_hash) {
    report_message("%X%P: error: duplicate retain-symbols-file\n");
    return;
  }
  FILE *f = std::fopen(path, "r");
  if (!f) {
    xof_set_error(xof_error_system_call);
    report_message("%X%P: %s: %E\n", path);
    return;
  }
  note_input_identity(path);
  if (!xof_hash_table_init(&keep_table, xof_hash_new_entry))
    report_message("%P%F: xof_hash_table_init failed: %E\n");
  link_info.keep_hash = &keep_table;
  std::string name;
  for (int c = std::fgetc(f);; c = std::fgetc(f)) {
    // EOF counts as a separator, so a last name without a newline is still entered: the text `foo
    // bar` gives foo at the blank and bar at the end. Runs of blanks leave name empty and enter
    // nothing.
    if (c == EOF || c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v') {
      if (!name.empty() && !xof_hash_lookup(&keep_table, name.c_str(), true, true))
        report_message("%P%F: xof_hash_lookup for insertion failed: %E\n");
      name.clear();
      if (c == EOF) break;
    } else {
      name += char(c);
    }
  }
  std::fclose(f);
  // A non-zero strip at this point comes from an earlier -s or -S, whose effect is lost with the
  // assignment below.
  if (link_info.strip != 0)
    report_message("%P: `-retain-symbols-file' overrides `-s' and `-S'\n");
  link_info.strip = 2;
}

// Adds the first directory that has a vorkscripts folder, and at most one. The paths from
// relocate_prefix come first, then the fixed library directory, then the program's own directory
// and its ../lib. For `/x/bin/vork` the last two are `/x/bin` and `/x/bin/../lib`; a program name
// without a slash tells no directory, so those are skipped.
void find_scripts_directory() {
  static const char *const lib_dir = "/opt/nios2/nios2-linux-uclibc/lib";
  for (const char *bin_dir : {"/opt/nios2/bin", "/opt/nios2/nios2-linux-uclibc/bin"}) {
    char *dir = relocate_prefix(program_name, bin_dir, lib_dir);
    bool found = dir && try_scripts_directory(dir);
    std::free(dir);
    if (found) return;
  }
  if (try_scripts_directory(lib_dir)) return;
  const char *slash = std::strrchr(program_name, '/');
  if (!slash) return;
  std::string own(program_name, size_t(slash - program_name));
  if (try_scripts_directory(own)) return;
  try_scripts_directory(own + "/../lib");
}

// The exit handler that vork_main registers. The file is closed before it is removed. Nothing here
// looks at the exit status, so delete_output_on_failure alone decides whether a named output goes.
void remove_output_on_exit() {
  if (!settings.output_file_name) return;
  if (output_file) xof_cache_close(output_file);
  if (settings.delete_output_on_failure) remove_failed_output(settings.output_file_name);
}

// Runs after the whole command line is read, because options may come in either order: `-r
// --relax` and `--relax -r` must fail alike. It also settles flags that depend on several options.
void check_link_options() {
  bool relocatable = xof_link_relocatable(&link_info);
  if (relocatable) {
    if (settings.remove_unreferenced_sections)
      report_message("%P%F: --gc-sections and -r may not be used together\n");
    else if (settings.relax)
      report_message("%P%F: --relax and -r may not be used together\n");
    if (settings.shared) report_message("%P%F: -r and -shared may not be used together\n");
  }
  if (!settings.shared) {
    if (settings.filter_library) report_message("%P%F: -F may not be used without -shared\n");
    if (!settings.auxiliary_filters.empty())
      report_message("%P%F: -f may not be used without -shared\n");
  }
  // Sets the executable flag in all cases but one, a shared link without XOF_LINK_PIE; a link with
  // -r gets it too.
  if (!(settings.shared && !(link_info.flags & XOF_LINK_PIE)))
    link_info.flags |= XOF_LINK_EXECUTABLE;
  // Relocations in a relocatable output still refer to symbols, so -s can't drop them all. strip
  // goes from 3 (-s) to 1 (-S) and an unset discard from 0 to 3 (-x); with `-r -s -X` discard
  // stays at 2.
  if (relocatable && link_info.strip == 3) {
    link_info.strip = 1;
    if (link_info.discard == 0) link_info.discard = 3;
  }
}

void vork_main(int argc, char **argv) {
  cpu_time_used();
  std::setlocale(LC_MESSAGES, "");
  std::setlocale(LC_CTYPE, "");
  program_name = argv[0];
  alloc_set_program_name(program_name);
  xof_set_error_program_name(program_name);
  xof_init();
  // Registered before the options can name an output file; until settings.output_file_name is set
  // the handler returns at once.
  register_exit_handler(remove_output_on_exit);

  static const char *const default_target = "nios2-unknown-linux-uclibc";
  if (!xof_set_default_target(default_target)) {
    report_message("%X%P: can't set XOF default target to `%s': %E\n", default_target);
    exit_with_cleanup(1);
  }
  reset_link_settings();
  add_search_architecture("");

  // Chosen before the options are parsed, because the parser needs the emulation's hooks and the
  // built-in script comes from it too.
  select_emulation(get_emulation_name(argc, argv));
  settings.emulation_target = current_emulation->pick_output_target(argc, argv);

  // Needed before the options as well: input files, groups and section addresses are added while
  // the command line is being read.
  lang_init_statements();
  current_emulation->before_script_parse();
  settings.have_input_file = false;

  parse_link_options(argc, argv);
  if (current_emulation->set_linker_symbols) current_emulation->set_linker_symbols();

  check_link_options();
  // Follows the options, so the scripts directory is added after the -L and -Y ones.
  find_scripts_directory();

  // builtin_script returns either script text or, with is_file set, the name of a file to open.
  // Text is fed to the scanner from the string, and current_script_text is set just for the time
  // of the parse.
  if (!settings.script_stream) {
    bool is_file = false;
    const char *script = current_emulation->builtin_script(&is_file);
    if (is_file) {
      open_script_file(script);
    } else {
      scan_script_string(script);
      settings.current_script_text = script;
    }
    settings.parser_input = input_script;
    yyparse();
    settings.current_script_text = nullptr;
  }

  nios2_elf32_set_link_info(&link_info);
  // keep_output_on_errors comes from --noinhibit-exec, so it can be passed on only after the
  // options are read.
  nios2_elf32_set_noinhibit_exec(settings.keep_output_on_errors);

  if (settings.verbose) print_script_in_use();

  lang_add_output_statement();

  // `vork -v` alone ends with status 0 after its banner, whereas a command line with neither
  // banner nor input is a fatal error.
  if (!settings.have_input_file) {
    if (settings.version_printed) exit_with_cleanup(0);
    report_message("%P%F: no input files\n");
  }
  if (settings.trace_files) info_message("%P: mode %s\n", current_emulation->emulation_name);
  if (current_emulation->after_script_parse) current_emulation->after_script_parse();

  lang_perform_link_and_finish();
}

// ---------------------------------------------------------------------------
// The command line


namespace {

// Tells how a long name may be written. one_dash and two_dashes differ only in how
// print_padded_help shows them, as both go into the list that accepts either form.
// exactly_two_dashes puts the name in the second list, since with one dash it would read as a
// short option with its argument: `-omagic` means output file `magic`. no_help keeps a name
// accepted but out of the help.
enum dash_control : int { one_dash = 0, two_dashes = 1, exactly_two_dashes = 2, no_help = 3 };

// One row gives one option, with a short letter, a long name or both. A long name makes getopt
// return code, but a short letter returns the letter itself, so -h arrives as 'h' and -soname as
// OPT_SONAME, and the switch needs both cases.
struct link_option {
  const char *long_name;
  int has_arg;  // no_argument, required_argument, optional_argument
  int code;
  char short_letter;
  const char *arg_name;
  // Null makes the row an alias: the help lists its names with the nearest row above that has a
  // text, as in `-d, -dc, -dp`, unless no_help hides it.
  const char *help;
  dash_control control;
};

// These codes start at 150, above the ASCII characters that the short options return, and each is
// distinct. An emulation that adds options needs codes outside both ranges, or its
// handle_command_option and the switch would mix them up.
enum : int {
  OPT_ASSERT = 150, OPT_CALL_SHARED = 151, OPT_CREF = 152, OPT_DEFSYM = 153,
  OPT_DEMANGLE = 154, OPT_DYNAMIC_LINKER = 155, OPT_EB = 156, OPT_EL = 157,
  OPT_EMBEDDED_RELOCS = 158, OPT_EXPORT_DYNAMIC = 159, OPT_HELP = 160, OPT_IGNORE = 161,
  OPT_MAP = 162, OPT_NO_DEMANGLE = 163, OPT_NO_KEEP_MEMORY = 164, OPT_NO_WARN_MISMATCH = 165,
  OPT_NOINHIBIT_EXEC = 166, OPT_NON_SHARED = 167, OPT_NO_WHOLE_ARCHIVE = 168,
  OPT_OFORMAT = 169, OPT_RELAX = 170, OPT_RETAIN_SYMBOLS_FILE = 171, OPT_RPATH = 172,
  OPT_RPATH_LINK = 173, OPT_SHARED = 174, OPT_SONAME = 175, OPT_SORT_COMMON = 176,
  OPT_STATS = 177, OPT_SYMBOLIC = 178, OPT_TASK_LINK = 179, OPT_TBSS = 180, OPT_TDATA = 181,
  OPT_TTEXT = 182, OPT_TRADITIONAL_FORMAT = 183, OPT_UR = 184, OPT_VERBOSE = 185,
  OPT_VERSION = 186, OPT_VERSION_SCRIPT = 187, OPT_VERSION_EXPORTS_SECTION = 188,
  OPT_WARN_COMMON = 189, OPT_WARN_CONSTRUCTORS = 190, OPT_WARN_FATAL = 191,
  OPT_WARN_MULTIPLE_GP = 192, OPT_WARN_ONCE = 193, OPT_WARN_SECTION_ALIGN = 194,
  OPT_SPLIT_BY_RELOC = 195, OPT_SPLIT_BY_FILE = 196, OPT_WHOLE_ARCHIVE = 197,
  OPT_AS_NEEDED = 198, OPT_NO_AS_NEEDED = 199, OPT_WRAP = 200, OPT_FORCE_EXE_SUFFIX = 201,
  OPT_GC_SECTIONS = 202, OPT_NO_GC_SECTIONS = 203, OPT_CHECK_SECTIONS = 204,
  OPT_NO_CHECK_SECTIONS = 205, OPT_NO_UNDEFINED = 206, OPT_INIT = 207, OPT_FINI = 208,
  OPT_SECTION_START = 209, OPT_UNIQUE = 210, OPT_TARGET_HELP = 211,
  OPT_ALLOW_SHLIB_UNDEFINED = 212, OPT_NO_ALLOW_SHLIB_UNDEFINED = 213,
  OPT_ALLOW_MULTIPLE_DEFINITION = 214, OPT_NO_UNDEFINED_VERSION = 215,
  OPT_DISCARD_NONE = 216, OPT_SPARE_DYNAMIC_TAGS = 217, OPT_NO_DEFINE_COMMON = 218,
  OPT_NOSTDLIB = 219, OPT_NO_OMAGIC = 220, OPT_STRIP_DISCARDED = 221,
  OPT_NO_STRIP_DISCARDED = 222, OPT_ACCEPT_UNKNOWN_INPUT_ARCH = 223,
  OPT_NO_ACCEPT_UNKNOWN_INPUT_ARCH = 224, OPT_PIE = 225, OPT_UNRESOLVED_SYMBOLS = 226,
  OPT_WARN_UNRESOLVED_SYMBOLS = 227, OPT_ERROR_UNRESOLVED_SYMBOLS = 228,
};

constexpr int NA = no_argument, RA = required_argument, OA = optional_argument;

// Order matters twice: the help prints rows in this order, and a row without help text has to
// stand directly below the row it belongs to. -i has such a row under --relocatable, so the help
// shows `-r, -i, --relocatable`. An alias moved elsewhere is still parsed but is listed with the
// wrong option.
constexpr link_option link_options[] = {
    {nullptr, RA, 'a', 'a', "KEYWORD", "Shared library control for HP/UX compatibility", one_dash},
    {"architecture", RA, 'A', 'A', "ARCH", "Set architecture", two_dashes},
    {"format", RA, 'b', 'b', "TARGET", "Specify target for following input files", two_dashes},
    {"mri-script", RA, 'c', 'c', "FILE", "Read MRI format linker script", two_dashes},
    {"dc", NA, 'd', 'd', nullptr, "Force common symbols to be defined", one_dash},
    {"dp", NA, 'd', '\0', nullptr, nullptr, one_dash},
    {"entry", RA, 'e', 'e', "ADDRESS", "Set start address", two_dashes},
    {"export-dynamic", NA, OPT_EXPORT_DYNAMIC, 'E', nullptr, "Export all dynamic symbols", two_dashes},
    {"EB", NA, OPT_EB, '\0', nullptr, "Link big-endian objects", one_dash},
    {"EL", NA, OPT_EL, '\0', nullptr, "Link little-endian objects", one_dash},
    {"auxiliary", RA, 'f', 'f', "SHLIB", "Auxiliary filter for shared object symbol table", two_dashes},
    {"filter", RA, 'F', 'F', "SHLIB", "Filter for shared object symbol table", two_dashes},
    {nullptr, NA, 'g', 'g', nullptr, "Ignored", one_dash},
    {"gpsize", RA, 'G', 'G', "SIZE", "Small data size (if no size, same as --shared)", two_dashes},
    {"soname", RA, OPT_SONAME, 'h', "FILENAME", "Set internal name of shared library", one_dash},
    {"dynamic-linker", RA, OPT_DYNAMIC_LINKER, 'I', "PROGRAM", "Set PROGRAM as the dynamic linker to use", two_dashes},
    {"library", RA, 'l', 'l', "LIBNAME", "Search for library LIBNAME", two_dashes},
    {"library-path", RA, 'L', 'L', "DIRECTORY", "Add DIRECTORY to library search path", two_dashes},
    {nullptr, RA, 'm', 'm', "EMULATION", "Set emulation", one_dash},
    {"print-map", NA, 'M', 'M', nullptr, "Print map file on standard output", two_dashes},
    {"nmagic", NA, 'n', 'n', nullptr, "Do not page align data", two_dashes},
    {"omagic", NA, 'N', 'N', nullptr, "Do not page align data, do not make text readonly", exactly_two_dashes},
    {"no-omagic", NA, OPT_NO_OMAGIC, '\0', nullptr, "Page align data, make text readonly", exactly_two_dashes},
    {"output", RA, 'o', 'o', "FILE", "Set output file name", exactly_two_dashes},
    {nullptr, RA, 'O', 'O', nullptr, "Optimize output file", one_dash},
    {"Qy", NA, OPT_IGNORE, '\0', nullptr, "Ignored for SVR4 compatibility", one_dash},
    {"emit-relocs", NA, 'q', 'q', nullptr, "Generate relocations in final output", two_dashes},
    {"relocatable", NA, 'r', 'r', nullptr, "Generate relocatable output", two_dashes},
    {nullptr, NA, 'r', 'i', nullptr, nullptr, one_dash},
    {"just-symbols", RA, 'R', 'R', "FILE", "Just link symbols (if directory, same as --rpath)", two_dashes},
    {"strip-all", NA, 's', 's', nullptr, "Strip all symbols", two_dashes},
    {"strip-debug", NA, 'S', 'S', nullptr, "Strip debugging symbols", two_dashes},
    {"strip-discarded", NA, OPT_STRIP_DISCARDED, '\0', nullptr, "Strip symbols in discarded sections", two_dashes},
    {"no-strip-discarded", NA, OPT_NO_STRIP_DISCARDED, '\0', nullptr, "Do not strip symbols in discarded sections", two_dashes},
    {"trace", NA, 't', 't', nullptr, "Trace file opens", two_dashes},
    {"script", RA, 'T', 'T', "FILE", "Read linker script", two_dashes},
    {"undefined", RA, 'u', 'u', "SYMBOL", "Start with undefined reference to SYMBOL", two_dashes},
    {"unique", OA, OPT_UNIQUE, '\0', "[=SECTION]", "Don't merge input [SECTION | orphan] sections", two_dashes},
    {"Ur", NA, OPT_UR, '\0', nullptr, "Build global constructor/destructor tables", one_dash},
    {"version", NA, OPT_VERSION, 'v', nullptr, "Print version information", two_dashes},
    {nullptr, NA, 'V', 'V', nullptr, "Print version and emulation information", one_dash},
    {"discard-all", NA, 'x', 'x', nullptr, "Discard all local symbols", two_dashes},
    {"discard-locals", NA, 'X', 'X', nullptr, "Discard temporary local symbols (default)", two_dashes},
    {"discard-none", NA, OPT_DISCARD_NONE, '\0', nullptr, "Don't discard any local symbols", two_dashes},
    {"trace-symbol", RA, 'y', 'y', "SYMBOL", "Trace mentions of SYMBOL", two_dashes},
    {nullptr, RA, 'Y', 'Y', "PATH", "Default search path for Solaris compatibility", one_dash},
    {"start-group", NA, '(', '(', nullptr, "Start a group", two_dashes},
    {"end-group", NA, ')', ')', nullptr, "End a group", two_dashes},
    {"accept-unknown-input-arch", NA, OPT_ACCEPT_UNKNOWN_INPUT_ARCH, '\0', nullptr, "Accept input files whose architecture cannot be determined", two_dashes},
    {"no-accept-unknown-input-arch", NA, OPT_NO_ACCEPT_UNKNOWN_INPUT_ARCH, '\0', nullptr, "Reject input files whose architecture is unknown", two_dashes},
    {"assert", RA, OPT_ASSERT, '\0', "KEYWORD", "Ignored for SunOS compatibility", one_dash},
    {"Bdynamic", NA, OPT_CALL_SHARED, '\0', nullptr, "Link against shared libraries", one_dash},
    {"dy", NA, OPT_CALL_SHARED, '\0', nullptr, nullptr, one_dash},
    {"call_shared", NA, OPT_CALL_SHARED, '\0', nullptr, nullptr, one_dash},
    {"Bstatic", NA, OPT_NON_SHARED, '\0', nullptr, "Do not link against shared libraries", one_dash},
    {"dn", NA, OPT_NON_SHARED, '\0', nullptr, nullptr, one_dash},
    {"non_shared", NA, OPT_NON_SHARED, '\0', nullptr, nullptr, one_dash},
    {"static", NA, OPT_NON_SHARED, '\0', nullptr, nullptr, one_dash},
    {"Bsymbolic", NA, OPT_SYMBOLIC, '\0', nullptr, "Bind global references locally", one_dash},
    {"check-sections", NA, OPT_CHECK_SECTIONS, '\0', nullptr, "Check section addresses for overlaps (default)", two_dashes},
    {"no-check-sections", NA, OPT_NO_CHECK_SECTIONS, '\0', nullptr, "Do not check section addresses for overlaps", two_dashes},
    {"cref", NA, OPT_CREF, '\0', nullptr, "Output cross reference table", two_dashes},
    {"defsym", RA, OPT_DEFSYM, '\0', "SYMBOL=EXPRESSION", "Define a symbol", two_dashes},
    {"demangle", OA, OPT_DEMANGLE, '\0', "[=STYLE]", "Demangle symbol names [using STYLE]", two_dashes},
    {"embedded-relocs", NA, OPT_EMBEDDED_RELOCS, '\0', nullptr, "Generate embedded relocs", two_dashes},
    {"fini", RA, OPT_FINI, '\0', "SYMBOL", "Call SYMBOL at unload-time", one_dash},
    {"force-exe-suffix", NA, OPT_FORCE_EXE_SUFFIX, '\0', nullptr, "Force generation of file with .exe suffix", two_dashes},
    {"gc-sections", NA, OPT_GC_SECTIONS, '\0', nullptr, "Remove unused sections (on some targets)", two_dashes},
    {"no-gc-sections", NA, OPT_NO_GC_SECTIONS, '\0', nullptr, "Don't remove unused sections (default)", two_dashes},
    {"help", NA, OPT_HELP, '\0', nullptr, "Print option help", two_dashes},
    {"init", RA, OPT_INIT, '\0', "SYMBOL", "Call SYMBOL at load-time", one_dash},
    {"Map", RA, OPT_MAP, '\0', "FILE", "Write a map file", one_dash},
    {"no-define-common", NA, OPT_NO_DEFINE_COMMON, '\0', nullptr, "Do not define Common storage", two_dashes},
    {"no-demangle", NA, OPT_NO_DEMANGLE, '\0', nullptr, "Do not demangle symbol names", two_dashes},
    {"no-keep-memory", NA, OPT_NO_KEEP_MEMORY, '\0', nullptr, "Use less memory and more disk I/O", two_dashes},
    {"no-undefined", NA, OPT_NO_UNDEFINED, '\0', nullptr, "Do not allow unresolved references in object files", two_dashes},
    {"allow-shlib-undefined", NA, OPT_ALLOW_SHLIB_UNDEFINED, '\0', nullptr, "Allow unresolved references in shared libaries", two_dashes},
    {"no-allow-shlib-undefined", NA, OPT_NO_ALLOW_SHLIB_UNDEFINED, '\0', nullptr, "Do not allow unresolved references in shared libs", two_dashes},
    {"allow-multiple-definition", NA, OPT_ALLOW_MULTIPLE_DEFINITION, '\0', nullptr, "Allow multiple definitions", two_dashes},
    {"no-undefined-version", NA, OPT_NO_UNDEFINED_VERSION, '\0', nullptr, "Disallow undefined version", two_dashes},
    {"no-warn-mismatch", NA, OPT_NO_WARN_MISMATCH, '\0', nullptr, "Don't warn about mismatched input files", two_dashes},
    {"no-whole-archive", NA, OPT_NO_WHOLE_ARCHIVE, '\0', nullptr, "Turn off --whole-archive", two_dashes},
    {"noinhibit-exec", NA, OPT_NOINHIBIT_EXEC, '\0', nullptr, "Create an output file even if errors occur", two_dashes},
    {"noinhibit_exec", NA, OPT_NOINHIBIT_EXEC, '\0', nullptr, nullptr, no_help},
    {"nostdlib", NA, OPT_NOSTDLIB, '\0', nullptr, "Only use library directories specified on\n\t\t\t\tthe command line", one_dash},
    {"oformat", RA, OPT_OFORMAT, '\0', "TARGET", "Specify target of output file", exactly_two_dashes},
    {"qmagic", NA, OPT_IGNORE, '\0', nullptr, "Ignored for Linux compatibility", one_dash},
    {"relax", NA, OPT_RELAX, '\0', nullptr, "Relax branches on certain targets", two_dashes},
    {"retain-symbols-file", RA, OPT_RETAIN_SYMBOLS_FILE, '\0', "FILE", "Keep only symbols listed in FILE", two_dashes},
    {"rpath", RA, OPT_RPATH, '\0', "PATH", "Set runtime shared library search path", one_dash},
    {"rpath-link", RA, OPT_RPATH_LINK, '\0', "PATH", "Set link time shared library search path", one_dash},
    {"shared", NA, OPT_SHARED, '\0', nullptr, "Create a shared library", one_dash},
    {"Bshareable", NA, OPT_SHARED, '\0', nullptr, nullptr, one_dash},
    {"pie", NA, OPT_PIE, '\0', nullptr, "Create a position independent executable", one_dash},
    {"pic-executable", NA, OPT_PIE, '\0', nullptr, nullptr, two_dashes},
    {"sort-common", NA, OPT_SORT_COMMON, '\0', nullptr, "Sort common symbols by size", two_dashes},
    {"sort_common", NA, OPT_SORT_COMMON, '\0', nullptr, nullptr, no_help},
    {"spare-dynamic-tags", RA, OPT_SPARE_DYNAMIC_TAGS, '\0', "COUNT", "How many tags to reserve in .dynamic section", two_dashes},
    {"split-by-file", OA, OPT_SPLIT_BY_FILE, '\0', "[=SIZE]", "Split output sections every SIZE octets", two_dashes},
    {"split-by-reloc", OA, OPT_SPLIT_BY_RELOC, '\0', "[=COUNT]", "Split output sections every COUNT relocs", two_dashes},
    {"stats", NA, OPT_STATS, '\0', nullptr, "Print memory usage statistics", two_dashes},
    {"target-help", NA, OPT_TARGET_HELP, '\0', nullptr, "Display target specific options", two_dashes},
    {"task-link", RA, OPT_TASK_LINK, '\0', "SYMBOL", "Do task level linking", two_dashes},
    {"traditional-format", NA, OPT_TRADITIONAL_FORMAT, '\0', nullptr, "Use same format as native linker", two_dashes},
    {"section-start", RA, OPT_SECTION_START, '\0', "SECTION=ADDRESS", "Set address of named section", two_dashes},
    {"Tbss", RA, OPT_TBSS, '\0', "ADDRESS", "Set address of .bss section", one_dash},
    {"Tdata", RA, OPT_TDATA, '\0', "ADDRESS", "Set address of .data section", one_dash},
    {"Ttext", RA, OPT_TTEXT, '\0', "ADDRESS", "Set address of .text section", one_dash},
    {"unresolved-symbols=<method>", RA, OPT_UNRESOLVED_SYMBOLS, '\0', nullptr, "How to handle unresolved symbols.  <method> is:\n\t\t\t\tignore-all, report-all, ignore-in-object-files,\n\t\t\t\tignore-in-shared-libs", two_dashes},
    {"verbose", NA, OPT_VERBOSE, '\0', nullptr, "Output lots of information during link", two_dashes},
    {"dll-verbose", NA, OPT_VERBOSE, '\0', nullptr, nullptr, no_help},
    {"version-script", RA, OPT_VERSION_SCRIPT, '\0', "FILE", "Read version information script", two_dashes},
    {"version-exports-section", RA, OPT_VERSION_EXPORTS_SECTION, '\0', "SYMBOL", "Take export symbols list from .exports, using\n\t\t\t\tSYMBOL as the version.", two_dashes},
    {"warn-common", NA, OPT_WARN_COMMON, '\0', nullptr, "Warn about duplicate common symbols", two_dashes},
    {"warn-constructors", NA, OPT_WARN_CONSTRUCTORS, '\0', nullptr, "Warn if global constructors/destructors are seen", two_dashes},
    {"warn-multiple-gp", NA, OPT_WARN_MULTIPLE_GP, '\0', nullptr, "Warn if the multiple GP values are used", two_dashes},
    {"warn-once", NA, OPT_WARN_ONCE, '\0', nullptr, "Warn only once per undefined symbol", two_dashes},
    {"warn-section-align", NA, OPT_WARN_SECTION_ALIGN, '\0', nullptr, "Warn if start of section changes due to alignment", two_dashes},
    {"warn-unresolved-symbols", NA, OPT_WARN_UNRESOLVED_SYMBOLS, '\0', nullptr, "Report unresolved symbols as warnings", two_dashes},
    {"error-unresolved-symbols", NA, OPT_ERROR_UNRESOLVED_SYMBOLS, '\0', nullptr, "Report unresolved symbols as errors", two_dashes},
    {"fatal-warnings", NA, OPT_WARN_FATAL, '\0', nullptr, "Treat warnings as errors", two_dashes},
    {"whole-archive", NA, OPT_WHOLE_ARCHIVE, '\0', nullptr, "Include all objects from following archives", two_dashes},
    {"as-needed", NA, OPT_AS_NEEDED, '\0', nullptr, "Only set DT_NEEDED for following dynamic libs if used", two_dashes},
    {"no-as-needed", NA, OPT_NO_AS_NEEDED, '\0', nullptr, "Always set DT_NEEDED for following dynamic libs", two_dashes},
    {"wrap", RA, OPT_WRAP, '\0', "SYMBOL", "Use wrapper functions for SYMBOL", two_dashes},
};
// Pins the number of rows, so adding or dropping one needs a matching change here.
static_assert(sizeof link_options / sizeof link_options[0] == 125);

constexpr int OPTION_COUNT = int(sizeof link_options / sizeof link_options[0]);

}  // namespace

namespace {

// Base 0 lets the prefix choose: `16` is 16, `0x10` is 16 and `010` is 8. Text with no digits, or
// with anything after the number, is refused, and so is a value that does not fit in 32 bits.
uint32_t number_or_fatal(const char *text) {
  char *end;
  unsigned long long value = std::strtoull(text, &end, 0);
  if (*end || end == text) report_message("%P%F: invalid number `%s'\n", text);
  if (!xof_scan_vma_fits(text, 0))
    report_message("%P%F: number `%s' does not fit in 32 bits\n", text);
  return uint32_t(value);
}

// A number whose base follows its prefix; trailing text is ignored.
uint32_t prefixed_number(const char *text) {
  // Too large a value is cut to the limit rather than refused: 0x1ffffffff gives 0xffffffff. Text
  // without a number gives 0.
  unsigned long long value = std::strtoull(text, nullptr, 0);
  return value > 0xffffffffull ? 0xffffffffu : uint32_t(value);
}

// Builds the colon-separated run path, leaving out a path that is already in it. Each part is
// compared by length and text, so with `/a:/b` a new `/b` is dropped while `/bc` is appended. The
// argument is taken whole: one that itself contains a colon matches no single part and is added as
// it stands.
void append_rpath(const char *path) {
  if (!settings.run_path) {
    settings.run_path = statement_strdup(path);
    return;
  }
  size_t len = std::strlen(path);
  for (const char *p = settings.run_path;;) {
    const char *colon = std::strchr(p, ':');
    size_t n = colon ? size_t(colon - p) : std::strlen(p);
    if (n == len && std::strncmp(p, path, len) == 0) return;
    if (!colon) break;
    p = colon + 1;
  }
  std::string joined = std::string(settings.run_path) + ":" + path;
  settings.run_path = statement_strdup(joined.c_str());
}

// Prints one help entry for row i together with the alias rows directly below it, first the
// letters and then the long names. The shared row gives `-shared, -Bshareable` after two spaces,
// 22 columns, then 8 spaces and the text.
void print_padded_help(const link_option &first_row, int i) {
  std::string line = "  ";
  bool comma = false;
  for (int j = i; j == i || (j < OPTION_COUNT && !link_options[j].help); ++j) {
    const link_option &o = link_options[j];
    if (!o.short_letter || o.control == no_help) continue;
    line += comma ? ", -" : "-";
    line += o.short_letter;
    if (o.arg_name) {
      if (o.has_arg != optional_argument) line += ' ';
      line += o.arg_name;
    }
    comma = true;
  }
  for (int j = i; j == i || (j < OPTION_COUNT && !link_options[j].help); ++j) {
    const link_option &o = link_options[j];
    if (!o.long_name || o.control == no_help) continue;
    line += comma ? ", -" : "-";
    if (o.control == two_dashes || o.control == exactly_two_dashes) line += '-';
    line += o.long_name;
    if (o.arg_name) {
      line += ' ';
      line += o.arg_name;
    }
    comma = true;
  }
  // At 30 columns or more the names get a line of their own and the text starts below at column
  // 30. This also keeps 30 - line.size() from going below zero, which as an unsigned value would
  // ask for a huge pad.
  if (line.size() >= 30) {
    std::fputs(line.c_str(), stdout);
    std::fputc('\n', stdout);
    line.clear();
  }
  line.append(30 - line.size(), ' ');
  std::printf("%s%s\n", line.c_str(), first_row.help);
}

}  // namespace

void print_link_help() {
  std::printf("Usage: %s [options] file...\n", program_name);
  std::printf("Options:\n");
  // Rows without help text are not printed on their own, since print_padded_help takes them in
  // with the row above.
  for (int i = 0; i < OPTION_COUNT; ++i)
    if (link_options[i].help) print_padded_help(link_options[i], i);
  std::printf("%s: supported targets:", program_name);
  // Only the array is released here; the names in it are not freed.
  const char **names = xof_target_list();
  for (const char **n = names; *n; ++n) std::printf(" %s", *n);
  std::free(names);
  std::printf("\n");
  std::printf("%s: supported emulations: ", program_name);
  print_emulation_names(stdout);
  std::printf("\n");
  std::printf("%s: emulation specific options:\n", program_name);
  print_emulation_options(stdout);
  std::printf("\n");
  std::printf("Report bugs to %s\n", bug_report_address());
}

// Shared by --section-start, -Tbss, -Tdata and -Ttext. The base is 16 with or without a 0x prefix,
// so `1000` means 4096. The fit check comes before the cast to 32 bits, which would otherwise cut
// a larger address silently.
void set_section_start(const char *section, const char *address) {
  char *end;
  unsigned long long value = std::strtoull(address, &end, 16);
  if (*end) report_message("%P%F: invalid hex number `%s'\n", address);
  if (!xof_scan_vma_fits(address, 16))
    report_message("%P%F: hex number `%s' does not fit in 32 bits\n", address);
  lang_add_section_address(section, expr_int(uint32_t(value)));
}

// Splits a colon-separated list and adds the parts in order. Empty parts are skipped, so
// `/lib::/usr/lib` adds two directories and an empty list none.
void set_library_dirlist(const char *list) {
  std::string all = list;
  size_t start = 0;
  for (;;) {
    size_t colon = all.find(':', start);
    std::string part = all.substr(start, colon == std::string::npos ? colon : colon - start);
    if (!part.empty()) add_library_directory(statement_strdup(part.c_str()), true);
    if (colon == std::string::npos) break;
    start = colon + 1;
  }
}

// Reads the command line from left to right and acts on each option as it comes, because some of
// them, such as -b or --whole-archive, apply to the files after them. Values that depend on the
// whole line, such as the -Y list and the unresolved-symbol modes, are settled after the loop, and
// most conflicts are left to check_link_options.
void parse_link_options(int argc, char **argv) {
  // Option strings and the two long-option lists, built from the table.
  std::string shortopts = "-";
  std::vector<option> longopts, really_longopts;
  // The leading '-' in shortopts makes getopt return plain arguments in place, with code 1,
  // instead of moving them to the end. One colon after a letter demands an argument and two make
  // it optional.
  for (const link_option &o : link_options) {
    if (o.short_letter) {
      shortopts += o.short_letter;
      if (o.has_arg == required_argument) shortopts += ":";
      if (o.has_arg == optional_argument) shortopts += "::";
    }
    if (o.long_name) {
      option opt = {o.long_name, o.has_arg, nullptr, o.code};
      (o.control == exactly_two_dashes ? really_longopts : longopts).push_back(opt);
    }
  }
  // The emulation adds its options before the two zero entries go in, since getopt stops reading a
  // list at the first of those.
  if (current_emulation->add_command_options)
    current_emulation->add_command_options(&shortopts, &longopts, &really_longopts);
  longopts.push_back({nullptr, 0, nullptr, 0});
  really_longopts.push_back({nullptr, 0, nullptr, 0});

  // -G without a number means --shared; -lNAME is read as --library=NAME.
  std::vector<char *> args(argv, argv + argc);
  args.push_back(nullptr);
  // `-G 8` keeps its size, while `-G` before `a.o` or at the end becomes --shared. Only the copied
  // vector is changed, not the caller's argv.
  for (int i = 1; i < argc; ++i)
    if (std::strcmp(args[i], "-G") == 0 &&
        (i + 1 >= argc || !(args[i + 1][0] >= '0' && args[i + 1][0] <= '9')))
      args[i] = const_cast<char *>("--shared");
  // getopt_long_only first tries the text after one dash as a long name, so `-lib` would be taken
  // for a shortened --library or --library-path. The new string drops 2 characters and gains 10
  // plus the closing 0, hence length + 9: `-lm` needs 12 bytes.
  for (int i = 1; i < argc; ++i)
    if (args[i][0] == '-' && args[i][1] == 'l' && args[i][2] != '\0')
      args[i] = concat_copy(static_cast<char *>(statement_alloc(std::strlen(args[i]) + 9)),
                            "--library=", args[i] + 2, nullptr);
  char **av = args.data();

  bool in_group = false;
  const char *default_dirlist = nullptr;
  // What happens to an unresolved symbol that is to be reported: 3 is an error and 2 a warning. In
  // the link_info fields 1 also stands for ignoring and 0 for no choice made so far.
  uint32_t report_mode = 3;
  optind = 0;  // a fresh scan, also when called again (tests)
  int last_optind = -1;
  int previous_optind = -1;
  for (;;) {
    // The emulation may take an argument whole, once per argument.
    if (optind != previous_optind) {
      // Noted before the hook runs, so a later pass at the same index, such as the next letter of
      // a cluster, goes straight to getopt. A hook that takes an argument has to move optind
      // itself, or getopt reads that argument as well.
      previous_optind = optind;
      if (current_emulation->parse_argument &&
          current_emulation->parse_argument(argc, av))
        continue;
    }
    // The first scan may fail for an option that the second list knows, so getopt's own messages
    // are turned off and the default case reports instead.
    opterr = 0;
    // getopt treats an optind of 0 as a restart and begins at argument 1, so that is the position
    // to remember.
    last_optind = optind == 0 ? 1 : optind;
    int longind;
    int c = getopt_long_only(argc, av, shortopts.c_str(), longopts.data(), &longind);
    if (c == '?') {
      // An unknown option gets a second chance as one of the names that need two dashes, such as
      // --omagic or --output. getopt has already stepped past the argument, so optind is set back
      // to read it again.
      optind = last_optind;
      c = getopt_long(argc, av, "-", really_longopts.data(), &longind);
    }
    // Asked before the switch, so an emulation can take over a code that the switch also knows. It
    // is handed -1 as well and must decline it, because the loop ends only after this call.
    if (current_emulation->handle_command_option &&
        current_emulation->handle_command_option(c))
      continue;
    if (c == -1) break;
    switch (c) {
      case 1:
        lang_new_input_file(optarg, input_plain_file, nullptr, true);
        break;
      case 'a':
        if (std::strcmp(optarg, "archive") == 0)
          settings.dynamic_link = false;
        else if (std::strcmp(optarg, "shared") == 0 || std::strcmp(optarg, "default") == 0)
          settings.dynamic_link = true;
        else
          report_message("%P%F: unrecognized -a option `%s'\n", optarg);
        break;
      case 'A': add_search_architecture(optarg); break;
      case 'b': lang_set_input_target(optarg); break;
      case 'c': parse_script_file(optarg, input_mri_script); break;
      case 'd': settings.force_common_definition = true; break;
      case 'e': lang_set_entry_symbol(optarg, true); break;
      case 'E':
      case OPT_EXPORT_DYNAMIC: link_info.flags |= XOF_LINK_EXPORT_DYNAMIC; break;
      case OPT_EB: settings.endian = endian_big; break;
      case OPT_EL: settings.endian = endian_little; break;
      case 'f': settings.auxiliary_filters.push_back(optarg); break;
      case 'F': settings.filter_library = optarg; break;
      case 'g': break;
      case 'G': settings.small_data_size = number_or_fatal(optarg); break;
      case 'h':
      case OPT_SONAME: settings.shared_object_name = optarg; break;
      case 'I':
      case OPT_DYNAMIC_LINKER: settings.interpreter = optarg; break;
      case 'l': lang_new_input_file(optarg, input_library_by_name, nullptr, true); break;
      case 'L': add_library_directory(optarg, true); break;
      // -m only uses up its argument here; vork_main has already chosen the emulation from the
      // same command line.
      case 'm': break;
      case 'M': settings.map_file_name = "-"; break;
      case 'n':
        settings.demand_paged = false;
        settings.dynamic_link = false;
        break;
      case 'N':
        settings.text_read_only = false;
        settings.demand_paged = false;
        settings.dynamic_link = false;
        break;
      case OPT_NO_OMAGIC:
        settings.text_read_only = true;
        settings.demand_paged = true;
        break;
      case 'o': lang_set_output_file_name(optarg, false); break;
      case 'O':
        if (prefixed_number(optarg) != 0)
          link_info.flags |= XOF_LINK_OPTIMIZE;
        else
          link_info.flags &= ~XOF_LINK_OPTIMIZE;
        break;
      case OPT_IGNORE: break;
      case 'q': link_info.flags |= XOF_LINK_EMIT_RELOCATIONS; break;
      case 'r':
      case 'i':
        // getopt moves optind on only after the last letter of an argument. If it has not moved,
        // more letters follow the r, as in `-rpth`, and going on would turn a misspelt -rpath into
        // a relocatable link.
        if (optind == last_optind) report_message("%P%F: bad -rpath option\n");
        link_info.flags |= XOF_LINK_RELOCATABLE;
        settings.build_constructors = false;
        settings.demand_paged = false;
        settings.text_read_only = false;
        settings.dynamic_link = false;
        break;
      case 'R': {
        struct stat st;
        // A path that exists and is no directory is an input taken for its symbols; a directory,
        // or a path that stat can't find, goes to the run path.
        if (stat(optarg, &st) == 0 && !S_ISDIR(st.st_mode)) {
          lang_new_input_file(optarg, input_symbols_only, nullptr, true);
          break;
        }
        append_rpath(optarg);
        break;
      }
      case 's': link_info.strip = 3; break;
      case 'S': link_info.strip = 1; break;
      case OPT_STRIP_DISCARDED: link_info.flags |= XOF_LINK_STRIP_DISCARDED; break;
      case OPT_NO_STRIP_DISCARDED: link_info.flags &= ~XOF_LINK_STRIP_DISCARDED; break;
      case 't': settings.trace_files = true; break;
      case 'T': parse_script_file(optarg, input_script); break;
      case 'u': lang_add_undefined_symbol(optarg); break;
      case OPT_UNIQUE:
        if (optarg)
          lang_add_unique_section(optarg);
        else
          settings.unique_orphans = true;
        break;
      case OPT_UR:
        // Same settings as -r except for build_constructors. Since both write it, the later of -r
        // and -Ur decides.
        link_info.flags |= XOF_LINK_RELOCATABLE;
        settings.build_constructors = true;
        settings.demand_paged = false;
        settings.text_read_only = false;
        settings.dynamic_link = false;
        break;
      case 'v':
        // -v goes on after the banner, so it can accompany a real link; --version below stops.
        print_version_banner(0);
        break;
      case OPT_VERSION:
        print_version_banner(2);
        // No break follows, here or after --help and --target-help, so these cases count on
        // exit_with_cleanup not returning.
        exit_with_cleanup(0);
      case 'V':
        print_version_banner(1);
        break;
      case 'x': link_info.discard = 3; break;
      case 'X': link_info.discard = 2; break;
      case OPT_DISCARD_NONE: link_info.discard = 1; break;
      case 'y': add_traced_symbol(optarg); break;
      case 'Y':
        // A leading `P,` is cut off, so `P,/lib:/usr/lib` leaves `/lib:/usr/lib`. Only the last -Y
        // counts, and its directories are added after the loop, behind those of -L.
        default_dirlist = std::strncmp(optarg, "P,", 2) == 0 ? optarg + 2 : optarg;
        break;
      case '(':
        // in_group allows one open group at a time; a group still open at the end of the line is
        // closed after the loop.
        if (in_group) report_message("%P%F: may not nest groups (--help for usage)\n");
        lang_begin_group();
        in_group = true;
        break;
      case ')':
        if (!in_group)
          report_message("%P%F: group ended before it began (--help for usage)\n");
        lang_end_group();
        in_group = false;
        break;
      case OPT_ACCEPT_UNKNOWN_INPUT_ARCH: settings.accept_any_input_arch = true; break;
      case OPT_NO_ACCEPT_UNKNOWN_INPUT_ARCH: settings.accept_any_input_arch = false; break;
      case OPT_ASSERT:
        if (std::strcmp(optarg, "definitions") != 0 && std::strcmp(optarg, "nodefinitions") != 0 &&
            std::strcmp(optarg, "nosymbolic") != 0 && std::strcmp(optarg, "pure-text") != 0)
          report_message("%P%F: unrecognized -assert option `%s'\n", optarg);
        break;
      case OPT_CALL_SHARED: settings.dynamic_link = true; break;
      case OPT_NON_SHARED: settings.dynamic_link = false; break;
      case OPT_SYMBOLIC: link_info.flags |= XOF_LINK_SYMBOLIC; break;
      case OPT_CHECK_SECTIONS: settings.check_section_addresses = true; break;
      case OPT_NO_CHECK_SECTIONS: settings.check_section_addresses = false; break;
      case OPT_CREF:
        link_info.flags |= XOF_LINK_NOTICE_ALL;
        settings.cross_reference = true;
        break;
      case OPT_DEFSYM: parse_defsym(optarg); break;
      case OPT_DEMANGLE:
        settings.demangle = true;
        // A bare --demangle turns demangling on and leaves the current style alone.
        if (optarg) {
          int style = demangling_style_by_name(optarg);
          if (style == DEMANGLE_STYLE_UNKNOWN)
            report_message("%F%P: unknown demangling style `%s'", optarg);
          set_demangling_style(style);
        }
        break;
      case OPT_EMBEDDED_RELOCS: settings.embedded_relocs = true; break;
      case OPT_FINI: link_info.fini_function = optarg; break;
      case OPT_FORCE_EXE_SUFFIX: settings.force_exe_suffix = true; break;
      case OPT_GC_SECTIONS: settings.remove_unreferenced_sections = true; break;
      case OPT_NO_GC_SECTIONS: settings.remove_unreferenced_sections = false; break;
      case OPT_HELP:
        print_link_help();
        exit_with_cleanup(0);
      case OPT_INIT: link_info.init_function = optarg; break;
      case OPT_MAP: settings.map_file_name = optarg; break;
      case OPT_NO_DEFINE_COMMON: settings.inhibit_common_definition = true; break;
      case OPT_NO_DEMANGLE: settings.demangle = false; break;
      case OPT_NO_KEEP_MEMORY: link_info.flags &= ~XOF_LINK_KEEP_MEMORY; break;
      case OPT_NO_UNDEFINED: link_info.unresolved_in_objects = report_mode; break;
      case OPT_ALLOW_SHLIB_UNDEFINED: link_info.unresolved_in_shared_libs = 1; break;
      case OPT_NO_ALLOW_SHLIB_UNDEFINED: link_info.unresolved_in_shared_libs = report_mode; break;
      case OPT_ALLOW_MULTIPLE_DEFINITION:
        link_info.flags |= XOF_LINK_ALLOW_MULTIPLE_DEFINITION;
        break;
      case OPT_NO_UNDEFINED_VERSION: link_info.flags &= ~XOF_LINK_ALLOW_UNDEFINED_VERSION; break;
      case OPT_NO_WARN_MISMATCH: settings.warn_mismatch = false; break;
      case OPT_NO_WHOLE_ARCHIVE: settings.whole_archive = false; break;
      case OPT_NOINHIBIT_EXEC: settings.keep_output_on_errors = true; break;
      case OPT_NOSTDLIB: settings.command_line_dirs_only = true; break;
      case OPT_OFORMAT: lang_set_output_target(optarg, nullptr, nullptr, false); break;
      case OPT_RELAX: settings.relax = true; break;
      case OPT_RETAIN_SYMBOLS_FILE: read_retain_symbols_file(optarg); break;
      case OPT_RPATH: append_rpath(optarg); break;
      case OPT_RPATH_LINK:
        // Unlike append_rpath this joins without looking for repeats: /a given twice becomes
        // /a:/a.
        settings.run_link_path =
            settings.run_link_path
                ? statement_strdup((std::string(settings.run_link_path) + ":" + optarg).c_str())
                : statement_strdup(optarg);
        break;
      // A -G without a number arrives here too, having been rewritten to --shared.
      case OPT_SHARED: report_message("%P%F: -shared not supported\n"); break;
      case OPT_PIE: report_message("%P%F: -pie not supported\n"); break;
      case OPT_SORT_COMMON: settings.sort_common = true; break;
      case OPT_SPARE_DYNAMIC_TAGS: link_info.spare_dynamic_tags = prefixed_number(optarg); break;
      case OPT_SPLIT_BY_FILE:
        settings.split_by_file = optarg ? prefixed_number(optarg) : 1;
        break;
      case OPT_SPLIT_BY_RELOC:
        settings.split_by_reloc = optarg ? prefixed_number(optarg) : 32768;
        break;
      case OPT_STATS: settings.statistics = true; break;
      case OPT_TARGET_HELP:
        print_emulation_options(stdout);
        exit_with_cleanup(0);
      case OPT_TASK_LINK: link_info.flags |= XOF_LINK_TASK_LINK; break;
      case OPT_TRADITIONAL_FORMAT: link_info.flags |= XOF_LINK_TRADITIONAL_FORMAT; break;
      case OPT_SECTION_START: {
        // For `.foo=0x1000` the name is .foo and the address 0x1000, which is 4096. The split is
        // at the first equals sign, and both sides must be non-empty. The lines after the first
        // test use eq, so they count on the %F message not returning.
        const char *eq = std::strchr(optarg, '=');
        if (!eq) report_message("%P%F: invalid argument to option \"--section-start\"\n");
        if (eq == optarg || eq[1] == '\0')
          report_message("%P%F: missing argument(s) to option \"--section-start\"\n");
        std::string name(optarg, size_t(eq - optarg));
        set_section_start(statement_strdup(name.c_str()), eq + 1);
        break;
      }
      case OPT_TBSS: set_section_start(".bss", optarg); break;
      case OPT_TDATA: set_section_start(".data", optarg); break;
      case OPT_TTEXT: set_section_start(".text", optarg); break;
      case OPT_UNRESOLVED_SYMBOLS:
        if (std::strcmp(optarg, "ignore-all") == 0) {
          link_info.unresolved_in_objects = link_info.unresolved_in_shared_libs = 1;
        } else if (std::strcmp(optarg, "report-all") == 0) {
          link_info.unresolved_in_objects = link_info.unresolved_in_shared_libs = report_mode;
        } else if (std::strcmp(optarg, "ignore-in-object-files") == 0) {
          link_info.unresolved_in_objects = 1;
          link_info.unresolved_in_shared_libs = report_mode;
        } else if (std::strcmp(optarg, "ignore-in-shared-libs") == 0) {
          link_info.unresolved_in_objects = report_mode;
          link_info.unresolved_in_shared_libs = 1;
        } else {
          report_message("%P%F: bad --unresolved-symbols option: %s\n", optarg);
        }
        break;
      case OPT_VERBOSE:
        print_version_banner(1);
        settings.verbose = true;
        settings.overflow_counter = -2;
        break;
      case OPT_VERSION_SCRIPT: parse_script_file(optarg, input_version_script); break;
      case OPT_VERSION_EXPORTS_SECTION: settings.version_exports_section = optarg; break;
      case OPT_WARN_COMMON: settings.warn_common = true; break;
      case OPT_WARN_CONSTRUCTORS: settings.warn_constructors = true; break;
      case OPT_WARN_FATAL: settings.fatal_warnings = true; break;
      case OPT_WARN_MULTIPLE_GP: settings.warn_multiple_gp = true; break;
      case OPT_WARN_ONCE: settings.warn_once = true; break;
      case OPT_WARN_SECTION_ALIGN: settings.warn_section_align = true; break;
      case OPT_WARN_UNRESOLVED_SYMBOLS:
        // Works in either order with the options that choose what to report: modes already set to
        // 3 become 2, and later ones take the new report_mode. Ignored (1) and unset (0) entries
        // are left alone.
        report_mode = 2;
        if (link_info.unresolved_in_objects == 3) link_info.unresolved_in_objects = 2;
        if (link_info.unresolved_in_shared_libs == 3) link_info.unresolved_in_shared_libs = 2;
        break;
      case OPT_ERROR_UNRESOLVED_SYMBOLS:
        report_mode = 3;
        if (link_info.unresolved_in_objects == 2) link_info.unresolved_in_objects = 3;
        if (link_info.unresolved_in_shared_libs == 2) link_info.unresolved_in_shared_libs = 3;
        break;
      case OPT_WHOLE_ARCHIVE: settings.whole_archive = true; break;
      case OPT_AS_NEEDED: settings.needed_only = true; break;
      case OPT_NO_AS_NEEDED: settings.needed_only = false; break;
      case OPT_WRAP: add_wrapped_symbol(optarg); break;
      default:
        // last_optind is where this round began, so the message shows the argument concerned even
        // though optind has moved on.
        report_message("%P: unrecognized option '%s'\n", av[last_optind]);
        report_message("%P%F: use the --help option for usage information\n");
    }
  }
  if (in_group) lang_end_group();
  if (default_dirlist) set_library_dirlist(default_dirlist);
  // 0 means that no option chose a mode, so the default follows the final report_mode: with
  // --warn-unresolved-symbols alone both fields become 2.
  if (link_info.unresolved_in_objects == 0) link_info.unresolved_in_objects = report_mode;
  if (link_info.unresolved_in_shared_libs == 0) link_info.unresolved_in_shared_libs = report_mode;
}

}  // namespace vork
