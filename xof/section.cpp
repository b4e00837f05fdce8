// Sections: the standard sections, making and finding sections, and the
// public contents operations.
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include <vector>

#include "support/alloc.h"
#include "support/chunk_pool.h"
#include "xof/xof_internal.h"

namespace {

// Ids 0-3 belong to the standard sections.
int next_section_id = 16;

// Builds the section by value for one of the globals below. The links to itself must go through
// self, the address of the global, because the local s is gone after the return.
constexpr xof_section standard_section(const char *name, int id, uint32_t flags,
                                       xof_section *self, xof_symbol *symbol) {
  xof_section s{};
  s.name = name;
  s.id = id;
  s.flags = flags;
  s.gc_mark = 1;  // never removed as unreferenced
  s.output_section = self;
  s.symbol = symbol;
  s.symbol_ptr_ptr = &self->symbol;
  return s;
}

// Each of these symbols points at its section and the section points back at it. Only addresses
// are needed here, so the sections can be defined further down.
xof_symbol com_symbol = {nullptr, "*COM*", 0, SYM_SECTION_SYM, &xof_com_section, {}};
xof_symbol und_symbol = {nullptr, "*UND*", 0, SYM_SECTION_SYM, &xof_und_section, {}};
xof_symbol abs_symbol = {nullptr, "*ABS*", 0, SYM_SECTION_SYM, &xof_abs_section, {}};
xof_symbol ind_symbol = {nullptr, "*IND*", 0, SYM_SECTION_SYM, &xof_ind_section, {}};

// Returns true when the change must be refused, with the error already set, so callers just return
// their failure value. Once output has begun, no section may be added or resized through the
// functions that ask here.
bool refuse_after_output(const xof_file *file) {
  if (file->output_has_begun) {
    xof_set_error(xof_error_invalid_operation);
    return true;
  }
  return false;
}

xof_section *standard_section_named(const char *name) {
  if (strcmp(name, "*ABS*") == 0)
    return &xof_abs_section;
  if (strcmp(name, "*COM*") == 0)
    return &xof_com_section;
  if (strcmp(name, "*UND*") == 0)
    return &xof_und_section;
  if (strcmp(name, "*IND*") == 0)
    return &xof_ind_section;
  return nullptr;
}

// The section is embedded in its hash entry, so it has no allocation of its own and lives as long
// as the entry. The cast needs the generic entry to sit at the very start of
// xof_section_hash_entry.
xof_section *section_of_entry(xof_hash_entry *entry) {
  return &reinterpret_cast<xof_section_hash_entry *>(entry)->section;
}

// Undoes a fresh table entry when its section could not be made.
void drop_entry(xof_file *file, xof_hash_entry *entry) {
  // Walking the links rather than the entries lets the head of a bucket and a middle entry be
  // unlinked the same way. An entry that is not found changes nothing.
  xof_hash_entry **p = &file->section_table.table[entry->hash % file->section_table.size];
  while (*p && *p != entry)
    p = &(*p)->next;
  if (*p)
    *p = entry->next;
}

// Files with very many sections get buckets to match, so that making and
// finding sections stays linear.  Chains keep their order (a name made twice
// finds its first section); nothing walks this table, so bucket order is free.
void grow_section_table(xof_file *file) {
  xof_hash_table *t = &file->section_table;
  // Growth starts above four sections per bucket: with 10 buckets the 41st section moves the table
  // to 41. The upper limit keeps 4 * size + 1 within 32 bits.
  if (file->section_count <= 4 * t->size || t->size > 0x0fffffff)
    return;
  uint32_t size = t->size * 4 + 1;
  auto **buckets =
      static_cast<xof_hash_entry **>(chunk_pool_alloc(t->memory, size * sizeof(xof_hash_entry *)));
  if (!buckets)
    return;  // the old table still works, only slower
  // One tail link per new bucket lets entries be appended in constant time, which is what
  // preserves the chain order.
  std::vector<xof_hash_entry **> tails(size);
  for (uint32_t i = 0; i < size; i++) {
    buckets[i] = nullptr;
    tails[i] = &buckets[i];
  }
  for (uint32_t i = 0; i < t->size; i++)
    for (xof_hash_entry *e = t->table[i], *next; e; e = next) {
      // The successor is saved first because the entry becomes the end of its new chain. Hash 57,
      // for example, leaves bucket 7 of 10 for bucket 16 of 41.
      next = e->next;
      e->next = nullptr;
      uint32_t b = e->hash % size;
      *tails[b] = e;
      tails[b] = &e->next;
    }
  t->table = buckets;
  t->size = size;
}

}  // namespace

xof_section xof_com_section =
    standard_section("*COM*", 0, SEC_IS_COMMON, &xof_com_section, &com_symbol);
