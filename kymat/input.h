// Source files and buffered input: complete lines for the statement reader,
// with included files and string inputs pushed on top of the current one.
#pragma once

#include <cstddef>
#include <string>

#include "kymat/string_buffer.h"

namespace kymat {

void input_init();
void input_finish();
// Starts a source file (the empty name is standard input); returns the
// start of the buffer.
char* input_new_file(const char* name);
void input_include_file(const char* name, char* resume);
void input_include_string(const char* text, size_t length, char* resume, bool is_expansion);
void input_close();
// Leaves the file given on the command line at once, with every expansion
// and included file read over it.
void input_end_file();
// The next buffer of complete lines: *start gets its first character; the
// result is just past its last newline (a NUL or the text's end is there),
// or none at the end of input.
char* input_next_buffer(char** start);
bool input_seen_a_file();
void bump_line_counters();
bool new_logical_line(const char* name, int line);
void asm_where(const char** file, unsigned* line);
int macro_nesting_level();
// The number of source files open, the current one included.
int input_file_depth();
// How many inputs (files and strings) are open, the current one included.
int input_levels();
// Whether the current input is a string (macro expansion, #APP block).
bool input_reading_string();

// The file reader underneath (exposed for tests).
size_t input_file_get(char* buffer, size_t size);

// Whether a file of this name was read as one that cannot be read again (a
// pipe, a FIFO, a device): the listing keeps its lines' text as read.
bool input_read_once(const std::string& name);

// An input file that could not be opened or read: counted as an error by the
// driver so that the object is not kept.
int input_open_failures();

}  // namespace kymat
