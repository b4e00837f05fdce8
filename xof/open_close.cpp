// Open-file records: making and freeing them, opening and closing files, and
// memory that lives as long as a file.
#include <fcntl.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "support/chunk_pool.h"
#include "support/named_output.h"
#include "xof/archive.h"
#include "xof/xof_internal.h"

namespace {

// Creates file records, connects them to a named file, a descriptor, a stream or memory, and tears
// them down again. Records made here start in _xof_new, which supplies the id, the allocation pool
// and the section table; the open functions then choose a target and a direction and attach a
// stream. On closing, the target writes an output's contents and cleans up, then finish_close
// closes the stream, settles the output file and frees the record. Memory from xof_alloc ends with
// the file.
uint32_t next_file_id = 0;

// Closes the stream and puts a written output in place (one with EXEC_P
// gets its execute bits, except those the umask masks), then frees the
// record.
bool finish_close(xof_file *file, bool keep = true) {
  // Members go before their archive, and leave its cache when closed alone.
  _xof_archive_close_hook(file);
  // The stream is closed before the output is settled, so that a failed close can still prevent
  // the commit.
  bool ok = xof_cache_close(file);
  if (file->output_name) {
    if (!ok)
      named_output_abandon(file->output_name);
    else if (!keep)
      named_output_discard(file->output_name);
    else if (named_output_commit(file->output_name, file->flags & EXEC_P) != 0) {
      xof_set_error(xof_error_system_call);
      ok = false;
    }
  }
  // The record is freed even when the close or the commit failed, so the caller must not touch
  // file again whatever the result.
  _xof_delete(file);
  return ok;
}

}  // namespace

void xof_init() {}

// The record starts zeroed, so a field not set here is null, zero or false. A failure undoes what
// was already built, and an id is used up only by a record that is returned.
xof_file *_xof_new() {
  auto *file = static_cast<xof_file *>(xof_zmalloc(sizeof(xof_file)));
  if (!file)
    return nullptr;
  file->memory = chunk_pool_create();
  if (!file->memory) {
    xof_set_error(xof_error_memory_exhausted);
    free(file);
    return nullptr;
  }
  file->arch_info = &xof_default_arch;
  file->direction = xof_direction_none;
  if (!xof_hash_table_init_sized(&file->section_table, _xof_section_hash_new_entry,
                                 XOF_SECTION_HASH_SIZE)) {
    chunk_pool_destroy(file->memory);
    free(file);
    return nullptr;
  }
  file->section_table.spread = true;  // sections are walked by their own list
  // With no sections yet, the tail points at the list head itself, so the first append through it
  // sets the head.
  file->section_tail = &file->sections;
  file->id = next_file_id++;
  return file;
}

xof_file *_xof_new_member(xof_file *archive) {
  xof_file *member = _xof_new();
  if (!member)
    return nullptr;
  member->target = archive->target;
  member->target_defaulted = archive->target_defaulted;
  member->my_archive = archive;
  member->direction = xof_direction_read;
  return member;
}

// Frees memory only and closes no stream, so an open stream must be dealt with first. The
// in-memory buffer lies outside the pool and is freed only if the flag is set as well as the
// pointer.
void _xof_delete(xof_file *file) {
  xof_hash_table_free(&file->section_table);
  chunk_pool_destroy(file->memory);
  if ((file->flags & XOF_IN_MEMORY) && file->in_memory) {
    free(file->in_memory->buffer);
    free(file->in_memory);
  }
  free(file);
}

namespace {

xof_file *open_named(const char *filename, const char *target, xof_direction direction) {
  xof_file *file = _xof_new();
  if (!file)
    return nullptr;
  if (!xof_find_target(target, file)) {
    _xof_delete(file);
    return nullptr;
  }
  // xof_open_file receives nothing but the record, so the name and the direction have to be in it
  // before the call.
  file->filename = filename;
  file->direction = direction;
  if (!xof_open_file(file)) {
    xof_set_error(xof_error_system_call);
    _xof_delete(file);
    return nullptr;
  }
  return file;
}

}  // namespace

xof_file *xof_openr(const char *filename, const char *target) {
  return open_named(filename, target, xof_direction_read);
}

xof_file *xof_openw(const char *filename, const char *target) {
  return open_named(filename, target, xof_direction_write);
}

xof_file *xof_fdopenr(const char *filename, const char *target, int fd) {
  // Set in advance because fcntl and fdopen report failure only through errno.
  xof_set_error(xof_error_system_call);
  int mode = fcntl(fd, F_GETFL);
  if (mode == -1)
    return nullptr;
  xof_file *file = _xof_new();
  if (!file)
    return nullptr;
  if (!xof_find_target(target, file)) {
    _xof_delete(file);
    return nullptr;
  }
  const char *fmode;
  switch (mode & O_ACCMODE) {
  case O_RDONLY:
    fmode = "r";
    file->direction = xof_direction_read;
    break;
  case O_WRONLY:
    // "r+" needs a readable descriptor; "w" on fdopen never truncates.
    fmode = "w";
    file->direction = xof_direction_write;
    break;
  default:
    fmode = "r+";
    file->direction = xof_direction_both;
    break;
  }
  file->stream = fdopen(fd, fmode);
  if (!file->stream) {
    _xof_delete(file);
    return nullptr;
  }
  file->filename = filename;
  if (!_xof_cache_init(file)) {
    // fclose also closes fd, so after this failure the caller's descriptor is gone, whereas the
    // earlier failures leave it open.
    fclose(file->stream);
    _xof_delete(file);
    return nullptr;
  }
  file->opened_once = true;
  return file;
}

