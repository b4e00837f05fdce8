// Reading archives: recognition, the symbol index, the long-name table,
// member headers, the member cache and stat of a member.
#include <sys/stat.h>

#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>
#include <unordered_map>

#include "xof/archive.h"

namespace {

// Members opened from one archive, by header position.  The caches live
// outside the archives' pools so that a member can leave its cache when it
// is closed, and an archive can close the members it still holds.
using member_cache = std::unordered_map<xof_file_ptr, xof_file *>;

// The map is keyed by the address of the archive data, not by the file, so two probes of one file
// keep separate caches. An entry is also the evidence that a pointer is archive data, which
// is_live_archive_data relies on. The entry therefore has to be erased before the data is
// released.
std::unordered_map<const xof_archive_data *, member_cache> &caches() {
  static std::unordered_map<const xof_archive_data *, member_cache> all;
  return all;
}

// The index and long-name readers fetch their data through here, so file->format must already be
// archive while recognition is still running. With any other format tdata belongs to someone else
// and is not cast.
xof_archive_data *archive_data(xof_file *file) {
  if (file->format != xof_format_archive)
    return nullptr;
  return static_cast<xof_archive_data *>(file->tdata);
}

// Member headers start at even positions: a member ending at 101 is followed by a header at 102,
// one ending at 102 by a header at 102.
xof_file_ptr round_even(xof_file_ptr pos) { return pos + (pos & 1); }

// Bytes of the file after the current position.
uint64_t bytes_left(xof_file *file) {
  long size = xof_get_size(file);
  xof_file_ptr here = xof_tell(file);
  // An unknown size or position counts as nothing left, so callers that compare a claimed length
  // with this result refuse any length above zero.
  if (size < 0 || here < 0 || here >= size)
    return 0;
  return uint64_t(size - here);
}

// A short read is reported as `error` unless the read itself failed.
void short_read(xof_error error) {
  if (xof_get_error() != xof_error_system_call)
    xof_set_error(error);
}

// Leading blanks, at least one digit, then blanks to the field's end.
bool parse_strict_decimal(const char *field, size_t width, uint64_t *value) {
  size_t i = 0;
  while (i < width && field[i] == ' ')
    i++;
  // A blank field is a failure, not zero, and *value is written only on success. "42        "
  // gives 42, while "42x       " is refused by the last loop instead of being read as 42.
  if (i == width || !isdigit(static_cast<unsigned char>(field[i])))
    return false;
  uint64_t v = 0;
  for (; i < width && isdigit(static_cast<unsigned char>(field[i])); i++)
    v = v * 10 + uint64_t(field[i] - '0');  // at most 16 digits: no overflow
  for (; i < width; i++)
    if (field[i] != ' ')
      return false;
  *value = v;
  return true;
}

// Closes the members still cached for `data` and forgets the cache.
void close_cached_members(const xof_archive_data *data) {
  auto it = caches().find(data);
  if (it == caches().end())
    return;
  // The cache is moved out and its entry erased before any member is closed. Closing runs
  // _xof_archive_close_hook, which erases from the live map and would otherwise invalidate this
  // loop's iterator.
  member_cache members = std::move(it->second);
  caches().erase(it);
  xof_error saved = xof_get_error();
  for (auto &[pos, member] : members) {
    // With no owner the hook skips its cache lookup for this member. The error is saved around the
    // loop so that closing members does not hide the failure the caller is about to report.
    member->member_data->cache_owner = nullptr;
    xof_close(member);
  }
  xof_set_error(saved);
}

// tdata may be the private data of another format, so it serves purely as a search key. The owner
// is read through the key stored in the map, after a match has shown that it is archive data.
bool is_live_archive_data(const void *tdata, const xof_file *owner) {
  auto it = caches().find(static_cast<const xof_archive_data *>(tdata));
  return it != caches().end() && it->first->owner == owner;
}

// Undoes a failed probe: its members are closed, its memory released and
// the previous private data restored.
void drop_probe(xof_file *file, xof_archive_data *data, void *previous, bool previous_index) {
  // Order matters: the cache entry goes first because its key is the address of data, then the
  // file gets its old state back, and the memory is released last, when nothing refers to it.
  close_cached_members(data);
  file->tdata = previous;
  file->has_index = previous_index;
  xof_release(file, data);
}

// Fresh archive data with its member cache, made the file's private data.
xof_archive_data *install_archive_data(xof_file *file) {
  auto *data = static_cast<xof_archive_data *>(xof_zalloc(file, sizeof(xof_archive_data)));
  if (!data)
    return nullptr;
  // The position starts just after the 8-byte magic. The index reader and then the long-name
  // reader each move it past the member they consume, so it ends at the first ordinary member.
  data->first_file_pos = XOF_ARCHIVE_MAGIC_SIZE;
  data->owner = file;
  try {
    // An allocation failure in the map is turned into a library error here, so no exception leaves
    // this function.
    caches().emplace(data, member_cache{});
  } catch (const std::bad_alloc &) {
    xof_release(file, data);
    xof_set_error(xof_error_memory_exhausted);
    return nullptr;
  }
  // The file is changed only once both the data and its cache exist; on the failures above, its
  // previous tdata and has_index are still in place.
  file->tdata = data;
  file->has_index = false;
  return data;
}

// Recognition can settle on a target whose probe failed only because of
// the members, when no target matched fully; that probe's data is gone, so
// such an archive is read again on first use.
xof_archive_data *reading_data(xof_file *file) {
  xof_archive_data *data = archive_data(file);
  // Existing data is returned as it is, also for an output archive. Null comes back for a file
  // that is not an archive and for an output without data, and nothing is read in either case.
  if (data || file->format != xof_format_archive || file->direction == xof_direction_write)
    return data;
  data = install_archive_data(file);
  if (!data)
    return nullptr;
  // The index must be read before the long names: both readers start at first_file_pos, and the
  // long-name table follows the index. No earlier data exists on this path, so a failure restores
  // tdata to null.
  if (!file->target->read_archive_index(file) || !file->target->read_extended_name_table(file)) {
    drop_probe(file, data, nullptr, false);
    return nullptr;
  }
  return data;
}

}  // namespace

