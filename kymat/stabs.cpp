/*
 * Builds stabs debugging records of 12 bytes, with their strings in a companion section.
 * Directives from the source and records generated for files, lines and functions all pass through
 * stabs_emit; generated ones are first written as directive text and parsed by the same handler. A
 * stab section's first use reserves a header record, whose count and string size stabs_finish
 * fills in, so that call must come after the last record. Emitting a record switches sections and
 * then returns to the caller's, so that labels defined afterwards mark the caller's position.
 */
#include "kymat/stabs.h"

#include <unistd.h>

#include <cstring>
#include <string>
#include <unordered_map>
#include <vector>

#include "kymat/assembler.h"
#include "kymat/directives.h"
#include "kymat/expr.h"
#include "kymat/frags.h"
#include "kymat/input.h"
#include "kymat/listing.h"
#include "kymat/messages.h"
#include "kymat/read.h"
#include "kymat/symbols.h"
#include "kymat/write.h"

namespace kymat {

namespace {

constexpr const char* temp_prefix = ".L";

// The header's place is kept as a frag and an offset into its literal bytes, not as an address, so
// it remains usable if that storage moves.
struct stab_header {
  asm_section* section;
  frag* where_frag;
  uint32_t offset;
  std::string string_section;
};

std::vector<stab_header> headers;
// Presence in this map is what tells stabs_emit that a section already has its header.
std::unordered_map<const asm_section*, size_t> header_of;
// Bytes used so far in a string section, which is also the offset of the next string. Zero means
// the section has not been started.
std::unordered_map<const asm_section*, uint32_t> string_sizes;

// One-entry caches.
std::string last_stab_name;
asm_section* last_stab_section = nullptr;
std::string last_xstab_name;
std::string last_xstab_string_name;

std::string last_file_stab;
bool have_line_record = false;
std::string last_line_file;
unsigned last_line = 0;
int file_label_counter = 0;
int line_label_counter = 0;
int endfunc_label_counter = 0;
bool function_open = false;
std::string function_start_label;
bool void_type_emitted = false;

void out_number(uint32_t value, int n) {
  number_to_chars_littleendian(frag_extend(static_cast<uint32_t>(n)), value, n);
}

// The position is measured after the extension, so it refers to the frag that holds the four new
// bytes. They are zeroed and left for the fixup to complete.
void out_fixup(expression* e) {
  frag_extend(4);
  uint32_t where = static_cast<uint32_t>(frag_now->literal.size()) - 4;
  memset(frag_now->literal.data() + where, 0, 4);
  fix_add_expr(frag_now, where, 4, e, false, RELOC_32);
}

// Consumes the comma. On failure the rest of the statement is already skipped, so the caller must
// return at once.
bool want_comma(int kind) {
  skip_whitespace();
  if (*input_pointer == ',') {
    input_pointer++;
    return true;
  }
  asm_warning(".stab%c: missing comma", kind);
  skip_rest_of_statement();
  return false;
}

// The first record of a stab section: the string offset of the source
// file name; count and string size are filled at the end.
void reserve_header(asm_section* section, const char* string_section) {
  unsigned char* p = frag_extend(12);
  memset(p, 0, 12);
  section->alignment_power = 2;
  stab_header h{section, frag_now, static_cast<uint32_t>(frag_now->literal.size()) - 12,
                string_section};
  header_of[section] = headers.size();
  headers.push_back(h);
  const char* file;
  unsigned line;
  asm_where(&file, &line);
  // Adding the string switches to another section and back, so the offset is stored through the
  // saved frag and offset instead of p.
  unsigned offset = stabs_string_offset(file ? file : "", string_section);
  number_to_chars_littleendian(headers.back().where_frag->literal.data() + headers.back().offset,
                               offset, 4);
}

// Feeds generated directive text to a handler as if it were a statement.
void run_generated(void (*handler)(int), int value, const std::string& text) {
  // The text sits between two newlines and ends in a zero byte, which buffer_end points at. For a
  // text of 4 characters the buffer has 7 bytes, parsing starts at index 1 and buffer_end is index
  // 6. The buffer dies on return, so the handler must be finished with it by then.
  std::string buffer = "\n" + text + "\n";
  buffer.push_back('\0');
  char* saved_pointer = input_pointer;
  char* saved_end = buffer_end;
  input_pointer = buffer.data() + 1;
  buffer_end = buffer.data() + buffer.size() - 1;
  handler(value);
  input_pointer = saved_pointer;
  buffer_end = saved_end;
}

// A file name inside a double-quoted directive string.
std::string quoted(const std::string& name) {
  std::string out = "\"";
  for (char c : name) {
    // The text is read back as a quoted string with escapes, so a backslash or quote in the name
    // needs a backslash before it.
    if (c == '\\' || c == '"') out.push_back('\\');
    out.push_back(c);
  }
  out.push_back('"');
  return out;
}

std::string current_directory() {
  std::vector<char> buffer(4096);
  while (!getcwd(buffer.data(), buffer.size())) {
    // ERANGE means the path did not fit, so the buffer is doubled and the call repeated. Other
    // failures fall back to ".".
    if (errno != ERANGE) return ".";
    buffer.resize(buffer.size() * 2);
  }
  return buffer.data();
}

}  // namespace

// Offset 0 is a lone zero byte that stands for the empty string. If the first string is "a.c", it
// gets offset 1 and the size becomes 5, which is the next string's offset. Equal strings are not
// shared.
unsigned stabs_string_offset(const char* string, const char* string_section) {
  asm_section* saved = now_seg;
  int saved_subsection = now_subseg;
  asm_section* section = section_enter(string_section, 0);
  uint32_t& size = string_sizes[section];
  if (size == 0) {
    frag_append_byte(0);
    size = 1;
    section->flags = SEC_READONLY | SEC_DEBUGGING;
  }
  unsigned offset = 0;
  size_t length = strlen(string);
  if (length > 0) {
    offset = size;
    memcpy(frag_extend(static_cast<uint32_t>(length + 1)), string, length + 1);
    size += static_cast<uint32_t>(length + 1);
  }
  subsection_switch(saved, saved_subsection);
  return offset;
}

// kind is 's' for a record with a string and a value, 'n' for a value without a string, and 'd'
// for neither, the value then being the current location. The early returns all happen before the
// section is switched, so a malformed statement leaves the caller's section current.
void stabs_emit(int kind, const char* stab_section, const char* string_section) {
  const char* string = "";
  if (kind == 's') {
    int length = 0;
    string = demand_copy_c_string(&length);
    if (!string) {
      skip_rest_of_statement();
      return;
    }
    if (!want_comma(kind)) return;
  }
  int32_t type = read_absolute_expression();
  if (!want_comma(kind)) return;
  int32_t other = read_absolute_expression();
  if (!want_comma(kind)) return;
  int32_t description = read_absolute_expression();
  // The field has 16 bits and may be meant as signed or unsigned, hence the accepted range from
  // -32768 to 65535.
  if (description > 0xffff || description < -0x8000)
    asm_warning(".stab%c: description field '%x' too big, try a different debug format", kind,
                static_cast<unsigned>(description));
  if (kind != 'd') {
    if (!want_comma(kind)) return;
    skip_whitespace();
  }

  if (opts.listing_flags) {
    if (type == N_SO || type == N_SOL) listing_note_source_file(string);
    if (type == N_SLINE) listing_note_source_line(static_cast<unsigned>(description));
  }

  asm_section* saved = now_seg;
  int saved_subsection = now_subseg;
  // Taken before the switch, because a 'd' record's value is a temporary symbol at this point in
  // the caller's section.
  frag* saved_frag = frag_now;
  uint32_t saved_offset = frag_current_offset();

  asm_section* section;
  if (last_stab_section && last_stab_name == stab_section) {
    section = last_stab_section;
    subsection_switch(section, 0);
  } else {
    section = section_enter(stab_section, 0);
    last_stab_name = stab_section;
    last_stab_section = section;
  }
  // Must come before the record's own fields, so that the header is the section's first 12 bytes.
  if (!header_of.count(section)) {
    section->flags = SEC_READONLY | SEC_RELOC | SEC_DEBUGGING;
    reserve_header(section, string_section);
  }

  unsigned offset = stabs_string_offset(string, string_section);
  // The fields take 4, 1, 1, 2 and then 4 bytes for the value. stabs_finish counts records by
  // dividing by 12, so each path below has to write exactly four more bytes.
  out_number(offset, 4);
  out_number(static_cast<uint32_t>(type), 1);
  out_number(static_cast<uint32_t>(other), 1);
  out_number(static_cast<uint32_t>(description), 2);

  expression e;
  if (kind == 'd') {
    e.kind = O_symbol;
    e.add_symbol = temp_symbol_new(saved, saved_offset, saved_frag);
    out_fixup(&e);
  } else {
    expr(0, &e);
    if (e.kind == O_constant) {
      out_number(static_cast<uint32_t>(e.add_number), 4);
    } else {
      if (e.kind == O_absent || e.kind == O_illegal) {
        asm_warning("zero assumed for missing expression");
        // A fresh expression drops whatever the failed parse left behind, and the constant kind
        // then leads to a zero value.
        e = expression();
        e.kind = O_constant;
      } else if (e.kind == O_big) {
        asm_error("bignum invalid");
        e = expression();
        e.kind = O_constant;
      }
      if (e.kind == O_constant)
        out_number(0, 4);
      else
        out_fixup(&e);
    }
  }
  subsection_switch(saved, saved_subsection);
  demand_end_of_statement();
}

// 100 and 110 are the character codes of 'd' and 'n'; other values are taken as 's'.
void s_stab(int kind) { stabs_emit(kind == 100 ? 'd' : kind == 110 ? 'n' : 's', ".stab", ".stabstr"); }

void s_xstab(int) {
  int length = 0;
  char* name = demand_copy_c_string(&length);
  if (!name) {
    skip_rest_of_statement();
    return;
  }
  skip_whitespace();
  if (*input_pointer != ',') {
    asm_error("comma missing in .xstabs");
    skip_rest_of_statement();
    return;
  }
  input_pointer++;
  if (last_xstab_name != name) {
    last_xstab_name = name;
    // The string section is named after the stab section: ".foo" keeps its strings in ".foostr".
    last_xstab_string_name = last_xstab_name + "str";
  }
  std::string stab_name = last_xstab_name;
  std::string string_name = last_xstab_string_name;
  stabs_emit('s', stab_name.c_str(), string_name.c_str());
}

// A name equal to the last one emitted is skipped, whichever record type it had. The record refers
// to its label before that is defined; the label then marks the current place in the caller's
// section.
void stabs_emit_file_stab(int type, const char* file) {
  if (last_file_stab == file) return;
  std::string label = temp_prefix + std::string("F") + std::to_string(file_label_counter++);
  run_generated(s_stab, 's', quoted(file) + "," + std::to_string(type) + ",0,0," + label);
  define_generated_label(notes_copy(label.c_str()));
  last_file_stab = file;
}

void stabs_emit_file_records() {
  const char* file;
  unsigned line;
  asm_where(&file, &line);
  // The directory goes first, with a slash at its end, followed by the file name.
  if (opts.stabs_extensions) stabs_emit_file_stab(N_SO, (current_directory() + "/").c_str());
  stabs_emit_file_stab(N_SO, file ? file : "");
}

void stabs_emit_line_record() {
  const char* file;
  unsigned line;
  asm_where(&file, &line);
  std::string name = file ? file : "";
  // Several statements on one source line share a single record.
  if (have_line_record && name == last_line_file && line == last_line) return;
  have_line_record = true;
  last_line_file = name;
  last_line = line;
  stabs_emit_file_stab(N_SOL, name.c_str());
  std::string label = temp_prefix + std::string("L") + std::to_string(line_label_counter++);
  std::string text = std::to_string(N_SLINE) + ",0," + std::to_string(line) + "," + label;
  if (function_open) text += "-" + function_start_label;
  run_generated(s_stab, 'n', text);
  define_generated_label(notes_copy(label.c_str()));
}

void stabs_emit_function_start(const char* name, const char* start_label) {
  // Function records refer to type number 1 through ":F1", so its definition is emitted once,
  // ahead of the first of them.
  if (!void_type_emitted) {
    run_generated(s_stab, 's', "\"void:t1=1\",128,0,0,0");
    void_type_emitted = true;
  }
  const char* file;
  unsigned line;
  asm_where(&file, &line);
  run_generated(s_stab, 's',
                quoted(std::string(name) + ":F1") + "," + std::to_string(N_FUN) + ",0," +
                    std::to_string(line + 1) + "," + start_label);
  function_start_label = start_label;
  function_open = true;
}

// The end label is defined first, at the current position. The closing record has an empty name,
// and its value is the function's length, end label minus start label.
void stabs_emit_function_end() {
  std::string label = temp_prefix + std::string("endfunc") + std::to_string(endfunc_label_counter++);
  define_generated_label(notes_copy(label.c_str()));
  run_generated(s_stab, 's', "\"\"," + std::to_string(N_FUN) + ",0,0," + label + "-" +
                                 function_start_label);
  function_open = false;
}

void stabs_finish() {
  for (const stab_header& h : headers) {
    uint32_t size = 0;
    for (frchain* fc = section_info_of(h.section)->first_frchain; fc; fc = fc->next)
      for (frag* f = fc->first; f; f = f->next) size += static_cast<uint32_t>(f->literal.size());
    uint32_t strings = 0;
    for (asm_section* s : all_sections())
      if (s->name == h.string_section) strings = string_sizes[s];
    unsigned char* p = h.where_frag->literal.data() + h.offset;
    // The count leaves out the header itself: three records and the header make 48 bytes, and 48 /
    // 12 - 1 is 3.
    number_to_chars_littleendian(p + 6, size / 12 - 1, 2);
    number_to_chars_littleendian(p + 8, strings, 4);
  }
}

}  // namespace kymat
