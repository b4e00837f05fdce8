/*
 * Builds an assembler listing in two phases. While statements are assembled, listing_note_line
 * appends a record and opens a new fragment for it; diagnostics and requests such as .list then
 * attach themselves to the latest record. listing_finish later walks the records in order, rereads
 * the sources up to the line of a record and prints the text beside the bytes found in its
 * fragments, followed by the symbol table. The records, the sources, the page counters and the one
 * open source file are state shared by these functions.
 */
#include "kymat/listing.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <deque>
#include <memory>
#include <string>
#include <unordered_map>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "kymat/assembler.h"
#include "kymat/frags.h"
#include "kymat/input.h"
#include "kymat/messages.h"
#include "kymat/read.h"
#include "kymat/symbols.h"
#include "support/named_output.h"
#include "support/stdout_check.h"

namespace kymat {

namespace {

// A record holds one request, so a later directive replaces an earlier one, except that opposite
// .list and .nolist requests cancel out in listing_list.
enum request_kind {
  LINE_PLAIN,
  LINE_SUBTITLE,
  LINE_TITLE,
  LINE_NOLIST,
  LINE_LIST,
  LINE_NOLIST_NEXT,
  LINE_EJECT,
};

struct source_record {
  std::string name;
  long position = 0;
  // Doubles as the number of the line read last.
  unsigned lines_read = 0;
  bool at_end = false;
};

struct listing_line {
  frag* first_frag = nullptr;
  unsigned line = 0;
  source_record* file = nullptr;
  std::string text;
  bool has_text = false;
  source_record* high_level_file = nullptr;
  unsigned high_level_line = 0;
  std::string message;
  request_kind request = LINE_PLAIN;
  std::string request_text;
  bool debugging = false;
};

std::deque<listing_line> lines;  // stable addresses, appended in O(1)
std::unordered_map<std::string, std::unique_ptr<source_record>> sources;

// Points into lines, so records must not be erased or moved.
std::unordered_map<const asm_symbol*, const listing_line*> symbol_lines;
std::string header_name;
unsigned last_line = 0;
std::string last_file;
bool have_last = false;
// 0 turns off page breaks and headers.
int page_height = 60;
int page_width = 200;

// Printing state.
FILE* out = stdout;
int page = 0;
int lines_on_page = 0;
bool eject = false;
std::string title;
std::string subtitle;
FILE* open_source = nullptr;
source_record* open_record = nullptr;

bool listing_on() { return opts.listing_flags != 0; }

// A null name shares the record of the empty name. The pointer stays valid while the map grows,
// because the record is held by unique_ptr.
source_record* source_record_for(const char* name) {
  auto& slot = sources[name ? name : ""];
  if (!slot) {
    slot = std::make_unique<source_record>();
    slot->name = name ? name : "";
  }
  return slot.get();
}

// Keeps the bytes of neighbouring records in separate fragments; the absolute section gets no new
// one.
void split_frag() {
  if (now_seg == absolute_section) return;
  frag_new(0);
}

bool is_debug_section() {
  return now_seg->name.rfind(".debug", 0) == 0 || now_seg->name.rfind(".line", 0) == 0;
}

// --- rereading ---------------------------------------------------------------

// A source is read again only when it is a regular file: opening a FIFO by
// its name (a line marker may name one) would wait for a writer.
FILE* open_again(const char* name) {
  int fd = open(name, O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return nullptr;
  struct stat st;
  // Checks the descriptor just opened, not the name, so the file tested is the one read.
  if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    close(fd);
    return nullptr;
  }
  FILE* f = fdopen(fd, "r");
  if (!f) close(fd);
  return f;
}

// Returns the next line of r, cut to size - 1 characters, with the rest of a long line still
// consumed. Sources can alternate, as with included files, so the offset is saved on a switch and
// restored when the file is opened again.
std::string read_source_line(source_record* r, size_t size) {
  // Past the end (or a file that could not be opened again) the lines are
  // empty, and still counted: the records' bytes are printed with them.
  if (r->at_end) {
    r->lines_read++;
    return std::string();
  }
  if (open_record != r) {
    if (open_source) {
      open_record->position = ftell(open_source);
      fclose(open_source);
    }
    open_source = open_again(r->name.c_str());
    open_record = r;
    if (!open_source) {
      // Keeps a failed open from being tried again for later lines.
      r->at_end = true;
      open_record = nullptr;
      r->lines_read++;
      return std::string();
    }
    fseek(open_source, r->position, SEEK_SET);
  }
  std::string text;
  size_t count = 0;
  int c;
  while ((c = getc(open_source)) != EOF && c != '\n') {
    if (text.size() + 1 < size) text.push_back(static_cast<char>(c));
    count++;
  }
  if (c == EOF) {
    r->at_end = true;
    // Marks the end of the file if the dots fit: an unterminated last line of 3 characters with
    // size 100 gets them, since 3 + 2 is below 99.
    if (count + 2 < size - 1) text += "...";
  }
  r->lines_read++;
  return text;
}

// --- printing ----------------------------------------------------------------

void page_check(size_t from) {
  if (page_height == 0) return;
  if (!eject && lines_on_page < page_height) return;
  page++;
  bool found_title = false, found_subtitle = false;
  // Looks at up to ten records from here, so that a title set near the top of the page heads that
  // page; the first of its kind wins. When from is past the last record, the old titles stay.
  for (size_t i = from; i < lines.size() && i < from + 10; i++) {
    if (!found_subtitle && lines[i].request == LINE_SUBTITLE) {
      subtitle = lines[i].request_text;
      found_subtitle = true;
    }
    if (!found_title && lines[i].request == LINE_TITLE) {
      title = lines[i].request_text;
      found_title = true;
    }
  }
  if (page > 1) fputc('\f', out);
  fprintf(out, "%s %s \t\t\tpage %d\n", "KYMAT LISTING", header_name.c_str(), page);
  fprintf(out, "%s\n", title.c_str());
  fprintf(out, "%s\n", subtitle.c_str());
  lines_on_page = 3;
  eject = false;
}

void printed_line(size_t from) {
  lines_on_page++;
  page_check(from);
}

// The bytes of a record as hex digits, and the address of the first byte.
bool line_bytes(size_t index, std::string* hex, uint32_t* address) {
  const listing_line& rec = lines[index];
  hex->clear();
  // Caps the digits so that a huge fill does not build a huge string: widths of 1 and 1 with 4
  // continuation lines give 9 * 5 + 17, or 62 digits.
  size_t limit = 9 * static_cast<size_t>(opts.listing_lhs_width +
                                          opts.listing_lhs_width2 * opts.listing_cont_lines) + 17;
  bool found = false;
  char digits[3];
  auto add = [&](unsigned char b) {
    if (hex->size() < limit) {
      snprintf(digits, sizeof digits, "%02X", b);
      *hex += digits;
    }
  };
  for (frag* f = rec.first_frag; f; f = f->next) {
    // Fragments carry record numbers counted from 1. The first one may belong to another record
    // and is passed over; a later mismatch ends the record's run.
    if (f->listing_line != index + 1) {
      if (f == rec.first_frag) continue;
      break;
    }
    // The last fragment of the chain counts its whole literal; the others count fix bytes, capped
    // so that the loop stays inside the literal.
    size_t fixed = f->next ? f->fix : f->literal.size();
    if (fixed > f->literal.size()) fixed = f->literal.size();
    for (size_t i = 0; i < fixed; i++) {
      if (!found) {
        found = true;
        *address = f->address + static_cast<uint32_t>(i);
      }
      add(f->literal[i]);
    }
    // The var bytes after the fixed part repeat offset times: the bytes 01 00 with an offset of 3
    // print as 010001000100. The limit test stops a long repeat early.
    if (f->type == frag_fill && f->var && f->offset > 0 && f->literal.size() >= f->fix + f->var) {
      for (int32_t n = 0; n < f->offset && hex->size() < limit; n++)
        for (uint32_t i = 0; i < f->var; i++) {
          if (!found) {
            found = true;
            *address = f->address + f->fix;
          }
          add(f->literal[f->fix + i]);
        }
    }
  }
  return found;
}

// with_bytes is false for source lines that are just being caught up with; they get blank columns
// instead of an address and data.
void print_line(size_t index, unsigned number, const std::string& text, bool with_bytes) {
  const listing_line& rec = lines[index];
  page_check(index);
  std::string hex;
  uint32_t address = 0;
  bool have = with_bytes && line_bytes(index, &hex, &address);
  int data_width = 9 * opts.listing_lhs_width;
  if (!have) {
    fprintf(out, "% 4d     ", static_cast<int>(number));
    for (int i = 0; i < data_width; i++) fputc(' ', out);
    fprintf(out, "\t%s\n", text.c_str());
    printed_line(index);
  } else {
    if (error_count() > 0)
      fprintf(out, "% 4d ???? ", static_cast<int>(number));
    else
      fprintf(out, "% 4d %04x ", static_cast<int>(number), address);
    size_t at = 0;
    int chars = 0;
    int bytes = 0;
    // Four bytes take 8 columns and a space the ninth, so with a listing_lhs_width of 1 the loop
    // ends after one group. hex has an even length, which keeps at + 1 in range.
    while (chars < data_width && at + 1 < hex.size() + 1 && at < hex.size()) {
      fputc(hex[at], out);
      fputc(hex[at + 1], out);
      at += 2;
      chars += 2;
      if (++bytes % 4 == 0 && chars < data_width) {
        fputc(' ', out);
        chars++;
      }
    }
    for (; chars < data_width; chars++) fputc(' ', out);
    fprintf(out, "\t%s\n", text.c_str());
    printed_line(index);
    if (!rec.message.empty()) {
      fprintf(out, "****  %s\n", rec.message.c_str());
      printed_line(index);
    }
    // One column less than whole groups, as nothing follows the last one: a width of 1 gives 8
    // columns. Bytes left after listing_cont_lines lines are not shown.
    int width = opts.listing_lhs_width2 * 9 - 1;
    for (int n = 0; n < opts.listing_cont_lines && at < hex.size(); n++) {
      fprintf(out, "% 4d      ", static_cast<int>(number));
      chars = 0;
      bytes = 0;
      while (chars < width && at < hex.size()) {
        fputc(hex[at], out);
        fputc(hex[at + 1], out);
        at += 2;
        chars += 2;
        if (++bytes % 4 == 0 && chars < width) {
          fputc(' ', out);
          chars++;
        }
      }
      fputc('\n', out);
      printed_line(index);
    }
    return;
  }
  // The message is the record's own: only its last line carries it, not the
  // earlier lines a catch-up prints before it.
  if (with_bytes && !rec.message.empty()) {
    fprintf(out, "****  %s\n", rec.message.c_str());
    printed_line(index);
  }
}

// Catches up to the recorded line: with 4 lines read and a target of 7 it prints 5, 6 and 7. A
// target already passed prints nothing.
void print_high_level(source_record* hl, const listing_line& rec, size_t index, size_t size) {
  if (!hl) return;
  while (!hl->at_end && hl->lines_read < rec.high_level_line) {
    std::string text = read_source_line(hl, size);
    fprintf(out, "%4u:%-13s **** %s\n", hl->lines_read, hl->name.c_str(), text.c_str());
    printed_line(index);
  }
}

// Matters just under LISTING_NODEBUG. If the record itself is not marked, a blank line is dropped
// when the records on both sides are, and other text without a leading dot is kept.
bool is_debugging_line(size_t index, const std::string& text) {
  if (!(opts.listing_flags & LISTING_NODEBUG)) return false;
  const listing_line& rec = lines[index];
  if (rec.debugging) return true;
  size_t i = 0;
  while (i < text.size() && (text[i] == ' ' || text[i] == '\t')) i++;
  if (i >= text.size() || text[i] != '.') {
    bool previous = index > 1 && lines[index - 1].debugging;
    bool next = index + 1 < lines.size() && lines[index + 1].debugging;
    return i >= text.size() && previous && next;
  }
  static const char* const names[] = {"def",  "val", "scl",  "line", "endef", "ln",
                                      "type", "size", "dim", "tag",  "stabs", "stabn"};
  for (const char* n : names)
    if (text.compare(i + 1, strlen(n), n) == 0) return true;
  return false;
}

void print_body() {
  size_t size = static_cast<size_t>(opts.listing_rhs_width);
  if (page_width > 0 && static_cast<size_t>(page_width) < size) size = static_cast<size_t>(page_width);
  eject = true;
  // Lines are printed while this is above 0, so nested .nolist requests need as many .list ones.
  int show = 1;
  source_record* high_level = nullptr;
  for (size_t i = 1; i < lines.size(); i++) {
    listing_line& rec = lines[i];
    unsigned target = rec.line;
    switch (rec.request) {
      case LINE_LIST: target--; break;
      case LINE_NOLIST: show--; break;
      // With show at 1, such a record is shown itself and hides what follows. If show is 0
      // already, it is raised to 1 for this line and set back at the end of the pass.
      case LINE_NOLIST_NEXT:
        if (show == 0) target--;
        break;
      case LINE_TITLE: title = rec.request_text; break;
      case LINE_SUBTITLE: subtitle = rec.request_text; break;
      default: break;
    }
    if (show <= 0 && rec.file) {
      while (rec.file->lines_read < target) read_source_line(rec.file, size);
    }
    if (rec.request == LINE_LIST || (rec.request == LINE_NOLIST_NEXT && show == 0)) {
      target++;
      show++;
    }
    if (show > 0) {
      // The high-level file stays current until another is named (a stabs
      // line record names only the line).
      if (rec.high_level_file) high_level = rec.high_level_file;
      if ((opts.listing_flags & LISTING_HLL) && rec.high_level_line)
        print_high_level(high_level, rec, i, size);
      if (rec.has_text) {
        if (!is_debugging_line(i, rec.text)) {
          unsigned number = rec.file && rec.file->lines_read ? rec.file->lines_read : rec.line;
          print_line(i, number, rec.text, true);
        }
        rec.text.clear();
      } else if (rec.file) {
        while (rec.file->lines_read < target) {
          std::string text = read_source_line(rec.file, size);
          bool last = rec.file->lines_read == target;
          if (!is_debugging_line(i, text)) print_line(i, rec.file->lines_read, text, last);
        }
      }
      // Set after printing, so that the requesting line stays on the old page.
      if (rec.request == LINE_EJECT) eject = true;
    }
    if (rec.request == LINE_NOLIST_NEXT && show == 1) show = 0;
  }
}

void print_symbols() {
  eject = true;
  page_check(lines.size());
  bool any = false;
  for (asm_symbol* s = symbol_root; s; s = s->next) {
    if (!s->name || !*s->name || symbol_is_section_symbol(s)) continue;
    asm_section* sec = s->section;
    if (!sec || (sec->special && sec != absolute_section)) continue;
    if (!any) {
      fprintf(out, "DEFINED SYMBOLS\n");
      printed_line(lines.size());
      any = true;
    }
    char value[16];
    snprintf(value, sizeof value, "%08lx", static_cast<unsigned long>(s->final_value ? s->final_value
                                                                                       : static_cast<uint32_t>(resolve_symbol_value(s))));
    auto found = symbol_lines.find(s);
    const listing_line* owner = found != symbol_lines.end() ? found->second : nullptr;
    if (owner && owner->file)
      fprintf(out, "%20s:%-5d  %s:%s %s\n", owner->file->name.c_str(), static_cast<int>(owner->line),
              sec->name.c_str(), value, s->name);
    else
      fprintf(out, "%33s:%s %s\n", sec->name.c_str(), value, s->name);
    printed_line(lines.size());
  }
  if (!any) {
    fprintf(out, "NO DEFINED SYMBOLS\n");
    printed_line(lines.size());
  }
  fprintf(out, "\n");
  printed_line(lines.size());
  any = false;
  for (asm_symbol* s = symbol_root; s; s = s->next) {
    if (!s->name || !*s->name || s->section != undefined_section) continue;
    if (!any) {
      fprintf(out, "UNDEFINED SYMBOLS\n");
      printed_line(lines.size());
      any = true;
    }
    fprintf(out, "%s\n", s->name);
    printed_line(lines.size());
  }
  if (!any) {
    fprintf(out, "NO UNDEFINED SYMBOLS\n");
    printed_line(lines.size());
  }
}

}  // namespace

// A fragment's record number counts from 1 and 0 means no record, hence the test and the minus
// one.
void listing_note_symbol_lines() {
  if (!(opts.listing_flags & LISTING_SYMBOLS)) return;
  for (asm_symbol* s = symbol_root; s; s = s->next)
    if (s->sym_frag && s->sym_frag->listing_line)
      symbol_lines[s] = &lines[s->sym_frag->listing_line - 1];
}

void listing_set_header_name(const char* name) { header_name = name ? name : ""; }

void listing_note_line(const char* text) {
  if (!listing_on() || !now_seg || now_seg == absolute_section) return;
  // The previous statement may have switched to a debug section after its own record was made, so
  // that record is marked now.
  if ((opts.listing_flags & LISTING_NODEBUG) && !lines.empty() && is_debug_section())
    lines.back().debugging = true;
  const char* file;
  unsigned line;
  asm_where(&file, &line);
  std::string name = file ? file : "";
  std::string copied;
  bool has_text = text != nullptr;
  if (!text) {
    // A further statement on the same line shares the record, unless text is given.
    if (have_last && line == last_line && (name == last_file || !file || last_file.empty())) return;
    if ((name == "{standard input}" || input_read_once(name)) && input_pointer) {
      // Standard input, a pipe or a FIFO cannot be read again: keep the
      // line's text.
      bool quoted = false;
      // Copies to the end of the line, going over newlines inside quotes; a quote after a
      // backslash does not close the string. Control characters, tabs included, are dropped.
      for (const char* p = input_pointer > buffer_end ? buffer_end : input_pointer - 1;
           p && p < buffer_end && *p && (*p != '\n' || quoted); p++) {
        if (*p == '"' && (p == input_pointer - 1 || p[-1] != '\\')) quoted = !quoted;
        if (static_cast<unsigned char>(*p) >= ' ' && *p != '\x7f') copied.push_back(*p);
      }
      has_text = true;
    }
  } else {
    copied = text;
  }
  have_last = true;
  last_line = line;
  last_file = name;

  lines.emplace_back();
  listing_line& rec = lines.back();
  // Order matters: the record's number goes in before split_frag, so that the fragment opened
  // there can be matched by line_bytes, and first_frag is taken after it.
  frag_listing_owner = static_cast<uint32_t>(lines.size());
  split_frag();
  rec.first_frag = frag_now;
  rec.line = line;
  rec.file = source_record_for(name.c_str());
  rec.has_text = has_text;
  rec.text = copied;
  if ((opts.listing_flags & LISTING_NODEBUG) && is_debug_section()) rec.debugging = true;
}

void listing_note_warning(const char* text) {
  if (listing_on() && !lines.empty()) lines.back().message = std::string("Warning:") + text;
}

void listing_note_error(const char* text) {
  if (listing_on() && !lines.empty()) lines.back().message = std::string("Error:") + text;
}

void listing_note_source_line(unsigned line) {
  if (!listing_on() || lines.empty()) return;
  split_frag();
  lines.back().high_level_line = line;
  split_frag();
}

void listing_note_source_file(const char* name) {
  if (!listing_on() || lines.empty()) return;
  lines.back().high_level_file = source_record_for(name);
}

void listing_list(int kind) {
  if (!listing_on() || lines.empty()) return;
  listing_line& rec = lines.back();
  switch (kind) {
    case 0: rec.request = rec.request == LINE_LIST ? LINE_PLAIN : LINE_NOLIST; break;
    case 1:
      rec.request = (rec.request == LINE_NOLIST || rec.request == LINE_NOLIST_NEXT) ? LINE_PLAIN
                                                                                   : LINE_LIST;
      break;
    case 2: rec.request = LINE_NOLIST_NEXT; break;
    default: asm_assert_failed(__FILE__, __LINE__, "listing_list");
  }
}

void s_listing_list(int kind) {
  listing_list(kind);
  demand_end_of_statement();
}

void s_listing_eject(int) {
  if (listing_on() && !lines.empty()) lines.back().request = LINE_EJECT;
  demand_end_of_statement();
}

void s_listing_flags(int) { skip_rest_of_statement(); }

// Printing waits for listing_finish, so the last setting rules the whole listing. Operands 72,132
// set height and width; without the second the width stays.
void s_listing_psize(int) {
  page_height = read_absolute_expression();
  if (page_height > 1000 || page_height < 0) {
    page_height = 0;
    asm_warning("strange paper height, set to no form");
  }
  skip_whitespace();
  if (*input_pointer == ',') {
    input_pointer++;
    page_width = read_absolute_expression();
  }
  demand_end_of_statement();
}

void s_listing_nopage(int) {
  page_height = 0;
  demand_end_of_statement();
}

// A nonzero depth sets the subtitle. Quoted text ends at the next quote, with no escapes, and
// unquoted text at the end of the statement. The text goes into the latest record, from which
// page_check and print_body take it.
void s_listing_title(int depth) {
  if (*input_pointer == ' ') input_pointer++;
  bool quoted = *input_pointer == '"';
  if (quoted) input_pointer++;
  char* start = input_pointer;
  while (input_pointer < buffer_end && *input_pointer) {
    char c = *input_pointer;
    if (quoted ? c == '"' : is_end_of_statement_char(c)) {
      if (listing_on() && !lines.empty()) {
        lines.back().request_text.assign(start, static_cast<size_t>(input_pointer - start));
        lines.back().request = depth ? LINE_SUBTITLE : LINE_TITLE;
      }
      if (quoted) input_pointer++;
      demand_end_of_statement();
      return;
    }
    if (c == '\n') {
      asm_error("new line in title");
      demand_end_of_statement();
      return;
    }
    input_pointer++;
  }
}

bool listing_finish(const char* file_name) {
  if (!listing_on()) return true;
  // Titles are rebuilt from the records while printing.
  title.clear();
  subtitle.clear();
  out = stdout;
  if (file_name) {
    out = named_output_fopen(file_name);
    if (!out) {
      // A file this run reads is refused like any other that cannot be
      // opened: it is kept, and the listing goes to standard output.
      asm_perror("can't open list file: %s", file_name);
      out = stdout;
    }
  }
  if (opts.listing_flags & LISTING_NOFORM) page_height = 0;
  if (opts.listing_flags & LISTING_LISTING) print_body();
  if (opts.listing_flags & LISTING_SYMBOLS) print_symbols();
  bool ok = true;
  if (out != stdout) {
    if (named_output_fclose(out, file_name, true) != 0) {
      asm_perror("error closing list file: %s", file_name);
      ok = false;
    }
  } else {
    flush_stdout();
  }
  out = stdout;
  if (open_source) fclose(open_source);
  open_source = nullptr;
  open_record = nullptr;
  return ok;
}

}  // namespace kymat