const xof_target *_xof_archive_recognise(xof_file *file) {
  char magic[XOF_ARCHIVE_MAGIC_SIZE];
  if (xof_bread(magic, sizeof magic, file) != sizeof magic) {
    short_read(xof_error_wrong_format);
    return nullptr;
  }
  if (memcmp(magic, XOF_ARCHIVE_MAGIC, sizeof magic) != 0 &&
      memcmp(magic, XOF_ARCHIVE_MAGIC_BOUT, sizeof magic) != 0)
    return nullptr;

  // Kept so that a failed probe can put back what an earlier probe, perhaps by another target,
  // left on the file.
  void *previous = file->tdata;
  bool previous_index = file->has_index;
  xof_archive_data *data = install_archive_data(file);
  if (!data)
    return nullptr;

  if (!file->target->read_archive_index(file) || !file->target->read_extended_name_table(file)) {
    // Whatever the readers reported, such as a malformed header, becomes "wrong format" for this
    // target; a system call error is kept. This comes before drop_probe, which preserves the error
    // while closing members.
    short_read(xof_error_wrong_format);
    drop_probe(file, data, previous, previous_index);
    return nullptr;
  }

  if (file->has_index) {
    // The members must be objects of this target, else another target
    // should claim the archive.
    xof_file *first = file->target->open_next_archived_file(file, nullptr);
    // No first member is not a reason to refuse the archive. When there is one, it stays in the
    // cache, so a later walk gets this same record, and drop_probe closes it if the probe fails.
    if (first) {
      first->target_defaulted = false;
      // The probe is refused only when the member is recognised as an object of a different
      // target. A first member that is no object at all, such as a text file, passes.
      if (xof_check_format(first, xof_format_object) && first->target != file->target) {
        drop_probe(file, data, previous, previous_index);
        xof_set_error(xof_error_wrong_member_format);
        return nullptr;
      }
    }
  }

  // An earlier probe of this file that succeeded with another target.
  if (previous && is_live_archive_data(previous, file))
    close_cached_members(static_cast<xof_archive_data *>(previous));
  return file->target;
}

