// Archives ("!<arch>\n" files): reading their symbol index and long-name
// table, opening members as files of their own, and writing archives.
//
// Reading: recognise the file with xof_check_format(file, xof_format_archive),
// then walk it with xof_archive_next_member or reach members through the
// symbol index (xof_archive_next_index_entry, then the get_elt_at_index slot
// or _xof_archive_member_at with the entry's position).  The library never
// clears the error on success: clear it before walking to tell the end
// ("No more archived files") from a failure.  A member is an xof_file read
// through its archive at its origin; its member_data holds the header, and
// the stat_arch_elt slot of its target answers stat from that header.
// Asking twice for the same member gives the same record until the client
// closes it; closing the archive closes the members still open, so a client
// closes members first or not at all.
//
// Writing: xof_openw, xof_set_format(out, xof_format_archive), chain the
// members (open input files or members of other archives) with next_member,
// xof_archive_set_members, set has_index for a symbol index, and xof_close
// writes everything.  The members stay the client's to close, after the
// output.  Member names come from files and are handed out as they are:
// building a path from one is the caller's risk.
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <cstdint>

#include "xof/xof.h"

inline constexpr size_t XOF_ARCHIVE_MAGIC_SIZE = 8;
inline constexpr char XOF_ARCHIVE_MAGIC[] = "!<arch>\n";
inline constexpr char XOF_ARCHIVE_MAGIC_BOUT[] = "!<bout>\n";
inline constexpr size_t XOF_ARCHIVE_HEADER_SIZE = 60;

// Field offsets and widths of the 60-byte member header.
enum : size_t {
  XOF_AR_NAME = 0, XOF_AR_NAME_WIDTH = 16,
  XOF_AR_DATE = 16, XOF_AR_DATE_WIDTH = 12,
  XOF_AR_UID = 28, XOF_AR_UID_WIDTH = 6,
  XOF_AR_GID = 34, XOF_AR_GID_WIDTH = 6,
  XOF_AR_MODE = 40, XOF_AR_MODE_WIDTH = 8,
  XOF_AR_SIZE = 48, XOF_AR_SIZE_WIDTH = 10,
  XOF_AR_FMAG = 58, XOF_AR_FMAG_WIDTH = 2,
};

// One symbol of an archive's index.
struct xof_archive_symbol {
  const char *name;         // in memory owned by the archive
  xof_file_ptr file_offset;  // header of the defining member
};

// What is known of a member (its member_data).
struct xof_archive_member_info {
  char *header;           // copy of the 60-byte header
  uint64_t parsed_size;   // data size: the size field, less L for a "#1/L" name
  const char *filename;   // NUL-terminated
  uint32_t extra_size;    // L of a "#1/L" name, else 0
  // The archive data whose member cache holds the member, and its key.
  struct xof_archive_data *cache_owner;
  xof_file_ptr key;
};

// The format-private data (tdata) of an archive being read or written.
struct xof_archive_data {
  xof_file_ptr first_file_pos;  // header of the first ordinary member, even
  xof_file *owner;              // the archive file
  xof_file *outfile;            // not read by the archive code
  xof_archive_symbol *symdefs;
  uint32_t symdef_count;
  char *extended_names;         // NUL-terminated names, one NUL past the end
  size_t extended_names_size;   // bytes of the table as read
  long armap_timestamp;
  xof_file_ptr armap_datepos;
  void *tdata;                  // format data of a caller
};

// One symbol of an index being written.
struct xof_archive_map_entry {
  char **name;  // in the output's pool
  union {
    xof_file *file;  // the defining member
    xof_file_ptr pos;
  } u;
  int32_t namidx;  // offset of the name in the index string area
};

// Public entries.
// The member after `previous` (NULL: the first), or NULL with "No more
// archived files" at the end, "Malformed archive" on a bad header, and
// "Invalid operation" when `archive` is not an archive being read.
xof_file *xof_archive_next_member(xof_file *archive, xof_file *previous);
// Steps through the index: from -1 the first entry number, then the next;
// -1 at the end, or with "Invalid operation" when there is no index.
long xof_archive_next_index_entry(xof_file *archive, long previous, xof_archive_symbol **entry);
bool xof_archive_set_members(xof_file *output, xof_file *first);
// The header an output gives the file at `path`, or NULL.
char *_xof_archive_header_of_file(xof_file *output, const char *path);
// The part after the last "/" (the whole path without one).
const char *_xof_archive_base_name(const char *path);

