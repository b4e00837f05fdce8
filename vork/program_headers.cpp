// PHDRS and OVERLAY: program-header requests handed to the output file, and
// overlays built from ordinary output sections and assignments.
#include <cctype>
#include <cstring>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "vork/expr.h"
#include "vork/messages.h"
#include "vork/script_ops.h"
#include "xof/section.h"
#include "xof/xof.h"

namespace vork {

std::vector<phdr_spec> phdr_specs;

namespace {

struct overlay_state {
  bool open = false;
  expression_node *start = nullptr;
  expression_node *subalign = nullptr;
  expression_node *max_size = nullptr;
  std::vector<output_section_statement *> members;  // in the order written
} overlay;

// The section name with everything but letters, digits and underscores left out.
std::string clean_name(const char *name) {
  std::string out;
  for (const char *p = name; *p; ++p)
    if (std::isalnum(static_cast<unsigned char>(*p)) || *p == '_') out += *p;
  return out;
}

}  // namespace

void lang_add_program_header(const char *name, expression_node *type, bool filehdr, bool phdrs,
                             expression_node *at, expression_node *flags) {
  uint32_t t = static_cast<uint32_t>(expr_get_value_int(type, 0, "program header type",
                                                        phase_final));
  phdr_specs.push_back({name, t, filehdr, phdrs, at, flags});
}

namespace {

// Set when a section that inherits a header list was left out for not being
// allocated yet: data statements or a moving dot may allocate it while the
// sections are sized, and it then belongs to the segment it inherits.
bool left_out_unallocated = false;
// FLAGS and AT, folded once.
std::vector<std::pair<uint32_t, uint32_t>> folded_flags_at;
// The pieces a split made of each output section, in address order.
std::unordered_map<const xof_section *, std::vector<xof_section *>> split_pieces;

void record_headers() {
  std::vector<xof_section *> sections;
  sections.reserve(10);
  // The header list a statement without its own inherits; deliberately
  // kept from one header to the next.
  phdr_name_list *last = nullptr;
  size_t index = 0;
  for (const phdr_spec &spec : phdr_specs) {
    sections.clear();
    for (output_section_statement *os = output_section_list; os; os = os->next_output_section) {
      phdr_name_list *list = os->phdrs;
      if (list) {
        last = list;
      } else {
        // Assignments outside any section may mark the absolute section
        // allocated; it is never loaded.
        if (os->section_type == noload_section || !os->section || os == absolute_output_section)
          continue;
        if (!(os->section->flags & SEC_ALLOC)) {
          if (last) left_out_unallocated = true;
          continue;
        }
        list = last;
      }
      for (phdr_name_list *p = list; p; p = p->next) {
        if (std::strcmp(p->name, spec.name) != 0) continue;
        if (os->section) {
          sections.push_back(os->section);
          auto pieces = split_pieces.find(os->section);
          if (pieces != split_pieces.end())
            sections.insert(sections.end(), pieces->second.begin(), pieces->second.end());
          p->used = true;
        }
      }
    }
    if (index == folded_flags_at.size())
      folded_flags_at.emplace_back(
          spec.flags ? expr_get_vma(spec.flags, 0, "phdr flags", phase_final) : 0,
          spec.at ? expr_get_vma(spec.at, 0, "phdr load address", phase_final) : 0);
    auto [flags, at] = folded_flags_at[index++];
    if (!xof_record_phdr(output_file, spec.type, spec.flags != nullptr, flags, spec.at != nullptr,
                         at, spec.filehdr, spec.phdrs, static_cast<unsigned>(sections.size()),
                         sections.data()))
      report_message("%F%P: xof_record_phdr failed: %E\n");
  }
}

}  // namespace

void lang_record_program_headers() {
  record_headers();
  for (output_section_statement *os = output_section_list; os; os = os->next_output_section) {
    if (!os->section) continue;
    for (phdr_name_list *p = os->phdrs; p; p = p->next)
      if (!p->used && std::strcmp(p->name, "NONE") != 0)
        report_message("%X%P: section `%s' assigned to non-existent phdr `%s'\n", os->name,
                       p->name);
  }
}

void lang_update_program_headers() {
  if (!left_out_unallocated) return;
  // The same number of headers, so SIZEOF_HEADERS keeps its value.
  xof_forget_phdrs(output_file);
  left_out_unallocated = false;
  record_headers();
}

void lang_add_split_pieces(const std::vector<std::pair<xof_section *, xof_section *>> &pieces) {
  if (pieces.empty() || phdr_specs.empty()) return;
  for (const auto &[original, piece] : pieces) split_pieces[original].push_back(piece);
  xof_forget_phdrs(output_file);
  record_headers();
}

void lang_begin_overlay(expression_node *start, expression_node *subalign) {
  if (overlay.open) VORK_INTERNAL_ERROR();
  overlay = overlay_state();
  overlay.open = true;
  overlay.start = start;
  overlay.subalign = subalign;
}

void lang_begin_overlay_section(const char *name) {
  output_section_statement *os = lang_begin_output_section(name, overlay.start, normal_section,
                                                           nullptr, overlay.subalign, nullptr);
  // Later members start where the first one does.
  if (overlay.members.empty()) {
    overlay.start = expr_name(ADDR, name);
    overlay.max_size = expr_name(SIZEOF, name);
  } else {
    overlay.max_size = expr_binary(MAX_K, overlay.max_size, expr_name(SIZEOF, name));
  }
  overlay.members.push_back(os);
}

void lang_end_overlay_section(fill_pattern *fill, phdr_name_list *phdrs) {
  const char *name = overlay.members.back()->name;
  lang_end_output_section(fill, "*default*", phdrs, nullptr);
  std::string clean = clean_name(name);
  lang_add_assignment(expr_assign('=', statement_strdup(("__load_start_" + clean).c_str()),
                                  expr_name(LOADADDR, name)));
  lang_add_assignment(expr_assign(
      '=', statement_strdup(("__load_stop_" + clean).c_str()),
      expr_binary('+', expr_name(LOADADDR, name), expr_name(SIZEOF, name))));
}

void lang_end_overlay(expression_node *load_address, bool nocrossrefs, fill_pattern *fill,
                      const char *region_name, phdr_name_list *phdrs,
                      const char *load_region_name) {
  memory_region *region = nullptr, *load_region = nullptr;
  lang_resolve_regions(&region, &load_region, region_name, load_region_name,
                       load_address != nullptr, false);
  std::vector<output_section_statement *> &members = overlay.members;
  if (!members.empty())
    members.back()->update_dot_tree =
        expr_assign('=', ".", expr_binary('+', overlay.start, overlay.max_size));
  nocrossref_list *names = nullptr;
  for (size_t i = members.size(); i-- > 0;) {
    output_section_statement *os = members[i];
    if (!os->fill) os->fill = fill;
    os->region = region;
    os->load_region = load_region;
    if (i == 0) {
      os->load_base = load_address;
    } else if (!load_region) {
      const char *previous = members[i - 1]->name;
      os->load_base = expr_binary('+', expr_name(LOADADDR, previous), expr_name(SIZEOF, previous));
    }
    if (!os->phdrs) os->phdrs = phdrs;
    if (nocrossrefs) {
      auto *n = static_cast<nocrossref_list *>(statement_alloc(sizeof(nocrossref_list)));
      n->next = names;
      n->name = os->name;
      names = n;
    }
  }
  if (names) get_script_actions()->add_no_cross_refs(names);
  overlay = overlay_state();
}

void overlay_reset() { overlay = overlay_state(); }

}  // namespace vork
