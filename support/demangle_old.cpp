// Old-style demangler: the schemes C++ compilers used before the V3 ABI
// (the kit's older orvel scheme, also tried under auto, and those of Lucid,
// ARM, HP aCC and EDG), plus the Ada decoding.
//
// Names are read through a NUL-terminated cursor; nothing steps past the
// terminator.  Remembered types are read again from their text, so a short
// name can ask for an enormous amount of work: every call shares one budget
// of steps and one nesting depth, and a name that exhausts either does not
// demangle.
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <string>
#include <vector>

#include "support/alloc.h"
#include "support/demangle.h"
#include "support/demangle_internal.h"
#include "support/demangle_old_internal.h"

// Turns names written in the older encodings into readable declarations. An entry point sets up a
// fresh work record and one shared budget, and internal_demangle then tries the special names, the
// prefix that splits function name from signature, and last the signature. All of them grow one
// text: classes go in front, arguments at the end. The readers share a cursor that moves past what
// was read, and they leave pending constructor, destructor and qualifier marks in the record for a
// later reader to use up. The Ada decoding at the end stands apart and uses none of this.
const old_operator old_operators[] = {
    {"nw", " new", 2},       {"dl", " delete", 2},    {"new", " new", 0},
    {"delete", " delete", 0}, {"vn", " new []", 2},   {"vd", " delete []", 2},
    {"as", "=", 2},          {"ne", "!=", 2},         {"eq", "==", 2},
    {"ge", ">=", 2},         {"gt", ">", 2},          {"le", "<=", 2},
    {"lt", "<", 2},          {"plus", "+", 0},        {"pl", "+", 2},
    {"apl", "+=", 2},        {"minus", "-", 0},       {"mi", "-", 2},
    {"ami", "-=", 2},        {"mult", "*", 0},        {"ml", "*", 2},
    {"amu", "*=", 2},        {"aml", "*=", 2},        {"convert", "+", 0},
    {"negate", "-", 0},      {"trunc_mod", "%", 0},   {"md", "%", 2},
    {"amd", "%=", 2},        {"trunc_div", "/", 0},   {"dv", "/", 2},
    {"adv", "/=", 2},        {"truth_andif", "&&", 0}, {"aa", "&&", 2},
    {"truth_orif", "||", 0}, {"oo", "||", 2},         {"truth_not", "!", 0},
    {"nt", "!", 2},          {"postincrement", "++", 0}, {"pp", "++", 2},
    {"postdecrement", "--", 0}, {"mm", "--", 2},      {"bit_ior", "|", 0},
    {"or", "|", 2},          {"aor", "|=", 2},        {"bit_xor", "^", 0},
    {"er", "^", 2},          {"aer", "^=", 2},        {"bit_and", "&", 0},
    {"ad", "&", 2},          {"aad", "&=", 2},        {"bit_not", "~", 0},
    {"co", "~", 2},          {"call", "()", 0},       {"cl", "()", 2},
    {"alshift", "<<", 0},    {"ls", "<<", 2},         {"als", "<<=", 2},
    {"arshift", ">>", 0},    {"rs", ">>", 2},         {"ars", ">>=", 2},
    {"component", "->", 0},  {"pt", "->", 2},         {"rf", "->", 2},
    {"indirect", "*", 0},    {"method_call", "->()", 0}, {"addr", "&", 0},
    {"array", "[]", 0},      {"vc", "[]", 2},         {"compound", ", ", 0},
    {"cm", ", ", 2},         {"cond", "?:", 0},       {"cn", "?:", 2},
    {"max", ">?", 0},        {"mx", ">?", 2},         {"min", "<?", 0},
    {"mn", "<?", 2},         {"nop", "", 0},          {"rm", "->*", 2},
    {"sz", "sizeof ", 2},
};
const size_t old_operator_count = sizeof old_operators / sizeof old_operators[0];
// Adding or dropping an entry stops the build until this number agrees. The expression reader
// takes the first entry that is a prefix of its text, so a long code such as "plus" has to stay
// ahead of "pl".
static_assert(sizeof old_operators / sizeof old_operators[0] == 79);