xof_section xof_und_section = standard_section("*UND*", 1, 0, &xof_und_section, &und_symbol);
xof_section xof_abs_section = standard_section("*ABS*", 2, 0, &xof_abs_section, &abs_symbol);
xof_section xof_ind_section = standard_section("*IND*", 3, 0, &xof_ind_section, &ind_symbol);
xof_symbol *const xof_com_symbol = &com_symbol;
xof_symbol *const xof_und_symbol = &und_symbol;
xof_symbol *const xof_abs_symbol = &abs_symbol;
xof_symbol *const xof_ind_symbol = &ind_symbol;

// Makes or completes a table entry; a null entry is allocated at the full derived size. The zeroed
// section matters to callers: its null name marks an entry whose section has not been made yet.
xof_hash_entry *_xof_section_hash_new_entry(xof_hash_entry *entry, xof_hash_table *table,
                                            const char *string) {
  if (!entry)
    entry = static_cast<xof_hash_entry *>(
        xof_hash_allocate(table, sizeof(xof_section_hash_entry)));
  if (!entry)
    return nullptr;
  xof_hash_new_entry(entry, table, string);
  memset(&reinterpret_cast<xof_section_hash_entry *>(entry)->section, 0, sizeof(xof_section));
  return entry;
}

// Completes a section whose name the caller has already set and appends it to the file's list. The
// list, the count and the id counter change only after both target calls succeed, so a failure
// leaves them untouched.
xof_section *_xof_init_section(xof_file *file, xof_section *section) {
  section->id = next_section_id;
  // Taken before the count goes up, so the first section gets index 0. Ids, by contrast, come from
  // one counter shared by all files.
  section->index = int(file->section_count);
  section->owner = file;
  section->symbol = file->target->make_empty_symbol(file);
  if (!section->symbol)
    return nullptr;
  section->symbol->name = section->name;
  section->symbol->value = 0;
  section->symbol->section = section;
  section->symbol->flags = SYM_SECTION_SYM;
  section->symbol_ptr_ptr = &section->symbol;
  if (!file->target->new_section_hook(file, section))
    return nullptr;
  *file->section_tail = section;
  // section_tail holds the address of the link to fill next, so appending needs no walk and no
  // special case for an empty list.
  file->section_tail = &section->next;
  file->section_count++;
  next_section_id++;
  grow_section_table(file);
  return section;
}

// Empties the list and the buckets but keeps the bucket array at its grown size. The id counter is
// not reset, so later sections still get new ids.
void xof_section_list_clear(xof_file *file) {
  file->sections = nullptr;
  file->section_tail = &file->sections;
  file->section_count = 0;
  memset(file->section_table.table, 0, file->section_table.size * sizeof(xof_hash_entry *));
}

// Finds only sections reachable through the table; with several of one name that is the first one
// made.
xof_section *xof_get_section_by_name(xof_file *file, const char *name) {
  xof_hash_entry *entry = xof_hash_lookup(&file->section_table, name, false, false);
  return entry ? section_of_entry(entry) : nullptr;
}

// Returns an allocated "templat.N" that the table does not hold yet. The name is not reserved, so
// the caller must make the section before asking again with the same number.
char *xof_get_unique_section_name(xof_file *file, const char *templat, int *count) {
  size_t len = strlen(templat);
  // Eight extra bytes hold the dot, up to six digits and the terminator, which is why numbers
  // above 999999 abort.
  auto *name = static_cast<char *>(xof_malloc(len + 8));
  if (!name)
    return nullptr;
  int num = count ? *count : 1;
  for (;;) {
    if (num > 999999)
      _xof_abort("xof/section", __LINE__, "xof_get_unique_section_name");
    snprintf(name, len + 8, "%s.%d", templat, num++);
    if (!xof_hash_lookup(&file->section_table, name, false, false))
      break;
  }
  // Hands back the next number to try: starting at 1 with ".text.1" taken, the result is ".text.2"
  // and count becomes 3.
  if (count)
    *count = num;
  return name;
}

// The name pointer is stored, not copied, so the string must outlive the section. Standard names
// yield the shared global sections and never reach the file's table.
xof_section *xof_find_or_make_section(xof_file *file, const char *name) {
  if (refuse_after_output(file))
    return nullptr;
  if (xof_section *standard = standard_section_named(name))
    return standard;
  xof_hash_entry *entry = xof_hash_lookup(&file->section_table, name, true, false);
  if (!entry)
    return nullptr;
  xof_section *section = section_of_entry(entry);
  if (section->name)
    return section;
  section->name = name;
  if (!_xof_init_section(file, section)) {
    // Without this the entry would stay findable with its name set, and the next call would return
    // a half-made section.
    drop_entry(file, entry);
    return nullptr;
  }
  return section;
}

