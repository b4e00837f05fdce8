// The driver's command line: long options, the preprocessor personality's
// rewrite, and the two passes that fill the switch and input tables.
#include "driver/driver_internal.h"
#include "support/alloc.h"
#include "support/kit_notice.h"
#include "support/paths.h"
#include "support/stdout_check.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <unistd.h>

namespace {

// Names are stored without their first dash, because callers pass the word from its second
// character on; "-param" therefore stands for "--param".
constexpr const char *word_options[] = {
    "Tdata",   "Ttext",       "Tbss",        "include",           "imacros", "aux-info",
    "idirafter", "iprefix",   "iwithprefix", "iwithprefixbefore", "isystem", "-param",
    "specs",   "MF",          "MT",          "MQ",                "dumpbase"};

bool is_word_option(const char *text) {
  for (const char *w : word_options)
    if (std::strcmp(text, w) == 0)
      return true;
  return false;
}

// strchr also finds the terminating null of its string, so '\0' has to be ruled out first.
bool letter_takes_word(char c) { return c != '\0' && std::strchr("ABDGILTUVbemoux", c); }

// The driver's own options whose argument is always the next word.
bool is_x_option(const std::string &w) {
  return w == "-Xlinker" || w == "-Xpreprocessor" || w == "-Xassembler";
}

bool starts_with(const std::string &s, const char *prefix) {
  return s.compare(0, std::strlen(prefix), prefix) == 0;
}

// Words a switch takes after itself: its letter alone, or a word option.
int words_taken(const std::string &w) {
  // Only the bare letter takes a word: "-I dir" gives 1, while "-Idir" already holds its argument
  // and gives 0.
  if (w.size() == 2 && letter_takes_word(w[1]))
    return 1;
  if (is_word_option(w.c_str() + 1))
    return 1;
  return 0;
}

// Empty pieces are kept: "a,,b" gives "a", "" and "b", and an empty text gives one empty piece.
void add_split(std::vector<std::string> &list, const std::string &text) {
  size_t p = 0;
  while (true) {
    size_t comma = text.find(',', p);
    if (comma == std::string::npos) {
      list.push_back(text.substr(p));
      return;
    }
    list.push_back(text.substr(p, comma - p));
    p = comma + 1;
  }
}

// The result refers into words, so it holds only while that vector is unchanged. The indexing
// after the check relies on driver_fatal not returning.
const std::string &next_word(const std::vector<std::string> &words, size_t i,
                             const char *option) {
  if (i + 1 >= words.size())
    driver_fatal("argument to `%s' is missing", option);
  return words[i + 1];
}

// The personality: -E added, the second plain word made the output, the
// first given a language when its suffix is not one of C's family.
void adjust_preprocessor_arguments(std::vector<std::string> &words) {
  // The first loop only notes what goes in front of which index, and the second builds the new
  // list, so positions stay valid. "tcprep foo.h out.i" notes "-xc" at 1 and "-o" at 2 and becomes
  // "tcprep -E -xc foo.h -o out.i".
  static const char *const known_suffixes[] = {".c", ".C", ".S", ".m", ".cc",
                                               ".cxx", ".cpp", ".cp", ".c++"};
  bool need_e = true, need_stdin = true, suffix_fixups = true;
  int plain = 0;
  std::vector<std::pair<size_t, const char *>> insert_before;
  for (size_t i = 1; i < words.size(); i++) {
    const std::string &w = words[i];
    if (w == "-") {
      need_stdin = false;
      continue;
    }
    if (!w.empty() && w[0] == '-') {
      if (w.size() == 2) {
        char c = w[1];
        if (c == 'E') {
          need_e = false;
        } else if (c == 'S' || c == 'c') {
          driver_fatal("\"%s\" is not a valid option to the preprocessor", w.c_str());
        } else if (c == 'x') {
          // A language chosen by the user before the first plain word turns the suffix check off.
          // Stepping past the end when the argument is missing merely ends the loop; the later
          // passes report it.
          suffix_fixups = false;
          i++;
        } else if (c == 'G' || std::strchr("ABDILTUVbemoul", c)) {
          // -l's word is a library, not one of the plain words
          i++;
        }
      } else {
        if (w[1] == 'x')
          suffix_fixups = false;
        // The argument is skipped so that it is not counted as an input or output name.
        if (is_word_option(w.c_str() + 1) || is_x_option(w))
          i++;
      }
      continue;
    }
    plain++;
    need_stdin = false;
    if (plain == 3)
      driver_fatal("too many input files");
    if (plain == 2) {
      insert_before.emplace_back(i, "-o");
    } else if (suffix_fixups) {
      bool known = false;
      for (const char *s : known_suffixes) {
        size_t len = std::strlen(s);
        // The length test comes first because w.size() - len is unsigned and would wrap for a word
        // shorter than the suffix.
        known |= w.size() >= len && w.compare(w.size() - len, len, s) == 0;
      }
      // "a.s" gets "-xassembler-with-cpp"; other unknown endings, such as "foo.h" or a name with
      // no suffix, are read as C.
      if (!known)
        insert_before.emplace_back(
            i, w.size() >= 2 && w.compare(w.size() - 2, 2, ".s") == 0 ? "-xassembler-with-cpp"
                                                                       : "-xc");
    }
  }
  std::vector<std::string> out;
  out.reserve(words.size() + 4);
  out.push_back(words[0]);
  if (need_e)
    out.push_back("-E");
  // Entries were noted in rising index order, so one cursor is enough to merge them.
  size_t next = 0;
  for (size_t i = 1; i < words.size(); i++) {
    while (next < insert_before.size() && insert_before[next].first == i)
      out.push_back(insert_before[next++].second);
    out.push_back(words[i]);
  }
  // With neither a plain word nor "-" given, input comes from standard input.
  if (need_stdin)
    out.push_back("-");
  words.swap(out);
  g->personality = true;
}

void add_b_directory(const std::string &given) {
  std::string dir = given;
  if (dir.empty() || dir.back() != '/')
    dir += '/';
  // ".../stageN/" also names its sibling include directory
  size_t len = dir.size();
  // The 7 is the length of "stageN/". "build/stage1/" has 13 characters: "stage" is found at 6,
  // the digit at 11 and a '/' at 5, so "build/include" is added. The '/' test keeps "mystage1/"
  // out, and the length test must come first or len - 7 would wrap.
  if (len >= 7 && dir.compare(len - 7, 5, "stage") == 0 &&
      std::isdigit(static_cast<unsigned char>(dir[len - 2])) &&
      (len == 7 || dir[len - 8] == '/'))
    search_path_add(g->include_prefixes, dir.substr(0, len - 7) + "include", nullptr, 0, 0,
                    false);
  search_path_add(g->exec_prefixes, dir, nullptr, 0, 0, false);
  search_path_add(g->startfile_prefixes, dir, nullptr, 0, 0, false);
  search_path_add(g->include_prefixes, dir + "include", nullptr, 0, 0, false);
}

void add_switch(const std::string &text) {
  switch_entry sw;
  sw.part1 = text;
  g->switches.push_back(std::move(sw));
}

// A null language leaves has_language unset. The second pass gives "*" to linker words (-Wl
// pieces, -Xlinker words and -l libraries), which puts them in the same list as the files and so
// keeps their order on the command line.
void add_input(const std::string &name, const char *language) {
  input_file_entry in;
  in.name = name;
  if (language) {
    in.has_language = true;
    in.language = language;
  }
  g->infiles.push_back(std::move(in));
}

// Runs another driver for -V / -b, named after this one's directory.
void run_other_driver(std::vector<std::string> &words) {
  // Only the leading -V and -b words are consumed, and a repeated one overrides the earlier.
  // "/opt/bin/tcdrive -b m68k -V 2.9 x.c" runs "/opt/bin/m68k-tcdrive-2.9 x.c"; a value not given
  // falls back to this driver's own.
  std::string version = DRIVER_VERSION, machine = TARGET_NAME;
  size_t i = 1;
  while (i < words.size() && (starts_with(words[i], "-V") || starts_with(words[i], "-b"))) {
    char letter = words[i][1];
    std::string value;
    if (words[i].size() > 2) {
      value = words[i].substr(2);
      i++;
    } else {
      if (i + 1 >= words.size())
        driver_fatal("`-%c' option must have argument", letter);
      value = words[i + 1];
      i += 2;
    }
    (letter == 'V' ? version : machine) = value;
  }
  const std::string &self = words[0];
  size_t slash = self.rfind('/');
  // With no slash in words[0] the name has no directory either, and execvp then searches PATH for
  // it.
  std::string name = (slash == std::string::npos ? "" : self.substr(0, slash + 1)) + machine +
                     "-tcdrive-" + version;
  // The pointers refer into name and words, so neither may change before the exec.
  std::vector<char *> argv;
  argv.push_back(name.data());
  for (size_t j = i; j < words.size(); j++)
    argv.push_back(words[j].data());
  argv.push_back(nullptr);
  // A successful exec discards whatever is still in the stdio buffers, so both streams are flushed
  // first.
  flush_stdout();
  std::fflush(stderr);
  execvp(name.c_str(), argv.data());
  // Reached only when execvp failed; errno is read before anything else can change it.
  driver_fatal("couldn't run `%s': %s", name.c_str(), std::strerror(errno));
}

}  // namespace

