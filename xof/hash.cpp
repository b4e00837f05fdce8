// Chained string hash tables and output string tables.
#include <cstdlib>
#include <cstring>

#include <sys/mman.h>

#include "support/chunk_pool.h"
#include "xof/xof.h"

// Keeps strings in hash tables and lays them out as output string tables. A lookup hashes the
// string, compares full hashes before text, and has the table's constructor make a missing entry.
// A string table adds byte offsets and a list of what to write, and can swap its chains for an
// open-addressed slot array. Adding goes from lookup to placing, and emitting replays the list.
// Spreading must come before the first hashed string, since entries already chained are not moved
// into the slots.
uint32_t xof_hash_string(const char *string, size_t *length_out) {
  // Bytes are taken as unsigned, so characters above 127 hash alike whether or not plain char is
  // signed.
  const unsigned char *s = reinterpret_cast<const unsigned char *>(string);
  uint32_t hash = 0;
  size_t len = 0;
  for (; s[len]; len++) {
    uint32_t c = s[len];
    hash += c + (c << 17);
    hash ^= hash >> 2;
  }
  // The length goes in last, through the same mixing step as a byte.
  uint32_t n = uint32_t(len);
  hash += n + (n << 17);
  hash ^= hash >> 2;
  if (length_out)
    *length_out = len;
  return hash;
}

uint32_t xof_hash_spread_string(const char *string, size_t *length_out) {
  const unsigned char *s = reinterpret_cast<const unsigned char *>(string);
  uint64_t f = 0xcbf29ce484222325ull;
  size_t len = 0;
  for (; s[len]; len++)
    f = (f ^ s[len]) * 0x100000001b3ull;
  if (length_out)
    *length_out = len;
  // Multiplication carries differences upwards, so the high half is folded into the low bits,
  // which pick the slot.
  return uint32_t(f ^ (f >> 32));
}

bool xof_hash_table_init_sized(xof_hash_table *table, xof_hash_entry_constructor newfunc,
                               uint32_t size) {
  // A small table's first chunk holds its buckets and a few entries, not a
  // full chunk: each input file keeps a section table of its own.
  table->memory = chunk_pool_create_sized(CHUNK_POOL_HEADER +
                                          size_t{size} * sizeof(xof_hash_entry *) + 1024);
  table->table = nullptr;
  if (table->memory)
    table->table = static_cast<xof_hash_entry **>(
        chunk_pool_alloc(table->memory, size * sizeof(xof_hash_entry *)));
  // One test covers a failed pool and failed buckets; the pool is given back just in the second
  // case.
  if (!table->table) {
    if (table->memory)
      chunk_pool_destroy(table->memory);
    table->memory = nullptr;
    xof_set_error(xof_error_memory_exhausted);
    return false;
  }
  memset(table->table, 0, size * sizeof(xof_hash_entry *));
  table->size = size;
  table->newfunc = newfunc;
  table->spread = false;
  return true;
}

bool xof_hash_table_init(xof_hash_table *table, xof_hash_entry_constructor newfunc) {
  return xof_hash_table_init_sized(table, newfunc, XOF_HASH_DEFAULT_SIZE);
}

void xof_hash_table_free(xof_hash_table *table) {
  if (table->memory)
    chunk_pool_destroy(table->memory);
  table->memory = nullptr;
  table->table = nullptr;
}

xof_hash_entry *xof_hash_lookup(xof_hash_table *table, const char *string, bool create,
                                bool copy) {
  size_t len;
  uint32_t hash =
      table->spread ? xof_hash_spread_string(string, &len) : xof_hash_string(string, &len);
  // A modulo rather than a mask, because sizes such as 4051 and 13 are not powers of two.
  uint32_t index = hash % table->size;
  for (xof_hash_entry *e = table->table[index]; e; e = e->next)
    if (e->hash == hash && strcmp(e->string, string) == 0)
      return e;
  if (!create)
    return nullptr;
  xof_hash_entry *entry = table->newfunc(nullptr, table, string);
  if (!entry)
    return nullptr;
  // Without copy the entry keeps the caller's pointer, so that string must stay alive and
  // unchanged as long as the table.
  if (copy) {
    char *dup = static_cast<char *>(xof_hash_allocate(table, len + 1));
    if (!dup)
      return nullptr;
    memcpy(dup, string, len + 1);
    string = dup;
  }
  entry->string = string;
  entry->hash = hash;
  // Linked in after the steps that can fail, so a failure leaves the chain as it was. New entries
  // go to the front: a traversal meets the newest of a bucket first.
  entry->next = table->table[index];
  table->table[index] = entry;
  return entry;
}

