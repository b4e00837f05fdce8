/*
 * Stores element pointers in one slot array and finds them by hash and probing. Lookups walk the
 * probe sequence until they meet a match or an empty slot, so a removed element leaves a DELETED
 * mark that keeps elements placed beyond it reachable. Insertion goes through
 * ohash_find_slot_with_hash, which may first call expand to rebuild the array; the caller then
 * stores its element in the returned slot. Since expand replaces the array, slot addresses taken
 * before it are dead. pointer_hash and ohash_string_hash fit hash_fn directly, while
 * iterative_hash_bytes needs a wrapper that supplies length and seed.
 */
#include "support/alloc.h"
#include "support/open_hash.h"

#include <cstdio>
#include <cstdlib>

namespace {

// Must stay ascending for the binary search in higher_prime. The smallest entry, 7, also keeps the
// size - 2 in probe above zero.
constexpr uint32_t primes[] = {
    7,         13,        31,        61,         127,        251,       509,       1021,
    2039,      4093,      8191,      16381,      32749,      65521,     131071,    262139,
    524287,    1048573,   2097143,   4194301,    8388593,    16777213,  33554393,  67108859,
    134217689, 268435399, 536870909, 1073741789, 2147483647, 4294967291u};

void *const EMPTY = nullptr;
// Neither null nor address 1 can be stored as an element, since both are read as slot marks.
void *const DELETED = reinterpret_cast<void *>(uintptr_t{1});

bool is_element(void *slot) { return slot != EMPTY && slot != DELETED; }

// The block must come back zeroed: zero bytes are what make each new slot EMPTY.
void **alloc_slots(ohash_table *t, uint32_t size) {
  void *block = t->alloc_with_arg_fn ? t->alloc_with_arg_fn(t->alloc_arg, size, sizeof(void *))
                                     : t->alloc_fn(size, sizeof(void *));
  return static_cast<void **>(block);
}

// When both free functions are null nothing is released, which suits an allocator that frees its
// blocks in bulk.
void release(ohash_table *t, void *block) {
  if (t->free_fn)
    t->free_fn(block);
  else if (t->free_with_arg_fn)
    t->free_with_arg_fn(t->alloc_arg, block);
}

// The probe sequence: start at hash mod size, then step by
// 1 + hash mod (size - 2), which reaches every slot of a prime-sized table.
struct probe {
  uint32_t index, step, size;
  // With hash 12 and size 7 the index starts at 5 and the step is 1 + 12 % 5 = 3, giving 5, 1, 4,
  // 0, 3, 6, 2: each slot once. The initializers read the parameter size, not the member, so the
  // order of the members does not matter.
  probe(uint32_t hash, uint32_t size) : index(hash % size), step(1 + hash % (size - 2)), size(size) {}
  void next() {
    index += step;
    if (index >= size)
      index -= size;
  }
};

// Grows or shrinks to fit the live elements and drops deleted slots.
bool expand(ohash_table *t) {
  uint32_t live = t->n_elements - t->n_deleted;
  uint32_t size = t->size;
  // Widened to 64 bits because twice a 32-bit count may not fit in 32.
  uint64_t twice = uint64_t{live} * 2;
  // 24 live elements in 31 slots give 48 > 31 and a new size of 61; 7 live in 61 slots give 56 <
  // 61 and shrink to 31. In between, the size stays and the rebuild only clears out deleted marks.
  // A doubled count too big for 32 bits is passed as UINT32_MAX, which lies above the last prime,
  // so higher_prime aborts instead of working on a wrapped number.
  if (twice > size || (uint64_t{live} * 8 < size && size > 32))
    size = higher_prime(twice > UINT32_MAX ? UINT32_MAX : static_cast<uint32_t>(twice));
  // Nothing in the table has changed yet, so a failed allocation leaves it usable as it was.
  void **slots = alloc_slots(t, size);
  if (!slots)
    return false;
  void **old = t->slots;
  uint32_t old_size = t->size;
  t->slots = slots;
  t->size = size;
  t->n_elements = live;
  t->n_deleted = 0;
  for (uint32_t i = 0; i < old_size; i++) {
    if (!is_element(old[i]))
      continue;
    // The elements already differ from one another, so eq_fn is not needed: the first empty slot
    // on the path will do.
    probe p(t->hash_fn(old[i]), size);
    while (slots[p.index] != EMPTY) {
      // Only elements are copied into the new array, so a deleted mark here means the allocator
      // did not return zeroed memory.
      if (slots[p.index] == DELETED)
        std::abort();
      p.next();
    }
    slots[p.index] = old[i];
  }
  release(t, old);
  return true;
}

void delete_elements(ohash_table *t) {
  if (!t->del_fn)
    return;
  for (uint32_t i = t->size; i-- > 0;)
    if (is_element(t->slots[i]))
      t->del_fn(t->slots[i]);
}

}  // namespace

