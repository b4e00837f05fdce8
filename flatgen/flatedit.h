// flatedit: prints flat executable headers and changes their flags, stack
// size and compression.  Uses only the C library (and flat_pipe).
#pragma once

#include <cstdint>

#include "flatgen/flat.h"

struct flatedit_options {
  int print = 0;        // 0 none, 1 detailed, above 1 a table row per file
  int compress = 0;     // 0 keep, 1 whole body, 2 data only, -1 none
  int ram = 0;          // 1 set, -1 clear, 0 keep
  int ktrace = 0;       // the same
  uint32_t stack = 0;   // 0 keeps the old size
  const char *output = nullptr;  // none: the file is rewritten in place
};

// The flags and stack size a header gets under the options.
void flatedit_new_settings(const flatedit_options &o, const flat_header &old, uint32_t &flags,
                           uint32_t &stack);

// One table row ("-krp   4    256 ... name") without its line end.
void flatedit_table_row(const flat_header &h, const char *path, char *out, size_t size);

// Why a header cannot be used with a file of file_size bytes, or nullptr.
const char *flatedit_header_problem(const flat_header &h, uint64_t file_size);

// The program.  Rewrites go through a temporary file in the output's
// directory that replaces the output only when every step succeeded.
int flatedit_main(int argc, char **argv);
