// V3 demangler: a recursive-descent reader of the Itanium C++ ABI mangling
// that builds a tree of demangle_component records.  The component and
// substitution arrays are sized once from the name's length and live on the
// heap; recursion is bounded by DEMANGLE_MAX_DEPTH.
#include <climits>
#include <cstdlib>
#include <cstring>
#include <memory>

#include "support/demangle.h"
#include "support/demangle_internal.h"

namespace {

// type() indexes this table with the code letter minus 'a', so 'i' lands on row 8, int. The rows
// must stay in letter order, and the null rows hold the places of letters that type() does not
// accept as builtin codes.
constexpr demangle_builtin_type_info builtin_types[26] = {
    {"signed char", 11, "signed char", 11, DPC_INTEGER},
    {"bool", 4, "boolean", 7, DPC_BOOLEAN},
    {"char", 4, "byte", 4, DPC_INTEGER},
    {"double", 6, "double", 6, DPC_OTHER},
    {"long double", 11, "long double", 11, DPC_OTHER},
    {"float", 5, "float", 5, DPC_OTHER},
    {"__float128", 10, "__float128", 10, DPC_OTHER},
    {"unsigned char", 13, "unsigned char", 13, DPC_INTEGER},
    {"int", 3, "int", 3, DPC_INTEGER},
    {"unsigned int", 12, "unsigned", 8, DPC_INTEGER},
    {nullptr, 0, nullptr, 0, DPC_OTHER},  // k
    {"long", 4, "long", 4, DPC_LONG},
    {"unsigned long", 13, "unsigned long", 13, DPC_LONG},
    {"__int128", 8, "__int128", 8, DPC_OTHER},
    {"unsigned __int128", 17, "unsigned __int128", 17, DPC_OTHER},
    {nullptr, 0, nullptr, 0, DPC_OTHER},  // p
    {nullptr, 0, nullptr, 0, DPC_OTHER},  // q
    {nullptr, 0, nullptr, 0, DPC_OTHER},  // r
    {"short", 5, "short", 5, DPC_INTEGER},
    {"unsigned short", 14, "unsigned short", 14, DPC_INTEGER},
    {nullptr, 0, nullptr, 0, DPC_OTHER},  // u
    {"void", 4, "void", 4, DPC_VOID},
    {"wchar_t", 7, "char", 4, DPC_INTEGER},
    {"long long", 9, "long", 4, DPC_OTHER},
    {"unsigned long long", 18, "unsigned long long", 18, DPC_OTHER},
    {"...", 3, "...", 3, DPC_OTHER},
};

// Sorted by code (byte order), searched by bisection.
constexpr demangle_operator_info operators[] = {
    {"aN", "&=", 2, 2},       {"aS", "=", 1, 2},        {"aa", "&&", 2, 2},
    {"ad", "&", 1, 1},        {"an", "&", 1, 2},        {"cl", "()", 2, 0},
    {"cm", ",", 1, 2},        {"co", "~", 1, 1},        {"dV", "/=", 2, 2},
    {"da", "delete[]", 8, 1}, {"de", "*", 1, 1},        {"dl", "delete", 6, 1},
    {"dv", "/", 1, 2},        {"eO", "^=", 2, 2},       {"eo", "^", 1, 2},
    {"eq", "==", 2, 2},       {"ge", ">=", 2, 2},       {"gt", ">", 1, 2},
    {"ix", "[]", 2, 2},       {"lS", "<<=", 3, 2},      {"le", "<=", 2, 2},
    {"ls", "<<", 2, 2},       {"lt", "<", 1, 2},        {"mI", "-=", 2, 2},
    {"mL", "*=", 2, 2},       {"mi", "-", 1, 2},        {"ml", "*", 1, 2},
    {"mm", "--", 2, 1},       {"na", "new[]", 5, 1},    {"ne", "!=", 2, 2},
    {"ng", "-", 1, 1},        {"nt", "!", 1, 1},        {"nw", "new", 3, 1},
    {"oR", "|=", 2, 2},       {"oo", "||", 2, 2},       {"or", "|", 1, 2},
    {"pL", "+=", 2, 2},       {"pl", "+", 1, 2},        {"pm", "->*", 3, 2},
    {"pp", "++", 2, 1},       {"ps", "+", 1, 1},        {"pt", "->", 2, 2},
    {"qu", "?", 1, 3},        {"rM", "%=", 2, 2},       {"rS", ">>=", 3, 2},
    {"rm", "%", 1, 2},        {"rs", ">>", 2, 2},       {"st", "sizeof ", 7, 1},
    {"sz", "sizeof ", 7, 1},
};
// The count catches a row dropped or added by accident, but not one out of order; a misplaced row
// could make operator_name() miss codes that are in the table.
static_assert(sizeof operators / sizeof operators[0] == 49);

// One row for each letter that may follow 'S' as a standard abbreviation. last_name is the name a
// following constructor or destructor takes, and a null there leaves the parser's last_name as it
// was.
struct std_abbrev {
  char code;
  const char *short_text, *long_text, *last_name;
};
// The 't' row is reached through prefix(), as in NSt6vectorE; name() handles a leading "St" itself
// before substitution() can see it.
constexpr std_abbrev std_abbrevs[] = {
    {'t', "std", "std", nullptr},
    {'a', "std::allocator", "std::allocator", "allocator"},
    {'b', "std::basic_string", "std::basic_string", "basic_string"},
    {'s', "std::string", "std::basic_string<char, std::char_traits<char>, std::allocator<char> >",
     "basic_string"},
    {'i', "std::istream", "std::basic_istream<char, std::char_traits<char> >", "basic_istream"},
    {'o', "std::ostream", "std::basic_ostream<char, std::char_traits<char> >", "basic_ostream"},
    {'d', "std::iostream", "std::basic_iostream<char, std::char_traits<char> >",
     "basic_iostream"},
};

bool is_digit(char c) { return c >= '0' && c <= '9'; }
bool is_lower(char c) { return c >= 'a' && c <= 'z'; }
bool is_upper(char c) { return c >= 'A' && c <= 'Z'; }

// These kinds keep something other than a left and right operand in the union, so the generic
// builders refuse them and each needs its own fill step.
bool is_payload_kind(int kind) {
  switch (kind) {
    case dc_name: case dc_template_param: case dc_ctor: case dc_dtor: case dc_std_abbrev:
    case dc_builtin_type: case dc_operator: case dc_extended_operator:
      return true;
    default:
      return false;
  }
}

// The ranges lean on the order of the enumerators in the header. A kind inserted inside a range
// joins the group without any change here, and the same goes for needs_both().
bool is_one_operand_kind(int kind) {
  return kind == dc_vtable || kind == dc_vtt || (kind >= dc_typeinfo && kind <= dc_reftemp) ||
         (kind >= dc_restrict && kind <= dc_const_this) ||
         (kind >= dc_pointer && kind <= dc_imaginary) || kind == dc_vendor_type || kind == dc_cast;
}

// make() refuses these kinds when either operand is null, which lets callers pass it the results
// of nested productions unchecked.
bool needs_both(int kind) {
  return (kind >= dc_qual_name && kind <= dc_template) || kind == dc_construction_vtable ||
         kind == dc_vendor_qual || kind == dc_member_pointer ||
         (kind >= dc_unary && kind <= dc_literal_neg);
}

// Kinds that may be made with no operand and filled in later.
bool may_be_empty(int kind) {
  return (kind >= dc_restrict && kind <= dc_const_this) || kind == dc_function_type;
}

// Each production reads from n, returns a finished component or null, and leaves n just past what
// it consumed. A null travels up through make() and the callers, so one failure ends the whole
// parse; nothing is rewound or retried. The productions share the component pool, the substitution
// table, last_name and the size counters, so the order in which they run decides what later back
// references mean.
struct parser {
  const char *s;    // the mangled text
  const char *end;  // its end
  const char *n;    // read position
  int options;
  // The pool belongs to the caller of parse_v3(), and the parser never frees it.
  demangle_component *comps;
  int next_comp = 0, num_comps;
  // Candidates in the order they were completed, pointing into comps. Back references select them
  // by position, so an add_sub() too many or too few shifts the meaning of later ones.
  demangle_component **subs;
  int next_sub = 0, num_subs;
  // Counts the back references and template parameters read; each adds 10 characters to the size
  // estimate, since its text is not spelled out at that point of the input.
  int did_subs = 0;
  // The latest source name or abbreviation name, which ctor_dtor_name() uses because C1 or D1 does
  // not repeat the class name.
  demangle_component *last_name = nullptr;
  // Expected growth of the output over the input length. It is signed because some constructs
  // print shorter than they are written.
  long expansion = 0;
  int depth = 0;

