// peekel's displays: file and section headers, symbol tables, relocations,
// section contents and raw stabs.
#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>

#include "marlkit/debug/debug.h"
#include "marlkit/peekel.h"
#include "marlkit/tool.h"
#include "support/alloc.h"
#include "xof/reloc.h"
#include "xof/xof.h"

// Prints the parts of an object file that dump_opts asks for, from headers to debugging
// information, on stdout. dump_file_contents drives it: it shifts section addresses if asked,
// prints the headers, fills dump_current_symbols and then runs the remaining displays in a fixed
// order. Relocations, line lookups and debugging output draw on those shared vectors, so the
// symbols must be read before them. The per-section displays skip sections whose names were not
// selected. A failed symbol or relocation read goes to tool_xof_fatal, while an unreadable section
// is reported and passed over.
dump_symbols dump_current_symbols;

// An empty list selects every section; otherwise the name must equal an entry exactly, without
// patterns or prefixes.
bool dump_section_selected(const char *name) {
  if (dump_opts.sections.empty()) return true;
  for (const std::string &s : dump_opts.sections)
    if (s == name) return true;
  return false;
}

// Fills out with the whole section. On false the error has been reported and out is either empty
// or holds bytes that must not be used.
bool dump_read_section(xof_file *file, xof_section *section, std::vector<uint8_t> &out) {
  out.clear();
  const bool in_memory = (section->flags & SEC_IN_MEMORY) && section->contents;
  // The size comes from the file's own headers, so it is checked before the resize below allocates
  // that much: a section claiming 0x10000 bytes in a 4096-byte file is refused here. Contents
  // already in memory need no bytes in the file and skip the check.
  if (!in_memory && uint64_t(section->raw_size) > uint64_t(xof_get_size(file))) {
    xof_set_error(xof_error_file_truncated);
    dump_report_xof_error(file->filename);
    return false;
  }
  out.resize(section->raw_size);
  if (!xof_get_section_contents(file, section, out.data(), 0, out.size())) {
    dump_report_xof_error(file->filename);
    return false;
  }
  return true;
}

