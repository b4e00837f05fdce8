#include "support/chunk_pool.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

namespace {

constexpr size_t A = CHUNK_POOL_ALIGN;
constexpr size_t H = CHUNK_POOL_HEADER;
constexpr size_t USABLE = CHUNK_POOL_CHUNK_SIZE - H;

uintptr_t at(const void *p) { return reinterpret_cast<uintptr_t>(p); }

size_t chunk_count(const chunk_pool *pool) {
  size_t n = 0;
  for (const chunk_header *c = pool->chunks; c; c = c->next)
    n++;
  return n;
}

struct pool_guard {
  chunk_pool *pool = chunk_pool_create();
  ~pool_guard() { chunk_pool_destroy(pool); }
};

TEST(ChunkPool, AlignmentAndHeaderFitTheHost) {
  EXPECT_EQ(A, 8u);
  EXPECT_EQ(H, sizeof(chunk_header));
  EXPECT_EQ(H % A, 0u);
  EXPECT_GE(A, alignof(void *));
  EXPECT_GE(A, alignof(uint64_t));
}

TEST(ChunkPool, RequestsAreRoundedToTheAlignmentUnit) {
  struct row {
    size_t size, takes;
  };
  const row rows[] = {{0, 8}, {1, 8}, {4, 8}, {7, 8}, {8, 8}, {9, 16}, {17, 24}, {600, 600}};
  for (const row &r : rows) {
    pool_guard g;
    unsigned char *first = static_cast<unsigned char *>(chunk_pool_alloc(g.pool, r.size));
    EXPECT_EQ(at(first) % A, 0u);
    EXPECT_EQ(g.pool->space_left, USABLE - r.takes) << "size " << r.size;
    EXPECT_EQ(chunk_pool_alloc_fast(g.pool, r.size), first + r.takes) << "size " << r.size;
    EXPECT_EQ(chunk_count(g.pool), 1u);
  }
}

TEST(ChunkPool, FreshPoolServesExactlyOneChunkOfSmallRequests) {
  pool_guard g;
  chunk_header *first_chunk = g.pool->chunks;
  unsigned char *expect = static_cast<unsigned char *>(chunk_pool_alloc(g.pool, A));
  for (size_t served = A; served < USABLE; served += A) {
    expect += A;
    ASSERT_EQ(chunk_pool_alloc_fast(g.pool, A), expect);
  }
  EXPECT_EQ(g.pool->space_left, 0u);
  EXPECT_EQ(g.pool->chunks, first_chunk);
  void *next = chunk_pool_alloc(g.pool, 1);
  EXPECT_EQ(chunk_count(g.pool), 2u);
  EXPECT_EQ(at(next), at(g.pool->chunks) + H);
}

// Fills the first chunk until `left` bytes remain.
void leave(chunk_pool *pool, size_t left) {
  chunk_pool_alloc(pool, USABLE - left);
  ASSERT_EQ(pool->space_left, left);
}

TEST(ChunkPool, LargeRequestsGetBlocksOfTheirOwn) {
  pool_guard g;
  leave(g.pool, 400);
  unsigned char *current = g.pool->current;
  // 505 rounds to 512: a block of its own, the chunk stays in use.
  void *big = chunk_pool_alloc(g.pool, 505);
  EXPECT_EQ(at(big), at(g.pool->chunks) + H);
  EXPECT_EQ(g.pool->chunks->saved_current, current);
  EXPECT_EQ(at(big) % A, 0u);
  EXPECT_EQ(chunk_pool_alloc(g.pool, 8), current);
  EXPECT_EQ(chunk_count(g.pool), 2u);
}

TEST(ChunkPool, LargestSmallRequestOpensANewChunk) {
  pool_guard g;
  leave(g.pool, 496);
  void *p = chunk_pool_alloc(g.pool, 504);  // below 512 once rounded
  EXPECT_EQ(chunk_count(g.pool), 2u);
  EXPECT_EQ(g.pool->chunks->saved_current, nullptr);
  EXPECT_EQ(at(p), at(g.pool->chunks) + H);
  EXPECT_EQ(g.pool->space_left, USABLE - 504);
}

TEST(ChunkPool, ReleasingFromTheFirstBlockLeavesOneEmptyChunk) {
  pool_guard g;
  void *first = chunk_pool_alloc(g.pool, 24);
  for (int i = 0; i < 100; i++)
    chunk_pool_alloc(g.pool, i % 3 ? 100 : 700);
  ASSERT_GT(chunk_count(g.pool), 3u);
  chunk_pool_release_from(g.pool, first);
  EXPECT_EQ(chunk_count(g.pool), 1u);
  EXPECT_EQ(g.pool->space_left, USABLE);
  EXPECT_EQ(chunk_pool_alloc(g.pool, 8), first);
}

TEST(ChunkPool, ReleasingFromASmallBlockKeepsOlderLargeBlocks) {
  pool_guard g;
  leave(g.pool, 200);
  chunk_header *first_chunk = g.pool->chunks;
  void *older_large = chunk_pool_alloc(g.pool, 1000);
  chunk_header *older_large_header = g.pool->chunks;
  void *b = chunk_pool_alloc(g.pool, 16);
  chunk_pool_alloc(g.pool, 2000);  // newer large block, made from this chunk
  chunk_pool_alloc(g.pool, 300);   // newer small chunk
  chunk_pool_alloc(g.pool, 3800);  // large block made from the newer chunk
  ASSERT_EQ(chunk_count(g.pool), 5u);
  chunk_pool_release_from(g.pool, b);
  EXPECT_EQ(chunk_count(g.pool), 2u);
  EXPECT_EQ(g.pool->chunks, older_large_header);
  EXPECT_EQ(g.pool->chunks->next, first_chunk);
  EXPECT_EQ(g.pool->current, b);
  EXPECT_EQ(g.pool->space_left, 200u);
  EXPECT_EQ(chunk_pool_alloc(g.pool, 16), b);
  static_cast<unsigned char *>(older_large)[999] = 1;  // still ours
}

TEST(ChunkPool, MarksReleasedOverManyKeptLargeBlocksKeepThemAll) {
  // A reader's pattern: large records kept for good, each made between a
  // mark and its release in the same small chunk (too full to hold them).
  pool_guard g;
  leave(g.pool, 200);
  chunk_header *first_chunk = g.pool->chunks;
  std::vector<unsigned char *> kept;
  for (int i = 0; i < 2000; i++) {
    kept.push_back(static_cast<unsigned char *>(chunk_pool_alloc(g.pool, 600)));
    void *mark = chunk_pool_alloc(g.pool, 1);
    chunk_pool_alloc(g.pool, 40);
    chunk_pool_alloc(g.pool, 900);  // made after the mark: released with it
    chunk_pool_release_from(g.pool, mark);
    ASSERT_EQ(g.pool->current, mark);
  }
  EXPECT_EQ(chunk_count(g.pool), kept.size() + 1);
  EXPECT_EQ(g.pool->space_left, 200u);
  chunk_header *c = g.pool->chunks;
  for (size_t i = kept.size(); i-- > 0; c = c->next) {
    ASSERT_EQ(at(c) + H, at(kept[i]));
    kept[i][599] = 1;  // still ours
  }
  EXPECT_EQ(c, first_chunk);
}

TEST(ChunkPool, ReleasingFromALargeBlockResumesWhereItWasMade) {
  pool_guard g;
  leave(g.pool, 304);
  chunk_header *first_chunk = g.pool->chunks;
  unsigned char *saved = g.pool->current;
  void *large = chunk_pool_alloc(g.pool, 800);
  ASSERT_EQ(g.pool->chunks->saved_current, saved);
  for (int i = 0; i < 60; i++)
    chunk_pool_alloc(g.pool, 200);  // opens more chunks
  chunk_pool_alloc(g.pool, 900);
  ASSERT_GT(chunk_count(g.pool), 3u);
  chunk_pool_release_from(g.pool, large);
  EXPECT_EQ(chunk_count(g.pool), 1u);
  EXPECT_EQ(g.pool->chunks, first_chunk);
  EXPECT_EQ(g.pool->current, saved);
  EXPECT_EQ(g.pool->space_left, 304u);
  EXPECT_EQ(chunk_pool_alloc(g.pool, 8), saved);
}

TEST(ChunkPool, ReleasingFromALargeBlockSkipsOlderLargeBlocksToFindItsChunk) {
  pool_guard g;
  leave(g.pool, 32);
  chunk_header *first_chunk = g.pool->chunks;
  chunk_pool_alloc(g.pool, 600);
  chunk_header *kept = g.pool->chunks;
  unsigned char *saved = g.pool->current;
  void *second = chunk_pool_alloc(g.pool, 700);
  chunk_pool_alloc(g.pool, 64);  // new small chunk
  chunk_pool_release_from(g.pool, second);
  EXPECT_EQ(g.pool->chunks, kept);
  EXPECT_EQ(kept->next, first_chunk);
  EXPECT_EQ(g.pool->current, saved);
  EXPECT_EQ(g.pool->space_left, 32u);
}

// A pool begun with a small chunk: the chunk is as large as asked, the
// chunks after it are of the usual size, and releases find the small one's
// end (from a block in it, from a later chunk, from a large block).
TEST(ChunkPool, ASmallFirstChunkIsUsedToItsEndAndReleasedBackTo) {
  constexpr size_t FIRST = 128, FIRST_USABLE = FIRST - H;
  chunk_pool *pool = chunk_pool_create_sized(FIRST);
  ASSERT_NE(pool, nullptr);
  chunk_header *first_chunk = pool->chunks;
  EXPECT_EQ(pool->space_left, FIRST_USABLE);
  void *a = chunk_pool_alloc(pool, 64);
  EXPECT_EQ(at(a), at(first_chunk) + H);
  void *b = chunk_pool_alloc(pool, 40);  // just fits
  EXPECT_EQ(at(b), at(a) + 64);
  EXPECT_EQ(pool->space_left, 0u);
  void *c = chunk_pool_alloc(pool, 8);  // a usual chunk
  EXPECT_EQ(chunk_count(pool), 2u);
  EXPECT_EQ(pool->space_left, USABLE - 8);
  void *large = chunk_pool_alloc(pool, 5000);
  EXPECT_EQ(chunk_count(pool), 3u);
  chunk_pool_release_from(pool, large);
  EXPECT_EQ(pool->current, static_cast<unsigned char *>(c) + 8);
  EXPECT_EQ(pool->space_left, USABLE - 8);
  chunk_pool_release_from(pool, b);  // from a block of the small chunk
  EXPECT_EQ(chunk_count(pool), 1u);
  EXPECT_EQ(pool->space_left, FIRST_USABLE - 64);
  EXPECT_EQ(chunk_pool_alloc(pool, 24), b);
  chunk_pool_release_from(pool, a);  // the fast path, inside the newest chunk
  EXPECT_EQ(pool->space_left, FIRST_USABLE);
  chunk_pool_destroy(pool);

  // Sizes past the usual chunk, or below one aligned block, are brought in.
  pool = chunk_pool_create_sized(10 * CHUNK_POOL_CHUNK_SIZE);
  EXPECT_EQ(pool->space_left, USABLE);
  chunk_pool_destroy(pool);
  pool = chunk_pool_create_sized(0);
  EXPECT_EQ(pool->space_left, A);
  chunk_pool_destroy(pool);
}

TEST(ChunkPool, EveryBlockIsAligned) {
  pool_guard g;
  for (size_t i = 0; i < 2000; i++) {
    size_t size = (i * 37) % 1100;
    auto *p = static_cast<unsigned char *>(chunk_pool_alloc_fast(g.pool, size));
    ASSERT_EQ(at(p) % A, 0u) << "size " << size;
    if (size)
      p[size - 1] = 0;  // the whole block is ours (ASan checks large ones)
  }
}

TEST(ChunkPool, ImpossibleRequestLeavesThePoolAsItWas) {
  pool_guard g;
  chunk_pool_alloc(g.pool, 8);
  chunk_pool before = *g.pool;
  EXPECT_EQ(chunk_pool_alloc(g.pool, SIZE_MAX), nullptr);
  EXPECT_EQ(chunk_pool_alloc(g.pool, SIZE_MAX - 8), nullptr);
  EXPECT_EQ(g.pool->current, before.current);
  EXPECT_EQ(g.pool->space_left, before.space_left);
  EXPECT_EQ(g.pool->chunks, before.chunks);
}

TEST(ChunkPoolDeathTest, ForeignPointerAborts) {
  pool_guard a, b;
  void *mine = chunk_pool_alloc(a.pool, 8);
  leave(b.pool, 96);
  void *large = chunk_pool_alloc(b.pool, 1000);
  ASSERT_EQ(at(large), at(b.pool->chunks) + H);
  chunk_pool_alloc(b.pool, 8);
  EXPECT_DEATH(chunk_pool_release_from(b.pool, mine), "");
  // Inside a large block but not its start.
  EXPECT_DEATH(chunk_pool_release_from(b.pool, static_cast<char *>(large) + 8), "");
}

}  // namespace
