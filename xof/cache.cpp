// Byte I/O on a file: archive members read through their archive's stream at
// their origin, in-memory files keep their bytes in a growable buffer, and at
// most XOF_MAX_OPEN_STREAMS stdio streams are open at once, the least
// recently used being closed and later reopened at the same position.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "support/named_output.h"
#include "xof/xof_internal.h"

namespace {

// The ring of files with open streams: head is the most recently used, its
// ring_prev the least recently used.
xof_file *ring_head = nullptr;
int open_streams = 0;

void cache_insert(xof_file *file) {
  if (!ring_head) {
    file->ring_next = file;
    file->ring_prev = file;
  } else {
    file->ring_next = ring_head;
    file->ring_prev = ring_head->ring_prev;
    file->ring_prev->ring_next = file;
    ring_head->ring_prev = file;
  }
  ring_head = file;
}

void cache_snip(xof_file *file) {
  file->ring_prev->ring_next = file->ring_next;
  file->ring_next->ring_prev = file->ring_prev;
  if (file == ring_head)
    ring_head = file->ring_next == file ? nullptr : file->ring_next;
  file->ring_next = file->ring_prev = nullptr;
}

bool cache_delete(xof_file *file) {
  // A write the stream failed earlier (when seeking, say) fails the close.
  bool failed = ferror(file->stream) != 0;
  int saved = errno;
  bool ok = fclose(file->stream) == 0 && !failed;
  if (failed && ok == false && errno == 0)
    errno = saved ? saved : EIO;
  if (!ok) {
    if (file->output_name)
      named_output_write_error(file->output_name, errno);
    xof_set_error(xof_error_system_call);
  }
  cache_snip(file);
  file->stream = nullptr;
  open_streams--;
  return ok;
}

bool cache_close_one() {
  if (!ring_head)
    return true;
  // From the least recently used towards the head, which is tried last.
  xof_file *file = ring_head->ring_prev;
  for (;;) {
    if (file->cacheable)
      break;
    if (file == ring_head)
      return true;
    file = file->ring_prev;
  }
  file->where = ftello(file->stream);
  return cache_delete(file);
}

FILE *stream_of(xof_file *file) {
  if (file == ring_head && file->stream)
    return file->stream;
  return xof_cache_lookup_worker(file);
}

// Makes room for `new_size` bytes in an in-memory buffer, growing it
// geometrically so that writing N bytes costs O(N).
bool memory_reserve(xof_in_memory *mem, uint64_t new_size) {
  if (new_size <= mem->capacity)
    return true;
  uint64_t rounded = (new_size + 127) & ~uint64_t(127);
  uint64_t capacity = mem->capacity * 2 > rounded ? mem->capacity * 2 : rounded;
  void *grown = xof_realloc(mem->buffer, capacity);
  if (!grown)
    return false;
  memset(static_cast<uint8_t *>(grown) + mem->capacity, 0, capacity - mem->capacity);
  mem->buffer = static_cast<uint8_t *>(grown);
  mem->capacity = capacity;
  return true;
}

}  // namespace

int xof_cache_open_count() { return open_streams; }

FILE *xof_cache_lookup_worker(xof_file *file) {
  if (file->flags & XOF_IN_MEMORY)
    _xof_abort("xof/cache", __LINE__, "xof_cache_lookup_worker");
  if (file->my_archive)
    file = file->my_archive;
  if (file->stream) {
    if (file != ring_head) {
      cache_snip(file);
      cache_insert(file);
    }
    return file->stream;
  }
  if (!xof_open_file(file))
    return nullptr;
  if (file->where > xof_file_ptr(UINT32_MAX) || file->where < 0 ||
      fseeko(file->stream, file->where, SEEK_SET) != 0)
    return nullptr;
  return file->stream;
}

bool _xof_cache_init(xof_file *file) {
  XOF_ASSERT("xof/cache", file->stream != nullptr);
  if (open_streams >= XOF_MAX_OPEN_STREAMS && !cache_close_one())
    return false;
  cache_insert(file);
  open_streams++;
  return true;
}

