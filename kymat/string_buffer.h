// Growable byte strings whose storage comes in power-of-two size classes,
// recycled through one free list per class.
#pragma once

#include <cstddef>

namespace kymat {

// The bytes follow the header in the same allocation; capacity counts the bytes alone.
struct sb_item {
  sb_item* next;
  size_t capacity;
  char data[];
};

struct string_buffer {
  char* data = nullptr;
  size_t length = 0;
  // Base-two logarithm of the item's capacity. sb_free picks the free list by it, so it has to
  // change together with item.
  int size_class = 0;
  // Null before initialisation and after sb_free; a second sb_free then returns at once.
  sb_item* item = nullptr;
};

void sb_init_class(string_buffer* sb, int n);
void sb_init(string_buffer* sb);
void sb_free(string_buffer* sb);
void sb_reset(string_buffer* sb);
void sb_reserve(string_buffer* sb, size_t n);
void sb_add_char(string_buffer* sb, int c);
void sb_add_text(string_buffer* sb, const char* text);
void sb_add_bytes(string_buffer* sb, const char* bytes, size_t n);
void sb_append(string_buffer* sb, const string_buffer* other);
char* sb_terminate(string_buffer* sb);
char* sb_terminate_keep(string_buffer* sb);
size_t sb_skip_white(size_t position, const string_buffer* sb);
size_t sb_skip_comma(size_t position, const string_buffer* sb);
inline size_t sb_capacity(const string_buffer* sb) { return sb->item ? sb->item->capacity : 0; }

}  // namespace kymat
