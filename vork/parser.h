// The script parser: linker scripts, MRI scripts, version scripts and
// --defsym expressions become statements (vork/statements.h) and expression trees
// (vork/expr.h).  It is a hand-written recursive-descent parser that reads
// its lookahead token exactly where an LALR(1) parser of the same grammar
// would, so the scanner's start states switch at the same token boundaries.
//
// PHDRS, OVERLAY, NOCROSSREFS, version nodes and the MRI section commands
// go through script_actions, whose implementation the link proper supplies
// (set_script_actions); the default one keeps what it is given in the
// simple lists below.
#pragma once

#include <cstdint>
#include <vector>

#include "vork/statements.h"
#include "xof/version_script.h"

namespace vork {

struct expression_node;

// Version-script patterns, nodes and dependencies: the records the ELF
// back end reads.
using ::version_deps;
using ::version_expr;
using ::version_expr_head;
using ::version_tree;

struct nocrossref_list {
  nocrossref_list *next;
  const char *name;
};

class script_actions {
 public:
  virtual ~script_actions() = default;
  // PHDRS
  virtual void add_program_header(const char *name, expression_node *type, bool filehdr,
                                  bool phdrs, expression_node *at, expression_node *flags) = 0;
  // OVERLAY
  virtual void begin_overlay(expression_node *start, expression_node *subalign) = 0;
  virtual void begin_overlay_section(const char *name) = 0;
  virtual void end_overlay_section(fill_pattern *fill, phdr_name_list *phdrs) = 0;
  virtual void end_overlay(expression_node *load_address, bool nocrossrefs, fill_pattern *fill,
                           const char *region, phdr_name_list *phdrs,
                           const char *load_region) = 0;
  // NOCROSSREFS
  virtual void add_no_cross_refs(nocrossref_list *list) = 0;
  // Version nodes; pattern lists are newest first.
  virtual version_expr *add_version_pattern(version_expr *list, const char *pattern,
                                            const char *language) = 0;
  virtual version_tree *new_version_node(version_expr *globals, version_expr *locals) = 0;
  virtual void register_version(const char *name, version_tree *node, version_deps *deps) = 0;
  virtual version_deps *add_version_dependency(version_deps *list, const char *name) = 0;
  // MRI commands
  virtual void mri_output_section(const char *name, expression_node *address) = 0;
  virtual void mri_only_load(const char *name) = 0;
  virtual void mri_base(expression_node *base) = 0;
  virtual void mri_load(const char *name) = 0;
  virtual void mri_order(const char *name) = 0;
  virtual void mri_alias(const char *want, const char *is, uint32_t number) = 0;
  virtual void mri_name(const char *name) = 0;
  virtual void mri_format(const char *name) = 0;
  virtual void mri_public(const char *name, expression_node *exp) = 0;
  virtual void mri_align(const char *name, expression_node *exp) = 0;
  virtual void mri_alignmod(const char *name, expression_node *exp) = 0;
  virtual void mri_truncate(uint32_t length) = 0;
  virtual void mri_draw_tree() = 0;
};

void set_script_actions(script_actions *actions);
script_actions *get_script_actions();

// What the default actions keep.
struct phdr_spec {
  const char *name;
  uint32_t type;
  bool filehdr, phdrs;
  expression_node *at, *flags;
};
extern std::vector<phdr_spec> phdr_specs;
extern version_tree *version_list;
extern std::vector<nocrossref_list *> nocrossref_lists;

// 0 accepted, 1 stopped on an error, 2 nesting too deep (the errors are
// fatal messages, so callers only see 0).
int yyparse();
void yyerror(const char *message);

// Runs the parser on a file named on the command line (-T, -c,
// --version-script) or on a --defsym argument.
void parse_script_file(const char *name, parser_input_kind kind);
void parse_defsym(const char *text);

}  // namespace vork
