// Reference-counted ELF string sections with tail sharing.
#include "xof/elf_strtab.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>

#include "xof/xof.h"

namespace {

// Builds the contents of an ELF string section in two phases split by `sec_size`. While it is 0,
// strings are hashed to one entry each, counted by reference and named by handles that index
// `array`. Finishing drops entries with no references, lays the rest out in handle order, points
// strings that end another one into that host, and replaces each surviving `index` with a byte
// offset. After that the caller takes one offset per reference it holds, and writing expects the
// counts to have reached zero.
constexpr const char *SRC = "xof/elf-strtab";

// The hash table calls this for a string it has not met. A `len` of 0 marks the entry as new,
// which is how the add function knows that it still needs a handle.
xof_hash_entry *strtab_new_entry(xof_hash_entry *entry, xof_hash_table *table, const char *string)
{
  if (!entry)
    entry = static_cast<xof_hash_entry *>(xof_hash_allocate(table, sizeof(xof_elf_strtab_entry)));
  if (!entry)
    return nullptr;
  xof_hash_new_entry(entry, table, string);
  auto *e = reinterpret_cast<xof_elf_strtab_entry *>(entry);
  e->len = 0;
  e->refcount = 0;
  e->index = XOF_ELF_STRTAB_NONE;
  e->suffix = nullptr;
  return entry;
}

// Orders strings by their characters read from the end; a string that is the
// tail of another sorts just before it.
bool reverse_less(const xof_elf_strtab_entry *a, const xof_elf_strtab_entry *b)
{
  int64_t la = a->len, lb = b->len;
  const auto *s = reinterpret_cast<const unsigned char *>(a->root.string) + la;
  const auto *t = reinterpret_cast<const unsigned char *>(b->root.string) + lb;
  for (int64_t l = std::min(la, lb); l > 0; --l) {
    --s;
    --t;
    if (*s != *t)
      return *s < *t;
  }
  return la < lb;
}

}  // namespace

xof_elf_strtab *xof_elf_strtab_create_sized(uint32_t buckets)
{
  auto *table = static_cast<xof_elf_strtab *>(xof_zmalloc(sizeof(xof_elf_strtab)));
  if (!table)
    return nullptr;
  if (!xof_hash_table_init_sized(&table->table, strtab_new_entry, buckets)) {
    std::free(table);
    return nullptr;
  }
  table->table.spread = true;  // strings are kept in order in `array`
  // Slot 0 stays null and stands for the empty string, so loops over `array` start at 1 and real
  // handles do too.
  table->size = 1;
  table->alloced = 64;
  table->array = static_cast<xof_elf_strtab_entry **>(
      xof_zmalloc(table->alloced * sizeof(xof_elf_strtab_entry *)));
  if (!table->array) {
    xof_hash_table_free(&table->table);
    std::free(table);
    return nullptr;
  }
  return table;
}

xof_elf_strtab *xof_elf_strtab_create() { return xof_elf_strtab_create_sized(XOF_HASH_DEFAULT_SIZE); }

void xof_elf_strtab_destroy(xof_elf_strtab *table)
{
  if (!table)
    return;
  xof_hash_table_free(&table->table);
  // `array` holds only pointers; the entries were allocated from the hash table.
  std::free(table->array);
  std::free(table);
}

uint32_t xof_elf_strtab_add(xof_elf_strtab *table, const char *string, bool copy)
{
  if (*string == '\0')
    return 0;
  XOF_ASSERT(SRC, table->sec_size == 0);
  auto *entry = reinterpret_cast<xof_elf_strtab_entry *>(
      xof_hash_lookup(&table->table, string, true, copy));
  if (!entry)
    return XOF_ELF_STRTAB_NONE;
  // A repeated string gets its existing handle back, and each add counts as one reference.
  entry->refcount++;
  if (entry->len == 0) {
    // The length includes the NUL, so it is at least 2 here and cannot be mistaken for the 0 of a
    // new entry.
    size_t len = std::strlen(string) + 1;
    XOF_ASSERT(SRC, len <= 0xffffffffu);
    entry->len = static_cast<int64_t>(len);
    if (table->size == table->alloced) {
      uint32_t alloced = table->alloced * 2;
      auto *array = static_cast<xof_elf_strtab_entry **>(
          xof_realloc(table->array, size_t{alloced} * sizeof(xof_elf_strtab_entry *)));
      if (!array || alloced < table->alloced) {
        xof_set_error(xof_error_memory_exhausted);
        return XOF_ELF_STRTAB_NONE;
      }
      table->array = array;
      table->alloced = alloced;
    }
    entry->index = table->size++;
    table->array[entry->index] = entry;
  }
  return entry->index;
}

void xof_elf_strtab_ref(xof_elf_strtab *table, uint32_t handle)
{
  // The empty string has no entry, and the result of a failed add may be passed in unchecked; both
  // are ignored.
  if (handle == 0 || handle == XOF_ELF_STRTAB_NONE)
    return;
  XOF_ASSERT(SRC, table->sec_size == 0);
  XOF_ASSERT(SRC, handle < table->size);
  if (handle < table->size)
    table->array[handle]->refcount++;
}

