// The profiled executable: its code section, the function (and line)
// symbols that every report is made against, and how names are printed.
#include <algorithm>
#include <cerrno>
#include <cstring>
#include <memory>
#include <unordered_map>

#include "profiler/tallyx.h"
#include "support/alloc.h"
#include "support/demangle.h"
#include "xof/arch.h"
#include "xof/error.h"
#include "xof/section.h"
#include "xof/symbol.h"
#include "xof/target.h"
#include "xof/xof.h"

// Loads the executable and builds symtab, the address table that lookups and reports work on.
// open_executable reads the raw symbols and the optional map; core_create_function_syms, or
// core_create_line_syms on top of it, then fills symtab. symtab_finalize sorts the table, merges
// entries at one address and fills in missing ends, and sym_lookup depends on that state. Source
// lookups read from core, so close_executable has to come after the tables are built. Source file
// records are separate from core and outlive it.
profile_symtab symtab;
source_file *first_src_file = nullptr;
executable core;

namespace {

// Source files live until the run ends; the list links them newest first.
std::vector<std::unique_ptr<source_file>> file_store;
std::unordered_map<std::string, source_file *> files_by_name;

// Reads past the end as a terminator, so symtab_finalize can test the second character of a name
// that has only one.
char char_at(const std::string &s, size_t i) { return i < s.size() ? s[i] : '\0'; }

// Gives 'T' for a global or weak code symbol, 't' for a local one that is kept and 0 for one that
// is rejected. The name tests apply to local symbols only: a local "tmp.3" is rejected, while a
// global of that name has already returned 'T'.
char core_sym_class(xof_symbol *sym) {
  if (!sym->section || (sym->flags & SYM_DEBUGGING)) return 0;
  if (opts.ignore_static && (sym->flags & SYM_LOCAL)) return 0;
  xof_symbol_info info{};
  core.file->target->get_symbol_info(core.file, sym, &info);
  if (info.type == 'T' || info.type == 'W') return 'T';
  if (info.type != 't') return 0;
  const char *name = sym->name;
  if (!name || !*name || std::strpbrk(name, ".$")) return 0;
  // Where the target puts a leading character before C names, static functions carry it too, so a
  // local name without it is not taken for a function.
  char lead = core.file->target->leading_char;
  if (lead && name[0] != lead) return 0;
  if (std::strncmp(name, "__gnu_compiled", 14) == 0 || std::strncmp(name, "___gnu_compiled", 15) == 0)
    return 0;
  if (opts.ignore_non_functions && !(sym->flags & SYM_FUNCTION)) return 0;
  return 't';
}

// The code section's function-like symbols by value, for naming the
// function at an address when the line information names none.  The
// library's own fallback scans every symbol on every query.
std::vector<std::pair<xof_vma, size_t>> code_symbols;
// Separate from the vector, because a file may yield no such symbols and an empty result must not
// cause a new scan on each query.
bool code_symbols_ready = false;

// Finds the last code symbol at or below offset, which counts from the start of the section just
// as sym->value does. With symbols at 0x10, 0x20 and 0x40, offset 0x30 gives the one at 0x20; an
// offset below the first symbol gives null.
const char *nearest_function(xof_vma offset) {
  if (!code_symbols_ready) {
    code_symbols_ready = true;
    for (long i = 0; i < core.nsyms; ++i) {
      const xof_symbol *sym = core.syms[size_t(i)];
      if (sym->section != core.text || (sym->flags & (SYM_SECTION_SYM | SYM_OBJECT | SYM_FILE))) continue;
      code_symbols.emplace_back(sym->value, size_t(i));
    }
    std::sort(code_symbols.begin(), code_symbols.end());
  }
  // The largest possible index makes the key sort after the symbols that share this value, so the
  // step back lands on the last of them.
  auto it = std::upper_bound(code_symbols.begin(), code_symbols.end(),
                             std::make_pair(offset, ~size_t(0)));
  if (it == code_symbols.begin()) return nullptr;
  return core.syms[std::prev(it)->second]->name;
}

// Succeeds only when the file, the function and a nonzero line are all known. On failure the three
// outputs are left untouched, so callers must test the result before reading them.
bool get_src_info(uint32_t addr, const char **file, const char **func, int *line) {
  const char *f = nullptr, *fn = nullptr;
  unsigned l = 0;
  xof_vma offset = addr - uint32_t(core.text->vma);
  bool ok = core.file->target->find_nearest_line(core.file, core.text, nullptr, offset, &f, &fn, &l);
  if (ok && f && !fn) fn = nearest_function(offset);
  if (ok && f && fn && l != 0) {
    *file = f;
    *func = fn;
    *line = int(l);
    if (opts.debug & DBG_CORE) std::printf("[get_src_info] 0x%lx -> %s:%d (%s)\n", (unsigned long)addr, f, int(l), fn);
    return true;
  }
  if (opts.debug & DBG_CORE)
    std::printf("[get_src_info] no info for 0x%lx (%s:%d,%s)\n", (unsigned long)addr, f ? f : "<unknown>",
                int(l), fn ? fn : "<unknown>");
  return false;
}

// The last address within the section and not one past it, matching the inclusive end_addr.
uint32_t text_end() { return uint32_t(core.text->vma + xof_section_size(core.text) - 1); }

// The symbols that stand for functions, with the map's rule that one
// symbol stands for a run of map entries of one file.
struct accepted {
  xof_symbol *sym;
  char cls;
  // Null if the map does not name the symbol, which then keeps its own name. It points into
  // map_entries, so that vector must not grow while this is in use.
  const map_entry *map;
};

// Say the map lists io.o:open, io.o:read and net.o:send. Then open stands for io.o, read is
// dropped because the entry before it has the same file, and send stands for net.o. Addresses of a
// dropped function fall to the kept symbol before it, since ends are set from the next start.
std::vector<accepted> accepted_symbols() {
  std::unordered_map<std::string, size_t> map_index;
  // emplace keeps the first index when a function name occurs more than once in the map.
  for (size_t i = 0; i < map_entries.size(); ++i) map_index.emplace(map_entries[i].function_name, i);
  std::vector<accepted> out;
  for (long i = 0; i < core.nsyms; ++i) {
    xof_symbol *sym = core.syms[size_t(i)];
    char cls = core_sym_class(sym);
    if (!cls) {
      if (opts.debug & DBG_CORE)
        std::printf("[core_create_function_syms] rejecting: 0x%lx %s\n",
                    (unsigned long)uint32_t(sym->value + (sym->section ? sym->section->vma : 0)),
                    sym->name ? sym->name : "");
      continue;
    }
    const map_entry *m = nullptr;
    if (!map_entries.empty()) {
      auto it = map_index.find(sym->name);
      if (it != map_index.end()) {
        size_t k = it->second;
        if (k != 0 && map_entries[k - 1].file_name == map_entries[k].file_name) continue;
        m = &map_entries[k];
      }
    }
    out.push_back({sym, cls, m});
  }
  return out;
}

profile_symbol sentinel(const char *name, uint32_t addr, uint32_t end) {
  profile_symbol s;
  s.name = name;
  s.addr = addr;
  s.end_addr = end;
  return s;
}

}  // namespace

