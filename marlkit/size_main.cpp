// size: the section sizes of object files, archive members and core files.
#include <getopt.h>

#include <algorithm>
#include <clocale>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "marlkit/tool.h"
#include "support/stdout_check.h"
#include "xof/archive.h"
#include "xof/xof.h"

namespace {

// Prints how much space the sections of the named files take up, as one Berkeley line per file or
// as a System V table per file. main fills opts from the command line, then display_named_file
// opens each name and passes it to display_archive or display_file, which recognise the format and
// call print_sizes. The printers read opts directly, so parsing must be finished before the first
// file is shown. Failures are noted in opts.return_code and the loop moves on to the next name;
// main returns that code at the end.
enum radix_kind { RADIX_DECIMAL = 0, RADIX_OCTAL = 1, RADIX_HEX = 2 };

// The flags are plain int because getopt_long stores through int pointers; long_options holds the
// addresses of three of them. return_code keeps the last failure assigned: 1 for a name that could
// not be opened or closed, 2 for a broken archive walk, 3 for an unrecognised format.
struct size_settings {
  int berkeley_format = 1;
  radix_kind radix = RADIX_DECIMAL;
  int show_totals = 0;
  int show_version = 0;
  int show_help = 0;
  const char *target = nullptr;
  int return_code = 0;
};

size_settings opts;

// Berkeley running totals and the count of files printed.
unsigned long total_text, total_data, total_bss;
int files_seen;

// Starting at 200 keeps these codes clear of the ASCII letters that getopt_long returns for short
// options.
enum : int { OPTION_FORMAT = 200, OPTION_RADIX, OPTION_TARGET };

const option long_options[] = {
    {"format", required_argument, nullptr, OPTION_FORMAT},
    {"radix", required_argument, nullptr, OPTION_RADIX},
    {"target", required_argument, nullptr, OPTION_TARGET},
    {"totals", no_argument, &opts.show_totals, 1},
    {"version", no_argument, &opts.show_version, 1},
    {"help", no_argument, &opts.show_help, 1},
    {nullptr, 0, nullptr, 0},
};

[[noreturn]] void usage(std::FILE *stream, int status) {
  std::fprintf(stream, "Usage: %s [option(s)] [file(s)]\n", program_name);
  std::fprintf(stream, " Displays the sizes of sections inside binary files\n");
  std::fprintf(stream, " If no input file(s) are specified, a.out is assumed\n");
  std::fprintf(stream,
               " The options are:\n"
               "  -A|-B     --format={sysv|berkeley}  Select output style (default is %s)\n"
               "  -o|-d|-x  --radix={8|10|16}         Display numbers in octal, decimal or hex\n"
               "  -t        --totals                  Display the total sizes (Berkeley only)\n"
               "            --target=<xofname>        Set the binary file format\n"
               "  -h        --help                    Display this information\n"
               "  -v        --version                 Display the program's version\n\n",
               "berkeley");
  tool_print_targets(program_name, stream);
  std::exit(status);
}

// A number in the chosen radix.
std::string size_text(unsigned long n) {
  // The longest text is a 64-bit octal number: 22 digits, the leading 0 and the NUL, 24 bytes in
  // all.
  char buffer[32];
  switch (opts.radix) {
    case RADIX_OCTAL: std::snprintf(buffer, sizeof buffer, "0%lo", n); break;
    case RADIX_HEX: std::snprintf(buffer, sizeof buffer, "0x%lx", n); break;
    default: std::snprintf(buffer, sizeof buffer, "%lu", n); break;
  }
  return buffer;
}

// The width is a minimum that pads on the left; a longer number is printed whole and shifts the
// rest of the line.
void print_number(int width, unsigned long n) { std::printf("%*s", width, size_text(n).c_str()); }

// The sum appears twice, in octal or decimal and then in hex, without the prefixes size_text adds.
// A total of 124 gives 124 and 7c, or 174 and 7c under the octal radix.
void print_sum(unsigned long total) {
  if (opts.radix == RADIX_OCTAL)
    std::printf("\t%7lo\t%7lx\t", total, total);
  else
    std::printf("\t%7lu\t%7lx\t", total, total);
}

void print_berkeley(xof_file *file) {
  unsigned long text = 0, data = 0, bss = 0;
  for (xof_section *s = file->sections; s; s = s->next) {
    if (!(s->flags & SEC_ALLOC)) continue;
    // The order of these tests decides the column. Read-only data counts as text even when it
    // holds no code, writable sections with bytes in the file are data, and what is left occupies
    // memory only and is bss.
    if (s->flags & (SEC_CODE | SEC_READONLY))
      text += s->raw_size;
    else if (s->flags & SEC_HAS_CONTENTS)
      data += s->raw_size;
    else
      bss += s->raw_size;
  }
  // The heading is printed once, before the first file that reaches this point, not once per
  // archive.
  if (files_seen++ == 0)
    std::printf("   text\t   data\t    bss\t    %s\t    hex\tfilename\n",
                opts.radix == RADIX_OCTAL ? "oct" : "dec");
  if (opts.show_totals) {
    total_text += text;
    total_data += data;
    total_bss += bss;
  }
  print_number(7, text);
  std::putchar('\t');
  print_number(7, data);
  std::putchar('\t');
  print_number(7, bss);
  // The line is left open after the file name; display_file ends it, or first adds the core file
  // note.
  print_sum(text + data + bss);
  std::fputs(file->filename, stdout);
  if (file->my_archive) std::printf(" (ex %s)", file->my_archive->filename);
}

// Both passes of print_sysv must use this same filter, or the column widths and the total would
// not match the rows printed.
bool sysv_counts(const xof_section *s) {
  return !xof_is_abs_section(s) && !xof_is_com_section(s) && !xof_is_und_section(s);
}

// Runs over the sections twice, first to measure the columns and then to print them.
void print_sysv(xof_file *file) {
  int name_width = 0;
  unsigned long total = 0;
  xof_vma highest = 0;
  for (xof_section *s = file->sections; s; s = s->next) {
    if (!sysv_counts(s)) continue;
    int length = static_cast<int>(std::strlen(s->name));
    if (length > name_width) name_width = length;
    total += s->raw_size;
    if (s->vma > highest) highest = s->vma;
  }
  int addr_width = std::max<int>(4, static_cast<int>(size_text(highest).size()));
  // No section is larger than the total, so a column wide enough for the total fits every row. The
  // minimum of 4 is the length of the headings "size" and "addr".
  int size_width = std::max<int>(4, static_cast<int>(size_text(total).size()));
  std::printf("%s  ", file->filename);
  if (file->my_archive) std::printf(" (ex %s)", file->my_archive->filename);
  std::printf(":\n%-*s   %*s   %*s\n", name_width, "section", size_width, "size", addr_width, "addr");
  total = 0;
  for (xof_section *s = file->sections; s; s = s->next) {
    if (!sysv_counts(s)) continue;
    std::printf("%-*s   ", name_width, s->name);
    print_number(size_width, s->raw_size);
    std::printf("   ");
    print_number(addr_width, s->vma);
    std::putchar('\n');
    total += s->raw_size;
  }
  std::printf("%-*s   ", name_width, "Total");
  print_number(size_width, total);
  std::printf("\n\n");
}

void print_sizes(xof_file *file) {
  if (opts.berkeley_format)
    print_berkeley(file);
  else
    print_sysv(file);
}

void report_matching(const char *name, char **matching) {
  tool_xof_error(name);
  if (xof_get_error() == xof_error_format_ambiguous && matching) tool_print_matching_formats(matching);
  std::free(matching);
}

void display_file(xof_file *file) {
  if (xof_check_format(file, xof_format_archive)) return;  // nested archive
  char **matching = nullptr;
  if (xof_check_format_matches(file, xof_format_object, &matching)) {
    print_sizes(file);
    std::putchar('\n');
    return;
  }
  // An ambiguous match is already a failure, so the core format is not tried. For other errors the
  // first candidate list is freed before the second check reuses the pointer.
  if (xof_get_error() == xof_error_format_ambiguous) {
    report_matching(file->filename, matching);
    opts.return_code = 3;
    return;
  }
  std::free(matching);
  matching = nullptr;
  if (xof_check_format_matches(file, xof_format_core, &matching)) {
    print_sizes(file);
    std::fputs(" (core file", stdout);
    if (const char *command = xof_core_failing_command(file)) std::printf(" invoked as %s", command);
    std::puts(")\n");
    return;
  }
  report_matching(file->filename, matching);
  opts.return_code = 3;
}

void display_archive(xof_file *archive) {
  xof_file *previous = nullptr;
  for (;;) {
    // Cleared on every round so that the test after the loop sees why the walk stopped, not an
    // error left by displaying an earlier member.
    xof_set_error(xof_error_none);
    xof_file *member = xof_archive_next_member(archive, previous);
    if (!member) break;
    display_file(member);
    if (previous) xof_close(previous);
    // The member just shown must stay open, because the next call uses it to find its successor.
    previous = member;
  }
  if (previous) xof_close(previous);
  if (xof_get_error() != xof_error_no_more_members) {
    tool_xof_error(archive->filename);
    opts.return_code = 2;
  }
}

void display_named_file(const char *name) {
  // A missing or non-ordinary file is a failure, not a silent skip.
  int64_t size = tool_input_size(name);
  if (size < 0) {
    opts.return_code = 1;
    return;
  }
  // An empty file has no sections to list and is passed over silently.
  if (size == 0) return;
  xof_file *file = xof_openr(name, opts.target);
  if (!file) {
    tool_xof_error(name);
    opts.return_code = 1;
    return;
  }
  if (xof_check_format(file, xof_format_archive))
    display_archive(file);
  else
    display_file(file);
  if (!xof_close(file)) {
    tool_xof_error(name);
    opts.return_code = 1;
  }
}

}  // namespace

