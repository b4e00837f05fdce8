// Watching MCPP read each #if and #elif expression (see if_value.cpp):
// every token its evaluator takes after macro expansion, and what each
// `defined' found; its messages wait until the value is known.
#include <cstring>
#include <string>
#include <vector>

#include "tcbody/if_value.h"

extern "C" {
// MCPP's own: the token it read last, its count of errors and its error
// message (a format and its arguments).
extern char work_buf[];
extern char *workp, *work_end;
extern char identifier[];
extern int errors, warn_level;
void cwarn(const char *format, const char *arg1, long arg2, const char *arg3);
int skip_ws(void);
void unget_ch(void);
int scan_token(int c, char **out_pp, char *out_end);
void cerror(const char *format, const char *arg1, long arg2, const char *arg3);
long long __real_eval_if(void);
int __real_get_unexpandable(int c, int diag);
void *__real_look_id(const char *name);
long long __wrap_eval_if(void);
int __wrap_get_unexpandable(int c, int diag);
void *__wrap_look_id(const char *name);
}

namespace {

bool watching = false;
int expanding = 0;  // inside get_unexpandable, which looks names up too
std::vector<std::string> tokens;
// MCPP's messages while it evaluates, and where they go then.
bool holding = false;
std::vector<std::string> held;
void (*give_line)(const std::string &) = nullptr;

// Whether `line` heads a message of an error in MCPP's arithmetic.
bool value_error(const std::string &line) {
  return line.find(": error: Division by zero") != std::string::npos ||
         (line.find(": error: Result of \"") != std::string::npos &&
          line.find("\" is out of range") != std::string::npos);
}

// And of a warning.
bool value_warning(const std::string &line) {
  for (const char *text : {": warning: Illegal shift count \"", ": warning: Negative value \"",
                           ": warning: \">>\" of negative number", ": warning: \"/\" of negative number",
                           ": warning: \"%\" of negative number"})
    if (line.find(text) != std::string::npos)
      return true;
  return line.find(": warning: Result of \"") != std::string::npos &&
         line.find("\" is out of range") != std::string::npos;
}

// The held messages, but with `drop` those of MCPP's arithmetic.
void release(bool drop) {
  holding = false;
  bool dropping = false;
  for (const std::string &line : held) {
    // A message's source line and include chain are indented below it.
    if (line.empty() || line[0] != ' ')
      dropping = drop && (value_error(line) || value_warning(line));
    if (!dropping && give_line)
      give_line(line);
  }
  held.clear();
}

// MCPP stops reading at an error: the rest of the line, as its evaluator
// reads it (`defined' and its operand as in eval_lex). False when the
// rest is not read to the line's end.
bool read_rest() {
  for (;;) {
    int c = skip_ws();
    if (c == '\n') {
      unget_ch();
      return true;
    }
    if (c == '\0' || c == -1)
      return false;
    expanding++;
    int type = __real_get_unexpandable(c, 0);
    expanding--;
    if (type == 0)
      continue;
    tokens.push_back(work_buf);
    if (tokens.back() != "defined")
      continue;
    int d = skip_ws();
    bool paren = d == '(';
    if (paren)
      d = skip_ws();
    if (d == '\n') {
      unget_ch();
      return false;
    }
    workp = work_buf;
    scan_token(d, &workp, work_end);
    tokens.back() = std::string{tcbody_if_defined_mark, __real_look_id(identifier) ? '1' : '0'};
    if (paren) {
      int close = skip_ws();
      if (close != ')') {
        if (close == '\n')
          unget_ch();
        return false;
      }
    }
  }
}

}  // namespace

extern "C" int __wrap_get_unexpandable(int c, int diag) {
  expanding++;
  int type = __real_get_unexpandable(c, diag);
  expanding--;
  // Type 0: the macros expanded to nothing, and the buffer holds no token.
  if (watching && expanding == 0 && type != 0)
    tokens.push_back(work_buf);
  return type;
}

extern "C" void *__wrap_look_id(const char *name) {
  void *found = __real_look_id(name);
  // The evaluator looks a name up only as the operand of `defined'.
  if (watching && expanding == 0 && !tokens.empty() && tokens.back() == "defined")
    tokens.back() = std::string{tcbody_if_defined_mark, found ? '1' : '0'};
  return found;
}

bool tcbody_if_hold(const std::string &line, void (*give)(const std::string &)) {
  if (!holding)
    return false;
  give_line = give;
  held.push_back(line);
  return true;
}

void tcbody_if_release() {
  watching = false;
  expanding = 0;
  if (holding)
    release(false);
}

extern "C" long long __wrap_eval_if(void) {
  tokens.clear();
  held.clear();
  watching = holding = true;
  int errors_before = errors;
  long long mcpp_value = __real_eval_if();
  watching = false;
  bool ternary = false;
  for (const std::string &t : tokens)
    ternary = ternary || t == "?";
  if (!ternary) {
    release(false);
    return mcpp_value;
  }
  // MCPP's error stands unless it is one of its arithmetic, which its
  // misplaced operands may have made, and the whole line is read.
  bool erred = errors != errors_before;
  if (erred) {
    bool arithmetic = false;
    for (const std::string &line : held)
      arithmetic = arithmetic || value_error(line);
    if (!arithmetic || !read_rest()) {
      release(false);
      return mcpp_value;
    }
  }
  if_outcome o = tcbody_if_value(tokens);
  if (o.kind == if_outcome::unknown) {
    release(false);
    return mcpp_value;
  }
  // MCPP's messages of its arithmetic, from its misplaced operands, give
  // way to those of the values.
  release(true);
  errors = errors_before;
  for (const if_outcome::message &m : o.messages)
    if (m.error)
      cerror("%s", m.text.c_str(), 0L, nullptr);
    else if (warn_level & 1)
      cwarn("%s", m.text.c_str(), 0L, nullptr);
  return o.kind == if_outcome::error ? 0 : o.result;
}
