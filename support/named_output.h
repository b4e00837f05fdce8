// Writing a file the user named as output, the same way in every program.
//
// A regular file (links followed) with owner-write and one link, in a
// directory the program can write, is
// written as a temporary beside it and renamed over it when finished, so
// that a failure leaves the old file whole; a new file there is made the
// same way.  A FIFO, and a file the program may write in a directory it may
// not, or one that is read-only or has other names, get their bytes from a
// temporary at the end (writers seek; an input
// rewritten in place is read whole first): the temporary is beside the file
// when its folder can be written, else in the temporary folder, and a file
// gets room for the new bytes before the first of them goes in, so that a
// full disk leaves its old bytes whole.  A file the rename may not replace
// (another user's in a sticky folder) is written the same way.  A write
// error or a full temporary folder never costs the old file; temporaries go
// at exit and when a signal ends the program.  A device is opened and written
// itself.  Nothing named is unlinked, renamed over or given new modes: a
// replaced file keeps its mode; a new one gets 0666 (0777 for executables)
// less the umask.
//
// The outputs in progress are known by the name they were opened with.
#pragma once

#include <sys/stat.h>

#include <cstdio>
#include <string>

// Copies what is left of in to out, each read written whole.  False with
// errno of the failed read or write (ENOSPC for a write of nothing).
bool copy_descriptor(int in, int out);

// True when both names stat (links followed) to the same device and inode.
bool same_file(const char *a, const char *b);

// Every program's words for an output that is one of its inputs (by name, a
// link or a hard link), said before anything is opened for writing.
std::string output_is_input_text(const char *output, const char *input);

// Notes a file the run reads: an output that is that file is refused (EBUSY),
// at its open or, for a file read later, when it is put in place.  Two
// outputs of one run naming one file are refused the same way.
void named_output_note_input(const char *name);

// Whether st is a file the run reads, noted as above.
bool named_output_is_input(const struct stat &st);
bool named_output_is_input(const char *name);

// The directory entry a name is: its folder's real path and its last part
// (two names of one file are two entries).
std::string directory_entry(const std::string &name);

// Whether two output names are one file (links followed; a name not made
// yet is its full path).  For outputs of one run that are not open together.
bool named_outputs_one_file(const char *a, const char *b);

// Opens name for writing (flags: O_WRONLY or O_RDWR).  The descriptor, or -1
// with errno set.
int named_output_open(const char *name, int flags);

// The path that receives the bytes of an open output (its temporary, or the
// name itself); name itself when it is not open.
const char *named_output_path(const char *name);

// Puts a finished output in place: renames its temporary over the file it
// replaces, with that file's mode (a new file's executable adds the execute
// bits the umask allows); a file the rename may not replace (another user's
// in a sticky folder) that the program may write is written itself.  0, or -1
// with errno set (the temporary is then removed and the old file is whole).
int named_output_commit(const char *name, bool executable);
// As above, a new file getting new_mode less the umask.
int named_output_commit_new_mode(const char *name, mode_t new_mode);

// Drops an unfinished output: its temporary is removed.  True when the name
// was an output in progress.
bool named_output_discard(const char *name);

// Drops an output whose writing failed (a write, flush or close error): as
// discarding, and the file it was to replace then stays whatever the program
// does with its failed output.
void named_output_abandon(const char *name);

// A write into the open output name failed (errno err): it is never put in
// place (its commit fails with err), and its old file stays.
void named_output_write_error(const char *name, int err);

// Whether an output of this name failed to open or be written (and so its
// old file, if any, is the user's as it was).
bool named_output_write_failed(const char *name);

// Whether this run put an output of this name in place (its last commit
// succeeded): a file it never replaced is the user's, as it was.
bool named_output_put_in_place(const char *name);

// Closes fd and then commits (keep) or discards name.  0, or -1 with errno of
// the failed close or rename.
int named_output_close(int fd, const char *name, bool keep, bool executable = false);
int named_output_close_new_mode(int fd, const char *name, bool keep, mode_t new_mode);

// Writes the bytes of the file from into the output name, the whole way
// through the named-output path.  0, or -1 with errno set.
int copy_to_named_output(const char *from, const char *name);

// stdio over named_output_open: a stream opened "w", and its end, which
// flushes, checks the stream's error indicator, closes, and commits (keep)
// or discards.  0, or -1 with errno set (EIO for a write error stdio had
// met without errno).
FILE *named_output_fopen(const char *name);
int named_output_fclose(FILE *stream, const char *name, bool keep);
