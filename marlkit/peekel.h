// The object-file dumper peekel: its settings and the steps its main
// drives (the file walk, the displays and the disassembly driver).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "xof/types.h"

struct xof_file;
struct xof_symbol;

// Process-wide settings, set by the option loop and then only read.
struct dump_settings {
  const char *target = nullptr;   // -b
  const char *machine = nullptr;  // -m
  std::string disasm_options;     // -M, repeated options joined with ","
  bool have_disasm_options = false;
  xof_endian endian = xof_endian_unknown;  // -EB, -EL, --endian
  std::vector<std::string> sections;      // -j
  std::vector<std::string> include_dirs;  // -I
  xof_vma start_address = ~xof_vma(0);    // all bits set: no limit
  xof_vma stop_address = ~xof_vma(0);
  xof_vma adjust_vma = 0;
  int show_raw_insn = 0;  // 1 --show-raw-insn, -1 --no-show-raw-insn
  int prefix_addresses = 0;
  int file_start_context = 0;

  bool archive_headers = false;   // -a
  bool file_headers = false;      // -f
  bool private_headers = false;   // -p
  bool section_headers = false;   // -h
  bool disassemble = false;       // -d (also -D, -S)
  bool disassemble_all = false;   // -D
  bool source = false;            // -S
  bool full_contents = false;     // -s
  bool debugging = false;         // -g (also -e)
  bool debugging_tags = false;    // -e
  bool stabs = false;             // -G
  bool syms = false;              // -t
  bool dynamic_syms = false;      // -T
  bool reloc = false;             // -r
  bool dynamic_reloc = false;     // -R
  bool demangle = false;          // -C
  bool wide = false;              // -w
  bool line_numbers = false;      // -l
  bool disassemble_zeroes = false;  // -z
};

extern dump_settings dump_opts;
// 0, or 1 once any failure was reported.
extern int dump_exit_status;

// Reports the library's current error for the file and sets the exit status.
void dump_report_xof_error(const char *file_name);
// The file walk for one command-line name.
void dump_named_file(const char *name, const char *target);
// Recognises an open file (object, then core) and dumps it.
void dump_checked_file(xof_file *file);
// Every display the options ask for, in order, for one recognised file.
void dump_file_contents(xof_file *file);
// True when no -j was given or the name is one of them.
bool dump_section_selected(const char *name);

// The file's symbols, read by dump_file_contents for the displays and the
// disassembler (freed at the end of the file).
struct dump_symbols {
  std::vector<xof_symbol *> syms;
  std::vector<xof_symbol *> dynsyms;
};
extern dump_symbols dump_current_symbols;

// Reads a section's raw contents into out; false after reporting the
// library's error.  A section larger than its file is refused as truncated
// before anything is allocated.
struct xof_section;
bool dump_read_section(xof_file *file, xof_section *section, std::vector<uint8_t> &out);

// The disassembly driver: every code section of the file.
void dump_disassemble_file(xof_file *file);
// Name of a symbol as displayed (demangled with -C), through the
// disassembler's output when info is given, else on standard output.
struct disasm_info;
void dump_print_symbol_name(xof_file *file, disasm_info *info, xof_symbol *symbol);