bool _xof_archive_read_symbol_index(xof_file *file) {
  xof_archive_data *data = archive_data(file);
  if (!data) {
    xof_set_error(xof_error_invalid_operation);
    return false;
  }
  if (xof_seek(file, data->first_file_pos, SEEK_SET) != 0)
    return false;
  // The 16-byte name is peeked at and the position moved back, because the index readers expect to
  // read the whole 60-byte header themselves.
  char name[XOF_AR_NAME_WIDTH];
  size_t got = xof_bread(name, sizeof name, file);
  if (got == 0)
    return true;  // an empty archive
  if (got < sizeof name)
    return false;
  if (xof_seek(file, -xof_file_ptr(sizeof name), SEEK_CUR) != 0)
    return false;

  // The whole field is compared, padding included. For the "/" name below this keeps a long-name
  // reference such as "/12" or the "//" table from being taken for an index.
  if (memcmp(name, "__.SYMDEF       ", 16) == 0 || memcmp(name, "__.SYMDEF/      ", 16) == 0)
    return _xof_archive_read_bsd_index(file);
  if (memcmp(name, "/               ", 16) == 0)
    return _xof_archive_read_coff_index(file);
  if (memcmp(name, "/SYM64/         ", 16) == 0) {
    xof_set_error(xof_error_wrong_format);
    return false;
  }
  // The first member is an ordinary one or the long-name table. first_file_pos stays on it, so the
  // next reader looks at the same header.
  file->has_index = false;
  return true;
}

namespace {

// Reads the data of the index member at the current position into a block
// of the archive's pool, with a NUL after it.  The size must fit in what is
// left of the file.
uint8_t *read_index_data(xof_file *file, uint64_t *size) {
  xof_archive_member_info *info = file->target->read_archive_header(file);
  if (!info)
    return nullptr;
  *size = info->parsed_size;
  xof_release(file, info);
  // Checked before allocating, so a size field larger than the rest of the file costs no memory.
  if (*size > bytes_left(file)) {
    xof_set_error(xof_error_wrong_format);
    return nullptr;
  }
  auto *raw = static_cast<uint8_t *>(xof_alloc(file, size_t(*size) + 1));
  if (!raw)
    return nullptr;
  if (xof_bread(raw, size_t(*size), file) != *size) {
    short_read(xof_error_malformed_archive);
    xof_release(file, raw);
    return nullptr;
  }
  raw[*size] = 0;
  return raw;
}

void finish_index(xof_file *file, xof_archive_data *data, uint32_t count) {
  data->symdef_count = count;
  // Relies on the position still being at the end of the index data. An index with its header at 8
  // and 21 bytes of data ends at 8 + 60 + 21 = 89, so the next member is at 90.
  data->first_file_pos = round_even(xof_tell(file));
  file->has_index = true;
}

}  // namespace

bool _xof_archive_read_bsd_index(xof_file *file) {
  xof_archive_data *data = archive_data(file);
  uint64_t size;
  uint8_t *raw = read_index_data(file, &size);
  if (!raw)
    return false;
  // A byte count of the entries, the entries, the string-area size, the
  // strings.  A count that does not fit means the other byte order.
  uint64_t count_bytes = size >= 4 ? file->target->header_get_32(raw) : 0;
  // The size test comes first so that size - 8 cannot wrap. With size 40 and count_bytes 16 there
  // are 2 entries, the strings start at 4 + 16 + 4 = 24, and 16 bytes of them remain.
  if (size < 8 || count_bytes > size - 8) {
    xof_set_error(xof_error_wrong_format);
    return false;
  }
  uint32_t count = uint32_t(count_bytes / 8);
  const char *strings = reinterpret_cast<const char *>(raw) + 4 + count_bytes + 4;
  uint64_t string_size = size - count_bytes - 8;
  // A name at offset o ends inside the area when a NUL lies at o or after.
  const char *last_nul = nullptr;
  // One backward scan lets each name be checked with a single comparison. In the 7 bytes "foo",
  // NUL, "bar" the last NUL is at 3: offset 0 is accepted, offset 4 refused because "bar" has no
  // end.
  for (const char *p = strings + string_size; p > strings;)
    if (*--p == '\0') {
      last_nul = p;
      break;
    }
  auto *symdefs =
      static_cast<xof_archive_symbol *>(xof_alloc(file, sizeof(xof_archive_symbol) * count));
  if (!symdefs)
    return false;
  for (uint32_t i = 0; i < count; i++) {
    const uint8_t *entry = raw + 4 + 8 * size_t(i);
    uint32_t name_offset = file->target->header_get_32(entry);
    if (!last_nul || name_offset > uint64_t(last_nul - strings)) {
      xof_set_error(xof_error_wrong_format);
      return false;
    }
    // Names point into raw and are not copied, so raw has to stay allocated as long as the symbols
    // are in use.
    symdefs[i].name = strings + name_offset;
    symdefs[i].file_offset = file->target->header_get_32(entry + 4);
  }
  // Stored only after every entry has passed its check, so a bad index leaves no half-filled table
  // on the archive.
  data->symdefs = symdefs;
  finish_index(file, data, count);
  return true;
}

