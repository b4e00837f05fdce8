// The driver's road from main to the exit status, and its messages.
#include "driver/driver_internal.h"
#include "support/alloc.h"
#include "support/named_output.h"
#include "support/paths.h"
#include "support/stdout_check.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>
#include <utility>
#include <vector>
#include <unistd.h>

// Null until driver_init points it at its static state, which is why code that can run earlier
// tests it.
driver_globals *g = nullptr;

namespace {

// Outlives a single run: tcprep_main may be called repeatedly in one process, and the handler must
// be registered just once.
bool cleanup_registered = false;

// Covers exits from the middle of a run, when both lists may still hold names. After
// remove_temp_files has run, the second call finds nothing.
void cleanup_at_exit() {
  remove_failure_files();
  remove_temp_files();
}

// Reads g->programname without a test, so driver_init must have run before any message that comes
// through here.
void vmessage(const char *fmt, va_list ap) {
  std::fprintf(stderr, "%s: ", g->programname);
  std::vfprintf(stderr, fmt, ap);
  std::fputc('\n', stderr);
}

void print_bug_location() {
  std::printf("\nFor bug reporting instructions, please see:\n%s.\n", bug_report_address());
}

// A counted signal wins over everything else. With errors and a greatest status of 4, the result
// is 4 if exit codes are passed on and 1 if not.
int exit_status() {
  if (g->signal_count)
    return 2;
  if (g->error_count)
    return g->pass_exit_codes ? g->greatest_status : 1;
  return 0;
}

bool testing;  // driver_main_for_test's run: nothing started, fatal errors throw

// Puts every field back to its default, so nothing set by an earlier run survives. Whatever a
// field owns through a plain pointer must be released first; see forget_spec_index.
void driver_init(const char *argv0) {
  static driver_globals state;
  state = driver_globals();
  g = &state;
  g->argv0 = argv0 ? argv0 : "tcprep";
  g->programname = last_path_component(g->argv0.c_str());
  g->exec_prefixes.name = "exec";
  g->startfile_prefixes.name = "startfile";
  g->include_prefixes.name = "include";
  g->link_command = builtin_link_command;
  g->machine_suffix.clear();
  g->just_machine_suffix.clear();
  // A test run starts no programs and leaves through an exception instead of ending the process.
  g->dry_run = g->throw_on_exit = testing;
}

}  // namespace

// Only prints. It does not raise error_count, so a caller whose error must change the exit status
// has to count it as well.
void error(const char *fmt, ...) {
  va_list ap;
  va_start(ap, fmt);
  vmessage(fmt, ap);
  va_end(ap);
}

// Does not return: in a test run it throws driver_stop, which driver_main_for_test turns back into
// a status.
void driver_exit(int status) {
  flush_stdout();
  if (g && g->throw_on_exit)
    throw driver_stop{status};
  exit_with_cleanup(status);
}

void driver_fatal(const char *fmt, ...) {
  va_list ap;
  va_start(ap, fmt);
  vmessage(fmt, ap);
  va_end(ap);
  driver_exit(1);
}

// Unlike error, adds neither the program name nor a newline; callers put the newline in the
// format.
void driver_notice(const char *fmt, ...) {
  va_list ap;
  va_start(ap, fmt);
  std::vfprintf(stderr, fmt, ap);
  va_end(ap);
}

// errno must still be the one from the failed call, so nothing that could change it may come
// between.
void report_file_error(const char *name) { error("%s: %s", name, std::strerror(errno)); }

void fatal_for_file(const char *name) {
  error("%s: %s", name, std::strerror(errno));
  driver_exit(1);
}