// Binary search for the first entry not below n: 100 gives 127, and 0 gives 7. low ends at end
// only when n exceeds the last entry.
uint32_t higher_prime(uint32_t n) {
  const uint32_t *end = primes + sizeof primes / sizeof primes[0];
  const uint32_t *low = primes, *high = end;
  while (low != high) {
    const uint32_t *mid = low + (high - low) / 2;
    if (n > *mid)
      low = mid + 1;
    else
      high = mid;
  }
  if (low == end) {
    std::fprintf(stderr, "Cannot find prime bigger than %lu\n", static_cast<unsigned long>(n));
    std::abort();
  }
  return *low;
}

// alloc must zero the table, since alloc_with_arg_fn, the counts and the statistics are not set
// here, and alloc_slots tests alloc_with_arg_fn straight away. size_hint counts slots, not
// elements: a hint of 100 gives 127 slots, and the table is rebuilt on the first insert after 96
// of them are in use.
ohash_table *ohash_create_alloc(uint32_t size_hint, ohash_hash_fn hash, ohash_eq_fn eq,
                                ohash_del_fn del, ohash_alloc_fn alloc, ohash_free_fn release_fn) {
  uint32_t size = higher_prime(size_hint);
  auto *t = static_cast<ohash_table *>(alloc(1, sizeof(ohash_table)));
  if (!t)
    return nullptr;
  t->hash_fn = hash;
  t->eq_fn = eq;
  t->del_fn = del;
  t->alloc_fn = alloc;
  t->free_fn = release_fn;
  t->slots = alloc_slots(t, size);
  if (!t->slots) {
    // The table block goes back through the caller's own function, so a failed create leaves
    // nothing behind when one is given.
    if (release_fn)
      release_fn(t);
    return nullptr;
  }
  t->size = size;
  return t;
}

// Relies on zeroed memory like ohash_create_alloc: free_fn has to stay null, because release would
// prefer it to free_with_arg_fn.
ohash_table *ohash_create_alloc_ex(uint32_t size_hint, ohash_hash_fn hash, ohash_eq_fn eq,
                                   ohash_del_fn del, void *alloc_arg, ohash_alloc_arg_fn alloc,
                                   ohash_free_arg_fn release_fn) {
  uint32_t size = higher_prime(size_hint);
  auto *t = static_cast<ohash_table *>(alloc(alloc_arg, 1, sizeof(ohash_table)));
  if (!t)
    return nullptr;
  t->hash_fn = hash;
  t->eq_fn = eq;
  t->del_fn = del;
  t->alloc_arg = alloc_arg;
  t->alloc_with_arg_fn = alloc;
  t->free_with_arg_fn = release_fn;
  t->slots = alloc_slots(t, size);
  if (!t->slots) {
    if (release_fn)
      release_fn(alloc_arg, t);
    return nullptr;
  }
  t->size = size;
  return t;
}

void ohash_set_functions_ex(ohash_table *t, ohash_hash_fn hash, ohash_eq_fn eq, ohash_del_fn del,
                            void *alloc_arg, ohash_alloc_arg_fn alloc, ohash_free_arg_fn release_fn) {
  t->hash_fn = hash;
  t->eq_fn = eq;
  t->del_fn = del;
  t->alloc_arg = alloc_arg;
  t->alloc_with_arg_fn = alloc;
  t->free_with_arg_fn = release_fn;
}

ohash_table *ohash_create(uint32_t size_hint, ohash_hash_fn hash, ohash_eq_fn eq, ohash_del_fn del) {
  return ohash_create_alloc(size_hint, hash, eq, del, calloc_or_exit, std::free);
}

