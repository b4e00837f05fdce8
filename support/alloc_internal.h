// Seam for tests: the C library allocators behind the *_or_exit family, so
// that an allocation failure can be simulated, also under AddressSanitizer.
#pragma once

#include <cstddef>

struct alloc_backend {
  void *(*malloc_fn)(size_t size);
  void *(*calloc_fn)(size_t count, size_t size);
  void *(*realloc_fn)(void *block, size_t size);
};

// Replaces the allocators; null restores the C library's.
void alloc_set_backend(const alloc_backend *backend);
