// Writing archives: member headers, the long-name table, the symbol index
// and the members' data.
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <new>
#include <vector>

#include "xof/archive.h"

namespace {

// The largest size a 10-digit size field holds.
constexpr uint64_t MAX_FIELD_SIZE = 9999999999ull;
constexpr size_t COPY_BLOCK = 8192;

xof_archive_data *archive_data(xof_file *file) {
  if (file->format != xof_format_archive)
    return nullptr;
  return static_cast<xof_archive_data *>(file->tdata);
}

// Members start at even offsets, so an odd length counts one pad byte: 13 becomes 14, while 14
// stays 14.
uint64_t round_even(uint64_t value) { return value + (value & 1); }

// Puts text into a header field that starts out blank, cut to the field's
// width; the formatting NUL never reaches the header.
void put_field(char *header, size_t offset, size_t width, const char *text) {
  size_t length = strlen(text);
  memcpy(header + offset, text, length < width ? length : width);
}

void blank_header(char *header) {
  memset(header, ' ', XOF_ARCHIVE_HEADER_SIZE);
  memcpy(header + XOF_AR_FMAG, "`\n", 2);
}

// The size field from the data size; sizes of more than 10 digits do not fit.
bool put_size(char *header, uint64_t size) {
  if (size > MAX_FIELD_SIZE) {
    xof_set_error(xof_error_file_too_big);
    return false;
  }
  char text[24];
  // Left-justified and blank-filled to ten characters, so it also overwrites all the digits of an
  // older size.
  snprintf(text, sizeof text, "%-10llu", static_cast<unsigned long long>(size));
  put_field(header, XOF_AR_SIZE, XOF_AR_SIZE_WIDTH, text);
  return true;
}

bool write_all(xof_file *file, const void *data, size_t size) {
  return xof_bwrite(data, size, file) == size;
}

// Copies a member's data into the archive in blocks.
bool copy_member_data(xof_file *archive, xof_file *member, uint64_t size) {
  // Checking the format and reading symbols may have moved the member's position, so copying
  // starts again from its beginning.
  if (xof_seek(member, 0, SEEK_SET) != 0)
    return false;
  std::vector<char> buffer;
  try {
    buffer.resize(COPY_BLOCK);
  } catch (const std::bad_alloc &) {
    xof_set_error(xof_error_memory_exhausted);
    return false;
  }
  // A size of 20000 goes out as 8192, 8192 and 3616 bytes; a size of 0 copies nothing.
  while (size) {
    size_t amount = size < COPY_BLOCK ? size_t(size) : COPY_BLOCK;
    if (xof_bread(buffer.data(), amount, member) != amount) {
      // A system error is kept as the cause; otherwise the member holds fewer bytes than its
      // recorded size.
      if (xof_get_error() != xof_error_system_call)
        xof_set_error(xof_error_malformed_archive);
      return false;
    }
    if (!write_all(archive, buffer.data(), amount))
      return false;
    size -= amount;
  }
  return true;
}

}  // namespace

bool _xof_archive_set_format(xof_file *output) {
  auto *data = static_cast<xof_archive_data *>(xof_zalloc(output, sizeof(xof_archive_data)));
  if (!data)
    return false;
  data->owner = output;
  output->tdata = data;
  return true;
}

bool xof_archive_set_members(xof_file *output, xof_file *first) {
  output->archive_head = first;
  return true;
}

