/*
 * Collects source positions at instruction addresses during assembly and turns them into a DWARF 2
 * line program at end of input. The .file and .loc handlers fill the file table and current_loc;
 * dwarf_line_note_row joins a location to a fragment and offset and stores it per section and
 * subsection. dwarf_line_finish then writes one sequence for each section with rows. Two rows in
 * one fragment have a known distance, so their advance is encoded at once; otherwise a
 * frag_dwarf_line fragment is left, which the estimate, relax and convert functions size and fill.
 * Length and bytes of an advance both come from encode_advance.
 */
#include "kymat/dwarf2_line.h"

#include <unistd.h>

#include <cstring>
#include <map>
#include <string>
#include <unordered_map>
#include <vector>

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

enum : unsigned { FLAG_BEGIN_STMT = 1, FLAG_BASIC_BLOCK = 2 };

// One special opcode can carry line deltas from line_base to line_base + line_range - 1, which is
// -5 to 8. The header in put_line_section announces these values to the reader, and the literals
// in encode_advance rest on them too: (255 - 10) / 14 gives 17, and 17 * 14 gives 238. Change them
// together.
constexpr int line_base = -5;
constexpr int line_range = 14;
constexpr int opcode_base = 10;
constexpr int address_size = 4;

enum {
  DW_LNS_copy = 1,
  DW_LNS_advance_pc = 2,
  DW_LNS_advance_line = 3,
  DW_LNS_set_file = 4,
  DW_LNS_set_column = 5,
  DW_LNS_negate_stmt = 6,
  DW_LNS_set_basic_block = 7,
  DW_LNS_const_add_pc = 8,
};

struct location {
  unsigned file = 0;
  unsigned line = 0;
  unsigned column = 0;
  unsigned flags = 0;
};

struct row {
  frag* where_frag;
  uint32_t offset;
  location loc;
};

struct line_section {
  asm_section* section;
  std::map<int, std::vector<row>> subsections;  // ascending subsection order
  asm_symbol* start = nullptr;
  asm_symbol* end = nullptr;
};

struct file_entry {
  std::string name;
  unsigned dir = 0;
  bool assigned = false;
};

std::vector<line_section*> line_sections;  // in order of first row
// Owns the objects that line_sections and section_lookup point to. Each sits behind a unique_ptr,
// so its address holds while the vector grows.
std::vector<std::unique_ptr<line_section>> line_section_storage;
std::unordered_map<const asm_section*, line_section*> section_lookup;
// The last section and subsection that rows_of looked up. The rows pointer leads into a std::map
// node, so adding other subsections does not move it.
struct {
  asm_section* section = nullptr;
  int subsection = 0;
  std::vector<row>* rows = nullptr;
} row_cache;

// Entry 0 is a filler, since file number 0 means no file. files_in_use is one past the highest
// number given out; the vector itself may be longer, with unassigned entries.
std::vector<file_entry> files(1);
unsigned files_in_use = 1;
// Index 0 stands for no directory, so real directories count from 1.
std::vector<std::string> dirs(1);
std::unordered_map<std::string, unsigned> dir_lookup;
std::unordered_map<std::string, unsigned> file_lookup;  // dir index + '\0' + base name
unsigned last_found_file = 0;

location current_loc;
unsigned last_row_file = 0;
unsigned last_row_line = 0;
bool any_rows = false;

// --- encoding ------------------------------------------------------------

struct sink {
  // With a null pointer the sink only counts, so the same encoder can measure first and write
  // later.
  unsigned char* out;
  int count = 0;
  void put(int b) {
    if (out) out[count] = static_cast<unsigned char>(b);
    count++;
  }
  // Seven bits a byte, low bits first, with 0x80 set while more follow: 300 becomes 0xac 0x02, and
  // 0 still takes one byte.
  void uleb(uint32_t v) {
    do {
      int b = v & 0x7f;
      v >>= 7;
      put(v ? b | 0x80 : b);
    } while (v);
  }
  // Ends only when the rest is pure sign extension of bit 0x40 in the last byte. So -6 is the
  // single byte 0x7a, while 64 needs 0xc0 0x00, because 0x40 alone would read back as negative.
  void sleb(int64_t v) {
    for (;;) {
      int b = static_cast<int>(v & 0x7f);
      v >>= 7;
      bool done = (v == 0 && !(b & 0x40)) || (v == -1 && (b & 0x40));
      put(done ? b : b | 0x80);
      if (done) return;
    }
  }
};