bool _xof_archive_read_coff_index(xof_file *file) {
  xof_archive_data *data = archive_data(file);
  uint64_t size;
  uint8_t *raw = read_index_data(file, &size);
  if (!raw)
    return false;
  // A big-endian count N, N big-endian header offsets, N names.
  uint64_t count = size >= 4 ? xof_getb32(raw) : 0;
  // With size 30 at most (30 - 4) / 4 = 6 offsets fit. For a count of 3 they take bytes 4 to 15
  // and the names start at 16. The test also bounds the allocation below.
  if (size < 4 || count > (size - 4) / 4) {
    xof_set_error(xof_error_wrong_format);
    return false;
  }
  const char *strings = reinterpret_cast<const char *>(raw) + 4 + 4 * count;
  const char *end = reinterpret_cast<const char *>(raw) + size;
  auto *symdefs = static_cast<xof_archive_symbol *>(
      xof_alloc(file, sizeof(xof_archive_symbol) * size_t(count)));
  if (!symdefs)
    return false;
  // The names carry no offsets: the i-th string belongs to the i-th position, so they are walked
  // in order. After "main" at 0 the next name starts at 5.
  const char *name = strings;
  for (uint64_t i = 0; i < count; i++) {
    const char *nul = name < end ? static_cast<const char *>(memchr(name, 0, end - name)) : nullptr;
    if (!nul) {
      xof_set_error(xof_error_wrong_format);  // the names ran out
      return false;
    }
    symdefs[i].name = name;
    symdefs[i].file_offset = xof_getb32(raw + 4 + 4 * i);
    name = nul + 1;
  }
  data->symdefs = symdefs;
  finish_index(file, data, uint32_t(count));

  // A second "/" member right after the index is skipped.
  xof_error saved = xof_get_error();
  // This look ahead is optional. The index may be the last member, so a failed read is ignored and
  // the saved error put back. The moved file position does no harm, since later readers seek to
  // first_file_pos.
  if (xof_seek(file, data->first_file_pos, SEEK_SET) == 0) {
    if (xof_archive_member_info *next = file->target->read_archive_header(file)) {
      // The blank after the slash tells a second index from the "//" table and from "/12"
      // references. The skip covers header and data, rounded up to even: a size of 35 gives 96,
      // and so does 36.
      if (next->header[0] == '/' && next->header[1] == ' ')
        data->first_file_pos += xof_file_ptr((next->parsed_size + XOF_ARCHIVE_HEADER_SIZE + 1) &
                                             ~uint64_t(1));
      xof_release(file, next);
    }
  }
  xof_set_error(saved);
  return true;
}

