// symdex: lists the symbols of object files and archive members.
#include <getopt.h>
#include <unistd.h>

#include <algorithm>
#include <clocale>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "marlkit/tool.h"
#include "support/alloc.h"
#include "support/demangle.h"
#include "support/stdout_check.h"
#include "xof/archive.h"
#include "xof/elf.h"
#include "xof/xof.h"

namespace {

// Lists the symbols of object files and archive members in BSD, System V or POSIX layout. main
// turns the options into the globals below, and display_file opens each name and sends it to
// display_archive or straight to display_rel_file. That function reads the symbol table, drops
// what keep_symbol rejects, sorts the rest and prints one line per symbol, with print_line adding
// a source position on request. Options must be settled before the first file, since filters,
// sorts and printers all read them. The line cache and listed_file belong to the file being listed
// and are reset before it is closed.
enum output_format { FORMAT_BSD, FORMAT_SYSV, FORMAT_POSIX };

int print_debug_syms, filename_per_symbol, filename_per_file, do_demangle, dynamic;
int defined_only, extern_only, line_numbers, sort_numerically, no_sort, reverse_sort;
int sort_by_size, print_size, print_armap, undefined_only, show_version, show_stats;
const char *target = nullptr;
output_format format = FORMAT_BSD;
// These are writable arrays, not pointers to literals, because set_radix replaces the conversion
// letter in place. The field width of 8 has to agree with print_width, which blanks uses to fill
// the same column.
char value_format[] = "%08lx";
char other_format[] = "%02x";
char desc_format[] = "%04x";
int print_width = 8;

// Codes from 200 up cannot collide with the ASCII letters of the short options.
enum : int { OPTION_TARGET = 200, OPTION_DEFINED, OPTION_SIZE_SORT, OPTION_NO_DEMANGLE, OPTION_STATS };

const option long_options[] = {
    {"debug-syms", no_argument, nullptr, 'a'},
    {"demangle", optional_argument, nullptr, 'C'},
    {"dynamic", no_argument, nullptr, 'D'},
    {"extern-only", no_argument, nullptr, 'g'},
    {"format", required_argument, nullptr, 'f'},
    {"help", no_argument, nullptr, 'h'},
    {"line-numbers", no_argument, nullptr, 'l'},
    {"no-cplus", no_argument, nullptr, OPTION_NO_DEMANGLE},
    {"no-demangle", no_argument, nullptr, OPTION_NO_DEMANGLE},
    {"no-sort", no_argument, nullptr, 'p'},
    {"numeric-sort", no_argument, nullptr, 'n'},
    {"print-armap", no_argument, nullptr, 's'},
    {"print-file-name", no_argument, nullptr, 'A'},
    {"print-size", no_argument, nullptr, 'S'},
    {"radix", required_argument, nullptr, 't'},
    {"reverse-sort", no_argument, nullptr, 'r'},
    {"size-sort", no_argument, nullptr, OPTION_SIZE_SORT},
    {"stats", no_argument, nullptr, OPTION_STATS},
    {"target", required_argument, nullptr, OPTION_TARGET},
    {"defined-only", no_argument, nullptr, OPTION_DEFINED},
    {"undefined-only", no_argument, nullptr, 'u'},
    {"version", no_argument, nullptr, 'V'},
    {"portability", no_argument, nullptr, 'P'},
    {nullptr, 0, nullptr, 0},
};

[[noreturn]] void usage(std::FILE *stream, int status) {
  std::fprintf(stream, "Usage: %s [option(s)] [file(s)]\n", program_name);
  std::fprintf(stream, " List symbols in [file(s)] (a.out by default).\n");
  std::fprintf(
      stream,
      " The options are:\n"
      "  -a, --debug-syms       Display debugger-only symbols\n"
      "  -A, --print-file-name  Print name of the input file before every symbol\n"
      "  -B                     Same as --format=bsd\n"
      "  -C, --demangle[=STYLE] Decode low-level symbol names into user-level names\n"
      "                          The STYLE, if specified, can be `auto' (the default),\n"
      "                          `orvel', `lucid', `arm', `hp', `edg', `orvel-v3', `java'\n"
      "                          or `adrel'\n"
      "      --no-demangle      Do not demangle low-level symbol names\n"
      "  -D, --dynamic          Display dynamic symbols instead of normal symbols\n"
      "      --defined-only     Display only defined symbols\n"
      "  -e                     (ignored)\n"
      "  -f, --format=FORMAT    Use the output format FORMAT.  FORMAT can be `bsd',\n"
      "                           `sysv' or `posix'.  The default is `bsd'\n"
      "  -g, --extern-only      Display only external symbols\n"
      "  -l, --line-numbers     Use debugging information to find a filename and\n"
      "                           line number for each symbol\n"
      "  -n, --numeric-sort     Sort symbols numerically by address\n"
      "  -o                     Same as -A\n"
      "  -p, --no-sort          Do not sort the symbols\n"
      "  -P, --portability      Same as --format=posix\n"
      "  -r, --reverse-sort     Reverse the sense of the sort\n"
      "  -S, --print-size       Print size of defined symbols\n"
      "  -s, --print-armap      Include index for symbols from archive members\n"
      "      --size-sort        Sort symbols by size\n"
      "  -t, --radix=RADIX      Use RADIX for printing symbol values\n"
      "      --target=XOFNAME   Specify the target object format as XOFNAME\n"
      "  -u, --undefined-only   Display only undefined symbols\n"
      "  -X 32_64               (ignored)\n"
      "  -h, --help             Display this information\n"
      "  -V, --version          Display this program's version number\n"
      "\n");
  tool_print_targets(program_name, stream);
  std::exit(status);
}

void set_radix(const char *radix) {
  char letter;
  switch (radix[0]) {
    // Leaves the patterns as they stand; they start out in hexadecimal.
    case 'x': return;
    case 'd': letter = 'd'; break;
    case 'o': letter = 'o'; break;
    default: tool_fatal("%s: invalid radix", radix);
  }
  // The letter is at index 4 in "%08lx" and at index 3 in the two shorter patterns, so a change to
  // a pattern must change these indexes too.
  value_format[4] = letter;
  other_format[3] = letter;
  desc_format[3] = letter;
}

void set_format(const char *name) {
  switch (name[0]) {
    case 'b':
    case 'B': format = FORMAT_BSD; break;
    case 's':
    case 'S': format = FORMAT_SYSV; break;
    case 'p':
    case 'P': format = FORMAT_POSIX; break;
    default: tool_fatal("%s: invalid output format", name);
  }
}

// One symbol to print, with its size.
struct entry {
  xof_symbol *sym;
  xof_symbol_info info;
  // Stays 0 unless size_sort fills it in. An ELF symbol's own size is read through elf_size when
  // its line is printed.
  uint32_t size;
};

uint32_t elf_size(xof_symbol *sym) {
  if (xof_elf_symbol *e = xof_elf_symbol_of(sym)) return e->internal_elf_sym.st_size;
  return 0;
}

void print_value(uint64_t value) { std::printf(value_format, static_cast<unsigned long>(value)); }

void blanks() { std::printf("%*s", print_width, ""); }

const char *elf_type_name(unsigned type) {
  // Shared by all calls, so a returned text may be overwritten by the next call and must be used
  // at once. The longest text, with a ten-digit number, fits in 40 bytes.
  static char buffer[40];
  static const char *const names[] = {"NOTYPE", "OBJECT", "FUNC", "SECTION", "FILE", "COMMON", "TLS"};
  if (type < 7) return names[type];
  if (type >= 10 && type <= 12)
    std::snprintf(buffer, sizeof buffer, "<OS specific>: %u", type);
  else if (type >= 13 && type <= 15)
    std::snprintf(buffer, sizeof buffer, "<processor specific>: %u", type);
  else
    std::snprintf(buffer, sizeof buffer, "<unknown>: %u", type);
  return buffer;
}

std::string display_name(xof_file *file, const char *name) {
  // A missing name becomes an empty string, so callers can print the result without a check.
  if (!do_demangle || !name || !*name) return name ? name : "";
  // The demangled text is a heap block owned here: it is copied into the string and then freed. It
  // must not be null, as std::string cannot be built from a null pointer.
  char *d = tool_demangle(file, name);
  std::string out = d;
  std::free(d);
  return out;
}

// The heading before a file's symbols.
void print_object_name(const char *name) {
  switch (format) {
    case FORMAT_BSD:
      // The name is left out when every symbol line already carries it, and when only one file was
      // given.
      if (filename_per_file && !filename_per_symbol) std::printf("\n%s:\n", name);
      break;
    case FORMAT_SYSV:
      std::printf(undefined_only ? "\n\nUndefined symbols from %s:\n\n" : "\n\nSymbols from %s:\n\n", name);
      std::printf("Name                  Value   Class        Type         Size     Line  Section\n\n");
      break;
    case FORMAT_POSIX:
      if (filename_per_file && !filename_per_symbol) std::printf("%s:\n", name);
      break;
  }
}

void print_member_name(const char *archive, const char *member) {
  switch (format) {
    case FORMAT_BSD:
      if (!filename_per_symbol) std::printf("\n%s:\n", member);
      break;
    case FORMAT_SYSV:
      std::printf(undefined_only ? "\n\nUndefined symbols from %s[%s]:\n\n"
                                 : "\n\nSymbols from %s[%s]:\n\n",
                  archive, member);
      std::printf("Name                  Value   Class        Type         Size     Line  Section\n\n");
      break;
    case FORMAT_POSIX:
      if (!filename_per_symbol) std::printf("%s[%s]:\n", archive, member);
      break;
  }
}

void print_symbol_filename(xof_file *archive, xof_file *file) {
  if (!filename_per_symbol) return;
  // With filename_per_symbol set, a member x.o of lib.a is shown as "lib.a[x.o]: " in POSIX layout
  // and as "lib.a:x.o:" in the others. For a plain file archive is null and that part is dropped.
  if (format == FORMAT_POSIX) {
    if (archive)
      std::printf("%s[%s]: ", archive->filename, file->filename);
    else
      std::printf("%s: ", file->filename);
    return;
  }
  if (archive) std::printf("%s:", archive->filename);
  std::printf("%s:", file->filename);
}

void print_symbol_line(xof_file *file, const entry &e) {
  const xof_symbol_info &info = e.info;
  bool undefined = xof_is_undefined_class_letter(info.type);
  std::string name = display_name(file, info.name);
  // An ELF symbol states its own size; for other formats the size is known only after size_sort
  // has worked it out, and is otherwise 0 and not shown.
  uint32_t size = xof_elf_symbol_of(e.sym) ? elf_size(e.sym) : e.size;
  switch (format) {
    case FORMAT_BSD:
      if (undefined)
        blanks();
      else
        print_value(sort_by_size && !print_size ? e.size : info.value);
      if (print_size && size && !undefined) {
        std::putchar(' ');
        print_value(size);
      }
      std::printf(" %c", info.type);
      if (info.type == '-') {
        std::putchar(' ');
        // The casts through uint8_t and uint16_t keep a negative field from being sign-extended
        // and printed with leading f digits.
        std::printf(other_format, static_cast<unsigned>(static_cast<uint8_t>(info.stab_other)));
        std::putchar(' ');
        std::printf(desc_format, static_cast<unsigned>(static_cast<uint16_t>(info.stab_desc)));
        std::printf(" %5s", info.stab_name ? info.stab_name : "");
      }
      std::printf(" %s", name.c_str());
      break;
    case FORMAT_SYSV: {
      std::printf("%-20s|", name.c_str());
      if (undefined)
        blanks();
      else
        print_value(info.value);
      std::printf("|   %c  |", info.type);
      if (info.type == '-') {
        std::printf("%18s|  ", info.stab_name ? info.stab_name : "");
        std::printf(desc_format, static_cast<unsigned>(static_cast<uint16_t>(info.stab_desc)));
        std::printf("|     |");
        // A stab row is finished at this point; the ELF type, size and section columns below are
        // for ordinary symbols.
        break;
      }
      xof_elf_symbol *elf = xof_elf_symbol_of(e.sym);
      // The low four bits of st_info hold the ELF symbol type; the upper bits hold the binding.
      if (elf)
        std::printf("%18s|", elf_type_name(elf->internal_elf_sym.st_info & 0xf));
      else
        std::printf("%18s|", "");
      if (size)
        print_value(size);
      else
        blanks();
      if (elf && e.sym->section)
        std::printf("|     |%s", e.sym->section->name);
      else
        std::printf("|     |");
      break;
    }
    case FORMAT_POSIX:
      std::printf("%s ", name.c_str());
      std::printf("%c ", info.type);
      if (undefined) {
        blanks();
      } else {
        print_value(info.value);
        std::putchar(' ');
        if (size) print_value(size);
      }
      break;
  }
}

// Line numbers: relocations are read once per file for undefined symbols
// and indexed by their symbol's name, in section and relocation order, so
// each symbol looks only at the relocations that name it.
struct reloc_use {
  xof_section *section;
  xof_reloc *reloc;
};
// Everything here belongs to one file. The keys of uses are views of symbol names and reloc_use
// holds bare pointers, so none of it may be used after that file is closed.
struct line_cache {
  xof_file *file = nullptr;
  std::vector<xof_symbol *> symbols;
  std::vector<std::vector<xof_reloc *>> relocs;
  std::unordered_map<std::string_view, std::vector<reloc_use>> uses;
  bool relocs_read = false;
};
line_cache lines;

void load_line_symbols(xof_file *file) {
  // Called for every printed symbol, so the table is read only when the file changes. Assigning a
  // fresh line_cache also drops the old relocations and clears relocs_read.
  if (lines.file == file) return;
  lines = line_cache();
  lines.file = file;
  long bound = file->target->get_symtab_upper_bound(file);
  // Any failure to size or read the table is reported as the file having no symbols.
  if (bound < 0) {
    xof_set_error(xof_error_no_symbols);
    tool_xof_fatal(file->filename);
  }
  // The bound is in bytes, so it is divided by the pointer size. The extra null slot means that
  // data() has an element to point at even when the bound is 0.
  lines.symbols.assign(static_cast<size_t>(bound) / sizeof(xof_symbol *) + 1, nullptr);
  if (file->target->read_symtab(file, lines.symbols.data()) < 0) tool_xof_fatal(file->filename);
}

void print_line(xof_file *file, xof_symbol *sym, const xof_symbol_info &info) {
  load_line_symbols(file);
  const char *filename = nullptr, *function = nullptr;
  unsigned int line = 0;
  // An undefined symbol has no address of its own to look up, so the position of a relocation that
  // refers to it is shown instead.
  if (xof_is_undefined_class_letter(info.type)) {
    if (!lines.relocs_read) {
      lines.relocs_read = true;
      for (xof_section *s = file->sections; s; s = s->next) {
        if (!(s->flags & SEC_RELOC)) continue;
        long bound = xof_get_reloc_upper_bound(file, s);
        // Any failure to size or read the table is reported as the file having no symbols.
  if (bound < 0) {
    xof_set_error(xof_error_no_symbols);
    tool_xof_fatal(file->filename);
  }
        // Sized in the same way as the symbol table, from a bound in bytes plus one spare slot,
        // and cut down to the count actually read.
        std::vector<xof_reloc *> rel(static_cast<size_t>(bound) / sizeof(xof_reloc *) + 1, nullptr);
        // The relocations are resolved against lines.symbols, so that vector must neither be
        // resized nor released while they are in use.
        long count = xof_read_relocs(file, s, rel.data(), lines.symbols.data());
        if (count < 0) tool_xof_fatal(file->filename);
        rel.resize(static_cast<size_t>(count));
        for (xof_reloc *r : rel) {
          xof_symbol *rs = r->sym_ptr_ptr ? *r->sym_ptr_ptr : nullptr;
          // Relocations without a named symbol are left out, which is why the lookup below can
          // follow sym_ptr_ptr without checking it again.
          if (rs && rs->name) lines.uses[rs->name].push_back({s, r});
        }
        lines.relocs.push_back(std::move(rel));
      }
    }
    if (!sym->name) return;
    auto found = lines.uses.find(sym->name);
    if (found == lines.uses.end()) return;
    for (const reloc_use &use : found->second) {
      xof_symbol *rs = *use.reloc->sym_ptr_ptr;
      // The symbol being printed comes from a separate read of the table, so it is matched by
      // name, section and value rather than by pointer.
      if (rs->section != sym->section || rs->value != sym->value) continue;
      if (file->target->find_nearest_line(file, use.section, lines.symbols.data(),
                                          use.reloc->address, &filename, &function, &line) &&
          filename) {
        // The first matching relocation with a known source file wins, and the later ones are not
        // looked at.
        std::printf("\t%s:%u", filename, line);
        return;
      }
    }
    return;
  }
  // A symbol whose section is absent or belongs to another owner gets no position. Unlike the
  // undefined case above, a line number of 0 also prints nothing.
  if (sym->section && sym->section->owner == file &&
      file->target->find_nearest_line(file, sym->section, lines.symbols.data(), sym->value,
                                      &filename, &function, &line) &&
      filename && line)
    std::printf("\t%s:%u", filename, line);
}

bool keep_symbol(const xof_symbol *sym) {
  const xof_section *s = sym->section;
  bool und = xof_is_und_section(s);
  // undefined_only takes precedence, and extern_only is then not consulted. Under extern_only,
  // undefined and common symbols are kept even without a global or weak flag.
  if (undefined_only) {
    if (!und) return false;
  } else if (extern_only) {
    if (!(sym->flags & (SYM_GLOBAL | SYM_WEAK)) && !und && !xof_is_com_section(s)) return false;
  }
  if ((sym->flags & SYM_DEBUGGING) && !print_debug_syms) return false;
  // Absolute and undefined symbols have no section extent from which a size could be measured.
  if (sort_by_size && (xof_is_abs_section(s) || und)) return false;
  if (defined_only && und) return false;
  return true;
}

int name_compare(const char *a, const char *b) {
  // A null name sorts before an empty one, and both before any other, so strcoll is handed only
  // real, non-empty strings.
  if (!a) return b ? -1 : 0;
  if (!b) return 1;
  if (!*a) return *b ? -1 : 0;
  if (!*b) return 1;
  return std::strcoll(a, b);
}

uint64_t full_value(const xof_symbol *s) {
  // Symbol values are relative to their section, so a value of 0x20 in a section at 0x1000 is the
  // address 0x1020. The sum is made in 64 bits.
  return static_cast<uint64_t>(s->section ? s->section->vma : 0) + s->value;
}

int address_compare(const xof_symbol *a, const xof_symbol *b) {
  bool au = xof_is_und_section(a->section), bu = xof_is_und_section(b->section);
  // Undefined symbols come first whatever their value; with reverse_sort the caller turns the
  // whole order round and they come last.
  if (au != bu) return au ? -1 : 1;
  uint64_t va = full_value(a), vb = full_value(b);
  if (va != vb) return va < vb ? -1 : 1;
  return name_compare(a->name, b->name);
}

bool file_symbol(const xof_symbol *s) {
  if (s->flags & SYM_FILE) return true;
  size_t n = s->name ? std::strlen(s->name) : 0;
  // The length must exceed 2, so "a.o" counts as a file name but a bare ".o" does not.
  return n > 2 && s->name[n - 2] == '.' && (s->name[n - 1] == 'o' || s->name[n - 1] == 'a');
}

bool compiled_marker(const xof_symbol *s) {
  return s->name && (std::strstr(s->name, "gnu_compiled") || std::strstr(s->name, "gcc2_compiled"));
}

// True when the collation order is the order of the bytes, as in the C
// locale: names can then be told apart by their first bytes, held beside
// the sort keys, without reading the names themselves.
bool bytewise_collation() {
  const char *name = std::setlocale(LC_COLLATE, nullptr);
  if (!name) return false;
  return std::strcmp(name, "C") == 0 || std::strcmp(name, "POSIX") == 0 ||
         std::strcmp(name, "C.UTF-8") == 0 || std::strcmp(name, "C.utf8") == 0;
}

// The order by name, stable, reversed with -r.  Small keys are sorted, not
// the large entries; under bytewise collation each key holds the name's
// first bytes, so most comparisons read no name at all.
void name_sort(std::vector<entry> &list) {
  struct key {
    uint64_t prefix;  // the first 8 bytes, big-endian: integer order is byte order
    const char *name;
    size_t index;
  };
  const bool bytewise = bytewise_collation();
  std::vector<key> keys(list.size());
  for (size_t i = 0; i < list.size(); ++i) {
    const char *name = list[i].sym->name;
    uint64_t prefix = 0;
    // Byte j goes to bits 56 - 8 * j, so "ab" becomes 0x6162000000000000 and sorts before "abc",
    // whose third byte is not zero. Without bytewise collation every prefix stays 0 and
    // name_compare decides each comparison.
    for (size_t j = 0; bytewise && name && j < 8 && name[j]; ++j)
      prefix |= uint64_t(static_cast<unsigned char>(name[j])) << (56 - 8 * j);
    keys[i] = {prefix, name, i};
  }
  // std::sort is not stable, so the index breaks ties. It is compared after the reversal, which
  // keeps equal names in table order under -r as well.
  std::sort(keys.begin(), keys.end(), [](const key &a, const key &b) {
    int c = a.prefix != b.prefix ? (a.prefix < b.prefix ? -1 : 1) : name_compare(a.name, b.name);
    if (reverse_sort) c = -c;
    if (c != 0) return c < 0;
    return a.index < b.index;  // equal names keep the table's order
  });
  std::vector<entry> sorted;
  sorted.reserve(list.size());
  for (const key &k : keys) sorted.push_back(list[k.index]);
  list.swap(sorted);
}

// Sizes from the order by address: the distance to the next symbol of the
// same section, or to the section's end.
void size_sort(std::vector<entry> &list) {
  std::stable_sort(list.begin(), list.end(), [](const entry &x, const entry &y) {
    const xof_symbol *a = x.sym, *b = y.sym;
    uint64_t va = full_value(a), vb = full_value(b);
    // At equal addresses the lower section comes first, then compiler markers, then file names,
    // then other symbols by name. Among symbols of one section at one address, only the last gets
    // a non-zero distance, so the markers and file names come out as 0 and are dropped below.
    if (va != vb) return va < vb;
    uint64_t sa = a->section ? a->section->vma : 0, sb = b->section ? b->section->vma : 0;
    if (sa != sb) return sa < sb;
    bool ca = compiled_marker(a), cb = compiled_marker(b);
    if (ca != cb) return ca;
    bool fa = file_symbol(a), fb = file_symbol(b);
    if (fa != fb) return fa;
    return name_compare(a->name, b->name) < 0;
  });
  // The next symbol of each symbol's section, found from the end in one
  // pass (sections at the same addresses interleave in this order).
  std::vector<size_t> next_in_section(list.size());
  std::unordered_map<const xof_section *, size_t> later;
  for (size_t i = list.size(); i-- > 0;) {
    const xof_section *sec = list[i].sym->section;
    auto found = later.find(sec);
    // list.size() stands for "no later symbol in this section". Walking backwards, later always
    // holds the nearest following index for each section.
    next_in_section[i] = found == later.end() ? list.size() : found->second;
    later[sec] = i;
  }
  for (size_t i = 0; i < list.size(); ++i) {
    xof_symbol *s = list[i].sym;
    uint32_t size;
    if (xof_elf_symbol_of(s)) {
      size = elf_size(s);
    } else if (xof_is_com_section(s->section)) {
      // For a common symbol the value is the size it asks for, not an address.
      size = static_cast<uint32_t>(s->value);
    } else {
      size_t j = next_in_section[i];
      uint64_t end = j < list.size() ? full_value(list[j].sym)
                                     : uint64_t(s->section->vma) + s->section->raw_size;
      // In a section at 0x1000 with a size of 0x50, symbols at 0x1000 and 0x1020 get sizes 0x20
      // and 0x30.
      size = static_cast<uint32_t>(end - full_value(s));
    }
    list[i].size = size;
  }
  list.erase(std::remove_if(list.begin(), list.end(), [](const entry &e) { return e.size == 0; }),
             list.end());
  // Symbols of equal size are ordered by name, and reverse_sort turns round both comparisons.
  std::stable_sort(list.begin(), list.end(), [](const entry &x, const entry &y) {
    if (x.size != y.size) return reverse_sort ? x.size > y.size : x.size < y.size;
    int c = name_compare(x.sym->name, y.sym->name);
    return reverse_sort ? c > 0 : c < 0;
  });
}

void display_rel_file(xof_file *file, xof_file *archive) {
  // The flag is tested only for the normal table; a dynamic listing goes on to ask the target. A
  // file without symbols gets a message but does not count as failed.
  if (!dynamic && !(file->flags & HAS_SYMS)) {
    tool_error("%s: no symbols", file->filename);
    return;
  }
  long bound = dynamic ? file->target->get_dynamic_symtab_upper_bound(file)
                       : file->target->get_symtab_upper_bound(file);
  // Any failure to size or read the table is reported as the file having no symbols.
  if (bound < 0) {
    xof_set_error(xof_error_no_symbols);
    tool_xof_fatal(file->filename);
  }
  std::vector<xof_symbol *> table(static_cast<size_t>(bound) / sizeof(xof_symbol *) + 1, nullptr);
  long count = dynamic ? file->target->read_dynamic_symtab(file, table.data())
                       : file->target->read_symtab(file, table.data());
  if (count < 0) {
    xof_set_error(xof_error_no_symbols);
    tool_xof_fatal(file->filename);
  }
  if (count == 0) {
    tool_error("%s: no symbols", file->filename);
    return;
  }
  std::vector<entry> list;
  list.reserve(static_cast<size_t>(count));
  for (long i = 0; i < count; ++i)
    if (table[i] && keep_symbol(table[i])) list.push_back({table[i], {}, 0});
  // no_sort overrides the other orders, and sorting by size takes precedence over sorting by
  // address.
  if (!no_sort) {
    if (sort_by_size) {
      size_sort(list);
    } else if (sort_numerically) {
      std::stable_sort(list.begin(), list.end(), [](const entry &x, const entry &y) {
        int c = address_compare(x.sym, y.sym);
        return reverse_sort ? c > 0 : c < 0;
      });
    } else {
      name_sort(list);
    }
  }
  for (entry &e : list) {
    // info is filled in only now, after filtering and sorting, so those steps must work from sym
    // and cannot rely on info.
    file->target->get_symbol_info(file, e.sym, &e.info);
    print_symbol_filename(archive, file);
    print_symbol_line(file, e);
    if (line_numbers) print_line(file, e.sym, e.info);
    std::putchar('\n');
  }
}

void report_matching(const char *name, char **matching) {
  tool_xof_error(name);
  if (xof_get_error() == xof_error_format_ambiguous && matching) tool_print_matching_formats(matching);
  std::free(matching);
}

// False when a member was cut short: the archive is broken, and the file
// fails (a member of another kind is only reported).
bool display_archive(xof_file *file) {
  bool whole = true;
  if (format == FORMAT_BSD && filename_per_file) std::printf("\n%s:\n", file->filename);
  if (print_armap) {
    bool first = true;
    xof_archive_symbol *sym = nullptr;
    // Starts from -1 and feeds each index back in to get the following one; a negative result ends
    // the index.
    for (long i = xof_archive_next_index_entry(file, -1, &sym); i >= 0;
         i = xof_archive_next_index_entry(file, i, &sym)) {
      if (first) {
        std::printf("\nArchive index:\n");
        first = false;
      }
      xof_file *member = file->target->get_elt_at_index(file, i);
      if (!member) tool_xof_fatal("xof_get_elt_at_index");
      if (sym->name) std::printf("%s in %s\n", display_name(file, sym->name).c_str(), member->filename);
    }
  }
  xof_set_error(xof_error_none);
  xof_file *previous = nullptr;
  for (;;) {
    xof_file *member = xof_archive_next_member(file, previous);
    if (!member) break;
    char **matching = nullptr;
    if (xof_check_format_matches(member, xof_format_object, &matching)) {
      print_member_name(file->filename, member->filename);
      display_rel_file(member, file);
    } else {
      // Only truncation marks the archive as broken. A member that is merely not an object is
      // reported, and the walk goes on.
      if (xof_get_error() == xof_error_file_truncated) whole = false;
      report_matching(member->filename, matching);
    }
    // The older member is closed only after its successor has been opened from it and listed.
    if (previous) xof_close(previous);
    previous = member;
    // Cleared so that the check after the loop sees the reason the walk ended, not an error from a
    // member.
    xof_set_error(xof_error_none);
  }
  if (xof_get_error() != xof_error_no_more_members) tool_xof_fatal(file->filename);
  return whole;
}

// The file being listed: a fatal error closes it on the way out, and with
// it the archive members it opened.
xof_file *listed_file;

void close_listed_file() {
  xof_file *file = listed_file;
  // Cleared before the close, so that a second call finds nothing left to do.
  listed_file = nullptr;
  if (file) xof_close(file);
}

bool display_file(const char *name) {
  // An empty file fails without a word, like one that cannot be read.
  if (tool_file_size(name) < 1) return false;
  xof_file *file = xof_openr(name, target);
  if (!file) {
    tool_xof_error(name);
    return false;
  }
  listed_file = file;
  bool ok = true;
  char **matching = nullptr;
  if (xof_check_format(file, xof_format_archive)) {
    ok = display_archive(file);
  } else if (xof_check_format_matches(file, xof_format_object, &matching)) {
    print_object_name(name);
    display_rel_file(file, nullptr);
  } else {
    report_matching(name, matching);
    ok = false;
  }
  // The cache is recognised by the file's address, which a later file could be given again, so it
  // is emptied before this one is closed.
  lines = line_cache();
  // Must come before the close: if the close fails, the fatal exit runs close_listed_file, which
  // would otherwise close the same file again.
  listed_file = nullptr;
  if (!xof_close(file)) tool_xof_fatal(name);
  return ok;
}

}  // namespace

