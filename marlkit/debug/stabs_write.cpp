// The stabs writer: a writer for the debugging model's traversal that keeps
// a stack of stab type strings and appends one 12-byte record per symbol.
#include "marlkit/debug/stabs_write.h"

#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iterator>
#include <optional>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "marlkit/debug/debug.h"
#include "marlkit/debug/internal.h"
#include "marlkit/tool.h"
#include "xof/stabs.h"
#include "xof/target.h"
#include "xof/xof.h"

namespace {

using namespace xof_stab;

struct stab_type_entry {
  std::string text;
  long index = 0;
  bool is_definition = false;
  unsigned byte_size = 0;
  std::optional<std::string> fields;
  std::vector<std::string> base_classes;
  std::optional<std::string> methods;
  std::optional<std::string> vtable_text;
  // The modifier cache entry that now names this definition's number.
  std::vector<long> *cache = nullptr;
  size_t cache_at = 0;
  // A reference by tag alone ("xs" and the like) to a type without a body.
  bool cross_reference = false;
};

struct stab_struct_tag {
  long number = 0;
  const char *tag = nullptr;
  debug_type_kind kind = DEBUG_KIND_ILLEGAL;
  unsigned size = 0;
};

struct stab_typedef {
  long number;
  unsigned size;
};

struct stab_writer {
  xof_file *output;
  std::vector<uint8_t> symbols;
  std::vector<const std::string *> string_list;
  uint32_t string_table_size = 1;
  std::unordered_map<std::string, uint32_t> string_index;
  std::vector<stab_type_entry> stack;
  long next_type_number = 1;
  long void_type = 0;
  long int_types[8][2] = {};  // by size - 1 and signedness
  long float_types[16] = {};
  long float_index = 0;  // the signed 4-byte integer number floats' ranges name
  std::vector<long> pointer_types, function_types, reference_types;
  std::vector<stab_struct_tag> structs;  // by struct id
  std::unordered_set<std::string> struct_tags;  // tags of the struct table
  std::unordered_map<std::string, stab_typedef> typedef_numbers;
  // Enums and bodiless tags have no identity: their numbers go by kind
  // letter and tag, taken at first reference and defined by the tag's
  // declaration (or at the end, for a tag the traversal never declares).
  struct tag_number {
    long number;
    bool defined;
  };
  std::unordered_map<std::string, tag_number> tag_numbers;
  std::vector<const std::string *> tag_number_order;
  // Tags without a body, defined as cross references in reverse: the reader
  // gives the references still open at the end their undefined types last
  // seen first, so they come back in the order they are declared here.
  std::vector<std::string> undefined_tags;
  bool writing_undefined = false;
  long pending_file_stab = -1;
  long fun_offset = -1;
  xof_vma text_high_address = 0;
  int nesting = 0;
  xof_vma function_address = 0;
  long pending_lbrac = -1;
  std::optional<std::string> lineno_filename;
  // The file whose declarations are being written, and the unit of the
  // model being written (its files are named when it starts).
  std::string source_file;
  const debug_unit *unit = nullptr;
  const debug_handle *handle = nullptr;
  bool in_function = false;
  bool in_header_block = false;  // the function is written inside an N_BINCL
  // The file a line lookup takes from the stabs so far (the last N_SOL or
  // N_SO), and the end of the unit's last function.
  std::optional<std::string> lookup_file;
  std::optional<xof_vma> last_function_end;
  xof_vma function_end = 0;
  // The end of a function left open for what follows to end: the unit's
  // N_SO gives it, when no function comes first.
  std::optional<xof_vma> open_function_end;
  // N_SOL stabs that name a file for the declarations after them: their
  // value is the next function's address, so that a line lookup in an
  // earlier function never takes their file.
  std::vector<long> pending_sols;
  std::optional<std::string> undefined_tag_file;
  // A block's locals, written in reverse when the next stab is: the reader
  // records them last seen first.
  struct local_stab {
    int type;
    xof_vma value;
    std::string text;
  };
  std::vector<local_stab> locals;
  // The function's own locals wait for its end: before a nested block's
  // N_LBRAC the reader would give them to that block.
  std::vector<local_stab> function_locals;
  // A block's locals after its constants, by nesting: the reader gives
  // locals to the block that starts or ends next, so these wait for the
  // block's N_RBRAC, past its nested blocks.
  std::vector<std::vector<local_stab>> block_tails;
  // Lines met inside a function but lying below its start (functions out
  // of address order): written under the function that holds them, or at
  // the end of the unit, so that a line lookup in the open function never
  // takes them.
  struct line_entry {
    std::string file;
    unsigned long line;
    xof_vma addr;
    std::optional<xof_vma> file_addr;
  };
  std::vector<line_entry> deferred_lines;
  // The open unit's N_SO stabs, whose value is its lowest address, and
  // its highest; the first unit's name keys the shared type file.
  std::vector<long> unit_sos;
  std::optional<xof_vma> unit_low;
  xof_vma unit_high = 0;
  bool unit_functions = false;
  std::string types_file;
  // The N_OBJ inside the type file's block, named at the end after a hash
  // of the stabs: a link turns a second block of the same name and
  // contents into an N_EXCL, which would give another object's units
  // this object's types.
  long marker_at = -1;
  // The N_BINCL and N_EXCL stabs of the type file: their value is the sum
  // a link gives the block, so that both keep naming the same file.
  std::vector<long> type_file_stabs;
};

void note_address(stab_writer &w, xof_vma addr) {
  if (!w.unit_low || addr < *w.unit_low) w.unit_low = addr;
  if (addr > w.unit_high) w.unit_high = addr;
  if (addr > w.text_high_address) w.text_high_address = addr;
}

// Type numbers name the copy's shared type file, so that they keep their
// meaning past every unit's N_SO; the negative predefined numbers stay bare.
std::string tnum(long v) { return v > 0 ? "(1," + std::to_string(v) + ")" : std::to_string(v); }

stab_writer &W(void *p) { return *static_cast<stab_writer *>(p); }

// A broken invariant of the traversal: reported, and the write fails.
bool internal(const char *routine) {
  std::fprintf(stderr, "wrstabs: %s: internal error\n", routine);
  return false;
}

bool put_symbol(stab_writer &w, int type, int desc, xof_vma value, const char *string) {
  uint32_t strx = 0;
  if (string) {
    auto [it, added] = w.string_index.try_emplace(string, w.string_table_size);
    if (added) {
      w.string_list.push_back(&it->first);
      w.string_table_size += uint32_t(it->first.size() + 1);
    }
    strx = it->second;
  }
  uint8_t rec[12];
  w.output->target->put_32(strx, rec);
  rec[4] = uint8_t(type);
  rec[5] = 0;
  w.output->target->put_16(uint16_t(desc), rec + 6);
  w.output->target->put_32(uint32_t(value), rec + 8);
  w.symbols.insert(w.symbols.end(), rec, rec + 12);
  if (type == N_SOL && string) w.lookup_file = string;
  return true;
}

void flush_locals(stab_writer &w) {
  for (size_t i = w.locals.size(); i-- > 0;)
    put_symbol(w, w.locals[i].type, 0, w.locals[i].value, w.locals[i].text.c_str());
  w.locals.clear();
}

long fresh(stab_writer &w) { return w.next_type_number++; }

bool stab_add_symbol(stab_writer &w, int type, int desc, xof_vma value, const char *string);

void flush_undefined_tags(stab_writer &w) {
  w.writing_undefined = true;
  for (size_t i = w.undefined_tags.size(); i-- > 0;)
    stab_add_symbol(w, N_LSYM, 0, 0, w.undefined_tags[i].c_str());
  w.undefined_tags.clear();
  w.writing_undefined = false;
}

// Where the next stab goes, once the stabs waiting to come before it are
// written: an offset kept to set a value later must be the stab's own.
long next_at(stab_writer &w) {
  if (!w.locals.empty()) flush_locals(w);
  if (!w.undefined_tags.empty() && !w.writing_undefined) flush_undefined_tags(w);
  return long(w.symbols.size());
}

bool stab_add_symbol(stab_writer &w, int type, int desc, xof_vma value, const char *string) {
  next_at(w);
  return put_symbol(w, type, desc, value, string);
}

// The number of an enum or a bodiless tag, by kind letter and tag.
stab_writer::tag_number &tag_number_of(stab_writer &w, char kind, const char *tag) {
  auto [it, added] = w.tag_numbers.try_emplace(kind + std::string(tag));
  if (added) {
    it->second = {fresh(w), false};
    w.tag_number_order.push_back(&it->first);
  }
  return it->second;
}

// A definition for the tag's number: the one taken by earlier references,
// or a fresh one once it has a definition (another unit's tag of that name).
long define_tag_number(stab_writer &w, char kind, const char *tag) {
  stab_writer::tag_number &t = tag_number_of(w, kind, tag);
  if (t.defined) t.number = fresh(w);
  t.defined = true;
  return t.number;
}

bool put_file_sol(stab_writer &w, const std::string &file) {
  w.pending_sols.push_back(next_at(w));
  w.lineno_filename = file;
  return stab_add_symbol(w, N_SOL, 0, 0, file.c_str());
}

// Lines of another file may have moved the reader's current file: a
// declaration outside a function names its own file first.
bool own_file(stab_writer &w) {
  if (w.in_function || !w.lineno_filename || *w.lineno_filename == w.source_file) return true;
  return put_file_sol(w, w.source_file);
}

bool add(stab_writer &w, int type, xof_vma value, const std::string &s) {
  return own_file(w) && stab_add_symbol(w, type, 0, value, s.c_str());
}

void set_value(stab_writer &w, long offset, xof_vma value) {
  w.output->target->put_32(uint32_t(value), w.symbols.data() + offset + 8);
}

bool stab_push_type_text(stab_writer &w, std::string text, long index, bool is_definition,
                         unsigned byte_size) {
  stab_type_entry e;
  e.text = std::move(text);
  e.index = index;
  e.is_definition = is_definition;
  e.byte_size = byte_size;
  w.stack.push_back(std::move(e));
  return true;
}

bool stab_push_type_number(stab_writer &w, long index, unsigned byte_size) {
  return stab_push_type_text(w, tnum(index), index, false, byte_size);
}

// The top entry, or none (after a message) when the stack is empty.
bool stab_pop_type(stab_writer &w, stab_type_entry &out, const char *routine) {
  if (w.stack.empty()) return internal(routine);
  out = std::move(w.stack.back());
  w.stack.pop_back();
  return true;
}

bool stab_pop_text(stab_writer &w, std::string &out, const char *routine) {
  stab_type_entry e;
  if (!stab_pop_type(w, e, routine)) return false;
  out = std::move(e.text);
  return true;
}

std::string lnum(long v) { return std::to_string(v); }

// All files of the unit are named at its start, in the unit's order: a file
// first met in a function's lines would otherwise come before the files
// whose declarations follow that function.
bool write_lines(stab_writer &w, std::vector<stab_writer::line_entry> &lines);

bool end_unit(stab_writer &w);

// Every unit has its N_SO (after its directory's, when it had one), so a
// line lookup finds the lines of a unit without functions and joins the
// directory to its headers. Type numbers name one file of types that the
// first unit opens (N_BINCL) and every later unit takes up (N_EXCL): the
// reader starts its numbers afresh at each N_SO.
bool start_unit(stab_writer &w, const char *file) {
  std::string name = file;
  size_t dir = w.unit ? w.unit->directory_length : 0;
  if (dir >= name.size()) dir = 0;
  w.unit_sos.clear();
  w.unit_low.reset();
  w.unit_high = 0;
  w.unit_functions = false;
  if (dir) {
    w.unit_sos.push_back(next_at(w));
    if (!stab_add_symbol(w, N_SO, 0, 0, name.substr(0, dir).c_str())) return false;
  }
  w.unit_sos.push_back(next_at(w));
  if (!stab_add_symbol(w, N_SO, 0, 0, name.c_str() + dir)) return false;
  w.lookup_file = name.c_str() + dir;
  w.last_function_end.reset();
  w.lineno_filename = name;
  if (w.types_file.empty()) {
    w.types_file = name;
    w.type_file_stabs.push_back(next_at(w));
    if (!stab_add_symbol(w, N_BINCL, 0, 0, name.c_str())) return false;
    w.marker_at = next_at(w);
    return stab_add_symbol(w, N_OBJ, 0, 0, nullptr) && stab_add_symbol(w, N_EINCL, 0, 0, nullptr);
  }
  w.type_file_stabs.push_back(next_at(w));
  return stab_add_symbol(w, N_EXCL, 0, 0, w.types_file.c_str());
}

bool end_unit(stab_writer &w) {
  if (!write_lines(w, w.deferred_lines)) return false;
  if (w.unit_sos.empty()) return true;
  // Past the unit's last function no address takes these files.
  for (long at : w.pending_sols) set_value(w, at, ~xof_vma(0));
  w.pending_sols.clear();
  // A lookup in a unit without functions starts at its N_SO: there the
  // input's own address, elsewhere the unit's lowest.
  xof_vma low = w.unit && w.unit->has_address && !w.unit_functions ? w.unit->address
                                                                    : w.unit_low.value_or(0);
  for (long at : w.unit_sos) set_value(w, at, low);
  w.unit_sos.clear();
  xof_vma end = w.open_function_end.value_or(w.unit_low ? w.unit_high : 0);
  w.open_function_end.reset();
  return stab_add_symbol(w, N_SO, 0, end, nullptr);
}

bool stab_start_compilation_unit(void *p, const char *file) {
  stab_writer &w = W(p);
  if (!end_unit(w)) return false;
  w.unit = w.unit ? w.unit->next : w.handle->units;
  w.source_file = file;
  if (!start_unit(w, file)) return false;
  if (w.unit)
    for (const debug_file *f = w.unit->files; f; f = f->next)
      if (f != w.unit->files && !put_file_sol(w, f->filename)) return false;
  if (!w.lineno_filename || *w.lineno_filename != w.source_file)
    return put_file_sol(w, w.source_file);
  return true;
}

bool stab_start_source(void *p, const char *file) {
  stab_writer &w = W(p);
  w.source_file = file;
  return put_file_sol(w, w.source_file);
}

bool push_empty_type(void *p) {
  stab_writer &w = W(p);
  if (w.void_type) return stab_push_type_number(w, w.void_type, 0);
  long n = fresh(w);
  return stab_push_type_text(w, tnum(n) + "=" + tnum(n), n, false, 0);
}

// A type the model has no definition for: a number that is never defined,
// which reads back as undefined rather than as void.
bool stab_empty_type(void *p) {
  stab_writer &w = W(p);
  return stab_push_type_number(w, fresh(w), 0);
}

bool stab_void_type(void *p) {
  stab_writer &w = W(p);
  if (w.void_type) return stab_push_type_number(w, w.void_type, 0);
  long n = fresh(w);
  w.void_type = n;
  return stab_push_type_text(w, tnum(n) + "=" + tnum(n), n, true, 0);
}

bool stab_int_type(void *p, unsigned size, bool is_unsigned) {
  stab_writer &w = W(p);
  if (size == 0 || size > 8 || (size > 4 && size != 8)) {
    std::fprintf(stderr, "stab_int_type: bad size %u\n", size);
    return false;
  }
  long &cache = w.int_types[size - 1][is_unsigned];
  if (cache) return stab_push_type_number(w, cache, size);
  long n = fresh(w);
  cache = n;
  std::string t = tnum(n) + "=r" + tnum(n) + ";";
  if (is_unsigned) {
    if (size < 4)
      t += "0;" + lnum((1L << (8 * size)) - 1) + ";";
    else if (size == 4)
      t += "0;-1;";
    else
      t += "0;01777777777777777777777;";
  } else if (size <= 4) {
    long half = 1L << (8 * size - 1);
    t += lnum(-half) + ";" + lnum(half - 1) + ";";
  } else {
    t += "01000000000000000000000;0777777777777777777777;";
  }
  return stab_push_type_text(w, t, n, true, size);
}

bool stab_float_type(void *p, unsigned size) {
  stab_writer &w = W(p);
  if (size >= 1 && size <= 16 && w.float_types[size - 1])
    return stab_push_type_number(w, w.float_types[size - 1], size);
  // A float's range must name its index type by number to read back as a
  // float: a new integer type is defined in a stab of its own first.
  if (!w.float_index) {
    stab_type_entry index;
    if (!stab_int_type(p, 4, false) || !stab_pop_type(w, index, "stab_float_type")) return false;
    if (index.is_definition && !add(w, N_LSYM, 0, ":t" + index.text)) return false;
    w.float_index = index.index;
  }
  std::string int_text = tnum(w.float_index);
  long n = fresh(w);
  if (size >= 1 && size <= 16) w.float_types[size - 1] = n;
  return stab_push_type_text(w, tnum(n) + "=r" + int_text + ";" + std::to_string(size) + ";0;",
                             n, true, size);
}

bool stab_complex_type(void *p, unsigned size) {
  stab_writer &w = W(p);
  long n = fresh(w);
  return stab_push_type_text(w, tnum(n) + "=r" + tnum(n) + ";" + std::to_string(size) + ";0;",
                             n, true, 2 * size);
}

const char *builtin_bool_name(long n) {
  switch (n) {
    case -21:
      return "logical*1";
    case -22:
      return "logical*2";
    case -33:
      return "logical*8";
    default:
      return "boolean";
  }
}

bool stab_bool_type(void *p, unsigned size) {
  long n = size == 1 ? -21 : size == 2 ? -22 : size == 8 ? -33 : -16;
  return stab_push_type_number(W(p), n, size);
}

bool stab_enum_type(void *p, const char *tag, const char **names, int32_t *values) {
  stab_writer &w = W(p);
  if (!names) {
    if (!tag) return internal("stab_enum_type");
    stab_push_type_text(w, std::string("xe") + tag + ":", 0, false, 4);
    w.stack.back().cross_reference = true;
    return true;
  }
  long n = 0;
  std::string t;
  if (tag) {
    n = define_tag_number(w, 'e', tag);
    t = std::string(tag) + ":T" + tnum(n) + "=e";
  } else {
    t = "e";
  }
  for (size_t i = 0; names[i]; ++i) t += std::string(names[i]) + ":" + lnum(values[i]) + ",";
  t += ";";
  if (!tag) return stab_push_type_text(w, t, 0, false, 4);
  return add(w, N_LSYM, 0, t) && stab_push_type_number(w, n, 4);
}

bool stab_modify_type(stab_writer &w, char c, unsigned size, std::vector<long> *cache) {
  if (w.stack.empty()) return internal("stab_modify_type");
  stab_type_entry &top = w.stack.back();
  if (top.index > 0 && cache) {
    size_t at = size_t(top.index);
    if (cache->size() <= at) cache->resize(std::max(at + 1, cache->size() * 2 + 10), 0);
    long cached = (*cache)[at];
    if (cached && !top.is_definition) {
      w.stack.pop_back();
      return stab_push_type_number(w, cached, size);
    }
    long n = fresh(w);
    std::string t = tnum(n) + "=" + c + top.text;
    (*cache)[at] = n;
    w.stack.pop_back();
    stab_push_type_text(w, t, n, true, size);
    w.stack.back().cache = cache;
    w.stack.back().cache_at = at;
    return true;
  }
  top.text.insert(top.text.begin(), c);
  top.index = 0;
  top.cache = nullptr;
  top.fields.reset();
  top.methods.reset();
  top.vtable_text.reset();
  top.base_classes.clear();
  if (c != 'k' && c != 'B') top.byte_size = size;
  return true;
}

bool stab_pointer_type(void *p) { return stab_modify_type(W(p), '*', 4, &W(p).pointer_types); }
bool stab_reference_type(void *p) {
  return stab_modify_type(W(p), '&', 4, &W(p).reference_types);
}
bool stab_const_type(void *p) { return stab_modify_type(W(p), 'k', 0, nullptr); }
bool stab_volatile_type(void *p) { return stab_modify_type(W(p), 'B', 0, nullptr); }

bool stab_function_type(void *p, int count, bool) {
  stab_writer &w = W(p);
  for (int i = 0; i < count; ++i) {
    stab_type_entry e;
    if (!stab_pop_type(w, e, "stab_function_type")) return false;
    if (e.is_definition && !add(w, N_LSYM, 0, ":t" + e.text)) return false;
  }
  return stab_modify_type(w, 'f', 0, &w.function_types);
}

bool stab_range_type(void *p, int32_t low, int32_t high) {
  stab_writer &w = W(p);
  stab_type_entry e;
  if (!stab_pop_type(w, e, "stab_range_type")) return false;
  return stab_push_type_text(w, "r" + e.text + ";" + lnum(low) + ";" + lnum(high) + ";", 0,
                             e.is_definition, e.byte_size);
}

bool stab_array_type(void *p, int32_t low, int32_t high, bool stringp) {
  stab_writer &w = W(p);
  stab_type_entry range, element;
  if (!stab_pop_type(w, range, "stab_array_type") ||
      !stab_pop_type(w, element, "stab_array_type"))
    return false;
  bool def = range.is_definition || element.is_definition;
  long index = 0;
  std::string t;
  if (stringp) {
    index = fresh(w);
    t = tnum(index) + "=@S;";
    def = true;
  }
  t += "ar" + range.text + ";" + lnum(low) + ";" + lnum(high) + ";" + element.text;
  unsigned size = high < low ? 0 : unsigned(element.byte_size * (uint64_t(int64_t(high) - low) + 1));
  return stab_push_type_text(w, t, index, def, size);
}

bool stab_set_type(void *p, bool bitstringp) {
  stab_writer &w = W(p);
  stab_type_entry e;
  if (!stab_pop_type(w, e, "stab_set_type")) return false;
  long index = 0;
  std::string t;
  if (bitstringp) {
    index = fresh(w);
    t = tnum(index) + "=@S;";
  }
  return stab_push_type_text(w, t + "S" + e.text, index, e.is_definition || bitstringp, 0);
}

bool stab_offset_type(void *p) {
  stab_writer &w = W(p);
  stab_type_entry target, base;
  if (!stab_pop_type(w, target, "stab_offset_type") ||
      !stab_pop_type(w, base, "stab_offset_type"))
    return false;
  return stab_push_type_text(w, "@" + base.text + "," + target.text, 0,
                             base.is_definition || target.is_definition, 0);
}

bool stab_method_type(void *p, bool domain, int count, bool varargs) {
  stab_writer &w = W(p);
  if (!domain && count < 0 && !varargs) {
    // Neither a domain nor arguments: the form that reads back so.
    stab_type_entry ret;
    if (!stab_pop_type(w, ret, "stab_method_type")) return false;
    return stab_push_type_text(w, "##" + ret.text + ";", 0, ret.is_definition, 0);
  }
  if (!domain && !push_empty_type(p)) return false;
  stab_type_entry dom;
  if (!stab_pop_type(w, dom, "stab_method_type")) return false;
  bool def = dom.is_definition;
  std::vector<std::string> args;
  if (count > 0) {
    args.resize(size_t(count));
    for (int i = count - 1; i >= 0; --i) {
      stab_type_entry e;
      if (!stab_pop_type(w, e, "stab_method_type")) return false;
      def = def || e.is_definition;
      args[size_t(i)] = std::move(e.text);
    }
  }
  if (count >= 0 && !varargs) {
    if (!push_empty_type(p)) return false;
    stab_type_entry e;
    if (!stab_pop_type(w, e, "stab_method_type")) return false;
    def = def || e.is_definition;
    args.push_back(std::move(e.text));
  }
  stab_type_entry ret;
  if (!stab_pop_type(w, ret, "stab_method_type")) return false;
  def = def || ret.is_definition;
  std::string t = "#" + dom.text + "," + ret.text;
  for (const std::string &a : args) t += "," + a;
  t += ";";
  return stab_push_type_text(w, t, 0, def, 0);
}

stab_struct_tag &struct_slot(stab_writer &w, unsigned id) {
  if (w.structs.size() <= id) w.structs.resize(id + 1);
  return w.structs[id];
}

bool start_struct(stab_writer &w, unsigned id, bool structp, unsigned size, const char *tag) {
  long index = 0;
  std::string t;
  if (!id && tag) {
    // No body: a reference by tag, which reads back as the same undefined
    // type (a body "s0;" would read back as a defined, empty one).
    stab_push_type_text(w, std::string(structp ? "xs" : "xu") + tag + ":", 0, false, size);
    w.stack.back().fields = "";
    w.stack.back().cross_reference = true;
    return true;
  }
  if (id) {
    stab_struct_tag &s = struct_slot(w, id);
    if (!s.number) {
      s.number = fresh(w);
      s.tag = tag;
    }
    s.kind = DEBUG_KIND_ILLEGAL;
    s.size = size;
    index = s.number;
    if (tag) w.struct_tags.emplace(tag);
    t = tnum(index) + "=";
  }
  t += (structp ? "s" : "u") + std::to_string(size);
  stab_push_type_text(w, t, index, id != 0, size);
  w.stack.back().fields = "";
  return true;
}

bool stab_start_struct_type(void *p, const char *tag, unsigned id, bool structp,
                            unsigned size) {
  return start_struct(W(p), id, structp, size, tag);
}

// Members without a visibility of their own are written as public.
const char *visibility_text(debug_visibility v) {
  switch (v) {
    case DEBUG_VISIBILITY_PROTECTED:
      return "/1";
    case DEBUG_VISIBILITY_PRIVATE:
      return "/0";
    default:
      return "";
  }
}

char visibility_digit(debug_visibility v) {
  switch (v) {
    case DEBUG_VISIBILITY_PROTECTED:
      return '1';
    case DEBUG_VISIBILITY_PRIVATE:
      return '0';
    default:
      return '2';
  }
}

stab_type_entry *body(stab_writer &w, const char *routine) {
  if (w.stack.empty() || !w.stack.back().fields) {
    internal(routine);
    return nullptr;
  }
  return &w.stack.back();
}

bool stab_struct_field(void *p, const char *name, int32_t bitpos, int32_t bitsize,
                       debug_visibility visibility) {
  stab_writer &w = W(p);
  stab_type_entry e;
  if (!stab_pop_type(w, e, "stab_struct_field")) return false;
  stab_type_entry *s = body(w, "stab_struct_field");
  if (!s) return false;
  long bits = bitsize;
  // The virtual-table and virtual-base pointers are written in their own
  // form, which reads back private and without a bit size (a plain field at
  // bit 0 of size 0 would read back as one to ignore).
  if (bits == 0 && name && visibility == DEBUG_VISIBILITY_PRIVATE) {
    std::string abbrev;
    if (std::strcmp(name, "_vptr$") == 0 && s->index > 0) {
      abbrev = "$vf" + tnum(s->index);
    } else if (std::strncmp(name, "_vb$", 4) == 0) {
      // The reader names the field after the type given first: a cross
      // reference to the base's tag names it even before the base's body;
      // else a typedef of that name.
      const char *base = name + 4;
      auto td = w.typedef_numbers.find(base);
      if (!std::strchr(base, ':') && w.struct_tags.count(base))
        abbrev = std::string("$vbxs") + base + ":";
      else if (td != w.typedef_numbers.end())
        abbrev = "$vb" + tnum(td->second.number);
      else if (bitpos == 0 && std::strcmp(base, "FOO") == 0 && e.index > 0) {
        // The reader names it so after a type of no name: the field's own.
        abbrev = "$vb" + e.text;
        e.text = tnum(e.index);
      }
    }
    if (!abbrev.empty()) {
      *s->fields += abbrev + ":" + e.text + "," + lnum(bitpos) + ";";
      s->is_definition = s->is_definition || e.is_definition;
      return true;
    }
    // Without a type to name it after, a plain field of no bit size reads
    // back the same, away from bit 0.
    if (bitpos != 0 && (std::strcmp(name, "_vptr$") == 0 || std::strncmp(name, "_vb$", 4) == 0)) {
      *s->fields += std::string(name) + ":/0" + e.text + "," + lnum(bitpos) + ",0;";
      s->is_definition = s->is_definition || e.is_definition;
      return true;
    }
  }
  if (bits == 0) {
    bits = long(e.byte_size) * 8;
    if (bits == 0)
      std::fprintf(stderr, "%s: warning: unknown size for field `%s' in struct\n",
                   w.output->filename, name ? name : "");
  }
  *s->fields += std::string(name ? name : "") + ":" + visibility_text(visibility) + e.text + "," +
                lnum(bitpos) + "," + lnum(bits) + ";";
  s->is_definition = s->is_definition || e.is_definition;
  return true;
}

bool stab_end_struct_type(void *p) {
  stab_writer &w = W(p);
  stab_type_entry *s = body(w, "stab_end_struct_type");
  if (!s) return false;
  if (!s->cross_reference) s->text += *s->fields + ";";
  s->fields.reset();
  return true;
}

bool stab_start_class_type(void *p, const char *tag, unsigned id, bool structp, unsigned size,
                           bool vptr, bool ownvptr) {
  stab_writer &w = W(p);
  std::string holder;
  if (vptr && !ownvptr && !stab_pop_text(w, holder, "stab_start_class_type")) return false;
  if (!start_struct(w, id, structp, size, tag)) return false;
  if (vptr) {
    stab_type_entry &c = w.stack.back();
    if (ownvptr) {
      if (c.index <= 0) return internal("stab_start_class_type");
      c.vtable_text = "~%" + tnum(c.index) + ";";
    } else {
      c.vtable_text = "~%" + holder + ";";
    }
  }
  return true;
}

bool stab_class_static_member(void *p, const char *name, const char *physname,
                              debug_visibility visibility) {
  stab_writer &w = W(p);
  stab_type_entry e;
  if (!stab_pop_type(w, e, "stab_class_static_member")) return false;
  stab_type_entry *s = body(w, "stab_class_static_member");
  if (!s) return false;
  *s->fields += std::string(name ? name : "") + ":" + visibility_text(visibility) + e.text + ":" +
                (physname ? physname : "") + ";";
  s->is_definition = s->is_definition || e.is_definition;
  return true;
}

bool stab_class_baseclass(void *p, int32_t bitpos, bool is_virtual, debug_visibility visibility) {
  stab_writer &w = W(p);
  stab_type_entry e;
  if (!stab_pop_type(w, e, "stab_class_baseclass")) return false;
  stab_type_entry *s = body(w, "stab_class_baseclass");
  if (!s) return false;
  std::string t;
  t += is_virtual ? '1' : '0';
  t += visibility_digit(visibility);
  s->base_classes.push_back(t + lnum(bitpos) + "," + e.text + ";");
  s->is_definition = s->is_definition || e.is_definition;
  return true;
}

bool stab_class_start_method(void *p, const char *name) {
  stab_type_entry *s = body(W(p), "stab_class_start_method");
  if (!s) return false;
  if (!s->methods) s->methods = "";
  // An operator's name holds "::" itself: the reader takes it up to a ".".
  bool op = std::strncmp(name, "op$", 3) == 0 && !std::strchr(name, '.');
  *s->methods += std::string(name) + (op ? "." : "::");
  return true;
}

bool method_variant(stab_writer &w, const char *physname, debug_visibility visibility,
                    bool constp, bool volatilep, int32_t voffset, bool context, char kind) {
  stab_type_entry type, ctx;
  if (!stab_pop_type(w, type, "stab_class_method_variant") ||
      (context && !stab_pop_type(w, ctx, "stab_class_method_variant")))
    return false;
  stab_type_entry *s = body(w, "stab_class_method_variant");
  if (!s || !s->methods) return internal("stab_class_method_variant");
  std::string t = type.text + ":" + (physname ? physname : "") + ";";
  t += visibility_digit(visibility);
  t += char('A' + (constp ? 1 : 0) + (volatilep ? 2 : 0));
  t += kind;
  if (context) t += lnum(voffset) + ";" + ctx.text + ";";
  *s->methods += t;
  s->is_definition = s->is_definition || type.is_definition || ctx.is_definition;
  return true;
}

bool stab_class_method_variant(void *p, const char *physname, debug_visibility visibility,
                               bool constp, bool volatilep, int32_t voffset, bool context) {
  return method_variant(W(p), physname, visibility, constp, volatilep, voffset, context,
                        context ? '*' : '.');
}

bool stab_class_static_method_variant(void *p, const char *physname, debug_visibility visibility,
                                      bool constp, bool volatilep) {
  return method_variant(W(p), physname, visibility, constp, volatilep, 0, false, '?');
}

bool stab_class_end_method(void *p) {
  stab_type_entry *s = body(W(p), "stab_class_end_method");
  if (!s || !s->methods) return internal("stab_class_end_method");
  *s->methods += ";";
  return true;
}

bool stab_end_class_type(void *p) {
  stab_type_entry *s = body(W(p), "stab_end_class_type");
  if (!s) return false;
  if (s->cross_reference) {
    s->fields.reset();
    return true;
  }
  std::string t = s->text;
  if (!s->base_classes.empty()) {
    t += "!" + std::to_string(s->base_classes.size()) + ",";
    for (const std::string &b : s->base_classes) t += b;
  }
  t += *s->fields;
  if (s->methods) t += *s->methods;
  t += ";";
  if (s->vtable_text) t += *s->vtable_text;
  s->text = std::move(t);
  s->fields.reset();
  s->methods.reset();
  s->vtable_text.reset();
  s->base_classes.clear();
  return true;
}

// A typedef the traversal names before its declaration was written (one
// that refers to itself) cannot be expressed: the write fails.
bool stab_typedef_type(void *p, const char *name) {
  stab_writer &w = W(p);
  auto it = w.typedef_numbers.find(name);
  if (it == w.typedef_numbers.end()) {
    std::fprintf(stderr, "stab_typedef_type: typedef %s is used before its definition\n", name);
    return false;
  }
  return stab_push_type_number(w, it->second.number, it->second.size);
}

bool stab_tag_type(void *p, const char *tag, unsigned id, debug_type_kind kind) {
  stab_writer &w = W(p);
  if (!id) {
    // An enum or a tag without a body: its number by tag.
    if (!tag) return stab_empty_type(p);
    char c = kind == DEBUG_KIND_ENUM                                       ? 'e'
             : kind == DEBUG_KIND_UNION || kind == DEBUG_KIND_UNION_CLASS ? 'u'
                                                                          : 's';
    return stab_push_type_number(w, tag_number_of(w, c, tag).number, c == 'e' ? 4 : 0);
  }
  stab_struct_tag &s = struct_slot(w, id);
  if (!s.number) {
    s.number = fresh(w);
    s.tag = tag;
    s.kind = kind;
  }
  if (tag) w.struct_tags.emplace(tag);
  return stab_push_type_number(w, s.number, s.size);
}

bool stab_typedef_decl(void *p, const char *name) {
  stab_writer &w = W(p);
  stab_type_entry e;
  if (!stab_pop_type(w, e, "stab_typedef_decl")) return false;
  long number = e.index;
  if (number < 0 && std::strcmp(name, builtin_bool_name(number)) == 0) {
    // The reader names a predefined type itself at its first use.
    w.typedef_numbers[name] = stab_typedef{number, e.byte_size};
    return true;
  }
  std::string t;
  if (number == 0 || !e.is_definition) {
    // A typedef of a type already numbered gets a number of its own: "t"
    // with a bare number would leave that number meaning the old type.
    number = fresh(w);
    t = std::string(name) + ":t" + tnum(number) + "=" + e.text;
    if (!add(w, N_LSYM, 0, t)) return false;
    w.typedef_numbers[name] = stab_typedef{number, e.byte_size};
    return true;
  }
  t = std::string(name) + ":t" + e.text;
  if (!add(w, N_LSYM, 0, t)) return false;
  w.typedef_numbers[name] = stab_typedef{number, e.byte_size};
  // The number now reads back as the typedef: later unnamed integers and
  // floats of that size get a number of their own.
  if (w.int_types[3][0] == number) w.float_index = number;
  for (auto &sizes : w.int_types)
    for (long &n : sizes)
      if (n == number) n = 0;
  for (long &n : w.float_types)
    if (n == number) n = 0;
  if (e.cache && (*e.cache)[e.cache_at] == number) (*e.cache)[e.cache_at] = 0;
  return true;
}

// A tag without a body is not declared: the reader gives every cross
// reference still unresolved at the end an undefined type of that tag, in
// the file current then, which is where the traversal meets it.  Its
// number is defined as such a cross reference, by a stab without a name.
bool stab_tag_decl(void *p, const char *tag) {
  stab_writer &w = W(p);
  stab_type_entry e;
  if (!stab_pop_type(w, e, "stab_tag_decl")) return false;
  if (e.cross_reference) {
    w.undefined_tag_file = w.source_file;
    stab_writer::tag_number &t = tag_number_of(w, e.text[1], tag);
    if (!t.defined) {
      t.defined = true;
      w.undefined_tags.push_back(":t" + tnum(t.number) + "=" + e.text);
    }
    return true;
  }
  return add(w, N_LSYM, 0, std::string(tag) + ":T" + e.text);
}

bool write_pending_lbrac(stab_writer &w);

// The reader puts a constant in the block open when it reads it, unlike a
// variable: a block's constant follows the block's N_LBRAC.
bool add_constant(stab_writer &w, const std::string &s) {
  return write_pending_lbrac(w) && add(w, N_LSYM, 0, s);
}

bool stab_int_constant(void *p, const char *name, xof_vma val) {
  return add_constant(W(p), std::string(name) + ":c=i" + lnum(int32_t(val)));
}

// Six digits, as printers show constants, unless the value needs more to
// read back the same: a copy must not round the input's constants.
bool stab_float_constant(void *p, const char *name, double val) {
  char buf[64];
  for (int digits = 6; digits <= 17; ++digits) {
    std::snprintf(buf, sizeof buf, "%.*g", digits, val);
    if (std::strtod(buf, nullptr) == val) break;
  }
  return add_constant(W(p), std::string(name) + ":c=f" + buf);
}

bool stab_typed_constant(void *p, const char *name, xof_vma val) {
  stab_writer &w = W(p);
  std::string t;
  return stab_pop_text(w, t, "stab_typed_constant") &&
         add_constant(w, std::string(name) + ":c=e" + t + "," + lnum(int32_t(val)));
}

bool stab_variable(void *p, const char *name, debug_var_kind kind, xof_vma val) {
  stab_writer &w = W(p);
  std::string t;
  if (!stab_pop_text(w, t, "stab_variable")) return false;
  int type;
  const char *letters;
  switch (kind) {
    case DEBUG_VAR_GLOBAL:
      type = N_GSYM, letters = "G";
      break;
    case DEBUG_VAR_STATIC:
      type = N_STSYM, letters = "S";
      break;
    case DEBUG_VAR_LOCAL_STATIC:
      type = N_STSYM, letters = "V";
      break;
    case DEBUG_VAR_LOCAL:
      type = N_LSYM, letters = "";
      if (t.empty() || !(t[0] == '(' || (t[0] >= '0' && t[0] <= '9'))) t = tnum(fresh(w)) + "=" + t;
      break;
    case DEBUG_VAR_REGISTER:
      type = N_RSYM, letters = "r";
      break;
    default:
      return internal("stab_variable");
  }
  if (w.nesting > 0 && kind != DEBUG_VAR_GLOBAL && kind != DEBUG_VAR_STATIC) {
    stab_writer::local_stab l{type, val, std::string(name) + ":" + letters + t};
    if (w.nesting == 1) {
      w.function_locals.push_back(std::move(l));
    } else if (w.pending_lbrac != -1) {
      w.locals.push_back(std::move(l));
    } else {
      if (w.block_tails.size() <= size_t(w.nesting)) w.block_tails.resize(size_t(w.nesting) + 1);
      w.block_tails[size_t(w.nesting)].push_back(std::move(l));
    }
    return true;
  }
  return add(w, type, val, std::string(name) + ":" + letters + t);
}

bool stab_start_function(void *p, const char *name, bool global) {
  stab_writer &w = W(p);
  if (w.nesting != 0 || w.fun_offset != -1) return internal("stab_start_function");
  std::string t;
  if (!stab_pop_text(w, t, "stab_start_function")) return false;
  flush_locals(w);
  if (!own_file(w)) return false;
  const debug_function *fn = w.handle->current_write_function;
  const debug_file *file = w.handle->current_write_file;
  // The file a lookup names for the function is the input's, which after a
  // header's block is not its own: a file change the lookup sees, and the
  // reader brought back by an empty block of the unit's own file.
  const char *main = w.unit && w.unit->files ? w.unit->files->filename : nullptr;
  // A lookup joins a relative name to the unit's directory.
  auto looked_up = [&](const std::string &file_name) {
    size_t dir = main && w.unit ? w.unit->directory_length : 0;
    return file_name.empty() || file_name[0] == '/' || !dir ? file_name
                                                             : std::string(main, dir) + file_name;
  };
  if (fn && fn->lookup_file && file &&
      (!w.lookup_file || looked_up(*w.lookup_file) != looked_up(fn->lookup_file))) {
    bool back = !fn->included && std::strcmp(fn->lookup_file, file->filename) != 0;
    if (!back || (main && std::strcmp(file->filename, main) == 0)) {
      if (!put_file_sol(w, fn->lookup_file)) return false;
      if (back) {
        if (!stab_add_symbol(w, N_BINCL, 0, 0, main) || !stab_add_symbol(w, N_EINCL, 0, 0, nullptr))
          return false;
        w.lineno_filename = main;
      }
    }
  }
  // A function of a header's block goes back in one: a line lookup keeps
  // the enclosing file for it, as for the input.
  if (fn && fn->included && file) {
    w.lineno_filename = file->filename;
    w.in_header_block = true;
    if (!stab_add_symbol(w, N_BINCL, 0, 0, file->filename)) return false;
  }
  w.fun_offset = next_at(w);
  w.in_function = true;
  w.unit_functions = true;
  w.open_function_end.reset();
  return add(w, N_FUN, 0, std::string(name) + ":" + (global ? "F" : "f") + t);
}

bool stab_function_parameter(void *p, const char *name, debug_parm_kind kind, xof_vma val) {
  stab_writer &w = W(p);
  std::string t;
  if (!stab_pop_text(w, t, "stab_function_parameter")) return false;
  int type;
  char c;
  switch (kind) {
    case DEBUG_PARM_STACK:
      type = N_PSYM, c = 'p';
      break;
    case DEBUG_PARM_REG:
      type = N_RSYM, c = 'P';
      break;
    case DEBUG_PARM_REFERENCE:
      type = N_PSYM, c = 'v';
      break;
    case DEBUG_PARM_REF_REG:
      type = N_RSYM, c = 'a';
      break;
    default:
      return internal("stab_function_parameter");
  }
  return add(w, type, val, std::string(name ? name : "") + ":" + c + t);
}

bool write_pending_lbrac(stab_writer &w) {
  if (w.pending_lbrac == -1) return true;
  bool ok = stab_add_symbol(w, N_LBRAC, 0, xof_vma(w.pending_lbrac), nullptr);
  w.pending_lbrac = -1;
  return ok;
}

bool stab_start_block(void *p, xof_vma addr) {
  stab_writer &w = W(p);
  if (w.nesting == 0) note_address(w, addr);
  if (w.pending_file_stab != -1) {
    set_value(w, w.pending_file_stab, addr);
    w.pending_file_stab = -1;
  }
  if (w.fun_offset != -1) {
    set_value(w, w.fun_offset, addr);
    w.fun_offset = -1;
  }
  if (++w.nesting == 1) {
    w.function_address = addr;
    // Never an address of the function before, which a lookup walks them
    // with (functions out of address order).
    xof_vma sol = std::max(addr, w.last_function_end.value_or(0));
    for (long at : w.pending_sols) set_value(w, at, sol);
    w.pending_sols.clear();
    return true;
  }
  if (!write_pending_lbrac(w)) return false;
  w.pending_lbrac = long(uint32_t(addr - w.function_address));
  return true;
}

bool stab_end_block(void *p, xof_vma addr) {
  stab_writer &w = W(p);
  note_address(w, addr);
  if (!write_pending_lbrac(w)) return false;
  if (w.nesting <= 0) return internal("stab_end_block");
  if (size_t(w.nesting) < w.block_tails.size() && !w.block_tails[size_t(w.nesting)].empty()) {
    flush_locals(w);
    w.locals.swap(w.block_tails[size_t(w.nesting)]);
    flush_locals(w);
  }
  if (--w.nesting > 0)
    return stab_add_symbol(w, N_RBRAC, 0, addr - w.function_address, nullptr);
  w.function_end = addr;
  w.last_function_end = std::max(addr, w.last_function_end.value_or(0));
  // Earlier functions' lines that lie in this one.
  std::vector<stab_writer::line_entry> mine, rest;
  for (auto &l : w.deferred_lines)
    (l.addr >= w.function_address && l.addr < addr ? mine : rest).push_back(std::move(l));
  w.deferred_lines.swap(rest);
  return write_lines(w, mine);
}

// The function ends as in the input, by an empty N_FUN holding its size:
// without it the reader keeps the function open over the declarations that
// follow, and a line lookup runs on past its end.
bool stab_end_function(void *p) {
  stab_writer &w = W(p);
  if (!w.in_function) return internal("stab_end_function");
  w.in_function = false;
  flush_locals(w);
  w.locals.swap(w.function_locals);
  flush_locals(w);
  // A function the input did not close is ended as there, by what follows
  // it: its end then reads back the same whether or not the stabs are
  // relocated, which no size from its start can give.
  const debug_function *fn = w.handle->current_write_function;
  if (fn && fn->end_implied) {
    w.open_function_end = w.function_end;
    // A lookup runs on past its lines up to the next function by address:
    // the file changes after it are ones no address takes.
    w.last_function_end = ~xof_vma(0);
  } else if (!stab_add_symbol(w, N_FUN, 0, w.function_end - w.function_address, nullptr))
    return false;
  if (!w.in_header_block) return true;
  // The block's end takes the reader back to the unit's own file.
  w.in_header_block = false;
  if (w.unit && w.unit->files) w.lineno_filename = w.unit->files->filename;
  return stab_add_symbol(w, N_EINCL, 0, 0, nullptr);
}

// A line, after the N_SOL of its file when the file changes; `file_addr`
// is the address of the input's N_SOL that began the line's run, which a
// line lookup takes the file from.
bool put_line(stab_writer &w, const char *file, unsigned long line, xof_vma addr,
              std::optional<xof_vma> file_addr) {
  if (!w.lineno_filename) return internal("stab_lineno");
  if (w.in_function && w.nesting > 0 && addr < w.function_address) {
    w.deferred_lines.push_back({file, line, addr, file_addr});
    return true;
  }
  note_address(w, addr);
  // A function its successor ended below its lines still holds them.
  if (w.in_function && w.last_function_end && *w.last_function_end <= addr && w.nesting == 0 &&
      addr != ~xof_vma(0))
    w.last_function_end = addr + 1;
  // A lookup walks a function's stabs from its start: an earlier change of
  // file is one at its start, which relocates with the function.
  if (file_addr && w.in_function && w.nesting > 0 && *file_addr < w.function_address)
    file_addr = w.function_address;
  if (*w.lineno_filename != file || file_addr) {
    // Outside a function, a change of file the input did not make for the
    // lookup (its lines follow declarations of another file) is one no
    // address takes.
    xof_vma value = file_addr ? *file_addr : w.in_function ? addr : ~xof_vma(0);
    if (!stab_add_symbol(w, N_SOL, 0, value, file)) return false;
    w.lineno_filename = file;
  }
  // Outside a function the reader takes a line's value as its address.
  xof_vma base = w.in_function ? w.function_address : 0;
  return stab_add_symbol(w, N_SLINE, int(line), addr - base, nullptr);
}

bool stab_lineno(void *p, const char *file, unsigned long line, xof_vma addr) {
  stab_writer &w = W(p);
  // The first line of a run that an N_SOL began keeps that N_SOL's value.
  const debug_lineno *l = w.handle->current_write_lineno;
  std::optional<xof_vma> file_addr;
  if (l && w.handle->current_write_lineno_index == 0 && l->has_file_addr) file_addr = l->file_addr;
  return put_line(w, file, line, addr, file_addr);
}

bool write_lines(stab_writer &w, std::vector<stab_writer::line_entry> &lines) {
  std::vector<stab_writer::line_entry> todo;
  todo.swap(lines);
  for (const auto &l : todo)
    if (!put_line(w, l.file.c_str(), l.line, l.addr, l.file_addr)) return false;
  return true;
}

constexpr debug_write_fns stab_fns = {
    stab_start_compilation_unit, stab_start_source, stab_empty_type, stab_void_type,
    stab_int_type, stab_float_type, stab_complex_type, stab_bool_type, stab_enum_type,
    stab_pointer_type, stab_function_type, stab_reference_type, stab_range_type,
    stab_array_type, stab_set_type, stab_offset_type, stab_method_type, stab_const_type,
    stab_volatile_type, stab_start_struct_type, stab_struct_field, stab_end_struct_type,
    stab_start_class_type, stab_class_static_member, stab_class_baseclass,
    stab_class_start_method, stab_class_method_variant, stab_class_static_method_variant,
    stab_class_end_method, stab_end_class_type, stab_typedef_type, stab_tag_type,
    stab_typedef_decl, stab_tag_decl, stab_int_constant, stab_float_constant,
    stab_typed_constant, stab_variable, stab_start_function, stab_function_parameter,
    stab_start_block, stab_end_block, stab_end_function, stab_lineno,
};

}  // namespace