void xof_hash_replace(xof_hash_table *table, xof_hash_entry *old, xof_hash_entry *new_entry) {
  uint32_t index = old->hash % table->size;
  // Walking the links rather than the entries lets the bucket head and later entries be replaced
  // the same way. The match is by address, so an entry that is not in the table ends in the abort.
  for (xof_hash_entry **p = &table->table[index]; *p; p = &(*p)->next)
    if (*p == old) {
      *p = new_entry;
      return;
    }
  _xof_abort("xof/hash", __LINE__, "xof_hash_replace");
}

xof_hash_entry *xof_hash_new_entry(xof_hash_entry *entry, xof_hash_table *table,
                                   const char *) {
  // Sets none of the header fields: the lookup that called the constructor fills in string, hash
  // and next afterwards.
  if (!entry)
    entry = static_cast<xof_hash_entry *>(xof_hash_allocate(table, sizeof(xof_hash_entry)));
  return entry;
}

void *xof_hash_allocate(xof_hash_table *table, size_t size) {
  void *p = chunk_pool_alloc_fast(table->memory, size);
  if (!p)
    xof_set_error(xof_error_memory_exhausted);
  return p;
}

void xof_hash_traverse(xof_hash_table *table, bool (*func)(xof_hash_entry *, void *),
                       void *data) {
  // Entries lie wherever they were made: the next one is fetched while
  // this one is worked on.
  for (uint32_t i = 0; i < table->size; i++)
    for (xof_hash_entry *e = table->table[i]; e; e = e->next) {
      // Past the end of a chain this looks at the head of the next bucket; if that is empty,
      // nothing is prefetched.
      xof_hash_entry *next = e->next ? e->next : i + 1 < table->size ? table->table[i + 1] : nullptr;
      if (next)
        __builtin_prefetch(next);
      // The loop reads e->next after this call, so func must leave the entry it was given
      // readable.
      if (!func(e, data))
        return;
    }
}

xof_hash_entry *_xof_string_table_new_entry(xof_hash_entry *entry, xof_hash_table *table,
                                            const char *string) {
  // The larger entry is allocated here, so the base constructor gets a non-null one and does not
  // allocate a smaller one itself.
  if (!entry)
    entry = static_cast<xof_hash_entry *>(
        xof_hash_allocate(table, sizeof(xof_string_table_entry)));
  if (!entry)
    return nullptr;
  xof_hash_new_entry(entry, table, string);
  auto *e = reinterpret_cast<xof_string_table_entry *>(entry);
  // Zero could not mean unplaced, as it is the offset of the first string in a table without
  // prefixes.
  e->index = -1;
  e->next = nullptr;
  return entry;
}