int main(int argc, char **argv) {
  std::setlocale(LC_MESSAGES, "");
  std::setlocale(LC_CTYPE, "");
  // name_compare uses strcoll, so the order of names follows the user's locale, and
  // bytewise_collation queries this same setting.
  std::setlocale(LC_COLLATE, "");
  program_name = argv[0];
  check_stdout_at_exit(program_name);
  xof_init();
  tool_set_default_target();
  register_exit_handler(close_listed_file);

  int c;
  while ((c = getopt_long(argc, argv, "aABCDef:gHhlnopPrSst:uvVvX:", long_options, nullptr)) != EOF) {
    switch (c) {
      case 'a': print_debug_syms = 1; break;
      case 'A':
      case 'o': filename_per_symbol = 1; break;
      case 'B': format = FORMAT_BSD; break;
      case 'C':
        do_demangle = 1;
        if (optarg) {
          // "none" is a known style: names are then shown as they are.
          int style = demangling_style_by_name(optarg);
          if (style == DEMANGLE_STYLE_UNKNOWN) tool_fatal("unknown demangling style `%s'", optarg);
          set_demangling_style(style);
        }
        break;
      case OPTION_NO_DEMANGLE: do_demangle = 0; break;
      case 'D': dynamic = 1; break;
      case 'e': break;
      case 'f': set_format(optarg); break;
      case 'g': extern_only = 1; break;
      case 'h':
      case 'H': usage(stdout, 0);
      case 'l': line_numbers = 1; break;
      case 'n':
      case 'v': sort_numerically = 1; break;
      case 'p': no_sort = 1; break;
      case 'P': format = FORMAT_POSIX; break;
      case 'r': reverse_sort = 1; break;
      case 's': print_armap = 1; break;
      case 'S': print_size = 1; break;
      case 't': set_radix(optarg); break;
      case 'u': undefined_only = 1; break;
      case 'V': show_version = 1; break;
      case 'X':
        if (std::strcmp(optarg, "32_64") != 0) tool_fatal("Only -X 32_64 is supported");
        break;
      case OPTION_TARGET: target = optarg; break;
      case OPTION_DEFINED: defined_only = 1; break;
      case OPTION_SIZE_SORT: sort_by_size = 1; break;
      case OPTION_STATS: show_stats = 1; break;
      default: usage(stderr, 1);
    }
  }
  if (show_version) tool_print_version("symdex");
  if (sort_by_size && undefined_only) {
    tool_error("Using the --size-sort and --undefined-only options together");
    tool_error("will produce no output, since undefined symbols have no size.");
    return 0;
  }
  int status;
  if (optind == argc) {
    status = display_file("a.out") ? 0 : 1;
  } else {
    // Headings with the file name are wanted only when there is more than one file to tell apart.
    if (argc - optind > 1) filename_per_file = 1;
    int failed = 0;
    for (; optind < argc; ++optind)
      if (!display_file(argv[optind])) ++failed;
    // The count of failed files, kept from wrapping to success.
    status = std::min(failed, 255);
  }
  if (show_stats) {
    extern char **environ;
    // The distance from the address of environ to the current program break is taken as the data
    // size, so it includes heap obtained by moving the break.
    tool_error("data size %ld", static_cast<long>(static_cast<char *>(sbrk(0)) -
                                                   reinterpret_cast<char *>(&environ)));
  }
  return status;
}
