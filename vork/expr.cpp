/*
 * Builds the expression trees of linker scripts and works out their values. The constructors fold
 * constant operands at once and otherwise leave a node, which expr_fold evaluates in later phases
 * by recursing through a helper for the node's class. A value is an offset plus the output section
 * it counts from; an invalid one cannot be known in the current phase. Folding has side effects:
 * assignments write the link hash table or move the location counter, and the data segment
 * operators share data_segment. The expr_get functions fold without a location counter, and the
 * print functions write trees to the map stream.
 */
#include "vork/expr.h"

#include <cstring>

#include "vork/messages.h"
#include "vork/parser.h"
#include "xof/linker_services.h"
#include "xof/section.h"
#include "xof/target.h"
#include "xof/xof.h"

namespace vork {

// Carries the data segment from one fold to the next: an allocating DATA_SEGMENT_ALIGN stores base
// and pagesize and sets phase 1, then DATA_SEGMENT_END stores end and sets phase 2. Phase 3 is
// only read here, and selects the other placement formula.
data_segment_state data_segment;
// May be null: SIZEOF_HEADERS is then invalid, and SIZEOF counts one octet per byte.
xof_file *output_file = nullptr;
FILE *map_stream = nullptr;

namespace {

// The depth limit bounds the recursion of expr_fold and expr_print_tree, which descend one call
// per level. Clearing the node matters because the printers test child and name pointers for null.
expression_node *new_node(int code, expression_class cls, uint32_t depth) {
  if (depth > EXPRESSION_DEPTH_LIMIT) yyerror("parser stack overflow");
  auto *node = static_cast<expression_node *>(statement_alloc(sizeof(expression_node)));
  std::memset(node, 0, sizeof *node);
  node->code = code;
  node->cls = cls;
  node->depth = depth;
  return node;
}

uint32_t depth_of(const expression_node *node) { return node ? node->depth : 0; }

uint32_t max3(uint32_t a, uint32_t b, uint32_t c) {
  uint32_t m = a > b ? a : b;
  return m > c ? m : c;
}

uint32_t section_address(const output_section_statement *os) {
  return os && os->section ? os->section->vma : 0;
}

// The value is 0, so a caller that does not look at valid reads zero.
expression_value invalid() { return {0, nullptr, nullptr, false}; }

expression_value new_abs(uint32_t value) {
  return {value, nullptr, absolute_output_section, true};
}

expression_value new_rel(uint32_t value, const char *str, output_section_statement *section) {
  return {value, str, section, true};
}

// Turns an address into an offset: 0x1040 in a section at 0x1000 becomes 0x40. Without a section
// the base is 0 and the address stays as it is. make_abs goes the other way.
expression_value new_rel_from_abs(uint32_t value, output_section_statement *current) {
  return {value - section_address(current), nullptr, current, true};
}

void make_abs(expression_value *v) {
  v->value += section_address(v->section);
  v->section = absolute_output_section;
}

bool is_constant(const expression_node *node) { return node && node->cls == etree_value; }

// A constant taken by NEXT, ALIGN, MAX or MIN is a number: inside an output
// section it is relative to it, but not an address in it.
void constant_as_number(const expression_node *node, expression_value *v) {
  // expr_fold gives a constant the current section, so a later make_abs would add that section's
  // address: the 16 of ALIGN(16) in a section at 0x1000 would become 0x1010.
  if (is_constant(node)) v->section = absolute_output_section;
}

// Signed 32-bit division and remainder that wrap instead of trapping.
uint32_t signed_divide(uint32_t a, uint32_t b) {
  // The quotient of 0x80000000 and -1 does not fit in 32 signed bits, which is undefined in C++;
  // negating as unsigned gives 0x80000000 again. A zero divisor has to be caught by the caller.
  if (b == 0xffffffffu) return 0u - a;
  return uint32_t(int32_t(a) / int32_t(b));
}

uint32_t signed_remainder(uint32_t a, uint32_t b) {
  if (b == 0xffffffffu) return 0;
  return uint32_t(int32_t(a) % int32_t(b));
}

// Both operands are folded before the operator is looked at, so && and || do not short-circuit: 0
// && x is invalid as long as x is.
expression_value fold_binary(expression_node *tree, output_section_statement *current,
                             evaluation_phase phase, uint32_t dot, uint32_t *dotp) {
  expression_value lhs = expr_fold(tree->u.ops.lhs, current, phase, dot, dotp);
  expression_value rhs = expr_fold(tree->u.ops.rhs, current, phase, dot, dotp);
  if (!lhs.valid || !rhs.valid) return invalid();
  int code = tree->code;
  if (code == ALIGN_K || code == MAX_K || code == MIN_K) {
    constant_as_number(tree->u.ops.lhs, &lhs);
    constant_as_number(tree->u.ops.rhs, &rhs);
  }
  // Inside an output section, a relative value plus or minus an absolute amount stays relative:
  // offset 0x20 in .data plus an absolute 4 is offset 0x24 in .data.
  if (current != absolute_output_section && (code == '+' || code == '-') &&
      (rhs.section == absolute_output_section ||
       (lhs.section == absolute_output_section && code == '+'))) {
    // For absolute plus relative the sum has to keep the right side's section, so it returns here;
    // the result below starts from the left side.
    if (rhs.section != absolute_output_section) {
      rhs.value = lhs.value + rhs.value;
      return rhs;
    }
  } else if (lhs.section != rhs.section || current == absolute_output_section) {
    // Offsets from different sections have no common base, so both become addresses first: offset
    // 0x10 in a section at 0x2000 minus offset 8 in one at 0x1000 is 0x2010 - 0x1008 = 0x1008.
    // Operands of the same section are left as offsets unless the context is absolute.
    make_abs(&lhs);
    make_abs(&rhs);
  }
  expression_value result = lhs;
  uint32_t a = lhs.value, b = rhs.value;
  switch (code) {
    case '%':
      // The division that follows relies on this report not returning.
      if (b == 0) report_message("%F%S %% by zero\n");
      result.value = signed_remainder(a, b);
      break;
    case '/':
      if (b == 0) report_message("%F%S / by zero\n");
      result.value = signed_divide(a, b);
      break;
    case '*': result.value = a * b; break;
    case '+': result.value = a + b; break;
    case '-': result.value = a - b; break;
    case '&': result.value = a & b; break;
    case '|': result.value = a | b; break;
    case '^': result.value = a ^ b; break;
    // Comparisons are unsigned, so 0xffffffff < 1 is 0, although / and % above take the same bits
    // as -1.
    case '<': result.value = a < b; break;
    case '>': result.value = a > b; break;
    case LE: result.value = a <= b; break;
    case GE: result.value = a >= b; break;
    case EQ: result.value = a == b; break;
    case NE: result.value = a != b; break;
    case ANDAND: result.value = a && b; break;
    case OROR: result.value = a || b; break;
    // Shifting a 32-bit value by 32 or more is undefined in C++, so the count is taken modulo 32:
    // 1 << 33 gives 2.
    case LSHIFT: result.value = a << (b & 31); break;
    case RSHIFT: result.value = a >> (b & 31); break;
    case MAX_K:
      // The whole value is copied, not just the number, so the larger operand brings its own
      // section along. A tie keeps the left one.
      if (a < b) result = rhs;
      break;
    case MIN_K:
      if (b < a) result = rhs;
      break;
    case ALIGN_K: {
      // The address the left side stands for, aligned, in the left side's
      // section.
      uint32_t base = section_address(lhs.section);
      // Offset 0x12 in a section at 0x1004, aligned to 16: 0x1016 rounds up to 0x1020, and taking
      // the base off again leaves offset 0x1c.
      result.value = align_up(a + base, b + section_address(rhs.section)) - base;
      break;
    }
    // Valid only outside output sections and after parsing. While allocating, phases 1 and 2
    // refuse it, so a second use cannot overwrite the recorded base.
    case DATA_SEGMENT_ALIGN: {
      // a: maximum page size, b: common page size.
      if (phase != phase_parsing && current == absolute_output_section &&
          !(phase == phase_allocating &&
            (data_segment.phase == 1 || data_segment.phase == 2))) {
        // Moves to the next maximum page but keeps the offset within the page: with a = 0x10000,
        // dot 0x11234 gives 0x20000 + 0x1234 = 0x21234. The mask a - 1 needs a to be a power of
        // two.
        uint32_t value = align_up(dot, a);
        if (data_segment.phase != 3) {
          value += dot & (a - 1);
          if (phase == phase_allocating) {
            data_segment.phase = 1;
            data_segment.base = value;
            data_segment.pagesize = b;
          }
        } else if (b < a) {
          // In phase 3 the offset within the maximum page is rounded up to a common page: with a =
          // 0x10000 and b = 0x1000, dot 0x11234 gives 0x12233 & 0xf000 = 0x2000, so the value is
          // 0x22000.
          value += (dot + b - 1) & (a - b);
        }
        result = new_abs(value);
      } else {
        result = invalid();
      }
      break;
    }
    default:
      VORK_INTERNAL_ERROR();
  }
  return result;
}

expression_value fold_unary(expression_node *tree, output_section_statement *current,
                            evaluation_phase phase, uint32_t dot, uint32_t *dotp) {
  expression_value result = expr_fold(tree->u.ops.lhs, current, phase, dot, dotp);
  if (!result.valid) return result;
  if (tree->code == ALIGN_K || tree->code == NEXT) constant_as_number(tree->u.ops.lhs, &result);
  switch (tree->code) {
    case '-':
      make_abs(&result);
      result.value = 0u - result.value;
      break;
    case '!':
      make_abs(&result);
      result.value = !result.value;
      break;
    case '~':
      make_abs(&result);
      result.value = ~result.value;
      break;
    case ALIGN_K:
      // Folds made while parsing pass a dot of 0, so ALIGN(16) would be frozen as the constant 0.
      // An invalid result keeps the node for later.
      if (phase == phase_parsing) return invalid();
      make_abs(&result);
      // The result is relative to the current section: dot 0x1012 in a section at 0x1000 aligns to
      // 0x1020, which is offset 0x20. NEXT below rounds the same way but leaves an absolute value.
      result = new_rel_from_abs(align_up(dot, result.value), current);
      break;
    case NEXT:
      if (phase != phase_allocating) return invalid();
      make_abs(&result);
      result.value = align_up(dot, result.value);
      break;
    case ABSOLUTE:
      // A fold here would replace ABSOLUTE(4) by a plain constant, which later folds relative to
      // the current section; staying a node keeps the result absolute.
      if (phase == phase_parsing) return invalid();
      make_abs(&result);
      break;
    case DATA_SEGMENT_END:
      // Passes its operand through unchanged. The end is stored only in phase 1, and the move to
      // phase 2 keeps a later fold from replacing it.
      if (phase != phase_parsing && current == absolute_output_section &&
          (data_segment.phase == 1 || data_segment.phase == 3 || phase == phase_final)) {
        if (data_segment.phase == 1) {
          data_segment.phase = 2;
          data_segment.end = result.value;
        }
      } else {
        return invalid();
      }
      break;
    default:
      VORK_INTERNAL_ERROR();
  }
  return result;
}

expression_value fold_name(expression_node *tree, output_section_statement *current,
                           evaluation_phase phase, uint32_t dot, uint32_t *dotp) {
  const char *name = tree->u.assign.dst;
  // Symbols, sections and dot are not settled yet, so a name never folds to a constant and the
  // expression around it stays a tree.
  if (phase == phase_parsing) {
    if (tree->code == DEFINED) definedness_enter(name);
    return invalid();
  }
  switch (tree->code) {
    case SIZEOF_HEADERS:
      if (!output_file || !output_file->target->sizeof_headers) return invalid();
      return new_abs(uint32_t(output_file->target->sizeof_headers(
          output_file, xof_link_relocatable(&link_info))));
    case DEFINED: {
      xof_link_hash_entry *h =
          link_info.hash
              ? xof_link_hash_lookup_wrapped(output_file, &link_info, name, false, false, true)
              : nullptr;
      bool defined = h && (h->type == lh_defined || h->type == lh_weak_defined ||
                           h->type == lh_common);
      if (defined) {
        // The hash entry can still be defined from an earlier pass, as fold_assignment leaves its
        // result there. So the recorded pass has to be the current one or -1 for the name to
        // count.
        int pass = definedness_pass_of(name);
        defined = pass == statement_pass || pass == -1;
      }
      // An undefined name is a valid 0, not an invalid value, so DEFINED can steer a ?: in any
      // phase after parsing.
      return new_abs(defined ? 1 : 0);
    }
    case NAME: {
      if (std::strcmp(name, ".") == 0) return new_rel_from_abs(dot, current);
      if (!link_info.hash) return invalid();
      // A --wrap'ed name reads its wrapper, as references from objects do.
      xof_link_hash_entry *h =
          xof_link_hash_lookup_wrapped(output_file, &link_info, name, true, false, true);
      if (!h) report_message("%P%F: xof_link_hash_lookup failed: %E\n");
      if (h->type == lh_defined || h->type == lh_weak_defined) {
        xof_section *section = h->u.def.section;
        if (section && xof_is_abs_section(section)) return new_abs(h->u.def.value);
        xof_section *os = section ? section->output_section : nullptr;
        if (!os) {
          report_message("%X%S: unresolvable symbol `%s' referenced in expression\n", name);
          return invalid();
        }
        // The symbol's value counts from its input section, so that section's place in the output
        // section is added: value 8 in an input section at offset 0x100 gives 0x108.
        return new_rel(h->u.def.value + section->output_offset, nullptr,
                       lang_output_section_named(os->name));
      }
      // Before the final phase an undefined name is only invalid, since a later definition can
      // still supply it.
      if (phase == phase_final)
        report_message("%F%S: undefined symbol `%s' referenced in expression\n", name);
      // The lookup above creates missing entries, so a name first met in a script arrives as
      // lh_new. It is put on the undefined list once, as the type change keeps it from being added
      // again.
      if (h->type == lh_new) {
        h->type = lh_undefined;
        h->u.undef.file = nullptr;
        xof_link_hash_add_undefined(link_info.hash, h);
      }
      return invalid();
    }
    case SIZEOF: {
      output_section_statement *os = lang_find_output_section(name);
      // raw_size is in octets, so it is divided by the target's octets per byte. Until the section
      // has been processed the size is unknown and the result invalid.
      if (os && os->processed > 0 && os->section)
        return new_abs(os->section->raw_size / (output_file ? xof_octets_per_byte(output_file) : 1));
      return invalid();
    }
    case ADDR: {
      output_section_statement *os = lang_find_output_section(name);
      // Offset 0 in the section stands for its start, and make_abs turns it into the address. No
      // address is stored, so it follows the section if that moves.
      if (os && os->processed > 0) return new_rel(0, nullptr, os);
      return invalid();
    }
    case LOADADDR: {
      output_section_statement *os = lang_find_output_section(name);
      if (!os || os->processed == 0) return invalid();
      // Without a load address expression the section loads where it runs, so the answer is the
      // same as for ADDR.
      if (!os->load_base) return new_rel(0, nullptr, os);
      return expr_fold(os->load_base, absolute_output_section, phase, dot, dotp);
    }
    default:
      VORK_INTERNAL_ERROR();
  }
}

expression_value fold_assignment(expression_node *tree, output_section_statement *current,
                                 evaluation_phase phase, uint32_t dot, uint32_t *dotp) {
  const char *dst = tree->u.assign.dst;
  if (std::strcmp(dst, ".") == 0) {
    if (tree->cls != etree_assign)
      report_message("%F%S can not PROVIDE assignment to location counter\n");
    // Dot moves while allocating, and in the final phase only outside output sections. In other
    // cases the source is not even folded.
    if (phase == phase_allocating ||
        (phase == phase_final && current == absolute_output_section)) {
      expression_value result = expr_fold(tree->u.assign.src, current, phase, dot, dotp);
      if (!result.valid) report_message("%F%S invalid assignment to location counter\n");
      if (!current)
        report_message("%F%S assignment to location counter invalid outside of SECTION\n");
      // The address the result stands for, whichever section it is in.
      uint32_t next = result.value + section_address(result.section);
      // Moving backwards is fatal inside an output section but allowed between sections, where
      // current is absolute_output_section.
      if (next < dot && current != absolute_output_section)
        report_message("%F%S cannot move location counter backwards (from %V to %V)\n", dot,
                       next);
      if (dotp) *dotp = next;
      return result;
    }
    return invalid();
  }
  // The source is folded before the symbol is looked up, so an invalid value leaves the hash table
  // entry for dst as it was.
  expression_value result = expr_fold(tree->u.assign.src, current, phase, dot, dotp);
  if (!result.valid) return result;
  bool provide = tree->cls != etree_assign;
  xof_link_hash_entry *h =
      link_info.hash ? xof_link_hash_lookup(link_info.hash, dst, !provide, false, true) : nullptr;
  // Only a plain assignment creates its symbol. For PROVIDE, a null entry means that the name has
  // not been mentioned, so nothing is defined and the value is just handed back.
  if (!h) {
    if (!provide) report_message("%P%F:%s: hash creation failed\n", dst);
    return result;
  }
  if (provide && h->type != lh_new && h->type != lh_undefined && h->type != lh_common)
    return result;
  definedness_note_assignment(dst, h);
  h->type = lh_defined;
  h->u.def.value = result.value;
  h->u.def.section = result.section && result.section->section ? result.section->section
                                                               : &xof_abs_section;
  if (provide) tree->cls = etree_provided;
  return result;
}

// A constructor's fold while parsing: only constants fold, so a node whose
// operands are not all constants stays a node without a walk of its
// subtrees (DEFINED names were entered when their own nodes were made).
expression_node *fold_constant(expression_node *node) {
  expression_value r = expr_fold_no_dot(node, absolute_output_section, phase_parsing);
  // The constant replaces the whole subtree, so 4 + 8 becomes a single 12 of depth 1.
  return r.valid ? expr_int(r.value) : node;
}

}  // namespace

// The alignment need not be a power of two: 10 aligned to 12 is 12. Alignments 0 and 1 return the
// value, which also avoids a division by zero, and rounding past the top wraps: 0xfffffff1 aligned
// to 16 is 0.
uint32_t align_up(uint32_t value, uint32_t alignment) {
  if (alignment <= 1) return value;
  uint32_t rem = value % alignment;
  return rem ? value + (alignment - rem) : value;
}

expression_node *expr_int(uint32_t value) { return expr_bigint(value, nullptr); }

// str is the number's digits or null, and expr_get_fill takes the length of a fill from it. Only
// the pointer is stored, so the text has to outlive the node.
expression_node *expr_bigint(uint32_t value, const char *str) {
  expression_node *node = new_node(INT, etree_value, 1);
  node->u.value.value = value;
  node->u.value.str = str;
  return node;
}

// Since constants are folded here, 4 / 0 is reported while the script is being parsed.
// DATA_SEGMENT_ALIGN is invalid in that phase and stays a node even with constant operands.
expression_node *expr_binary(int code, expression_node *lhs, expression_node *rhs) {
  expression_node *node = new_node(code, etree_binary, 1 + max3(depth_of(lhs), depth_of(rhs), 0));
  node->u.ops.lhs = lhs;
  node->u.ops.rhs = rhs;
  if (is_constant(lhs) && is_constant(rhs)) return fold_constant(node);
  return node;
}

expression_node *expr_ternary(int code, expression_node *cond, expression_node *then_tree,
                              expression_node *else_tree) {
  expression_node *node = new_node(
      code, etree_ternary, 1 + max3(depth_of(cond), depth_of(then_tree), depth_of(else_tree)));
  node->u.ops.lhs = cond;
  node->u.ops.rhs = then_tree;
  node->u.ops.third = else_tree;
  // Only the condition and the arm it picks have to be constant, so 1 ? 4 : sym becomes 4 and the
  // other arm is dropped.
  if (is_constant(cond) && is_constant(cond->u.value.value ? then_tree : else_tree)) {
    expression_value r = expr_fold_no_dot(node, nullptr, phase_parsing);
    if (r.valid) return expr_int(r.value);
  }
  return node;
}

expression_node *expr_unary(int code, expression_node *child) {
  expression_node *node = new_node(code, etree_unary, 1 + depth_of(child));
  node->u.ops.lhs = child;
  if (is_constant(child)) return fold_constant(node);
  return node;
}

expression_node *expr_name(int code, const char *name) {
  expression_node *node = new_node(code, etree_name, 1);
  node->u.assign.dst = name;
  // Only DEFINED does anything while parsing: it enters its name.
  expr_fold_no_dot(node, nullptr, phase_parsing);
  return node;
}

expression_node *expr_section_relative(xof_section *section, uint32_t offset) {
  expression_node *node = new_node(REL, etree_rel, 1);
  node->u.rel.section = section;
  node->u.rel.offset = offset;
  return node;
}

// Nothing is assigned until expr_fold reaches the node. fold_assignment does not read code, so a
// compound assignment needs its operator already worked into src.
expression_node *expr_assign(int code, const char *dst, expression_node *src) {
  expression_node *node = new_node(code, etree_assign, 1 + depth_of(src));
  node->u.assign.dst = dst;
  node->u.assign.src = src;
  return node;
}

expression_node *expr_provide(const char *dst, expression_node *src) {
  expression_node *node = new_node('=', etree_provide, 1 + depth_of(src));
  node->u.assign.dst = dst;
  node->u.assign.src = src;
  return node;
}

expression_node *expr_assert(expression_node *exp, const char *message) {
  expression_node *node = new_node('!', etree_assert, 1 + depth_of(exp));
  node->u.assert_.child = exp;
  node->u.assert_.message = message;
  return node;
}

// dot is passed by value and dotp apart from it, so an assignment that moves the location counter
// does not change what "." reads in the rest of the same fold.
expression_value expr_fold(expression_node *tree, output_section_statement *current,
                           evaluation_phase phase, uint32_t dot, uint32_t *dotp) {
  if (!tree) return invalid();
  switch (tree->cls) {
    case etree_value:
      // A constant counts from the current section, so ". = 0x20" inside a section at 0x1000 moves
      // dot to 0x1020.
      return new_rel(tree->u.value.value, tree->u.value.str, current);
    case etree_binary:
      return fold_binary(tree, current, phase, dot, dotp);
    case etree_unary:
      return fold_unary(tree, current, phase, dot, dotp);
    case etree_ternary: {
      expression_value cond = expr_fold(tree->u.ops.lhs, current, phase, dot, dotp);
      if (!cond.valid) return cond;
      // Unlike the operands of && and ||, the arm that is not chosen is never folded, so it may be
      // undefined.
      return expr_fold(cond.value ? tree->u.ops.rhs : tree->u.ops.third, current, phase, dot,
                       dotp);
    }
    case etree_name:
      return fold_name(tree, current, phase, dot, dotp);
    case etree_assign:
    case etree_provide:
    case etree_provided:
      return fold_assignment(tree, current, phase, dot, dotp);
    case etree_assert: {
      expression_value r = expr_fold(tree->u.assert_.child, current, phase, dot, dotp);
      // Only a valid zero fails. An expression that cannot be known yet passes without a message
      // and is returned as invalid.
      if (r.valid && r.value == 0) report_message("%F%P: %s\n", tree->u.assert_.message);
      return r;
    }
    case etree_rel:
      // The address adds up the input section's placement and its output section's vma, so it
      // waits for the final phase.
      if (phase != phase_final) return invalid();
      return new_rel(tree->u.rel.offset + tree->u.rel.section->output_offset +
                         (tree->u.rel.section->output_section
                              ? tree->u.rel.section->output_section->vma : 0),
                     nullptr, current);
  }
  VORK_INTERNAL_ERROR();
}

// With dot 0 and no dotp, "." reads as address 0 after parsing, and an assignment to it moves
// nothing.
expression_value expr_fold_no_dot(expression_node *tree, output_section_statement *current,
                                  evaluation_phase phase) {
  return expr_fold(tree, current, phase, 0, nullptr);
}

// def stands in only for a null tree. An invalid expression is reported if what is given; with a
// null what it quietly yields 0, not def.
uint32_t expr_get_vma(expression_node *tree, uint32_t def, const char *what,
                      evaluation_phase phase) {
  if (!tree) return def;
  expression_value r = expr_fold_no_dot(tree, absolute_output_section, phase);
  if (!r.valid && what) report_message("%F%S nonconstant expression for %s\n", what);
  return r.value;
}

// A negative default survives the trip through unsigned: -1 becomes 0xffffffff and comes back as
// -1.
int expr_get_value_int(expression_node *tree, int def, const char *what,
                       evaluation_phase phase) {
  return int(expr_get_vma(tree, uint32_t(def), what, phase));
}

// Adds the section's address, which matters for results such as ADDR that fold to offset 0 in
// their section. The second parameter is ignored, and a null tree is reported like any other
// invalid expression.
uint32_t expr_get_abs_int(expression_node *tree, int, const char *what, evaluation_phase phase) {
  expression_value r = expr_fold_no_dot(tree, absolute_output_section, phase);
  if (!r.valid) report_message("%F%S non constant expression for %s\n", what);
  return r.value + section_address(r.section);
}

fill_pattern *expr_get_fill(expression_node *tree, fill_pattern *def, const char *what,
                            evaluation_phase phase) {
  if (!tree) return def;
  expression_value r = expr_fold_no_dot(tree, absolute_output_section, phase);
  if (!r.valid && what) report_message("%F%S nonconstant expression for %s\n", what);
  fill_pattern *fill;
  if (r.str) {
    size_t digits = std::strlen(r.str);
    // Two digits make one byte, rounded up for an odd count: "123" needs 2 bytes.
    uint32_t size = uint32_t((digits + 1) / 2);
    fill = static_cast<fill_pattern *>(statement_alloc(sizeof(fill_pattern) + size));
    fill->size = size;
    const char *s = r.str;
    auto digit = [](char c) -> uint8_t {
      // Works for both letter cases: 'A' is 65 - 55 = 10, and 'a' is 97 - 55 = 42, whose low four
      // bits are 10.
      return c >= '0' && c <= '9' ? uint8_t(c - '0') : uint8_t((c - 55) & 15);
    };
    size_t i = 0;
    // An odd first digit gets a byte of its own, so "123" is stored as 01 23 and the loop can then
    // take pairs.
    if (digits % 2) fill->data[i++] = digit(*s++);
    for (; *s; s += 2) fill->data[i++] = uint8_t((digit(s[0]) << 4) | digit(s[1]));
  } else {
    fill = static_cast<fill_pattern *>(statement_alloc(sizeof(fill_pattern) + 4));
    fill->size = 4;
    // A computed value has no digit text, so it fills four bytes, highest first: 0x90 gives 00 00
    // 00 90.
    for (int i = 0; i < 4; ++i) fill->data[i] = uint8_t(r.value >> (24 - 8 * i));
  }
  return fill;
}

namespace {

struct token_text {
  int code;
  const char *text;
};

constexpr token_text token_table[] = {
    {INT, "int"}, {NAME, "NAME"}, {PLUSEQ, "+="}, {MINUSEQ, "-="}, {MULTEQ, "*="},
    {DIVEQ, "/="}, {LSHIFTEQ, "<<="}, {RSHIFTEQ, ">>="}, {ANDEQ, "&="}, {OREQ, "|="},
    {OROR, "||"}, {ANDAND, "&&"}, {EQ, "=="}, {NE, "!="}, {LE, "<="}, {GE, ">="},
    {LSHIFT, "<<"}, {RSHIFT, ">>"}, {ALIGN_K, "ALIGN"}, {BLOCK, "BLOCK"}, {QUAD, "QUAD"},
    {SQUAD, "SQUAD"}, {LONG, "LONG"}, {SHORT, "SHORT"}, {BYTE, "BYTE"},
    {SECTIONS, "SECTIONS"}, {SIZEOF_HEADERS, "SIZEOF_HEADERS"}, {MEMORY, "MEMORY"},
    {DEFINED, "DEFINED"}, {TARGET_K, "TARGET"}, {SEARCH_DIR, "SEARCH_DIR"}, {MAP, "MAP"},
    {ENTRY, "ENTRY"}, {NEXT, "NEXT"}, {SIZEOF, "SIZEOF"}, {ADDR, "ADDR"},
    {LOADADDR, "LOADADDR"}, {MAX_K, "MAX_K"}, {REL, "relocatable"},
    {DATA_SEGMENT_ALIGN, "DATA_SEGMENT_ALIGN"}, {DATA_SEGMENT_END, "DATA_SEGMENT_END"},
};
// The row count is fixed here, so adding or removing a row means changing this number too.
static_assert(sizeof token_table / sizeof token_table[0] == 41);

// The fallback to stderr is stored in map_stream, so it lasts for later printing until someone
// sets the stream again.
FILE *print_stream() {
  if (!map_stream) map_stream = stderr;
  return map_stream;
}

}  // namespace

void expr_print_token(int code, bool infix) {
  FILE *out = print_stream();
  if (infix) std::fputc(' ', out);
  const char *text = nullptr;
  for (const token_text &row : token_table)
    if (row.code == code) text = row.text;
  if (text)
    std::fputs(text, out);
  else if (code > 126)
    std::fprintf(out, "<code %d>", code);
  else
    std::fputc(code, out);
  if (infix) std::fputc(' ', out);
}

void expr_print_tree(expression_node *tree) {
  FILE *out = print_stream();
  if (!tree) {
    std::fputs("NULL TREE\n", out);
    return;
  }
  switch (tree->cls) {
    case etree_value:
      file_message(out, "0x%v", tree->u.value.value);
      return;
    case etree_rel:
      if (tree->u.rel.section->owner) file_message(out, "%B:", tree->u.rel.section->owner);
      file_message(out, "%s+0x%v", tree->u.rel.section->name, tree->u.rel.offset);
      return;
    case etree_assign:
      std::fputs(tree->u.assign.dst, out);
      std::fputs(" = ", out);
      expr_print_tree(tree->u.assign.src);
      return;
    case etree_provide:
    case etree_provided:
      std::fprintf(out, "PROVIDE (%s, ", tree->u.assign.dst);
      expr_print_tree(tree->u.assign.src);
      std::fputc(')', out);
      return;
    case etree_binary:
      // The parentheses show the tree's grouping, so no precedence has to be worked out when
      // reading the map.
      std::fputc('(', out);
      expr_print_tree(tree->u.ops.lhs);
      expr_print_token(tree->code, true);
      expr_print_tree(tree->u.ops.rhs);
      std::fputc(')', out);
      return;
    case etree_ternary:
      expr_print_tree(tree->u.ops.lhs);
      std::fputc('?', out);
      expr_print_tree(tree->u.ops.rhs);
      std::fputc(':', out);
      expr_print_tree(tree->u.ops.third);
      return;
    case etree_unary:
      expr_print_token(tree->code, false);
      if (tree->u.ops.lhs) {
        std::fputs(" (", out);
        expr_print_tree(tree->u.ops.lhs);
        std::fputc(')', out);
      }
      return;
    case etree_assert:
      std::fputs("ASSERT (", out);
      expr_print_tree(tree->u.assert_.child);
      std::fprintf(out, ", %s)", tree->u.assert_.message);
      return;
    case etree_name:
      if (tree->code == NAME) {
        std::fputs(tree->u.assign.dst, out);
      } else {
        expr_print_token(tree->code, false);
        // A node without a name prints the bare keyword; one with a name prints as "SIZEOF
        // (.data)".
        if (tree->u.assign.dst) std::fprintf(out, " (%s)", tree->u.assign.dst);
      }
      return;
  }
  VORK_INTERNAL_ERROR();
}

}  // namespace vork