namespace {

xof_string_table *string_table_init(bool length_prefixed) {
  auto *table = static_cast<xof_string_table *>(xof_malloc(sizeof(xof_string_table)));
  if (!table)
    return nullptr;
  if (!xof_hash_table_init(&table->table, _xof_string_table_new_entry)) {
    free(table);
    return nullptr;
  }
  table->size = 0;
  table->first = nullptr;
  table->last = nullptr;
  table->length_prefixed = length_prefixed;
  // Null slots are what adding and finding test to choose the chains over open addressing.
  table->slots = nullptr;
  table->slot_mask = 0;
  table->slot_used = 0;
  table->order = nullptr;
  table->order_count = 0;
  table->order_room = 0;
  return table;
}

// Large slot arrays ask for huge pages: lookups land anywhere in them, and
// with small pages nearly each one would also miss the TLB.
xof_string_slot *alloc_slots(uint32_t count) {
  constexpr size_t huge = size_t{2} << 20;
  size_t bytes = size_t{count} * sizeof(xof_string_slot);
  if (bytes < huge)
    return static_cast<xof_string_slot *>(calloc(count, sizeof(xof_string_slot)));
  // aligned_alloc wants a multiple of the alignment, so 3 MB, say, would be rounded up to 4 MB.
  bytes = (bytes + huge - 1) / huge * huge;
  void *p = aligned_alloc(huge, bytes);
  if (!p)
    return nullptr;
  madvise(p, bytes, MADV_HUGEPAGE);  // only a hint: without it all still works
  // Clearing comes after the hint, as this first touch is what brings the pages in.
  memset(p, 0, bytes);
  return static_cast<xof_string_slot *>(p);
}

bool make_slots(xof_string_table *table, uint32_t count) {
  // The count must be a power of two, since a mask picks the slot. The new array is obtained
  // before the table changes, so a failure leaves the old slots in use.
  auto *slots = alloc_slots(count);
  if (!slots) {
    xof_set_error(xof_error_memory_exhausted);
    return false;
  }
  xof_string_slot *old = table->slots;
  uint32_t old_count = old ? table->slot_mask + 1 : 0;
  table->slots = slots;
  table->slot_mask = count - 1;
  for (uint32_t i = 0; i < old_count; i++)
    if (old[i].entry) {
      // The stored hash is enough to move an entry, without reading its string. Growing from 16 to
      // 32 slots, hash 5 stays at home slot 5 while hash 21 moves from home slot 5 to 21.
      uint32_t at = old[i].hash & table->slot_mask;
      while (slots[at].entry)
        at = (at + 1) & table->slot_mask;
      slots[at] = old[i];
    }
  free(old);
  return true;
}

// The entry of that string in a spread table, made if missing.
xof_string_table_entry *spread_lookup(xof_string_table *table, const char *string, bool copy) {
  size_t len;
  uint32_t hash = xof_hash_spread_string(string, &len);
  uint32_t at = hash & table->slot_mask;
  // The probe wraps around at the end and stops at a free slot; keeping the array half empty
  // guarantees that there is one.
  for (; table->slots[at].entry; at = (at + 1) & table->slot_mask) {
    const xof_string_slot &s = table->slots[at];
    if (s.hash == hash && strcmp(s.entry->root.string, string) == 0)
      return s.entry;
  }
  // Growth waits for a real miss, so finding a known string does not resize. With 16 slots, the
  // ninth new string doubles them to 32.
  if (table->slot_used >= (table->slot_mask + 1) / 2) {
    // At 2^31 slots another doubling would no longer fit the 32-bit count.
    if (table->slot_mask >= 0x7fffffffu) {
      xof_set_error(xof_error_memory_exhausted);
      return nullptr;
    }
    if (!make_slots(table, (table->slot_mask + 1) * 2))
      return nullptr;
    // The new mask and layout make the earlier position meaningless, so a free slot is searched
    // for again.
    at = hash & table->slot_mask;
    while (table->slots[at].entry)
      at = (at + 1) & table->slot_mask;
  }
  auto *entry = reinterpret_cast<xof_string_table_entry *>(
      table->table.newfunc(nullptr, &table->table, string));
  if (!entry)
    return nullptr;
  if (copy) {
    char *dup = static_cast<char *>(xof_hash_allocate(&table->table, len + 1));
    if (!dup)
      return nullptr;
    memcpy(dup, string, len + 1);
    string = dup;
  }
  entry->root.next = nullptr;
  entry->root.string = string;
  entry->root.hash = hash;
  // The slot is filled last: had the constructor or the copy failed, no half-made entry would be
  // found.
  table->slots[at] = xof_string_slot{entry, hash};
  table->slot_used++;
  return entry;
}

}  // namespace

bool _xof_string_table_spread(xof_string_table *table, uint32_t expected) {
  // Doubles until half the slots hold the expected strings: for 100 it passes 128, whose half is
  // 64, and stops at 256.
  uint32_t count = 16;
  while (count / 2 < expected && count < 0x80000000u)
    count *= 2;
  table->table.spread = true;
  return make_slots(table, count);
}

xof_string_table *_xof_string_table_init() { return string_table_init(false); }

xof_string_table *_xof_length_prefixed_string_table_init() { return string_table_init(true); }

