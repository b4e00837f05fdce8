// Nearest-line lookup from DWARF 2.  The info sections are joined and read
// one compilation unit at a time, only until a unit covers the address;
// each unit's line table and functions are decoded when it is first asked.
// Every read is bounded by its unit and by the data it lies in.
#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <map>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

#include "xof/address_paint.h"
#include "xof/dwarf.h"
#include "xof/error.h"
#include "xof/section.h"
#include "xof/target.h"
#include "xof/xof.h"

namespace {

// Maps a section offset to a source file, line and function, keeping its state in the caller's
// cache slot. The first query loads the sections, while the caller's symbols are there to relocate
// them. Later queries try the address index of units already read, then resume the walk at the
// saved position. A unit's header selects an abbreviation table, which drives the reading of its
// attributes and functions; its line offset leads to its line table. Decoding lines can add
// ranges, so the unit is then indexed again. Returned names point into the state and last until
// the cache is freed.
enum : uint32_t {
  DW_TAG_subprogram = 0x2e,
  DW_AT_name = 0x03,
  DW_AT_stmt_list = 0x10,
  DW_AT_low_pc = 0x11,
  DW_AT_high_pc = 0x12,
  DW_AT_comp_dir = 0x1b,
  DW_AT_MIPS_linkage_name = 0x2007,
};

// The form alone decides how many bytes a value takes, so a value nobody wants must still be read
// by its form to reach the next one.
enum : uint32_t {
  DW_FORM_addr = 0x01,
  DW_FORM_block2 = 0x03,
  DW_FORM_block4 = 0x04,
  DW_FORM_data2 = 0x05,
  DW_FORM_data4 = 0x06,
  DW_FORM_data8 = 0x07,
  DW_FORM_string = 0x08,
  DW_FORM_block = 0x09,
  DW_FORM_block1 = 0x0a,
  DW_FORM_data1 = 0x0b,
  DW_FORM_flag = 0x0c,
  DW_FORM_sdata = 0x0d,
  DW_FORM_strp = 0x0e,
  DW_FORM_udata = 0x0f,
  DW_FORM_ref_addr = 0x10,
  DW_FORM_ref1 = 0x11,
  DW_FORM_ref2 = 0x12,
  DW_FORM_ref4 = 0x13,
  DW_FORM_ref8 = 0x14,
  DW_FORM_ref_udata = 0x15,
  DW_FORM_indirect = 0x16,
};

// The DW_LNE values overlap the DW_LNS ones: 1 is a copy as a plain opcode but an end of sequence
// after DW_LNS_extended_op. The two sets are therefore switched on separately.
enum : uint8_t {
  DW_LNS_extended_op = 0,
  DW_LNS_copy = 1,
  DW_LNS_advance_pc = 2,
  DW_LNS_advance_line = 3,
  DW_LNS_set_file = 4,
  DW_LNS_set_column = 5,
  DW_LNS_negate_stmt = 6,
  DW_LNS_set_basic_block = 7,
  DW_LNS_const_add_pc = 8,
  DW_LNS_fixed_advance_pc = 9,
  DW_LNE_end_sequence = 1,
  DW_LNE_set_address = 2,
  DW_LNE_define_file = 3,
};

// Sequential reads in the file's data byte order that never pass `end`: a
// read that would sets `bad`, moves to the end and gives 0.
struct reader {
  xof_file *file;
  const uint8_t *p;
  const uint8_t *end;
  bool bad = false;

