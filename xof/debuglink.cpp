// Separate debugging files named by a ".gnu_debuglink" section: the section
// holds the debug file's base name, NUL, padding to a multiple of 4 and the
// CRC-32 of the debug file.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "xof/xof_internal.h"

namespace {

constexpr const char *DEBUGLINK_NAME = ".gnu_debuglink";
constexpr size_t CRC_BLOCK = 8192;

// Entry i is what eight shifts make of the byte i, lowest bit first, with the reflected CRC-32
// polynomial, so xof_calc_crc32 can take a whole byte per step.
constexpr std::array<uint32_t, 256> make_crc_table() {
  std::array<uint32_t, 256> table{};
  for (uint32_t i = 0; i < 256; i++) {
    uint32_t c = i;
    for (int k = 0; k < 8; k++)
      c = (c & 1) ? 0xEDB88320u ^ (c >> 1) : c >> 1;
    table[i] = c;
  }
  return table;
}
constexpr std::array<uint32_t, 256> crc_table = make_crc_table();

const char *base_name(const char *path) {
  const char *slash = strrchr(path, '/');
  return slash ? slash + 1 : path;
}

// Equals the name and its NUL rounded up to a multiple of 4, plus 4 bytes of CRC. A length of 5
// gives 4 + 8 = 12, that is 6 rounded to 8, plus 4; a length of 3 gives 8.
size_t debuglink_size(const char *base) { return (strlen(base) & ~size_t(3)) + 8; }

}  // namespace

// The inversions on entry and exit cancel out between calls, so a file can be summed block by
// block: start with 0 and pass each result to the next call.
uint32_t xof_calc_crc32(uint32_t crc, const void *data, size_t length) {
  const uint8_t *p = static_cast<const uint8_t *>(data);
  crc = ~crc;
  for (size_t i = 0; i < length; i++)
    crc = crc_table[(crc ^ p[i]) & 0xff] ^ (crc >> 8);
  return ~crc;
}

// The returned buffer is the whole section, which begins with the name, so it serves directly as a
// string; the caller frees it. *crc is set only on success.
char *xof_get_debuglink_info(xof_file *file, uint32_t *crc) {
  xof_section *section = xof_get_section_by_name(file, DEBUGLINK_NAME);
  if (!section)
    return nullptr;
  uint32_t size = section->raw_size;
  auto *contents = static_cast<char *>(xof_malloc(size ? size : 1));
  if (!contents)
    return nullptr;
  if (!xof_get_section_contents(file, section, contents, 0, size)) {
    free(contents);
    return nullptr;
  }
  // The name must end within the section, with room for the CRC after it,
  // and be a plain base name.
  const char *nul = static_cast<const char *>(memchr(contents, 0, size));
  if (!nul) {
    free(contents);
    return nullptr;
  }
  size_t name_len = size_t(nul - contents);
  // Rounds up past the NUL: a name of 5 bytes puts the CRC at 8, one of 3 bytes at 4.
  size_t crc_offset = (name_len + 1 + 3) & ~size_t(3);
  // The first test keeps the unsigned subtraction in the second from wrapping around.
  if (crc_offset > size || size - crc_offset < 4 || memchr(contents, '/', name_len)) {
    free(contents);
    return nullptr;
  }
  *crc = file->target->get_32(contents + crc_offset);
  return contents;
}

bool debug_file_matches_crc(const char *path, uint32_t crc) {
  // Only regular files: a device or a pipe may never end.
  int fd = open(path, O_RDONLY | O_NONBLOCK);
  if (fd < 0)
    return false;
  struct stat st;
  if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    close(fd);
    return false;
  }
  uint32_t file_crc = 0;
  std::array<uint8_t, CRC_BLOCK> buffer;
  for (;;) {
    ssize_t n = read(fd, buffer.data(), buffer.size());
    // An interrupted read is retried; taken as the end, it would leave a CRC over part of the
    // file.
    if (n < 0 && errno == EINTR)
      continue;
    if (n <= 0)
      break;
    file_crc = xof_calc_crc32(file_crc, buffer.data(), size_t(n));
  }
  close(fd);
  return file_crc == crc;
}