// Sets up state, reads specs, answers requests that only print, then runs one spec per input and
// finally the link spec. The specs must be complete before switches are checked, and a failed
// input does not stop the following ones but does prevent linking.
int tcprep_main(int argc, char **argv) {
  driver_init(argc > 0 ? argv[0] : nullptr);
  alloc_set_program_name(g->programname);
  if (!cleanup_registered) {
    register_exit_handler(cleanup_at_exit);
    cleanup_registered = true;
  }
  install_signal_handlers();
  setenv("GATHER_TCDRIVE", g->argv0.c_str(), 1);

  parse_driver_command_line(argc, argv);
  init_languages();
  g->machine_suffix = std::string(TARGET_NAME) + "/" + DRIVER_VERSION + "/";
  g->just_machine_suffix = std::string(TARGET_NAME) + "/";

  std::string found;
  // A result of plain "specs" is a file in the current directory, not one from a prefix, and is
  // passed over in favour of the built-in text.
  if (find_in_search_path(g->startfile_prefixes, "specs", R_OK, false, &found) &&
      found != "specs")
    read_specs_file(found, true);
  else
    install_builtin_specs();
  // Read after the main specs, whether those came from a file or were built in.
  std::string target_specs = std::string(STANDARD_EXEC_PREFIX) + g->just_machine_suffix + "specs";
  if (access(target_specs.c_str(), R_OK) == 0)
    read_specs_file(target_specs, true);

  // A native configuration would also search its machine's own directories;
  // this kit is a cross one unless a specs file says otherwise.
  if (spec_value("cross_compile")[0] == '0' && !spec_value("md_exec_prefix").empty())
    search_path_add(g->exec_prefixes, spec_value("md_exec_prefix"), "TCDRIVE", 1, 0, false);

  if (!spec_value("sysroot_suffix_spec").empty()) {
    // expand_spec leaves its words in g->argbuf. More than one word is reported, but the run
    // continues.
    if (expand_spec(spec_value("sysroot_suffix_spec")) == 0 && g->argbuf.size() > 1)
      error("spec failure: more than one arg to SYSROOT_SUFFIX_SPEC.");
  }
  if (!spec_value("sysroot_hdrs_suffix_spec").empty()) {
    if (expand_spec(spec_value("sysroot_hdrs_suffix_spec")) == 0 && g->argbuf.size() > 1)
      error("spec failure: more than one arg to SYSROOT_HEADERS_SUFFIX_SPEC.");
  }
  if (!spec_value("startfile_prefix_spec").empty() &&
      expand_spec(spec_value("startfile_prefix_spec")) == 0) {
    // A copy, so the loop does not depend on argbuf keeping its contents.
    std::vector<std::string> dirs = g->argbuf;
    for (const std::string &d : dirs) {
      if (d.empty() || d[0] != '/')
        driver_fatal("spec failure: startfile prefix `%s' is not an absolute directory",
                     d.c_str());
      search_path_add(g->startfile_prefixes, d, "MARLKIT", 1, 0, true);
    }
  }

  // Loops over a copy, so it stays valid even if reading a file changes user_specs. A name not
  // found in the prefixes is tried as it was given.
  for (const std::string &name : std::vector<std::string>(g->user_specs)) {
    std::string path;
    if (!find_in_search_path(g->startfile_prefixes, name, R_OK, false, &path))
      path = name;
    read_specs_file(path, false);
  }

  if (g->has_exec_prefix)
    g->exec_prefix += g->machine_suffix;

  // Comes after the last specs file and before the loop that reports every switch still not
  // validated.
  mark_known_switches();
  choose_multilib_directory();

  for (const switch_entry &sw : g->switches)
    if (!sw.validated)
      error("unrecognized option `-%s'", sw.part1.c_str());

  // From here on, the first print request in this order is answered and ends the run with status
  // 0, so none of them needs an input file.
  if (g->print_search_dirs) {
    std::printf("install: %s%s\n", STANDARD_EXEC_PREFIX, g->machine_suffix.c_str());
    std::printf("programs: %s\n", join_search_path(g->exec_prefixes, "", false).c_str());
    std::printf("libraries: %s\n", join_search_path(g->startfile_prefixes, "", false).c_str());
    driver_exit(0);
  }
  if (g->has_print_file_name) {
    std::string path;
    // The first lookup, with the flag set, is made only when there is a multilib OS directory; the
    // plain lookup follows if it finds nothing. If both fail, the name is printed back unchanged,
    // so a caller gets one line either way.
    if (!(g->has_multilib_os_dir && find_in_search_path(g->startfile_prefixes,
                                                         g->print_file_name, R_OK, true, &path)) &&
        !find_in_search_path(g->startfile_prefixes, g->print_file_name, R_OK, false, &path))
      path = g->print_file_name;
    std::printf("%s\n", path.c_str());
    driver_exit(0);
  }
  if (g->has_print_prog_name) {
    std::string path;
    if (!find_in_search_path(g->exec_prefixes, g->print_prog_name, X_OK, false, &path))
      path = g->print_prog_name;
    std::printf("%s\n", path.c_str());
    driver_exit(0);
  }
  if (g->print_multi_lib) {
    print_multilib_list();
    driver_exit(0);
  }
  if (g->print_multi_directory) {
    std::printf("%s\n", g->has_multilib_dir ? g->multilib_dir.c_str() : ".");
    driver_exit(0);
  }
  if (g->print_multi_os_directory) {
    std::printf("%s\n", g->has_multilib_os_dir ? g->multilib_os_dir.c_str() : ".");
    driver_exit(0);
  }

  if (g->print_help_list) {
    print_usage();
    // With verbose also set, the run goes on so the programs can be reached too, and the bug text
    // waits until the end.
    if (!g->verbose) {
      print_bug_location();
      driver_exit(0);
    }
  }

  if (g->verbose) {
    driver_notice("Configured with: %s\n", CONFIGURATION_ARGUMENTS);
    driver_notice("Thread model: %s\n", "posix");
    const std::string &cv = spec_value("version");
    // Compares only the part before the first space: "1.2 beta" counts as "1.2". Without a space,
    // find returns npos and substr takes the whole string.
    std::string compiler = cv.substr(0, cv.find(' '));
    std::string ours = g->compiler_version.substr(0, g->compiler_version.find(' '));
    if (compiler == ours)
      driver_notice("tcdrive version %s\n", DRIVER_VERSION);
    else
      driver_notice("tcdrive driver version %s executing tcdrive version %s\n", DRIVER_VERSION,
                    cv.c_str());
    // Asking for verbose output alone is a complete request; without verbose, having no inputs is
    // fatal just below.
    if (g->infiles.empty())
      driver_exit(0);
  }

  if (g->infiles.empty())
    driver_fatal("no input files");

  // An output that is one of the inputs would be truncated before it is read,
  // and removed with a failure's files.
  for (const switch_entry &sw : g->switches)
    if ((sw.part1 == "o" || sw.part1 == "MF") && !sw.args.empty())
      for (const input_file_entry &in : g->infiles)
        if (same_file(sw.args[0].c_str(), in.name.c_str()))
          driver_fatal("%s", output_is_input_text(sw.args[0].c_str(), in.name.c_str()).c_str());

  // The three arrays run parallel to g->infiles and must have its length before any spec is
  // expanded.
  size_t count = g->infiles.size();
  g->outfiles.assign(count, std::string());
  g->outfile_set.assign(count, false);
  g->unclaimed.assign(count, 0);

  for (size_t i = 0; i < count; i++) {
    const input_file_entry &in = g->infiles[i];
    g->input_file_number = i;
    select_input_file(in.name);
    // Each input starts out as its own output. The count before linking reads these flags as they
    // stand after all the inputs have been handled.
    g->outfiles[i] = in.name;
    g->outfile_set[i] = true;
    bool unknown_language = false;
    const compiler_entry *cp =
        find_language_entry(in.name, in.has_language ? &in.language : nullptr, &unknown_language);
    g->input_file_compiler = cp;
    // A spec starting with # stands for a compiler that is not there, and the rest is its name:
    // "#Foo" reports `Foo compiler not installed'.
    if (cp && !cp->spec.empty() && cp->spec[0] == '#') {
      error("%s: %s compiler not installed on this system", in.name.c_str(),
            cp->spec.c_str() + 1);
      remove_failure_files();
      g->error_count++;
    } else if (cp) {
      // A copy keeps the text fixed while run_spec works on it.
      std::string spec = cp->spec;
      if (run_spec(spec) < 0) {
        remove_failure_files();
        g->error_count++;
      }
    } else if (unknown_language) {
      // A language no row knows fails the input rather than passing it on.
      g->error_count++;
    } else {
      // No compiler takes this input, so it is left for the linker, or reported as unused if no
      // link takes place.
      g->unclaimed[i] = 1;
    }
    // Done for every input, after any removal. Otherwise a later input's failure would also delete
    // what this one had finished.
    forget_failure_files();
  }

  if (count > 0) {
    g->input_file_number = 0;
    select_input_file(g->infiles[0].name);
  }

  bool linked = false;
  size_t link_inputs = 0;
  for (size_t i = 0; i < count; i++)
    if (g->outfile_set[i] || g->unclaimed[i])
      link_inputs++;
  // One failed input is enough to skip the link, even if the others succeeded.
  if (link_inputs > 0 && g->error_count == 0) {
    if (spec_value("linker") == "gather2") {
      std::string path;
      // If gather2 cannot be found in the exec prefixes, the linker spec is switched to vork
      // before the link spec is expanded.
      if (!find_in_search_path(g->exec_prefixes, "gather2", X_OK, false, &path))
        define_spec("linker", "vork");
    }
    export_search_path(g->exec_prefixes, "COMPILER_PATH");
    export_search_path(g->startfile_prefixes, "LIBRARY_PATH");
    // The link spec may expand to no command at all and still succeed, so a change in the count is
    // what shows that linking took place.
    int before = g->execution_count;
    std::string link = g->link_command;
    if (run_spec(link) < 0)
      g->error_count = 1;
    linked = g->execution_count != before;
  }

  // These messages do not raise error_count, so the exit status stays 0.
  if (!linked && g->error_count == 0)
    for (size_t i = 0; i < count; i++)
      if (g->unclaimed[i])
        error("%s: linker input file unused because linking not done",
              g->infiles[i].name.c_str());

  // The lists of the inputs were dropped in the loop, so after a failed link this concerns files
  // registered since then.
  if (g->error_count)
    remove_failure_files();
  remove_temp_files();

  if (g->print_help_list)
    print_bug_location();

  flush_stdout();
  return exit_status();
}