// Builds a fresh header for a file about to become a member. The name field stays blank until
// _xof_write_archive_contents has truncate_member_name fill it. Returns null when the file cannot
// be examined, its size does not fit or memory runs out.
xof_archive_member_info *_xof_archive_header_from_file(xof_file *output, const char *path,
                                                       xof_file *member) {
  long date, uid, gid;
  unsigned mode;
  uint64_t size;
  // An in-memory member has no file to stat, so it gets the current time, this process's owner and
  // group, and mode 0644.
  if (member && (member->flags & XOF_IN_MEMORY)) {
    date = long(time(nullptr));
    uid = long(getuid());
    gid = long(getgid());
    mode = 0644;
    size = member->in_memory->size;
  } else {
    struct stat st;
    if (stat(path, &st) != 0) {
      xof_set_error(xof_error_system_call);
      return nullptr;
    }
    date = long(st.st_mtime);
    uid = long(st.st_uid);
    gid = long(st.st_gid);
    mode = unsigned(st.st_mode);
    size = uint64_t(st.st_size);
  }
  // The block comes from the member's pool when there is one, so the header lives as long as the
  // member it describes.
  xof_file *pool = member ? member : output;
  auto *info = static_cast<xof_archive_member_info *>(
      xof_zalloc(pool, sizeof(xof_archive_member_info) + XOF_ARCHIVE_HEADER_SIZE));
  if (!info)
    return nullptr;
  // The header text lies right behind the structure in the same allocation, so releasing info
  // releases both.
  char *header = reinterpret_cast<char *>(info + 1);
  blank_header(header);
  if (!put_size(header, size)) {
    xof_release(pool, info);
    return nullptr;
  }
  // Date, owner, group and mode longer than their fields are cut.
  char text[32];
  snprintf(text, sizeof text, "%-12ld", date);
  put_field(header, XOF_AR_DATE, XOF_AR_DATE_WIDTH, text);
  snprintf(text, sizeof text, "%ld", uid);
  put_field(header, XOF_AR_UID, XOF_AR_UID_WIDTH, text);
  snprintf(text, sizeof text, "%ld", gid);
  put_field(header, XOF_AR_GID, XOF_AR_GID_WIDTH, text);
  snprintf(text, sizeof text, "%-8o", mode);
  put_field(header, XOF_AR_MODE, XOF_AR_MODE_WIDTH, text);
  info->header = header;
  info->parsed_size = size;
  info->key = -1;
  return info;
}

// The header returned lies inside a block of output's pool, so it must not be freed on its own;
// its name field is still blank.
char *_xof_archive_header_of_file(xof_file *output, const char *path) {
  xof_archive_member_info *info = _xof_archive_header_from_file(output, path, nullptr);
  return info ? info->header : nullptr;
}

// Fills the name field without cutting the name, except under XOF_TRADITIONAL_FORMAT. A name over
// the target's limit leaves the field untouched, and _xof_archive_build_extended_names later puts
// a table offset there.
void xof_dont_truncate_arname(xof_file *output, const char *path, char *header) {
  size_t max = output->target->archive_max_namelen;
  char pad = output->target->archive_pad_char;
  const char *name = _xof_archive_base_name(path);
  size_t length = strlen(name);
  if (output->flags & XOF_TRADITIONAL_FORMAT) {
    if (length > max)
      length = max;
    memcpy(header, name, length);
    if (length < max)
      header[length] = pad;
    return;
  }
  // Longer names go to the long-name table.
  if (length <= max)
    memcpy(header, name, length);
  // With a limit of 15, a name of 15 characters still gets its pad in the sixteenth byte; with a
  // limit of 16, a full name leaves no room for one.
  if (length < max || (length == max && length < XOF_AR_NAME_WIDTH))
    header[length] = pad;
}

// Cuts a long name to max characters but keeps a closing .o: with a limit of 15,
// averyverylongname.o becomes averyverylong.o.
void xof_truncate_member_name_keep_suffix(xof_file *output, const char *path, char *header) {
  size_t max = output->target->archive_max_namelen;
  const char *name = _xof_archive_base_name(path);
  size_t length = strlen(name);
  if (length <= max) {
    memcpy(header, name, length);
  } else {
    memcpy(header, name, max);
    if (max >= 2 && name[length - 2] == '.' && name[length - 1] == 'o') {
      header[max - 2] = '.';
      header[max - 1] = 'o';
    }
    length = max;
  }
  if (length < XOF_AR_NAME_WIDTH)
    header[length] = output->target->archive_pad_char;
}

