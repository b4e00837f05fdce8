// String hash tables and output string tables.
#include <cstring>
#include <string>
#include <vector>

#include "tests/xof/xof_test_util.h"

namespace {

// A hashed add finds the earlier "abc" and returns its offset, so the table stays at 4 bytes with
// the NUL. Unhashed adds place the text again, at 4, for a total of 8. With length prefixes the
// offset points past the two prefix bytes: "ab" is at 2 and the table takes 2 + 2 + 1 = 5.
TEST(StringTables, OffsetsAndTotals) {
  xof_string_table *t = _xof_string_table_init();
  EXPECT_EQ(_xof_string_table_add(t, "abc", true, false), 0);
  EXPECT_EQ(_xof_string_table_add(t, "abc", true, false), 0);
  EXPECT_EQ(_xof_string_table_size(t), 4u);
  _xof_string_table_free(t);

  t = _xof_string_table_init();
  EXPECT_EQ(_xof_string_table_add(t, "abc", false, false), 0);
  EXPECT_EQ(_xof_string_table_add(t, "abc", false, true), 4);
  EXPECT_EQ(_xof_string_table_size(t), 8u);
  _xof_string_table_free(t);

  t = _xof_length_prefixed_string_table_init();
  EXPECT_EQ(_xof_string_table_add(t, "ab", true, true), 2);
  EXPECT_EQ(_xof_string_table_size(t), 5u);
  _xof_string_table_free(t);
}

// A spread table grows its slots many times over; every string keeps the
// offset it first got and repeats (copied or not) find it again.
TEST(StringTables, SpreadTableKeepsFirstOffsetsAcrossGrowth) {
  xof_string_table *t = _xof_string_table_init();
  ASSERT_TRUE(_xof_string_table_spread(t, 1));
  std::vector<std::string> names;
  std::vector<int64_t> offsets;
  int64_t next = 0;
  for (int i = 0; i < 5000; i++) {
    // Names that differ only in their digits, and a copy whose source dies.
    names.push_back("sym" + std::to_string(i));
    std::string temporary = names.back();
    offsets.push_back(_xof_string_table_add(t, temporary.c_str(), true, true));
    // Overwrites the source text, so a table that had kept the pointer instead of a copy would
    // fail the lookups below.
    temporary.assign(temporary.size(), 'x');
    ASSERT_EQ(offsets.back(), next) << names.back();
    // Each string takes its length plus a NUL: sym0 is at 0, sym1 at 5, sym10 at 50 and sym11 at
    // 56.
    next += int64_t(names.back().size()) + 1;
  }
  // These repeats must add no bytes, or the size compared afterwards would exceed next.
  for (size_t i = 0; i < names.size(); i += 7)
    EXPECT_EQ(_xof_string_table_add(t, names[i].c_str(), true, false), offsets[i]) << names[i];
  EXPECT_EQ(_xof_string_table_size(t), uint32_t(next));
  // At least half of the slots stay free: with 5000 in use there must be more than 9999 slots.
  EXPECT_GT(t->slot_mask + 1, 2 * t->slot_used - 1);
  _xof_string_table_free(t);
}

// Strings placed without hashing get no entry: find never sees them, a
// hashed add of the same text places it again, and the output keeps every
// string where it was added.
TEST(StringTables, UnhashedStringsKeepTheirPlaceAndStayOutOfLookups) {
  xof_file *templ = bare_file(&xof_elf32_littlenios2_vec);
  xof_file *out = xof_create("strtab", templ);
  ASSERT_TRUE(xof_make_writable(out));
  // Both ways of storing entries must give the same offsets, lookups and output.
  for (bool spread : {false, true}) {
    SCOPED_TRACE(spread ? "spread" : "chained");
    xof_string_table *t = _xof_string_table_init();
    if (spread)
      ASSERT_TRUE(_xof_string_table_spread(t, 1));
    EXPECT_EQ(_xof_string_table_add(t, "a", true, false), 0);
    EXPECT_EQ(_xof_string_table_add(t, "bb", false, false), 2);
    EXPECT_EQ(_xof_string_table_add(t, "a", true, false), 0);
    EXPECT_EQ(_xof_string_table_add(t, "a", false, false), 5);
    // The earlier unhashed "bb" at 2 is not found, so this add places a second one at 7 and is the
    // one that find returns. The five adds leave 2 + 3 + 2 + 3 = 10 bytes.
    EXPECT_EQ(_xof_string_table_add(t, "bb", true, false), 7);
    EXPECT_EQ(_xof_string_table_find(t, "a"), 0);
    EXPECT_EQ(_xof_string_table_find(t, "bb"), 7);
    EXPECT_EQ(_xof_string_table_find(t, "c"), -1);
    EXPECT_EQ(_xof_string_table_size(t), 10u);
    // Both passes share one output file, so the second must go back to the start for its bytes to
    // be the ones compared.
    ASSERT_EQ(xof_seek(out, 0, SEEK_SET), 0);
    ASSERT_TRUE(_xof_string_table_emit(out, t));
    EXPECT_EQ(std::string(reinterpret_cast<char *>(out->in_memory->buffer), 10),
              std::string("a\0bb\0a\0bb\0", 10));
    _xof_string_table_free(t);
  }
  xof_close_all_done(out);
  _xof_delete(templ);
}

// The prefix counts the string with its NUL, so "ab" has 3 and "c" has 2, in the byte order of the
// target. The second offset is 2 + 3 + 2 = 7. The literals are split because a hex escape would
// otherwise take in the letters that follow it.
TEST(StringTables, EmitWritesInInsertionOrderWithTheTargetsPrefixOrder) {
  struct row {
    const xof_target *target;
    std::string want;
  };
  const row rows[] = {
      {&xof_elf32_littlenios2_vec, std::string("\x03\x00" "ab\x00" "\x02\x00" "c\x00", 9)},
      {&xof_elf32_big_vec, std::string("\x00\x03" "ab\x00" "\x00\x02" "c\x00", 9)},
  };
  for (const row &r : rows) {
    SCOPED_TRACE(r.target->target_name);
    xof_file *templ = bare_file(r.target);
    xof_file *out = xof_create("strtab", templ);
    ASSERT_TRUE(xof_make_writable(out));
    xof_string_table *t = _xof_length_prefixed_string_table_init();
    char copied[] = "ab";
    EXPECT_EQ(_xof_string_table_add(t, copied, true, true), 2);
    strcpy(copied, "zz");  // the table kept its own copy
    EXPECT_EQ(_xof_string_table_add(t, "c", true, false), 7);
    ASSERT_TRUE(_xof_string_table_emit(out, t));
    EXPECT_EQ(std::string(reinterpret_cast<char *>(out->in_memory->buffer),
                          out->in_memory->size),
              r.want);
    _xof_string_table_free(t);
    xof_close_all_done(out);
    _xof_delete(templ);
  }
}

TEST(HashTables, LookupInsertReplaceAndTraverseInBucketOrder) {
  xof_hash_table table;
  ASSERT_TRUE(xof_hash_table_init_sized(&table, xof_hash_new_entry, 7));
  // Cleared first, to show that a lookup which finds nothing and may not create an entry is no
  // error.
  xof_set_error(xof_error_none);
  EXPECT_EQ(xof_hash_lookup(&table, "missing", false, false), nullptr);
  EXPECT_EQ(xof_get_error(), xof_error_none);

  const char *words[] = {"alpha", "beta", "gamma", "delta", "epsilon", "zeta"};
  for (const char *w : words)
    ASSERT_NE(xof_hash_lookup(&table, w, true, true), nullptr);
  xof_hash_entry *beta = xof_hash_lookup(&table, "beta", false, false);
  ASSERT_NE(beta, nullptr);
  // Asking to create a string that is already there returns the existing entry.
  EXPECT_EQ(xof_hash_lookup(&table, "beta", true, false), beta);
  EXPECT_EQ(beta->hash, xof_hash_string("beta"));

  // The walk goes bucket by bucket, each chain from its (newest) front.
  std::vector<std::pair<uint32_t, std::string>> seen;
  xof_hash_traverse(
      &table,
      [](xof_hash_entry *e, void *v) {
        // The divisor must equal the table's size of 7 for these numbers to be its bucket indexes.
        static_cast<std::vector<std::pair<uint32_t, std::string>> *>(v)->emplace_back(
            e->hash % 7, e->string);
        return true;
      },
      &seen);
  ASSERT_EQ(seen.size(), 6u);
  for (size_t i = 1; i < seen.size(); i++)
    EXPECT_LE(seen[i - 1].first, seen[i].first);

  int visits = 0;
  // A callback that returns false ends the walk, so only one of the six entries is visited.
  xof_hash_traverse(
      &table, [](xof_hash_entry *, void *v) { return ++*static_cast<int *>(v), false; },
      &visits);
  EXPECT_EQ(visits, 1);

  auto *replacement =
      static_cast<xof_hash_entry *>(xof_hash_allocate(&table, sizeof(xof_hash_entry)));
  *replacement = *beta;
  // The copy carries over the hash, the string and the chain link, so the new entry can take the
  // old one's place without losing the rest of its bucket.
  xof_hash_replace(&table, beta, replacement);
  EXPECT_EQ(xof_hash_lookup(&table, "beta", false, false), replacement);
  xof_hash_entry stranger = *beta;
  stranger.next = nullptr;
  // The stranger has the same hash and string as an entry in the table, yet is refused:
  // replacement goes by the entry's address. The exit happens in a child process, so the table
  // here remains usable.
  EXPECT_EXIT(xof_hash_replace(&table, &stranger, replacement), ::testing::ExitedWithCode(1),
              ::testing::ContainsRegex("in xof_hash_replace"));
  xof_hash_table_free(&table);
}

// For "a" (0x61) the byte step gives 0xC20061 and, after the shift and xor, 0xF28079. Adding
// 0x20001 for the length gives 0xF4807A, and the last xor 0xC9A064. An empty string adds nothing
// in either step and stays 0.
TEST(HashTables, TheHashFunction) {
  // Per byte: h += c + (c << 17); h ^= h >> 2; then the same with the length.
  uint32_t h = 0;
  for (uint32_t c : {uint32_t('a')}) {
    h += c + (c << 17);
    h ^= h >> 2;
  }
  h += 1 + (1 << 17);
  h ^= h >> 2;
  EXPECT_EQ(xof_hash_string("a"), h);
  EXPECT_EQ(xof_hash_string(""), 0u);
  // Bytes count as unsigned.
  EXPECT_NE(xof_hash_string("\xff"), xof_hash_string("\x7f"));
}

}  // namespace