// Call it after driver_reset_for_test. driver_init resets all state, so a later
// driver_main_for_test loses the value.
void driver_set_expansion_budget_for_test(unsigned long long characters) {
  g->interpret_budget = characters;
}

namespace {


// Has to run before driver_init, which overwrites the pointer and would leak the table.
void forget_spec_index() {
  if (g && g->spec_index) {
    ohash_delete(g->spec_index);
    g->spec_index = nullptr;
  }
}

}  // namespace

// Runs the real tcprep_main with testing set, and gives back its status whether it returned or was
// stopped by driver_exit.
int driver_main_for_test(int argc, char **argv) {
  // The variables a run sets go back to what they were: the next run reads
  // some of them, and would grow them.
  static const char *const variables[] = {"TCDRIVE_EXEC_PREFIX", "GATHER_TCDRIVE_OPTIONS",
                                          "GATHER_TCDRIVE", "COMPILER_PATH", "LIBRARY_PATH"};
  // The values are copied because setenv may invalidate what getenv returned. An empty optional
  // marks a variable that was unset, which differs from one set to an empty string.
  std::vector<std::pair<const char *, std::optional<std::string>>> saved;
  for (const char *v : variables) {
    const char *value = getenv(v);
    saved.emplace_back(v, value ? std::optional<std::string>(value) : std::nullopt);
  }
  forget_spec_index();
  // Names left from an earlier run are dropped without deleting their files.
  reset_temp_lists();
  testing = true;
  int status;
  try {
    status = tcprep_main(argc, argv);
  } catch (const driver_stop &stop) {
    // The throw skipped the end of tcprep_main, so the temporaries are removed here. The failure
    // list is only forgotten, and its files stay.
    remove_temp_files();
    forget_failure_files();
    status = stop.status;
  }
  testing = false;
  for (const auto &[v, value] : saved) {
    if (value)
      setenv(v, value->c_str(), 1);
    else
      unsetenv(v);
  }
  return status;
}