// Walks the members twice: first to measure the table and settle short names in the headers, then
// to fill the table and store offsets. With no long names the table stays null with length 0,
// which still is success. The table comes from output's pool, so the caller must not free it.
bool _xof_archive_build_extended_names(xof_file *output, bool trailing_slash, char **table,
                                       size_t *length, const char **name) {
  size_t max = output->target->archive_max_namelen;
  *name = trailing_slash ? "//" : "ARFILENAMES/";
  *table = nullptr;
  *length = 0;
  bool traditional = (output->flags & XOF_TRADITIONAL_FORMAT) != 0;
  // Both passes take their lengths from here, so the measured size matches what is written. Under
  // XOF_TRADITIONAL_FORMAT the length is cut to max, so no name then counts as long.
  auto name_of = [&](xof_file *member, size_t *n) {
    const char *base = _xof_archive_base_name(member->filename ? member->filename : "");
    *n = strlen(base);
    if (*n > max && traditional)
      *n = max;
    return base;
  };

  size_t total = 0;
  for (xof_file *member = output->archive_head; member; member = member->next_member) {
    size_t n;
    const char *base = name_of(member, &n);
    if (n > max) {
      // Each entry ends in a newline, with a slash before it in the slashed style: a 19-character
      // name takes 21 bytes there and 20 in the plain one.
      total += n + (trailing_slash ? 2 : 1);
      continue;
    }
    char *header = member->member_data->header;
    char pad = member->target->archive_pad_char;
    // A name the table held needlessly comes back into the header.
    if (memcmp(base, header, n) != 0 || (n < XOF_AR_NAME_WIDTH && header[n] != pad)) {
      memcpy(header, base, n);
      if (n < max || (n == max && max < XOF_AR_NAME_WIDTH))
        header[n] = pad;
    }
  }
  if (total == 0)
    return true;
  if (total > UINT32_MAX - XOF_ARCHIVE_HEADER_SIZE - 1) {
    xof_set_error(xof_error_file_too_big);
    return false;
  }

  auto *text = static_cast<char *>(xof_zalloc(output, total));
  if (!text)
    return false;
  size_t offset = 0;
  for (xof_file *member = output->archive_head; member; member = member->next_member) {
    size_t n;
    const char *base = name_of(member, &n);
    if (n <= max)
      continue;
    char *header = member->member_data->header;
    memcpy(text + offset, base, n);
    if (trailing_slash)
      text[offset + n++] = '/';
    text[offset + n] = '\n';
    // The name field becomes the pad character and the entry's decimal offset: in a slashed table
    // with a slash as pad, the second of two 19-character names gives /21.
    header[0] = member->target->archive_pad_char;
    char number[24];
    snprintf(number, sizeof number, "%-zu", offset);
    size_t digits = strlen(number);
    memcpy(header + 1, number, digits);
    header[1 + digits] = '\0';
    // Turns the NUL just written behind the digits into a blank, since header fields are padded
    // with blanks.
    for (size_t i = 2; i < max; i++)
      if (header[i] == '\0')
        header[i] = ' ';
    offset += n + 1;
  }
  *table = text;
  *length = total;
  return true;
}

bool _xof_archive_build_extended_names_slashed(xof_file *output, char **table, size_t *length,
                                               const char **name) {
  return _xof_archive_build_extended_names(output, true, table, length, name);
}

bool _xof_archive_build_extended_names_plain(xof_file *output, char **table, size_t *length,
                                             const char **name) {
  return _xof_archive_build_extended_names(output, false, table, length, name);
}

