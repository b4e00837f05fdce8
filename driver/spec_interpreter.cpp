// The specs-language interpreter: words, commands, escapes, temporary names
// and spec functions.
#include "driver/driver_internal.h"
#include "support/alloc.h"
#include "support/tempfile.h"

#include <cctype>
#include <cstring>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// Specs nesting deeper than this (through %(...) or groups) are refused
// before the stack runs out.
constexpr int MAX_SPEC_NESTING = 1000;

struct nesting_guard {
  nesting_guard() {
    if (++g->nesting > MAX_SPEC_NESTING)
      driver_fatal("spec failure: specs nest more than %d levels deep", MAX_SPEC_NESTING);
  }
  ~nesting_guard() { g->nesting--; }
};

void append(const char *text, size_t len) { g->arg.append(text, len); }
void append(const std::string &text) { g->arg += text; }

void store_arg(const std::string &word, bool delete_always, bool delete_failure) {
  g->argbuf.push_back(word);
  if (delete_always || delete_failure)
    register_temp_file(word, delete_always, delete_failure);
}

// A blank in a specs string: ends the word and resets the marks.
void end_word() {
  // The marks are reset after end_going_arg because it still reads them for the word it finishes.
  end_going_arg();
  g->arg_going = false;
  reset_arg_marks();
}

int interpret_named(spec_entry *sp, bool obsolete_rewrite) {
  if (sp->expanding)
    driver_fatal("spec failure: spec '%s' is reached again while it is being expanded",
                 sp->name.c_str());
  const std::string *text = &sp->value;
  std::string rewritten;
  if (obsolete_rewrite) {
    // Every -D gets "__" after it and the name it defines "__" at its end.
    const std::string &v = sp->value;
    for (size_t i = 0; i < v.size();) {
      if (v[i] == '-' && i + 1 < v.size() && v[i + 1] == 'D') {
        // -Dunix becomes -D__unix__ and -Dvax=1 becomes -D__vax__=1; the inner loop stops at the =
        // so the value stays outside.
        rewritten += "-D__";
        i += 2;
        while (i < v.size() && v[i] != ' ' && v[i] != '\t' && v[i] != '=' && v[i] != '}')
          rewritten.push_back(v[i++]);
        rewritten += "__";
      } else {
        rewritten.push_back(v[i++]);
      }
    }
    text = &rewritten;
  }
  // Values change only while specs files are read, never during expansion.
  sp->expanding = true;
  int r = interpret_spec(text->data(), text->data() + text->size(), false, nullptr);
  sp->expanding = false;
  return r;
}

int interpret_builtin(const char *name) {
  spec_entry *sp = find_spec(name, std::strlen(name));
  return sp ? interpret_named(sp, false) : 0;
}

// "%D": -L words for the startfile directories.
void emit_library_dirs() {
  const std::string &ms = g->machine_suffix;
  for (const prefix_entry &pe : g->startfile_prefixes.entries) {
    const std::string &p = pe.prefix;
    if (g->has_multilib_dir || (pe.os_multilib && g->has_multilib_os_dir)) {
      const std::string &m =
          pe.os_multilib && g->has_multilib_os_dir ? g->multilib_os_dir : g->multilib_dir;
      // The order of the tests is the order of the -L words: multilib under the machine suffix,
      // plain multilib, machine suffix, bare prefix. Within one prefix the more specific
      // directories thus come first for the linker.
      if (!ms.empty() && g->has_multilib_dir && directory_exists(p, ms + g->multilib_dir, true)) {
        append("-L" + p + ms + g->multilib_dir);
        g->arg_going = true;
        end_word();
      }
      if (pe.require_machine_suffix == 0 && directory_exists(p, m, true)) {
        append("-L" + p + m);
        g->arg_going = true;
        end_word();
      }
    }
    if (!ms.empty() && directory_exists(p, ms, true)) {
      std::string d = p + ms;
      d.pop_back();
      append("-L" + d);
      g->arg_going = true;
      end_word();
    }
    if (pe.require_machine_suffix == 0 && directory_exists(p, "", true)) {
      std::string d = p;
      if (!d.empty() && d.back() == '/')
        d.pop_back();
      append("-L" + d);
      g->arg_going = true;
      end_word();
    }
  }
}

