// The tags printer of the debugging model: the C-like printer's type
// builders make the "type:" texts; one line per named thing is printed in
// the extended tab-separated tags format.
#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "marlkit/debug/print.h"
#include "xof/xof.h"
#include "xof/section.h"
#include "xof/target.h"

namespace prdbg {
namespace {

// The pointer is good until the next source or unit replaces the file name.
const char *fname(pr_handle &p) { return p.filename.c_str(); }

// The type text on top, without the declarator mark.
bool pop_plain(pr_handle &p, std::string &out) { return substitute(p, "") && pop(p, out); }

// Prints the source line of `addr`: the first allocated section holding it
// that knows a line for it, else "??".
void translate_address(pr_handle &p, xof_vma addr) {
  // Carries the inputs and the answer through the section walk's `void *`, because a lambda passed
  // as a plain function pointer cannot capture anything.
  struct lookup {
    xof_symbol **syms;
    xof_vma addr;
    bool found = false;
    unsigned line = 0;
  } q{p.syms, addr};
  if (p.abfd)
    xof_map_over_sections(
        p.abfd,
        [](xof_file *file, xof_section *s, void *data) {
          lookup &q = *static_cast<lookup *>(data);
          // The walk goes on after a hit, so the remaining sections return here and cannot
          // overwrite the line.
          if (q.found || !(s->flags & SEC_ALLOC)) return;
          // The lower bound is tested first so that the subtraction cannot go below zero.
          // Comparing the offset with the size also avoids adding the two, which could overflow.
          // For a section at 0x1000 of size 0x100, 0x10ff is inside and 0x1100 is not.
          if (q.addr < s->vma || q.addr - s->vma >= xof_section_size(s)) return;
          const char *file_name = nullptr, *function = nullptr;
          // The lookup works with an offset into the section, not the address. A section that
          // holds the address but has no line for it leaves `found` false, and the search moves
          // on.
          q.found = file->target->find_nearest_line(file, s, q.syms, q.addr - s->vma, &file_name,
                                                    &function, &q.line);
        },
        &q);
  if (q.found)
    std::fprintf(p.f, "%u", q.line);
  else
    std::fputs("??", p.f);
}

// The demangled form of `name` when it differs, else none.
std::optional<std::string> demangled(pr_handle &p, const char *name) {
  if (!p.demangler) return std::nullopt;
  char *text = p.demangler(p.abfd, name);
  if (!text) return std::nullopt;
  std::optional<std::string> r;
  // The text is copied before it is freed. The demangler has to return memory that free() accepts.
  // A name that comes back unchanged counts as not demangled, so callers fall back to the raw
  // name.
  if (std::strcmp(text, name) != 0) r = text;
  std::free(text);
  return r;
}

bool tg_start_compilation_unit(void *w, const char *name) {
  // Progress goes to stderr, which keeps it out of the tags stream.
  std::fprintf(stderr, "New compilation unit: %s\n", name);
  P(w).filename = name;
  return true;
}

bool tg_start_source(void *w, const char *name) {
  P(w).filename = name;
  return true;
}

bool tg_enum_type(void *w, const char *tag, const char **names, int32_t *values) {
  pr_handle &p = P(w);
  if (!pr_enum_type(w, tag, names, values)) return false;
  // The shared builder left the enum's text on the stack, where it stays for a later callback. An
  // unnamed enum gets no line of its own, but its enumerators are still listed, under "unknown".
  if (tag) std::fprintf(p.f, "%s\t%s\t0;\"\tkind:e\ttype:%s\n", tag, fname(p), top(p)->c_str());
  // The null test covers an undefined enum, which has no enumerators to list.
  for (size_t i = 0; names && names[i]; ++i)
    std::fprintf(p.f, "%s\t%s\t0;\"\tkind:g\tenum:%s\tvalue:%" PRId32 "\n", names[i], fname(p),
                 tag ? tag : "unknown", values[i]);
  return true;
}

bool tg_start_struct_type(void *w, const char *tag, unsigned id, bool structp, unsigned) {
  pr_handle &p = P(w);
  // The entry's text is just the name, not a growing body as in the C-like printer; the field
  // lines quote it to say where they belong.
  push(p, tag_or_anon(tag, id));
  pr_entry &e = p.stack.back();
  e.flavor = structp ? "struct" : "union";
  // The kind letter is the flavor's first, "s" or "u". The line is written before the indentation
  // is added to the name, so that addition shows up only in later uses of the entry.
  std::fprintf(p.f, "%s\t%s\t0;\"\tkind:%c\n", e.type.c_str(), fname(p), e.flavor[0]);
  e.visibility = DEBUG_VISIBILITY_PUBLIC;
  e.type += indent_text(p);
  return true;
}

// No label is needed here, since lines that show access print it themselves; the value is just
// recorded.
bool tg_fix_visibility(pr_handle &p, debug_visibility v) {
  if (p.stack.empty()) return false;
  p.stack.back().visibility = v;
  return true;
}

bool tg_struct_field(void *w, const char *name, int32_t, int32_t, debug_visibility visibility) {
  pr_handle &p = P(w);
  std::string t;
  // The type is popped even for an unnamed field, which prints nothing, so that the struct is back
  // on top for the next member.
  if (!pop(p, t) || !tg_fix_visibility(p, visibility)) return false;
  const pr_entry &body = p.stack.back();
  if (name && *name)
    std::fprintf(p.f, "%s\t%s\t0;\"\tkind:m\ttype:%s\t%s:%s\taccess:%s\n", name, fname(p),
                 t.c_str(), body.flavor ? body.flavor : "struct", body.type.c_str(),
                 visibility_word(visibility));
  return true;
}

// Nothing to close: the name stays on the stack as the finished type.
bool tg_end_struct_type(void *w) { return !P(w).stack.empty(); }

bool tg_start_class_type(void *w, const char *tag, unsigned id, bool structp, unsigned,
                         bool vptr, bool ownvptr) {
  pr_handle &p = P(w);
  std::string holder;
  // The holder's type must come off before the class entry is pushed over it.
  if (vptr && !ownvptr && !pop_plain(p, holder)) return false;
  p.indent += 2;
  push(p, tag_or_anon(tag, id));
  pr_entry &e = p.stack.back();
  e.flavor = structp ? "class" : "union class";
  // The vtable note becomes part of the class text, so a class "A" with its own pointer is quoted
  // as "A vtable self " in its member lines too. The class line itself waits for
  // tg_end_class_type(), because the bases arrive after this call.
  if (vptr) e.type += " vtable " + (ownvptr ? std::string("self ") : holder + " ");
  e.visibility = DEBUG_VISIBILITY_PRIVATE;
  return true;
}

bool tg_class_static_member(void *w, const char *name, const char *,
                            debug_visibility visibility) {
  pr_handle &p = P(w);
  pr_entry *cls = class_entry(p, 1);
  if (!cls || !name) return false;
  // Copied first because the text is needed both for the qualified name and for the line printed
  // after the pop. With class "A", "int32 *|" and "x" give "int32 *A::x".
  std::string cls_text = cls->type;
  std::string t;
  if (!substitute(p, cls_text + "::" + name) || !pop(p, t) || !tg_fix_visibility(p, visibility))
    return false;
  std::fprintf(p.f, "%s\t%s\t0;\"\tkind:x\ttype:static %s\tclass:%s\taccess:%s\n", name,
               fname(p), t.c_str(), cls_text.c_str(), visibility_word(visibility));
  return true;
}

bool tg_class_baseclass(void *w, int32_t, bool is_virtual, debug_visibility visibility) {
  pr_handle &p = P(w);
  std::string base;
  if (!pop_plain(p, base) || p.stack.empty()) return false;
  if (base.compare(0, 6, "class ") == 0) base.erase(0, 6);
  std::string prefix = base_class_prefix(is_virtual, visibility);
  pr_entry &cls = p.stack.back();
  // The bases gather in one string, such as "public B, virtual private C", and are printed when
  // the class ends.
  if (cls.num_parents) cls.parents += ", ";
  cls.parents += prefix + base;
  ++cls.num_parents;
  return true;
}

bool tg_class_method_variant(void *w, const char *, debug_visibility visibility, bool constp,
                             bool volatilep, int32_t, bool context) {
  pr_handle &p = P(w);
  // The class lies under the method type, and one deeper when a context type sits between them.
  pr_entry *cls = class_entry(p, context ? 2 : 1);
  if (!cls || !cls->method || !top(p)) return false;
  std::string method = cls->method;
  qualifiers(top(p), constp, volatilep);
  std::string text, ctx;
  // The context is popped only to reach the class; its text is not printed. After these pops the
  // class entry is on top, which the line below relies on.
  if (!substitute(p, method) || !pop(p, text) || (context && !pop(p, ctx)) ||
      !tg_fix_visibility(p, visibility))
    return false;
  std::fprintf(p.f, "%s\t%s\t0;\"\tkind:p\ttype:%s\tclass:%s\n", method.c_str(), fname(p),
               text.c_str(), p.stack.back().type.c_str());
  return true;
}

bool tg_class_static_method_variant(void *w, const char *, debug_visibility visibility,
                                    bool constp, bool volatilep) {
  pr_handle &p = P(w);
  pr_entry *cls = class_entry(p, 1);
  if (!cls || !cls->method || !top(p)) return false;
  std::string method = cls->method;
  // The qualifiers and "static " go on while the mark is still in place, so the method name lands
  // at the declarator and not after them.
  qualifiers(top(p), constp, volatilep);
  *top(p) = "static " + *top(p);
  std::string text;
  if (!substitute(p, method) || !pop(p, text) || !tg_fix_visibility(p, visibility)) return false;
  std::fprintf(p.f, "%s\t%s\t0;\"\tkind:p\ttype:%s\tclass:%s\taccess:%s\n", method.c_str(),
               fname(p), text.c_str(), p.stack.back().type.c_str(), visibility_word(visibility));
  return true;
}

// The indentation a class added stays: later struct names and constants
// carry its blanks.
bool tg_end_class_type(void *w) {
  pr_handle &p = P(w);
  if (p.stack.empty()) return false;
  const pr_entry &e = p.stack.back();
  std::fprintf(p.f, "%s\t%s\t0;\"\tkind:c\ttype:%s", e.type.c_str(), fname(p),
               e.flavor ? e.flavor : "class");
  // The field is left out altogether for a class without bases. The entry stays on the stack as
  // the type of whatever uses the class next.
  if (e.num_parents) std::fprintf(p.f, "\tinherits:%s", e.parents.c_str());
  std::fputc('\n', p.f);
  return true;
}

bool tg_tag_type(void *w, const char *tag, unsigned id, debug_type_kind kind) {
  const char *word = tag_kind_word(kind);
  if (!word) return false;
  // Unlike pr_tag_type(), this adds no id comment. The result is a bare "class A", which
  // pr_method_type() can shorten to "A".
  return push(P(w), word + tag_or_anon(tag, id));
}

bool tg_typedef_decl(void *w, const char *name) {
  pr_handle &p = P(w);
  std::string t;
  if (!pop(p, t)) return false;
  std::fprintf(p.f, "%s\t%s\t0;\"\tkind:t\ttype:%s\n", name, fname(p), t.c_str());
  return true;
}

// The line for the type was printed while it was being built, so this pop only keeps the stack
// balanced.
bool tg_tag_decl(void *w, const char *) {
  std::string t;
  return pop(P(w), t);
}

// The name is preceded by the current indentation, and the value is shown as a signed 32-bit
// number.
bool tg_int_constant(void *w, const char *name, xof_vma val) {
  pr_handle &p = P(w);
  std::fprintf(p.f, "%s%s\t%s\t0;\"\tkind:v\ttype:const int\tvalue:%" PRId32 "\n",
               indent_text(p).c_str(), name, fname(p), int32_t(val));
  return true;
}

bool tg_float_constant(void *w, const char *name, double val) {
  pr_handle &p = P(w);
  std::fprintf(p.f, "%s%s\t%s\t0;\"\tkind:v\ttype:const double\tvalue:%g\n",
               indent_text(p).c_str(), name, fname(p), val);
  return true;
}

bool tg_typed_constant(void *w, const char *name, xof_vma val) {
  pr_handle &p = P(w);
  std::string t;
  // The constant's type was pushed beforehand and has to be taken off here.
  if (!pop(p, t)) return false;
  std::fprintf(p.f, "%s%s\t%s\t0;\"\tkind:v\ttype:const %s\tvalue:%" PRId32 "\n",
               indent_text(p).c_str(), name, fname(p), t.c_str(), int32_t(val));
  return true;
}

bool tg_variable(void *w, const char *name, debug_var_kind kind, xof_vma) {
  pr_handle &p = P(w);
  std::string t;
  if (!pop(p, t)) return false;
  std::string shown = name, cls;
  bool has_class = false;
  if (std::optional<std::string> d = demangled(p, name)) {
    // The split is at the first "::", so "A::x" gives class "A" and name "x", while "A::B::x"
    // gives class "A" and name "B::x". Without a demangled form the raw name is printed and no
    // class is given.
    size_t sep = d->find("::");
    if (sep != std::string::npos) {
      cls = d->substr(0, sep);
      shown = d->substr(sep + 2);
      has_class = true;
    } else {
      shown = *d;
    }
  }
  std::fprintf(p.f, "%s\t%s\t0;\"\tkind:v\ttype:%s", shown.c_str(), fname(p), t.c_str());
  // "file:" with no value marks a symbol local to its file.
  if (kind == DEBUG_VAR_STATIC || kind == DEBUG_VAR_LOCAL_STATIC)
    std::fputs("\tfile:", p.f);
  else if (kind == DEBUG_VAR_REGISTER)
    std::fputs("\tregister:", p.f);
  if (has_class) std::fprintf(p.f, "\tclass:%s", cls.c_str());
  std::fputc('\n', p.f);
  return true;
}

bool tg_start_function(void *w, const char *name, bool global) {
  pr_handle &p = P(w);
  std::optional<std::string> d = demangled(p, name);
  // The function's entry stays on the stack, gathering its signature until the first block
  // supplies an address for the line.
  if (!substitute(p, d ? *d : std::string(name))) return false;
  pr_entry &e = p.stack.back();
  e.flavor = global ? nullptr : "static";
  // A raw name says nothing of the arguments, so the parenthesis is opened here and
  // tg_function_parameter() fills it. A demangled name such as "A::f(int)" already has its list;
  // it gives class "A" and the printed name "f".
  if (!d) {
    e.fn_class.reset();
    e.parents = name;
    e.type += "(";
  } else {
    size_t sep = d->find("::");
    // An empty class marks a demangled plain function, which differs from no class at all: its
    // argument list is already complete.
    e.fn_class = sep == std::string::npos ? std::string() : d->substr(0, sep);
    std::string shown = sep == std::string::npos ? *d : d->substr(sep + 2);
    e.parents = shown.substr(0, shown.find('('));
  }
  p.parameter = 1;
  return true;
}

bool tg_function_parameter(void *w, const char *name, debug_parm_kind kind, xof_vma) {
  pr_handle &p = P(w);
  if ((kind == DEBUG_PARM_REFERENCE || kind == DEBUG_PARM_REF_REG) && !pr_reference_type(w))
    return false;
  std::string t;
  if (!substitute(p, name ? name : "") || !pop(p, t) || p.stack.empty()) return false;
  pr_entry &fn = p.stack.back();
  // Parameters are added only to a name that did not demangle, as the others would show them
  // twice. The type was popped either way.
  if (!fn.fn_class) {
    if (p.parameter != 1) fn.type += ", ";
    if (kind == DEBUG_PARM_REG || kind == DEBUG_PARM_REF_REG) fn.type += "register ";
    fn.type += t;
  }
  // Counted even when nothing is added, so the value stays above 0 until the first block.
  ++p.parameter;
  return true;
}

bool tg_start_block(void *w, xof_vma addr) {
  pr_handle &p = P(w);
  // Only a function's first block prints its line; the count is then 0 and nested blocks return
  // here.
  if (p.parameter <= 0) return true;
  p.parameter = 0;
  if (p.stack.empty()) return false;
  // The entry is moved out and popped, so the function leaves the stack before its line is
  // written.
  pr_entry fn = std::move(p.stack.back());
  p.stack.pop_back();
  std::fprintf(p.f, "%s\t%s\t", fn.parents.c_str(), fname(p));
  translate_address(p, addr);
  bool is_method = fn.fn_class && !fn.fn_class->empty();
  // Closes the parenthesis that tg_start_function() opened for a name that did not demangle.
  if (!fn.fn_class) fn.type += ")";
  std::fprintf(p.f, ";\"\tkind:%c\ttype:%s", is_method ? 'm' : 'f', fn.type.c_str());
  if (fn.flavor) std::fputs("\tfile:", p.f);
  if (is_method) std::fprintf(p.f, "\tclass:%s", fn.fn_class->c_str());
  std::fputc('\n', p.f);
  return true;
}

bool tg_end_block(void *, xof_vma) { return true; }
// Line records are not needed, since translate_address() looks up the one line a function tag
// shows.
bool tg_lineno(void *, const char *, unsigned long, xof_vma) { return true; }

// The pr_ builders mixed in here write nothing to the stream; they change the stack alone, so they
// fit either output. The order has to match debug_write_fns, as in pr_fns.
constexpr debug_write_fns tg_fns = {
    tg_start_compilation_unit, tg_start_source, pr_empty_type, pr_void_type, pr_int_type,
    pr_float_type, pr_complex_type, pr_bool_type, tg_enum_type, pr_pointer_type,
    pr_function_type, pr_reference_type, pr_range_type, pr_array_type, pr_set_type,
    pr_offset_type, pr_method_type, pr_const_type, pr_volatile_type, tg_start_struct_type,
    tg_struct_field, tg_end_struct_type, tg_start_class_type, tg_class_static_member,
    tg_class_baseclass, pr_class_start_method, tg_class_method_variant,
    tg_class_static_method_variant, pr_class_end_method, tg_end_class_type, pr_typedef_type,
    tg_tag_type, tg_typedef_decl, tg_tag_decl, tg_int_constant, tg_float_constant,
    tg_typed_constant, tg_variable, tg_start_function, tg_function_parameter, tg_start_block,
    tg_end_block, pr_end_function, tg_lineno,
};

}  // namespace

bool print_tags(pr_handle &p, debug_handle *h) {
  // The header comes before the traversal and declares the file unsorted, because tags are written
  // in the order the traversal meets them.
  std::fputs(
      "!_TAG_FILE_FORMAT\t2\t/extended format/\n"
      "!_TAG_FILE_SORTED\t0\t/0=unsorted, 1=sorted/\n"
      "!_TAG_PROGRAM_AUTHOR\tthe ORVEL kit developers\t//\n"
      "!_TAG_PROGRAM_NAME\tpeekel\t/From ORVEL marlkit/\n",
      p.f);
  return debug_write(h, &tg_fns, &p);
}

}  // namespace prdbg