// Reading.
const xof_target *_xof_archive_recognise(xof_file *archive);
bool _xof_archive_read_symbol_index(xof_file *archive);
bool _xof_archive_read_bsd_index(xof_file *archive);
bool _xof_archive_read_coff_index(xof_file *archive);
bool _xof_archive_read_index_short_count(xof_file *archive);
bool _xof_archive_read_extended_names(xof_file *archive);
// Reads the header at the archive's position; `alt_mag` is an accepted
// second terminator (2 bytes) or NULL.
xof_archive_member_info *_xof_archive_read_member_header(xof_file *archive, const char *alt_mag);
xof_archive_member_info *_xof_archive_read_header(xof_file *archive);
// The name a header's name field refers to in the long-name table, or NULL
// with "Malformed archive".
const char *_xof_archive_extended_name(xof_file *archive, const char *name_field);
xof_file *_xof_archive_member_at(xof_file *archive, xof_file_ptr header_pos);
xof_file *_xof_archive_cache_lookup(xof_file *archive, xof_file_ptr header_pos);
bool _xof_archive_cache_add(xof_file *archive, xof_file_ptr header_pos, xof_file *member);
xof_file *_xof_archive_open_next_member(xof_file *archive, xof_file *previous);
xof_file *_xof_archive_member_by_index(xof_file *archive, long index);
int _xof_archive_member_stat(xof_file *member, struct stat *st);
// Called when any file is closed: a member leaves its archive's cache, an
// archive closes the members still cached.
void _xof_archive_close_hook(xof_file *file);

// Writing.
bool _xof_archive_set_format(xof_file *output);
bool _xof_write_archive_contents(xof_file *output);
bool _xof_compute_and_write_archive_index(xof_file *output, uint32_t elength);
bool _xof_coff_write_archive_index(xof_file *output, uint32_t elength,
                                   xof_archive_map_entry *map, uint32_t count, int32_t stridx);
bool _xof_bsd_write_archive_index(xof_file *output, uint32_t elength,
                                  xof_archive_map_entry *map, uint32_t count, int32_t stridx);
bool _xof_bsd_update_index_timestamp(xof_file *output);
bool _xof_archive_build_extended_names(xof_file *output, bool trailing_slash, char **table,
                                       size_t *length, const char **name);
bool _xof_archive_build_extended_names_slashed(xof_file *output, char **table, size_t *length,
                                               const char **name);
bool _xof_archive_build_extended_names_plain(xof_file *output, char **table, size_t *length,
                                             const char **name);
xof_archive_member_info *_xof_archive_header_from_file(xof_file *output, const char *path,
                                                       xof_file *member);
void xof_dont_truncate_arname(xof_file *output, const char *path, char *header);
void xof_truncate_member_name_keep_suffix(xof_file *output, const char *path, char *header);

// Slot bindings.  Every target but binary writes archives and answers member
// stat; only the ELF targets read and write them.
constexpr void xof_archive_bind_generic(xof_target &t) {
  t.set_format[xof_format_archive] = _xof_archive_set_format;
  t.write_file_contents[xof_format_archive] = _xof_write_archive_contents;
  t.stat_arch_elt = _xof_archive_member_stat;
}

constexpr void xof_archive_bind_elf(xof_target &t) {
  xof_archive_bind_generic(t);
  t.check_format[xof_format_archive] = _xof_archive_recognise;
  t.read_archive_index = _xof_archive_read_symbol_index;
  t.read_extended_name_table = _xof_archive_read_extended_names;
  t.build_extended_name_table = _xof_archive_build_extended_names_slashed;
  t.truncate_member_name = xof_dont_truncate_arname;
  t.write_archive_index = _xof_coff_write_archive_index;
  t.read_archive_header = _xof_archive_read_header;
  t.open_next_archived_file = _xof_archive_open_next_member;
  t.get_elt_at_index = _xof_archive_member_by_index;
  t.update_archive_index_timestamp = xof_true;
}