// The result points into path and is valid only as long as path is.
const char *base_name(const char *path) {
  const char *slash = std::strrchr(path, '/');
  return slash ? slash + 1 : path;
}

// One name gives one object, and that object stays put because the store holds pointers to it.
// Symbols can therefore keep its address, and pattern matching can compare addresses instead of
// names.
source_file *find_or_add_source_file(const std::string &name) {
  auto it = files_by_name.find(name);
  if (it != files_by_name.end()) return it->second;
  file_store.push_back(std::make_unique<source_file>());
  source_file *f = file_store.back().get();
  f->name = name;
  f->next = first_src_file;
  first_src_file = f;
  files_by_name.emplace(name, f);
  return f;
}

// The list runs newest first, so of two files with the same base name the one added last is found.
// A text containing a slash cannot match.
source_file *find_source_file_by_base_name(const std::string &base) {
  for (source_file *f = first_src_file; f; f = f->next)
    if (base == base_name(f->name.c_str())) return f;
  return nullptr;
}

// Fills core but leaves symtab to the core_create functions. The error calls are relied on not to
// return, since the lines after them use the value just tested.
void open_executable(const char *name) {
  // A missing file is the system's error, not the library's.
  if (std::FILE *probe = std::fopen(name, "rb")) {
    std::fclose(probe);
  } else {
    std::perror(name);
    exit_with_cleanup(1);
  }
  core.file = xof_openr(name, nullptr);
  if (!core.file) {
    std::perror(name);
    exit_with_cleanup(1);
  }
  if (!xof_check_format(core.file, xof_format_object)) tallyx_fatal("%s: not in a.out format", name);
  core.text = xof_get_section_by_name(core.file, ".text");
  if (!core.text) core.text = xof_get_section_by_name(core.file, "$CODE$");
  if (!core.text) tallyx_fatal("can't find .text section in %s", name);
  long bound = core.file->target->get_symtab_upper_bound(core.file);
  if (bound < 0) tallyx_fatal("%s: %s", name, xof_error_text(xof_get_error()));
  // The bound is in bytes, hence the division; the added slot leaves a null pointer to spare at
  // the end.
  core.syms.assign(size_t(bound) / sizeof(xof_symbol *) + 1, nullptr);
  core.nsyms = core.file->target->read_symtab(core.file, core.syms.data());
  if (core.nsyms < 0) tallyx_fatal("%s: %s", name, xof_error_text(xof_get_error()));
  // Has to happen before the symbol table is built, because accepted_symbols consults map_entries
  // to rename and drop symbols.
  if (!opts.map_file.empty()) read_map_file(opts.map_file.c_str());
}