namespace oldstyle {

// ---- names ----

// "operator..." for an operator function name, or false.
bool operator_text(work &w, const std::string &d, std::string &out) {
  size_t len = d.size();
  if (len >= 3 && d[0] == 'o' && d[1] == 'p' && is_marker(d[2])) {
    // Assignment forms add "=" to the plain operator's text. "op$assign_plus" has 14 characters,
    // so the code is the 4 from position 10 on, and the result is "operator+=". The lengths must
    // agree exactly, which keeps "pl" from matching the start of "plus".
    if (len >= 10 && d.compare(3, 7, "assign_") == 0) {
      for (size_t i = 0; i < old_operator_count; ++i) {
        size_t l = std::strlen(old_operators[i].code);
        if (len - 10 == l && d.compare(10, l, old_operators[i].code) == 0) {
          out = std::string("operator") + old_operators[i].text + "=";
          return true;
        }
      }
    } else {
      for (size_t i = 0; i < old_operator_count; ++i) {
        size_t l = std::strlen(old_operators[i].code);
        if (len - 3 == l && d.compare(3, l, old_operators[i].code) == 0) {
          out = std::string("operator") + old_operators[i].text;
          return true;
        }
      }
    }
    return false;
  }
  // A conversion operator carries a mangled type where others carry a code, so "__opi" gives
  // "operator int". A type that cannot be read refuses the name here; it does not go on to the
  // two-letter codes.
  const char *type_at = nullptr;
  if (len >= 5 && d.compare(0, 4, "type") == 0 && is_marker(d[4]))
    type_at = d.c_str() + 5;
  else if (len >= 4 && d.compare(0, 4, "__op") == 0)
    type_at = d.c_str() + 4;
  if (type_at) {
    std::string type;
    if (!do_type(w, &type_at, type)) return false;
    out = "operator " + type;
    return true;
  }
  // Short codes have two letters, or three when the first is 'a', the assignment forms: "__pl"
  // gives "operator+" and "__apl" gives "operator+=". Asking for the 'a' keeps the table's words
  // "new", "max", "min" and "nop" from matching here.
  if (len >= 4 && d[0] == '_' && d[1] == '_' && is_lower(d[2]) && is_lower(d[3])) {
    size_t l;
    if (len == 4)
      l = 2;
    else if (len == 5 && d[2] == 'a' && is_lower(d[4]))
      l = 3;
    else
      return false;
    for (size_t i = 0; i < old_operator_count; ++i) {
      if (std::strlen(old_operators[i].code) == l && d.compare(2, l, old_operators[i].code) == 0) {
        out = std::string("operator") + old_operators[i].text;
        return true;
      }
    }
  }
  return false;
}

// Splits the name at scan, which must point at the "__" separator. For "foo__Fi" the text "foo"
// goes to declp and the cursor lands on "Fi", ready for demangle_signature.
void demangle_function_name(work &w, const char **mangled, std::string &declp, const char *scan) {
  declp.append(*mangled, size_t(scan - *mangled));
  *mangled = scan + 2;
  // With a length of 0 the template reader copies no name and goes straight to the arguments after
  // the 'X', so they land behind the function name already in declp.
  if (w.hp() && **mangled == 'X') demangle_arm_hp_template(w, mangled, 0, declp);
  if (w.others()) {
    // In these schemes constructors and destructors look like ordinary function names. The name is
    // cleared and a mark left instead, because the text to print is the class name, which is not
    // known until the signature has been read.
    if (declp == "__ct") {
      w.constructor += 1;
      declp.clear();
      return;
    }
    if (declp == "__dt") {
      w.destructor += 1;
      declp.clear();
      return;
    }
  }
  std::string text;
  if (operator_text(w, declp, text)) declp = text;
}

// Reads what follows the function name, one item a turn, until the text ends. Classes are put in
// front of declp and arguments behind it: in the orvel scheme "foo" with "3Bari" becomes
// "Bar::foo" and then "Bar::foo(int)". Nothing separates class from arguments there, so a class
// sets expect_func and the list is read at the foot of the same turn; Lucid, ARM and HP names wait
// for an 'F' after a plain class.
bool demangle_signature(work &w, const char **mangled, std::string &declp) {
  depth_guard g(w);
  if (!g.ok) return false;
  bool success = true, func_done = false, expect_func = false, expect_return_type = false;
  const char *oldmangled = nullptr;
  while (success && **mangled) {
    if (!w.charge(1)) return false;
    switch (**mangled) {
      case 'Q':
      case 'K':
        oldmangled = *mangled;
        success = demangle_qualified(w, mangled, declp, true, false);
        if (success) remember_type(w, oldmangled, size_t(*mangled - oldmangled));
        if (w.orvel_scheme()) expect_func = true;
        oldmangled = nullptr;
        break;
      case 'S':
        if (!oldmangled) oldmangled = *mangled;
        ++*mangled;
        w.static_type = true;
        break;
      case 'C':
      case 'V':
      case 'u':
        w.type_quals |= code_for_qualifier(**mangled);
        // The start stays at the first prefix letter, so the text remembered for a counted class
        // includes its prefixes: "C3Foo" is stored whole, and a later back-reference reads the
        // qualifier again.
        if (!oldmangled) oldmangled = *mangled;
        ++*mangled;
        break;
      case 'L':
        if (w.hp()) {
          while (**mangled && **mangled != '_') ++*mangled;
          if (!**mangled)
            success = false;
          else
            ++*mangled;
        } else {
          success = false;
        }
        break;
      case '0': case '1': case '2': case '3': case '4':
      case '5': case '6': case '7': case '8': case '9':
        if (!oldmangled) oldmangled = *mangled;
        // Clears the cut position left by an earlier class. demangle_class uses it to take the
        // template arguments off a constructor's name, and a stale value would cut the wrong text.
        w.temp_start = -1;
        success = demangle_class(w, mangled, declp);
        if (success) remember_type(w, oldmangled, size_t(*mangled - oldmangled));
        if ((w.orvel_scheme() || w.edg()) && **mangled != 'F') expect_func = true;
        oldmangled = nullptr;
        break;
      case 'B': {
        std::string s;
        success = do_type(w, mangled, s);
        if (success) prepend(w, declp, s + w.scope());
        oldmangled = nullptr;
        expect_func = true;
        break;
      }
      case 'F':
        oldmangled = nullptr;
        func_done = true;
        ++*mangled;
        // Back-reference numbers in these schemes count the arguments alone, so a class remembered
        // earlier in the signature must be gone before the list is read.
        if (w.others()) forget_types(w);
        success = demangle_args(w, mangled, declp);
        // The return type is read to move the cursor past it and then dropped. Left in place, its
        // '_' would reach the '_' case on the next turn and refuse the name.
        if (success && (w.autos() || w.edg()) && **mangled == '_') {
          ++*mangled;
          std::string ignored;
          success = do_type(w, mangled, ignored);
        }
        break;
      case 't': {
        std::string tname, trawname;
        if (!oldmangled) oldmangled = *mangled;
        success = demangle_template(w, mangled, tname, &trawname, true, true);
        if (success) remember_type(w, oldmangled, size_t(*mangled - oldmangled));
        tname += w.scope();
        prepend(w, declp, tname);
        // A template's constructor is named without its arguments. For "__t3Foo1Zii" the class
        // text is "Foo<int>::" and the raw name "Foo", giving "Foo<int>::Foo" before the argument
        // list "(int)" is added.
        if (w.destructor & 1) {
          declp += "~" + trawname;
          w.destructor -= 1;
        } else if (w.constructor & 1) {
          declp += trawname;
          w.constructor -= 1;
        }
        oldmangled = nullptr;
        expect_func = true;
        break;
      }
      case '_':
        if (w.orvel_scheme() && expect_return_type) {
          ++*mangled;
          std::string return_type;
          success = do_type(w, mangled, return_type);
          append_blank(return_type);
          prepend(w, declp, return_type);
        } else if (w.hp()) {
          ++*mangled;
          while (is_digit(**mangled)) ++*mangled;
        } else {
          success = false;
        }
        break;
      case 'H':
        // A function template lists its arguments first, then its parameters, then '_' and the
        // return type. "foo__H1Zi_X01_v" grows from "foo<int>" to "foo<int>(int)", where X01 looks
        // up the first template argument, and the return type then goes in front: "void
        // foo<int>(int)". A constructor has no return type to wait for.
        if (w.orvel_scheme()) {
          success = demangle_template(w, mangled, declp, nullptr, false, false);
          if (!(w.constructor & 1)) expect_return_type = true;
          // The '_' that ends the template arguments.
          if (**mangled == '_') ++*mangled;
          break;
        }
        success = false;
        break;
      default:
        if (w.orvel_scheme()) {
          // The first argument of the function itself.
          func_done = true;
          success = demangle_args(w, mangled, declp);
        } else {
          success = false;
        }
        break;
    }
    if (success && expect_func) {
      func_done = true;
      if (w.lucid() || w.arm() || w.edg()) forget_types(w);
      success = demangle_args(w, mangled, declp);
      expect_func = false;
    }
  }
  // If the text ended before any argument list was seen, this scheme still prints one; at the end
  // of the text demangle_args writes "(void)".
  if (success && !func_done && w.orvel_scheme()) success = demangle_args(w, mangled, declp);
  // Member qualifiers are read ahead of the class but printed after the arguments: "foo__C3Bari"
  // gives "Bar::foo(int) const".
  if (success && w.params()) {
    if (w.static_type) declp += " static";
    if (w.type_quals) {
      append_blank(declp);
      declp += qualifier_string(w.type_quals);
    }
  }
  return success && !w.limits->exhausted;
}

bool iterate_demangle_function(work &w, const char **mangled, std::string &declp,
                               const char *scan) {
  // With a single candidate there is nothing to choose, and the signature is left for
  // internal_demangle to read. The loop below reads it here, since only a signature that succeeds
  // shows the split was right.
  if (w.others() || !std::strstr(scan + 2, "__")) {
    demangle_function_name(w, mangled, declp, scan);
    return true;
  }
  // Names and types may hold "__" themselves: try each "__" as the
  // separator, from the first, until the rest reads as a signature.
  const char *mangle_init = *mangled;
  std::string decl_init = declp;
  // Restoring this copy undoes the remembered types and pending marks of a failed try. The limits
  // are held by pointer, so steps already spent stay spent and many tries cannot add up to more
  // than one budget.
  work work_init = w;
  bool success = false;
  while (scan[2]) {
    // Each try copies the function name anew.
    if (!w.charge(long(scan - mangle_init))) return false;
    demangle_function_name(w, mangled, declp, scan);
    success = demangle_signature(w, mangled, declp);
    if (success || w.limits->exhausted) break;
    *mangled = mangle_init;
    declp = decl_init;
    w = work_init;
    // The next candidate is the last two underscores of the following run, so in a run of three
    // the first one stays with the function name.
    scan += 2;
    while (*scan && (scan[0] != '_' || scan[1] != '_')) ++scan;
    while (*scan == '_') ++scan;
    scan -= 2;
  }
  return success;
}

// ARM "__vtbl__" names: class names separated by "__", printed innermost
// first.
bool arm_special(const char **mangled, std::string &declp) {
  if (std::strncmp(*mangled, "__vtbl__", 8) != 0) return false;
  const char *p = *mangled + 8;
  // The parts are collected first because they print in reverse: "__vtbl__3Foo__3Bar" gives
  // "Bar::Foo virtual table". Until the whole name has been accepted neither the cursor nor declp
  // changes, so the caller can go on to the ordinary reading.
  std::vector<std::string> names;
  for (;;) {
    int n = consume_count(&p);
    if (n == -1 || size_t(n) > std::strlen(p)) return false;
    names.emplace_back(p, size_t(n));
    p += n;
    if (p[0] == '_' && p[1] == '_') {
      p += 2;
      continue;
    }
    if (*p == '\0') break;
    return false;
  }
  for (size_t i = names.size(); i-- > 0;) {
    declp += names[i];
    if (i > 0) declp += "::";
  }
  declp += " virtual table";
  *mangled = p;
  return true;
}

// Picks a form by the leading characters. The destructor form just leaves a mark and moves to the
// class, so "_$_3Foo" is finished by demangle_signature as "Foo::~Foo(void)". The other forms,
// when they succeed, take the name to its end and no signature follows.
bool orvel_special(work &w, const char **mangled, std::string &declp) {
  const char *m = *mangled;
  bool success = true;
  if (m[0] == '_' && is_marker(m[1]) && m[2] == '_') {
    // A destructor: "_" marker "_" and the class.
    *mangled += 3;
    w.destructor += 1;
  } else if ((m[0] == '_' && m[1] == '_' && m[2] == 'v' && m[3] == 't' && m[4] == '_') ||
             (m[0] == '_' && m[1] == 'v' && m[2] == 't' && is_marker(m[3]))) {
    // A virtual table.
    *mangled += m[1] == '_' ? 5 : 4;
    while (**mangled && success) {
      if (!w.charge(1)) return false;
      switch (**mangled) {
        case 'Q':
        case 'K':
          success = demangle_qualified(w, mangled, declp, false, true);
          break;
        case 't':
          success = demangle_template(w, mangled, declp, nullptr, true, true);
          break;
        default: {
          size_t n;
          if (is_digit(**mangled)) {
            int count = consume_count(mangled);
            if (count == -1 || size_t(count) > std::strlen(*mangled)) {
              // Too long to be a class name (a static local's ".digits"):
              // the list ends here.
              *mangled += std::strlen(*mangled);
              n = 0;
            } else {
              n = size_t(count);
            }
          } else {
            n = std::strcspn(*mangled, demangler_markers);
          }
          declp.append(*mangled, n);
          *mangled += n;
          break;
        }
      }
      if (!success) break;
      // A class part must be followed at once by a marker or by the end. In "_vt$3Foo$3Bar" the
      // marker after Foo becomes "::", giving "Foo::Bar virtual table"; a marker further along
      // means text was left unread, and the name fails.
      const char *p = std::strpbrk(*mangled, demangler_markers);
      if (p == *mangled) {
        declp += w.scope();
        ++*mangled;
      } else if (p) {
        success = false;
      }
    }
    if (success) declp += " virtual table";
  } else if (m[0] == '_' && (m[1] == 'Q' || m[1] == 't' || is_digit(m[1])) &&
             std::strpbrk(m, demangler_markers)) {
    // A static data member: class, marker, member name.  The marker is the
    // one right after the class part; an anonymous namespace holds markers
    // of its own.
    ++*mangled;
    switch (**mangled) {
      case 'Q':
      case 'K':
        success = demangle_qualified(w, mangled, declp, false, true);
        break;
      case 't':
        success = demangle_template(w, mangled, declp, nullptr, true, true);
        break;
      default: {
        int n = consume_count(mangled);
        if (n < 0 || size_t(n) > std::strlen(*mangled)) {
          success = false;
          break;
        }
        const char *c = *mangled;
        if (n > 10 && std::strncmp(c, "_GLOBAL_", 8) == 0 && is_marker(c[8]) && c[9] == 'N' &&
            c[10] == c[8])
          declp += "{anonymous}";
        else
          declp.append(c, size_t(n));
        *mangled += n;
        break;
      }
    }
    // "_3Foo$bar" gives "Foo::bar". The member name is copied as it stands up to the end of the
    // text.
    if (success && is_marker(**mangled)) {
      declp += w.scope();
      ++*mangled;
      declp += *mangled;
      *mangled += std::strlen(*mangled);
    } else {
      success = false;
    }
  } else if (std::strncmp(m, "__thunk_", 8) == 0) {
    // "__thunk_4_foo__Fi" holds the offset 4, one separating character and a complete name, and
    // prints as "virtual function thunk (delta:-4) for foo(int)". The offset is written without a
    // sign, hence the negation. A target that does not demangle refuses the whole name.
    const char *p = m + 8;
    int delta = consume_count(&p);
    if (delta == -1 || *p == '\0') return false;
    char *method = nested_demangle(w, p + 1);
    if (!method) return false;
    char buf[64];
    std::snprintf(buf, sizeof buf, "virtual function thunk (delta:%d) for ", -delta);
    declp += buf;
    declp += method;
    std::free(method);
    *mangled = p + std::strlen(p);
  } else if (std::strncmp(m, "__t", 3) == 0 && (m[3] == 'i' || m[3] == 'f')) {
    const char *what = m[3] == 'i' ? " type_info node" : " type_info function";
    *mangled += 4;
    switch (**mangled) {
      case 'Q':
      case 'K':
        success = demangle_qualified(w, mangled, declp, false, true);
        break;
      case 't':
        success = demangle_template(w, mangled, declp, nullptr, true, true);
        break;
      default:
        success = do_type(w, mangled, declp);
        break;
    }
    if (success && **mangled) success = false;
    if (success) declp += what;
  } else {
    success = false;
  }
  return success;
}

// Strips import and global-constructor prefixes, then finds the "__" that ends the function name.
// On success the cursor may still stand at a signature, which the caller reads; if it stands at
// the end, the name is complete.
bool demangle_prefix(work &w, const char **mangled, std::string &declp) {
  const char *m = *mangled;
  if (std::strncmp(m, "_imp__", 6) == 0 || std::strncmp(m, "__imp_", 6) == 0) {
    *mangled += 6;
    w.dllimported = true;
  } else if (std::strlen(m) > 10 && std::strncmp(m, "_GLOBAL_", 8) == 0 && is_marker(m[8]) &&
             (m[9] == 'I' || m[9] == 'D') && m[10] == m[8]) {
    // The value 2 means "keyed to" and leaves the low bit free for a real constructor or
    // destructor. "_GLOBAL_$I$__3Foo" sets 2, the leading "__" raises it to 3, demangle_class
    // takes 1 off again, and internal_demangle still finds the 2 that adds the wording.
    if (m[9] == 'I')
      w.constructor = 2;
    else
      w.destructor = 2;
    *mangled += 11;
    if (w.orvel_scheme() && orvel_special(w, mangled, declp)) return true;
  } else if ((w.arm() || w.hp() || w.edg()) && std::strncmp(m, "__std__", 7) == 0) {
    *mangled += 7;
    w.destructor = 2;
  } else if ((w.arm() || w.hp() || w.edg()) && std::strncmp(m, "__sti__", 7) == 0) {
    *mangled += 7;
    w.constructor = 2;
  }
  m = *mangled;
  // The first "__", or the last two of a longer run of underscores.
  const char *scan = std::strstr(m, "__");
  if (scan) {
    while (scan[2] == '_') ++scan;
  }
  if (!scan) {
    // The key may be a plain name with no signature: "_GLOBAL_$I$main" prints "global constructors
    // keyed to main".
    if (w.constructor == 2 || w.destructor == 2) {
      declp += m;
      *mangled += std::strlen(m);
      return true;
    }
    return false;
  }
  if (scan == m && (is_digit(scan[2]) || scan[2] == 'Q' || scan[2] == 't' || scan[2] == 'K' ||
                    scan[2] == 'H')) {
    if ((w.lucid() || w.arm() || w.hp()) && is_digit(scan[2])) {
      // A cfront-style name: the count, then the text as it is.
      *mangled = scan + 2;
      consume_count(mangled);
      declp += *mangled;
      *mangled += std::strlen(*mangled);
      return true;
    }
    // A name that opens with the separator has no function name. Outside the Lucid, ARM, HP and
    // EDG styles that means a constructor, so "__3Foo" becomes "Foo::Foo".
    if (!w.others()) w.constructor += 1;
    *mangled = scan + 2;
    return true;
  }
  if ((w.arm() && scan[2] == 'p' && scan[3] == 't') ||
      (w.edg() && ((scan[2] == 't' && scan[3] == 'm') || (scan[2] == 'p' && scan[3] == 's') ||
                   (scan[2] == 'p' && scan[3] == 't')))) {
    demangle_arm_hp_template(w, mangled, std::strlen(*mangled), declp);
    return true;
  }
  // The function name itself starts with underscores, as in "__pl__3Fooi". The search for the
  // separator resumes after them, but the name is still taken from the cursor, so operator_text
  // receives "__pl" complete.
  if (scan == m && !is_digit(scan[2]) && scan[2] != 't') {
    if (w.others() && arm_special(mangled, declp)) return true;
    while (*scan == '_') ++scan;
    scan = std::strstr(scan, "__");
    if (!scan || scan[2] == '\0') return false;
    return iterate_demangle_function(w, mangled, declp, scan);
  }
  if (scan[2] != '\0') return iterate_demangle_function(w, mangled, declp, scan);
  return false;
}

// Reads one complete name and returns a heap copy that the caller frees, or null. The marks are
// set aside and cleared first, so the name starts with none pending, and they are put back on the
// way out whether or not the reading succeeded.
char *internal_demangle(work &w, const char *mangled) {
  if (!mangled || !*mangled) return nullptr;
  depth_guard g(w);
  if (!g.ok) return nullptr;
  int s_ctor = w.constructor, s_dtor = w.destructor, s_quals = w.type_quals;
  bool s_import = w.dllimported;
  w.constructor = w.destructor = w.type_quals = 0;
  w.dllimported = false;
  std::string decl;
  bool success = false;
  if (w.orvel_scheme()) success = orvel_special(w, &mangled, decl);
  if (!success) success = demangle_prefix(w, &mangled, decl);
  if (success && *mangled) success = demangle_signature(w, &mangled, decl);
  // The wording is inserted at the front after everything else is built. "import stub for " goes
  // in last and so comes first when both apply.
  if (w.constructor == 2) {
    decl.insert(0, "global constructors keyed to ");
    w.constructor = 0;
  } else if (w.destructor == 2) {
    decl.insert(0, "global destructors keyed to ");
    w.destructor = 0;
  }
  if (w.dllimported) decl.insert(0, "import stub for ");
  w.constructor = s_ctor;
  w.destructor = s_dtor;
  w.type_quals = s_quals;
  w.dllimported = s_import;
  if (!success || w.limits->exhausted || decl.size() > DEMANGLE_MAX_OUTPUT) return nullptr;
  return strdup_or_exit(decl.c_str());
}

// A new record keeps the inner name's back-references from reaching the outer tables and the other
// way round. Sharing the limits makes nested names draw on the same steps and depth, so nesting
// buys no extra work.
char *nested_demangle(work &outer, const char *mangled) {
  work w;
  w.options = outer.options;
  w.limits = outer.limits;
  return internal_demangle(w, mangled);
}

}  // namespace oldstyle

