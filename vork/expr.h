// Expression trees of linker scripts and the command line: construction
// (constant parts fold at once), folding at the phases of a link, the
// conversions to numbers and fill patterns, and printing.
//
// Seam for the link proper: placement and sizing call expr_fold with the
// current output section, the phase, dot and where the new dot goes.
// Symbols are looked up in link_info.hash (xof_link_hash_lookup).
#pragma once

#include <cstdint>

#include "vork/statements.h"

namespace vork {

// Token values of the script language; the same numbers are the operator
// codes of expression nodes.
enum token : int {
  ERROR_TOKEN = 256,
  INT = 257, NAME, LNAME, PLUSEQ, MINUSEQ, MULTEQ, DIVEQ, LSHIFTEQ, RSHIFTEQ, ANDEQ, OREQ,
  OROR, ANDAND, EQ, NE, LE, GE, LSHIFT, RSHIFT, UNARY, END, ALIGN_K, BLOCK, BIND, QUAD, SQUAD,
  LONG, SHORT, BYTE, SECTIONS, PHDRS, SORT, DATA_SEGMENT_ALIGN, DATA_SEGMENT_END,
  SIZEOF_HEADERS, OUTPUT_FORMAT, FORCE_COMMON_ALLOCATION, OUTPUT_ARCH,
  INHIBIT_COMMON_ALLOCATION, INCLUDE, MEMORY, DEFSYMEND, NOLOAD, DSECT, COPY, INFO, OVERLAY,
  DEFINED, TARGET_K, SEARCH_DIR, MAP, ENTRY, NEXT, SIZEOF, ADDR, LOADADDR, MAX_K, MIN_K,
  STARTUP, HLL, SYSLIB, FLOAT, NOFLOAT, NOCROSSREFS, ORIGIN, FILL, LENGTH,
  CREATE_OBJECT_SYMBOLS, INPUT, GROUP, OUTPUT, CONSTRUCTORS, ALIGNMOD, AT, SUBALIGN, PROVIDE,
  CHIP, LIST, SECT, ABSOLUTE, LOAD, NEWLINE, ENDWORD, ORDER, NAMEWORD, ASSERT_K, FORMAT,
  PUBLIC, BASE, ALIAS, TRUNCATE, REL, INPUT_SCRIPT, INPUT_MRI_SCRIPT, INPUT_DEFSYM, CASE,
  EXTERN, START, VERS_TAG, VERS_IDENTIFIER, GLOBAL, LOCAL, VERSIONK, INPUT_VERSION_SCRIPT, KEEP,
  EXCLUDE_FILE,
};
static_assert(EXCLUDE_FILE == 362 && REL == 348 && ABSOLUTE == 336 && MIN_K == 314);

enum expression_class : int {
  etree_binary = 0,
  etree_ternary = 1,
  etree_unary = 2,
  etree_name = 3,
  etree_assign = 4,
  etree_provide = 5,
  etree_provided = 6,
  etree_value = 9,
  etree_assert = 10,
  etree_rel = 11,
};

struct expression_node {
  int code;
  expression_class cls;
  uint32_t depth;  // longest path to a leaf, 1 for a leaf
  union {
    struct {
      expression_node *lhs, *rhs, *third;  // ternary: condition, then, else
    } ops;
    struct {
      const char *dst;  // assignments; the name of a name node
      expression_node *src;
    } assign;
    struct {
      uint32_t value;
      const char *str;  // digits after 0x, or none
    } value;
    struct {
      expression_node *child;
      const char *message;
    } assert_;
    struct {
      xof_section *section;
      uint32_t offset;
    } rel;
  } u;
};

// Trees deeper than this are refused while parsing ("parser stack
// overflow"), so folding and printing recurse a bounded depth.
inline constexpr uint32_t EXPRESSION_DEPTH_LIMIT = 10000;

struct expression_value {
  uint32_t value;
  const char *str;
  output_section_statement *section;  // absolute_output_section when absolute
  bool valid;
};

enum evaluation_phase : int { phase_parsing = 0, phase_allocating = 1, phase_final = 2 };

struct data_segment_state {
  int phase;  // 0 none, 1 align_seen, 2 end_seen, 3 adjust
  uint32_t base, end, pagesize;
};
extern data_segment_state data_segment;

// The output file of the link; none until the linking code opens it.
extern xof_file *output_file;

expression_node *expr_binary(int code, expression_node *lhs, expression_node *rhs);
expression_node *expr_ternary(int code, expression_node *cond, expression_node *then_tree,
                              expression_node *else_tree);
expression_node *expr_unary(int code, expression_node *child);
expression_node *expr_name(int code, const char *name);
expression_node *expr_int(uint32_t value);
expression_node *expr_bigint(uint32_t value, const char *str);
expression_node *expr_section_relative(xof_section *section, uint32_t offset);
expression_node *expr_assign(int code, const char *dst, expression_node *src);
expression_node *expr_provide(const char *dst, expression_node *src);
expression_node *expr_assert(expression_node *exp, const char *message);

expression_value expr_fold(expression_node *tree, output_section_statement *current,
                           evaluation_phase phase, uint32_t dot, uint32_t *dotp);
expression_value expr_fold_no_dot(expression_node *tree, output_section_statement *current,
                                  evaluation_phase phase);
uint32_t expr_get_vma(expression_node *tree, uint32_t def, const char *what,
                      evaluation_phase phase);
int expr_get_value_int(expression_node *tree, int def, const char *what, evaluation_phase phase);
uint32_t expr_get_abs_int(expression_node *tree, int unused, const char *what,
                          evaluation_phase phase);
fill_pattern *expr_get_fill(expression_node *tree, fill_pattern *def, const char *what,
                            evaluation_phase phase);
uint32_t align_up(uint32_t value, uint32_t alignment);

// Writes the tree to the map stream (standard error when no map is open).
void expr_print_tree(expression_node *tree);
void expr_print_token(int code, bool infix);

// Where expr_print_tree writes.
extern FILE *map_stream;

}  // namespace vork
