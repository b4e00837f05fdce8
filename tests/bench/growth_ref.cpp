// A fixed piece of work that shows how fast the machine runs right now:
// the benchmark helper times it between the runs of a row held to an
// absolute rate, so that a machine slowed by other work (a build beside
// the tests shares its cores) is not taken for a slower program.  It does
// what the kit's tools do most: fills fresh pages with text, scans it for
// words and looks each word up in a hash table larger than the caches.
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <memory>
#include <vector>

int main()
{
  constexpr size_t text_size = size_t{12} << 20;
  // Every byte is written before it is read: no need to zero the pages.
  std::unique_ptr<char[]> text(new char[text_size]);
  uint32_t x = 2463534242u;
  for (size_t i = 0; i < text_size; i++) {
    x ^= x << 13;
    x ^= x >> 17;
    x ^= x << 5;
    char c = static_cast<char>('a' + x % 26);
    if (x % 7 == 0) c = ' ';
    if (x % 61 == 0) c = '\n';
    text[i] = c;
  }
  std::vector<uint32_t> table(size_t{1} << 22);
  const size_t mask = table.size() - 1;
  size_t words = 0, fresh = 0;
  const char *p = text.get(), *end = p + text_size;
  while (p < end) {
    const char *stop = static_cast<const char *>(std::memchr(p, ' ', static_cast<size_t>(end - p)));
    if (!stop) stop = end;
    uint32_t h = 2166136261u;
    for (const char *q = p; q < stop; q++) h = (h ^ static_cast<unsigned char>(*q)) * 16777619u;
    h |= 1;  // 0 marks an empty slot
    for (size_t slot = h & mask;; slot = (slot + 1) & mask) {
      if (table[slot] == h) break;
      if (table[slot] == 0) {
        table[slot] = h;
        fresh++;
        break;
      }
    }
    words++;
    p = stop + 1;
  }
  // Printed so that the work cannot be left out.
  std::printf("%zu words, %zu distinct\n", words, fresh);
  return 0;
}
