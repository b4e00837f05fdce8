#include "kymat/asm_hash.h"

#include <cstring>

#include "kymat/messages.h"

namespace kymat {

asm_hash::asm_hash(bool grow) : buckets_(default_buckets, nullptr), grow_(grow) {}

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

asm_hash_entry* asm_hash::find(const char* key, uint32_t h, asm_hash_entry*** link_out) {
  asm_hash_entry** head = &buckets_[h % buckets_.size()];
  for (asm_hash_entry** link = head; *link; link = &(*link)->next) {
    asm_hash_entry* e = *link;
    if (e->hash == h && strcmp(e->key, key) == 0) {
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

void asm_hash::grow_table() {
  std::vector<asm_hash_entry*> old;
  old.swap(buckets_);
  buckets_.assign(old.size() * 2 + 1, nullptr);
  // Re-link keeping each chain's relative order.
  std::vector<asm_hash_entry**> tails(buckets_.size());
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
  uint32_t h = hash_of(key);
  asm_hash_entry** head;
  if (find(key, h, &head)) return "exists";
  asm_hash_entry* e = arena_.make();
  *e = asm_hash_entry{*head, key, h, value};
  *head = e;
  count_++;
  if (grow_ && count_ > buckets_.size() * 2) grow_table();
  return nullptr;
}

void asm_hash::set(const char* key, void* value) {
  uint32_t h = hash_of(key);
  if (asm_hash_entry* e = find(key, h, nullptr)) {
    e->value = value;
    return;
  }
  add(key, value);
}

void* asm_hash::replace(const char* key, void* value) {
  asm_hash_entry* e = find(key, hash_of(key), nullptr);
  if (!e) return nullptr;
  void* old = e->value;
  e->value = value;
  return old;
}

void* asm_hash::lookup(const char* key) {
  asm_hash_entry* e = find(key, hash_of(key), nullptr);
  return e ? e->value : nullptr;
}

void* asm_hash::remove(const char* key) {
  asm_hash_entry** head;
  asm_hash_entry* e = find(key, hash_of(key), &head);
  if (!e) return nullptr;
  if (*head != e) asm_abort();
  *head = e->next;
  count_--;
  return e->value;
}

}  // namespace kymat
