// Helpers shared by the object tools.
#include "marlkit/tool.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <ctime>
#include <cstdlib>
#include <cstring>
#include <string>

#include "support/alloc.h"
#include "support/demangle.h"
#include "support/stdout_check.h"
#include "support/tempfile.h"
#include "xof/xof.h"

// Shared plumbing for command-line object tools: messages on stderr, number and file-size checks,
// temporary files, target listings, member lines and demangling. The reporting functions flush
// stdout first, so normal output and messages sent to the same place keep their order. Library
// failures go through tool_xof_error, which reads the library's current error and so has to run
// before another library call can replace it. The --info listing starts in tool_print_info and
// tries architectures on targets by opening a scratch file for writing. Messages begin with
// program_name, so it should be set before the first one.
const char *program_name = "";

void tool_vreport(const char *format, va_list args) {
  flush_stdout();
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

// Callers rely on this not returning: tool_parse_number goes straight on to use its value after
// the call.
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
  flush_stdout();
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

// Fills exactly ten characters and adds no terminator, so the caller supplies one. The mask 0400
// moves right one bit per letter, from owner read to others execute. The special bits then
// overwrite the execute places, in lower case if execute was set: a regular file with 04755 gives
// -rwsr-xr-x, with 04644 -rwSr--r--.
void mode_letters(unsigned long mode, char *letters) {
  static const char rwx[] = "rwxrwxrwx";
  letters[0] = file_type_letter(mode);
  for (int i = 0; i < 9; ++i) letters[1 + i] = (mode & (0400ul >> i)) ? rwx[i] : '-';
  if (mode & 04000) letters[3] = letters[3] == 'x' ? 's' : 'S';
  if (mode & 02000) letters[6] = letters[6] == 'x' ? 's' : 'S';
  if (mode & 01000) letters[9] = letters[9] == 'x' ? 't' : 'T';
}

// Creates the file beside path, so that a later rename can stay within one file system. On success
// the caller owns the open descriptor and the returned name; on failure the result is nullptr and
// *fd is left untouched.
char *tool_temp_name(const char *path, int *fd) {
  const char *slash = std::strrchr(path, '/');
  // The slash is kept: "lib/a.o" gives "lib/stXXXXXX", and a bare "a.o" gives a name in the
  // current folder.
  std::string name = slash ? std::string(path, slash - path + 1) : std::string();
  name += "stXXXXXX";
  char *tmpl = strdup_or_exit(name.c_str());
  // mkstemp creates the file itself (exclusively, mode 0600), so nobody can
  // plant a file or link under the name between choosing and opening it.
  int d = mkstemp(tmpl);
  if (d < 0 && (errno == EACCES || errno == EROFS || errno == EPERM)) {
    // Beside a file in a folder the program cannot write: the temporary
    // folder, and a copy rather than a rename at the end.
    std::free(tmpl);
    // The template is built afresh because the first one names the unwritable folder. No separator
    // is added here, so temp_dir_name() has to end in one.
    tmpl = strdup_or_exit((std::string(temp_dir_name()) + "stXXXXXX").c_str());
    d = mkstemp(tmpl);
  }
  if (d < 0) {
    // free may change errno, and the caller needs the reason mkstemp failed.
    int saved = errno;
    std::free(tmpl);
    errno = saved;
    return nullptr;
  }
  note_temporary(tmpl);
  *fd = d;
  return tmpl;
}

unsigned long tool_parse_number(const char *text, const char *label) {
  char *end;
  // Base 0 lets the prefix choose: 0x10 is 16, 010 is 8 and 10 is ten.
  unsigned long value = std::strtoul(text, &end, 0);
  if (*end != '\0') tool_fatal("%s: bad number: %s", label, text);
  // Read as on a 32-bit host: a negative number wraps modulo 2^32; one
  // whose magnitude needs more bits would be cut or saturated, so it is
  // refused.
  if (!xof_scan_vma_fits(text, 0))
    tool_fatal("%s: number `%s' does not fit in 32 bits", label, text);
  // Where long has 64 bits, -1 arrives with its upper half set; the mask turns it into 4294967295.
  return value & 0xfffffffful;
}

// A result of 0 means either an empty file or a failure already reported. Callers that must tell
// these apart use tool_input_size.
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

int64_t tool_input_size(const char *name) {
  struct stat st;
  // An empty ordinary file gives 0 silently; only a file that cannot be
  // read as one is refused.
  if (stat(name, &st) == 0 && S_ISREG(st.st_mode)) return st.st_size;
  // Called just for its message; the size it returns is dropped.
  tool_file_size(name);
  return -1;
}

void tool_xof_error(const char *file_name) {
  const char *text = xof_error_text(xof_get_error());
  flush_stdout();
  if (file_name)
    std::fprintf(stderr, "%s: %s: %s\n", program_name, file_name, text);
  else
    std::fprintf(stderr, "%s: %s\n", program_name, text);
}

void tool_xof_fatal(const char *file_name) {
  tool_xof_error(file_name);
  exit_with_cleanup(1);
}

void tool_set_default_target() {
  if (!xof_set_default_target(TOOL_DEFAULT_TARGET))
    tool_fatal("can't set XOF default target to `%s': %s", TOOL_DEFAULT_TARGET,
               xof_error_text(xof_get_error()));
}

void tool_print_targets(const char *name, std::FILE *stream) {
  const char **list = xof_target_list();
  if (name)
    std::fprintf(stream, "%s: supported targets:", name);
  else
    std::fprintf(stream, "Supported targets:");
  for (const char **p = list; p && *p; ++p) std::fprintf(stream, " %s", *p);
  std::fputc('\n', stream);
  // The array is freed but not the names in it. A null list prints just the heading, and freeing
  // null does nothing.
  std::free(list);
}

void tool_print_architectures(const char *name, std::FILE *stream) {
  const char **list = xof_arch_list();
  if (name)
    std::fprintf(stream, "%s: supported architectures:", name);
  else
    std::fprintf(stream, "Supported architectures:");
  for (const char **p = list; p && *p; ++p) std::fprintf(stream, " %s", *p);
  std::fputc('\n', stream);
  std::free(list);
}

namespace {

// Architecture numbers the --info listing asks every target about.
constexpr int INFO_FIRST_ARCH = 2;
// Inclusive: the loops compare with <=.
constexpr int INFO_LAST_ARCH = 61;

// Opens the scratch file for writing in a target as an object; the file,
// or nullptr.  *ok becomes false after a failure worth reporting.
xof_file *open_scratch(const char *scratch, const xof_target *target, bool *format_set,
                       bool *ok) {
  *format_set = false;
  xof_file *file = xof_openw(scratch, target->target_name);
  if (!file) {
    tool_xof_error(scratch);
    *ok = false;
    return nullptr;
  }
  // An invalid-operation error here counts as a target that does not do objects, not as a failure.
  // The file is still returned with *format_set false, so the caller has to close it in either
  // case.
  if (xof_set_format(file, xof_format_object)) {
    *format_set = true;
  } else if (xof_get_error() != xof_error_invalid_operation) {
    tool_xof_error(target->target_name);
    *ok = false;
  }
  return file;
}

// Prints one table for the targets from first up to but not including end, with a row per known
// architecture. Each cell opens the scratch file anew and closes it before the next.
bool tool_info_matrix_block(const char *scratch, int first, int end) {
  bool ok = true;
  // Fifteen blanks match the row label, which is 14 wide plus a space.
  std::printf("\n%*s", 15, " ");
  for (int t = first; t < end; ++t) std::printf("%s ", xof_target_vector[t]->target_name);
  std::printf("\n");
  for (int a = INFO_FIRST_ARCH; a <= INFO_LAST_ARCH; ++a) {
    const char *arch_name = xof_printable_arch_mach(a, 0);
    if (std::strcmp(arch_name, "UNKNOWN!") == 0) continue;
    std::printf("%*s ", 14, arch_name);
    for (int t = first; t < end; ++t) {
      const xof_target *target = xof_target_vector[t];
      bool format_set, accepted = false;
      xof_file *file = open_scratch(scratch, target, &format_set, &ok);
      if (file && format_set) {
        if (file->target->set_arch_mach(file, a, 0)) {
          accepted = true;
        } else if (xof_get_error() != xof_error_invalid_operation) {
          tool_xof_error(target->target_name);
          ok = false;
        }
      }
      if (accepted) {
        std::printf("%s ", target->target_name);
      } else {
        // One dash per letter of the target name keeps the later columns in line.
        for (size_t n = std::strlen(target->target_name); n > 0; --n) std::putchar('-');
        std::putchar(' ');
      }
      if (file) xof_close_all_done(file);
    }
    std::printf("\n");
  }
  return ok;
}

}  // namespace

bool tool_info_targets() {
  bool ok = true;
  char *scratch = make_temp_file(nullptr);
  for (int t = 0; xof_target_vector[t]; ++t) {
    const xof_target *target = xof_target_vector[t];
    std::printf("%s\n (header %s, data %s)\n", target->target_name,
                tool_endian_name(target->header_byte_order), tool_endian_name(target->byte_order));
    bool format_set;
    xof_file *file = open_scratch(scratch, target, &format_set, &ok);
    // open_scratch has already reported the error and cleared ok, so the listing goes on with the
    // next target.
    if (!file) continue;
    if (format_set)
      for (int a = INFO_FIRST_ARCH; a <= INFO_LAST_ARCH; ++a)
        if (file->target->set_arch_mach(file, a, 0))
          std::printf("  %s\n", xof_printable_arch_mach(a, 0));
    xof_close_all_done(file);
  }
  unlink(scratch);
  std::free(scratch);
  return ok;
}

bool tool_info_matrix() {
  int columns = 0;
  if (const char *env = std::getenv("COLUMNS")) columns = std::atoi(env);
  // An unset COLUMNS, or one atoi reads as 0, gives 80.
  if (columns == 0) columns = 80;
  char *scratch = make_temp_file(nullptr);
  bool ok = true;
  int t = 0;
  while (xof_target_vector[t]) {
    const int first = t;
    // The 16 is the 15-wide label plus the space after the name. The first target is taken without
    // a width check, so the loop advances even on a very narrow screen.
    size_t width = std::strlen(xof_target_vector[t]->target_name) + 16;
    ++t;
    while (xof_target_vector[t]) {
      size_t wider = width + std::strlen(xof_target_vector[t]->target_name) + 1;
      // Rows stay below the screen width. With 80 columns and 12-letter names the width grows 28,
      // 41, 54, 67; a fifth name would reach 80, so the block ends at four.
      if (wider >= size_t(columns)) break;
      width = wider;
      ++t;
    }
    if (!tool_info_matrix_block(scratch, first, t)) ok = false;
  }
  unlink(scratch);
  std::free(scratch);
  return ok;
}

// Returns an exit status. The matrix is skipped when the first listing failed.
int tool_print_info() {
  std::printf("XOF header file version %s\n", TOOL_VERSION);
  if (!tool_info_targets()) return 1;
  return tool_info_matrix() ? 0 : 1;
}

void tool_print_member_line(std::FILE *stream, xof_file *member, bool details) {
  struct stat st;
  // If the member's details cannot be read, the line falls back to the name alone.
  if (details && member->target->stat_arch_elt(member, &st) == 0) {
    // Zero-filled, with one place more than mode_letters writes, so the text is terminated.
    char modes[11] = {};
    char when[40] = "";
    time_t mtime = st.st_mtime;
    // Month, day and time, then the year, of the ctime text.
    if (const char *text = std::ctime(&mtime))
      std::snprintf(when, sizeof when, "%.12s %.4s", text + 4, text + 20);
    mode_letters(st.st_mode, modes);
    // Skips the file type letter, leaving the nine permission letters.
    std::fprintf(stream, "%s %ld/%ld %6ld %s ", modes + 1, long(st.st_uid), long(st.st_gid),
                 long(st.st_size), when);
  }
  std::fprintf(stream, "%s\n", member->filename);
}

// The caller frees the result. When demangling fails it gets the name without the target's leading
// character but with its dots.
char *tool_demangle(xof_file *file, const char *name) {
  // The test for a nonzero leading_char also keeps an empty name from being stepped past its
  // terminator.
  if (file && file->target->leading_char && *name == file->target->leading_char) ++name;
  // Dots in front (as in ".L" or PowerPC-style function descriptors) are
  // no part of the mangled name.
  const char *rest = name;
  while (*rest == '.') ++rest;
  char *text = demangle_name(rest, DEMANGLE_PARAMS | DEMANGLE_ANSI);
  if (!text) return strdup_or_exit(name);
  if (rest == name) return text;
  // Puts the skipped dots back: if "_Z3foov" demangles to "foo()", then "._Z3foov" is shown as
  // ".foo()".
  std::string shown(name, size_t(rest - name));
  shown += text;
  std::free(text);
  return strdup_or_exit(shown.c_str());
}
