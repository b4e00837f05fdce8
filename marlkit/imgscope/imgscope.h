// imgscope: prints the contents of ELF files of any machine, class and byte
// order, alone or inside archives, without the object-file library.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>

namespace imgscope {

// The whole program: options, every file argument, the exit status.
// Usage and version end the process.
int run(int argc, char** argv);

// Runs the displays named by `options` (a string of option letters such as
// "hlSrsdVIAn", with 'D' and 'W' allowed; 'x' dumps the first 64 sections
// in hex, 'w' shows every debugging section, 'F' interprets frames) over
// `size` bytes taken as one
// file named `name`; with `as_member` the bytes are first wrapped into an
// archive as its one member.  Output goes to standard output and error.
// Returns the exit status the program would give.  Used by the fuzz target.
int dump_bytes(const char* options, const uint8_t* data, size_t size, bool as_member);

// Where the error and warning messages go (standard error unless changed).
void set_message_stream(FILE* stream);

}  // namespace imgscope
