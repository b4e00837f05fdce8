// What every source file becomes before MCPP reads it, and what its output
// becomes after: MCPP's own reading of line ends, comments and quotes loses
// lines and line numbers.
#include <cstring>
#include <string>

#include "tcbody/tcbody.h"

namespace {

// Marks a quote tcbody added (an unterminated string closed at its line's
// end, as mark and quote; one opened before a '/' of a '#' comment, as
// quote, mark and '/'; an assembler character value's apostrophes, see
// apostrophe()) and, doubled, stands for itself, so that what MCPP copies comes back
// as it was. MCPP puts no control character in, and refuses this one in
// code.
constexpr char mark = '\x7f';

// The third characters of the trigraphs, and what each trigraph stands for.
constexpr char trigraph_ends[] = "=(/)'<!>-";
constexpr char trigraph_chars[] = "#[\\]^{|}~";

bool blank(char c) { return c == ' ' || c == '\t' || c == '\f' || c == '\v'; }

bool name_char(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
}

// Whether the '#' line whose text after the '#' begins at `at` is a
// directive MCPP follows: in assembler source any other is a comment.
bool directive_line(const std::string &text, size_t at) {
  while (at < text.size() && blank(text[at]))
    at++;
  if (at == text.size() || text[at] == '\n' || (text[at] >= '0' && text[at] <= '9'))
    return true;
  size_t end = at;
  while (end < text.size() && name_char(text[end]))
    end++;
  std::string word = text.substr(at, end - at);
  for (const char *d : {"define", "undef", "include", "if", "ifdef", "ifndef", "elif", "else",
                        "endif", "line", "error", "pragma"})
    if (word == d)
      return true;
  return false;
}

// Whether the '#' line whose number begins at `at` is a line marker, `#
// N "file" flags', or in C `# N' with anything after: its flags are checked
// and made blanks, as #line takes none. In assembler source a '#' comment may
// begin with a number: only `# N "file"' is a marker there.
bool line_marker(std::string &text, size_t at, const source_options &o, long line,
                 source_findings *found) {
  size_t n = text.size(), p = at;
  while (p < n && text[p] >= '0' && text[p] <= '9')
    p++;
  if (p < n && !blank(text[p]) && text[p] != '\n' && text[p] != '"')
    return false;
  while (p < n && blank(text[p]))
    p++;
  if (p == n || text[p] != '"')
    return !o.assembler;
  for (p++; p < n && text[p] != '"' && text[p] != '\n'; p++)
    if (text[p] == '\\' && p + 1 < n && text[p + 1] != '\n')
      p++;
  if (p == n || text[p] != '"')
    return !o.assembler;
  // Flags: 1 (a file entered) or 2 (one returned to), 3, 4, in that order.
  int last = 0;
  bool told = false;
  for (p++; p < n && text[p] != '\n';) {
    if (blank(text[p])) {
      p++;
      continue;
    }
    if (text[p] == '/' && p + 1 < n && (text[p + 1] == '*' || text[p + 1] == '/'))
      break;
    size_t end = p;
    while (end < n && !blank(text[end]) && text[end] != '\n' && text[end] != '/')
      end++;
    if (end == p)
      end++;
    std::string flag = text.substr(p, end - p);
    int value = flag.size() == 1 && flag[0] >= '1' && flag[0] <= '4' ? flag[0] - '0' : 0;
    if ((value == 0 || value <= last || (last == 1 && value == 2)) && !told && found) {
      found->bad_flags.push_back({line, flag});
      told = true;
    }
    last = value ? value : 4;
    text.replace(p, end - p, end - p, ' ');
    p = end;
  }
  return true;
}

// In assembler source an apostrophe takes the character after it (or an
// escape) and a closing apostrophe if one follows, and what comes next is
// code: it is given to MCPP as a character constant, closed with the mark
// and an apostrophe where the source has none (and an apostrophe taken as
// the character is the mark and 'a'). False, for MCPP to read it as a C
// character constant, where a backslash ends the line or the character is
// a NUL or the mark.
bool apostrophe(const std::string &text, size_t &i, std::string &out) {
  size_t n = text.size(), k = i + 1;
  std::string body;
  if (k < n && text[k] == '\\') {
    if (k + 1 >= n || text[k + 1] == '\n' || text[k + 1] == '\0' || text[k + 1] == mark)
      return false;
    body = text.substr(k, 2);
    k += 2;
  } else if (k < n && text[k] != '\n') {
    if (text[k] == '\0' || text[k] == mark)
      return false;
    body = text[k] == '\'' ? std::string{mark, 'a'} : std::string(1, text[k]);
    k++;
  }
  out += '\'';
  out += body;
  if (k < n && text[k] == '\'') {
    out += '\'';
    k++;
  } else {
    out += mark;
    out += '\'';
  }
  i = k - 1;
  return true;
}

// Blanks the text of an #include line after its file name, which ends before
// `at`, but for comments: true when there was any.
bool blank_extra_text(std::string &text, size_t at) {
  bool any = false;
  size_t n = text.size();
  for (size_t p = at; p < n && text[p] != '\n';) {
    if (blank(text[p])) {
      p++;
    } else if (text[p] == '/' && p + 1 < n && text[p + 1] == '/') {
      break;
    } else if (text[p] == '/' && p + 1 < n && text[p + 1] == '*') {
      size_t close = text.find("*/", p + 2);
      size_t newline = text.find('\n', p + 2);
      if (close == std::string::npos || close > newline)
        break;
      p = close + 2;
    } else {
      text[p++] = ' ';
      any = true;
    }
  }
  return any;
}

}  // namespace

