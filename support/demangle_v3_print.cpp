// V3 demangler: prints a demangle_component tree as C++ (or Java) text.
// Substitutions share subtrees, so a short name can print a huge text: the
// output is capped at DEMANGLE_MAX_OUTPUT bytes and the number of
// components visited at a fixed multiple of it, and a tree past either
// limit does not print.
#include <cstdlib>
#include <cstring>
#include <new>
#include <string>

#include "support/demangle.h"
#include "support/demangle_internal.h"

namespace {

// Turns a component tree into text in one recursive walk that appends to a single string. C++
// declarators nest inside out, so the walk queues pointers, qualifiers, names and function or
// array types on a linked list while it descends to the base type. Function and array types then
// print the queued entries where the syntax wants them, and the frame that queued an entry handles
// it on the way back if nothing did. A second list holds the template scopes that parameters are
// looked up in. Both lists live in stack frames, so a frame restores the heads before it returns.
constexpr long MAX_VISITS = long(DEMANGLE_MAX_OUTPUT) * 4;
// Slots shared by a declared name and its "this" qualifiers: one for the name, which leaves room
// for three qualifiers.
constexpr int MAX_THIS_QUALIFIERS = 4;

// One template scope, innermost first. The right operand of decl is the argument list that
// dc_template_param indexes.
struct print_template {
  print_template *next;
  const demangle_component *decl;
};

// One queued declarator part; next leads outward. Nodes are locals of the frame that queued them
// and must be unlinked before it returns.
struct print_mod {
  print_mod *next;
  const demangle_component *mod;
  // Set by mod_list; tells the queuing frame that the text is already out and must not be printed
  // again.
  bool printed;
  // Scope in force when the entry was queued. The entry may be printed deeper in the walk, under
  // another scope, so mod_list puts this one back first.
  print_template *templates;
};

bool is_this_qual(const demangle_component *dc) {
  return dc->kind == dc_restrict_this || dc->kind == dc_volatile_this ||
         dc->kind == dc_const_this;
}

struct printer {
  int options;
  std::string out;
  // Sticky: once set, put and comp do nothing, so callers need not check after each call and may
  // leave depth or the lists unbalanced.
  bool error = false;
  print_mod *modifiers = nullptr;
  print_template *templates = nullptr;
  int depth = 0;
  // Also counts list nodes stepped over in loops, which do not pass through comp.
  long visits = 0;

  bool java() const { return options & DEMANGLE_JAVA; }
  char last() const { return out.empty() ? '\0' : out.back(); }
  void fail() { error = true; }
  void put(char c) {
    if (error) return;
    if (out.size() >= DEMANGLE_MAX_OUTPUT) return fail();
    out.push_back(c);
  }
  void put(const char *s, size_t len) {
    if (error) return;
    // Text that does not fit is refused whole and fails the print, so no truncated name results.
    if (out.size() + len > DEMANGLE_MAX_OUTPUT) return fail();
    out.append(s, len);
  }
  void put(const char *s) { put(s, std::strlen(s)); }

