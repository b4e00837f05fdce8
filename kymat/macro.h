// The text macro processor: .macro definitions, their invocation and the
// substitution engine shared with .irp and .irpc.
#pragma once

#include <string>

#include "kymat/string_buffer.h"

namespace kymat {

// Reads lines into sb until the end word that closes the nesting counted
// with the start word (both without the dot); the closing line is not kept.
// False at the end of input.
bool read_nested_block(const char* from, const char* to, string_buffer* sb);

// Whether any macro was defined (the statement reader skips the lookup
// until then).
bool macros_defined();
// Called by the statement reader with the statement (its first word in
// lower case) up to the end of the statement: when the first word names a
// macro, the expansion is pushed as input and the result is true.
bool try_macro_call(char* statement, char* statement_end);

// Expands the block up to .endr once per value of the parameter list;
// an error text or empty.
std::string expand_irp(bool per_char, const std::string& parameters, string_buffer* out);

}  // namespace kymat
