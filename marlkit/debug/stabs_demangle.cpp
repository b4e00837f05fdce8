// Argument types of member functions from their mangled physical names:
// the old C++ scheme decoded here, the V3 scheme through the support
// library's component trees.  Every length and index taken from a name is
// checked against what is left of it.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "marlkit/debug/stabs_read.h"
#include "support/demangle.h"

namespace {

// Turns a mangled member function name into an array of its argument types. stab_demangle_argtypes
// sends names starting with `_Z` to a walk over the demangler's component tree and the rest to a
// recursive parser: demangle_prefix skips the function's own name, demangle_body reads the class,
// and demangle_args reads the arguments. The parser's functions advance a cursor through the name;
// given a null result pointer, they check and skip text without building types. Class and argument
// texts are remembered by number, because later text may refer back to them, so parsing must run
// from left to right.
bool is_digit(char c) { return c >= '0' && c <= '9'; }

// Applies to one argument list; the list of a nested function type is counted separately.
constexpr size_t MAX_ARGS = 10000;

// State of one parse in the old scheme. `typestrings` points into the mangled name, which must
// outlive this struct. `have_args` tells an empty argument list from one that was never reached.
struct demangle_info {
  debug_handle *h;
  stab_handle *st;
  std::vector<debug_type *> args;
  bool have_args = false;
  bool varargs = false;
  struct typestring {
    const char *start;
    size_t len;
  };
  // Back references index this list: in a member function's name the class usually comes first,
  // then the arguments. It keeps text and not types, so a reference is parsed again each time.
  std::vector<typestring> typestrings;
  unsigned depth = 0;
};

void bad_demangle(const char *s) { std::fprintf(stderr, "bad mangled name `%s'\n", s); }

// A decimal count; 0 when no digit is there.  Large counts are clamped,
// they are checked against the name's length afterwards anyway.
size_t demangle_count(const char **pp) {
  size_t n = 0;
  while (is_digit(**pp)) {
    // Growth stops once n has reached 2^40, which leaves ample room before 64 bits overflow. The
    // remaining digits are still consumed, so the cursor ends behind the whole number.
    if (n < (size_t(1) << 40)) n = n * 10 + size_t(**pp - '0');
    ++*pp;
  }
  return n;
}

// One digit is a count by itself; a longer number is taken only if an underscore closes it. `12_`
// gives 12 and consumes all three characters, while `12` gives 1 and leaves the `2` for whatever
// is read next. False means that no digit was there, and the cursor has not moved.
bool demangle_get_count(const char **pp, size_t *count) {
  if (!is_digit(**pp)) return false;
  *count = size_t(**pp - '0');
  ++*pp;
  if (is_digit(**pp)) {
    const char *p = *pp;
    size_t n = *count;
    while (is_digit(*p)) {
      if (n < (size_t(1) << 40)) n = n * 10 + size_t(*p - '0');
      ++p;
    }
    if (*p == '_') {
      *pp = p + 1;
      *count = n;
    }
  }
  return true;
}

void remember(demangle_info &mi, const char *start, size_t len) {
  mi.typestrings.push_back({start, len});
}

// Holds one level of nesting for its scope. The destructor gives the level back even when `ok` is
// false, so the count stays balanced on every return path.
struct depth_guard {
  demangle_info &mi;
  bool ok;
  explicit depth_guard(demangle_info &m) : mi(m), ok(++m.depth <= STAB_MAX_DEPTH) {}
  ~depth_guard() { --mi.depth; }
};

bool demangle_type(demangle_info &mi, const char **pp, debug_type **ptype);
bool demangle_args(demangle_info &mi, const char **pp, std::vector<debug_type *> *args,
                   bool *varargs);

// The index type for arrays: the model's own `int` if it has one, otherwise a new 4-byte signed
// type.
debug_type *int_type(demangle_info &mi) {
  debug_type *t = debug_find_named_type(mi.h, "int");
  return t ? t : debug_make_int_type(mi.h, 4, false);
}

// The name a template stands for: the old demangler prints it in front of
// a made-up member.
bool demangle_template(demangle_info &mi, const char **pp, std::string *pname) {
  const char *orig = *pp;
  ++*pp;  // 't'
  size_t r = demangle_count(pp);
  if (r == 0 || std::strlen(*pp) < r) {
    bad_demangle(orig);
    return false;
  }
  *pp += r;
  size_t count;
  if (!demangle_get_count(pp, &count)) {
    bad_demangle(orig);
    return false;
  }
  for (size_t i = 0; i < count; ++i) {
    if (**pp == 'Z') {
      ++*pp;
      if (!demangle_type(mi, pp, nullptr)) return false;
      continue;
    }
    // How a value is written depends on its base type, so qualifier letters are passed over to
    // find that letter. The cursor then goes back, because demangle_type has to read the type in
    // full. For `Ui5` the kind is `i` and the value is 5.
    const char *hold = *pp;
    while (**pp && std::strchr("CSUVFMO", **pp)) ++*pp;
    char kind = **pp;
    *pp = hold;
    if (kind == 'T' || kind == 'v') {
      bad_demangle(orig);
      return false;
    }
    if (!demangle_type(mi, pp, nullptr)) return false;
    switch (kind) {
      case 'P':
      case 'p':
      case 'R': {
        size_t len;
        // The pointer value's characters must all be there.
        if (!demangle_get_count(pp, &len) || std::strlen(*pp) < len) {
          bad_demangle(orig);
          return false;
        }
        *pp += len;
        break;
      }
      case 'b': {
        size_t v = demangle_count(pp);
        if (v != 0 && v != 1) {
          bad_demangle(orig);
          return false;
        }
        break;
      }
      case 'c':
        if (**pp == 'm') ++*pp;
        // A character value of zero, or one without digits, is refused.
        if (demangle_count(pp) == 0) {
          bad_demangle(orig);
          return false;
        }
        break;
      case 'd':
      case 'f':
      case 'r':
        // A floating value is an optional `m` for minus, digits, and then an optional fraction and
        // exponent.
        if (**pp == 'm') ++*pp;
        while (is_digit(**pp)) ++*pp;
        if (**pp == '.') {
          ++*pp;
          while (is_digit(**pp)) ++*pp;
        }
        if (**pp == 'e') {
          ++*pp;
          while (is_digit(**pp)) ++*pp;
        }
        break;
      default:
        if (**pp == 'm') ++*pp;
        while (is_digit(**pp)) ++*pp;
    }
  }
  if (pname) {
    // The demangler prints names and not bare types, so the template text is dressed up as the
    // class of an invented member. `NoSuchStrinG__t4List1Zi` comes out as
    // `List<int>::NoSuchStrinG` and more, and the part before the `::` is the wanted name.
    std::string text = "NoSuchStrinG__" + std::string(orig, size_t(*pp - orig));
    char *d = demangle_name(text.c_str(), DEMANGLE_ANSI);
    const char *cut = d ? std::strstr(d, "::NoSuchStrinG") : nullptr;
    if (!cut) {
      std::free(d);
      bad_demangle(orig);
      return false;
    }
    pname->clear();
    // Spaces are dropped except between two closing brackets: `Pair<int, A<int> >` becomes
    // `Pair<int,A<int> >`. This is the spelling that callers look up.
    for (const char *s = d; s < cut; ++s)
      if (*s != ' ' || (s > d && s[-1] == '>' && s[1] == '>')) *pname += *s;
    std::free(d);
  }
  return true;
}

// A field of `context` whose type carries this name.
debug_type *field_type_named(demangle_info &mi, debug_type *context, const std::string &name) {
  if (!context) return nullptr;
  debug_field **fields = debug_get_fields(mi.h, context);
  if (!fields) return nullptr;
  for (; *fields; ++fields) {
    debug_type *ft = debug_get_field_type(mi.h, *fields);
    const char *fn = debug_get_type_name(mi.h, ft);
    if (fn && name == fn) return ft;
  }
  return nullptr;
}

// Reads `Q2` followed by two names, or `Q_12_` when one digit is not enough for the count. Each
// name is resolved inside the type found before it: `Q23Foo3Bar` first looks for Bar among the
// types of Foo's fields.
bool demangle_qualified(demangle_info &mi, const char **pp, debug_type **ptype) {
  const char *orig = *pp;
  ++*pp;  // 'Q'
  size_t qualifiers;
  if (**pp == '_') {
    ++*pp;
    if (!is_digit(**pp) || **pp == '0') {
      bad_demangle(orig);
      return false;
    }
    qualifiers = demangle_count(pp);
    if (**pp != '_') {
      bad_demangle(orig);
      return false;
    }
    ++*pp;
  } else if (**pp >= '1' && **pp <= '9') {
    qualifiers = size_t(**pp - '0');
    ++*pp;
    if (**pp == '_') ++*pp;
  } else {
    bad_demangle(orig);
    return false;
  }
  debug_type *context = nullptr;
  while (qualifiers-- > 0) {
    if (**pp == '_') ++*pp;
    if (**pp == 't') {
      std::string name;
      if (!demangle_template(mi, pp, ptype ? &name : nullptr)) return false;
      // A part with more parts behind it must be a class. The kind of the last one is not known
      // from the name, so it is requested as DEBUG_KIND_ILLEGAL.
      if (ptype)
        context = stab_find_tagged_type(mi.h, mi.st, name.data(), name.size(),
                                        qualifiers > 0 ? DEBUG_KIND_CLASS : DEBUG_KIND_ILLEGAL);
      if (ptype && !context) return false;
      continue;
    }
    size_t len = demangle_count(pp);
    if (std::strlen(*pp) < len) {
      bad_demangle(orig);
      return false;
    }
    if (ptype) {
      std::string name(*pp, len);
      debug_type *ft = field_type_named(mi, context, name);
      if (ft) {
        context = ft;
      } else {
        // Only the last name is tried as an ordinary named type, since an outer one has to be a
        // class.
        debug_type *t = qualifiers == 0 ? debug_find_named_type(mi.h, name.c_str()) : nullptr;
        context = t ? t
                    : stab_find_tagged_type(mi.h, mi.st, name.data(), name.size(),
                                            qualifiers > 0 ? DEBUG_KIND_CLASS
                                                           : DEBUG_KIND_ILLEGAL);
        if (!context) return false;
      }
    }
    *pp += len;
  }
  if (ptype) *ptype = context;
  return true;
}

// Reads qualifiers, then one basic type, class name or template. demangle_type handles a leading
// `C` or `G` itself, so these letters arrive here only behind another qualifier, as in `VCi`.
bool demangle_fund_type(demangle_info &mi, const char **pp, debug_type **ptype) {
  const char *orig = *pp;
  bool constp = false, volatilep = false, unsignedp = false, signedp = false;
  for (;; ++*pp) {
    char c = **pp;
    if (c == 'C')
      constp = true;
    else if (c == 'U')
      unsignedp = true;
    else if (c == 'S')
      signedp = true;
    else if (c == 'V')
      volatilep = true;
    else
      break;
  }
  debug_handle *h = mi.h;
  // A type the model already has under this name wins, so the sizes given below are fallbacks.
  // When the caller only checks the text, nothing is looked up or created.
  auto named = [&](const char *name, debug_type *(*make)(debug_handle *)) -> debug_type * {
    if (!ptype) return nullptr;
    debug_type *t = debug_find_named_type(h, name);
    return t ? t : make(h);
  };
  debug_type *t = nullptr;
  char c = **pp;
  switch (c) {
    case '\0':
    case '_':
      bad_demangle(orig);
      return ptype == nullptr;
    case 'b':
      t = named("bool", [](debug_handle *d) { return debug_make_bool_type(d, 4); });
      break;
    case 'c':
      // Plain, signed and unsigned char are three distinct types; for the other integers `S` makes
      // no difference.
      if (unsignedp)
        t = named("unsigned char", [](debug_handle *d) { return debug_make_int_type(d, 1, true); });
      else if (signedp)
        t = named("signed char", [](debug_handle *d) { return debug_make_int_type(d, 1, false); });
      else
        t = named("char", [](debug_handle *d) { return debug_make_int_type(d, 1, false); });
      break;
    case 's':
      t = unsignedp ? named("short unsigned int",
                            [](debug_handle *d) { return debug_make_int_type(d, 2, true); })
                    : named("short int",
                            [](debug_handle *d) { return debug_make_int_type(d, 2, false); });
      break;
    case 'i':
      t = unsignedp ? named("unsigned int",
                            [](debug_handle *d) { return debug_make_int_type(d, 4, true); })
                    : named("int", [](debug_handle *d) { return debug_make_int_type(d, 4, false); });
      break;
    case 'l':
      t = unsignedp ? named("long unsigned int",
                            [](debug_handle *d) { return debug_make_int_type(d, 4, true); })
                    : named("long int",
                            [](debug_handle *d) { return debug_make_int_type(d, 4, false); });
      break;
    case 'x':
      t = unsignedp ? named("long long unsigned int",
                            [](debug_handle *d) { return debug_make_int_type(d, 8, true); })
                    : named("long long int",
                            [](debug_handle *d) { return debug_make_int_type(d, 8, false); });
      break;
    case 'f':
      t = named("float", [](debug_handle *d) { return debug_make_float_type(d, 4); });
      break;
    case 'd':
      t = named("double", [](debug_handle *d) { return debug_make_float_type(d, 8); });
      break;
    case 'r':
      t = named("long double", [](debug_handle *d) { return debug_make_float_type(d, 8); });
      break;
    case 'v':
      t = named("void", [](debug_handle *d) { return debug_make_void_type(d); });
      break;
    case 'w':
      t = named("__wchar_t", [](debug_handle *d) { return debug_make_int_type(d, 2, true); });
      break;
    case 'G':
    case '0': case '1': case '2': case '3': case '4':
    case '5': case '6': case '7': case '8': case '9': {
      if (c == 'G') {
        // `G` must have a length behind it, which is then read as for a plain class name.
        if (!is_digit((*pp)[1])) {
          bad_demangle(orig);
          return false;
        }
        ++*pp;
      }
      size_t len = demangle_count(pp);
      // A class name must lie inside the mangled name.
      if (std::strlen(*pp) < len) {
        bad_demangle(orig);
        return false;
      }
      if (ptype) {
        std::string name(*pp, len);
        t = debug_find_named_type(h, name.c_str());
        if (!t) t = stab_find_tagged_type(h, mi.st, name.data(), len, DEBUG_KIND_ILLEGAL);
        if (!t) return false;
      }
      *pp += len;
      --*pp;  // the common advance below
      break;
    }
    case 't': {
      std::string name;
      if (!demangle_template(mi, pp, ptype ? &name : nullptr)) return false;
      if (ptype) {
        t = stab_find_tagged_type(h, mi.st, name.data(), name.size(), DEBUG_KIND_CLASS);
        if (!t) return false;
      }
      // demangle_template has already moved past its text, so one step back balances the common
      // advance after the switch.
      --*pp;
      break;
    }
    default:
      bad_demangle(orig);
      return false;
  }
  ++*pp;
  if (ptype) {
    // With both qualifiers present, the volatile type wraps the const one, whatever their order in
    // the name.
    if (constp) t = debug_make_const_type(h, t);
    if (volatilep) t = debug_make_volatile_type(h, t);
    *ptype = t;
  }
  return true;
}

// Decodes one type by recursion on its leading letter: `PCc` builds char, then const char, then
// the pointer to it. A null `ptype` is handed down as null, so a pure check stays one at each
// level.
bool demangle_type(demangle_info &mi, const char **pp, debug_type **ptype) {
  const char *orig = *pp;
  depth_guard guard(mi);
  if (!guard.ok) {
    bad_demangle(orig);
    return false;
  }
  debug_handle *h = mi.h;
  debug_type *t = nullptr;
  switch (**pp) {
    case 'P':
    case 'p':
      ++*pp;
      if (!demangle_type(mi, pp, ptype ? &t : nullptr)) return false;
      if (ptype) *ptype = debug_make_pointer_type(h, t);
      return true;
    case 'R':
      ++*pp;
      if (!demangle_type(mi, pp, ptype ? &t : nullptr)) return false;
      if (ptype) *ptype = debug_make_reference_type(h, t);
      return true;
    case 'A': {
      ++*pp;
      // The number becomes the upper bound, with 0 as the lower: `A9_i` gives an int array with
      // bounds 0 and 9.
      uint32_t high = 0;
      while (**pp && **pp != '_') {
        if (!is_digit(**pp)) {
          bad_demangle(orig);
          return false;
        }
        high = high * 10 + uint32_t(**pp - '0');
        ++*pp;
      }
      if (**pp != '_') {
        bad_demangle(orig);
        return false;
      }
      ++*pp;
      if (!demangle_type(mi, pp, ptype ? &t : nullptr)) return false;
      if (ptype)
        *ptype = debug_make_array_type(h, t, int_type(mi), 0, int32_t(high), false);
      return true;
    }
    case 'T': {
      ++*pp;
      size_t i;
      if (!demangle_get_count(pp, &i) || i >= mi.typestrings.size()) {
        bad_demangle(orig);
        return false;
      }
      // The remembered text is parsed through a copy of its start pointer, so the caller's cursor
      // moves past the index and no further. Nested references count towards the depth limit like
      // any other nesting.
      const char *p = mi.typestrings[i].start;
      return demangle_type(mi, &p, ptype);
    }
    // Arguments, an underscore, then the return type: `Fic_v` takes an int and a char and returns
    // void.
    case 'F': {
      ++*pp;
      std::vector<debug_type *> args;
      bool varargs = false;
      if (!demangle_args(mi, pp, ptype ? &args : nullptr, &varargs)) return false;
      if (**pp != '_') {
        bad_demangle(orig);
        return false;
      }
      ++*pp;
      if (!demangle_type(mi, pp, ptype ? &t : nullptr)) return false;
      if (ptype) {
        auto **a = static_cast<debug_type **>(debug_alloc(h, (args.size() + 1) * sizeof(void *)));
        for (size_t k = 0; k < args.size(); ++k) a[k] = args[k];
        *ptype = debug_make_function_type(h, t, a, varargs);
      }
      return true;
    }
    case 'M':
    case 'O': {
      // `M` is a pointer-to-member's function type and has an argument list, while `O` is a data
      // member and has none: `M3FooFi_v` against `O3Foo_i`. Both start with the class and end with
      // an underscore and a type, the return type or the member's own.
      bool memberp = **pp == 'M';
      ++*pp;
      debug_type *class_type = nullptr;
      if (**pp == 'Q') {
        if (!demangle_qualified(mi, pp, ptype ? &class_type : nullptr)) return false;
      } else if (is_digit(**pp)) {
        size_t n = demangle_count(pp);
        if (std::strlen(*pp) < n) {
          bad_demangle(orig);
          return false;
        }
        if (ptype) {
          class_type = stab_find_tagged_type(h, mi.st, *pp, n, DEBUG_KIND_CLASS);
          if (!class_type) return false;
        }
        *pp += n;
      } else {
        bad_demangle(orig);
        return false;
      }
      std::vector<debug_type *> args;
      bool varargs = false;
      if (memberp) {
        // A const or volatile on the member function is consumed here but does not reach the
        // method type.
        if (**pp == 'C' || **pp == 'V') ++*pp;
        if (**pp != 'F') {
          bad_demangle(orig);
          return false;
        }
        ++*pp;
        if (!demangle_args(mi, pp, ptype ? &args : nullptr, &varargs)) return false;
      }
      if (**pp != '_') {
        bad_demangle(orig);
        return false;
      }
      ++*pp;
      if (!demangle_type(mi, pp, ptype ? &t : nullptr)) return false;
      if (ptype) {
        if (memberp) {
          auto **a =
              static_cast<debug_type **>(debug_alloc(h, (args.size() + 1) * sizeof(void *)));
          for (size_t k = 0; k < args.size(); ++k) a[k] = args[k];
          *ptype = debug_make_method_type(h, t, class_type, a, varargs);
        } else {
          *ptype = debug_make_offset_type(h, class_type, t);
        }
      }
      return true;
    }
    case 'G':
      ++*pp;
      return demangle_type(mi, pp, ptype);
    case 'C':
      ++*pp;
      if (!demangle_type(mi, pp, ptype ? &t : nullptr)) return false;
      if (ptype) *ptype = debug_make_const_type(h, t);
      return true;
    case 'Q':
      return demangle_qualified(mi, pp, ptype);
    default:
      return demangle_fund_type(mi, pp, ptype);
  }
}

// The text is remembered once it has been parsed, so the arguments inside a function type get
// their numbers before the function type itself. This happens even when `args` is null, as the
// numbering must not depend on whether types are being built.
bool demangle_arg(demangle_info &mi, const char **pp, std::vector<debug_type *> *args) {
  const char *start = *pp;
  debug_type *t = nullptr;
  if (!demangle_type(mi, pp, args ? &t : nullptr)) return false;
  remember(mi, start, size_t(*pp - start));
  if (args) {
    if (!t) return false;
    args->push_back(t);
  }
  return true;
}

// Stops at the end of the name, at an underscore, or behind an `e`, which marks an ellipsis. None
// of these is an error here; the caller decides whether what follows fits.
bool demangle_args(demangle_info &mi, const char **pp, std::vector<debug_type *> *args,
                   bool *varargs) {
  const char *orig = *pp;
  *varargs = false;
  // Repeat counts come from the name: no real function has more arguments
  // than this, and a list that claims more is refused, not built.
  size_t produced = 0;
  auto too_many = [&] {
    if (++produced <= MAX_ARGS) return false;
    bad_demangle(orig);
    return true;
  };
  while (**pp && **pp != '_' && **pp != 'e') {
    // `T1` inserts remembered type 1 once; `N21` inserts it twice, with the count before the
    // index. Each insertion passes through demangle_arg and so takes a new number of its own.
    if (**pp == 'N' || **pp == 'T') {
      char c = **pp;
      ++*pp;
      size_t r = 1, t;
      if (c == 'N' && !demangle_get_count(pp, &r)) {
        bad_demangle(orig);
        return false;
      }
      if (!demangle_get_count(pp, &t) || t >= mi.typestrings.size()) {
        bad_demangle(orig);
        return false;
      }
      while (r-- > 0) {
        if (too_many()) return false;
        // Fetched again on each round, because demangle_arg advances the pointer and also appends
        // to typestrings, which can move that vector's storage.
        const char *tem = mi.typestrings[t].start;
        if (!demangle_arg(mi, &tem, args)) return false;
      }
    } else if (too_many() || !demangle_arg(mi, pp, args)) {
      return false;
    }
  }
  if (**pp == 'e') {
    *varargs = true;
    ++*pp;
  }
  return true;
}

// Drops the arguments of an earlier list, so the last list read is the one returned. have_args is
// set before parsing, so a class with nothing behind it still counts as having an empty list.
bool demangle_function_args(demangle_info &mi, const char **pp) {
  mi.args.clear();
  mi.have_args = true;
  return demangle_args(mi, pp, &mi.args, &mi.varargs);
}

// Leaves the cursor just behind the two underscores between the function's name and its signature.
// A nonzero `physname_len` settles their place directly: for `foo__3Bar` and length 3 the cursor
// skips 3 + 2 characters. Otherwise they have to be searched for.
bool demangle_prefix(demangle_info &mi, const char **pp, unsigned physname_len) {
  const char *name = *pp;
  if (physname_len) {
    if (std::strlen(name) < size_t(physname_len) + 2) {
      bad_demangle(name);
      return false;
    }
    *pp = name + physname_len + 2;
    return true;
  }
  // In a longer run of underscores the last two separate: `foo___3Bar` has the function name
  // `foo_`.
  const char *scan = std::strstr(name, "__");
  if (!scan) {
    bad_demangle(name);
    return false;
  }
  while (scan[2] == '_') ++scan;
  // A name that opens with the separator and goes straight on to a class, as in `__3Fooi`, has no
  // function name of its own; this is how constructors are written.
  if (scan == name) {
    if (is_digit(scan[2]) || scan[2] == 'Q' || scan[2] == 't') {
      *pp = scan + 2;
      return true;
    }
    // Operator names such as `__ls__3Fooi` start with underscores of their own, so the search
    // begins again behind those.
    const char *s = name;
    while (*s == '_') ++s;
    scan = std::strstr(s, "__");
    if (!scan || scan[2] == '\0') {
      bad_demangle(name);
      return false;
    }
  } else if (scan[2] == '\0') {
    bad_demangle(name);
    return false;
  }
  // A conversion operator: its type is decoded as a check.
  size_t fn_len = size_t(scan - name);
  const char *conv = nullptr;
  if (fn_len >= 5 && std::strncmp(name, "type", 4) == 0 && (name[4] == '$' || name[4] == '.'))
    conv = name + 5;
  else if (std::strncmp(name, "__op", 4) == 0)
    conv = name + 4;
  // Runs on its own pointer with a null result: a bad type rejects the whole name, while a good
  // one leaves no trace in the cursor, which is set from `scan`.
  if (conv && !demangle_type(mi, &conv, nullptr)) return false;
  *pp = scan + 2;
  return true;
}

// Reads the class and then the arguments. In `3FooiPc` the text `3Foo` becomes type 0, and the
// rest is the list int, pointer to char. A plain function has `F` in place of a class, so its
// first argument is type 0.
bool demangle_body(demangle_info &mi, const char **pp) {
  const char *pending = nullptr;
  while (**pp) {
    const char *start = *pp;
    switch (**pp) {
      case 'Q':
        if (!demangle_qualified(mi, pp, nullptr)) return false;
        remember(mi, start, size_t(*pp - start));
        if (!demangle_function_args(mi, pp)) return false;
        break;
      case 'S':
      case 'C':
        // These letters belong to the class text that follows, so their start is held until the
        // name or template has been read: `C3Foo` is remembered whole.
        if (!pending) pending = *pp;
        ++*pp;
        break;
      case 't':
        if (!demangle_template(mi, pp, nullptr)) return false;
        remember(mi, pending ? pending : start, size_t(*pp - (pending ? pending : start)));
        pending = nullptr;
        if (!demangle_function_args(mi, pp)) return false;
        break;
      case 'F':
        ++*pp;
        return demangle_function_args(mi, pp);
      // An argument list stops at an underscore without failing, so a stray one in the signature
      // is turned down here.
      case '_':
        bad_demangle(*pp);
        return false;
      default:
        if (is_digit(**pp)) {
          size_t n = demangle_count(pp);
          if (n == 0 || std::strlen(*pp) < n) {
            bad_demangle(start);
            return false;
          }
          *pp += n;
          remember(mi, pending ? pending : start, size_t(*pp - (pending ? pending : start)));
          pending = nullptr;
          if (!demangle_function_args(mi, pp)) return false;
        } else {
          return demangle_function_args(mi, pp);
        }
    }
  }
  // Happens when the signature was nothing but `S` or `C` letters; an empty list is then recorded.
  if (!mi.have_args) return demangle_function_args(mi, pp);
  return true;
}

// ---- V3 ----

struct builtin_row {
  // The spelling the demangler prints, compared exactly.
  const char *name;
  debug_type_kind kind;
  unsigned size;
  bool is_unsigned;
};

// Unlike the old scheme, v3_arg builds these types directly, without first asking the model for
// one of the same name, so the sizes here are always the ones used.
constexpr builtin_row v3_builtins[] = {
    {"signed char", DEBUG_KIND_INT, 1, false},
    {"bool", DEBUG_KIND_BOOL, 1, false},
    {"char", DEBUG_KIND_INT, 1, false},
    {"double", DEBUG_KIND_FLOAT, 8, false},
    {"long double", DEBUG_KIND_FLOAT, 8, false},
    {"float", DEBUG_KIND_FLOAT, 4, false},
    {"__float128", DEBUG_KIND_FLOAT, 16, false},
    {"unsigned char", DEBUG_KIND_INT, 1, true},
    {"int", DEBUG_KIND_INT, 4, false},
    {"unsigned int", DEBUG_KIND_INT, 4, true},
    {"long", DEBUG_KIND_INT, 4, false},
    {"unsigned long", DEBUG_KIND_INT, 4, true},
    {"__int128", DEBUG_KIND_INT, 16, false},
    {"unsigned __int128", DEBUG_KIND_INT, 16, true},
    {"short", DEBUG_KIND_INT, 2, false},
    {"unsigned short", DEBUG_KIND_INT, 2, true},
    {"void", DEBUG_KIND_VOID, 0, false},
    {"wchar_t", DEBUG_KIND_INT, 4, true},
    {"long long", DEBUG_KIND_INT, 8, false},
    {"unsigned long long", DEBUG_KIND_INT, 8, true},
};

constexpr int V3_OPTIONS = DEMANGLE_PARAMS | DEMANGLE_ANSI;

// Turns one component tree into a type. Null is a failure unless `*pvarargs` has become true,
// which marks an ellipsis. Nested calls pass null for that pointer, so an ellipsis below the top
// level of an argument is an error. `context` is the enclosing class while a qualified name is
// being resolved.
debug_type *v3_arg(debug_handle *h, stab_handle *st, const demangle_component *dc,
                   debug_type *context, bool *pvarargs, unsigned depth) {
  if (pvarargs) *pvarargs = false;
  if (depth > STAB_MAX_DEPTH) {
    std::fputs("Unrecognized demangle component\n", stderr);
    return nullptr;
  }
  switch (dc->kind) {
    case dc_name:
    case dc_std_abbrev: {
      std::string name(dc->u.name.s, size_t(dc->u.name.len));
      // Inside a class the name is sought among the types of its fields first, and only then as a
      // tag.
      if (context) {
        debug_field **fields = debug_get_fields(h, context);
        if (fields)
          for (; *fields; ++fields) {
            debug_type *ft = debug_get_field_type(h, *fields);
            const char *fn = debug_get_type_name(h, ft);
            if (fn && name == fn) return ft;
          }
      }
      return stab_find_tagged_type(h, st, name.data(), name.size(), DEBUG_KIND_ILLEGAL);
    }
    case dc_qual_name: {
      // For `A::B` the type of A is found first and becomes the context for B.
      debug_type *ctx = v3_arg(h, st, dc->u.ops.left, context, nullptr, depth + 1);
      if (!ctx) return nullptr;
      return v3_arg(h, st, dc->u.ops.right, ctx, nullptr, depth + 1);
    }
    case dc_template: {
      size_t alc;
      // Template types are looked up by their printed text, arguments included, such as
      // `List<int>`.
      char *text = print_demangle_tree(V3_OPTIONS, dc, 20, &alc);
      if (!text) {
        std::fputs("Failed to print demangled template\n", stderr);
        return nullptr;
      }
      debug_type *t =
          stab_find_tagged_type(h, st, text, std::strlen(text), DEBUG_KIND_CLASS);
      std::free(text);
      return t;
    }
    case dc_restrict:
      // The model is given no restrict type; the type underneath is returned as it is.
      return v3_arg(h, st, dc->u.ops.left, nullptr, nullptr, depth + 1);
    case dc_volatile:
    case dc_const:
    case dc_pointer:
    case dc_reference: {
      // What a qualifier, pointer or reference wraps is a complete type, so it is resolved without
      // a context.
      debug_type *t = v3_arg(h, st, dc->u.ops.left, nullptr, nullptr, depth + 1);
      if (!t) return nullptr;
      switch (dc->kind) {
        case dc_volatile:
          return debug_make_volatile_type(h, t);
        case dc_const:
          return debug_make_const_type(h, t);
        case dc_pointer:
          return debug_make_pointer_type(h, t);
        default:
          return debug_make_reference_type(h, t);
      }
    }
    case dc_builtin_type: {
      size_t alc;
      char *text = print_demangle_tree(V3_OPTIONS, dc, 20, &alc);
      if (!text) {
        std::fputs("Couldn't get demangled builtin type\n", stderr);
        return nullptr;
      }
      std::string name = text;
      std::free(text);
      for (const builtin_row &r : v3_builtins)
        if (name == r.name) {
          switch (r.kind) {
            case DEBUG_KIND_INT:
              return debug_make_int_type(h, r.size, r.is_unsigned);
            case DEBUG_KIND_BOOL:
              return debug_make_bool_type(h, r.size);
            case DEBUG_KIND_FLOAT:
              return debug_make_float_type(h, r.size);
            default:
              return debug_make_void_type(h);
          }
        }
      // The demangler treats the ellipsis as a builtin type, but no type stands for it here: the
      // flag carries it and the result is null.
      if (name == "...") {
        if (pvarargs)
          *pvarargs = true;
        else
          std::fputs("Unexpected demangled varargs\n", stderr);
        return nullptr;
      }
      std::fputs("Unrecognized demangled builtin type\n", stderr);
      return nullptr;
    }
    default:
      std::fputs("Unrecognized demangle component\n", stderr);
      return nullptr;
  }
}

// `*pvarargs` is written on success only. The component tree lives in `storage`, so that is
// released after the walk and not before.
debug_type **v3_argtypes(debug_handle *h, stab_handle *st, const char *physname,
                         bool *pvarargs) {
  void *storage = nullptr;
  demangle_component *dc = demangle_v3_components(physname, V3_OPTIONS, &storage);
  if (!dc) {
    bad_demangle(physname);
    std::free(storage);
    return nullptr;
  }
  std::vector<debug_type *> args;
  bool varargs = false, ok = true;
  // Only a typed name with a function type on its right has arguments to read; the name of a
  // variable, for example, is turned down.
  if (dc->kind != dc_typed_name || !dc->u.ops.right ||
      dc->u.ops.right->kind != dc_function_type) {
    std::fputs("Demangled name is not a function\n", stderr);
    ok = false;
  } else {
    // The arguments form a chain: the left side holds one argument's type, the right side the next
    // link.
    for (demangle_component *a = dc->u.ops.right->u.ops.right; a && ok; a = a->u.ops.right) {
      if (a->kind != dc_arglist || !a->u.ops.left) {
        std::fputs("Unexpected type in demangle tree\n", stderr);
        ok = false;
        break;
      }
      bool va = false;
      debug_type *t = v3_arg(h, st, a->u.ops.left, nullptr, &va, 0);
      // A null type together with `va` is the ellipsis, which sets the flag and adds no argument;
      // any other null ends the walk through `ok`.
      if (!t) {
        if (va)
          varargs = true;
        else
          ok = false;
        continue;
      }
      args.push_back(t);
    }
  }
  std::free(storage);
  if (!ok) return nullptr;
  *pvarargs = varargs;
  auto **a = static_cast<debug_type **>(debug_alloc(h, (args.size() + 1) * sizeof(void *)));
  for (size_t k = 0; k < args.size(); ++k) a[k] = args[k];
  return a;
}

}  // namespace

