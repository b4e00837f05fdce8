/*
 * Walks the scrubbed text of a source file and hands each statement to a symbol definition, a
 * directive handler, a macro expansion or the target's instruction assembler. The main loop and
 * the operand readers further down share one cursor, input_pointer, with buffer_end marking the
 * end of the current buffer; both move as text is consumed or a new buffer is fetched. reader_init
 * has to run first, because the character tables and the directive table it fills decide how each
 * byte is classified. Names and statements are often cut by writing a NUL into the buffer itself,
 * so the overwritten byte has to be put back before reading goes on.
 */
#include "kymat/read.h"

#include <bit>
#include <cctype>
#include <cstring>
#include <string>

#include "kymat/asm_hash.h"
#include "kymat/cond.h"
#include "kymat/directives.h"
#include "kymat/dwarf2_line.h"
#include "kymat/frags.h"
#include "kymat/input.h"
#include "kymat/listing.h"
#include "kymat/layout_directives.h"
#include "kymat/macro.h"
#include "kymat/messages.h"
#include "kymat/scrub.h"
#include "kymat/stabs.h"
#include "kymat/symbol_directives.h"
#include "kymat/symbols.h"
#include "kymat/target.h"

namespace kymat {

char* input_pointer = nullptr;
char* buffer_end = nullptr;
// The label defined earlier in the statement being read, or null. Directive handlers can move it,
// as mri_align_pending does.
asm_symbol* line_label = nullptr;
unsigned char name_char_table[256];
unsigned char end_of_statement_table[256];
bool mri_pending_align = false;
const char* current_directive_name = "";

namespace {

// Points at the table owned by make_directive_hash; its names carry no leading dot.
asm_hash* directive_hash = nullptr;
unsigned char lower_case_table[256];

// Directives that may follow an MRI data statement that left the location
// odd without aligning it first: more data of the same kind, conditionals,
// .globl and ignored directives.
bool keeps_mri_pending_align(const directive_row& row) {
  // The value test applies to s_cons and s_space only; the other handlers qualify whatever their
  // row's value.
  directive_handler h = row.handler;
  return ((h == s_cons || h == s_space) && row.value == 1) || h == s_if || h == s_ifdef || h == s_ifc ||
         h == s_ifeqs || h == s_else || h == s_endif || h == s_globl || h == s_ignore;
}

// Aligns to 2 bytes after odd MRI data; a label of this statement moves
// to the aligned place.
void mri_align_pending() {
  do_align(1, nullptr, 0, 0);
  mri_pending_align = false;
  // The mini test comes first, so flags is read only for a label that is not mini; a full symbol
  // marked SF_MRI_COMMON stays where it is.
  if (line_label && (line_label->mini || !(line_label->flags & SF_MRI_COMMON))) {
    // This runs after do_align, so frag_now and the offset below already describe the aligned
    // place.
    line_label->sym_frag = now_seg == absolute_section ? &zero_address_frag : frag_now;
    symbol_value_set(line_label, static_cast<int32_t>(frag_current_offset()));
    // The target follows the label to data it aligns further.
    if (target().label_hook) target().label_hook(line_label);
  }
}

void make_directive_hash() {
  static std::unique_ptr<asm_hash> table;
  // Replacing the table frees the previous one, so directive_hash must be set again at once or it
  // would dangle.
  table = std::make_unique<asm_hash>();
  directive_hash = table.get();
}

void skip_to_end_of_statement() {
  // Eight bytes at a time while none of them is a NUL, newline or ';' (the
  // ends of a statement).
  constexpr uint64_t ones = 0x0101010101010101ull;
  constexpr uint64_t highs = 0x8080808080808080ull;
  // The lowest marked byte of zero_bytes is exactly the first zero byte.
  auto zero_bytes = [](uint64_t v) { return (v - ones) & ~v & highs; };
  // A word is loaded only while eight bytes remain, so the load never passes buffer_end; the byte
  // loop below deals with the tail.
  while (buffer_end - input_pointer >= 8) {
    uint64_t v;
    memcpy(&v, input_pointer, sizeof v);
    // XOR with a repeated character turns each matching byte into zero, so one zero-byte test
    // serves for all three enders.
    uint64_t ends = zero_bytes(v) | zero_bytes(v ^ (ones * '\n')) | zero_bytes(v ^ (ones * ';'));
    if (ends) {
      // A mark sits in the top bit of its byte: an ender in the third byte sets bit 23, and 23 / 8
      // moves the pointer by 2. Marks above the first real one may be false, so only the lowest
      // counts. On other byte orders the byte loop finds the ender.
      if constexpr (std::endian::native == std::endian::little)
        input_pointer += std::countr_zero(ends) / 8;
      break;
    }
    input_pointer += 8;
  }
  while (input_pointer < buffer_end && !is_end_of_statement_char(*input_pointer)) input_pointer++;
}

// As scan_symbol_name; *seen gathers the name's bytes' table entries (so
// that lower-casing can be skipped when no byte changes).
char scan_first_word(unsigned char* seen) {
  // Ends the name in place with a NUL and returns the byte that stood there, which the caller must
  // restore. If the first byte cannot begin a name, nothing is consumed and *seen is 0.
  unsigned char* p = reinterpret_cast<unsigned char*>(input_pointer);
  unsigned char all = 0;
  if (name_char_table[*p] & 8) {
    all = name_char_table[*p++];
    while (name_char_table[*p] & 4) all |= name_char_table[*p++];
  }
  *seen = all;
  char c = static_cast<char>(*p);
  *p = '\0';
  input_pointer = reinterpret_cast<char*>(p);
  return c;
}

// The end of the statement at p (for a macro call's arguments).
char* statement_end(char* p) {
  while (!is_end_of_statement_char(*p)) p++;
  return p;
}

// An "#APP" block in a file that is not preprocessed: its text up to
// "#NO_APP" is preprocessed and read as a string input.
void read_app_block(char* text) {
  static const char marker[] = "#NO_APP\n";
  std::string block;
  char* found = static_cast<char*>(memmem(text, static_cast<size_t>(buffer_end - text), marker, 8));
  if (found) {
    block.assign(text, found);
    input_pointer = found + 8;
  } else {
    // The block goes on in the following buffers of the same input; its
    // end ends the block, and reading resumes with what follows it.
    block.assign(text, buffer_end);
    input_pointer = buffer_end;
    // A change of level means that the fetched buffer belongs to another input and not to the
    // block.
    int levels = input_levels();
    for (;;) {
      char* start;
      char* end = input_next_buffer(&start);
      if (!end || input_levels() != levels) {
        if (end) {
          // This buffer has already been fetched, so it becomes the current one; otherwise its
          // text would be lost.
          input_pointer = start;
          buffer_end = end;
        }
        break;
      }
      buffer_end = end;
      found = static_cast<char*>(memmem(start, static_cast<size_t>(end - start), marker, 8));
      if (found) {
        block.append(start, found);
        input_pointer = found + 8;
        break;
      }
      block.append(start, end);
      input_pointer = end;
    }
  }
  size_t read_at = 0;
  // Feeds the block to the scrubber piece by piece; the 0 returned once it is used up is what
  // scrub_chars takes as the end of input.
  auto source = [&](char* buffer, size_t size) -> size_t {
    size_t n = std::min(size, block.size() - read_at);
    memcpy(buffer, block.data() + read_at, n);
    read_at += n;
    return n;
  };
  std::string out(block.size() + 100, '\0');
  size_t used = 0;
  for (;;) {
    size_t n = scrub_chars(source, out.data() + used, out.size() - used);
    if (n == 0) break;
    used += n;
    // The output has to grow before the next call: with no room left, scrub_chars returns 0, which
    // would end this loop with text still unread.
    if (used == out.size()) out.resize(out.size() + 100);
  }
  // By now input_pointer stands where reading resumes after the block, so it goes along as the
  // place to return to.
  input_include_string(out.data(), used, input_pointer, false);
  buffer_end = input_pointer;  // the reader fetches the string next
}

}  // namespace

// Leaves the table empty: no directive is found until pseudo_op_insert fills it again.
void directive_hash_reset() { make_directive_hash(); }

void pseudo_op_insert(const directive_row* table, const char* table_name, bool allow_override) {
  // A row with a null name ends the table. Any answer from add is fatal, except "exists" when the
  // caller allows names that are already present.
  for (const directive_row* row = table; row->name; row++) {
    const char* answer = directive_hash->add(row->name, const_cast<directive_row*>(row));
    if (answer && !(allow_override && strcmp(answer, "exists") == 0))
      asm_fatal("error constructing %s pseudo-op table: %s", table_name, answer);
  }
}

void pseudo_op_begin() {
  make_directive_hash();
  // The table is empty here, so a duplicate inside the target's own rows is fatal, while the two
  // later tables may repeat names already entered.
  pseudo_op_insert(target().pseudo_table, "md", false);
  pseudo_op_insert(elf_pseudo_table, "obj", true);
  pseudo_op_insert(generic_pseudo_table, "standard", true);
}

const directive_row* directive_lookup(const char* name) {
  auto* row = static_cast<const directive_row*>(directive_hash->lookup(name));
  // A row without a handler counts as unknown, so callers may call row->handler unchecked.
  return row && row->handler ? row : nullptr;
}

void reader_init() {
  pseudo_op_begin();
  memset(name_char_table, 0, sizeof name_char_table);
  for (int c = '0'; c <= '9'; c++) name_char_table[c] = 1;
  for (int c = 'a'; c <= 'z'; c++) name_char_table[c] = 3;
  for (int c = 'A'; c <= 'Z'; c++) name_char_table[c] = 3;
  name_char_table[static_cast<unsigned char>('$')] = name_char_table[static_cast<unsigned char>('.')] = name_char_table[static_cast<unsigned char>('_')] = 3;
  for (int c = 128; c < 256; c++) name_char_table[c] = 3;
  if (opts.mri_mode) name_char_table[static_cast<unsigned char>('?')] = 3;
  // Copies bits 1 and 2 to 4 and 8: a letter goes from 3 to 15, a digit from 1 to 5.
  for (unsigned char& k : name_char_table) k = static_cast<unsigned char>(k | (k << 2));
  // Byte 1 is accepted by scan_first_word but not by is_name_beginner. This has to follow the
  // shift above, which would turn its 12 into 60 and so set bit 16 by mistake.
  name_char_table[1] |= 4 | 8;
  for (int c = 0; c < 256; c++) {
    // ASCII by hand; other bytes as the locale has them.
    if (c >= 'A' && c <= 'Z')
      lower_case_table[c] = static_cast<unsigned char>(c + ('a' - 'A'));
    else if (c >= 0x80)
      lower_case_table[c] = static_cast<unsigned char>(tolower(c));
    else
      lower_case_table[c] = static_cast<unsigned char>(c);
    // Lets the reader skip the lower-casing pass for a word in which no byte would change.
    if (lower_case_table[c] != c) name_char_table[c] |= 16;
  }
  memset(end_of_statement_table, 0, sizeof end_of_statement_table);
  // NUL is an ender so that scans stop at the cuts written into the buffer.
  end_of_statement_table[0] = 1;
  end_of_statement_table[static_cast<unsigned char>('\n')] = 1;
  end_of_statement_table[static_cast<unsigned char>(';')] = 1;
}

void read_source_file(const char* name) {
  input_pointer = input_new_file(name);
  listing_set_header_name(name);
  listing_note_line(nullptr);
  if (opts.debug_format == debug_format_stabs) stabs_emit_file_records();
  while ((buffer_end = input_next_buffer(&input_pointer)) != nullptr) {
    while (input_pointer && input_pointer < buffer_end) {
#ifdef KYMAT_FUZZING
      kymat_fuzz_spend(kymat_fuzz_statement, 1);
#endif
      // The byte before the cursor tells whether a new statement starts, so there must be a
      // readable byte in front of each buffer. A newline is counted only here, once its statement
      // is done, so messages from that statement carry its own line. In "foo: .long 1" the byte
      // before .long is a blank, so line_label survives for the directive.
      unsigned char before = static_cast<unsigned char>(input_pointer[-1]);
      if (is_end_of_statement_char(before)) {
        if (before == '\n') bump_line_counters();
        line_label = nullptr;
      }
      int c = static_cast<unsigned char>(*input_pointer++);
      // One blank at most is skipped, because the scrubber has already reduced each run of blanks
      // to a single one.
      if (c == ' ' || c == '\t' || c == '\f' || c == 0) c = static_cast<unsigned char>(*input_pointer++);
      if (!opts.listing_flags) {
        // No listing: nothing to note.
      } else if ((opts.listing_flags & LISTING_MACEXP) && macro_nesting_level() > 0) {
        // An expansion has no source line of its own: list the expanded
        // text, marked with its depth.
        std::string text(static_cast<size_t>(macro_nesting_level()), '>');
        text.push_back(' ');
        // Starts one back because c has already been taken from the text.
        for (const char* p = input_pointer - 1; p < buffer_end && !is_end_of_statement_char(*p); p++)
          text.push_back(*p);
        listing_note_line(text.c_str());
      } else {
        listing_note_line(nullptr);
      }
      if (ignore_input(c)) {
        // c may itself be the end of this statement; without the step back, the skip would swallow
        // the following one.
        input_pointer--;
        skip_rest_of_statement();
        continue;
      }

      if (is_name_beginner(c)) {
        char* s = --input_pointer;
        unsigned char seen = 0;
        char end = scan_first_word(&seen);
        if (end == ':') {
          // define_label needs the NUL that scan_first_word wrote over the colon, so the colon is
          // restored only afterwards.
          line_label = define_label(s);
          *input_pointer++ = ':';
          if (*input_pointer == ' ') input_pointer++;
          continue;
        }
        if (end == '=' || ((end == ' ' || end == '\t') && input_pointer[1] == '=')) {
          *input_pointer = end;
          // Restoring the byte after the name removes its terminator, so the name is copied out
          // first.
          std::string label(s, static_cast<size_t>(input_pointer - s));
          assign_symbol(label.c_str(), true);
          if (!opts.mri_mode) demand_end_of_statement();
          continue;
        }
        // Labels and assigned symbols were handled above and keep their case; only directive,
        // macro and instruction words are lowered.
        if (seen & 16) {
          for (char* p = s; p < input_pointer; p++)
            *p = static_cast<char>(lower_case_table[static_cast<unsigned char>(*p)]);
        }

        if (*s == '.') {
          const directive_row* row = directive_lookup(s + 1);
          // An unknown directive has no row and so aligns as well.
          if (mri_pending_align && !(row && keeps_mri_pending_align(*row))) mri_align_pending();
          if (!row) {
            // Only MRI mode calls a macro whose name starts with a dot.
            if (opts.mri_mode && macros_defined()) {
              *input_pointer = end;
              // The macro call needs the text after the name intact; if it is refused, the NUL
              // goes back so that the error shows the name alone.
              if (try_macro_call(s, statement_end(input_pointer))) continue;
              *input_pointer = '\0';
            }
            asm_error("unknown pseudo-op: `%s'", s);
            *input_pointer = end;
            skip_rest_of_statement();
            continue;
          }
          *input_pointer = end;
          if (end == ' ' || end == '\t') input_pointer++;
          // Set before the call so that the handler can read the name it was invoked under.
          current_directive_name = row->name;
          row->handler(row->value);
          if (strcmp(row->name, "end") == 0) {
            // The file given to the assembler ends here, with whatever
            // expansion or included file it was reading.
            if (macro_nesting_level() > 0) cond_exit_macro(1);
            input_end_file();
            return;
          }
          continue;
        }

        *input_pointer = end;
        // A macro call goes on without aligning, which leaves a pending alignment to the
        // statements that follow.
        if (macros_defined() && try_macro_call(s, statement_end(input_pointer))) continue;
        if (mri_pending_align) mri_align_pending();
        skip_to_end_of_statement();
        if (opts.debug_format == debug_format_stabs) stabs_emit_line_record();
        char saved = *input_pointer;
        *input_pointer = '\0';
        // Taken before assembling, which may move frag_now on, so that the line entry marks the
        // instruction's start.
        frag* insn_frag = frag_now;
        uint32_t insn_offset = frag_current_offset();
        target().md_assemble_insn(s);
        dwarf_line_note_insn_at(insn_frag, insn_offset);
        *input_pointer++ = saved;
        continue;
      }

      if (is_end_of_statement_char(c)) continue;

      if (c >= '0' && c <= '9') {
        // Digits begin a statement only as a label, "1:" or "1$:". Anything else is read again
        // from here, so that "12 x" is reported at its '1'.
        char* backup = input_pointer - 1;
        uint32_t n = static_cast<uint32_t>(c - '0');
        while (*input_pointer >= '0' && *input_pointer <= '9')
          n = n * 10 + static_cast<uint32_t>(*input_pointer++ - '0');
        if (input_pointer[0] == '$' && input_pointer[1] == ':') {
          // A known dollar label may not be defined again, while the "1:" form has no such check
          // and is bumped at each definition.
          if (dollar_label_known(n)) asm_fatal("label \"%d$\" redefined", static_cast<int>(n));
          dollar_label_define(n);
          define_label(dollar_label_symbol_name(n, 0));
          input_pointer += 2;
          continue;
        }
        if (input_pointer[0] == ':') {
          fb_label_bump(n);
          define_label(fb_label_symbol_name(n, 0));
          input_pointer++;
          continue;
        }
        input_pointer = backup;
        c = static_cast<unsigned char>(*input_pointer++);
      }

      if (c == '#') {
        bump_line_counters();
        if (strncmp(input_pointer, "APP\n", 4) == 0) read_app_block(input_pointer + 4);
        continue;
      }

      // Nothing can start with this character; it is put back so that the error message names it.
      input_pointer--;
      demand_end_of_statement();
    }
    if (!input_pointer) break;
  }
  input_close();
}

int read_line_into(string_buffer* line) {
  // Counts the previous line's newline late, just as read_source_file does.
  if (input_pointer[-1] == '\n') bump_line_counters();
  if (input_pointer >= buffer_end) {
    buffer_end = input_next_buffer(&input_pointer);
    if (!buffer_end) return 0;
  }
  bool quoted = false;
  while (!is_end_of_statement_char(*input_pointer) ||
         (quoted && *input_pointer != '\n' && *input_pointer != '\0')) {
    if (*input_pointer == '"') quoted = !quoted;
    // Text is appended: the caller's buffer is not cleared, and the ending character is left out.
    sb_add_char(line, *input_pointer++);
  }
  return static_cast<unsigned char>(*input_pointer++);
}

char* mri_statement_cut(char* stop_char) {
  // Outside MRI mode the null result makes mri_statement_end do nothing, so handlers can call the
  // pair unconditionally; *stop_char is then left unset.
  if (!opts.mri_mode) return nullptr;
  char* stop = input_pointer;
  while (!is_end_of_statement_char(*stop)) stop++;
  *stop_char = *stop;
  *stop = '\0';
  return stop;
}

void mri_statement_end(char* stop, char stop_char) {
  if (!stop) return;
  *stop = stop_char;
  // Puts the cursor on the restored ender wherever the operands stopped, which drops the trailing
  // comment.
  input_pointer = stop;
}

bool is_end_of_statement() {
  // May consume a blank, but leaves the ender for demand_end_of_statement.
  skip_whitespace();
  return is_end_of_statement_char(*input_pointer);
}

void demand_end_of_statement() {
  skip_whitespace();
  if (is_end_of_statement_char(*input_pointer)) {
    // Stepping past the ender makes it the byte before the cursor, which is how read_source_file
    // recognises a new statement.
    input_pointer++;
    return;
  }
  unsigned char c = static_cast<unsigned char>(*input_pointer);
  if (isprint(c))
    asm_error("junk at end of line, first unrecognized character is `%c'", c);
  else
    asm_error("junk at end of line, first unrecognized character valued 0x%x",
              static_cast<unsigned>(static_cast<signed char>(c)));
  skip_rest_of_statement();
}

void skip_rest_of_statement() {
  skip_to_end_of_statement();
  // At buffer_end there is no ender to step over, and the reader fetches the next buffer.
  if (input_pointer < buffer_end) input_pointer++;
}

void ignore_directive(int) { skip_rest_of_statement(); }
void s_ignore(int value) { ignore_directive(value); }

int32_t read_absolute_expression() {
  expression e;
  expr(0, &e);
  if (e.kind != O_constant) {
    // A missing expression yields 0 silently; any other that is not constant yields 0 with an
    // error.
    if (e.kind != O_absent) asm_error("bad or irreducible absolute expression");
    e.add_number = 0;
  }
  return e.add_number;
}

int read_absolute_expression_and_terminator(int32_t* value) {
  *value = read_absolute_expression();
  // For "4,8" this stores 4, returns ',' and leaves the cursor on the 8. When the returned
  // character ends the statement, the cursor is already past it.
  return static_cast<unsigned char>(*input_pointer++);
}

asm_section* read_address_expression(expression* e) {
  asm_section* seg = expr(0, e);
  // After the error the caller still gets a usable constant in absolute_section, so it need not
  // test for failure.
  if (e->kind == O_absent || e->kind == O_illegal || e->kind == O_big) {
    asm_error("expected address expression");
    *e = expression();
    e->kind = O_constant;
    return absolute_section;
  }
  return seg;
}

asm_section* read_defined_address_expression(expression* e) {
  asm_section* seg = read_address_expression(e);
  // A lone symbol is asked for its section again, since expr may report it as undefined while the
  // symbol has one by now.
  if (seg == undefined_section && e->kind == O_symbol && e->add_symbol)
    seg = symbol_section_now(e->add_symbol);
  if (seg == undefined_section) {
    if (e->add_symbol && e->add_symbol->section != expression_section)
      asm_warning("symbol \"%s\" undefined; zero assumed", e->add_symbol->name);
    else
      asm_warning("some symbol undefined; zero assumed");
    *e = expression();
    e->kind = O_constant;
    return absolute_section;
  }
  return seg;
}

int read_string_char() {
  int c = static_cast<unsigned char>(*input_pointer++);
  // 256 lies outside the byte range, so a closing quote cannot be confused with any character of
  // the string, an escaped quote included.
  if (c == '"') return 256;
  if (c == '\n') {
    asm_warning("unterminated string; newline inserted");
    // This newline is consumed inside an operand, where the main loop would not see it, so it is
    // counted here.
    bump_line_counters();
    return c;
  }
  if (c != '\\') return c;
  c = static_cast<unsigned char>(*input_pointer++);
  switch (c) {
    case 'b': return 8;
    case 'f': return 12;
    case 'n': return 10;
    case 'r': return 13;
    case 't': return 9;
    case 'v': return 11;
    case '\n': return '\n';
    case 'x':
    case 'X': {
      int value = 0;
      while (isxdigit(static_cast<unsigned char>(*input_pointer))) {
        int d = static_cast<unsigned char>(*input_pointer++);
        // Takes any number of hex digits and keeps the low eight bits: \x1ff gives 0xff, and no
        // digits at all give 0.
        value = ((value << 4) | (isdigit(d) ? d - '0' : (tolower(d) - 'a' + 10))) & 0xff;
      }
      return value;
    }
    default:
      if (c >= '0' && c <= '9') {
        int value = c - '0';
        // Reads up to three digits in base 8, with 8 and 9 let through: \101 is 65, \19 is 8 + 9 =
        // 17.
        for (int i = 1; i < 3 && *input_pointer >= '0' && *input_pointer <= '9'; i++)
          value = value * 8 + (*input_pointer++ - '0');
        return value & 0xff;
      }
      return c;
  }
}

char* demand_copy_string(int* length) {
  skip_whitespace();
  if (*input_pointer != '"') {
    // On this path *length is not written, so callers must test the result before using it.
    asm_error("missing string");
    skip_rest_of_statement();
    return nullptr;
  }
  input_pointer++;
  std::string text;
  int c;
  while (input_pointer < buffer_end && (c = read_string_char()) != 256) text.push_back(static_cast<char>(c));
  *length = static_cast<int>(text.size());
  return notes_copy(text.data(), text.size());
}

char* demand_copy_c_string(int* length) {
  char* s = demand_copy_string(length);
  // The search covers the full length, because an escape such as \0 can put a NUL in the middle of
  // the string.
  if (s && memchr(s, 0, static_cast<size_t>(*length))) {
    asm_error("this string may not contain '\\0'");
    return nullptr;
  }
  return s;
}

}  // namespace kymat