bool _xof_archive_read_index_short_count(xof_file *file) {
  xof_archive_data *data = archive_data(file);
  if (!data) {
    xof_set_error(xof_error_invalid_operation);
    return false;
  }
  if (xof_seek(file, data->first_file_pos, SEEK_SET) != 0)
    return false;
  char name[XOF_AR_NAME_WIDTH];
  size_t got = xof_bread(name, sizeof name, file);
  if (got == 0)
    return true;
  if (got < sizeof name)
    return false;
  if (xof_seek(file, -xof_file_ptr(sizeof name), SEEK_CUR) != 0)
    return false;
  if (memcmp(name, "__.SYMDEF       ", 16) == 0 || memcmp(name, "__.SYMDEF/      ", 16) == 0)
    return _xof_archive_read_bsd_index(file);
  if (memcmp(name, "/SYM64/         ", 16) == 0) {
    xof_set_error(xof_error_wrong_format);
    return false;
  }
  if (memcmp(name, "/               ", 16) != 0) {
    file->has_index = false;
    return true;
  }

  uint64_t size;
  uint8_t *raw = read_index_data(file, &size);
  if (!raw)
    return false;
  // A 2-byte count, a 4-byte string-area size, the strings, then the
  // 8-byte entries (name offset, member position).
  if (size < 6) {
    xof_set_error(xof_error_wrong_format);
    return false;
  }
  uint32_t count = file->target->header_get_16(raw);
  uint64_t string_size = file->target->header_get_32(raw + 2);
  // The first test guarantees that the subtraction in the second cannot wrap. With size 46 and 24
  // bytes of strings, the entries start at 30 and 16 bytes are left, room for 2 entries.
  if (string_size > size - 6 || uint64_t(count) * 8 > size - 6 - string_size) {
    xof_set_error(xof_error_wrong_format);
    return false;
  }
  const char *strings = reinterpret_cast<const char *>(raw) + 6;
  const uint8_t *entries = raw + 6 + string_size;
  auto *symdefs =
      static_cast<xof_archive_symbol *>(xof_alloc(file, sizeof(xof_archive_symbol) * count));
  if (!symdefs)
    return false;
  for (uint32_t i = 0; i < count; i++) {
    uint32_t name_offset = file->target->header_get_32(entries + 8 * size_t(i));
    // The entries lie directly behind the strings, so the search for the NUL stops at the end of
    // the string area; otherwise a name could run on into entry bytes.
    if (name_offset >= string_size ||
        !memchr(strings + name_offset, 0, size_t(string_size - name_offset))) {
      xof_set_error(xof_error_wrong_format);
      return false;
    }
    symdefs[i].name = strings + name_offset;
    symdefs[i].file_offset = file->target->header_get_32(entries + 8 * size_t(i) + 4);
  }
  data->symdefs = symdefs;
  finish_index(file, data, count);
  return true;
}

bool _xof_archive_read_extended_names(xof_file *file) {
  xof_archive_data *data = archive_data(file);
  if (!data) {
    xof_set_error(xof_error_invalid_operation);
    return false;
  }
  if (xof_seek(file, data->first_file_pos, SEEK_SET) != 0)
    return false;
  char name[XOF_AR_NAME_WIDTH];
  // Too few bytes for another name means that the archive ends here, which is a valid archive
  // without a long-name table.
  if (xof_bread(name, sizeof name, file) != sizeof name)
    return true;
  if (xof_seek(file, -xof_file_ptr(sizeof name), SEEK_CUR) != 0)
    return false;
  if (memcmp(name, "ARFILENAMES/    ", 16) != 0 && memcmp(name, "//              ", 16) != 0) {
    data->extended_names = nullptr;
    return true;
  }

  xof_archive_member_info *info = file->target->read_archive_header(file);
  if (!info)
    return false;
  uint64_t size = info->parsed_size;
  if (size > bytes_left(file)) {
    xof_set_error(xof_error_wrong_format);
    return false;
  }
  auto *table = static_cast<char *>(xof_alloc(file, size_t(size) + 1));
  if (!table)
    return false;
  if (xof_bread(table, size_t(size), file) != size) {
    short_read(xof_error_malformed_archive);
    xof_release(file, table);
    data->extended_names = nullptr;
    return false;
  }
  // Names end with "\n" or "/\n"; the last one may have no line end.
  table[size] = '\0';
  // Terminators are overwritten in place, so the offsets held in member headers stay valid:
  // "foo.o/\nbar" keeps "bar" at offset 7. Because backslashes become slashes on the way, one just
  // before a line end is dropped too.
  for (size_t i = 0; i < size; i++) {
    if (table[i] == '\n')
      table[i > 0 && table[i - 1] == '/' ? i - 1 : i] = '\0';
    if (table[i] == '\\')
      table[i] = '/';
  }
  data->extended_names = table;
  data->extended_names_size = size_t(size);
  // Needs the position left by reading the table; from here on first_file_pos is the first
  // ordinary member.
  data->first_file_pos = round_even(xof_tell(file));
  return true;
}