// Appends the shortest form this encoder knows for moving line and address and adding a row. The
// output depends on nothing but the two deltas, which lets callers run it once to count and again
// to write.
void encode_advance(int64_t line_delta, uint32_t address_delta, sink& s) {
  if (line_delta == dwarf_line_end_sequence) {
    if (address_delta == 17) {
      s.put(DW_LNS_const_add_pc);
    } else {
      s.put(DW_LNS_advance_pc);
      s.uleb(address_delta);
    }
    s.put(0);
    s.put(1);
    s.put(1);
    return;
  }
  // t is the line part of a special opcode, valid from 0 to 13. Beyond that the line moves by its
  // own opcode, and t is reset to 5, which stands for a line delta of zero.
  int64_t t = line_delta - line_base;
  bool advanced_line = false;
  if (t < 0 || t >= line_range) {
    s.put(DW_LNS_advance_line);
    s.sleb(line_delta);
    if (address_delta == 0) {
      s.put(DW_LNS_copy);
      return;
    }
    t = -line_base;
    advanced_line = true;
  }
  // Line delta 1 and address delta 4 give 6 + 10 + 14 * 4 = 72, one byte. With address delta 20
  // the sum is 296, too large, so DW_LNS_const_add_pc first adds 17 and 296 - 238 = 58 covers the
  // other 3. The bound of 273 merely skips deltas that cannot fit either way.
  if (address_delta < 273) {
    int64_t special = t + opcode_base + static_cast<int64_t>(line_range) * address_delta;
    if (special <= 255) {
      s.put(static_cast<int>(special));
      return;
    }
    if (special - 238 <= 255) {
      s.put(DW_LNS_const_add_pc);
      s.put(static_cast<int>(special - 238));
      return;
    }
  }
  // Large address steps get an explicit operand. A row must still be appended: by copy if the line
  // has already moved, else by a special opcode with address part zero, which also applies the
  // line delta.
  s.put(DW_LNS_advance_pc);
  s.uleb(address_delta);
  if (advanced_line)
    s.put(DW_LNS_copy);
  else
    s.put(static_cast<int>(t + opcode_base));
}

// --- output helpers ----------------------------------------------------------

void out_byte(int b) { frag_append_byte(b); }

void out_bytes(const void* data, size_t n) {
  memcpy(frag_extend(static_cast<uint32_t>(n)), data, n);
}

void out_number(uint32_t value, int n) {
  unsigned char* p = frag_extend(static_cast<uint32_t>(n));
  number_to_chars_littleendian(p, value, n);
}

// The length has to be known before the fragment is extended, so the value is encoded twice, first
// into a counting sink.
void out_uleb(uint32_t v) {
  sink s{nullptr};
  s.uleb(v);
  sink w{frag_extend(static_cast<uint32_t>(s.count))};
  w.uleb(v);
}

void out_string(const std::string& text) { out_bytes(text.c_str(), text.size() + 1); }

// A 4-byte field holding an expression, resolved or relocated by the writer.
void out_expression(expression* e) {
  frag_extend(address_size);
  // Taken after the extension and counted back from the end, so it names the four bytes just added
  // to frag_now.
  uint32_t where = static_cast<uint32_t>(frag_now->literal.size()) - address_size;
  memset(frag_now->literal.data() + where, 0, address_size);
  fix_add_expr(frag_now, where, address_size, e, false, RELOC_32);
}

void out_symbol(asm_symbol* symbol) {
  expression e;
  e.kind = O_symbol;
  e.add_symbol = symbol;
  out_expression(&e);
}

void out_difference(asm_symbol* end, asm_symbol* start, int32_t adjust) {
  expression e;
  e.kind = O_subtract;
  e.add_symbol = end;
  e.op_symbol = start;
  e.add_number = adjust;
  out_expression(&e);
}

// The size of a fragment's fixed part; the open last fragment of a
// subsection has no fixed size yet, so its bytes so far count.
uint32_t get_frag_fix(frag* f) {
  if (f->next) return f->fix;
  return static_cast<uint32_t>(f->literal.size());
}

frag* first_frag(asm_section* section) {
  frchain* fc = section_info_of(section)->first_frchain;
  return fc ? fc->first : nullptr;
}

frag* last_frag(asm_section* section) {
  frchain* fc = section_info_of(section)->first_frchain;
  if (!fc) return nullptr;
  while (fc->next) fc = fc->next;
  return fc->last;
}

// --- the file table ----------------------------------------------------------

