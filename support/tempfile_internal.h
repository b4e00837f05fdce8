// Seam for tests: the open() behind make_unique_file, so that a test can
// count the names tried.
#pragma once

#include <sys/types.h>

using unique_open_fn = int (*)(const char *path, int flags, mode_t mode);
// Null restores open().
void tempfile_set_open(unique_open_fn fn);