// Writes the archive in file order: magic, symbol index, long-name table, members. Headers and
// table are settled before the first byte goes out, because the index stores member offsets that
// depend on the table's length and the members' sizes. A failure during writing leaves a partly
// written file.
bool _xof_write_archive_contents(xof_file *output) {
  bool want_index = output->has_index;
  bool has_objects = false;

  for (xof_file *member = output->archive_head; member; member = member->next_member) {
    if (member->direction == xof_direction_write || member->direction == xof_direction_both) {
      xof_set_error(xof_error_invalid_operation);
      return false;
    }
    xof_archive_member_info *info = member->member_data;
    // A member without member_data gets a header made from its file; one that has it keeps its
    // date, owner and mode.
    if (!info) {
      info = _xof_archive_header_from_file(output, member->filename, member);
      if (!info)
        return false;
      member->member_data = info;
      output->target->truncate_member_name(output, member->filename, info->header);
    } else if (info->extra_size) {
      // A "#1/L" name is not written after the header: the name field is
      // filled anew and the size counts the data alone.
      memset(info->header, ' ', XOF_AR_NAME_WIDTH);
      if (!put_size(info->header, info->parsed_size))
        return false;
    } else if (info->parsed_size > MAX_FIELD_SIZE) {
      xof_set_error(xof_error_file_too_big);
      return false;
    }
    // Once one object is found, no further format checks are made here; without any object no
    // index is written, even if one was asked for.
    if (want_index && !has_objects && xof_check_format(member, xof_format_object))
      has_objects = true;
  }

  char *table;
  size_t table_length;
  const char *table_name;
  if (!output->target->build_extended_name_table(output, &table, &table_length, &table_name))
    return false;

  if (xof_seek(output, 0, SEEK_SET) != 0 ||
      !write_all(output, XOF_ARCHIVE_MAGIC, XOF_ARCHIVE_MAGIC_SIZE))
    return false;

  if (want_index && has_objects &&
      !_xof_compute_and_write_archive_index(output, uint32_t(table_length)))
    return false;

  if (table_length) {
    char header[XOF_ARCHIVE_HEADER_SIZE];
    blank_header(header);
    put_field(header, XOF_AR_NAME, XOF_AR_NAME_WIDTH, table_name);
    // The recorded size includes the pad byte here, while a member's counts its data alone. It
    // fits ten digits, as _xof_archive_build_extended_names stays below 2^32.
    put_size(header, round_even(table_length));
    if (!write_all(output, header, sizeof header) || !write_all(output, table, table_length))
      return false;
    if ((table_length & 1) && !write_all(output, "\n", 1))
      return false;
  }

  for (xof_file *member = output->archive_head; member; member = member->next_member) {
    xof_archive_member_info *info = member->member_data;
    // Exactly parsed_size bytes must follow the header, because the index computed the offsets of
    // later members from it.
    if (!write_all(output, info->header, XOF_ARCHIVE_HEADER_SIZE) ||
        !copy_member_data(output, member, info->parsed_size))
      return false;
    if ((info->parsed_size & 1) && !write_all(output, "\n", 1))
      return false;
  }

  if (want_index && has_objects) {
    // Rewriting the date changes the file's time again, so the check repeats until the hook
    // returns true, at most five times. The archive counts as written even if it does not.
    for (int tries = 0; tries < 5; tries++) {
      if (output->target->update_archive_index_timestamp(output))
        break;
      _xof_report("%s", "Warning: writing archive was slow: rewriting timestamp\n");
    }
  }
  return true;
}

