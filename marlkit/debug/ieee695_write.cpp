// Writing the debugging model as IEEE-695 records.  The traversal drives
// the slots below; each type callback leaves one entry on a type stack,
// and records collect in byte lists that are joined in a fixed order.
#include <cinttypes>
#include <cstdio>
#include <cstring>
#include <deque>
#include <map>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

#include "marlkit/debug/ieee695.h"
#include "xof/arch.h"
#include "xof/section.h"
#include "xof/xof.h"

namespace {

using buffer = std::vector<uint8_t>;

// State of a class while its members arrive. The C++ record states how many fields follow it, so
// those fields wait in `pmisc` with their tally in `count` until end_class_type can write the
// header. `method` is non-null between the start and end of a method, and `voffset` holds the
// largest virtual offset seen so far.
struct class_info {
  uint32_t nindx = 0;
  buffer pmisc;
  unsigned count = 0;
  std::string vclass;
  bool has_vclass = false;
  bool ownvptr = false;
  int32_t voffset = 0;
  const char *method = nullptr;
  // Complete records for reference members. They carry their own headers, so they are not part of
  // `count`.
  buffer refs;
};

// An entry of the type stack. An index alone is enough to name a type, while `fndef` and `strdef`
// hold definition bytes not yet written to a type block. `localp` says the type belongs to the
// current unit's type block, not the global one.
struct type_desc {
  uint32_t indx = 0;
  unsigned size = 0;
  std::string name;
  buffer fndef;
  buffer strdef;
  bool has_strdef = false;
  std::shared_ptr<class_info> classdef;
  // With `ignorep` set, the type was already written globally: the entry still balances the stack,
  // but its body is dropped.
  bool unsignedp = false, referencep = false, localp = false, ignorep = false;
};

// A `kind` of DEBUG_KIND_ILLEGAL marks a tag whose definition has been started. Other kinds are
// still open references, which ieee_debugging_bytes completes at the end.
struct named_record {
  uint64_t id;
  type_desc d;  // without the byte lists
  debug_type_kind kind;
};

// The records of one tag, oldest first, each of its own identity; with
// how many are global, so that a lookup needs no walk over them.
struct tag_records {
  std::vector<named_record> list;
  std::unordered_map<uint64_t, size_t> by_id;
  size_t global = 0;
  void add(named_record r) {
    // The place is taken before the push, so it equals the index the record is about to get in
    // `list`.
    by_id.emplace(r.id, list.size());
    global += !r.d.localp;
    list.push_back(std::move(r));
  }
  long find(uint64_t id) const {
    auto it = by_id.find(id);
    return it == by_id.end() ? -1 : long(it->second);
  }
  // Changes `localp` through the tally, since start_struct_type decides between global and local
  // from `global`.
  void set_local(named_record &r, bool localp) {
    // The unsigned arithmetic wraps on purpose: a global record turning local adds 0 - 1, which
    // lowers the tally by one, and an unchanged flag adds zero.
    global += size_t(!localp) - size_t(!r.d.localp);
    r.d.localp = localp;
  }
};

// The records of one typedef name, oldest first, with their count by
// type and how many of those are global.
struct typedef_records {
  std::vector<named_record> list;
  // `first_global` has a meaning only while `global` is not zero.
  struct count {
    size_t all = 0, global = 0;
    size_t first_global = 0;  // place in `list` of the first global record
  };
  std::unordered_map<uint64_t, count> by_id;
  // The record a use of the name pushes: that of its last declaration, which
  // may be an older global record of the same type rather than the newest
  // record (another unit's local one).
  size_t current = 0;
};

// The pointers are borrowed from the caller, not copied. Equality of two enums is decided on the
// bytes that enum_body copies, not through them.
struct enum_record {
  uint32_t indx;
  bool defined;
  const char *tag;
  const char **names;
  int32_t *vals;
};

// The records of one enum tag (anonymous ones under the empty key), oldest
// first.  A lookup goes from the newest back to an equal body, or to the
// newest record that is undefined or tagged, where it stops: the bodies are
// indexed, and the newest of those records kept.
struct enum_records {
  // Places in writer::enums, whereas `by_body` and `barrier` hold places in this list.
  std::vector<size_t> list;
  std::unordered_map<std::string, size_t> by_body;  // newest defined, by place
  // Place of the newest undefined or tagged record, or -1 if there is none. An equal body older
  // than this does not count as a match.
  long barrier = -1;
};

// Builds a key that is equal exactly when names, order and values are. The zero ends each name and
// the value has a fixed width, so neighbouring members cannot run together. A null list gets its
// own key, distinct from the empty key of a list without members.
std::string enum_body(const char **names, const int32_t *vals) {
  if (!names) return "\xff";
  std::string key;
  for (size_t i = 0; names[i]; ++i) {
    key += names[i];
    key += '\0';
    key.append(reinterpret_cast<const char *>(&vals[i]), sizeof vals[i]);
  }
  return key;
}

// Types already built on one global type, kept so that each is defined once. Zero means not made
// yet, which is unambiguous because new type indexes start at 256.
struct derived {
  uint32_t pointer = 0, function = 0, const_t = 0, volatile_t = 0;
  // Arrays of the type by bounds (low, high): the newest of each.
  std::unordered_map<uint64_t, uint32_t> arrays;
};

struct parm {
  std::string name;
  uint32_t type;
  bool referencep;
  debug_parm_kind kind;
  xof_vma val;
};

// Address ranges keyed by low address, high exclusive, never overlapping.
using range_map = std::map<uint32_t, uint32_t>;

struct writer {
  xof_file *file = nullptr;
  bool error = false;
  bool have_unit = false;
  std::string filename, modname;
  // An empty list also means that its block is not open, which the open_ functions, `variable` and
  // `lineno` rely on. Unlike the rest, `global_types` and `data` gather output across units.
  buffer global_types, data, types, vars, cxx, linenos;
  range_map ranges, global_ranges;
  // Start addresses of the open blocks, innermost last. end_block pairs the last one with its end
  // address.
  std::vector<uint32_t> pending_ranges;
  std::vector<type_desc> stack;
  // Next free indexes. They run on across units, so an index is not handed out twice. Type indexes
  // below 256 are left to the built-in types and the pointers to them.
  uint32_t type_indx = 256, name_indx = 32;
  std::map<std::string, typedef_records> typedefs;
  std::map<std::string, tag_records> tags;
  std::deque<enum_record> enums;
  // Records by tag, oldest first; anonymous ones under the empty key.
  std::unordered_map<std::string, enum_records> enums_by_tag;
  std::unordered_map<uint32_t, derived> derived_types;
  uint32_t complex_float = 0, complex_double = 0;
  // 0 outside a function, 1 between start_function and its first block, and higher inside blocks.
  unsigned block_depth = 0;
  std::string fnname;
  buffer fntype, fnargs;
  unsigned fnargcount = 0;
  std::vector<parm> pending_parms;
  std::string lineno_filename;
  uint32_t lineno_name_indx = 0;
  // One line is held back until a line with another address arrives; see `lineno`.
  bool have_pending_line = false;
  std::string pending_lineno_file;
  bool pending_file_set = false;
  unsigned long pending_lineno = 0;
  xof_vma pending_lineno_addr = 0;
  xof_vma highaddr = 0;
};

writer &W(void *p) { return *static_cast<writer *>(p); }

void internal(const char *what) {
  std::fprintf(stderr, "IEEE writer: internal error: %s\n", what);
}

void put_byte(buffer &b, int c) { b.push_back(uint8_t(c)); }

// Writes the low 32 bits. Values up to 0x7F take one byte; larger ones take 0x80 plus the byte
// count, then the bytes from high to low without leading zeros. So 300 (0x12C) becomes 82 01 2C,
// and a negative number passed as xof_vma takes the full four bytes: -1 is 84 FF FF FF FF.
bool put_number(buffer &b, xof_vma v) {
  uint32_t x = uint32_t(v);
  if (x <= 0x7F) {
    b.push_back(uint8_t(x));
    return true;
  }
  uint8_t tmp[4];
  int n = 0;
  // Collects the bytes from low to high; the loop after the count byte takes them back in reverse.
  for (; x; x >>= 8) tmp[n++] = uint8_t(x);
  b.push_back(uint8_t(0x80 + n));
  while (n) b.push_back(tmp[--n]);
  return true;
}

// The length prefix grows with the string: one plain byte below 128, DE and one byte up to 255, DF
// and two bytes up to 65535. A 200 character name starts DE C8. A null pointer is written as an
// empty string. A longer string fails before anything is added to the list.
bool put_id(buffer &b, const char *s) {
  size_t len = s ? std::strlen(s) : 0;
  if (len < 128) {
    b.push_back(uint8_t(len));
  } else if (len < 256) {
    b.push_back(0xDE);
    b.push_back(uint8_t(len));
  } else if (len <= 65535) {
    b.push_back(0xDF);
    b.push_back(uint8_t(len >> 8));
    b.push_back(uint8_t(len));
  } else {
    std::fprintf(stderr, "IEEE string length overflow: %u\n", unsigned(len));
    return false;
  }
  b.insert(b.end(), s, s + len);
  return true;
}
bool put_id(buffer &b, const std::string &s) { return put_id(b, s.c_str()); }

// Writes an ASN record, which gives the name index `indx` a value. It counts as one field in the
// C++ records.
void put_asn(buffer &b, uint32_t indx, xof_vma v) {
  put_byte(b, 0xE2);
  put_byte(b, 0xCE);
  put_number(b, indx);
  put_number(b, v);
}

// Writes an ATN record carrying a string, the text counterpart of put_asn in the C++ records. When
// the string is too long, the record's head is already in the list, so the caller has to give up
// the output.
bool put_atn65(buffer &b, uint32_t indx, const char *s) {
  put_byte(b, 0xF1);
  put_byte(b, 0xCE);
  put_number(b, indx);
  put_number(b, 0);
  put_number(b, 65);
  return put_id(b, s);
}

// Moves the bytes over. Emptying the source matters, because an empty list is taken as "nothing
// pending" or "block not open".
void append(buffer &to, buffer &from) {
  to.insert(to.end(), from.begin(), from.end());
  from.clear();
}

// Opens the unit's type block once; later calls see a non-empty list and do nothing. `modname`
// must be set by then, as it goes into the block header. finish_unit writes the closing byte.
void open_local_types(writer &w) {
  if (!w.types.empty()) return;
  put_byte(w.types, 0xF8);
  put_byte(w.types, 0x01);
  put_number(w.types, 0);
  put_id(w.types, w.modname);
}

void open_global_types(writer &w) {
  if (!w.global_types.empty()) return;
  put_byte(w.global_types, 0xF8);
  put_byte(w.global_types, 0x02);
  put_number(w.global_types, 0);
  put_id(w.global_types, "");
}

// Opens the block if needed before handing out its list. Definitions must go through here, or they
// would land ahead of the block header.
buffer &types_for(writer &w, bool localp) {
  if (localp) {
    open_local_types(w);
    return w.types;
  }
  open_global_types(w);
  return w.global_types;
}

void push_type(writer &w, uint32_t indx, unsigned size, bool unsignedp, bool localp) {
  type_desc d;
  d.indx = indx;
  d.size = size;
  d.unsignedp = unsignedp;
  d.localp = localp;
  w.stack.push_back(std::move(d));
}

// Pops the top type; a used one brings its pending function definition
// into the output.  False on an empty stack.
bool pop_type_used(writer &w, bool used, uint32_t *indx) {
  if (w.stack.empty()) {
    internal("type stack underflow");
    return false;
  }
  type_desc &d = w.stack.back();
  // Has to come before the pop, because `d` lives on the stack. A function type that nothing uses
  // is thus not written at all.
  if (used && !d.fndef.empty()) append(types_for(w, d.localp), d.fndef);
  *indx = d.indx;
  w.stack.pop_back();
  return true;
}

// Starts a TY record; the caller writes the code and fields into the
// returned list.
buffer &define_named_type(writer &w, const char *name, long indx, unsigned size,
                          bool unsignedp, bool localp, buffer *list) {
  // A negative `indx` draws a fresh number. Passing an existing one defines a type that was
  // already referred to, so the earlier references resolve to this record.
  uint32_t t = indx < 0 ? w.type_indx++ : uint32_t(indx);
  uint32_t n = w.name_indx++;
  // With `list` given, the definition is held back there and no type block is opened.
  buffer &b = list ? *list : types_for(w, localp);
  // The new type is now the stack top, where callers read its index. The push may move the stack's
  // storage, so references to entries taken before this call are stale after it.
  push_type(w, t, size, unsignedp, localp);
  put_byte(b, 0xF0);
  put_number(b, n);
  put_id(b, name ? name : "");
  put_byte(b, 0xF2);
  put_number(b, t);
  put_byte(b, 0xCE);
  put_number(b, n);
  return b;
}

buffer &define_type(writer &w, unsigned size, bool unsignedp, bool localp) {
  return define_named_type(w, nullptr, -1, size, unsignedp, localp, nullptr);
}

// Adds [lo, hi) and keeps the map free of overlapping or touching entries. An address of -1 and an
// empty range are dropped. With [0x100, 0x200) present, adding [0x200, 0x300) leaves the single
// entry [0x100, 0x300).
void add_range(range_map &m, xof_vma lo, xof_vma hi) {
  if (lo == xof_vma(-1) || hi == xof_vma(-1) || lo >= hi) return;
  uint32_t low = uint32_t(lo), high = uint32_t(hi);
  // Absorb every range that overlaps or touches [low, high].
  auto it = m.upper_bound(low);
  if (it != m.begin()) {
    auto prev = std::prev(it);
    if (prev->second >= low) it = prev;
  }
  while (it != m.end() && it->first <= high) {
    if (it->first < low) low = it->first;
    if (it->second > high) high = it->second;
    it = m.erase(it);
  }
  m[low] = high;
}

// Code is tested first, so a read-only code section counts as code.
int section_kind(const xof_section *s) {
  if (s->flags & SEC_CODE) return 1;
  if (s->flags & SEC_READONLY) return 3;
  return 2;
}

// Writes a complete block, end byte included, for one address range. The section number is one
// above the section's index, and the last field is the length, not the end address.
void write_range_block(buffer &b, const xof_section *s, uint32_t low, uint32_t high) {
  put_byte(b, 0xF8);
  put_byte(b, 0x0B);
  put_number(b, 0);
  put_id(b, "");
  put_number(b, unsigned(section_kind(s)));
  put_number(b, unsigned(s->index + 1));
  put_number(b, low);
  put_byte(b, 0xF9);
  put_number(b, high - low);
}

// Opens a block and leaves it open. The range blocks are nested in it, and the caller must add the
// closing 0xF9.
void write_bb10(buffer &b, const std::string &name) {
  put_byte(b, 0xF8);
  put_byte(b, 0x0A);
  put_number(b, 0);
  put_id(b, name);
  put_id(b, "");
  put_number(b, 0);
  put_id(b, "ORVEL transel");
}

// Cuts the directory and the last extension: "src/scan.tab.c" gives "scan.tab". The directory goes
// first, so a dot in it cannot be taken for the extension.
std::string module_name(const char *path) {
  const char *base = std::strrchr(path, '/');
  std::string m = base ? base + 1 : path;
  size_t dot = m.rfind('.');
  if (dot != std::string::npos) m.resize(dot);
  return m;
}

// Declared early because finish_unit uses it to flush the line still held back.
bool lineno(void *p, const char *file, unsigned long line, xof_vma addr);

// Closes the unit's open blocks and moves them to `data`, followed by the unit's address ranges.
// The order inside matters: the C++ block must enter `vars` before that list is closed, and the
// held line must be written before the line block is closed.
bool finish_unit(writer &w) {
  if (!w.types.empty()) put_byte(w.types, 0xF9);
  // The C++ records are wrapped in a function-like block of their own, nested in the variable
  // block.
  if (!w.cxx.empty()) {
    if (w.vars.empty()) {
      internal("C++ records without a variable block");
      return false;
    }
    put_byte(w.vars, 0xF8);
    put_byte(w.vars, 0x06);
    put_number(w.vars, 0);
    put_id(w.vars, "__XRYCPP");
    put_number(w.vars, 0);
    put_number(w.vars, 0);
    put_number(w.vars, w.highaddr - 1);
    append(w.vars, w.cxx);
    put_byte(w.vars, 0xF9);
    put_number(w.vars, w.highaddr - 1);
  }
  if (!w.vars.empty()) put_byte(w.vars, 0xF9);
  // An address of -1 differs from that of the held line and so forces it out. The dummy line that
  // then takes its place is discarded when the next unit clears `have_pending_line`.
  if (w.have_pending_line && !lineno(&w, nullptr, 0, xof_vma(-1))) return false;
  if (!w.linenos.empty()) {
    put_byte(w.linenos, 0xF9);
    // When the last line came from another file, that file's block is still open inside the unit's
    // own line block, so two ends are needed.
    if (w.lineno_filename != w.filename) put_byte(w.linenos, 0xF9);
  }
  // Types go first, so the definitions stand ahead of the variables and functions that refer to
  // them.
  append(w.data, w.types);
  append(w.data, w.vars);
  append(w.data, w.linenos);
  write_bb10(w.data, w.modname);
  // Writes each range under the section that holds the whole of it, and skips a range that no
  // section holds. Section ends are computed in 64 bits so that a section reaching the top of the
  // address space does not wrap to a small end.
  for (auto it = w.ranges.begin(); it != w.ranges.end();) {
    uint32_t low = it->first, high = it->second;
    xof_section *s = w.file->sections;
    for (; s; s = s->next) {
      uint64_t start = s->vma, end = start + xof_section_size(s);
      if (start <= low && high <= end) break;
    }
    ++it;
    if (!s) continue;
    const uint64_t end = uint64_t(s->vma) + xof_section_size(s);
    // Joins following ranges of the same section when the gap is at most 0x1000 bytes. A range
    // ending at 0x1800 takes in one that starts at 0x2800, but not one that starts at 0x2801.
    while (it != w.ranges.end() && uint64_t(high) + 0x1000 >= it->first && it->second <= end) {
      high = it->second;
      ++it;
    }
    write_range_block(w.data, s, low, high);
    // The joined range is recorded, gaps included, so write_gap_blocks does not describe those
    // gaps again.
    add_range(w.global_ranges, low, high);
  }
  put_byte(w.data, 0xF9);
  w.ranges.clear();
  w.have_unit = false;
  return true;
}

// Finishes the previous unit and opens the type and variable blocks of the new one. Tags,
// typedefs, enums and the type and name counters are kept, so later units can refer to global
// types written earlier.
bool start_compilation_unit(void *p, const char *name) {
  writer &w = W(p);
  if (w.have_unit && !finish_unit(w)) return false;
  w.have_unit = true;
  w.filename = name;
  w.modname = module_name(name);
  w.types.clear();
  w.vars.clear();
  w.cxx.clear();
  w.linenos.clear();
  w.ranges.clear();
  w.have_pending_line = false;
  open_local_types(w);
  // From here until finish_unit `vars` is not empty, which other callbacks use as their test for
  // being inside a unit.
  put_byte(w.vars, 0xF8);
  put_byte(w.vars, 0x03);
  put_number(w.vars, 0);
  put_id(w.vars, w.modname);
  return true;
}

// Nothing to write here: `lineno` receives the file name with each line and switches blocks
// itself.
bool start_source(void *, const char *) { return true; }

bool empty_type(void *p) {
  push_type(W(p), 0, 0, false, false);
  return true;
}

bool void_type(void *p) {
  push_type(W(p), 1, 0, false, false);
  return true;
}

// Signed types have the even index and unsigned ones the next odd index: size 4 gives 6 or 7.
// Other sizes fail without pushing anything.
bool int_type(void *p, unsigned size, bool unsignedp) {
  uint32_t indx;
  switch (size) {
  case 1: indx = 2; break;
  case 2: indx = 4; break;
  case 4: indx = 6; break;
  case 8: indx = 8; break;
  default:
    std::fprintf(stderr, "IEEE unsupported integer type size %u\n", size);
    return false;
  }
  if (unsignedp) ++indx;
  push_type(W(p), indx, size, unsignedp, false);
  return true;
}

bool bool_type(void *p, unsigned size) { return int_type(p, size, true); }

bool float_type(void *p, unsigned size) {
  uint32_t indx;
  switch (size) {
  case 4: indx = 10; break;
  case 8: indx = 11; break;
  case 12: indx = 12; break;
  case 16: indx = 13; break;
  default:
    std::fprintf(stderr, "IEEE unsupported float type size %u\n", size);
    return false;
  }
  push_type(W(p), indx, size, false, false);
  return true;
}

// `size` is that of one component, so the type on the stack is twice as large: a complex of two
// 4-byte floats has size 8.
bool complex_type(void *p, unsigned size) {
  writer &w = W(p);
  char code;
  uint32_t *kept;
  switch (size) {
  case 4: code = 'c'; kept = &w.complex_float; break;
  case 8:
  case 12:
  case 16: code = 'd'; kept = &w.complex_double; break;
  default:
    std::fprintf(stderr, "IEEE unsupported complex type size %u\n", size);
    return false;
  }
  if (*kept) {
    push_type(w, *kept, code == 'c' ? 8 : size * 2, false, false);
    return true;
  }
  buffer &b = define_type(w, size * 2, false, false);
  *kept = w.stack.back().indx;
  put_number(b, uint8_t(code));
  put_id(b, "");
  return true;
}

// The stack must not be empty, as the top is read before the pop checks it; both callers test for
// that.
bool pointer_like(writer &w, bool reference) {
  type_desc &top = w.stack.back();
  // Copied now, because `top` refers to an entry that the pop destroys.
  bool localp = top.localp;
  uint32_t target;
  if (!pop_type_used(w, true, &target)) return false;
  // A pointer to a built-in type needs no definition, since its index is the type's index plus 32:
  // a pointer to type 6 is 38.
  if (target < 32) {
    push_type(w, target + 32, 0, true, false);
  } else {
    // A local type's derivatives are not cached. They go into the unit's own type block, which
    // other units should not refer to.
    derived *dt = localp ? nullptr : &w.derived_types[target];
    if (dt && dt->pointer) {
      push_type(w, dt->pointer, 4, true, false);
    } else {
      buffer &b = define_type(w, 4, true, localp);
      put_number(b, 'P');
      put_number(b, target);
      if (dt) dt->pointer = w.stack.back().indx;
    }
  }
  // Pointers and references share one type record. The difference lives in the stack entry, and
  // consumers such as `variable` and struct_field add separate reference records for it.
  w.stack.back().referencep = reference;
  return true;
}

bool pointer_type(void *p) {
  if (W(p).stack.empty()) return pop_type_used(W(p), false, nullptr);
  return pointer_like(W(p), false);
}

bool reference_type(void *p) {
  if (W(p).stack.empty()) return pop_type_used(W(p), false, nullptr);
  return pointer_like(W(p), true);
}

// Expects the return type below the arguments, with the last argument on top. A negative
// `argcount` means the arguments are unknown. If one of the types involved is local, the function
// type is local too.
bool function_like(writer &w, int argcount, bool varargs) {
  bool localp = false;
  std::vector<uint32_t> args;
  if (argcount > 0) args.resize(size_t(argcount));
  // Arguments come off last first, so filling from the end restores their declared order.
  for (int i = argcount - 1; i >= 0; --i) {
    if (w.stack.empty()) return pop_type_used(w, false, nullptr);
    localp |= w.stack.back().localp;
    if (!pop_type_used(w, true, &args[size_t(i)])) return false;
  }
  if (w.stack.empty()) return pop_type_used(w, false, nullptr);
  localp |= w.stack.back().localp;
  uint32_t rindx;
  if (!pop_type_used(w, true, &rindx)) return false;
  derived *dt = nullptr;
  // Only functions with unknown arguments are cached, as the cache is keyed by the return type
  // alone.
  if (argcount < 0 && !localp) {
    dt = &w.derived_types[rindx];
    if (dt->function) {
      push_type(w, dt->function, 0, true, false);
      return true;
    }
  }
  buffer def;
  // Built in a separate list and kept in the stack entry's `fndef`; pop_type_used writes it once
  // something uses the type.
  define_named_type(w, nullptr, -1, 0, true, localp, &def);
  put_number(def, 'x');
  put_number(def, 65);
  put_number(def, 0);
  put_number(def, 0);
  put_number(def, rindx);
  if (argcount < 0) {
    put_number(def, xof_vma(-1));
  } else {
    // A variable argument list counts as one more argument, written as type 33, the built-in
    // pointer to void (1 + 32). With two arguments and varargs the count is 3, followed by both
    // types and 33.
    put_number(def, unsigned(argcount) + (varargs ? 1 : 0));
    for (uint32_t a : args) put_number(def, a);
    if (varargs) put_number(def, 33);
  }
  put_number(def, 0);
  w.stack.back().fndef = std::move(def);
  if (dt) dt->function = w.stack.back().indx;
  return true;
}

bool function_type(void *p, int argcount, bool varargs) {
  return function_like(W(p), argcount, varargs);
}

// The record does not name the domain class, so that entry is dropped from the stack and the rest
// is written as a plain function type.
bool method_type(void *p, bool domain, int argcount, bool varargs) {
  writer &w = W(p);
  if (domain) {
    // The domain was pushed last, after the arguments.
    if (w.stack.empty()) return pop_type_used(w, false, nullptr);
    type_desc d = std::move(w.stack.back());
    w.stack.pop_back();
    (void)d;
  }
  return function_like(w, argcount, varargs);
}

bool range_type(void *p, int32_t low, int32_t high) {
  writer &w = W(p);
  if (w.stack.empty()) return pop_type_used(w, false, nullptr);
  unsigned size = w.stack.back().size;
  bool unsignedp = w.stack.back().unsignedp, localp = w.stack.back().localp;
  uint32_t i;
  // The base type's index does not appear in the range record, so it is popped as unused and a
  // pending definition is not written for it.
  pop_type_used(w, false, &i);
  buffer &b = define_type(w, size, unsignedp, localp);
  put_number(b, 'R');
  put_number(b, xof_vma(low));
  put_number(b, xof_vma(high));
  put_number(b, unsignedp ? 0 : 1);
  put_number(b, size);
  return true;
}

// The index type is on top with the element type below it. The index type is dropped, since the
// record holds only the bounds and the element.
bool array_type(void *p, int32_t low, int32_t high, bool) {
  writer &w = W(p);
  uint32_t ri, ele;
  if (!pop_type_used(w, false, &ri)) return false;
  if (w.stack.empty()) return pop_type_used(w, false, nullptr);
  unsigned esize = w.stack.back().size;
  bool localp = w.stack.back().localp;
  if (!pop_type_used(w, true, &ele)) return false;
  // Computed in 64 bits so that the difference of the bounds cannot overflow. Ten 4-byte elements
  // (0 to 9) give 40; with `high` not above `low`, the size is that of one element.
  unsigned size = high > low ? unsigned(int64_t(esize) * (int64_t(high) - low + 1)) : esize;
  derived *dt = localp ? nullptr : &w.derived_types[ele];
  // Both bounds pass through uint32_t, otherwise the sign bits of a negative `high` would
  // overwrite the half that holds `low`.
  uint64_t bounds = uint64_t(uint32_t(low)) << 32 | uint32_t(high);
  if (dt) {
    if (auto it = dt->arrays.find(bounds); it != dt->arrays.end()) {
      push_type(w, it->second, size, false, false);
      return true;
    }
  }
  buffer &b = define_type(w, size, false, localp);
  // An array starting at zero has a shorter form without the low bound. Both forms end with the
  // upper bound plus one, so 0 to 9 is written as 'Z', the element type, 10.
  if (low == 0) {
    put_number(b, 'Z');
    put_number(b, ele);
  } else {
    put_number(b, 'C');
    put_number(b, ele);
    put_number(b, xof_vma(low));
  }
  put_number(b, xof_vma(high + 1));
  if (dt) dt->arrays[bounds] = w.stack.back().indx;
  return true;
}

bool set_type(void *p, bool) {
  writer &w = W(p);
  if (w.stack.empty()) return pop_type_used(w, false, nullptr);
  bool localp = w.stack.back().localp;
  uint32_t ele;
  pop_type_used(w, true, &ele);
  buffer &b = define_type(w, 0, true, localp);
  put_number(b, 's');
  put_number(b, 4);
  put_number(b, ele);
  return true;
}

// The two types taken from the stack do not appear in the result, which is the built-in unsigned
// 4-byte integer.
bool offset_type(void *p) {
  writer &w = W(p);
  uint32_t a, b;
  if (!pop_type_used(w, true, &a) || !pop_type_used(w, true, &b)) return false;
  push_type(w, 7, 4, true, false);
  return true;
}

// `q` is 1 for const and 2 for volatile, and is written into the record as it stands. The result
// keeps the size and signedness of its target, so fields and ranges built on it still get them.
bool qualified(writer &w, int q) {
  if (w.stack.empty()) return pop_type_used(w, false, nullptr);
  unsigned size = w.stack.back().size;
  bool unsignedp = w.stack.back().unsignedp, localp = w.stack.back().localp;
  uint32_t target;
  pop_type_used(w, true, &target);
  derived *dt = localp ? nullptr : &w.derived_types[target];
  uint32_t *kept = dt ? (q == 1 ? &dt->const_t : &dt->volatile_t) : nullptr;
  if (kept && *kept) {
    push_type(w, *kept, size, unsignedp, false);
    return true;
  }
  buffer &b = define_type(w, size, unsignedp, localp);
  put_number(b, 'n');
  put_number(b, unsigned(q));
  put_number(b, target);
  if (kept) *kept = w.stack.back().indx;
  return true;
}

bool const_type(void *p) { return qualified(W(p), 1); }
bool volatile_type(void *p) { return qualified(W(p), 2); }

// Reuses a matching enum, completes one that was only referred to, or writes a new one. The first
// body seen for a tag becomes the global one; a different body under the same tag is written as
// local and not recorded, so it cannot displace the global one.
bool enum_type(void *p, const char *tag, const char **names, int32_t *vals) {
  writer &w = W(p);
  long indx = -1;
  bool localp = false;
  enum_records &same = w.enums_by_tag[tag ? tag : ""];
  std::string body = enum_body(names, vals);
  auto equal = same.by_body.find(body);
  // For a tagged enum this means the newest tagged record has the same body. Anonymous enums have
  // no barrier, so an equal body of whatever age matches.
  if (equal != same.by_body.end() && long(equal->second) >= same.barrier) {
    push_type(w, w.enums[same.list[equal->second]].indx, 0, true, false);
    return true;
  }
  // The tag exists with another body or with none yet. An undefined record lends its index, so
  // earlier references reach this definition; a defined one makes this enum local.
  if (same.barrier >= 0) {
    const enum_record &e = w.enums[same.list[size_t(same.barrier)]];
    if (!e.defined)
      indx = long(e.indx);
    else
      localp = true;
  }
  // Values that count up from 0 can be left out of the record. {0, 1, 2} uses 'E' with names
  // alone, while {0, 2} uses 'N' with a value after each name.
  bool simple = true;
  if (names)
    for (size_t i = 0; names[i]; ++i)
      if (vals[i] != int32_t(i)) simple = false;
  buffer &b = define_named_type(w, tag, indx, 0, true, localp, nullptr);
  put_number(b, simple ? 'E' : 'N');
  if (simple) put_number(b, 4);
  if (names) {
    for (size_t i = 0; names[i]; ++i) {
      put_id(b, names[i]);
      if (!simple) put_number(b, xof_vma(vals[i]));
    }
  }
  if (!localp) {
    if (indx < 0) {
      size_t at = same.list.size();
      same.by_body[body] = at;
      if (tag) same.barrier = long(at);
      same.list.push_back(w.enums.size());
      w.enums.push_back({w.stack.back().indx, true, tag, names, vals});
    } else {
      // The undefined record found above (it stays the newest tagged one).
      enum_record &e = w.enums[same.list[size_t(same.barrier)]];
      e.defined = true;
      e.names = names;
      e.vals = vals;
      same.by_body[body] = size_t(same.barrier);
    }
  }
  return true;
}

std::string anon_name(uint64_t id) { return "__anon" + std::to_string(unsigned(id)); }

// Pushes the structure with its body collecting in `strdef`; fields are added there until
// end_struct_type writes it. Records are found by tag and then `id`, so different structures
// sharing a tag keep separate indexes.
bool start_struct_type(void *p, const char *tag, unsigned id, bool structp, unsigned size) {
  writer &w = W(p);
  std::string name = tag ? tag : anon_name(id);
  tag_records &records = w.tags[name];
  std::vector<named_record> &list = records.list;
  long found = records.find(id);
  // Another record of the tag is global.
  bool localp = records.global > (found >= 0 && !list[size_t(found)].d.localp ? 1 : 0);
  bool ignorep = false;
  // This same structure was already defined globally, so its body will be read but not written a
  // second time.
  if (found >= 0 && list[size_t(found)].kind == DEBUG_KIND_ILLEGAL && !localp) ignorep = true;
  if (found < 0) {
    named_record r{id, {}, DEBUG_KIND_STRUCT};
    r.d.indx = w.type_indx++;
    r.d.name = name;
    records.add(std::move(r));
    found = long(list.size() - 1);
  }
  named_record &rec = list[size_t(found)];
  // Marks the tag as defined, which keeps ieee_debugging_bytes from adding an empty definition for
  // it.
  rec.kind = DEBUG_KIND_ILLEGAL;
  buffer strdef;
  // Uses the index already reserved by tag_type, if there was one, so earlier pointers to the
  // incomplete type lead here.
  define_named_type(w, tag, long(rec.d.indx), size, true, localp, &strdef);
  put_number(strdef, structp ? 'S' : 'U');
  put_number(strdef, size);
  type_desc &top = w.stack.back();
  if (!ignorep) {
    rec.d.indx = top.indx;
    rec.d.size = top.size;
    rec.d.unsignedp = top.unsignedp;
    records.set_local(rec, top.localp);
  }
  top.name = tag ? tag : "";
  top.strdef = std::move(strdef);
  top.has_strdef = true;
  top.ignorep = ignorep;
  return true;
}

int vis_to_flags(debug_visibility v) {
  switch (v) {
  case DEBUG_VISIBILITY_PRIVATE: return 1;
  case DEBUG_VISIBILITY_PROTECTED: return 2;
  default: return 0;  // public, and members the reader chose to hide
  }
}

// The field's type is on top and the structure just below. The type is consumed and the structure
// is the top again afterwards.
bool struct_field(void *p, const char *name, int32_t bitpos, int32_t bitsize,
                  debug_visibility vis) {
  writer &w = W(p);
  if (w.stack.size() < 2 || !w.stack[w.stack.size() - 2].has_strdef) {
    internal("structure field outside a structure");
    return false;
  }
  uint32_t fi;
  // The definition is already in the output, so the type is popped as unused and the field leaves
  // no trace.
  if (w.stack[w.stack.size() - 2].ignorep) return pop_type_used(w, false, &fi);
  const unsigned size = w.stack.back().size;
  const bool unsignedp = w.stack.back().unsignedp, referencep = w.stack.back().referencep,
             localp = w.stack.back().localp;
  pop_type_used(w, true, &fi);
  // An index, not a reference: define_type below pushes onto the stack and may move its entries.
  const size_t si = w.stack.size() - 1;
  // A structure with a local field type has to be local as well, because the global block cannot
  // name a type of one unit.
  if (localp) w.stack[si].localp = true;
  // A class repeats each field in its C++ record as four entries: the letter, the flags, and the
  // name twice, where a static member gives its physical name second.
  if (class_info *c = w.stack[si].classdef.get()) {
    put_asn(c->pmisc, c->nindx, 'd');
    put_asn(c->pmisc, c->nindx, unsigned(vis_to_flags(vis)));
    if (!put_atn65(c->pmisc, c->nindx, name) || !put_atn65(c->pmisc, c->nindx, name))
      return false;
    c->count += 4;
    if (referencep) {
      uint32_t r = w.name_indx++;
      put_byte(c->refs, 0xF0);
      put_number(c->refs, r);
      put_id(c->refs, "");
      put_byte(c->refs, 0xF1);
      put_byte(c->refs, 0xCE);
      put_number(c->refs, r);
      put_number(c->refs, 0);
      put_number(c->refs, 62);
      put_number(c->refs, 80);
      // Counts the four entries that follow: 'R', the kind 3, the structure's name and the field's
      // name.
      put_number(c->refs, 4);
      put_asn(c->refs, r, 'R');
      put_asn(c->refs, r, 3);
      if (!put_atn65(c->refs, r, w.stack[si].name.c_str()) || !put_atn65(c->refs, r, name))
        return false;
    }
  }
  uint32_t offset;
  // A field as wide as its type is placed by byte offset; a bit-field gets a type of its own and
  // is placed by bit offset. An int at bit 64 has offset 8, while 3 bits of an int at bit 35 use a
  // 'g' type and offset 35.
  if (size == 0 || bitsize == 0 || unsigned(bitsize) == size * 8) {
    offset = uint32_t(bitpos / 8);
  } else {
    buffer &b = define_type(w, 0, unsignedp, w.stack[si].localp);
    put_number(b, 'g');
    put_number(b, unsignedp ? 0 : 1);
    put_number(b, uint32_t(bitsize));
    put_number(b, fi);
    // Takes the bit-field type straight off again, leaving the structure on top and the new type's
    // index in `fi`.
    pop_type_used(w, true, &fi);
    offset = uint32_t(bitpos);
  }
  buffer &sd = w.stack[si].strdef;
  if (!put_id(sd, name)) return false;
  put_number(sd, fi);
  put_number(sd, offset);
  return true;
}

// The structure stays on the stack after its body is written, ready for the callback that uses the
// type.
bool end_struct_type(void *p) {
  writer &w = W(p);
  if (w.stack.empty() || !w.stack.back().has_strdef) {
    internal("structure end outside a structure");
    return false;
  }
  type_desc &top = w.stack.back();
  if (top.ignorep) return true;
  append(types_for(w, top.localp), top.strdef);
  return true;
}

// Starts the underlying structure and attaches the C++ state to it. If the table pointer comes
// from another class, that class is on the stack top, and it must be popped before
// start_struct_type pushes the new one.
bool start_class_type(void *p, const char *tag, unsigned id, bool structp, unsigned size,
                      bool vptr, bool ownvptr) {
  writer &w = W(p);
  std::string name = tag ? tag : anon_name(id);
  auto c = std::make_shared<class_info>();
  if (vptr && !ownvptr) {
    if (w.stack.empty()) return pop_type_used(w, false, nullptr);
    c->vclass = w.stack.back().name;
    c->has_vclass = true;
    uint32_t i;
    pop_type_used(w, true, &i);
  }
  c->ownvptr = ownvptr;
  // The generated name is passed for an anonymous class, so the type record and the C++ record
  // carry the same name.
  if (!start_struct_type(p, name.c_str(), id, structp, size)) return false;
  c->nindx = w.name_indx++;
  put_asn(c->pmisc, c->nindx, 'T');
  put_asn(c->pmisc, c->nindx, structp ? 'o' : 'u');
  if (!put_atn65(c->pmisc, c->nindx, name.c_str())) return false;
  // The three entries just written: 'T', the kind letter and the name.
  c->count = 3;
  w.stack.back().name = name;
  w.stack.back().classdef = c;
  return true;
}

// `below` counts entries down from the top, 0 being the top itself. The result is null if the
// stack is too short or the entry is not a class.
class_info *current_class(writer &w, size_t below) {
  if (w.stack.size() <= below) return nullptr;
  return w.stack[w.stack.size() - 1 - below].classdef.get();
}

bool class_static_member(void *p, const char *name, const char *physname,
                         debug_visibility vis) {
  writer &w = W(p);
  uint32_t i;
  if (!pop_type_used(w, false, &i)) return false;
  class_info *c = current_class(w, 0);
  if (!c) {
    internal("static member outside a class");
    return false;
  }
  put_asn(c->pmisc, c->nindx, 'd');
  // 0x4 marks the member as static, next to the visibility in the low bits.
  put_asn(c->pmisc, c->nindx, unsigned(vis_to_flags(vis) | 0x4));
  if (!put_atn65(c->pmisc, c->nindx, name) || !put_atn65(c->pmisc, c->nindx, physname))
    return false;
  c->count += 4;
  return true;
}

// The base class is on top, the derived class below. The base is written as an ordinary member of
// the structure with a made-up name, "_b$Base" or "_vb$Base" for a virtual one, and the C++ record
// refers to that name.
bool class_baseclass(void *p, int32_t bitpos, bool is_virtual, debug_visibility vis) {
  writer &w = W(p);
  if (w.stack.size() < 2 || !w.stack[w.stack.size() - 2].has_strdef ||
      w.stack.back().name.empty()) {
    internal("base class outside a class");
    return false;
  }
  std::string bname = w.stack.back().name;
  bool blocal = w.stack.back().localp;
  uint32_t bindx;
  pop_type_used(w, true, &bindx);
  type_desc &cls = w.stack.back();
  std::string mname;
  unsigned flags;
  mname = (is_virtual ? "_vb$" : "_b$") + bname;
  flags = is_virtual ? 2 : 0;
  // A virtual base gets its member as well: the reader finds every base's
  // position through the member its record names.
  if (blocal) cls.localp = true;
  if (!put_id(cls.strdef, mname)) return false;
  put_number(cls.strdef, bindx);
  put_number(cls.strdef, uint32_t(bitpos / 8));
  class_info *c = cls.classdef.get();
  if (!c) return true;
  put_asn(c->pmisc, c->nindx, 'b');
  // Bit 2 says virtual and bit 1 private, so a private virtual base is written as 3.
  put_asn(c->pmisc, c->nindx, flags + (vis == DEBUG_VISIBILITY_PRIVATE ? 1 : 0));
  if (!put_atn65(c->pmisc, c->nindx, bname.c_str())) return false;
  put_asn(c->pmisc, c->nindx, 0);
  if (!put_atn65(c->pmisc, c->nindx, mname.c_str())) return false;
  c->count += 5;
  return true;
}

// Methods do not nest. The name is kept as a pointer, so it has to stay valid until
// class_end_method.
bool class_start_method(void *p, const char *name) {
  class_info *c = current_class(W(p), 0);
  if (!c || c->method) {
    internal("method start out of order");
    return false;
  }
  c->method = name;
  return true;
}

// Describes one overload of the open method. The context class, if given, lies above the method's
// type; neither index is written, so both are popped as unused.
bool class_method_var(writer &w, const char *physname, debug_visibility vis, bool staticp,
                      bool constp, bool volatilep, int32_t voffset, bool context) {
  uint32_t i;
  if (context && !pop_type_used(w, false, &i)) return false;
  if (!pop_type_used(w, false, &i)) return false;
  class_info *c = current_class(w, 0);
  if (!c || !c->method) {
    internal("method variant outside a method");
    return false;
  }
  // The context settles the case of a virtual method at offset 0, which the offset alone cannot
  // tell from a non-virtual one.
  const bool virt = context || voffset != 0;
  put_asn(c->pmisc, c->nindx, virt ? 'v' : 'm');
  put_asn(c->pmisc, c->nindx,
          unsigned(vis_to_flags(vis) | (staticp ? 0x4 : 0) | (constp ? 0x20 : 0) |
                   (volatilep ? 0x40 : 0)));
  if (!put_atn65(c->pmisc, c->nindx, c->method) ||
      !put_atn65(c->pmisc, c->nindx, physname))
    return false;
  if (virt) {
    // end_class_type writes the largest offset into the class's table entry.
    if (voffset > c->voffset) c->voffset = voffset;
    put_asn(c->pmisc, c->nindx, xof_vma(voffset));
    // A virtual method has six entries where others have five, the extra one being the offset.
    ++c->count;
  }
  put_asn(c->pmisc, c->nindx, 0);
  c->count += 5;
  return true;
}

bool class_method_variant(void *p, const char *physname, debug_visibility vis, bool constp,
                          bool volatilep, int32_t voffset, bool context) {
  return class_method_var(W(p), physname, vis, false, constp, volatilep, voffset, context);
}

bool class_static_method_variant(void *p, const char *physname, debug_visibility vis,
                                 bool constp, bool volatilep) {
  return class_method_var(W(p), physname, vis, true, constp, volatilep, 0, false);
}

bool class_end_method(void *p) {
  class_info *c = current_class(W(p), 0);
  if (!c || !c->method) {
    internal("method end without a method");
    return false;
  }
  c->method = nullptr;
  return true;
}

// Writes the C++ header now that the number of entries is known, then the entries, then the
// reference records. The result waits in `cxx` until finish_unit, while the structure itself goes
// to a type block.
bool end_class_type(void *p) {
  writer &w = W(p);
  class_info *c = current_class(w, 0);
  if (!c) {
    internal("class end outside a class");
    return false;
  }
  // For a class already written globally the collected C++ entries are dropped together with the
  // body.
  if (w.stack.back().ignorep) return true;
  // Five entries about the virtual table: 'z', an empty name, the largest offset, the class that
  // holds the pointer (empty if it is this one) and a closing zero.
  if (c->has_vclass || c->ownvptr) {
    put_asn(c->pmisc, c->nindx, 'z');
    if (!put_atn65(c->pmisc, c->nindx, "")) return false;
    put_asn(c->pmisc, c->nindx, xof_vma(c->voffset));
    if (!put_atn65(c->pmisc, c->nindx, c->ownvptr ? "" : c->vclass.c_str())) return false;
    put_asn(c->pmisc, c->nindx, 0);
    c->count += 5;
  }
  put_byte(w.cxx, 0xF0);
  put_number(w.cxx, c->nindx);
  put_id(w.cxx, "");
  put_byte(w.cxx, 0xF1);
  put_byte(w.cxx, 0xCE);
  put_number(w.cxx, c->nindx);
  put_number(w.cxx, 0);
  put_number(w.cxx, 62);
  put_number(w.cxx, 80);
  put_number(w.cxx, c->count);
  append(w.cxx, c->pmisc);
  append(w.cxx, c->refs);
  return end_struct_type(p);
}

// Pushes the type recorded for the name by typedef_decl, `localp` included, so that types derived
// from a local typedef stay in the unit's block.
bool typedef_type(void *p, const char *name) {
  writer &w = W(p);
  auto it = w.typedefs.find(name);
  if (it == w.typedefs.end() || it->second.list.empty()) {
    // A typedef whose definition refers to its own name (T:t1=*1).
    std::fprintf(stderr, "IEEE writer: typedef %s is used inside its own definition\n", name);
    return false;
  }
  const type_desc &d = it->second.list[it->second.current].d;
  push_type(w, d.indx, d.size, d.unsignedp, d.localp);
  w.stack.back().name = d.name;
  return true;
}

// Refers to a tag that may not be defined yet. An unknown tag gets an index at once; the later
// definition finds the record and takes over that index.
bool tag_type(void *p, const char *name, unsigned id, debug_type_kind kind) {
  writer &w = W(p);
  if (kind == DEBUG_KIND_ENUM) {
    if (!name) {
      internal("enumeration reference without a name");
      return false;
    }
    enum_records &same = w.enums_by_tag[name];
    if (!same.list.empty()) {
      // The records in this list are global, as enum_type does not add local ones, hence the false
      // for `localp`.
      push_type(w, w.enums[same.list.back()].indx, 0, true, false);
      return true;
    }
    // Making the undefined record the barrier is what lets enum_type find it. If "color" gets
    // index 256 here, its definition is written under 256.
    same.barrier = long(same.list.size());
    same.list.push_back(w.enums.size());
    w.enums.push_back({w.type_indx++, false, name, nullptr, nullptr});
    push_type(w, w.enums.back().indx, 0, true, false);
    return true;
  }
  std::string key = name ? name : anon_name(id);
  tag_records &records = w.tags[key];
  if (long found = records.find(id); found >= 0) {
    const type_desc &d = records.list[size_t(found)].d;
    push_type(w, d.indx, d.size, d.unsignedp, d.localp);
    w.stack.back().name = d.name;
    return true;
  }
  // A global structure of the same tag but another identity exists already, so this one is kept
  // local, as in start_struct_type.
  bool localp = records.global > 0;
  named_record r{id, {}, kind};
  r.d.indx = w.type_indx++;
  r.d.name = key;
  r.d.localp = localp;
  records.add(r);
  push_type(w, r.d.indx, 0, false, localp);
  w.stack.back().name = key;
  return true;
}

// The built-in index that a typedef name spells for a built-in type, or 0.
uint32_t builtin_spelling(uint32_t indx, const char *name) {
  struct spelling {
    uint32_t group;
    const char *name;
    uint32_t result;
  };
  static const spelling table[] = {
      {1, "void", 1},
      {2, "signed char", 2}, {2, "char", 19},
      {3, "unsigned char", 3},
      {4, "signed short int", 4}, {4, "short", 21}, {4, "short int", 23},
      {4, "signed short", 24},
      {5, "unsigned short int", 5}, {5, "short unsigned int", 5}, {5, "unsigned short", 22},
      {6, "signed long", 6}, {6, "int", 16}, {6, "long", 20}, {6, "long int", 20},
      {7, "unsigned long", 7}, {7, "long unsigned int", 7}, {7, "unsigned", 17},
      {7, "unsigned int", 18},
      {8, "signed long long", 8}, {8, "long long int", 8},
      {9, "unsigned long long", 9}, {9, "long long unsigned int", 9},
      {10, "float", 10}, {11, "double", 11}, {12, "long double", 12},
      {13, "long long double", 13},
  };
  uint32_t group;
  // Maps a spelled index back to the plain type it stands for, so that a typedef of an already
  // spelled type is looked up in the right group: 16 is tried as 6.
  switch (indx) {
  case 19: group = 2; break;
  case 21: case 23: case 24: group = 4; break;
  case 22: group = 5; break;
  case 16: case 20: group = 6; break;
  case 17: case 18: group = 7; break;
  default: group = indx; break;
  }
  for (const spelling &s : table)
    if (s.group == group && std::strcmp(s.name, name) == 0) return s.result;
  return 0;
}

// Takes the type off the stack and binds the name to it. The record keeps the underlying index, so
// uses of the name push that type and not the index of the 'T' record written here.
bool typedef_decl(void *p, const char *name) {
  writer &w = W(p);
  if (w.stack.empty()) return pop_type_used(w, false, nullptr);
  type_desc top = w.stack.back();
  top.fndef.clear();
  top.strdef.clear();
  uint32_t indx = top.indx;
  uint32_t spelled = 0;
  // Indexes 1 to 24 apart from 14 and 15 are the built-in types that may have a spelling of their
  // own.
  if (indx >= 1 && indx <= 24 && indx != 14 && indx != 15) spelled = builtin_spelling(indx, name);
  if (spelled) indx = spelled;
  typedef_records &records = w.typedefs[name];
  typedef_records::count &same = records.by_id[indx];
  // The name is already bound to this type globally, so nothing is written. Say T names type 256,
  // then 300 in another unit, then 256 again: the first is global, the second local, and the third
  // lands here and makes the first current again.
  if (same.global) {
    records.current = same.first_global;
    uint32_t i;
    return pop_type_used(w, false, &i);
  }
  // A record of another type came first.
  bool localp = records.list.size() > same.all;
  ++same.all;
  same.global += !localp;
  // Read before the push below, so it is the place the new record will have.
  if (!localp) same.first_global = records.list.size();
  records.current = records.list.size();
  named_record r{indx, {}, DEBUG_KIND_ILLEGAL};
  r.d.indx = indx;
  r.d.size = top.size;
  r.d.unsignedp = top.unsignedp;
  r.d.referencep = top.referencep;
  r.d.name = name;
  r.d.localp = localp;
  records.list.push_back(r);
  uint32_t i;
  // A spelled built-in type needs no definition; the name now simply stands for its index.
  if (spelled) return pop_type_used(w, false, &i);
  if (!pop_type_used(w, true, &i)) return false;
  buffer &b = define_named_type(w, name, -1, top.size, top.unsignedp, localp, nullptr);
  put_number(b, 'T');
  put_number(b, i);
  return pop_type_used(w, true, &i);
}

// The structure or enum was written when it was defined, so what is left is to take it off the
// stack.
bool tag_decl(void *p, const char *) {
  uint32_t i;
  return pop_type_used(W(p), true, &i);
}

bool int_constant(void *, const char *, xof_vma) { return true; }
bool float_constant(void *, const char *, double) { return true; }
// Constants leave no record, but this one arrives with a type that must still be popped to keep
// the stack balanced.
bool typed_constant(void *p, const char *, xof_vma) {
  uint32_t i;
  return pop_type_used(W(p), false, &i);
}

// Adds the note that `name` is a reference, which its pointer-like type cannot show. `kind` is 0
// for global, 1 for static and 2 for local names, and `count` has to equal the entries after it:
// 'R', the kind and the name.
void write_reference(writer &w, buffer &b, unsigned kind, const char *name, unsigned count) {
  uint32_t r = w.name_indx++;
  put_byte(b, 0xF0);
  put_number(b, r);
  put_id(b, "");
  put_byte(b, 0xF1);
  put_byte(b, 0xCE);
  put_number(b, r);
  put_number(b, 0);
  put_number(b, 62);
  put_number(b, 80);
  put_number(b, count);
  put_asn(b, r, 'R');
  put_asn(b, r, kind);
  put_atn65(b, r, name);
}

// Writes a name record, then an attribute record whose code depends on the storage: 8 global, 3
// static, 1 on the stack, 2 in a register.
bool variable(void *p, const char *name, debug_var_kind kind, xof_vma val) {
  writer &w = W(p);
  if (w.stack.empty()) return pop_type_used(w, false, nullptr);
  const unsigned size = w.stack.back().size;
  const bool referencep = w.stack.back().referencep;
  uint32_t t;
  pop_type_used(w, true, &t);
  if (w.vars.empty()) {
    internal("variable outside a unit");
    return false;
  }
  uint32_t n = w.name_indx++;
  buffer &b = w.vars;
  put_byte(b, 0xF0);
  put_number(b, n);
  if (!put_id(b, name)) return false;
  put_byte(b, 0xF1);
  put_byte(b, 0xCE);
  put_number(b, n);
  put_number(b, t);
  unsigned refkind;
  switch (kind) {
  case DEBUG_VAR_GLOBAL:
  case DEBUG_VAR_STATIC:
  case DEBUG_VAR_LOCAL_STATIC:
    put_number(b, kind == DEBUG_VAR_GLOBAL ? 8 : 3);
    put_asn(b, n, val);
    // Variables with a fixed address also extend the unit's ranges; one of unknown size (0) adds
    // nothing.
    add_range(w.ranges, val, val + size);
    refkind = kind == DEBUG_VAR_GLOBAL ? 0 : kind == DEBUG_VAR_STATIC ? 1 : 2;
    break;
  case DEBUG_VAR_LOCAL:
    put_number(b, 1);
    put_number(b, val);
    refkind = 2;
    break;
  case DEBUG_VAR_REGISTER:
    put_number(b, 2);
    // Register numbers are translated from the debugging model's numbering to that of the record
    // format.
    put_number(b, xof_vma(ieee_genreg_to_regno(w.file, int(val))));
    refkind = 2;
    break;
  default:
    internal("unknown variable kind");
    return false;
  }
  // The note on a local reference has to stand within its function's block, so it goes straight to
  // `vars`; the others wait for the C++ block at the end of the unit.
  if (referencep) write_reference(w, refkind == 2 ? w.vars : w.cxx, refkind, name, 3);
  return true;
}

// Opens the function's block but leaves out its start address, which the first start_block
// supplies. Nothing else may be added to `vars` in between, which is why parameters are held back.
bool start_function(void *p, const char *name, bool global) {
  writer &w = W(p);
  if (w.stack.empty()) return pop_type_used(w, false, nullptr);
  const bool referencep = w.stack.back().referencep;
  uint32_t rindx;
  pop_type_used(w, true, &rindx);
  // `fntype` is emptied by end_function, so content here means the previous function is still
  // open.
  if (!w.fntype.empty() || w.vars.empty()) {
    internal("function out of place");
    return false;
  }
  w.fnname = name;
  // The type record stays in `fntype` because it must end with the argument count and types, known
  // only once the parameters have come in.
  buffer &b = define_named_type(w, name, -1, 0, false, true, &w.fntype);
  put_number(b, 'x');
  put_number(b, 64);
  put_number(b, 0);
  put_number(b, 0);
  put_number(b, rindx);
  uint32_t findx;
  pop_type_used(w, true, &findx);
  w.fnargs.clear();
  w.fnargcount = 0;
  if (referencep) write_reference(w, w.cxx, global ? 0 : 1, name, 3);
  ++w.block_depth;
  put_byte(w.vars, 0xF8);
  // A global function has a block type of its own; a static one shares type 6 with inner blocks.
  put_byte(w.vars, global ? 4 : 6);
  put_number(w.vars, 0);
  if (!put_id(w.vars, name)) return false;
  put_number(w.vars, 0);
  put_number(w.vars, findx);
  return true;
}

bool function_parameter(void *p, const char *name, debug_parm_kind kind, xof_vma val) {
  writer &w = W(p);
  if (w.block_depth != 1 || w.stack.empty()) {
    internal("parameter outside a function");
    return false;
  }
  const bool referencep = w.stack.back().referencep;
  uint32_t t;
  pop_type_used(w, true, &t);
  // The variable record waits for flush_parameters, while the type index goes into the function's
  // type right away.
  w.pending_parms.push_back({name, t, referencep, kind, val});
  put_number(w.fnargs, t);
  ++w.fnargcount;
  return true;
}

// Writes the held parameters as local variables of the function, in order, once the block header
// is complete.
bool flush_parameters(writer &w) {
  std::vector<parm> parms = std::move(w.pending_parms);
  w.pending_parms.clear();
  std::vector<unsigned> refs;
  unsigned pos = 0;
  for (const parm &m : parms) {
    // Positions count from 1.
    ++pos;
    debug_var_kind k;
    switch (m.kind) {
    case DEBUG_PARM_STACK:
    case DEBUG_PARM_REFERENCE: k = DEBUG_VAR_LOCAL; break;
    case DEBUG_PARM_REG:
    case DEBUG_PARM_REF_REG: k = DEBUG_VAR_REGISTER; break;
    default:
      internal("unknown parameter kind");
      return false;
    }
    // `variable` takes its type from the stack, so the saved index is pushed again. Size 0 does no
    // harm, as stack and register variables add no address range.
    push_type(w, m.type, 0, false, false);
    w.stack.back().referencep = m.referencep;
    if (!variable(&w, m.name.c_str(), k, m.val)) return false;
    if (m.referencep) refs.push_back(pos);
  }
  if (!refs.empty()) {
    uint32_t r = w.name_indx++;
    buffer &b = w.vars;
    put_byte(b, 0xF0);
    put_number(b, r);
    put_id(b, "");
    put_byte(b, 0xF1);
    put_byte(b, 0xCE);
    put_number(b, r);
    put_number(b, 0);
    put_number(b, 62);
    put_number(b, 80);
    // The fixed entries are 'B', the function's name and a zero, followed by one position per
    // reference parameter. For f(int, T&, U&) the count is 5 and the positions are 2 and 3.
    put_number(b, 3 + refs.size());
    put_asn(b, r, 'B');
    if (!put_atn65(b, r, w.fnname.c_str())) return false;
    put_asn(b, r, 0);
    for (unsigned at : refs) put_asn(b, r, at);
  }
  return true;
}

// The first block of a function is the function's own: it only completes the header begun by
// start_function. Deeper ones open a nested block without a name.
bool start_block(void *p, xof_vma addr) {
  writer &w = W(p);
  if (w.vars.empty()) {
    internal("block outside a unit");
    return false;
  }
  if (w.block_depth == 1) {
    put_number(w.vars, addr);
    // Must follow the address, which is the last field of the block header.
    if (!flush_parameters(w)) return false;
  } else {
    put_byte(w.vars, 0xF8);
    put_byte(w.vars, 0x06);
    put_number(w.vars, 0);
    put_id(w.vars, "");
    put_number(w.vars, 0);
    put_number(w.vars, 0);
    put_number(w.vars, addr);
  }
  w.pending_ranges.push_back(uint32_t(addr));
  ++w.block_depth;
  return true;
}

// Takes `addr` as exclusive but writes the last address inside the block. A block from 0x100 to
// 0x140 ends with 0x13F and adds the range [0x100, 0x140).
bool end_block(void *p, xof_vma addr) {
  writer &w = W(p);
  if (w.pending_ranges.empty() || w.block_depth == 0) {
    internal("block end without a block");
    return false;
  }
  put_byte(w.vars, 0xF9);
  put_number(w.vars, addr - 1);
  add_range(w.ranges, w.pending_ranges.back(), addr);
  w.pending_ranges.pop_back();
  --w.block_depth;
  if (addr > w.highaddr) w.highaddr = addr;
  return true;
}

// Valid once the function's own block is closed, which brings the depth back to 1. Completes the
// held type record with the argument count, the argument types and a final zero, and moves it to
// the unit's types.
bool end_function(void *p) {
  writer &w = W(p);
  if (w.block_depth != 1) {
    internal("function end at the wrong depth");
    return false;
  }
  w.block_depth = 0;
  put_number(w.fntype, w.fnargcount);
  put_number(w.fnargs, 0);
  open_local_types(w);
  append(w.types, w.fntype);
  append(w.types, w.fnargs);
  w.fnname.clear();
  return true;
}

bool lineno(void *p, const char *file, unsigned long line, xof_vma addr) {
  writer &w = W(p);
  if (!w.have_unit) {
    internal("line outside a unit");
    return false;
  }
  if (w.have_pending_line && addr != w.pending_lineno_addr) {
    buffer &b = w.linenos;
    // The line block opens with the first line actually written, and is opened for the unit's main
    // file even if that line belongs to another one.
    if (b.empty()) {
      w.lineno_name_indx = w.name_indx++;
      put_byte(b, 0xF8);
      put_byte(b, 0x05);
      put_number(b, 0);
      put_id(b, w.filename);
      put_byte(b, 0xF0);
      put_number(b, w.lineno_name_indx);
      put_id(b, "");
      w.lineno_filename = w.filename;
    }
    // Lines of other files sit in a block nested in the main file's, one at a time. Going from
    // main.c to a.h opens a block, on to b.h closes it and opens another, and back to main.c
    // closes that and starts a new name in the outer block.
    if (w.pending_lineno_file != w.lineno_filename) {
      if (w.lineno_filename != w.filename) {
        put_byte(b, 0xF9);
        if (w.pending_lineno_file == w.filename) {
          w.lineno_name_indx = w.name_indx++;
          put_byte(b, 0xF0);
          put_number(b, w.lineno_name_indx);
          put_id(b, "");
        }
      }
      if (w.pending_lineno_file != w.filename) {
        w.lineno_name_indx = w.name_indx++;
        put_byte(b, 0xF8);
        put_byte(b, 0x05);
        put_number(b, 0);
        if (!put_id(b, w.pending_lineno_file)) return false;
        put_byte(b, 0xF0);
        put_number(b, w.lineno_name_indx);
        put_id(b, "");
      }
      // finish_unit compares this with the main file to know how many blocks are still open.
      w.lineno_filename = w.pending_lineno_file;
    }
    put_byte(b, 0xF1);
    put_byte(b, 0xCE);
    put_number(b, w.lineno_name_indx);
    put_number(b, 0);
    put_number(b, 7);
    // The line number goes into the attribute record, and its address into the assignment that
    // follows for the same name index.
    put_number(b, w.pending_lineno);
    put_number(b, 0);
    put_asn(b, w.lineno_name_indx, w.pending_lineno_addr);
  }
  w.have_pending_line = true;
  w.pending_lineno_file = file ? file : "";
  w.pending_lineno = line;
  w.pending_lineno_addr = addr;
  return true;
}

// The slots are filled by position, so the order has to match the members of debug_write_fns. Two
// callbacks with the same signature, such as const_type and volatile_type, could be swapped
// without a compile error.
const debug_write_fns ieee_fns = {
    start_compilation_unit, start_source, empty_type, void_type, int_type, float_type,
    complex_type, bool_type, enum_type, pointer_type, function_type, reference_type,
    range_type, array_type, set_type, offset_type, method_type, const_type, volatile_type,
    start_struct_type, struct_field, end_struct_type, start_class_type, class_static_member,
    class_baseclass, class_start_method, class_method_variant, class_static_method_variant,
    class_end_method, end_class_type, typedef_type, tag_type, typedef_decl, tag_decl,
    int_constant, float_constant, typed_constant, variable, start_function,
    function_parameter, start_block, end_block, end_function, lineno,
};

// Records for the stretches of each section that no unit describes.
void write_gap_blocks(writer &w) {
  bool header = false;
  for (xof_section *s = w.file->sections; s; s = s->next) {
    uint64_t low = s->vma, end = low + xof_section_size(s);
    auto block = [&](uint64_t lo, uint64_t hi) {
      if (!header) {
        write_bb10(w.vars, module_name(w.file->filename ? w.file->filename : ""));
        header = true;
      }
      write_range_block(w.vars, s, uint32_t(lo), uint32_t(hi));
    };
    // The ranges are sorted and disjoint, so `low` moves through the section and marks the end of
    // what is covered. For a section 0x1000 to 0x3000 with [0x1200, 0x1800) and [0x1880, 0x2000),
    // blocks are written for 0x1000 to 0x1200 and 0x2000 to 0x3000.
    for (auto it = w.global_ranges.begin(); it != w.global_ranges.end(); ++it) {
      if (it->second <= low) continue;
      if (it->first >= end) break;
      // Gaps of 256 bytes or less ahead of a range are passed over; the rest at the section's end
      // is written whatever its size.
      if (it->first > low && it->first - low > 256) block(low, it->first);
      if (it->second > low) low = it->second;
    }
    if (low < end) block(low, end);
  }
}

}  // namespace

