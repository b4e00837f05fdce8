// Putting a finished temporary file in place of the file it replaces while
// keeping that file's identity (links, mode, owner) where possible.
#pragma once

#include <sys/stat.h>

// Gives `path` the access and modification times of `saved`; a failure is
// reported and otherwise ignored.
void restore_file_times(const char *path, const struct stat *saved);

// Copies the bytes of `from` over `to` (created with mode 0777 before the
// umask, else truncated).  0, or -1 with errno of the failed step.
int copy_file_bytes(const char *from, const char *to);

// Replaces `to` by `from`: a rename when that loses nothing, else a byte copy
// over `to` so that its links and mode survive.  `from` is gone afterwards.
// The old contents of `to` are never lost: a failed copy puts them back (or
// leaves them in a named file beside it).  0 on success.
int safe_rename_file(const char *from, const char *to, bool preserve_dates);
