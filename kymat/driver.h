// The assembler's main: command line, start-up order, the assembly pass,
// finishing and the exit status.
#pragma once

#include <cstdio>

namespace kymat {

[[noreturn]] void kymat_main(int argc, char** argv);
void print_usage(FILE* stream);
void print_version_line();

}  // namespace kymat