// Replaces each "--name" word by its short equivalent from option_aliases. The letters of arg_info
// steer it: 'a' needs an argument, 'o' allows one, '*' takes the text directly after the name, and
// 'j' joins the argument to the equivalent instead of adding a word.
void translate_long_options(std::vector<std::string> &words) {
  std::vector<std::string> out;
  out.reserve(words.size() * 2 + 4);
  out.push_back(words[0]);
  size_t n = words.size();
  for (size_t i = 1; i < n; i++) {
    const std::string &w = words[i];
    if (w.size() >= 2 && w[0] == '-' && w[1] == '-') {
      size_t wl = w.size();
      size_t row = 0;
      const option_alias *opt = nullptr;
      bool has_arg = false;
      std::string arg;
      bool dropped = false;
      for (; row < std::size(option_aliases); row++) {
        const option_alias &o = option_aliases[row];
        size_t ol = std::strlen(o.long_name);
        // Comparing over the shorter length lets three cases through: w abbreviates the name,
        // equals it, or runs on past it.
        size_t common = ol < wl ? ol : wl;
        if (w.compare(0, common, o.long_name, common) != 0)
          continue;
        const char *info = o.arg_info ? o.arg_info : "";
        if (wl < ol) {
          // Searching later rows is enough, since an earlier one with this prefix would have been
          // taken already. An exact name further down also counts as a clash, so the table must
          // list a short name before longer ones that begin with it.
          for (size_t j = row + 1; j < std::size(option_aliases); j++) {
            const char *other = option_aliases[j].long_name;
            if (std::strlen(other) >= wl && std::strncmp(other, w.c_str(), wl) == 0) {
              error("ambiguous abbreviation %s", w.c_str());
              dropped = true;
              break;
            }
          }
          if (dropped)
            break;
        } else if (wl > ol) {
          // For "--name=value" ol is 6, w[6] is '=' and the argument starts at 7.
          if (w[ol] == '=') {
            has_arg = true;
            arg = w.substr(ol + 1);
          } else if (std::strchr(info, '*')) {
            has_arg = true;
            arg = w.substr(ol);
          } else {
            // The word only begins with this name and may be a longer option, so the remaining
            // rows are tried.
            continue;
          }
        } else if (std::strchr(info, '*')) {
          // A '*' option spelled exactly has no text left to serve as its argument.
          error("incomplete `%s' option", o.long_name);
          dropped = true;
          break;
        }
        opt = &o;
        break;
      }
      if (dropped || !opt)
        continue;
      const char *info = opt->arg_info ? opt->arg_info : "";
      if (std::strchr(info, 'a') && !has_arg) {
        if (i + 1 >= n) {
          error("missing argument to `%s' option", opt->long_name);
          continue;
        }
        has_arg = true;
        // The next word is taken whatever it looks like, even with a leading dash, and is not
        // itself translated.
        arg = words[++i];
      } else if (has_arg && !std::strchr(info, 'a') && !std::strchr(info, '*') &&
                 !std::strchr(info, 'o')) {
        // The option is still passed on, only without its argument.
        error("extraneous argument to `%s' option", opt->long_name);
        has_arg = false;
      }
      if (has_arg && std::strchr(info, 'j')) {
        out.push_back(opt->equivalent + arg);
      } else if (has_arg) {
        out.push_back(opt->equivalent);
        out.push_back(arg);
      } else {
        out.push_back(opt->equivalent);
      }
      continue;
    }
    // Arguments of single-dash options are copied untouched, so "-Xlinker --version" keeps
    // "--version" for the linker instead of having it looked up as a long option.
    if (!w.empty() && w[0] == '-' && w.size() > 1) {
      size_t take = 0;
      if (w.size() == 2 && letter_takes_word(w[1]))
        take = 1;
      else if (is_word_option(w.c_str() + 1))
        take = 1;
      else if (w == "-B" || w == "-b" || w == "-x" || is_x_option(w))
        take = 1;
      out.push_back(w);
      // An argument missing at the end of the line is not reported here; the passes in
      // parse_driver_command_line do that.
      for (size_t k = 0; k < take && i + 1 < n; k++)
        out.push_back(words[++i]);
      continue;
    }
    out.push_back(w);
  }
  words.swap(out);
}

