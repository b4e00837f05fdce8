// peekel's disassembly driver: labels, symbolic addresses, raw bytes,
// elided zero runs, inline relocations and interleaved source lines.
#include <algorithm>
#include <cstdarg>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "marlkit/peekel.h"
#include "marlkit/tool.h"
#include "opcodes/disassembler.h"
#include "support/alloc.h"
#include "xof/reloc.h"
#include "xof/xof.h"

namespace {

// Octets of zeros shown as "\t..." (and at a section's end, runs shorter
// than this many).
constexpr uint64_t SKIP_ZEROES = 8;
// A run of 1 or 2 zero octets that reaches the end of the range is elided, one of 3 to 7 is
// printed, and one of 8 or more is elided wherever it stands.
constexpr uint64_t SKIP_ZEROES_AT_END = 3;

// The dumper's client data on the disasm_info record.
struct dump_disasm_data {
  xof_file *file = nullptr;
  xof_section *section = nullptr;
  // While set, dump_find_symbol insists on a symbol of `section` even in a file without
  // relocations. It is raised only around single lookups, so that operand addresses can still
  // resolve to other sections.
  bool require_section = false;
  std::vector<xof_reloc *> dynamic_relocs;  // with -R, sorted
  // Chosen once per file. It returns the octets it decoded, and a negative result ends the range
  // being printed.
  insn_printer printer = nullptr;
};

// Dereferences the section, so the symbol must have one; build_labels drops those without before
// it computes any address.
xof_vma symbol_address(const xof_symbol *sym) { return sym->section->vma + sym->value; }

// The label table: the symbols that can name an address, sorted once.
struct label_table {
  std::vector<xof_symbol *> syms;
  std::vector<xof_vma> addr;  // the address of each of syms, side by side for searches
  // Per section id: positions in syms of the section's symbols, and of
  // those that start a group of equal addresses within the section.
  std::vector<std::pair<int, std::vector<size_t>>> by_section;
  // Holds the same section ids in the same ascending order as by_section, because build_labels
  // adds to both together.
  std::vector<std::pair<int, std::vector<size_t>>> group_starts;