std::string tcbody_unmarked(const std::string &text) {
  std::string out;
  size_t mark = sizeof tcbody_quote_mark - 1;
  for (size_t i = 0; i < text.size();) {
    if (text.compare(i, mark, tcbody_quote_mark) == 0) {
      out += '"';
      i += mark;
    } else if (text.compare(i, mark, tcbody_apostrophe_mark) == 0) {
      out += '\'';
      i += mark;
    } else if (text.compare(i, mark, tcbody_newline_mark) == 0) {
      out += '\n';
      i += mark;
    } else {
      out += text[i++];
    }
  }
  return out;
}

std::string tcbody_one_slash(const std::string &path) {
  std::string out;
  for (char c : path)
    if (!(c == '/' && !out.empty() && out.back() == '/'))
      out += c;
  return out;
}

bool tcbody_comma_paste_va_args(const std::string &replacement) {
  // The tokens of the replacement list: comments are blanks, a string or
  // character constant one token.
  std::vector<std::string> tokens;
  size_t n = replacement.size();
  for (size_t i = 0; i < n;) {
    char c = replacement[i];
    if (blank(c) || c == '\n' || c == '\\') {
      i++;
    } else if (c == '/' && i + 1 < n && replacement[i + 1] == '*') {
      size_t close = replacement.find("*/", i + 2);
      i = close == std::string::npos ? n : close + 2;
    } else if (c == '/' && i + 1 < n && replacement[i + 1] == '/') {
      size_t newline = replacement.find('\n', i);
      i = newline == std::string::npos ? n : newline;
    } else if (c == '"' || c == '\'') {
      size_t k = i + 1;
      while (k < n && replacement[k] != c && replacement[k] != '\n')
        k += replacement[k] == '\\' && k + 1 < n ? 2 : 1;
      tokens.push_back("\"");
      i = k + 1;
    } else if (name_char(c)) {
      size_t k = i;
      while (k < n && name_char(replacement[k]))
        k++;
      tokens.push_back(replacement.substr(i, k - i));
      i = k;
    } else if (c == '#' && i + 1 < n && replacement[i + 1] == '#') {
      tokens.push_back("##");
      i += 2;
    } else {
      tokens.push_back(std::string(1, c));
      i++;
    }
  }
  for (size_t k = 0; k + 2 < tokens.size(); k++)
    if (tokens[k] == "," && tokens[k + 1] == "##" && tokens[k + 2] == "__VA_ARGS__")
      return true;
  return false;
}

