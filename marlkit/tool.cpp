// Helpers shared by the object tools.
#include "marlkit/tool.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string>

#include "support/alloc.h"

const char *program_name = "";

void tool_vreport(const char *format, va_list args) {
  std::fflush(stdout);
  std::fprintf(stderr, "%s: ", program_name);
  std::vfprintf(stderr, format, args);
  std::fputc('\n', stderr);
}

void tool_error(const char *format, ...) {
  va_list ap;
  va_start(ap, format);
  tool_vreport(format, ap);
  va_end(ap);
}

void tool_fatal(const char *format, ...) {
  va_list ap;
  va_start(ap, format);
  tool_vreport(format, ap);
  va_end(ap);
  exit_with_cleanup(1);
}

const char *tool_endian_name(int byte_order) {
  switch (byte_order) {
    case 0: return "big endian";
    case 1: return "little endian";
    default: return "endianness unknown";
  }
}

void tool_print_matching_formats(char **names) {
  std::fflush(stdout);
  std::fprintf(stderr, "%s: Matching formats:", program_name);
  for (char **p = names; p && *p; ++p) std::fprintf(stderr, " %s", *p);
  std::fputc('\n', stderr);
}

char file_type_letter(unsigned long mode) {
  if (S_ISCHR(mode)) return 'c';
  if (S_ISDIR(mode)) return 'd';
  if (S_ISBLK(mode)) return 'b';
  if (S_ISLNK(mode)) return 'l';
  if (S_ISSOCK(mode)) return 's';
  if (S_ISFIFO(mode)) return 'p';
  return '-';
}

void mode_letters(unsigned long mode, char *letters) {
  static const char rwx[] = "rwxrwxrwx";
  letters[0] = file_type_letter(mode);
  for (int i = 0; i < 9; ++i) letters[1 + i] = (mode & (0400ul >> i)) ? rwx[i] : '-';
  if (mode & 04000) letters[3] = letters[3] == 'x' ? 's' : 'S';
  if (mode & 02000) letters[6] = letters[6] == 'x' ? 's' : 'S';
  if (mode & 01000) letters[9] = letters[9] == 'x' ? 't' : 'T';
}

char *tool_temp_name(const char *path, int *fd) {
  const char *slash = std::strrchr(path, '/');
  std::string name = slash ? std::string(path, slash - path + 1) : std::string();
  name += "stXXXXXX";
  char *tmpl = strdup_or_exit(name.c_str());
  // mkstemp creates the file itself (exclusively, mode 0600), so nobody can
  // plant a file or link under the name between choosing and opening it.
  int d = mkstemp(tmpl);
  if (d < 0) {
    int saved = errno;
    std::free(tmpl);
    errno = saved;
    return nullptr;
  }
  *fd = d;
  return tmpl;
}

unsigned long tool_parse_number(const char *text, const char *label) {
  char *end;
  unsigned long value = std::strtoul(text, &end, 0);
  if (*end != '\0') tool_fatal("%s: bad number: %s", label, text);
  return value;
}

int64_t tool_file_size(const char *name) {
  struct stat st;
  if (stat(name, &st) < 0) {
    if (errno == ENOENT)
      tool_error("'%s': No such file", name);
    else
      tool_error("Warning: could not locate '%s'.  reason: %s", name, safe_strerror(errno));
    return 0;
  }
  if (!S_ISREG(st.st_mode)) {
    tool_error("Warning: '%s' is not an ordinary file", name);
    return 0;
  }
  return st.st_size;
}
