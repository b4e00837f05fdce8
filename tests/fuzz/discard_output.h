// What a fuzz target prints is not what it checks: a stream that takes every
// byte and keeps none, so that no run writes to a device of the machine.
#pragma once

#include <stdio.h>
#include <sys/types.h>

inline FILE *discard_stream() {
  static const cookie_io_functions_t take_all = {
      nullptr, [](void *, const char *, size_t n) -> ssize_t { return static_cast<ssize_t>(n); },
      nullptr, nullptr};
  return fopencookie(nullptr, "w", take_all);
}

// Standard output becomes such a stream for the rest of the run.
inline bool discard_stdout() {
  FILE *f = discard_stream();
  if (!f) return false;
  stdout = f;
  return true;
}