// Digits and dashes end a suffix. The cast is needed because isalpha is undefined for negative
// char values.
bool is_suffix_char(char c) { return c == '.' || std::isalpha(static_cast<unsigned char>(c)); }

// %g %u %U %j %m %| : p is after the letter; returns the position after the
// suffix.
const char *temp_name(char c, const char *p, const char *end) {
  if (c == 'j' && !g->save_temps) {
    struct stat st;
    if (stat("/dev/null", &st) == 0 && !S_ISDIR(st.st_mode) && access("/dev/null", W_OK) == 0) {
      append("/dev/null");
      // Clears an earlier %d mark, so that the device does not land on the list of files to
      // remove.
      g->delete_this_arg = 0;
      g->arg_going = true;
      return p;
    }
  }
  if ((c == 'm' || c == '|') && g->use_pipes) {
    // Under pipes %| gives -, the usual word for standard input or output, and %m gives nothing.
    // The suffix is still read past, or it would be taken as part of the word.
    if (c == '|') {
      append("-");
      g->delete_this_arg = 0;
      g->arg_going = true;
    }
    while (p < end && is_suffix_char(*p))
      p++;
    if (end - p >= 2 && p[0] == '%' && p[1] == 'O')
      p += 2;
    return p;
  }
  const char *start = p;
  while (p < end && is_suffix_char(*p))
    p++;
  std::string suffix(start, p);
  if (end - p >= 2 && p[0] == '%' && p[1] == 'O') {
    suffix += ".o";
    p += 2;
    if (p < end && is_suffix_char(*p))
      driver_fatal("spec failure: a temporary-name suffix goes on after '%%O'");
  }
  if (g->save_temps) {
    // For src/main.c and the suffix .i the kept name is main.i, without the directory part, so it
    // lands in the working directory.
    std::string name = g->input_basename.substr(0, g->basename_length) + suffix;
    bool differ = name != g->input_filename;
    if (differ) {
      if (!g->input_stat_taken) {
        struct stat st;
        g->input_stat_taken = true;
        g->input_stat_ok = stat(g->input_filename.c_str(), &st) == 0;
        if (g->input_stat_ok) {
          g->input_dev = static_cast<unsigned long>(st.st_dev);
          g->input_ino = static_cast<unsigned long>(st.st_ino);
        }
      }
      // The name can differ as text and still reach the input file, through a link or another
      // path. Such a name is given up and a temporary file used, as writing to it would destroy
      // the input.
      struct stat st;
      if (g->input_stat_ok && stat(name.c_str(), &st) == 0 &&
          static_cast<unsigned long>(st.st_dev) == g->input_dev &&
          static_cast<unsigned long>(st.st_ino) == g->input_ino)
        differ = false;
    }
    if (differ) {
      append(name);
      g->delete_this_arg = 0;
      g->arg_going = true;
      return p;
    }
  }
  // The key separates two families: %u, %U and %j use 1, the others 0. %u and %j make a new file
  // each time and store it, while %U takes the last one stored: %u.s and then %U.s name the same
  // file. In the other family %g.s names one file however often it occurs.
  bool unique = c == 'u' || c == 'U' || c == 'j';
  std::string key = (unique ? "1" : "0") + suffix;
  auto it = g->temp_names.find(key);
  if (it == g->temp_names.end() || c == 'u' || c == 'j') {
    char *made = make_temp_file(suffix.c_str());
    std::string name = made;
    std::free(made);
    // The file exists from now on: it goes whatever becomes of the word.
    register_temp_file(name, true, false);
    g->temp_names[key].filename = name;
    it = g->temp_names.find(key);
  }
  append(it->second.filename);
  g->delete_this_arg = 1;
  g->arg_going = true;
  return p;
}

using spec_function = const char *(*)(const std::vector<std::string> &args, std::string *out);

// Accepts one absolute readable path and gives null otherwise, which the caller takes as no text.
// The returned pointer leads into out, so out has to outlive its use.
const char *if_exists(const std::vector<std::string> &args, std::string *out) {
  if (args.size() == 1 && args[0][0] == '/' && access(args[0].c_str(), R_OK) == 0) {
    *out = args[0];
    return out->c_str();
  }
  return nullptr;
}