  // The end of the text reads as '\0', so a production can test the next character without a
  // separate bounds check.
  char peek() const { return n < end ? *n : '\0'; }
  char peek_next() const { return n + 1 < end ? n[1] : '\0'; }
  // At the end this returns '\0' and does not move, so n cannot run past end here.
  char next() { return n < end ? *n++ : '\0'; }
  // Consumes the character only on a match. It must not be called with '\0', which would match at
  // the end and step past it.
  bool check(char c) {
    if (peek() != c) return false;
    ++n;
    return true;
  }
  size_t left() const { return size_t(end - n); }

  // Records are handed out in order and never given back, even when a later step fails. Their
  // memory comes from malloc, so the caller has to set the kind and the payload itself.
  demangle_component *alloc() {
    if (next_comp >= num_comps) return nullptr;
    return &comps[next_comp++];
  }
  // Checks the operands before taking a record. An array needs only its element type on the right,
  // since the dimension may be absent; qualifiers and function types may start with nothing; other
  // accepted kinds need at least the left operand.
  demangle_component *make(int kind, demangle_component *l, demangle_component *r) {
    if (kind > DC_LAST_KIND || is_payload_kind(kind)) return nullptr;
    if (needs_both(kind)) {
      if (!l || !r) return nullptr;
    } else if (kind == dc_array_type) {
      if (!r) return nullptr;
    } else if (!may_be_empty(kind) && !l) {
      return nullptr;
    }
    demangle_component *c = alloc();
    if (!c) return nullptr;
    c->kind = demangle_component_kind(kind);
    c->u.ops.left = l;
    c->u.ops.right = r;
    return c;
  }
  // The component keeps the pointer p and copies no characters, so the text must outlive the tree.
  // An empty name fails.
  demangle_component *make_name(const char *p, int len) {
    demangle_component *c = alloc();
    if (!c || !fill_demangle_name(c, p, len)) return nullptr;
    return c;
  }
  // The payload is that of a plain name; the separate kind lets type() tell an abbreviation from a
  // new substitution candidate.
  demangle_component *make_abbrev(const char *p, int len) {
    demangle_component *c = make_name(p, len);
    if (c) c->kind = dc_std_abbrev;
    return c;
  }
  bool add_sub(demangle_component *dc) {
    if (!dc || next_sub >= num_subs) return false;
    subs[next_sub++] = dc;
    return true;
  }

  // Depth guard for the recursive productions.
  struct guard {
    parser &p;
    bool ok;
    // The count goes up even when the limit is exceeded, and the destructor always takes it down
    // again, so the two stay balanced on every return path.
    explicit guard(parser &pp) : p(pp), ok(++pp.depth <= DEMANGLE_MAX_DEPTH) {}
    ~guard() { --p.depth; }
  };