int main(int argc, char **argv) {
  std::setlocale(LC_MESSAGES, "");
  std::setlocale(LC_CTYPE, "");
  program_name = argv[0];
  check_stdout_at_exit(program_name);
  xof_init();
  tool_set_default_target();

  int c;
  while ((c = getopt_long(argc, argv, "ABHhVvdfotx", long_options, nullptr)) != EOF) {
    switch (c) {
      case OPTION_FORMAT:
        switch (optarg[0]) {
          case 'B':
          case 'b': opts.berkeley_format = 1; break;
          case 'S':
          case 's': opts.berkeley_format = 0; break;
          default:
            tool_error("invalid argument to --format: %s", optarg);
            usage(stderr, 1);
        }
        break;
      case OPTION_TARGET: opts.target = optarg; break;
      case OPTION_RADIX: {
        char *end = nullptr;
        long value = std::strtol(optarg, &end, 10);
        // The text must be non-empty and used up by strtol, so "16" is accepted while "16k" and an
        // empty argument are refused.
        if (*optarg && !*end && value == 8)
          opts.radix = RADIX_OCTAL;
        else if (*optarg && !*end && value == 10)
          opts.radix = RADIX_DECIMAL;
        else if (*optarg && !*end && value == 16)
          opts.radix = RADIX_HEX;
        else {
          tool_error("Invalid radix: %s\n", optarg);
          usage(stderr, 1);
        }
        break;
      }
      case 'A': opts.berkeley_format = 0; break;
      case 'B': opts.berkeley_format = 1; break;
      case 'v':
      case 'V': opts.show_version = 1; break;
      case 'd': opts.radix = RADIX_DECIMAL; break;
      case 'x': opts.radix = RADIX_HEX; break;
      case 'o': opts.radix = RADIX_OCTAL; break;
      case 't': opts.show_totals = 1; break;
      case 'f': break;
      // getopt_long returns 0 for the long options that carry a flag pointer; it has already
      // stored the 1 in opts.
      case 0: break;
      default: usage(stderr, 1);
    }
  }
  if (opts.show_version) tool_print_version("size");
  if (opts.show_help) usage(stdout, 0);

  if (optind == argc)
    display_named_file("a.out");
  else
    for (; optind < argc; ++optind) display_named_file(argv[optind]);

  if (opts.show_totals && opts.berkeley_format) {
    print_number(7, total_text);
    std::putchar('\t');
    print_number(7, total_data);
    std::putchar('\t');
    print_number(7, total_bss);
    print_sum(total_text + total_data + total_bss);
    std::puts("(TOTALS)");
  }
  return opts.return_code;
}
