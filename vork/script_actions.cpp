// The script actions kept until the link proper brings its own: program
// headers, version nodes and NOCROSSREFS lists are kept as given, MRI
// commands go to vork/mri.h, overlays are refused.
#include <cstring>
#include <string>
#include <unordered_map>
#include <vector>

#include "vork/expr.h"
#include "vork/link.h"
#include "vork/messages.h"
#include "vork/mri.h"
#include "vork/parser.h"

namespace vork {

std::vector<phdr_spec> phdr_specs;
version_tree *version_list = nullptr;
std::vector<nocrossref_list *> nocrossref_lists;

namespace {

class default_actions final : public script_actions {
 public:
  void add_program_header(const char *name, expression_node *type, bool filehdr, bool phdrs,
                          expression_node *at, expression_node *flags) override {
    phdr_specs.push_back({name, type, filehdr, phdrs, at, flags});
  }
  void begin_overlay(expression_node *, expression_node *) override { unsupported("OVERLAY"); }
  void begin_overlay_section(const char *) override { unsupported("OVERLAY"); }
  void end_overlay_section(fill_pattern *, phdr_name_list *) override {
    unsupported("OVERLAY");
  }
  void end_overlay(expression_node *, bool, fill_pattern *, const char *, phdr_name_list *,
                   const char *) override {
    unsupported("OVERLAY");
  }
  void add_no_cross_refs(nocrossref_list *list) override {
    nocrossref_lists.push_back(list);
    link_info.flags |= XOF_LINK_NOTICE_ALL;
  }
  version_expr *add_version_pattern(version_expr *list, const char *pattern,
                                    const char *language) override {
    auto *e = static_cast<version_expr *>(statement_alloc(sizeof(version_expr)));
    e->next = list;
    e->pattern = pattern;
    e->language = language;
    return e;
  }
  version_tree *new_version_node(version_expr *globals, version_expr *locals) override {
    auto *v = static_cast<version_tree *>(statement_alloc(sizeof(version_tree)));
    std::memset(v, 0, sizeof *v);
    v->globals = globals;
    v->locals = locals;
    return v;
  }
  void register_version(const char *name, version_tree *node, version_deps *deps) override {
    node->name = name ? name : "";
    node->deps = deps;
    if (!version_list) {
      versions_.clear();
      by_name_.clear();
    }
    if (versions_.empty()) {
      version_list = node;
    } else {
      versions_.back()->next = node;
    }
    versions_.push_back(node);
    by_name_.emplace(node->name, node);
  }
  version_deps *add_version_dependency(version_deps *list, const char *name) override {
    auto *d = static_cast<version_deps *>(statement_alloc(sizeof(version_deps)));
    d->next = list;
    d->name = name;
    if (!version_list) {
      versions_.clear();
      by_name_.clear();
    }
    auto it = by_name_.find(name);
    d->version = it == by_name_.end() || versions_.empty() ? nullptr : it->second;
    if (!d->version) {
      report_message("%X%P: unable to find version dependency `%s'\n", name);
      return list;
    }
    return d;
  }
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

 private:
  // The registered versions in order, and the first of each name.
  std::vector<version_tree *> versions_;
  std::unordered_map<std::string, version_tree *> by_name_;

  // Commands whose placement the link proper brings.
  static void unsupported(const char *what) {
    report_message("%P%F:%S: %s is not supported yet\n", what);
  }
};

default_actions the_default_actions;
script_actions *actions = &the_default_actions;

}  // namespace

void set_script_actions(script_actions *a) { actions = a ? a : &the_default_actions; }
script_actions *get_script_actions() { return actions; }

}  // namespace vork
