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
static_assert(sizeof old_operators / sizeof old_operators[0] == 79);

namespace {

// Steps one top-level call may take before the name is refused; each step
// is a type, an argument, a loop turn or a byte moved by a prepend.
constexpr long STEP_BUDGET = 1L << 25;

enum type_kind { tk_none, tk_pointer, tk_reference, tk_integral, tk_bool, tk_char, tk_real };

bool is_digit(char c) { return c >= '0' && c <= '9'; }
bool is_lower(char c) { return c >= 'a' && c <= 'z'; }
bool is_upper(char c) { return c >= 'A' && c <= 'Z'; }
bool is_marker(char c) { return c != '\0' && std::strchr(demangler_markers, c) != nullptr; }

struct shared_limits {
  long steps = STEP_BUDGET;
  int depth = 0;
  bool exhausted = false;
};

struct work {
  int options = 0;
  shared_limits *limits = nullptr;
  std::vector<std::string> ktypes;
  std::vector<std::string> btypes;
  std::vector<bool> bfilled;
  std::deque<std::string> types;  // a deque keeps the texts in place while they are read
  bool have_tmpl_args = false;
  std::vector<std::string> tmpl_args;
  int constructor = 0, destructor = 0;
  bool static_type = false;
  int type_quals = 0;
  bool dllimported = false;
  long temp_start = -1;
  int nrepeats = 0;
  bool have_previous = false;
  std::string previous_argument;
  int forgetting_types = 0;

  bool style(int bits) const { return options & bits; }
  bool gnu() const { return style(DEMANGLE_STYLE_AUTO | DEMANGLE_STYLE_ORVEL); }
  bool lucid() const { return style(DEMANGLE_STYLE_LUCID); }
  bool arm() const { return style(DEMANGLE_STYLE_ARM); }
  bool hp() const { return style(DEMANGLE_STYLE_HP); }
  bool edg() const { return style(DEMANGLE_STYLE_EDG); }
  bool autos() const { return style(DEMANGLE_STYLE_AUTO); }
  bool others() const { return lucid() || arm() || hp() || edg(); }
  bool params() const { return options & DEMANGLE_PARAMS; }
  bool ansi() const { return options & DEMANGLE_ANSI; }
  bool java() const { return options & DEMANGLE_JAVA; }
  const char *scope() const { return java() ? "." : "::"; }

