// Temporary directory and safely created temporary files.
#pragma once

// The temporary directory, chosen once per process from TMPDIR, TMP, TEMP,
// /tmp, /var/tmp, /usr/tmp (the first with read, write and search access),
// else "."; always ends in '/'.
const char *temp_dir_name();

// Creates an empty file named <tempdir>cc<6 letters><suffix> with mode 0600
// and returns its name (free it and remove the file).  A null suffix counts
// as "".  When no file can be made the program ends with a message and
// status 1, so the caller never gets a name without a file.
char *make_temp_file(const char *suffix);

// Replaces the six X's that end just before the last suffix_len characters
// of tmpl with letters and opens the name with O_CREAT|O_EXCL, mode 0600.
// Returns the descriptor, or -1: tmpl unchanged when it lacks the X's, its
// first byte NUL when every name was tried.
int make_unique_file(char *tmpl, int suffix_len);

// Temporaries a signal must not leave behind: a noted name (a file, or a
// folder emptied of noted files) is removed when a signal that may be caught
// ends the program (SIGPIPE, SIGTERM, SIGXFSZ, ...; one the program ignores stays
// ignored; a handler of the program's own is kept).  Forget a name once it
// is renamed, removed or handed to the user.
void note_temporary(const char *name);
void forget_temporary(const char *name);
// For a handler of the program's own: removes the noted temporaries and ends
// the program by sig.  Safe in a signal handler.
[[noreturn]] void end_by_signal(int sig);