// Returns the first candidate whose contents match the CRC, as a path the caller frees, or null.
// The order is the file's own directory, its .debug subdirectory, then the same directory below
// global_dir.
char *find_separate_debug_file(xof_file *file, const char *global_dir) {
  if (!global_dir)
    global_dir = ".";
  if (!file || !file->filename)
    return nullptr;
  uint32_t crc = 0;
  char *link = xof_get_debuglink_info(file, &crc);
  if (!link)
    return nullptr;
  if (!*link) {
    free(link);
    return nullptr;
  }
  const char *slash = strrchr(file->filename, '/');
  // The directory keeps its trailing slash, so names can be appended directly; it is empty when
  // the filename has no slash.
  std::string dir(file->filename, slash ? size_t(slash - file->filename) + 1 : 0);
  size_t global_len = strlen(global_dir);
  // A slash is added when neither side brings one: "/usr/lib/debug" and "bin/" need it, while
  // "/usr/lib/debug" and "/usr/bin/" do not.
  bool join = global_len >= 2 && global_dir[global_len - 1] != '/' && dir[0] != '/';

  const std::string candidates[] = {
      dir + link,
      dir + ".debug/" + link,
      std::string(global_dir) + (join ? "/" : "") + dir + link,
  };
  // The candidates hold their own copies of the name, so it can go before the search.
  free(link);
  for (const std::string &path : candidates)
    if (debug_file_matches_crc(path.c_str(), crc)) {
      char *result = static_cast<char *>(xof_malloc(path.size() + 1));
      if (result)
        memcpy(result, path.c_str(), path.size() + 1);
      return result;
    }
  return nullptr;
}

char *xof_follow_debuglink(xof_file *file, const char *global_dir) {
  return find_separate_debug_file(file, global_dir);
}

// This sets just the flags and the size; xof_fill_debuglink_section writes the bytes later. Both
// derive the size from the base name, so both must be given a path with the same one.
xof_section *xof_create_debuglink_section(xof_file *file, const char *debug_path) {
  if (!file || !debug_path || xof_get_section_by_name(file, DEBUGLINK_NAME)) {
    xof_set_error(xof_error_invalid_operation);
    return nullptr;
  }
  xof_section *section = xof_make_section(file, DEBUGLINK_NAME);
  if (!section)
    return nullptr;
  xof_set_section_flags(file, section, SEC_HAS_CONTENTS | SEC_READONLY | SEC_DEBUGGING);
  if (!xof_set_section_size(file, section, uint32_t(debuglink_size(base_name(debug_path)))))
    return nullptr;
  return section;
}

bool xof_fill_debuglink_section(xof_file *file, xof_section *section, const char *debug_path) {
  if (!file || !section || !debug_path) {
    xof_set_error(xof_error_invalid_operation);
    return false;
  }
  FILE *handle = fopen(debug_path, "r");
  if (!handle) {
    xof_set_error(xof_error_system_call);
    return false;
  }
  uint32_t crc = 0;
  std::array<uint8_t, CRC_BLOCK> buffer;
  size_t n;
  while ((n = fread(buffer.data(), 1, buffer.size(), handle)) > 0)
    crc = xof_calc_crc32(crc, buffer.data(), n);
  fclose(handle);

  const char *base = base_name(debug_path);
  size_t size = debuglink_size(base);
  auto *contents = static_cast<uint8_t *>(xof_zmalloc(size));
  if (!contents) {
    xof_set_error(xof_error_memory_exhausted);
    return false;
  }
  memcpy(contents, base, strlen(base) + 1);
  // The CRC takes the last four bytes, in the target's byte order. For a name of 5 bytes the size
  // is 12 and the CRC lies at 8, where xof_get_debuglink_info computes it.
  file->target->put_32(crc, contents + size - 4);
  bool ok = xof_set_section_contents(file, section, contents, 0, size);
  free(contents);
  return ok;
}