using namespace oldstyle;

// Reads a run of digits. The answer is -1 both when there is no digit and when the number exceeds
// INT_MAX, but in the second case the digits have been passed, so the cursor is not a sign of
// success.
int consume_count(const char **p) {
  if (!is_digit(**p)) return -1;
  long count = 0;
  bool overflow = false;
  while (is_digit(**p)) {
    if (!overflow) {
      count = count * 10 + (**p - '0');
      if (count > INT_MAX) overflow = true;
    }
    ++*p;
  }
  return overflow ? -1 : int(count);
}

// A bare number is a single digit; longer ones need an underscore on each side. "_12_" gives 12,
// while "12" gives 1 and leaves the "2" for the next reader, which is how an index and a level can
// stand side by side.
int consume_count_with_underscores(const char **p) {
  if (**p == '_') {
    ++*p;
    if (!is_digit(**p)) return -1;
    int idx = consume_count(p);
    if (idx == -1 || **p != '_') return -1;
    ++*p;
    return idx;
  }
  if (!is_digit(**p)) return -1;
  return *(*p)++ - '0';
}

char *demangle_old_style(const char *mangled, int options) {
  if (!mangled || !*mangled) return nullptr;
  shared_limits limits;
  work w;
  w.options = options;
  w.limits = &limits;
  return internal_demangle(w, mangled);
}