namespace {

// All ones marks a bound that was not given, which leaves 0 usable as a real address.
bool address_set(xof_vma a) { return a != ~xof_vma(0); }

// Joins the names of the set bits with ", ".
struct word_list {
  // True until the first word is added and never set again, so each list of words needs a fresh
  // object.
  bool first = true;
  void add(const char *word) {
    std::printf("%s%s", first ? "" : ", ", word);
    first = false;
  }
};

// Pairs a mask with its printed word. The tables are walked from top to bottom, so their order,
// not the bit order, is the order of the output.
struct flag_name {
  uint32_t flag;
  const char *name;
};

constexpr flag_name file_flag_names[] = {
    {HAS_RELOC, "HAS_RELOC"}, {EXEC_P, "EXEC_P"},     {HAS_LINENO, "HAS_LINENO"},
    {HAS_DEBUG, "HAS_DEBUG"}, {HAS_SYMS, "HAS_SYMS"}, {HAS_LOCALS, "HAS_LOCALS"},
    {DYNAMIC, "DYNAMIC"},     {WP_TEXT, "WP_TEXT"},   {D_PAGED, "D_PAGED"},
    {XOF_IS_RELAXABLE, "XOF_IS_RELAXABLE"},           {HAS_LOAD_PAGE, "HAS_LOAD_PAGE"},
};

// The link-once kinds are absent because they form a field of several bits, which
// dump_section_header_line decodes separately.
constexpr flag_name section_flag_names[] = {
    {SEC_HAS_CONTENTS, "CONTENTS"}, {SEC_ALLOC, "ALLOC"},
    {SEC_CONSTRUCTOR, "CONSTRUCTOR"}, {SEC_LOAD, "LOAD"},
    {SEC_RELOC, "RELOC"},           {SEC_READONLY, "READONLY"},
    {SEC_CODE, "CODE"},             {SEC_DATA, "DATA"},
    {SEC_ROM, "ROM"},               {SEC_DEBUGGING, "DEBUGGING"},
    {SEC_NEVER_LOAD, "NEVER_LOAD"}, {SEC_EXCLUDE, "EXCLUDE"},
    {SEC_SORT_ENTRIES, "SORT_ENTRIES"}, {SEC_BLOCK, "BLOCK"},
    {SEC_CLINK, "CLINK"},           {SEC_SMALL_DATA, "SMALL_DATA"},
    {SEC_SHARED, "SHARED"},         {SEC_ARCH_BIT_0, "ARCH_BIT_0"},
    {SEC_THREAD_LOCAL, "THREAD_LOCAL"},
};

void dump_file_header(xof_file *file) {
  std::printf("architecture: %s, ", xof_printable_arch_mach(xof_get_arch(file), xof_get_mach(file)));
  std::printf("flags 0x%08x:\n", unsigned(file->flags));
  word_list words;
  for (const flag_name &f : file_flag_names)
    if (file->flags & f.flag) words.add(f.name);
  std::printf("\nstart address 0x");
  xof_fprintf_vma(file, stdout, file->start_address);
  std::printf("\n");
}

void dump_section_header_line(xof_file *file, xof_section *section) {
  if (!dump_section_selected(section->name)) return;
  unsigned opb = xof_octets_per_byte(file);
  // Avoids a division by zero. Sizes are shown in address units: 0x100 octets at 2 octets per unit
  // appear as 00000080.
  if (opb == 0) opb = 1;
  std::printf("%3d %-13s %08lx  ", section->index, section->name,
              (unsigned long)(section->raw_size / opb));
  xof_fprintf_vma(file, stdout, section->vma);
  std::printf("  ");
  xof_fprintf_vma(file, stdout, section->lma);
  // Only the low 32 bits of the file position are shown, so 0x100000010 appears as 00000010. The
  // alignment is stored as an exponent: 4 prints as 2**4, meaning 16.
  std::printf("  %08lx  2**%u", (unsigned long)(uint64_t(section->filepos) & 0xffffffffu),
              unsigned(section->alignment_power));
  // Without wide output the flags go on a second line, indented 16 + 2 = 18 columns. That is where
  // the size starts: 3 for the index, 13 for the name and a space after each.
  if (!dump_opts.wide) std::printf("\n                ");
  std::printf("  ");
  word_list words;
  for (const flag_name &f : section_flag_names)
    if (section->flags & f.flag) words.add(f.name);
  if (section->flags & SEC_LINK_ONCE) {
    // The masked value is one of several alternatives, so it is compared as a whole rather than
    // tested bit by bit. A value outside the three cases prints as LINK_ONCE_SAME_CONTENTS.
    switch (section->flags & SEC_LINK_DUPLICATES) {
      case SEC_LINK_ONCE_DISCARD: words.add("LINK_ONCE_DISCARD"); break;
      case SEC_LINK_ONCE_ONE_ONLY: words.add("LINK_ONCE_ONE_ONLY"); break;
      case SEC_LINK_ONCE_SAME_SIZE: words.add("LINK_ONCE_SAME_SIZE"); break;
      default: words.add("LINK_ONCE_SAME_CONTENTS"); break;
    }
    if (section->comdat)
      std::printf(" (COMDAT %s %ld)", section->comdat->name, section->comdat->symbol);
  }
  std::printf("\n");
}

void dump_section_headers(xof_file *file) {
  std::printf("Sections:\n");
  std::printf("Idx Name          Size      VMA       LMA       File off  Algn");
  if (dump_opts.wide) std::printf("  Flags");
  if (file->flags & HAS_LOAD_PAGE) std::printf("  Pg");
  std::printf("\n");
  for (xof_section *s = file->sections; s; s = s->next) dump_section_header_line(file, s);
}

// Leaves out empty when the file has no symbols; otherwise its size is the number of symbols read.
void dump_read_symbols(xof_file *file, std::vector<xof_symbol *> &out) {
  out.clear();
  if (!(file->flags & HAS_SYMS)) return;
  long storage = file->target->get_symtab_upper_bound(file);
  if (storage < 0) tool_xof_fatal(file->filename);
  if (storage == 0) return;
  // The bound counts bytes of a pointer array with its terminating NULL.
  out.resize(size_t(storage) / sizeof(xof_symbol *) + 1);
  long count = file->target->read_symtab(file, out.data());
  if (count < 0) tool_xof_fatal(file->filename);
  // Cuts off the unused slots. With 8-byte pointers, a bound of 32 gives 5 slots and the count is
  // held to 4 at most.
  out.resize(std::min(size_t(count), out.size() - 1));
}

void dump_read_dynamic_symbols(xof_file *file, std::vector<xof_symbol *> &out) {
  out.clear();
  long storage = file->target->get_dynamic_symtab_upper_bound(file);
  if (storage < 0) {
    // A negative bound from a file that is not dynamic is an ordinary case: it is reported, out
    // stays empty and the other displays go on. In a dynamic file the same result is fatal.
    if (!(file->flags & DYNAMIC)) {
      tool_error("%s: not a dynamic object", file->filename);
      return;
    }
    tool_xof_fatal(file->filename);
  }
  if (storage == 0) return;
  out.resize(size_t(storage) / sizeof(xof_symbol *) + 1);
  long count = file->target->read_dynamic_symtab(file, out.data());
  if (count < 0) tool_xof_fatal(file->filename);
  out.resize(std::min(size_t(count), out.size() - 1));
}

void dump_symbol_table(const std::vector<xof_symbol *> &syms, bool dynamic) {
  std::printf(dynamic ? "DYNAMIC SYMBOL TABLE:\n" : "SYMBOL TABLE:\n");
  if (syms.empty()) std::printf("no symbols\n");
  for (size_t i = 0; i < syms.size(); ++i) {
    xof_symbol *sym = syms[i];
    if (!sym) {
      std::printf("no information for the %ld'th symbol", long(i));
    } else if (!sym->the_file) {
      std::printf("could not determine the type of the %ld'th symbol", long(i));
    } else {
      xof_file *owner = sym->the_file;
      const char *name = sym->name;
      char *shown = nullptr;
      // The target's printer takes the name from the symbol, so the demangled text is put there
      // for the length of the call.
      if (dump_opts.demangle && name && *name) {
        shown = tool_demangle(owner, name);
        sym->name = shown;
      }
      owner->target->print_symbol(owner, stdout, sym, xof_print_symbol_all);
      if (shown) {
        // The original name must be back before the copy is freed, since later displays use the
        // same symbol objects.
        sym->name = name;
        std::free(shown);
      }
    }
    std::printf("\n");
  }
  std::printf("\n\n");
}

// The heading's padding after OFFSET: as wide as an address, less 7.
int reloc_heading_width(xof_file *file) {
  // Measured once, on the first call, and kept for the rest of the run.
  static int width = -1;
  if (width < 0) {
    char buf[64];
    xof_sprintf_vma(file, buf, ~xof_vma(0));
    width = int(std::strlen(buf)) - 7;
  }
  return width;
}

void dump_reloc_set(xof_file *file, xof_section *section, xof_reloc **relocs, long count) {
  // The padding puts TYPE over the second column. With 16-digit addresses the width is 9, and 6 +
  // 1 + 9 + 1 = 17 columns match the address and its space. The 12 does the same for VALUE: 4 + 1
  // + 12 + 1 = 18, the width of the type column with its two spaces.
  std::printf("OFFSET %*s TYPE %*s VALUE \n", reloc_heading_width(file), "", 12, "");
  // These hold the last function, file and line printed, so neighbouring relocations from one
  // source line share a heading.
  std::string last_function, last_file;
  unsigned last_line = 0;
  for (long i = 0; i < count && relocs[i]; ++i) {
    xof_reloc *q = relocs[i];
    if (address_set(dump_opts.start_address) && q->address < dump_opts.start_address) continue;
    // The stop address is inclusive here: with a stop of 0x20, a relocation at 0x20 is shown and
    // one at 0x21 is not. dump_section_contents ends just before it instead.
    if (address_set(dump_opts.stop_address) && q->address > dump_opts.stop_address) continue;

    // Dynamic relocations come without a section, so they get no source lines.
    if (dump_opts.line_numbers && section) {
      const char *filename = nullptr, *function = nullptr;
      unsigned line = 0;
      // An emptied vector keeps the previous file's pointers behind data().
      std::vector<xof_symbol *> &syms = dump_current_symbols.syms;
      if (file->target->find_nearest_line(file, section, syms.empty() ? nullptr : syms.data(),
                                          q->address, &filename, &function, &line)) {
        if (function && *function && last_function != function) {
          std::printf("%s():\n", function);
          last_function = function;
        }
        if (line > 0 && (line != last_line ||
                         (filename && !last_file.empty() && last_file != filename))) {
          std::printf("%s:%u\n", filename ? filename : "???", line);
          last_line = line;
          if (filename) last_file = filename;
        }
      }
    }

    xof_symbol *sym = q->sym_ptr_ptr ? *q->sym_ptr_ptr : nullptr;
    // A relocation of a kind the target does not know has no howto.
    const char *howto_name = q->howto ? q->howto->name : "*unknown*";
    xof_fprintf_vma(file, stdout, q->address);
    if (sym && sym->name) {
      // A null name here implies that a howto exists, because a missing one was given a text
      // above; reading its type number is therefore valid.
      if (howto_name)
        std::printf(" %-16s  ", howto_name);
      else
        std::printf(" %-16d  ", int(q->howto->type));
      dump_print_symbol_name(file, nullptr, sym);
    } else {
      // A relocation without a named symbol is shown by its section in brackets, such as [.text].
      const char *section_name = sym && sym->section ? sym->section->name : "*unknown*";
      std::printf(" %-16s  [%s]", howto_name ? howto_name : "*unknown*", section_name);
    }
    // A zero addend prints nothing. A negative one appears as its wrapped unsigned value, so -4
    // ends in fc.
    if (q->addend) {
      std::printf("+0x");
      xof_fprintf_vma(file, stdout, xof_vma(q->addend));
    }
    std::printf("\n");
  }
}

void dump_section_relocs(xof_file *file, xof_section *section) {
  // These sections print nothing at all, whereas one that is flagged as having relocations but
  // yields none gets a heading with (none).
  if ((section->flags & SEC_IS_COMMON) || xof_is_abs_section(section) ||
      xof_is_und_section(section) || !dump_section_selected(section->name) ||
      !(section->flags & SEC_RELOC))
    return;
  long size = xof_get_reloc_upper_bound(file, section);
  if (size < 0) tool_xof_fatal(file->filename);
  std::printf("RELOCATION RECORDS FOR [%s]:", section->name);
  if (size == 0) {
    std::printf(" (none)\n\n");
    return;
  }
  // The bound is in bytes. The extra slot starts out null and the count is later capped one below
  // the size, so the loop in dump_reloc_set stays inside the vector.
  std::vector<xof_reloc *> relocs(size_t(size) / sizeof(xof_reloc *) + 1);
  long count = xof_read_relocs(file, section, relocs.data(), dump_current_symbols.syms.data());
  if (count < 0) tool_xof_fatal(file->filename);
  if (count == 0) {
    std::printf(" (none)\n\n");
    return;
  }
  count = std::min<long>(count, long(relocs.size()) - 1);
  std::printf("\n");
  dump_reloc_set(file, section, relocs.data(), count);
  std::printf("\n\n");
}

// These records belong to the file as a whole, so the section selection does not apply. They are
// read against the dynamic symbols, not the ordinary ones.
void dump_dynamic_relocs(xof_file *file) {
  long size = file->target->get_dynamic_reloc_upper_bound(file);
  if (size < 0) tool_xof_fatal(file->filename);
  std::printf("DYNAMIC RELOCATION RECORDS");
  if (size == 0) {
    std::printf(" (none)\n\n");
    return;
  }
  std::vector<xof_reloc *> relocs(size_t(size) / sizeof(xof_reloc *) + 1);
  long count = file->target->read_dynamic_relocs(file, relocs.data(),
                                                 dump_current_symbols.dynsyms.data());
  if (count < 0) tool_xof_fatal(file->filename);
  if (count == 0) {
    std::printf(" (none)\n\n");
    return;
  }
  count = std::min<long>(count, long(relocs.size()) - 1);
  std::printf("\n");
  dump_reloc_set(file, nullptr, relocs.data(), count);
  std::printf("\n\n");
}

// Digits of an address without leading zeros (at least one).
size_t significant_digits(xof_file *file, xof_vma address) {
  char buf[64];
  xof_sprintf_vma(file, buf, address);
  // The last digit is never skipped: 00001a40 gives 4 and 00000000 gives 1.
  size_t n = 0;
  while (buf[n] == '0' && buf[n + 1] != '\0') ++n;
  return std::strlen(buf) - n;
}

void dump_section_contents(xof_file *file, xof_section *section) {
  if (!dump_section_selected(section->name) || !(section->flags & SEC_HAS_CONTENTS) ||
      section->raw_size == 0)
    return;
  unsigned opb = xof_octets_per_byte(file);
  if (opb == 0) opb = 1;
  const uint32_t size = section->raw_size;
  std::printf("Contents of section %s:\n", section->name);
  std::vector<uint8_t> data;
  if (!dump_read_section(file, section, data)) return;
  const xof_vma vma = section->vma;
  // Both limits count address units from the start of the section, not octets, and stop is
  // exclusive.
  uint32_t start = 0, stop = size / opb;
  if (address_set(dump_opts.start_address) && dump_opts.start_address >= vma)
    start = dump_opts.start_address - vma;
  // For a section at 0x1000 with 0x40 units, a stop of 0x1018 gives 0x18, 0x9000 is cut to 0x40,
  // and anything below 0x1000 gives 0, which leaves only the heading.
  if (address_set(dump_opts.stop_address))
    stop = dump_opts.stop_address < vma
               ? 0 : std::min<uint64_t>(dump_opts.stop_address - vma, size / opb);

  // One width serves all lines, taken from the first and last address shown. A section at 0 with
  // 0x12345 units ends at 0x12344 and so needs 5 digits; the minimum is 4.
  size_t width = std::max<size_t>(significant_digits(file, start + vma),
                                  stop ? significant_digits(file, stop + vma - 1) : 1);
  width = std::max<size_t>(width, 4);
  const uint32_t per_line = 16 / opb;
  // The 64-bit offset cannot wrap: with a stop near 0xffffffff, a 32-bit one would pass zero and
  // never end the loop.
  for (uint64_t offset = start; offset < stop; offset += per_line) {
    char buf[64];
    xof_sprintf_vma(file, buf, xof_vma(offset + vma));
    size_t len = std::strlen(buf);
    // Drops leading digits beyond the common width: 00001a40 at width 4 prints 1a40.
    std::printf(" %s ", buf + (len > width ? len - width : 0));
    const uint64_t first = offset * opb, end_of_data = uint64_t(stop) * opb;
    // Runs over all 16 positions even on a short last line, so that blanks keep the text column
    // aligned.
    for (uint64_t j = first; j < first + 16; ++j) {
      if (j < end_of_data)
        std::printf("%02x", unsigned(data[j]));
      else
        std::printf("  ");
      // Groups follow the octet's offset in the section, not its place on the line: starting at
      // offset 2, they hold 2, 4, 4, 4 and 2 octets.
      if ((j & 3) == 3) std::printf(" ");
    }
    std::printf(" ");
    // Printable ASCII, 0x20 to 0x7e, is shown as it is whatever the locale; other octets become
    // dots.
    for (uint64_t j = first; j < first + 16; ++j) {
      if (j >= end_of_data)
        std::printf(" ");
      else
        std::printf("%c", data[j] >= 0x20 && data[j] < 0x7f ? data[j] : '.');
    }
    std::printf("\n");
  }
}

}  // namespace