void close_executable() {
  if (core.file) xof_close(core.file);
  core = executable{};
  // The cache holds indices into core.syms, so it has to go when core is reset; otherwise the next
  // executable would be searched with the old one's indices.
  code_symbols.clear();
  code_symbols_ready = false;
}

// A failed read is reported and the run goes on with text_bytes empty, so an empty vector here
// means the code cannot be examined.
void read_text_section() {
  uint32_t size = xof_section_size(core.text);
  core.text_bytes.assign(size, 0);
  if (!xof_get_section_contents(core.file, core.text, core.text_bytes.data(), 0, size)) {
    xof_perror("xof_get_section_contents");
    core.text_bytes.clear();
    std::fprintf(stderr, "%s: can't do -c\n", whoami);
  }
}

// Builds the table afresh, with one entry per accepted symbol and up to two sentinels. These cover
// the addresses below and above the code, so that samples falling there still find an entry.
void core_create_function_syms() {
  std::vector<accepted> acc = accepted_symbols();
  if (acc.empty()) tallyx_fatal("file `%s' has no symbols", core.file->filename);
  symtab.entries.clear();
  symtab.entries.reserve(acc.size() + 2);
  uint32_t lowest = 0xffffffff, highest = 0;
  for (const accepted &a : acc) {
    profile_symbol s;
    // Symbol values count from the start of their section, so its base is added. The section
    // cannot be null here, as core_sym_class turns such symbols away.
    s.addr = uint32_t(a.sym->value + a.sym->section->vma);
    if (a.map) {
      s.name = a.map->file_name;
      s.mapped = true;
    } else {
      s.name = a.sym->name;
    }
    const char *f, *fn;
    int line;
    if (get_src_info(s.addr, &f, &fn, &line)) {
      s.file = find_or_add_source_file(f);
      s.line_num = line;
    }
    s.is_func = true;
    s.is_bb_head = true;
    s.is_static = a.cls == 't';
    lowest = std::min(lowest, s.addr);
    uint32_t last = s.addr;
    // The symbol's own length is not known here, so the end of its section serves as the upper
    // edge from which <hicore> starts.
    if (a.sym->section) last = uint32_t(a.sym->section->vma + xof_section_size(a.sym->section) - 1);
    highest = std::max(highest, last);
    // A plain "main" shows that C names have no added underscore, so stripping one would damage
    // real names. The raw name is tested because a mapped symbol carries a file's name by now.
    if (std::strcmp(a.sym->name, "main") == 0) opts.strip_underscore = false;
    if (opts.debug & DBG_CORE)
      std::printf("[core_create_function_syms] %ld %s 0x%lx\n", long(symtab.len()), s.name.c_str(),
                  (unsigned long)s.addr);
    symtab.entries.push_back(std::move(s));
  }
  // The sentinels would wrap round when code starts at 0 or ends at the top.
  if (lowest > 0) symtab.entries.push_back(sentinel("<locore>", 0, lowest - 1));
  if (highest < 0xffffffff) symtab.entries.push_back(sentinel("<hicore>", highest + 1, 0xffffffff));
  symtab_finalize(symtab);
}