// Collects the defined global, weak, indirect and common symbols of the object members and hands
// them to the target's index writer. The entries are in member order, which both writers rely on
// to work out offsets in one pass. Here elength is the name table's length without header or
// padding.
bool _xof_compute_and_write_archive_index(xof_file *output, uint32_t elength) {
  // What the table adds to member offsets: 21 bytes become 21 + 60 = 81, rounded to 82, and no
  // table adds nothing.
  uint64_t table_span = elength ? round_even(uint64_t(elength) + XOF_ARCHIVE_HEADER_SIZE) : 0;
  if (table_span > UINT32_MAX) {
    xof_set_error(xof_error_file_too_big);
    return false;
  }
  // The name copies go after the marker and are released with it.
  void *marker = xof_alloc(output, 1);
  if (!marker)
    return false;

  // An old index at the head of the list is dropped from output itself, so it is neither indexed
  // nor written again as a member.
  while (output->archive_head && output->archive_head->filename &&
         strcmp(output->archive_head->filename, "__.SYMDEF") == 0)
    output->archive_head = output->archive_head->next_member;

  std::vector<xof_archive_map_entry> map;
  xof_symbol **symbols = nullptr;
  size_t symbols_size = 0;
  int64_t stridx = 0;
  bool ok = false;
  try {
    map.reserve(1024);
    for (xof_file *member = output->archive_head; member; member = member->next_member) {
      if (!xof_check_format(member, xof_format_object) || !(member->flags & HAS_SYMS))
        continue;
      long storage = member->target->get_symtab_upper_bound(member);
      if (storage < 0)
        goto done;
      if (storage > 0) {
        // One buffer serves all members and only grows; storage and symbols_size count bytes, not
        // symbols.
        if (size_t(storage) > symbols_size) {
          auto *grown = static_cast<xof_symbol **>(xof_realloc(symbols, size_t(storage)));
          if (!grown)
            goto done;
          symbols = grown;
          symbols_size = size_t(storage);
        }
        long count = member->target->read_symtab(member, symbols);
        if (count < 0)
          goto done;
        for (long i = 0; i < count; i++) {
          const xof_symbol *sym = symbols[i];
          const xof_section *section = sym->section;
          bool wanted = (sym->flags & (SYM_GLOBAL | SYM_WEAK | SYM_INDIRECT)) ||
                        (section && (section->flags & SEC_IS_COMMON));
          // An undefined reference can be flagged global too, but the index must lead a linker to
          // definitions.
          if (!wanted || xof_is_und_section(section))
            continue;
          size_t length = strlen(sym->name);
          // stridx is where this name will start in the string table, closing NULs counted. It
          // must stay within int32_t, the type of namidx and of the writers' parameter.
          if (stridx + int64_t(length) + 1 > INT32_MAX) {
            xof_set_error(xof_error_file_too_big);
            goto done;
          }
          // An entry holds a pointer to a name pointer, hence two allocations. The name is copied
          // so that the entry does not depend on the member's symbols after free_cached_info.
          auto **name = static_cast<char **>(xof_alloc(output, sizeof(char *)));
          char *copy = static_cast<char *>(xof_alloc(output, length + 1));
          if (!name || !copy)
            goto done;
          memcpy(copy, sym->name, length + 1);
          *name = copy;
          xof_archive_map_entry entry{};
          entry.name = name;
          entry.u.file = member;
          entry.namidx = int32_t(stridx);
          map.push_back(entry);
          stridx += int64_t(length) + 1;
        }
      }
      if (!member->target->free_cached_info(member))
        goto done;
    }
    if (map.size() > UINT32_MAX / 4) {
      xof_set_error(xof_error_file_too_big);
      goto done;
    }
    ok = output->target->write_archive_index(output, uint32_t(table_span), map.data(),
                                             uint32_t(map.size()), int32_t(stridx));
  } catch (const std::bad_alloc &) {
    xof_set_error(xof_error_memory_exhausted);
    ok = false;
  }
// Success and failure both end here, after the index writer has returned, so nothing may keep
// pointers to the copied names.
done:
  free(symbols);
  xof_release(output, marker);
  return ok;
}

