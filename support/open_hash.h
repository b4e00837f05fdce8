// Open-addressing hash table of element pointers with double hashing, prime
// sizes, growth at three quarters full and reuse of deleted slots.
#pragma once

#include <cstddef>
#include <cstdint>

using ohash_hash_fn = uint32_t (*)(const void *element);
using ohash_eq_fn = int (*)(const void *element, const void *key);
using ohash_del_fn = void (*)(void *element);
using ohash_alloc_fn = void *(*)(size_t count, size_t size);   // zeroed memory
using ohash_free_fn = void (*)(void *block);
using ohash_alloc_arg_fn = void *(*)(void *arg, size_t count, size_t size);
using ohash_free_arg_fn = void (*)(void *arg, void *block);
// Called for each element; a return of 0 stops the traversal.
using ohash_traverse_fn = int (*)(void **slot, void *arg);

struct ohash_table {
  ohash_hash_fn hash_fn;
  ohash_eq_fn eq_fn;
  ohash_del_fn del_fn;        // may be null
  void **slots;               // 0 empty, 1 deleted, else an element
  uint32_t size;              // a prime of the size table
  uint32_t n_elements;        // live elements plus deleted slots
  uint32_t n_deleted;
  uint32_t searches;
  uint32_t collisions;
  ohash_alloc_fn alloc_fn;
  ohash_free_fn free_fn;
  void *alloc_arg;
  ohash_alloc_arg_fn alloc_with_arg_fn;   // used instead of alloc_fn when set
  ohash_free_arg_fn free_with_arg_fn;     // used when free_fn is null
};

// Smallest table prime not below n; beyond the table prints
// "Cannot find prime bigger than N" and aborts.
uint32_t higher_prime(uint32_t n);

ohash_table *ohash_create_alloc(uint32_t size_hint, ohash_hash_fn hash, ohash_eq_fn eq,
                                ohash_del_fn del, ohash_alloc_fn alloc, ohash_free_fn release);
ohash_table *ohash_create_alloc_ex(uint32_t size_hint, ohash_hash_fn hash, ohash_eq_fn eq,
                                   ohash_del_fn del, void *alloc_arg,
                                   ohash_alloc_arg_fn alloc, ohash_free_arg_fn release);
void ohash_set_functions_ex(ohash_table *table, ohash_hash_fn hash, ohash_eq_fn eq,
                            ohash_del_fn del, void *alloc_arg, ohash_alloc_arg_fn alloc,
                            ohash_free_arg_fn release);
// Over calloc_or_exit and free: never null.
ohash_table *ohash_create(uint32_t size_hint, ohash_hash_fn hash, ohash_eq_fn eq,
                          ohash_del_fn del);
// Over calloc and free: null when memory is short.
ohash_table *ohash_try_create(uint32_t size_hint, ohash_hash_fn hash, ohash_eq_fn eq,
                              ohash_del_fn del);
void ohash_delete(ohash_table *table);
void ohash_empty(ohash_table *table);

void *ohash_find_with_hash(ohash_table *table, const void *key, uint32_t hash);
void *ohash_find(ohash_table *table, const void *key);
// With insert 1 and no match, returns an empty slot for the caller to fill;
// null when not found (insert 0) or when the table could not grow.  Slot
// addresses are valid until the next insert or traversal.
void **ohash_find_slot_with_hash(ohash_table *table, const void *key, uint32_t hash,
                                 int insert);
void **ohash_find_slot(ohash_table *table, const void *key, int insert);
void ohash_remove_elt(ohash_table *table, const void *key);
// The slot must hold an element of this table, else abort.
void ohash_clear_slot(ohash_table *table, void **slot);
void ohash_traverse_noresize(ohash_table *table, ohash_traverse_fn callback, void *arg);
// Shrinks a sparse table first.
void ohash_traverse(ohash_table *table, ohash_traverse_fn callback, void *arg);

uint32_t ohash_size(const ohash_table *table);
uint32_t ohash_elements(const ohash_table *table);
double ohash_collisions(const ohash_table *table);

uint32_t pointer_hash(const void *p);
int pointer_equal(const void *a, const void *b);
uint32_t ohash_string_hash(const void *text);
// Bob Jenkins' lookup2 hash of len bytes, seeded with seed.
uint32_t iterative_hash_bytes(const void *data, size_t len, uint32_t seed);
