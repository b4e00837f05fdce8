// linefold: re-flows words into lines continued with " \" for make and shell.
#pragma once

#include <cstdio>

struct linefold_settings {
  long indent = 4;        // first line
  long contIndent = 8;    // continuation lines
  long width = 76;
};

// Re-flows one stream to out; the line starts afresh with `indent` blanks.
// Returns false when out could not be written.
bool linefold_format(FILE *in, FILE *out, const linefold_settings &settings);

// The whole program; returns the exit status.
int linefold_main(int argc, char **argv);
