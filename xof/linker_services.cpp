// The link hash table shared by the generic and ELF links, and link orders.
#include "xof/linker_services.h"

#include <cstdlib>
#include <cstring>
#include <new>

#include "xof/elf_link.h"

// Open addressing over the entries, by a 64-bit hash of the name of its
// own (the table's 32-bit hash, which fixes the buckets, collides too often
// for this); the chains of the string hash table stay as they are for
// traversal.
struct xof_link_hash_index_slot {
  // The full hash is kept so that probing compares names only when all 64 bits match, and so that
  // index_grow can place entries again without reading their names.
  uint64_t hash;
  // A null entry marks a free slot, which is how alloc_slots leaves a new array.
  xof_hash_entry *entry;
};

struct xof_link_hash_index {
  xof_link_hash_index_slot *slots;
  size_t mask;  // slot count - 1, a power of two minus one
  size_t count;
};

namespace {
constexpr const char SOURCE[] = "xof/linker";
constexpr size_t INITIAL_INDEX_SLOTS = 1024;

// Also returns the name's length, which saves table_lookup a second scan when it copies the
// string. The shifts after the loop fold high bits into low ones, because index_find picks its
// first slot from the low bits alone.
uint64_t name_hash(const char *name, size_t *length)
{
  uint64_t h = 0xcbf29ce484222325ull;
  const char *p = name;
  for (; *p; ++p)
    h = (h ^ static_cast<unsigned char>(*p)) * 0x100000001b3ull;
  *length = static_cast<size_t>(p - name);
  h ^= h >> 33;
  h *= 0xff51afd7ed558ccdull;
  h ^= h >> 33;
  h *= 0xc4ceb9fe1a85ec53ull;
  h ^= h >> 33;
  return h;
}

xof_link_hash_index_slot *alloc_slots(size_t count)
{
  return static_cast<xof_link_hash_index_slot *>(
      xof_zmalloc(count * sizeof(xof_link_hash_index_slot)));
}

xof_link_hash_index *index_new()
{
  auto *index = static_cast<xof_link_hash_index *>(xof_malloc(sizeof(xof_link_hash_index)));
  if (!index)
    return nullptr;
  index->slots = alloc_slots(INITIAL_INDEX_SLOTS);
  if (!index->slots) {
    std::free(index);
    return nullptr;
  }
  index->mask = INITIAL_INDEX_SLOTS - 1;
  index->count = 0;
  return index;
}

void index_free(xof_link_hash_index *index)
{
  if (!index)
    return;
  std::free(index->slots);
  std::free(index);
}

// The slot holding the name, or the empty slot where it would go.
xof_link_hash_index_slot *index_find(xof_link_hash_index *index, const char *name,
                                     uint64_t hash)
{
  // With 1024 slots the mask is 1023, so hash 0x12345 starts at slot 837; a collision moves to the
  // next one and wraps from 1023 to 0. The loop relies on a free slot being left, which
  // table_lookup ensures by growing the index in time.
  size_t i = static_cast<size_t>(hash) & index->mask;
  for (;;) {
    xof_link_hash_index_slot *slot = &index->slots[i];
    if (!slot->entry || (slot->hash == hash && std::strcmp(slot->entry->string, name) == 0))
      return slot;
    i = (i + 1) & index->mask;
  }
}

// Doubles the slots and replaces the array, so slot pointers obtained earlier are dead afterwards.
// If the allocation fails, the old index stays as it was.
bool index_grow(xof_link_hash_index *index)
{
  size_t slots = (index->mask + 1) * 2;
  xof_link_hash_index_slot *grown = alloc_slots(slots);
  if (!grown)
    return false;
  xof_link_hash_index_slot *old = index->slots;
  size_t old_slots = index->mask + 1;
  index->slots = grown;
  index->mask = slots - 1;
  for (size_t i = 0; i < old_slots; ++i) {
    if (!old[i].entry)
      continue;
    size_t j = static_cast<size_t>(old[i].hash) & index->mask;
    while (grown[j].entry)
      j = (j + 1) & index->mask;
    grown[j] = old[i];
  }
  std::free(old);
  return true;
}

bool is_link(const xof_link_hash_entry *h)
{
  return h && (h->type == lh_indirect || h->type == lh_warning);
}

xof_link_hash_entry *link_of(const xof_link_hash_entry *h)
{
  return h->type == lh_indirect ? h->u.i.link : h->u.w.link;
}

}  // namespace

