// Chained string hash table of the assembler.  Keys are not copied: the
// caller keeps them alive.  A found entry moves to the front of its chain.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "kymat/assembler.h"

namespace kymat {

struct asm_hash_entry {
  asm_hash_entry* next;
  const char* key;
  uint32_t hash;
  uint32_t length;  // of the key: keys of another length are never compared
  void* value;
};

// A key with its hashes and length, worked out once for several tables.
struct asm_hash_key {
  const char* text;
  uint32_t hash;    // the assembler's own hash, which sets traversal order
  uint32_t spread;  // a stronger one, for tables nobody walks
  uint32_t length;
};

class asm_hash {
 public:
  static constexpr unsigned default_buckets = 4051;

  // A growing table keeps lookups O(1) at millions of names (the symbol
  // tables); the others keep their 4051 chains.  A table that is never
  // traversed has no order to keep: `spread` places its keys by the
  // stronger hash, as names that differ only in their digits often share
  // the assembler's own hash.
  explicit asm_hash(bool grow = false, bool spread = false);
  ~asm_hash();
  asm_hash(const asm_hash&) = delete;
  asm_hash& operator=(const asm_hash&) = delete;

  // Nullptr on success, "exists" when the key is present (left unchanged).
  const char* add(const char* key, void* value);
  void set(const char* key, void* value);
  void set(const asm_hash_key& key, void* value);
  void* replace(const char* key, void* value);
  void* lookup(const char* key) {
    return lookup(spread_ ? spread_key_of(key) : key_of(key));
  }
  void* lookup(const asm_hash_key& key);
  void* remove(const char* key);
  // Bucket by bucket, each chain from its front (a table made with
  // `spread` has no meaningful order).
  template <class F> void traverse(F&& callback) const {
    for (const slot& s : slots_)
      if (s.entry) callback(spread_entry(s.entry)->key, spread_entry(s.entry)->value);
    for (asm_hash_entry* head : buckets_)
      for (asm_hash_entry* e = head; e; e = e->next) callback(e->key, e->value);
  }
  size_t size() const { return count_; }
  size_t bucket_count() const { return spread_ ? slots_.size() : buckets_.size(); }

  static uint32_t hash_of(const char* key, size_t* length = nullptr);
  static asm_hash_key key_of(const char* key);
  // Only the stronger hash (the other left zero): enough for a spread table.
  static asm_hash_key spread_key_of(const char* key);

 private:
  // A spread table is open addressing over these (a miss then reads one
  // line of memory, not a chain of entries), at most half full.
  struct slot {
    uint32_t hash = 0;
    uint32_t entry = 0;  // 1 + the entry's number; 0 for an empty slot
  };
#ifndef KYMAT_FUZZING
  static constexpr size_t spread_block = 4096;
#else
  static constexpr size_t spread_block = 64;  // the sanitizer maps larger blocks afresh each run
#endif
  asm_hash_entry* spread_entry(uint32_t number) const {
    return &spread_entries_[(number - 1) / spread_block][(number - 1) % spread_block];
  }

  asm_hash_entry* find(const asm_hash_key& key, asm_hash_entry*** link_out);
  void insert(const asm_hash_key& key, asm_hash_entry** head, void* value);
  void grow_table();
  size_t find_slot(const asm_hash_key& key) const;
  asm_hash_entry* spread_find(const asm_hash_key& key, size_t* at) const;
  void spread_insert(const asm_hash_key& key, size_t at, void* value);
  void spread_erase(size_t at);

  std::vector<slot> slots_;
  std::vector<asm_hash_entry*> spread_entries_;  // blocks of spread_block entries
  std::vector<asm_hash_entry*> buckets_;
  arena<asm_hash_entry, 1024> arena_;
  size_t count_ = 0;
  size_t count_made_ = 0;  // entries ever made in a spread table
  bool grow_;
  bool spread_;
};

}  // namespace kymat
