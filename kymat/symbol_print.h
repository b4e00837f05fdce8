// Debugging printers of symbols and expressions (standard error unless a
// stream is given).
#pragma once

#include <cstdio>

#include "kymat/expr.h"
#include "kymat/symbols.h"

namespace kymat {

void print_symbol_value(asm_symbol* symbol, FILE* stream = stderr);
void print_expr(expression* e, FILE* stream = stderr);

}  // namespace kymat
