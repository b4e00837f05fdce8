// strings: runs of printable characters in files.
#include <getopt.h>

#include <cctype>
#include <cerrno>
#include <climits>
#include <clocale>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "marlkit/tool.h"
#include "support/stdout_check.h"
#include "xof/xof.h"

namespace {

// Finds runs of at least string_min printable characters and prints each on its own line. main
// settles the options, then strings_file lets strings_object_file scan the loaded sections of an
// object, or reads the whole file as a stream when that was asked for or no section was scanned.
// Both ways end in strings_scan, which draws decoded characters from a char_source. The settings
// are globals read along the way, so the minimum and encoding_bytes must be final before scanning
// starts. A string_min of -1 means that no length has been given yet.
int string_min = -1;
int print_addresses = 0;
int address_radix = 8;
int print_filenames = 0;
// Cleared by -a, for standard input, and by a lone "-" among the names, which affects only the
// names after it.
int datasection_only = 1;
const char *target = nullptr;
char encoding = 's';
int encoding_bytes = 1;

// With a null flag pointer getopt_long returns the letter in the last column, so long and short
// spellings share one case in main.
const option long_options[] = {
    {"all", no_argument, nullptr, 'a'},
    {"print-file-name", no_argument, nullptr, 'f'},
    {"bytes", required_argument, nullptr, 'n'},
    {"radix", required_argument, nullptr, 't'},
    {"target", required_argument, nullptr, 'T'},
    {"encoding", required_argument, nullptr, 'e'},
    {"help", no_argument, nullptr, 'h'},
    {"version", no_argument, nullptr, 'v'},
    {nullptr, 0, nullptr, 0},
};

[[noreturn]] void usage(std::FILE *stream, int status) {
  std::fprintf(stream, "Usage: %s [option(s)] [file(s)]\n", program_name);
  std::fprintf(stream, " Display printable strings in [file(s)] (stdin by default)\n");
  std::fprintf(stream,
               " The options are:\n"
               "  -a - --all                Scan the entire file, not just the data section\n"
               "  -f --print-file-name      Print the name of the file before each string\n"
               "  -n --bytes=[number]       Locate & print any NUL-terminated sequence of at\n"
               "  -<number>                 least [number] characters (default 4).\n"
               "  -t --radix={o,x,d}        Print the location of the string in base 8, 10 or 16\n"
               "  -o                        An alias for --radix=o\n"
               "  -T --target=<XOFNAME>     Specify the binary file format\n"
               "  -e --encoding={s,S,b,l,B,L} Select character size and endianness:\n"
               "                            s = 7-bit, S = 8-bit, {b,l} = 16-bit, {B,L} = 32-bit\n"
               "  -h --help                 Display this information\n"
               "  -v --version              Print the program's version number\n");
  tool_print_targets(program_name, stream);
  std::exit(status);
}

// "0x" hexadecimal, a leading 0 octal, else decimal; decimal digits are
// taken at face value in every base; a final 'b' is x512, 'B' x1024.
// Values past INT_MAX are refused rather than wrapped.
int strings_number_arg(const char *text) {
  const char *p = text;
  unsigned base = 10;
  if (p[0] == '0' && (p[1] == 'x' || p[1] == 'X')) {
    base = 16;
    p += 2;
  } else if (p[0] == '0') {
    base = 8;
  }
  uint64_t value = 0;
  bool overflow = false;
  for (;; ++p) {
    unsigned digit;
    if (*p >= '0' && *p <= '9')
      digit = *p - '0';
    else if (base == 16 && *p >= 'a' && *p <= 'f')
      digit = *p - 'a' + 10;
    else if (base == 16 && *p >= 'A' && *p <= 'F')
      digit = *p - 'A' + 10;
    else
      break;
    // Octal does not reject 8 and 9: "019" gives 1 * 8 + 9 = 17.
    value = value * base + digit;
    // Holding the value at INT_MAX keeps the 64-bit arithmetic from wrapping however many digits
    // follow, and leaves room for the x1024 suffix. The flag remembers that the real number was
    // larger.
    if (value > INT_MAX) overflow = true, value = INT_MAX;
  }
  // A suffix counts only as the last character, so "2b" is 1024. In hexadecimal the loop has
  // already taken b as a digit, and "0x1b" is 27.
  if (*p == 'b' && !p[1]) {
    value *= 512;
    ++p;
  } else if (*p == 'B' && !p[1]) {
    value *= 1024;
    ++p;
  }
  if (*p) tool_fatal("invalid integer argument %s", text);
  if (overflow || value > INT_MAX) tool_fatal("number %s is too large", text);
  return static_cast<int>(value);
}

bool printable(long c) {
  // isprint is defined only for unsigned char values and EOF, so wider characters are turned away
  // first. This also means that a run can be written out one byte per character in every encoding.
  if (c < 0 || c > 255) return false;
  if (c == '\t' || std::isprint(static_cast<int>(c))) return true;
  return encoding == 'S' && c > 127;
}

// Characters from a memory block first, then a stream.
struct char_source {
  const uint8_t *memory;
  size_t memory_left;
  std::FILE *stream;
  // Counts the bytes consumed from either source, starting at the offset the caller gave.
  uint64_t offset;

