// The cross-reference table of --cref and the NOCROSSREFS check.
#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <string>
#include <unordered_map>
#include <vector>

#include "vork/messages.h"
#include "vork/parser.h"
#include "vork/stages.h"
#include "vork/statements.h"
#include "xof/section.h"
#include "xof/symbol.h"
#include "xof/target.h"
#include "xof/xof.h"

namespace vork {

namespace {

// Records which files define or use each symbol, prints that as a table, and checks relocations
// against the NOCROSSREFS lists. cref_add fills cref_entries, with cref_index giving a name's
// position, and print_cross_reference_table sorts and prints what was gathered.
// check_no_cross_refs instead reads the relocations of the input files, but does nothing unless
// cref_add has run, as both depend on table_made. Output sections must be assigned before printing
// or checking, since both look at output_section.
enum : uint8_t { ref_defined = 1, ref_common = 2, ref_undefined = 4 };

struct cref_ref {
  xof_file *file;
  uint8_t flags;
};

struct cref_entry {
  std::string name;
  // Newest file first; a file's uses arrive together, so the newest is
  // the one to test.
  std::vector<cref_ref> refs;  // stored oldest first, printed newest first
};

bool table_made = false;
// Holds positions rather than pointers, because cref_entries moves its elements when it grows.
std::unordered_map<std::string, size_t> cref_index;
std::vector<cref_entry> cref_entries;

}  // namespace

void cref_add(const char *name, xof_file *file, xof_section *section, uint32_t) {
  table_made = true;
  // The current size is the position a new entry is about to get, so the push_back must follow at
  // once. For a known name try_emplace leaves the stored position alone.
  auto [it, fresh] = cref_index.try_emplace(name, cref_entries.size());
  if (fresh) cref_entries.push_back({name, {}});
  cref_entry &e = cref_entries[it->second];
  cref_ref *ref = nullptr;
  if (!e.refs.empty() && e.refs.back().file == file) {
    ref = &e.refs.back();
  } else {
    for (cref_ref &r : e.refs)
      if (r.file == file) ref = &r;
    if (!ref) {
      e.refs.push_back({file, 0});
      ref = &e.refs.back();
    }
  }
  // Flags add up: a file that both uses and defines a symbol ends with 4 | 1 = 5 and is printed
  // among the definers, which come first.
  if (xof_is_und_section(section))
    ref->flags |= ref_undefined;
  else if (xof_is_com_section(section))
    ref->flags |= ref_common;
  else
    ref->flags |= ref_defined;
}

void print_cross_reference_table(FILE *stream) {
  std::fprintf(stream, "\nCross Reference Table\n\n");
  std::fprintf(stream, "%-50s%s", "Symbol", "File\n");
  if (!table_made) {
    std::fprintf(stream, "No symbols\n");
    return;
  }
  struct row {
    std::string demangled;
    cref_entry *entry;
  };
  std::vector<row> rows;
  rows.reserve(cref_entries.size());
  for (cref_entry &e : cref_entries) {
    char *d = demangle_for_message(e.name.c_str());
    rows.push_back({d ? d : e.name, &e});
    std::free(d);
  }
  std::stable_sort(rows.begin(), rows.end(),
                   [](const row &a, const row &b) { return a.demangled < b.demangled; });
  for (const row &r : rows) {
    cref_entry &e = *r.entry;
    // The lookup takes the raw name, not the demangled one. A missing symbol is reported but still
    // printed, while one defined in a section without an output section is left out.
    xof_link_hash_entry *h =
        xof_link_hash_lookup(link_info.hash, e.name.c_str(), false, false, true);
    if (!h)
      report_message("%P: symbol `%T' missing from main hash table\n", e.name.c_str());
    else if ((h->type == lh_defined || h->type == lh_weak_defined) &&
             !h->u.def.section->output_section)
      continue;
    std::string line = r.demangled + " ";
    // The first file line starts with the name and later ones with blanks. For `main` the line is
    // 5 columns with its space, so 45 spaces follow; a name of 49 or more characters gets just the
    // one space.
    size_t column = line.size();
    auto print_file = [&](const cref_ref &ref) {
      std::fputs(line.c_str(), stream);
      for (; column < 50; ++column) std::fputc(' ', stream);
      file_message(stream, "%B\n", ref.file);
      line.clear();
      column = 0;
    };
    for (auto it = e.refs.rbegin(); it != e.refs.rend(); ++it)
      if (it->flags & ref_defined) print_file(*it);
    for (auto it = e.refs.rbegin(); it != e.refs.rend(); ++it)
      if (!(it->flags & ref_defined)) print_file(*it);
  }
}

namespace {

// The NOCROSSREFS list holding an output section name, or none.
nocrossref_list *list_naming(const char *name) {
  for (nocrossref_list *list : nocrossref_lists)
    for (nocrossref_list *n = list; n; n = n->next)
      if (std::strcmp(n->name, name) == 0) return list;
  return nullptr;
}

bool list_holds(nocrossref_list *list, const char *name) {
  for (nocrossref_list *n = list; n; n = n->next)
    if (std::strcmp(n->name, name) == 0) return true;
  return false;
}

// Where a relocation's symbol is defined: a section of some input.
xof_section *defining_section(xof_symbol *sym) {
  // Section symbols are tested first, so one that is also marked local still yields its section.
  // Other local symbols give none, and a global one counts only when the link hash has it defined.
  if (sym->flags & SYM_SECTION_SYM) return sym->section;
  if (sym->flags & SYM_LOCAL) return nullptr;
  xof_link_hash_entry *h = xof_link_hash_lookup(link_info.hash, sym->name, false, false, true);
  if (!h || (h->type != lh_defined && h->type != lh_weak_defined)) return nullptr;
  return h->u.def.section;
}

void check_file(input_file_statement *entry) {
  xof_file *file = entry->the_file;
  if (!file || file->format != xof_format_object) return;
  bool wanted = false;
  // A cheap look at the section names spares reading the symbols and relocations of a file that no
  // list concerns.
  for (xof_section *s = file->sections; s && !wanted; s = s->next)
    if (s->output_section && !xof_is_abs_section(s->output_section) &&
        list_naming(s->output_section->name))
      wanted = true;
  if (!wanted) return;
  // Each file's symbols and relocations are read once.
  long bound = file->target->get_symtab_upper_bound(file);
  if (bound < 0) report_message("%B%F: could not read symbols; %E\n", file);
  // The bound is in bytes: 40 with 8-byte pointers gives 5 slots, plus one so that the array is
  // never empty.
  std::vector<xof_symbol *> symbols(size_t(bound) / sizeof(xof_symbol *) + 1);
  if (file->target->read_symtab(file, symbols.data()) < 0)
    report_message("%B%F: could not read symbols: %E\n", file);
  for (xof_section *s = file->sections; s; s = s->next) {
    if (!s->output_section || xof_is_abs_section(s->output_section)) continue;
    nocrossref_list *list = list_naming(s->output_section->name);
    if (!list) continue;
    long rbound = xof_get_reloc_upper_bound(file, s);
    if (rbound < 0) report_message("%B%F: could not read relocs: %E\n", file);
    if (rbound == 0) continue;
    std::vector<xof_reloc *> relocs(size_t(rbound) / sizeof(xof_reloc *) + 1);
    long count = xof_read_relocs(file, s, relocs.data(), symbols.data());
    if (count < 0) report_message("%B%F: could not read relocs: %E\n", file);
    for (long i = 0; i < count && relocs[size_t(i)]; ++i) {
      xof_reloc *r = relocs[size_t(i)];
      if (!r->sym_ptr_ptr || !*r->sym_ptr_ptr) continue;
      xof_symbol *sym = *r->sym_ptr_ptr;
      xof_section *def = defining_section(sym);
      if (!def || !def->output_section || xof_is_abs_section(def->output_section)) continue;
      const char *from = s->output_section->name, *to = def->output_section->name;
      // With .text and .data on one list, a relocation in .text against a symbol in .data is
      // reported. One within .text, or against a .bss that is not listed, passes.
      if (std::strcmp(from, to) == 0 || !list_holds(list, to)) continue;
      report_message("%X%C: prohibited cross reference from %s to `%T' in %s\n", file, s,
                     r->address, from, sym->name, to);
    }
  }
}

}  // namespace

void check_no_cross_refs() {
  if (!table_made) return;
  for (input_file_statement *f = file_chain.head; f; f = f->file_chain_next) check_file(f);
}

}  // namespace vork
