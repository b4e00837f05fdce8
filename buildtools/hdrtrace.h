// hdrtrace: writes make.dep, the make dependencies of C sources found through
// their #include "..." lines.  The path helpers are shared with the tests.
#pragma once

#include <cstddef>
#include <string>

// Turns every backslash into '/' in place; returns the text after the last
// ':' (a drive letter), or the whole text.
char *mapDelimiters(char *text);

// "x.c" and "x.cpp" become "x$(BLD_OBJ)"; any other name is returned as is.
std::string mapExtension(const std::string &path);

// The text after the last '/', else after the last '\\', else the whole path.
// A path that is only a separator gives the separator; a path ending in one
// gives "".  Points into path.
const char *kplGetBaseName(const char *path);

// The directory part of path into buffer: "a/b/c" -> "a/b", "/a" -> "/",
// "/" -> ".", "abc" -> "".  Returns 0, or -1 with buffer untouched when the
// result and its terminator do not fit in size bytes.
int kplGetDirName(char *buffer, size_t size, const char *path);

// qsort comparison of two char* paths.
int depSort(const void *a, const void *b);

// The whole program; returns the exit status.
int hdrtrace_main(int argc, char **argv);
