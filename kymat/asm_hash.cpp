/*
 * Maps strings to untyped pointers in one of two layouts fixed at construction: chained buckets
 * picked by the first hash, or open-addressed slots placed by the second. Each public operation
 * hashes its key, searches, and passes the position found, a chain head or a slot index, on to the
 * insertion or erasure. That position holds only until the table next changes. Entries stay at one
 * address for the table's life in both layouts; growth moves only links or slots.
 */
#include "kymat/asm_hash.h"

#include <cstring>

#include "kymat/messages.h"

namespace kymat {

namespace {

// Keys are mostly short names: a loop beats a call.
inline bool same_text(const char* text, const asm_hash_key& key) {
  // Callers compare the lengths first, so reading key.length bytes stays within the stored name.
  if (key.length > 16) return memcmp(text, key.text, key.length) == 0;
  for (uint32_t i = 0; i < key.length; i++)
    if (text[i] != key.text[i]) return false;
  return true;
}

}  // namespace

namespace {

// A spread table's entries come in blocks from the arena pool, so that a
// large table's entries lie in huge-page chunks as the other records do.
constexpr bool pooled_entry_block(size_t bytes) {
  // Allocation and release must both ask this with the same size, or a block would go back to the
  // wrong allocator.
  return bytes >= (size_t{16} << 10) && bytes <= arena_pool_block;
}

}  // namespace

// Entries need no destructor, so only their blocks are released here. Chained entries belong to
// arena_, which frees itself.
asm_hash::~asm_hash() {
  constexpr size_t bytes = spread_block * sizeof(asm_hash_entry);
  for (asm_hash_entry* block : spread_entries_) {
    if (pooled_entry_block(bytes))
      arena_block_free(arena_shared_pool, block);
    else
      ::operator delete(block);
  }
}

// The slot count must be a power of two, as it is masked rather than divided. The other layout's
// vector stays empty, so traverse can simply walk both. A spread table grows whatever `grow` says.
asm_hash::asm_hash(bool grow, bool spread) : grow_(grow), spread_(spread) {
  if (spread)
    slots_.resize(1024);
  else
    buckets_.assign(default_buckets, nullptr);
}

// Returns the key's slot, or the empty slot where it belongs. The loop ends because at least half
// the slots are empty.
size_t asm_hash::find_slot(const asm_hash_key& key) const {
  size_t mask = slots_.size() - 1;
  for (size_t i = key.spread & mask;; i = (i + 1) & mask) {
    const slot& s = slots_[i];
    if (!s.entry) return i;
    if (s.hash == key.spread) {
      const asm_hash_entry* e = spread_entry(s.entry);
      if (e->length == key.length && same_text(e->key, key)) return i;
    }
  }
}

asm_hash_entry* asm_hash::spread_find(const asm_hash_key& key, size_t* at) const {
  size_t i = find_slot(key);
  if (at) *at = i;
  return slots_[i].entry ? spread_entry(slots_[i].entry) : nullptr;
}

// The key must be absent and `at` must come from a search made since the last change.
void asm_hash::spread_insert(const asm_hash_key& key, size_t at, void* value) {
  // Entries are numbered in order; a removed one is never reused.
  size_t made = spread_entries_.size() * spread_block;
  // True when every block is full, the first insertion included (0 == 0).
  if (count_made_ == made) {
    constexpr size_t bytes = spread_block * sizeof(asm_hash_entry);
    void* block = pooled_entry_block(bytes) ? arena_block_alloc(arena_shared_pool, bytes) : ::operator new(bytes);
    spread_entries_.push_back(static_cast<asm_hash_entry*>(block));
  }
  // Numbers are 32 bits wide and start at 1, as 0 marks an empty slot.
  if (count_made_ >= 0xffffffffu) as_out_of_memory(sizeof(asm_hash_entry));
  uint32_t number = static_cast<uint32_t>(++count_made_);
  *spread_entry(number) = asm_hash_entry{nullptr, key.text, key.spread, key.length, value};
  slots_[at] = slot{key.spread, number};
  count_++;
  // With 1024 slots the 513th entry doubles the table to 2048. The stored hashes place the slots
  // again, and no names are compared since all keys differ.
  if (count_ * 2 > slots_.size()) {
    std::vector<slot> old(slots_.size() * 2);
    old.swap(slots_);
    size_t mask = slots_.size() - 1;
    for (const slot& s : old) {
      if (!s.entry) continue;
      size_t i = s.hash & mask;
      while (slots_[i].entry) i = (i + 1) & mask;
      slots_[i] = s;
    }
  }
}

// Linear probing: the slots after the freed one move back where their
// probe sequence allows, so that no search stops early.
void asm_hash::spread_erase(size_t at) {
  size_t mask = slots_.size() - 1;
  slots_[at] = slot{};
  count_--;
  for (size_t i = (at + 1) & mask; slots_[i].entry; i = (i + 1) & mask) {
    // With 1024 slots, a hole at 0 and an entry at 1 whose home is 1023, the distances are 2 and
    // 1, so it moves back. An entry at its own home has distance 0 and stays.
    size_t home = slots_[i].hash & mask;
    // Moves back when `at` lies cyclically within [home, i).
    if (((i - home) & mask) >= ((i - at) & mask)) {
      slots_[at] = slots_[i];
      slots_[i] = slot{};
      at = i;
    }
  }
}

// key_of repeats these steps, so a change here must be made there too, or the two would disagree
// on a key's hash.
uint32_t asm_hash::hash_of(const char* key, size_t* length) {
  uint32_t h = 0;
  const unsigned char* p = reinterpret_cast<const unsigned char*>(key);
  size_t n = 0;
  for (; *p; p++, n++) {
    h += *p + (static_cast<uint32_t>(*p) << 17);
    h ^= h >> 2;
  }
  uint32_t len = static_cast<uint32_t>(n);
  h += len + (len << 17);
  h ^= h >> 2;
  if (length) *length = n;
  return h;
}

asm_hash_key asm_hash::key_of(const char* key) {
  // Both hashes in one pass: hash_of's steps, and 64-bit FNV-1a folded.
  uint32_t h = 0;
  uint64_t f = 0xcbf29ce484222325ull;
  const unsigned char* p = reinterpret_cast<const unsigned char*>(key);
  for (; *p; p++) {
    h += *p + (static_cast<uint32_t>(*p) << 17);
    h ^= h >> 2;
    f = (f ^ *p) * 0x100000001b3ull;
  }
  uint32_t len = static_cast<uint32_t>(p - reinterpret_cast<const unsigned char*>(key));
  h += len + (len << 17);
  h ^= h >> 2;
  // Folding brings the upper half into the low bits, which are the ones that pick a slot.
  return asm_hash_key{key, h, static_cast<uint32_t>(f ^ (f >> 32)), len};
}

// Such a key must not reach a chained table, whose find would look for it in bucket 0.
asm_hash_key asm_hash::spread_key_of(const char* key) {
  uint64_t f = 0xcbf29ce484222325ull;
  const unsigned char* p = reinterpret_cast<const unsigned char*>(key);
  for (; *p; p++) f = (f ^ *p) * 0x100000001b3ull;
  uint32_t len = static_cast<uint32_t>(p - reinterpret_cast<const unsigned char*>(key));
  return asm_hash_key{key, 0, static_cast<uint32_t>(f ^ (f >> 32)), len};
}

// link_out receives the chain's head on a hit and on a miss. After a hit the entry is the first in
// its chain, which remove depends on.
asm_hash_entry* asm_hash::find(const asm_hash_key& key, asm_hash_entry*** link_out) {
  uint32_t h = key.hash;
  asm_hash_entry** head = &buckets_[h % buckets_.size()];
  for (asm_hash_entry** link = head; *link; link = &(*link)->next) {
    asm_hash_entry* e = *link;
    if (e->hash == h && e->length == key.length && same_text(e->key, key)) {
      if (link != head) {
        // Move to the front: names used often are found fast.
        *link = e->next;
        e->next = *head;
        *head = e;
      }
      if (link_out) *link_out = head;
      return e;
    }
  }
  if (link_out) *link_out = head;
  return nullptr;
}

void asm_hash::insert(const asm_hash_key& key, asm_hash_entry** head, void* value) {
  asm_hash_entry* e = arena_.make();
  *e = asm_hash_entry{*head, key.text, key.hash, key.length, value};
  *head = e;
  count_++;
  // With 4051 buckets the 8103rd entry triggers growth, to 8103 buckets. The caller's `head` is
  // stale afterwards.
  if (grow_ && count_ > buckets_.size() * 2) grow_table();
}

void asm_hash::grow_table() {
  std::vector<asm_hash_entry*> old;
  old.swap(buckets_);
  buckets_.assign(old.size() * 2 + 1, nullptr);
  // Re-link keeping each chain's relative order.
  std::vector<asm_hash_entry**> tails(buckets_.size());
  // Each tail points at the link to fill next: the bucket itself, then the last entry's next
  // field. buckets_ must not be resized while these are in use.
  for (size_t i = 0; i < buckets_.size(); i++) tails[i] = &buckets_[i];
  for (asm_hash_entry* head : old) {
    for (asm_hash_entry* e = head; e;) {
      asm_hash_entry* next = e->next;
      size_t b = e->hash % buckets_.size();
      e->next = nullptr;
      *tails[b] = e;
      tails[b] = &e->next;
      e = next;
    }
  }
}

const char* asm_hash::add(const char* key, void* value) {
  asm_hash_key k = key_of(key);
  if (spread_) {
    size_t at;
    if (spread_find(k, &at)) return "exists";
    spread_insert(k, at, value);
    return nullptr;
  }
  asm_hash_entry** head;
  if (find(k, &head)) return "exists";
  insert(k, head, value);
  return nullptr;
}

void asm_hash::set(const char* key, void* value) { set(key_of(key), value); }

// On a hit only the value changes. The entry keeps pointing at the text it was first made with, so
// that text must stay alive, not the new one.
void asm_hash::set(const asm_hash_key& key, void* value) {
  if (spread_) {
    size_t at;
    if (asm_hash_entry* e = spread_find(key, &at))
      e->value = value;
    else
      spread_insert(key, at, value);
    return;
  }
  asm_hash_entry** head;
  if (asm_hash_entry* e = find(key, &head)) {
    e->value = value;
    return;
  }
  insert(key, head, value);
}

// Never inserts. Nullptr means either an absent key or an old value that was null.
void* asm_hash::replace(const char* key, void* value) {
  asm_hash_key k = key_of(key);
  asm_hash_entry* e = spread_ ? spread_find(k, nullptr) : find(k, nullptr);
  if (!e) return nullptr;
  void* old = e->value;
  e->value = value;
  return old;
}

// In a chained table even a lookup may reorder a chain, so a traverse callback must not look up
// names in the table being walked.
void* asm_hash::lookup(const asm_hash_key& key) {
  asm_hash_entry* e = spread_ ? spread_find(key, nullptr) : find(key, nullptr);
  return e ? e->value : nullptr;
}

void* asm_hash::remove(const char* key) {
  if (spread_) {
    size_t at;
    asm_hash_entry* e = spread_find(key_of(key), &at);
    if (!e) return nullptr;
    spread_erase(at);
    // The entry is still readable, as erasing clears only its slot.
    return e->value;
  }
  asm_hash_entry** head;
  asm_hash_entry* e = find(key_of(key), &head);
  if (!e) return nullptr;
  if (*head != e) asm_abort();
  *head = e->next;
  count_--;
  return e->value;
}

}  // namespace kymat