ohash_table *ohash_try_create(uint32_t size_hint, ohash_hash_fn hash, ohash_eq_fn eq,
                              ohash_del_fn del) {
  return ohash_create_alloc(size_hint, hash, eq, del, std::calloc, std::free);
}

// The slots go before the table, because release reads its function pointers from the table.
void ohash_delete(ohash_table *t) {
  delete_elements(t);
  release(t, t->slots);
  release(t, t);
}

// Keeps the array at its present size, and the search statistics run on.
void ohash_empty(ohash_table *t) {
  delete_elements(t);
  for (uint32_t i = 0; i < t->size; i++)
    t->slots[i] = EMPTY;
  t->n_elements = 0;
  t->n_deleted = 0;
}

// The walk ends because inserts keep at least one slot EMPTY. Deleted slots are stepped over and
// count as collisions; eq_fn must not see them, as they are no valid pointers.
void *ohash_find_with_hash(ohash_table *t, const void *key, uint32_t hash) {
  t->searches++;
  for (probe p(hash, t->size);; p.next()) {
    void *e = t->slots[p.index];
    if (e == EMPTY)
      return nullptr;
    if (e != DELETED && t->eq_fn(e, key))
      return e;
    t->collisions++;
  }
}

// key goes through the same hash_fn as the elements, so it must hash like the element it equals.
void *ohash_find(ohash_table *t, const void *key) {
  return ohash_find_with_hash(t, key, t->hash_fn(key));
}

void **ohash_find_slot_with_hash(ohash_table *t, const void *key, uint32_t hash, int insert) {
  // n_elements includes deleted slots, since they lengthen probe walks too. At size 7 the sixth
  // used slot triggers this: 21 <= 24, while five give 21 <= 20. The test precedes the search, so
  // an insert call can rebuild the table, or return null, even when the key is already there.
  if (insert && uint64_t{t->size} * 3 <= uint64_t{t->n_elements} * 4 && !expand(t))
    return nullptr;
  t->searches++;
  // A deleted slot cannot be taken at once: the key may still sit further along, and using the
  // slot early would store it twice.
  void **first_deleted = nullptr;
  for (probe p(hash, t->size);; p.next()) {
    void **slot = &t->slots[p.index];
    if (*slot == EMPTY) {
      if (!insert)
        return nullptr;
      if (first_deleted) {
        *first_deleted = EMPTY;
        // n_elements stays as it is, because the reused slot was already counted there.
        t->n_deleted--;
        return first_deleted;
      }
      // Counted before the caller has stored anything, so the caller must fill the slot before
      // using the table again.
      t->n_elements++;
      return slot;
    }
    if (*slot == DELETED) {
      if (!first_deleted)
        first_deleted = slot;
    } else if (t->eq_fn(*slot, key)) {
      return slot;
    }
    t->collisions++;
  }
}

void **ohash_find_slot(ohash_table *t, const void *key, int insert) {
  return ohash_find_slot_with_hash(t, key, t->hash_fn(key), insert);
}

// Does nothing when the key is absent. n_elements is left alone, since the slot still counts as
// used until it is reused or the table is rebuilt.
void ohash_remove_elt(ohash_table *t, const void *key) {
  void **slot = ohash_find_slot(t, key, 0);
  if (!slot)
    return;
  if (t->del_fn)
    t->del_fn(*slot);
  *slot = DELETED;
  t->n_deleted++;
}

void ohash_clear_slot(ohash_table *t, void **slot) {
  uintptr_t first = reinterpret_cast<uintptr_t>(t->slots);
  uintptr_t at = reinterpret_cast<uintptr_t>(slot);
  // *slot is read last, once the range and alignment tests have shown that it points at a slot of
  // this array.
  if (at < first || at >= first + uintptr_t{t->size} * sizeof(void *) ||
      (at - first) % sizeof(void *) != 0 || !is_element(*slot))
    std::abort();
  if (t->del_fn)
    t->del_fn(*slot);
  *slot = DELETED;
  t->n_deleted++;
}