// Returns an array allocated through the model, or null on failure, in which case `*pvarargs` is
// left alone. `physname_len` matters to the old scheme only, where 0 means that the separator must
// be searched for.
debug_type **stab_demangle_argtypes(debug_handle *h, stab_handle *st, const char *physname,
                                    bool *pvarargs, unsigned physname_len) {
  if (physname[0] == '_' && physname[1] == 'Z') return v3_argtypes(h, st, physname, pvarargs);
  demangle_info mi;
  mi.h = h;
  mi.st = st;
  const char *p = physname;
  if (!demangle_prefix(mi, &p, physname_len)) return nullptr;
  // With nothing behind the separator, as in `foo__` with length 3, the body is not parsed,
  // have_args stays false and the name is refused below.
  if (*p && !demangle_body(mi, &p)) return nullptr;
  if (!mi.have_args) {
    std::fputs("no argument types in mangled string\n", stderr);
    return nullptr;
  }
  *pvarargs = mi.varargs;
  // The argument vector dies with `mi`, so the pointers are copied into memory obtained through
  // the model.
  auto **a = static_cast<debug_type **>(debug_alloc(h, (mi.args.size() + 1) * sizeof(void *)));
  for (size_t k = 0; k < mi.args.size(); ++k) a[k] = mi.args[k];
  return a;
}