  // Compares n with the bytes left instead of adding it to p, so a huge n cannot carry the pointer
  // past the end. After a failure p equals end, so further reads give 0 and loops that test at_end
  // stop.
  bool need(size_t n)
  {
    if (static_cast<size_t>(end - p) >= n)
      return true;
    bad = true;
    p = end;
    return false;
  }
  bool at_end() const { return p >= end; }
  uint8_t u8() { return need(1) ? *p++ : 0; }
  int8_t s8() { return static_cast<int8_t>(u8()); }
  uint16_t u16()
  {
    if (!need(2))
      return 0;
    uint16_t v = file->target->get_16(p);
    p += 2;
    return v;
  }
  uint32_t u32()
  {
    if (!need(4))
      return 0;
    uint32_t v = file->target->get_32(p);
    p += 4;
    return v;
  }
  uint64_t u64()
  {
    if (!need(8))
      return 0;
    uint64_t v = file->target->get_64(p);
    p += 8;
    return v;
  }
  // LEB128 keeps 32 significant bits.
  uint32_t uleb()
  {
    // Seven bits come from each byte, lowest first: 0x80 0x01 gives 0 + (1 << 7) = 128. Bytes past
    // the 32nd bit are still consumed, so the next read starts in the right place, but their bits
    // are dropped.
    uint32_t v = 0;
    unsigned shift = 0;
    for (;;) {
      if (!need(1))
        return v;
      uint8_t b = *p++;
      if (shift < 32)
        v |= uint32_t(b & 0x7f) << shift;
      shift += 7;
      if (!(b & 0x80))
        return v;
    }
  }
  int32_t sleb()
  {
    uint32_t v = 0;
    unsigned shift = 0;
    uint8_t b = 0;
    for (;;) {
      if (!need(1))
        return static_cast<int32_t>(v);
      b = *p++;
      if (shift < 32)
        v |= uint32_t(b & 0x7f) << shift;
      shift += 7;
      if (!(b & 0x80))
        break;
    }
    // Bit 0x40 of the last byte is the sign, copied into the bits above: the single byte 0x7e
    // gives 0x7e with shift 7, and filling from bit 7 up makes -2. With five or more bytes the
    // value already fills all 32 bits and shifting by 32 or more would be undefined.
    if (shift < 32 && (b & 0x40))
      v |= ~uint32_t{0} << shift;
    return static_cast<int32_t>(v);
  }
  // A NUL-terminated string; an empty one (and one without its NUL) is NULL.
  const char *str()
  {
    // Returning NULL for an empty string lets the directory and file lists use this as their loop
    // condition, since an empty string closes each list. The result points into the section data
    // and is not a copy.
    const void *nul = std::memchr(p, 0, static_cast<size_t>(end - p));
    if (!nul) {
      bad = true;
      p = end;
      return nullptr;
    }
    const char *s = reinterpret_cast<const char *>(p);
    p = static_cast<const uint8_t *>(nul) + 1;
    return *s ? s : nullptr;
  }
  void skip(uint64_t n)
  {
    if (need(n))
      p += n;
  }
  uint32_t address(unsigned size)
  {
    // Addresses are kept in 32 bits, so an 8-byte one loses its upper half. Another size aborts,
    // which is why the unit header reader refuses sizes other than 2 and 4 before any address is
    // read.
    switch (size) {
    case 2:
      return u16();
    case 4:
      return u32();
    case 8:
      return static_cast<uint32_t>(u64());
    default:
      _xof_abort("xof/dwarf2", __LINE__, "read_address");
    }
  }
};

// The attribute list keeps the table's order, because an entry stores its values in that order
// with nothing between them to identify them.
struct dwarf2_abbrev {
  uint32_t tag;
  bool has_children;
  std::vector<std::pair<uint32_t, uint32_t>> attrs;  // (name, form)
};
using abbrev_table = std::unordered_map<uint32_t, dwarf2_abbrev>;

// String forms set str and numeric forms set u. A block leaves both at their defaults, since its
// bytes are only stepped over.
struct dwarf2_attribute {
  uint32_t name = 0;
  uint32_t form = 0;
  const char *str = nullptr;
  uint64_t u = 0;
};

// A row applies from its address up to the next higher row of its sequence. An end_sequence row
// describes no code; its address is the first one past the sequence.
struct dwarf2_line_entry {
  uint32_t address;
  const char *file;  // NULL for none
  uint32_t line;
  uint32_t column;
  bool end_sequence;
};

// An entry without addresses keeps low and high at 0, and one without a usable name keeps a NULL
// name.
struct dwarf2_function {
  const char *name;
  uint32_t low, high;
};

// first_child and end point into the state's joined info bytes, which must therefore stay
// unchanged once units exist. The abbreviation table belongs to the state and is shared by units
// that give the same offset.
struct dwarf2_unit {
  size_t number;  // reading order
  // The first pair holds the low and high pc from the unit's own entry. A high of 0 there means
  // that no range was given, and both dwarf2_add_range and the main lookup test for it.
  std::vector<std::pair<uint32_t, uint32_t>> ranges{{0, 0}};  // [low, high); the first inline
  const char *name = nullptr;
  const abbrev_table *abbrevs = nullptr;
  bool failed = false;
  const char *comp_dir = nullptr;
  bool has_line_offset = false;
  uint32_t line_offset = 0;
  const uint8_t *first_child = nullptr;
  const uint8_t *end = nullptr;
  bool has_children = false;
  bool lines_made = false;
  std::vector<dwarf2_line_entry> rows;  // highest address first, equal ones newest first
  // The rows keep c_str pointers to these strings. A deque leaves its elements in place as it
  // grows at the end, where a vector would move them and leave the rows dangling.
  std::deque<std::string> file_names;
  std::vector<dwarf2_function> functions;  // file order; the newest covering one wins
  xof_address_paint function_at;           // address -> index into functions
  uint8_t address_size = 4;
  uint8_t offset_size = 4;
};

struct optional_data {
  bool read = false;
  bool present = false;
  std::vector<uint8_t> bytes;  // a NUL follows the section's bytes
  // Leaves out the added NUL, so offsets checked against this size stay inside the section's own
  // bytes.
  size_t size() const { return bytes.empty() ? 0 : bytes.size() - 1; }
};

// Units sit in a deque and abbreviation tables behind unique_ptr, so pointers to either stay valid
// while more are added. A unit's number is its position in both units and index_entries.
struct dwarf2_debug_state {
  bool have_info = false;
  std::vector<uint8_t> info;
  size_t pos = 0;
  xof_symbol **symbols = nullptr;  // those of the first query, while it runs
  unsigned address_size = 4;
  optional_data abbrev, line, str;
  std::map<uint64_t, std::unique_ptr<abbrev_table>> abbrev_tables;
  std::deque<dwarf2_unit> units;
  // Ranges of the units read, by low address, for the lookups of later
  // queries; among ranges holding an address the newest unit answers.
  std::multimap<uint32_t, std::pair<uint32_t, size_t>> index;
  // For each unit, its own entries in the index, so that they can be removed when its ranges
  // change. Multimap iterators survive the insertion and removal of other entries.
  std::vector<std::vector<std::multimap<uint32_t, std::pair<uint32_t, size_t>>::iterator>>
      index_entries;
  // The width of the widest range ever indexed. It never shrinks; a value larger than needed only
  // makes the walk in indexed_unit longer.
  uint32_t widest = 0;
};

bool fits_file(xof_file *file, const xof_section *s)
{
  // Keeps a damaged size field from causing a huge allocation. A negative file size turns the test
  // off.
  long file_size = xof_get_size(file);
  return file_size < 0 || s->raw_size <= static_cast<unsigned long>(file_size);
}

// Reads a section once: relocated with the state's symbols, or as it stands.
bool load(xof_file *file, dwarf2_debug_state &st, optional_data &d, const char *name,
          bool relocated)
{
  if (d.read)
    return d.present;
  xof_section *s = xof_get_section_by_name(file, name);
  if (!s)
    return false;
  // Set before the reading starts, so a section that is found but cannot be read is not tried
  // again. A section that is not found leaves this unset and is looked up anew on the next call.
  d.read = true;
  if (!fits_file(file, s))
    return false;
  // One zero byte more than the section holds, so that a string running to the end of the section
  // is still terminated.
  d.bytes.assign(size_t{s->raw_size} + 1, 0);
  if (relocated) {
    if (!xof_relocated_section_contents(file, s, d.bytes.data(), st.symbols))
      return false;
  } else if (!xof_get_section_contents(file, s, d.bytes.data(), 0, s->raw_size)) {
    return false;
  }
  d.present = true;
  return true;
}

void reindex(dwarf2_debug_state &st, const dwarf2_unit &u)
{
  // Drops the unit's old entries first, so calling this again after its ranges have changed leaves
  // no stale or double ones. The unit must already have its slot in index_entries.
  auto &entries = st.index_entries[u.number];
  for (auto it : entries)
    st.index.erase(it);
  entries.clear();
  for (const auto &r : u.ranges) {
    if (r.first >= r.second)
      continue;
    entries.push_back(st.index.emplace(r.first, std::make_pair(r.second, u.number)));
    st.widest = std::max(st.widest, r.second - r.first);
  }
}

dwarf2_unit *indexed_unit(dwarf2_debug_state &st, uint32_t address)
{
  dwarf2_unit *best = nullptr;
  // upper_bound gives the first range that starts above the address, so candidates lie before it
  // and the walk goes downwards. With widest 0x100 and address 0x1234, a range starting at 0x1134
  // is 0x100 away and cannot reach the address, nor can any lower one, so the walk stops there.
  auto it = st.index.upper_bound(address);
  while (it != st.index.begin()) {
    --it;
    if (address - it->first >= st.widest)
      break;
    dwarf2_unit &u = st.units[it->second.second];
    // Ranges of different units may overlap, so the walk does not stop at the first hit but keeps
    // the unit with the highest number. Failed units stay in the index and are passed over here.
    if (address < it->second.first && !u.failed && (!best || u.number > best->number))
      best = &u;
  }
  return best;
}

const abbrev_table *dwarf2_read_abbrev_table(xof_file *file, dwarf2_debug_state &st,
                                             uint64_t offset)
{
  // Units often share a table, so each offset is parsed once. Failures are not stored and are
  // reported again for the next unit that needs the table.
  auto found = st.abbrev_tables.find(offset);
  if (found != st.abbrev_tables.end())
    return found->second.get();
  if (!load(file, st, st.abbrev, ".debug_abbrev", true)) {
    _xof_report("Dwarf Error: Can't find .debug_abbrev section.");
    xof_set_error(xof_error_bad_value);
    return nullptr;
  }
  if (offset >= st.abbrev.size()) {
    _xof_report("Dwarf Error: Abbrev offset (%lu) greater than or equal to .debug_abbrev size (%lu).",
                static_cast<unsigned long>(offset), static_cast<unsigned long>(st.abbrev.size()));
    xof_set_error(xof_error_bad_value);
    return nullptr;
  }
  auto table = std::make_unique<abbrev_table>();
  reader r{file, st.abbrev.bytes.data() + offset, st.abbrev.bytes.data() + st.abbrev.size()};
  uint32_t code = r.uleb();
  while (code != 0 && !r.bad) {
    dwarf2_abbrev a;
    a.tag = r.uleb();
    a.has_children = r.u8() != 0;
    for (;;) {
      uint32_t name = r.uleb();
      uint32_t form = r.uleb();
      // A pair with name 0 closes the list. Its form has been read by then, which leaves the
      // reader at the next abbreviation.
      if (name == 0 || r.bad)
        break;
      a.attrs.emplace_back(name, form);
    }
    table->emplace(code, std::move(a));
    // Tables without a closing 0 run into the next one.
    if (r.at_end())
      break;
    code = r.uleb();
    // Codes are unique within a table, so a repeated one means that the next table has begun:
    // codes 1, 2, 3, 1 give three entries.
    if (table->count(code))
      break;
  }
  const abbrev_table *result = table.get();
  st.abbrev_tables.emplace(offset, std::move(table));
  return result;
}

const char *dwarf2_read_strp(xof_file *file, dwarf2_debug_state &st, uint64_t offset)
{
  // Strings are loaded without relocation. The returned pointer leads into the loaded bytes and so
  // lives as long as the state.
  if (!load(file, st, st.str, ".debug_str", false)) {
    _xof_report("Dwarf Error: Can't find .debug_str section.");
    xof_set_error(xof_error_bad_value);
    return nullptr;
  }
  if (offset >= st.str.size()) {
    _xof_report("Dwarf Error: DW_FORM_strp offset (%lu) greater than or equal to .debug_str size (%lu).",
                static_cast<unsigned long>(offset), static_cast<unsigned long>(st.str.size()));
    xof_set_error(xof_error_bad_value);
    return nullptr;
  }
  // The NUL kept past the section ends every string.
  const char *s = reinterpret_cast<const char *>(st.str.bytes.data()) + offset;
  return *s ? s : nullptr;
}

// One attribute value; an unknown form is reported and reads nothing.
dwarf2_attribute dwarf2_read_attr(xof_file *file, dwarf2_debug_state &st, const dwarf2_unit &u,
                                  reader &r, uint32_t name, uint32_t form)
{
  dwarf2_attribute a;
  a.name = name;
  // An indirect form stores the real form in front of the value. The loop allows one indirect form
  // to name another and ends when the data runs out.
  while (form == DW_FORM_indirect && !r.bad)
    form = r.uleb();
  a.form = form;
  switch (form) {
  case DW_FORM_addr:
  case DW_FORM_ref_addr:
    // DW_FORM_ref_addr has the size of an address in DWARF 2, not that of a section offset.
    a.u = r.address(u.address_size);
    break;
  case DW_FORM_block2:
    r.skip(r.u16());
    break;
  case DW_FORM_block4:
    r.skip(r.u32());
    break;
  case DW_FORM_block:
    r.skip(r.uleb());
    break;
  case DW_FORM_block1:
    r.skip(r.u8());
    break;
  case DW_FORM_data2:
  case DW_FORM_ref2:
    a.u = r.u16();
    break;
  case DW_FORM_data4:
  case DW_FORM_ref4:
    a.u = r.u32();
    break;
  case DW_FORM_data8:
  case DW_FORM_ref8:
    a.u = r.u64();
    break;
  case DW_FORM_string:
    a.str = r.str();
    break;
  case DW_FORM_data1:
  case DW_FORM_flag:
  case DW_FORM_ref1:
    a.u = r.u8();
    break;
  case DW_FORM_sdata:
    // Widened through int64_t so that a negative value keeps its sign in the 64-bit field.
    a.u = static_cast<uint64_t>(static_cast<int64_t>(r.sleb()));
    break;
  case DW_FORM_strp: {
    uint64_t offset = u.offset_size == 8 ? r.u64() : r.u32();
    if (!r.bad)
      a.str = dwarf2_read_strp(file, st, offset);
    break;
  }
  case DW_FORM_udata:
  case DW_FORM_ref_udata:
    a.u = r.uleb();
    break;
  default:
    // When the data ran out while an indirect form was being read, the form number means nothing
    // and is not reported.
    if (!r.bad) {
      _xof_report("Dwarf Error: Invalid or unhandled FORM value: %u.", form);
      xof_set_error(xof_error_bad_value);
    }
    break;
  }
  return a;
}

void dwarf2_add_range(dwarf2_unit &u, uint32_t low, uint32_t high)
{
  if (low >= high)
    return;
  // A range that touches an existing one extends it, which keeps the list short: [0x100, 0x200)
  // followed by [0x200, 0x300) becomes [0x100, 0x300). Overlapping ranges are not merged.
  for (auto &r : u.ranges)
    if (r.second == low) {
      r.second = high;
      return;
    }
  for (auto &r : u.ranges)
    if (r.first == high) {
      r.first = low;
      return;
    }
  if (u.ranges[0].second == 0) {
    u.ranges[0] = {low, high};
    return;
  }
  // Goes in after the first element, because position 0 is reserved for the unit's main range.
  u.ranges.insert(u.ranges.begin() + 1, {low, high});
}

bool dwarf2_unit_covers(const dwarf2_unit &u, uint32_t address)
{
  if (u.failed)
    return false;
  for (const auto &r : u.ranges)
    if (r.first <= address && address < r.second)
      return true;
  return false;
}

struct file_entry {
  const char *name;
  uint32_t dir;
};

void mangled(const char *what)
{
  _xof_report("Dwarf Error: mangled line number section%s.", what);
}

std::string dwarf2_file_path(const std::vector<const char *> &dirs,
                             const std::vector<file_entry> &files, const char *comp_dir,
                             uint32_t n)
{
  // File numbers start at 1, so 0 and numbers past the list have no entry. A bad number gives a
  // placeholder and decoding goes on.
  if (n == 0 || n > files.size()) {
    mangled(" (bad file number)");
    return "<unknown>";
  }
  const file_entry &f = files[n - 1];
  const char *name = f.name ? f.name : "";
  if (name[0] == '/')
    return name;
  // An index past the directory list names no directory.
  const char *dir = nullptr;
  // Directory 0 is the compilation directory and 1 is the first of the list. With comp_dir "/src"
  // and the list holding "lib", file "a.c" becomes "/src/a.c" for directory 0 and "lib/a.c" for
  // directory 1; a relative listed directory is not joined to comp_dir.
  if (f.dir == 0)
    dir = comp_dir;
  else if (f.dir <= dirs.size())
    dir = dirs[f.dir - 1];
  if (dir)
    return std::string(dir) + "/" + name;
  return name;
}

bool dwarf2_decode_lines(xof_file *file, dwarf2_debug_state &st, dwarf2_unit &u)
{
  if (!load(file, st, st.line, ".debug_line", true)) {
    _xof_report("Dwarf Error: Can't find .debug_line section.");
    xof_set_error(xof_error_bad_value);
    return false;
  }
  if (u.line_offset >= st.line.size()) {
    _xof_report("Dwarf Error: Line offset (%lu) greater than or equal to .debug_line size (%lu).",
                static_cast<unsigned long>(u.line_offset),
                static_cast<unsigned long>(st.line.size()));
    xof_set_error(xof_error_bad_value);
    return false;
  }
  const uint8_t *data_end = st.line.bytes.data() + st.line.size();
  reader r{file, st.line.bytes.data() + u.line_offset, data_end};
  uint64_t length = r.u32();
  unsigned offset_size = 4;
  // The value 0xffffffff announces the 64-bit format: the real length follows in 8 bytes, and the
  // header length below is 8 bytes wide too.
  if (length == 0xffffffff) {
    length = r.u64();
    offset_size = 8;
  } else if (length == 0 && u.address_size == 8) {
    length = r.u32();
    offset_size = 8;
  }
  // Limits the reader to this unit's table. A length beyond the data leaves the end of the section
  // as the limit.
  if (length < static_cast<uint64_t>(data_end - r.p))
    r.end = r.p + length;
  r.u16();  // version
  if (offset_size == 8)
    r.u64();  // header length: the fields are read in sequence
  else
    r.u32();
  uint8_t min_insn = r.u8();
  r.u8();  // default is_stmt
  int8_t line_base = r.s8();
  uint8_t line_range = r.u8();
  uint8_t opcode_base = r.u8();
  uint8_t opcode_lengths[256] = {};
  // Operand counts exist for opcodes 1 to opcode_base - 1. They are used only to step over opcodes
  // that the switch below does not know.
  for (unsigned i = 1; i < opcode_base; ++i)
    opcode_lengths[i] = r.u8();
  std::vector<const char *> dirs;
  while (const char *d = r.str())
    dirs.push_back(d);
  std::vector<file_entry> files;
  while (const char *name = r.str()) {
    uint32_t dir = r.uleb();
    r.uleb();  // modification time
    r.uleb();  // length
    files.push_back({name, dir});
  }
  if (line_range == 0) {
    // Every address advance divides by it.
    mangled("");
    xof_set_error(xof_error_bad_value);
    return false;
  }

  std::vector<dwarf2_line_entry> rows;
  while (!r.at_end()) {
    uint32_t address = 0, line = 1, column = 0;
    std::string name;
    bool have_name = false;
    if (!files.empty()) {
      name = dwarf2_file_path(dirs, files, u.comp_dir, 1);
      have_name = true;
    }
    const char *stored = nullptr;  // the pool copy of `name`, made on first use
    bool stored_valid = false;
    bool any = false, ended = false;
    uint32_t lowest = 0, highest = 0;
    // The name is copied to the pool only when a row needs it, and rows share the copy until the
    // file changes. The end row also counts for the highest address, which makes [lowest, highest)
    // the sequence's half-open range.
    auto add_row = [&](bool end) {
      if (!stored_valid) {
        stored = nullptr;
        if (have_name && !name.empty()) {
          u.file_names.push_back(name);
          stored = u.file_names.back().c_str();
        }
        stored_valid = true;
      }
      rows.push_back({address, stored, line, column, end});
      if (!any || address < lowest)
        lowest = address;
      if (!any || address > highest)
        highest = address;
      any = true;
    };
    while (!r.at_end() && !ended) {
      uint8_t op = r.u8();
      if (op >= opcode_base) {
        // A special opcode advances address and line together and adds a row. With opcode_base 10,
        // line_base -5, line_range 14 and min_insn 4, opcode 75 gives adjusted 65: the address
        // grows by (65 / 14) * 4 = 16 and the line by -5 + 65 % 14 = 4.
        unsigned adjusted = op - opcode_base;
        address += (adjusted / line_range) * min_insn;
        line += line_base + adjusted % line_range;
        add_row(false);
        continue;
      }
      switch (op) {
      case DW_LNS_extended_op: {
        r.u8();  // length
        uint8_t sub = r.u8();
        if (r.bad)
          break;
        switch (sub) {
        case DW_LNE_end_sequence:
          add_row(true);
          ended = true;
          break;
        case DW_LNE_set_address:
          address = r.address(u.address_size);
          break;
        case DW_LNE_define_file: {
          const char *fname = r.str();
          uint32_t dir = r.uleb();
          r.uleb();
          r.uleb();
          // Appended to the header's list, so a later DW_LNS_set_file can select it by the next
          // free number.
          files.push_back({fname, dir});
          break;
        }
        default:
          mangled("");
          xof_set_error(xof_error_bad_value);
          // Fails the whole unit: the rows gathered so far are local and are dropped.
          return false;
        }
        break;
      }
      case DW_LNS_copy:
        add_row(false);
        break;
      case DW_LNS_advance_pc:
        address += r.uleb() * min_insn;
        break;
      case DW_LNS_advance_line:
        line += r.sleb();
        break;
      case DW_LNS_set_file:
        name = dwarf2_file_path(dirs, files, u.comp_dir, r.uleb());
        have_name = true;
        // Makes the next row store the new name; rows already added keep pointing at the old one.
        stored_valid = false;
        break;
      case DW_LNS_set_column:
        column = r.uleb();
        break;
      case DW_LNS_negate_stmt:
      case DW_LNS_set_basic_block:
        break;
      case DW_LNS_const_add_pc:
        // Advances the address as special opcode 255 would, but leaves the line alone and adds no
        // row. With opcode_base 10, line_range 14 and min_insn 4 that is (245 / 14) * 4 = 68.
        address += ((255 - opcode_base) / line_range) * min_insn;
        break;
      case DW_LNS_fixed_advance_pc:
        // This operand is a plain 16-bit byte count and, unlike the other advances, is not
        // multiplied by min_insn.
        address += r.u16();
        break;
      default:
        for (unsigned i = 0; i < opcode_lengths[op] && !r.bad; ++i)
          r.uleb();
        break;
      }
    }
    // A sequence cut short by the end of the data keeps its rows and range.
    if (any)
      dwarf2_add_range(u, lowest, highest);
  }

  // Highest address first; rows of one address newest first.
  std::vector<size_t> order(rows.size());
  for (size_t i = 0; i < order.size(); ++i)
    order[i] = i;
  // std::sort does not keep the order of equal elements, so indexes are sorted and break ties: the
  // later row comes first. The lookup relies on this order for its binary search and for choosing
  // among rows of one address.
  std::sort(order.begin(), order.end(), [&](size_t a, size_t b) {
    if (rows[a].address != rows[b].address)
      return rows[a].address > rows[b].address;
    return a > b;
  });
  u.rows.reserve(rows.size());
  for (size_t i : order)
    u.rows.push_back(rows[i]);
  return true;
}

bool dwarf2_scan_functions(xof_file *file, dwarf2_debug_state &st, dwarf2_unit &u)
{
  reader r{file, u.first_child, u.end};
  // Reading starts among the unit's children, one level down. An entry with children adds a level
  // and a 0 code closes one, so depth 0 means that the unit's own list has ended.
  unsigned depth = 1;
  while (depth > 0 && !r.at_end()) {
    uint32_t code = r.uleb();
    if (r.bad)
      break;
    if (code == 0) {
      --depth;
      continue;
    }
    auto a = u.abbrevs->find(code);
    if (a == u.abbrevs->end()) {
      _xof_report("Dwarf Error: Could not find abbrev number %u.", code);
      xof_set_error(xof_error_bad_value);
      return false;
    }
    dwarf2_function *func = nullptr;
    if (a->second.tag == DW_TAG_subprogram) {
      u.functions.push_back({nullptr, 0, 0});
      // This pointer into the vector holds only until the next push_back, which cannot come before
      // this entry's attributes are done.
      func = &u.functions.back();
    }
    for (const auto &[name, form] : a->second.attrs) {
      // Read for entries of other kinds too, because only reading the values moves on to the next
      // entry.
      dwarf2_attribute v = dwarf2_read_attr(file, st, u, r, name, form);
      if (!func)
        continue;
      switch (name) {
      case DW_AT_name:
        // The linkage name wins whichever comes first: it overwrites a plain name, and a plain
        // name does not replace one already set.
        if (!func->name)
          func->name = v.str;
        break;
      case DW_AT_MIPS_linkage_name:
        func->name = v.str;
        break;
      case DW_AT_low_pc:
        func->low = static_cast<uint32_t>(v.u);
        break;
      case DW_AT_high_pc:
        func->high = static_cast<uint32_t>(v.u);
        break;
      default:
        break;
      }
    }
    if (a->second.has_children)
      ++depth;
  }
  return true;
}

// Gives the unit, or nullptr after reporting why there is none.
bool dwarf2_read_unit_header(xof_file *file, dwarf2_debug_state &st, const uint8_t *start,
                             const uint8_t *end, unsigned offset_size, dwarf2_unit &u)
{
  // Every failure returns before u is changed, so the caller can simply drop it. Success leaves
  // the lines and functions still to be decoded.
  reader r{file, start, end};
  unsigned version = r.u16();
  uint64_t abbrev_offset = offset_size == 8 ? r.u64() : r.u32();
  unsigned address_size = r.u8();
  if (version != 2) {
    _xof_report("Dwarf Error: found dwarf version '%u', this reader only handles version 2 "
                "information.",
                version);
    xof_set_error(xof_error_bad_value);
    return false;
  }
  if (address_size > 4) {
    _xof_report("Dwarf Error: found address size '%u', this reader can not handle sizes greater "
                "than '%u'.",
                address_size, 4u);
    xof_set_error(xof_error_bad_value);
    return false;
  }
  if (address_size != 2 && address_size != 4) {
    _xof_report("Dwarf Error: found address size '%u', this reader can only handle address "
                "sizes '2', '4' and '8'.",
                address_size);
    xof_set_error(xof_error_bad_value);
    return false;
  }
  const abbrev_table *abbrevs = dwarf2_read_abbrev_table(file, st, abbrev_offset);
  if (!abbrevs)
    return false;
  uint32_t code = r.uleb();
  if (code == 0) {
    _xof_report("Dwarf Error: Bad abbrev number: %u.", code);
    xof_set_error(xof_error_bad_value);
    return false;
  }
  auto a = abbrevs->find(code);
  if (a == abbrevs->end()) {
    _xof_report("Dwarf Error: Could not find abbrev number %u.", code);
    xof_set_error(xof_error_bad_value);
    return false;
  }
  // Both sizes must be set before the attributes are read, since dwarf2_read_attr takes the widths
  // of addresses and string offsets from the unit.
  u.address_size = static_cast<uint8_t>(address_size);
  u.offset_size = static_cast<uint8_t>(offset_size);
  u.end = end;
  u.abbrevs = abbrevs;
  u.has_children = a->second.has_children;
  for (const auto &[name, form] : a->second.attrs) {
    dwarf2_attribute v = dwarf2_read_attr(file, st, u, r, name, form);
    switch (name) {
    case DW_AT_name:
      u.name = v.str;
      break;
    case DW_AT_stmt_list:
      u.has_line_offset = true;
      u.line_offset = static_cast<uint32_t>(v.u);
      break;
    case DW_AT_low_pc:
      u.ranges[0].first = static_cast<uint32_t>(v.u);
      break;
    case DW_AT_high_pc:
      u.ranges[0].second = static_cast<uint32_t>(v.u);
      break;
    case DW_AT_comp_dir: {
      const char *dir = v.str;
      // Some compilers put "host:" in front of the directory.
      if (dir) {
        const char *colon = std::strchr(dir, ':');
        // The prefix is cut only when a dot stands before the colon and a slash after it:
        // "build.:/src" becomes "/src", while "build:/src" stays whole. The test against dir keeps
        // colon[-1] inside the string.
        if (colon && colon != dir && colon[-1] == '.' && colon[1] == '/')
          dir = colon + 1;
      }
      u.comp_dir = dir;
      break;
    }
    default:
      break;
    }
  }
  // The reader now stands just past the unit's own attributes, where dwarf2_scan_functions starts.
  u.first_child = r.p;
  return true;
}

bool dwarf2_unit_nearest_line(xof_file *file, dwarf2_debug_state &st, dwarf2_unit &u,
                              uint32_t address, const char **filename, const char **function,
                              unsigned *line)
{
  if (u.failed)
    return false;
  if (!u.lines_made) {
    // Set before decoding, so a unit that fails is not decoded again.
    u.lines_made = true;
    // A unit without a line table offset counts as failed, and its functions are not read either.
    bool ok = u.has_line_offset && dwarf2_decode_lines(file, st, u);
    if (ok && u.has_children)
      ok = dwarf2_scan_functions(file, st, u);
    // Painted in file order, so that where functions overlap the one read last is found, which for
    // nested functions is the inner one.
    for (size_t i = 0; i < u.functions.size(); ++i)
      u.function_at.paint(u.functions[i].low, u.functions[i].high, static_cast<int64_t>(i));
    if (!ok)
      u.failed = true;
    // The line sequences may have added ranges, and the index needs them to answer later queries
    // without walking the units.
    reindex(st, u);
    if (!ok)
      return false;
  }

  const dwarf2_function *func = nullptr;
  if (int64_t i = u.function_at.at(address); i != xof_address_paint::none)
    func = &u.functions[static_cast<size_t>(i)];
  // Set even if no line is found; a function alone is enough for a true result.
  if (func)
    *function = func->name;

  bool line_found = false;
  const std::vector<dwarf2_line_entry> &rows = u.rows;
  if (!rows.empty() && address <= rows[0].address) {
    // The first row at or below the address; the pair above it is the first
    // that can hold the address.
    size_t j = static_cast<size_t>(
        std::partition_point(rows.begin(), rows.end(),
                             [&](const dwarf2_line_entry &e) { return e.address > address; }) -
        rows.begin());
    for (size_t k = j > 0 ? j - 1 : 0; k + 1 < rows.size(); ++k) {
      const dwarf2_line_entry &next = rows[k];
      const dwarf2_line_entry &each = rows[k + 1];
      if (next.address < address)
        break;
      if (!(each.address <= address))
        continue;
      // A function's first line is that of the row at its start.
      const dwarf2_line_entry &pick =
          func && each.address < func->low && func->low < next.address ? next : each;
      *filename = pick.file;
      *line = pick.line;
      // An end row does not settle the search. Where one sequence ends at the address at which
      // another starts, the next pair can still offer the real row there.
      if (!each.end_sequence) {
        line_found = true;
        break;
      }
    }
  }
  // The function covers the address but no pair of rows gave a file, so the row with the lowest
  // address stands in.
  if (!line_found && !*filename && func && !rows.empty()) {
    *filename = rows.back().file;
    *line = rows.back().line;
    line_found = true;
  }
  return line_found || func != nullptr;
}

bool is_info_section(const xof_section *s)
{
  // Link-once sections hold units of their own and are joined with .debug_info; 17 is the length
  // of the prefix.
  return std::strcmp(s->name, ".debug_info") == 0 ||
         std::strncmp(s->name, ".gnu.linkonce.wi.", 17) == 0;
}

bool load_info(xof_file *file, dwarf2_debug_state &st)
{
  // Sizes are added up in 64 bits and checked against the file before anything is allocated.
  uint64_t total = 0;
  bool any = false;
  for (xof_section *s = file->sections; s; s = s->next)
    if (is_info_section(s)) {
      any = true;
      total += s->raw_size;
    }
  if (!any)
    return false;
  long file_size = xof_get_size(file);
  if (file_size >= 0 && total > static_cast<uint64_t>(file_size))
    return false;
  st.info.reserve(total);
  for (xof_section *s = file->sections; s; s = s->next) {
    if (!is_info_section(s) || s->raw_size == 0)
      continue;
    std::vector<uint8_t> bytes(s->raw_size);
    // A section that cannot be read is left out.
    if (xof_relocated_section_contents(file, s, bytes.data(), st.symbols))
      st.info.insert(st.info.end(), bytes.begin(), bytes.end());
  }
  // True means that such sections exist, not that any could be read, so the caller also tests for
  // empty data.
  return true;
}

}  // namespace

