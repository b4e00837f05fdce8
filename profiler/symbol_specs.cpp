// Symbol specifications ("file:function", "file:line", "from/to") turned
// into the selection tables the reports consult.
#include <cctype>
#include <cstdlib>
#include <cstring>

#include "profiler/tallyx.h"

// Turns textual symbol patterns into address tables and tells the reports whether a symbol or an
// arc is selected. add_symbol_spec collects the texts, sym_id_parse matches them against symtab
// and fills syms_tables, and the query functions then look addresses up there. sym_id_parse
// therefore has to run after the symbols and source files exist and before the first query. A spec
// with a slash filters arcs: its left matches go into the table of its kind and get arcs to its
// right matches in arc_targets.
profile_symtab syms_tables[NUM_TABLES];

namespace {

const char *const TABLE_NAMES[NUM_TABLES] = {
    "INCL_GRAPH", "EXCL_GRAPH", "INCL_ARCS", "EXCL_ARCS", "INCL_FLAT", "EXCL_FLAT",
    "INCL_TIME",  "EXCL_TIME",  "INCL_ANNO", "EXCL_ANNO", "INCL_EXEC", "EXCL_EXEC",
};

// A file name no symbol has: a pattern naming an unknown file matches nothing.
source_file non_existent_file;

// One side of a spec; a file, name or line left at its default matches anything. prev_match and
// entry follow the run of symbols being extended during the walk.
struct pattern {
  source_file *file = nullptr;
  std::string name;
  int line = 0;
  const profile_symbol *prev_match = nullptr;
  size_t entry = 0;
  std::vector<size_t> chain;  // indices of the entries made for this pattern
};

struct symbol_spec {
  std::string text;
  int kind;
  bool has_right = false;
  pattern left, right;
};

// Newest first, as the list is walked.
std::vector<symbol_spec> specs;
profile_symtab arc_targets;

void parse_side(const std::string &text, pattern &p) {
  p = pattern{};
  std::string rest;
  size_t colon = text.rfind(':');
  if (colon != std::string::npos) {
    std::string file = text.substr(0, colon);
    if (!file.empty()) {
      p.file = find_source_file_by_base_name(file);
      if (!p.file) p.file = &non_existent_file;
    }
    rest = text.substr(colon + 1);
    if (rest.empty()) return;
  } else {
    if (text.empty()) return;
    if (text.find('.') != std::string::npos) {
      p.file = find_source_file_by_base_name(text);
      if (!p.file) p.file = &non_existent_file;
      return;
    }
    rest = text;
  }
  if (std::isdigit(static_cast<unsigned char>(rest[0])))
    p.line = std::atoi(rest.c_str());
  else
    p.name = rest;
}

void print_side(const pattern &p) {
  std::printf("%s:", p.file ? p.file->name.c_str() : "*");
  if (!p.name.empty())
    std::printf("%s", p.name.c_str());
  else if (p.line)
    std::printf("%d", p.line);
  else
    std::printf("*");
}

void parse_id(symbol_spec &s) {
  if (opts.debug & DBG_IDS) std::printf("[parse_id] %s -> ", s.text.c_str());
  std::string text = s.text;
  // The first slash splits the spec, so a file has to be given by its base name and not by a path.
  size_t slash = text.find('/');
  if (slash != std::string::npos) {
    parse_side(text.substr(slash + 1), s.right);
    s.has_right = true;
    text.resize(slash);
  }
  parse_side(text, s.left);
  if (opts.debug & DBG_IDS) {
    print_side(s.left);
    if (s.has_right) {
      std::printf("/");
      print_side(s.right);
    }
    std::printf("\n");
  }
}

// Files are compared by address, which works because find_or_add_source_file keeps one object per
// name. With underscore stripping on, the pattern "run" also accepts the symbol "_run".
bool matches(const pattern &p, const profile_symbol &sym) {
  if (p.file && p.file != sym.file) return false;
  if (p.line && p.line != sym.line_num) return false;
  if (p.name.empty() || p.name == sym.name) return true;
  return opts.strip_underscore && !sym.name.empty() && sym.name[0] == '_' && p.name == sym.name.c_str() + 1;
}

// Consecutive matching symbols make one entry that spans them all.
void extend_match(pattern &p, const profile_symbol &sym, profile_symtab &tab) {
  // Relies on symbols being visited in table order while symtab.entries stays in place. If symbols
  // 4, 5 and 9 match, 4 and 5 share an entry and 9 starts a new one.
  if (p.prev_match == nullptr || p.prev_match + 1 != &sym) {
    p.entry = tab.entries.size();
    tab.entries.push_back(sym);
    profile_symbol &e = tab.entries.back();
    // The copied symbol's own arc lists are cut off, so that only filter arcs hang on the entry.
    e.parents = e.children = nullptr;
    // An index is kept and not a pointer, since a later push_back can move the entries.
    p.chain.push_back(p.entry);
  }
  tab.entries[p.entry].end_addr = sym.end_addr;
  p.prev_match = &sym;
}

}  // namespace