  bool charge(long n) {
    limits->steps -= n;
    if (limits->steps < 0) limits->exhausted = true;
    return !limits->exhausted;
  }
};

struct depth_guard {
  shared_limits *l;
  bool ok;
  explicit depth_guard(work &w) : l(w.limits), ok(++w.limits->depth <= DEMANGLE_MAX_DEPTH) {
    if (!ok) l->exhausted = true;
  }
  ~depth_guard() { --l->depth; }
};

// Prepending moves the whole text, so it is paid for by its length; an
// output past the cap exhausts the budget.
void prepend(work &w, std::string &s, const std::string &t) {
  if (s.size() + t.size() > DEMANGLE_MAX_OUTPUT) w.limits->exhausted = true;
  if (!w.charge(long(s.size() + t.size()))) return;
  s.insert(0, t);
}
void append(work &w, std::string &s, const std::string &t) {
  if (s.size() + t.size() > DEMANGLE_MAX_OUTPUT) w.limits->exhausted = true;
  if (w.limits->exhausted) return;
  s += t;
}
void append_blank(std::string &s) {
  if (!s.empty() && s.back() != ' ') s += ' ';
}

int code_for_qualifier(char c) {
  switch (c) {
    case 'C': return 1;
    case 'V': return 2;
    case 'u': return 4;
    default: return 0;
  }
}

const char *qualifier_string(int quals) {
  static const char *const texts[8] = {
      "",           "const",           "volatile",           "const volatile",
      "__restrict", "const __restrict", "volatile __restrict", "const volatile __restrict"};
  return texts[quals & 7];
}

// One digit; more digits followed by '_' make a longer number.
bool get_count(const char **p, int *count) {
  if (!is_digit(**p)) return false;
  *count = **p - '0';
  ++*p;
  if (is_digit(**p)) {
    const char *q = *p;
    long n = *count;
    bool overflow = false;
    do {
      if (!overflow) n = n * 10 + (*q - '0');
      if (n > INT_MAX) overflow = true;
      ++q;
    } while (is_digit(*q));
    if (*q == '_') {
      if (overflow) return false;
      *p = q + 1;
      *count = int(n);
    }
  }
  return true;
}

std::string template_idx(int idx) { return "T" + std::to_string(idx); }

// ---- forward declarations ----
char *internal_demangle(work &w, const char *mangled);
char *nested_demangle(work &w, const char *mangled);
bool do_type(work &w, const char **mangled, std::string &result, type_kind *kind = nullptr);
bool demangle_args(work &w, const char **mangled, std::string &declp);
bool demangle_nested_args(work &w, const char **mangled, std::string &declp);
bool demangle_qualified(work &w, const char **mangled, std::string &result, bool isfuncname,
                        bool append_it);
bool demangle_template(work &w, const char **mangled, std::string &tname, std::string *trawname,
                       bool is_type, bool remember);
bool demangle_class_name(work &w, const char **mangled, std::string &declp);
bool demangle_template_value_parm(work &w, const char **mangled, std::string &s, type_kind tk);

// ---- back-reference tables ----

int register_btype(work &w) {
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
  if (w.forgetting_types) return;
  w.types.emplace_back(start, len);
}
void forget_types(work &w) { w.types.clear(); }

// ---- numbers and literals ----

bool snarf_numeric_literal(const char **args, std::string &arg) {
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
  int idx = consume_count_with_underscores(mangled);
  if (idx == -1 || consume_count_with_underscores(mangled) == -1) return false;
  if (w.have_tmpl_args && size_t(idx) < w.tmpl_args.size())
    s += w.tmpl_args[size_t(idx)];
  else
    s += template_idx(idx);
  return true;
}

bool demangle_template_value_parm(work &w, const char **mangled, std::string &s, type_kind tk) {
  if (**mangled == 'Y') {
    ++*mangled;
    return template_parm_ref(w, mangled, s);
  }
  switch (tk) {
    case tk_integral:
    case tk_none:
      return demangle_integral_value(w, mangled, s);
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
  if (!tname.empty() && tname.back() == '>') tname += ' ';
  tname += "> class";
  return success;
}

bool demangle_template(work &w, const char **mangled, std::string &tname, std::string *trawname,
                       bool is_type, bool remember) {
  depth_guard g(w);
  if (!g.ok) return false;
  ++*mangled;  // 't' or 'H'
  bool is_java_array = false;
  int bindex = -1;
  if (is_type) {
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
  if (w.edg() || w.autos()) {
    if (name.find("__tm__") != std::string::npos) return try_marker("__tm__");
    if (name.find("__ps__") != std::string::npos) return try_marker("__ps__");
    if (name.find("__pt__") != std::string::npos) return try_marker("__pt__");
    if (name.find("__S") != std::string::npos) return try_marker("__S");
  }
  return false;
}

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
  if (w.hp() && name[n] == 'X') {
    const char *lt = static_cast<const char *>(std::memchr(name, '<', n));
    declp.append(name, lt ? size_t(lt - name) : n);
    *mangled += n + 1;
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
  int btype = register_btype(w);
  std::string class_name;
  if (!demangle_class_name(w, mangled, class_name)) return false;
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

bool demangle_qualified(work &w, const char **mangled, std::string &result, bool isfuncname,
                        bool append_it) {
  depth_guard g(w);
  if (!g.ok) return false;
  int bindex = register_btype(w);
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
      if (remember_k) remember_ktype(w, temp);
      if (qualifiers > 0) temp += w.scope();
      if (temp.size() > DEMANGLE_MAX_OUTPUT) {
        w.limits->exhausted = true;
        return false;
      }
    }
    remember_btype(w, temp, bindex);
  }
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
    if (!result.empty()) temp += w.scope();
    prepend(w, result, temp);
  }
  return true;
}

// ---- types ----

type_kind demangle_fundamental_type(work &w, const char **mangled, std::string &result) {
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
        if (tk == tk_none) tk = tk_pointer;
        break;
      case 'R':
        ++*mangled;
        prepend(w, decl, "&");
        if (tk == tk_none) tk = tk_reference;
        break;
      case 'A':
        ++*mangled;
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
        mangled = &remembered;
        break;
      }
      case 'F':
        ++*mangled;
        if (!decl.empty()) {
          prepend(w, decl, "(");
          decl += ')';
        }
        if (!demangle_nested_args(w, mangled, decl) || (**mangled != '_' && **mangled != '\0'))
          return false;
        if (**mangled == '_') ++*mangled;
        break;
      case 'M':
      case 'O': {
        bool member = **mangled == 'M';
        ++*mangled;
        int quals = 0;
        decl += ')';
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
  if (kind_out) *kind_out = tk == tk_none ? tk_integral : tk;
  return !w.limits->exhausted;
}

// ---- argument lists ----

bool do_arg(work &w, const char **mangled, std::string &result) {
  if (!w.charge(1)) return false;
  result.clear();
  if (w.nrepeats > 0) {
    --w.nrepeats;
    if (!w.have_previous) return false;
    result = w.previous_argument;
    return true;
  }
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
  remember_type(w, start, size_t(*mangled - start));
  return true;
}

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
  while ((**mangled != '_' && **mangled != '\0' && **mangled != 'e') || w.nrepeats > 0) {
    if (!w.charge(1)) return false;
    if (w.nrepeats == 0 && (**mangled == 'N' || **mangled == 'T')) {
      char code = *(*mangled)++;
      int r = 1, t;
      if (code == 'N' && !get_count(mangled, &r)) return false;
      if ((w.hp() || w.arm() || w.edg()) && w.types.size() >= 10) {
        if ((t = consume_count(mangled)) <= 0) return false;
      } else if (!get_count(mangled, &t)) {
        return false;
      }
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

// ---- names ----

// "operator..." for an operator function name, or false.
bool operator_text(work &w, const std::string &d, std::string &out) {
  size_t len = d.size();
  if (len >= 3 && d[0] == 'o' && d[1] == 'p' && is_marker(d[2])) {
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

void demangle_function_name(work &w, const char **mangled, std::string &declp, const char *scan) {
  declp.append(*mangled, size_t(scan - *mangled));
  *mangled = scan + 2;
  if (w.hp() && **mangled == 'X') demangle_arm_hp_template(w, mangled, 0, declp);
  if (w.others()) {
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
        if (w.gnu()) expect_func = true;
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
        w.temp_start = -1;
        success = demangle_class(w, mangled, declp);
        if (success) remember_type(w, oldmangled, size_t(*mangled - oldmangled));
        if ((w.gnu() || w.edg()) && **mangled != 'F') expect_func = true;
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
        if (w.others()) forget_types(w);
        success = demangle_args(w, mangled, declp);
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
        if (w.gnu() && expect_return_type) {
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
        if (w.gnu()) {
          success = demangle_template(w, mangled, declp, nullptr, false, false);
          if (!(w.constructor & 1)) expect_return_type = true;
          // The '_' that ends the template arguments.
          if (**mangled == '_') ++*mangled;
          break;
        }
        success = false;
        break;
      default:
        if (w.gnu()) {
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
  if (success && !func_done && w.gnu()) success = demangle_args(w, mangled, declp);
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
  if (w.others() || !std::strstr(scan + 2, "__")) {
    demangle_function_name(w, mangled, declp, scan);
    return true;
  }
  // Names and types may hold "__" themselves: try each "__" as the
  // separator, from the first, until the rest reads as a signature.
  const char *mangle_init = *mangled;
  std::string decl_init = declp;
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

bool gnu_special(work &w, const char **mangled, std::string &declp) {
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
    // A static data member: class, marker, member name.
    const char *p = std::strpbrk(m, demangler_markers);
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
    if (success && p == *mangled) {
      declp += w.scope();
      ++*mangled;
      declp += *mangled;
      *mangled += std::strlen(*mangled);
    } else {
      success = false;
    }
  } else if (std::strncmp(m, "__thunk_", 8) == 0) {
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

bool demangle_prefix(work &w, const char **mangled, std::string &declp) {
  const char *m = *mangled;
  if (std::strncmp(m, "_imp__", 6) == 0 || std::strncmp(m, "__imp_", 6) == 0) {
    *mangled += 6;
    w.dllimported = true;
  } else if (std::strlen(m) > 10 && std::strncmp(m, "_GLOBAL_", 8) == 0 && is_marker(m[8]) &&
             (m[9] == 'I' || m[9] == 'D') && m[10] == m[8]) {
    if (m[9] == 'I')
      w.constructor = 2;
    else
      w.destructor = 2;
    *mangled += 11;
    if (w.gnu() && gnu_special(w, mangled, declp)) return true;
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
  if (w.gnu()) success = gnu_special(w, &mangled, decl);
  if (!success) success = demangle_prefix(w, &mangled, decl);
  if (success && *mangled) success = demangle_signature(w, &mangled, decl);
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

// A complete name inside another one (thunk targets, template pointer
// arguments, EDG qualifiers): its own tables, the same limits.
char *nested_demangle(work &outer, const char *mangled) {
  work w;
  w.options = outer.options;
  w.limits = outer.limits;
  return internal_demangle(w, mangled);
}

}  // namespace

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
    if (triple + 3 < name.size() && name[triple + 3] == 'X') {
      name.resize(triple);
      changed = true;
    } else {
      return suppressed();
    }
  }
  size_t d = name.size();
  while (d > 0 && is_digit(name[d - 1])) --d;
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
    if (i + 2 < name.size() && name[i] == '_' && name[i + 1] == '_') {
      out += '.';
      i += 2;
      changed = true;
    } else {
      out += name[i++];
    }
  }
  for (char c : out)
    if (is_upper(c) || c == ' ') return suppressed();
  if (!changed) return nullptr;
  return strdup_or_exit(out.c_str());
}