  void comp(const demangle_component *dc);
  void comp_body(const demangle_component *dc);
  void java_name(const char *s, int len);
  void mod(const demangle_component *mod);
  void mod_list(print_mod *mods, bool suffix);
  void function_type(const demangle_component *dc, print_mod *mods);
  void array_type(const demangle_component *dc, print_mod *mods);
  void expr_op(const demangle_component *dc);
  void cast(const demangle_component *dc);
  void template_brackets(const demangle_component *args);
};

// A null child is a failure here, so callers pass operands on unchecked unless they read a field
// of them first.
void printer::comp(const demangle_component *dc) {
  if (error) return;
  if (!dc || ++visits > MAX_VISITS || depth >= DEMANGLE_MAX_DEPTH) return fail();
  ++depth;
  comp_body(dc);
  --depth;
}

// Example: "__U24_" gives 2 * 16 + 4 = 36, which is '$'. A sequence that does not fit the pattern,
// such as "__U_" or "__U100_", is copied as it stands.
void printer::java_name(const char *s, int len) {
  const char *end = s + len;
  for (const char *p = s; p < end; ++p) {
    // "__U" hex "_" stands for one character of at most 0xff.
    if (end - p > 3 && p[0] == '_' && p[1] == '_' && p[2] == 'U') {
      unsigned long c = 0;
      const char *q = p + 3;
      for (; q < end; ++q) {
        int digit;
        if (*q >= '0' && *q <= '9')
          digit = *q - '0';
        else if (*q >= 'A' && *q <= 'F')
          digit = *q - 'A' + 10;
        else if (*q >= 'a' && *q <= 'f')
          digit = *q - 'a' + 10;
        else
          break;
        c = c * 16 + unsigned(digit);
        // Stopping at the first value above 0xff also keeps c from overflowing on a long run of
        // digits.
        if (c > 0xff) break;
      }
      if (q > p + 3 && q < end && *q == '_' && c <= 0xff) {
        put(char(c));
        // Leaves p on the closing underscore, which the loop's ++p then steps over.
        p = q;
        continue;
      }
    }
    put(*p);
  }
}

void printer::template_brackets(const demangle_component *args) {
  // The spaces keep brackets from merging into "<<" or ">>": "operator< <int>" and "A<B<int> >".
  if (last() == '<') put(' ');
  put('<');
  comp(args);
  if (last() == '>') put(' ');
  put('>');
}

void printer::comp_body(const demangle_component *dc) {
  switch (dc->kind) {
    case dc_name:
      if (java())
        java_name(dc->u.name.s, dc->u.name.len);
      else
        put(dc->u.name.s, size_t(dc->u.name.len));
      return;
    case dc_std_abbrev:
      put(dc->u.name.s, size_t(dc->u.name.len));
      return;
    case dc_qual_name:
    case dc_local_name:
      comp(dc->u.ops.left);
      put(java() ? "." : "::");
      comp(dc->u.ops.right);
      return;
    case dc_typed_name: {
      print_mod *hold = modifiers;
      print_mod adpm[MAX_THIS_QUALIFIERS];
      int i = 0;
      const demangle_component *typed = dc->u.ops.left;
      // The name and the "this" qualifiers around it wait for the type.
      while (typed) {
        if (i >= MAX_THIS_QUALIFIERS) return fail();
        // Each entry goes in front of the last, so the name ends up at the head with its
        // qualifiers behind it. For a const member f taking int, function_type prints "f", then
        // "(int)", then " const".
        adpm[i] = {modifiers, typed, false, templates};
        modifiers = &adpm[i];
        ++i;
        if (!is_this_qual(typed)) break;
        typed = typed->u.ops.left;
      }
      if (!typed) return fail();
      print_template dpt;
      bool is_template = typed->kind == dc_template;
      if (is_template) {
        // The function's type may refer to the template's own arguments. The name was queued
        // before this scope was pushed, so it prints under the outer one.
        dpt = {templates, typed};
        templates = &dpt;
      }
      if (typed->kind == dc_local_name) {
        // Qualifiers of a local entity print after its parameter list.
        const demangle_component *local = typed->u.ops.right;
        while (local && is_this_qual(local)) {
          if (i >= MAX_THIS_QUALIFIERS) return fail();
          // Moves the name up one slot and reuses its old slot for the qualifier, so the name
          // stays at the head. mod_list skips these qualifiers when it prints the local name.
          adpm[i] = adpm[i - 1];
          adpm[i].next = &adpm[i - 1];
          modifiers = &adpm[i];
          adpm[i - 1].mod = local;
          adpm[i - 1].printed = false;
          adpm[i - 1].templates = templates;
          ++i;
          local = local->u.ops.left;
        }
      }
      comp(dc->u.ops.right);
      if (is_template) templates = dpt.next;
      // Whatever the type did not print follows it, name first: type int with name x gives "int",
      // then " x".
      while (i > 0) {
        --i;
        if (!adpm[i].printed) {
          put(' ');
          mod(adpm[i].mod);
        }
      }
      modifiers = hold;
      return;
    }
    case dc_template: {
      print_mod *hold = modifiers;
      // Entries queued outside apply to the whole template type; a function type among the
      // arguments must not pick them up.
      modifiers = nullptr;
      comp(dc->u.ops.left);
      template_brackets(dc->u.ops.right);
      modifiers = hold;
      return;
    }
    case dc_template_param: {
      if (!templates) return fail();
      long i = dc->u.number;
      const demangle_component *a = templates->decl->u.ops.right;
      // The index counts from zero: for number 1 in <int, char>, the first node lowers i to 0 and
      // the loop stops at char. Running off the list, or a negative number, fails below.
      for (; a; a = a->u.ops.right) {
        if (a->kind != dc_template_arglist || ++visits > MAX_VISITS) return fail();
        if (i <= 0) break;
        --i;
      }
      if (i != 0 || !a) return fail();
      print_template *hold = templates;
      // An argument was written in the scope outside its template. Under the same scope, an
      // argument that is itself a parameter could resolve to itself without end.
      templates = hold->next;
      comp(a->u.ops.left);
      templates = hold;
      return;
    }
    case dc_ctor:
      comp(dc->u.xtor.name);
      return;
    case dc_dtor:
      put('~');
      comp(dc->u.xtor.name);
      return;
    case dc_vtable: put("vtable for "); comp(dc->u.ops.left); return;
    case dc_vtt: put("VTT for "); comp(dc->u.ops.left); return;
    case dc_typeinfo: put("typeinfo for "); comp(dc->u.ops.left); return;
    case dc_typeinfo_name: put("typeinfo name for "); comp(dc->u.ops.left); return;
    case dc_typeinfo_fn: put("typeinfo fn for "); comp(dc->u.ops.left); return;
    case dc_thunk: put("non-virtual thunk to "); comp(dc->u.ops.left); return;
    case dc_virtual_thunk: put("virtual thunk to "); comp(dc->u.ops.left); return;
    case dc_covariant_thunk: put("covariant return thunk to "); comp(dc->u.ops.left); return;
    case dc_java_class: put("java Class for "); comp(dc->u.ops.left); return;
    case dc_guard: put("guard variable for "); comp(dc->u.ops.left); return;
    case dc_reftemp: put("reference temporary for "); comp(dc->u.ops.left); return;
    case dc_construction_vtable:
      put("construction vtable for ");
      comp(dc->u.ops.left);
      put("-in-");
      comp(dc->u.ops.right);
      return;
    case dc_builtin_type:
      if (java())
        put(dc->u.builtin->java_name, size_t(dc->u.builtin->java_len));
      else
        put(dc->u.builtin->name, size_t(dc->u.builtin->len));
      return;
    case dc_vendor_type:
      comp(dc->u.ops.left);
      return;
    case dc_arglist:
    case dc_template_arglist:
      // Walked as a loop: a list can be as long as the name.
      for (const demangle_component *a = dc; a && !error; a = a->u.ops.right) {
        if (a != dc) {
          // Nodes after the first must be of the same kind; they are counted here because only
          // their operands go through comp.
          if (a->kind != dc->kind || ++visits > MAX_VISITS) return fail();
          put(", ");
        }
        comp(a->u.ops.left);
      }
      return;
    case dc_operator: {
      put("operator");
      const char *name = dc->u.op->name;
      // Separates word operators, as in "operator new", while symbols stay attached, as in
      // "operator+".
      if (name[0] >= 'a' && name[0] <= 'z') put(' ');
      put(name, size_t(dc->u.op->len));
      return;
    }
    case dc_extended_operator:
      put("operator ");
      comp(dc->u.extended.name);
      return;
    case dc_cast:
      put("operator ");
      cast(dc);
      return;
    case dc_restrict: case dc_volatile: case dc_const:
    case dc_restrict_this: case dc_volatile_this: case dc_const_this:
    case dc_vendor_qual: case dc_pointer: case dc_reference: case dc_complex:
    case dc_imaginary: {
      // Queued before the operand prints, because a function or array type below must place it
      // inside parentheses. Otherwise it follows the operand: a pointer to const char prints
      // "char", " const", "*".
      print_mod dpm = {modifiers, dc, false, templates};
      modifiers = &dpm;
      comp(dc->u.ops.left);
      if (!dpm.printed) mod(dc);
      modifiers = dpm.next;
      return;
    }
    case dc_function_type: {
      if (dc->u.ops.left) {
        // The return type may have to wrap this function. For f(int) returning a pointer to
        // void(char), the inner function type prints "void (*", reaches this entry through
        // mod_list for "f(int)", and ends with ")(char)". The printed flag then stops a second
        // copy.
        print_mod dpm = {modifiers, dc, false, templates};
        modifiers = &dpm;
        comp(dc->u.ops.left);
        modifiers = dpm.next;
        if (dpm.printed) return;
        put(' ');
      }
      function_type(dc, modifiers);
      return;
    }
    case dc_array_type: {
      // The right operand is the element type and the left one the bound. An element that is
      // itself an array prints this entry first, which keeps the bounds in source order.
      print_mod dpm = {modifiers, dc, false, templates};
      modifiers = &dpm;
      comp(dc->u.ops.right);
      modifiers = dpm.next;
      if (dpm.printed) return;
      array_type(dc, modifiers);
      return;
    }
    case dc_member_pointer: {
      print_mod dpm = {modifiers, dc, false, templates};
      modifiers = &dpm;
      comp(dc->u.ops.right);
      // A function type has already placed the class inside its parentheses, as in "int
      // (A::*)(char)"; for other members it follows here, as in "int A::*".
      if (!dpm.printed) {
        put(' ');
        comp(dc->u.ops.left);
        put("::*");
      }
      modifiers = dpm.next;
      return;
    }
    case dc_unary: {
      const demangle_component *op = dc->u.ops.left;
      if (!op) return fail();
      // A cast is wrapped as a whole, "((int)(x))"; other operators print as "-(x)".
      bool is_cast = op->kind == dc_cast;
      if (is_cast) {
        put("((");
        cast(op);
        put(')');
      } else {
        expr_op(op);
      }
      put('(');
      comp(dc->u.ops.right);
      put(')');
      if (is_cast) put(')');
      return;
    }
    case dc_binary: {
      const demangle_component *op = dc->u.ops.left, *args = dc->u.ops.right;
      if (!op || !args || args->kind != dc_binary_args) return fail();
      // A '>' inside template brackets needs parentheses of its own.
      bool gt = op->kind == dc_operator && op->u.op->len == 1 && op->u.op->name[0] == '>';
      if (gt) put('(');
      put('(');
      comp(args->u.ops.left);
      put(") ");
      expr_op(op);
      put(" (");
      comp(args->u.ops.right);
      put(')');
      if (gt) put(')');
      return;
    }
    case dc_trinary: {
      const demangle_component *a1 = dc->u.ops.right;
      // The three operands hang on two nested nodes: arg1 holds the first operand and arg2, which
      // holds the other two. The shape is checked before any of it is read.
      if (!dc->u.ops.left || !a1 || a1->kind != dc_trinary_arg1 || !a1->u.ops.right ||
          a1->u.ops.right->kind != dc_trinary_arg2)
        return fail();
      put('(');
      comp(a1->u.ops.left);
      put(") ");
      expr_op(dc->u.ops.left);
      put(" (");
      comp(a1->u.ops.right->u.ops.left);
      put(") : (");
      comp(a1->u.ops.right->u.ops.right);
      put(')');
      return;
    }
    case dc_literal:
    case dc_literal_neg: {
      const demangle_component *type = dc->u.ops.left, *value = dc->u.ops.right;
      if (!type || !value) return fail();
      bool neg = dc->kind == dc_literal_neg;
      if (type->kind == dc_builtin_type && value->kind == dc_name) {
        // A long 5 prints "5l" and a boolean 1 prints "true". Other types, and booleans that are
        // negative or not a single 0 or 1, take the cast form, as in "(T)5".
        demangle_print_class pc = type->u.builtin->print;
        if (pc == DPC_INTEGER || pc == DPC_LONG) {
          if (neg) put('-');
          comp(value);
          if (pc == DPC_LONG) put('l');
          return;
        }
        if (pc == DPC_BOOLEAN && !neg && value->u.name.len == 1 &&
            (value->u.name.s[0] == '0' || value->u.name.s[0] == '1')) {
          put(value->u.name.s[0] == '0' ? "false" : "true");
          return;
        }
      }
      put('(');
      comp(type);
      put(')');
      if (neg) put('-');
      comp(value);
      return;
    }
    default:
      return fail();
  }
}

// Inside an expression the bare symbol is wanted, without the "operator" word that comp would add.
void printer::expr_op(const demangle_component *dc) {
  if (dc->kind == dc_operator)
    put(dc->u.op->name, size_t(dc->u.op->len));
  else
    comp(dc);
}

void printer::cast(const demangle_component *dc) {
  const demangle_component *type = dc->u.ops.left;
  if (!type || type->kind != dc_template) return comp(type);
  // A template type is its own template scope.
  print_mod *hold = modifiers;
  modifiers = nullptr;
  print_template dpt = {templates, type};
  templates = &dpt;
  comp(type->u.ops.left);
  // The scope covers only the name; the argument list belongs to the scope outside.
  templates = dpt.next;
  template_brackets(type->u.ops.right);
  modifiers = hold;
}

// Prints one queued entry without the operand it applies to, which is already out or printed by
// the caller.
void printer::mod(const demangle_component *m) {
  switch (m->kind) {
    case dc_restrict:
    case dc_restrict_this:
      put(" restrict");
      return;
    case dc_volatile:
    case dc_volatile_this:
      put(" volatile");
      return;
    case dc_const:
    case dc_const_this:
      put(" const");
      return;
    case dc_vendor_qual:
      put(' ');
      comp(m->u.ops.right);
      return;
    case dc_pointer:
      if (!java()) put('*');
      return;
    case dc_reference:
      put('&');
      return;
    case dc_complex:
      put("complex ");
      return;
    case dc_imaginary:
      put("imaginary ");
      return;
    case dc_member_pointer:
      if (last() != '(') put(' ');
      comp(m->u.ops.left);
      put("::*");
      return;
    case dc_typed_name:
      comp(m->u.ops.left);
      return;
    default:
      comp(m);
      return;
  }
}

// Prints queued entries from the innermost outward. Function types call it twice: before the
// parameters with suffix false, which passes over "this" qualifiers, and after them with suffix
// true, which picks those up.
void printer::mod_list(print_mod *mods, bool suffix) {
  for (; mods && !error; mods = mods->next) {
    if (++visits > MAX_VISITS) return fail();
    if (mods->printed || (!suffix && is_this_qual(mods->mod))) continue;
    // Marked before printing, so that nested calls walking the same list skip it.
    mods->printed = true;
    print_template *hold_templates = templates;
    templates = mods->templates;
    const demangle_component *m = mods->mod;
    if (m->kind == dc_function_type) {
      // The nested call receives the rest of the list and prints it around its own text, so this
      // loop must stop here.
      function_type(m, mods->next);
      templates = hold_templates;
      return;
    }
    if (m->kind == dc_array_type) {
      array_type(m, mods->next);
      templates = hold_templates;
      return;
    }
    if (m->kind == dc_local_name) {
      print_mod *hold = modifiers;
      // The enclosing function is printed as a complete name of its own and must not consume
      // entries queued for the local one.
      modifiers = nullptr;
      comp(m->u.ops.left);
      modifiers = hold;
      put(java() ? "." : "::");
      const demangle_component *r = m->u.ops.right;
      while (r && is_this_qual(r)) r = r->u.ops.left;
      comp(r);
      templates = hold_templates;
      return;
    }
    mod(m);
    templates = hold_templates;
  }
}

void printer::function_type(const demangle_component *dc, print_mod *mods) {
  if (error) return;
  if (++depth > DEMANGLE_MAX_DEPTH) return fail();
  bool need_paren = false, saw_mod = false;
  // Parentheses are needed when a pointer, reference or qualifier applies to the function itself,
  // as in "void (*)(int)". A plain name does not need them.
  for (print_mod *p = mods; p; p = p->next) {
    if (p->printed) break;
    saw_mod = true;
    switch (p->mod->kind) {
      case dc_restrict: case dc_volatile: case dc_const: case dc_vendor_qual:
      case dc_pointer: case dc_reference: case dc_complex: case dc_imaginary:
      case dc_member_pointer:
        need_paren = true;
        break;
      default:
        break;
    }
    if (need_paren) break;
  }
  // A return type with nothing declared gets empty parentheses: "void ()(int)".
  if (dc->u.ops.left && !saw_mod) need_paren = true;
  if (need_paren) {
    char c = last();
    if (c != ' ' && c != '(' && c != '*') put(' ');
    put('(');
  }
  print_mod *hold = modifiers;
  // Parameters are separate types and must not see this function's queued entries, which go to
  // mod_list by argument instead.
  modifiers = nullptr;
  mod_list(mods, false);
  if (need_paren) put(')');
  put('(');
  if (dc->u.ops.right) comp(dc->u.ops.right);
  put(')');
  mod_list(mods, true);
  modifiers = hold;
  --depth;
}

// A queued array prints its bound first and with no extra space, giving "int [3][4]"; another
// queued entry goes in parentheses, giving "int (*) [3]".
void printer::array_type(const demangle_component *dc, print_mod *mods) {
  if (error) return;
  if (++depth > DEMANGLE_MAX_DEPTH) return fail();
  bool need_space = true;
  if (mods && !mods->printed) {
    if (mods->mod->kind == dc_array_type) {
      need_space = false;
      mod_list(mods, false);
    } else {
      put(" (");
      mod_list(mods, false);
      put(')');
    }
  }
  if (need_space) put(' ');
  put('[');
  // An array without a bound prints "[]".
  if (dc->u.ops.left) comp(dc->u.ops.left);
  put(']');
  --depth;
}

}  // namespace