// Defined with the stabs display.
void dump_stabs(xof_file *file);


void dump_file_contents(xof_file *file) {
  // Changes the section objects themselves and must come first. Start and stop addresses for
  // section contents are then compared with shifted values: after adding 0x1000, a section at
  // 0x400 begins at 0x1400. The file's start address is not shifted.
  if (dump_opts.adjust_vma)
    for (xof_section *s = file->sections; s; s = s->next) {
      s->vma += dump_opts.adjust_vma;
      s->lma += dump_opts.adjust_vma;
    }
  // Tags output leaves out this heading and the blank line below.
  if (!dump_opts.debugging_tags)
    std::printf("\n%s:     file format %s\n", file->filename, file->target->target_name);
  if (dump_opts.archive_headers) tool_print_member_line(stdout, file, true);
  if (dump_opts.file_headers) dump_file_header(file);
  if (dump_opts.private_headers) file->target->print_private_file_data(file, stdout);
  if (!dump_opts.debugging_tags) std::printf("\n");
  if (dump_opts.section_headers) dump_section_headers(file);

  // Both vectors are emptied even if nothing is read below, so no display counts symbols of the
  // previous file.
  dump_current_symbols.syms.clear();
  dump_current_symbols.dynsyms.clear();
  // Relocations, disassembly and debugging need the symbols even when the table itself is not
  // displayed.
  if (dump_opts.syms || dump_opts.reloc || dump_opts.disassemble || dump_opts.debugging)
    dump_read_symbols(file, dump_current_symbols.syms);
  if (dump_opts.dynamic_syms || dump_opts.dynamic_reloc)
    dump_read_dynamic_symbols(file, dump_current_symbols.dynsyms);
  if (dump_opts.syms) dump_symbol_table(dump_current_symbols.syms, false);
  if (dump_opts.dynamic_syms) dump_symbol_table(dump_current_symbols.dynsyms, true);
  if (dump_opts.stabs) dump_stabs(file);
  // No separate list is printed when disassembly is also requested, so -r together with -d prints
  // none here.
  if (dump_opts.reloc && !dump_opts.disassemble)
    for (xof_section *s = file->sections; s; s = s->next) dump_section_relocs(file, s);
  if (dump_opts.dynamic_reloc && !dump_opts.disassemble) dump_dynamic_relocs(file);
  if (dump_opts.full_contents)
    for (xof_section *s = file->sections; s; s = s->next) dump_section_contents(file, s);
  if (dump_opts.disassemble) dump_disassemble_file(file);
  if (dump_opts.debugging) {
    std::vector<xof_symbol *> &syms = dump_current_symbols.syms;
    // A null handle skips the display and leaves the exit status alone.
    if (debug_handle *h = read_debugging_info(file, syms.data(), long(syms.size()))) {
      if (!print_debugging_info(stdout, h, file, syms.data(), tool_demangle,
                                dump_opts.debugging_tags)) {
        tool_error("%s: printing debugging information failed", file->filename);
        // The failure only marks the final exit status; the handle is still freed and later files
        // can be displayed.
        dump_exit_status = 1;
      }
      debug_free(h);
    }
  }
  // The vectors point at this file's symbols, so they are emptied before control returns to the
  // caller.
  dump_current_symbols.syms.clear();
  dump_current_symbols.dynsyms.clear();
}
