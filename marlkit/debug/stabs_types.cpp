// The stabs reader's type strings: type numbers and their slots, builtin
// types, ranges, enums, arrays, cross references, and struct and class
// bodies with their C++ parts.
#include <cstdio>
#include <cstring>
#include <string>

#include "marlkit/debug/stabs_read.h"
#include "support/demangle.h"

namespace {

// Tests the character range directly, so the result does not depend on the locale and a negative
// char is simply not a digit.
bool is_digit(char c) { return c >= '0' && c <= '9'; }
// A type may open with a plain number such as "5", a pair such as "(2,5)", or a minus sign for one
// of the numbered builtin types, such as "-3". A type that starts otherwise has no number and
// begins with its descriptor letter.
bool is_type_start(char c) { return is_digit(c) || c == '(' || c == '-'; }

// Counts the nesting of the recursive parsers, refusing past the bound.
struct depth_guard {
  stab_handle *st;
  bool ok;
  // The depth goes up even when the bound is passed, because the destructor takes it down
  // unconditionally. The caller must test ok itself and give up when it is false.
  explicit depth_guard(stab_handle *s) : st(s), ok(++s->depth <= STAB_MAX_DEPTH) {}
  ~depth_guard() { --st->depth; }
};

// Copies the vector into memory from debug_alloc with one entry more than it holds. Only the first
// v.size() entries are written, so the terminator relies on debug_alloc returning zeroed memory.
// An empty vector gives a non-null array holding just the terminator, which callers tell apart
// from a null pointer.
template <typename T> T **null_terminated(debug_handle *h, const std::vector<T *> &v) {
  auto **a = static_cast<T **>(debug_alloc(h, (v.size() + 1) * sizeof(T *)));
  for (size_t i = 0; i < v.size(); ++i) a[i] = v[i];
  return a;
}

// Moves past `c` at the cursor; a bad stab (showing `orig`) otherwise.
bool expect(const char **pp, char c, const char *orig) {
  if (**pp != c) {
    bad_stab(orig);
    return false;
  }
  ++*pp;
  return true;
}

// One builtin type known by a negative number. The size is in bytes, and is_unsigned is read only
// for the integer kinds.
struct xcoff_type {
  const char *name;
  debug_type_kind kind;
  unsigned size;
  bool is_unsigned;
};

// Types -1 to -34; kind ILLEGAL marks the one that has none.
constexpr xcoff_type xcoff_types[34] = {
    {"int", DEBUG_KIND_INT, 4, false},
    {"char", DEBUG_KIND_INT, 1, false},
    {"short", DEBUG_KIND_INT, 2, false},
    {"long", DEBUG_KIND_INT, 4, false},
    {"unsigned char", DEBUG_KIND_INT, 1, true},
    {"signed char", DEBUG_KIND_INT, 1, false},
    {"unsigned short", DEBUG_KIND_INT, 2, true},
    {"unsigned int", DEBUG_KIND_INT, 4, true},
    {"unsigned long", DEBUG_KIND_INT, 4, true},
    {"unsigned long", DEBUG_KIND_INT, 4, true},
    {"void", DEBUG_KIND_VOID, 0, false},
    {"float", DEBUG_KIND_FLOAT, 4, false},
    {"double", DEBUG_KIND_FLOAT, 8, false},
    {"long double", DEBUG_KIND_FLOAT, 8, false},
    {"integer", DEBUG_KIND_INT, 4, false},
    {"boolean", DEBUG_KIND_BOOL, 4, false},
    {"short real", DEBUG_KIND_FLOAT, 4, false},
    {"real", DEBUG_KIND_FLOAT, 8, false},
    {"stringptr", DEBUG_KIND_ILLEGAL, 0, false},
    {"character", DEBUG_KIND_INT, 1, true},
    {"logical*1", DEBUG_KIND_BOOL, 1, false},
    {"logical*2", DEBUG_KIND_BOOL, 2, false},
    {"logical*4", DEBUG_KIND_BOOL, 4, false},
    {"logical", DEBUG_KIND_BOOL, 4, false},
    {"complex", DEBUG_KIND_COMPLEX, 8, false},
    {"double complex", DEBUG_KIND_COMPLEX, 16, false},
    {"integer*1", DEBUG_KIND_INT, 1, false},
    {"integer*2", DEBUG_KIND_INT, 2, false},
    {"integer*4", DEBUG_KIND_INT, 4, false},
    {"wchar", DEBUG_KIND_INT, 2, false},
    {"long long", DEBUG_KIND_INT, 8, false},
    {"unsigned long long", DEBUG_KIND_INT, 8, true},
    {"logical*8", DEBUG_KIND_BOOL, 8, false},
    {"integer*8", DEBUG_KIND_INT, 8, false},
};

// Maps -1 to entry 0 and -34 to entry 33. The index must be negative, which stab_find_type checks
// before calling.
debug_type *xcoff_type_of(debug_handle *h, stab_handle *st, int32_t index) {
  if (index < -34) {
    std::fprintf(stderr, "Unrecognized XCOFF type %d\n", int(index));
    return nullptr;
  }
  size_t i = size_t(-index - 1);
  // Each builtin is made and named once and then kept in the handle, so repeated references to the
  // same number share one type. The entry without a kind returns null and is never stored.
  if (st->xcoff_types[i]) return st->xcoff_types[i];
  const xcoff_type &x = xcoff_types[i];
  debug_type *t;
  switch (x.kind) {
    case DEBUG_KIND_INT:
      t = debug_make_int_type(h, x.size, x.is_unsigned);
      break;
    case DEBUG_KIND_VOID:
      t = debug_make_void_type(h);
      break;
    case DEBUG_KIND_FLOAT:
      t = debug_make_float_type(h, x.size);
      break;
    case DEBUG_KIND_BOOL:
      t = debug_make_bool_type(h, x.size);
      break;
    case DEBUG_KIND_COMPLEX:
      t = debug_make_complex_type(h, x.size);
      break;
    default:
      return nullptr;
  }
  t = debug_name_type(h, x.name, t);
  st->xcoff_types[i] = t;
  return t;
}

// Parses what follows the 'r': an index type, then two bounds, each ended by ';'. Many basic types
// are written as ranges with conventional bounds, so these are recognized first and only the rest
// become real ranges. For example "1;-32768;32767;" gives a signed 2-byte integer, while "1;1;10;"
// gives a range from 1 to 10. The typenums are those of the type being defined, or -1 and -1 if it
// has no number.
debug_type *parse_range(debug_handle *h, stab_handle *st, const char *type_name,
                        const char **pp, const int32_t *typenums) {
  const char *orig = *pp;
  int32_t rangenums[2] = {-1, -1};
  debug_type *index_type = nullptr;
  // The stabs writer puts a range's index range in place, without a number.
  if (**pp == 'r') {
    index_type = parse_stab_type(h, st, nullptr, pp, nullptr);
    if (!index_type) return nullptr;
  } else if (!parse_stab_type_number(pp, rangenums)) {
    bad_stab(orig);
    return nullptr;
  }
  // A type that is a range of itself, as in "1=r1;...", is how a basic type with no earlier type
  // to build on is written. It changes the meaning of some bounds below.
  bool self = !index_type && rangenums[0] == typenums[0] && rangenums[1] == typenums[1];
  // The index type is being defined right here, so the cursor goes back to its number and the full
  // type parser reads and records it. With index_type set, the basic type conventions below are
  // skipped.
  if (!index_type && **pp == '=') {
    *pp = orig;
    index_type = parse_stab_type(h, st, nullptr, pp, nullptr);
    if (!index_type) return nullptr;
  }
  if (**pp == ';') ++*pp;
  // The start of each bound's text is kept because the 64-bit limits do not fit the 32-bit result
  // of parse_number and have to be recognized by their spelling.
  const char *s2 = *pp;
  bool ov2, ov3;
  uint32_t n2 = parse_number(pp, &ov2);
  if (!expect(pp, ';', orig)) return nullptr;
  const char *s3 = *pp;
  uint32_t n3 = parse_number(pp, &ov3);
  if (!expect(pp, ';', orig)) return nullptr;
  if (ov2 || ov3) {
    // The octal limits of a signed or unsigned 64-bit integer, compared together with their
    // closing ';' so that a longer number does not match.
    if (!index_type) {
      if (std::strncmp(s2, "01000000000000000000000;", 24) == 0 &&
          std::strncmp(s3, "0777777777777777777777;", 23) == 0)
        return debug_make_int_type(h, 8, false);
      if (!ov2 && n2 == 0 && std::strncmp(s3, "01777777777777777777777;", 24) == 0)
        return debug_make_int_type(h, 8, true);
    }
    warn_stab(orig, "numeric overflow");
  }
  // The bounds are reinterpreted as signed, so 4294967295 and -1 both arrive as -1. Widening them
  // to 64 bits keeps the negations and the u + 1 below from overflowing at the 32-bit limits.
  int32_t lo = int32_t(n2), hi = int32_t(n3);
  int64_t l = lo, u = hi;
  if (!index_type) {
    // With an upper bound of 0 the lower bound is a size in bytes. "1=r1;0;0;" is void,
    // "1=r1;8;0;" is an 8-byte complex, and "2=r1;8;0;" is an 8-byte float. The tests on self must
    // come first, since the float test would also accept the complex case.
    if (self && l == 0 && u == 0) return debug_make_void_type(h);
    if (self && u == 0 && l > 0) return debug_make_complex_type(h, unsigned(l));
    if (u == 0 && l > 0) return debug_make_float_type(h, unsigned(l));
    // Bounds of 0 and -1 are also used for both long long types, so only the name of the type can
    // tell those apart from a 4-byte unsigned integer.
    if (l == 0 && u == -1) {
      if (type_name && std::strcmp(type_name, "long long int") == 0)
        return debug_make_int_type(h, 8, false);
      if (type_name && std::strcmp(type_name, "long long unsigned int") == 0)
        return debug_make_int_type(h, 8, true);
      return debug_make_int_type(h, 4, true);
    }
    if (self && l == 0 && u == 127) return debug_make_int_type(h, 1, false);
    if (l == 0) {
      // A negative upper bound gives the size in bytes: "1;0;-8;" is an 8-byte unsigned integer.
      // The bound -1 has been handled above and does not arrive here.
      if (u < 0) return debug_make_int_type(h, unsigned(-u), true);
      if (u == 255) return debug_make_int_type(h, 1, true);
      if (u == 65535) return debug_make_int_type(h, 2, true);
    }
    // Here the size is in the lower bound, negated. Unless the type is a range of itself, only -8
    // is read this way, so other ranges from a negative number to 0 stay ranges.
    if (l != 0 && u == 0 && l < 0 && (self || l == -8))
      return debug_make_int_type(h, unsigned(-l), true);
    // Signed integers run from -u - 1 to u, such as -128 to 127. The form with a lower bound of u
    // + 1, such as 128 to 127, is accepted as the same type.
    if (l == -u - 1 || l == u + 1) {
      if (u == 127) return debug_make_int_type(h, 1, false);
      if (u == 32767) return debug_make_int_type(h, 2, false);
      if (u == 2147483647) return debug_make_int_type(h, 4, false);
    }
  }
  if (!index_type) {
    // A range of itself that matched none of the conventions has no index type to rest on, since
    // its own number is still being defined.
    if (self) {
      bad_stab(orig);
      return nullptr;
    }
    index_type = stab_find_type(h, st, rangenums);
    if (!index_type) {
      warn_stab(orig, "missing index type");
      index_type = debug_make_int_type(h, 4, false);
    }
  }
  return debug_make_range_type(h, index_type, lo, hi);
}

// Reads a sign letter, an optional 'c' and three numbers. The first two are skipped and the third
// is the width in bits, so "s4;0;32;" becomes a signed 4-byte integer. A width of 0 means void.
debug_type *parse_sun_builtin(debug_handle *h, const char **pp) {
  const char *orig = *pp;
  bool is_unsigned;
  if (**pp == 's')
    is_unsigned = false;
  else if (**pp == 'u')
    is_unsigned = true;
  else {
    bad_stab(orig);
    return nullptr;
  }
  ++*pp;
  if (**pp == 'c') ++*pp;
  parse_number(pp, nullptr);
  if (!expect(pp, ';', orig)) return nullptr;
  parse_number(pp, nullptr);
  if (!expect(pp, ';', orig)) return nullptr;
  uint32_t bits = parse_number(pp, nullptr);
  // The last semicolon is optional, unlike the two before it.
  if (**pp == ';') ++*pp;
  if (bits == 0) return debug_make_void_type(h);
  return debug_make_int_type(h, bits / 8, is_unsigned);
}

// Reads a format number and a size in bytes. The formats 3, 4 and 5 are complex types and every
// other one is taken as a plain float.
debug_type *parse_sun_floating(debug_handle *h, const char **pp) {
  const char *orig = *pp;
  uint32_t details = parse_number(pp, nullptr);
  if (!expect(pp, ';', orig)) return nullptr;
  uint32_t bytes = parse_number(pp, nullptr);
  if (!expect(pp, ';', orig)) return nullptr;
  if (details == 3 || details == 4 || details == 5) return debug_make_complex_type(h, bytes);
  return debug_make_float_type(h, bytes);
}

// Reads "name:value," pairs up to a ';' or ',', as in "red:0,green:1,;". Names and values go into
// parallel arrays, and the null that ends the names is what marks the end of both. The value array
// has no end mark of its own, since every number is a valid value.
debug_type *parse_enum(debug_handle *h, const char **pp) {
  const char *orig = *pp;
  // A leading '-' announces an extra field before the first name, which is skipped up to and
  // including its ':'.
  if (**pp == '-') {
    const char *c = std::strchr(*pp, ':');
    if (!c) {
      bad_stab(orig);
      return nullptr;
    }
    *pp = c + 1;
  }
  std::vector<const char *> names;
  std::vector<int32_t> values;
  while (**pp && **pp != ';' && **pp != ',') {
    const char *c = std::strchr(*pp, ':');
    if (!c) {
      bad_stab(orig);
      return nullptr;
    }
    names.push_back(debug_strndup(h, *pp, size_t(c - *pp)));
    *pp = c + 1;
    values.push_back(int32_t(parse_number(pp, nullptr)));
    if (!expect(pp, ',', orig)) return nullptr;
  }
  if (**pp == ';') ++*pp;
  const char **n = null_terminated(h, names);
  auto *v = static_cast<int32_t *>(debug_alloc(h, (values.size() + 1) * sizeof(int32_t)));
  for (size_t i = 0; i < values.size(); ++i) v[i] = values[i];
  return debug_make_enum_type(h, n, v);
}

// Parses the part after "ar": index type, lower bound, upper bound and element type. "1;0;9;2" is
// an array of type 2 indexed by type 1 from 0 to 9.
debug_type *parse_array(debug_handle *h, stab_handle *st, const char **pp, bool stringp) {
  const char *orig = *pp;
  int32_t index[2];
  const char *p = *pp;
  debug_type *index_type;
  // Only a written type number 0 stands for int: "r1;..." or "*1" is a type.
  if (is_type_start(*p) && parse_stab_type_number(&p, index) && index[0] == 0 &&
      index[1] == 0 && *p != '=') {
    index_type = debug_find_named_type(h, "int");
    if (!index_type) index_type = debug_make_int_type(h, 4, false);
    *pp = p;
  } else {
    index_type = parse_stab_type(h, st, nullptr, pp, nullptr);
  }
  if (!index_type || !expect(pp, ';', orig)) return nullptr;
  bool adjustable = false;
  // A bound that does not start like a number carries a one-letter prefix, which is stepped over.
  // Such a bound is not a constant, and one of them is enough to make the whole array adjustable.
  if (!is_digit(**pp) && **pp != '-') {
    if (!**pp) {
      bad_stab(orig);
      return nullptr;
    }
    ++*pp;
    adjustable = true;
  }
  int32_t lower = int32_t(parse_number(pp, nullptr));
  if (!expect(pp, ';', orig)) return nullptr;
  if (!is_digit(**pp) && **pp != '-') {
    if (!**pp) {
      bad_stab(orig);
      return nullptr;
    }
    ++*pp;
    adjustable = true;
  }
  int32_t upper = int32_t(parse_number(pp, nullptr));
  if (!expect(pp, ';', orig)) return nullptr;
  debug_type *element = parse_stab_type(h, st, nullptr, pp, nullptr);
  if (!element) return nullptr;
  // Both bounds are replaced by 0 and -1 when either is not constant, even if the other was read
  // as a proper number.
  if (adjustable) {
    lower = 0;
    upper = -1;
  }
  return debug_make_array_type(h, element, index_type, lower, upper, stringp);
}

// Parses a kind letter and a tag name ended by ':', and returns the tagged type, which need not be
// defined yet. "sfoo:" refers to the struct foo.
debug_type *parse_cross_reference(debug_handle *h, stab_handle *st, const char *type_name,
                                  const char **pp) {
  const char *orig = *pp;
  debug_type_kind kind;
  switch (**pp) {
    case 's':
      kind = DEBUG_KIND_STRUCT;
      break;
    case 'u':
      kind = DEBUG_KIND_UNION;
      break;
    case 'e':
      kind = DEBUG_KIND_ENUM;
      break;
    default:
      warn_stab(orig, "unrecognized cross reference type");
      kind = DEBUG_KIND_STRUCT;
  }
  if (**pp) ++*pp;
  const char *colon = std::strchr(*pp, ':');
  if (!colon) {
    bad_stab(orig);
    return nullptr;
  }
  // The first ':' found may belong to a "::" within template arguments. In "sfoo<a::b>:" it lies
  // inside the brackets, and the scan below moves on to the one after '>', which gives the
  // 9-character name "foo<a::b>".
  const char *lt = static_cast<const char *>(std::memchr(*pp, '<', size_t(colon - *pp)));
  if (lt && colon[1] == ':') {
    // A template name: its first ':' outside the angle brackets ends it.
    int nest = 0;
    const char *q = *pp;
    for (; *q; ++q) {
      if (*q == '<')
        ++nest;
      else if (*q == '>')
        --nest;
      else if (*q == ':' && nest == 0)
        break;
    }
    if (*q != ':') {
      bad_stab(orig);
      return nullptr;
    }
    colon = q;
  }
  size_t len = size_t(colon - *pp);
  // Reports that a type refers to its own name. parse_stab_type clears the flag on entry and
  // passes nested types no name, so after the outermost call it speaks only of the outermost type.
  if (type_name && std::strlen(type_name) == len && std::strncmp(type_name, *pp, len) == 0)
    st->self_crossref = true;
  debug_type *t = stab_find_tagged_type(h, st, *pp, len, kind);
  *pp = colon + 1;
  return t;
}

// Handles two forms. "##1;" gives just the return type and yields a method type with a null
// argument list, which parse_members later takes as the sign of a stub. "#5,1,2,3;" gives the
// class 5, the return type 1 and the arguments 2 and 3.
debug_type *parse_method_descriptor(debug_handle *h, stab_handle *st, const char **pp,
                                    const char *orig) {
  if (**pp == '#') {
    ++*pp;
    debug_type *ret = parse_stab_type(h, st, nullptr, pp, nullptr);
    if (!ret || !expect(pp, ';', orig)) return nullptr;
    return debug_make_method_type(h, ret, nullptr, nullptr, false);
  }
  debug_type *domain = parse_stab_type(h, st, nullptr, pp, nullptr);
  if (!domain || !expect(pp, ',', orig)) return nullptr;
  debug_type *ret = parse_stab_type(h, st, nullptr, pp, nullptr);
  if (!ret) return nullptr;
  std::vector<debug_type *> args;
  while (**pp != ';') {
    if (!expect(pp, ',', orig)) return nullptr;
    debug_type *a = parse_stab_type(h, st, nullptr, pp, nullptr);
    if (!a) return nullptr;
    args.push_back(a);
  }
  ++*pp;
  // A list that ends in void is complete, and that void is a mark, not an argument. Without it the
  // method takes variable arguments, so an empty list also counts as variable.
  bool varargs = true;
  if (!args.empty() && debug_get_type_kind(h, args.back()) == DEBUG_KIND_VOID) {
    args.pop_back();
    varargs = false;
  }
  return debug_make_method_type(h, ret, domain, null_terminated(h, args), varargs);
}

}  // namespace