  bool number(long &value);
  demangle_component *mangled_name(bool top_level);
  demangle_component *encoding(bool top_level);
  demangle_component *name();
  demangle_component *nested_name();
  demangle_component **cv_qualifiers(demangle_component **pret, bool member_fn);
  demangle_component *prefix();
  demangle_component *unqualified_name();
  demangle_component *source_name();
  demangle_component *identifier(long len);
  demangle_component *operator_name();
  demangle_component *special_name();
  bool call_offset(char c);
  demangle_component *ctor_dtor_name();
  demangle_component *type();
  demangle_component *function_type();
  demangle_component *bare_function_type(bool has_return_type);
  demangle_component *array_type();
  demangle_component *pointer_to_member_type();
  demangle_component *template_param();
  demangle_component *template_args();
  demangle_component *template_arg();
  demangle_component *expression();
  demangle_component *expr_primary();
  demangle_component *local_name();
  bool discriminator();
  demangle_component *substitution();
};

bool is_this_qual(const demangle_component *dc) {
  return dc && (dc->kind == dc_restrict_this || dc->kind == dc_volatile_this ||
                dc->kind == dc_const_this);
}

// Follows the right operand of qualified and local names, because the last part of the name
// decides. The loop is bounded so that a very long chain ends in false.
bool is_ctor_dtor_or_conversion(const demangle_component *dc) {
  for (int guard = 0; dc && guard <= DEMANGLE_MAX_DEPTH; ++guard) {
    switch (dc->kind) {
      case dc_qual_name:
      case dc_local_name:
        dc = dc->u.ops.right;
        break;
      case dc_ctor:
      case dc_dtor:
      case dc_cast:
        return true;
      default:
        return false;
    }
  }
  return false;
}

// A template function's encoding puts its return type first, except for constructors, destructors
// and conversions. In _Z1fIiEvT_ the 'v' is therefore the return type, while in _Z1fi the 'i' is
// already a parameter.
bool has_return_type(const demangle_component *dc) {
  for (int guard = 0; dc && guard <= DEMANGLE_MAX_DEPTH; ++guard) {
    switch (dc->kind) {
      case dc_local_name:
        dc = dc->u.ops.right;
        break;
      case dc_restrict_this:
      case dc_volatile_this:
      case dc_const_this:
        dc = dc->u.ops.left;
        break;
      case dc_template:
        return !is_ctor_dtor_or_conversion(dc->u.ops.left);
      // A qualified name can stop here because prefix() wraps the template around the whole of it:
      // N1A1fIiEE is a template node whose left operand is A::f.
      default:
        return false;
    }
  }
  return false;
}

// Optional 'n', then decimal digits; a value past LONG_MAX / 32 bits fails.
bool parser::number(long &value) {
  bool negative = check('n');
  if (!is_digit(peek())) return false;
  long v = 0;
  while (is_digit(peek())) {
    v = v * 10 + (next() - '0');
    // The limit applied is INT_MAX, so callers may narrow an accepted value to int. On failure
    // value is left untouched, though the digits read so far stay consumed.
    if (v > INT_MAX) return false;
  }
  value = negative ? -v : v;
  return true;
}

demangle_component *parser::mangled_name(bool top_level) {
  if (!check('_') || !check('Z')) return nullptr;
  return encoding(top_level);
}

// Reads a special name, a bare data name, or a function name with its parameter types. Only
// parse_v3() passes top_level through mangled_name(); nested encodings always read their
// parameters, because the text after them has to be reached.
demangle_component *parser::encoding(bool top_level) {
  guard g(*this);
  if (!g.ok) return nullptr;
  char c = peek();
  if (c == 'G' || c == 'T') return special_name();
  demangle_component *dc = name();
  if (dc && top_level && !(options & DEMANGLE_PARAMS)) {
    // Only the name is wanted: drop the qualifiers that apply to "this".
    while (is_this_qual(dc)) dc = dc->u.ops.left;
    // A member of a class local to a function carries its qualifiers on the entity side of the
    // local name, so that side is stripped too.
    if (dc && dc->kind == dc_local_name) {
      demangle_component *r = dc->u.ops.right;
      while (is_this_qual(r)) r = r->u.ops.left;
      dc->u.ops.right = r;
    }
    return dc;
  }
  c = peek();
  // With nothing left, or with the 'E' of an enclosing production next, there are no parameter
  // types and the name stands for a data object.
  if (!dc || c == '\0' || c == 'E') return dc;
  return make(dc_typed_name, dc, bare_function_type(has_return_type(dc)));
}

demangle_component *parser::name() {
  guard g(*this);
  if (!g.ok) return nullptr;
  switch (peek()) {
    case 'N':
      return nested_name();
    case 'Z':
      return local_name();
    case 'S': {
      demangle_component *dc;
      bool from_sub;
      // "St" plus a name is an unscoped name in std. It is built here rather than through
      // substitution(), so the qualified result counts as new and has to be recorded before any
      // template arguments.
      if (peek_next() == 't') {
        n += 2;
        dc = make(dc_qual_name, make_name("std", 3), unqualified_name());
        expansion += 3;
        from_sub = false;
      } else {
        dc = substitution();
        from_sub = true;
      }
      if (dc && peek() == 'I') {
        // A name that came from substitution() is either in the table already or a standard
        // abbreviation, and neither is recorded again. The finished template is not added here;
        // type() does that when the name is used as a type.
        if (!from_sub && !add_sub(dc)) return nullptr;
        dc = make(dc_template, dc, template_args());
      }
      return dc;
    }
    default: {
      demangle_component *dc = unqualified_name();
      if (dc && peek() == 'I') {
        // The template's own name takes its slot before its arguments are read, so candidates
        // inside the arguments get later numbers.
        if (!add_sub(dc)) return nullptr;
        dc = make(dc_template, dc, template_args());
      }
      return dc;
    }
  }
}

// The qualifiers come first in the text but apply to the whole name, so the prefix goes into the
// innermost free slot: NK1A1fE becomes a const-this node around A::f. prefix() leaves the closing
// 'E' for the check here.
demangle_component *parser::nested_name() {
  if (!check('N')) return nullptr;
  demangle_component *ret = nullptr;
  demangle_component **pret = cv_qualifiers(&ret, true);
  if (!pret) return nullptr;
  *pret = prefix();
  if (!*pret || !check('E')) return nullptr;
  return ret;
}

// Builds a chain of qualifier nodes with the first one outermost and returns the slot where the
// qualified item belongs. With no qualifiers that is pret itself; null means a node could not be
// made. The caller must fill the slot, as the last node is otherwise left without an operand.
demangle_component **parser::cv_qualifiers(demangle_component **pret, bool member_fn) {
  for (;;) {
    char c = peek();
    int kind;
    if (c == 'r') {
      kind = member_fn ? dc_restrict_this : dc_restrict;
      // The additions are the length of the word plus one: 9 for restrict and volatile, 6 for
      // const.
      expansion += 9;
    } else if (c == 'V') {
      kind = member_fn ? dc_volatile_this : dc_volatile;
      expansion += 9;
    } else if (c == 'K') {
      kind = member_fn ? dc_const_this : dc_const;
      expansion += 6;
    } else {
      return pret;
    }
    ++n;
    *pret = make(kind, nullptr, nullptr);
    if (!*pret) return nullptr;
    pret = &(*pret)->u.ops.left;
  }
}

// Grows the name from left to right and records each step. For N1A1B1fE the table gains A and then
// A::B, so S_ and S0_ name those two, while the full A::B::f is left for type() to add if it is
// used as a type.
demangle_component *parser::prefix() {
  demangle_component *ret = nullptr;
  for (;;) {
    char c = peek();
    if (c == '\0') return nullptr;
    int comb = dc_qual_name;
    demangle_component *dc;
    if (is_digit(c) || is_lower(c) || c == 'C' || c == 'D') {
      dc = unqualified_name();
    } else if (c == 'S') {
      dc = substitution();
    } else if (c == 'I') {
      // Template arguments need a name in front of them to apply to.
      if (!ret) return nullptr;
      comb = dc_template;
      dc = template_args();
    } else if (c == 'T') {
      dc = template_param();
    } else if (c == 'E') {
      // The 'E' stays unread for nested_name(). If nothing came before it, ret is still null and
      // the name fails.
      return ret;
    } else {
      return nullptr;
    }
    if (!dc) return nullptr;
    // The new part becomes the right operand, so the tree leans left: (A::B)::f.
    ret = ret ? make(comb, ret, dc) : dc;
    if (!ret) return nullptr;
    // Every prefix but the whole name and steps read from a substitution.
    if (c != 'S' && peek() != 'E' && !add_sub(ret)) return nullptr;
  }
}

demangle_component *parser::unqualified_name() {
  char c = peek();
  if (is_digit(c)) return source_name();
  if (is_lower(c)) {
    demangle_component *dc = operator_name();
    if (dc && dc->kind == dc_operator) expansion += dc->u.op->len + 7;
    return dc;
  }
  if (c == 'C' || c == 'D') return ctor_dtor_name();
  return nullptr;
}

demangle_component *parser::source_name() {
  long len;
  if (!number(len) || len <= 0) return nullptr;
  demangle_component *dc = identifier(len);
  // Set even when the identifier failed, which does no harm because the null result ends the
  // parse.
  last_name = dc;
  return dc;
}

demangle_component *parser::identifier(long len) {
  // Compared with the remaining length before n moves, so a length larger than the text is
  // refused.
  if (size_t(len) > left()) return nullptr;
  const char *name = n;
  n += len;
  // In the Java style a '$' directly after an identifier belongs to no name and is skipped.
  if ((options & DEMANGLE_JAVA) && peek() == '$') ++n;
  // The compiler's name for an anonymous namespace.
  if (len >= 10 && std::memcmp(name, "_GLOBAL_", 8) == 0 &&
      (name[8] == '.' || name[8] == '_' || name[8] == '$') && name[9] == 'N') {
    // The estimate already counts len characters and the replacement has 21. For _GLOBAL__N_1, of
    // length 12, this adds 9.
    expansion -= len - 21;
    return make_name("(anonymous namespace)", 21);
  }
  return make_name(name, int(len));
}

// Always consumes two characters. The result may be a table operator, a vendor operator or a
// conversion, so callers have to look at its kind before using the payload.
demangle_component *parser::operator_name() {
  char c1 = next(), c2 = next();
  // The digit gives the number of operands and a source name follows: v23foo is an operator foo
  // with two operands.
  if (c1 == 'v' && is_digit(c2)) {
    demangle_component *c = alloc();
    if (!c || !fill_demangle_extended_operator(c, c2 - '0', source_name())) return nullptr;
    return c;
  }
  if (c1 == 'c' && c2 == 'v') return make(dc_cast, type(), nullptr);
  // Searches the half-open range from lo to hi. For "pl" the first probe is row 24, "mL", so lo
  // becomes 25; the next probe is row 37, which is "pl".
  int lo = 0, hi = int(sizeof operators / sizeof operators[0]);
  while (lo < hi) {
    int mid = (lo + hi) / 2;
    const demangle_operator_info *p = &operators[mid];
    if (c1 == p->code[0] && c2 == p->code[1]) {
      demangle_component *c = alloc();
      if (!c) return nullptr;
      c->kind = dc_operator;
      c->u.op = p;
      return c;
    }
    if (c1 < p->code[0] || (c1 == p->code[0] && c2 < p->code[1]))
      hi = mid;
    else
      lo = mid + 1;
  }
  return nullptr;
}

bool parser::call_offset(char c) {
  // '\0' means the letter has not been read yet, as for the two offsets of a covariant thunk. For
  // the other thunks special_name() has already consumed it.
  if (c == '\0') c = next();
  long offset;
  if (c == 'h') {
    if (!number(offset)) return false;
  } else if (c == 'v') {
    // A virtual offset is two numbers, as in v0_n24_, which reads 0 and then -24. The values are
    // only checked for form and then dropped.
    if (!number(offset) || !check('_') || !number(offset)) return false;
  } else {
    return false;
  }
  return check('_');
}

demangle_component *parser::special_name() {
  // A flat allowance for the descriptive words, adjusted below: 15 remains for a vtable, 10 for a
  // VTT, and a construction vtable gets 25.
  expansion += 20;
  if (check('T')) {
    switch (next()) {
      case 'V':
        expansion -= 5;
        return make(dc_vtable, type(), nullptr);
      case 'T':
        expansion -= 10;
        return make(dc_vtt, type(), nullptr);
      case 'I':
        return make(dc_typeinfo, type(), nullptr);
      case 'S':
        return make(dc_typeinfo_name, type(), nullptr);
      case 'F':
        return make(dc_typeinfo_fn, type(), nullptr);
      case 'h':
        if (!call_offset('h')) return nullptr;
        // The target's encoding is read with its parameters even if the caller did not ask for
        // any, because top_level is false.
        return make(dc_thunk, encoding(false), nullptr);
      case 'v':
        if (!call_offset('v')) return nullptr;
        return make(dc_virtual_thunk, encoding(false), nullptr);
      case 'c':
        if (!call_offset('\0') || !call_offset('\0')) return nullptr;
        return make(dc_covariant_thunk, encoding(false), nullptr);
      case 'C': {
        demangle_component *derived = type();
        long offset;
        if (!derived || !number(offset) || offset < 0 || !check('_')) return nullptr;
        demangle_component *base = type();
        expansion += 5;
        // The text names the derived type first, but the base goes on the left. Both types are
        // read into locals to keep the reading order fixed, since C++ does not fix the order in
        // which arguments are evaluated.
        return make(dc_construction_vtable, base, derived);
      }
      case 'J':
        return make(dc_java_class, type(), nullptr);
      default:
        return nullptr;
    }
  }
  if (check('G')) {
    switch (next()) {
      case 'V':
        return make(dc_guard, name(), nullptr);
      case 'R':
        return make(dc_reftemp, name(), nullptr);
      default:
        return nullptr;
    }
  }
  return nullptr;
}

demangle_component *parser::ctor_dtor_name() {
  // The class name will be written a second time, so its length is added to the estimate.
  if (last_name) expansion += last_name->u.name.len;
  char c = next(), v = next();
  demangle_component *dc = alloc();
  if (!dc) return nullptr;
  if (c == 'C' && v >= '1' && v <= '3') {
    // The digit is the kind, 1 to 3. The fill function refuses a null last_name, so a constructor
    // with no class name before it fails.
    if (!fill_demangle_ctor(dc, v - '0', last_name)) return nullptr;
    return dc;
  }
  if (c == 'D' && v >= '0' && v <= '2') {
    // Destructor digits start at 0 but the kinds start at 1, so D0 becomes 1 and D1 becomes 2.
    if (!fill_demangle_dtor(dc, v - '0' + 1, last_name)) return nullptr;
    return dc;
  }
  return nullptr;
}

// Reads one type and records it as a candidate after its inner types have been recorded. In PPi,
// Pi takes the first slot and PPi the second; the builtin int takes none.
demangle_component *parser::type() {
  guard g(*this);
  if (!g.ok) return nullptr;
  char c = peek();
  // A run of qualifiers and the type under it take one slot together. In PKc, "Kc" is the first
  // candidate and the pointer the second.
  if (c == 'r' || c == 'V' || c == 'K') {
    demangle_component *ret = nullptr;
    demangle_component **pret = cv_qualifiers(&ret, false);
    if (!pret) return nullptr;
    *pret = type();
    if (!*pret || !add_sub(ret)) return nullptr;
    return ret;
  }
  bool can_subst = true;
  demangle_component *ret;
  switch (c) {
    case 'a': case 'b': case 'c': case 'd': case 'e': case 'f': case 'g': case 'h':
    case 'i': case 'j': case 'l': case 'm': case 'n': case 'o': case 's': case 't':
    case 'v': case 'w': case 'x': case 'y': case 'z': {
      const demangle_builtin_type_info *info = &builtin_types[c - 'a'];
      ret = alloc();
      if (!ret) return nullptr;
      ret->kind = dc_builtin_type;
      ret->u.builtin = info;
      expansion += info->len;
      can_subst = false;
      ++n;
      break;
    }
    case 'u':
      ++n;
      ret = make(dc_vendor_type, source_name(), nullptr);
      break;
    case 'F':
      ret = function_type();
      break;
    case '0': case '1': case '2': case '3': case '4': case '5': case '6': case '7':
    case '8': case '9': case 'N': case 'Z':
      ret = name();
      break;
    case 'A':
      ret = array_type();
      break;
    case 'M':
      ret = pointer_to_member_type();
      break;
    case 'T':
      ret = template_param();
      if (ret && peek() == 'I') {
        // The parameter is a candidate by itself before the arguments are read; the finished
        // template is added at the end, so this path takes two slots.
        if (!add_sub(ret)) return nullptr;
        ret = make(dc_template, ret, template_args());
      }
      break;
    case 'S': {
      char c2 = peek_next();
      // A digit, '_' or a capital marks a back reference; a small letter marks a standard
      // abbreviation or std, which name() resolves.
      if (is_digit(c2) || c2 == '_' || is_upper(c2)) {
        ret = substitution();
        // A plain back reference is in the table already and must not be added again, but applying
        // template arguments to it makes a new type.
        if (ret && peek() == 'I')
          ret = make(dc_template, ret, template_args());
        else
          can_subst = false;
      } else {
        ret = name();
        // A standard abbreviation is no new candidate.
        if (ret && ret->kind == dc_std_abbrev) can_subst = false;
      }
      break;
    }
    case 'P':
      ++n;
      ret = make(dc_pointer, type(), nullptr);
      break;
    case 'R':
      ++n;
      ret = make(dc_reference, type(), nullptr);
      break;
    case 'C':
      ++n;
      ret = make(dc_complex, type(), nullptr);
      break;
    case 'G':
      ++n;
      ret = make(dc_imaginary, type(), nullptr);
      break;
    case 'U': {
      ++n;
      // The qualifier's name precedes the type in the text, so it is read into a local first.
      demangle_component *qual = source_name();
      ret = make(dc_vendor_qual, type(), qual);
      break;
    }
    default:
      return nullptr;
  }
  if (ret && can_subst && !add_sub(ret)) return nullptr;
  return ret;
}

demangle_component *parser::function_type() {
  if (!check('F')) return nullptr;
  // The 'Y' mark for C linkage is accepted and leaves no trace in the tree.
  check('Y');
  demangle_component *ret = bare_function_type(true);
  if (!ret || !check('E')) return nullptr;
  return ret;
}

// Reads types up to the end or an 'E', which it leaves unread. If has_return is set, the first one
// becomes the return type, and the flag is cleared so that the rest become parameters. tail points
// at the next free link, so the list keeps the order of the text.
demangle_component *parser::bare_function_type(bool has_return) {
  demangle_component *return_type = nullptr, *list = nullptr, **tail = &list;
  for (;;) {
    char c = peek();
    if (c == '\0' || c == 'E') break;
    demangle_component *t = type();
    if (!t) return nullptr;
    if (has_return) {
      return_type = t;
      has_return = false;
    } else {
      *tail = make(dc_arglist, t, nullptr);
      if (!*tail) return nullptr;
      tail = &(*tail)->u.ops.right;
    }
  }
  // At least one parameter type is required, since an empty list is itself written as 'v'.
  if (!list) return nullptr;
  // A lone void parameter stands for an empty list.
  if (!list->u.ops.right && list->u.ops.left->kind == dc_builtin_type &&
      list->u.ops.left->u.builtin->print == DPC_VOID) {
    expansion -= list->u.ops.left->u.builtin->len;
    list = nullptr;
  }
  return make(dc_function_type, return_type, list);
}

// A10_i stores the digits "10" as a name, A_i has no dimension, and anything else is read as an
// expression.
demangle_component *parser::array_type() {
  if (!check('A')) return nullptr;
  demangle_component *dim = nullptr;
  char c = peek();
  if (c == '_') {
    dim = nullptr;
  } else if (is_digit(c)) {
    const char *start = n;
    while (is_digit(peek())) ++n;
    if (n - start > INT_MAX) return nullptr;
    dim = make_name(start, int(n - start));
    if (!dim) return nullptr;
  } else {
    dim = expression();
    // A failed dimension has to stop here: make() takes a null left operand to mean an absent
    // dimension and would accept it.
    if (!dim) return nullptr;
  }
  if (!check('_')) return nullptr;
  return make(dc_array_type, dim, type());
}

demangle_component *parser::pointer_to_member_type() {
  if (!check('M')) return nullptr;
  demangle_component *cl = type();
  if (!cl) return nullptr;
  demangle_component *mem = nullptr;
  // Qualifiers are read here rather than by type(), so that they become the kinds that qualify
  // "this": M1AKFvvE gives a const-this node around the function type.
  demangle_component **pmem = cv_qualifiers(&mem, true);
  if (!pmem) return nullptr;
  *pmem = type();
  if (!*pmem) return nullptr;
  return make(dc_member_pointer, cl, mem);
}

demangle_component *parser::template_param() {
  if (!check('T')) return nullptr;
  long param = 0;
  if (!check('_')) {
    if (!number(param) || param < 0 || !check('_')) return nullptr;
    // T_ is parameter 0 and numbered forms start one higher, so T0_ is 1. Only the index is
    // stored, not the argument it refers to.
    ++param;
  }
  ++did_subs;
  demangle_component *dc = alloc();
  if (!dc) return nullptr;
  dc->kind = dc_template_param;
  dc->u.number = param;
  return dc;
}

demangle_component *parser::template_args() {
  guard g(*this);
  if (!g.ok) return nullptr;
  // Reading the arguments can change last_name. In N1AI1BEC1Ev it would be B when C1 is reached,
  // so it is put back to A after the list.
  demangle_component *hold_last_name = last_name;
  if (!check('I')) return nullptr;
  demangle_component *list = nullptr, **tail = &list;
  for (;;) {
    // An argument is read before 'E' is tested, so an empty list "IE" fails.
    demangle_component *a = template_arg();
    if (!a) return nullptr;
    *tail = make(dc_template_arglist, a, nullptr);
    if (!*tail) return nullptr;
    tail = &(*tail)->u.ops.right;
    if (check('E')) break;
  }
  last_name = hold_last_name;
  return list;
}

demangle_component *parser::template_arg() {
  switch (peek()) {
    case 'X': {
      ++n;
      demangle_component *ret = expression();
      if (!ret || !check('E')) return nullptr;
      return ret;
    }
    case 'L':
      return expr_primary();
    default:
      return type();
  }
}

// Operands follow their operator in the text, so each operator node is built from the expressions
// read after it. The operand count comes from the operator table, or from the digit of a vendor
// operator.
demangle_component *parser::expression() {
  guard g(*this);
  if (!g.ok) return nullptr;
  char c = peek();
  if (c == 'L') return expr_primary();
  if (c == 'T') return template_param();
  if (c == 's' && peek_next() == 'r') {
    n += 2;
    demangle_component *t = type();
    demangle_component *name = unqualified_name();
    if (peek() != 'I') return make(dc_qual_name, t, name);
    return make(dc_qual_name, t, make(dc_template, name, template_args()));
  }
  demangle_component *op = operator_name();
  if (!op) return nullptr;
  if (op->kind == dc_operator) {
    // The two code letters are already part of the input length, so only the difference is added.
    expansion += op->u.op->len - 2;
    // "st" takes a type as its operand where "sz" takes an expression, so it has to branch off
    // before the general case.
    if (std::strcmp(op->u.op->code, "st") == 0) return make(dc_unary, op, type());
  }
  int args;
  if (op->kind == dc_operator)
    args = op->u.op->args;
  else if (op->kind == dc_extended_operator)
    args = op->u.extended.args;
  else
    args = 1;  // a cast
  switch (args) {
    case 1:
      return make(dc_unary, op, expression());
    case 2: {
      // Read into a local so that the left operand is consumed before the right one; the
      // three-operand case does the same.
      demangle_component *l = expression();
      return make(dc_binary, op, make(dc_binary_args, l, expression()));
    }
    case 3: {
      demangle_component *first = expression();
      demangle_component *second = expression();
      return make(dc_trinary, op,
                  make(dc_trinary_arg1, first, make(dc_trinary_arg2, second, expression())));
    }
    default:
      // Operand counts of 0 or above 3 end here, among them "cl", whose table row has 0.
      return nullptr;
  }
}

demangle_component *parser::expr_primary() {
  if (!check('L')) return nullptr;
  demangle_component *ret;
  if (peek() == '_') {
    // An external name is read as a nested encoding, whose parameter list stops at the closing 'E'
    // of this literal.
    ret = mangled_name(false);
  } else {
    demangle_component *t = type();
    if (!t) return nullptr;
    // Takes back the length that type() has just added for this builtin type.
    if (t->kind == dc_builtin_type && t->u.builtin->print != DPC_OTHER)
      expansion -= t->u.builtin->len;
    int kind = dc_literal;
    if (check('n')) kind = dc_literal_neg;
    // The value is kept as raw text up to 'E'. Lin5E becomes a negative literal of type int with
    // the text "5"; an empty value fails in make_name().
    const char *start = n;
    while (peek() != 'E') {
      if (peek() == '\0') return nullptr;
      ++n;
    }
    if (n - start > INT_MAX) return nullptr;
    ret = make(kind, t, make_name(start, int(n - start)));
  }
  if (!ret || !check('E')) return nullptr;
  return ret;
}

demangle_component *parser::local_name() {
  if (!check('Z')) return nullptr;
  demangle_component *function = encoding(false);
  if (!function || !check('E')) return nullptr;
  // An 's' in place of a name stands for a string literal inside the function, and a fixed
  // description is used as the entity.
  if (check('s')) {
    if (!discriminator()) return nullptr;
    return make(dc_local_name, function, make_name("string literal", 14));
  }
  demangle_component *entity = name();
  // Read before entity is checked; make() refuses a null entity afterwards.
  if (!discriminator()) return nullptr;
  return make(dc_local_name, function, entity);
}

// Tells apart equal names within one function, as in Z1fvE1x_0. The number is read and dropped,
// and a missing one counts as success.
bool parser::discriminator() {
  if (!check('_')) return true;
  long num;
  return number(num) && num >= 0;
}

demangle_component *parser::substitution() {
  if (!check('S')) return nullptr;
  char c = next();
  if (c == '_' || is_digit(c) || is_upper(c)) {
    unsigned long id = 0;
    if (c != '_') {
      do {
        unsigned digit;
        if (is_digit(c))
          digit = unsigned(c - '0');
        else if (is_upper(c))
          digit = unsigned(c - 'A' + 10);
        else
          return nullptr;
        // Base 36 with digits before capitals. S_ is entry 0 and the numbered forms start at 1, so
        // S0_ is 1, SA_ is 11, and S10_ is 36 + 1 = 37.
        id = id * 36 + digit;
        if (id > unsigned(INT_MAX)) return nullptr;
        c = next();
      } while (c != '_');
      ++id;
    }
    // Only entries recorded so far can be referred to. The component is returned by pointer, not
    // copied, so one node can have several parents and a change to it shows in all of them.
    if (id >= unsigned(next_sub)) return nullptr;
    ++did_subs;
    return subs[id];
  }
  for (const std_abbrev &a : std_abbrevs) {
    if (a.code != c) continue;
    // Lets a constructor or destructor follow an abbreviation: in NSsC1Ev the C1 takes the name
    // basic_string.
    if (a.last_name) last_name = make_name(a.last_name, int(std::strlen(a.last_name)));
    const char *text = (options & DEMANGLE_VERBOSE) ? a.long_text : a.short_text;
    int len = int(std::strlen(text));
    expansion += len;
    return make_abbrev(text, len);
  }
  return nullptr;
}

// One parse over heap arrays sized from the name's length.
struct parse_result {
  demangle_component *root = nullptr;
  long estimate = 0;
};

// comps must have room for 2 * len records and subs for len pointers, as those are the limits set
// below. The caller must have passed len through fits(), which keeps 2 * len within an int.
parse_result parse_v3(const char *mangled, size_t len, int options, demangle_component *comps,
                      demangle_component **subs) {
  parse_result r;
  parser p;
  p.s = mangled;
  p.n = mangled;
  p.end = mangled + len;
  p.options = options;
  p.comps = comps;
  p.num_comps = int(2 * len);
  p.subs = subs;
  p.num_subs = int(len);
  bool is_name = len >= 2 && mangled[0] == '_' && mangled[1] == 'Z';
  if (is_name) {
    r.root = p.mangled_name(true);
    // Parameters asked for: the whole name must have been read.
    if (r.root && (options & DEMANGLE_PARAMS) && p.peek() != '\0') r.root = nullptr;
  } else if (options & DEMANGLE_TYPES) {
    // A bare type is only a type when nothing is left over.
    r.root = p.type();
    if (r.root && p.peek() != '\0') r.root = nullptr;
  }
  // Counts the records taken from the pool, whether or not the parse succeeded.
  demangle_work_done += static_cast<unsigned long long>(p.next_comp);
  // With parameters asked for, _Z1fi gives 5 characters plus 3 for int, which is 8, and an eighth
  // more makes 9.
  long est = long(len) + p.expansion + 10L * p.did_subs;
  if (est < 1) est = 1;
  r.estimate = est + est / 8;
  return r;
}

bool fits(size_t len) { return len > 0 && len <= size_t(INT_MAX) / 2; }

}  // namespace