bool xof_cache_close(xof_file *file) {
  if (!file->stream || (file->flags & XOF_IN_MEMORY))
    return true;
  return cache_delete(file);
}

FILE *xof_open_file(xof_file *file) {
  file->cacheable = true;
  if (open_streams >= XOF_MAX_OPEN_STREAMS && !cache_close_one())
    return nullptr;
  switch (file->direction) {
  case xof_direction_none:
  case xof_direction_read:
    file->stream = fopen(file->filename, "r");
    break;
  case xof_direction_write:
  case xof_direction_both:
    if (file->opened_once) {
      // Back where the bytes go: the output's temporary, or the file itself.
      const char *path = named_output_path(file->output_name ? file->output_name : file->filename);
      file->stream = fopen(path, "r+");
      if (!file->stream)
        file->stream = fopen(path, "w+");
    } else {
      // A regular file is written beside itself and replaces the old one at
      // the close, so that other links to it keep the old contents and a
      // failure loses nothing; a device or a pipe is written through.
      // The name may die before the close; the output is known by a copy.
      size_t len = strlen(file->filename) + 1;
      char *name = static_cast<char *>(xof_alloc(file, len));
      if (!name)
        return nullptr;
      memcpy(name, file->filename, len);
      int fd = named_output_open(name, O_RDWR);
      file->stream = fd < 0 ? nullptr : fdopen(fd, "w+");
      if (fd >= 0 && !file->stream) {
        close(fd);
        named_output_discard(name);
      }
      if (file->stream)
        file->output_name = name;
      file->opened_once = true;
    }
    break;
  }
  if (file->stream && !_xof_cache_init(file)) {
    fclose(file->stream);
    file->stream = nullptr;
  }
  return file->stream;
}

size_t xof_bread(void *buffer, size_t count, xof_file *file) {
  if (file->flags & XOF_IN_MEMORY) {
    xof_in_memory *mem = file->in_memory;
    uint64_t where = file->where < 0 ? 0 : uint64_t(file->where);
    if (where > mem->size || count > mem->size - where) {
      count = where >= mem->size ? 0 : size_t(mem->size - where);
      xof_set_error(xof_error_file_truncated);
    }
    if (count)
      memcpy(buffer, mem->buffer + where, count);
    file->where += xof_file_ptr(count);
    return count;
  }
  FILE *stream = stream_of(file);
  if (!stream) {
    xof_set_error(xof_error_system_call);
    return 0;
  }
  if (count == 0)
    return 0;
  size_t got = fread(buffer, 1, count, stream);
  file->where += xof_file_ptr(got);
  if (got < count)
    xof_set_error(ferror(stream) ? xof_error_system_call : xof_error_file_truncated);
  return got;
}

size_t xof_bwrite(const void *buffer, size_t count, xof_file *file) {
  if (file->flags & XOF_IN_MEMORY) {
    xof_in_memory *mem = file->in_memory;
    uint64_t where = uint64_t(file->where);
    if (file->where < 0 || where > XOF_IN_MEMORY_MAX || count > XOF_IN_MEMORY_MAX - where) {
      xof_set_error(xof_error_file_too_big);
      return 0;
    }
    if (where + count > mem->size) {
      if (!memory_reserve(mem, where + count)) {
        mem->size = 0;
        return 0;
      }
      mem->size = where + count;
    }
    if (count)
      memcpy(mem->buffer + where, buffer, count);
    file->where += xof_file_ptr(count);
    return count;
  }
  FILE *stream = stream_of(file);
  if (!stream) {
    xof_set_error(xof_error_system_call);
    return 0;
  }
  size_t put = count ? fwrite(buffer, 1, count, stream) : 0;
  file->where += xof_file_ptr(put);
  if (put < count) {
    errno = ENOSPC;
    if (file->output_name)
      named_output_write_error(file->output_name, errno);
    xof_set_error(xof_error_system_call);
  }
  return put;
}