// Architecture 2 moves numbers from 18 upwards down by two, so 18 becomes 16, and architecture 4
// moves each number up by one. Other files, including those without architecture data, keep the
// number as it is.
int ieee_genreg_to_regno(xof_file *file, int r) {
  const int arch = file && file->arch_info ? xof_get_arch(file) : 0;
  if (arch == 2 && r >= 18) return r - 2;
  if (arch == 4) return r + 1;
  return r;
}

// Runs the traversal and joins the parts: global types, then the units, then the gap blocks. On
// failure `out` is left empty.
bool ieee_debugging_bytes(xof_file *file, debug_handle *h, std::vector<uint8_t> &out) {
  writer w;
  w.file = file;
  out.clear();
  if (!debug_write(h, &ieee_fns, &w)) return false;
  // A unit is normally finished by the start of the next one, so the last has to be finished here.
  // This also fills in its ranges before the gaps are computed.
  if (w.have_unit && !finish_unit(w)) return false;
  for (auto &entry : w.tags) {
    for (auto it = entry.second.list.rbegin(); it != entry.second.list.rend(); ++it) {
      // A defined tag. The others were referred to but not defined, and get an empty record of
      // size 0 so that their index exists in the output.
      if (it->kind == DEBUG_KIND_ILLEGAL) continue;
      char code;
      switch (it->kind) {
      case DEBUG_KIND_STRUCT:
      case DEBUG_KIND_CLASS: code = 'S'; break;
      case DEBUG_KIND_UNION:
      case DEBUG_KIND_UNION_CLASS: code = 'U'; break;
      case DEBUG_KIND_ENUM: code = 'E'; break;
      default:
        internal("undefined tag of an unexpected kind");
        return false;
      }
      open_global_types(w);
      buffer &b = w.global_types;
      uint32_t n = w.name_indx++;
      put_byte(b, 0xF0);
      put_number(b, n);
      if (!put_id(b, it->d.name)) return false;
      put_byte(b, 0xF2);
      put_number(b, it->d.indx);
      put_byte(b, 0xCE);
      put_number(b, n);
      put_number(b, uint8_t(code));
      put_number(b, 0);
    }
  }
  if (!w.global_types.empty()) {
    buffer &b = w.global_types;
    uint32_t n = w.name_indx++;
    put_byte(b, 0xF0);
    put_number(b, n);
    put_id(b, "");
    put_byte(b, 0xF2);
    put_number(b, w.type_indx++);
    put_byte(b, 0xCE);
    put_number(b, n);
    put_number(b, 'P');
    put_number(b, 33);
    put_byte(b, 0xF9);
    // Places the units behind the global types, so those definitions come before their uses; the
    // joined list then becomes `data`.
    append(b, w.data);
    w.data = std::move(b);
  }
  // The list is used again for the gap blocks, which are not part of a unit.
  w.vars.clear();
  write_gap_blocks(w);
  if (!w.vars.empty()) {
    put_byte(w.vars, 0xF9);
    append(w.data, w.vars);
  }
  out = std::move(w.data);
  return true;
}

// Stores the bytes in a new section named ".debug". With nothing to store, it succeeds without
// creating the section.
bool write_ieee_debugging_info(xof_file *file, debug_handle *h) {
  std::vector<uint8_t> bytes;
  if (!ieee_debugging_bytes(file, h, bytes)) return false;
  if (bytes.empty()) return true;
  // Names the call about to be made, so that the one message at the end can say which of them
  // failed.
  const char *step = "xof_make_section";
  xof_section *s = xof_make_section(file, ".debug");
  if (s) {
    step = "xof_set_section_flags";
    if (xof_set_section_flags(file, s, SEC_HAS_CONTENTS | SEC_DEBUGGING)) {
      step = "xof_set_section_size";
      if (xof_set_section_size(file, s, uint32_t(bytes.size()))) {
        step = "xof_set_section_contents";
        if (xof_set_section_contents(file, s, bytes.data(), 0, bytes.size())) return true;
      }
    }
  }
  std::fprintf(stderr, "%s: %s: %s\n", file->filename, step, xof_error_text(xof_get_error()));
  return false;
}
