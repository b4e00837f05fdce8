// unmangle: demangles its arguments, or filters standard input replacing
// every symbol-like word by its demangled form.
#include "marlkit/unmangle.h"

#include <getopt.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "marlkit/tool.h"
#include "support/alloc.h"
#include "support/demangle.h"
#include "support/stdout_check.h"

namespace {

// The longest word the filter gathers before it cuts it.
constexpr size_t WORD_LIMIT = 32766;

// Each long name carries the code of its short letter, so both spellings reach one case in
// unmangle_main. The codes h and v have no short form in the option string there, so -h ends in
// the default case, with usage on standard error and status 1.
const option long_options[] = {
    {"strip-underscores", no_argument, nullptr, '_'},
    {"format", required_argument, nullptr, 's'},
    {"help", no_argument, nullptr, 'h'},
    {"no-params", no_argument, nullptr, 'p'},
    {"version", no_argument, nullptr, 'v'},
    {"no-strip-underscores", no_argument, nullptr, 'n'},
    {nullptr, 0, nullptr, 0},
};

// The style list comes from demangling_style_table, whose last row has a null name. Two rows named
// a and b would give "{a,b}".
[[noreturn]] void usage(std::FILE *stream, int status) {
  std::string styles = "{";
  for (const demangling_style_entry *row = demangling_style_table; row->name; ++row) {
    if (row != demangling_style_table) styles += ',';
    styles += row->name;
  }
  styles += '}';
  std::fprintf(stream,
               "Usage: %s [-_] [-n] [--strip-underscores] [--no-strip-underscores]\n"
               "       [-p] [--no-params]\n",
               program_name);
  std::fprintf(stream, "       [-s %s]\n", styles.c_str());
  std::fprintf(stream, "       [--format %s]\n", styles.c_str());
  std::fprintf(stream, "       [--help] [--version] [arg...]\n");
  flush_stream(stream);
  exit_with_cleanup(status);
}

// Characters other than letters and digits that belong to a word.
const char *symbol_alphabet() {
  // The style is global state, so it must be set before the filter starts. A style without a case
  // here ends the program.
  switch (current_demangling_style) {
    case DEMANGLE_STYLE_AUTO:
    case DEMANGLE_STYLE_ORVEL:
    case DEMANGLE_STYLE_LUCID:
    case DEMANGLE_STYLE_ARM:
    case DEMANGLE_STYLE_EDG:
    case DEMANGLE_STYLE_ORVEL_V3:
    case DEMANGLE_STYLE_JAVA:
    case DEMANGLE_STYLE_ADREL:
      return "_$.";
    case DEMANGLE_STYLE_HP:
      return "_$.<>#,*&[]:(){}";
    default:
      tool_fatal("Internal error: no symbol alphabet for current style");
  }
}

// Buffered output that is written out before every read that may wait.
struct output {
  explicit output(int f) : fd(f) {}
  int fd;
  std::string pending;
  bool failed = false;
  int error = 0;  // the failed write's errno
  // Repeats short writes until pending is empty. After a failure the rest is dropped and later
  // calls write nothing, while the filter still reads its input to the end.
  void flush() {
    size_t done = 0;
    while (done < pending.size() && !failed) {
      ssize_t n = write(fd, pending.data() + done, pending.size() - done);
      if (n < 0 && errno == EINTR) continue;
      // A write of zero bytes sets no errno, so it is recorded as EIO rather than retried forever.
      if (n <= 0) {
        failed = true;
        error = n < 0 ? errno : EIO;
        break;
      }
      done += size_t(n);
    }
    pending.clear();
  }
  void put(const char *s, size_t len) {
    pending.append(s, len);
    if (pending.size() >= 65536) flush();
  }
  void put(char c) { put(&c, 1); }
};

// Hands out a descriptor's bytes one at a time and refills buf when pos reaches len. It holds a
// reference to its output, which must outlive it.
struct input {
  input(int f, output &o) : fd(f), out(o) {}
  int fd;
  output &out;
  char buf[65536];
  size_t pos = 0, len = 0;
  bool failed = false;
  // The next byte, or -1 at the end of input.
  int get() {
    if (pos == len) {
      out.flush();
      ssize_t n;
      do n = read(fd, buf, sizeof buf);
      while (n < 0 && errno == EINTR);
      if (n <= 0) {
        failed = n < 0;
        return -1;
      }
      pos = 0;
      len = size_t(n);
    }
    // The cast keeps byte 0xff at 255, distinct from the -1 that marks the end, and makes the
    // result a valid index into in_word.
    return static_cast<unsigned char>(buf[pos++]);
  }
};

// The ranges are spelled out, so the locale has no say and bytes from 0x80 up are not word
// characters.
bool is_alnum(int c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
}

}  // namespace

