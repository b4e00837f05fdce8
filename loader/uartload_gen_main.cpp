// Writes the uartload executable: uartload_gen OUTPUT
#include "loader/uartload.h"

#include <cstdio>

// Exits 2 unless exactly one path is given, 1 when the write fails with its reason printed, else
// 0.
int main(int argc, char **argv)
{
  if (argc != 2) {
    fprintf(stderr, "usage: %s OUTPUT\n", argc > 0 ? argv[0] : "uartload_gen");
    return 2;
  }
  std::string error;
  if (!uartload_write(argv[1], error)) {
    fprintf(stderr, "%s: %s\n", argv[0], error.c_str());
    return 1;
  }
  return 0;
}
