// The statement reader: splits the preprocessed text of an input file into
// labels, assignments, directives, macro calls and instructions, and offers
// the operand services the directive handlers use.
#pragma once

#include <cstdint>

#include "kymat/assembler.h"
#include "kymat/expr.h"
#include "kymat/string_buffer.h"

namespace kymat {

extern char* input_pointer;
extern char* buffer_end;
extern asm_symbol* line_label;
// 1: in a name, 2: begins a name; 4 and 8 the same for a scanned name,
// which may also hold the byte 1 of generated names; 16: lower case
// changes the byte.
extern unsigned char name_char_table[256];
extern unsigned char end_of_statement_table[256];
extern bool mri_pending_align;

inline bool is_name_beginner(int c) { return name_char_table[c & 0xff] & 2; }
inline bool is_part_of_name(int c) { return name_char_table[c & 0xff] & 1; }
inline bool is_end_of_statement_char(int c) { return end_of_statement_table[c & 0xff] != 0; }
inline void skip_whitespace() {
  if (*input_pointer == ' ') input_pointer++;
}

void reader_init();
void read_source_file(const char* name);

bool is_end_of_statement();
void demand_end_of_statement();
void skip_rest_of_statement();
void ignore_directive(int value);
int32_t read_absolute_expression();
int read_absolute_expression_and_terminator(int32_t* value);
asm_section* read_address_expression(expression* e);
asm_section* read_defined_address_expression(expression* e);
int read_string_char();
char* demand_copy_string(int* length);
char* demand_copy_c_string(int* length);

// One statement of the input into line (macro and repetition bodies):
// fetches the next buffer when this one is used up; an end-of-statement
// character inside double quotes does not end it, a newline always does.
// Returns the character that ended it (0 at the end of input).
int read_line_into(string_buffer* line);
// MRI mode: directive handlers cut the statement at its end before reading
// operands and restore it afterwards (the rest of the line is a comment).
char* mri_statement_cut(char* stop_char);
void mri_statement_end(char* stop, char stop_char);

// The name of the directive being handled (lower case, without the dot).
extern const char* current_directive_name;

}  // namespace kymat