// Writes the index as a member named /, big-endian whatever the target: the count, one member
// offset for each symbol, then the names. Here elength includes the name table's header and
// padding. With the one symbol main and no table, the size is 4 + 4 + 5 = 13, padded to 14, and
// the first member is at 8 + 60 + 14 = 82.
bool _xof_coff_write_archive_index(xof_file *output, uint32_t elength,
                                   xof_archive_map_entry *map, uint32_t count, int32_t stridx) {
  uint64_t mapsize = 4 + 4 * uint64_t(count) + uint64_t(stridx);
  bool pad = mapsize & 1;
  mapsize += pad;
  // Header offset of the first ordinary member.
  uint64_t position = XOF_ARCHIVE_MAGIC_SIZE + XOF_ARCHIVE_HEADER_SIZE + mapsize + elength;

  char header[XOF_ARCHIVE_HEADER_SIZE];
  blank_header(header);
  header[0] = '/';
  if (!put_size(header, mapsize))
    return false;
  char text[32];
  snprintf(text, sizeof text, "%ld", long(time(nullptr)));
  put_field(header, XOF_AR_DATE, XOF_AR_DATE_WIDTH, text);
  snprintf(text, sizeof text, "%d", 0);
  put_field(header, XOF_AR_UID, XOF_AR_UID_WIDTH, text);
  put_field(header, XOF_AR_GID, XOF_AR_GID_WIDTH, text);
  snprintf(text, sizeof text, "%-7o", 0u);
  put_field(header, XOF_AR_MODE, XOF_AR_MODE_WIDTH, text);
  if (!write_all(output, header, sizeof header) || !xof_write_be32(output, count))
    return false;

  uint32_t i = 0;
  for (xof_file *member = output->archive_head; member && i < count;
       member = member->next_member) {
    // Symbols of the same member repeat that member's offset. Members without entries write
    // nothing but still move position on.
    for (; i < count && map[i].u.file == member; i++) {
      // The offset is checked only where a symbol needs it, so members without symbols may lie
      // beyond 4 GiB.
      if (position > UINT32_MAX) {
        xof_set_error(xof_error_file_too_big);
        return false;
      }
      if (!xof_write_be32(output, uint32_t(position)))
        return false;
    }
    position = round_even(position + member->member_data->parsed_size) + XOF_ARCHIVE_HEADER_SIZE;
  }
  if (i < count) {
    xof_set_error(xof_error_invalid_operation);  // an entry of no member in the list
    return false;
  }

  // The names must keep the map's order: no string offset is stored, so only its place in the list
  // ties a name to its member offset.
  for (i = 0; i < count; i++)
    if (!write_all(output, *map[i].name, strlen(*map[i].name) + 1))
      return false;
  return !pad || write_all(output, "", 1);
}

