// Chained string hash tables whose entries begin with xof_hash_entry, and the
// output string tables built on them.  Entries, copied strings and buckets
// live in the table's own chunk pool and die together.
#pragma once

#include <cstddef>
#include <cstdint>

struct chunk_pool;
struct xof_file;
struct xof_hash_table;

struct xof_hash_entry {
  xof_hash_entry *next;  // next entry in the chain
  const char *string;
  uint32_t hash;         // full 32-bit hash
};

// Allocates its own entry size from the table when `entry` is NULL,
// initialises its own fields and calls the base constructor for the header.
using xof_hash_entry_constructor = xof_hash_entry *(*)(xof_hash_entry *entry,
                                                       xof_hash_table *table,
                                                       const char *string);

inline constexpr uint32_t XOF_HASH_DEFAULT_SIZE = 4051;
// Few sections in most files; a file's table grows with its sections.
inline constexpr uint32_t XOF_SECTION_HASH_SIZE = 13;

struct xof_hash_table {
  xof_hash_entry **table;  // buckets; their order is the traversal order
  uint32_t size;           // bucket count
  xof_hash_entry_constructor newfunc;
  chunk_pool *memory;
  // Set on tables nothing walks bucket by bucket: they hash with FNV-1a,
  // as names that differ only in their digits often share the exact hash.
  bool spread;
};

// The exact hash that fixes bucket (and so traversal) order.
uint32_t xof_hash_string(const char *string, size_t *length_out = nullptr);
// The stronger hash of spread tables.
uint32_t xof_hash_spread_string(const char *string, size_t *length_out = nullptr);

bool xof_hash_table_init_sized(xof_hash_table *table, xof_hash_entry_constructor newfunc,
                               uint32_t size);
bool xof_hash_table_init(xof_hash_table *table, xof_hash_entry_constructor newfunc);
void xof_hash_table_free(xof_hash_table *table);
// The first entry of that string; with `create` a new one (with `copy` the
// string is copied into the table's pool).  A missing entry without create
// gives NULL and sets no error.
xof_hash_entry *xof_hash_lookup(xof_hash_table *table, const char *string, bool create,
                                bool copy);
// Puts `new_entry` (carrying the old one's next and hash) in `old`'s place.
void xof_hash_replace(xof_hash_table *table, xof_hash_entry *old, xof_hash_entry *new_entry);
xof_hash_entry *xof_hash_new_entry(xof_hash_entry *entry, xof_hash_table *table,
                                   const char *string);
void *xof_hash_allocate(xof_hash_table *table, size_t size);
// Bucket by bucket, each chain from its front; a false result stops the walk.
void xof_hash_traverse(xof_hash_table *table, bool (*func)(xof_hash_entry *, void *), void *data);

// Output string table: strings get byte offsets in the order they are added.
struct xof_string_table_entry {
  xof_hash_entry root;
  int64_t index;  // byte offset, -1 until placed
  xof_string_table_entry *next;  // insertion order
};

// A slot of a spread string table: a miss reads one slot, no entry.
struct xof_string_slot {
  xof_string_table_entry *entry;  // NULL when free
  uint32_t hash;                  // the spread hash of its string
};

struct xof_string_table {
  xof_hash_table table;
  uint32_t size;  // total bytes
  xof_string_table_entry *first;
  xof_string_table_entry *last;
  bool length_prefixed;  // each string carries a 2-byte length prefix
  // Open addressing, at most half full, in place of the table's chains once
  // the table is spread: very large symbol tables stay linear.
  xof_string_slot *slots;
  uint32_t slot_mask;
  uint32_t slot_used;
  // Every string in insertion order, what is written; strings added without
  // `hash` have no entry, only their place here.
  const char **order;
  size_t order_count;
  size_t order_room;
};

xof_hash_entry *_xof_string_table_new_entry(xof_hash_entry *entry, xof_hash_table *table,
                                            const char *string);
xof_string_table *_xof_string_table_init();
xof_string_table *_xof_length_prefixed_string_table_init();
void _xof_string_table_free(xof_string_table *table);
// Makes an empty table look its strings up by open addressing, with room for
// `expected` strings before it grows; false (with the error set) when out of
// memory.
bool _xof_string_table_spread(xof_string_table *table, uint32_t expected);
// The string's offset, or -1 on failure.  Without `hash` the string is
// placed anew and gets no entry (so `first` does not list it).
int64_t _xof_string_table_add(xof_string_table *table, const char *string, bool hash,
                              bool copy);
// The offset of a string added with `hash`, or -1 when there is none.
int64_t _xof_string_table_find(xof_string_table *table, const char *string);
uint32_t _xof_string_table_size(const xof_string_table *table);
// Writes the strings in insertion order at the file's current position.
bool _xof_string_table_emit(xof_file *file, const xof_string_table *table);