// Gives a test a ready state without a command line. The two flags are set by hand because testing
// is false outside driver_main_for_test, so driver_init leaves them off.
void driver_reset_for_test() {
  forget_spec_index();
  driver_init("tcprep");
  reset_temp_lists();
  g->dry_run = true;
  g->throw_on_exit = true;
  g->machine_suffix = std::string(TARGET_NAME) + "/" + DRIVER_VERSION + "/";
  g->just_machine_suffix = std::string(TARGET_NAME) + "/";
  init_languages();
  install_builtin_specs();
}

// Takes specs from memory. The text ends at the first NUL, and line ends are brought to a single
// newline before parsing.
void driver_read_specs_buffer(const char *name, const char *data, size_t size) {
  std::string text(data, size);
  size_t nul = text.find('\0');
  if (nul != std::string::npos)
    text.resize(nul);
  std::string cleaned;
  for (size_t i = 0; i < text.size(); i++) {
    char c = text[i];
    if (c == '\r') {
      // A carriage return next to a newline is dropped, and a lone one becomes a newline:
      // "a\r\nb", "a\n\rb" and "a\rb" all give "a\nb".
      if (!((i > 0 && text[i - 1] == '\n') || (i + 1 < text.size() && text[i + 1] == '\n')))
        cleaned.push_back('\n');
      continue;
    }
    cleaned.push_back(c);
  }
  read_specs_from_text(name, std::move(cleaned), false);
}