// A plain number belongs to file 0, so "5" gives 0 and 5, while "(2,5)" gives 2 and 5. The cursor
// may already have moved when this fails, so callers that need the start must save it.
bool parse_stab_type_number(const char **pp, int32_t *typenums) {
  if (**pp != '(') {
    typenums[0] = 0;
    typenums[1] = int32_t(parse_number(pp, nullptr));
    return true;
  }
  ++*pp;
  typenums[0] = int32_t(parse_number(pp, nullptr));
  if (**pp != ',') return false;
  ++*pp;
  typenums[1] = int32_t(parse_number(pp, nullptr));
  if (**pp != ')') return false;
  ++*pp;
  return true;
}

// Finds the place where the type of a file and index pair is stored. parse_stab_type hands this
// address to its caller and then parses nested types that may look up further slots, so the
// container must not move existing entries when it grows.
debug_type **stab_find_slot(stab_handle *st, const int32_t *typenums) {
  int32_t file = typenums[0], index = typenums[1];
  if (file < 0 || size_t(file) >= st->file_types.size()) {
    std::fprintf(stderr, "Type file number %d out of range\n", int(file));
    return nullptr;
  }
  if (index < 0) {
    std::fprintf(stderr, "Type index number %d out of range\n", int(index));
    return nullptr;
  }
  return &(*st->file_types[size_t(file)])[index];
}

