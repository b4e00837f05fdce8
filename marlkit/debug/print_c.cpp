// The C-like printer of the debugging model: a writer that builds each
// type's text bottom-up on a stack, a "|" marking where the declarator goes.
#include <cinttypes>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "marlkit/debug/print.h"

namespace prdbg {

// Formats the low 32 bits of the value without leading zeros, so 4096 comes out as "0x1000". The
// longest result, "0xffffffff" with its terminator, takes 11 bytes of the buffer.
std::string hex(xof_vma v) {
  char buf[24];
  std::snprintf(buf, sizeof buf, "0x%" PRIx32, uint32_t(v));
  return buf;
}

std::string num(int32_t v) { return std::to_string(v); }
std::string unum(uint32_t v) { return std::to_string(v); }

// Opens a fresh entry whose other fields hold their defaults, so a caller that needs a visibility
// or flavor sets it on the back entry afterwards. The result is true on every path, which lets a
// type builder return it directly. A push can move the entries in memory, so pointers from top()
// or class_entry() must not be kept across it.
bool push(pr_handle &p, std::string text) {
  p.stack.emplace_back();
  p.stack.back().type = std::move(text);
  return true;
}

// Null on an empty stack is how a builder notices that its operand is missing.
std::string *top(pr_handle &p) { return p.stack.empty() ? nullptr : &p.stack.back().type; }

// Hands over the text alone: the entry's visibility, method, flavor and parents are dropped with
// it. On an empty stack `out` stays as it was.
bool pop(pr_handle &p, std::string &out) {
  if (p.stack.empty()) return false;
  out = std::move(p.stack.back().type);
  p.stack.pop_back();
  return true;
}

// Puts `s` where the declarator belongs, replacing the first mark, or appends it after a blank
// when there is no mark. A builder passes text with a new mark to wrap the declarator: "int32"
// given "*|" becomes "int32 *|", and the name "x" then makes it "int32 *x". An empty `s` removes
// the mark and leaves unmarked text alone.
bool substitute(pr_handle &p, const std::string &s) {
  std::string *t = top(p);
  if (!t) return false;
  size_t bar = t->find('|');
  if (bar != std::string::npos) {
    t->replace(bar, 1, s);
    return true;
  }
  // Unmarked text with a brace or parenthesis is bracketed before a new declarator part follows
  // it, so "enum { A }" given "*|" turns into "(enum { A }) *|". A plain name carries no mark and
  // skips this step.
  if (s.find('|') != std::string::npos && t->find_first_of("{(") != std::string::npos)
    *t = "(" + *t + ")";
  if (!s.empty()) {
    *t += ' ';
    *t += s;
  }
  return true;
}

void print_indent(pr_handle &p) { std::fprintf(p.f, "%*s", int(p.indent), ""); }
std::string indent_text(pr_handle &p) { return std::string(p.indent, ' '); }

const char *visibility_word(debug_visibility v) {
  switch (v) {
    case DEBUG_VISIBILITY_PUBLIC:
      return "public";
    case DEBUG_VISIBILITY_PROTECTED:
      return "protected";
    case DEBUG_VISIBILITY_PRIVATE:
      return "private";
    default:
      return "/* ignore */";
  }
}

std::string base_class_prefix(bool is_virtual, debug_visibility v) {
  std::string prefix = is_virtual ? "virtual " : "";
  if (v == DEBUG_VISIBILITY_PUBLIC || v == DEBUG_VISIBILITY_PROTECTED ||
      v == DEBUG_VISIBILITY_PRIVATE)
    return prefix + visibility_word(v) + " ";
  return prefix + "/* unknown visibility */ ";
}

// A member of another visibility than the one in force gets a label.
bool fix_visibility(pr_handle &p, debug_visibility v) {
  if (p.stack.empty()) return false;
  pr_entry &body = p.stack.back();
  if (body.visibility == v) return true;
  // The body must end in the indentation of its next member. One blank is taken off so that the
  // label stands one column left of the members, then a new line and the full indentation follow.
  // With an indent of 2, the two trailing blanks become one blank, "public:", a line break and two
  // blanks.
  if (body.type.empty() || body.type.back() != ' ') return false;
  body.type.pop_back();
  body.type += visibility_word(v);
  body.type += ":\n";
  body.type += indent_text(p);
  body.visibility = v;
  return true;
}

bool pr_start_compilation_unit(void *w, const char *name) {
  std::fprintf(P(w).f, "%s:\n", name);
  return true;
}

bool pr_start_source(void *w, const char *name) {
  std::fprintf(P(w).f, " %s:\n", name);
  return true;
}

bool pr_empty_type(void *w) { return push(P(w), "<undefined>"); }
bool pr_void_type(void *w) { return push(P(w), "void"); }

// The size is in bytes and the name in bits: 4 and unsigned give "uint32".
bool pr_int_type(void *w, unsigned size, bool is_unsigned) {
  return push(P(w), std::string(is_unsigned ? "u" : "") + "int" + std::to_string(size * 8));
}

// Sizes other than 4 and 8 are named by their bits, so 10 gives "float80".
std::string float_name(unsigned size) {
  if (size == 4) return "float";
  if (size == 8) return "double";
  return "float" + std::to_string(size * 8);
}

bool pr_float_type(void *w, unsigned size) { return push(P(w), float_name(size)); }
bool pr_complex_type(void *w, unsigned size) { return push(P(w), "complex " + float_name(size)); }
bool pr_bool_type(void *w, unsigned size) { return push(P(w), "bool" + std::to_string(size * 8)); }

bool pr_enum_type(void *w, const char *tag, const char **names, int32_t *values) {
  std::string t = "enum ";
  if (tag) {
    t += tag;
    t += ' ';
  }
  t += "{ ";
  // A null list is an enum whose values are not known; an empty list is different and leaves the
  // braces empty.
  if (!names) {
    t += "/* undefined */";
  } else {
    // `expect` is the value C would give the next enumerator, so a value is written only where it
    // departs from that: 0, 1, 5, 6 print as "A, B, C = 5, D". It is held in 64 bits because one
    // past the largest int32_t would overflow.
    int64_t expect = 0;
    for (size_t i = 0; names[i]; ++i) {
      if (i) t += ", ";
      t += names[i];
      if (values[i] != expect) t += " = " + num(values[i]);
      expect = int64_t(values[i]) + 1;
    }
  }
  t += " }";
  return push(P(w), t);
}

bool pr_pointer_type(void *w) {
  std::string *t = top(P(w));
  if (!t) return false;
  // An array suffix binds tighter than "*", so a pointer to "int32 |[10]" needs parentheses and
  // becomes "int32 (*|)[10]". Without them it would read as an array of pointers.
  size_t bar = t->find('|');
  if (bar != std::string::npos && bar + 1 < t->size() && (*t)[bar + 1] == '[')
    return substitute(P(w), "(*|)");
  return substitute(P(w), "*|");
}

// Pops `count` argument types (the last on top) and joins them.
bool pop_args(pr_handle &p, int count, bool varargs, std::string &out) {
  // A negative count means the arguments are not known: nothing is popped and `varargs` is not
  // looked at.
  if (count < 0) {
    out = "/* unknown */";
    return true;
  }
  std::vector<std::string> args(static_cast<size_t>(count));
  // The stack yields the last argument first, so the list is filled from the back to restore
  // source order. Each mark is removed before the pop, as no name will take its place. A failure
  // midway leaves the earlier pops done.
  for (int i = count - 1; i >= 0; --i)
    if (!substitute(p, "") || !pop(p, args[size_t(i)])) return false;
  out.clear();
  for (int i = 0; i < count; ++i) {
    if (i) out += ", ";
    out += args[size_t(i)];
  }
  if (varargs) out += count ? ", ..." : "...";
  return true;
}

// The arguments lie above the return type, so popping them leaves the return type on top to take
// the declarator. "int32" with one "float" argument becomes "int32 (|) (float)", and a pointer to
// that is "int32 (*|) (float)".
bool pr_function_type(void *w, int count, bool varargs) {
  std::string args;
  if (!pop_args(P(w), count, varargs, args)) return false;
  return substitute(P(w), "(|) (" + args + ")");
}

bool pr_reference_type(void *w) { return substitute(P(w), "&|"); }

bool pr_range_type(void *w, int32_t lower, int32_t upper) {
  // The mark goes first because the text is about to be enclosed, and a later name must land
  // outside the parentheses. Bounds 0 and 9 over "int32" give "range (int32):0:9".
  if (!substitute(P(w), "")) return false;
  std::string *t = top(P(w));
  *t = "range (" + *t + "):" + num(lower) + ":" + num(upper);
  return true;
}

bool pr_array_type(void *w, int32_t lower, int32_t upper, bool stringp) {
  pr_handle &p = P(w);
  std::string index;
  // The index type lies on top of the element type, which stays on the stack to take the bounds.
  if (!pop(p, index)) return false;
  std::string s;
  // Bounds 0 and -1 print as "[]", 0 and 9 as "[10]", and 1 and 5 as "[1:5]". The length is worked
  // out in 64 bits because `upper` may be the largest int32_t.
  if (lower == 0 && upper == -1)
    s = "|[]";
  else if (lower == 0)
    s = "|[" + std::to_string(int64_t(upper) + 1) + "]";
  else
    s = "|[" + num(lower) + ":" + num(upper) + "]";
  if (!substitute(p, s)) return false;
  if (index != "int") *top(p) += ":" + index;
  if (stringp) *top(p) += " /* string */";
  return true;
}

bool pr_set_type(void *w, bool bitstringp) {
  if (!substitute(P(w), "")) return false;
  std::string *t = top(P(w));
  *t = "set { " + *t + " }";
  if (bitstringp) *t += "/* bitstring */";
  return true;
}

bool pr_offset_type(void *w) {
  pr_handle &p = P(w);
  std::string target;
  // The target type is on top and the class below it. Both lose their marks so that the joined
  // text has a single one, after the "::": "int32" and "class A" make "int32 class A::|".
  if (!substitute(p, "") || !pop(p, target) || !substitute(p, "")) return false;
  std::string *t = top(p);
  *t = target + " " + *t + "::|";
  return true;
}

// From the top down the stack holds the domain, if there is one, then the arguments, then the
// return type, and the pops follow that order.
bool pr_method_type(void *w, bool domain, int count, bool varargs) {
  pr_handle &p = P(w);
  std::string dom;
  if (domain) {
    if (!substitute(p, "") || !pop(p, dom)) return false;
    for (const char *prefix : {"class ", "union class "}) {
      size_t n = std::strlen(prefix);
      if (dom.compare(0, n, prefix) == 0 && dom.find(' ', n) == std::string::npos) {
        dom.erase(0, n);
        break;
      }
    }
  }
  std::string args;
  if (!pop_args(p, count, varargs, args)) return false;
  return substitute(p, dom + "::| (" + args + ")");
}

// The qualifier goes in at the mark, so the order of calls decides what it binds to: "int32"
// becomes "int32 const |", while "int32 *|" becomes "int32 *const |", a constant pointer.
bool pr_const_type(void *w) { return substitute(P(w), "const |"); }
bool pr_volatile_type(void *w) { return substitute(P(w), "volatile |"); }

std::string tag_or_anon(const char *tag, unsigned id) {
  return tag ? std::string(tag) : "%anon" + std::to_string(id);
}

bool pr_start_struct_type(void *w, const char *tag, unsigned id, bool structp, unsigned size) {
  pr_handle &p = P(w);
  // Raised before the text is built so that the first member starts at the inner depth;
  // pr_end_struct_type() takes the same 2 back.
  p.indent += 2;
  std::string t = structp ? "struct " : "union ";
  t += tag_or_anon(tag, id) + " {";
  if (size || tag) {
    t += " /*";
    if (size) t += " size " + unum(size);
    if (tag) t += " id " + unum(id);
    t += " */";
  }
  // From here on the body ends in indentation, and each added member restores that.
  // fix_visibility() and pr_end_struct_type() check for it.
  t += "\n" + indent_text(p);
  push(p, t);
  // Public is in force from the start, so a struct shows no label until a member differs.
  p.stack.back().visibility = DEBUG_VISIBILITY_PUBLIC;
  return true;
}

// Pops a member's text and appends it to the body below.
bool add_member(pr_handle &p, debug_visibility visibility) {
  std::string text;
  // The member is popped before the label is handled, since fix_visibility() works on the top
  // entry and that has to be the body.
  if (!pop(p, text) || !fix_visibility(p, visibility)) return false;
  *top(p) += text;
  return true;
}

bool pr_struct_field(void *w, const char *name, int32_t bitpos, int32_t bitsize,
                     debug_visibility visibility) {
  pr_handle &p = P(w);
  // An unnamed field still substitutes an empty string, which takes the mark out of the printed
  // text.
  if (!substitute(p, name ? name : "")) return false;
  std::string *t = top(p);
  *t += "; /* ";
  if (bitsize) *t += "bitsize " + unum(uint32_t(bitsize)) + ", ";
  *t += "bitpos " + unum(uint32_t(bitpos)) + " */\n" + indent_text(p);
  return add_member(p, visibility);
}

bool pr_end_struct_type(void *w) {
  pr_handle &p = P(w);
  std::string *t = top(p);
  // The body ends in indentation meant for a further member, so two blanks are dropped and the
  // brace lines up with the outer level. Text without them is refused before anything changes. The
  // finished text stays on the stack as the type for a later callback to use.
  if (!t || p.indent < 2 || t->size() < 2 || t->compare(t->size() - 2, 2, "  ") != 0)
    return false;
  p.indent -= 2;
  t->resize(t->size() - 2);
  *t += "}";
  p.stack.back().visibility = DEBUG_VISIBILITY_IGNORE;
  return true;
}

bool pr_start_class_type(void *w, const char *tag, unsigned id, bool structp, unsigned size,
                         bool vptr, bool ownvptr) {
  pr_handle &p = P(w);
  std::string holder;
  // When the vtable pointer belongs to another class, that class's type lies on top and must be
  // popped before this body is pushed.
  if (vptr && !ownvptr && !pop(p, holder)) return false;
  p.indent += 2;
  std::string t = structp ? "class " : "union class ";
  t += tag_or_anon(tag, id) + " {";
  if (size || vptr || ownvptr || tag) {
    t += " /*";
    if (size) t += " size " + unum(size);
    if (vptr) t += " vtable " + (ownvptr ? std::string("self ") : holder + " ");
    if (tag) t += " id " + unum(id);
    t += " */";
  }
  t += "\n" + indent_text(p);
  push(p, t);
  // Classes start out private, so a first public member brings a "public:" label.
  p.stack.back().visibility = DEBUG_VISIBILITY_PRIVATE;
  return true;
}

bool pr_class_static_member(void *w, const char *name, const char *physname,
                            debug_visibility visibility) {
  pr_handle &p = P(w);
  if (!substitute(p, name ? name : "")) return false;
  std::string *t = top(p);
  *t = "static " + *t + "; /* " + (physname ? physname : "") + " */\n" + indent_text(p);
  return add_member(p, visibility);
}

bool pr_class_baseclass(void *w, int32_t bitpos, bool is_virtual, debug_visibility visibility) {
  pr_handle &p = P(w);
  std::string base;
  if (!substitute(p, "") || !pop(p, base)) return false;
  std::string *t = top(p);
  if (!t) return false;
  if (base.compare(0, 6, "class ") == 0) base.erase(0, 6);
  std::string prefix = base_class_prefix(is_virtual, visibility);
  base = prefix + base;
  if (bitpos) base += " /* bitpos " + unum(uint32_t(bitpos)) + " */";
  // The base goes in ahead of the blank and brace that end the header: "class A {" becomes "class
  // A : public B {", and a second base makes it "class A : public B, private C {". A colon before
  // the first brace is taken as the sign of an earlier base.
  size_t brace = t->find('{');
  if (brace == std::string::npos || brace == 0) return false;
  size_t colon = t->find(':');
  base = (colon == std::string::npos || colon > brace ? " : " : ", ") + base;
  t->insert(brace - 1, base);
  return true;
}

// The class entry lies below the method text (and its context, if any).
pr_entry *class_entry(pr_handle &p, size_t depth) {
  return p.stack.size() > depth ? &p.stack[p.stack.size() - 1 - depth] : nullptr;
}

bool pr_class_start_method(void *w, const char *name) {
  pr_entry *e = class_entry(P(w), 0);
  if (!e) return false;
  // The pointer is kept, not the text, so the name has to stay alive until pr_class_end_method().
  e->method = name;
  return true;
}

// Appended at the very end of the text, not at the mark, because a method's qualifiers follow its
// argument list.
void qualifiers(std::string *t, bool constp, bool volatilep) {
  if (volatilep) *t += " volatile";
  if (constp) *t += " const";
}

bool pr_class_method_variant(void *w, const char *physname, debug_visibility visibility,
                             bool constp, bool volatilep, int32_t voffset, bool context) {
  pr_handle &p = P(w);
  // With a context the stack holds, from the top, the method type, the context and the class,
  // which puts the class at depth 2.
  pr_entry *cls = class_entry(p, context ? 2 : 1);
  if (!cls || !cls->method || !top(p)) return false;
  qualifiers(top(p), constp, volatilep);
  if (!substitute(p, cls->method)) return false;
  std::string text, ctx;
  // Both texts leave the stack before fix_visibility(), which needs the class body on top.
  if (!pop(p, text) || (context && !pop(p, ctx)) || !fix_visibility(p, visibility)) return false;
  std::string *t = top(p);
  *t += text + " /* " + (physname ? physname : "") + " ";
  if (context) *t += "context " + ctx + " ";
  // An offset of 0 is shown when there is a context and left out otherwise.
  if (context || voffset) *t += "voffset " + unum(uint32_t(voffset));
  *t += " */;\n" + indent_text(p);
  return true;
}

bool pr_class_static_method_variant(void *w, const char *physname, debug_visibility visibility,
                                    bool constp, bool volatilep) {
  pr_handle &p = P(w);
  pr_entry *cls = class_entry(p, 1);
  if (!cls || !cls->method || !top(p)) return false;
  qualifiers(top(p), constp, volatilep);
  *top(p) = "static " + *top(p);
  if (!substitute(p, cls->method)) return false;
  std::string text;
  if (!pop(p, text) || !fix_visibility(p, visibility)) return false;
  *top(p) += text + " /* " + (physname ? physname : "") + " */;\n" + indent_text(p);
  return true;
}

bool pr_class_end_method(void *w) {
  // Each variant popped its own text, so the class is on top again.
  pr_entry *e = class_entry(P(w), 0);
  if (!e) return false;
  e->method = nullptr;
  return true;
}

// A class body ends in the same indentation as a struct body, so the same closing step fits.
bool pr_end_class_type(void *w) { return pr_end_struct_type(w); }

bool pr_typedef_type(void *w, const char *name) { return push(P(w), name); }

const char *tag_kind_word(debug_type_kind kind) {
  switch (kind) {
    case DEBUG_KIND_STRUCT:
      return "struct ";
    case DEBUG_KIND_UNION:
      return "union ";
    case DEBUG_KIND_CLASS:
      return "class ";
    case DEBUG_KIND_UNION_CLASS:
      return "union class ";
    case DEBUG_KIND_ENUM:
      return "enum ";
    default:
      return nullptr;
  }
}

bool pr_tag_type(void *w, const char *tag, unsigned id, debug_type_kind kind) {
  const char *word = tag_kind_word(kind);
  // An unsupported kind fails before anything is pushed.
  if (!word) return false;
  std::string t = word + tag_or_anon(tag, id);
  if (tag && kind != DEBUG_KIND_ENUM) t += " /* id " + unum(id) + " */";
  return push(P(w), t);
}

bool pr_typedef_decl(void *w, const char *name) {
  pr_handle &p = P(w);
  std::string t;
  // The name takes the place of the mark: "int32 *|" and "p" print as "typedef int32 *p;".
  if (!substitute(p, name) || !pop(p, t)) return false;
  print_indent(p);
  std::fprintf(p.f, "typedef %s;\n", t.c_str());
  return true;
}

// The tag argument goes unused because the text on the stack already carries it.
bool pr_tag_decl(void *w, const char *) {
  pr_handle &p = P(w);
  std::string t;
  if (!pop(p, t)) return false;
  print_indent(p);
  std::fprintf(p.f, "%s;\n", t.c_str());
  return true;
}

// Takes nothing from the stack, as the type is fixed. The value is cut to 32 bits and shown
// signed, so 0xffffffff prints as -1.
bool pr_int_constant(void *w, const char *name, xof_vma val) {
  print_indent(P(w));
  std::fprintf(P(w).f, "const int %s = %" PRId32 ";\n", name, int32_t(val));
  return true;
}

bool pr_float_constant(void *w, const char *name, double val) {
  print_indent(P(w));
  std::fprintf(P(w).f, "const double %s = %g;\n", name, val);
  return true;
}

bool pr_typed_constant(void *w, const char *name, xof_vma val) {
  pr_handle &p = P(w);
  std::string t;
  if (!pop(p, t)) return false;
  print_indent(p);
  std::fprintf(p.f, "const %s %s = %" PRId32 ";\n", t.c_str(), name, int32_t(val));
  return true;
}

bool pr_variable(void *w, const char *name, debug_var_kind kind, xof_vma val) {
  pr_handle &p = P(w);
  std::string t;
  if (!substitute(p, name) || !pop(p, t)) return false;
  print_indent(p);
  if (kind == DEBUG_VAR_STATIC || kind == DEBUG_VAR_LOCAL_STATIC)
    std::fputs("static ", p.f);
  else if (kind == DEBUG_VAR_REGISTER)
    std::fputs("register ", p.f);
  std::fprintf(p.f, "%s /* %s */;\n", t.c_str(), hex(val).c_str());
  return true;
}

bool pr_start_function(void *w, const char *name, bool global) {
  pr_handle &p = P(w);
  std::string t;
  if (!substitute(p, name) || !pop(p, t)) return false;
  print_indent(p);
  if (!global) std::fputs("static ", p.f);
  std::fprintf(p.f, "%s (", t.c_str());
  // The header went straight to the stream with its parenthesis still open. A count above 0
  // records that, and 1 means that no parameter has been written yet.
  p.parameter = 1;
  return true;
}

bool pr_function_parameter(void *w, const char *name, debug_parm_kind kind, xof_vma val) {
  pr_handle &p = P(w);
  // The reference is added before the name goes in, so "int32" becomes "int32 &|" and then "int32
  // &x".
  if ((kind == DEBUG_PARM_REFERENCE || kind == DEBUG_PARM_REF_REG) && !pr_reference_type(w))
    return false;
  std::string t;
  if (!substitute(p, name) || !pop(p, t)) return false;
  if (p.parameter != 1) std::fputs(", ", p.f);
  if (kind == DEBUG_PARM_REG || kind == DEBUG_PARM_REF_REG) std::fputs("register ", p.f);
  std::fprintf(p.f, "%s /* %s */", t.c_str(), hex(val).c_str());
  ++p.parameter;
  return true;
}

bool pr_start_block(void *w, xof_vma addr) {
  pr_handle &p = P(w);
  // The first block of a function closes the parameter list, even an empty one. Setting the count
  // to 0 keeps nested blocks from writing another parenthesis.
  if (p.parameter > 0) {
    std::fputs(")\n", p.f);
    p.parameter = 0;
  }
  print_indent(p);
  std::fprintf(p.f, "{ /* %s */\n", hex(addr).c_str());
  p.indent += 2;
  return true;
}

bool pr_end_block(void *w, xof_vma addr) {
  pr_handle &p = P(w);
  // The indent is unsigned, so it is held at 0 instead of wrapping. It drops before the brace is
  // printed so that the brace lines up with its opener.
  p.indent = p.indent >= 2 ? p.indent - 2 : 0;
  print_indent(p);
  std::fprintf(p.f, "} /* %s */\n", hex(addr).c_str());
  return true;
}

bool pr_end_function(void *) { return true; }

bool pr_lineno(void *w, const char *file, unsigned long lineno, xof_vma addr) {
  pr_handle &p = P(w);
  print_indent(p);
  std::fprintf(p.f, "/* file %s line %lu addr %s */\n", file, lineno, hex(addr).c_str());
  return true;
}

// Entries are matched to the members of debug_write_fns by position, so their order is fixed;
// tg_fns follows the same one.
constexpr debug_write_fns pr_fns = {
    pr_start_compilation_unit, pr_start_source, pr_empty_type, pr_void_type, pr_int_type,
    pr_float_type, pr_complex_type, pr_bool_type, pr_enum_type, pr_pointer_type,
    pr_function_type, pr_reference_type, pr_range_type, pr_array_type, pr_set_type,
    pr_offset_type, pr_method_type, pr_const_type, pr_volatile_type, pr_start_struct_type,
    pr_struct_field, pr_end_struct_type, pr_start_class_type, pr_class_static_member,
    pr_class_baseclass, pr_class_start_method, pr_class_method_variant,
    pr_class_static_method_variant, pr_class_end_method, pr_end_class_type, pr_typedef_type,
    pr_tag_type, pr_typedef_decl, pr_tag_decl, pr_int_constant, pr_float_constant,
    pr_typed_constant, pr_variable, pr_start_function, pr_function_parameter, pr_start_block,
    pr_end_block, pr_end_function, pr_lineno,
};

}  // namespace prdbg

bool print_debugging_info(std::FILE *f, debug_handle *h, xof_file *file, xof_symbol **syms,
                          char *(*demangler)(xof_file *, const char *), bool as_tags) {
  // The handle lives for this call alone and reaches the callbacks as their `void *`. The file,
  // symbols and demangler serve the tags printer; the C-like callbacks work with the stream,
  // stack, indent and parameter count.
  prdbg::pr_handle p;
  p.f = f;
  p.abfd = file;
  p.syms = syms;
  p.demangler = demangler;
  if (as_tags) return prdbg::print_tags(p, h);
  return debug_write(h, &prdbg::pr_fns, &p);
}