xof_file_ptr xof_tell(xof_file *file) {
  if (file->flags & XOF_IN_MEMORY)
    return file->where;
  FILE *stream = stream_of(file);
  if (!stream)
    return -1;
  xof_file_ptr pos = ftello(stream);
  if (file->my_archive)
    pos -= file->origin;
  file->where = pos;
  return pos;
}

int xof_seek(xof_file *file, xof_file_ptr position, int whence) {
  if (whence != SEEK_SET && whence != SEEK_CUR)
    _xof_assert("xof/xofio", __LINE__);
  if (whence == SEEK_CUR && position == 0)
    return 0;

  if (file->flags & XOF_IN_MEMORY) {
    xof_in_memory *mem = file->in_memory;
    xof_file_ptr target = position;
    if (whence == SEEK_CUR && __builtin_add_overflow(file->where, position, &target))
      target = INT64_MAX;
    if (target < 0 || uint64_t(target) > XOF_IN_MEMORY_MAX) {
      // Positions of in-memory files are bounded by their 32-bit size.
      xof_set_error(target < 0 ? xof_error_bad_value : xof_error_file_too_big);
      return -1;
    }
    file->where = target;
    if (uint64_t(target) > mem->size) {
      if (file->direction == xof_direction_write || file->direction == xof_direction_both) {
        if (!memory_reserve(mem, uint64_t(target))) {
          mem->size = 0;
          return -1;
        }
        mem->size = uint64_t(target);
      } else {
        file->where = xof_file_ptr(mem->size);
        xof_set_error(xof_error_file_truncated);
        return -1;
      }
    }
    return 0;
  }

  if (whence == SEEK_SET && file->format != xof_format_archive && !file->my_archive &&
      position == file->where)
    return 0;
  FILE *stream = stream_of(file);
  if (!stream) {
    xof_set_error(xof_error_system_call);
    return -1;
  }
  xof_file_ptr file_position = position;
  if (whence == SEEK_SET && file->my_archive)
    file_position += file->origin;
  if (fseeko(stream, file_position, whence) != 0) {
    int saved = errno;
    // The seek wrote out what the stream held, and that failed.
    if (file->output_name && ferror(stream))
      named_output_write_error(file->output_name, saved);
    xof_tell(file);
    if (saved == EINVAL) {
      xof_set_error(xof_error_file_truncated);
    } else {
      errno = saved;
      xof_set_error(xof_error_system_call);
    }
    return -1;
  }
  if (whence == SEEK_CUR)
    file->where += position;
  else
    file->where = position;
  return 0;
}

int xof_flush(xof_file *file) {
  if (file->flags & XOF_IN_MEMORY)
    return 0;
  FILE *stream = stream_of(file);
  int result = stream ? fflush(stream) : -1;
  if (result != 0 && stream && file->output_name)
    named_output_write_error(file->output_name, errno);
  return result;
}

int xof_stat(xof_file *file, struct stat *st) {
  if (file->flags & XOF_IN_MEMORY)
    _xof_abort("xof/xofio", __LINE__, "xof_stat");
  FILE *stream = stream_of(file);
  if (!stream)
    return -1;
  int result = fstat(fileno(stream), st);
  if (result < 0)
    xof_set_error(xof_error_system_call);
  return result;
}

long xof_get_mtime(xof_file *file) {
  if (file->mtime_set)
    return file->mtime;
  if (file->flags & XOF_IN_MEMORY)
    return 0;
  FILE *stream = stream_of(file);
  struct stat st;
  if (!stream || fstat(fileno(stream), &st) != 0)
    return 0;
  file->mtime = st.st_mtime;
  return file->mtime;
}

long xof_get_size(xof_file *file) {
  if (file->flags & XOF_IN_MEMORY)
    return long(file->in_memory->size);
  FILE *stream = stream_of(file);
  struct stat st;
  if (!stream || fstat(fileno(stream), &st) != 0)
    return 0;
  return st.st_size;
}
