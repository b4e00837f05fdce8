// Constructor and symbol sets.  Each set becomes: "." aligned to the
// element size, the set symbol, the element count, the elements, and a
// closing 0.
#include "vork/constructor_sets.h"

#include <algorithm>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <unordered_map>
#include <vector>

#include "vork/expr.h"
#include "vork/messages.h"
#include "xof/reloc.h"
#include "xof/target.h"
#include "xof/xof.h"

namespace vork {

// Gathers elements under their set symbol and later emits each set as a table of data statements.
// ctor_set_add_element finds or creates the set through sets_by_entry, links a new set into
// ctor_sets and appends the element. ctor_build_sets then runs once, sorts the elements if asked,
// and collects the statements in constructor_list by switching current_statement_list for the
// while. Elements must therefore be added before the build; reset_ctor_sets clears the shared
// state for another link.
ctor_set *ctor_sets = nullptr;
statement_list constructor_list = {nullptr, &constructor_list.head};

namespace {

// Sets by their symbol, so a new element finds its set without a scan.
std::unordered_map<xof_link_hash_entry *, ctor_set *> sets_by_entry;
bool sets_built = false;
bool set_header_printed = false;

const char *target_name_of(xof_section *section) {
  if (!section || !section->owner || !section->owner->target) return nullptr;
  return section->owner->target->target_name;
}

// Sorts a set's elements, higher priority first, keeping arrival order
// among equals.
void sort_elements(ctor_set *set) {
  std::vector<ctor_set_element *> elements;
  elements.reserve(set->count);
  for (ctor_set_element *e = set->elements; e; e = e->next) elements.push_back(e);
  std::stable_sort(elements.begin(), elements.end(),
                   [](const ctor_set_element *a, const ctor_set_element *b) {
                     return ctor_priority(a->name) > ctor_priority(b->name);
                   });
  // The vector holds the old order, so each next pointer can be overwritten while relinking.
  // Priorities 100, none and 200 come out as 200, 100, none (-1), and tail ends at the last
  // element so that a later append still works.
  set->tail = &set->elements;
  for (ctor_set_element *e : elements) {
    *set->tail = e;
    set->tail = &e->next;
  }
  *set->tail = nullptr;
}

// The howto of the set's code in the output target or, in a final link,
// in the target of the first element's file; none after a message.
const xof_reloc_howto *set_howto(ctor_set *set) {
  const char *set_name = set->entry->root.string;
  const xof_reloc_howto *howto = xof_reloc_howto_for_code(output_file, set->reloc);
  if (howto) return howto;
  xof_file *other = nullptr;
  // A relocatable link writes the relocation itself into the output, so there only the output
  // target's howto will do. A final link stores plain data and may borrow one from the first
  // element's file.
  if (!xof_link_relocatable(&link_info) && set->elements && set->elements->section)
    other = set->elements->section->owner;
  if (other) {
    howto = xof_reloc_howto_for_code(other, set->reloc);
    if (howto) return howto;
    report_message("%P%X: %s does not support reloc %s for set %s\n", other->target->target_name,
                   xof_reloc_code_name(set->reloc), set_name);
    return nullptr;
  }
  report_message("%P%X: %s does not support reloc %s for set %s\n",
                 output_file->target->target_name, xof_reloc_code_name(set->reloc), set_name);
  return nullptr;
}

int data_keyword(const xof_reloc_howto *howto, const char *set_name) {
  switch (xof_get_reloc_size(howto)) {
    case 1:
      return BYTE;
    case 2:
      return SHORT;
    case 4:
      return LONG;
    case 8:
      return howto->overflow_rule == ovf_signed ? SQUAD : QUAD;
    default:
      report_message("%P%X: Unsupported size %d for set %s\n", int(xof_get_reloc_size(howto)),
                     set_name);
      return LONG;
  }
}

uint32_t keyword_size(int keyword) {
  switch (keyword) {
    case BYTE:
      return 1;
    case SHORT:
      return 2;
    case QUAD:
    case SQUAD:
      return 8;
    default:
      return 4;
  }
}

void map_set_line(const char *set_name, const ctor_set_element *e) {
  if (!set_header_printed) {
    map_message("\nSet                 Symbol\n\n");
    set_header_printed = true;
  }
  map_message("%s", set_name);
  size_t column = std::strlen(set_name);
  // A name of 18 columns still leaves two spaces before the symbol; from 19 on the name gets a
  // line to itself and the padding restarts at column 0.
  if (column >= 19) {
    map_newline();
    column = 0;
  }
  for (; column < 20; ++column) map_space();
  if (e->name)
    map_message("%T\n", e->name);
  else
    map_message("%G\n", e->section ? e->section->owner : nullptr, e->section,
                unsigned(e->value));
}

void build_set(ctor_set *set) {
  const char *set_name = set->entry->root.string;
  const xof_reloc_howto *howto = set_howto(set);
  if (!howto) return;
  int keyword = data_keyword(howto, set_name);
  bool relocatable = xof_link_relocatable(&link_info);
  // Alignment comes before the symbol, so the symbol names the aligned count word. With three
  // 4-byte elements the table is the count 3, three values and a 0, 20 bytes in all.
  lang_add_assignment(expr_assign('=', ".", expr_unary(ALIGN_K, expr_int(keyword_size(keyword)))));
  lang_add_assignment(expr_assign('=', set_name, expr_name(NAME, ".")));
  lang_add_data_statement(keyword, expr_int(set->count));
  for (ctor_set_element *e = set->elements; e; e = e->next) {
    if (map_stream) map_set_line(set_name, e);
    if (e->section && !xof_is_abs_section(e->section)) e->section->flags |= SEC_KEEP;
    // With -r an element stays a relocation for a later link to resolve; otherwise its address is
    // stored as data.
    if (relocatable)
      lang_add_reloc_statement(set->reloc, howto, e->section, e->name,
                               expr_int(uint32_t(e->value)));
    else
      lang_add_data_statement(keyword, expr_section_relative(e->section, uint32_t(e->value)));
  }
  lang_add_data_statement(keyword, expr_int(0));
}

}  // namespace

void ctor_set_add_element(xof_link_hash_entry *entry, xof_reloc_code reloc, const char *name,
                          xof_section *section, xof_vma value) {
  ctor_set *&slot = sets_by_entry[entry];
  if (!slot) {
    auto *set = static_cast<ctor_set *>(statement_alloc(sizeof(ctor_set)));
    *set = {ctor_sets, entry, reloc, 0, nullptr, nullptr};
    // tail points into the set itself, so it can be filled only once the set is in place. From
    // then on appending needs no special case for an empty list.
    set->tail = &set->elements;
    ctor_sets = set;
    slot = set;
  } else {
    ctor_set *set = slot;
    // A mismatched element is reported and dropped, leaving the set as it was.
    if (set->reloc != reloc) {
      report_message("%P%X: Different relocs used in set %s\n", entry->root.string);
      return;
    }
    if (set->elements) {
      // The new element is compared with the first one only, and an element without a known target
      // passes.
      const char *first = target_name_of(set->elements->section);
      const char *added = target_name_of(section);
      if (first && added && std::strcmp(first, added) != 0) {
        report_message("%P%X: Different object file formats composing set %s\n",
                       entry->root.string);
        return;
      }
    }
  }
  ctor_set *set = slot;
  auto *e = static_cast<ctor_set_element *>(statement_alloc(sizeof(ctor_set_element)));
  *e = {nullptr, name ? statement_strdup(name) : nullptr, section, value};
  *set->tail = e;
  set->tail = &e->next;
  ++set->count;
}

int ctor_priority(const char *name) {
  if (!name) return -1;
  while (*name == '_') ++name;
  if (std::strncmp(name, "GLOBAL_", 7) != 0) return -1;
  name += 7;
  // Each character is checked before the next is read: the name may end.
  if (name[0] == '\0' || name[1] == '\0' || name[2] == '\0') return -1;
  if (name[0] != name[2] || (name[1] != 'I' && name[1] != 'D')) return -1;
  if (name[3] < '0' || name[3] > '9') return -1;
  long priority = std::strtol(name + 3, nullptr, 10);
  return priority > INT_MAX ? INT_MAX : int(priority);
}

void ctor_build_sets() {
  if (sets_built) return;
  sets_built = true;
  if (settings.sort_constructors)
    for (ctor_set *set = ctor_sets; set; set = set->next) sort_elements(set);
  statement_list *kept = current_statement_list;
  statement_list_init(&constructor_list);
  current_statement_list = &constructor_list;
  for (ctor_set *set = ctor_sets; set; set = set->next) {
    xof_link_hash_type type = set->entry->type;
    // A set symbol that already has a definition keeps it; building the table would define it a
    // second time.
    if (type == lh_defined || type == lh_weak_defined) continue;
    build_set(set);
  }
  current_statement_list = kept;
}

void reset_ctor_sets() {
  ctor_sets = nullptr;
  sets_by_entry.clear();
  sets_built = false;
  set_header_printed = false;
  statement_list_init(&constructor_list);
}

}  // namespace vork