  // Binary search by id; it relies on build_labels having added the ids in ascending order. The
  // result is nullptr when no label belongs to the section, and otherwise points into the table,
  // so it lasts only until `labels` is replaced.
  const std::vector<size_t> *find(const std::vector<std::pair<int, std::vector<size_t>>> &v,
                                  int id) const {
    auto it = std::lower_bound(v.begin(), v.end(), id,
                               [](const auto &e, int key) { return e.first < key; });
    return it != v.end() && it->first == id ? &it->second : nullptr;
  }
};

// Rebuilt for each file and emptied at its end, since it borrows the file's symbol pointers and
// does not own them.
label_table labels;

// Matches the text anywhere in the name. Such symbols sort behind others at their address, and the
// bytes after them are dumped as data unless the symbol is also a function.
bool compiler_marker(const char *name) {
  return std::strstr(name, "gnu_compiled") || std::strstr(name, "gcc2_compiled");
}

// Besides flagged file symbols, a name that ends in ".o" or ".a" counts, such as "crt0.o". The
// length test comes first because name[len - 2] needs two characters.
bool file_like(const xof_symbol *sym) {
  if (sym->flags & SYM_FILE) return true;
  size_t len = std::strlen(sym->name);
  return len >= 2 && sym->name[len - 2] == '.' &&
         (sym->name[len - 1] == 'o' || sym->name[len - 1] == 'a');
}

// The keys of the label order, computed once per symbol.
struct label_key {
  xof_vma address;
  int section;
  // Each flag is phrased so that false is the better label, which lets label_before treat them all
  // alike.
  bool marker, file, debugging, not_function, local, not_global, dot;
  xof_symbol *sym;
};

// Returning the flag of b puts the symbol whose flag is false first. At one address in one
// section, a global function "main" therefore precedes a local non-function ".L1": not_function
// already decides it, and the later keys are not reached. The comparison of names at the end needs
// non-null names, which build_labels guarantees.
bool label_before(const label_key &a, const label_key &b) {
  if (a.address != b.address) return a.address < b.address;
  if (a.section != b.section) return a.section < b.section;
  if (a.marker != b.marker) return b.marker;
  if (a.file != b.file) return b.file;
  if (a.debugging != b.debugging) return b.debugging;
  if (a.not_function != b.not_function) return b.not_function;
  if (a.local != b.local) return b.local;
  if (a.not_global != b.not_global) return b.not_global;
  if (a.dot != b.dot) return b.dot;
  return std::strcmp(a.sym->name, b.sym->name) < 0;
}

void build_labels(const std::vector<xof_symbol *> &symbols) {
  std::vector<label_key> keys;
  keys.reserve(symbols.size());
  for (xof_symbol *sym : symbols) {
    // Only named, non-debugging symbols of real sections can label code.
    if (!sym || !sym->name || !*sym->name || (sym->flags & SYM_DEBUGGING) || !sym->section ||
        xof_is_und_section(sym->section) || (sym->section->flags & SEC_IS_COMMON))
      continue;
    keys.push_back({symbol_address(sym), sym->section->id, compiler_marker(sym->name),
                    file_like(sym), (sym->flags & SYM_DEBUGGING) != 0,
                    !(sym->flags & SYM_FUNCTION), (sym->flags & SYM_LOCAL) != 0,
                    !(sym->flags & SYM_GLOBAL), sym->name[0] == '.', sym});
  }
  // The address is the first key, so `addr` comes out ascending as the binary searches require.
  // The section is the second, so symbols of one section at one address end up next to each other.
  std::sort(keys.begin(), keys.end(), label_before);
  labels = label_table{};
  labels.syms.reserve(keys.size());
  labels.addr.reserve(keys.size());
  for (const label_key &k : keys) {
    labels.syms.push_back(k.sym);
    labels.addr.push_back(k.address);
  }

  std::vector<std::pair<int, size_t>> ids;  // (section id, position)
  ids.reserve(keys.size());
  for (size_t i = 0; i < keys.size(); ++i) ids.emplace_back(keys[i].section, i);
  // Stability keeps the positions ascending within each section; the searches over by_section and
  // group_starts depend on that.
  std::stable_sort(ids.begin(), ids.end(),
                   [](const auto &a, const auto &b) { return a.first < b.first; });
  for (const auto &[id, pos] : ids) {
    if (labels.by_section.empty() || labels.by_section.back().first != id) {
      labels.by_section.push_back({id, {}});
      labels.group_starts.push_back({id, {}});
    }
    labels.by_section.back().second.push_back(pos);
    const xof_symbol *s = labels.syms[pos];
    // The neighbour in the whole table is enough to detect a group start, because equal address
    // and section are adjacent there. With a and b of section 1 and c of section 2, all at 0x10,
    // the starts are a and c.
    const xof_symbol *prev = pos ? labels.syms[pos - 1] : nullptr;
    if (!prev || prev->section != s->section || symbol_address(prev) != symbol_address(s))
      labels.group_starts.back().second.push_back(pos);
  }
}

dump_disasm_data *disasm_data(disasm_info *info) {
  return static_cast<dump_disasm_data *>(info->client_data);
}

// The symbol that names an address, or nullptr; *place gets its index.
xof_symbol *dump_find_symbol(xof_vma address, disasm_info *info, size_t *place) {
  const std::vector<xof_symbol *> &syms = labels.syms;
  const std::vector<xof_vma> &addr = labels.addr;
  // Nothing to name the address with; the callers then fall back to the section name or a plain
  // number.
  if (syms.empty()) return nullptr;
  dump_disasm_data *aux = disasm_data(info);
  xof_section *sec = aux->section;

  // The last symbol at or below the address, then the first of its group
  // (the first symbol when all lie above).  Code of many sections linked
  // at the same address makes such groups large: search, never step.
  auto above = std::upper_bound(addr.begin(), addr.end(), address);
  // With addresses 0x10, 0x20, 0x20, 0x30 and a lookup of 0x25, `above` is position 3, the value
  // before it is 0x20, and its first occurrence is position 1. A lookup of 0x5 gives position 0, a
  // symbol above the address.
  size_t here = above == addr.begin()
                    ? 0
                    : size_t(std::lower_bound(addr.begin(), addr.end(), *(above - 1)) - addr.begin());

  const bool in_section = address >= sec->vma && uint64_t(address) < uint64_t(sec->vma) + sec->raw_size;
  // Sections of a relocatable object commonly share a start address, so an address alone does not
  // tell which section is meant. The caller's section then decides, provided the address lies
  // inside it.
  const bool prefer_section =
      aux->require_section || ((aux->file->flags & HAS_RELOC) && in_section);
  if (syms[here]->section != sec && prefer_section) {
    // The last symbol of the group, then back to the nearest symbol of this
    // section that starts a group of equal addresses.
    size_t last = size_t(std::upper_bound(addr.begin(), addr.end(), addr[here]) - addr.begin()) - 1;
    // Only group starts are searched, so the result is the best-ranked label of its address in
    // this section, not merely the last one before the limit.
    const std::vector<size_t> *starts = labels.find(labels.group_starts, sec->id);
    bool found = false;
    if (starts) {
      // The limit is the end of the address group, not `here`, because this section's symbols may
      // stand later in the same group than another section's.
      auto it = std::upper_bound(starts->begin(), starts->end(), last);
      if (it != starts->begin()) {
        here = *--it;
        found = true;
      }
    }
    if (!found) {
      // None below: the first symbol of this section after it.
      const std::vector<size_t> *all = labels.find(labels.by_section, sec->id);
      if (all) {
        auto it = std::upper_bound(all->begin(), all->end(), here);
        if (it != all->end()) here = *it;
      }
    }
    // The section has no label at all, or none was reached; a name from another section would
    // mislead here.
    if (syms[here]->section != sec) return nullptr;
  }

  // Labels the target rejects are passed over by moving forward, but only as far as the address
  // itself: a later label must not name an earlier address.
  while (!info->symbol_is_valid(syms[here], info)) {
    if (here + 1 >= syms.size() || addr[here + 1] > address) return nullptr;
    ++here;
  }
  if (place) *place = here;
  return syms[here];
}

// A growing run of output bytes.  Lines are written into its spare room
// in place, without the zero fill and size checks of a string per piece.
class out_buffer {
 public:
  out_buffer() = default;
  // The buffer owns data_ and frees it in the destructor, so a copy would free the same storage
  // twice.
  out_buffer(const out_buffer &) = delete;
  out_buffer &operator=(const out_buffer &) = delete;
  ~out_buffer() { std::free(data_); }

  // Null until the first growth, and not null-terminated; use it together with size().
  const char *data() const { return data_; }
  size_t size() const { return size_; }
  bool empty() const { return size_ == 0; }
  // Keeps the storage for the next use.
  void clear() { size_ = 0; }
  // Room for n more bytes; commit() then says how many were written.
  char *room(size_t n) {
    // size_ never exceeds capacity_ as long as commit() stays within the room asked for, so the
    // subtraction cannot wrap. Growing may move the storage, which makes earlier pointers from
    // room() invalid.
    if (capacity_ - size_ < n) grow(n);
    return data_ + size_;
  }
  // Unchecked: n must not be more than the last room() call provided.
  void commit(size_t n) { size_ += n; }
  void append(const char *s, size_t n) {
    // The test keeps memcpy away from a null data_ when an empty string is the first thing
    // appended.
    if (n) std::memcpy(room(n), s, n);
    size_ += n;
  }
  void append(const char *s) { append(s, std::strlen(s)); }
  void push_back(char c) {
    *room(1) = c;
    ++size_;
  }

