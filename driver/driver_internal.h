// State and operations shared by the driver's modules.  Everything lives for
// the whole run; driver_reset_for_test puts it back to its start.
#pragma once

#include "driver/driver.h"
#include "support/open_hash.h"
#include "support/bug_report.h"

#include <cstdarg>
#include <cstdint>
#include <deque>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

constexpr const char DRIVER_VERSION[] = "3.4.6";
constexpr const char TARGET_NAME[] = "nios2-linux-uclibc";
constexpr const char STANDARD_PREFIX[] = "/opt/nios2";
constexpr const char STANDARD_EXEC_PREFIX[] = "/opt/nios2/lib/tcdrive/";
constexpr const char STANDARD_LIBEXEC_PREFIX[] = "/opt/nios2/libexec/tcdrive/";
constexpr const char STANDARD_BINDIR_PREFIX[] = "/opt/nios2/bin/";
constexpr const char CONFIGURATION_ARGUMENTS[] =
    "nios2kit --target=nios2-linux-uclibc --prefix=/opt/nios2 --enable-languages=c";

// ---- tables (driver_tables.cpp) ----
struct builtin_spec_row {
  const char *name;
  const char *value;
};
extern const builtin_spec_row builtin_specs[36];
extern const char builtin_link_command[];
struct builtin_language_row {
  const char *suffix;
  const char *spec;
};
extern const builtin_language_row builtin_languages[36];
struct option_alias {
  const char *long_name;
  const char *equivalent;
  const char *arg_info;  // null, or letters a o j *
};
extern const option_alias option_aliases[80];
struct usage_row {
  const char *option;
  const char *description;  // '\n' where it continues on the next line
};
extern const usage_row usage_rows[34];

// ---- records ----
struct switch_entry {
  std::string part1;                 // text after the '-'
  std::vector<std::string> args;
  int live_cond = 0;                 // 0 undecided, 1 live, -1 overridden, -2 ignored
  bool validated = false;
  bool ordering = false;
};
// Values of switch_entry::live_cond; the undecided state is a plain 0, so a new entry starts
// there.
enum : int { SWITCH_LIVE = 1, SWITCH_FALSE = -1, SWITCH_IGNORE = -2 };

struct input_file_entry {
  std::string name;
  bool has_language = false;
  std::string language;
};

// %C interprets cpp_spec when has_cpp_spec is set and otherwise falls back to the spec named cpp,
// so the flag tells an empty text from one not given.
struct compiler_entry {
  std::string suffix;
  std::string spec;
  bool has_cpp_spec = false;
  std::string cpp_spec;
};

// interpret_named sets expanding around the run over value and stops with a fatal error when it
// finds it already set, which catches a spec that names itself directly or through others.
struct spec_entry {
  std::string name;
  std::string value;
  bool owned = false;
  bool expanding = false;   // set while its value is being interpreted
};

// The prefix text is put straight before a name, so it carries its own final slash where one is
// wanted. require_machine_suffix picks the forms tried: 0 tries the prefix with machine_suffix and
// then bare, 1 only with machine_suffix, 2 with machine_suffix and then with just_machine_suffix.
struct prefix_entry {
  std::string prefix;
  int require_machine_suffix = 0;
  int priority = 1;
  // Makes the bare form of the prefix take multilib_os_dir in place of multilib_dir.
  bool os_multilib = false;
};

// search_path_add keeps entries sorted by priority; find_in_search_path relies on that and simply
// takes the first hit. max_len is the length of the longest prefix added.
struct search_path {
  std::vector<prefix_entry> entries;
  size_t max_len = 0;
  const char *name = "";
};

struct suffix_temp_entry {
  std::string filename;
};

// ---- the process-wide state ----
struct driver_globals {
  const char *programname = "tcprep";
  std::string argv0;
  int error_count = 0;
  int signal_count = 0;
  int greatest_status = 1;
  int execution_count = 0;

  std::vector<switch_entry> switches;
  std::vector<input_file_entry> infiles;
  std::vector<compiler_entry> compilers;
  // outfiles and outfile_set run in parallel, indexed by input_file_number. A word marked by %w
  // fills both, %V clears the flag again, and %o passes on the names that are flagged and not
  // empty.
  std::vector<std::string> outfiles;
  std::vector<bool> outfile_set;
  std::vector<char> unclaimed;

  // Placed between a prefix and a file name without a separator, so when not empty it needs its
  // own final slash; emit_library_dirs cuts that last character off for its -L words. When it is
  // empty, the forms that use it are left out.
  std::string machine_suffix;
  std::string just_machine_suffix;
  // Meaningful while has_multilib_dir is set. choose_multilib_directory also sets the OS directory
  // whenever it sets this one, and find_in_search_path depends on that by testing the OS flag
  // first.
  std::string multilib_dir;
  bool has_multilib_dir = false;
  std::string multilib_os_dir;
  bool has_multilib_os_dir = false;

  // specs
  std::deque<std::unique_ptr<spec_entry>> specs;   // list order, head first
  ohash_table *spec_index = nullptr;
  bool specs_linked = false;
  std::string link_command;
  std::vector<std::pair<unsigned long, unsigned long>> specs_reading;  // dev, ino