// Copies input to output, gathering runs of word characters and passing each through
// demangle_name. Bytes between words are copied unchanged, NUL included, since NUL belongs to no
// word and so cannot cut word.c_str() short.
int unmangle_filter(int in_fd, int out_fd, int options, bool strip_underscore) {
  const char *alphabet = symbol_alphabet();
  bool in_word[256] = {};
  for (int c = 0; c < 256; ++c) in_word[c] = is_alnum(c);
  for (const char *p = alphabet; *p; ++p) in_word[static_cast<unsigned char>(*p)] = true;
  output out(out_fd);
  input in(in_fd, out);
  std::string word;
  for (;;) {
    word.clear();
    int c = in.get();
    while (c >= 0 && in_word[c]) {
      // At the limit c has been read but not added. The cut word is handled first, then c is
      // written as it is below.
      if (word.size() >= WORD_LIMIT) break;
      word += char(c);
      c = in.get();
    }
    if (!word.empty()) {
      size_t skip = 0;
      if (word[0] == '.' || word[0] == '$') ++skip;
      // The underscore is looked for after a leading dot or dollar. With stripping on, "._ab"
      // gives skip 2 and the demangler sees "ab"; a word that does not demangle is written whole.
      if (strip_underscore && skip < word.size() && word[skip] == '_') ++skip;
      options |= current_demangling_style & DEMANGLE_STYLE_MASK;
      char *text = demangle_name(word.c_str() + skip, options);
      if (text) {
        if (word[0] == '.') out.put('.');
        out.put(text, std::strlen(text));
        std::free(text);
      } else {
        out.put(word.data(), word.size());
      }
    }
    // Tested after the word is handled, so a last word with no newline after it is still written.
    if (c < 0) break;
    out.put(char(c));
  }
  out.flush();
  if (in.failed) {
    tool_error("error reading standard input: %s", std::strerror(errno));
    return 1;
  }
  if (out.failed) {
    // Told at the end, as for every program.
    note_stdout_error(out.error);
    return 1;
  }
  return 0;
}

int unmangle_main(int argc, char **argv) {
  program_name = argv[0];
  alloc_set_program_name(program_name);
  int options = DEMANGLE_PARAMS | DEMANGLE_ANSI | DEMANGLE_VERBOSE;
  bool strip_underscore = false;
  int c;
  // Options apply in order, so the last of -_ and -n wins.
  while ((c = getopt_long(argc, argv, "_nps:", long_options, nullptr)) != EOF) {
    switch (c) {
      case 'h':
        usage(stdout, 0);
      case 'n':
        strip_underscore = false;
        break;
      case 'p':
        options &= ~DEMANGLE_PARAMS;
        break;
      case 'v':
        tool_print_version("unmangle");
      case '_':
        strip_underscore = true;
        break;
      case 's': {
        int style = demangling_style_by_name(optarg);
        if (style == DEMANGLE_STYLE_UNKNOWN) {
          std::fprintf(stderr, "%s: unknown demangling style `%s'\n", program_name, optarg);
          return 1;
        }
        set_demangling_style(style);
        break;
      }
      default:
        usage(stderr, 1);
    }
  }
  if (optind < argc) {
    // With names on the command line standard input is not read. A name that does not demangle is
    // printed as given, and free accepts the null pointer.
    for (int i = optind; i < argc; ++i) {
      char *text = demangle_name(argv[i], options | DEMANGLE_TYPES);
      std::printf("%s\n", text ? text : argv[i]);
      std::free(text);
    }
    return 0;
  }
  return unmangle_filter(STDIN_FILENO, STDOUT_FILENO, options, strip_underscore);
}