void _xof_string_table_free(xof_string_table *table) {
  // The order list and the slots come from the heap, not from the table's pool, and need their own
  // frees.
  free(table->order);
  free(table->slots);
  xof_hash_table_free(&table->table);
  free(table);
}

namespace {

// Places a string at the end of the table: its offset, or -1.
int64_t place(xof_string_table *table, const char *string) {
  size_t len = strlen(string);
  uint32_t grow = uint32_t(len + 1) + (table->length_prefixed ? 2 : 0);
  // The first test guards the narrowing of the length to 32 bits. The second subtracts instead of
  // adding, so it cannot wrap itself: at a size of UINT32_MAX - 4, a string needing 4 bytes still
  // fits and one needing 5 does not.
  if (len >= UINT32_MAX - 3 || table->size > UINT32_MAX - grow) {
    xof_set_error(xof_error_file_too_big);
    return -1;
  }
  if (table->order_count == table->order_room) {
    size_t room = table->order_room ? table->order_room * 2 : 64;
    auto *order = static_cast<const char **>(realloc(table->order, room * sizeof(const char *)));
    if (!order) {
      xof_set_error(xof_error_memory_exhausted);
      return -1;
    }
    table->order = order;
    table->order_room = room;
  }
  table->order[table->order_count++] = string;
  // The offset is that of the text, past any prefix. In an empty table "abc" lands at 0 and the
  // size becomes 4; with prefixes it lands at 2 and the size becomes 6.
  int64_t at = table->size + (table->length_prefixed ? 2 : 0);
  table->size += grow;
  return at;
}

}  // namespace

int64_t _xof_string_table_add(xof_string_table *table, const char *string, bool hash,
                              bool copy) {
  if (!hash) {
    if (copy) {
      size_t len = strlen(string);
      char *dup = static_cast<char *>(xof_hash_allocate(&table->table, len + 1));
      if (!dup)
        return -1;
      memcpy(dup, string, len + 1);
      string = dup;
    }
    return place(table, string);
  }
  xof_string_table_entry *entry;
  if (table->slots)
    entry = spread_lookup(table, string, copy);
  else
    entry = reinterpret_cast<xof_string_table_entry *>(
        xof_hash_lookup(&table->table, string, true, copy));
  if (!entry)
    return -1;
  // A string placed before keeps its first offset and adds no bytes.
  if (entry->index != -1)
    return entry->index;
  // Places the entry's own string, not the argument, because the list holds bare pointers that are
  // read again when emitting.
  int64_t at = place(table, entry->root.string);
  // The entry stays in the table with index -1, so adding the string again retries the placing.
  if (at < 0)
    return -1;
  entry->index = at;
  if (table->last)
    table->last->next = entry;
  else
    table->first = entry;
  table->last = entry;
  return entry->index;
}

int64_t _xof_string_table_find(xof_string_table *table, const char *string) {
  if (!table->slots) {
    auto *entry = reinterpret_cast<xof_string_table_entry *>(
        xof_hash_lookup(&table->table, string, false, false));
    return entry ? entry->index : -1;
  }
  uint32_t hash = xof_hash_spread_string(string);
  for (uint32_t at = hash & table->slot_mask; table->slots[at].entry;
       at = (at + 1) & table->slot_mask) {
    const xof_string_slot &s = table->slots[at];
    if (s.hash == hash && strcmp(s.entry->root.string, string) == 0)
      return s.entry->index;
  }
  return -1;
}

uint32_t _xof_string_table_size(const xof_string_table *table) { return table->size; }

bool _xof_string_table_emit(xof_file *file, const xof_string_table *table) {
  for (size_t i = 0; i < table->order_count; i++) {
    const char *string = table->order[i];
    size_t len = strlen(string) + 1;
    if (table->length_prefixed) {
      uint8_t prefix[2];
      // The target chooses the byte order. The prefixed length includes the closing zero but not
      // the prefix: "abc" is written with 4.
      file->target->put_16(uint16_t(len), prefix);
      if (xof_bwrite(prefix, 2, file) != 2)
        return false;
    }
    if (xof_bwrite(string, len, file) != len)
      return false;
  }
  return true;
}