// Makes a new section even if the name is in use, and does not treat standard names specially.
xof_section *xof_make_section_anyway(xof_file *file, const char *name) {
  if (refuse_after_output(file))
    return nullptr;
  xof_hash_entry *entry = xof_hash_lookup(&file->section_table, name, true, false);
  if (!entry)
    return nullptr;
  xof_section *section = section_of_entry(entry);
  bool fresh = section->name == nullptr;
  if (!fresh) {
    // Later sections of a name live only in the list.
    entry = _xof_section_hash_new_entry(nullptr, &file->section_table, name);
    if (!entry)
      return nullptr;
    section = section_of_entry(entry);
  }
  section->name = name;
  if (!_xof_init_section(file, section)) {
    // Only a fresh entry was linked into the table; the extra entry for a repeated name never was.
    if (fresh)
      drop_entry(file, entry);
    return nullptr;
  }
  return section;
}

// Strict variant: a standard name or one already present gives null, whereas
// xof_find_or_make_section would return that section.
xof_section *xof_make_section(xof_file *file, const char *name) {
  if (refuse_after_output(file))
    return nullptr;
  if (standard_section_named(name))
    return nullptr;
  if (xof_get_section_by_name(file, name))
    return nullptr;
  return xof_make_section_anyway(file, name);
}

bool xof_set_section_flags(xof_file *, xof_section *section, uint32_t flags) {
  section->flags = flags;
  return true;
}

// The next link is read after func returns, so func must leave the current section linked;
// sections it appends are visited too. A list that disagrees with section_count aborts.
void xof_map_over_sections(xof_file *file, void (*func)(xof_file *, xof_section *, void *),
                           void *data) {
  uint32_t i = 0;
  for (xof_section *s = file->sections; s; s = s->next, i++)
    func(file, s, data);
  if (i != file->section_count)
    _xof_abort("xof/section", __LINE__, "xof_map_over_sections");
}

bool xof_set_section_size(xof_file *file, xof_section *section, uint32_t size) {
  if (refuse_after_output(file))
    return false;
  section->cooked_size = size;
  section->raw_size = size;
  return true;
}

namespace {

// Whether [offset, offset + count) lies within size, without overflow.
bool within(xof_file_ptr offset, size_t count, uint64_t size) {
  // Subtracting after offset is known to be within size avoids a wrapping sum. For size 16 and
  // offset 12, count 4 passes and 5 fails; offset 16 with count 0 passes.
  return offset >= 0 && uint64_t(offset) <= size && count <= size - uint64_t(offset);
}

}  // namespace

bool xof_set_section_contents(xof_file *file, xof_section *section, const void *data,
                              xof_file_ptr offset, size_t count) {
  if (!(section->flags & SEC_HAS_CONTENTS)) {
    xof_set_error(xof_error_no_contents);
    return false;
  }
  if (!within(offset, count, xof_section_size(section))) {
    xof_set_error(xof_error_bad_value);
    return false;
  }
  switch (file->direction) {
  case xof_direction_read:
  case xof_direction_none:
    xof_set_error(xof_error_invalid_operation);
    return false;
  case xof_direction_both:
    // Set before the target call here, so even a failed write stops later section changes; a
    // write-only file is marked only after success.
    file->output_has_begun = true;
    break;
  case xof_direction_write:
    break;
  }
  // Keeps the in-memory copy in step with the file. The copy is skipped when data already is that
  // memory, as memcpy must not be given overlapping ranges.
  if (section->contents && count &&
      static_cast<const uint8_t *>(data) != section->contents + offset)
    memcpy(section->contents + offset, data, count);
  if (!file->target->set_section_contents(file, section, data, offset, count))
    return false;
  file->output_has_begun = true;
  return true;
}

bool xof_get_section_contents(xof_file *file, xof_section *section, void *buffer,
                              xof_file_ptr offset, size_t count) {
  // Tested ahead of the range check, so these sections give zeros for any offset and count.
  if (section->flags & SEC_CONSTRUCTOR) {
    memset(buffer, 0, count);
    return true;
  }
  // Reads are bounded by raw_size, not by the size that xof_section_size gives for writes.
  if (!within(offset, count, section->raw_size)) {
    xof_set_error(xof_error_bad_value);
    return false;
  }
  if (count == 0)
    return true;
  // A section without stored contents reads as zeros, and the target is not asked.
  if (!(section->flags & SEC_HAS_CONTENTS)) {
    memset(buffer, 0, count);
    return true;
  }
  if ((section->flags & SEC_IN_MEMORY) && section->contents) {
    memcpy(buffer, section->contents + offset, count);
    return true;
  }
  return file->target->get_section_contents(file, section, buffer, offset, count);
}

bool xof_generic_discard_group(xof_file *, xof_section *) { return true; }
