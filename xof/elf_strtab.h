// Reference-counted ELF string sections (section names, dynamic strings).
// Strings are added in any order and named by a handle until the table is
// finished; finishing drops unreferenced strings, stores a string that ends
// another one inside it, and turns handles into byte offsets.
#pragma once

#include <cstddef>
#include <cstdint>

#include "xof/hash.h"

struct xof_file;

inline constexpr uint32_t XOF_ELF_STRTAB_NONE = 0xffffffffu;  // failed add

struct xof_elf_strtab_entry {
  xof_hash_entry root;
  // Bytes with the NUL while adding; without it during finishing; negated
  // (with the NUL) for a string stored inside another.
  int64_t len;
  uint32_t refcount;
  uint32_t index;                // handle before finishing, byte offset after
  xof_elf_strtab_entry *suffix;  // the string that holds this one
};

struct xof_elf_strtab {
  xof_hash_table table;
  uint32_t size;     // next free handle
  uint32_t alloced;  // handle slots
  uint64_t sec_size; // finished size, 0 until finished
  xof_elf_strtab_entry **array;
};

xof_elf_strtab *xof_elf_strtab_create();
// The same with a bucket count for tables known to grow large.
xof_elf_strtab *xof_elf_strtab_create_sized(uint32_t buckets);
void xof_elf_strtab_destroy(xof_elf_strtab *table);
// The handle of `string` (0 for ""), XOF_ELF_STRTAB_NONE on failure with
// xof_error_memory_exhausted.  Without `copy` the caller's text must outlive
// the table.
uint32_t xof_elf_strtab_add(xof_elf_strtab *table, const char *string, bool copy);
void xof_elf_strtab_ref(xof_elf_strtab *table, uint32_t handle);
void xof_elf_strtab_unref(xof_elf_strtab *table, uint32_t handle);
void xof_elf_strtab_reset_refs(xof_elf_strtab *table);
// Finished size in bytes, or the handles in use before finishing.
uint64_t xof_elf_strtab_size(const xof_elf_strtab *table);
void xof_elf_strtab_finish(xof_elf_strtab *table);
// Byte offset of a handle; consumes one reference.
uint32_t xof_elf_strtab_offset_of(xof_elf_strtab *table, uint32_t handle);
// Writes the finished table at the file's current position.
bool xof_elf_strtab_write(xof_file *file, xof_elf_strtab *table);
