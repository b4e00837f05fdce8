// The records of the simple formats: S-records, S-records with symbols,
// Tektronix extended hex, raw binary images and Intel hex.
#include "xof/simple_internal.h"
#include "xof/target_internal.h"

namespace {

// Both S-record variants share their private data, reader and symbol slots; the flag changes only
// how a file is recognised and how it is written.
constexpr xof_target srec_target(const char *name, bool symbols) {
  xof_target t = xof_simple_target(name, xof_flavour_srec, 0x1bf, 0x2e7);
  t.check_format[xof_format_object] = symbols ? symbolsrec_recognise : srec_recognise;
  t.set_format[xof_format_object] = srec_new_private_data;
  t.write_file_contents[xof_format_object] = symbols ? symbolsrec_write_file : srec_write_file;
  t.get_section_contents = srec_read_contents;
  t.get_symtab_upper_bound = srec_symbol_array_size;
  t.read_symtab = srec_read_symbols;
  t.print_symbol = srec_show_symbol;
  t.get_symbol_info = srec_symbol_info;
  t.set_arch_mach = srec_set_architecture;
  t.set_section_contents = srec_add_contents;
  return t;
}

}  // namespace

// constinit forces the record to be built at compile time, so it is complete before any run-time
// initialiser can use it.
constinit const xof_target xof_srec_vec = srec_target("srec", false);

constinit const xof_target xof_symbolsrec_vec = srec_target("symbolsrec", true);

constinit const xof_target xof_tekhex_vec = [] {
  xof_target t = xof_simple_target("tekhex", xof_flavour_tekhex, 0x1bf, 0x2e7);
  t.check_format[xof_format_object] = tekhex_recognise;
  t.set_format[xof_format_object] = tekhex_new_private_data;
  t.write_file_contents[xof_format_object] = tekhex_write_object_contents;
  t.get_section_contents = tekhex_read_contents;
  t.get_symtab_upper_bound = tekhex_symbol_array_size;
  t.read_symtab = tekhex_read_symbols;
  // Replaces the generic maker, so symbols created for a tekhex file come from the format's own
  // allocator.
  t.make_empty_symbol = tekhex_new_symbol;
  t.print_symbol = tekhex_show_symbol;
  t.get_symbol_info = _xof_generic_get_symbol_info;
  // Undoes the zero answers of xof_simple_target: asking a tekhex file for relocations is an
  // invalid operation, not an empty list.
  t.get_reloc_upper_bound = xof_minus_one;
  t.read_relocs = xof_minus_one;
  t.set_arch_mach = xof_default_set_arch_mach;
  t.set_section_contents = tekhex_add_contents;
  return t;
}();

// A raw image needs no private data and no final write step, so both object slots below simply
// succeed; section data goes through binary_add_contents.
constinit const xof_target xof_binary_vec = [] {
  xof_target t = xof_simple_target("binary", xof_flavour_unknown, 0x2, 0x2f3);
  t.check_format[xof_format_object] = binary_recognise;
  t.set_format[xof_format_object] = xof_true;
  t.write_file_contents[xof_format_object] = xof_true;
  t.get_section_contents = binary_read_contents;
  t.get_symtab_upper_bound = binary_symbol_array_size;
  t.read_symtab = binary_read_symbols;
  t.get_symbol_info = _xof_generic_get_symbol_info;
  t.set_arch_mach = xof_default_set_arch_mach;
  t.set_section_contents = binary_add_contents;
  // Archives of raw images are not written.
  t.set_format[xof_format_archive] = xof_false;
  // Must follow xof_simple_target, whose archive binding would otherwise replace these two
  // refusals.
  t.write_file_contents[xof_format_archive] = xof_false;
  return t;
}();

// Supports no file flags and no symbols. The symbol slots are overridden one by one because the
// shared record binds generic versions of several of them.
constinit const xof_target xof_ihex_vec = [] {
  xof_target t = xof_simple_target("ihex", xof_flavour_ihex, 0, 0x203);
  t.check_format[xof_format_object] = ihex_recognise;
  t.set_format[xof_format_object] = ihex_new_private_data;
  t.write_file_contents[xof_format_object] = ihex_write_file;
  t.get_section_contents = ihex_read_contents;
  t.set_arch_mach = ihex_set_architecture;
  t.set_section_contents = ihex_add_contents;
  // No symbols at all.
  t.get_symtab_upper_bound = xof_zero_long;
  t.read_symtab = xof_zero_long;
  t.print_symbol = xof_void;
  // Leaves the caller's info record unwritten, so nothing in it may be relied on after the call.
  t.get_symbol_info = xof_void;
  t.is_local_label_name = xof_false;
  // The generic reader would return 0 here, because the size slot answers 0. This stub makes
  // compact reading an error instead, while read_symtab still reports an empty table.
  t.read_symbols_compact = xof_minus_one;
  t.compact_symbol_to_symbol = xof_null_pointer;
  return t;
}();
