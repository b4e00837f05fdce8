// The old-style demangler's work record and the helpers its two halves
// share: demangle_old.cpp reads names, special names and member parts,
// demangle_old_types.cpp types, argument lists and templates.
#pragma once

#include <climits>
#include <cstddef>
#include <cstring>
#include <deque>
#include <string>
#include <vector>

#include "support/demangle.h"
#include "support/demangle_internal.h"

namespace oldstyle {

// Steps one top-level call may take before the name is refused; each step
// is a type, an argument, a loop turn or a byte copied into a text.
inline constexpr long STEP_BUDGET = 1L << 21;

enum type_kind { tk_none, tk_pointer, tk_reference, tk_integral, tk_bool, tk_char, tk_real };

inline bool is_digit(char c) { return c >= '0' && c <= '9'; }
inline bool is_lower(char c) { return c >= 'a' && c <= 'z'; }
inline bool is_upper(char c) { return c >= 'A' && c <= 'Z'; }
inline bool is_marker(char c) { return c != '\0' && std::strchr(demangler_markers, c) != nullptr; }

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
  bool orvel_scheme() const { return style(DEMANGLE_STYLE_AUTO | DEMANGLE_STYLE_ORVEL); }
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
    demangle_work_done += static_cast<unsigned long long>(n);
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
inline void prepend(work &w, std::string &s, const std::string &t) {
  if (s.size() + t.size() > DEMANGLE_MAX_OUTPUT) w.limits->exhausted = true;
  if (!w.charge(long(s.size() + t.size()))) return;
  s.insert(0, t);
}
inline void append(work &w, std::string &s, const std::string &t) {
  if (s.size() + t.size() > DEMANGLE_MAX_OUTPUT) w.limits->exhausted = true;
  if (!w.charge(long(t.size()))) return;
  s += t;
}
inline void append_blank(std::string &s) {
  if (!s.empty() && s.back() != ' ') s += ' ';
}

inline int code_for_qualifier(char c) {
  switch (c) {
    case 'C': return 1;
    case 'V': return 2;
    case 'u': return 4;
    default: return 0;
  }
}

inline const char *qualifier_string(int quals) {
  static constexpr const char *texts[8] = {
      "",           "const",           "volatile",           "const volatile",
      "__restrict", "const __restrict", "volatile __restrict", "const volatile __restrict"};
  return texts[quals & 7];
}

// One digit; more digits followed by '_' make a longer number.
inline bool get_count(const char **p, int *count) {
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

inline std::string template_idx(int idx) { return "T" + std::to_string(idx); }

// The readers of the types half, used by the names half, and back.
type_kind demangle_fundamental_type(work &w, const char **mangled, std::string &result);
bool do_type(work &w, const char **mangled, std::string &result, type_kind *kind = nullptr);
bool demangle_args(work &w, const char **mangled, std::string &declp);
bool demangle_nested_args(work &w, const char **mangled, std::string &declp);
bool demangle_qualified(work &w, const char **mangled, std::string &result, bool isfuncname,
                        bool append_it);
bool demangle_template(work &w, const char **mangled, std::string &tname, std::string *trawname,
                       bool is_type, bool remember);
bool demangle_class_name(work &w, const char **mangled, std::string &declp);
bool demangle_class(work &w, const char **mangled, std::string &declp);
void demangle_arm_hp_template(work &w, const char **mangled, size_t n, std::string &declp);
int register_btype(work &w);
void remember_btype(work &w, const std::string &text, int index);
void remember_ktype(work &w, const std::string &text);
void remember_type(work &w, const char *start, size_t len);
void forget_types(work &w);
// A complete name inside another one (thunk targets, template pointer
// arguments, EDG qualifiers): its own tables, the same limits.
char *nested_demangle(work &outer, const char *mangled);
char *internal_demangle(work &w, const char *mangled);
bool operator_text(work &w, const std::string &d, std::string &out);

}  // namespace oldstyle