// Returns null both for text it cannot read and for lack of memory; alloc_failed tells the two
// apart and may be null.
char *demangle_v3_string(const char *mangled, int options, int *alloc_failed) {
  if (alloc_failed) *alloc_failed = 0;
  if (!mangled) return nullptr;
  size_t len = std::strlen(mangled);
  bool is_name = len >= 2 && mangled[0] == '_' && mangled[1] == 'Z';
  // len > 10 makes sure that index 10 is a character of the name. Whatever follows is copied as it
  // stands and not demangled, so _GLOBAL__I_main gives "global constructors keyed to main".
  if (!is_name && len > 10 && std::strncmp(mangled, "_GLOBAL_", 8) == 0 &&
      (mangled[8] == '.' || mangled[8] == '_' || mangled[8] == '$') &&
      (mangled[9] == 'I' || mangled[9] == 'D') && mangled[10] == '_') {
    const char *intro =
        mangled[9] == 'I' ? "global constructors keyed to " : "global destructors keyed to ";
    size_t ilen = std::strlen(intro);
    char *text = static_cast<char *>(std::malloc(ilen + len - 11 + 1));
    if (!text) {
      if (alloc_failed) *alloc_failed = 1;
      return nullptr;
    }
    std::memcpy(text, intro, ilen);
    // The extra byte copies the terminating null along with the rest of the name.
    std::memcpy(text + ilen, mangled + 11, len - 11 + 1);
    return text;
  }
  if (!is_name && !(options & DEMANGLE_TYPES)) return nullptr;
  if (!fits(len)) return nullptr;
  // Both arrays are freed on every return below, so the tree has to be printed before this
  // function ends.
  std::unique_ptr<demangle_component, decltype(&std::free)> comps(
      static_cast<demangle_component *>(std::malloc(2 * len * sizeof(demangle_component))),
      &std::free);
  std::unique_ptr<demangle_component *, decltype(&std::free)> subs(
      static_cast<demangle_component **>(std::malloc(len * sizeof(demangle_component *))),
      &std::free);
  if (!comps || !subs) {
    if (alloc_failed) *alloc_failed = 1;
    return nullptr;
  }
  parse_result r = parse_v3(mangled, len, options, comps.get(), subs.get());
  if (!r.root) return nullptr;
  size_t out = 0;
  // Clamped so that the long estimate fits the int the printer takes.
  int estimate = r.estimate > INT_MAX / 2 ? INT_MAX / 2 : int(r.estimate);
  char *text = print_demangle_tree(options, r.root, estimate, &out);
  // A null text with out set to 1 is taken as the printer's sign that memory ran out.
  if (!text && out == 1 && alloc_failed) *alloc_failed = 1;
  return text;
}