std::string tcbody_source_text(const std::string &in, const source_options &o,
                               std::vector<long> *unsupported_lines, source_findings *found) {
  // CR LF ends a line as LF does. A backslash-newline joins lines wherever
  // it stands, and MCPP gives the joined line the number of its last line:
  // the lines are joined here, and for each newline of `text` `joined` holds
  // the newlines taken out just before it, which follow the joined line
  // (-C keeps the text as it is).
  std::string text;
  text.reserve(in.size());
  std::vector<long> joined(1, 0);
  for (size_t i = 0; i < in.size(); i++) {
    if (in[i] == '\r' && i + 1 < in.size() && in[i + 1] == '\n')
      continue;
    // A trigraph is its character before anything else is read: `??/'
    // continues a line as a backslash does.
    char c = in[i];
    size_t width = 1;
    if (o.trigraphs && c == '?' && i + 2 < in.size() && in[i + 1] == '?') {
      const char *from = std::strchr(trigraph_ends, in[i + 2]);
      if (from && *from) {
        c = trigraph_chars[from - trigraph_ends];
        width = 3;
      }
    }
    size_t next = i + width;
    if (c == '\\' && next < in.size() &&
        (in[next] == '\n' || (in[next] == '\r' && next + 1 < in.size() && in[next + 1] == '\n'))) {
      i = next + (in[next] == '\r' ? 1 : 0);
      // A backslash before it would make a new one of the next newline.
      if (!o.keep_comments && (text.empty() || text.back() != '\\')) {
        joined.back()++;
      } else {
        text += "\\\n";
        joined.push_back(0);
      }
      continue;
    }
    text += c;
    i = next - 1;
    if (c == '\n')
      joined.push_back(0);
  }
  size_t newline_count = 0;

  std::string out;
  out.reserve(text.size() + text.size() / 64);
  enum { code, string, character, block, line_comment } state = code;
  bool directive = false;   // the logical line begins with '#'
  bool line_start = true;   // nothing but blanks yet on this logical line
  long owed = 0;            // newlines due at the end of the logical line
  long line = 1;
  size_t define_at = std::string::npos;  // where a #define's text begins in `out`
  size_t n = text.size();
  bool hash_comment = false;  // in assembler source, past a '#' that begins a comment
  auto end_line = [&] {
    // `, ## __VA_ARGS__`: MCPP never drops the comma.
    if (define_at != std::string::npos && tcbody_comma_paste_va_args(out.substr(define_at))) {
      // A function-like macro's replacement becomes one MCPP refuses when
      // it defines the macro, and only then (not in a group not taken):
      // tcbody names the fault in place of MCPP's message.
      size_t name = out.find_first_not_of(" \t\f\v", define_at);
      size_t after = name;
      while (after < out.size() && name_char(out[after]))
        after++;
      size_t close = after < out.size() && out[after] == '(' ? out.find(')', after)
                                                              : std::string::npos;
      if (!o.traditional && after > name && close != std::string::npos) {
        size_t newlines = 0;
        for (size_t k = close + 1; k < out.size(); k++)
          newlines += out[k] == '\n';
        out.resize(close + 1);
        out += " # ";
        out += tcbody_comma_paste_mark;
        out.append(newlines, '\n');
      } else if (unsupported_lines) {
        unsupported_lines->push_back(line);
      }
    }
    define_at = std::string::npos;
    hash_comment = false;
  };
  for (size_t i = 0; i < n; i++) {
    char c = text[i];
    // MCPP reads a line only up to a NUL byte; the byte goes, the rest stays.
    if (c == '\0') {
      // In a string or character constant it is the character 0.
      bool literal = state == string || state == character;
      if (literal)
        out += "\\000";
      std::vector<long> *lines = !found ? nullptr : literal ? &found->nul_literal_lines
                                                            : &found->nul_lines;
      if (lines && state != block && state != line_comment &&
          (lines->empty() || lines->back() != line))
        lines->push_back(line);
      size_t next = text.find_first_not_of('\0', i);
      // A backslash and a newline that NULs keep apart stay apart.
      if (next != std::string::npos && text[next] == '\n' && !out.empty() && out.back() == '\\' &&
          state != block)
        out += ' ';
      i = (next == std::string::npos ? n : next) - 1;
      continue;
    }
    if (c == mark && o.assembler && state != block) {
      out += mark;
      out += mark;
      line_start = false;
      continue;
    }
    // A backslash-newline left in `text` is MCPP's to join.
    if (c == '\\' && i + 1 < n && text[i + 1] == '\n') {
      long spliced = joined[newline_count++];
      owed += spliced;
      line += 1 + spliced;
      out += "\\\n";
      i++;
      continue;
    }
    if (c == '\n') {
      long spliced = joined[newline_count++];
      owed += spliced;
      line += spliced;
      if (state == block) {
        line++;
        if (directive) {
          owed++;
        } else {
          out.append(static_cast<size_t>(owed) + 1, '\n');
          owed = 0;
        }
        continue;
      }
      // In assembler source an unterminated string ends at its line's end.
      if (state == string && o.assembler) {
        out += mark;
        out += '"';
      }
      state = code;
      end_line();
      line++;
      out += '\n';
      out.append(static_cast<size_t>(owed), '\n');
      owed = 0;
      directive = false;
      line_start = true;
      continue;
    }
    switch (state) {
      case code:
        if (line_start && c == '#') {
          directive = true;
          size_t k = i + 1;
          while (k < n && blank(text[k]))
            k++;
          if (text.compare(k, 6, "define") == 0)
            define_at = out.size() + 1 + (k - i - 1) + 6;
          if (k < n && text[k] >= '0' && text[k] <= '9' && line_marker(text, k, o, line, found))
            text.insert(i + 1, "line ");
          size_t word_end = k;
          while (word_end < n && name_char(text[word_end]))
            word_end++;
          std::string word = text.substr(k, word_end - k);
          if (!o.assembler && (word == "ident" || word == "sccs"))
            text.replace(k, word.size(), std::string("pragma ") + tcbody_ident_mark);
          if (!o.assembler && word == "warning")
            text.replace(k, word.size(), std::string("pragma ") + tcbody_warning_mark);
          n = text.size();
          if (o.assembler && !directive_line(text, i + 1))
            hash_comment = true;
          if (text.compare(k, 7, "include") == 0) {
            // MCPP takes "sub//y.h" for a directory of its own: its "../"
            // would climb out of the wrong one.
            size_t open = text.find_first_not_of(" \t\f\v", k + 7);
            if (open != std::string::npos && (text[open] == '"' || text[open] == '<')) {
              size_t close = text.find_first_of(text[open] == '"' ? "\"\n" : ">\n", open + 1);
              if (close != std::string::npos && text[close] != '\n') {
                std::string name = tcbody_one_slash(text.substr(open + 1, close - open - 1));
                if (text[open] == '<' && name.find_first_of("\"'") != std::string::npos) {
                  std::string marked;
                  for (char q : name)
                    marked += q == '"' ? tcbody_quote_mark : q == '\'' ? tcbody_apostrophe_mark
                                                                      : std::string(1, q);
                  name = marked;
                  if (found)
                    found->quote_marks = true;
                }
                text.replace(open + 1, close - open - 1, name);
                n = text.size();
                if (blank_extra_text(text, open + 1 + name.size() + 1) && found)
                  found->include_extra.push_back(line);
              }
            }
          }
        } else if (c == '#' && o.assembler && !directive) {
          hash_comment = true;
        }
        if (!blank(c))
          line_start = false;
        if (hash_comment && c == '/' && i + 1 < n && (text[i + 1] == '*' || text[i + 1] == '/')) {
          // Comment text: MCPP reads it as a string, closed at the line's
          // end, whose added quotes go again. MCPP refuses the mark in code.
          out += '"';
          out += mark;
          out += c;
          state = string;
          break;
        }
        if (c == '"') {
          state = string;
        } else if (c == '\'' && o.assembler && (!directive || define_at != std::string::npos) &&
                   apostrophe(text, i, out)) {
          // The assembler's character value: the apostrophe, one character
          // or escape, and a closing apostrophe if there is one; the rest
          // of the line is code.
          continue;
        } else if (c == '\'') {
          state = character;
        } else if (c == '/' && i + 1 < n && text[i + 1] == '*') {
          // A comment that ends on a later line: kept whole with -C;
          // otherwise the blank it stands for, and its newlines, so that
          // what follows keeps its line.
          size_t close = text.find("*/", i + 2);
          size_t newline = text.find('\n', i + 2);
          if (o.keep_comments || close == std::string::npos || newline > close) {
            size_t end = close == std::string::npos ? n : close + 2;
            for (; i < end; i++) {
              if (text[i] == '\0')
                continue;
              if (text[i] == mark && o.assembler)
                out += mark;
              if (text[i] == '\n') {
                long spliced = joined[newline_count++];
                line += 1 + spliced;
                out.append(static_cast<size_t>(spliced), '\n');
              }
              out += text[i];
            }
            i--;
            continue;
          }
          out += ' ';
          state = block;
          i++;
          continue;
        } else if (c == '/' && i + 1 < n && text[i + 1] == '/') {
          state = line_comment;
        }
        out += c;
        break;
      case string:
      case character:
        out += c;
        if (c == '\\' && i + 1 < n && text[i + 1] != '\n' && text[i + 1] != mark &&
            text[i + 1] != '\0') {
          out += text[++i];
        } else if (c == (state == string ? '"' : '\'')) {
          state = code;
        }
        break;
      case block:
        if (c == '*' && i + 1 < n && text[i + 1] == '/') {
          state = code;
          i++;
        }
        break;
      case line_comment:
        out += c;
        break;
    }
  }
  if (state == string && o.assembler) {
    out += mark;
    out += '"';
  }
  end_line();
  out.append(static_cast<size_t>(owed + joined.back()), '\n');
  return out;
}

void tcbody_output_text(std::string &line) {
  size_t at = line.find(mark);
  if (at == std::string::npos)
    return;
  if (at > 0 && line[at - 1] == '"')
    at--;
  std::string out(line, 0, at);
  for (size_t i = at; i < line.size(); i++) {
    if (line[i] == '"' && i + 2 < line.size() && line[i + 1] == mark && line[i + 2] == '/') {
      // A quote added before a comment opener in a '#' comment.
      out += '/';
      i += 2;
    } else if (line[i] != mark) {
      out += line[i];
    } else if (i + 1 < line.size() && line[i + 1] == mark) {
      out += mark;
      i++;
    } else if (i + 1 < line.size() && (line[i + 1] == '"' || line[i + 1] == '\'')) {
      i++;
    } else if (i + 1 < line.size() && line[i + 1] == 'a') {
      out += '\'';
      i++;
    } else {
      out += mark;
    }
  }
  line.swap(out);
}

