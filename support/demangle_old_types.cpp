// Old-style demangler, second half: types, argument lists with their
// back-references, class and qualified names, and the template encodings
// of the older schemes with their value parameters.
#include <cstdlib>
#include <cstring>
#include <string>

#include "support/demangle_old_internal.h"

namespace oldstyle {

// Reads types, class names, argument lists and template arguments from a moving cursor and writes
// them as C++ text. do_type is the centre: it gathers pointers, arrays and functions into a
// declarator, then reads the base type, calling the class, template and argument readers, which
// call it back for their parts. Earlier text can be named again through tables in the work record:
// whole types by their mangled text, classes and qualifier prefixes by their printed text. Their
// numbering follows the order of reading, so an entry added too early, too late or twice changes
// what later references mean.
bool demangle_template_value_parm(work &w, const char **mangled, std::string &s, type_kind tk);

// ---- back-reference tables ----

int register_btype(work &w) {
  // Takes the number before the type is read, so an outer type is numbered ahead of those inside
  // it. Until remember_btype fills the slot, a reference to it is refused.
  w.btypes.emplace_back();
  w.bfilled.push_back(false);
  return int(w.btypes.size() - 1);
}
void remember_btype(work &w, const std::string &text, int index) {
  w.btypes[size_t(index)] = text;
  w.bfilled[size_t(index)] = true;
}
void remember_ktype(work &w, const std::string &text) { w.ktypes.push_back(text); }
void remember_type(work &w, const char *start, size_t len) {
  // Argument lists inside a type do not add to the table, so the numbers count just the outer
  // list. What is stored is a copy of the mangled text, since the text being read may itself be a
  // temporary copy.
  if (w.forgetting_types) return;
  w.types.emplace_back(start, len);
}
void forget_types(work &w) { w.types.clear(); }

// ---- numbers and literals ----

bool snarf_numeric_literal(const char **args, std::string &arg) {
  // A '-' is kept and a '+' is passed over. At least one digit must follow, and the digits are
  // copied as text, so their number is not limited by an integer type.
  if (**args == '-') {
    arg += '-';
    ++*args;
  } else if (**args == '+') {
    ++*args;
  }
  if (!is_digit(**args)) return false;
  while (is_digit(**args)) {
    arg += **args;
    ++*args;
  }
  return true;
}

// Reads 'E', operands joined by operators, and a closing 'W': "E2pl3W" gives "(2 + 3)". All
// operands are read with the one kind given by the caller, and an expression the text ends before
// 'W' closes is refused.
bool demangle_expression(work &w, const char **mangled, std::string &s, type_kind tk) {
  depth_guard g(w);
  if (!g.ok) return false;
  bool need_operator = false, success = true;
  s += '(';
  ++*mangled;  // the 'E'
  while (success && **mangled != 'W' && **mangled != '\0') {
    if (!w.charge(1)) return false;
    const char *before = *mangled;
    if (need_operator) {
      success = false;
      size_t len = std::strlen(*mangled);
      // The first entry that is a prefix of the text wins, so the order of the table decides
      // between codes that begin alike.
      for (size_t i = 0; i < old_operator_count; ++i) {
        size_t l = std::strlen(old_operators[i].code);
        if (l <= len && std::memcmp(old_operators[i].code, *mangled, l) == 0) {
          s += ' ';
          s += old_operators[i].text;
          s += ' ';
          success = true;
          *mangled += l;
          break;
        }
      }
      if (!success) break;
    } else {
      need_operator = true;
    }
    success = demangle_template_value_parm(w, mangled, s, tk);
    // An operand that reads nothing would loop for ever.
    if (*mangled == before) success = false;
  }
  if (!success || **mangled != 'W') return false;
  s += ')';
  ++*mangled;
  return true;
}

// Accepts several spellings: "12" and "_12_" both give 12, "m5" gives -5 and "_m12_" gives -12.
// The closing underscore is optional after "_m" but required in the positive form. The value
// passes through an int, so a number over INT_MAX is refused.
bool demangle_integral_value(work &w, const char **mangled, std::string &s) {
  if (**mangled == 'E') return demangle_expression(w, mangled, s, tk_integral);
  if (**mangled == 'Q' || **mangled == 'K') return demangle_qualified(w, mangled, s, false, true);
  int value;
  bool skip_underscore = false;
  if (**mangled == '_') {
    if ((*mangled)[1] == 'm') {
      s += '-';
      *mangled += 2;
      value = consume_count(mangled);
      skip_underscore = true;
    } else {
      value = consume_count_with_underscores(mangled);
    }
  } else {
    if (**mangled == 'm') {
      s += '-';
      ++*mangled;
    }
    value = consume_count(mangled);
  }
  if (value == -1) return false;
  s += std::to_string(value);
  if (skip_underscore && **mangled == '_') ++*mangled;
  return true;
}

// Copies sign, digits, fraction and exponent as text, so "m1.5e3" gives "-1.5e3" with no rounding.
// Each part may be absent, and the reader succeeds even when it consumed nothing.
bool demangle_real_value(work &w, const char **mangled, std::string &s) {
  if (**mangled == 'E') return demangle_expression(w, mangled, s, tk_real);
  if (**mangled == 'm') {
    s += '-';
    ++*mangled;
  }
  while (is_digit(**mangled)) s += *(*mangled)++;
  if (**mangled == '.') {
    s += *(*mangled)++;
    while (is_digit(**mangled)) s += *(*mangled)++;
  }
  if (**mangled == 'e') {
    s += *(*mangled)++;
    while (is_digit(**mangled)) s += *(*mangled)++;
  }
  return true;
}

// "X"/"Y" and "z" references: index and level, each with underscores.
bool template_parm_ref(work &w, const char **mangled, std::string &s) {
  // "X01" is index 0 at level 1. The level has to be there but does not affect the result. A known
  // function template argument is printed in place of the reference; without one the text is a
  // placeholder such as "T0".
  int idx = consume_count_with_underscores(mangled);
  if (idx == -1 || consume_count_with_underscores(mangled) == -1) return false;
  if (w.have_tmpl_args && size_t(idx) < w.tmpl_args.size())
    s += w.tmpl_args[size_t(idx)];
  else
    s += template_idx(idx);
  return true;
}

// The value's spelling depends on the kind that do_type reported for its type, so tk must come
// from the type just read. A 'Y' reference is tested first, as it may stand for a value of any
// kind.
bool demangle_template_value_parm(work &w, const char **mangled, std::string &s, type_kind tk) {
  if (**mangled == 'Y') {
    ++*mangled;
    return template_parm_ref(w, mangled, s);
  }
  switch (tk) {
    case tk_integral:
    case tk_none:
      return demangle_integral_value(w, mangled, s);
    // The character is given by its number, so 65 prints as 'A' between quotes. A minus sign, if
    // present, goes before the opening quote.
    case tk_char: {
      if (**mangled == 'm') {
        s += '-';
        ++*mangled;
      }
      int val = consume_count(mangled);
      // A character the text cannot hold is no character literal.
      if (val <= 0 || val > 255) return false;
      s += '\'';
      s += char(val);
      s += '\'';
      return true;
    }
    case tk_bool: {
      int val = consume_count(mangled);
      if (val == 0) {
        s += "false";
      } else if (val == 1) {
        s += "true";
      } else {
        return false;
      }
      return true;
    }
    case tk_real:
      return demangle_real_value(w, mangled, s);
    case tk_pointer:
    case tk_reference: {
      if (**mangled == 'Q') return demangle_qualified(w, mangled, s, false, true);
      // The address of a named object: "3foo" gives "&foo" for a pointer and "foo" for a
      // reference, and length 0 gives a null pointer's "0". The name may itself be mangled, so it
      // is tried as a complete name and copied unchanged if that fails.
      int len = consume_count(mangled);
      if (len == -1 || size_t(len) > std::strlen(*mangled)) return false;
      if (len == 0) {
        s += '0';
        return true;
      }
      std::string name(*mangled, size_t(len));
      *mangled += len;
      if (tk == tk_pointer) s += '&';
      if (char *text = nested_demangle(w, name.c_str())) {
        s += text;
        std::free(text);
      } else {
        s += name;
      }
      return true;
    }
  }
  return false;
}

// ---- templates ----

bool demangle_template_template_parm(work &w, const char **mangled, std::string &tname) {
  depth_guard g(w);
  if (!g.ok) return false;
  int r;
  // Writes the parameter list of a template parameter that is itself a template. After the 'z',
  // "2Zi" gives "template <class, int> class"; the parameter's own name is not part of this text.
  tname += "template <";
  if (!get_count(mangled, &r)) return false;
  bool need_comma = false, success = true;
  for (int i = 0; i < r && success; ++i) {
    if (!w.charge(1)) return false;
    if (need_comma) tname += ", ";
    if (**mangled == 'Z') {
      ++*mangled;
      tname += "class";
    } else if (**mangled == 'z') {
      ++*mangled;
      success = demangle_template_template_parm(w, mangled, tname);
    } else {
      std::string temp;
      success = do_type(w, mangled, temp);
      if (success) tname += temp;
    }
    need_comma = true;
  }
  // The blank keeps two closing brackets from running together as ">>".
  if (!tname.empty() && tname.back() == '>') tname += ' ';
  tname += "> class";
  return success;
}

// Reads a class template when is_type is set, otherwise just the arguments of a function template
// whose name is already in tname. trawname, if given, receives the name without arguments, as
// constructors and destructors need it. "t3Foo2Zii5" gives "Foo<int, 5>": 'Z' introduces a type
// argument, and the second 'i' is the type of the value 5 and is not printed.
bool demangle_template(work &w, const char **mangled, std::string &tname, std::string *trawname,
                       bool is_type, bool remember) {
  depth_guard g(w);
  if (!g.ok) return false;
  ++*mangled;  // 't' or 'H'
  bool is_java_array = false;
  int bindex = -1;
  if (is_type) {
    // Registered before the arguments are read, so this template's number precedes those of
    // templates inside it.
    if (remember) bindex = register_btype(w);
    if (**mangled == 'z') {
      ++*mangled;
      std::string name;
      if (!template_parm_ref(w, mangled, name)) return false;
      tname += name;
      if (trawname) *trawname += name;
    } else {
      int r = consume_count(mangled);
      if (r <= 0 || std::strlen(*mangled) < size_t(r)) return false;
      // In the Java style the one-argument JArray template is printed as an array, so its name and
      // brackets are left out and "[]" follows the element type. The eight characters compared
      // also cover the count and the 'Z'.
      is_java_array = w.java() && std::strncmp(*mangled, "JArray1Z", 8) == 0;
      if (!is_java_array) tname.append(*mangled, size_t(r));
      if (trawname) trawname->append(*mangled, size_t(r));
      *mangled += r;
    }
  }
  if (!is_java_array) tname += '<';
  int r;
  // Each argument takes at least one character of the name.
  if (!get_count(mangled, &r) || size_t(r) > std::strlen(*mangled)) return false;
  if (!is_type) {
    // A function template's arguments are kept for the 'X' and 'Y' references in its parameter and
    // return types. The list is sized first and filled as each argument is read, so a reference to
    // one not yet read yields an empty text.
    w.have_tmpl_args = true;
    w.tmpl_args.assign(size_t(r), std::string());
  }
  bool success = true;
  for (int i = 0; i < r; ++i) {
    if (!w.charge(1)) return false;
    if (i > 0) tname += ", ";
    if (**mangled == 'Z') {
      ++*mangled;
      std::string temp;
      success = do_type(w, mangled, temp);
      if (!success) break;
      tname += temp;
      if (!is_type) w.tmpl_args[size_t(i)] = temp;
    } else if (**mangled == 'z') {
      ++*mangled;
      success = demangle_template_template_parm(w, mangled, tname);
      if (!success) break;
      int r2 = consume_count(mangled);
      if (r2 <= 0 || std::strlen(*mangled) < size_t(r2)) {
        success = false;
        break;
      }
      tname += ' ';
      tname.append(*mangled, size_t(r2));
      if (!is_type) w.tmpl_args[size_t(i)].assign(*mangled, size_t(r2));
      *mangled += r2;
    } else {
      // A value argument: its type says how to read the value.
      std::string temp;
      type_kind tk = tk_none;
      success = do_type(w, mangled, temp, &tk);
      if (!success) break;
      std::string param;
      success = demangle_template_value_parm(w, mangled, param, tk);
      if (!success) break;
      tname += param;
      if (!is_type) w.tmpl_args[size_t(i)] = param;
    }
  }
  if (is_java_array) {
    tname += "[]";
  } else {
    if (tname.back() == '>') tname += ' ';
    tname += '>';
  }
  // Only a complete template fills its slot; after a failure the slot stays closed to references.
  if (is_type && remember && success) remember_btype(w, tname, bindex);
  if (tname.size() > DEMANGLE_MAX_OUTPUT) w.limits->exhausted = true;
  return success;
}

// Within a class name of length n: the ARM/EDG template marker, with a
// count, '_' and exactly that many characters to the end of the name.
bool arm_pt(work &w, const char *mangled, size_t n, const char **anchor, const char **args) {
  std::string name(mangled, n);
  auto try_marker = [&](const char *marker) {
    size_t at = name.find(marker);
    if (at == std::string::npos) return false;
    const char *p = mangled + at + std::strlen(marker);
    int len = consume_count(&p);
    if (len == -1 || *p != '_') return false;
    ++p;
    if (p + len != mangled + n) return false;
    *anchor = mangled + at;
    *args = p;
    return true;
  };
  if (w.arm() || w.hp()) {
    if (try_marker("__pt__")) return true;
  }
  // The markers are tried in a fixed order, and the first one found anywhere in the name settles
  // the matter. If the text behind it does not fit, the name is taken as no template and the later
  // markers are not tried.
  if (w.edg() || w.autos()) {
    if (name.find("__tm__") != std::string::npos) return try_marker("__tm__");
    if (name.find("__ps__") != std::string::npos) return try_marker("__ps__");
    if (name.find("__pt__") != std::string::npos) return try_marker("__pt__");
    if (name.find("__S") != std::string::npos) return try_marker("__S");
  }
  return false;
}

// Reads signedness, then sign and digits: "SN5" gives "-5" and "UP7" gives "7U". 'M' has no digits
// and stands for the lowest 32-bit value.
bool hp_const_value(const char **mangled, std::string &arg) {
  bool unsigned_const = **mangled == 'U';
  ++*mangled;
  switch (**mangled) {
    case 'N':
      arg += '-';
      [[fallthrough]];
    case 'P':
      ++*mangled;
      if (!is_digit(**mangled)) return false;
      while (is_digit(**mangled)) arg += *(*mangled)++;
      break;
    case 'M':
      arg += "-2147483648";
      ++*mangled;
      break;
    default:
      return false;
  }
  if (unsigned_const) arg += 'U';
  return true;
}

// An address argument, a counted name after 'A': "A3foo" gives "&foo". A mangled name is demangled
// first, and one that cannot be is printed as it stands.
bool hp_literal(work &w, const char **mangled, std::string &arg) {
  ++*mangled;  // 'A'
  int len = consume_count(mangled);
  if (len <= 0 || size_t(len) > std::strlen(*mangled)) return false;
  std::string name(*mangled, size_t(len));
  *mangled += len;
  arg += '&';
  if (char *text = nested_demangle(w, name.c_str())) {
    arg += text;
    std::free(text);
  } else {
    arg += name;
  }
  return true;
}

// A class name of n characters that may be a template of the ARM, HP or
// EDG schemes; *mangled moves past it.
void demangle_arm_hp_template(work &w, const char **mangled, size_t n, std::string &declp) {
  const char *name = *mangled;
  const char *anchor, *args;
  // The HP form puts the arguments after the counted name, behind an 'X' and up to '_'.
  // "3VecXTiSP5_" gives "Vec<int,5>": n is 3, 'T' introduces a type and 'S' a signed constant.
  // Reading name[n] needs the caller to have checked that n characters are there.
  if (w.hp() && name[n] == 'X') {
    const char *lt = static_cast<const char *>(std::memchr(name, '<', n));
    declp.append(name, lt ? size_t(lt - name) : n);
    *mangled += n + 1;
    // Records where the first '<' falls, which is the length of the bare class name. Later
    // templates leave it alone, so demangle_class cuts at the outermost argument list.
    if (w.temp_start == -1) w.temp_start = long(declp.size());
    declp += '<';
    for (;;) {
      if (!w.charge(1)) return;
      std::string arg;
      bool ok;
      switch (**mangled) {
        case 'T':
          ++*mangled;
          ok = do_type(w, mangled, arg);
          break;
        case 'U':
        case 'S':
          ok = hp_const_value(mangled, arg);
          break;
        case 'A':
          ok = hp_literal(w, mangled, arg);
          break;
        default:
          ok = false;
          break;
      }
      if (!ok) break;
      declp += arg;
      if (**mangled == '\0' || **mangled == '_') break;
      declp += ',';
    }
    declp += '>';
    if (**mangled == '_') ++*mangled;
    return;
  }
  if (arm_pt(w, name, n, &anchor, &args)) {
    declp.append(name, size_t(anchor - name));
    if (w.temp_start == -1) w.temp_start = long(declp.size());
    declp += '<';
    // The arguments are read from a copy, so no reader passes the name.
    std::string text(args, size_t(name + n - args));
    const char *p = text.c_str(), *e = p + text.size();
    while (p < e) {
      if (!w.charge(1)) break;
      std::string type_str;
      bool ok = true;
      switch (*p) {
        // 'X' is a typed value, printed as a cast: "Xi5" gives "(int)5". 'L' has a number alone,
        // and anything else is read as a type argument.
        case 'X':
          ++p;
          if (!do_type(w, &p, type_str)) {
            ok = false;
            break;
          }
          declp += '(';
          declp += type_str;
          declp += ')';
          if (*p == 'L') ++p;
          ok = snarf_numeric_literal(&p, declp);
          break;
        case 'L':
          ++p;
          ok = snarf_numeric_literal(&p, declp);
          break;
        default: {
          // do_type can succeed without reading anything, for example at '_'. Unless the cursor
          // moved, the argument ends the list, so the loop cannot stand still.
          const char *before = p;
          ok = do_type(w, &p, type_str) && p != before;
          if (ok) declp += type_str;
          break;
        }
      }
      if (!ok || p >= e) break;
      declp += ',';
    }
    declp += '>';
  } else if (n > 10 && std::strncmp(name, "_GLOBAL_", 8) == 0 && is_marker(name[8]) &&
             name[9] == 'N' && name[10] == name[8]) {
    declp += "{anonymous}";
  } else {
    declp.append(name, n);
  }
  *mangled += n;
}

// Reads a count and that many characters. The length is checked against the remaining text here,
// because the readers below index up to n without checking again.
bool demangle_class_name(work &w, const char **mangled, std::string &declp) {
  int n = consume_count(mangled);
  if (n == -1 || std::strlen(*mangled) < size_t(n)) return false;
  // Templates of these schemes hide in class names.
  if (w.arm() || w.hp() || w.edg() || w.autos()) {
    demangle_arm_hp_template(w, mangled, size_t(n), declp);
  } else if (n > 10 && std::strncmp(*mangled, "_GLOBAL_", 8) == 0 && is_marker((*mangled)[8]) &&
             (*mangled)[9] == 'N' && (*mangled)[10] == (*mangled)[8]) {
    declp += "{anonymous}";
    *mangled += n;
  } else {
    declp.append(*mangled, size_t(n));
    *mangled += n;
  }
  return true;
}

// A class read as a member's scope: its name, the pending constructor or
// destructor name, and the tables.
bool demangle_class(work &w, const char **mangled, std::string &declp) {
  // The class takes its number before its name is read, ahead of templates among its own
  // arguments.
  int btype = register_btype(w);
  std::string class_name;
  if (!demangle_class_name(w, mangled, class_name)) return false;
  // The member's name goes in front of declp before the class does, so an empty declp becomes
  // "~Foo" and then "Foo::~Foo". For a template class the arguments are cut off first: "Vec<int>"
  // with temp_start 3 gives the member name "Vec".
  if ((w.constructor & 1) || (w.destructor & 1)) {
    std::string member = class_name;
    if (w.temp_start > 0 && size_t(w.temp_start) < member.size())
      member.resize(size_t(w.temp_start));
    if (w.destructor & 1) {
      member.insert(0, "~");
      w.destructor -= 1;
    } else {
      w.constructor -= 1;
    }
    prepend(w, declp, member);
  }
  remember_ktype(w, class_name);
  remember_btype(w, class_name, btype);
  prepend(w, declp, class_name + w.scope());
  return true;
}

// Reads a 'Q' list of nested names or a single 'K' reference. "Q23Foo3Bar" has two components and
// gives "Foo::Bar". append_it puts the result after existing text, for a type; otherwise it goes
// in front as a scope, with "::" between when there is text to join.
bool demangle_qualified(work &w, const char **mangled, std::string &result, bool isfuncname,
                        bool append_it) {
  depth_guard g(w);
  if (!g.ok) return false;
  int bindex = register_btype(w);
  // From here on the flag means a constructor or destructor is pending and its name must be added
  // from the last component.
  isfuncname = isfuncname && ((w.constructor & 1) || (w.destructor & 1));
  std::string temp, last_name;
  int qualifiers;
  if (**mangled == 'K') {
    ++*mangled;
    int idx = consume_count_with_underscores(mangled);
    if (idx == -1 || size_t(idx) >= w.ktypes.size()) return false;
    temp = w.ktypes[size_t(idx)];
    remember_btype(w, temp, bindex);
    qualifiers = 0;
  } else {
    // Up to nine components need one digit, with an optional '_' after it; larger counts are
    // written between underscores, as in "Q_12_". A count of 0 is refused in the one-digit form.
    char c = (*mangled)[1];
    if (c == '_') {
      ++*mangled;
      qualifiers = consume_count_with_underscores(mangled);
      if (qualifiers == -1) return false;
    } else if (c >= '1' && c <= '9') {
      qualifiers = c - '0';
      if ((*mangled)[2] == '_') ++*mangled;
      *mangled += 2;
    } else {
      return false;
    }
    while (qualifiers-- > 0) {
      if (!w.charge(1)) return false;
      bool remember_k = true;
      last_name.clear();
      if (**mangled == '_') ++*mangled;
      if (**mangled == 't') {
        if (!demangle_template(w, mangled, temp, &last_name, true, false)) return false;
      } else if (**mangled == 'K') {
        ++*mangled;
        int idx = consume_count_with_underscores(mangled);
        if (idx == -1 || size_t(idx) >= w.ktypes.size()) return false;
        temp += w.ktypes[size_t(idx)];
        remember_k = false;
      } else if (w.edg()) {
        // An EDG component may be a complete mangled name, so it is tried as one before being
        // copied as it stands.
        int len = consume_count(mangled);
        if (len == -1 || size_t(len) > std::strlen(*mangled)) return false;
        std::string comp(*mangled, size_t(len));
        *mangled += len;
        if (char *text = nested_demangle(w, comp.c_str())) {
          last_name = text;
          std::free(text);
        } else {
          last_name = comp;
        }
        temp += last_name;
      } else {
        // A component that reads nothing (the name ended) is no name.
        const char *before = *mangled;
        if (!do_type(w, mangled, last_name) || *mangled == before) return false;
        temp += last_name;
      }
      // Each prefix gets its own number: "Q23Foo3Bar" stores "Foo" and then "Foo::Bar". A
      // component that came from the table is not stored again, since that would shift the numbers
      // of later ones.
      if (remember_k) remember_ktype(w, temp);
      if (qualifiers > 0) temp += w.scope();
      // A component can repeat a long stored prefix, so a short name may build a very long text.
      // Checking on each turn stops that growth early.
      if (temp.size() > DEMANGLE_MAX_OUTPUT) {
        w.limits->exhausted = true;
        return false;
      }
    }
    remember_btype(w, temp, bindex);
  }
  // Repeats the last component as the member name, giving "Foo::Bar::~Bar" for a destructor. For a
  // template, last_name holds the name without its arguments.
  if (isfuncname) {
    temp += w.scope();
    if (w.destructor & 1) {
      temp += '~';
      w.destructor -= 1;
    } else {
      w.constructor -= 1;
    }
    temp += last_name;
  }
  if (append_it) {
    append(w, result, temp);
  } else {
    // An empty result means there is nothing to qualify, as with a constructor whose name was just
    // added, so no "::" is left hanging.
    if (!result.empty()) temp += w.scope();
    prepend(w, result, temp);
  }
  return true;
}

// ---- types ----

type_kind demangle_fundamental_type(work &w, const char **mangled, std::string &result) {
  // Prefix letters may come in any number before the base type. Qualifiers go to the front of the
  // text and sign words to the end, so "Ui" gives "unsigned int".
  for (bool done = false; !done;) {
    switch (**mangled) {
      case 'C':
      case 'V':
      case 'u':
        if (w.ansi()) {
          if (!result.empty()) result.insert(0, " ");
          result.insert(0, qualifier_string(code_for_qualifier(**mangled)));
        }
        ++*mangled;
        break;
      case 'U':
        ++*mangled;
        append_blank(result);
        result += "unsigned";
        break;
      case 'S':
        ++*mangled;
        append_blank(result);
        result += "signed";
        break;
      case 'J':
        ++*mangled;
        append_blank(result);
        result += "__complex";
        break;
      default:
        done = true;
        break;
    }
  }
  struct simple {
    char code;
    const char *text;
    type_kind kind;
  };
  static const simple simples[] = {
      {'b', "bool", tk_bool},     {'c', "char", tk_char},           {'w', "wchar_t", tk_char},
      {'d', "double", tk_real},   {'f', "float", tk_real},          {'r', "long double", tk_real},
      {'i', "int", tk_integral},  {'l', "long", tk_integral},       {'s', "short", tk_integral},
      {'x', "long long", tk_integral}, {'v', "void", tk_integral},
  };
  char c = **mangled;
  for (const simple &s : simples) {
    if (s.code == c) {
      ++*mangled;
      append_blank(result);
      result += s.text;
      return s.kind;
    }
  }
  // The end of the text or an underscore counts as an empty type: it succeeds and reads nothing.
  // Callers that loop on types have to see for themselves that the cursor moved.
  if (c == '\0' || c == '_') return tk_integral;
  if (c == 'I') {
    ++*mangled;
    unsigned long long value = 0;
    auto hex = [](char h) -> int {
      if (h >= '0' && h <= '9') return h - '0';
      if (h >= 'a' && h <= 'f') return h - 'a' + 10;
      if (h >= 'A' && h <= 'F') return h - 'A' + 10;
      return -1;
    };
    // Sized integers give their width in hexadecimal, either as two digits or between underscores:
    // "I20" and "I_20_" are both "int32_t", as hexadecimal 20 is 32. The limit of nine digits
    // keeps the value well inside 64 bits.
    if (**mangled == '_') {
      ++*mangled;
      int digits = 0;
      while (**mangled && **mangled != '_') {
        int d = hex(**mangled);
        if (d < 0 || ++digits > 9) return tk_none;
        value = value * 16 + unsigned(d);
        ++*mangled;
      }
      if (**mangled != '_' || digits == 0) return tk_none;
      ++*mangled;
    } else {
      for (int i = 0; i < 2; ++i) {
        int d = hex(**mangled);
        if (d < 0) return tk_none;
        value = value * 16 + unsigned(d);
        ++*mangled;
      }
    }
    append_blank(result);
    result += "int" + std::to_string(value) + "_t";
    return tk_integral;
  }
  // Class types answer tk_integral because tk_none is the failure value here, not because they are
  // integers.
  if (is_digit(c)) {
    std::string name;
    if (!demangle_class_name(w, mangled, name)) return tk_none;
    append_blank(result);
    result += name;
    return tk_integral;
  }
  if (c == 't') {
    std::string name;
    if (!demangle_template(w, mangled, name, nullptr, true, true)) return tk_none;
    result += name;
    return tk_integral;
  }
  return tk_none;
}

// Collects modifiers into decl, then reads the base type into result and joins the two. "PFi_v"
// starts with "*", becomes "(*)(int)" at the 'F', and ends as "void (*)(int)" after the base type.
// Text is appended to result, which may already hold some, and the kind is reported through
// kind_out only on success.
bool do_type(work &w, const char **outer, std::string &result, type_kind *kind_out) {
  depth_guard g(w);
  if (!g.ok || !w.charge(16)) return false;
  const char **mangled = outer;
  const char *remembered;  // reading may move into a remembered type's text
  std::string decl;
  type_kind tk = tk_none;
  for (bool done = false; !done;) {
    if (!w.charge(1)) return false;
    switch (**mangled) {
      case 'P':
      case 'p':
        ++*mangled;
        if (!w.java()) prepend(w, decl, "*");
        // The outermost modifier settles the kind, so "Pi" is a pointer although its base is an
        // int. This decides how a template value of that type is read.
        if (tk == tk_none) tk = tk_pointer;
        break;
      case 'R':
        ++*mangled;
        prepend(w, decl, "&");
        if (tk == tk_none) tk = tk_reference;
        break;
      case 'A':
        ++*mangled;
        // Parentheses bind the pointer before the array: "PA10_i" gives "int (*)[10]", where "int
        // *[10]" would be an array of pointers. An array without a bound, "A_i", gives "[]".
        if (!decl.empty()) {
          prepend(w, decl, "(");
          decl += ')';
        }
        decl += '[';
        if (**mangled != '_' && !demangle_template_value_parm(w, mangled, decl, tk_integral))
          return false;
        if (**mangled == '_') ++*mangled;
        decl += ']';
        break;
      case 'T': {
        ++*mangled;
        int n;
        if (!get_count(mangled, &n) || size_t(n) >= w.types.size()) return false;
        remembered = w.types[size_t(n)].c_str();
        // The rest of this type is read from the remembered text, while the caller's cursor stays
        // just after the number and goes on from there.
        mangled = &remembered;
        break;
      }
      case 'F':
        ++*mangled;
        if (!decl.empty()) {
          prepend(w, decl, "(");
          decl += ')';
        }
        // The parameter list must stop at '_' or the end of the text. The return type follows the
        // '_' and is read as the base type, or as further modifiers, by this same loop.
        if (!demangle_nested_args(w, mangled, decl) || (**mangled != '_' && **mangled != '\0'))
          return false;
        if (**mangled == '_') ++*mangled;
        break;
      case 'M':
      case 'O': {
        bool member = **mangled == 'M';
        ++*mangled;
        int quals = 0;
        // Built from the inside outwards. For "PM3FooFi_v", "*" becomes "*)", then "::*)",
        // "Foo::*)" and "(Foo::*)"; the arguments follow, and the base type gives "void
        // (Foo::*)(int)". 'O' is the data member form and has no argument list.
        decl += ')';
        // demangle_qualified adds the "::" itself when decl is not empty, so adding it here for
        // 'Q' would print it twice.
        if (**mangled != 'Q') prepend(w, decl, w.scope());
        if (is_digit(**mangled)) {
          int n = consume_count(mangled);
          if (n == -1 || std::strlen(*mangled) < size_t(n)) return false;
          prepend(w, decl, std::string(*mangled, size_t(n)));
          *mangled += n;
        } else if (**mangled == 'X' || **mangled == 'Y') {
          std::string temp;
          if (!do_type(w, mangled, temp)) return false;
          prepend(w, decl, temp);
        } else if (**mangled == 't') {
          std::string temp;
          if (!demangle_template(w, mangled, temp, nullptr, true, true)) return false;
          prepend(w, decl, temp);
        } else if (**mangled == 'Q') {
          if (!demangle_qualified(w, mangled, decl, false, false)) return false;
        } else {
          return false;
        }
        prepend(w, decl, "(");
        if (member) {
          char c = **mangled;
          if (c == 'C' || c == 'V' || c == 'u') {
            quals |= code_for_qualifier(c);
            ++*mangled;
          }
          if (**mangled != 'F') return false;
          ++*mangled;
          if (!demangle_nested_args(w, mangled, decl)) return false;
        }
        if (**mangled != '_') return false;
        ++*mangled;
        if (w.ansi() && quals) {
          append_blank(decl);
          decl += qualifier_string(quals);
        }
        break;
      }
      case 'G':
        ++*mangled;
        break;
      case 'C':
      case 'V':
      case 'u':
        if (w.ansi()) {
          // Each qualifier goes in front of what is already there, so its place follows the
          // encoding: "PCc" gives "char const *" and "CPc" gives "char *const".
          std::string q = qualifier_string(code_for_qualifier(**mangled));
          if (!decl.empty()) q += ' ';
          prepend(w, decl, q);
        }
        ++*mangled;
        break;
      default:
        done = true;
        break;
    }
  }
  bool success = true;
  // With the modifiers done, one base type remains. It is read through the same cursor, which may
  // by now be inside a remembered type.
  switch (**mangled) {
    case 'Q':
    case 'K':
      success = demangle_qualified(w, mangled, result, false, true);
      break;
    case 'B': {
      ++*mangled;
      int n;
      // A slot still being read is no back-reference.
      if (!get_count(mangled, &n) || size_t(n) >= w.btypes.size() || !w.bfilled[size_t(n)])
        return false;
      append(w, result, w.btypes[size_t(n)]);
      break;
    }
    case 'X':
    case 'Y':
      ++*mangled;
      success = template_parm_ref(w, mangled, result);
      break;
    default: {
      type_kind fk = demangle_fundamental_type(w, mangled, result);
      success = fk != tk_none;
      if (tk == tk_none) tk = fk;
      break;
    }
  }
  if (!success || w.limits->exhausted) return false;
  if (!decl.empty()) {
    result += ' ';
    append(w, result, decl);
  }
  // A reader that succeeds without naming a kind, such as a qualified name or a back-reference, is
  // reported as integral, so template values of that type are read as numbers.
  if (kind_out) *kind_out = tk == tk_none ? tk_integral : tk;
  return !w.limits->exhausted;
}

// ---- argument lists ----

bool do_arg(work &w, const char **mangled, std::string &result) {
  if (!w.charge(1)) return false;
  result.clear();
  // Repeats still owed are served before any text is read. They add nothing to the table of
  // remembered types.
  if (w.nrepeats > 0) {
    --w.nrepeats;
    if (!w.have_previous) return false;
    result = w.previous_argument;
    return true;
  }
  // 'n' and a count repeat the previous argument: "in2" gives "int, int, int". Counts above 9 must
  // be closed by '_'. The call below then takes the first repeat, so it cannot come back to this
  // branch.
  if (**mangled == 'n') {
    ++*mangled;
    w.nrepeats = consume_count(mangled);
    if (w.nrepeats <= 0) return false;
    if (w.nrepeats > 9) {
      if (**mangled != '_') return false;
      ++*mangled;
    }
    return do_arg(w, mangled, result);
  }
  const char *start = *mangled;
  w.have_previous = true;
  w.previous_argument.clear();
  if (!do_type(w, mangled, w.previous_argument)) return false;
  result = w.previous_argument;
  // Stores the mangled text between start and cursor, "PCc" for instance and not "char const *",
  // so a back-reference reads it afresh.
  remember_type(w, start, size_t(*mangled - start));
  return true;
}

// Reads arguments until '_', 'e' or the end. When parameters are not wanted the list is still read
// in full, because the cursor and the remembered types must move on; just the writing is skipped.
bool demangle_args(work &w, const char **mangled, std::string &declp) {
  bool params = w.params();
  if (params) {
    declp += '(';
    if (**mangled == '\0') declp += "void";
  }
  bool need_comma = false;
  std::string arg;
  auto add = [&](const std::string &text) {
    if (params) {
      if (need_comma) declp += ", ";
      append(w, declp, text);
    }
    need_comma = true;
  };
  // Repeats are not in the text any more, so the loop has to go on after the last character while
  // some are owed.
  while ((**mangled != '_' && **mangled != '\0' && **mangled != 'e') || w.nrepeats > 0) {
    if (!w.charge(1)) return false;
    if (w.nrepeats == 0 && (**mangled == 'N' || **mangled == 'T')) {
      char code = *(*mangled)++;
      // 'T' uses a remembered type once and 'N' several times: in "N31", r is 3 and t is 1. In the
      // orvel scheme "FiPcT1" gives "(int, char *, char *)", as the numbers start at 0 there.
      int r = 1, t;
      if (code == 'N' && !get_count(mangled, &r)) return false;
      // With ten or more remembered types these schemes may need two digits, so the whole run of
      // digits is the number. Below ten a single digit is taken, and following digits can belong
      // to the next argument.
      if ((w.hp() || w.arm() || w.edg()) && w.types.size() >= 10) {
        if ((t = consume_count(mangled)) <= 0) return false;
      } else if (!get_count(mangled, &t)) {
        return false;
      }
      // The other schemes count from 1, so their "T2" is entry 1.
      if (w.others()) --t;
      if (t < 0 || size_t(t) >= w.types.size()) return false;
      for (int i = 0; i < r; ++i) {
        // A copy: reading it may remember further types.
        std::string text = w.types[size_t(t)];
        const char *p = text.c_str();
        if (!do_arg(w, &p, arg)) return false;
        add(arg);
      }
    } else {
      if (!do_arg(w, mangled, arg)) return false;
      add(arg);
    }
  }
  if (**mangled == 'e') {
    ++*mangled;
    if (params) {
      if (need_comma) declp += ',';
      declp += "...";
    }
  }
  if (params) declp += ')';
  return !w.limits->exhausted;
}

// Reads a parameter list inside another type. The outer argument is still being built in
// previous_argument, so that text and the repeat state are set aside and restored even on failure.
// While the counter is raised, the inner arguments stay out of the remembered types; a counter and
// not a flag, because such lists can nest.
bool demangle_nested_args(work &w, const char **mangled, std::string &declp) {
  depth_guard g(w);
  if (!g.ok) return false;
  ++w.forgetting_types;
  int saved_repeats = w.nrepeats;
  bool saved_have = w.have_previous;
  std::string saved_previous = std::move(w.previous_argument);
  w.nrepeats = 0;
  w.have_previous = false;
  w.previous_argument.clear();
  bool ok = demangle_args(w, mangled, declp);
  w.nrepeats = saved_repeats;
  w.have_previous = saved_have;
  w.previous_argument = std::move(saved_previous);
  --w.forgetting_types;
  return ok;
}

}  // namespace oldstyle