// Initialises the base part of an entry. A constructor for a larger entry type allocates its own
// storage and passes it in, as _xof_generic_link_hash_entry_new does.
xof_hash_entry *_xof_link_hash_new_entry(xof_hash_entry *storage, xof_hash_table *table,
                                         const char *name)
{
  if (!storage) {
    storage = static_cast<xof_hash_entry *>(xof_hash_allocate(table, sizeof(xof_link_hash_entry)));
    if (!storage)
      return nullptr;
  }
  storage = xof_hash_new_entry(storage, table, name);
  if (!storage)
    return nullptr;
  auto *entry = reinterpret_cast<xof_link_hash_entry *>(storage);
  entry->type = lh_new;
  entry->strtab_index = 0;
  entry->undef_next = nullptr;
  entry->u = {};
  return storage;
}

bool _xof_link_hash_table_setup(xof_link_hash_table *table, xof_file *output,
                                xof_hash_entry *(*constructor)(xof_hash_entry *, xof_hash_table *,
                                                               const char *))
{
  table->creator = output->target;
  table->undefs = nullptr;
  table->undefs_tail = nullptr;
  table->kind = 0;
  table->commons_made = 0;
  table->forced_locals_made = 0;
  table->index = index_new();
  if (!table->index)
    return false;
  if (!xof_hash_table_init(&table->table, constructor)) {
    index_free(table->index);
    table->index = nullptr;
    return false;
  }
  return true;
}

xof_hash_entry *_xof_generic_link_hash_entry_new(xof_hash_entry *storage, xof_hash_table *table,
                                                 const char *name)
{
  if (!storage) {
    storage = static_cast<xof_hash_entry *>(
        xof_hash_allocate(table, sizeof(xof_generic_link_hash_entry)));
    if (!storage)
      return nullptr;
  }
  storage = _xof_link_hash_new_entry(storage, table, name);
  if (!storage)
    return nullptr;
  auto *entry = reinterpret_cast<xof_generic_link_hash_entry *>(storage);
  entry->written = false;
  entry->sym = nullptr;
  return storage;
}

xof_link_hash_table *_xof_generic_link_hash_table_new(xof_file *output)
{
  auto *table = static_cast<xof_link_hash_table *>(xof_malloc(sizeof(xof_link_hash_table)));
  if (!table)
    return nullptr;
  if (!_xof_link_hash_table_setup(table, output, _xof_generic_link_hash_entry_new)) {
    std::free(table);
    return nullptr;
  }
  return table;
}

void _xof_link_hash_table_free(xof_link_hash_table *table)
{
  if (!table)
    return;
  if (table->kind == 1)
    xof_elf_link_hash_table_release(table);
  xof_hash_table_free(&table->table);
  index_free(table->index);
  std::free(table);
}

namespace {

// The string hash lookup of the table, through the index when it has one.
xof_hash_entry *table_lookup(xof_link_hash_table *table, const char *name, bool create,
                             bool copy)
{
  xof_link_hash_index *index = table->index;
  if (!index)
    return xof_hash_lookup(&table->table, name, create, copy);
  size_t len;
  uint64_t key = name_hash(name, &len);
  xof_link_hash_index_slot *slot = index_find(index, name, key);
  if (slot->entry || !create)
    return slot->entry;
  // The index grows before it would be more than seven eighths full: with 1024 slots, 896 entries
  // fit and the 897th doubles it to 2048.
  if ((index->count + 1) * 8 > (index->mask + 1) * 7) {
    if (!index_grow(index))
      return nullptr;
    slot = index_find(index, name, key);
  }
  xof_hash_table *t = &table->table;
  xof_hash_entry *entry = t->newfunc(nullptr, t, name);
  if (!entry)
    return nullptr;
  // Without copy the entry keeps the caller's pointer, so that string must live as long as the
  // table.
  if (copy) {
    char *dup = static_cast<char *>(xof_hash_allocate(t, len + 1));
    if (!dup)
      return nullptr;
    std::memcpy(dup, name, len + 1);
    name = dup;
  }
  // The entry also goes into the bucket chain chosen by the table's own 32-bit hash, since
  // traversal walks those chains and not the index. The failing steps all come earlier, so a
  // half-made entry is never linked into either structure.
  uint32_t hash = xof_hash_string(name);
  entry->string = name;
  entry->hash = hash;
  uint32_t bucket = hash % t->size;
  entry->next = t->table[bucket];
  t->table[bucket] = entry;
  slot->hash = key;
  slot->entry = entry;
  ++index->count;
  return entry;
}

}  // namespace