// Returns a malloc'd string the caller must free. On success *out is the buffer size including the
// terminator; with a null result, 0 means the tree did not print and 1 means memory ran out.
char *print_demangle_tree(int options, const demangle_component *dc, int estimate, size_t *out) {
  if (out) *out = 0;
  printer p;
  p.options = options;
  try {
    // The estimate only sizes the first allocation and is capped, so a large one cannot reserve
    // more than the output limit.
    if (estimate > 0) p.out.reserve(std::min(size_t(estimate), DEMANGLE_MAX_OUTPUT) + 1);
    p.comp(dc);
    // Counted before the error check, so failed prints add their work too.
    demangle_work_done += static_cast<unsigned long long>(p.visits) + p.out.size();
  } catch (const std::bad_alloc &) {
    if (out) *out = 1;
    return nullptr;
  }
  if (p.error) return nullptr;
  char *text = static_cast<char *>(std::malloc(p.out.size() + 1));
  if (!text) {
    if (out) *out = 1;
    return nullptr;
  }
  std::memcpy(text, p.out.c_str(), p.out.size() + 1);
  if (out) *out = p.out.size() + 1;
  return text;
}

char *demangle_java_v3(const char *mangled) {
  char *text = demangle_v3_string(mangled, DEMANGLE_PARAMS | DEMANGLE_JAVA, nullptr);
  if (!text) return nullptr;
  // JArray<T> prints as T[]; the rewriting only shortens, so it is done in
  // place.
  char *from = text, *to = text;
  long nesting = 0;
  while (*from) {
    // Example: "JArray<JArray<int> >" drops both prefixes, copies "int", turns the first '>' into
    // "[]", then removes the copied space before the second, giving "int[][]". Each "[]" is paid
    // for by seven dropped bytes, so to cannot overtake from.
    if (std::strncmp(from, "JArray<", 7) == 0) {
      from += 7;
      ++nesting;
    } else if (nesting > 0 && *from == '>') {
      while (to > text && to[-1] == ' ') --to;
      *to++ = '[';
      *to++ = ']';
      --nesting;
      ++from;
    } else {
      *to++ = *from++;
    }
  }
  *to = '\0';
  return text;
}