  // command line
  int verbose = 0;
  bool show_only = false;
  bool save_temps = false;
  // Keeps commands joined by a final | in one argbuf until the last of them is read; without it
  // each runs by itself.
  bool use_pipes = false;
  bool report_times = false;
  bool pass_exit_codes = false;
  bool print_help_list = false;
  bool target_help = false;
  bool print_search_dirs = false;
  bool has_print_file_name = false;
  std::string print_file_name;
  bool has_print_prog_name = false;
  std::string print_prog_name;
  bool print_multi_lib = false;
  bool print_multi_directory = false;
  bool print_multi_os_directory = false;
  bool personality = false;
  std::vector<std::string> preprocessor_options;
  std::vector<std::string> assembler_options;
  // Words for %X; %x{...} adds an option here unless an equal one is already in the list.
  std::vector<std::string> linker_options;
  std::vector<std::string> user_specs;
  bool has_exec_prefix = false;
  std::string exec_prefix;
  bool has_libexec_prefix = false;
  std::string libexec_prefix;
  std::string compiler_version = DRIVER_VERSION;
  std::string standard_prefix = STANDARD_PREFIX;

  search_path exec_prefixes;
  search_path startfile_prefixes;
  search_path include_prefixes;

  // interpreter
  std::vector<std::string> argbuf;
  std::string arg;                 // word under construction
  // Tells a word in progress, even an empty one, from no word at all; end_going_arg does nothing
  // while it is false.
  bool arg_going = false;
  // Nonzero when the current word goes on the list of files to remove in any case; temp_name sets
  // 1 and %d sets 2, which end_going_arg treats alike.
  int delete_this_arg = 0;
  bool this_is_output_file = false;
  bool this_is_library_file = false;
  bool has_suffix_subst = false;
  std::string suffix_subst;
  std::string input_filename;
  std::string input_basename;       // text after the last '/'
  size_t basename_length = 0;       // without the suffix
  std::string input_suffix;
  bool input_stat_taken = false;
  bool input_stat_ok = false;
  unsigned long input_dev = 0, input_ino = 0;
  size_t input_file_number = 0;
  const compiler_entry *input_file_compiler = nullptr;
  std::unordered_map<std::string, suffix_temp_entry> temp_names;  // key: unique flag + suffix
  // A depth, not a flag, because the arguments of a spec function can hold another call.
  int processing_spec_function = 0;
  int nesting = 0;
  // Characters interpreted so far, and the bound that keeps specs that
  // expand each other many times over from running for ever.
  uint64_t interpret_work = 0;
  // 1 << 26 is 67,108,864. interpret_spec charges the length of its text plus one per call, so
  // even a long run of empty specs reaches the bound.
  uint64_t interpret_budget = uint64_t(1) << 26;

  // switch liveness: last index of each overriding form
  bool live_index_built = false;
  size_t last_o_switch = 0;
  bool has_o_switch = false;
  std::unordered_map<std::string, size_t> last_wfm;

  // multilib
  bool multilib_used_built = false;
  // Filled once by build_used_set from the switches present at that moment and from the defaults;
  // a switch added later does not show up here.
  std::vector<std::string> multilib_used;
  std::vector<std::string> multilib_defaults;

  bool dry_run = false;            // the fuzz target: never start anything
  bool throw_on_exit = false;
};

extern driver_globals *g;

// ---- messages (driver.cpp) ----
void error(const char *fmt, ...) __attribute__((format(printf, 1, 2)));
[[noreturn]] void driver_fatal(const char *fmt, ...) __attribute__((format(printf, 1, 2)));
void driver_notice(const char *fmt, ...) __attribute__((format(printf, 1, 2)));
void report_file_error(const char *name);
[[noreturn]] void fatal_for_file(const char *name);
[[noreturn]] void driver_exit(int status);

// ---- specs (specs.cpp) ----
void install_builtin_specs();
void define_spec(const std::string &name, const std::string &value);
spec_entry *find_spec(const char *name, size_t len);
const compiler_entry *find_language_entry(const std::string &name, const std::string *language,
                                          bool *unknown_language);
void dump_specs();
void read_specs_file(const std::string &filename, bool main_p);
void read_specs_from_text(const std::string &filename, std::string text, bool main_p);
const std::string &spec_value(const char *name);
void init_languages();

// ---- interpreter (spec_interpreter.cpp) ----
int interpret_spec(const char *p, const char *end, bool inswitch, const char *soft);
int interpret_text(const std::string &text, bool inswitch = false);
int expand_spec(const std::string &text);
int run_spec(const std::string &text);
void select_input_file(const std::string &name);
std::string find_startfile(const std::string &name);
void end_going_arg();
void reset_arg_marks();

// ---- groups and switches (switches.cpp) ----
const char *expand_conditional_group(const char *p, const char *end);
bool switch_is_live(size_t index, int prefix_length);
void emit_switch(size_t index, bool omit_first);
void mark_known_switches();

// ---- command line (cmdline.cpp) ----
void parse_driver_command_line(int argc, char **argv);
void translate_long_options(std::vector<std::string> &words);
void set_driver_options_env();
void print_usage();

// ---- search paths (prefixes.cpp) ----
void search_path_add(search_path &list, const std::string &dir, const char *key, int priority,
                     int require_machine_suffix, bool os_multilib);
bool find_in_search_path(const search_path &list, const std::string &name, int mode,
                         bool multilib, std::string *found);
std::string join_search_path(const search_path &list, const char *name, bool check);
void export_search_path(const search_path &list, const char *variable);
std::string update_install_path(const std::string &path, const char *key);
void set_standard_prefix(const std::string &text, size_t length);
bool directory_exists(const std::string &dir, const std::string &sub, bool linker);
void add_standard_directories();

// ---- commands and temporary files (commands.cpp) ----
int run_commands();
void register_temp_file(const std::string &name, bool always, bool on_failure);
void remove_temp_files();
void remove_failure_files();
void forget_failure_files();
void install_signal_handlers();
void reset_temp_lists();

// ---- multilib (multilib.cpp) ----
void choose_multilib_directory();
void print_multilib_list();
