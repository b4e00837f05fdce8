// unmangle: demangles the names given as arguments, or every symbol-like
// word of standard input.
#pragma once

#include <cstddef>

// The whole program; gives the exit status.
int unmangle_main(int argc, char **argv);

// The filter over two descriptors, with the demangling options in force
// (parameters, ANSI, verbose as the command line left them) and the
// underscore stripping setting.  Gives the exit status.
int unmangle_filter(int in_fd, int out_fd, int options, bool strip_underscore);
