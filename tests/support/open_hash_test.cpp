/*
 * Tests the pointer hash table through its public calls and by reading its counters and slots
 * directly. A test reserves a slot with ohash_find_slot and stores the element itself, because the
 * table counts the slot as used from the moment it hands it over. Keys are chosen so that their
 * start slots and probe steps can be worked out by hand. The delete callback records into one
 * vector shared by the file, so a test using it must clear it first.
 */
#include "support/open_hash.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace {

// Elements are small numbers stored as pointers k * 16; their hash is k, so
// a test decides exactly where each one lands.
void *elt(uint32_t k) { return reinterpret_cast<void *>(uintptr_t{k} * 16); }
// Undoes elt: elt(5) is address 80, and 80 / 16 gives 5 again. Key 0 would be the null pointer,
// which marks an empty slot, so the tests count keys from 1.
uint32_t key_hash(const void *e) { return static_cast<uint32_t>(reinterpret_cast<uintptr_t>(e) / 16); }
int key_eq(const void *a, const void *b) { return a == b; }

std::vector<void *> deleted;
void record_delete(void *e) { deleted.push_back(e); }

// A key already in the table comes back with its slot filled and is left alone. ASSERT_NE only
// leaves this helper on failure, so the calling test carries on.
void insert(ohash_table *t, uint32_t k) {
  void **slot = ohash_find_slot(t, elt(k), 1);
  ASSERT_NE(slot, nullptr);
  if (!*slot)
    *slot = elt(k);
}

// Owns the table for one scope. Do not copy it: both copies would hold the same pointer and delete
// it twice.
struct table {
  ohash_table *t;
  explicit table(uint32_t hint, ohash_del_fn del = nullptr) : t(ohash_create(hint, key_hash, key_eq, del)) {}
  ~table() { ohash_delete(t); }
};

TEST(Ohash, SizesArePrimesFromTheTable) {
  struct row {
    uint32_t hint, size;
  };
  // A hint that is itself a listed prime is kept (7 gives 7), while one above it moves to the next
  // entry (8 gives 13). The last two rows pin the top entry, the largest prime below 2^32.
  const row rows[] = {{0, 7}, {1, 7}, {7, 7}, {8, 13}, {14, 31}, {62, 127},
                      {4294967290u, 4294967291u}, {4294967291u, 4294967291u}};
  for (const row &r : rows)
    EXPECT_EQ(higher_prime(r.hint), r.size) << r.hint;
  table t(8);
  EXPECT_EQ(ohash_size(t.t), 13u);
  EXPECT_EQ(ohash_elements(t.t), 0u);
  // No search has run yet, so the ratio must come out as 0.0; a 0/0 would be not-a-number and
  // compare unequal.
  EXPECT_EQ(ohash_collisions(t.t), 0.0);
}

TEST(OhashDeathTest, NoPrimeBeyondTheTable) {
  EXPECT_EXIT(higher_prime(4294967292u), ::testing::KilledBySignal(SIGABRT),
              ::testing::Eq(std::string("Cannot find prime bigger than 4294967292\n")));
}

TEST(Ohash, StringHash) {
  EXPECT_EQ(ohash_string_hash(""), 0u);
  // Each byte does hash * 67 + byte - 113 modulo 2^32: 0 * 67 + 97 - 113 is -16, which wraps to
  // 4294967280.
  EXPECT_EQ(ohash_string_hash("a"), 4294967280u);
  EXPECT_EQ(ohash_string_hash("ab"), (97u - 113u) * 67u + 98u - 113u);
  EXPECT_EQ(ohash_string_hash("\xff"), 255u - 113u);  // bytes are unsigned
}

TEST(Ohash, PointerHashAndEquality) {
  EXPECT_EQ(pointer_hash(reinterpret_cast<void *>(0x80)), 0x10u);
  // The low 32 bits taken as a signed number: the shift keeps the sign.
  EXPECT_EQ(pointer_hash(reinterpret_cast<void *>(uintptr_t{0x80000000})), 0xf0000000u);
  int a, b;
  EXPECT_EQ(pointer_equal(&a, &a), 1);
  EXPECT_EQ(pointer_equal(&a, &b), 0);
}

