// The version banner every tool prints for its version option.
#pragma once

// Prints "ORVEL <program> 2.15" and the notice lines on standard output,
// then ends the program with status 0.
[[noreturn]] void tool_print_version(const char* program_name);