// The callback may clear the slot it is given, as this changes no other slot; an insert could
// replace the array under the walk.
void ohash_traverse_noresize(ohash_table *t, ohash_traverse_fn callback, void *arg) {
  for (uint32_t i = 0; i < t->size; i++)
    if (is_element(t->slots[i]) && !callback(&t->slots[i], arg))
      return;
}

void ohash_traverse(ohash_table *t, ohash_traverse_fn callback, void *arg) {
  // A failed expand is ignored, because the old array is intact and can be walked just as well.
  if (uint64_t{t->n_elements - t->n_deleted} * 8 < t->size)
    expand(t);
  ohash_traverse_noresize(t, callback, arg);
}

uint32_t ohash_size(const ohash_table *t) { return t->size; }
uint32_t ohash_elements(const ohash_table *t) { return t->n_elements - t->n_deleted; }

// Average number of slots passed over per search; 0.0 before the first search avoids a division by
// zero.
double ohash_collisions(const ohash_table *t) {
  return t->searches ? static_cast<double>(t->collisions) / t->searches : 0.0;
}

// Uses the low 32 bits of the address and drops the lowest three, which are zero for pointers
// aligned to 8 bytes: 0x1000 gives 0x200.
uint32_t pointer_hash(const void *p) {
  return static_cast<uint32_t>(static_cast<int32_t>(reinterpret_cast<uintptr_t>(p)) >> 3);
}

int pointer_equal(const void *a, const void *b) { return a == b; }

// Unsigned arithmetic wraps by design: "a" gives 97 - 113, that is 4294967280.
uint32_t ohash_string_hash(const void *text) {
  uint32_t r = 0;
  for (auto *s = static_cast<const unsigned char *>(text); *s; s++)
    r = r * 67 + *s - 113;
  return r;
}

namespace {

// lookup2's mixing step.
inline void mix(uint32_t &a, uint32_t &b, uint32_t &c) {
  a -= b; a -= c; a ^= c >> 13;
  b -= c; b -= a; b ^= a << 8;
  c -= a; c -= b; c ^= b >> 13;
  a -= b; a -= c; a ^= c >> 12;
  b -= c; b -= a; b ^= a << 16;
  c -= a; c -= b; c ^= b >> 5;
  a -= b; a -= c; a ^= c >> 3;
  b -= c; b -= a; b ^= a << 10;
  c -= a; c -= b; c ^= b >> 15;
}

// Built byte by byte, so the hash is the same on either byte order and data needs no alignment.
inline uint32_t word(const unsigned char *k) {
  return k[0] | uint32_t{k[1]} << 8 | uint32_t{k[2]} << 16 | uint32_t{k[3]} << 24;
}

}  // namespace

uint32_t iterative_hash_bytes(const void *data, size_t length, uint32_t seed) {
  auto *k = static_cast<const unsigned char *>(data);
  uint32_t a = 0x9e3779b9, b = 0x9e3779b9, c = seed;
  size_t len = length;
  for (; len >= 12; k += 12, len -= 12) {
    a += word(k);
    b += word(k + 4);
    c += word(k + 8);
    mix(a, b, c);
  }
  // The full length goes in, not the remaining tail, so inputs that differ only in trailing zero
  // bytes still feed different values to the last mix.
  c += static_cast<uint32_t>(length);
  // The tail: bytes 0-3 go to a, 4-7 to b, 8-10 to c above its low byte,
  // which holds the length.
  switch (len) {
    case 11: c += uint32_t{k[10]} << 24; [[fallthrough]];
    case 10: c += uint32_t{k[9]} << 16; [[fallthrough]];
    case 9: c += uint32_t{k[8]} << 8; [[fallthrough]];
    case 8: b += uint32_t{k[7]} << 24; [[fallthrough]];
    case 7: b += uint32_t{k[6]} << 16; [[fallthrough]];
    case 6: b += uint32_t{k[5]} << 8; [[fallthrough]];
    case 5: b += k[4]; [[fallthrough]];
    case 4: a += uint32_t{k[3]} << 24; [[fallthrough]];
    case 3: a += uint32_t{k[2]} << 16; [[fallthrough]];
    case 2: a += uint32_t{k[1]} << 8; [[fallthrough]];
    case 1: a += k[0];
  }
  mix(a, b, c);
  return c;
}