  int byte() {
    if (memory_left) {
      --memory_left;
      ++offset;
      return *memory++;
    }
    if (!stream) return EOF;
    int c = std::getc(stream);
    if (c != EOF) ++offset;
    return c;
  }

  // The next character, or EOF at the end of the data.
  long next() {
    uint8_t buf[4];
    for (int i = 0; i < encoding_bytes; ++i) {
      int c = byte();
      // A character cut short by the end of the data is dropped and counts as the end.
      if (c == EOF) return EOF;
      buf[i] = static_cast<uint8_t>(c);
    }
    uint32_t r;
    switch (encoding) {
      case 'b': r = (buf[0] << 8) | buf[1]; break;
      // The bytes 41 00 become 0x41 under 'l' and are printable; under 'b' they become 0x4100 and
      // are not.
      case 'l': r = (buf[1] << 8) | buf[0]; break;
      case 'B': r = (uint32_t{buf[0]} << 24) | (buf[1] << 16) | (buf[2] << 8) | buf[3]; break;
      case 'L': r = (uint32_t{buf[3]} << 24) | (buf[2] << 16) | (buf[1] << 8) | buf[0]; break;
      default: r = buf[0]; break;
    }
    uint32_t ones = encoding_bytes == 4 ? 0xffffffffu : (1u << (8 * encoding_bytes)) - 1;
    // An all-ones character, such as 0xff in a one-byte encoding, becomes 0. It then ends a run,
    // even under 'S', and cannot be mistaken for EOF where long has 32 bits.
    if (r == ones) r = 0;
    return r;
  }
};

void print_offset(uint64_t start) {
  switch (address_radix) {
    case 8: std::printf("%7llo ", static_cast<unsigned long long>(start)); break;
    case 10: std::printf("%7lld ", static_cast<long long>(start)); break;
    default: std::printf("%7llx ", static_cast<unsigned long long>(start)); break;
  }
}

void strings_scan(const char *name, std::FILE *stream, uint64_t start_offset, const uint8_t *memory,
                  size_t memory_size) {
  char_source source{memory, memory_size, stream, start_offset};
  std::string run;  // grows with the run; no fixed buffer to overflow
  for (;;) {
    // Taken before any character is read, so it is the position of the first character of the run.
    uint64_t start = source.offset;
    run.clear();
    bool ended = false, abandoned = false;
    for (int i = 0; i < string_min; ++i) {
      long c = source.next();
      if (c == EOF) {
        ended = true;
        break;
      }
      if (!printable(c)) {
        abandoned = true;
        break;
      }
      run.push_back(static_cast<char>(c));
    }
    if (ended) return;
    // The search resumes after the unprintable character, since no run can contain it. With a
    // minimum of 4, "ab", a zero byte and "cdef" yield only "cdef".
    if (abandoned) continue;
    long c = source.next();
    // With a minimum of 0 no character is read above: an empty run needs a
    // non-printable character to end it, the end of the data does not.
    if (c == EOF && run.empty()) return;
    if (print_filenames) std::printf("%s: ", name);
    if (print_addresses) print_offset(start);
    std::fwrite(run.data(), 1, run.size(), stdout);
    // Only the first string_min characters are held in run; the rest go straight to the output, so
    // a very long string costs no memory.
    for (; c != EOF && printable(c); c = source.next()) std::putchar(static_cast<int>(c));
    std::putchar('\n');
    if (c == EOF) return;
  }
}

// Scans the loaded sections of an object; false when none was scanned.
// A section that cannot lie in the file clears *ok.
bool strings_object_file(const char *file, bool *ok) {
  xof_file *abfd = xof_openr(file, target);
  if (!abfd) return false;
  if (!xof_check_format(abfd, xof_format_object)) {
    xof_close(abfd);
    return false;
  }
  bool got_one = false;
  std::vector<uint8_t> contents;
  const int64_t file_size = xof_get_size(abfd);
  for (xof_section *s = abfd->sections; s; s = s->next) {
    const uint32_t want = SEC_ALLOC | SEC_LOAD | SEC_HAS_CONTENTS;
    if ((s->flags & want) != want || s->raw_size == 0) continue;
    // A header claiming more bytes than the file holds is refused before
    // anything that large is allocated.
    const bool in_memory = (s->flags & SEC_IN_MEMORY) && s->contents;
    // filepos is checked against the file size first, so the subtraction cannot go negative. In a
    // file of 1000 bytes, a section at 900 may hold at most 100.
    if (!in_memory && (file_size < 0 || s->filepos < 0 || s->filepos > file_size ||
                       uint64_t(s->raw_size) > uint64_t(file_size - s->filepos))) {
      tool_error("Reading %s section of %s failed: %s", s->name, file,
                 xof_error_text(xof_error_file_truncated));
      *ok = false;
      continue;
    }
    contents.resize(s->raw_size);
    if (!xof_get_section_contents(abfd, s, contents.data(), 0, s->raw_size)) continue;
    got_one = true;
    // Starting from filepos makes the printed addresses offsets in the file, the same as those of
    // a whole-file scan.
    strings_scan(file, nullptr, s->filepos, contents.data(), contents.size());
  }
  if (!xof_close(abfd)) {
    tool_xof_error(file);
    return false;
  }
  return got_one;
}

bool strings_file(const char *file) {
  // An empty file fails without a word, like one that cannot be read.
  if (tool_file_size(file) < 1) return false;
  bool ok = true;
  // When no section was scanned the whole file is read instead, but ok stays false if a section
  // was refused, and the file still counts as failed.
  if (!datasection_only || !strings_object_file(file, &ok)) {
    std::FILE *stream = std::fopen(file, "r");
    if (!stream) {
      std::fprintf(stderr, "%s: ", program_name);
      std::perror(file);
      return false;
    }
    strings_scan(file, stream, 0, nullptr, 0);
    if (std::fclose(stream) == EOF) {
      std::fprintf(stderr, "%s: ", program_name);
      std::perror(file);
      return false;
    }
  }
  return ok;
}

}  // namespace

