// A pool of small blocks carved from large chunks with a pointer bump.
// Nothing is freed one by one: the whole pool goes at once, or everything
// allocated since a given block goes back in one step.
#pragma once

#include <cstddef>

struct chunk_header {
  chunk_header *next;             // chunk allocated before this one
  unsigned char *saved_current;   // null for a small chunk; for a large
                                  // block, the pool's current when it was made
  size_t size;                    // a small chunk's bytes, header included
};

struct chunk_pool {
  unsigned char *current;   // next free byte of the newest small chunk
  size_t space_left;        // bytes left in it after current
  chunk_header *chunks;     // newest chunk, small or large
  chunk_header *small;      // newest small chunk
};

// Every block is aligned to CHUNK_POOL_ALIGN, the strictest alignment of the
// records kept in pools (pointers, 64-bit file positions).
inline constexpr size_t CHUNK_POOL_ALIGN = 8;
inline constexpr size_t CHUNK_POOL_HEADER = sizeof(chunk_header);
inline constexpr size_t CHUNK_POOL_CHUNK_SIZE = 4064;   // header included
inline constexpr size_t CHUNK_POOL_LARGE = 512;         // own block from here on
static_assert(CHUNK_POOL_HEADER % CHUNK_POOL_ALIGN == 0);

// Null when memory is short.
chunk_pool *chunk_pool_create();
// A pool whose first small chunk takes `first` bytes, header included (at
// most CHUNK_POOL_CHUNK_SIZE), for pools that usually stay small; the
// chunks after it are of the usual size.
chunk_pool *chunk_pool_create_sized(size_t first);
// An aligned block of at least size bytes (0 counts as 1), not zeroed; null
// when memory is short, with the pool unchanged.
void *chunk_pool_alloc(chunk_pool *pool, size_t size);
void chunk_pool_destroy(chunk_pool *pool);
// Frees `block` (from chunk_pool_alloc on this pool) and every block
// allocated after it.  A foreign pointer aborts.
void chunk_pool_release_from(chunk_pool *pool, void *block);

// The inline fast path: a bump in the current chunk, else chunk_pool_alloc.
inline void *chunk_pool_alloc_fast(chunk_pool *pool, size_t size) {
  if (size == 0)
    size = 1;
  if (size <= pool->space_left) {
    size_t rounded = (size + CHUNK_POOL_ALIGN - 1) & ~(CHUNK_POOL_ALIGN - 1);
    if (rounded <= pool->space_left) {
      void *block = pool->current;
      pool->current += rounded;
      pool->space_left -= rounded;
      return block;
    }
  }
  return chunk_pool_alloc(pool, size);
}