// Negative numbers in file 0 are the builtin types and have no slot.
debug_type *stab_find_type(debug_handle *h, stab_handle *st, const int32_t *typenums) {
  if (typenums[0] == 0 && typenums[1] < 0) return xcoff_type_of(h, st, typenums[1]);
  debug_type **slot = stab_find_slot(st, typenums);
  if (!slot) return nullptr;
  // The number has been used before its definition was stored. The indirect type is given the
  // slot's address, so that it can lead to the real type once stab_record_type fills the slot.
  // This is what lets a struct contain a pointer to itself.
  if (!*slot) return debug_make_indirect_type(h, slot, nullptr);
  return *slot;
}

static bool stab_record_type(stab_handle *st, const int32_t *typenums, debug_type *type) {
  debug_type **slot = stab_find_slot(st, typenums);
  if (!slot) return false;
  *slot = type;
  return true;
}

// Returns an already defined type of that tag if there is one, else a placeholder shared by all
// references to the same name. The name need not be null-terminated, so it is copied by length.
debug_type *stab_find_tagged_type(debug_handle *h, stab_handle *st, const char *name, size_t len,
                                  debug_type_kind kind) {
  std::string key(name, len);
  if (debug_type *t = debug_find_tagged_type(h, key.c_str(), DEBUG_KIND_ILLEGAL)) return t;
  auto it = st->tag_by_name.find(key);
  if (it != st->tag_by_name.end()) {
    // An earlier reference may not have known the kind, so the first one that does fills it in. A
    // kind already set is not overwritten.
    if (it->second->kind == DEBUG_KIND_ILLEGAL) it->second->kind = kind;
    return it->second->type;
  }
  auto *tag = static_cast<stab_tag *>(debug_alloc(h, sizeof(stab_tag)));
  tag->name = debug_strndup(h, name, len);
  tag->kind = kind;
  // The placeholder points at the slot inside the tag itself, so the tag must keep its address for
  // as long as the type is in use.
  tag->type = debug_make_indirect_type(h, &tag->slot, tag->name);
  st->tags.push_back(tag);
  st->tag_by_name.emplace(std::move(key), tag);
  return tag->type;
}

