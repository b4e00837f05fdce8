// Running MCPP for one request: its command line, the small source that
// brings in -include and -imacros files, and the filters between its output
// and ours.
#include <cctype>
#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <algorithm>
#include <memory>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <unordered_map>
#include <vector>

extern "C" {
#include <mcpp_lib.h>
// MCPP's own: the line it is reading while it writes.
extern long src_line;
}

#include "support/named_output.h"
#include "support/paths.h"
#include "support/stdout_check.h"
#include "support/tempfile.h"
#include "tcbody/if_value.h"
#include "tcbody/tcbody.h"

namespace {

// MCPP predefines the host's processor; the host is not the target.
constexpr const char *host_macros[] = {
    "-U__x86_64__", "-U__amd64__", "-U__i386__", "-U__i386", "-Ui386",    "-U__aarch64__",
    "-U__arm__",    "-U__powerpc__", "-U__powerpc64__", "-U__ppc64__", "-U__mips__",
    "-U__s390__",   "-U__s390x__", "-U__riscv",  "-U__ia64__", "-U__sparc__",
    // Nor are MCPP's own name and the old-style unix of its traditional mode.
    "-U__MCPP",     "-Uunix",
};

// The target's own macros; MCPP defines most of them for the host too.
// -undef undefines them rather than asking MCPP for none (-N), which
// would drop the user's -D of the same names.
constexpr const char *target_macros[] = {
    "-D__nios2__=1", "-D__nios2=1",  "-D__NIOS2__=1", "-D__nios2_little_endian__=1",
    "-D__linux__=1", "-D__linux=1",  "-D__gnu_linux__=1", "-D__unix__=1",
    "-D__unix=1",    "-D__ELF__=1",
};

// MCPP names its standard input so. Every input is read through a small
// wrapper source there (see open_wrapper), whose own lines never reach the
// output; the input from standard input, held before, has the name too.
constexpr const char wrapper_name[] = "<stdin>";

// MCPP never drops the comma of `, ## __VA_ARGS__' before empty arguments.
constexpr const char comma_paste_text[] =
    "`, ## __VA_ARGS__' is not supported: this preprocessor keeps the comma when there are no "
    "variable arguments";

struct run_state {
  const tcbody_request *request = nullptr;
  FILE *out = nullptr;
  bool write_failed = false;
  int write_errno = 0;  // the first failed write's
  std::string out_line, err_line;
  bool in_wrapper = false;
  bool dropping = false;  // inside an -imacros file
  long wrapper_line = 0;
  // For each wrapper line, whether it brings in an -imacros file.
  std::vector<bool> wrapper_drops;
  // Where in the wrapper each of its #include lines ends: the -include and
  // -imacros files in command-line order, then the input.
  std::vector<long> wrapper_includes;
  int warnings = 0;
  int source_errors = 0;  // found in the sources before MCPP read them
  int comma_pastes = 0;   // #defines with `, ## __VA_ARGS__' MCPP refused
  bool skipping_message = false;
  // MCPP's #error message ends with the directive's newline: the empty
  // line after it is none of the message's.
  bool error_directive = false;
  bool line_directive_owed = false;
  std::string marker_name;  // the file the last marker named
  // A #line took effect that MCPP wrote no marker for: the name it gives
  // the current file, as written, and the marker owed.
  bool rename_owed = false, marker_owed = false;
  std::string line_name, owed_name;  // as written, and as the marker gives it
  long owed_number = 0;  // the line the marker owed gives
  long markers = 0;  // the markers MCPP wrote
  long owed_lines = 0;
  // With -C, comment text MCPP wrote on lines of its own, to be put back
  // on the line it came from; `comment_open` while a /* comment goes on.
  std::string comment, line_comment;
  bool comment_open = false;
  // A comment of one line and the lines after it MCPP wrote for the same
  // source line, held until a _Pragma's pragma comes (the comment then goes
  // on the pragma's line) or another line does: what precedes a _Pragma
  // comes first, and a marker back to the line when MCPP lost count.
  std::vector<std::string> held_lines;
  long held_line = 0;
  size_t held_depth = 0;
  // The presumed line of the next line written, and the line MCPP read
  // when it wrote the line at hand.
  long presumed = 0;
  long line_read = 0;
  // After a pragma of line `pragma_line`, what MCPP wrote on lines of
  // their own for the rest of that line.
  bool after_pragma = false;
  long pragma_line = 0;
  std::string pieces;
  bool pragma_last = false;  // the last line written was a pragma
};

run_state *state;

// A source read from memory.
struct memory_source {
  std::string text;
  size_t at;
  size_t line_at = 0;  // where the line read last begins
  long markers = 0;    // the markers MCPP had written then
};

// A file MCPP has open, innermost last: the name it opened it by, the name
// the markers, __FILE__ and the messages give it, and its stream. MCPP's
// own names are those of its search (a header beside its includer is named
// from the directory the includer was found in, a link by its target), so
// each file is named here as a C preprocessor names it: the includer's
// directory or the search directory as given, and the name as written.
struct reading {
  std::string opened, shown;
  memory_source *source;
  FILE *stream;
  // The name the file's last marker gave it (a #line may rename it).
  std::string presumed = {};
};
std::vector<reading> reading_stack;
// Files opened whose first marker MCPP has not written yet, oldest first.
std::vector<std::pair<memory_source *, std::string>> entering;
// Each name MCPP opened a file by, and the name last given to that file.
std::unordered_map<std::string, std::string> shown_of;
// An input that is no regular file, or is standard input, read before MCPP
// runs: MCPP, which reads only regular files, is shown it as one, by the
// name the wrapper gives it, so that its folder is searched as any input's.
// The same for -include and -imacros files. For each #include line of the
// wrapper: whether its file is held, its text until MCPP reads it, the
// name the line writes (a stand-in in its folder for an input whose name
// holds a quote), and the one MCPP opened it by.
struct held_file {
  bool holding = false;
  std::string text, written, opened;
};
std::vector<held_file> held;

// Whether a source had an #include <...> name with quotes, which MCPP looks
// up by the marked name (see tcbody_quote_mark).
bool quote_marks_used = false;

// The name of the file `path` (as MCPP has it) stands for.
const char *real_path(const char *path, std::string &buffer) {
  if (!quote_marks_used || !std::strstr(path, "\xee\x80"))
    return path;
  buffer = tcbody_unmarked(path);
  return buffer.c_str();
}

// The files MCPP opened for reading while it ran: the input, every header
// found on any path, the -include and -imacros files.
bool noting_reads = false;
std::vector<std::string> reads;
// For each of them, how far MCPP had read the wrapper: the first file
// opened past one of its #include lines is the file that line names.
std::vector<long> reads_at;

void write_out(const std::string &text) {
  if (std::fwrite(text.data(), 1, text.size(), state->out) != text.size()) {
    if (!state->write_failed)
      state->write_errno = errno ? errno : EIO;
    state->write_failed = true;
  }
}

// A marker of MCPP's "#line N "file"" form: true with its number and name.
bool read_marker(const std::string &line, long &number, std::string &name) {
  static const char head[] = "#line ";
  if (line.compare(0, sizeof head - 1, head) != 0)
    return false;
  const char *p = line.c_str() + sizeof head - 1;
  char *end;
  errno = 0;
  number = std::strtol(p, &end, 10);
  if (end == p || errno || end[0] != ' ' || end[1] != '"')
    return false;
  const char *first = end + 2;
  const char *last = std::strrchr(first, '"');
  if (!last || last[1] != '\0')
    return false;
  name.assign(first, last);
  return true;
}

// A name as a string of a #line directive holds it, its escapes undone:
// MCPP gives the name as the string was written.
std::string unescaped(const std::string &raw) {
  std::string name;
  for (size_t i = 0; i < raw.size(); i++) {
    if (raw[i] != '\\' || i + 1 == raw.size()) {
      name += raw[i];
      continue;
    }
    char c = raw[++i];
    if (c >= '0' && c <= '7') {
      // Up to three octal digits.
      unsigned value = 0;
      for (int k = 0; k < 3 && i < raw.size() && raw[i] >= '0' && raw[i] <= '7'; k++, i++)
        value = value * 8 + unsigned(raw[i] - '0');
      i--;
      name += static_cast<char>(value & 0xff);
    } else if (c == 'x' && i + 1 < raw.size() && std::isxdigit(static_cast<unsigned char>(raw[i + 1]))) {
      unsigned value = 0;
      while (i + 1 < raw.size() && std::isxdigit(static_cast<unsigned char>(raw[i + 1]))) {
        char d = raw[++i];
        value = value * 16 + unsigned(std::isdigit(static_cast<unsigned char>(d)) ? d - '0'
                                                                                  : (d | 0x20) - 'a' + 10);
      }
      name += static_cast<char>(value & 0xff);
    } else {
      static const char from[] = "abfnrtv", to[] = "\a\b\f\n\r\t\v";
      const char *at = c ? std::strchr(from, c) : nullptr;
      name += at ? to[at - from] : c;  // \\, \", \', \? and others: the character
    }
  }
  return name;
}

// A name as a C string holds it (without its quotes); under trigraphs a
// '?' before another is escaped too, so that no trigraph is read in it.
std::string escaped(const std::string &name, bool trigraphs) {
  std::string text;
  for (size_t i = 0; i < name.size(); i++) {
    char c = name[i];
    if (c == '\n') {
      text += "\\n";
      continue;
    }
    if (static_cast<unsigned char>(c) < ' ' || c == '\x7f') {
      // Other control characters as octal escapes, three digits so that no
      // digit after them is read into them.
      static const char digits[] = "01234567";
      unsigned char u = static_cast<unsigned char>(c);
      text += '\\';
      text += digits[u >> 6];
      text += digits[(u >> 3) & 7];
      text += digits[u & 7];
      continue;
    }
    if (c == '\\' || c == '"' || (trigraphs && c == '?' && i + 1 < name.size() && name[i + 1] == '?'))
      text += '\\';
    text += c;
  }
  return text;
}

// Message text, whole: a name a #line gives may hold a NUL.
void put_err(const std::string &text) { std::fwrite(text.data(), 1, text.size(), stderr); }

void put_line(const std::string &line) {
  write_out(line);
  write_out("\n");
  // A comment kept with -C may hold newlines.
  state->presumed += 1 + static_cast<long>(std::count(line.begin(), line.end(), '\n'));
  state->pragma_last = line.compare(0, 8, "#pragma ") == 0 || line.compare(0, 7, "#ident ") == 0;
}

// A marker putting the next line on line `number` of the file `name`.
void put_marker(long number, const std::string &name) {
  run_state &s = *state;
  bool same = s.marker_name == name;
  s.marker_name = name;
  if (s.request->no_markers)
    return;
  // MCPP writes one after each #pragma, where the next line is in place.
  if (s.pragma_last && s.presumed == number && same)
    return;
  s.presumed = number;
  // Escaped as kymat reads the name, a C string.
  write_out("# " + std::to_string(number) + " \"" + escaped(name, false) + "\"\n");
}

// The name a #line MCPP wrote no marker for gives the current file.
void take_rename() {
  run_state &s = *state;
  if (!s.rename_owed)
    return;
  s.rename_owed = false;
  size_t entered = reading_stack.size() - std::min(reading_stack.size(), entering.size());
  s.owed_name = unescaped(s.line_name);
  if (entered > 0)
    reading_stack[entered - 1].presumed = s.owed_name;
}

// The rest of a pragma's line, back on that line.
void end_pragma_line() {
  run_state &s = *state;
  s.after_pragma = false;
  if (s.pieces.find_first_not_of(" \t") == std::string::npos)
    return;
  if (s.presumed != s.pragma_line)
    put_marker(s.pragma_line, s.marker_name);
  put_line(s.pieces);
  s.pieces.clear();
}

void write_line(const std::string &line);

// Whether `line` is a pragma, after any comments -C put before it.
bool pragma_line(const std::string &line) {
  size_t at = 0;
  while (line.compare(at, 2, "/*") == 0) {
    size_t close = line.find("*/", at + 2);
    if (close == std::string::npos)
      return false;
    at = line.find_first_not_of(" \t", close + 2);
    if (at == std::string::npos)
      return false;
  }
  return line.compare(at, 8, "#pragma ") == 0;
}

// MCPP writes each comment on lines of its own as soon as it reads it, and
// the text of its source line after it, without always counting the lines
// it added: a comment is joined to the line that follows it (a // comment
// after that line's text, as it stood), so the lines keep their numbers.
void comment_line(const std::string &line);
void flush_held_lines();

void output_line(const std::string &line) {
  run_state &s = *state;
  if (!s.request->keep_comments)
    return write_line(line);
  if (s.held_lines.empty())
    return comment_line(line);
  long number;
  std::string name;
  bool same_line = s.line_read == s.held_line && reading_stack.size() == s.held_depth;
  if (same_line && pragma_line(line)) {
    std::string joined = s.held_lines.front() + line;
    s.held_lines.clear();
    return write_line(joined);
  }
  if (same_line && (line.empty() || (read_marker(line, number, name) && number == s.held_line))) {
    s.held_lines.push_back(line);
    return;
  }
  flush_held_lines();
  comment_line(line);
}

// The lines held after a comment, as MCPP wrote them.
void flush_held_lines() {
  run_state &s = *state;
  std::vector<std::string> lines;
  lines.swap(s.held_lines);
  for (const std::string &held : lines)
    write_line(held);
}

void comment_line(const std::string &line) {
  run_state &s = *state;
  if (s.comment_open) {
    s.comment += "\n" + line;
    s.comment_open = line.find("*/") == std::string::npos;
    return;
  }
  if (line.compare(0, 2, "//") == 0) {
    s.line_comment = line;
    return;
  }
  if (line.compare(0, 2, "/*") == 0) {
    s.comment += (s.comment.empty() ? "" : " ") + line;
    s.comment_open = line.find("*/", 2) == std::string::npos;
    return;
  }
  if (s.comment.empty() && s.line_comment.empty())
    return write_line(line);
  std::string before, after;
  before.swap(s.comment);
  after.swap(s.line_comment);
  long number;
  std::string name;
  if (read_marker(line, number, name)) {
    write_line(before.empty() ? after : after.empty() ? before : before + " " + after);
    return write_line(line);
  }
  std::string joined = before + line;
  if (!after.empty())
    joined += (joined.empty() ? "" : " ") + after;
  // The rest of a line a comment began may be a _Pragma's.
  if (line.empty() && after.empty() && before.find('\n') == std::string::npos) {
    s.held_lines.push_back(joined);
    s.held_line = s.line_read;
    s.held_depth = reading_stack.size();
    return;
  }
  write_line(joined);
}

void write_line(const std::string &raw_line) {
  run_state &s = *state;
  // With -M or -MM the rule is the whole output.
  if (s.request->deps_only)
    return;
  std::string line = raw_line;
  long number;
  std::string name;
  if (read_marker(line, number, name)) {
    s.owed_lines = 0;
    s.rename_owed = s.marker_owed = false;
    s.owed_name.clear();
    s.markers++;
    if (s.after_pragma && !s.in_wrapper && !s.dropping)
      end_pragma_line();
    s.after_pragma = false;
    // MCPP may write the marker of an includer after opening the file it
    // includes, before that file's first marker: the files opened and not
    // yet entered are no part of where it is. The held standard input is
    // "<stdin>" too, but only once entered.
    size_t entered = reading_stack.size() - std::min(reading_stack.size(), entering.size());
    if (name == wrapper_name && entered == 0) {
      s.in_wrapper = true;
      s.dropping = false;
      s.wrapper_line = number;
      return;
    }
    if (s.in_wrapper) {
      // Entering the file named on wrapper line N: the pre-includes, then the input.
      s.in_wrapper = false;
      size_t k = static_cast<size_t>(s.wrapper_line - 1);
      s.dropping = k < s.wrapper_drops.size() && s.wrapper_drops[k];
    }
    // MCPP writes a file's first marker by a name of its own, and every
    // later one by the name the #line its text begins with gives.
    if (number == 1 && !entering.empty() &&
        !(entered > 0 && name == escaped(reading_stack[entered - 1].shown, s.request->trigraphs))) {
      name = entering.front().second;
      entering.erase(entering.begin());
      // With -C MCPP writes an empty line for each directive: the #line's
      // is none of the file's.
      s.line_directive_owed = s.request->keep_comments;
    } else {
      name = unescaped(name);
      // The name a #line gives the file is the one its messages give too.
      if (entered > 0)
        reading_stack[entered - 1].presumed = name;
    }
    if (s.dropping)
      return;
    put_marker(number, name);
    return;
  }
  if (s.in_wrapper)
    s.wrapper_line++;
  if (s.in_wrapper)
    return;
  if (s.line_directive_owed) {
    s.line_directive_owed = false;
    if (line.empty())
      return;
  }
  if (s.dropping)
    return;
  if (s.marker_owed) {
    take_rename();
    s.marker_owed = false;
    put_marker(s.owed_number, s.owed_name.empty() ? s.marker_name : s.owed_name);
    s.owed_name.clear();
  }
  std::string ident = std::string("#pragma ") + tcbody_ident_mark;
  if (line.compare(0, ident.size(), ident) == 0)
    line = "#ident" + line.substr(ident.size());
  // A #warning: its message, and an empty line in its place.
  std::string warning = std::string("#pragma ") + tcbody_warning_mark;
  if (line.compare(0, warning.size(), warning) == 0) {
    if (!s.request->no_warnings) {
      size_t text = line.find_first_not_of(" \t", warning.size());
      put_err(s.marker_name + ":" + std::to_string(s.line_read) + ": warning: #warning " +
              (text == std::string::npos ? "" : line.substr(text)) + "\n");
      s.warnings++;
    }
    line.clear();
  }
  // MCPP writes a _Pragma's pragma on a line of its own, and then each piece
  // of the rest of its line on a line of its own, counted as none: the
  // pieces are joined again, after a marker back to the pragma's line.
  bool pragma = pragma_line(line);
  if (s.after_pragma) {
    if (!pragma && s.line_read == s.pragma_line) {
      s.pieces += line;
      return;
    }
    end_pragma_line();
  }
  if (pragma) {
    if (s.presumed != s.line_read)
      put_marker(s.line_read, s.marker_name);
    put_line(line);
    s.after_pragma = true;
    s.pragma_line = s.line_read;
    s.pieces.clear();
    return;
  }
  // In assembler source MCPP copies a '#' line that is no directive and
  // still counts it as a directive, which it makes an empty line: one empty
  // line later on is owed back for each, so the lines keep their numbers.
  if (line.empty() && s.owed_lines > 0) {
    s.owed_lines--;
    return;
  }
  if (s.request->assembler) {
    size_t first = line.find_first_not_of(" \t");
    if (first != std::string::npos && line[first] == '#')
      s.owed_lines++;
    else if (first != std::string::npos)
      s.owed_lines = 0;
  }
  put_line(line);
}

// MCPP's warnings that say nothing to our users. In assembler source a '#'
// line that is no directive is a comment, and an apostrophe is text (a
// character constant needs no closing one); line numbers past 32,767, which
// C90 leaves to the implementation, are no fault of any source.
struct quiet_warning {
  const char *text, *tail;
  bool assembler_only;
};

constexpr quiet_warning quiet_warnings[] = {
    {": warning: Unknown #directive ", "", true},
    {": warning: Illegal #directive ", "", true},
    {": warning: Unterminated character constant ", "", true},
    // The mark of a string closed at its line's end (see tcbody_source_text).
    {": warning: Illegal control character 0x7f in quotation", "", true},
    {": warning: Line number \"", "\" got beyond range", false},
    {": warning: Line number \"", "\" is out of range of [1,32767]", false},
    {": warning: Line number \"", "\" is out of range", false},
};

// The name to give a file MCPP opened by `opened`: that of the innermost
// open file of that name, else the last given to it.
bool shown_for(const std::string &opened, std::string &shown) {
  for (size_t i = reading_stack.size(); i-- > 0;)
    if (reading_stack[i].opened == opened) {
      // After a #line naming the file otherwise, by that name.
      shown = reading_stack[i].presumed.empty() ? reading_stack[i].shown : reading_stack[i].presumed;
      return true;
    }
  auto found = shown_of.find(opened);
  if (found == shown_of.end())
    return false;
  shown = found->second;
  return true;
}

// A line of MCPP's messages with the names of files in it ("NAME:LINE: ",
// "    from NAME: LINE: " and "/* NAME:LINE\t*/") given as the markers give them.
std::string shown_in_message(const std::string &line) {
  auto digits_at = [&](size_t at) {
    size_t end = line.find_first_not_of("0123456789", at);
    return end != at && end != std::string::npos ? end : std::string::npos;
  };
  std::string shown;
  // The name ends at the first ':' followed by a number and ':'.
  size_t indent = line.find_first_not_of(' ');
  size_t chain = indent != std::string::npos && indent > 0 && line.compare(indent, 5, "from ") == 0
                     ? indent + 5 : 0;
  for (size_t from : {size_t(0), chain}) {
    if (from == 0 && chain)
      continue;
    for (size_t colon = line.find(':', from); colon != std::string::npos;
         colon = line.find(':', colon + 1)) {
      size_t number = colon + 1 + (from > 0 && colon + 1 < line.size() && line[colon + 1] == ' ');
      size_t end = digits_at(number);
      if (end == std::string::npos || line[end] != ':')
        continue;
      if (shown_for(line.substr(from, colon - from), shown))
        return line.substr(0, from) + shown + line.substr(colon);
    }
  }
  size_t open = line.rfind("\t/* ");
  if (open != std::string::npos && line.size() >= 3 &&
      line.compare(line.size() - 3, 3, "\t*/") == 0) {
    size_t colon = line.rfind(':', line.size() - 3);
    if (colon != std::string::npos && colon > open + 4 && digits_at(colon + 1) == line.size() - 3 &&
        shown_for(line.substr(open + 4, colon - open - 4), shown))
      return line.substr(0, open + 4) + shown + line.substr(colon);
  }
  return line;
}

void message_line(const std::string &line, bool continuation);

void error_line(const std::string &marked_line) {
  run_state &s = *state;
  const std::string line = quote_marks_used ? tcbody_unmarked(marked_line) : marked_line;
  if (!line.empty() && line[0] != ' ')
    take_rename();
  if (s.error_directive) {
    s.error_directive = false;
    if (line.empty())
      return;
  }
  // A message's source line and include chain are indented below it.
  bool continuation = !line.empty() && line[0] == ' ';
  if (continuation && s.skipping_message)
    return;
  s.skipping_message = false;
  for (const quiet_warning &q : quiet_warnings)
    if ((s.request->assembler || !q.assembler_only) && line.find(q.text) != std::string::npos &&
        line.size() >= std::strlen(q.tail) &&
        line.compare(line.size() - std::strlen(q.tail), std::string::npos, q.tail) == 0) {
      s.skipping_message = true;
      return;
    }
  // A message about a line of the wrapper is about the command line (a
  // missing -include file, say); the wrapper's text it quotes is ours.
  std::string head = std::string(wrapper_name) + ":";
  if (line.compare(0, head.size(), head) == 0) {
    size_t colon = line.find(": ", head.size());
    if (colon != std::string::npos &&
        line.find_first_not_of("0123456789", head.size()) == colon) {
      std::string text = "<command line>" + line.substr(colon);
      s.skipping_message = true;
      if (text.find(": warning: ") != std::string::npos)
        s.warnings++;
      put_err(text + "\n");
      return;
    }
  }
  // A macro defined by a line of the wrapper came from the command line.
  if (continuation) {
    std::string from = std::string("\t/* ") + wrapper_name + ":";
    size_t at = line.rfind(from);
    size_t end = at == std::string::npos ? at : line.find("\t*/", at);
    if (end != std::string::npos && end + 3 == line.size() &&
        line.find_first_not_of("0123456789", at + from.size()) == end) {
      put_err(line.substr(0, at) + "\t/* <command line>\t*/\n");
      return;
    }
  }
  // The wrapper's own place in an include chain means nothing to the user.
  if (line.compare(0, 10, "    from <") == 0 &&
      line.compare(4, std::strlen(wrapper_name) + 5,
                   std::string("from ") + wrapper_name) == 0)
    return;
  size_t directive = line.find(": error: #error");
  s.error_directive = !continuation && directive != std::string::npos &&
                      (line.size() == directive + 15 || line[directive + 15] == ' ');
  // A message names each file as the markers do.
  message_line(shown_in_message(line), continuation);
}

void message_line(const std::string &line, bool continuation) {
  run_state &s = *state;
  // MCPP's refusal of a #define given tcbody_comma_paste_mark; its count
  // of errors is left out when they were all such.
  std::string refused = std::string(": error: Not a formal parameter \"") +
                        tcbody_comma_paste_mark + "\"";
  size_t paste = line.find(refused);
  if (!continuation && paste != std::string::npos &&
      paste + refused.size() == line.size()) {
    put_err(line.substr(0, paste) + ": error: " + comma_paste_text + "\n");
    s.comma_pastes++;
    s.skipping_message = true;
    return;
  }
  if (!continuation && s.comma_pastes > 0 &&
      (line == std::to_string(s.comma_pastes) + " error in preprocessor." ||
       line == std::to_string(s.comma_pastes) + " errors in preprocessor."))
    return;
  // MCPP keeps the first 1,024 characters of a longer name, which may then
  // stand for another one, and warns of one of 1,024.
  size_t too_long = line.find(": warning: Too long identifier truncated to ");
  if (!continuation && too_long != std::string::npos) {
    put_err(line.substr(0, too_long) +
            ": error: Too long identifier (MCPP reads at most 1,023 characters in a name)\n");
    s.source_errors++;
    return;
  }
  if (!line.empty() && line[0] != ' ' && line.find(": warning: ") != std::string::npos)
    s.warnings++;
  // A quoted source line cut short runs into the include chain.
  size_t chain = continuation ? line.find(std::string("    from ") + wrapper_name)
                                           : std::string::npos;
  if (chain != std::string::npos && chain > 0) {
    put_err(line.substr(0, chain));
    std::fputc('\n', stderr);
    return;
  }
  put_err(line);
  for (const char *bounded : {": fatal error: Too long source line",
                              ": fatal error: Too long logical line"})
    if (line.size() >= std::strlen(bounded) &&
        line.compare(line.size() - std::strlen(bounded), std::string::npos, bounded) == 0)
      std::fputs(" (MCPP reads at most 65,534 characters in a line, its continuation lines"
                 " joined)", stderr);
  std::fputc('\n', stderr);
}

void take(OUTDEST od, const char *text, size_t n) {
  run_state &s = *state;
  if (od == DBG) {
    std::fwrite(text, 1, n, stderr);
    return;
  }
  std::string &buffer = od == OUT ? s.out_line : s.err_line;
  for (size_t i = 0; i < n; i++) {
    if (text[i] != '\n') {
      buffer += text[i];
      continue;
    }
    if (s.request->assembler)
      tcbody_output_text(buffer);
    if (od == OUT) {
      state->line_read = src_line;
      output_line(buffer);
    }
    else if (!tcbody_if_hold(buffer, error_line))
      error_line(buffer);
    buffer.clear();
  }
}

int take_char(int c, OUTDEST od) {
  char ch = static_cast<char>(c);
  take(od, &ch, 1);
  return c;
}

int take_text(const char *text, OUTDEST od) {
  take(od, text, std::strlen(text));
  return 0;
}

int take_format(OUTDEST od, const char *format, ...) {
  va_list ap;
  va_start(ap, format);
  va_list again;
  va_copy(again, ap);
  int n = std::vsnprintf(nullptr, 0, format, ap);
  va_end(ap);
  if (n > 0) {
    std::vector<char> text(static_cast<size_t>(n) + 1);
    std::vsnprintf(text.data(), text.size(), format, again);
    // A marker's name comes whole and unescaped: a newline in a search
    // directory's name is part of it, no end of line.
    if (od == OUT && std::strcmp(format, " \"%s\"") == 0 && state->out_line.compare(0, 6, "#line ") == 0)
      state->out_line.append(text.data(), static_cast<size_t>(n));
    else
      take(od, text.data(), static_cast<size_t>(n));
  }
  va_end(again);
  return n;
}

void flush_partial_lines() {
  if (!state->held_lines.empty())
    flush_held_lines();
  if (!state->comment.empty() || !state->line_comment.empty()) {
    std::string before, after;
    before.swap(state->comment);
    after.swap(state->line_comment);
    write_line(before.empty() || after.empty() ? before + after : before + " " + after);
  }
  if (state->after_pragma && !state->in_wrapper && !state->dropping &&
      !state->request->deps_only)
    end_pragma_line();
  if (!state->out_line.empty()) {
    std::string last;
    last.swap(state->out_line);
    if (state->request->assembler)
      tcbody_output_text(last);
    if (!state->in_wrapper && !state->dropping)
      write_out(last);
  }
  if (!state->err_line.empty()) {
    if (state->request->assembler)
      tcbody_output_text(state->err_line);
    std::fputs(state->err_line.c_str(), stderr);
    state->err_line.clear();
  }
}

bool is_directory(const std::string &dir) {
  struct stat st;
  return stat(dir.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

void fail(const std::string &text) { std::fprintf(stderr, "tcbody: %s\n", text.c_str()); }

// MCPP takes its system directories from INCLUDE (its own host directories
// are dropped with -I-); a user's INCLUDE must not leak into a target build.
bool set_system_dirs(const tcbody_request &r) {
  std::string list;
  for (const auto *dirs : {&r.system_dirs, &r.after_dirs})
    for (const std::string &dir : *dirs) {
      if (dir.find(':') != std::string::npos) {
        fail("`" + dir + "': a system directory whose name holds a colon is not supported");
        return false;
      }
      if (!is_directory(dir))
        continue;
      if (!list.empty())
        list += ':';
      list += tcbody_one_slash(dir);
    }
  if (list.empty())
    unsetenv("INCLUDE");
  else
    setenv("INCLUDE", list.c_str(), 1);
  unsetenv("CPLUS_INCLUDE");
  return true;
}

// The name a -D or -U word is about.
std::string macro_name(const std::string &word) {
  return word.substr(2, word.find_first_of("=(", 2) - 2);
}

// MCPP's own names, which only its -D and -U words can change.
constexpr const char *mcpp_names[] = {"__STDC__", "__STDC_VERSION__", "__STDC_HOSTED__",
                                      "__FILE__", "__LINE__", "__DATE__", "__TIME__"};

// Whether a -D or -U word before any -include or -imacros file is given to
// MCPP as a word rather than as lines of the wrapper.
bool as_word(const std::string &word) {
  if (word.find('\n') != std::string::npos)
    return true;
  std::string name = macro_name(word);
  for (const char *own : mcpp_names)
    if (name == own)
      return true;
  return false;
}

// The -D and -U words of the command line that come before any -include or
// -imacros file (those after one go into the wrapper).
size_t leading_macros(const tcbody_request &r) {
  return r.pre_includes.empty() ? r.macros.size() : r.pre_includes[0].after_macros;
}

// MCPP applies every -U after every -D, whatever their order; of the words
// for one name only the last counts, and only it is passed.
void append_last_words(std::vector<std::string> &w, const std::vector<std::string> &words) {
  std::unordered_map<std::string, size_t> last;
  for (size_t i = 0; i < words.size(); i++)
    last[macro_name(words[i])] = i;
  for (size_t i = 0; i < words.size(); i++)
    if (last[macro_name(words[i])] == i)
      w.push_back(words[i]);
}

// The names MCPP read the files of the wrapper's #include lines by: the
// first file opened past each line. A file not opened again there (read
// before, and not to be read twice) goes by the first name it was read by.
std::vector<std::string> wrapper_include_names(const tcbody_request &r) {
  std::unordered_map<long, size_t> first_at;
  for (size_t j = reads.size(); j-- > 0;)
    first_at[reads_at[j]] = j;
  std::unordered_map<std::string, std::string> by_file;  // "dev:ino" to first name
  auto file_key = [](const std::string &name) {
    struct stat st;
    return stat(name.c_str(), &st) == 0
               ? std::to_string(st.st_dev) + ":" + std::to_string(st.st_ino) : std::string();
  };
  std::vector<std::string> names;
  const std::vector<long> &ends = state->wrapper_includes;
  for (size_t k = 0; k < ends.size(); k++) {
    auto at = first_at.find(ends[k]);
    if (at != first_at.end()) {
      names.push_back(reads[at->second]);
      continue;
    }
    if (by_file.empty())
      for (const std::string &name : reads)
        by_file.emplace(file_key(name), name);
    const std::string &given = k < r.pre_includes.size() ? r.pre_includes[k].name : r.input;
    auto found = by_file.find(file_key(given));
    names.push_back(found == by_file.end() || found->first.empty() ? "" : found->second);
  }
  return names;
}

// Whether a header MCPP read is a system one, left out by -MM and -MMD: the
// directory nearest above it (links and `..' resolved) among the -isystem
// and -idirafter ones and the user's (-I, and the folders of the input and
// of the files read first, which quoted names are looked up beside) is a
// system one. A directory given both ways is the user's, as -I comes first.
class system_headers {
 public:
  explicit system_headers(const tcbody_request &r) {
    for (const auto *dirs : {&r.system_dirs, &r.after_dirs})
      for (const std::string &dir : *dirs)
        note(dir, false);
    for (const std::string &dir : r.user_dirs)
      note(dir, true);
    note(folder_of(r.input), true);
    for (const auto &pre : r.pre_includes)
      note(folder_of(pre.name), true);
  }

  bool contains(const std::string &name) const {
    if (dirs_.empty())
      return false;
    std::string path = canonical(name);
    for (size_t slash = path.rfind('/'); slash != std::string::npos && slash > 0;
         slash = path.rfind('/', slash - 1)) {
      auto found = dirs_.find(path.substr(0, slash));
      if (found != dirs_.end())
        return !found->second;
    }
    auto root = dirs_.find("/");
    return root != dirs_.end() && !root->second && path.size() > 1;
  }

 private:
  static std::string folder_of(const std::string &name) {
    size_t slash = name.rfind('/');
    return slash == std::string::npos ? "." : slash == 0 ? "/" : name.substr(0, slash);
  }

  static std::string canonical(const std::string &path) {
    std::unique_ptr<char, decltype(&std::free)> real(canonical_path(path.c_str()), std::free);
    return real ? real.get() : path;
  }

  // With no system directory there is nothing to tell apart.
  void note(const std::string &dir, bool user) {
    if (!is_directory(dir) || (user && !any_system_))
      return;
    any_system_ = any_system_ || !user;
    bool &kind = dirs_.emplace(canonical(dir), user).first->second;
    kind = kind || user;
  }

  bool any_system_ = false;
  std::unordered_map<std::string, bool> dirs_;  // resolved directory to whether the user's
};

// The make rule of a run: its targets (the -MT ones as given, the -MQ ones
// quoted, or the input's base name with ".o"), the input, the -include and
// -imacros files in command-line order, then the headers in the order they
// were opened (with -MM and -MMD the user's only), each once, and with -MP a
// phony target for each name but the input.
std::string make_rule(const tcbody_request &r) {
  std::string line;
  for (size_t i = 0; i + 1 < r.deps_words.size(); i += 2) {
    if (!line.empty())
      line += ' ';
    line += r.deps_words[i] == "-MQ" ? make_quoted(r.deps_words[i + 1]) : r.deps_words[i + 1];
  }
  // Standard input has no file: its target is "-", and it is none of the
  // rule's names.
  bool from_stdin = r.input == "-";
  if (r.deps_words.empty() && from_stdin) {
    line = "-";
  } else if (r.deps_words.empty()) {
    std::string base = r.input.substr(r.input.rfind('/') + 1);
    line = make_quoted(base.substr(0, base.rfind('.')) + ".o");
  }
  line += ':';
  std::string rule;
  std::vector<std::string> names;
  std::unordered_map<std::string, bool> seen;
  // The wrapper reads the -include and -imacros files, then the input.
  std::vector<std::string> order = wrapper_include_names(r);
  if (!order.empty())
    std::rotate(order.begin(), order.end() - 1, order.end());
  size_t first_header = order.size();
  order.insert(order.end(), reads.begin(), reads.end());
  if (from_stdin && !held.empty() && !held.back().opened.empty())
    seen[held.back().opened] = true;
  system_headers system(r);
  for (size_t k = 0; k < order.size(); k++) {
    const std::string &name = order[k];
    if (name.empty() || seen[name])
      continue;
    seen[name] = true;
    if (r.deps_user_only && k >= first_header && system.contains(name))
      continue;
    std::string word = make_quoted(name);
    // Lines of at most 77 characters, the " \\" that continues one
    // included, where the names allow.
    if (line.size() + 1 + word.size() + 2 > 77 &&
        line.find_first_not_of(' ') != std::string::npos) {
      rule += line + " \\\n";
      line = " ";
    }
    line += ' ' + word;
    names.push_back(word);
  }
  rule += line + "\n\n";
  if (r.deps_phony)
    for (size_t i = from_stdin ? 0 : 1; i < names.size(); i++)
      rule += names[i] + ":\n\n";
  return rule;
}

// MCPP takes at most 256 -D and 64 -U words, the target's own among them;
// past that it would stop with no word of which ones.
bool words_fit(const tcbody_request &r, const std::vector<std::string> &words) {
  struct bound {
    const char *kind;
    long most;
  };
  for (const bound &b : {bound{"-D", 256}, bound{"-U", 64}}) {
    long all = 0, users = 0;
    for (const std::string &w : words)
      all += w.compare(0, 2, b.kind) == 0;
    for (const std::string &m : r.macros)
      users += m.compare(0, 2, b.kind) == 0 && as_word(m);
    if (all <= b.most)
      continue;
    long room = b.most - (all - users);
    fail(std::string("too many ") + b.kind + " options: at most " + std::to_string(room) +
         " of MCPP's own names or holding a newline can be given");
    return false;
  }
  return true;
}

std::vector<std::string> mcpp_words(const tcbody_request &r) {
  std::vector<std::string> w = {"tcbody", "-I-"};
  std::vector<std::string> macros(std::begin(host_macros), std::end(host_macros));
  if (r.traditional)
    w.push_back("-@oldprep");
  if (r.assembler)
    w.push_back("-a");
  if (r.trigraphs)
    w.push_back("-3");
  if (r.keep_comments)
    w.push_back("-C");
  if (r.no_warnings)
    w.insert(w.end(), {"-W", "0"});
  // A traditional preprocessor knows no standard version.
  if (!r.std_version.empty() && !r.traditional)
    w.insert(w.end(), {"-V", r.std_version});
  if (r.verbose)
    w.push_back("-v");
  // Sources are UTF-8: only a sequence that is not UTF-8 is worth a warning.
  w.insert(w.end(), {"-e", "utf8"});
  for (const char *word : target_macros)
    macros.push_back(r.undef ? "-U" + macro_name(word) : word);
  if (r.assembler)
    macros.push_back("-D__ASSEMBLER__=1");
  // MCPP takes a bounded number of -D and -U words: a macro the user names
  // is a line of the wrapper, but for MCPP's own names, which a line cannot
  // change, and a macro holding a newline.
  for (size_t k = 0; k < leading_macros(r); k++)
    if (as_word(r.macros[k]))
      macros.push_back(r.macros[k]);
  append_last_words(w, macros);
  for (const std::string &dir : r.user_dirs)
    if (is_directory(dir))
      w.push_back("-I" + tcbody_one_slash(dir));
  return w;
}

// A -D or -U word as lines of the wrapper; a -D replaces any definition
// without a word, as among the words MCPP is given.
std::string macro_lines(const std::string &word) {
  std::string text = "#undef " + macro_name(word) + "\n";
  if (word[1] == 'U')
    return text;
  // What is no name at all is refused once, by the #define alone.
  std::string name = macro_name(word);
  if (name.empty() || !(std::isalpha(static_cast<unsigned char>(name[0])) || name[0] == '_'))
    text.clear();
  size_t eq = word.find('=');
  if (eq == std::string::npos)
    return text + "#define " + word.substr(2) + " 1\n";
  return text + "#define " + word.substr(2, eq - 2) + " " + word.substr(eq + 1) + "\n";
}

// The small source read from standard input: one #include line for each
// -include and -imacros file, then one for the input itself (or the file
// holding it), so that MCPP finds them from the working directory. The
// -D and -U words that follow an -include or -imacros file on the command
// line are lines before the #include that follows them.
bool open_wrapper(const tcbody_request &r, std::vector<bool> &drops, std::vector<long> &ends) {
  std::string text;
  auto add_lines = [&](const std::string &lines) {
    text += lines;
    drops.insert(drops.end(), std::count(lines.begin(), lines.end(), '\n'), false);
  };
  // The words before the first file are lines too (see mcpp_words).
  size_t next_macro = leading_macros(r);
  for (size_t k = 0; k < next_macro; k++)
    if (!as_word(r.macros[k])) {
      add_lines(macro_lines(r.macros[k]));
    }
  auto include = [&](const std::string &name, size_t after_macros, bool macros_only) {
    for (; next_macro < after_macros; next_macro++) {
      const std::string &word = r.macros[next_macro];
      if (word.find('\n') != std::string::npos) {
        fail("`" + word + "': a macro holding a newline is not supported after -include or -imacros");
        return false;
      }
      add_lines(macro_lines(word));
    }
    // A quote or a newline, which no #include line can hold, is marked.
    std::string written;
    for (char c : tcbody_one_slash(name))
      written += c == '"' ? tcbody_quote_mark : c == '\n' ? tcbody_newline_mark : std::string(1, c);
    quote_marks_used = quote_marks_used || written.size() != tcbody_one_slash(name).size();
    text += "#include \"" + written + "\"\n";
    drops.push_back(macros_only);
    ends.push_back(static_cast<long>(text.size()));
    return true;
  };
  for (size_t k = 0; k < r.pre_includes.size(); k++) {
    const auto &pre = r.pre_includes[k];
    if (!include(held[k].holding ? held[k].written : pre.name, pre.after_macros, pre.macros_only))
      return false;
  }
  if (!include(held.back().holding ? held.back().written : r.input, r.macros.size(), false))
    return false;
  char *name = make_temp_file(".c");
  FILE *f = std::fopen(name, "w");
  bool ok = f && std::fputs(text.c_str(), f) >= 0;
  if (f && std::fclose(f) != 0)
    ok = false;
  ok = ok && std::freopen(name, "r", stdin);
  if (!ok)
    fail(std::string(name) + ": " + std::strerror(errno));
  unlink(name);
  std::free(name);
  return ok;
}

void print_help() {
  std::printf(
      "Usage: tcbody -E [options] [file]\n"
      "Preprocesses C, or assembler source with -lang-asm, for nios2-linux-uclibc through\n"
      "the MCPP library; the output goes to standard output or the -o file.\n"
      "Options:\n"
      "  -D NAME[=VALUE], -U NAME   define or undefine a macro\n"
      "  -I DIR                     search DIR for include files\n"
      "  -isystem DIR, -idirafter DIR\n"
      "                             search DIR after the -I directories\n"
      "  -iprefix P, -iwithprefix DIR, -iwithprefixbefore DIR\n"
      "                             search P followed by DIR\n"
      "  -include FILE, -imacros FILE\n"
      "                             read FILE first (keeping only its macros with -imacros)\n"
      "  -M, -MM, -MD FILE, -MMD FILE, -MF FILE, -MT T, -MQ T, -MP\n"
      "                             write make dependencies\n"
      "  -C, -P, -undef, -trigraphs, -traditional-cpp, -std=STD, -ansi, -w, -Werror\n"
      "  -lang-asm                  the input is assembler source\n"
      "  -o FILE                    write the output to FILE\n"
      "  -v                         show the version and the include directories\n");
}

// The name MCPP read that is the file `output` names, for the message:
// MCPP opens by full path, shown from the working directory when below it.
std::string read_as(const std::string &output) {
  for (const std::string &name : reads)
    if (same_file(output.c_str(), name.c_str())) {
      std::unique_ptr<char, decltype(&std::free)> cwd(getcwd(nullptr, 0), std::free);
      std::string here = cwd ? std::string(cwd.get()) + "/" : "";
      if (!here.empty() && name.compare(0, here.size(), here) == 0)
        return name.substr(here.size());
      return name;
    }
  return output;
}

// An output that could not be written or put in place: EBUSY is the
// registry's word for a file the run read, `read` its name when known.
void output_failed(const std::string &output, const std::string &read = "") {
  if (errno == EBUSY)
    fail(output_is_input_text(output.c_str(),
                              (read.empty() ? read_as(output) : read).c_str()));
  else
    fail(output + ": " + std::strerror(errno));
}

// A #line directive MCPP has read, `#line N ["name"]`: when it took effect
// (in a group not taken, it did not), its name is the current file's and a
// marker is owed before the next line.
void note_line_directive(const std::string &directive) {
  if (!state)
    return;
  size_t p = directive.find("line") + 4;
  char *end;
  errno = 0;
  long number = std::strtol(directive.c_str() + p, &end, 10);
  if (end == directive.c_str() + p || errno || src_line != number - 1)
    return;
  state->marker_owed = true;
  state->owed_number = number;
  size_t open = directive.find_first_not_of(" \t", end - directive.c_str());
  if (open == std::string::npos || directive[open] != '"')
    return;
  size_t close = open + 1;
  while (close < directive.size() && directive[close] != '"' && directive[close] != '\n')
    close += directive[close] == '\\' ? 2 : 1;
  if (close < directive.size() && directive[close] == '"') {
    state->rename_owed = true;
    state->line_name = directive.substr(open + 1, close - open - 1);
  }
}

// Whether the line of `text` that begins at `at` is a #line directive.
bool line_directive(const std::string &text, size_t at) {
  size_t p = text.find_first_not_of(" \t", at);
  if (p == std::string::npos || text[p] != '#')
    return false;
  p = text.find_first_not_of(" \t", p + 1);
  return p != std::string::npos && text.compare(p, 4, "line") == 0 && p + 4 < text.size() &&
         (text[p + 4] == ' ' || text[p + 4] == '\t');
}

// A line at a time, so that MCPP has done with a line when it asks for the
// next: after a #line it writes a marker only for a long step forward, never
// for one back or for a new name alone, and tcbody writes it (see
// note_line_directive).
ssize_t read_memory(void *cookie, char *buffer, size_t size) {
  auto *m = static_cast<memory_source *>(cookie);
  size_t left = m->text.size() - m->at;
  size_t newline = m->text.find('\n', m->at);
  size_t n = std::min(size, newline == std::string::npos ? left : newline + 1 - m->at);
  if (n > 0 && (m->at == 0 || m->text[m->at - 1] == '\n')) {
    // A marker MCPP wrote for the #line itself is the right one. (The #line
    // the text begins with names the file as its first marker does.)
    if (m->at > 0 && m->line_at > 0 && line_directive(m->text, m->line_at) && state &&
        state->markers == m->markers)
      note_line_directive(m->text.substr(m->line_at, m->at - m->line_at));
    m->line_at = m->at;
    m->markers = state ? state->markers : 0;
  }
  std::memcpy(buffer, m->text.data() + m->at, n);
  m->at += n;
  return static_cast<ssize_t>(n);
}

int seek_memory(void *cookie, off64_t *offset, int whence) {
  auto *m = static_cast<memory_source *>(cookie);
  off64_t base = whence == SEEK_SET ? 0 : whence == SEEK_CUR ? static_cast<off64_t>(m->at)
                                                             : static_cast<off64_t>(m->text.size());
  off64_t to = base + *offset;
  if (to < 0 || to > static_cast<off64_t>(m->text.size())) {
    errno = EINVAL;
    return -1;
  }
  m->at = static_cast<size_t>(to);
  *offset = to;
  return 0;
}

// The sources MCPP has open: a fatal error leaves them so.
std::vector<std::pair<memory_source *, FILE *>> open_sources;

int close_memory(void *cookie) {
  for (size_t i = open_sources.size(); i-- > 0;)
    if (open_sources[i].first == cookie) {
      open_sources.erase(open_sources.begin() + static_cast<long>(i));
      break;
    }
  for (size_t i = reading_stack.size(); i-- > 0;)
    if (reading_stack[i].source == cookie) {
      reading_stack.erase(reading_stack.begin() + static_cast<long>(i));
      break;
    }
  for (size_t i = 0; i < entering.size(); i++)
    if (entering[i].first == cookie) {
      entering.erase(entering.begin() + static_cast<long>(i));
      break;
    }
  delete static_cast<memory_source *>(cookie);
  return 0;
}

void close_open_sources() {
  while (!open_sources.empty())
    std::fclose(open_sources.back().second);
}

// The source `text` of the file `name` as MCPP is to read it (see
// tcbody_source_text); what MCPP could not read as meant is an error here.
std::string source_for_mcpp(const char *name, const std::string &text) {
  source_options o;
  o.assembler = state->request->assembler;
  o.keep_comments = state->request->keep_comments;
  o.traditional = state->request->traditional;
  o.trigraphs = state->request->trigraphs;
  std::vector<long> unsupported;
  source_findings found;
  std::string copy = tcbody_source_text(text, o, &unsupported, &found);
  quote_marks_used = quote_marks_used || found.quote_marks;
  for (long line : unsupported) {
    std::fprintf(stderr, "%s:%ld: error: %s\n", name, line, comma_paste_text);
    state->source_errors++;
  }
  for (const auto &[line, flag] : found.bad_flags) {
    std::fprintf(stderr, "%s:%ld: error: `%s' is not a line marker flag (1, 2, 3 or 4)\n", name,
                 line, flag.c_str());
    state->source_errors++;
  }
  auto warn = [&](const std::vector<long> &lines, const char *text) {
    if (state->request->no_warnings)
      return;
    for (long line : lines) {
      std::fprintf(stderr, "%s:%ld: warning: %s\n", name, line, text);
      state->warnings++;
    }
  };
  warn(found.nul_lines, "NUL bytes in the line are left out");
  warn(found.nul_literal_lines, "NUL bytes in a string or character constant are written \\000");
  warn(found.include_extra, "extra text after the #include file name is ignored");
  return copy;
}

// The same in a stream of its own, the file MCPP opened by `opened`, to be
// named `shown`: a #line before its text gives it that name.
FILE *source_copy(const char *opened, const std::string &shown, const std::string &text) {
  std::string copy = "#line 1 \"" + escaped(shown, state->request->trigraphs) + "\"\n" +
                     source_for_mcpp(shown.c_str(), text);
  // Read from memory: a file on disk for each header would cost more than
  // the reading.
  auto *held = new memory_source{std::move(copy), 0};
  cookie_io_functions_t io = {read_memory, nullptr, seek_memory, close_memory};
  FILE *t = fopencookie(held, "r", io);
  if (!t) {
    delete held;
    return t;
  }
  open_sources.push_back({held, t});
  reading_stack.push_back({opened, shown, held, t});
  entering.push_back({held, shown});
  shown_of[opened] = shown;
  return t;
}

// `name` from the working directory when it lies below it.
std::string from_here(const std::string &name) {
  std::unique_ptr<char, decltype(&std::free)> cwd(getcwd(nullptr, 0), std::free);
  std::string here = cwd ? std::string(cwd.get()) + "/" : "";
  if (!here.empty() && name.compare(0, here.size(), here) == 0)
    return name.substr(here.size());
  return name;
}

// `name` up to and with its last '/'; "" when it has none.
std::string folder_part(const std::string &name) {
  size_t slash = name.rfind('/');
  return slash == std::string::npos ? "" : name.substr(0, slash + 1);
}

// The name an #include line of `text` gives, the line that ends at `end`
// (where MCPP has read to): false when it is no #include of a written name.
bool included_name(const std::string &text, size_t end, std::string &name, bool &quoted) {
  if (end == 0 || end > text.size() || text[end - 1] != '\n')
    return false;
  size_t start = end == 1 ? std::string::npos : text.rfind('\n', end - 2);
  size_t at = start == std::string::npos ? 0 : start + 1;
  auto blanks = [&] {
    while (at < end && (text[at] == ' ' || text[at] == '\t' || text[at] == '\f' || text[at] == '\v'))
      at++;
  };
  blanks();
  if (at >= end || text[at] != '#')
    return false;
  at++;
  blanks();
  if (text.compare(at, 7, "include") != 0)
    return false;
  at += 7;
  blanks();
  if (at >= end || (text[at] != '"' && text[at] != '<'))
    return false;
  quoted = text[at] == '"';
  size_t close = text.find(quoted ? '"' : '>', at + 1);
  if (close == std::string::npos || close >= end)
    return false;
  name = tcbody_unmarked(text.substr(at + 1, close - at - 1));
  return !name.empty();
}

// The name to give the file MCPP opens by `opened`: the one the user gave
// for the input and the files read first; for a header, the folder of its
// includer or the search directory it was found in, as given, then the
// name as the #include line wrote it, with no part of it resolved.
std::string name_to_show(const char *opened) {
  const tcbody_request &r = *state->request;
  std::string written;
  bool quoted = true;
  std::string includer_opened, includer_shown;
  if (reading_stack.empty()) {
    long at = std::ftell(stdin);
    const std::vector<long> &ends = state->wrapper_includes;
    size_t k = 0;
    while (k < ends.size() && ends[k] != at)
      k++;
    if (k == ends.size())
      return from_here(opened);
    if (k >= r.pre_includes.size())
      return r.input == "-" ? "<stdin>" : r.input;
    written = tcbody_one_slash(r.pre_includes[k].name);
    // A file held is the one the name gives from here.
    if (k < held.size() && !held[k].opened.empty())
      return written;
  } else {
    const reading &from = reading_stack.back();
    long at = std::ftell(from.stream);
    if (at < 0 || !included_name(from.source->text, static_cast<size_t>(at), written, quoted))
      return from_here(opened);
    includer_opened = from.opened;
    includer_shown = from.shown;
  }
  if (written[0] == '/')
    return written;
  if (quoted && same_file((folder_part(includer_opened) + written).c_str(), opened))
    return folder_part(includer_shown) + written;
  for (const auto *dirs : {&r.user_dirs, &r.system_dirs, &r.after_dirs})
    for (const std::string &given : *dirs) {
      std::string dir = tcbody_one_slash(given);
      while (dir.size() > 1 && dir.back() == '/')
        dir.pop_back();
      std::string name = dir + (dir == "/" ? "" : "/") + written;
      if (is_directory(dir) && same_file(name.c_str(), opened))
        return name;
    }
  return from_here(opened);
}

// An input MCPP could not open as it opens a file (standard input, which
// the wrapper takes the place of; a pipe or a FIFO, which it refuses) is
// read first, and so is an -include or -imacros file that is no regular file.
bool hold_file(const std::string &given, bool input, held_file &h) {
  struct stat in, zero;
  bool from_stdin = input && given == "-";
  h.written = tcbody_one_slash(given);
  if (!from_stdin) {
    if (stat(given.c_str(), &in) != 0) {
      // An -include file may be one of the search directories'.
      if (!input)
        return true;
      fail(given + ": " + std::strerror(errno));
      return false;
    }
    bool is_stdin = fstat(0, &zero) == 0 && zero.st_dev == in.st_dev && zero.st_ino == in.st_ino;
    if (S_ISREG(in.st_mode) && !is_stdin)
      return true;
  }
  FILE *f = from_stdin ? stdin : std::fopen(given.c_str(), "r");
  std::string text;
  if (f) {
    char block[65536];
    size_t n;
    while ((n = std::fread(block, 1, sizeof block, f)) > 0)
      text.append(block, n);
  }
  std::string name = from_stdin ? "standard input" : given;
  if (!f || std::ferror(f)) {
    fail(name + ": " + std::strerror(errno));
    if (f && !from_stdin)
      std::fclose(f);
    return false;
  }
  if (!from_stdin)
    std::fclose(f);
  h.holding = true;
  h.text.swap(text);
  return true;
}

bool hold_inputs(const tcbody_request &r) {
  held.assign(r.pre_includes.size() + 1, held_file());
  for (size_t k = 0; k < r.pre_includes.size(); k++)
    if (!hold_file(r.pre_includes[k].name, false, held[k]))
      return false;
  return hold_file(r.input, true, held.back());
}

// The held file MCPP, looking up `path`, is looking for: the wrapper's
// #include line of it is what MCPP has just read. With `any_name`, the one
// it looks up anything for.
held_file *held_lookup(const char *path, bool any_name = false) {
  if (!reading_stack.empty() || !state)
    return nullptr;
  long at = std::ftell(stdin);
  const std::vector<long> &ends = state->wrapper_includes;
  for (size_t k = 0; k < ends.size() && k < held.size(); k++) {
    if (ends[k] != at || !held[k].holding)
      continue;
    const std::string &written = held[k].written;
    std::string real;
    path = real_path(path, real);
    size_t n = std::strlen(path);
    if (any_name ||
        (n >= written.size() && written.compare(0, std::string::npos, path + n - written.size()) == 0))
      return &held[k];
  }
  return nullptr;
}
}  // namespace

// MCPP looks a file up with stat and readlink before it opens it: the held
// input is a regular file, and no folder of its name a link (MCPP would
// name /dev/fd/63 by what /proc/self/fd/63 links to).
extern "C" int __real___xstat(int version, const char *path, struct stat *st);
extern "C" int __wrap___xstat(int version, const char *path, struct stat *st) {
  if (held_file *h = noting_reads ? held_lookup(path) : nullptr) {
    *st = {};
    st->st_mode = S_IFREG | 0444;
    st->st_size = static_cast<off_t>(h->text.size());
    st->st_nlink = 1;
    return 0;
  }
  std::string real;
  return __real___xstat(version, real_path(path, real), st);
}

extern "C" ssize_t __real_readlink(const char *path, char *buffer, size_t size);
extern "C" ssize_t __wrap_readlink(const char *path, char *buffer, size_t size) {
  if (noting_reads && held_lookup(path, true)) {
    errno = EINVAL;
    return -1;
  }
  std::string real;
  return __real_readlink(real_path(path, real), buffer, size);
}

// The linker sends every fopen of tcbody (MCPP's included) here.
extern "C" FILE *__real_fopen(const char *name, const char *mode);
extern "C" FILE *__wrap_fopen(const char *name, const char *mode) {
  if (held_file *h = noting_reads && mode[0] == 'r' ? held_lookup(name) : nullptr) {
    h->opened = name;
    reads.push_back(name);
    reads_at.push_back(std::ftell(stdin));
    std::string text;
    text.swap(h->text);
    h->holding = false;
    return source_copy(name, name_to_show(name), text);
  }
  std::string real;
  name = real_path(name, real);
  FILE *f = __real_fopen(name, mode);
  if (f && noting_reads && mode[0] == 'r') {
    // No output of the run may be put over a file it read.
    named_output_note_input(name);
    reads.push_back(name);
    reads_at.push_back(std::ftell(stdin));
    std::string text;
    char block[65536];
    size_t n;
    while ((n = std::fread(block, 1, sizeof block, f)) > 0)
      text.append(block, n);
    if (std::ferror(f)) {
      std::rewind(f);
      return f;
    }
    std::fclose(f);
    return source_copy(name, name_to_show(name), text);
  }
  return f;
}

namespace {

int run_request(const tcbody_request &r) {
  if (r.help || r.target_help) {
    if (r.help)
      print_help();
    else
      std::printf("There are no target-specific options for nios2-linux-uclibc.\n");
    return 0;
  }
  if (r.input != "-" && access(r.input.c_str(), R_OK) != 0) {
    fail(r.input + ": " + std::strerror(errno));
    return 1;
  }
  run_state s;
  s.request = &r;
  state = &s;
  // MCPP reads the locale for its multi-byte encoding and warns about names it
  // does not know; the kit reads its sources byte by byte.
  for (const char *v : {"LC_ALL", "LC_CTYPE", "LANG"})
    unsetenv(v);
  if (!set_system_dirs(r))
    return 1;

  // An output that is one of the inputs would be truncated before it is read.
  std::vector<const std::string *> inputs{&r.input};
  for (const auto &pre : r.pre_includes)
    inputs.push_back(&pre.name);
  for (const std::string *out : {&r.output, &r.deps_file}) {
    if (out->empty() || (out == &r.output && !r.has_output))
      continue;
    for (const std::string *in : inputs)
      if (same_file(out->c_str(), in->c_str())) {
        fail(output_is_input_text(out->c_str(), in->c_str()));
        return 1;
      }
  }

  if (r.has_output && !r.deps_file.empty() &&
      named_outputs_one_file(r.output.c_str(), r.deps_file.c_str())) {
    fail(r.deps_file + ": dependency file is also the output file");
    return 1;
  }

  for (const std::string &word : r.macros) {
    size_t eq = word.find('=');
    if (word[1] == 'D' && eq != std::string::npos &&
        tcbody_comma_paste_va_args(word.substr(eq + 1))) {
      fail("`" + word + "': `, ## __VA_ARGS__' is not supported: this preprocessor keeps the "
           "comma when there are no variable arguments");
      return 1;
    }
  }

  // The input is read before the wrapper takes standard input's place.
  bool wrapper_open = hold_inputs(r) && open_wrapper(r, s.wrapper_drops, s.wrapper_includes);
  if (!wrapper_open)
    return 1;

  s.out = stdout;
  if (r.has_output) {
    s.out = named_output_fopen(r.output.c_str());
    if (!s.out) {
      fail(r.output + ": " + std::strerror(errno));
      return 1;
    }
  }

  // The rule goes to a temporary, which goes to the named file the way
  // every output does once the run is done.
  std::unique_ptr<char, decltype(&std::free)> deps_temp(nullptr, std::free);
  int deps_errno = 0;  // what writing the rule to the temporary met
  if (!r.deps_file.empty())
    deps_temp.reset(make_temp_file(nullptr));
  std::vector<std::string> words = mcpp_words(r);
  if (!words_fit(r, words))
    return 1;
  std::vector<char *> argv;
  for (std::string &w : words)
    argv.push_back(w.data());
  argv.push_back(nullptr);
  mcpp_set_out_func(take_char, take_text, take_format);
  noting_reads = true;
  int status = mcpp_lib_main(static_cast<int>(words.size()), argv.data());
  tcbody_if_release();
  noting_reads = false;
  close_open_sources();
  flush_partial_lines();
  mcpp_reset_def_out_func();
  if (s.source_errors > 0)
    status = 1;
  if (status == 0 && r.deps) {
    std::string rule = make_rule(r);
    if (r.deps_to_stdout && s.out != stdout) {
      if (std::fwrite(rule.data(), 1, rule.size(), stdout) != rule.size() ||
          std::fflush(stdout) != 0) {
        note_stdout_error(errno ? errno : EIO);
        status = 1;
      }
    } else if (r.deps_file.empty()) {
      write_out(rule);
    } else {
      FILE *f = std::fopen(deps_temp.get(), "w");
      bool written = f && std::fwrite(rule.data(), 1, rule.size(), f) == rule.size();
      if (f && std::fclose(f) != 0)
        written = false;
      if (!written)
        deps_errno = errno ? errno : EIO;
    }
  }

  bool ok = status == 0 && !(r.warnings_fail && s.warnings > 0);
  errno = 0;
  if ((std::fflush(s.out) != 0 || std::ferror(s.out)) && !s.write_failed) {
    s.write_errno = errno ? errno : EIO;
    s.write_failed = true;
  }
  if (s.write_failed) {
    if (r.has_output)
      fail(r.output + ": " + std::strerror(s.write_errno));
    else
      note_stdout_error(s.write_errno);  // told at the end, as by every program
    ok = false;
  }
  // A file the run made through a link to nothing and then read is gone
  // once refused: its name is found first.
  std::string read_over;
  if (r.has_output && named_output_is_input(r.output.c_str()))
    read_over = read_as(r.output);
  if (r.has_output && named_output_fclose(s.out, r.output.c_str(), ok) != 0 && ok) {
    output_failed(r.output, read_over);
    ok = false;
  }
  state = nullptr;
  if (deps_temp) {
    if (ok && deps_errno) {
      // Not all of it reached the temporary: the file named stays as it was.
      errno = deps_errno;
      output_failed(r.deps_file);
      named_output_abandon(r.deps_file.c_str());
      ok = false;
    }
    if (ok && copy_to_named_output(deps_temp.get(), r.deps_file.c_str()) != 0) {
      output_failed(r.deps_file);
      ok = false;
    }
    unlink(deps_temp.get());
  }
  if (!ok) {
    // Nothing half-written or stale is left behind.
    if (r.has_output)
      remove_failed_output(r.output.c_str());
    if (!r.deps_file.empty())
      remove_failed_output(r.deps_file.c_str());
    return 1;
  }
  return 0;
}

}  // namespace

int tcbody_run(const tcbody_request &r) { return run_request(r); }

// MCPP keeps some names of the files it opened until the process ends; the
// leak checker of the sanitizer build is told so. Its allocator is the only
// xmalloc and xrealloc in tcbody, and nothing of ours allocated under
// mcpp_lib_main outlives the call.
extern "C" __attribute__((used)) const char *__lsan_default_suppressions() {
  return "leak:mcpp_lib_main\nleak:xmalloc\nleak:xrealloc\n";
}

extern "C" __attribute__((used)) const char *__lsan_default_options() {
  return "print_suppressions=0";
}

int tcbody_main(int argc, char **argv) {
  tcbody_request request;
  std::string error;
  if (!tcbody_parse(argc, argv, request, error)) {
    fail(error);
    return 1;
  }
  return tcbody_run(request);
}
