// Shared between the demangler files: the old-style operator table and the
// marker characters.
#pragma once

#include <cstddef>

struct old_operator {
  const char *code;
  const char *text;
  int flags;  // 2 marks the newer short codes
};
inline constexpr int OLD_OPERATOR_SHORT = 2;
extern const old_operator old_operators[];
extern const size_t old_operator_count;

// The old-style demangler's separator characters ("$.$" at start).
extern char demangler_markers[4];

// Work the demanglers have done in this thread: old-style steps charged, V3
// components made, nodes printed and bytes written.  Nothing in the kit
// reads it; tests judge what a hostile name costs by it.
extern thread_local unsigned long long demangle_work_done;