char *demangle_v3(const char *mangled, int options) {
  return demangle_v3_string(mangled, options, nullptr);
}

// On success *storage owns every component and the caller releases the tree by passing it to
// std::free(). The root need not be the first record, so it must not be freed itself. Names point
// into mangled, which has to stay alive as long as the tree.
demangle_component *demangle_v3_components(const char *mangled, int options, void **storage) {
  if (storage) *storage = nullptr;
  if (!mangled || !storage) return nullptr;
  size_t len = std::strlen(mangled);
  bool is_name = len >= 2 && mangled[0] == '_' && mangled[1] == 'Z';
  if ((!is_name && !(options & DEMANGLE_TYPES)) || !fits(len)) return nullptr;
  auto *comps = static_cast<demangle_component *>(std::malloc(2 * len * sizeof(demangle_component)));
  auto *subs = static_cast<demangle_component **>(std::malloc(len * sizeof(demangle_component *)));
  if (!comps || !subs) {
    std::free(comps);
    std::free(subs);
    return nullptr;
  }
  parse_result r = parse_v3(mangled, len, options, comps, subs);
  // The table serves only to resolve back references during the parse; the tree holds direct
  // pointers to the components.
  std::free(subs);
  if (!r.root) {
    std::free(comps);
    return nullptr;
  }
  *storage = comps;
  return r.root;
}

