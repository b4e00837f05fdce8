#include "kymat/as.h"

#include <cstdlib>
#include <cstring>
#include <deque>
#include <memory>

#include "support/alloc.h"

namespace kymat {

options opts;
const char* program_name = "kymat";

namespace {
// The notes arena: blocks that live until the program ends.
std::deque<std::unique_ptr<char[]>> blocks;
char* block_next = nullptr;
size_t block_room = 0;
constexpr size_t block_size = 64 * 1024;
}  // namespace

void as_exit(int status) { exit_with_cleanup(status); }

void as_register_exit_handler(void (*handler)()) { register_exit_handler(handler); }

void as_out_of_memory(size_t size) { report_out_of_memory(size); }

void* notes_alloc(size_t size) {
  size = (size + 15) & ~size_t{15};
  if (size > block_room) {
    size_t n = size > block_size / 4 ? size : block_size;
    blocks.emplace_back(new char[n]);
    block_next = blocks.back().get();
    block_room = n;
    if (size > block_size / 4) {
      // A large request gets a block of its own; the current one stays.
      char* p = block_next;
      block_room = 0;
      block_next = nullptr;
      return p;
    }
  }
  char* p = block_next;
  block_next += size;
  block_room -= size;
  memset(p, 0, size);
  return p;
}

char* notes_copy(const char* text, size_t length) {
  char* p = static_cast<char*>(notes_alloc(length + 1));
  memcpy(p, text, length);
  p[length] = '\0';
  return p;
}

char* notes_copy(const char* text) { return notes_copy(text, strlen(text)); }

}  // namespace kymat
