// The assembler's main: command line, start-up order, the assembly pass,
// finishing and the exit status.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

namespace kymat {

[[noreturn]] void kymat_main(int argc, char** argv);
void print_usage(FILE* stream);
void print_version_line();

// Start-up of the symbol, fragment and subsection modules; of the statement
// reader, the input layer and the expression reader.
void startup_modules();
void startup_reader();
// The expression reader handed to the macro processor: reads one
// expression at buffer text + position; a non-constant is reported with
// message.  Returns the position after the expression.
struct string_buffer;
size_t macro_expression_callback(const char* message, size_t position, string_buffer* buffer,
                                 int32_t* value);

// The assembly pass: the standard sections, then each file (none: standard
// input; the empty name is standard input too).
void assemble_inputs(const std::vector<std::string>& files);

}  // namespace kymat