void _xof_dwarf2_free_cache(void **cache)
{
  // File and function names handed out earlier point into this state and become invalid here. An
  // empty slot is accepted, and a later lookup would build a new state.
  delete static_cast<dwarf2_debug_state *>(*cache);
  *cache = nullptr;
}

bool _xof_dwarf2_find_nearest_line(xof_file *file, xof_section *section, xof_symbol **symbols,
                                   xof_vma offset, const char **filename,
                                   const char **function, unsigned *line,
                                   unsigned address_size, void **cache)
{
  *filename = nullptr;
  *function = nullptr;
  *line = 0;
  if (address_size == 0)
    address_size = 4;
  if (address_size != 4 && address_size != 8) {
    _xof_assert("xof/dwarf2", __LINE__);
    address_size = 4;
  }

  auto *st = static_cast<dwarf2_debug_state *>(*cache);
  if (!st) {
    // Stored in the slot before loading, so a file without debug information is remembered and
    // later queries return at once.
    st = new dwarf2_debug_state;
    *cache = st;
    st->symbols = symbols;
    st->address_size = address_size;
    st->have_info = load_info(file, *st);
    if (st->have_info) {
      // Read the companions now, while the caller's symbols are sure to be
      // alive; a missing one is reported when a unit needs it.
      load(file, *st, st->abbrev, ".debug_abbrev", true);
      load(file, *st, st->line, ".debug_line", true);
      load(file, *st, st->str, ".debug_str", false);
    }
    // The symbol array belongs to the caller and may be gone by the next query, so no pointer to
    // it is kept.
    st->symbols = nullptr;
  }
  if (!st->have_info || st->info.empty())
    return false;

  uint32_t address = offset + section->vma;
  // When a unit already read covers the address its answer is final, even if it is false; no
  // further units are read.
  if (dwarf2_unit *u = indexed_unit(*st, address))
    return dwarf2_unit_nearest_line(file, *st, *u, address, filename, function, line);

  const uint8_t *data = st->info.data();
  const size_t size = st->info.size();
  while (st->pos < size) {
    reader r{file, data + st->pos, data + size};
    uint64_t length = r.u32();
    unsigned offset_size = 4;
    if (length == 0xffffffff) {
      length = r.u64();
      offset_size = 8;
    } else if (length == 0) {
      // A zero first word is taken as the upper half of a big-endian 8-byte length: 00 00 00 00 00
      // 00 01 20 gives 0x120, with 8-byte offsets.
      length = r.u32();
      offset_size = 8;
    } else if (address_size == 8) {
      // With 8-byte addresses the length itself is 8 bytes wide, so the reader steps back over the
      // first word and reads it again as part of the whole.
      r.p -= 4;
      length = r.u64();
      offset_size = 8;
    }
    if (r.bad) {
      st->pos = size;
      break;
    }
    size_t start = static_cast<size_t>(r.p - data);
    if (length == 0) {
      // An empty length is padding. The position has moved past it, so the walk always advances.
      st->pos = start;
      continue;
    }
    // A unit longer than the data is read up to its end and ends the walk.
    size_t end = length < size - start ? start + static_cast<size_t>(length) : size;
    // Moved on before the header is read, so a unit with a bad header is skipped for good and a
    // later query resumes after this unit.
    st->pos = end;
    dwarf2_unit u;
    u.number = st->units.size();
    if (!dwarf2_read_unit_header(file, *st, data + start, data + end, offset_size, u))
      continue;
    st->units.push_back(std::move(u));
    st->index_entries.emplace_back();
    dwarf2_unit &unit = st->units.back();
    reindex(*st, unit);
    // A unit with a range of its own is decoded only if it covers the address, and otherwise waits
    // in the index. Without one, only the line table can tell what it covers, so it is decoded at
    // once.
    if (unit.ranges[0].second != 0) {
      if (dwarf2_unit_covers(unit, address))
        return dwarf2_unit_nearest_line(file, *st, unit, address, filename, function, line);
    } else if (dwarf2_unit_nearest_line(file, *st, unit, address, filename, function, line)) {
      return true;
    }
  }
  return false;
}
