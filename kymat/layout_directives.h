// Moving the location counter: alignment, space, fill, .org and .offset.
#pragma once

#include <cstdint>

#include "kymat/assembler.h"
#include "kymat/expr.h"

namespace kymat {

// Aligns the current location to 2^power; fill none pads code with the
// code pattern and data with zeros; max_skip 0 means no limit.
void do_align(int power, const char* fill, int fill_length, int max_skip);
// Sets the location of section (the current one or the absolute section).
void set_location(asm_section* section, expression* e, int fill);

}  // namespace kymat