const char *_xof_archive_extended_name(xof_file *file, const char *name_field) {
  xof_archive_data *data = archive_data(file);
  if (!data || !data->extended_names) {
    xof_set_error(xof_error_malformed_archive);
    return nullptr;
  }
  // The first character, a slash or a blank, is skipped, so "/7" means offset 7. A field without
  // digits gives offset 0. At most 15 digits can follow, which fit in 64 bits.
  size_t i = 1;
  while (i < XOF_AR_NAME_WIDTH && name_field[i] == ' ')
    i++;
  if (i < XOF_AR_NAME_WIDTH && (name_field[i] == '-' || name_field[i] == '+')) {
    xof_set_error(xof_error_malformed_archive);
    return nullptr;
  }
  uint64_t offset = 0;
  for (; i < XOF_AR_NAME_WIDTH && isdigit(static_cast<unsigned char>(name_field[i])); i++)
    offset = offset * 10 + uint64_t(name_field[i] - '0');
  // Compared with the size as read, without the extra NUL. Any accepted offset therefore starts a
  // string that ends at that NUL at the latest.
  if (offset >= data->extended_names_size) {
    xof_set_error(xof_error_malformed_archive);
    return nullptr;
  }
  return data->extended_names + offset;
}

xof_archive_member_info *_xof_archive_read_member_header(xof_file *file, const char *alt_mag) {
  char hdr[XOF_ARCHIVE_HEADER_SIZE];
  // Fewer than 60 bytes is how a walk normally ends, hence "no more members" and not "malformed".
  if (xof_bread(hdr, sizeof hdr, file) != sizeof hdr) {
    short_read(xof_error_no_more_members);
    return nullptr;
  }
  if (memcmp(hdr + XOF_AR_FMAG, "`\n", 2) != 0 &&
      !(alt_mag && memcmp(hdr + XOF_AR_FMAG, alt_mag, 2) == 0)) {
    xof_set_error(xof_error_malformed_archive);
    return nullptr;
  }
  uint64_t size;
  if (!parse_strict_decimal(hdr + XOF_AR_SIZE, XOF_AR_SIZE_WIDTH, &size)) {
    xof_set_error(xof_error_malformed_archive);
    return nullptr;
  }

  xof_archive_data *data = archive_data(file);
  // The searches below must stay within the 16-byte name field even if the target allows longer
  // names.
  size_t max = file->target->archive_max_namelen;
  if (max > XOF_AR_NAME_WIDTH)
    max = XOF_AR_NAME_WIDTH;
  const char *table_name = nullptr;
  uint64_t bsd_length = 0;
  size_t namelen = 0;
  // A reference is followed only once the table is loaded. The headers of the index and of the
  // table itself also start with a slash; they are read before that and take the plain branch,
  // ending with an empty name.
  if ((hdr[0] == '/' || (hdr[0] == ' ' && !memchr(hdr, '/', max))) && data &&
      data->extended_names) {
    table_name = _xof_archive_extended_name(file, hdr);
    if (!table_name)
      return nullptr;
  } else if (hdr[0] == '#' && hdr[1] == '1' && hdr[2] == '/' &&
             isdigit(static_cast<unsigned char>(hdr[3]))) {
    // The name is the L bytes after the header, counted in the size.
    if (!parse_strict_decimal(hdr + 3, XOF_AR_NAME_WIDTH - 3, &bsd_length)) {
      xof_set_error(xof_error_malformed_archive);
      return nullptr;
    }
    // A name that runs past the end of the file is a short read: the walk
    // ends there.  One longer than the member's data cannot be.
    if (bsd_length > bytes_left(file)) {
      xof_set_error(xof_error_no_more_members);
      return nullptr;
    }
    // This keeps the subtraction below from wrapping. A "#1/20" member with a size field of 120
    // has a 20-byte name and 100 bytes of data.
    if (bsd_length > size) {
      xof_set_error(xof_error_malformed_archive);
      return nullptr;
    }
    size -= bsd_length;
    namelen = size_t(bsd_length);
  } else {
    // A slash is looked for before a blank so that names may contain blanks: "a b.o/" gives "a
    // b.o", while "foo.o" padded with blanks ends at the first blank. With no end mark the name
    // fills the allowed width.
    const char *end = static_cast<const char *>(memchr(hdr, '\0', max));
    if (!end)
      end = static_cast<const char *>(memchr(hdr, '/', max));
    if (!end)
      end = static_cast<const char *>(memchr(hdr, ' ', max));
    namelen = end ? size_t(end - hdr) : max;
  }

  // The record, the header copy and the name share one block, so a single release frees all three.
  // A name from the long-name table stays in that table and takes no room here.
  size_t block = sizeof(xof_archive_member_info) + sizeof hdr + (table_name ? 0 : namelen + 1);
  auto *info = static_cast<xof_archive_member_info *>(xof_zalloc(file, block));
  if (!info)
    return nullptr;
  info->header = reinterpret_cast<char *>(info + 1);
  memcpy(info->header, hdr, sizeof hdr);
  info->parsed_size = size;
  info->key = -1;
  if (table_name) {
    info->filename = table_name;
    return info;
  }
  char *name = info->header + sizeof hdr;
  if (bsd_length) {
    // Reading the name also moves the position to the first data byte, which
    // _xof_archive_member_at then takes as the member's origin.
    if (xof_bread(name, namelen, file) != namelen) {
      short_read(xof_error_no_more_members);
      xof_release(file, info);
      return nullptr;
    }
    info->extra_size = uint32_t(bsd_length);
  } else {
    memcpy(name, hdr, namelen);
  }
  name[namelen] = '\0';
  info->filename = name;
  return info;
}