// Both passes walk the same words, which must not change once the rewrites are done: n, the
// references and the second pass's unchecked reads depend on it. The first pass validates and
// records the driver's own options, the second builds the tables.
void parse_driver_command_line(int argc, char **argv) {
  std::vector<std::string> words(argv, argv + argc);
  // words[0] is read without a check from here on, so an empty argv gets a program name.
  if (words.empty())
    words.push_back("tcprep");

  // An inherited value takes precedence: the prefix is then not worked out from words[0].
  if (const char *ep = std::getenv("TCDRIVE_EXEC_PREFIX")) {
    g->has_exec_prefix = true;
    g->exec_prefix = ep;
  }
  g->compiler_version = DRIVER_VERSION;

  // Done before any other setup, because this call either replaces the process or ends in
  // driver_fatal.
  if (words.size() > 1 && (starts_with(words[1], "-V") || starts_with(words[1], "-b")))
    run_other_driver(words);

  if (g->has_exec_prefix) {
    // relocate_prefix hands over an allocated string, copied and freed here; on null the prefix
    // simply stays unset.
    if (char *lp = relocate_prefix(g->exec_prefix.c_str(), STANDARD_EXEC_PREFIX,
                                   STANDARD_LIBEXEC_PREFIX)) {
      g->has_libexec_prefix = true;
      g->libexec_prefix = lp;
      std::free(lp);
    }
  } else {
    if (char *ep = relocate_prefix(words[0].c_str(), STANDARD_BINDIR_PREFIX,
                                   STANDARD_EXEC_PREFIX)) {
      g->has_exec_prefix = true;
      g->exec_prefix = ep;
      std::free(ep);
      // Programs started from here inherit the prefix and need not derive it again.
      setenv("TCDRIVE_EXEC_PREFIX", g->exec_prefix.c_str(), 1);
    }
    if (char *lp = relocate_prefix(words[0].c_str(), STANDARD_BINDIR_PREFIX,
                                   STANDARD_LIBEXEC_PREFIX)) {
      g->has_libexec_prefix = true;
      g->libexec_prefix = lp;
      std::free(lp);
    }
  }
  if (g->has_exec_prefix) {
    const std::string &ep = g->exec_prefix;
    static const char tail[] = "/lib/tcdrive/";
    size_t tl = sizeof tail - 1;
    // "/opt/tc/lib/tcdrive/" has 20 characters and the tail 13, so the standard prefix is the
    // first 7, "/opt/tc". Without that tail the whole text is used.
    if (ep.size() >= tl && ep.compare(ep.size() - tl, tl, tail) == 0)
      set_standard_prefix(ep, ep.size() - tl);
    else
      set_standard_prefix(ep, ep.size());
    if (g->has_libexec_prefix)
      search_path_add(g->exec_prefixes, g->libexec_prefix, "TCDRIVE", 1, 0, false);
    search_path_add(g->startfile_prefixes, g->exec_prefix, "TCDRIVE", 1, 0, false);
  }

  if (const char *cp = std::getenv("COMPILER_PATH")) {
    std::string text = cp;
    size_t p = 0;
    // An empty piece means the current directory, and a missing final slash is added: "a::b/"
    // gives "a/", "./" and "b/". A variable that is set but empty therefore still adds "./".
    while (true) {
      size_t colon = text.find(':', p);
      std::string piece = text.substr(p, colon == std::string::npos ? std::string::npos : colon - p);
      if (piece.empty())
        piece = "./";
      else if (piece.back() != '/')
        piece += '/';
      search_path_add(g->exec_prefixes, piece, nullptr, 1, 0, false);
      search_path_add(g->include_prefixes, piece + "include", nullptr, 1, 0, false);
      if (colon == std::string::npos)
        break;
      p = colon + 1;
    }
  }

  // Long options must be gone before the second rewrite, which knows only short spellings and
  // would take the argument of a long option for a file name.
  translate_long_options(words);
  adjust_preprocessor_arguments(words);

  // First pass: the driver's own options.
  size_t n = words.size();
  for (size_t i = 1; i < n; i++) {
    const std::string &w = words[i];
    if (w == "-dumpspecs") {
      dump_specs();
      driver_exit(0);
    } else if (w == "-dumpversion") {
      std::printf("%s\n", DRIVER_VERSION);
      driver_exit(0);
    } else if (w == "-dumpmachine") {
      std::printf("%s\n", TARGET_NAME);
      driver_exit(0);
    } else if (w == "-fversion") {
      std::printf("%s (TCDRIVE) %s\n", g->programname, DRIVER_VERSION);
      kit_print_notice(stdout);
      driver_exit(0);
    } else if (w == "-fhelp" || w == "-ftarget-help") {
      (w == "-fhelp" ? g->print_help_list : g->target_help) = true;
      const char *opt = w == "-fhelp" ? "--help" : "--target-help";
      // personality is already set here, by the rewrite above.
      if (g->personality)
        g->preprocessor_options.push_back(opt);
      g->assembler_options.push_back(opt);
      g->linker_options.push_back(opt);
    } else if (w == "-pass-exit-codes") {
      g->pass_exit_codes = true;
    } else if (w == "-print-search-dirs") {
      g->print_search_dirs = true;
    } else if (w == "-print-libtcdrive-file-name") {
      g->has_print_file_name = true;
      g->print_file_name = "libtcdrive.a";
    } else if (starts_with(w, "-print-file-name=")) {
      g->has_print_file_name = true;
      // 17 is the length of "-print-file-name=", and of "-print-prog-name=" below.
      g->print_file_name = w.substr(17);
    } else if (starts_with(w, "-print-prog-name=")) {
      g->has_print_prog_name = true;
      g->print_prog_name = w.substr(17);
    } else if (w == "-print-multi-lib") {
      g->print_multi_lib = true;
    } else if (w == "-print-multi-directory") {
      g->print_multi_directory = true;
    } else if (w == "-print-multi-os-directory") {
      g->print_multi_os_directory = true;
    } else if (starts_with(w, "-Wa,")) {
      // "-Wa,-x,-y" passes "-x" and "-y" as separate options.
      add_split(g->assembler_options, w.substr(4));
    } else if (starts_with(w, "-Wp,")) {
      add_split(g->preprocessor_options, w.substr(4));
    } else if (starts_with(w, "+e") || starts_with(w, "-Wl,")) {
      // counted in the second pass
    } else if (w == "-Xlinker") {
      // Called for its check alone: the second pass reads the word after -Xlinker, and after -l,
      // without testing the bound.
      next_word(words, i, "-Xlinker");
      i++;
    } else if (w == "-Xpreprocessor") {
      g->preprocessor_options.push_back(next_word(words, i, "-Xpreprocessor"));
      i++;
    } else if (w == "-Xassembler") {
      g->assembler_options.push_back(next_word(words, i, "-Xassembler"));
      i++;
    } else if (w == "-l") {
      next_word(words, i, "-l");
      i++;
    } else if (starts_with(w, "-l")) {
    } else if (w == "-save-temps") {
      g->save_temps = true;
    } else if (w == "-pipe") {
      g->use_pipes = true;
    } else if (w == "-time") {
      g->report_times = true;
    } else if (w == "-###") {
      g->show_only = true;
      g->verbose++;
    } else if (w == "-specs") {
      g->user_specs.push_back(next_word(words, i, "-specs"));
      i++;
    } else if (starts_with(w, "-specs=")) {
      if (w.size() == 7)
        driver_fatal("argument to `-specs=' is missing");
      g->user_specs.push_back(w.substr(7));
    } else if (w.size() > 1 && w[0] == '-') {
      char c = w[1];
      // Leading -b and -V words went to run_other_driver, so one met here stands too late.
      if (c == 'b' || c == 'V')
        driver_fatal("`-%c' must come at the start of the command line", c);
      if (c == 'B') {
        std::string dir;
        if (w.size() > 2)
          dir = w.substr(2);
        else
          dir = next_word(words, i, "-B");
        add_b_directory(dir);
      } else if (w == "-v") {
        g->verbose++;
      }
      size_t take = static_cast<size_t>(words_taken(w));
      // Skips the argument so that "-o -v" does not count as a -v. On the last word n - i is 1,
      // which take cannot be below, so i moves by 0 and the second pass reports the missing
      // argument.
      i += take < n - i ? take : n - i - 1;
    }
  }

  // When both other options are given, the message names -save-temps.
  if (g->use_pipes && (g->save_temps || g->report_times)) {
    error(g->save_temps ? "warning: -pipe ignored because -save-temps specified"
                        : "warning: -pipe ignored because -time specified");
    g->use_pipes = false;
  }
  add_standard_directories();

  // Second pass: the switch and input tables.
  const char *language = nullptr;
  std::string language_text;
  // True from a -x until the next input file; still being true at the end means that -x applied to
  // nothing.
  bool language_after_input = false;
  const std::string &need_spaces = spec_value("switches_need_spaces");
  for (size_t i = 1; i < n; i++) {
    const std::string &w = words[i];
    // Words the first pass dealt with completely. -save-temps, -pipe and -v are not among them, so
    // they also enter the switch table.
    if (starts_with(w, "-Wa,") || starts_with(w, "-Wp,") || w == "-pass-exit-codes" ||
        w == "-print-search-dirs" || w == "-print-libtcdrive-file-name" ||
        starts_with(w, "-print-file-name=") || starts_with(w, "-print-prog-name=") ||
        w == "-print-multi-lib" || w == "-print-multi-directory" ||
        w == "-print-multi-os-directory" || w == "-ftarget-help" || w == "-fhelp" ||
        starts_with(w, "-specs=") || w == "-time" || w == "-###")
      continue;
    if (w == "-specs" || w == "-Xpreprocessor" || w == "-Xassembler") {
      i++;
      continue;
    }
    if (starts_with(w, "+e")) {
      g->switches.emplace_back();
      // Kept whole with its '+', whereas dash options are stored without their dash.
      g->switches.back().part1 = w;
      continue;
    }
    if (starts_with(w, "-Wl,")) {
      std::vector<std::string> pieces;
      add_split(pieces, w.substr(4));
      // "-Wl,-rpath,/x" becomes two inputs, "-rpath" and "/x".
      for (const std::string &piece : pieces)
        add_input(piece, "*");
      continue;
    }
    if (w == "-Xlinker") {
      add_input(words[++i], "*");
      continue;
    }
    if (w == "-l") {
      // "-l m" is stored as "-lm", the same as the one-word form.
      add_input("-l" + words[++i], "*");
      continue;
    }
    if (starts_with(w, "-l")) {
      add_input(w, "*");
      continue;
    }
    if (starts_with(w, "-x")) {
      // A -x holds for the inputs after it until the next one; "none" returns to no given
      // language. language points into language_text, so it must be set again after each
      // assignment to that string.
      if (w.size() > 2)
        language_text = w.substr(2);
      else
        language_text = next_word(words, i++, "-x");
      if (language_text == "none") {
        language = nullptr;
        language_after_input = false;
      } else {
        language = language_text.c_str();
        language_after_input = true;
      }
      continue;
    }
    if (w.size() > 1 && w[0] == '-') {
      switch_entry sw;
      sw.part1 = w.substr(1);
      size_t take = static_cast<size_t>(words_taken(w));
      // The spec value lists letters whose joined argument is to be split off: if it contains 'o',
      // "-ofile" is stored as "o" with the argument "file".
      if (take == 0 && w.size() > 2 && need_spaces.find(w[1]) != std::string::npos) {
        sw.part1 = w.substr(1, 1);
        sw.args.push_back(w.substr(2));
      }
      for (size_t k = 0; k < take; k++) {
        if (i + 1 >= n)
          driver_fatal("argument to `-%s' is missing", sw.part1.c_str());
        sw.args.push_back(words[++i]);
      }
      // t refers into sw and must not be used after the move below. part1 has at least one
      // character here, because w is longer than one.
      const std::string &t = sw.part1;
      if (t == "save-temps" || t == "static-libtcdrive" || t == "shared-libtcdrive" ||
          t == "pipe" || t[0] == 'B')
        sw.validated = true;
      g->switches.push_back(std::move(sw));
      continue;
    }
    // "-" is standard input and has no file to look for. A missing file is counted and the loop
    // goes on, so one run reports them all.
    if (w != "-" && access(w.c_str(), F_OK) != 0) {
      report_file_error(w.c_str());
      g->error_count++;
      continue;
    }
    add_input(w, language);
    language_after_input = false;
  }
  if (language && language_after_input && !language_text.empty())
    error("warning: `-x %s' after last input file has no effect", language_text.c_str());

  if (g->print_help_list || g->target_help) {
    // The given inputs are dropped, and one entry with language "c" takes their place. It goes
    // straight into the table, so no file of that name has to exist.
    g->infiles.clear();
    add_input("help-dummy", "c");
    if (g->target_help)
      add_switch("--target-help");
    if (g->print_help_list)
      add_switch("--help");
  }
}