 private:
  void grow(size_t n) {
    // Doubling keeps repeated small appends cheap, and the second term covers one large request. A
    // first append of 10 bytes allocates 0 + 10 + 256 = 266.
    size_t want = std::max<size_t>(capacity_ * 2, size_ + n + 256);
    data_ = static_cast<char *>(realloc_or_exit(data_, want));
    capacity_ = want;
  }
  char *data_ = nullptr;
  size_t size_ = 0, capacity_ = 0;
};

// The text of one instruction, gathered while the printer runs.  One
// buffer serves every instruction, so its storage is allocated once.
struct dump_text_buffer {
  out_buffer text;
  std::vector<char> scratch;  // what a general format is expanded into
};

// Has the shape of the disasm_info output function, with a dump_text_buffer as its stream. It
// returns the number of characters appended.
int dump_sprintf(void *stream, const char *format, ...) {
  out_buffer &text = static_cast<dump_text_buffer *>(stream)->text;
  // Plain strings, the most of what printers hand over, need no format pass.
  if (format[0] == '%' && format[1] == 's' && format[2] == '\0') {
    va_list ap;
    va_start(ap, format);
    const char *s = va_arg(ap, const char *);
    va_end(ap);
    const size_t n = std::strlen(s);
    text.append(s, n);
    return int(n);
  }
  if (!std::strchr(format, '%')) {
    const size_t n = std::strlen(format);
    text.append(format, n);
    return int(n);
  }
  std::vector<char> &scratch = static_cast<dump_text_buffer *>(stream)->scratch;
  if (scratch.size() < 256) scratch.resize(256);
  va_list ap;
  va_start(ap, format);
  int n = std::vsnprintf(scratch.data(), scratch.size(), format, ap);
  va_end(ap);
  if (n < 0) tool_fatal("Out of virtual memory");
  // vsnprintf returns the length without the terminator, so a result equal to the size was cut
  // short too: 256 characters need 257 bytes.
  if (size_t(n) >= scratch.size()) {
    scratch.resize(size_t(n) + 1);
    // The first pass used up the argument list, so it has to be started again for the second.
    va_start(ap, format);
    n = std::vsnprintf(scratch.data(), scratch.size(), format, ap);
    va_end(ap);
    if (n < 0) tool_fatal("Out of virtual memory");
  }
  text.append(scratch.data(), size_t(n));
  return n;
}

// Text of a known length for the info's stream: straight into the buffer
// when the dumper's own collector takes it.
void emit(disasm_info *info, const char *s, size_t n) {
  // Any other output function gets the text through "%s" and ignores n, so s must be
  // null-terminated and n must equal its length.
  if (info->output_func == dump_sprintf)
    static_cast<dump_text_buffer *>(info->stream)->text.append(s, n);
  else
    info->output_func(info->stream, "%s", s);
}

template <size_t N>
void emit(disasm_info *info, const char (&s)[N]) {
  // N counts the terminator. The overload is meant for string literals; a partly filled char array
  // would be appended to its full size.
  emit(info, s, N - 1);
}

void dump_print_value(xof_vma value, disasm_info *info, bool skip_zeroes) {
  char buf[64];
  xof_sprintf_vma(disasm_data(info)->file, buf, value);
  const char *p = buf;
  // Stops in front of the last digit, so that zero still prints: "00000010" becomes "10" and
  // "00000000" becomes "0".
  if (skip_zeroes)
    while (*p == '0' && p[1]) ++p;
  emit(info, p, std::strlen(p));
}

// Writes the address, then the name and distance in angle brackets. For a symbol at 0x1000 named
// main, 0x1000 gives "<main>", 0x1010 gives "<main+0x10>" and 0xff0 gives "<main-0x10>". Without a
// symbol the section's name and start take its place, so sec must not be null.
void dump_print_address_with_symbol(xof_file *file, xof_section *sec, xof_symbol *sym,
                                    xof_vma address, disasm_info *info, bool skip_zeroes) {
  dump_print_value(address, info, skip_zeroes);
  xof_vma base;
  emit(info, " <");
  if (sym) {
    dump_print_symbol_name(file, info, sym);
    base = symbol_address(sym);
  } else {
    emit(info, sec->name, std::strlen(sec->name));
    base = sec->vma;
  }
  // Subtracting the smaller from the larger keeps the unsigned difference from wrapping.
  if (address < base) {
    emit(info, "-0x");
    dump_print_value(base - address, info, true);
  } else if (address > base) {
    emit(info, "+0x");
    dump_print_value(address - base, info, true);
  }
  emit(info, ">");
}

void dump_print_address_text(xof_vma address, disasm_info *info, bool skip_zeroes) {
  // Without any label a bare hexadecimal number is written, and no section name.
  if (labels.syms.empty()) {
    emit(info, "0x");
    dump_print_value(address, info, skip_zeroes);
    return;
  }
  dump_disasm_data *aux = disasm_data(info);
  xof_symbol *sym = dump_find_symbol(address, info, nullptr);
  dump_print_address_with_symbol(aux->file, aux->section, sym, address, info, skip_zeroes);
}

// The callback printers use for operand addresses. Leading zeros are kept only with
// prefix_addresses.
void dump_print_address(xof_vma address, disasm_info *info) {
  dump_print_address_text(address, info, !dump_opts.prefix_addresses);
}

// The lookup may return a label below or above the address, so equality is checked here.
bool dump_symbol_at_address(xof_vma address, disasm_info *info) {
  xof_symbol *sym = dump_find_symbol(address, info, nullptr);
  return sym && symbol_address(sym) == address;
}

// What the disassembly of a range prints, gathered and written in large
// pieces; it is written out before anything else prints to stdout.
dump_text_buffer range_out;

// Needed before any direct printf to stdout; otherwise that text would appear ahead of the lines
// still held in range_out.
void flush_range_out() {
  std::fwrite(range_out.text.data(), 1, range_out.text.size(), stdout);
  range_out.text.clear();
}

void put_cstr(const char *s) { range_out.text.append(s); }

template <size_t N>
void put_text(const char (&s)[N]) {
  range_out.text.append(s, N - 1);
}

void put_text(const out_buffer &s) { range_out.text.append(s.data(), s.size()); }

void put_char(char c) { range_out.text.push_back(c); }

constexpr char HEX_DIGITS[] = "0123456789abcdef";

// The two digits of every octet, for raw words written a pair at a time.
constexpr struct hex_pair_table {
  // Octet n has its digits at 2n and 2n + 1: 0x3f is 63, so "3f" stands at 126 and 127.
  char text[512];
  constexpr hex_pair_table() : text() {
    for (int i = 0; i < 256; ++i) {
      text[2 * i] = HEX_DIGITS[i >> 4];
      text[2 * i + 1] = HEX_DIGITS[i & 15];
    }
  }
} HEX_PAIRS;

// Source lines shown with -S: the files met so far, most recent first.
struct source_file_entry {
  std::string name;  // as the line information gives it
  std::string path;  // where it was opened
  std::FILE *stream = nullptr;
  // Kept when the stream closes, so that a source file met again can resume behind the last line
  // it showed.
  unsigned lines_read = 0;
};

struct line_state {
  std::vector<source_file_entry> sources;  // front is the most recent
  std::string last_function;
  bool have_function = false;
  // -1 differs from every line number, so the first one is printed.
  long last_line = -1;
} lines;

void close_source(source_file_entry &e) {
  if (e.stream) std::fclose(e.stream);
  e.stream = nullptr;
}

void reset_sources() {
  // The entries have no destructor that closes their streams, so this must come before the state
  // is replaced, or the open file would leak.
  for (source_file_entry &e : lines.sources) close_source(e);
  lines = line_state{};
}

// Reads (and with `show` prints) lines up to line `upto`.
void source_skip_lines(source_file_entry &e, unsigned upto, bool show) {
  char buf[100];
  while (e.stream && e.lines_read < upto) {
    if (!std::fgets(buf, sizeof buf, e.stream)) {
      // At the end of the file the stream is closed, and later requests for this entry print
      // nothing until it is reopened.
      close_source(e);
      break;
    }
    if (show) std::printf("%s", buf);
    // A line longer than the buffer arrives in several pieces; only the piece with the newline
    // counts it.
    if (std::strchr(buf, '\n')) ++e.lines_read;
  }
}

std::FILE *open_source(const char *name, std::string &path) {
  // The name is tried as given, then only its last component in each include directory in order:
  // "src/a.c" with directory "inc" becomes "inc/a.c". `path` records the one that opened, for
  // reopening later.
  if (std::FILE *f = std::fopen(name, "r")) {
    path = name;
    return f;
  }
  const char *base = std::strrchr(name, '/');
  base = base ? base + 1 : name;
  for (const std::string &dir : dump_opts.include_dirs) {
    std::string candidate = dir + "/" + base;
    if (std::FILE *f = std::fopen(candidate.c_str(), "r")) {
      path = candidate;
      return f;
    }
  }
  return nullptr;
}

void show_source(const char *filename, unsigned line) {
  auto it = std::find_if(lines.sources.begin(), lines.sources.end(),
                         [&](const source_file_entry &e) { return e.name == filename; });
  if (it != lines.sources.end()) {
    if (it != lines.sources.begin()) {
      // The move copies the stream pointer and no destructor closes it, so the handle stays with e
      // when the old entry is erased.
      source_file_entry e = std::move(*it);
      lines.sources.erase(it);
      size_t len = e.name.size();
      bool header = len >= 2 && e.name.compare(len - 2, 2, ".h") == 0;
      unsigned resume = header ? (line > 5 ? line - 5 : 0) : e.lines_read;
      if (!e.stream) {
        e.stream = std::fopen(e.path.c_str(), "r");
        e.lines_read = 0;
      }
      if (e.lines_read < resume) source_skip_lines(e, resume, false);
      // Only the most recent file stays open, so a program with many sources does not use up file
      // handles.
      close_source(lines.sources.front());
      lines.sources.insert(lines.sources.begin(), std::move(e));
    }
    source_file_entry &head = lines.sources.front();
    if (head.stream) source_skip_lines(head, line, true);
    return;
  }
  source_file_entry e;
  e.name = filename;
  e.stream = open_source(filename, e.path);
  // A file that cannot be opened is not remembered, so the search runs again at its next line.
  if (!e.stream) return;
  if (!lines.sources.empty()) close_source(lines.sources.front());
  unsigned start = dump_opts.file_start_context ? 0 : (line > 5 ? line - 5 : 0);
  source_skip_lines(e, start, false);
  source_skip_lines(e, line, true);
  lines.sources.insert(lines.sources.begin(), std::move(e));
}

// Prints the function and the file position only when they differ from the last ones recorded,
// then the source lines. It writes straight to stdout, so the caller must flush range_out first.
void dump_show_line(xof_file *file, xof_section *section, xof_vma offset) {
  if (!dump_opts.line_numbers && !dump_opts.source) return;
  const char *filename = nullptr, *function = nullptr;
  unsigned line = 0;
  // An emptied vector keeps the previous file's pointers behind data().
  std::vector<xof_symbol *> &syms = dump_current_symbols.syms;
  if (!file->target->find_nearest_line(file, section, syms.empty() ? nullptr : syms.data(),
                                       offset, &filename, &function, &line))
    return;
  // Empty names are treated like missing ones, so the tests below need only check for null.
  if (filename && !*filename) filename = nullptr;
  if (function && !*function) function = nullptr;
  if (dump_opts.line_numbers) {
    if (function && (!lines.have_function || lines.last_function != function))
      std::printf("%s():\n", function);
    if (line > 0 && long(line) != lines.last_line)
      std::printf("%s:%u\n", filename ? filename : "???", line);
  }
  if (dump_opts.source && filename && line > 0) show_source(filename, line);
  // Recorded after printing, since the comparisons above need the previous values.
  if (function) {
    lines.last_function = function;
    lines.have_function = true;
  }
  if (line > 0) lines.last_line = line;
}

// Leading characters of the address column dropped for a section: zeros
// in groups of four while one '0' stays in front.
size_t address_skip(xof_file *file, xof_section *section) {
  char buf[64];
  // The end address is the largest the section can show, so a width that fits it fits every line.
  // For "00000120" five zeros are found and four are dropped, leaving "0120".
  xof_sprintf_vma(file, buf, xof_vma(section->vma + section->raw_size));
  size_t skip = 0;
  while (std::strncmp(buf + skip, "00000", 5) == 0) skip += 4;
  return skip;
}

void print_address_column(xof_file *file, xof_vma address, size_t skip) {
  char buf[64];
  xof_sprintf_vma(file, buf, address);
  size_t len = std::strlen(buf);
  // Guards against a skip longer than the text of this address.
  char *s = buf + std::min(skip, len);
  char *p = s;
  while (*p == '0') *p++ = ' ';
  // When every digit was a zero the last one is put back, so "0000" becomes three blanks and "0".
  if (*p == '\0' && p > s) p[-1] = '0';
  // The colon replaces the terminator, so from here on the text has a length but no end mark. With
  // a skip of 4, "00000010" is written as two blanks, "10", a colon and a tab.
  buf[len] = ':';
  buf[len + 1] = '\t';
  range_out.text.append(s, size_t(buf + len + 2 - s));
}

// Prints octets from..to in groups of `chunk`, as one number each. The length must be a multiple
// of chunk, because whole groups are read; callers pass any remainder separately with chunk 1.
void print_raw_chunks(const uint8_t *data, uint64_t from, uint64_t to, int chunk,
                      bool little_endian) {
  if (from >= to) return;
  if (chunk == 4 && to - from == 4) {
    // One instruction word, the common case: nine characters at once.
    char *out = range_out.text.room(9);
    for (int k = 0; k < 4; ++k) {
      // Little-endian words are read from the last octet back: 78 56 34 12 in memory prints as
      // "12345678".
      const char *pair = HEX_PAIRS.text + 2 * data[from + uint64_t(little_endian ? 3 - k : k)];
      out[2 * k] = pair[0];
      out[2 * k + 1] = pair[1];
    }
    out[8] = ' ';
    range_out.text.commit(9);
    return;
  }
  const uint64_t chunks = (to - from + uint64_t(chunk) - 1) / uint64_t(chunk);
  // Two digits per octet and a space per chunk, written in place.
  char *const start = range_out.text.room(size_t(chunks) * (2 * size_t(chunk) + 1));
  char *out = start;
  for (uint64_t j = from; j < to; j += chunk) {
    for (int k = 0; k < chunk; ++k) {
      const uint8_t byte = data[j + (chunk > 1 && little_endian ? chunk - 1 - k : k)];
      *out++ = HEX_DIGITS[byte >> 4];
      *out++ = HEX_DIGITS[byte & 15];
    }
    *out++ = ' ';
  }
  range_out.text.commit(size_t(out - start));
}

struct reloc_cursor {
  // Passed on by reference from range to range, so each continues where the previous one stopped.
  // This only works on a list sorted by address.
  xof_reloc **next;
  xof_reloc **end;
  // The section's address for dynamic relocations, whose addresses are absolute, and 0 for those
  // already relative to the section.
  xof_vma offset;  // subtracted from relocation addresses
};

// Offsets count target bytes from the start of the section, while data is indexed in octets, hence
// the factor opb. Each pass prints one item (a zero run, an instruction or a row of data), then
// the relocations that fall inside it.
void dump_disassemble_range(disasm_info *info, bool insns, const uint8_t *data,
                            uint64_t start_offset, uint64_t stop_offset, reloc_cursor &relocs) {
  dump_disasm_data *aux = disasm_data(info);
  xof_file *file = aux->file;
  xof_section *section = aux->section;
  const uint64_t opb = info->octets_per_byte ? info->octets_per_byte : 1;
  // A starting value; a printer that sets bytes_per_line replaces it for the rest of the range.
  int octets_per_line = insns ? 4 : 16;
  const size_t skip = dump_opts.prefix_addresses ? 0 : address_skip(file, section);
  // Raw bytes are on by default in the normal layout and off by default with prefix addresses,
  // where only an explicit request turns them on.
  const bool show_raw =
      dump_opts.prefix_addresses ? dump_opts.show_raw_insn > 0 : dump_opts.show_raw_insn >= 0;

  // Forgets the last instruction of the previous range, whose delay slots would otherwise
  // influence the first zero run here.
  info->insn_info_valid = 0;
  dump_text_buffer text;
  // Everything the range prints, the printer's own addresses included,
  // goes through range_out.
  info->output_func = dump_sprintf;
  info->stream = &range_out;
  uint64_t offset = start_offset;
  while (offset < stop_offset) {
    if (range_out.text.size() >= (size_t(1) << 16)) flush_range_out();
    uint64_t octets = 0;
    bool need_nl = false;

    uint64_t z = offset * opb;
    while (z < stop_offset * opb && data[z] == 0) ++z;
    const uint64_t run = z - offset * opb;
    // Zeros right after a branch with delay slots are decoded, since they may be the instruction
    // in the slot. A run of 10 before other data skips 10 & ~3 = 8 octets and leaves 2 for the
    // next item; at the end of the range all 10 are skipped.
    if (!dump_opts.disassemble_zeroes &&
        (info->insn_info_valid == 0 || info->branch_delay_insns == 0) &&
        (run >= SKIP_ZEROES || (z == stop_offset * opb && run < SKIP_ZEROES_AT_END))) {
      put_text("\t...\n");
      // Before more data, skip whole words only, so that an instruction
      // that starts with zero bytes is not swallowed.
      octets = z == stop_offset * opb ? run : run & ~uint64_t(3);
    } else {
      text.text.clear();
      int chunk = 1;
      uint64_t shown = 0;
      if (dump_opts.line_numbers || dump_opts.source) {
        // Source lines go directly to stdout, so the pending text has to get there first.
        flush_range_out();
        dump_show_line(file, section, xof_vma(offset - dump_opts.adjust_vma));
      }
      if (!dump_opts.prefix_addresses) {
        print_address_column(file, xof_vma(section->vma + offset), skip);
      } else {
        // The line's own address must be named by this section; the flag is lowered again before
        // the printer looks up operands.
        aux->require_section = true;
        dump_print_address(xof_vma(section->vma + offset), info);
        aux->require_section = false;
        put_char(' ');
      }

      if (insns) {
        // The raw bytes stand before the instruction text, but their number is known only after
        // the printer has run, so its text is held aside.
        info->stream = &text;
        info->bytes_per_line = 0;
        info->bytes_per_chunk = 0;
        int result = aux->printer(xof_vma(section->vma + offset), info);
        info->stream = &range_out;
        if (info->bytes_per_line != 0) octets_per_line = info->bytes_per_line;
        // The printer gave up: whatever it wrote is still shown, the rest of this range is
        // dropped, and the caller goes on with the next one.
        if (result < 0) {
          if (!text.text.empty()) {
            put_text(text.text);
            put_char('\n');
          }
          break;
        }
        octets = uint64_t(result);
        // An instruction may run over the next label: all the bytes the
        // printer read are shown (never past the section's bytes).
        if (offset * opb + octets > info->buffer_length) octets = info->buffer_length - offset * opb;
      } else {
        octets = octets_per_line;
        // The last row is cut at the end of the range: 20 octets of data give rows of 16 and 4.
        if (offset + octets / opb > stop_offset) octets = (stop_offset - offset) * opb;
        for (uint64_t j = offset * opb; j < offset * opb + octets; ++j)
          text.text.push_back(data[j] >= 0x20 && data[j] < 0x7f ? char(data[j]) : '.');
      }

      if (show_raw) {
        shown = octets;
        // The rest of a long instruction moves to continuation lines, except in the wide and
        // prefix layouts, which keep everything on one line.
        if (shown > uint64_t(octets_per_line) && !dump_opts.prefix_addresses && !dump_opts.wide)
          shown = octets_per_line;
        chunk = info->bytes_per_chunk ? info->bytes_per_chunk : 1;
        const bool little = info->display_byte_order == DIS_LITTLE_ENDIAN;
        // Whole chunks only: a chunk never reaches past the data.
        uint64_t whole = chunk == 4 ? shown & ~uint64_t(3) : shown - shown % chunk;
        // With 6 octets and a chunk of 4, the first 4 print as one word and the other 2 singly.
        print_raw_chunks(data, offset * opb, offset * opb + whole, chunk, little);
        if (whole < shown)
          print_raw_chunks(data, offset * opb + whole, offset * opb + shown, 1, false);
        // Pads a short row so the text column lines up: 2 octets of 4 with chunk 1 leave two gaps
        // of three blanks.
        for (uint64_t pb = shown; pb < uint64_t(octets_per_line); pb += chunk) {
          for (int k = 0; k < chunk; ++k) put_text("  ");
          put_char(' ');
        }
        if (insns)
          put_char('\t');
        else
          put_text("    ");
      }

      put_text(text.text);

      if (show_raw) {
        const bool little = info->display_byte_order == DIS_LITTLE_ENDIAN;
        // An instruction of 10 octets at 4 per line has 4 on its first line, then lines of 4 and
        // 2, each with its own address.
        while (shown < octets) {
          put_char('\n');
          uint64_t j = offset * opb + shown;
          print_address_column(file, xof_vma(section->vma + j / opb), skip);
          shown = std::min<uint64_t>(shown + octets_per_line, octets);
          uint64_t end = offset * opb + shown;
          uint64_t whole = end - (end - j) % chunk;
          print_raw_chunks(data, j, whole, chunk, little);
          print_raw_chunks(data, whole, end, 1, false);
        }
      }
      if (!dump_opts.wide)
        put_char('\n');
      else
        need_nl = true;
    }

    uint64_t advance = octets / opb;
    // Fewer octets than one target byte would round down to 0 and loop forever.
    if (advance == 0) advance = 1;  // always make progress
    const uint64_t item_end = uint64_t(relocs.offset) + offset + advance;
    // Taken from the cursor even when nothing is printed, so that it stays in step with the
    // offset.
    while (relocs.next < relocs.end && (*relocs.next)->address < item_end) {
      xof_reloc *q = *relocs.next++;
      if (!dump_opts.reloc && !dump_opts.dynamic_reloc) continue;
      if (dump_opts.wide)
        put_char('\t');
      else
        put_text("\t\t\t");
      // Both kinds come out as full addresses. In a section at 0x1000, a dynamic relocation at
      // 0x1010 with offset 0x1000 and a section relocation at 0x10 with offset 0 both print 1010.
      dump_print_value(xof_vma(section->vma + q->address - relocs.offset), info, true);
      // A relocation of a kind the target does not know has no howto.
      put_text(": ");
      put_cstr(q->howto && q->howto->name ? q->howto->name : "*unknown*");
      put_char('\t');
      xof_symbol *sym = q->sym_ptr_ptr ? *q->sym_ptr_ptr : nullptr;
      if (!sym) {
        put_text("*unknown*");
      } else if (sym->name && *sym->name) {
        dump_print_symbol_name(file, info, sym);
      } else {
        // A symbol without a name, as section symbols often are, is shown by its section.
        const char *name = sym->section ? sym->section->name : nullptr;
        put_cstr(name && *name ? name : "*unknown*");
      }
      if (q->addend) {
        put_text("+0x");
        dump_print_value(xof_vma(q->addend), info, true);
      }
      put_char('\n');
      // The relocation has ended the line, so the newline held back by the wide layout is no
      // longer due.
      need_nl = false;
    }
    if (need_nl) put_char('\n');
    offset += advance;
  }
  flush_range_out();
  // Back to plain stdout, because the caller prints the next label through output_func.
  info->output_func = dis_fprintf;
  info->stream = stdout;
}

void sort_relocs(std::vector<xof_reloc *> &relocs) {
  // Stable, so relocations at one address keep the order in which they were read. The comparison
  // dereferences its entries, so null ones must be removed beforehand.
  std::stable_sort(relocs.begin(), relocs.end(),
                   [](const xof_reloc *a, const xof_reloc *b) { return a->address < b->address; });
}

void dump_disassemble_section(xof_file *file, xof_section *section, disasm_info *info) {
  dump_disasm_data *aux = disasm_data(info);
  // Sections without code are taken only with -D or when sections were named with -j.
  if (!(dump_opts.disassemble_all || !dump_opts.sections.empty() || (section->flags & SEC_CODE)))
    return;
  if (!dump_section_selected(section->name) || section->raw_size == 0) return;

  std::vector<xof_reloc *> section_relocs;
  reloc_cursor relocs{nullptr, nullptr, 0};
  if (dump_opts.dynamic_reloc) {
    // The whole file's list is shared by the sections; each starts at its front and skips to its
    // own first address below.
    relocs = {aux->dynamic_relocs.data(), aux->dynamic_relocs.data() + aux->dynamic_relocs.size(),
              section->vma};
  } else if (dump_opts.reloc && (section->flags & SEC_RELOC)) {
    long size = xof_get_reloc_upper_bound(file, section);
    if (size < 0) tool_xof_fatal(file->filename);
    if (size > 0) {
      // The bound is in bytes. One slot is added for a terminator: 24 bytes with 8-byte pointers
      // give 4 slots, of which at most 3 are kept as relocations.
      section_relocs.resize(size_t(size) / sizeof(xof_reloc *) + 1);
      long count = xof_read_relocs(file, section, section_relocs.data(),
                                   dump_current_symbols.syms.data());
      if (count < 0) tool_xof_fatal(file->filename);
      section_relocs.resize(std::min(size_t(count), section_relocs.size() - 1));
      section_relocs.erase(std::remove(section_relocs.begin(), section_relocs.end(), nullptr),
                           section_relocs.end());
      sort_relocs(section_relocs);
    }
    // Taken last, because resizing or erasing would invalidate pointers into the vector.
    relocs = {section_relocs.data(), section_relocs.data() + section_relocs.size(), 0};
  }

  const uint32_t size = section->raw_size;
  std::vector<uint8_t> data;
  if (!dump_read_section(file, section, data)) return;
  // Set before the first label lookup, which reads the section from here.
  aux->section = section;
  info->buffer = data.data();
  info->buffer_vma = section->vma;
  info->buffer_length = size;
  info->section = section;

  const uint64_t opb = info->octets_per_byte ? info->octets_per_byte : 1;
  const xof_vma vma = section->vma;
  uint64_t offset = 0, stop = size / opb;
  // A start address below the section leaves the offset at 0.
  if (dump_opts.start_address != ~xof_vma(0) && dump_opts.start_address >= vma)
    offset = dump_opts.start_address - vma;
  // A section at 0x1000 with stop address 0x1100 ends at offset 0x100; a stop address below the
  // section gives 0, so the loop does not run.
  if (dump_opts.stop_address != ~xof_vma(0))
    stop = dump_opts.stop_address < vma ? 0 : std::min<uint64_t>(dump_opts.stop_address - vma, stop);
  while (relocs.next < relocs.end && (*relocs.next)->address < relocs.offset + offset) ++relocs.next;

  std::printf("Disassembly of section %s:\n", section->name);

  size_t place = 0;
  // The first label must belong to this section, even in a linked file. The lookup may still yield
  // a label above the offset, or none.
  aux->require_section = true;
  xof_symbol *sym = dump_find_symbol(xof_vma(vma + offset), info, &place);
  aux->require_section = false;

  const std::vector<xof_symbol *> &syms = labels.syms;
  const std::vector<size_t> *mine = labels.find(labels.by_section, section->id);
  while (offset < stop) {
    const xof_vma addr = xof_vma(vma + offset);
    if (sym && symbol_address(sym) <= addr) {
      // Gives the printer the labels from the current one up to the last at or below this address,
      // aliases and labels of other sections included.
      size_t x = std::max(place, size_t(std::upper_bound(labels.addr.begin(), labels.addr.end(), addr) -
                                        labels.addr.begin()));
      info->symbols = labels.syms.data() + place;
      info->symbol_count = int(x - place);
    } else {
      info->symbols = nullptr;
      info->symbol_count = 0;
    }
    if (!dump_opts.prefix_addresses) {
      info->output_func(info->stream, "\n");
      dump_print_address_with_symbol(file, section, sym, addr, info, false);
      info->output_func(info->stream, ":\n");
    }

    xof_symbol *next = nullptr;
    // The bytes before the first label form a stretch of their own, and that label becomes current
    // afterwards.
    if (sym && symbol_address(sym) > addr) {
      next = sym;
    } else if (sym) {
      // The first label of this section from here on above the current
      // one, found among the section's own labels.
      size_t found = syms.size();
      if (mine) {
        auto it = std::lower_bound(mine->begin(), mine->end(), place);
        // Aliases at the current address are passed over as well, since they would make an empty
        // range.
        while (it != mine->end() && (symbol_address(syms[*it]) <= symbol_address(sym) ||
                                     !info->symbol_is_valid(syms[*it], info)))
          ++it;
        if (it != mine->end()) found = *it;
      }
      place = found;
      next = place < syms.size() ? syms[place] : nullptr;
    }

    uint64_t next_stop;
    if (sym && symbol_address(sym) > addr)
      next_stop = symbol_address(sym) - vma;
    else if (!next)
      next_stop = stop;
    else
      next_stop = symbol_address(next) - vma;
    // Symbols below the section's address wrap around: never go backwards.
    if (next_stop > stop || next_stop <= offset) next_stop = stop;

    // Objects and compiler markers are dumped as data unless the symbol is also a function. Bytes
    // with no label, or ahead of the first one, are decoded as instructions.
    bool insns = dump_opts.disassemble_all || !sym || symbol_address(sym) > addr ||
                 (!(sym->flags & SYM_OBJECT) && !compiler_marker(sym->name)) ||
                 (sym->flags & SYM_FUNCTION);
    dump_disassemble_range(info, insns, data.data(), offset, next_stop, relocs);
    // next_stop is greater than offset by now, so each pass moves forward.
    offset = next_stop;
    sym = next;
  }
  // The buffer points into the local vector, which goes away on return.
  info->buffer = nullptr;
  info->buffer_length = 0;
}

}  // namespace