// On failure only the record is deleted here; this function does not close the stream it was
// given.
xof_file *xof_openstreamr(const char *filename, const char *target, FILE *stream) {
  xof_file *file = _xof_new();
  if (!file)
    return nullptr;
  if (!xof_find_target(target, file)) {
    _xof_delete(file);
    return nullptr;
  }
  file->stream = stream;
  file->filename = filename;
  file->direction = xof_direction_read;
  if (!_xof_cache_init(file)) {
    _xof_delete(file);
    return nullptr;
  }
  return file;
}

// Opens nothing. The direction stays none, which is the state xof_make_writable demands before it
// turns the record into an in-memory output. The template supplies just the target.
xof_file *xof_create(const char *filename, xof_file *templ) {
  if (!templ) {
    xof_set_error(xof_error_invalid_operation);
    return nullptr;
  }
  xof_file *file = _xof_new();
  if (!file)
    return nullptr;
  file->filename = filename;
  file->target = templ->target;
  file->direction = xof_direction_none;
  xof_set_format(file, xof_format_object);
  return file;
}

bool xof_make_writable(xof_file *file) {
  if (file->direction != xof_direction_none) {
    xof_set_error(xof_error_invalid_operation);
    return false;
  }
  auto *mem = static_cast<xof_in_memory *>(xof_zmalloc(sizeof(xof_in_memory)));
  if (!mem)
    return false;
  file->in_memory = mem;
  file->flags |= XOF_IN_MEMORY;
  file->direction = xof_direction_write;
  file->where = 0;
  return true;
}

// Turns a finished in-memory output into an input. Writing and the target's cleanup must come
// before the reset, because they work on the format, sections and target data that are cleared
// below. in_memory is left in place and its flag is kept, so that _xof_delete still frees the
// buffer.
bool xof_make_readable(xof_file *file) {
  if (file->direction != xof_direction_write || !(file->flags & XOF_IN_MEMORY)) {
    xof_set_error(xof_error_invalid_operation);
    return false;
  }
  if (!file->target->write_file_contents[file->format](file))
    return false;
  if (!file->target->close_and_cleanup(file))
    return false;
  file->arch_info = &xof_default_arch;
  file->where = 0;
  file->format = xof_format_unknown;
  file->my_archive = nullptr;
  file->origin = 0;
  file->opened_once = false;
  file->output_has_begun = false;
  file->section_count = 0;
  file->cacheable = false;
  file->mtime_set = false;
  file->flags = XOF_IN_MEMORY;
  file->target_defaulted = true;
  file->direction = xof_direction_read;
  file->sections = nullptr;
  file->symcount = 0;
  file->outsymbols = nullptr;
  file->tdata = nullptr;
  file->usrdata = nullptr;
  xof_section_list_clear(file);
  // The format was reset to unknown above, so it is detected afresh here. The outcome does not
  // affect the return value.
  xof_check_format(file, xof_format_object);
  return true;
}

namespace {

// Writes an output through its target; true for an input.
bool write_contents(xof_file *file) {
  if (file->direction != xof_direction_write && file->direction != xof_direction_both)
    return true;
  // The format indexes the target's function table, so a value past its end must be refused before
  // the call.
  if (file->format >= xof_format_count) {
    xof_set_error(xof_error_invalid_operation);
    return false;
  }
  return file->target->write_file_contents[file->format](file);
}

}  // namespace

// If writing or cleanup fails, the file is not freed and still belongs to the caller. Once
// finish_close has run it is gone, even when the result is false.
bool xof_close(xof_file *file) {
  if (!write_contents(file))
    return false;
  if (!file->target->close_and_cleanup(file))
    return false;
  return finish_close(file);
}

// For a file whose contents are already complete: the target's write and cleanup steps are
// skipped.
bool xof_close_all_done(xof_file *file) { return finish_close(file); }

// Frees the file on each path, unlike xof_close, and discards the output when writing or cleanup
// fails.
bool xof_close_or_release(xof_file *file) {
  bool written = write_contents(file);
  if (written && file->target->close_and_cleanup(file))
    return finish_close(file);
  // What is freed from here on must not change what the caller reports.
  xof_error error = xof_get_error();
  int saved_errno = errno;
  // After a successful write the cleanup has already been tried above, so it runs here only when
  // the write failed, and only if the format is a valid one.
  if (!written && file->format < xof_format_count)
    file->target->close_and_cleanup(file);
  finish_close(file, false);
  xof_set_error(error);
  errno = saved_errno;
  return false;
}

// Blocks belong to the file's pool and go with it in _xof_delete, so they must not be passed to
// free or used after the file is closed.
void *xof_alloc(xof_file *file, size_t size) {
  void *p = chunk_pool_alloc_fast(file->memory, size);
  if (!p)
    xof_set_error(xof_error_memory_exhausted);
  return p;
}

void *xof_zalloc(xof_file *file, size_t size) {
  void *p = xof_alloc(file, size);
  if (p)
    memset(p, 0, size);
  return p;
}

void xof_release(xof_file *file, void *block) { chunk_pool_release_from(file->memory, block); }
