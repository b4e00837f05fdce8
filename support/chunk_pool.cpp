#include "support/chunk_pool.h"

#include <cstdint>
#include <cstdlib>

namespace {

unsigned char *data_of(chunk_header *chunk) {
  return reinterpret_cast<unsigned char *>(chunk) + CHUNK_POOL_HEADER;
}

uintptr_t addr(const void *p) { return reinterpret_cast<uintptr_t>(p); }

bool small_holds(const chunk_header *chunk, const void *b) {
  return addr(chunk) < addr(b) && addr(b) < addr(chunk) + chunk->size;
}

chunk_header *new_small_chunk(chunk_header *next, size_t size = CHUNK_POOL_CHUNK_SIZE) {
  auto *chunk = static_cast<chunk_header *>(std::malloc(size));
  if (chunk) {
    chunk->next = next;
    chunk->saved_current = nullptr;
    chunk->size = size;
  }
  return chunk;
}

void start_small(chunk_pool *pool, chunk_header *chunk) {
  pool->chunks = chunk;
  pool->small = chunk;
  pool->current = data_of(chunk);
  pool->space_left = chunk->size - CHUNK_POOL_HEADER;
}

}  // namespace

chunk_pool *chunk_pool_create() { return chunk_pool_create_sized(CHUNK_POOL_CHUNK_SIZE); }

chunk_pool *chunk_pool_create_sized(size_t first) {
  first = (first + CHUNK_POOL_ALIGN - 1) & ~(CHUNK_POOL_ALIGN - 1);
  if (first < CHUNK_POOL_HEADER + CHUNK_POOL_ALIGN)
    first = CHUNK_POOL_HEADER + CHUNK_POOL_ALIGN;
  if (first > CHUNK_POOL_CHUNK_SIZE)
    first = CHUNK_POOL_CHUNK_SIZE;
  auto *pool = static_cast<chunk_pool *>(std::malloc(sizeof(chunk_pool)));
  chunk_header *chunk = new_small_chunk(nullptr, first);
  if (!pool || !chunk) {
    std::free(pool);
    std::free(chunk);
    return nullptr;
  }
  start_small(pool, chunk);
  return pool;
}

void *chunk_pool_alloc(chunk_pool *pool, size_t n) {
  if (n == 0)
    n = 1;
  if (n > SIZE_MAX - CHUNK_POOL_HEADER - CHUNK_POOL_ALIGN)
    return nullptr;
  n = (n + CHUNK_POOL_ALIGN - 1) & ~(CHUNK_POOL_ALIGN - 1);
  if (n > pool->space_left) {
    if (n >= CHUNK_POOL_LARGE) {
      // A block of its own; the rest of the small chunk stays in use.
      auto *block = static_cast<chunk_header *>(std::malloc(n + CHUNK_POOL_HEADER));
      if (!block)
        return nullptr;
      block->next = pool->chunks;
      block->saved_current = pool->current;
      block->size = 0;
      pool->chunks = block;
      return data_of(block);
    }
    chunk_header *chunk = new_small_chunk(pool->chunks);
    if (!chunk)
      return nullptr;
    start_small(pool, chunk);
  }
  void *block = pool->current;
  pool->current += n;
  pool->space_left -= n;
  return block;
}

void chunk_pool_destroy(chunk_pool *pool) {
  for (chunk_header *chunk = pool->chunks; chunk;) {
    chunk_header *next = chunk->next;
    std::free(chunk);
    chunk = next;
  }
  std::free(pool);
}

void chunk_pool_release_from(chunk_pool *pool, void *block) {
  auto *b = static_cast<unsigned char *>(block);
  // The usual case, a mark in the newest small chunk: the large blocks made
  // after it are the newest entries (their saved position lies past it), so
  // the walk stops at the first older one instead of passing every large
  // block kept since the chunk began.
  chunk_header *newest = pool->small;
  if (small_holds(newest, b) && addr(b) < addr(pool->current)) {
    chunk_header *chunk = pool->chunks;
    while (chunk != newest && addr(chunk->saved_current) > addr(b)) {
      chunk_header *next = chunk->next;
      std::free(chunk);
      chunk = next;
    }
    pool->chunks = chunk;
    pool->current = b;
    pool->space_left = addr(newest) + newest->size - addr(b);
    return;
  }
  // Find the chunk holding b, remembering the oldest small chunk passed on
  // the way: everything from the newest chunk down to it came after b.
  chunk_header *remembered = nullptr;
  chunk_header *holder = pool->chunks;
  for (; holder; holder = holder->next) {
    if (holder->saved_current ? b == data_of(holder) : small_holds(holder, b))
      break;
    if (!holder->saved_current)
      remembered = holder;
  }
  if (!holder)
    std::abort();

  if (holder->saved_current) {
    // b is a large block: free it and everything newer, and resume small
    // allocation where it stood when the block was made.
    unsigned char *resume = holder->saved_current;
    chunk_header *older = holder->next;
    for (chunk_header *chunk = pool->chunks; chunk != older;) {
      chunk_header *next = chunk->next;
      std::free(chunk);
      chunk = next;
    }
    pool->chunks = older;
    chunk_header *small = older;
    while (small->saved_current)
      small = small->next;
    pool->small = small;
    pool->current = resume;
    pool->space_left = addr(small) + small->size - addr(resume);
    return;
  }

  // b lies in a small chunk: newer small chunks go entirely; large blocks
  // made from this chunk go only when they were made after b.
  chunk_header *chunk = pool->chunks;
  if (remembered) {
    chunk_header *stop = remembered->next;
    while (chunk != stop) {
      chunk_header *next = chunk->next;
      std::free(chunk);
      chunk = next;
    }
  }
  chunk_header **link = &pool->chunks;
  *link = chunk;
  while (chunk != holder) {
    chunk_header *next = chunk->next;
    if (addr(chunk->saved_current) > addr(b)) {
      std::free(chunk);
      *link = next;
    } else {
      link = &chunk->next;
    }
    chunk = next;
  }
  pool->small = holder;
  pool->current = b;
  pool->space_left = addr(holder) + holder->size - addr(b);
}