void dump_print_symbol_name(xof_file *file, disasm_info *info, xof_symbol *symbol) {
  const char *name = symbol->name ? symbol->name : "";
  // Owns the demangled text; it stays null when none was asked for, and free accepts that.
  char *shown = nullptr;
  if (dump_opts.demangle && *name) name = shown = tool_demangle(file, name);
  if (info)
    emit(info, name, std::strlen(name));
  else
    std::printf("%s", name);
  std::free(shown);
}

void dump_disassemble_file(xof_file *file) {
  reset_sources();
  build_labels(dump_current_symbols.syms);

  dump_disasm_data aux;
  aux.file = file;
  disasm_info info;
  disasm_info_init(&info, stdout, dis_fprintf);
  info.client_data = &aux;
  info.print_address = dump_print_address;
  info.symbol_at_address = dump_symbol_at_address;

  if (dump_opts.machine) {
    const xof_arch_info *arch = xof_scan_arch(dump_opts.machine);
    if (!arch) tool_fatal("Can't use supplied machine %s", dump_opts.machine);
    // Must come before the printer is selected and before the architecture is copied into info.
    xof_set_arch_info(file, arch);
  }
  if (dump_opts.endian != xof_endian_unknown) {
    // A copy of the target with the byte order asked for; it must outlive
    // the file, so it lives until the program ends.
    static std::vector<std::unique_ptr<xof_target>> copies;
    // Each copy has its own allocation, so file->target stays valid when the vector grows for a
    // later file.
    copies.push_back(std::make_unique<xof_target>(*file->target));
    copies.back()->byte_order = dump_opts.endian;
    file->target = copies.back().get();
  }

  aux.printer = dis_select_printer(file);
  // Not fatal: the error is reported, the exit status set and the label table dropped, and the
  // caller can go on with the next file.
  if (!aux.printer) {
    tool_error("Can't disassemble for architecture %s\n",
               xof_printable_arch_mach(xof_get_arch(file), 0));
    dump_exit_status = 1;
    labels = label_table{};
    return;
  }

  info.flavour = int(file->target->flavour);
  info.arch = xof_get_arch(file);
  info.mach = uint32_t(xof_get_mach(file));
  info.options = dump_opts.have_disasm_options ? dump_opts.disasm_options.c_str() : nullptr;
  info.octets_per_byte = xof_octets_per_byte(file);
  // The offset arithmetic divides by this value, so 0 is replaced by 1.
  if (info.octets_per_byte == 0) info.octets_per_byte = 1;
  if (file->target->byte_order == xof_endian_big) {
    info.byte_order = info.display_byte_order = DIS_BIG_ENDIAN;
  } else if (file->target->byte_order == xof_endian_little) {
    info.byte_order = info.display_byte_order = DIS_LITTLE_ENDIAN;
  } else {
    info.byte_order = DIS_UNKNOWN_ENDIAN;
  }
  // Called once the architecture, options and byte order are filled in.
  dis_target_init(&info);

  if (dump_opts.dynamic_reloc) {
    // Read once for the file instead of per section, with the same extra slot and clamping as the
    // section relocations.
    long size = file->target->get_dynamic_reloc_upper_bound(file);
    if (size < 0) tool_xof_fatal(file->filename);
    if (size > 0) {
      aux.dynamic_relocs.resize(size_t(size) / sizeof(xof_reloc *) + 1);
      long count = file->target->read_dynamic_relocs(file, aux.dynamic_relocs.data(),
                                                     dump_current_symbols.dynsyms.data());
      if (count < 0) tool_xof_fatal(file->filename);
      aux.dynamic_relocs.resize(std::min(size_t(count), aux.dynamic_relocs.size() - 1));
      aux.dynamic_relocs.erase(
          std::remove(aux.dynamic_relocs.begin(), aux.dynamic_relocs.end(), nullptr),
          aux.dynamic_relocs.end());
      sort_relocs(aux.dynamic_relocs);
    }
  }

  for (xof_section *s = file->sections; s; s = s->next) dump_disassemble_section(file, s, &info);
  // The symbols are freed at the end of the file, so no pointers to them may remain.
  labels = label_table{};
  reset_sources();
}
