// Standard output checked when the program ends, so that output lost to a
// full disk or a bad descriptor is never reported as success.
#pragma once

// Only the C headers: the Windows build of the usbbench stand-ins has no
// C++ library.
#include <errno.h>
#include <stdio.h>

// From the call on, a program that ends by returning from main or by exit()
// flushes standard output first; when a write to it failed,
// "<name>: error writing standard output: <error text>" goes to standard
// error and an exit status of 0 becomes 1 (a failing status is kept).  A
// write to a pipe nobody reads still ends the program by SIGPIPE.  The name
// is kept by pointer; a second call only changes it.
void check_stdout_at_exit(const char *name);

// The first failed write's errno, once the stream has forgotten it (0: none).
// Kept in the header, with the functions below, so that code built apart
// from the support library (the fuzz targets, the Windows stand-ins) needs
// nothing more.
inline int &stdout_first_error() {
  static int error = 0;
  return error;
}

// A write to descriptor 1 made past stdio failed with errnum: the end
// reports it (the first such error counts).
inline void note_stdout_error(int errnum) {
  if (!stdout_first_error())
    stdout_first_error() = errnum;
}

// A fault the run met and went past (a failed library assertion): from
// then on an exit status of 0 becomes 1 at the end, as for a failed write
// to standard output, so that the output made is never taken for sound.
inline int &run_failed_flag() {
  static int failed = 0;
  return failed;
}

inline void fail_run_at_exit() { run_failed_flag() = 1; }

// fflush(stdout) for the middle of a run (before a message on standard
// error, before starting a child): fflush's result, errno left as it was
// (the message may be about it).  The stream forgets why a flush failed, so
// the error is kept for the message at the end.
inline int flush_stdout() {
  int saved = errno;
  errno = 0;
  int result = fflush(stdout);
  if (result != 0)
    note_stdout_error(errno ? errno : EIO);
  errno = saved;
  return result;
}

// fflush(stream), through flush_stdout when the stream is standard output.
inline int flush_stream(FILE *stream) {
  return stream == stdout ? flush_stdout() : fflush(stream);
}
