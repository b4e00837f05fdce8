// Chained string hash table of the assembler.  Keys are not copied: the
// caller keeps them alive.  A found entry moves to the front of its chain.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "kymat/as.h"

namespace kymat {

struct asm_hash_entry {
  asm_hash_entry* next;
  const char* key;
  uint32_t hash;
  void* value;
};

class asm_hash {
 public:
  static constexpr unsigned default_buckets = 4051;

  // A growing table keeps lookups O(1) at millions of names (the symbol
  // tables); the others keep their 4051 chains.
  explicit asm_hash(bool grow = false);

  // Nullptr on success, "exists" when the key is present (left unchanged).
  const char* add(const char* key, void* value);
  void set(const char* key, void* value);
  void* replace(const char* key, void* value);
  void* lookup(const char* key);
  void* remove(const char* key);
  template <class F> void traverse(F&& callback) const {
    for (asm_hash_entry* head : buckets_)
      for (asm_hash_entry* e = head; e; e = e->next) callback(e->key, e->value);
  }
  size_t size() const { return count_; }
  size_t bucket_count() const { return buckets_.size(); }

  static uint32_t hash_of(const char* key, size_t* length = nullptr);

 private:
  asm_hash_entry* find(const char* key, uint32_t h, asm_hash_entry*** link_out);
  void grow_table();

  std::vector<asm_hash_entry*> buckets_;
  arena<asm_hash_entry, 1024> arena_;
  size_t count_ = 0;
  bool grow_;
};

}  // namespace kymat