bool write_stabs_in_sections_debugging_info(xof_file *output, debug_handle *h,
                                            uint8_t **symbols, size_t *symbols_size,
                                            uint8_t **strings, size_t *strings_size) {
  stab_writer w;
  w.output = output;
  w.handle = h;
  w.symbols.reserve(500);
  if (!stab_add_symbol(w, 0, 0, 0, nullptr)) return false;
  // A model without units still names the output.
  if (!h->units) {
    w.pending_file_stab = next_at(w);
    if (!stab_add_symbol(w, N_SO, 0, 0, output->filename)) return false;
  }
  if (!debug_write_in_order(h, &stab_fns, &w) || !write_lines(w, w.deferred_lines)) return false;
  if (w.pending_lbrac != -1) return internal("write_stabs_in_sections_debugging_info");
  // Tags referred to but never declared: cross references all the same.
  std::vector<std::string> never;
  for (const std::string *key : w.tag_number_order) {
    stab_writer::tag_number &t = w.tag_numbers[*key];
    if (!t.defined) never.push_back(":t" + tnum(t.number) + "=x" + *key + ":");
  }
  w.undefined_tags.insert(w.undefined_tags.begin(), std::make_move_iterator(never.begin()),
                          std::make_move_iterator(never.end()));
  flush_undefined_tags(w);
  if (w.undefined_tag_file && w.lineno_filename != w.undefined_tag_file &&
      !put_file_sol(w, *w.undefined_tag_file))
    return false;
  if (w.unit_sos.empty()) {
    for (long at : w.pending_sols) set_value(w, at, ~xof_vma(0));
    if (!stab_add_symbol(w, N_SO, 0, w.text_high_address, nullptr)) return false;
  } else if (!end_unit(w)) {
    return false;
  }
  constexpr uint32_t MARKER_SIZE = 17;  // 16 hex digits and the NUL
  uint32_t marker_strx = w.string_table_size;
  if (w.marker_at != -1) {
    output->target->put_32(marker_strx, w.symbols.data() + w.marker_at);
    w.string_table_size += MARKER_SIZE;
  }
  set_value(w, 0, w.string_table_size);

  uint8_t *syms = static_cast<uint8_t *>(std::malloc(w.symbols.size()));
  uint8_t *strs = static_cast<uint8_t *>(std::malloc(w.string_table_size));
  if (!syms || !strs) {
    std::free(syms);
    std::free(strs);
    std::fputs("out of memory writing stabs\n", stderr);
    return false;
  }
  std::memcpy(syms, w.symbols.data(), w.symbols.size());
  size_t at = 0;
  strs[at++] = 0;
  for (const std::string *s : w.string_list) {
    std::memcpy(strs + at, s->c_str(), s->size() + 1);
    at += s->size() + 1;
  }
  if (w.marker_at != -1) {
    uint64_t hash = 14695981039346656037ull;  // FNV-1a
    auto mix = [&hash](const uint8_t *p, size_t n) {
      for (size_t i = 0; i < n; ++i) hash = (hash ^ p[i]) * 1099511628211ull;
    };
    mix(syms, w.symbols.size());
    mix(strs, marker_strx);
    char *marker = reinterpret_cast<char *>(strs + marker_strx);
    std::snprintf(marker, MARKER_SIZE, "%016" PRIx64, hash);
    int32_t sum = 0;
    for (const char *c = marker; *c; ++c) sum += static_cast<signed char>(*c);
    for (long at2 : w.type_file_stabs) output->target->put_32(uint32_t(sum), syms + at2 + 8);
  }
  *symbols = syms;
  *symbols_size = w.symbols.size();
  *strings = strs;
  *strings_size = w.string_table_size;
  return true;
}
