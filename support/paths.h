// Path names: last component, current directory, canonical names, splitting
// and translating configured directories for a kit that was moved.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

// Points just after the last '/' of path, or at path when it has none.
const char *last_path_component(const char *path);

// The absolute current directory, found once and cached (the PWD text itself
// when it names the same directory).  Null with errno set when it cannot be
// found, now and on every later call.
const char *current_directory();

// New text (free()) with path resolved by realpath, or a copy of path when
// that fails; null when memory is short.
char *canonical_path(const char *path);

// New NUL-terminated copy (free()) of the first len bytes; null when memory
// is short.
char *save_string(const char *text, size_t len);

// Splits path into components, each keeping the run of '/' that follows it:
// "/usr//lib/x" gives "/", "usr//", "lib/", "x".  Null-terminated array;
// *count gets the number of components when count is given.  Null for the
// empty path or when memory is short.  Free with free_split_directories.
char **split_directories(const char *path, int *count);
void free_split_directories(char **dirs);

// Translates target_dir, configured relative to bin_dir, into a directory
// relative to where the running program (progname, argv[0]) really is:
// ("/home/u/kit/bin/vork", "/opt/nios2/bin", "/opt/nios2/lib") gives
// "/home/u/kit/bin/../lib".  Null when the program is where it was
// configured to be, when the two directories share no leading component, or
// when memory is short.  Free the result with free().
char *relocate_prefix(const char *progname, const char *bin_dir, const char *target_dir);

// A file name as make reads it in a rule or a variable: '$' doubled, '#' and
// a blank escaped with a backslash, and the backslashes before a blank
// doubled.
std::string make_quoted(std::string_view name);

// Removes a failed output: an output still in progress (named_output.h) is
// dropped, and name is removed when it is a regular file itself.  A device,
// a pipe or a link named as output stays, and so does a file the run reads,
// one the user may not write, and one whose output failed to open or be
// written (named_output_write_failed: the old file was never touched).  The result of unlink, or 0 when nothing
// was removed.
int remove_failed_output(const char *name);