// Writes the switches as shell words in single quotes, separated by blanks, for programs started
// later to read. It must run after the switch table is filled and live_cond is settled.
void set_driver_options_env() {
  std::string value;
  auto quoted = [&](const std::string &text) {
    for (char c : text) {
      // Nothing can be escaped inside single quotes, so the quoting is closed, an escaped quote
      // added and the quoting opened again: DX='a' is written as '-DX='\''a'\'''.
      if (c == '\'')
        value += "'\\''";
      else
        value.push_back(c);
    }
  };
  for (size_t i = 0; i < g->switches.size(); i++) {
    const switch_entry &sw = g->switches[i];
    // The blank is added before the test for ignored switches, so an ignored one in the middle
    // leaves two blanks in a row, which makes no difference when the text is split as a shell
    // does.
    if (i > 0)
      value.push_back(' ');
    if (sw.live_cond == SWITCH_IGNORE)
      continue;
    value += "'-";
    quoted(sw.part1);
    value += "'";
    for (const std::string &arg : sw.args) {
      value += " '";
      quoted(arg);
      value += "'";
    }
  }
  setenv("GATHER_TCDRIVE_OPTIONS", value.c_str(), 1);
}

void print_usage() {
  std::printf("Usage: %s [options] file...\n", g->programname);
  std::printf("Options:\n");
  for (const usage_row &row : usage_rows) {
    std::string line = "  ";
    line += row.option;
    // Descriptions start at column 27: "--help" with its two leading blanks takes 8, so 19 are
    // added. An option that reaches the column gets one blank, and a newline in the description
    // resumes at column 27.
    line.append(line.size() < 27 ? 27 - line.size() : 1, ' ');
    for (const char *d = row.description; *d; d++) {
      if (*d == '\n')
        line += "\n" + std::string(27, ' ');
      else
        line.push_back(*d);
    }
    std::printf("%s\n", line.c_str());
    if (std::strcmp(row.option, "--target-help") == 0 && !g->verbose)
      std::printf("  (Use '-v --help' to display command line options of sub-processes)\n");
  }
  std::printf("\nOptions starting with -g, -f, -m, -O, -W, or --param are automatically\n"
              " passed on to the various sub-processes invoked by %s.  In order to pass\n"
              " other options on to these processes the -W<letter> options must be used.\n",
              g->programname);
}