TEST(Ohash, GrowsAtThreeQuartersBeforeProbingEvenForAPresentKey) {
  // The rule is used * 4 >= size * 3, tested before the new slot is counted. With 7 slots the
  // right side is 21, so the sixth insertion sees 5 used (20) and still fits.
  struct row {
    uint32_t live, removed;  // used slots = live + removed
    uint32_t size_after;
  };
  const row rows[] = {
      {5, 0, 7},   // 21 > 20: no growth
      {6, 0, 13},  // 21 <= 24: higher_prime(12)
      {4, 2, 13},  // deleted slots count as used; the rebuild keeps 4 live
      {3, 2, 7},   // 5 used: no growth
  };
  for (const row &r : rows) {
    SCOPED_TRACE(testing::Message() << r.live << " live, " << r.removed << " removed");
    table t(0);
    for (uint32_t k = 1; k <= r.live + r.removed; k++)
      insert(t.t, k);
    // Removes the lowest keys so that the highest stays present: with 4 live and 2 removed, keys 1
    // and 2 go and key 6 is looked up.
    for (uint32_t k = 1; k <= r.removed; k++)
      ohash_remove_elt(t.t, elt(k));
    ASSERT_EQ(t.t->size, 7u);
    ASSERT_EQ(t.t->n_elements, r.live + r.removed);
    void **slot = ohash_find_slot(t.t, elt(r.live + r.removed), 1);  // present
    ASSERT_NE(slot, nullptr);
    EXPECT_EQ(*slot, elt(r.live + r.removed));
    EXPECT_EQ(t.t->size, r.size_after);
    EXPECT_EQ(ohash_elements(t.t), r.live);
    // A rebuild moves elements to new slots, so each survivor is looked up again.
    for (uint32_t k = r.removed + 1; k <= r.live + r.removed; k++)
      EXPECT_EQ(ohash_find(t.t, elt(k)), elt(k)) << k;
  }
}

TEST(Ohash, DeletedSlotsKeepProbesGoingAndAreReused) {
  table t(0);  // 7 slots
  // All three are multiples of 7. The probe step is 1 + key % 5, which gives 3 for 707 and 5 for
  // 714.
  uint32_t a = 700, b = 707, c = 714;  // all start at slot 0
  insert(t.t, a);
  insert(t.t, b);
  ASSERT_EQ(t.t->slots[0], elt(a));
  ASSERT_EQ(t.t->slots[(0 + 1 + b % 5) % 7], elt(b));
  ohash_remove_elt(t.t, elt(a));
  EXPECT_EQ(t.t->n_deleted, 1u);
  // n_elements counts used slots, deleted ones included, so a removal leaves it at 2;
  // ohash_elements gives the live number.
  EXPECT_EQ(t.t->n_elements, 2u);
  EXPECT_EQ(ohash_find(t.t, elt(b)), elt(b));  // probe passes the deleted slot
  // 714 meets the deleted slot 0, goes on to the empty slot 5 to make sure it is absent, and is
  // then given slot 0. That slot was already counted as used, so only n_deleted drops.
  void **slot = ohash_find_slot(t.t, elt(c), 1);
  EXPECT_EQ(slot, &t.t->slots[0]);
  EXPECT_EQ(*slot, nullptr);
  EXPECT_EQ(t.t->n_deleted, 0u);
  EXPECT_EQ(t.t->n_elements, 2u);
  *slot = elt(c);
  EXPECT_EQ(ohash_find(t.t, elt(c)), elt(c));
  EXPECT_EQ(ohash_find(t.t, elt(a)), nullptr);
}

TEST(Ohash, LookupWithoutInsertOnlyCountsTheSearch) {
  table t(0);
  // 35 takes slot 0; 7 starts there too and steps by 3 to slot 3; 14 steps by 5 to slot 5. This
  // leaves slot 6 empty for the search below.
  for (uint32_t k : {35u, 7u, 14u})
    insert(t.t, k);
  ohash_table before = *t.t;
  // 42 probes slot 0 (key 35), slot 3 (key 7), then the empty slot 6.
  EXPECT_EQ(ohash_find_slot(t.t, elt(42), 0), nullptr);
  EXPECT_EQ(t.t->searches, before.searches + 1);
  EXPECT_EQ(t.t->collisions, before.collisions + 2);
  EXPECT_EQ(t.t->n_elements, before.n_elements);
  EXPECT_EQ(t.t->n_deleted, before.n_deleted);
  EXPECT_EQ(t.t->size, before.size);
  ohash_remove_elt(t.t, elt(42));  // absent: nothing happens
  EXPECT_EQ(t.t->n_deleted, 0u);
  EXPECT_GT(ohash_collisions(t.t), 0.0);
}