size_t xof_link_hash_count(const xof_link_hash_table *table)
{
  if (table->index)
    return table->index->count;
  size_t n = 0;
  for (uint32_t i = 0; i < table->table.size; i++)
    for (const xof_hash_entry *e = table->table.table[i]; e; e = e->next)
      ++n;
  return n;
}

// Returns the first entry that is neither indirect nor a warning; a null link yields null. For a
// loop from a to b and back, started at a, the mark moves to b after one step and the walk stops
// on returning to b, so the result can still be a link entry.
xof_link_hash_entry *_xof_link_hash_follow(xof_link_hash_entry *h)
{
  // Brent's cycle test: a looping chain is left at its first repeat.
  xof_link_hash_entry *mark = h;
  size_t steps = 0, power = 1;
  while (is_link(h)) {
    h = link_of(h);
    if (h == mark)
      return h;
    if (++steps == power) {
      mark = h;
      power *= 2;
      steps = 0;
    }
  }
  return h;
}

// An entry reaches itself without a link being followed. In a loop the search ends when it is back
// at mark, by which time each entry of the loop has been compared with the one sought.
bool _xof_link_hash_chain_reaches(xof_link_hash_entry *from, const xof_link_hash_entry *to)
{
  xof_link_hash_entry *h = from;
  xof_link_hash_entry *mark = h;
  size_t steps = 0, power = 1;
  for (;;) {
    if (h == to)
      return true;
    if (!is_link(h))
      return false;
    h = link_of(h);
    if (h == mark)
      return h == to;
    if (++steps == power) {
      mark = h;
      power *= 2;
      steps = 0;
    }
  }
}

xof_link_hash_entry *xof_link_hash_lookup(xof_link_hash_table *table, const char *name,
                                          bool create, bool copy, bool follow)
{
  auto *entry =
      reinterpret_cast<xof_link_hash_entry *>(table_lookup(table, name, create, copy));
  if (follow && entry)
    entry = _xof_link_hash_follow(entry);
  return entry;
}

// Swaps an entry in the bucket chain and in the index, which must agree on it. The slot's stored
// hash is not changed, so the replacement has to carry the same name as old.
void _xof_link_hash_replace(xof_link_hash_table *table, xof_link_hash_entry *old,
                            xof_link_hash_entry *replacement)
{
  xof_hash_replace(&table->table, &old->root, &replacement->root);
  if (table->index) {
    size_t len;
    uint64_t key = name_hash(old->root.string, &len);
    xof_link_hash_index_slot *slot = index_find(table->index, old->root.string, key);
    if (slot->entry == &old->root)
      slot->entry = &replacement->root;
  }
}

