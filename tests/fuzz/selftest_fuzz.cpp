// A fuzz target that fails on purpose, for the runner's own tests: an input
// whose FNV-1a hash is that of "FAULT" overflows a signed int.  A hash, not
// a comparison, so that the fuzzer cannot learn the input from what it sees
// compared: only a seed or a regression input reaches the fault.
#include <climits>
#include <cstddef>
#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  uint32_t h = 2166136261u;
  for (size_t i = 0; i < size; i++) h = (h ^ data[i]) * 16777619u;
  if (h == 0x51bc8d1fu) {
    volatile int n = INT_MAX;
    n = n + 1;
  }
  return 0;
}