// Returning 1 asks the walk to go on. The walk must pass over empty slots itself, hence the check
// for null.
int count_elements(void **slot, void *arg) {
  EXPECT_NE(*slot, nullptr);
  ++*static_cast<int *>(arg);
  return 1;
}

TEST(Ohash, TraverseShrinksASparseTableFirst) {
  table t(40);
  ASSERT_EQ(t.t->size, 61u);
  // Nine keys less two leave 7 live in 61 slots. The walk first rebuilds to 31, which is
  // higher_prime(14), and the deleted marks vanish with the old slots.
  for (uint32_t k = 1; k <= 9; k++)
    insert(t.t, k * 5);
  ohash_remove_elt(t.t, elt(5));
  ohash_remove_elt(t.t, elt(10));
  int seen = 0;
  ohash_traverse(t.t, count_elements, &seen);
  EXPECT_EQ(seen, 7);
  EXPECT_EQ(t.t->size, 31u);
  EXPECT_EQ(t.t->n_deleted, 0u);
  // A callback's 0 stops the walk.
  seen = 0;
  ohash_traverse_noresize(t.t, [](void **, void *arg) { return ++*static_cast<int *>(arg) < 3 ? 1 : 0; }, &seen);
  EXPECT_EQ(seen, 3);
}

TEST(Ohash, DeleteFunctionSeesEveryLeavingElement) {
  deleted.clear();
  {
    // The inner scope makes the destructor run ohash_delete before the final counts are checked.
    table t(0, record_delete);
    for (uint32_t k = 1; k <= 4; k++)
      insert(t.t, k);
    ohash_remove_elt(t.t, elt(2));
    EXPECT_EQ(deleted, std::vector<void *>{elt(2)});
    void **slot = ohash_find_slot(t.t, elt(3), 0);
    ohash_clear_slot(t.t, slot);
    EXPECT_EQ(deleted.size(), 2u);
    EXPECT_EQ(t.t->n_deleted, 2u);
    // Keys 2 and 3 have already gone through the callback, so emptying must pass it just 1 and 4,
    // not the deleted slots.
    ohash_empty(t.t);
    EXPECT_EQ(deleted.size(), 4u);
    EXPECT_EQ(t.t->n_elements, 0u);
    EXPECT_EQ(ohash_find(t.t, elt(1)), nullptr);
    insert(t.t, 9);
  }
  EXPECT_EQ(deleted.size(), 5u);  // ohash_delete
  EXPECT_EQ(deleted.back(), elt(9));
}

TEST(OhashDeathTest, ClearingABadSlotAborts) {
  table t(0);
  insert(t.t, 3);
  void **empty = nullptr;
  for (uint32_t i = 0; i < t.t->size; i++)
    if (!t.t->slots[i])
      empty = &t.t->slots[i];
  // Holds a value that is in the table, so only the slot's address can show that it is a wrong
  // one.
  void *outside[1] = {elt(3)};
  EXPECT_DEATH(ohash_clear_slot(t.t, empty), "");
  EXPECT_DEATH(ohash_clear_slot(t.t, outside), "");
  EXPECT_DEATH(ohash_clear_slot(t.t, t.t->slots + t.t->size), "");
}

// An allocator that can be told to fail, to see the table survive it.
struct budget {
  int allocations_left;
  int live;
};
void *budget_alloc(void *arg, size_t count, size_t size) {
  auto *b = static_cast<budget *>(arg);
  // The count drops on failures too and may go below zero, so a test sets it afresh to allow more.
  // A value of 1 permits exactly one allocation.
  if (b->allocations_left-- <= 0)
    return nullptr;
  b->live++;
  return std::calloc(count, size);
}
void budget_free(void *arg, void *block) {
  static_cast<budget *>(arg)->live--;
  std::free(block);
}

