// Running gzip and gunzip over a pipe, and writing file descriptors in full.
// Only the C library is used: flatedit links this file and nothing else of
// the kit.
#pragma once

#include <sys/types.h>

#include <cstddef>

// A program that reads what we write into `in` and writes its output into
// the descriptor it was given.
struct flat_child {
  pid_t pid = -1;
  int in = -1;
};

// Starts argv[0], looked up on PATH, with an argument vector (no shell):
// its standard input the read end of a new pipe, its standard output
// out_fd.  Returns 0, or the errno of the failure (a program that cannot be
// executed included); the child is then not running.
int flat_child_start(char *const argv[], int out_fd, flat_child &child);

// Closes the pipe and waits for the child: true when it exited with status 0.
bool flat_child_finish(flat_child &child);

// Writes every byte, retrying after interruptions: false with errno set on
// failure (a pipe whose reader has gone gives EPIPE: SIGPIPE is ignored).
bool flat_write_all(int fd, const void *data, size_t count);

// Reads up to count bytes, retrying after interruptions and short reads;
// the number read (short only at the end of the file), or -1 with errno set.
long flat_read_full(int fd, void *data, size_t count);

// Standard descriptors 0-2 opened on /dev/null when closed (so that no file
// or pipe of ours takes their numbers), and SIGPIPE ignored so that a
// vanished child shows as a write error.
void flat_process_setup();
