/*
 * Prints symbols and expressions as nested text for debugging. print_symbol_value and print_expr
 * reset the shared indentation and start one of two functions that call each other: a symbol
 * prints its value as an expression, and an expression prints its operand symbols. The indentation
 * level also bounds this nesting, so the output for symbols that refer to each other in a circle
 * still ends.
 */
#include "kymat/symbol_print.h"

#include "kymat/frags.h"
#include "support/stdout_check.h"

namespace kymat {

namespace {

int indent_level = 0;
constexpr int max_indent = 8;

const char* kind_name(expr_kind kind) {
  switch (kind) {
    case O_bit_not: return "bit_not";
    case O_multiply: return "multiply";
    case O_divide: return "divide";
    case O_modulus: return "modulus";
    case O_lshift: return "lshift";
    case O_rshift: return "rshift";
    case O_bit_ior: return "bit_ior";
    case O_bit_xor: return "bit_xor";
    case O_bit_and: return "bit_and";
    case O_add: return "add";
    case O_subtract: return "subtract";
    case O_eq: return "eq";
    case O_ne: return "ne";
    case O_lt: return "lt";
    case O_le: return "le";
    case O_ge: return "ge";
    case O_gt: return "gt";
    case O_logical_and: return "logical_and";
    case O_logical_or: return "logical_or";
    // Null stands for a kind that the caller prints itself or does not know.
    default: return nullptr;
  }
}

void print_symbol_1(FILE* f, asm_symbol* s);

void print_expr_1(FILE* f, expression* e) {
  fprintf(f, "expr %lx ", reinterpret_cast<unsigned long>(e));
  // Set for the kinds that carry a symbol plus a number. They keep their indentation until the
  // number is printed below, which is why the level is lowered there and not in the case.
  bool addnum = false;
  switch (e->kind) {
    case O_illegal: fprintf(f, "illegal"); break;
    case O_absent: fprintf(f, "absent"); break;
    // The detour through uint32_t prints -1 as ffffffff also where long has 64 bits.
    case O_constant: fprintf(f, "constant %lx", static_cast<unsigned long>(static_cast<uint32_t>(e->add_number))); break;
    case O_symbol:
      indent_level++;
      fprintf(f, "symbol\n%*s<", indent_level * 4, "");
      print_symbol_1(f, e->add_symbol);
      fprintf(f, ">");
      addnum = true;
      break;
    case O_register: fprintf(f, "register #%d", static_cast<int>(e->add_number)); break;
    case O_big: fprintf(f, "big"); break;
    case O_uminus:
      fprintf(f, "uminus -<");
      indent_level++;
      print_symbol_1(f, e->add_symbol);
      fprintf(f, ">");
      addnum = true;
      break;
    default:
      if (const char* name = kind_name(e->kind)) {
        fprintf(f, "%s", name);
        if (e->kind != O_bit_not) {
          indent_level++;
          fprintf(f, "\n%*s<", indent_level * 4, "");
          print_symbol_1(f, e->add_symbol);
          fprintf(f, ">\n%*s<", indent_level * 4, "");
          print_symbol_1(f, e->op_symbol);
          fprintf(f, ">");
          addnum = e->kind == O_add || e->kind == O_subtract;
          // Kinds without a trailing number lower the level here, so the level is restored once on
          // either path.
          if (!addnum) indent_level--;
        }
      } else {
        fprintf(f, "{unknown opcode %d}", static_cast<int>(e->kind));
      }
      break;
  }
  if (addnum) {
    if (e->add_number)
      fprintf(f, "\n%*s%lx", indent_level * 4, "", static_cast<unsigned long>(static_cast<uint32_t>(e->add_number)));
    indent_level--;
  }
  flush_stream(f);
}

void print_symbol_1(FILE* f, asm_symbol* s) {
  // A null operand is named in the output and not followed, so that half-built expressions can be
  // printed too.
  if (!s) {
    fprintf(f, "(none)");
    return;
  }
  const char* name = s->name && *s->name ? s->name : "(unnamed)";
  fprintf(f, "sym %lx %s", reinterpret_cast<unsigned long>(s), name);
  // For a mini symbol the flags are not consulted; a null fragment is its sign of being resolved.
  if (s->mini) {
    if (!s->sym_frag) fprintf(f, " resolved");
    fprintf(f, " local");
  } else {
    if (s->sym_frag && s->sym_frag != &zero_address_frag)
      fprintf(f, " frag %lx", reinterpret_cast<unsigned long>(s->sym_frag));
    if (s->flags & SF_WRITTEN) fprintf(f, " written");
    if (s->flags & SF_RESOLVED)
      fprintf(f, " resolved");
    else if (s->flags & SF_RESOLVING)
      fprintf(f, " resolving");
    if (s->flags & SF_USED_IN_RELOC) fprintf(f, " used-in-reloc");
    if (s->flags & SF_USED) fprintf(f, " used");
    if (S_IS_LOCAL(s)) fprintf(f, " local");
    if (S_IS_EXTERNAL(s)) fprintf(f, " extern");
    if (symbol_is_debugging(s)) fprintf(f, " debug");
    if (symbol_is_defined(s)) fprintf(f, " defined");
  }
  fprintf(f, " %s", s->section ? s->section->name.c_str() : "(none)");
  bool resolved = s->mini ? !s->sym_frag : (s->flags & SF_RESOLVED);
  // In the undefined and expression sections the number alone would say too little, so the
  // expression is printed even for a resolved symbol.
  if (resolved && s->section != undefined_section && s->section != expression_section) {
    fprintf(f, " %lx", static_cast<unsigned long>(static_cast<uint32_t>(s->value.add_number)));
  } else if (indent_level < max_indent && !s->mini) {
    indent_level++;
    fprintf(f, "\n%*s<", indent_level * 4, "");
    print_expr_1(f, &s->value);
    fprintf(f, ">");
    indent_level--;
  }
  flush_stream(f);
}

}  // namespace

void print_symbol_value(asm_symbol* symbol, FILE* stream) {
  indent_level = 0;
  print_symbol_1(stream, symbol);
  fprintf(stream, "\n");
}

void print_expr(expression* e, FILE* stream) {
  indent_level = 0;
  print_expr_1(stream, e);
  fprintf(stream, "\n");
}

}  // namespace kymat