xof_archive_member_info *_xof_archive_read_header(xof_file *file) {
  return _xof_archive_read_member_header(file, nullptr);
}

xof_file *_xof_archive_cache_lookup(xof_file *archive, xof_file_ptr header_pos) {
  xof_archive_data *data = archive_data(archive);
  if (!data)
    return nullptr;
  auto it = caches().find(data);
  if (it == caches().end())
    return nullptr;
  auto member = it->second.find(header_pos);
  return member == it->second.end() ? nullptr : member->second;
}

bool _xof_archive_cache_add(xof_file *archive, xof_file_ptr header_pos, xof_file *member) {
  xof_archive_data *data = archive_data(archive);
  // The owner and key are recorded in member_data, so it has to be attached first;
  // _xof_archive_close_hook finds the cache entry through them.
  if (!data || !member->member_data) {
    xof_set_error(xof_error_invalid_operation);
    return false;
  }
  try {
    caches()[data][header_pos] = member;
  } catch (const std::bad_alloc &) {
    xof_set_error(xof_error_memory_exhausted);
    return false;
  }
  data->owner = archive;
  member->member_data->cache_owner = data;
  member->member_data->key = header_pos;
  return true;
}

xof_file *_xof_archive_member_at(xof_file *archive, xof_file_ptr header_pos) {
  if (xof_file *cached = _xof_archive_cache_lookup(archive, header_pos))
    return cached;
  if (xof_seek(archive, header_pos, SEEK_SET) != 0)
    return nullptr;
  xof_archive_member_info *info = archive->target->read_archive_header(archive);
  if (!info)
    return nullptr;
  xof_file *member = _xof_new_member(archive);
  if (!member) {
    xof_release(archive, info);
    return nullptr;
  }
  // Must be taken right after the header is read. For a header at 68 the origin is 128, or 148
  // when a "#1/20" name follows the header.
  member->origin = xof_tell(archive);
  member->member_data = info;
  member->filename = info->filename;
  // On failure the member is deleted before info, because its filename and member_data point into
  // that memory.
  if (!_xof_archive_cache_add(archive, header_pos, member)) {
    _xof_delete(member);
    xof_release(archive, info);
    return nullptr;
  }
  return member;
}

xof_file *_xof_archive_open_next_member(xof_file *archive, xof_file *previous) {
  xof_archive_data *data = reading_data(archive);
  if (!data || (previous && (!previous->member_data || previous->my_archive != archive))) {
    xof_set_error(xof_error_invalid_operation);
    return nullptr;
  }
  xof_file_ptr pos = data->first_file_pos;
  // The origin lies past a "#1/L" name and parsed_size leaves it out, so the sum is the true end
  // in both cases. Origin 68 with size 33 gives 101, rounded to 102.
  if (previous)
    pos = round_even(previous->origin + xof_file_ptr(previous->member_data->parsed_size));
  return _xof_archive_member_at(archive, pos);
}