const char *if_exists_else(const std::vector<std::string> &args, std::string *out) {
  if (args.size() != 2)
    return nullptr;
  *out = args[0][0] == '/' && access(args[0].c_str(), R_OK) == 0 ? args[0] : args[1];
  return out->c_str();
}

struct spec_function_entry {
  const char *name;
  spec_function handler;
};
constexpr spec_function_entry general_spec_functions[] = {
    {"if-exists", if_exists},
    {"if-exists-else", if_exists_else},
};

// "%:NAME(ARGS)": p is after the colon.
const char *spec_function_call(const char *p, const char *end, int *result) {
  const char *name = p;
  while (p < end && (std::isalnum(static_cast<unsigned char>(*p)) || *p == '-' || *p == '_'))
    p++;
  if (p >= end)
    driver_fatal("no arguments for spec function");
  if (*p != '(')
    driver_fatal("malformed spec function name");
  std::string func(name, p);
  const char *args = ++p;
  // Counts inner parentheses so that the call ends at its own one: in f(a(b) c) the argument text
  // is a(b) c.
  int depth = 0;
  while (p < end) {
    if (*p == '(')
      depth++;
    else if (*p == ')') {
      if (depth == 0)
        break;
      depth--;
    }
    p++;
  }
  if (p >= end)
    driver_fatal("malformed spec function arguments");
  std::string arg_text(args, p);
  p++;
  spec_function handler = nullptr;
  for (const spec_function_entry &e : general_spec_functions)
    if (func == e.name)
      handler = e.handler;
  if (!handler)
    driver_fatal("unknown spec function `%s'", func.c_str());

  // expand_spec clears the word list and the marks, so the outer command's state is set aside
  // first. The swap also leaves arg empty, so the arguments do not start with characters of the
  // outer word.
  std::vector<std::string> saved_argbuf;
  saved_argbuf.swap(g->argbuf);
  std::string saved_arg;
  saved_arg.swap(g->arg);
  bool saved_going = g->arg_going;
  int saved_delete = g->delete_this_arg;
  bool saved_output = g->this_is_output_file;
  bool saved_library = g->this_is_library_file;
  bool saved_has_subst = g->has_suffix_subst;
  std::string saved_subst = g->suffix_subst;

  // interpret_spec ends the last word of a text while this is nonzero; it goes down again before
  // the function's value is interpreted.
  g->processing_spec_function++;
  if (expand_spec(arg_text) < 0)
    driver_fatal("error in args to spec function `%s'", func.c_str());
  std::vector<std::string> words;
  words.swap(g->argbuf);
  std::string value;
  const char *funcval = handler(words, &value);
  g->processing_spec_function--;

  // Everything is restored before the value is interpreted, so the value continues the outer word:
  // x%:if-exists(/f) gives x/f when /f can be read.
  g->argbuf.swap(saved_argbuf);
  g->arg.swap(saved_arg);
  g->arg_going = saved_going;
  g->delete_this_arg = saved_delete;
  g->this_is_output_file = saved_output;
  g->this_is_library_file = saved_library;
  g->has_suffix_subst = saved_has_subst;
  g->suffix_subst = saved_subst;

  *result = 0;
  // The value is read as specs text again, so a blank or % in it has its usual meaning. A null
  // result adds nothing.
  if (funcval && interpret_text(value) < 0)
    *result = -1;
  return p;
}

// The newline of a specs string: the command so far is run.
int end_of_command() {
  end_going_arg();
  g->arg_going = false;
  // With pipes the words stay in argbuf after a final |, and the next line's command joins them.
  // Without pipes the | is dropped and the command runs alone.
  if (!g->argbuf.empty() && g->argbuf.back() == "|") {
    if (g->use_pipes)
      return 0;
    g->argbuf.pop_back();
  }
  set_driver_options_env();
  if (!g->argbuf.empty()) {
    int value = run_commands();
    if (value)
      return value;
  }
  g->argbuf.clear();
  g->arg_going = false;
  reset_arg_marks();
  return 0;
}