// The main parser, which the others call for every nested type. It reads an optional number,
// attributes, a descriptor letter and the body, then stores the result under the number. "5=*1"
// makes type 5 a pointer to type 1. When slotp is given and a number that is not negative is being
// defined, it receives that number's slot before the body is parsed; otherwise it is null.
debug_type *parse_stab_type(debug_handle *h, stab_handle *st, const char *type_name,
                            const char **pp, debug_type ***slotp) {
  const char *orig = *pp;
  if (slotp) *slotp = nullptr;
  st->self_crossref = false;
  depth_guard guard(st);
  if (!guard.ok) {
    bad_stab(orig);
    return nullptr;
  }
  int32_t typenums[2] = {-1, -1};
  int size = -1;
  bool stringp = false;
  if (is_type_start(**pp)) {
    if (!parse_stab_type_number(pp, typenums)) {
      bad_stab(orig);
      return nullptr;
    }
    // A number without '=' is only a reference, possibly to a type defined later.
    if (**pp != '=') return stab_find_type(h, st, typenums);
    if (slotp && typenums[0] >= 0 && typenums[1] >= 0) {
      *slotp = stab_find_slot(st, typenums);
      if (!*slotp) return nullptr;
    }
    ++*pp;
    // Attributes come between '=' and the descriptor and each ends in ';'. The letter '@' is also
    // the descriptor of a member pointer, but there a type follows at once, which is how the two
    // are told apart. Attributes other than 'S' and 's' are skipped.
    while (**pp == '@' && !is_type_start((*pp)[1])) {
      const char *semi = std::strchr(*pp, ';');
      if (!semi) {
        bad_stab(orig);
        return nullptr;
      }
      ++*pp;
      if (**pp == 'S') {
        stringp = true;
      } else if (**pp == 's') {
        const char *q = *pp + 1;
        int32_t bits = int32_t(parse_number(&q, nullptr));
        // The attribute gives bits and the size is kept in bytes, so "@s64;" gives 8. Anything
        // under 8 bits counts as no size given.
        size = bits / 8 > 0 ? bits / 8 : -1;
      }
      *pp = semi + 1;
    }
  }
  char descriptor = **pp;
  if (descriptor == '\0') {
    bad_stab(orig);
    return nullptr;
  }
  ++*pp;
  debug_type *dtype = nullptr;
  switch (descriptor) {
    case '0': case '1': case '2': case '3': case '4':
    case '5': case '6': case '7': case '8': case '9':
    case '(': case '-': {
      // The definition is another type's number. The cursor is put back so that the number can be
      // read first on its own and then again as a full type.
      --*pp;
      const char *start = *pp;
      int32_t xtypenums[2];
      if (!parse_stab_type_number(pp, xtypenums)) {
        bad_stab(orig);
        return nullptr;
      }
      // A type defined as itself, as in "1=1", is void. Parsing it as a reference would instead
      // give an indirect type whose slot then held that same type.
      if (xtypenums[0] == typenums[0] && xtypenums[1] == typenums[1]) {
        dtype = debug_make_void_type(h);
      } else {
        *pp = start;
        // Read again from its start because that number may carry a definition of its own, as in
        // "4=5=*1", which defines both 5 and 4.
        dtype = parse_stab_type(h, st, nullptr, pp, nullptr);
      }
      break;
    }
    case 'x':
      dtype = parse_cross_reference(h, st, type_name, pp);
      break;
    case '*':
      dtype = debug_make_pointer_type(h, parse_stab_type(h, st, nullptr, pp, nullptr));
      break;
    case '&':
      dtype = debug_make_reference_type(h, parse_stab_type(h, st, nullptr, pp, nullptr));
      break;
    case 'f':
      dtype = debug_make_function_type(h, parse_stab_type(h, st, nullptr, pp, nullptr), nullptr,
                                       false);
      break;
    case 'k':
      dtype = debug_make_const_type(h, parse_stab_type(h, st, nullptr, pp, nullptr));
      break;
    case 'B':
      dtype = debug_make_volatile_type(h, parse_stab_type(h, st, nullptr, pp, nullptr));
      break;
    case '@': {
      debug_type *domain = parse_stab_type(h, st, nullptr, pp, nullptr);
      if (!domain || !expect(pp, ',', orig)) return nullptr;
      debug_type *member = parse_stab_type(h, st, nullptr, pp, nullptr);
      dtype = debug_make_offset_type(h, domain, member);
      break;
    }
    case '#':
      dtype = parse_method_descriptor(h, st, pp, orig);
      break;
    case 'r':
      dtype = parse_range(h, st, type_name, pp, typenums);
      break;
    case 'b':
      dtype = parse_sun_builtin(h, pp);
      break;
    case 'R':
      dtype = parse_sun_floating(h, pp);
      break;
    case 'e':
      dtype = parse_enum(h, pp);
      break;
    case 's':
    case 'u':
      dtype = parse_stab_struct_type(h, st, type_name, pp, descriptor == 's', typenums);
      break;
    case 'a':
      if (**pp != 'r') {
        bad_stab(orig);
        return nullptr;
      }
      ++*pp;
      dtype = parse_array(h, st, pp, stringp);
      break;
    case 'S':
      dtype = debug_make_set_type(h, parse_stab_type(h, st, nullptr, pp, nullptr), stringp);
      break;
    default:
      bad_stab(orig);
      return nullptr;
  }
  if (!dtype) return nullptr;
  // Stored only after the whole body has been parsed, so references to this number inside the body
  // find an empty slot on its first definition. A negative number cannot be redefined:
  // stab_find_slot rejects it and the parse fails.
  if (typenums[0] != -1 && !stab_record_type(st, typenums, dtype)) return nullptr;
  if (size != -1) debug_set_type_size(h, dtype, unsigned(size));
  return dtype;
}