// Makes a symbol wherever the file, function or line changes, then adds the function symbols, so
// code without line information is still covered. The section is queried byte by byte, so the cost
// grows with its size.
void core_create_line_syms() {
  core_create_function_syms();
  uint32_t start = uint32_t(core.text->vma);
  uint32_t size = xof_section_size(core.text);
  std::vector<profile_symbol> lines;
  // Held as copies, so the comparison does not depend on how long the library keeps the strings it
  // handed out.
  std::string prev_file, prev_func;
  int prev_line = 0;
  bool have_prev = false;
  uint32_t min_addr = 0xffffffff, max_addr = 0;
  for (uint32_t off = 0; off < size; ++off) {
    uint32_t addr = start + off;
    const char *f, *fn;
    int line;
    if (!get_src_info(addr, &f, &fn, &line)) continue;
    if (have_prev && line == prev_line && prev_func == fn && prev_file == f) continue;
    have_prev = true;
    prev_line = line;
    prev_func = fn;
    prev_file = f;
    profile_symbol s;
    s.name = fn;
    s.file = find_or_add_source_file(f);
    s.line_num = line;
    s.addr = addr;
    // The static mark comes from the enclosing function and is carried on while file and function
    // stay the same, which saves lookups. It matters because symtab_finalize prefers globals at
    // equal addresses: a line symbol marked global would displace its static function.
    if (!lines.empty() && lines.back().file == s.file && lines.back().name == s.name) {
      s.is_static = lines.back().is_static;
    } else if (profile_symbol *fsym = sym_lookup(symtab, addr)) {
      s.is_static = fsym->is_static;
    }
    if (s.name == "main") opts.strip_underscore = false;
    if (opts.debug & DBG_CORE)
      std::printf("[core_create_line_syms] %lu %s 0x%lx\n", (unsigned long)lines.size(), s.name.c_str(),
                  (unsigned long)addr);
    min_addr = std::min(min_addr, addr);
    max_addr = std::max(max_addr, addr);
    lines.push_back(std::move(s));
  }
  if (lines.empty()) return;  // no line information: the function table stands
  // Line symbols can lie outside the range the sentinels left free, so the sentinels are pulled
  // back to make room. If <locore> ended at 0x1fff and the first line symbol is at 0x1000, its end
  // becomes 0xfff.
  if (profile_symbol *lo = sym_lookup(symtab, 0); lo && lo->name == "<locore>" && lo->end_addr >= min_addr)
    lo->end_addr = min_addr - 1;
  if (profile_symbol *hi = sym_lookup(symtab, 0xffffffff); hi && hi->name == "<hicore>" && max_addr >= hi->addr)
    hi->addr = max_addr + 1;
  // The functions are added only now, because the lookups above need symtab as
  // core_create_function_syms left it.
  for (profile_symbol &f : symtab.entries) lines.push_back(f);
  symtab.entries = std::move(lines);
  symtab_finalize(symtab);
}

// Sorts by address, keeps one entry per address, and ends an entry whose end is still 0 just
// before the next one. Ends that are already set are left alone. The work is done in place, with
// kept as the write position, which never passes i.
void symtab_finalize(profile_symtab &tab) {
  if (tab.empty()) return;
  std::vector<profile_symbol> &e = tab.entries;
  std::stable_sort(e.begin(), e.end(), [](const profile_symbol &l, const profile_symbol &r) {
    if (l.addr != r.addr) return l.addr < r.addr;
    if (l.is_func != r.is_func) return l.is_func;
    return !l.is_static && r.is_static;
  });
  size_t kept = 0, removed = 0;
  for (size_t i = 0; i < e.size(); ++i) {
    profile_symbol &src = e[i];
    // At equal addresses a global beats a static, then a function beats a line symbol, then the
    // underscore test on the names decides. If none of these favours the newcomer, the entry
    // already kept stays.
    if (kept > 0 && src.addr == e[kept - 1].addr) {
      profile_symbol &dst = e[kept - 1];
      bool replace = false;
      if (!src.is_static && dst.is_static) {
        replace = true;
      } else if (src.is_static == dst.is_static) {
        if (src.is_func && !dst.is_func) {
          replace = true;
        } else if (src.is_func == dst.is_func) {
          // With "__foo" kept and "_foo" arriving, both begin with an underscore, so the first
          // test fails. The second characters then differ, and "_foo" takes the place.
          if ((char_at(src.name, 0) != '_' && char_at(dst.name, 0) == '_') ||
              (!src.name.empty() && char_at(src.name, 1) != '_' && char_at(dst.name, 1) == '_'))
            replace = true;
        }
      }
      if (opts.debug & (DBG_IDS | DBG_CORE)) {
        const profile_symbol &w = replace ? src : dst, &l = replace ? dst : src;
        std::printf("[symtab_finalize] favor %s@%c%c over %s@%c%c (addr=%lx)\n", w.name.c_str(),
                    w.is_static ? 't' : 'T', w.is_func ? 'F' : 'f', l.name.c_str(), l.is_static ? 't' : 'T',
                    l.is_func ? 'F' : 'f', (unsigned long)src.addr);
      }
      if (replace) dst = std::move(src);
      ++removed;
      continue;
    }
    // An end of 0 means it is not known yet. An entry at 0x100 followed by one at 0x140 gets
    // 0x13f.
    if (kept > 0 && e[kept - 1].end_addr == 0) e[kept - 1].end_addr = src.addr - 1;
    // An entry whose known end lies before its start covers no address and is dropped.
    if (src.end_addr == 0 || src.end_addr >= src.addr) {
      // The test avoids moving an entry onto itself, which could lose its name.
      if (kept != i) e[kept] = std::move(src);
      ++kept;
    }
  }
  // The last entry has no successor to end it, so it runs to the end of the code section, provided
  // an executable is open.
  if (kept > 0 && e[kept - 1].end_addr == 0 && core.text) e[kept - 1].end_addr = text_end();
  e.resize(kept);
  if (opts.debug & (DBG_IDS | DBG_CORE)) {
    std::printf("[symtab_finalize]: removed %d duplicate entries\n", int(removed));
    for (const profile_symbol &s : e)
      std::printf("[symtab_finalize] 0x%lx-0x%lx\t%s\n", (unsigned long)s.addr, (unsigned long)s.end_addr,
                  s.name.c_str());
  }
}