// One escape; p is after the '%'.  Returns the position after it, or null
// with *result set when the specs string must stop.
const char *escape(const char *p, const char *end, const char *soft, int *result) {
  *result = 0;
  if (p >= end)
    driver_fatal("invalid specification!  Bug in cc");
  char c = *p++;
  switch (c) {
  case '%':
    append("%", 1);
    break;
  case '(':
  case '[': {
    const char *name = p;
    // Either ) or ] closes the name, whichever bracket opened it; a name that is not defined adds
    // nothing.
    while (p < end && *p != ')' && *p != ']')
      p++;
    if (c == '[')
      error("warning: use of obsolete %%[ operator in specs");
    spec_entry *sp = find_spec(name, static_cast<size_t>(p - name));
    if (p < end)
      p++;
    if (sp) {
      int r = interpret_named(sp, c == '[');
      if (r) {
        *result = r;
        return nullptr;
      }
    }
    break;
  }
  case '*':
    if (soft) {
      // The matched text is taken literally because inswitch is true: after -l, the text foo gives
      // the word -lfoo, which ends here.
      interpret_spec(soft, soft + std::strlen(soft), true, nullptr);
      end_word();
    } else {
      error("spec failure: '%%*' has not been initialized by pattern match");
    }
    break;
  case '.': {
    const char *start = p;
    while (p < end && *p != ' ' && *p != '%')
      p++;
    g->has_suffix_subst = true;
    g->suffix_subst = "." + std::string(start, p);
    break;
  }
  case '1':
  case '2':
  case 'a':
  case 'A':
  case 'E':
  case 'G':
  case 'L':
  case 'l':
  case 'S':
  case 'C': {
    int r;
    if (c == 'C' && g->input_file_compiler && g->input_file_compiler->has_cpp_spec)
      r = interpret_text(g->input_file_compiler->cpp_spec);
    else {
      static constexpr struct {
        char letter;
        const char *spec;
      } cells[] = {{'1', "tcbody"},  {'2', "cxbody"},     {'a', "asm"},
                   {'A', "asm_final"}, {'C', "cpp"},     {'E', "endfile"},
                   {'G', "libtcdrive"}, {'L', "lib"},     {'l', "link"},
                   {'S', "startfile"}};
      const char *name = "";
      for (const auto &cell : cells)
        if (cell.letter == c)
          name = cell.spec;
      r = interpret_builtin(name);
    }
    if (r) {
      *result = r;
      return nullptr;
    }
    break;
  }
  case 'b':
    append(g->input_basename.data(), g->basename_length);
    g->arg_going = true;
    break;
  case 'B':
    append(g->input_basename);
    g->arg_going = true;
    break;
  case 'i':
    append(g->input_filename);
    g->arg_going = true;
    break;
  case 'O':
    append(".o", 2);
    g->arg_going = true;
    break;
  case 'd':
    // Like %w and %s this adds no text; it marks the word being built, and end_going_arg acts on
    // the mark when the word is finished.
    g->delete_this_arg = 2;
    break;
  case 'w':
    g->this_is_output_file = true;
    break;
  case 's':
    g->this_is_library_file = true;
    break;
  case 'V':
    if (g->input_file_number < g->outfile_set.size())
      g->outfile_set[g->input_file_number] = false;
    break;
  case 'o':
    // The names go straight into argbuf in input order, past the word being built and its marks.
    for (size_t i = 0; i < g->outfiles.size(); i++)
      if (g->outfile_set[i] && !g->outfiles[i].empty())
        store_arg(g->outfiles[i], false, false);
    break;
  case 'W': {
    if (p >= end || *p != '{')
      driver_fatal("spec failure: '%%W' must be followed by '{'");
    size_t before = g->argbuf.size();
    p = expand_conditional_group(p + 1, end);
    if (!p) {
      *result = -1;
      return nullptr;
    }
    // Closes the group's last word, so that it is in argbuf and can be put on the list of files to
    // remove on failure.
    end_going_arg();
    // A newline in the group may have run the command and emptied the list.
    if (g->argbuf.size() != before && !g->argbuf.empty())
      register_temp_file(g->argbuf.back(), false, true);
    break;
  }
  case 'X':
  case 'Y':
  case 'Z': {
    const std::vector<std::string> &opts =
        c == 'X' ? g->linker_options : c == 'Y' ? g->assembler_options : g->preprocessor_options;
    for (size_t i = 0; i < opts.size(); i++) {
      // With inswitch true a % or a blank inside the option stays as it is, so the option is
      // neither expanded nor split.
      std::string o = opts[i];
      interpret_spec(o.data(), o.data() + o.size(), true, nullptr);
      end_word();
    }
    break;
  }
  case 'x': {
    if (p >= end || *p != '{')
      driver_fatal("spec failure: '%%x' must be followed by '{'");
    const char *start = ++p;
    while (p < end && *p != '}')
      p++;
    if (p >= end)
      driver_fatal("spec failure: '%%x{' is not closed");
    std::string option(start, p);
    p++;
    for (const std::string &o : g->linker_options)
      if (o == option)
        return end;  // already there: the rest of the specs string is left out
    g->linker_options.push_back(option);
    break;
  }
  case 'I':
    if (g->has_exec_prefix) {
      append("-iprefix");
      g->arg_going = true;
      end_word();
      append(g->exec_prefix);
      g->arg_going = true;
      end_word();
    }
    for (const prefix_entry &pe : g->include_prefixes.entries) {
      append("-isystem");
      g->arg_going = true;
      end_word();
      append(pe.prefix);
      g->arg_going = true;
      end_word();
    }
    break;
  case 'D':
    emit_library_dirs();
    break;
  case 'M':
    if (g->has_multilib_dir && g->multilib_dir != ".") {
      append("_", 1);
      for (char ch : g->multilib_dir)
        g->arg.push_back(ch == '/' ? '_' : ch);
    }
    break;
  case 'R':
    break;
  case 'e':
  case 'n': {
    const char *start = p;
    while (p < end && *p != '\n')
      p++;
    std::string text(start, p);
    if (c == 'e') {
      error("%s", text.c_str());
      *result = -1;
      return nullptr;
    }
    driver_notice("%s\n", text.c_str());
    // The newline is stepped over here; left in place it would run the command collected so far.
    if (p < end)
      p++;
    break;
  }
  case '<': {
    const char *start = p;
    while (p < end && *p != ' ' && *p != '\t')
      p++;
    std::string name(start, p);
    // Names match part1, so they carry no dash. With a final * the rest is a prefix: %<fno-* takes
    // out each switch that begins with fno-.
    bool prefix = !name.empty() && name.back() == '*';
    if (prefix)
      name.pop_back();
    for (switch_entry &sw : g->switches)
      if (prefix ? sw.part1.compare(0, name.size(), name) == 0 : sw.part1 == name) {
        sw.live_cond = SWITCH_IGNORE;
        sw.validated = true;
      }
    break;
  }
  case ':': {
    int r;
    p = spec_function_call(p, end, &r);
    if (r < 0) {
      *result = -1;
      return nullptr;
    }
    break;
  }
  case '{':
    p = expand_conditional_group(p, end);
    if (!p) {
      *result = -1;
      return nullptr;
    }
    break;
  case 'g':
  case 'u':
  case 'U':
  case 'j':
  case 'm':
  case '|':
    p = temp_name(c, p, end);
    break;
  default:
    error("spec failure: unrecognized spec option '%c'", c);
    break;
  }
  return p;
}

}  // namespace

