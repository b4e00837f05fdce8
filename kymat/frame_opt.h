// Shortening of frame sections written with data directives: in .eh_frame
// and .debug_frame a DW_CFA_advance_loc4 opcode followed by a 4-byte
// address difference becomes the shortest advance that holds it.
#pragma once

#include "kymat/expr.h"

namespace kymat {

struct frag;

// Before each data value (size in bytes, -1 for LEB128 data) written into
// the current section: 1 when the value was taken over (the caller writes
// nothing), else 0 with *size possibly made smaller for the caller.
int eh_frame_watch_value(expression* e, int* size);

// Reads the CIE at the start of the current section: its code alignment
// factor (0 when unknown) and whether the augmentation begins with 'z'.
bool eh_frame_read_cie(int* code_alignment, bool* z_augmentation);

// Relaxation of frag_cfa fragments: the extra size (0, 1, 2 or 4), the
// growth since the last pass (a frag that may not shrink keeps its room),
// and the final bytes.
int eh_frame_frag_size(frag* f);
int eh_frame_frag_growth(frag* f, bool may_shrink);
void eh_frame_convert_frag(frag* f);

// Opens a frag_cfa fragment for the difference symbol whose opcode byte is
// at (opcode_frag, offset) (the call-frame writer uses it too).
void eh_frame_variable_advance(asm_symbol* difference, int code_alignment, frag* opcode_frag,
                               uint32_t offset);

}  // namespace kymat