// Expands every spec, compiler entry and the link command against one made-up command line. Stops
// are swallowed, so one bad text does not keep the rest from being tried.
void driver_expand_all_for_test() {
  static const char *const words[] = {"E", "O2", "fno-common", "fcommon", "DX", "o", "v", "MD"};
  for (const char *w : words) {
    switch_entry sw;
    sw.part1 = w;
    if (sw.part1 == "o")
      sw.args.push_back("dir/out.i");
    g->switches.push_back(std::move(sw));
  }
  g->infiles.push_back({"a.c", false, ""});
  g->outfiles.assign(1, "a.c");
  g->outfile_set.assign(1, true);
  g->unclaimed.assign(1, 0);
  select_input_file("a.c");
  mark_known_switches();
  try {
    choose_multilib_directory();
  } catch (const driver_stop &) {
  }
  // All texts are copied before the first expansion, since expanding one may change the tables
  // they come from.
  std::vector<std::string> texts;
  for (const auto &e : g->specs)
    texts.push_back(e->value);
  for (const compiler_entry &c : g->compilers)
    texts.push_back(c.spec);
  texts.push_back(g->link_command);
  for (const std::string &t : texts) {
    try {
      run_spec(t);
    } catch (const driver_stop &) {
    }
    // A throw leaves these counters and flags as they were in mid-expansion. Without the reset,
    // the next text would start as if nested inside the one that failed.
    g->nesting = 0;
    g->processing_spec_function = 0;
    for (auto &e : g->specs)
      e->expanding = false;
  }
  remove_temp_files();
  forget_failure_files();
}
