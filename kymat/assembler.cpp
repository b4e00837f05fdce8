#include "kymat/assembler.h"

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <memory>
#include <sys/mman.h>

#include "kymat/messages.h"
#include "support/alloc.h"

namespace kymat {

options opts;
const char* program_name = "kymat";

namespace {
// The notes arena: blocks that live until the program ends.
std::deque<std::unique_ptr<char[]>> blocks;
char* block_next = nullptr;
size_t block_room = 0;
constexpr size_t block_size = 64 * 1024;
}  // namespace

void as_exit(int status) { exit_with_cleanup(status); }

void as_register_exit_handler(void (*handler)()) { register_exit_handler(handler); }

void as_out_of_memory(size_t size) { report_out_of_memory(size); }

#if defined(__SANITIZE_ADDRESS__)
#define KYMAT_POOL_CHECKED 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define KYMAT_POOL_CHECKED 1
#endif
#endif

namespace {
// Arena blocks are carved from 2 MiB-aligned chunks.  A chunk's first bytes
// count its live blocks: the block's address finds its chunk, and the chunk
// goes back to the system when its last block does.
constexpr size_t pool_chunk = size_t{2} << 20;
constexpr size_t pool_header = 64;
static_assert(arena_pool_block <= pool_chunk - pool_header);

[[maybe_unused]] size_t& chunk_live(char* chunk) { return *reinterpret_cast<size_t*>(chunk); }

// A chunk of its own mapping, aligned by trimming a mapping twice its size.
[[maybe_unused]] char* map_chunk() {
  void* m = mmap(nullptr, 2 * pool_chunk, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (m == MAP_FAILED) as_out_of_memory(pool_chunk);
  uintptr_t start = reinterpret_cast<uintptr_t>(m);
  uintptr_t aligned = (start + pool_chunk - 1) & ~(pool_chunk - 1);
  if (aligned > start) munmap(m, aligned - start);
  size_t tail = start + 2 * pool_chunk - (aligned + pool_chunk);
  if (tail) munmap(reinterpret_cast<void*>(aligned + pool_chunk), tail);
  char* chunk = reinterpret_cast<char*>(aligned);
#ifdef MADV_HUGEPAGE
  // Only a hint: without huge pages the chunk is ordinary memory.
  madvise(chunk, pool_chunk, MADV_HUGEPAGE);
#endif
  return chunk;
}
}  // namespace

arena_pool arena_shared_pool;

void* arena_block_alloc(arena_pool& pool, size_t bytes) {
#ifdef KYMAT_POOL_CHECKED
  // The sanitizers see each block's bounds only when malloc makes it.
  (void)pool;
  return ::operator new(bytes);
#else
  asm_assert(bytes <= arena_pool_block);
  bytes = (bytes + 15) & ~size_t{15};
  if (!pool.current || pool.used + bytes > pool_chunk) {
    char* chunk = map_chunk();
    chunk_live(chunk) = 0;
    pool.current = chunk;
    pool.used = pool_header;
  }
  char* p = pool.current + pool.used;
  pool.used += bytes;
  chunk_live(pool.current)++;
  return p;
#endif
}

void arena_block_free(arena_pool& pool, void* block) {
#ifdef KYMAT_POOL_CHECKED
  (void)pool;
  ::operator delete(block);
#else
  char* chunk = reinterpret_cast<char*>(reinterpret_cast<uintptr_t>(block) & ~(pool_chunk - 1));
  if (--chunk_live(chunk) != 0) return;
  if (chunk == pool.current) {
    pool.used = pool_header;  // emptied: carve it again from the start
  } else {
    munmap(chunk, pool_chunk);
  }
#endif
}

namespace {

// Room for size bytes at a multiple of align (a power of two, at most 16).
char* notes_take(size_t size, size_t align) {
  size_t pad = (align - reinterpret_cast<uintptr_t>(block_next) % align) % align;
  if (size + pad > block_room) {
    size_t n = size > block_size / 4 ? size : block_size;
    blocks.emplace_back(new char[n]);
    if (size > block_size / 4) return blocks.back().get();  // its own block; the current one stays
    block_next = blocks.back().get();
    block_room = n;
    pad = 0;
  }
  char* p = block_next + pad;
  block_next = p + size;
  block_room -= size + pad;
  return p;
}

}  // namespace

void* notes_alloc(size_t size) {
  void* p = notes_take(size, 16);
  memset(p, 0, size);
  return p;
}

// Names need no alignment and are written whole: no padding, no clearing.
char* notes_copy(const char* text, size_t length) {
  char* p = notes_take(length + 1, 1);
  memcpy(p, text, length);
  p[length] = '\0';
  return p;
}

char* notes_copy(const char* text) { return notes_copy(text, strlen(text)); }

}  // namespace kymat
