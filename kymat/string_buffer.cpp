/*
 * Stores growable byte strings in malloc'ed blocks of power-of-two capacity, which go onto a free
 * list of their class when released and are handed out again from there. Additions pass through
 * sb_reserve, which moves the contents to a bigger block when room runs out, so a data pointer
 * taken before an addition may be stale after it. A buffer has to be initialised before its first
 * addition.
 */
#include "kymat/string_buffer.h"

#include <cstdlib>
#include <cstring>

#include "kymat/assembler.h"

namespace kymat {

namespace {
constexpr int max_class = 30;
sb_item* free_list[max_class + 1];
}  // namespace

void sb_init_class(string_buffer* sb, int n) {
  if (n > max_class) {
    // A buffer this large cannot be had: the allocator's ordinary report.
    as_out_of_memory(n >= 63 ? SIZE_MAX : (size_t{1} << n));
  }
  sb_item* item = free_list[n];
  if (item) {
    free_list[n] = item->next;
  } else {
    size_t capacity = size_t{1} << n;
    item = static_cast<sb_item*>(malloc(sizeof(sb_item) + capacity));
    if (!item) as_out_of_memory(sizeof(sb_item) + capacity);
    item->capacity = capacity;
  }
  item->next = nullptr;
  sb->item = item;
  sb->data = item->data;
  sb->length = 0;
  sb->size_class = n;
}

void sb_init(string_buffer* sb) { sb_init_class(sb, 5); }

void sb_free(string_buffer* sb) {
  if (!sb->item) return;
  sb->item->next = free_list[sb->size_class];
  free_list[sb->size_class] = sb->item;
  sb->item = nullptr;
  sb->data = nullptr;
  sb->length = 0;
}

void sb_reset(string_buffer* sb) { sb->length = 0; }

// The strict comparison keeps one spare byte after a reservation. With 32 bytes and length 31, one
// more byte gives 32, which is not below the capacity, so the contents move to class 6 with 64
// bytes.
void sb_reserve(string_buffer* sb, size_t n) {
  if (sb->length + n < sb->item->capacity) return;
  int c = sb->size_class;
  while (c < 64 && (size_t{1} << c) <= sb->length + n) c++;
  string_buffer bigger;
  sb_init_class(&bigger, c);
  memcpy(bigger.data, sb->data, sb->length);
  bigger.length = sb->length;
  sb_free(sb);
  *sb = bigger;
}

void sb_add_char(string_buffer* sb, int c) {
  sb_reserve(sb, 1);
  sb->data[sb->length++] = static_cast<char>(c);
}

void sb_add_bytes(string_buffer* sb, const char* bytes, size_t n) {
  sb_reserve(sb, n);
  memcpy(sb->data + sb->length, bytes, n);
  sb->length += n;
}

void sb_add_text(string_buffer* sb, const char* text) { sb_add_bytes(sb, text, strlen(text)); }

void sb_append(string_buffer* sb, const string_buffer* other) {
  sb_add_bytes(sb, other->data, other->length);
}

// The zero is written but not counted, so the next addition overwrites it and the length stays
// that of the text.
char* sb_terminate(string_buffer* sb) {
  sb_add_char(sb, 0);
  sb->length--;
  return sb->data;
}

char* sb_terminate_keep(string_buffer* sb) {
  sb_add_char(sb, 0);
  return sb->data;
}

size_t sb_skip_white(size_t position, const string_buffer* sb) {
  while (position < sb->length && (sb->data[position] == ' ' || sb->data[position] == '\t'))
    position++;
  return position;
}

size_t sb_skip_comma(size_t position, const string_buffer* sb) {
  position = sb_skip_white(position, sb);
  if (position < sb->length && sb->data[position] == ',') position++;
  return sb_skip_white(position, sb);
}

}  // namespace kymat
