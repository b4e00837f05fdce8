// The script actions of a link: PHDRS, OVERLAY and version nodes go to
// vork/script_ops.h, MRI commands to vork/mri.h, NOCROSSREFS lists are kept
// for the cross-reference check.
#include <cstring>
#include <string>
#include <unordered_map>
#include <vector>

#include "vork/expr.h"
#include "vork/messages.h"
#include "vork/mri.h"
#include "vork/parser.h"
#include "vork/script_ops.h"
#include "vork/statements.h"

namespace vork {

// Carries out what a script asks for: a default object receives each script action and passes it
// to the PHDRS, OVERLAY, version and MRI operations or to the link's own settings. Callers reach
// it through get_script_actions, and set_script_actions can put another object in its place. Most
// methods only forward their arguments; the others translate an MRI format name, build an
// assignment or keep a NOCROSSREFS list in the vector below.
std::vector<nocrossref_list *> nocrossref_lists;

namespace {

class default_actions final : public script_actions {
 public:
  void add_program_header(const char *name, expression_node *type, bool filehdr, bool phdrs,
                          expression_node *at, expression_node *flags) override {
    lang_add_program_header(name, type, filehdr, phdrs, at, flags);
  }
  void begin_overlay(expression_node *start, expression_node *subalign) override {
    lang_begin_overlay(start, subalign);
  }
  void begin_overlay_section(const char *name) override { lang_begin_overlay_section(name); }
  void end_overlay_section(fill_pattern *fill, phdr_name_list *phdrs) override {
    lang_end_overlay_section(fill, phdrs);
  }
  void end_overlay(expression_node *at, bool nocrossrefs, fill_pattern *fill, const char *region,
                   phdr_name_list *phdrs, const char *load_region) override {
    lang_end_overlay(at, nocrossrefs, fill, region, phdrs, load_region);
  }
  // The pointer itself is stored, not a copy of the list, so the list must live as long as this
  // vector is read. The flag is raised with the first list; raising it again changes nothing.
  void add_no_cross_refs(nocrossref_list *list) override {
    nocrossref_lists.push_back(list);
    link_info.flags |= XOF_LINK_NOTICE_ALL;
  }
  version_expr *add_version_pattern(version_expr *list, const char *pattern,
                                    const char *language) override {
    return lang_add_version_pattern(list, pattern, language);
  }
  version_tree *new_version_node(version_expr *globals, version_expr *locals) override {
    return lang_new_version_node(globals, locals);
  }
  void register_version(const char *name, version_tree *node, version_deps *deps) override {
    lang_register_version(name, node, deps);
  }
  version_deps *add_version_dependency(version_deps *list, const char *name) override {
    return lang_add_version_dependency(list, name);
  }
  // The vork:: prefix matters here and in the methods below that share a name with the function
  // they call: inside the class the bare name finds the method itself, which would then call
  // itself without end.
  void mri_output_section(const char *name, expression_node *address) override {
    vork::mri_output_section(name, address);
  }
  void mri_only_load(const char *name) override { vork::mri_only_load(name); }
  void mri_base(expression_node *base) override { vork::mri_base(base); }
  void mri_load(const char *name) override { vork::mri_load(name); }
  void mri_order(const char *name) override { vork::mri_order(name); }
  void mri_alias(const char *want, const char *is, uint32_t number) override {
    vork::mri_alias(want, is, number);
  }
  void mri_name(const char *name) override { lang_set_output_file_name(name, true); }
  void mri_format(const char *name) override {
    // The comparison is exact and case counts: "S" gives "srec", while "s" matches nothing, leaves
    // target null and is reported.
    const char *target = std::strcmp(name, "S") == 0      ? "srec"
                         : std::strcmp(name, "IEEE") == 0 ? "ieee"
                         : std::strcmp(name, "COFF") == 0 ? "coff-m68k"
                                                          : nullptr;
    if (!target) report_message("%P%F: unknown format type %s\n", name);
    lang_set_output_target(target, nullptr, nullptr, true);
  }
  void mri_public(const char *name, expression_node *exp) override {
    lang_add_assignment(expr_assign('=', name, exp));
  }
  void mri_align(const char *name, expression_node *exp) override { vork::mri_align(name, exp); }
  void mri_alignmod(const char *name, expression_node *exp) override {
    vork::mri_alignmod(name, exp);
  }
  void mri_truncate(uint32_t length) override { vork::mri_truncate(length); }
  void mri_draw_tree() override { vork::mri_draw_tree(); }

};

default_actions the_default_actions;
script_actions *actions = &the_default_actions;

}  // namespace

// Null puts the default object back. The pointer is borrowed, so an object set here must live
// until it is replaced.
void set_script_actions(script_actions *a) { actions = a ? a : &the_default_actions; }
script_actions *get_script_actions() { return actions; }

}  // namespace vork
