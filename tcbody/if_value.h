// The value of an #if or #elif expression whose tokens MCPP has read.
#pragma once

#include <string>
#include <vector>

// One token of an expression after macro expansion, as MCPP read it; the
// operand of `defined` is a token of its own, tcbody_if_defined_mark and
// "0" or "1".
constexpr const char tcbody_if_defined_mark = '\x01';

// The outcome of evaluating the tokens as MCPP evaluates them (64-bit
// arithmetic, the usual conversions to unsigned, `&&', `||' and `?:'
// evaluating only what they take).
struct if_outcome {
  enum { value, error, unknown } kind = unknown;
  long long result = 0;
  // MCPP's messages of its arithmetic in what is evaluated, in order: its
  // warnings, and last the error for an error.
  struct message {
    bool error;
    std::string text;
  };
  std::vector<message> messages;
};

// `unknown` for a token this evaluator does not read as MCPP does, or an
// expression MCPP would refuse.
if_outcome tcbody_if_value(const std::vector<std::string> &tokens);

// While MCPP evaluates an expression, its messages wait: true when `line`
// is kept back, to go to `give` once the value is known.
bool tcbody_if_hold(const std::string &line, void (*give)(const std::string &));
// The messages kept back when MCPP stopped inside an expression (a fatal
// error), as they were.
void tcbody_if_release();
