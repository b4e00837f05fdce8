// Generic section switching and control directives.
#pragma once

namespace kymat {

// Error for MRI-form section statements; skips the statement.
void mri_section_refusal();
// Lists a file name as a dependency and makes the object's file symbol.
void add_file_symbol(const char* name);
// Whether a .func is still open (checked at the end of assembly).
bool function_open();

}  // namespace kymat
