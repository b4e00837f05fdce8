/*
 * Turns the text of linker scripts, MRI scripts, version scripts and defsym expressions into the
 * tokens a parser asks for through yylex. The current mode picks the rule function, which peeks
 * ahead by offset from the buffer's read position, chooses a match, copies its text into yylval
 * and only then advances. Peeking refills the buffer from its stream as needed. The mode, the
 * current buffer and the line count are shared state, changed between tokens by the mode, include
 * and buffer functions. A nested include resumes the text around it when it ends, and
 * scanner_reset releases every buffer still listed and restores the starting state.
 */
#include "vork/scanner.h"

#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "support/alloc.h"
#include "vork/expr.h"
#include "vork/messages.h"
#include "vork/statements.h"
#include "xof/error.h"

namespace vork {

// Filled in by the rule functions before yylex returns; the next token overwrites it, so a value
// needed longer has to be copied out first.
token_value yylval;
unsigned scanner_line = 1;
const char *scanner_file_name = nullptr;

namespace {

[[noreturn]] void yy_fatal(const char *message) {
  std::fprintf(stderr, "%s\n", message);
  exit_with_cleanup(2);
}

// Every buffer made stays listed so scanner_reset can free it, and the
// streams of included files are the scanner's to close.
// (Held through pointers that are never destroyed, so buffers stay
// reachable until the program's very end.)
std::vector<yy_buffer *> &all_buffers = *new std::vector<yy_buffer *>;
std::vector<FILE *> &included_streams = *new std::vector<FILE *>;

// The record comes zeroed, so a buffer made from a string has no stream and fill_from_stream
// false, which makes yy_peek report the end instead of trying to read.
yy_buffer *new_buffer_record() {
  auto *b = static_cast<yy_buffer *>(calloc_or_exit(1, sizeof(yy_buffer)));
  all_buffers.push_back(b);
  return b;
}

// Appends after the bytes already held, so the caller must have left room for maximum bytes. A
// short count is normal at the end of a file; ferror tells a real read error from that.
size_t scanner_read_input(yy_buffer *buffer, size_t maximum) {
  if (!buffer->stream) return 0;
  size_t n = std::fread(buffer->text + buffer->held, 1, maximum, buffer->stream);
  if (n < maximum && std::ferror(buffer->stream))
    report_message("%F%P: read in flex scanner failed\n");
  return n;
}

}  // namespace

// ---------------------------------------------------------------------------
// Buffers

void yy_init_buffer(yy_buffer *buffer, FILE *stream) {
  // Flushing also clears status, so a buffer that had reached its end can be read again from the
  // new stream.
  yy_flush_buffer(buffer);
  buffer->stream = stream;
  buffer->fill_from_stream = true;
  buffer->interactive = stream ? isatty(fileno(stream)) > 0 : false;
}

// Drops unread text without touching the stream, so whatever was already read from the file is
// lost to the scanner.
void yy_flush_buffer(yy_buffer *buffer) {
  buffer->held = 0;
  buffer->pos = 0;
  buffer->text[0] = buffer->text[1] = '\0';
  buffer->at_beginning_of_line = true;
  buffer->status = 0;
}

// The two bytes beyond size hold the closing NULs and are never counted in size or held.
yy_buffer *yy_create_buffer(FILE *stream, size_t size) {
  yy_buffer *b = new_buffer_record();
  b->size = size;
  b->text = static_cast<char *>(malloc_or_exit(size + 2));
  b->owns_text = true;
  yy_init_buffer(b, stream);
  return b;
}

// The slot is set to null, not erased, so scanner_reset skips it and does not free the buffer
// twice. The stream is not closed here, and current is not changed, so the buffer must no longer
// be in use.
void yy_delete_buffer(yy_buffer *buffer) {
  if (!buffer) return;
  for (auto &b : all_buffers)
    if (b == buffer) b = nullptr;
  if (buffer->owns_text) std::free(buffer->text);
  std::free(buffer);
}

// Scans the caller's memory in place. The last two bytes must be NUL, or the result is null; for
// "ab" plus two NULs, size is 4 and held becomes 2. The memory stays the caller's and must outlive
// the buffer.
yy_buffer *yy_scan_buffer(char *base, size_t size) {
  if (size < 2 || base[size - 2] != '\0' || base[size - 1] != '\0') return nullptr;
  yy_buffer *b = new_buffer_record();
  b->size = size - 2;
  b->text = base;
  b->held = size - 2;
  b->owns_text = false;
  b->at_beginning_of_line = true;
  b->status = 1;
  return b;
}

yy_buffer *yy_scan_bytes(const char *bytes, size_t length) {
  char *copy = static_cast<char *>(malloc_or_exit(length + 2));
  std::memcpy(copy, bytes, length);
  copy[length] = copy[length + 1] = '\0';
  yy_buffer *b = yy_scan_buffer(copy, length + 2);
  if (!b) yy_fatal("bad buffer in yy_scan_bytes()");
  // yy_scan_buffer marks the text as borrowed, but this copy was allocated here, so ownership is
  // handed to the buffer for it to be freed later.
  b->owns_text = true;
  return b;
}

yy_buffer *yy_scan_string(const char *text) { return yy_scan_bytes(text, std::strlen(text)); }

// Puts a newline before the text and starts reading after it. For "abc", held is 4 and pos is 1,
// so the added newline is never scanned or counted, and one character can be pushed back without
// moving the text.
yy_buffer *make_string_buffer(const char *text, size_t length) {
  yy_buffer *b = new_buffer_record();
  b->size = length + 1;
  b->text = static_cast<char *>(malloc_or_exit(length + 3));
  b->text[0] = '\n';
  std::memcpy(b->text + 1, text, length);
  b->text[length + 1] = b->text[length + 2] = '\0';
  b->held = length + 1;
  b->pos = 1;
  b->owns_text = true;
  b->status = 1;
  return b;
}

// Returns the character k places past the read position as 0 to 255, or -1 at the end, without
// consuming anything. A refill may move or reallocate the text, so callers keep offsets, not
// pointers; offsets stay valid because the unread part moves as a whole.
int yy_peek(yy_buffer *b, size_t k) {
  while (b->pos + k >= b->held) {
    if (!b->fill_from_stream || !b->stream || b->status == 2) return -1;
    if (b->pos > 0) {
      std::memmove(b->text, b->text + b->pos, b->held - b->pos);
      b->held -= b->pos;
      b->pos = 0;
    }
    // Still full after the shift means one token's lookahead fills the whole buffer, so it has to
    // grow. Doubling is used unless it would wrap around, and then an eighth is added.
    if (b->held == b->size) {
      if (!b->owns_text) yy_fatal("fatal error - scanner input buffer overflow");
      size_t grown = b->size * 2 > b->size ? b->size * 2 : b->size + b->size / 8;
      b->text = static_cast<char *>(realloc_or_exit(b->text, grown + 2));
      b->size = grown;
    }
    // There is at least one free byte here, so a read of 0 can only mean the stream has no more to
    // give. Status 2 then stops later peeks from reading again.
    size_t room = b->size - b->held;
    size_t n = scanner_read_input(b, room < YY_READ_SIZE ? room : YY_READ_SIZE);
    if (n == 0) {
      b->status = 2;
      return -1;
    }
    b->status = 1;
    b->held += n;
    b->text[b->held] = b->text[b->held + 1] = '\0';
  }
  return static_cast<unsigned char>(b->text[b->pos + k]);
}

// count must not exceed what has been peeked: yy_peek subtracts pos from held, both unsigned, when
// it shifts the text.
void yy_advance(yy_buffer *b, size_t count) { b->pos += count; }

void yy_push_back(yy_buffer *b, char c) {
  // With nothing consumed there is no free byte in front, so the text slides to the far end. With
  // size 8 and held 5, it moves up by 3, pos becomes 3, held becomes 8, and the character lands at
  // index 2.
  if (b->pos == 0) {
    size_t room = b->size - b->held;
    if (room == 0) yy_fatal("flex scanner push-back overflow");
    std::memmove(b->text + room, b->text, b->held);
    b->pos = room;
    b->held = b->size;
  }
  b->text[--b->pos] = c;
}

// ---------------------------------------------------------------------------
// The scanner

namespace {

constexpr int MAX_INCLUDE_DEPTH = 10;

// buffer and line belong to the text that was interrupted, while name belongs to the text being
// entered. scan_end_of_input therefore takes the name from one entry lower than the other two.
struct include_entry {
  yy_buffer *buffer;
  unsigned line;
  const char *name;
};

include_entry include_stack[MAX_INCLUDE_DEPTH];
int include_depth = 0;
yy_buffer *current = nullptr;
// True once a buffer has been chosen; until then the first yylex call that needs text falls back
// to stdin.
bool set_up = false;
scanner_mode mode = initial_mode;
std::vector<scanner_mode> mode_stack;
// Counts the braces open inside a version node, not counting the node's own.
int vers_node_depth = 0;

// One bit per mode, at the position of the mode's number, so a rule can test a keyword with 1u <<
// mode.
enum : unsigned {
  M_S = 1u << script_mode,
  M_E = 1u << expression_mode,
  M_B = 1u << script_or_expression_mode,
  M_M = 1u << mri_mode,
};

// A word is a keyword only in the modes whose bits are set; elsewhere it is an ordinary name. MAX,
// for example, is a name in script_mode and a keyword in expression_mode.
struct keyword {
  int token;
  unsigned modes;
};

// Built on the first call. The string_view keys point at string literals, which live as long as
// the program, so the table needs no copies.
const std::unordered_map<std::string_view, keyword> &keywords() {
  static const std::unordered_map<std::string_view, keyword> table = [] {
    std::unordered_map<std::string_view, keyword> t;
    const unsigned sb = M_S | M_B, seb = M_S | M_E | M_B, eb = M_E | M_B;
    struct row {
      const char *text;
      int token;
      unsigned modes;
    };
    static const row rows[] = {
        {"MEMORY", MEMORY, sb}, {"ORIGIN", ORIGIN, sb}, {"VERSION", VERSIONK, sb},
        {"LENGTH", LENGTH, sb}, {"ENTRY", ENTRY, sb}, {"EXTERN", EXTERN, sb | M_M},
        {"MAP", MAP, sb}, {"TARGET", TARGET_K, sb}, {"SEARCH_DIR", SEARCH_DIR, sb},
        {"OUTPUT", OUTPUT, sb}, {"INPUT", INPUT, sb},
        {"CREATE_OBJECT_SYMBOLS", CREATE_OBJECT_SYMBOLS, sb},
        {"CONSTRUCTORS", CONSTRUCTORS, sb},
        {"FORCE_COMMON_ALLOCATION", FORCE_COMMON_ALLOCATION, sb},
        {"INHIBIT_COMMON_ALLOCATION", INHIBIT_COMMON_ALLOCATION, sb},
        {"SECTIONS", SECTIONS, sb}, {"FILL", FILL, sb}, {"STARTUP", STARTUP, sb},
        {"OUTPUT_FORMAT", OUTPUT_FORMAT, sb}, {"OUTPUT_ARCH", OUTPUT_ARCH, sb},
        {"HLL", HLL, sb}, {"SYSLIB", SYSLIB, sb}, {"FLOAT", FLOAT, sb}, {"QUAD", QUAD, sb},
        {"SQUAD", SQUAD, sb}, {"LONG", LONG, sb}, {"SHORT", SHORT, sb}, {"BYTE", BYTE, sb},
        {"NOFLOAT", NOFLOAT, sb}, {"OVERLAY", OVERLAY, seb}, {"SORT", SORT, sb},
        {"INCLUDE", INCLUDE, sb}, {"PHDRS", PHDRS, sb}, {"o", ORIGIN, sb},
        {"org", ORIGIN, sb}, {"l", LENGTH, sb}, {"len", LENGTH, sb},
        {"BLOCK", BLOCK, seb}, {"BIND", BIND, seb}, {"ALIGN", ALIGN_K, seb | M_M},
        {"DATA_SEGMENT_ALIGN", DATA_SEGMENT_ALIGN, seb},
        {"DATA_SEGMENT_END", DATA_SEGMENT_END, seb}, {"ADDR", ADDR, seb},
        {"LOADADDR", LOADADDR, seb}, {"NEXT", NEXT, seb},
        {"sizeof_headers", SIZEOF_HEADERS, seb}, {"SIZEOF_HEADERS", SIZEOF_HEADERS, seb},
        {"SIZEOF", SIZEOF, seb}, {"GROUP", GROUP, seb}, {"DEFINED", DEFINED, seb},
        {"NOCROSSREFS", NOCROSSREFS, seb}, {"NOLOAD", NOLOAD, seb}, {"DSECT", DSECT, seb},
        {"COPY", COPY, seb}, {"INFO", INFO, seb}, {"AT", AT, seb},
        {"SUBALIGN", SUBALIGN, seb}, {"PROVIDE", PROVIDE, seb}, {"KEEP", KEEP, seb},
        {"EXCLUDE_FILE", EXCLUDE_FILE, seb}, {"ABSOLUTE", ABSOLUTE, seb | M_M},
        {"absolute", ABSOLUTE, seb | M_M}, {"MAX", MAX_K, eb}, {"MIN", MIN_K, eb},
        {"ASSERT", ASSERT_K, eb},
        // MRI keywords, upper and lower case.
        {"END", ENDWORD, M_M}, {"end", ENDWORD, M_M}, {"ALIGNMOD", ALIGNMOD, M_M},
        {"alignmod", ALIGNMOD, M_M}, {"align", ALIGN_K, M_M}, {"CHIP", CHIP, M_M},
        {"chip", CHIP, M_M}, {"BASE", BASE, M_M}, {"base", BASE, M_M}, {"ALIAS", ALIAS, M_M},
        {"alias", ALIAS, M_M}, {"TRUNCATE", TRUNCATE, M_M}, {"truncate", TRUNCATE, M_M},
        {"LOAD", LOAD, M_M}, {"load", LOAD, M_M}, {"PUBLIC", PUBLIC, M_M},
        {"public", PUBLIC, M_M}, {"ORDER", ORDER, M_M}, {"order", ORDER, M_M},
        {"NAME", NAMEWORD, M_M}, {"name", NAMEWORD, M_M}, {"FORMAT", FORMAT, M_M},
        {"format", FORMAT, M_M}, {"CASE", CASE, M_M}, {"case", CASE, M_M},
        {"START", START, M_M}, {"start", START, M_M}, {"SECT", SECT, M_M},
        {"sect", SECT, M_M}, {"extern", EXTERN, M_M},
    };
    for (const row &r : rows) t.emplace(r.text, keyword{r.token, r.modes});
    return t;
  }();
  return table;
}

int P(size_t k) { return yy_peek(current, k); }

bool is_letter(int c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool is_digit(int c) { return c >= '0' && c <= '9'; }
bool is_hex(int c) { return is_digit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }
// The c > 0 test here and in the predicates below keeps out the end value -1 and also NUL, for
// which strchr would match the string's own terminator. run_length relies on this to stop at the
// end of input.
bool is_name_start(int c) { return c > 0 && (is_letter(c) || std::strchr("_./\\$~", c)); }
bool is_symbol_char(int c) { return is_name_start(c) || is_digit(c); }
bool is_file_char(int c) {
  return c > 0 && (is_letter(c) || is_digit(c) || std::strchr("_./\\$~-+=:[],", c));
}
bool is_mri_char(int c) { return is_file_char(c) && c != ',' && c != '='; }
bool is_wild_char(int c) { return is_file_char(c) || c == '?' || c == '*'; }
bool is_tag_start(int c) { return c > 0 && (is_letter(c) || std::strchr(".$_", c)); }
bool is_tag_char(int c) { return c > 0 && (is_letter(c) || is_digit(c) || std::strchr("._", c)); }
bool is_vers_first(int c) { return c > 0 && (is_letter(c) || std::strchr("*?.$_[]-!^\\", c)); }
bool is_vers_char(int c) { return is_vers_first(c) || is_digit(c); }
bool is_blank(int c) { return c == ' ' || c == '\t' || c == '\r'; }

// Returns the offset where the run stops, counted from the read position, not the number of
// characters matched. Starting at 1 after checking the first character thus gives the whole
// token's length.
template <typename Pred>
size_t run_length(size_t from, Pred pred) {
  size_t k = from;
  while (pred(P(k))) ++k;
  return k;
}

// Reads through P because the characters may not be contiguous with an earlier pointer after a
// refill. Call it before the token is consumed.
std::string text_at(size_t from, size_t length) {
  std::string s;
  s.reserve(length);
  for (size_t k = 0; k < length; ++k) s += char(P(from + k));
  return s;
}

// The token text's value; *wide is set when it needs more than 32 bits.
uint32_t read_number(const std::string &text, int base, bool *wide) {
  size_t i = 0;
  if (base == 0) {
    if (text.size() > 1 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X') &&
        text.size() > 2 && is_hex(text[2])) {
      base = 16;
      i = 2;
    } else {
      // A leading 0 means octal, so 010 is 8, and 08 stops at the 8 and gives 0.
      base = text[0] == '0' ? 8 : 10;
    }
  } else if (base == 16 && text.size() > 2 && text[0] == '0' &&
             (text[1] == 'x' || text[1] == 'X') && is_hex(text[2])) {
    i = 2;
  }
  uint64_t value = 0;
  for (; i < text.size(); ++i) {
    int c = text[i], d;
    if (is_digit(c)) d = c - '0';
    else if (c >= 'a' && c <= 'z') d = c - 'a' + 10;
    else if (c >= 'A' && c <= 'Z') d = c - 'A' + 10;
    else break;
    // Stopping at a digit too large for the base also drops a trailing base letter: 1010b in base
    // 2 stops at b, worth 11, and gives 10.
    if (d >= base) break;
    value = value * uint64_t(base) + uint64_t(d);
    // Pinning the value at 2^32 keeps a long digit string from overflowing 64 bits while still
    // marking it as wide. The returned low 32 bits are then 0, as for 1FFFFFFFF in base 16.
    if (value > 0xffffffffu) value = 0x100000000u;
  }
  if (value > 0xffffffffu) *wide = true;
  return uint32_t(value);
}

struct number_match {
  size_t length = 0;
  uint32_t value = 0;
  const char *digits = nullptr;
  bool wide = false;  // the value needs more than the target's 32 bits
};

// Must run before finish, since the text of a wide number is read from the current position. That
// text is the whole token, with its prefix and suffix, so the caller can evaluate it again.
void take_number(const number_match &m) {
  yylval.integer = m.value;
  yylval.digits = m.digits;
  yylval.wide = m.wide ? statement_strdup(text_at(0, m.length).c_str()) : nullptr;
}

// Rule 5: $hex, 0xhex or decimal digits, then an optional K or M.
number_match number_rule5() {
  number_match m;
  size_t k, start;
  int base;
  bool keep_digits = false;
  if (P(0) == '$' && is_hex(P(1))) {
    start = 1;
    k = run_length(1, is_hex);
    base = 16;
  } else if (P(0) == '0' && (P(1) == 'x' || P(1) == 'X') && is_hex(P(2))) {
    start = 2;
    k = run_length(2, is_hex);
    base = 16;
    keep_digits = true;
  } else if (is_digit(P(0))) {
    start = 0;
    k = run_length(0, is_digit);
    base = 0;
  } else {
    return m;
  }
  // The prefix is left out here, so base 16 is passed for $ and 0x forms; plain digits pass 0 and
  // let a leading 0 select octal.
  std::string digits = text_at(start, k - start);
  m.value = read_number(digits, base, &m.wide);
  int suffix = P(k);
  if (suffix == 'K' || suffix == 'k') {
    // Tested before multiplying, because the 32-bit product wraps: 4194303K still fits, while
    // 4194304K is exactly 2^32 and gives 0 with wide set.
    if (m.value > 0xffffffffu / 1024) m.wide = true;
    m.value *= 1024;
    ++k;
  } else if (suffix == 'M' || suffix == 'm') {
    if (m.value > 0xffffffffu / 1048576) m.wide = true;
    m.value *= 1048576;
    ++k;
  } else if (keep_digits) {
    // The hex digits are kept as written, leading zeros included, but only without a K or M, since
    // the suffix would make them differ from the value.
    m.digits = statement_strdup(digits.c_str());
  }
  m.length = k;
  return m;
}

// Rule 3: $hex (expression and MRI modes).
number_match number_rule3() {
  number_match m;
  if (P(0) == '$' && is_hex(P(1))) {
    m.length = run_length(1, is_hex);
    m.value = read_number(text_at(1, m.length - 1), 16, &m.wide);
  }
  return m;
}

int suffix_base(int c) {
  switch (c) {
    case 'B': case 'b': return 2;
    case 'H': case 'h': case 'X': case 'x': return 16;
    case 'O': case 'o': return 8;
    case 'D': case 'd': return 10;
    default: return 0;
  }
}

// Rule 4: a digit, hex digits and a base letter (expression and MRI modes).
number_match number_rule4() {
  number_match m;
  if (!is_digit(P(0))) return m;
  size_t j = run_length(1, is_hex);
  size_t end = 0;
  // H, X and O are not hex digits, so the run stops right at them. B and D are, so the run
  // swallows them and the loop below steps back to the last one. For 101b followed by a semicolon,
  // j is 4, the b is found at 3, and the result is 5 with length 4.
  if (suffix_base(P(j))) {
    end = j + 1;
  } else {
    for (size_t i = j - 1; i >= 1; --i)
      if (suffix_base(P(i))) {
        end = i + 1;
        break;
      }
  }
  if (!end) return m;
  std::string text = text_at(0, end);
  m.length = end;
  m.value = read_number(text, suffix_base(text.back()), &m.wide);
  return m;
}

struct op_match {
  size_t length = 0;
  int token = 0;
};

// The first entry that matches is taken, so <<= has to stand before << and <=. A single-character
// operator uses its own character code as the token.
op_match operator_rule() {
  static const struct {
    const char *text;
    int token;
  } ops[] = {{"<<=", LSHIFTEQ}, {">>=", RSHIFTEQ}, {"||", OROR}, {"==", EQ}, {"!=", NE},
             {">=", GE}, {"<=", LE}, {"<<", LSHIFT}, {">>", RSHIFT}, {"+=", PLUSEQ},
             {"-=", MINUSEQ}, {"*=", MULTEQ}, {"/=", DIVEQ}, {"&=", ANDEQ}, {"|=", OREQ},
             {"&&", ANDAND}};
  for (const auto &op : ops) {
    size_t n = std::strlen(op.text);
    size_t k = 0;
    while (k < n && P(k) == op.text[k]) ++k;
    if (k == n) return {n, op.token};
  }
  int c = P(0);
  if (c > 0 && std::strchr("][>,&|~!?*+-/%<=}{):;(", c)) return {1, c};
  return {};
}

void report_invalid_character(int c, const char *suffix) {
  if (settings.assumed_script) {
    xof_set_error(xof_error_format_not_recognized);
    report_message("%F%s: file not recognized: %E\n",
                   scanner_file_name ? scanner_file_name : "");
  }
  // c is at most 255 here, so the octal form is a backslash and three digits, such as \001, and
  // fits with room to spare.
  char shown[8];
  if (c >= 32 && c < 127)
    std::snprintf(shown, sizeof shown, "%c", c);
  else
    std::snprintf(shown, sizeof shown, "\\%03o", unsigned(c));
  report_message("%P:%S: ignoring invalid character `%s'%s\n", shown, suffix);
}

void skip_comment() {
  yy_advance(current, 2);
  for (;;) {
    int c = P(0);
    if (c < 0) report_message("%F%P: EOF in comment\n");
    yy_advance(current, 1);
    if (c == '\n') ++scanner_line;
    if (c == '*' && P(0) == '/') {
      yy_advance(current, 1);
      return;
    }
  }
}

// Copies the text so the name outlives the buffer. from is an offset from the read position, which
// is why this comes before finish.
int take_name(int token, size_t from, size_t length) {
  std::string text = text_at(from, length);
  yylval.name = statement_strdup(text.c_str());
  return token;
}

int finish(int token, size_t length) {
  yy_advance(current, length);
  yylval.token = token;
  return token;
}

// Returns the offset of the newline or of the end of input; the newline itself is left for the
// caller to count.
size_t rest_of_line(size_t from) {
  size_t k = from;
  for (int c = P(k); c >= 0 && c != '\n'; c = P(++k)) {
  }
  return k;
}

// Quoted name: the length up to the closing quote, 0 when there is none.
size_t quoted_length() {
  size_t k = 1;
  for (int c = P(k); c != '"'; c = P(++k))
    if (c < 0) return 0;
  // Both quotes are counted, so "ab" gives 4 and the name is the n - 2 characters from offset 1.
  // An empty name gives 2, which stays distinct from the 0 for a missing quote.
  return k + 1;
}

// When the outermost pushed text ends, depth reaches 0 and the parser gets 0, so the buffer saved
// in entry 0 is not resumed. After pushing a and then b, the end of b drops depth to 1, takes
// buffer and line from entry 1 and the name a from entry 0, and returns END.
int scan_end_of_input() {
  if (include_depth > 0) --include_depth;
  if (include_depth == 0) return 0;
  current = include_stack[include_depth].buffer;
  scanner_line = include_stack[include_depth].line;
  scanner_file_name = include_stack[include_depth - 1].name;
  yylval.token = END;
  return END;
}

// Script (S), expression (E) and script-or-expression (B) modes.
int scan_script_like(bool *again) {
  int c = P(0);
  if (c == '/' && P(1) == '*') {
    skip_comment();
    *again = true;
    return 0;
  }
  if (c == '"') {
    if (size_t n = quoted_length()) {
      take_name(NAME, 1, n - 2);
      return finish(NAME, n);
    }
  }
  if (c == '\n') {
    ++scanner_line;
    yy_advance(current, 1);
    *again = true;
    return 0;
  }
  if (is_blank(c)) {
    yy_advance(current, 1);
    *again = true;
    return 0;
  }
  bool expr = mode == expression_mode;
  // Candidates in rule order; the longest wins, the earliest on a tie.
  number_match num;
  // For 0x10, rule 4 sees only 0x, length 2, and rule 5 wins with 4; for 10H, rule 4 wins with 3
  // against 2. Comparing with > keeps the earlier rule on a tie.
  if (expr) {
    number_match r3 = number_rule3(), r4 = number_rule4();
    num = r3;
    if (r4.length > num.length) num = r4;
  }
  number_match r5 = number_rule5();
  if (r5.length > num.length) num = r5;
  op_match op = operator_rule();
  size_t name_len = 0, lname_len = 0;
  // Here a name may start with a digit or a wildcard. A lone * ties with the operator and stays an
  // operator, *.o is longer and becomes a name, and 12 ties with the number and stays a number.
  if (mode == script_mode) {
    name_len = run_length(0, is_wild_char);
  } else {
    if (is_name_start(c)) name_len = run_length(1, is_file_char);
    if (c == '-' && P(1) == 'l' && is_file_char(P(2))) lname_len = run_length(2, is_file_char);
  }
  int kw_token = 0;
  if (name_len) {
    std::string word = text_at(0, name_len);
    auto it = keywords().find(word);
    if (it != keywords().end() && (it->second.modes & (1u << mode))) kw_token = it->second.token;
  }
  size_t best = num.length;
  if (op.length > best) best = op.length;
  if (name_len > best) best = name_len;
  if (lname_len > best) best = lname_len;
  if (best == 0) {
    yy_advance(current, 1);
    report_invalid_character(c, mode == script_mode ? " in script" : " in expression");
    *again = true;
    return 0;
  }
  // The order of these tests settles ties: number, operator, keyword, plain name, then -l name,
  // whose -l is dropped from the value.
  if (num.length == best) {
    take_number(num);
    return finish(INT, best);
  }
  if (op.length == best) return finish(op.token, best);
  if (name_len == best) {
    if (kw_token) return finish(kw_token, best);
    take_name(NAME, 0, best);
    return finish(NAME, best);
  }
  take_name(LNAME, 2, best - 2);
  return finish(LNAME, best);
}

// Names exclude = + and -, so a=b+4 splits into five tokens. Names are tried before numbers, so
// $1F is a name here, not a hex value.
int scan_defsym(bool *again) {
  int c = P(0);
  if (c == '-' || c == '+' || c == '=') return finish(c, 1);
  if (is_name_start(c)) {
    size_t n = run_length(1, is_symbol_char);
    take_name(NAME, 0, n);
    return finish(NAME, n);
  }
  number_match num = number_rule5();
  if (num.length) {
    take_number(num);
    return finish(INT, num.length);
  }
  yy_advance(current, 1);
  if (c == '\n')
    std::fputc(c, stdout);
  else
    report_invalid_character(c, " in expression");
  *again = true;
  return 0;
}

// Line ends are tokens in this mode. A # line is consumed with its newline and yields no token,
// while a comment opened by * or ; leaves its newline to come out as NEWLINE.
int scan_mri(bool *again) {
  int c = P(0);
  if (c == '\n') {
    // Counted here, so messages about the next command name its line.
    ++scanner_line;
    return finish(NEWLINE, 1);
  }
  if (c == '#') {
    size_t n = rest_of_line(1);
    if (P(n) == '\n') {
      ++n;
      ++scanner_line;
    }
    yy_advance(current, n);
    *again = true;
    return 0;
  }
  if (is_blank(c)) {
    yy_advance(current, 1);
    *again = true;
    return 0;
  }
  number_match num = number_rule3(), r4 = number_rule4(), r5 = number_rule5();
  if (r4.length > num.length) num = r4;
  if (r5.length > num.length) num = r5;
  op_match op = operator_rule();
  // An operator wins a tie, so a * or ; with nothing after it on the line is returned as an
  // operator; with more text the comment is longer and is skipped.
  size_t comment_len = (c == '*' || c == ';') ? rest_of_line(1) : 0;
  size_t name_len = is_name_start(c) ? run_length(1, is_mri_char) : 0;
  size_t list_len = 0;
  if ((P(0) == 'L' && P(1) == 'I' && P(2) == 'S' && P(3) == 'T') ||
      (P(0) == 'l' && P(1) == 'i' && P(2) == 's' && P(3) == 't'))
    list_len = rest_of_line(4);
  int kw_token = 0;
  if (name_len) {
    auto it = keywords().find(text_at(0, name_len));
    if (it != keywords().end() && (it->second.modes & M_M)) kw_token = it->second.token;
  }
  size_t best = num.length;
  for (size_t n : {op.length, comment_len, list_len, name_len})
    if (n > best) best = n;
  if (best == 0) {
    yy_advance(current, 1);
    report_invalid_character(c, " in script");
    *again = true;
    return 0;
  }
  if (num.length == best) {
    take_number(num);
    return finish(INT, best);
  }
  if (op.length == best) return finish(op.token, best);
  if (name_len == best && kw_token) return finish(kw_token, best);
  if (comment_len == best) {
    yy_advance(current, best);
    *again = true;
    return 0;
  }
  // The match covers the rest of the line, so whatever follows LIST is dropped, and a longer word
  // that begins with LIST is taken the same way.
  if (list_len == best) return finish(LIST, best);
  take_name(NAME, 0, best);
  return finish(NAME, best);
}

// Braces drive the mode: the first { enters version_script_mode, the next enters
// version_node_mode, and deeper ones only raise the depth. In a node holding extern "C" { a; },
// the inner } brings the depth from 1 to 0, and the node's own } takes it to -1 and returns to
// version_script_mode.
int scan_version(bool *again) {
  int c = P(0);
  if (c == '/' && P(1) == '*') {
    skip_comment();
    *again = true;
    return 0;
  }
  if (mode == version_node_mode && c == '"') {
    if (size_t n = quoted_length()) {
      take_name(NAME, 1, n - 2);
      return finish(NAME, n);
    }
  }
  if (mode != version_start_mode && (c == ',' || c == ';' || c == ':')) return finish(c, 1);
  if (mode == version_node_mode && is_vers_first(c)) {
    size_t n = run_length(1, is_vers_char);
    std::string word = text_at(0, n);
    if (word == "global") return finish(GLOBAL, n);
    if (word == "local") return finish(LOCAL, n);
    if (word == "extern") return finish(EXTERN, n);
    take_name(VERS_IDENTIFIER, 0, n);
    return finish(VERS_IDENTIFIER, n);
  }
  if (mode == version_script_mode && is_tag_start(c)) {
    size_t n = run_length(1, is_tag_char);
    take_name(VERS_TAG, 0, n);
    return finish(VERS_TAG, n);
  }
  if (c == '{') {
    if (mode == version_start_mode) {
      mode = version_script_mode;
    } else if (mode == version_script_mode) {
      mode = version_node_mode;
      vers_node_depth = 0;
    } else {
      ++vers_node_depth;
    }
    return finish('{', 1);
  }
  if (c == '}' && mode != version_start_mode) {
    if (mode == version_node_mode && --vers_node_depth < 0) mode = version_script_mode;
    return finish('}', 1);
  }
  yy_advance(current, 1);
  *again = true;
  if (c == '\n') {
    ++scanner_line;
  } else if (c == '#') {
    // The # is already consumed; the newline stays, so the next pass counts the line.
    size_t n = rest_of_line(0);
    yy_advance(current, n);
  } else if (!is_blank(c)) {
    report_invalid_character(c, " in script");
  }
  return 0;
}

}  // namespace

// A pending parser_input is returned first, as a token that tells the parser which kind of input
// follows. It is cleared at once, so it is seen a single time and no text is consumed for it.
int yylex() {
  if (settings.parser_input) {
    int input = settings.parser_input;
    settings.parser_input = input_none;
    switch (input) {
      case input_script: return yylval.token = INPUT_SCRIPT;
      case input_mri_script: return yylval.token = INPUT_MRI_SCRIPT;
      case input_version_script: return yylval.token = INPUT_VERSION_SCRIPT;
      case input_defsym: return yylval.token = INPUT_DEFSYM;
      default: abort_link("vorklex", 139, "yylex");
    }
  }
  if (!set_up) {
    set_up = true;
    current = yy_create_buffer(stdin, YY_BUF_SIZE);
  }
  for (;;) {
    if (P(0) < 0) return scan_end_of_input();
    bool again = false;
    int token;
    switch (mode) {
      case script_mode:
      case expression_mode:
      case script_or_expression_mode:
        token = scan_script_like(&again);
        break;
      case defsym_mode:
        token = scan_defsym(&again);
        break;
      case mri_mode:
        token = scan_mri(&again);
        break;
      case version_start_mode:
      case version_script_mode:
      case version_node_mode:
        token = scan_version(&again);
        break;
      default:
        // A mode without rules of its own copies its input to stdout and yields no token.
        std::fputc(P(0), stdout);
        yy_advance(current, 1);
        again = true;
        token = 0;
        break;
    }
    if (!again) return token;
  }
}

namespace {
// Entering takes effect at the next token, since characters already peeked are still unscanned.
// scan_version changes mode directly, so one pop still returns to the mode from before the version
// script was entered.
void push_mode(scanner_mode next) {
  mode_stack.push_back(mode);
  mode = next;
}
}  // namespace

void scanner_enter_script() { push_mode(script_mode); }
void scanner_enter_expression() { push_mode(expression_mode); }
void scanner_enter_script_or_expression() { push_mode(script_or_expression_mode); }
void scanner_enter_defsym() { push_mode(defsym_mode); }
void scanner_enter_mri() { push_mode(mri_mode); }
void scanner_enter_version_start() { push_mode(version_start_mode); }
void scanner_enter_version_script() { push_mode(version_script_mode); }

// Each pop must match an earlier enter. Includes neither save nor restore the mode.
void scanner_pop_mode() {
  if (mode_stack.empty()) VORK_INTERNAL_ERROR();
  mode = mode_stack.back();
  mode_stack.pop_back();
}

scanner_mode scanner_current_mode() { return mode; }
void scanner_set_mode(scanner_mode m) { mode = m; }

int scanner_include_depth() { return include_depth; }

// Sets set_up so that the next yylex does not replace this buffer with stdin. The line count and
// include stack stay as they were.
void yy_switch_buffer(yy_buffer *buffer) {
  set_up = true;
  current = buffer;
}

// The scan position lives in the buffer itself, so there is nothing to copy.
void yy_load_state() {}

void yy_restart(FILE *stream) {
  set_up = true;
  if (!current)
    current = yy_create_buffer(stream, YY_BUF_SIZE);
  else
    yy_init_buffer(current, stream);
}

// The stream now belongs to the scanner and stays open until scanner_reset, even after its text
// has ended. name is stored as a pointer and must stay valid that long.
void push_include_file(FILE *stream, const char *name) {
  // Checked before the entry is stored, because include_stack has slots 0 to 9.
  if (include_depth >= MAX_INCLUDE_DEPTH) report_message("%F:includes nested too deeply\n");
  set_up = true;
  include_stack[include_depth++] = {current, scanner_line, name};
  included_streams.push_back(stream);
  scanner_line = 1;
  scanner_file_name = name;
  current = yy_create_buffer(stream, YY_BUF_SIZE);
}

// Scans a copy of text before returning to the current input. scanner_file_name is left alone, so
// messages keep naming the surrounding file, with lines counted from 1 within the string.
void scan_script_string(const char *text) {
  set_up = true;
  if (include_depth >= MAX_INCLUDE_DEPTH) report_message("%F: macros nested too deeply\n");
  include_stack[include_depth++] = {current, scanner_line, "redirect"};
  scanner_line = 1;
  current = make_string_buffer(text, std::strlen(text));
}

// After this every yy_buffer pointer handed out earlier is invalid. Just the streams given to
// push_include_file are closed; stdin and streams passed to yy_create_buffer or yy_restart are
// left open.
void scanner_reset() {
  for (yy_buffer *b : all_buffers) {
    if (!b) continue;
    if (b->owns_text) std::free(b->text);
    std::free(b);
  }
  all_buffers.clear();
  for (FILE *f : included_streams) std::fclose(f);
  included_streams.clear();
  current = nullptr;
  include_depth = 0;
  set_up = false;
  mode = initial_mode;
  mode_stack.clear();
  vers_node_depth = 0;
  scanner_line = 1;
  scanner_file_name = nullptr;
}

}  // namespace vork
