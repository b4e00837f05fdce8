/*
 * Checks a hash table keyed by strings and a growable text buffer, in the test process except for
 * one fatal case. The table's tests start with exact hashes, return values and walk order, then
 * repeat the operations on tens of thousands of keys in tables that grow. Values are plain
 * pointers compared by address, so each key list is filled completely before pointers into it are
 * stored. A buffer is initialised, appended to and freed, and its freed storage can serve the next
 * buffer of the same class.
 */
#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "kymat/asm_hash.h"
#include "kymat/string_buffer.h"

using namespace kymat;

TEST(AsmHash, HashValuesAndBucket) {
  EXPECT_EQ(asm_hash::hash_of(""), 0u);
  EXPECT_EQ(asm_hash::hash_of("a"), 0x00c9a064u);
  // The bucket is the remainder by the bucket count: 0x00c9a064 is 13213796 and must leave 3485,
  // so this ties down default_buckets as well as the hash.
  EXPECT_EQ(asm_hash::hash_of("a") % asm_hash::default_buckets, 3485u);
}

// add refuses a known key and leaves its value alone, while set overwrites it. replace on an
// unknown key returns null and does not insert it.
TEST(AsmHash, SecondAddAnswersExistsAndKeepsFirstValue) {
  asm_hash h;
  int one = 1, two = 2;
  EXPECT_EQ(h.add("key", &one), nullptr);
  EXPECT_STREQ(h.add("key", &two), "exists");
  EXPECT_EQ(h.lookup("key"), &one);
  h.set("key", &two);
  EXPECT_EQ(h.lookup("key"), &two);
  EXPECT_EQ(h.replace("absent", &one), nullptr);
  EXPECT_EQ(h.lookup("absent"), nullptr);
}

TEST(AsmHash, DeleteAbsentAndPresent) {
  asm_hash h;
  int v = 0;
  EXPECT_EQ(h.remove("x"), nullptr);
  h.add("x", &v);
  EXPECT_EQ(h.remove("x"), &v);
  EXPECT_EQ(h.lookup("x"), nullptr);
}

// New keys go to the front of their bucket, so three keys walk as third, second, first. A lookup
// moves the key it finds to the front, which changes the order of the next walk.
TEST(AsmHash, LookedUpEarlyKeyIsTraversedBeforeLaterKeysOfItsBucket) {
  // Find keys that share a bucket.
  std::vector<std::string> same;
  unsigned bucket = asm_hash::hash_of("k0") % asm_hash::default_buckets;
  // The first key found is k0 itself; the search runs on until two more fall into its bucket.
  for (int i = 0; same.size() < 3; i++) {
    std::string k = "k" + std::to_string(i);
    if (asm_hash::hash_of(k.c_str()) % asm_hash::default_buckets == bucket) same.push_back(k);
  }
  asm_hash h;
  for (auto& k : same) h.add(k.c_str(), nullptr);
  std::vector<std::string> order;
  h.traverse([&](const char* key, void*) { order.push_back(key); });
  EXPECT_EQ(order, (std::vector<std::string>{same[2], same[1], same[0]}));
  h.lookup(same[0].c_str());
  order.clear();
  h.traverse([&](const char* key, void*) { order.push_back(key); });
  EXPECT_EQ(order, (std::vector<std::string>{same[0], same[2], same[1]}));
}

TEST(AsmHash, GrowingTableKeepsEveryKeyAtManyNames) {
  asm_hash h(true);
  std::vector<std::string> keys;
  for (int i = 0; i < 50000; i++) keys.push_back("sym" + std::to_string(i));
  for (auto& k : keys) ASSERT_EQ(h.add(k.c_str(), &k), nullptr);
  EXPECT_GT(h.bucket_count(), asm_hash::default_buckets);
  for (auto& k : keys) ASSERT_EQ(h.lookup(k.c_str()), &k);
  EXPECT_STREQ(h.add(keys[123].c_str(), nullptr), "exists");
}

// Names that differ only in their digits often share the assembler's hash;
// a spread table finds every one, before and after growing and removals.
TEST(AsmHash, SpreadTableFindsSetsAndRemovesAtManyNames) {
  asm_hash h(true, true);
  std::vector<std::string> keys;
  // The closing number makes each key unique, although the part before it repeats every 97 keys.
  for (int i = 0; i < 60000; i++) keys.push_back("L" + std::to_string(i % 97) + "\002" + std::to_string(i));
  for (auto& k : keys) ASSERT_EQ(h.add(k.c_str(), &k), nullptr);
  EXPECT_STREQ(h.add(keys[5].c_str(), nullptr), "exists");
  EXPECT_EQ(h.size(), keys.size());
  // The spread table stays at most half full: 60000 keys need at least 120000 buckets.
  EXPECT_GE(h.bucket_count(), 2 * keys.size());
  for (size_t i = 0; i < keys.size(); i += 2) ASSERT_EQ(h.remove(keys[i].c_str()), &keys[i]);
  for (size_t i = 0; i < keys.size(); i++)
    ASSERT_EQ(h.lookup(keys[i].c_str()), i % 2 ? &keys[i] : nullptr) << i;
  int v = 0;
  h.set(keys[1].c_str(), &v);
  // Storing null does not remove the key, so the walk below still counts it among the 30000 left.
  EXPECT_EQ(h.replace(keys[1].c_str(), nullptr), &v);
  EXPECT_EQ(h.lookup("L1"), nullptr);
  size_t seen = 0;
  h.traverse([&](const char*, void*) { seen++; });
  EXPECT_EQ(seen, keys.size() / 2);
}