void xof_elf_strtab_unref(xof_elf_strtab *table, uint32_t handle)
{
  if (handle == 0 || handle == XOF_ELF_STRTAB_NONE)
    return;
  XOF_ASSERT(SRC, table->sec_size == 0);
  XOF_ASSERT(SRC, handle < table->size);
  if (handle >= table->size)
    return;
  XOF_ASSERT(SRC, table->array[handle]->refcount > 0);
  if (table->array[handle]->refcount > 0)
    table->array[handle]->refcount--;
}

// Handles stay valid, but a string that is not referenced again before finishing is dropped.
void xof_elf_strtab_reset_refs(xof_elf_strtab *table)
{
  for (uint32_t i = 1; i < table->size; ++i)
    table->array[i]->refcount = 0;
}

uint64_t xof_elf_strtab_size(const xof_elf_strtab *table)
{
  return table->sec_size ? table->sec_size : table->size;
}

// Runs once, after the last add, ref or unref: it changes the meaning of `len` and `index`, so a
// second pass would misread negated lengths.
void xof_elf_strtab_finish(xof_elf_strtab *table)
{
  // If this scratch array cannot be allocated, only tail sharing is skipped. Lengths then keep
  // their NUL and the layout below still works, with a larger section.
  std::unique_ptr<xof_elf_strtab_entry *[], decltype(&std::free)> work(
      static_cast<xof_elf_strtab_entry **>(
          std::malloc(size_t{table->size} * sizeof(xof_elf_strtab_entry *))),
      &std::free);
  size_t count = 0;
  for (uint32_t i = 1; i < table->size; ++i) {
    xof_elf_strtab_entry *e = table->array[i];
    if (e->refcount == 0) {
      e->len = 0;
    } else if (work) {
      e->len -= 1;
      work[count++] = e;
    }
  }

  if (count) {
    std::sort(work.get(), work.get() + count, reverse_less);
    // Walking down from the end, each string meets the longest string that
    // shares its tail first.
    xof_elf_strtab_entry *host = work[count - 1];
    host->len += 1;
    for (size_t k = count - 1; k-- > 0;) {
      xof_elf_strtab_entry *c = work[k];
      c->len += 1;
      // With the NUL, ".rela.text" has length 11 and ".text" 6, so 5 characters are compared
      // starting at host offset 5. They match, and ".text" gets length -6.
      if (c->len < host->len &&
          std::memcmp(host->root.string + (host->len - c->len), c->root.string, c->len - 1) == 0) {
        c->suffix = host;
        c->len = -c->len;
      } else {
        // A host is a string that was not itself merged, so `suffix` never leads to another shared
        // string.
        host = c;
      }
    }
  }
  work.reset();

  // Offset 0 is the single NUL that serves the empty string. It also keeps `sec_size` nonzero for
  // a table with no strings, as the finished state requires.
  uint64_t size = 1;
  for (uint32_t i = 1; i < table->size; ++i) {
    xof_elf_strtab_entry *e = table->array[i];
    if (e->refcount && e->len > 0) {
      e->index = static_cast<uint32_t>(size);
      size += static_cast<uint64_t>(e->len);
    }
  }
  table->sec_size = size;
  // A second pass is needed because a host may have a higher handle than the string it holds. With
  // the host at offset 1, ".text" in ".rela.text" gets 1 + 11 - 6 = 6.
  for (uint32_t i = 1; i < table->size; ++i) {
    xof_elf_strtab_entry *e = table->array[i];
    if (e->refcount && e->len < 0)
      e->index = static_cast<uint32_t>(e->suffix->index + e->suffix->len + e->len);
  }
}

uint32_t xof_elf_strtab_offset_of(xof_elf_strtab *table, uint32_t handle)
{
  if (handle == 0)
    return 0;
  XOF_ASSERT(SRC, handle < table->size);
  XOF_ASSERT(SRC, table->sec_size != 0);
  if (handle >= table->size)
    return 0;
  xof_elf_strtab_entry *e = table->array[handle];
  XOF_ASSERT(SRC, e->refcount > 0);
  // Call this once for each reference held, since writing asserts that none are left.
  if (e->refcount > 0)
    e->refcount--;
  return e->index;
}

bool xof_elf_strtab_write(xof_file *file, xof_elf_strtab *table)
{
  // One buffer and one write: section-name tables of huge files are large.
  std::string bytes(1, '\0');
  bytes.reserve(table->sec_size);
  for (uint32_t i = 1; i < table->size; ++i) {
    xof_elf_strtab_entry *e = table->array[i];
    XOF_ASSERT(SRC, e->refcount == 0);
    // References are used up by now, so `len` alone decides: 0 is a dropped string and a negative
    // value one stored in its host. The loop must keep the handle order in which finishing
    // assigned offsets.
    if (e->len > 0)
      bytes.append(e->root.string, static_cast<size_t>(e->len));
  }
  if (xof_bwrite(bytes.data(), bytes.size(), file) != bytes.size())
    return false;
  XOF_ASSERT(SRC, bytes.size() == table->sec_size);
  return true;
}