unsigned file_number(const char* name, unsigned number) {
  // Shortcut for a run of lookups of the same name. It is skipped when the caller gives a number,
  // because then that very entry must be filled.
  if (number == 0 && last_found_file) {
    const file_entry& e = files[last_found_file];
    if ((e.dir == 0 && e.name == name) ||
        (e.dir != 0 && dirs[e.dir] + "/" + e.name == name))
      return last_found_file;
  }
  std::string full = name;
  size_t slash = full.rfind('/');
  std::string base = full;
  std::string dir;
  // A slash in first place does not split: "/a.s" keeps its full name and directory index 0, while
  // "src/a.s" becomes directory "src" and name "a.s".
  if (slash != std::string::npos && slash != 0) {
    dir = full.substr(0, slash);
    base = full.substr(slash + 1);
  }
  unsigned dir_index = 0;
  if (!dir.empty()) {
    auto it = dir_lookup.find(dir);
    if (it != dir_lookup.end()) {
      dir_index = it->second;
    } else {
      dir_index = static_cast<unsigned>(dirs.size());
      dirs.push_back(dir);
      dir_lookup.emplace(dir, dir_index);
    }
  }
  std::string key = std::to_string(dir_index) + '\0' + base;
  if (number == 0) {
    auto it = file_lookup.find(key);
    if (it != file_lookup.end()) {
      last_found_file = it->second;
      return it->second;
    }
    number = files_in_use;
  }
  // Grows in steps of 32, so number 40 gives 64 entries. Numbers skipped by the source stay
  // unassigned, which put_line_section reports.
  if (files.size() <= number) files.resize((number / 32 + 1) * 32);
  files[number].name = base;
  files[number].dir = dir_index;
  files[number].assigned = true;
  // emplace keeps an existing entry, so when one name has several numbers, lookups by name go on
  // returning the first.
  file_lookup.emplace(key, number);
  if (files_in_use < number + 1) files_in_use = number + 1;
  last_found_file = number;
  return number;
}

std::string file_path(unsigned number) {
  const file_entry& e = files[number];
  return e.dir ? dirs[e.dir] + "/" + e.name : e.name;
}

// --- rows --------------------------------------------------------------------

std::vector<row>* rows_of(asm_section* section, int subsection) {
  if (row_cache.rows && row_cache.section == section && row_cache.subsection == subsection)
    return row_cache.rows;
  line_section*& ls = section_lookup[section];
  if (!ls) {
    line_section_storage.push_back(std::make_unique<line_section>());
    ls = line_section_storage.back().get();
    ls->section = section;
    line_sections.push_back(ls);
  }
  row_cache.section = section;
  row_cache.subsection = subsection;
  row_cache.rows = &ls->subsections[subsection];
  return row_cache.rows;
}

void add_row(frag* f, uint32_t offset, const location& loc) {
  if (loc.file == 0 || loc.line == 0) return;
  // The absolute section holds no bytes, so no line rows either.
  if (now_seg->special) return;
  // With --gdwarf2 a row is requested for every instruction; those that repeat the last file and
  // line add nothing and are dropped. Without it each row answers a .loc, so repeats are kept.
  if (opts.debug_format == debug_format_dwarf2 && loc.file == last_row_file &&
      loc.line == last_row_line)
    return;
  last_row_file = loc.file;
  last_row_line = loc.line;
  rows_of(now_seg, now_subseg)->push_back(row{f, offset, loc});
  any_rows = true;
}

// --- sequences ---------------------------------------------------------------

void put_advance(int64_t line_delta, uint32_t address_delta) {
  int n = dwarf_line_advance_size(line_delta, address_delta);
  emit_inc_line_addr(line_delta, address_delta, frag_extend(static_cast<uint32_t>(n)), n);
}

// Used when the two positions lie in different fragments, whose distance is open until relaxation.
// The distance is kept as a symbol difference, and the line delta travels in the fragment's offset
// field; the end marker INT_MAX still fits its 32 bits.
void put_relaxable_advance(int64_t line_delta, asm_section* section, frag* from_frag,
                           uint32_t from, frag* to_frag, uint32_t to) {
  asm_symbol* a = temp_symbol_new(section, from, from_frag);
  asm_symbol* b = temp_symbol_new(section, to, to_frag);
  expression e;
  e.kind = O_subtract;
  e.add_symbol = b;
  e.op_symbol = a;
  asm_symbol* difference = expr_make_symbol(&e);
  // The largest address delta gives the longest encoding, so the reserve is enough for whatever
  // distance results. A line delta of 1 reserves 7 bytes: opcode, five operand bytes and a special
  // opcode.
  int max = dwarf_line_advance_size(line_delta, 0xffffffffu);
  frag_variable(frag_dwarf_line, static_cast<uint32_t>(max), static_cast<uint32_t>(max), 1,
                difference, static_cast<int32_t>(line_delta), 0);
}