xof_file *xof_archive_next_member(xof_file *archive, xof_file *previous) {
  if (archive->format != xof_format_archive || archive->direction == xof_direction_write) {
    xof_set_error(xof_error_invalid_operation);
    return nullptr;
  }
  return archive->target->open_next_archived_file(archive, previous);
}

long xof_archive_next_index_entry(xof_file *archive, long previous, xof_archive_symbol **entry) {
  xof_archive_data *data = reading_data(archive);
  if (!data || !archive->has_index) {
    xof_set_error(xof_error_invalid_operation);
    return -1;
  }
  long next = previous == -1 ? 0 : previous + 1;
  // Reaching the end sets no error and leaves *entry untouched, unlike the missing index above.
  if (next < 0 || uint64_t(next) >= data->symdef_count)
    return -1;
  *entry = data->symdefs + next;
  return next;
}

xof_file *_xof_archive_member_by_index(xof_file *archive, long index) {
  xof_archive_data *data = reading_data(archive);
  // Without an index symdef_count is zero, so every index is refused. Several symbols may name the
  // same header position; the cache then gives the same member for each.
  if (!data || index < 0 || uint64_t(index) >= data->symdef_count) {
    xof_set_error(xof_error_invalid_operation);
    return nullptr;
  }
  return _xof_archive_member_at(archive, data->symdefs[index].file_offset);
}

int _xof_archive_member_stat(xof_file *member, struct stat *st) {
  xof_archive_member_info *info = member->member_data;
  if (!info) {
    xof_set_error(xof_error_invalid_operation);
    return -1;
  }
  // Each field as a NUL-terminated copy; no digit converted is a failure.
  auto field = [&](size_t offset, size_t width, int base, long *value) {
    // Header fields have no terminator and touch each other, so strtol on the header itself could
    // run from a full 6-digit uid into the gid. The widest field used here is 12 bytes, within
    // this buffer.
    char text[XOF_AR_NAME_WIDTH + 1];
    memcpy(text, info->header + offset, width);
    text[width] = '\0';
    char *end;
    *value = strtol(text, &end, base);
    return end != text;
  };
  long date, uid, gid, mode;
  if (!field(XOF_AR_DATE, XOF_AR_DATE_WIDTH, 10, &date) ||
      !field(XOF_AR_UID, XOF_AR_UID_WIDTH, 10, &uid) ||
      !field(XOF_AR_GID, XOF_AR_GID_WIDTH, 10, &gid) ||
      !field(XOF_AR_MODE, XOF_AR_MODE_WIDTH, 8, &mode))
    return -1;
  // *st is written only after all four fields have converted. The mode is octal text, so "100644"
  // becomes 33188, and the size is parsed_size, which does not count a "#1/L" name.
  memset(st, 0, sizeof *st);
  st->st_mtime = date;
  st->st_uid = uid_t(uid);
  st->st_gid = gid_t(gid);
  st->st_mode = mode_t(mode);
  st->st_size = off_t(info->parsed_size);
  return 0;
}

void _xof_archive_close_hook(xof_file *file) {
  if (file->my_archive && file->member_data && file->member_data->cache_owner) {
    auto it = caches().find(file->member_data->cache_owner);
    if (it != caches().end()) {
      auto member = it->second.find(file->member_data->key);
      // The entry is removed only if it still holds this very file, since another record may have
      // been stored under the same position.
      if (member != it->second.end() && member->second == file)
        it->second.erase(member);
    }
    file->member_data->cache_owner = nullptr;
  }
  // Also after a failed recognition whose probes succeeded with more than
  // one target: the file's format is unknown then, but members are open.
  if (file->tdata && is_live_archive_data(file->tdata, file))
    close_cached_members(static_cast<xof_archive_data *>(file->tdata));
}

const char *_xof_archive_base_name(const char *path) {
  // The result points into path. "lib/a.o" gives "a.o", and a path ending in a slash gives an
  // empty name.
  const char *slash = strrchr(path, '/');
  return slash ? slash + 1 : path;
}