// Walks from the root to the part that names the function: right through qualified and local
// names, left through wrappers. _ZN1AC1Ev leads to the constructor node with kind 1, while a D1
// reports destructor kind 2. Returns 1 if either was found; both outputs are zeroed first and may
// be null.
int classify_v3_ctor_dtor(const char *mangled, int *ctor, int *dtor) {
  if (ctor) *ctor = 0;
  if (dtor) *dtor = 0;
  void *storage = nullptr;
  demangle_component *dc = demangle_v3_components(mangled, DEMANGLE_STYLE_ORVEL_V3, &storage);
  int found = 0;
  for (int guard = 0; dc && !found && guard <= DEMANGLE_MAX_DEPTH; ++guard) {
    switch (dc->kind) {
      case dc_qual_name:
      case dc_local_name:
        dc = dc->u.ops.right;
        break;
      case dc_typed_name:
      case dc_template:
      case dc_restrict_this:
      case dc_volatile_this:
      case dc_const_this:
        dc = dc->u.ops.left;
        break;
      case dc_ctor:
        if (ctor) *ctor = dc->u.xtor.kind;
        found = 1;
        break;
      case dc_dtor:
        if (dtor) *dtor = dc->u.xtor.kind;
        found = 1;
        break;
      default:
        dc = nullptr;
        break;
    }
  }
  // storage is still null if the parse failed, and freeing null does nothing.
  std::free(storage);
  return found;
}