void put_set_address(asm_section* section, frag* f, uint32_t offset) {
  out_byte(0);
  // The length counts the opcode byte and the address after it, but not itself: 5 here.
  out_uleb(address_size + 1);
  out_byte(2);  // DW_LNE_set_address
  out_symbol(temp_symbol_new(section, offset, f));
}

void put_sequence(line_section* ls) {
  // The registers a reader starts each sequence with. Opcodes are written only for differences
  // from this state, so it must match the DWARF starting values and the header.
  location state{1, 1, 0, FLAG_BEGIN_STMT};
  frag* previous_frag = nullptr;
  uint32_t previous_offset = 0;
  for (auto& [subsection, rows] : ls->subsections) {
    for (const row& r : rows) {
      if (r.loc.file != state.file) {
        out_byte(DW_LNS_set_file);
        out_uleb(r.loc.file);
      }
      if (r.loc.column != state.column) {
        out_byte(DW_LNS_set_column);
        out_uleb(r.loc.column);
      }
      if ((r.loc.flags ^ state.flags) & FLAG_BEGIN_STMT) out_byte(DW_LNS_negate_stmt);
      if (r.loc.flags & FLAG_BASIC_BLOCK) out_byte(DW_LNS_set_basic_block);
      int64_t line_delta = static_cast<int64_t>(r.loc.line) - state.line;
      // The first row sets an absolute address through a relocatable field, then adds the row with
      // address delta 0. Later rows are relative to the one before, across subsection borders too,
      // which is why the subsections are walked in ascending order.
      if (!previous_frag) {
        put_set_address(ls->section, r.where_frag, r.offset);
        put_advance(line_delta, 0);
      } else if (r.where_frag == previous_frag) {
        put_advance(line_delta, r.offset - previous_offset);
      } else {
        put_relaxable_advance(line_delta, ls->section, previous_frag, previous_offset, r.where_frag,
                              r.offset);
      }
      state = r.loc;
      previous_frag = r.where_frag;
      previous_offset = r.offset;
    }
    rows.clear();
    rows.shrink_to_fit();
  }
  if (!previous_frag) return;
  // The sequence ends at the end of the section's last fragment, not at the last row, so the last
  // instruction's bytes are covered as well.
  frag* last = last_frag(ls->section);
  uint32_t end = get_frag_fix(last);
  if (last == previous_frag)
    put_advance(dwarf_line_end_sequence, end - previous_offset);
  else
    put_relaxable_advance(dwarf_line_end_sequence, ls->section, previous_frag, previous_offset, last,
                          end);
}

void put_line_section(asm_section* line_section_out) {
  asm_symbol* start = temp_symbol_here();
  asm_symbol* header_end = temp_symbol_undefined();
  asm_symbol* end = temp_symbol_undefined();
  // Length fields do not count what comes before the bytes they measure: 4 for the length itself,
  // and 10 for length, version and header length together.
  out_difference(end, start, -4);
  out_number(2, 2);
  out_difference(header_end, start, -10);
  static const unsigned char fixed[] = {1, 1, static_cast<unsigned char>(line_base), line_range,
                                        opcode_base, 0, 1, 1, 1, 1, 0, 0, 0, 1};
  out_bytes(fixed, sizeof fixed);
  for (size_t i = 1; i < dirs.size(); i++) out_string(dirs[i]);
  out_byte(0);
  for (unsigned i = 1; i < files_in_use; i++) {
    // A source that uses only .file 3 gets this error for numbers 1 and 2, since the table is
    // positional and cannot leave gaps.
    if (!files[i].assigned) {
      asm_error("unassigned file number %ld", static_cast<long>(i));
      continue;
    }
    out_string(files[i].name);
    out_uleb(files[i].dir);
    out_uleb(0);
    out_uleb(0);
  }
  out_byte(0);
  symbol_set_section(header_end, line_section_out);
  symbol_value_here(header_end);
  // Newest section first.
  for (auto it = line_sections.rbegin(); it != line_sections.rend(); ++it) put_sequence(*it);
  symbol_set_section(end, line_section_out);
  symbol_value_here(end);
}