// ---- Struct and class bodies ----

namespace {

// Falls back to public for an unknown character and leaves it to the caller to warn. The field and
// base class parsers step past the character in either case.
debug_visibility visibility_of(char c, bool *known) {
  *known = true;
  switch (c) {
    case '0':
      return DEBUG_VISIBILITY_PRIVATE;
    case '1':
      return DEBUG_VISIBILITY_PROTECTED;
    case '2':
      return DEBUG_VISIBILITY_PUBLIC;
    default:
      *known = false;
      return DEBUG_VISIBILITY_PUBLIC;
  }
}

// Parses an optional list that starts with '!' and a count. In "!1,020,19;" there is one base: not
// virtual, public, at bit 0, of type 19. Without the '!' the result is a null array and still a
// success.
bool parse_baseclasses(debug_handle *h, stab_handle *st, const char **pp,
                       debug_baseclass ***out) {
  const char *orig = *pp;
  *out = nullptr;
  if (**pp != '!') return true;
  ++*pp;
  uint32_t count = parse_number(pp, nullptr);
  if (!expect(pp, ',', orig)) return false;
  // Grown as bases are read instead of being sized from the count, so a huge count in a short
  // string fails on the missing text and does not cause a huge allocation.
  std::vector<debug_baseclass *> bases;
  // The count comes from the file: each base class must also be there.
  for (uint32_t i = 0; i < count; ++i) {
    if (!**pp || !(*pp)[1]) {
      bad_stab(orig);
      return false;
    }
    bool is_virtual = false;
    if ((*pp)[0] == '1')
      is_virtual = true;
    else if ((*pp)[0] != '0')
      warn_stab(orig, "unknown virtual character for baseclass");
    ++*pp;
    bool known;
    debug_visibility v = visibility_of(**pp, &known);
    if (!known) warn_stab(orig, "unknown visibility character for baseclass");
    ++*pp;
    int32_t bitpos = int32_t(parse_number(pp, nullptr));
    if (!expect(pp, ',', orig)) return false;
    debug_type *t = parse_stab_type(h, st, nullptr, pp, nullptr);
    if (!t) return false;
    if (**pp != ';') return false;
    ++*pp;
    bases.push_back(debug_make_baseclass(h, t, bitpos, is_virtual, v));
  }
  *out = null_terminated(h, bases);
  return true;
}

// Parses a compiler-made field, with the cursor just after its '$' or '.'. "vf" is a virtual table
// pointer and "vb" a virtual base pointer, whose name is built from the type that follows. For a
// base named A the field becomes "_vb$A". These fields have no size in the text, so they get a bit
// size of 0, and they are always private.
debug_field *parse_cpp_abbrev(debug_handle *h, stab_handle *st, const char **pp) {
  const char *orig = *pp;
  if (**pp != 'v' || !(*pp)[1]) {
    bad_stab(orig);
    return nullptr;
  }
  ++*pp;
  char letter = **pp;
  ++*pp;
  debug_type *context = parse_stab_type(h, st, nullptr, pp, nullptr);
  if (!context) return nullptr;
  const char *name;
  if (letter == 'f') {
    name = "_vptr$";
  } else if (letter == 'b') {
    const char *tn = debug_get_type_name(h, context);
    if (!tn) {
      warn_stab(orig, "unnamed $vb type");
      tn = "FOO";
    }
    std::string n = std::string("_vb$") + tn;
    name = debug_strndup(h, n.data(), n.size());
  } else {
    warn_stab(orig, "unrecognized C++ abbreviation");
    name = "INVALID_CPLUSPLUS_ABBREV";
  }
  if (!expect(pp, ':', orig)) return nullptr;
  debug_type *type = parse_stab_type(h, st, nullptr, pp, nullptr);
  if (!type || !expect(pp, ',', orig)) return nullptr;
  int32_t bitpos = int32_t(parse_number(pp, nullptr));
  if (!expect(pp, ';', orig)) return nullptr;
  return debug_make_field(h, name, type, bitpos, 0, DEBUG_VISIBILITY_PRIVATE);
}

// Parses one named field, where the caller has already found the colon that ends the name.
// "x:1,0,32;" is a field of type 1 at bit 0, 32 bits wide. An optional '/' and a digit before the
// type give the visibility, which is otherwise public.
debug_field *parse_one_field(debug_handle *h, stab_handle *st, const char **pp, const char *colon,
                             bool *statics) {
  const char *orig = *pp;
  const char *name = debug_strndup(h, *pp, size_t(colon - *pp));
  *pp = colon + 1;
  debug_visibility v = DEBUG_VISIBILITY_PUBLIC;
  if (**pp == '/') {
    ++*pp;
    if (!**pp) {
      bad_stab(orig);
      return nullptr;
    }
    bool known;
    v = visibility_of(**pp, &known);
    if (!known) warn_stab(orig, "unknown visibility character for field");
    ++*pp;
  }
  debug_type *type = parse_stab_type(h, st, nullptr, pp, nullptr);
  if (!type) return nullptr;
  // A second colon where the bit position would be marks a static member. It has no place in the
  // object, and the text up to ';' is its physical name instead.
  if (**pp == ':') {
    ++*pp;
    const char *semi = std::strchr(*pp, ';');
    if (!semi) {
      bad_stab(orig);
      return nullptr;
    }
    const char *phys = debug_strndup(h, *pp, size_t(semi - *pp));
    *pp = semi + 1;
    *statics = true;
    return debug_make_static_member(h, name, type, phys, v);
  }
  if (!expect(pp, ',', orig)) return nullptr;
  int32_t bitpos = int32_t(parse_number(pp, nullptr));
  if (!expect(pp, ',', orig)) return nullptr;
  int32_t bitsize = int32_t(parse_number(pp, nullptr));
  if (!expect(pp, ';', orig)) return nullptr;
  // A field with neither position nor size is marked as ignored, whatever visibility was written.
  if (bitpos == 0 && bitsize == 0) v = DEBUG_VISIBILITY_IGNORE;
  return debug_make_field(h, name, type, bitpos, bitsize, v);
}

// Reads fields until a ';' or the first method, and consumes neither. That leaves parse_members at
// a method name, or at the ';' that tells it there are no methods.
bool parse_fields(debug_handle *h, stab_handle *st, const char **pp, debug_field ***out,
                  bool *statics) {
  const char *orig = *pp;
  std::vector<debug_field *> fields;
  *statics = false;
  while (**pp != ';') {
    if (!**pp) {
      bad_stab(orig);
      return false;
    }
    const char *p = *pp;
    debug_field *f;
    // A '$' or '.' followed by '_' is an ordinary field name and goes the normal way.
    if ((*p == '$' || *p == '.') && p[1] != '_') {
      ++*pp;
      f = parse_cpp_abbrev(h, st, pp);
    } else {
      const char *colon = std::strchr(p, ':');
      if (!colon) {
        bad_stab(orig);
        return false;
      }
      // A double colon after the name means that the methods start here.
      if (colon[1] == ':') break;
      f = parse_one_field(h, st, pp, colon, statics);
    }
    if (!f) return false;
    fields.push_back(f);
  }
  *out = null_terminated(h, fields);
  return true;
}

// The old-style physical name of a stub and the method type its argument
// text gives.
debug_type *parse_argtypes(debug_handle *h, stab_handle *st, debug_type *class_type,
                           const char *fieldname, const char *tagname, debug_type *return_type,
                           const char *argtypes, bool constp, bool volatilep,
                           const char **pphysname) {
  // The argument text may already be a complete mangled name, in which case it is used as it
  // stands. This covers constructors that start with "__" and a digit, 'Q' or 't', or with "__ct",
  // destructors that start with "_$_", "_._" or "__dt", and names that start with "_Z". Otherwise
  // the text holds only the arguments.
  bool full_ctor = (argtypes[0] == '_' && argtypes[1] == '_' &&
                    (is_digit(argtypes[2]) || argtypes[2] == 'Q' || argtypes[2] == 't')) ||
                   std::strncmp(argtypes, "__ct", 4) == 0;
  bool is_constructor = full_ctor || (tagname && std::strcmp(fieldname, tagname) == 0);
  bool is_destructor = (argtypes[0] == '_' && (argtypes[1] == '$' || argtypes[1] == '.') &&
                        argtypes[2] == '_') ||
                       std::strncmp(argtypes, "__dt", 4) == 0;
  bool is_v3 = argtypes[0] == '_' && argtypes[1] == 'Z';
  unsigned name_len = 0;
  if (is_destructor || full_ctor || is_v3) {
    *pphysname = argtypes;
  } else {
    std::string phys;
    // A constructor's physical name starts directly with "__", so its name_len stays 0. For the
    // others name_len is the length of the function name, which tells the argument demangler how
    // much text comes before the "__".
    if (!is_constructor) {
      if (fieldname[0] == 'o' && fieldname[1] == 'p' &&
          (fieldname[2] == '$' || fieldname[2] == '.')) {
        const char *op = fieldname + 3;
        if (op[0] == ':' && op[1] == ':') op += 2;
        const char *code = mangle_operator_name(op, DEMANGLE_ANSI);
        if (!code) {
          std::fprintf(stderr, "No mangling for \"%s\"\n", fieldname);
          return nullptr;
        }
        // Keeps the "op$" or "op." prefix and replaces the operator's symbol by its mangling code.
        phys.assign(fieldname, 3);
        phys += code;
      } else {
        phys = fieldname;
      }
      name_len = unsigned(phys.size());
    }
    // Joins the qualifiers, the length and name of the class, and the arguments. A const method
    // get of class foo with the arguments "i" becomes "get__C3fooi". A class name with '<' in it
    // is left out.
    phys += "__";
    if (constp) phys += 'C';
    if (volatilep) phys += 'V';
    if (tagname && !std::strchr(tagname, '<')) phys += std::to_string(std::strlen(tagname)) + tagname;
    phys += argtypes;
    *pphysname = debug_strndup(h, phys.data(), phys.size());
  }
  // The argument list is empty here, not null. A null list would make the method type look like a
  // stub that still lacks its arguments.
  if (*argtypes == '\0' || is_destructor)
    return debug_make_method_type(h, return_type, class_type,
                                  null_terminated<debug_type>(h, {}), false);
  bool varargs = false;
  debug_type **args = stab_demangle_argtypes(h, st, *pphysname, &varargs, name_len);
  if (!args) return nullptr;
  return debug_make_method_type(h, return_type, class_type, args, varargs);
}

// Parses groups of overloads, each a name and "::" followed by variants up to a ';'. In
// "get::12:i;2B.;" the variant has type 12, argument text "i", public visibility, is const and not
// virtual. The result stays null if there are no methods, which parse_stab_struct_type uses to
// choose between struct and class.
bool parse_members(debug_handle *h, stab_handle *st, const char *tagname, const char **pp,
                   const int32_t *typenums, debug_method ***out) {
  const char *orig = *pp;
  std::vector<debug_method *> methods;
  *out = nullptr;
  while (**pp && **pp != ';') {
    const char *colon = std::strchr(*pp, ':');
    if (!colon || colon[1] != ':') break;
    const char *name;
    // An operator's name may itself contain colons, so it is written as "op$::" and the operator,
    // ended by a '.' instead of by "::".
    if ((*pp)[0] == 'o' && (*pp)[1] == 'p' && (*pp)[2] == '$') {
      const char *dot = std::strchr(*pp, '.');
      if (!dot) {
        bad_stab(orig);
        return false;
      }
      name = debug_strndup(h, *pp, size_t(dot - *pp));
      *pp = dot + 1;
    } else {
      name = debug_strndup(h, *pp, size_t(colon - *pp));
      *pp = colon + 2;
    }
    std::vector<debug_method_variant *> variants;
    // The type of the next variant, if the current one had to read it to find out where it ends.
    debug_type *look_ahead = nullptr;
    do {
      debug_type *type = look_ahead;
      look_ahead = nullptr;
      if (!type) type = parse_stab_type(h, st, nullptr, pp, nullptr);
      if (!type || !expect(pp, ':', orig)) return false;
      const char *semi = std::strchr(*pp, ';');
      if (!semi) {
        bad_stab(orig);
        return false;
      }
      const char *argtypes = debug_strndup(h, *pp, size_t(semi - *pp));
      *pp = semi + 1;
      // A method type without an argument list is a stub: the physical
      // name alone tells the arguments.
      bool stub = false;
      if (debug_get_type_kind(h, type) == DEBUG_KIND_METHOD) {
        bool va;
        stub = debug_get_parameter_types(h, type, &va) == nullptr;
      }
      bool known;
      debug_visibility v = DEBUG_VISIBILITY_PUBLIC;
      if (**pp) {
        v = visibility_of(**pp, &known);
        ++*pp;
      }
      bool constp = false, volatilep = false;
      switch (**pp) {
        case 'A':
          ++*pp;
          break;
        case 'B':
          constp = true;
          ++*pp;
          break;
        case 'C':
          volatilep = true;
          ++*pp;
          break;
        case 'D':
          constp = volatilep = true;
          ++*pp;
          break;
        // The qualifier letter may be absent. The method kind then follows directly and must stay
        // in place for the next switch.
        case '*':
        case '?':
        case '.':
          break;
        default:
          warn_stab(orig, "const/volatile indicator missing");
      }
      int32_t voffset = 0;
      debug_type *context = nullptr;
      bool is_static = false;
      switch (**pp) {
        case '*':
          ++*pp;
          // Clears the top bit, so the table offset is never negative.
          voffset = int32_t(parse_number(pp, nullptr) & 0x7fffffff);
          if (!expect(pp, ';', orig)) return false;
          // The offset may be followed by the class whose virtual table holds the method, or
          // directly by the next variant. Both begin with a type, so it is parsed first and the
          // character after it decides: ':' means it belongs to the next variant, ';' that it is
          // the class.
          if (**pp != ';' && **pp != '\0') {
            debug_type *t = parse_stab_type(h, st, nullptr, pp, nullptr);
            if (!t) return false;
            if (**pp == ':') {
              look_ahead = t;
            } else {
              context = t;
              if (!expect(pp, ';', orig)) return false;
            }
          }
          break;
        case '?':
          ++*pp;
          is_static = true;
          // If the text does not begin with the method's name it is not a full physical name but
          // only the arguments, so the name has to be built.
          if (std::strncmp(argtypes, name, std::strlen(name)) != 0) stub = true;
          break;
        case '.':
          ++*pp;
          break;
        default:
          warn_stab(orig, "member function type missing");
      }
      const char *physname = argtypes;
      if (stub) {
        // The class is still being parsed, so on its first definition this gives an indirect type
        // for its slot. A class without a number has no slot, and a stub method in it makes the
        // parse fail.
        debug_type *class_type = stab_find_type(h, st, typenums);
        debug_type *ret = debug_get_return_type(h, type);
        if (!class_type || !ret) {
          bad_stab(orig);
          return false;
        }
        type = parse_argtypes(h, st, class_type, name, tagname, ret, argtypes, constp,
                              volatilep, &physname);
        if (!type) return false;
      }
      variants.push_back(is_static ? debug_make_static_method_variant(h, physname, type, v,
                                                                      constp, volatilep)
                                   : debug_make_method_variant(h, physname, type, v, constp,
                                                               volatilep, voffset, context));
    } while (**pp != ';' && **pp != '\0');
    if (**pp == ';') ++*pp;
    methods.push_back(debug_make_method(h, name, null_terminated(h, variants)));
  }
  if (!methods.empty()) *out = null_terminated(h, methods);
  return true;
}

// Parses the optional end of a class, which tells where its virtual table pointer lives. It first
// takes the ';' that parse_fields or parse_members left behind. Text without a '~', or without a
// '%' after it, names no such class and is still a success.
bool parse_tilde_field(debug_handle *h, stab_handle *st, const char **pp,
                       const int32_t *typenums, debug_type **vptrbase, bool *ownvptr) {
  const char *orig = *pp;
  *vptrbase = nullptr;
  *ownvptr = false;
  if (**pp == ';') ++*pp;
  if (**pp != '~') return true;
  ++*pp;
  if (**pp == '=' || **pp == '+' || **pp == '-') ++*pp;
  if (**pp != '%') return true;
  ++*pp;
  const char *p = *pp;
  int32_t vtypenums[2];
  // The number is read through a copy of the cursor. If it is the class's own number, the class
  // holds the pointer itself; if not, the cursor is still at the start for parsing it as a base
  // type.
  if (parse_stab_type_number(&p, vtypenums) && vtypenums[0] == typenums[0] &&
      vtypenums[1] == typenums[1]) {
    *ownvptr = true;
    *pp = p;
    return true;
  }
  *vptrbase = parse_stab_type(h, st, nullptr, pp, nullptr);
  if (!*vptrbase) return false;
  const char *semi = std::strchr(*pp, ';');
  if (!semi) {
    bad_stab(orig);
    return false;
  }
  *pp = semi + 1;
  return true;
}

}  // namespace

// Parses the size in bytes and then the four parts in the order they are written, where each
// helper leaves the cursor where the next expects it. The "||" chain stops at the first failure.
// "8x:1,0,32;y:1,32,32;;" is an 8-byte struct with two 32-bit fields.
debug_type *parse_stab_struct_type(debug_handle *h, stab_handle *st, const char *tag_name,
                                   const char **pp, bool structp, const int32_t *typenums) {
  uint32_t size = parse_number(pp, nullptr);
  debug_baseclass **bases;
  debug_field **fields;
  bool statics;
  debug_method **methods;
  debug_type *vptrbase;
  bool ownvptr;
  if (!parse_baseclasses(h, st, pp, &bases) || !parse_fields(h, st, pp, &fields, &statics) ||
      !parse_members(h, st, tag_name, pp, typenums, &methods) ||
      !parse_tilde_field(h, st, pp, typenums, &vptrbase, &ownvptr))
    return nullptr;
  // Only a body without any C++ part becomes a plain struct or union. A single static member is
  // enough to make it a class.
  if (!statics && !bases && !methods && !vptrbase && !ownvptr)
    return debug_make_struct_type(h, structp, size, fields);
  return debug_make_class_type(h, structp, size, fields, bases, methods, vptrbase, ownvptr);
}
