// The notice on the kit's terms that every program's version text carries.
// Kept in the header so that programs built apart from the support library
// (imgscope) print the same words.
#pragma once

#include <cstdio>

// Writes the two notice lines, each ended by a newline.
inline void kit_print_notice(std::FILE *out) {
  std::fputs("Copyright 2004 the ORVEL kit developers.\n"
             "This is free software without any warranty; see the kit's README for its terms.\n",
             out);
}