// Applies symbol wrapping before the lookup: for a wrapped foo, foo is looked up as __wrap_foo and
// __real_foo as foo. Other names pass unchanged.
xof_link_hash_entry *xof_link_hash_lookup_wrapped(xof_file *file, xof_link_info *info,
                                                  const char *name, bool create, bool copy,
                                                  bool follow)
{
  if (!info->wrap_hash)
    return xof_link_hash_lookup(info->hash, name, create, copy, follow);

  char prefix = 0;
  const char *rest = name;
  // A leading character is set aside for the match and put back in front: with '_' as
  // leading_char, _foo becomes ___wrap_foo. Testing *name first keeps an empty name from matching
  // a leading_char of zero.
  if (*name && ((file && file->target && *name == file->target->leading_char) ||
                *name == info->wrap_char)) {
    prefix = *name;
    rest = name + 1;
  }

  static constexpr char WRAP[] = "__wrap_";
  static constexpr char REAL[] = "__real_";
  constexpr size_t REAL_LEN = sizeof(REAL) - 1;
  const char *base = nullptr;  // the name after the prefix, in the new spelling
  bool wrap = false;
  if (xof_hash_lookup(info->wrap_hash, rest, false, false)) {
    base = rest;
    wrap = true;
  } else if (std::strncmp(rest, REAL, REAL_LEN) == 0 &&
             xof_hash_lookup(info->wrap_hash, rest + REAL_LEN, false, false)) {
    base = rest + REAL_LEN;
  } else {
    return xof_link_hash_lookup(info->hash, name, create, copy, follow);
  }

  size_t len = std::strlen(base);
  // One byte is reserved for the prefix whether it is used or not: wrapping foo takes 1 + 7 + 3 +
  // 1 = 12 bytes.
  size_t size = 1 + (wrap ? sizeof(WRAP) - 1 : 0) + len + 1;
  auto *buffer = static_cast<char *>(xof_malloc(size));
  if (!buffer)
    return nullptr;
  char *p = buffer;
  if (prefix)
    *p++ = prefix;
  if (wrap) {
    std::memcpy(p, WRAP, sizeof(WRAP) - 1);
    p += sizeof(WRAP) - 1;
  }
  std::memcpy(p, base, len + 1);
  // The copy argument is true whatever the caller asked, because a new entry would otherwise point
  // into the buffer freed below.
  xof_link_hash_entry *h = xof_link_hash_lookup(info->hash, buffer, create, true, follow);
  std::free(buffer);
  return h;
}

namespace {
struct for_each_data {
  bool (*fn)(xof_link_hash_entry *, void *);
  void *data;
};
bool for_each_entry(xof_hash_entry *e, void *p)
{
  auto *d = static_cast<for_each_data *>(p);
  return d->fn(reinterpret_cast<xof_link_hash_entry *>(e), d->data);
}
}  // namespace

void xof_link_hash_for_each(xof_link_hash_table *table,
                            bool (*fn)(xof_link_hash_entry *, void *), void *data)
{
  for_each_data d{fn, data};
  xof_hash_traverse(&table->table, for_each_entry, &d);
}

// Appends through the entries' own undef_next, so no memory is needed and the order of addition is
// kept.
void xof_link_hash_add_undefined(xof_link_hash_table *table, xof_link_hash_entry *entry)
{
  if (entry->undef_next) {
    _xof_assert(SOURCE, 1);
    // As the new tail it must end the list, or walks would go round.
    entry->undef_next = nullptr;
  }
  if (table->undefs_tail)
    table->undefs_tail->undef_next = entry;
  else
    table->undefs = entry;
  table->undefs_tail = entry;
}

// The new order joins the end of the section's list, so orders run in the order of their creation.
// Its type must be set before the final link, as lo_undefined makes _xof_default_link_order abort.
xof_link_order *xof_new_link_order(xof_file *output, xof_section *section)
{
  auto *order = static_cast<xof_link_order *>(xof_zalloc(output, sizeof(xof_link_order)));
  if (!order)
    return nullptr;
  order->type = lo_undefined;
  if (section->link_order_tail)
    section->link_order_tail->next = order;
  else
    section->link_order_head = order;
  section->link_order_tail = order;
  return order;
}

// Counts relocation orders only; the relocations inside indirect input sections are not included.
unsigned _xof_count_link_order_relocs(const xof_link_order *first)
{
  unsigned n = 0;
  for (const xof_link_order *l = first; l; l = l->next)
    if (l->type == lo_section_reloc || l->type == lo_symbol_reloc)
      ++n;
  return n;
}
