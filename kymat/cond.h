// Conditional assembly: the .if family and the stack of open conditionals.
#pragma once

namespace kymat {

// Called by the statement reader with the input pointer just after the
// statement's first character c: true when the statement is to be skipped.
bool ignore_input(int c);
// Reports the open conditional of the given macro nesting or deeper (-1:
// the end of all input).
void cond_finish_check(int nesting);
// Drops every frame opened at that nesting or deeper (.exitm).
void cond_exit_macro(int nesting);

}  // namespace kymat