// Writes the index as a __.SYMDEF member in the target's byte order: the byte length of the pairs,
// the pairs of name offset and member offset, the string length, the strings. With the one symbol
// _main and no name table, the size is 8 + 6 + 8 = 22 and the first member is at 8 + 60 + 22 = 90.
bool _xof_bsd_write_archive_index(xof_file *output, uint32_t elength,
                                  xof_archive_map_entry *map, uint32_t count, int32_t stridx) {
  xof_archive_data *data = archive_data(output);
  if (!data) {
    xof_set_error(xof_error_invalid_operation);
    return false;
  }
  uint64_t ranlib_size = 8 * uint64_t(count);
  bool pad = stridx & 1;
  uint64_t string_size = uint64_t(stridx) + pad;
  uint64_t mapsize = ranlib_size + string_size + 8;
  uint64_t position = XOF_ARCHIVE_MAGIC_SIZE + XOF_ARCHIVE_HEADER_SIZE + mapsize + elength;
  if (ranlib_size > UINT32_MAX || string_size > UINT32_MAX) {
    xof_set_error(xof_error_file_too_big);
    return false;
  }

  struct stat st;
  // A failed stat gives 0 and so a date of 60, which _xof_bsd_update_index_timestamp raises
  // afterwards if the file is newer.
  long mtime = stat(output->filename, &st) == 0 ? long(st.st_mtime) : 0;
  data->armap_timestamp = mtime + 60;  // a little ahead of the file's own time
  data->armap_datepos = XOF_ARCHIVE_MAGIC_SIZE + XOF_AR_DATE;

  char header[XOF_ARCHIVE_HEADER_SIZE];
  blank_header(header);
  put_field(header, XOF_AR_NAME, XOF_AR_NAME_WIDTH, "__.SYMDEF");
  if (!put_size(header, mapsize))
    return false;
  char text[32];
  snprintf(text, sizeof text, "%ld", data->armap_timestamp);
  put_field(header, XOF_AR_DATE, XOF_AR_DATE_WIDTH, text);
  snprintf(text, sizeof text, "%ld", long(getuid()));
  put_field(header, XOF_AR_UID, XOF_AR_UID_WIDTH, text);
  snprintf(text, sizeof text, "%ld", long(getgid()));
  put_field(header, XOF_AR_GID, XOF_AR_GID_WIDTH, text);
  uint8_t word[4];
  output->target->header_put_32(uint32_t(ranlib_size), word);
  if (!write_all(output, header, sizeof header) || !write_all(output, word, 4))
    return false;

  xof_file *member = output->archive_head;
  for (uint32_t i = 0; i < count; i++) {
    // Entries come in member order: move on to the entry's member.
    while (member && member != map[i].u.file) {
      position = round_even(position + member->member_data->parsed_size) +
                 XOF_ARCHIVE_HEADER_SIZE;
      member = member->next_member;
    }
    // The list ran out: the entry's member is not in it, or stands before that of an earlier
    // entry.
    if (!member) {
      xof_set_error(xof_error_invalid_operation);
      return false;
    }
    if (position > UINT32_MAX) {
      xof_set_error(xof_error_file_too_big);
      return false;
    }
    uint8_t entry[8];
    output->target->header_put_32(uint32_t(map[i].namidx), entry);
    output->target->header_put_32(uint32_t(position), entry + 4);
    if (!write_all(output, entry, sizeof entry))
      return false;
  }
  output->target->header_put_32(uint32_t(string_size), word);
  if (!write_all(output, word, 4))
    return false;
  for (uint32_t i = 0; i < count; i++)
    if (!write_all(output, *map[i].name, strlen(*map[i].name) + 1))
      return false;
  // The pad byte was counted in string_size and mapsize, so it must follow to keep the next header
  // at the computed offset.
  return !pad || write_all(output, "", 1);
}

// Returns true when nothing is left to do and false after rewriting the date, so that the caller
// checks again. Failures to stat or write are only reported and give true, which ends the retries.
bool _xof_bsd_update_index_timestamp(xof_file *output) {
  xof_archive_data *data = archive_data(output);
  if (!data || (output->flags & XOF_IN_MEMORY))
    return true;
  // Buffered output must reach the file first, or the modification time would be read too early.
  xof_flush(output);
  struct stat st;
  if (xof_stat(output, &st) == -1) {
    xof_perror("Reading archive file mod timestamp");
    return true;
  }
  // A linker may take an index dated before its archive's modification time as stale, so the
  // recorded date must not lie behind it.
  if (long(st.st_mtime) <= data->armap_timestamp)
    return true;
  data->armap_timestamp = long(st.st_mtime) + 60;
  char date[XOF_AR_DATE_WIDTH];
  memset(date, ' ', sizeof date);
  char text[32];
  snprintf(text, sizeof text, "%ld", data->armap_timestamp);
  memcpy(date, text, strlen(text) < sizeof date ? strlen(text) : sizeof date);
  data->armap_datepos = XOF_ARCHIVE_MAGIC_SIZE + XOF_AR_DATE;
  if (xof_seek(output, data->armap_datepos, SEEK_SET) != 0 || !write_all(output, date, sizeof date)) {
    xof_perror("Writing updated armap timestamp");
    return true;
  }
  return false;
}