// Writes one address and length pair per section with rows, then a zero pair. With one section the
// total is 16 + 8 + 8 = 32, and the length field holds 28. It also creates the start and end
// symbols that put_info uses, so it has to run first.
void put_aranges(asm_section* info_section) {
  const uint32_t header = 16;  // 12 bytes padded to twice the address size
  uint32_t total = header + 2 * address_size * static_cast<uint32_t>(line_sections.size()) +
                   2 * address_size;
  out_number(total - 4, 4);
  out_number(2, 2);
  out_symbol(section_symbol(info_section));
  out_byte(address_size);
  out_byte(0);
  out_number(0, header - 12);
  for (auto it = line_sections.rbegin(); it != line_sections.rend(); ++it) {
    line_section* ls = *it;
    frag* first = first_frag(ls->section);
    frag* last = last_frag(ls->section);
    ls->start = temp_symbol_new(ls->section, 0, first);
    ls->end = temp_symbol_new(ls->section, get_frag_fix(last), last);
    out_symbol(ls->start);
    out_difference(ls->end, ls->start, 0);
  }
  out_number(0, address_size);
  out_number(0, address_size);
}

void put_abbrev() {
  static const unsigned char head[] = {1, 0x11, 0, 0x10, 6};
  out_bytes(head, sizeof head);
  // These extra attributes are declared under the same condition under which put_info writes the
  // start and end symbols. The two must change together, or the reader takes the following fields
  // for the wrong ones.
  if (line_sections.size() == 1) {
    static const unsigned char pc[] = {0x11, 1, 0x12, 1};
    out_bytes(pc, sizeof pc);
  }
  static const unsigned char tail[] = {3, 8, 0x1b, 8, 0x25, 8, 0x13, 5, 0, 0, 0};
  out_bytes(tail, sizeof tail);
}

void put_info(asm_section* info_section, asm_section* abbrev_section,
              asm_section* line_section_out) {
  asm_symbol* start = temp_symbol_here();
  asm_symbol* end = temp_symbol_undefined();
  out_difference(end, start, -4);
  out_number(2, 2);
  out_symbol(section_symbol(abbrev_section));
  out_byte(address_size);
  out_uleb(1);
  out_symbol(section_symbol(line_section_out));
  if (line_sections.size() == 1) {
    out_symbol(line_sections[0]->start);
    out_symbol(line_sections[0]->end);
  }
  // An unassigned file 1 was reported with the line table: no object is
  // written then, so the name is left empty.
  out_string(files_in_use >= 2 && files[1].assigned ? file_path(1) : std::string());
  char cwd[4096];
  out_string(getcwd(cwd, sizeof cwd) ? cwd : "");
  out_string("ORVEL KYMAT 2.15");
  out_number(0x8001, 2);
  symbol_set_section(end, info_section);
  symbol_value_here(end);
}

}  // namespace

int dwarf_line_advance_size(int64_t line_delta, uint32_t address_delta) {
  sink s{nullptr};
  encode_advance(line_delta, address_delta, s);
  return s.count;
}

// Encodes twice, first only counting, so that a length mismatch is caught before a byte goes to
// out.
void emit_inc_line_addr(int64_t line_delta, uint32_t address_delta, unsigned char* out,
                        int length) {
  sink s{nullptr};
  encode_advance(line_delta, address_delta, s);
  asm_assert(s.count == length);
  sink w{out};
  encode_advance(line_delta, address_delta, w);
}

void dwarf2_directive_file(int) {
  skip_whitespace();
  if (*input_pointer == '"') {
    s_file_plain(0);
    return;
  }
  long number = read_absolute_expression();
  int length = 0;
  char* name = demand_copy_c_string(&length);
  if (!name) return;
  demand_end_of_statement();
  if (number < 1) {
    asm_error("file number less than one");
    return;
  }
  // The table is indexed by the number: a bound keeps it small.
  if (number > dwarf_line_max_file_number) {
    asm_error("file number %ld is too large (at most %ld)", number, dwarf_line_max_file_number);
    return;
  }
  if (static_cast<unsigned long>(number) < files_in_use && files[number].assigned) {
    asm_error("file number %ld already allocated", number);
    return;
  }
  file_number(name, static_cast<unsigned>(number));
}

