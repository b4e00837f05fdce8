// imgscope's command line.
#pragma once

#include "marlkit/imgscope/internal.h"

namespace imgscope {

enum class parse_result { run, exit_ok, usage_error };

// Fills the switches and dump requests of `d`.  Prints the usage text (on
// standard output for -H and no arguments, on standard error with a usage
// error), the version banner or the option errors itself; `first_file` is the
// index of the first file argument.
parse_result parse_dumper_options(int argc, char** argv, dumper& d, int& first_file);

// The usage text on `out`.
void print_dumper_usage(FILE* out);

// Sets the debugging switches from the letters of -w or the words of
// --debug-dump.
void parse_w_letters(const char* value, switches& sw);
void parse_debug_dump(const char* value, switches& sw);

}  // namespace imgscope
