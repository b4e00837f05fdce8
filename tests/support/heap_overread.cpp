// Reads one byte past a heap block and otherwise succeeds.  Registered as
// expected to fail in the sanitizer build: it passes there only when
// AddressSanitizer really instruments the code and stops the read.
#include <cstdio>
#include <cstdlib>

int main() {
  volatile size_t size = 16;
  char *block = static_cast<char *>(std::malloc(size));
  for (size_t i = 0; i < size; i++)
    block[i] = static_cast<char>(i);
  volatile char past = block[size];
  std::printf("read %d past the block unnoticed\n", past);
  std::free(block);
  return 0;
}
