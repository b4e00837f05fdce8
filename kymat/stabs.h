// Stabs debugging records: the .stabs, .stabn, .stabd and .xstabs
// directives and, with --gstabs, the records the assembler makes itself for
// source files, lines and functions.
#pragma once

namespace kymat {

// Stab types the generated records use.
enum : int { N_FUN = 0x24, N_SLINE = 0x44, N_SO = 0x64, N_SOL = 0x84 };

constexpr int debug_format_stabs = 2;

// Handlers: value 's', 'n' or 'd' (the table's 115, 110, 100).
void s_stab(int kind);
void s_xstab(int kind);

// The worker: one record of the given kind into stab_section, its string in
// string_section.
void stabs_emit(int kind, const char* stab_section, const char* string_section);
// The string's offset in the string section (added when not empty).
unsigned stabs_string_offset(const char* string, const char* string_section);

// --gstabs: at the start of each input file, and before each instruction.
void stabs_emit_file_records();
void stabs_emit_line_record();
void stabs_emit_file_stab(int type, const char* file);
// .func / .endfunc.
void stabs_emit_function_start(const char* name, const char* start_label);
void stabs_emit_function_end();

// End of input: the header record of every stab section gets the record
// count - 1 and the size of its string section.
void stabs_finish();

}  // namespace kymat