// The local labels' table finds a key whichever way its hashes were worked
// out, through growing, removals and replacements, and its walk visits
// each live key once.
TEST(AsmHash, LocalLabelTableFindsKeysMadeEitherWay) {
  asm_hash h(true, true);
  std::vector<std::string> keys;
  for (int i = 0; i < 60000; i++) keys.push_back(".L" + std::to_string(i));
  for (size_t i = 0; i < keys.size(); i++) {
    // Odd keys go in through a key worked out beforehand, even ones as plain text; every one must
    // then be found by all three forms of lookup.
    if (i % 2)
      h.set(asm_hash::key_of(keys[i].c_str()), &keys[i]);
    else
      ASSERT_EQ(h.add(keys[i].c_str(), &keys[i]), nullptr);
  }
  EXPECT_GT(h.bucket_count(), asm_hash::default_buckets);
  EXPECT_STREQ(h.add(keys[7].c_str(), nullptr), "exists");
  for (auto& k : keys) {
    ASSERT_EQ(h.lookup(k.c_str()), &k) << k;
    ASSERT_EQ(h.lookup(asm_hash::key_of(k.c_str())), &k) << k;
    ASSERT_EQ(h.lookup(asm_hash::spread_key_of(k.c_str())), &k) << k;
  }
  for (size_t i = 0; i < keys.size(); i += 3) ASSERT_EQ(h.remove(keys[i].c_str()), &keys[i]);
  int v = 0;
  EXPECT_EQ(h.replace(keys[1].c_str(), &v), &keys[1]);
  std::map<std::string, void*> walked;
  h.traverse([&](const char* key, void* value) { EXPECT_TRUE(walked.emplace(key, value).second) << key; });
  // Indexes 0, 3, 6 and so on were removed, (60000 + 2) / 3 = 20000 of them, leaving 40000. The
  // size is checked before walked[] is used, since that would insert a missing key.
  EXPECT_EQ(walked.size(), keys.size() - (keys.size() + 2) / 3);
  EXPECT_EQ(walked[keys[1]], &v);
  EXPECT_EQ(walked.count(keys[3]), 0u);
  EXPECT_EQ(walked[keys[4]], &keys[4]);
}

// The buffer doubles as soon as its length reaches the capacity: 31 characters leave it at 32, and
// the 32nd makes it 64, so there is room for one more byte after the text.
TEST(StringBuffer, GrowsAtTheThirtySecondByte) {
  string_buffer sb;
  sb_init(&sb);
  EXPECT_EQ(sb_capacity(&sb), 32u);
  for (int i = 0; i < 31; i++) sb_add_char(&sb, 'a');
  EXPECT_EQ(sb_capacity(&sb), 32u);
  sb_add_char(&sb, 'b');
  EXPECT_EQ(sb_capacity(&sb), 64u);
  EXPECT_EQ(sb.length, 32u);
  EXPECT_EQ(std::string(sb.data, sb.length), std::string(31, 'a') + "b");
  sb_free(&sb);
}

TEST(StringBuffer, FreedItemIsReused) {
  string_buffer a;
  sb_init_class(&a, 7);
  // The pointer is kept only to compare addresses; it must not be followed once the buffer is
  // freed.
  sb_item* item = a.item;
  sb_free(&a);
  string_buffer b;
  sb_init_class(&b, 7);
  EXPECT_EQ(b.item, item);
  sb_free(&b);
}

TEST(StringBuffer, TerminateAndSkips) {
  string_buffer sb;
  sb_init(&sb);
  sb_add_text(&sb, "  ,  x");
  char* text = sb_terminate(&sb);
  EXPECT_STREQ(text, "  ,  x");
  // Terminating the text does not count the end mark in the length.
  EXPECT_EQ(sb.length, 6u);
  // Skips blanks, one comma and the blanks after it, from 0 to the x at 5. With nothing to skip
  // the index comes back unchanged.
  EXPECT_EQ(sb_skip_comma(0, &sb), 5u);
  EXPECT_EQ(sb_skip_comma(5, &sb), 5u);
  EXPECT_EQ(sb_skip_white(0, &sb), 2u);
  sb_free(&sb);
}

TEST(StringBufferDeathTest, ClassAboveThirtyIsTheAllocatorsFatalReport) {
  // The child must exit inside sb_init_class; if that call returned, the test would fail.
  EXPECT_EXIT(
      {
        string_buffer sb;
        sb_init_class(&sb, 31);
      },
      testing::ExitedWithCode(1), "out of memory allocating");
}