void add_symbol_spec(const char *text, int kind) {
  symbol_spec s;
  s.text = text;
  s.kind = kind;
  specs.insert(specs.begin(), std::move(s));
}

void reset_symbol_specs() {
  specs.clear();
  for (profile_symtab &t : syms_tables) t.entries.clear();
  arc_targets.entries.clear();
}

// The order of the three steps matters: arcs are added once the tables have stopped growing, and
// before symtab_finalize reorders the entries and makes the stored indices useless.
void sym_id_parse() {
  for (symbol_spec &s : specs) parse_id(s);
  for (const profile_symbol &sym : symtab.entries)
    for (symbol_spec &s : specs) {
      if (matches(s.left, sym)) extend_match(s.left, sym, syms_tables[s.kind]);
      if (s.has_right && matches(s.right, sym)) extend_match(s.right, sym, arc_targets);
    }
  // The arc filters hang on the table entries; the targets table is never
  // sorted, so the arcs' child pointers stay good.
  for (symbol_spec &s : specs) {
    if (!s.has_right) continue;
    for (size_t l : s.left.chain)
      for (size_t r : s.right.chain) {
        profile_symbol *from = &syms_tables[s.kind].entries[l], *to = &arc_targets.entries[r];
        if (opts.debug & DBG_IDS)
          std::printf("[sym_id_parse]: arc %s:%s(%lx-%lx) -> %s:%s(%lx-%lx) to %s\n",
                      from->file ? from->file->name.c_str() : "*", from->name.c_str(), (unsigned long)from->addr,
                      (unsigned long)from->end_addr, to->file ? to->file->name.c_str() : "*", to->name.c_str(),
                      (unsigned long)to->addr, (unsigned long)to->end_addr, TABLE_NAMES[s.kind]);
        arc_add(from, to, 0, false);
      }
  }
  for (int k = 0; k < NUM_TABLES; ++k) {
    if (opts.debug & DBG_IDS) std::printf("[sym_id_parse] syms[%s]:\n", TABLE_NAMES[k]);
    symtab_finalize(syms_tables[k]);
  }
}

bool table_has(int kind, uint32_t address) { return sym_lookup(syms_tables[kind], address) != nullptr; }

// A hit in the include table wins even over an exclusion. If the include table is empty,
// everything outside the exclude table passes; if it is not, a symbol outside it fails.
bool selected(int incl, int excl, const profile_symbol *sym) {
  if (table_has(incl, sym->addr)) return true;
  return syms_tables[incl].empty() && !table_has(excl, sym->addr);
}

// An entry can span several symbols, so the parent is tested against its whole range. The search
// goes on past a fitting entry that has no arc to the child.
bool arc_is_selected(int kind, profile_symbol *parent, profile_symbol *child) {
  for (profile_symbol &e : syms_tables[kind].entries)
    if (e.addr <= parent->addr && e.end_addr >= parent->addr && arc_lookup(&e, child)) return true;
  return false;
}