// A result of 0 means that the name is no constructor or could not be read.
int v3_ctor_kind(const char *mangled) {
  int ctor = 0, dtor = 0;
  classify_v3_ctor_dtor(mangled, &ctor, &dtor);
  return ctor;
}

int v3_dtor_kind(const char *mangled) {
  int ctor = 0, dtor = 0;
  classify_v3_ctor_dtor(mangled, &ctor, &dtor);
  return dtor;
}

// The fill functions return 1 on success and 0 on a refused argument, in which case c is left
// unchanged. The name is stored as a pointer and a length and need not end in a null.
int fill_demangle_name(demangle_component *c, const char *s, int len) {
  if (!c || !s || len <= 0) return 0;
  c->kind = dc_name;
  c->u.name.s = s;
  c->u.name.len = len;
  return 1;
}

int fill_demangle_extended_operator(demangle_component *c, int args, demangle_component *name) {
  if (!c || !name || args < 0) return 0;
  c->kind = dc_extended_operator;
  c->u.extended.args = args;
  c->u.extended.name = name;
  return 1;
}

// name is stored by pointer and must live as long as c. The range check relies on the constructor
// kinds being consecutive values.
int fill_demangle_ctor(demangle_component *c, int kind, demangle_component *name) {
  if (!c || !name || kind < CTOR_COMPLETE || kind > CTOR_ALLOCATING) return 0;
  c->kind = dc_ctor;
  c->u.xtor.kind = kind;
  c->u.xtor.name = name;
  return 1;
}