void dwarf2_directive_loc(int) {
  long file = read_absolute_expression();
  skip_whitespace();
  long line = read_absolute_expression();
  skip_whitespace();
  long column = read_absolute_expression();
  demand_end_of_statement();
  if (file < 1) {
    asm_error("file number less than one");
    return;
  }
  if (static_cast<unsigned long>(file) >= files_in_use || !files[file].assigned) {
    asm_error("unassigned file number %ld", file);
    return;
  }
  // Only remembers the position; dwarf_line_note_row makes a row of it when the next instruction
  // is noted. A line of 0 is accepted here, but add_row then drops the row.
  current_loc = location{static_cast<unsigned>(file), static_cast<unsigned>(line),
                         static_cast<unsigned>(column), FLAG_BEGIN_STMT};
  dwarf_line_loc_seen = true;
  if (opts.listing_flags) {
    listing_note_source_file(file_path(static_cast<unsigned>(file)).c_str());
    listing_note_source_line(static_cast<unsigned>(line));
  }
}

bool dwarf_line_loc_seen = false;

void dwarf_line_note_row(frag* f, uint32_t offset) {
  location loc;
  if (dwarf_line_loc_seen) {
    loc = current_loc;
    // Without --gdwarf2 one .loc gives one row, so the request is used up. With it the flag stays
    // set, and later instructions keep taking current_loc instead of the assembler's own source
    // position.
    if (opts.debug_format != debug_format_dwarf2) dwarf_line_loc_seen = false;
  } else if (opts.debug_format == debug_format_dwarf2) {
    const char* file;
    unsigned line;
    asm_where(&file, &line);
    loc = location{file_number(file ? file : "", 0), line, 0, FLAG_BEGIN_STMT};
  } else {
    return;
  }
  // Padding that aligned the instruction is a fragment of its own, closed
  // where the instruction was to begin: the row goes past it.
  while (f != frag_now && offset == f->fix &&
         (f->type == frag_align || f->type == frag_align_code || f->type == frag_align_check)) {
    f = f->next;
    offset = 0;
  }
  add_row(f, offset, loc);
}

// Sizes the advance for the current symbol values. The size is kept in subtype, where the next
// relaxation pass and the final conversion read it; offset holds the line delta.
int dwarf_line_estimate_frag(frag* f) {
  uint32_t delta = static_cast<uint32_t>(resolve_symbol_value(f->symbol));
  f->subtype = dwarf_line_advance_size(f->offset, delta);
  return f->subtype;
}

// Returns the change in size, negative when the advance has shrunk.
int dwarf_line_relax_frag(frag* f) {
  int old = f->subtype;
  return dwarf_line_estimate_frag(f) - old;
}

// Writes the final bytes after the fixed part and makes the fragment a plain fill. The distance
// must still encode to the length stored in subtype, or emit_inc_line_addr asserts; the unused
// reserve is cut off.
void dwarf2dbg_convert_frag(frag* f) {
  uint32_t delta = static_cast<uint32_t>(resolve_symbol_value(f->symbol));
  asm_assert(f->subtype >= 0 &&
             static_cast<size_t>(f->subtype) <= f->literal.size() - f->fix);
  emit_inc_line_addr(f->offset, delta, f->literal.data() + f->fix, f->subtype);
  f->fix += static_cast<uint32_t>(f->subtype);
  f->literal.resize(f->fix);
  f->type = frag_fill;
  f->var = 0;
  f->offset = 0;
  f->subtype = 0;
  f->symbol = nullptr;
}

void dwarf_line_finish() {
  bool has_info = false;
  for (asm_section* s : all_sections())
    if (s->name == ".debug_info") has_info = true;
  // A source that brings its own .debug_info gets a line table even without rows, since that
  // section may refer to it.
  if (!any_rows && opts.debug_format != debug_format_dwarf2 && !has_info) return;
  asm_section* saved = now_seg;
  int saved_subsection = now_subseg;

  asm_section* line_out = section_enter(".debug_line", 0);
  line_out->flags = SEC_READONLY;
  put_line_section(line_out);

  if (any_rows && opts.debug_format == debug_format_dwarf2) {
    asm_section* info = section_enter(".debug_info", 0);
    info->flags = SEC_READONLY;
    asm_section* abbrev = section_enter(".debug_abbrev", 0);
    abbrev->flags = SEC_READONLY;
    asm_section* aranges = section_enter(".debug_aranges", 0);
    aranges->flags = SEC_READONLY;
    aranges->alignment_power = 3;
    // Aranges go first because put_info needs the symbols made there. Each writer appends to the
    // current section, hence the switch before each of the next two.
    put_aranges(info);
    subsection_switch(abbrev, 0);
    put_abbrev();
    subsection_switch(info, 0);
    put_info(info, abbrev, line_out);
  }
  subsection_switch(saved, saved_subsection);
}

}  // namespace kymat