void reset_arg_marks() {
  g->delete_this_arg = 0;
  g->this_is_output_file = false;
  g->this_is_library_file = false;
}

void end_going_arg() {
  if (!g->arg_going)
    return;
  std::string word;
  word.swap(g->arg);
  // The lookup comes before the word is stored, so the list of files to remove and outfiles see
  // the path found and not the short name.
  if (g->this_is_library_file)
    word = find_startfile(word);
  store_arg(word, g->delete_this_arg != 0, g->this_is_output_file);
  if (g->this_is_output_file && g->input_file_number < g->outfiles.size()) {
    g->outfiles[g->input_file_number] = word;
    g->outfile_set[g->input_file_number] = true;
  }
  g->arg_going = false;
}

// Reads the text from left to right and fills argbuf word by word. Returns 0 to go on; a nonzero
// result comes from run_commands or from an escape and stops the text. With inswitch true each
// character is added as it is; soft is the text for %* and may be null.
int interpret_spec(const char *p, const char *end, bool inswitch, const char *soft) {
  nesting_guard guard;
  g->interpret_work += static_cast<uint64_t>(end - p) + 1;
  if (g->interpret_work > g->interpret_budget)
    driver_fatal("spec failure: specs expand to more than %llu characters",
                 static_cast<unsigned long long>(g->interpret_budget));
  while (p < end) {
    char c = *p++;
    if (inswitch) {
      g->arg.push_back(c);
      g->arg_going = true;
      continue;
    }
    switch (c) {
    case '\n': {
      int r = end_of_command();
      if (r)
        return r;
      break;
    }
    case '|':
      // A | closes the word before it and starts one of its own, but does not end that one: a
      // blank or newline has to follow, or the next text joins it and end_of_command no longer
      // finds a plain |.
      end_going_arg();
      g->arg.push_back('|');
      g->arg_going = true;
      break;
    case ' ':
    case '\t':
      end_word();
      break;
    case '\\':
      // The next character loses its special meaning, even a blank, a % or a newline; a backslash
      // at the very end adds nothing.
      if (p < end) {
        g->arg.push_back(*p++);
        g->arg_going = true;
      }
      break;
    case '%': {
      int r;
      const char *next = escape(p, end, soft, &r);
      if (!next)
        return r;
      p = next;
      break;
    }
    default:
      g->arg.push_back(c);
      g->arg_going = true;
      break;
    }
  }
  // Outside spec functions the last word stays open, so text after a named spec can continue it:
  // %(a)b is one word when the value of a ends in plain text.
  if (g->processing_spec_function && g->arg_going)
    end_going_arg();
  return 0;
}

