// linefold: joins words into lines of at most `width` characters (the blank
// before a word is not counted), ending every continued line with " \".
//
// The line is kept as a count of leading blanks and the text after them, so
// neither a huge indent nor a long word has to fit a fixed buffer, and the
// text is only appended to and cleared: linear in the input.
#include "buildtools/linefold.h"

#include "support/alloc.h"
#include "support/stdout_check.h"

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <getopt.h>
#include <string>
#include <sys/stat.h>

namespace {

// Input lines are read in pieces of this many characters; a word that a
// piece boundary cuts becomes two words.
constexpr long kPiece = 16382;

bool is_space(unsigned char c)
{
  return c == ' ' || (c >= '\t' && c <= '\r');
}

struct folder {
  FILE *out;
  const linefold_settings &settings;
  long lead;          // blanks in front of text
  std::string text;
  bool hasWord = false;

  folder(FILE *o, const linefold_settings &s) : out(o), settings(s), lead(s.indent) {}

  void emit(const char *end)
  {
    static const char blanks[256] = {
#define B8 ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' '
#define B64 B8, B8, B8, B8, B8, B8, B8, B8
        B64, B64, B64, B64
#undef B64
#undef B8
    };
    for (long left = lead; left > 0;) {
      size_t n = left > 256 ? 256 : static_cast<size_t>(left);
      fwrite(blanks, 1, n, out);
      left -= static_cast<long>(n);
    }
    fwrite(text.data(), 1, text.size(), out);
    fputs(end, out);
  }

  void place(const std::string &word)
  {
    long long length = static_cast<long long>(lead) + static_cast<long long>(text.size());
    if (length + static_cast<long long>(word.size()) > settings.width) {
      emit(" \\\n");
      lead = settings.contIndent;
      text.clear();
      hasWord = false;
    } else if (hasWord) {
      text += ' ';
    }
    text += word;
    hasWord = true;
  }

  void finish()
  {
    if (lead > 0 || !text.empty())
      emit("\n");
  }
};

}  // namespace

bool linefold_format(FILE *in, FILE *out, const linefold_settings &settings)
{
  folder f(out, settings);
  std::string word;
  long column = 0;   // characters of the current piece
  char block[65536];
  size_t got;
  while ((got = fread(block, 1, sizeof block, in)) > 0) {
    for (size_t k = 0; k < got; ++k) {
      unsigned char c = static_cast<unsigned char>(block[k]);
      if (c == '\n') {
        column = 0;
      } else if (column == kPiece) {
        column = 0;
        if (!word.empty()) {
          f.place(word);
          word.clear();
        }
      }
      if (c != '\n')
        ++column;
      if (is_space(c)) {
        if (!word.empty()) {
          f.place(word);
          word.clear();
        }
      } else {
        word += static_cast<char>(c);
      }
    }
  }
  if (!word.empty())
    f.place(word);
  f.finish();
  return !ferror(out);
}

namespace {

void usage(const char *program)
{
  fprintf(stderr, "%s: usage: [-c contIndent] [-i indent] [-w width] files....\n", program);
}

// The value as atoi reads it, kept to the range of an int.
long number(const char *text)
{
  errno = 0;
  long value = strtol(text, nullptr, 10);
  if (value > INT_MAX)
    return INT_MAX;
  if (value < INT_MIN)
    return INT_MIN;
  return value;
}

}  // namespace

int linefold_main(int argc, char **argv)
{
  const char *program = argc > 0 ? argv[0] : "linefold";
  alloc_set_program_name(program);
  linefold_settings settings;
  bool bad = false;
  // The platform's getopt, as the kit's other programs: options may follow
  // the file names, and "--" ends them.
  opterr = 0;
  optind = 0;   // a fresh scan, also when called again (tests)
  int c;
  while ((c = getopt(argc, argv, "?c:i:w:")) != -1) {
    switch (c) {
    case 'c':
      settings.contIndent = number(optarg);
      break;
    case 'i':
      settings.indent = number(optarg);
      break;
    case 'w':
      settings.width = number(optarg);
      break;
    default:
      bad = true;
    }
  }
  int i = optind;
  // A negative indent would ask for a negative number of blanks.
  if (bad || settings.indent < 0 || settings.contIndent < 0) {
    usage(program);
    return 2;
  }

  int status = 0;
  if (i >= argc) {
    linefold_format(stdin, stdout, settings);
  } else {
    for (; i < argc; ++i) {
      FILE *in = fopen(argv[i], "r");
      struct stat st;
      if (in && (fstat(fileno(in), &st) != 0 || S_ISDIR(st.st_mode))) {
        fclose(in);
        in = nullptr;
      }
      if (!in) {
        flush_stdout();
        fprintf(stderr, "Can't open %s\n", argv[i]);
        status = 3;
        break;
      }
      linefold_format(in, stdout, settings);
      fclose(in);
    }
  }
  return status;
}
