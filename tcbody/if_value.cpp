// MCPP's #if evaluator leaves the condition of each `?:' it evaluates on its
// stack, under the result, so that an operator on the left of a `?:' in
// parentheses (`5 - (1 ? 4 : 0)', `10 + MAX(2,3)') takes the condition for
// its left operand. tcbody notes the tokens MCPP reads for each #if and
// #elif, after macro expansion, and where a `?' is among them the value is
// tcbody's, and so are the messages of the arithmetic (MCPP's, made from
// misplaced operands, are dropped): the same warnings and errors, in MCPP's
// words, as MCPP gives an expression it evaluates right. MCPP still reads
// and expands the expression, and its other messages stand.
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "tcbody/if_value.h"

namespace {

struct value {
  uint64_t v = 0;
  bool is_unsigned = false;
  bool known = true;
};

bool name_start(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_'; }

int digit_value(char c) {
  if (c >= '0' && c <= '9')
    return c - '0';
  if (c >= 'a' && c <= 'f')
    return c - 'a' + 10;
  if (c >= 'A' && c <= 'F')
    return c - 'A' + 10;
  return 99;
}

// A number as MCPP reads one: false for what it refuses or warns of.
bool number(const std::string &t, value &out) {
  size_t i = 0;
  int base = 10;
  if (t.size() > 1 && t[0] == '0' && (t[1] == 'x' || t[1] == 'X')) {
    base = 16;
    i = 2;
  } else if (t[0] == '0') {
    base = 8;
  }
  size_t first = i;
  uint64_t v = 0;
  for (; i < t.size() && digit_value(t[i]) < base; i++) {
    uint64_t d = static_cast<uint64_t>(digit_value(t[i]));
    if (v > (UINT64_MAX - d) / static_cast<uint64_t>(base))
      return false;
    v = v * static_cast<uint64_t>(base) + d;
  }
  if (i == first && base == 16)
    return false;
  // u, l and ll (not lL) in any case, u first or last.
  std::string suffix;
  size_t suffix_at = i;
  for (; i < t.size(); i++)
    suffix += static_cast<char>(t[i] | 0x20);
  size_t ll = suffix.find("ll");
  if (ll != std::string::npos && t[suffix_at + ll] != t[suffix_at + ll + 1])
    return false;
  bool plain = false;
  for (const char *s : {"", "u", "l", "ul", "lu", "ll", "ull", "llu"})
    plain = plain || suffix == s;
  if (!plain)
    return false;
  out.v = v;
  out.is_unsigned = suffix.find('u') != std::string::npos || v > static_cast<uint64_t>(INT64_MAX);
  return true;
}

// A character constant of at most four plain characters or simple escapes
// (L: one), as MCPP values it.
bool character(const std::string &t, value &out) {
  bool wide = t[0] == 'L';
  size_t i = wide ? 2 : 1;
  if (t.size() < i + 2 || t[i - 1] != '\'' || t.back() != '\'')
    return false;
  std::vector<unsigned> chars;
  size_t end = t.size() - 1;
  while (i < end) {
    unsigned char c = static_cast<unsigned char>(t[i++]);
    if (c >= 0x80)
      return false;
    if (c != '\\') {
      chars.push_back(c);
      continue;
    }
    if (i == end)
      return false;
    char e = t[i++];
    static const char from[] = "ntvbrfa\\'\"?", to[] = "\n\t\v\b\r\f\a\\'\"?";
    if (const char *at = std::strchr(from, e); at && *at) {
      chars.push_back(static_cast<unsigned char>(to[at - from]));
    } else if (e >= '0' && e <= '7') {
      unsigned v = static_cast<unsigned>(e - '0');
      for (int k = 0; k < 2 && i < end && t[i] >= '0' && t[i] <= '7'; k++)
        v = v * 8 + static_cast<unsigned>(t[i++] - '0');
      if (v > 0xff)
        return false;
      chars.push_back(v);
    } else if (e == 'x') {
      unsigned v = 0;
      size_t from_at = i;
      while (i < end && digit_value(t[i]) < 16 && v <= 0xff)
        v = v * 16 + static_cast<unsigned>(digit_value(t[i++]));
      if (i == from_at || v > 0xff)
        return false;
      chars.push_back(v);
    } else {
      return false;
    }
  }
  if (chars.empty() || chars.size() > (wide ? 1u : 4u))
    return false;
  uint64_t v = 0;
  for (unsigned c : chars)
    v = v << 8 | c;
  out.v = v;
  out.is_unsigned = false;
  return true;
}

class evaluator {
 public:
  explicit evaluator(const std::vector<std::string> &tokens) : t(tokens) {}

  if_outcome run() {
    if_outcome o;
    value v = conditional(true);
    if (failed)
      return o;
    o.messages = messages;
    if (erred) {
      o.kind = if_outcome::error;
      return o;
    }
    if (at != t.size() || !v.known)
      return o;
    o.kind = if_outcome::value;
    o.result = static_cast<long long>(v.v);
    return o;
  }

 private:
  const std::vector<std::string> &t;
  size_t at = 0;
  bool failed = false;  // not an expression this evaluator reads
  bool erred = false;   // an error MCPP reports, in what is evaluated
  std::vector<if_outcome::message> messages;

  bool next_is(const char *op) const { return at < t.size() && t[at] == op; }

  // MCPP stops at its first error.
  void error(bool live, const std::string &text) {
    if (live && !erred) {
      erred = true;
      messages.push_back({true, text});
    }
  }

  void warning(bool live, const std::string &text) {
    if (live && !erred)
      messages.push_back({false, text});
  }

  static std::string decimal(uint64_t v, bool is_unsigned) {
    char text[32];
    if (is_unsigned)
      std::snprintf(text, sizeof text, "%llu", static_cast<unsigned long long>(v));
    else
      std::snprintf(text, sizeof text, "%lld", static_cast<long long>(v));
    return text;
  }

  // A negative signed operand of an operator whose operands are made
  // unsigned.
  void converted(bool live, const value &v) {
    if (v.known && !v.is_unsigned && static_cast<int64_t>(v.v) < 0)
      warning(live, "Negative value \"" + decimal(v.v, false) + "\" is converted to positive \"" +
                        decimal(v.v, true) + "\"");
  }

  value conditional(bool live) {
    value c = binary(0, live);
    if (failed || !next_is("?"))
      return c;
    at++;
    bool take = c.v != 0;
    value a = conditional(live && c.known && take);
    if (failed || !next_is(":")) {
      failed = true;
      return c;
    }
    at++;
    value b = conditional(live && c.known && !take);
    value r = take ? a : b;
    r.is_unsigned = a.is_unsigned || b.is_unsigned;
    if (r.is_unsigned) {
      converted(live && c.known, a);
      converted(live && c.known, b);
    }
    r.known = c.known && r.known;
    return r;
  }

  // The binary operators by precedence, lowest first.
  static int level(const std::string &op) {
    static const char *const levels[][5] = {
        {"||"}, {"&&"}, {"|"}, {"^"}, {"&"}, {"==", "!="}, {"<", ">", "<=", ">="},
        {"<<", ">>"}, {"+", "-"}, {"*", "/", "%"}};
    for (int k = 0; k < 10; k++)
      for (const char *o : levels[k])
        if (o && op == o)
          return k;
    return -1;
  }

  value binary(int min_level, bool live) {
    if (min_level == 10)
      return unary(live);
    value left = binary(min_level + 1, live);
    while (!failed && at < t.size() && level(t[at]) == min_level) {
      std::string op = t[at++];
      bool right_live = live;
      if (op == "&&")
        right_live = live && left.known && left.v != 0;
      else if (op == "||")
        right_live = live && left.known && left.v == 0;
      value right = binary(min_level + 1, right_live);
      if (failed)
        return left;
      left = apply(op, left, right, live);
    }
    return left;
  }

  value apply(const std::string &op, value a, value b, bool live) {
    value r;
    if (op == "&&" || op == "||") {
      bool first = a.v != 0;
      r.known = a.known && (op == "&&" ? (!first || b.known) : (first || b.known));
      r.v = op == "&&" ? (first && b.v != 0) : (first || b.v != 0);
      return r;
    }
    r.known = a.known && b.known;
    bool said = live && r.known;
    if (op == "<<" || op == ">>") {
      // The count as the machine takes it; the result has the left's type.
      unsigned n = static_cast<unsigned>(b.v & 63);
      r.is_unsigned = a.is_unsigned;
      if (static_cast<int64_t>(b.v) < 0 || b.v >= 64)
        warning(said, "Illegal shift count \"" + decimal(b.v, false) + "\"");
      if (op == ">>" && !a.is_unsigned && static_cast<int64_t>(a.v) < 0)
        warning(said, "\">>\" of negative number isn't portable");
      if (op == "<<")
        r.v = a.v << n;
      else
        r.v = a.is_unsigned ? a.v >> n
                            : static_cast<uint64_t>(static_cast<int64_t>(a.v) >> n);
      return r;
    }
    bool u = a.is_unsigned || b.is_unsigned;
    if (u) {
      converted(said, a);
      converted(said, b);
    }
    int64_t x = static_cast<int64_t>(a.v), y = static_cast<int64_t>(b.v);
    if (op == "<" || op == ">" || op == "<=" || op == ">=" || op == "==" || op == "!=") {
      bool less = u ? a.v < b.v : x < y;
      bool equal = a.v == b.v;
      r.v = op == "<" ? less : op == ">" ? !less && !equal : op == "<=" ? less || equal
          : op == ">=" ? !less : op == "==" ? equal : !equal;
      return r;
    }
    r.is_unsigned = u;
    // Out of range: an error for a signed result, a warning for an unsigned one.
    auto out_of_range = [&] {
      std::string text = "Result of \"" + op + "\" is out of range";
      if (u)
        warning(said, text);
      else
        error(said, text);
    };
    if (op == "+") {
      r.v = a.v + b.v;
      if (u ? r.v < a.v : (y > 0 && x > INT64_MAX - y) || (y < 0 && x < INT64_MIN - y))
        out_of_range();
    } else if (op == "-") {
      r.v = a.v - b.v;
      if (u ? a.v < b.v : (y < 0 && x > INT64_MAX + y) || (y > 0 && x < INT64_MIN + y))
        out_of_range();
    } else if (op == "*") {
      r.v = a.v * b.v;  // MCPP lets a signed product wrap
      if (u && a.v != 0 && r.v / a.v != b.v)
        out_of_range();
    } else if (op == "/" || op == "%") {
      if (b.v == 0) {
        error(said, "Division by zero");
        r.v = 0;
      } else if (u) {
        r.v = op == "/" ? a.v / b.v : a.v % b.v;
      } else if (y == -1 && (x == INT64_MIN || x == 0)) {
        // MCPP takes 0 / -1 for an overflow too.
        out_of_range();
        r.v = 0;
      } else {
        if (x < 0 || y < 0)
          warning(said, "\"" + op + "\" of negative number isn't portable");
        r.v = static_cast<uint64_t>(op == "/" ? x / y : x % y);
      }
    } else if (op == "&") {
      r.v = a.v & b.v;
    } else if (op == "|") {
      r.v = a.v | b.v;
    } else {
      r.v = a.v ^ b.v;
    }
    return r;
  }

  value unary(bool live) {
    if (at == t.size()) {
      failed = true;
      return {};
    }
    const std::string &tok = t[at];
    if (tok == "+" || tok == "-" || tok == "!" || tok == "~") {
      at++;
      value v = unary(live);
      if (tok == "-") {
        if (v.is_unsigned ? v.v != 0 : v.v == static_cast<uint64_t>(INT64_MIN)) {
          if (v.is_unsigned)
            warning(live && v.known, "Result of \"unary -\" is out of range");
          else
            error(live && v.known, "Result of \"unary -\" is out of range");
        }
        v.v = 0 - v.v;
      } else if (tok == "!") {
        v.v = v.v == 0;
        v.is_unsigned = false;
      } else if (tok == "~") {
        v.v = ~v.v;
      }
      return v;
    }
    if (tok == "(") {
      at++;
      value v = conditional(live);
      if (!next_is(")"))
        failed = true;
      at++;
      return v;
    }
    at++;
    value v;
    if (tok.size() == 2 && tok[0] == tcbody_if_defined_mark) {
      v.v = tok[1] == '1';
    } else if (tok == "defined") {
      // MCPP looked up no name (it does not, where nothing is evaluated).
      v.known = false;
    } else if (name_start(tok[0]) && tok[0] != 'L') {
      v.v = 0;
    } else if (tok[0] == '\'' || (tok[0] == 'L' && tok.size() > 1 && tok[1] == '\'')) {
      if (!character(tok, v))
        v.known = false;
    } else if (tok[0] == 'L') {
      v.v = 0;
    } else if (tok[0] >= '0' && tok[0] <= '9') {
      if (!number(tok, v))
        v.known = false;
    } else {
      failed = true;
    }
    return v;
  }
};

}  // namespace

if_outcome tcbody_if_value(const std::vector<std::string> &tokens) {
  for (const std::string &tok : tokens)
    if (tok.empty())
      return {};
  return evaluator(tokens).run();
}
