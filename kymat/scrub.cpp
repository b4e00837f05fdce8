#include "kymat/scrub.h"

#include <cstring>
#include <string>
#include <vector>

#include "kymat/messages.h"

namespace kymat {

namespace {

enum {
  LEX_OTHER = 0,
  LEX_SYMBOL = 1,
  LEX_WHITE = 2,
  LEX_LINE_SEPARATOR = 3,
  LEX_COMMENT_START = 4,
  LEX_LINE_COMMENT_START = 5,
  LEX_TWO_CHAR_COMMENT_START = 6,
  LEX_STRING_QUOTE = 8,
  LEX_COLON = 9,
  LEX_NEWLINE = 10,
  LEX_ONE_CHAR_QUOTE = 11,
  LEX_INLINE_SEPARATOR = 14,
};

constexpr const char* comment_chars = "#";
constexpr const char* line_comment_chars = "#";
constexpr const char* line_separator_chars = ";";
constexpr size_t block_size = 32768;
// Stands behind the last byte of each block so that plain-line scans end
// there without a bound check (no plain line holds it).
constexpr char block_stop = '"';
// Room behind a block for that byte and for plain_line's 16-byte copies.
constexpr size_t block_pad = 32;

unsigned char lex[256];

struct machine {
  int state = 0;
  int old_state = 0;
  const char* out_string = nullptr;
  char number_text[20] = {};
  int pending_newlines = 0;
  // Where the machine is with the end of its input: still reading; the
  // source has ended (the end is read again, without asking the source,
  // until the machine has closed what the input left open: a call whose
  // output fills first leaves that to the next call); or it has closed
  // it, after which the source is asked again (another input may follow).
  enum { reading, ending, ended } end_stage = reading;
  // Characters pushed back in front of the input, last pushed on top.
  std::vector<char> pushback;
  std::vector<char> input = std::vector<char>(block_size + block_pad);
  size_t pos = 0;
  size_t end = 0;
};

machine m;

bool is_comment_char(int c) { return c > 0 && strchr(comment_chars, c) != nullptr; }

// What a plain line may hold, for plain_line: name characters, other
// characters that pass unchanged, blanks, colons and the newline that ends
// it; anything else (quotes, comments, separators, backslashes) stops it.
enum : unsigned char { PLAIN_NAME, PLAIN_OTHER, PLAIN_WHITE, PLAIN_COLON, PLAIN_NEWLINE, PLAIN_STOP };
unsigned char plain_kind[256];

// Runs up to this long are copied with one fixed-size copy.
constexpr size_t short_run = 16;

// Copies the run of name and other characters at p (p is one) to *to;
// returns the run's end.
inline const unsigned char* copy_run(const unsigned char* p, char** to) {
  const unsigned char* q = p + 1;
  while (plain_kind[*q] <= PLAIN_OTHER) q++;
  size_t n = static_cast<size_t>(q - p);
  if (n <= short_run)
    memcpy(*to, p, short_run);  // the block's pad keeps the read inside it
  else
    memcpy(*to, p, n);
  *to += n;
  return q;
}

// Scrubs one whole line in a single pass from the start of a statement,
// as the machine below would: for lines of names, numbers, operators,
// blanks and colons only.  Returns the end of the output and sets *next
// past the line's newline, or returns nullptr (nothing used) when the line
// holds anything else.  Writes no more than it reads, and up to short_run
// bytes past the returned end: the caller makes sure of the room.
char* plain_line(const unsigned char* p, char* to, const unsigned char** next) {
  // Labels and the first word: states 0, 1 (after a blank or a label),
  // 2 and 11 (in the first word, after a blank or from the line's start).
  int state = 0;
  for (;;) {
    unsigned char kind = plain_kind[*p];
    if (kind <= PLAIN_OTHER) {
      // A run begins only in state 0 or 1; its end moves no state here.
      state = state == 0 ? 11 : 2;
      p = copy_run(p, &to);
      continue;
    }
    if (kind == PLAIN_WHITE) {
      do p++; while (plain_kind[*p] == PLAIN_WHITE);  // the newline ends the run
      // The character after the blanks is read again, as the machine
      // pushes it back; a blank before a newline is followed by it.
      if (state == 1) continue;
      if (state == 0) {
        state = 1;
        *to++ = ' ';
        continue;
      }
      if (plain_kind[*p] == PLAIN_COLON) {  // 2, 11
        state = 1;
        *to++ = ':';
        p++;
        continue;
      }
      *to++ = ' ';
      break;  // the operands follow
    }
    if (kind == PLAIN_COLON) {
      state = 1;
      *to++ = static_cast<char>(*p++);
      continue;
    }
    if (kind != PLAIN_NEWLINE) return nullptr;
    *to++ = '\n';
    *next = p + 1;
    return to;
  }
  // The operands: states 3 (after other characters), 9 (after a name
  // character) and 10 (blanks after a name character, kept as one blank
  // only before another name character).
  state = 3;
  for (;;) {
    unsigned char kind = plain_kind[*p];
    if (kind <= PLAIN_OTHER) {
      if (state == 10 && kind == PLAIN_NAME) {
          *to++ = ' ';
      }
      p = copy_run(p, &to);
      state = plain_kind[p[-1]] == PLAIN_NAME ? 9 : 3;
      continue;
    }
    if (kind == PLAIN_WHITE) {
      do p++; while (plain_kind[*p] == PLAIN_WHITE);
      if (state != 3) state = 10;
      continue;
    }
    if (kind == PLAIN_COLON) {
      state = 3;
      *to++ = static_cast<char>(*p++);
      continue;
    }
    if (kind != PLAIN_NEWLINE) return nullptr;
    *to++ = '\n';
    *next = p + 1;
    return to;
  }
}

}  // namespace

struct scrub_saved {
  machine state;
  std::string out_string;
  bool has_out_string;
};

void scrub_begin() {
  memset(lex, 0, sizeof lex);
  lex[static_cast<unsigned char>(' ')] = LEX_WHITE;
  lex[static_cast<unsigned char>('\t')] = LEX_WHITE;
  lex[static_cast<unsigned char>('\r')] = LEX_WHITE;
  lex[static_cast<unsigned char>('\n')] = LEX_NEWLINE;
  lex[static_cast<unsigned char>(':')] = LEX_COLON;
  lex[static_cast<unsigned char>('"')] = LEX_STRING_QUOTE;
  lex[static_cast<unsigned char>('\'')] = LEX_ONE_CHAR_QUOTE;
  for (const char* p = "$._ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789"; *p; p++)
    lex[static_cast<unsigned char>(*p)] = LEX_SYMBOL;
  for (int c = 128; c < 256; c++) lex[c] = LEX_SYMBOL;
  for (const char* p = comment_chars; *p; p++)
    lex[static_cast<unsigned char>(*p)] = LEX_COMMENT_START;
  for (const char* p = line_comment_chars; *p; p++)
    lex[static_cast<unsigned char>(*p)] = LEX_LINE_COMMENT_START;
  for (const char* p = line_separator_chars; *p; p++)
    lex[static_cast<unsigned char>(*p)] = LEX_LINE_SEPARATOR;
  if (lex[static_cast<unsigned char>('/')] == 0) lex[static_cast<unsigned char>('/')] = LEX_TWO_CHAR_COMMENT_START;
  for (int c = 0; c < 256; c++) {
    switch (lex[c]) {
      case LEX_SYMBOL: plain_kind[c] = PLAIN_NAME; break;
      case LEX_OTHER: plain_kind[c] = c == '\\' ? PLAIN_STOP : PLAIN_OTHER; break;
      case LEX_WHITE: plain_kind[c] = PLAIN_WHITE; break;
      case LEX_COLON: plain_kind[c] = PLAIN_COLON; break;
      case LEX_NEWLINE: plain_kind[c] = PLAIN_NEWLINE; break;
      default: plain_kind[c] = PLAIN_STOP; break;
    }
  }
  asm_assert(plain_kind[static_cast<unsigned char>(block_stop)] == PLAIN_STOP);
}

void scrub_reset() { m = machine(); }

int scrub_escape(int c) {
  switch (c) {
    case 'b': return 8;
    case 'f': return 12;
    case 'n': return 10;
    case 'r': return 13;
    case 't': return 9;
    default: return c;
  }
}

void scrub_saved_deleter::operator()(scrub_saved* p) const { delete p; }

scrub_saved_ptr app_push() {
  scrub_saved_ptr saved(new scrub_saved);
  saved->has_out_string = m.out_string != nullptr;
  if (m.out_string) saved->out_string = m.out_string;
  saved->state = std::move(m);
  m = machine();
  return saved;
}

void app_pop(scrub_saved_ptr saved) {
  m = std::move(saved->state);
  if (m.end - m.pos > block_size) asm_assert(false);
  // The inserted texts are static strings; keep pointing at one.
  if (saved->has_out_string) {
    static std::vector<std::string> kept;
    kept.push_back(saved->out_string);
    m.out_string = kept.back().c_str();
  }
}

size_t scrub_chars(const scrub_source& source, char* out, size_t out_size) {
  constexpr int EOF_ = -1;
  char* to = out;
  char* const limit = out + out_size;
  int c = 0;
  int d = 0;

  if (out_size == 0) return 0;
  if (m.pushback.empty() && m.pos >= m.end && m.end_stage != machine::ending) {
    size_t n = source(m.input.data(), block_size);
    if (n == 0) {
      // When the last call filled its output just as the input ran out,
      // the machine still finishes what the input left open (a string, a
      // line without its newline).
      if (m.state == 0 || m.end_stage == machine::ended) return 0;
      m.end_stage = machine::ending;
      m.pos = m.end = 0;
    } else {
      m.pos = 0;
      m.end = n;
      m.input[n] = block_stop;
      m.end_stage = machine::reading;
    }
  }

  auto get = [&]() -> int {
    if (!m.pushback.empty()) {
      int ch = static_cast<unsigned char>(m.pushback.back());
      m.pushback.pop_back();
      return ch;
    }
    if (m.pos >= m.end) {
      size_t n = m.end_stage == machine::ending ? 0 : source(m.input.data(), block_size);
      if (n == 0) {
        m.pos = m.end = 0;
        m.end_stage = machine::ending;
        return EOF_;
      }
      m.pos = 0;
      m.end = n;
      m.input[n] = block_stop;
      m.end_stage = machine::reading;
    }
    return static_cast<unsigned char>(m.input[m.pos++]);
  };
  // A character just read from the block goes back by stepping back (the
  // same character comes next either way), which keeps the block scans
  // above usable.
  auto unget = [&](int ch) {
    if (m.pushback.empty() && m.pos > 0 && static_cast<unsigned char>(m.input[m.pos - 1]) == ch)
      m.pos--;
    else
      m.pushback.push_back(static_cast<char>(ch));
  };
  // Reads through the end of the line: '\n', or EOF_ at the end of input.
  auto rest_of_line = [&]() -> int {
    for (;;) {
      if (m.pushback.empty() && m.pos < m.end) {
        const char* from = m.input.data() + m.pos;
        const void* nl = memchr(from, '\n', m.end - m.pos);
        if (nl) {
          m.pos += static_cast<size_t>(static_cast<const char*>(nl) - from) + 1;
          return '\n';
        }
        m.pos = m.end;
      }
      int ch = get();
      if (ch == EOF_ || ch == '\n') return ch;
    }
  };

// Output one character; a full output ends the call with the state kept.
#define PUT(ch)                       \
  do {                                \
    *to++ = static_cast<char>(ch);    \
    if (to >= limit) goto done;       \
  } while (0)

  for (;;) {
    if (m.state == 0 && m.pushback.empty() && m.pending_newlines == 0 && m.pos < m.end) {
      // Most lines are plain: each whole line in one go, while they last.
      unsigned char* base = reinterpret_cast<unsigned char*>(m.input.data());
      const unsigned char* p = base + m.pos;
      // A plain line never writes more than it reads: the lines that end
      // before the fence fit in the output with one copy's overrun.  The
      // fence is a stop byte put in for the while, unless the block's own
      // stop byte comes first.
      ptrdiff_t room = limit - to - static_cast<ptrdiff_t>(short_run + 1);
      if (room > 0) {
        unsigned char* fence = m.end - m.pos > static_cast<size_t>(room) ? base + m.pos + room : nullptr;
        unsigned char fenced = 0;
        if (fence) {
          fenced = *fence;
          *fence = static_cast<unsigned char>(block_stop);
        }
        while (char* end = plain_line(p, to, &p)) to = end;
        if (fence) *fence = fenced;
      }
      m.pos = static_cast<size_t>(p - base);
      if (to >= limit) goto done;
      // The machine goes on with the line that is not plain, in state 0.
    }
    switch (m.state) {
      case -1:
        if (!m.out_string || !*m.out_string) {
          m.state = m.old_state;
          m.old_state = 3;
          continue;
        }
        c = static_cast<unsigned char>(*m.out_string++);
        if (!*m.out_string) {
          m.state = m.old_state;
          m.old_state = 3;
        }
        PUT(c);
        continue;

      case -2:
        for (;;) {
          c = get();
          if (c == EOF_) {
            asm_warning("end of file in comment");
            goto end_closed;
          }
          if (c == '\n') {
            PUT('\n');
            continue;
          }
          if (c == '*') {
            do c = get(); while (c == '*');
            if (c == '/') break;
            if (c == EOF_) {
              asm_warning("end of file in comment");
              goto end_closed;
            }
            if (c == '\n') PUT('\n');
          }
        }
        m.state = m.old_state;
        unget(' ');
        continue;

      case 4:
        c = get();
        if (c == EOF_) goto end_closed;
        if (c >= '0' && c <= '9') {
          PUT(c);
          continue;
        }
        while (c != EOF_ && lex[c] == LEX_WHITE) c = get();
        if (c == '"') {
          unget(c);
          m.state = -1;
          m.old_state = 7;
          m.out_string = "\t.appfile ";
          PUT('\n');
          continue;
        }
        while (c != EOF_ && c != '\n') c = get();
        m.state = 0;
        PUT('\n');
        if (c == EOF_) goto end_closed;
        continue;

      case 5:
        c = get();
        if (c == EOF_) {
          asm_warning("end of file in string; inserted '\"'");
          unget('\n');
          m.state = m.old_state;
          PUT('"');
          continue;
        }
        if (c == '"') {
          m.state = m.old_state;
          PUT(c);
        } else if (c == '\\') {
          m.state = 6;
          PUT(c);
        } else {
          PUT(c);
        }
        continue;

      case 6:
        m.state = 5;
        c = get();
        if (c == '\n') {
          // A line continued inside a string becomes the escape \n (its
          // backslash is already out); the newline comes out later so the
          // line count stays right.
          unget('n');
          m.pending_newlines++;
          continue;
        } else if (c == EOF_) {
          asm_warning("end of file in string; '\"' inserted");
          PUT('"');
        } else {
          PUT(c);
        }
        continue;

      case 7:
        c = get();
        if (c == EOF_) goto end_closed;
        m.state = 5;
        m.old_state = 8;
        PUT(c);
        continue;

      case 8:
        do c = get(); while (c != EOF_ && c != '\n');
        if (c == EOF_) goto end_closed;
        m.state = 0;
        PUT('\n');
        continue;

      default:
        break;
    }

    // States 0-3 and 9-11.
    if ((m.state == 2 || m.state == 3 || m.state == 9 || m.state == 11) && m.pushback.empty() &&
        m.pos < m.end && lex[static_cast<unsigned char>(m.input[m.pos])] <= LEX_SYMBOL) {
      // A run of name and other plain characters comes out as it stands;
      // only states 3 and 9 follow it (a name character leaves 9, any
      // other 3), the rest keep theirs.
      const unsigned char* from = reinterpret_cast<const unsigned char*>(m.input.data()) + m.pos;
      const unsigned char* stop = reinterpret_cast<const unsigned char*>(m.input.data()) + m.end;
      const unsigned char* p = from;
      size_t room = static_cast<size_t>(limit - to);
      if (static_cast<size_t>(stop - p) > room) stop = p + room;
      while (p < stop && lex[*p] <= LEX_SYMBOL) p++;
      size_t n = static_cast<size_t>(p - from);
      memcpy(to, from, n);
      to += n;
      m.pos += n;
      if (m.state == 3 || m.state == 9) m.state = lex[p[-1]] == LEX_SYMBOL ? 9 : 3;
      if (to >= limit) goto done;
      continue;
    }
    c = get();
    if (c == EOF_) {
      if (m.state != 0) {
        asm_warning("end of file not at end of a line; newline inserted");
        m.state = 0;
        PUT('\n');
      }
      goto end_closed;
    }

  recycle:
    switch (lex[c]) {
      case LEX_WHITE:
        do d = get(); while (d != EOF_ && lex[d] == LEX_WHITE);
        if (d == EOF_) goto end_closed;
        if (m.state == 0) {
          m.state = 1;
          unget(d);
          PUT(' ');
          continue;
        }
        if (lex[d] == LEX_COMMENT_START || d == '/' || lex[d] == LEX_LINE_SEPARATOR ||
            lex[d] == LEX_INLINE_SEPARATOR) {
          c = d;
          goto recycle;
        }
        if ((m.state == 2 || m.state == 11) && lex[d] == LEX_COLON) {
          m.state = 1;
          PUT(d);
          continue;
        }
        switch (m.state) {
          case 1:
          case 3:
            c = d;
            goto recycle;
          case 2:
            m.state = 3;
            unget(d);
            PUT(' ');
            continue;
          case 9:
          case 10:
            m.state = 10;
            c = d;
            goto recycle;
          case 11:
            unget(d);
            m.state = 3;
            PUT(' ');
            continue;
          default:
            asm_fatal("Case value %ld unexpected at line %d of file \"%s\"\n",
                      static_cast<long>(m.state), __LINE__, __FILE__);
        }

      case LEX_INLINE_SEPARATOR:
        m.state = 1;
        PUT(c);
        continue;

      case LEX_LINE_SEPARATOR:
        m.state = 0;
        PUT(c);
        continue;

      case LEX_NEWLINE:
        if (m.pending_newlines > 0) {
          m.pending_newlines--;
          unget(c);
        }
        m.state = 0;
        PUT(c);
        continue;

      case LEX_COLON:
        if (m.state == 9 || m.state == 10)
          m.state = 3;
        else if (m.state != 3)
          m.state = 1;
        PUT(c);
        continue;

      case LEX_LINE_COMMENT_START:
        if (m.state == 0 || m.state == 1) {
          int first = c;
          do d = get(); while (d != EOF_ && lex[d] == LEX_WHITE);
          if (d == EOF_) {
            asm_warning("end of file in comment; newline inserted");
            m.state = 0;
            PUT('\n');
            continue;
          }
          if (d >= '0' && d <= '9' && m.state == 0 && first == '#') {
            // A line marker: "# 25 \"file\"".
            unget(d);
            m.state = -1;
            m.old_state = 4;
            m.out_string = ".appline ";
            PUT('\t');
            continue;
          }
          if (d != EOF_ && d != '\n') d = rest_of_line();
          if (d == EOF_) asm_warning("end of file in comment; newline inserted");
          m.state = 0;
          PUT('\n');
          continue;
        }
        if (!is_comment_char(c)) goto other;
        [[fallthrough]];

      case LEX_COMMENT_START:
        d = rest_of_line();
        if (d == EOF_) asm_warning("end of file in comment; newline inserted");
        m.state = 0;
        PUT('\n');
        continue;

      case LEX_TWO_CHAR_COMMENT_START:
        d = get();
        if (d == '*') {
          for (;;) {
            d = get();
            if (d == EOF_) {
              asm_warning("end of file in multiline comment");
              break;
            }
            if (d == '\n') {
              m.pending_newlines++;
              continue;
            }
            if (d == '*') {
              do {
                d = get();
                if (d == '\n') m.pending_newlines++;
              } while (d == '*');
              if (d == '/') break;
              if (d == EOF_) {
                asm_warning("end of file in multiline comment");
                break;
              }
            }
          }
          // The whole comment counts as one white-space character.
          c = ' ';
          goto recycle;
        }
        if (d != EOF_) unget(d);
        if (m.state == 9 || m.state == 10) m.state = 3;
        PUT(c);
        continue;

      case LEX_STRING_QUOTE:
        if (m.state == 10) {
          unget(c);
          m.state = 3;
          PUT(' ');
          continue;
        }
        if (m.state == 9)
          m.old_state = 3;
        else
          m.old_state = m.state;
        m.state = 5;
        PUT(c);
        continue;

      case LEX_ONE_CHAR_QUOTE: {
        if (m.state == 10) {
          unget(c);
          m.state = 3;
          PUT(' ');
          continue;
        }
        d = get();
        if (d == EOF_) {
          asm_warning("end of file after a one-character quote; \\0 inserted");
          d = 0;
        } else if (d == '\\') {
          int e = get();
          if (e == EOF_) {
            asm_warning("end of file in escape character");
            d = '\\';
          } else {
            d = scrub_escape(e);
          }
        }
        snprintf(m.number_text, sizeof m.number_text, "%d", d & 0xff);
        int e = get();
        if (e != '\'' && e != EOF_) unget(e);
        if (m.number_text[1] != '\0') {
          m.out_string = m.number_text + 1;
          m.old_state = m.state == 9 ? 3 : m.state;
          m.state = -1;
        }
        PUT(m.number_text[0]);
        continue;
      }

      case LEX_SYMBOL:
        if (m.state == 10) {
          unget(c);
          m.state = 3;
          PUT(' ');
          continue;
        }
        if (m.state == 3) m.state = 9;
        goto other;

      default:
      other:
        if (m.state == 0)
          m.state = 11;
        else if (m.state == 1)
          m.state = 2;
        else if (m.state == 9) {
          if (lex[c] != LEX_SYMBOL) m.state = 3;
        } else if (m.state == 10) {
          m.state = 3;
          if (c == '\\') {
            // A backslash may start a macro argument: keep a blank before it.
            unget(c);
            PUT(' ');
            continue;
          }
        }
        PUT(c);
        continue;
    }
  }
#undef PUT

end_closed:
  m.end_stage = machine::ended;
done:
  return static_cast<size_t>(to - out);
}

}  // namespace kymat
