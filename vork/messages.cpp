/*
 * Expands a private set of percent directives into one string, writes it to a stream in a single
 * call and then applies the side effects some directives ask for, such as dropping the output or
 * ending the link. The public functions mainly choose the stream and pass their arguments on to
 * print_message. Source positions go through a replaceable lookup, whose default reads a file's
 * symbols and keeps them with its input statement when it has one. The last function header
 * printed is remembered between messages, so that consecutive %C positions in one function do not
 * repeat it.
 */
#include "vork/messages.h"

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "support/alloc.h"
#include "support/demangle.h"
#include "support/stdout_check.h"
#include "vork/expr.h"
#include "vork/scanner.h"
#include "vork/statements.h"
#include "xof/error.h"
#include "xof/linker_services.h"
#include "xof/reloc.h"
#include "xof/section.h"
#include "xof/symbol.h"
#include "xof/target.h"
#include "xof/xof.h"

namespace vork {

const char *program_name = "vork";
// The position directives call through this pointer, so replacing it changes how %C, %D and %G
// find source lines.
nearest_line_lookup nearest_line_hook = default_nearest_line;

namespace {

// The function header %C printed last: file, source file, function.
struct function_header {
  // While false, the next %C that finds a function prints its header.
  bool known = false;
  const xof_file *file = nullptr;
  // Source and function are kept as copies, so the comparison does not depend on how long the
  // lookup's strings live.
  std::string source;
  // Tells a missing source name apart from an empty one.
  bool has_source = false;
  std::string function;
} last_header;

void append_hex(std::string &out, uint32_t value) {
  char buf[16];
  std::snprintf(buf, sizeof buf, "%x", unsigned(value));
  out += buf;
}

// An archive member is shown as archive(member), for example libx.a(y.o). A missing file name
// becomes empty text; only a null file prints "(null)".
void append_file(std::string &out, const xof_file *file) {
  if (!file) {
    out += "(null)";
    return;
  }
  if (file->my_archive) {
    out += file->my_archive->filename ? file->my_archive->filename : "";
    out += '(';
    out += file->filename ? file->filename : "";
    out += ')';
  } else {
    out += file->filename ? file->filename : "";
  }
}

void append_symbol_name(std::string &out, const char *name) {
  if (!name || !*name) {
    out += "no symbol";
  } else if (settings.demangle) {
    char *shown = demangle_for_message(name);
    out += shown;
    // The demangler's result is a heap string that belongs to this caller.
    std::free(shown);
  } else {
    out += name;
  }
}

// Starts with file(section+0xoffset) and adds what the lookup finds. %D gives
// "a.o(.text+0x10):m.c:12", while %G puts the function in place of the line number. %C first
// prints "a.o(.text+0x10): In function `main':" and continues on a new line with "m.c:12"; a
// second %C in that function keeps to the one-line form.
void append_position(std::string &out, char kind, xof_file *file, xof_section *section,
                     uint32_t offset) {
  append_file(out, file);
  out += '(';
  out += section && section->name ? section->name : "";
  out += "+0x";
  append_hex(out, offset);
  out += ')';
  const char *source = nullptr, *function = nullptr;
  unsigned line = 0;
  // Stays true unless this is a %C with a known function. A %D, a %G or a failed lookup therefore
  // makes the next %C print its header again.
  bool forget = true;
  if (nearest_line_hook(file, section, offset, &source, &function, &line)) {
    bool need_colon = true;
    if (function && kind == 'C') {
      bool same = last_header.known && last_header.file == file &&
                  last_header.has_source == (source != nullptr) &&
                  (!source || last_header.source == source) && last_header.function == function;
      if (!same) {
        out += ": In function `";
        append_symbol_name(out, function);
        out += "':\n";
        // The header has already ended in a colon and a line break, so the source name starts the
        // new line without one.
        need_colon = false;
        last_header.known = true;
        last_header.file = file;
        last_header.has_source = source != nullptr;
        last_header.source = source ? source : "";
        last_header.function = function;
      }
      forget = false;
    }
    if (source) {
      if (need_colon) out += ':';
      out += source;
    }
    if (function && kind == 'G') {
      out += ':';
      // If %G finds no function, it falls through to the line number like the other kinds.
      append_symbol_name(out, function);
    } else if (source && line != 0) {
      out += ':';
      out += std::to_string(line);
    }
  }
  if (forget) forget_function_header();
}

// A member of an archive is shown as (archive)name. Otherwise the file name follows in parentheses
// when it differs from the name shown, as in "-lm (/lib/libm.a)".
void append_input_file(std::string &out, const input_file_statement *entry) {
  const xof_file *member_of =
      entry->the_file && entry->the_file->my_archive ? entry->the_file->my_archive : nullptr;
  if (member_of) {
    out += '(';
    out += member_of->filename ? member_of->filename : "";
    out += ')';
  }
  const char *shown = entry->local_sym_name ? entry->local_sym_name : "";
  out += shown;
  if (!member_of && entry->filename && std::strcmp(shown, entry->filename) != 0) {
    out += " (";
    out += entry->filename;
    out += ')';
  }
}

}  // namespace

void forget_function_header() { last_header = function_header(); }

// Returns the file's symbol table, reading it at most once for files with an input statement. The
// table then stays with that statement; without one it is moved into own, so the result is valid
// only as long as the caller keeps that vector. The failure text must contain %F, because the code
// after each report relies on not being reached with a negative count.
xof_symbol **input_file_symbols(xof_file *file, std::vector<xof_symbol *> &own,
                                const char *failure) {
  auto *entry = static_cast<input_file_statement *>(file->usrdata);
  if (entry && entry->asymbols) return entry->asymbols;
  long bound = file->target->get_symtab_upper_bound
                   ? file->target->get_symtab_upper_bound(file) : -1;
  if (bound < 0) report_message(failure, file);
  // The bound is in bytes; one more pointer is added so that even a zero bound leaves room for an
  // end marker.
  auto *read = static_cast<xof_symbol **>(malloc_or_exit(size_t(bound) + sizeof(xof_symbol *)));
  long count = file->target->read_symtab(file, read);
  if (count < 0) report_message(failure, file);
  if (entry) {
    entry->asymbols = read;
    entry->symbol_count = count;
    return read;
  }
  // The extra element carries the end marker along with the symbols.
  own.assign(read, read + count + 1);
  std::free(read);
  return own.data();
}

bool default_nearest_line(xof_file *file, xof_section *section, uint32_t offset,
                          const char **source, const char **function, unsigned *line) {
  // Checked before the symbols are read, so a target without line lookup costs no symbol table.
  if (!file || !section || !file->target || !file->target->find_nearest_line) return false;
  std::vector<xof_symbol *> own;
  xof_symbol **symbols = input_file_symbols(file, own, "%B%F: could not read symbols\n");
  return file->target->find_nearest_line(file, section, symbols, offset, source, function, line);
}

// The --defsym text comes first, then the script file with its line. Without a file name, or while
// a script text is set, the position is given as the built-in script.
std::string script_position() {
  if (settings.parsing_defsym)
    return std::string("--defsym ") +
           (settings.current_script_text ? settings.current_script_text : "");
  if (!settings.current_script_text && scanner_file_name)
    return std::string(scanner_file_name) + ":" + std::to_string(scanner_line);
  return "built in linker script:" + std::to_string(scanner_line);
}

// Returns a heap string the caller must free, also when the name cannot be demangled. One leading
// character of the output target is removed first, provided the output file is already open.
// "._Z3foov" is demangled without its dot and comes back as ".foo()".
char *demangle_for_message(const char *name) {
  if (output_file && output_file->target && output_file->target->leading_char &&
      *name == output_file->target->leading_char)
    ++name;
  // Dots in front are not part of the mangled name: they stay in front.
  size_t dots = std::strspn(name, ".");
  char *shown = demangle_name(name + dots, DEMANGLE_PARAMS | DEMANGLE_ANSI);
  if (!shown) return strdup_or_exit(name);
  if (dots == 0) return shown;
  std::string joined = std::string(name, dots) + shown;
  std::free(shown);
  return strdup_or_exit(joined.c_str());
}

// The arguments must match the directives in number, order and type. %E, %F, %P, %S, %X and %%
// take none, whereas %C, %D and %G each take a file, a section and an offset.
void print_message(FILE *stream, const char *format, va_list args) {
  std::string out;
  bool fatal = false;
  for (const char *p = format; *p; ++p) {
    if (*p != '%') {
      out += *p;
      continue;
    }
    char c = *++p;
    switch (c) {
      case '\0':
        out += '%';
        // Steps back so that the loop's increment lands on the terminator again instead of running
        // past the end.
        --p;
        break;
      case '%':
        out += '%';
        break;
      case 'B':
        append_file(out, va_arg(args, xof_file *));
        break;
      case 'C':
      case 'D':
      case 'G': {
        xof_file *file = va_arg(args, xof_file *);
        xof_section *section = va_arg(args, xof_section *);
        uint32_t offset = va_arg(args, unsigned);
        append_position(out, c, file, section, offset);
        break;
      }
      case 'E':
        out += xof_error_text(xof_get_error());
        break;
      case 'F':
        // Only noted here: the exit waits until the whole text is written, so %F may stand
        // anywhere in the format.
        fatal = true;
        break;
      case 'I':
        append_input_file(out, va_arg(args, input_file_statement *));
        break;
      case 'P':
        out += program_name;
        break;
      case 'R': {
        const xof_reloc *reloc = va_arg(args, xof_reloc *);
        const char *symbol = reloc->sym_ptr_ptr && *reloc->sym_ptr_ptr
                                 ? (*reloc->sym_ptr_ptr)->name : nullptr;
        out += symbol ? symbol : "";
        out += "+0x";
        append_hex(out, uint32_t(reloc->addend));
        out += " (type ";
        out += reloc->howto && reloc->howto->name ? reloc->howto->name : "";
        out += ')';
        break;
      }
      case 'S':
        out += script_position();
        break;
      case 'T':
        append_symbol_name(out, va_arg(args, const char *));
        break;
      case 'V': {
        char buf[16];
        std::snprintf(buf, sizeof buf, "%08x", va_arg(args, unsigned));
        out += buf;
        break;
      }
      case 'W': {
        char buf[16];
        int digits = std::snprintf(buf, sizeof buf, "%x", va_arg(args, unsigned));
        // Pads in front of the "0x" to a total width of ten: 0x24 gets six spaces. Wider columns
        // in the map count on this.
        out.append(digits < 8 ? size_t(8 - digits) : 0, ' ');
        out += "0x";
        out += buf;
        break;
      }
      case 'X':
        // Marks the output as not to be kept, but the link goes on and can report further errors.
        settings.keep_output = false;
        break;
      case 'd':
        out += std::to_string(va_arg(args, int));
        break;
      case 's': {
        const char *text = va_arg(args, const char *);
        out += text ? text : "(null)";
        break;
      }
      case 'u':
        out += std::to_string(va_arg(args, unsigned));
        break;
      case 'v':
        append_hex(out, va_arg(args, unsigned));
        break;
      default:
        // An unknown directive is printed as it stands and consumes no argument.
        out += '%';
        out += c;
        break;
    }
  }
  std::fwrite(out.data(), 1, out.size(), stream);
  // Only warnings the user sees as diagnostics fail the link: a map, a
  // trace or a listing on standard output does not.
  if (settings.fatal_warnings && stream == stderr) settings.keep_output = false;
  if (fatal) {
    // The stream is flushed first so the last message is out before the cleanup runs.
    flush_stream(stream);
    exit_with_cleanup(1);
  }
}

void report_message(const char *format, ...) {
  va_list args;
  va_start(args, format);
  // Pushes out pending standard output, so earlier text comes before the diagnostic when both go
  // to the same place.
  flush_stdout();
  print_message(stderr, format, args);
  va_end(args);
}

void info_message(const char *format, ...) {
  va_list args;
  va_start(args, format);
  print_message(stdout, format, args);
  va_end(args);
}

// Without a map file the map goes to standard output.
void map_message(const char *format, ...) {
  va_list args;
  va_start(args, format);
  print_message(map_stream ? map_stream : stdout, format, args);
  va_end(args);
}

// A caller that passes stderr gets the fatal warnings rule too, but not the flush of standard
// output done by report_message.
void file_message(FILE *stream, const char *format, ...) {
  va_list args;
  va_start(args, format);
  print_message(stream, format, args);
  va_end(args);
}

// Skips the formatter, since there is nothing to expand, but must choose the same stream as
// map_message to keep the text in order.
void map_space() { std::fputc(' ', map_stream ? map_stream : stdout); }
void map_newline() { std::fputc('\n', map_stream ? map_stream : stdout); }

void internal_error_at(const char *file, int line) {
  // %F already ends the program inside this call, after the full line is printed.
  report_message("%F%P: internal error %s %d\n", file, line);
  exit_with_cleanup(1);
}

// The function name may be null. The first message carries no %F, because it would exit before the
// request to report the bug is printed.
void abort_link(const char *file, int line, const char *function) {
  if (function)
    report_message("%P: internal error: aborting at %s line %d in %s\n", file, line, function);
  else
    report_message("%P: internal error: aborting at %s line %d\n", file, line);
  report_message("%P%F: please report this bug\n");
  exit_with_cleanup(1);
}

}  // namespace vork