int interpret_text(const std::string &text, bool inswitch) {
  // The copy keeps the pointers valid if the source string changes or goes away while it is
  // interpreted.
  std::string copy = text;
  return interpret_spec(copy.data(), copy.data() + copy.size(), inswitch, nullptr);
}

int expand_spec(const std::string &text) {
  g->argbuf.clear();
  g->arg_going = false;
  reset_arg_marks();
  g->has_suffix_subst = false;
  g->suffix_subst.clear();
  int value = interpret_text(text);
  end_going_arg();
  return value;
}

int run_spec(const std::string &text) {
  int value = expand_spec(text);
  if (value == 0) {
    // No command follows a | at the very end, so it is dropped before the rest is run. Commands
    // ended by a newline have been run already, except those held back for a pipe.
    if (!g->argbuf.empty() && g->argbuf.back() == "|")
      g->argbuf.pop_back();
    set_driver_options_env();
    if (!g->argbuf.empty())
      value = run_commands();
  }
  return value;
}

// src/main.c gives the basename main.c, a basename_length of 4 and the suffix c, without its dot;
// .profile keeps its whole length and gets an empty suffix.
void select_input_file(const std::string &name) {
  g->input_filename = name;
  size_t slash = name.rfind('/');
  g->input_basename = slash == std::string::npos ? name : name.substr(slash + 1);
  const std::string &base = g->input_basename;
  size_t dot = base.rfind('.');
  // No suffix without a '.', nor for a name that only begins with one.
  if (dot == std::string::npos || dot == 0) {
    g->input_suffix.clear();
    g->basename_length = base.size();
  } else {
    g->input_suffix = base.substr(dot + 1);
    g->basename_length = dot;
  }
  // Makes temp_name stat the new input before it compares a kept name with it; the stored device
  // and inode belong to the input before.
  g->input_stat_taken = false;
}

// Looks in the multilib directories first and then without them. A name found nowhere comes back
// unchanged, so the command still gets a word for it, such as crt1.o.
std::string find_startfile(const std::string &name) {
  std::string found;
  if (g->has_multilib_os_dir &&
      find_in_search_path(g->startfile_prefixes, name, R_OK, true, &found))
    return found;
  if (find_in_search_path(g->startfile_prefixes, name, R_OK, false, &found))
    return found;
  return name;
}