// A binary search, so the table must have been through symtab_finalize. The only candidate is the
// entry with the highest start not above address; an address past its inclusive end lies in a gap
// and gives null. The pointer is good only until the table is changed or sorted again.
profile_symbol *sym_lookup(profile_symtab &tab, uint32_t address) {
  if (tab.empty()) return nullptr;
  auto &e = tab.entries;
  auto it = std::upper_bound(e.begin(), e.end(), address,
                             [](uint32_t a, const profile_symbol &s) { return a < s.addr; });
  if (it == e.begin()) return nullptr;
  --it;
  return address <= it->end_addr ? &*it : nullptr;
}

// Works on a copy, so sym->name keeps the raw form that matching and sorting use. The underscore
// is removed before demangling, and a name that is just "_" keeps it.
std::string display_name(const profile_symbol *sym) {
  std::string name = sym->name;
  if (opts.traditional) return name;
  if (opts.strip_underscore && name.size() > 1 && name[0] == '_') name.erase(0, 1);
  if (opts.demangle) {
    // A null result leaves the name as it is. Otherwise the text is copied and the returned buffer
    // is freed here.
    if (char *d = demangle_name(name.c_str(), DEMANGLE_PARAMS | DEMANGLE_ANSI)) {
      name = d;
      std::free(d);
    }
  }
  return name;
}

// Returns the number of characters written for the name and the source position. The debug extras
// are not counted, so the result falls short of the real width when they are on. An empty name
// prints nothing.
int print_symbol_name(const profile_symbol *sym, std::FILE *out) {
  if (sym->name.empty()) return 0;
  std::string name = display_name(sym);
  int n = std::fprintf(out, "%s", name.c_str());
  if (opts.line_granularity && sym->file) {
    const char *fname = opts.print_path ? sym->file->name.c_str() : base_name(sym->file->name.c_str());
    n += std::fprintf(out, " (%s:%d @ %lx)", fname, sym->line_num, (unsigned long)sym->addr);
  }
  if (opts.debug & DBG_DFN) std::fprintf(out, "{%d} ", sym->top_order);
  if (opts.debug & DBG_PROP) std::fprintf(out, "%4.0f%% ", 100.0 * sym->prop_fract);
  return n;
}

void print_symbol_name_and_index(const profile_symbol *sym, std::FILE *out) {
  print_symbol_name(sym, out);
  if (sym->cyc_num != 0) std::fprintf(out, " <cycle %d>", sym->cyc_num);
  // Square brackets go with an entry whose print_flag is set, parentheses with one that only has a
  // number; an index of 0 prints nothing. The blurb in the flat profile explains these two forms,
  // so they should change together.
  if (sym->index != 0) std::fprintf(out, sym->print_flag ? " [%d]" : " (%d)", sym->index);
}
