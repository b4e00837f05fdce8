// Call-frame information from .cfi_* directives, written as .eh_frame at
// the end of the assembly.  The directive table is not installed in this
// assembler (".cfi_" lines are unknown directives), so only the end check
// of cfi_emit_frames runs in a normal assembly; the handlers stand ready.
#pragma once

#include "kymat/directives.h"

namespace kymat {

// The directive rows (name without the dot, handler, DWARF opcode or
// pseudo-code); not entered into the directive hash.
extern const directive_row cfi_pseudo_table[];

void cfi_startproc_directive(int);
void cfi_endproc_directive(int);
void dot_cfi(int code);
void cfi_escape_directive(int);

// End of input: reports an open procedure; writes .eh_frame when any FDE
// was recorded.
void cfi_emit_frames();

}  // namespace kymat
