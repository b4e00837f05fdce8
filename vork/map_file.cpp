// The map file's memory configuration and statement tree: every output
// section, input section, symbol, assignment, data item and pad with its
// address and size.  The parts written during the link (archive members,
// sets, commons) come from the callbacks, constructor_sets.cpp and the common
// allocation.
#include <cstdio>
#include <cstring>
#include <string>
#include <unordered_map>
#include <vector>

#include "vork/constructor_sets.h"
#include "vork/expr.h"
#include "vork/messages.h"
#include "vork/stages.h"
#include "vork/statements.h"
#include "xof/reloc.h"
#include "xof/section.h"
#include "xof/xof.h"

namespace vork {

namespace {

// Addresses start in this column.
constexpr size_t name_column = 16;

// The address the map believes "." has.
uint32_t print_dot = 0;

// The defined symbols of each input section, in the hash table's walk
// order: one walk for the whole map.
std::unordered_map<const xof_section *, std::vector<xof_link_hash_entry *>> section_symbols;

// Files a symbol under the input section that defines it, so print_input_section finds its symbols
// with one lookup instead of walking the hash table again. Entries of other types, and definitions
// without a section, are left out and get no address line under a section.
bool gather_symbol(xof_link_hash_entry *h, void *) {
  if ((h->type == lh_defined || h->type == lh_weak_defined) && h->u.def.section)
    section_symbols[h->u.def.section].push_back(h);
  return true;
}

// The column is the caller's own count of what it has printed on the line; nothing here tracks the
// output. A column at or past the target adds no space, which is why long names get a line break
// first.
void pad_to(size_t column, size_t target) {
  for (; column < target; ++column) map_space();
}

// Declared early because the printers are mutually recursive: output sections, wildcards and
// groups hand their children back to it.
void print_list(statement_header *s, output_section_statement *os);

// Writes the pattern in storage order with no separators, so the bytes 90 and 0f come out as 900f.
// The buffer holds two digits and the terminator.
void print_fill_bytes(const fill_pattern *fill) {
  for (uint32_t i = 0; i < fill->size; ++i) {
    char byte[4];
    std::snprintf(byte, sizeof byte, "%02x", fill->data[i]);
    map_message("%s", byte);
  }
}

// The absolute output section gets no heading, but its children are still printed. An output
// section statement without a section shows its bare name and leaves print_dot as it was.
void print_output_section(output_section_statement *os) {
  if (os != absolute_output_section) {
    map_message("\n%s", os->name);
    if (xof_section *s = os->section) {
      // This has to come before the children are printed, since assignments among them are
      // evaluated against print_dot.
      print_dot = uint32_t(s->vma);
      size_t length = std::strlen(os->name);
      // A 14-character name leaves two spaces before the address. From 15 characters on, the
      // address moves to the next line and still starts in column 16.
      if (length >= name_column - 1) {
        map_newline();
        length = 0;
      }
      pad_to(length, name_column);
      map_message("0x%V %W", unsigned(s->vma), unsigned(s->raw_size));
      if (os->load_base)
        map_message(" load address 0x%V",
                    unsigned(expr_get_abs_int(os->load_base, 0, "load base", phase_final)));
    }
    map_newline();
  }
  print_list(os->children.head, os);
}

// Evaluates the expression again at the point the walk has reached, so the result depends on
// print_dot having been kept up to date by the statements printed before it.
void print_assignment(assignment_statement *a, output_section_statement *os) {
  pad_to(0, name_column);
  expression_node *tree = a->exp;
  // For these classes the value shown is that of the right-hand side; other trees are folded
  // whole.
  bool has_target = tree->cls == etree_assign || tree->cls == etree_provide ||
                    tree->cls == etree_provided;
  expression_value v = {0, nullptr, nullptr, false};
  // A PROVIDE that never defined its symbol has no value to show.
  if (tree->cls != etree_provide) {
    // The fold gets a local copy to write to, so print_dot changes only through the explicit test
    // on the target below.
    uint32_t newdot = print_dot;
    v = expr_fold(has_target ? tree->u.assign.src : tree, os, phase_final, print_dot, &newdot);
  }
  if (v.valid) {
    // The folded value is relative to its section: 0x10 in an output section at 0x8000 shows as
    // 0x00008010. Without a section it is used as it stands.
    uint32_t value = v.value + (v.section && v.section->section
                                    ? uint32_t(v.section->section->vma) : 0);
    map_message("0x%V", value);
    // Later statements in the walk must see the moved location counter.
    if (has_target && std::strcmp(tree->u.assign.dst, ".") == 0) print_dot = value;
  } else {
    // Padded to ten characters, the width of "0x" plus eight digits, so the expression starts in
    // column 42 whether or not there is a value.
    map_message("*undef*   ");
  }
  pad_to(0, name_column);
  expr_print_tree(tree);
  map_newline();
}

void print_wildcard(wildcard_statement *w, output_section_statement *os) {
  map_space();
  if (w->filenames_sorted) map_message("SORT(");
  map_message("%s", w->filename ? w->filename : "*");
  if (w->filenames_sorted) map_message(")");
  map_message("(");
  for (wildcard_list *p = w->section_list; p; p = p->next) {
    if (p->spec.sorted) map_message("SORT(");
    if (name_list *ex = p->spec.exclude_name_list) {
      map_message("EXCLUDE_FILE(%s", ex->name);
      for (ex = ex->next; ex; ex = ex->next) map_message(" %s", ex->name);
      map_message(") ");
    }
    map_message("%s", p->spec.name ? p->spec.name : "*");
    if (p->spec.sorted) map_message(")");
    if (p->next) map_space();
  }
  map_message(")\n");
  print_list(w->children.head, os);
}

// Sections of size zero are skipped along with their symbols and do not move print_dot.
void print_input_section(input_section_statement *is) {
  xof_section *s = is->section;
  // A nonzero cooked size wins over the raw size; zero there means that no separate size was
  // recorded.
  uint32_t size = uint32_t(s->cooked_size ? s->cooked_size : s->raw_size);
  if (size == 0) return;
  map_message(" %s", s->name);
  xof_section *out = s->output_section;
  if (!out) return;
  // The count includes the leading space, so the line breaks at a 14-character name here, one
  // shorter than for an output section.
  size_t length = std::strlen(s->name) + 1;
  if (length > name_column - 2) {
    map_newline();
    length = 0;
  }
  pad_to(length, name_column);
  uint32_t address = uint32_t(out->vma + s->output_offset);
  map_message("0x%V %W %B\n", address, size, s->owner);
  if (s->cooked_size != 0 && s->cooked_size != s->raw_size) {
    // Column 27 is just past the address and the space after it, which puts the old size directly
    // under the current one.
    pad_to(0, name_column + 11);
    map_message("%W (size before relaxing)\n", unsigned(s->raw_size));
  }
  // Uses the table lang_print_map filled before the walk. Symbols appear in hash table order, not
  // sorted by address.
  auto found = section_symbols.find(s);
  if (found != section_symbols.end())
    for (xof_link_hash_entry *h : found->second) {
      pad_to(0, name_column);
      // A symbol's value is relative to its input section, so both the section's offset and the
      // output address are added. Value 4 at offset 0x20 in a section at 0x1000 gives 0x00001024.
      map_message("0x%V   ", unsigned(h->u.def.value + s->output_offset + out->vma));
      map_message("             %T\n", h->root.string);
    }
  print_dot = address + size;
}

// The offset counts from the start of the output section; with no output section it is shown as
// the address itself. print_dot ends up just past the item.
void print_data(data_statement *d) {
  pad_to(0, name_column);
  uint32_t address = d->output_offset + (d->output_section ? uint32_t(d->output_section->vma) : 0);
  uint32_t size;
  const char *keyword;
  switch (d->type) {
    case BYTE: size = 1; keyword = "BYTE"; break;
    case SHORT: size = 2; keyword = "SHORT"; break;
    case LONG: size = 4; keyword = "LONG"; break;
    case QUAD: size = 8; keyword = "QUAD"; break;
    case SQUAD: size = 8; keyword = "SQUAD"; break;
    // Size and keyword have no value for another type, so the walk must not continue from here.
    default: VORK_ABORT();
  }
  map_message("0x%V %W %s 0x%v", address, size, keyword, unsigned(d->value));
  // A plain number would only repeat the value just printed; other expressions are shown as
  // written in the script.
  if (d->exp->cls != etree_value) {
    map_space();
    expr_print_tree(d->exp);
  }
  map_newline();
  print_dot = address + size;
}

// The relocation type decides how many bytes the statement covers, and print_dot advances by that
// amount. The target is the symbol name if there is one, otherwise the section's name, so one of
// the two must be set.
void print_reloc(reloc_statement *r) {
  pad_to(0, name_column);
  uint32_t address = r->output_offset + (r->output_section ? uint32_t(r->output_section->vma) : 0);
  uint32_t size = xof_get_reloc_size(r->howto);
  map_message("0x%V %W RELOC %s ", address, size, r->howto->name);
  map_message("%s+", r->name ? r->name : r->section->name);
  expr_print_tree(r->addend_exp);
  map_newline();
  print_dot = address + size;
}

void print_padding(padding_statement *p) {
  map_message(" *fill*");
  // The label printed above is seven characters long, counting its leading space.
  pad_to(7, name_column);
  uint32_t address = p->output_offset + (p->output_section ? uint32_t(p->output_section->vma) : 0);
  map_message("0x%V %W ", address, p->size);
  if (p->fill) print_fill_bytes(p->fill);
  map_newline();
  print_dot = address + p->size;
}

// Picks the printer by kind. The casts rely on each statement type beginning with its
// statement_header. The output section is passed down because assignments are folded relative to
// it.
void print_statement(statement_header *s, output_section_statement *os) {
  switch (s->kind) {
    case output_section_statement_kind:
      print_output_section(reinterpret_cast<output_section_statement *>(s));
      break;
    case assignment_statement_kind:
      print_assignment(reinterpret_cast<assignment_statement *>(s), os);
      break;
    case input_file_statement_kind: {
      auto *f = reinterpret_cast<input_file_statement *>(s);
      if (f->filename) map_message("LOAD %s\n", f->filename);
      break;
    }
    case address_statement_kind: {
      auto *a = reinterpret_cast<address_statement *>(s);
      map_message("Address of section %s set to ", a->section_name);
      expr_print_tree(a->address);
      map_newline();
      break;
    }
    case wildcard_statement_kind:
      print_wildcard(reinterpret_cast<wildcard_statement *>(s), os);
      break;
    case input_section_statement_kind:
      print_input_section(reinterpret_cast<input_section_statement *>(s));
      break;
    case object_symbols_statement_kind:
      map_message(" CREATE_OBJECT_SYMBOLS\n");
      break;
    case fill_statement_kind:
      map_message(" FILL mask 0x");
      print_fill_bytes(reinterpret_cast<fill_statement *>(s)->fill);
      map_newline();
      break;
    case data_statement_kind:
      print_data(reinterpret_cast<data_statement *>(s));
      break;
    case reloc_statement_kind:
      print_reloc(reinterpret_cast<reloc_statement *>(s));
      break;
    case target_statement_kind:
      map_message("TARGET(%s)\n", reinterpret_cast<target_statement *>(s)->target);
      break;
    case output_statement_kind:
      map_message("OUTPUT(%s", reinterpret_cast<output_statement *>(s)->name);
      if (settings.output_target) map_message(" %s", settings.output_target);
      map_message(")\n");
      break;
    case padding_statement_kind:
      print_padding(reinterpret_cast<padding_statement *>(s));
      break;
    case group_statement_kind:
      map_message("START GROUP\n");
      print_list(reinterpret_cast<group_statement *>(s)->children.head, os);
      map_message("END GROUP\n");
      break;
    case constructors_statement_kind:
      // The constructor statements live in a global list, not under this statement; when it is
      // empty, not even the heading is printed.
      if (!constructor_list.head) break;
      map_message(settings.sort_constructors ? " SORT (CONSTRUCTORS)\n" : " CONSTRUCTORS\n");
      print_list(constructor_list.head, os);
      break;
    default:
      // The kind goes into the map before the internal error ends the link, so the map shows which
      // value had no printer.
      map_message("Fail with %d\n", int(s->kind));
      VORK_INTERNAL_ERROR();
  }
}

void print_list(statement_header *s, output_section_statement *os) {
  for (; s; s = s->next) print_statement(s, os);
}

// The gaps match the headings from lang_print_map: ten characters of address and nine spaces fill
// the 18-wide column and its separator. A name longer than 16 characters pushes the rest to the
// right.
void print_region(const memory_region *r) {
  map_message("%s", r->name);
  pad_to(std::strlen(r->name), 16);
  map_space();
  map_message("0x%V         0x%V", r->origin, r->length);
  if (r->flags || r->not_flags) {
    map_message("        ");
    static const struct {
      uint32_t flag;
      char letter;
    } letters[] = {{SEC_ALLOC, 'a'}, {SEC_CODE, 'x'}, {SEC_READONLY, 'r'},
                   {SEC_DATA, 'w'}, {SEC_LOAD, 'l'}};
    // Letters follow the table's order, not the script's: code plus read-only gives "xr". Bits
    // without an entry are dropped.
    auto letters_of = [](uint32_t flags) {
      std::string text;
      for (const auto &l : letters)
        if (flags & l.flag) text += l.letter;
      return text;
    };
    if (r->flags) map_message(" %s", letters_of(r->flags).c_str());
    if (r->not_flags) map_message(" !%s", letters_of(r->not_flags).c_str());
  }
  map_newline();
}

}  // namespace

// Prints the regions first, then walks the statement tree once from top to bottom. The order
// matters, because print_dot is carried from statement to statement.
void lang_print_map() {
  map_message("\nMemory Configuration\n\n");
  char header[80];
  // Formatted with snprintf because the message formatter has no field widths.
  std::snprintf(header, sizeof header, "%-16s %-18s %-18s %s\n", "Name", "Origin", "Length",
                "Attributes");
  map_message("%s", header);
  for (memory_region *r = memory_region_list; r; r = r->next) print_region(r);
  map_message("\nLinker script and memory map\n\n");
  section_symbols.clear();
  // The symbols must be gathered before the tree is printed, or the input sections would list
  // none.
  xof_link_hash_for_each(link_info.hash, gather_symbol, nullptr);
  print_dot = 0;
  print_list(statement_list_main.head, absolute_output_section);
  // Drops the section and symbol pointers once the map is done.
  section_symbols.clear();
}

}  // namespace vork