// Reads a type with no name around it. The type must use up the whole text, so "i" is accepted and
// "ii" is refused. The result is heap text for the caller to free.
char *demangle_type(const char *mangled, int options) {
  if (!mangled) return nullptr;
  shared_limits limits;
  work w;
  w.options = options;
  w.limits = &limits;
  std::string result;
  const char *p = mangled;
  if (!do_type(w, &p, result) || *p != '\0' || limits.exhausted) return nullptr;
  return strdup_or_exit(result.c_str());
}

// Leaves out untouched unless the name is an operator, because the text is built in a local string
// first.
bool demangle_operator_name(const char *name, std::string &out, int options) {
  if (!name) return false;
  shared_limits limits;
  work w;
  w.options = options;
  w.limits = &limits;
  std::string text;
  if (!operator_text(w, name, text) || limits.exhausted) return false;
  out = text;
  return true;
}

// Returns null when the decoding changes nothing, the name in angle brackets when it is not of a
// form decoded here, and otherwise the decoded text. "pkg__proc" gives "pkg.proc".
char *demangle_ada_name(const char *mangled) {
  if (!mangled) return nullptr;
  std::string name = mangled;
  bool changed = false;
  auto suppressed = [&]() -> char * {
    if (mangled[0] == '<') return strdup_or_exit(mangled);
    return strdup_or_exit(("<" + std::string(mangled) + ">").c_str());
  };
  if (name.compare(0, 5, "_ada_") == 0) {
    name.erase(0, 5);
    changed = true;
  }
  if (!name.empty() && (name[0] == '_' || name[0] == '<')) return suppressed();
  size_t triple = name.find("___");
  if (triple != std::string::npos) {
    // A suffix that starts with "___X" is cut off, so "pkg__rec___XVE" goes on as "pkg__rec". Any
    // other triple underscore puts the name in brackets.
    if (triple + 3 < name.size() && name[triple + 3] == 'X') {
      name.resize(triple);
      changed = true;
    } else {
      return suppressed();
    }
  }
  size_t d = name.size();
  while (d > 0 && is_digit(name[d - 1])) --d;
  // Trailing digits go only together with a "__" or '$' before them: "foo__2" and "foo$3" both
  // become "foo", while "foo2" keeps its digit. The bound of 3 ensures a character remains in
  // front of the underscores.
  if (d < name.size() && d > 0) {
    if (d >= 3 && name[d - 1] == '_' && name[d - 2] == '_') {
      name.resize(d - 2);
      changed = true;
    } else if (name[d - 1] == '$') {
      name.resize(d - 1);
      changed = true;
    }
  }
  std::string out;
  size_t i = 0;
  while (i < name.size() && !(is_lower(name[i]) || is_upper(name[i]))) out += name[i++];
  while (i < name.size()) {
    // A pair of underscores at the very end has nothing to separate and is copied unchanged.
    if (i + 2 < name.size() && name[i] == '_' && name[i + 1] == '_') {
      out += '.';
      i += 2;
      changed = true;
    } else {
      out += name[i++];
    }
  }
  // The check comes after the suffixes are gone, so the capitals of an "___X" suffix do not count
  // against the name.
  for (char c : out)
    if (is_upper(c) || c == ' ') return suppressed();
  if (!changed) return nullptr;
  return strdup_or_exit(out.c_str());
}