TEST(Ohash, AllocationFailureLeavesTheTableUsable) {
  // With the slots refused, the record already allocated must be given back, which live returning
  // to 0 shows.
  budget none{1, 0};  // the record, then no slots
  EXPECT_EQ(ohash_create_alloc_ex(0, key_hash, key_eq, nullptr, &none, budget_alloc, budget_free), nullptr);
  EXPECT_EQ(none.live, 0);

  budget two{2, 0};
  ohash_table *t = ohash_create_alloc_ex(0, key_hash, key_eq, nullptr, &two, budget_alloc, budget_free);
  ASSERT_NE(t, nullptr);
  for (uint32_t k = 1; k <= 6; k++)
    insert(t, k);
  EXPECT_EQ(ohash_find_slot(t, elt(7), 1), nullptr);  // needed to grow and could not
  EXPECT_EQ(t->size, 7u);
  for (uint32_t k = 1; k <= 6; k++)
    EXPECT_EQ(ohash_find(t, elt(k)), elt(k));
  // One allocation is enough to grow, since the record stays and only the slot array is replaced.
  // The old array is freed, so live remains 2.
  two.allocations_left = 1;
  insert(t, 7);
  EXPECT_EQ(t->size, 13u);
  EXPECT_EQ(two.live, 2);
  ohash_delete(t);
  EXPECT_EQ(two.live, 0);

  // strcmp gives 0 for equal strings, but the table wants a nonzero answer for equality, hence the
  // inversion.
  ohash_table *plain = ohash_try_create(100, ohash_string_hash, [](const void *a, const void *b) {
    return std::strcmp(static_cast<const char *>(a), static_cast<const char *>(b)) == 0 ? 1 : 0;
  }, nullptr);
  ASSERT_NE(plain, nullptr);
  EXPECT_EQ(plain->size, 127u);
  ohash_delete(plain);
}

TEST(Ohash, ManyStringsStayFindable) {
  std::vector<std::string> names;
  for (int i = 0; i < 20000; i++)
    names.push_back("sym" + std::to_string(i * 7919));
  ohash_table *t = ohash_create(0, ohash_string_hash, [](const void *a, const void *b) {
    return std::strcmp(static_cast<const char *>(a), static_cast<const char *>(b)) == 0 ? 1 : 0;
  }, nullptr);
  // The table keeps pointers into these strings, so names must be complete before the first
  // insertion: a growing vector may move the characters of short strings.
  for (const std::string &n : names) {
    void **slot = ohash_find_slot(t, n.c_str(), 1);
    ASSERT_EQ(*slot, nullptr);
    *slot = const_cast<char *>(n.c_str());
  }
  EXPECT_EQ(ohash_elements(t), names.size());
  // Growth is decided before the new slot is counted, so (n - 1) * 4 < size * 3 holds. With 7
  // slots and 6 used, that is 21 >= 20.
  EXPECT_GE(uint64_t{t->size} * 3, uint64_t{t->n_elements} * 4 - 4);  // never past 3/4 full
  for (const std::string &n : names)
    ASSERT_EQ(ohash_find(t, n.c_str()), n.c_str());
  // Every stored number is a multiple of 7919, so 1 is not among them.
  EXPECT_EQ(ohash_find(t, "sym1"), nullptr);
  // Growth keeps probing short: far fewer extra probes than lookups.
  EXPECT_LT(ohash_collisions(t), 2.0);
  ohash_delete(t);
}

TEST(Ohash, IterativeHashIsLookup2) {
  // Values from a separate model of Bob Jenkins' published lookup2, over
  // the bytes "ABCDE...", seed 0 and seed 0x12345678: every tail length
  // 0-11, one and more whole 12-byte rounds, and tails after them.
  struct row {
    size_t length;
    uint32_t seed0, seed12345678;
  };
  const row rows[] = {
      {0, 3175731469u, 1039548841u},  {1, 2707508045u, 2062731237u},
      {2, 2963883930u, 42458003u},    {3, 1043745117u, 107868611u},
      {4, 473038229u, 2857502216u},   {5, 4249383104u, 4003590953u},
      {6, 3759791475u, 2476647350u},  {7, 732955672u, 4096229634u},
      {8, 2013039672u, 3449638880u},  {9, 2459247768u, 280216015u},
      {10, 3958571201u, 251490743u},  {11, 2561362207u, 2802004996u},
      {12, 3936112506u, 1778146506u}, {13, 3383274829u, 359367694u},
      {23, 681706263u, 915599052u},   {24, 583294010u, 450470418u},
      {25, 74245078u, 4213170142u},   {40, 3725031034u, 685067811u},
  };
  unsigned char data[40];
  for (int i = 0; i < 40; i++)
    data[i] = static_cast<unsigned char>('A' + i);
  for (const row &r : rows) {
    EXPECT_EQ(iterative_hash_bytes(data, r.length, 0), r.seed0) << "length " << r.length;
    EXPECT_EQ(iterative_hash_bytes(data, r.length, 0x12345678), r.seed12345678) << "length " << r.length;
  }
  // Unaligned input reads the same bytes.
  unsigned char shifted[41];
  std::memcpy(shifted + 1, data, 40);
  EXPECT_EQ(iterative_hash_bytes(shifted + 1, 25, 0), 74245078u);
}

}  // namespace
