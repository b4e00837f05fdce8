// The records of the simple formats: S-records, S-records with symbols,
// Tektronix extended hex, raw binary images and Intel hex.  The format
// operations are bound as each format lands; until then its slots are the
// stubs of xof_simple_target.
#include "xof/target_internal.h"

constinit const xof_target xof_srec_vec =
    xof_simple_target("srec", xof_flavour_srec, 0x1bf, 0x2e7);

constinit const xof_target xof_symbolsrec_vec =
    xof_simple_target("symbolsrec", xof_flavour_srec, 0x1bf, 0x2e7);

constinit const xof_target xof_tekhex_vec = [] {
  xof_target t = xof_simple_target("tekhex", xof_flavour_tekhex, 0x1bf, 0x2e7);
  t.make_empty_symbol = xof_null_pointer;  // tekhex has a symbol record of its own
  t.get_reloc_upper_bound = xof_minus_one;
  t.read_relocs = xof_minus_one;
  t.set_arch_mach = xof_default_set_arch_mach;
  return t;
}();

constinit const xof_target xof_binary_vec = [] {
  xof_target t = xof_simple_target("binary", xof_flavour_unknown, 0x2, 0x2f3);
  t.set_arch_mach = xof_default_set_arch_mach;
  // Archives of raw images are not written.
  t.set_format[xof_format_archive] = xof_false;
  t.write_file_contents[xof_format_archive] = xof_false;
  return t;
}();

constinit const xof_target xof_ihex_vec = [] {
  xof_target t = xof_simple_target("ihex", xof_flavour_ihex, 0, 0x203);
  // No symbols at all.
  t.get_symtab_upper_bound = xof_zero_long;
  t.read_symtab = xof_zero_long;
  t.print_symbol = xof_void;
  t.get_symbol_info = xof_void;
  t.is_local_label_name = xof_false;
  t.read_symbols_compact = xof_minus_one;
  t.compact_symbol_to_symbol = xof_null_pointer;
  return t;
}();