int fill_demangle_dtor(demangle_component *c, int kind, demangle_component *name) {
  if (!c || !name || kind < DTOR_DELETING || kind > DTOR_BASE) return 0;
  c->kind = dc_dtor;
  c->u.xtor.kind = kind;
  c->u.xtor.name = name;
  return 1;
}

// Less strict than make(): missing operands are accepted, and the only operand check is that a
// kind with one operand has no right one.
int fill_demangle_component(demangle_component *c, int kind, demangle_component *left,
                            demangle_component *right) {
  if (!c || kind < 0 || kind > DC_LAST_KIND || is_payload_kind(kind)) return 0;
  if (is_one_operand_kind(kind) && right) return 0;
  c->kind = demangle_component_kind(kind);
  c->u.ops.left = left;
  c->u.ops.right = right;
  return 1;
}

int fill_demangle_builtin_type(demangle_component *c, const char *type_name) {
  if (!c || !type_name) return 0;
  size_t len = std::strlen(type_name);
  for (const demangle_builtin_type_info &t : builtin_types) {
    // The null rows are skipped, and the length is compared first so that memcmp() stays inside
    // both strings.
    if (t.name && size_t(t.len) == len && std::memcmp(t.name, type_name, len) == 0) {
      c->kind = dc_builtin_type;
      // The component keeps the address of the table row, so the loop has to go by reference; a
      // copy would be gone after the loop.
      c->u.builtin = &t;
      return 1;
    }
  }
  return 0;
}

int fill_demangle_operator(demangle_component *c, const char *op_name, int args) {
  if (!c || !op_name) return 0;
  size_t len = std::strlen(op_name);
  for (const demangle_operator_info &o : operators) {
    // The text alone does not identify an operator: "-" with one operand is "ng" and with two is
    // "mi". The match is exact, so sizeof must be given with its trailing space.
    if (size_t(o.len) == len && o.args == args && std::memcmp(o.name, op_name, len) == 0) {
      c->kind = dc_operator;
      c->u.op = &o;
      return 1;
    }
  }
  return 0;
}