int main(int argc, char **argv) {
  std::setlocale(LC_ALL, "");
  program_name = argv[0];
  check_stdout_at_exit(program_name);

  int c;
  while ((c = getopt_long(argc, argv, "afhHn:ot:e:Vv0123456789", long_options, nullptr)) != -1) {
    switch (c) {
      case 'a': datasection_only = 0; break;
      case 'f': print_filenames = 1; break;
      case 'H':
      case 'h': usage(stdout, 0);
      case 'n':
        string_min = strings_number_arg(optarg);
        if (string_min < 1) tool_fatal("invalid number %s", optarg);
        break;
      case 'o':
        print_addresses = 1;
        address_radix = 8;
        break;
      case 't':
        print_addresses = 1;
        if (optarg[1] != '\0') usage(stderr, 1);
        switch (optarg[0]) {
          case 'o': address_radix = 8; break;
          case 'd': address_radix = 10; break;
          case 'x': address_radix = 16; break;
          default: usage(stderr, 1);
        }
        break;
      case 'T': target = optarg; break;
      case 'e':
        if (optarg[1] != '\0') usage(stderr, 1);
        encoding = optarg[0];
        break;
      case 'V':
      case 'v': tool_print_version("strings");
      case '?': usage(stderr, 1);
      default: {
        // Digit options append to the minimum; refuse one that overflows.
        int digit = c - '0';
        if (string_min < 0) {
          string_min = digit;
        } else {
          // Tests the bound before multiplying: 214748364 may still take a 7, which gives INT_MAX,
          // but not an 8.
          if (string_min > (INT_MAX - digit) / 10) tool_fatal("minimum string length is too large");
          string_min = string_min * 10 + digit;
        }
        break;
      }
    }
  }
  if (string_min < 0) string_min = 4;
  // Any other letter given to -e is refused here, after parsing, so the last -e decides.
  switch (encoding) {
    case 's':
    case 'S': encoding_bytes = 1; break;
    case 'b':
    case 'l': encoding_bytes = 2; break;
    case 'B':
    case 'L': encoding_bytes = 4; break;
    default: usage(stderr, 1);
  }
  xof_init();
  tool_set_default_target();

  if (optind >= argc) {
    datasection_only = 0;
    strings_scan("{standard input}", stdin, 0, nullptr, 0);
    return 0;
  }
  bool files_given = false, failed = false;
  for (; optind < argc; ++optind) {
    if (std::strcmp(argv[optind], "-") == 0) {
      datasection_only = 0;
      continue;
    }
    files_given = true;
    if (!strings_file(argv[optind])) failed = true;
  }
  // Reached with names on the command line that were all "-": nothing was scanned, which is a
  // usage error.
  if (!files_given) usage(stderr, 1);
  return failed ? 1 : 0;
}
