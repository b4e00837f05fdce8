// Building target records: the stub record that every target starts from,
// and the accessor sets of the two byte orders.
#pragma once

#include "xof/archive.h"
#include "xof/byteorder.h"
#include "xof/link_generic.h"
#include "xof/linker_services.h"
#include "xof/reloc.h"
#include "xof/xof.h"

// The byte-order accessors of one order, for the data or the header words.
constexpr void xof_set_data_accessors(xof_target &t, bool big_endian) {
  // All nine slots switch together, so what a put slot stores reads back through the matching get
  // slot. The bytes 12 34 read as 0x1234 in big-endian order and as 0x3412 in little-endian order.
  if (big_endian) {
    t.get_64 = xof_getb64, t.get_signed_64 = xof_getb_signed_64, t.put_64 = xof_putb64;
    t.get_32 = xof_getb32, t.get_signed_32 = xof_getb_signed_32, t.put_32 = xof_putb32;
    t.get_16 = xof_getb16, t.get_signed_16 = xof_getb_signed_16, t.put_16 = xof_putb16;
  } else {
    t.get_64 = xof_getl64, t.get_signed_64 = xof_getl_signed_64, t.put_64 = xof_putl64;
    t.get_32 = xof_getl32, t.get_signed_32 = xof_getl_signed_32, t.put_32 = xof_putl32;
    t.get_16 = xof_getl16, t.get_signed_16 = xof_getl_signed_16, t.put_16 = xof_putl16;
  }
}
// Separate from the data accessors because a record keeps the two orders apart: a format may read
// its headers in one order and its contents in the other.
constexpr void xof_set_header_accessors(xof_target &t, bool big_endian) {
  if (big_endian) {
    t.header_get_64 = xof_getb64, t.header_get_signed_64 = xof_getb_signed_64;
    t.header_put_64 = xof_putb64;
    t.header_get_32 = xof_getb32, t.header_get_signed_32 = xof_getb_signed_32;
    t.header_put_32 = xof_putb32;
    t.header_get_16 = xof_getb16, t.header_get_signed_16 = xof_getb_signed_16;
    t.header_put_16 = xof_putb16;
  } else {
    t.header_get_64 = xof_getl64, t.header_get_signed_64 = xof_getl_signed_64;
    t.header_put_64 = xof_putl64;
    t.header_get_32 = xof_getl32, t.header_get_signed_32 = xof_getl_signed_32;
    t.header_put_32 = xof_putl32;
    t.header_get_16 = xof_getl16, t.header_get_signed_16 = xof_getl_signed_16;
    t.header_put_16 = xof_putl16;
  }
}

// A record whose every operation is the "invalid operation" stub of its
// result type, except what every target shares: the recognisers answer
// "no match", close_and_cleanup, free_cached_info, merge_private_file_data
// and set_private_flags succeed, the windowed reader is the not-configured
// one, and the generic symbol operations, relocated-contents reader,
// link-table free and section split (none) are bound.  A format fills the
// rest of its slots over this.
constexpr xof_target xof_stub_target(const char *name, xof_flavour flavour, xof_endian order,
                                     uint32_t file_flags, uint32_t section_flags,
                                     char pad_char, uint16_t max_namelen) {
  // Every slot starts out null. A slot added to xof_target therefore needs a stub line below, or a
  // target that does not bind it would be called through a null pointer.
  xof_target t{};
  t.target_name = name;
  t.flavour = flavour;
  t.byte_order = order;
  // Headers follow the data order by default. A format that differs must change this field and
  // also call xof_set_header_accessors again, since the accessors are plain function pointers that
  // do not look at the field.
  t.header_byte_order = order;
  t.supported_file_flags = file_flags;
  t.supported_section_flags = section_flags;
  t.leading_char = 0;
  t.archive_pad_char = pad_char;
  t.archive_max_namelen = max_namelen;
  // Unknown byte order uses the big-endian accessors.
  xof_set_data_accessors(t, order != xof_endian_little);
  xof_set_header_accessors(t, order != xof_endian_little);

  // The simple targets replace the xof_format_object entries themselves, so the other indexes need
  // a callable answer from here.
  for (unsigned f = 0; f < xof_format_count; f++) {
    t.check_format[f] = _xof_dummy_target;
    t.set_format[f] = xof_false;
    t.write_file_contents[f] = xof_false;
  }
  // Having nothing to release counts as success; xof_false here would make closing report an error
  // for a target without private state.
  t.close_and_cleanup = xof_true;
  t.free_cached_info = xof_true;
  // Fails until a format binds it. xof_simple_target replaces it with xof_true because its formats
  // need no per-section setup by default.
  t.new_section_hook = xof_false;
  t.get_section_contents = xof_false;
  t.get_section_contents_in_window = _xof_generic_get_section_contents_in_window;
  t.copy_private_file_data = xof_false;
  t.merge_private_file_data = xof_true;
  t.copy_private_section_data = xof_false;
  t.copy_private_symbol_data = xof_false;
  t.set_private_flags = xof_true;
  t.print_private_file_data = xof_false;
  t.core_file_failing_command = _xof_nocore_failing_command;
  t.core_file_failing_signal = _xof_nocore_failing_signal;
  t.core_file_matches_executable = _xof_nocore_matches_executable;
  t.read_archive_index = xof_false;
  t.read_extended_name_table = xof_false;
  t.build_extended_name_table = xof_false;
  // The slot returns nothing, so this stub can neither report failure nor set an error; the header
  // passed to it is left as it was.
  t.truncate_member_name = xof_void;
  t.write_archive_index = xof_false;
  t.read_archive_header = xof_null_pointer;
  t.open_next_archived_file = xof_null_pointer;
  t.get_elt_at_index = xof_null_pointer;
  t.stat_arch_elt = xof_minus_one;
  t.update_archive_index_timestamp = xof_false;
  // A negative size is the error answer, distinct from 0, which means no symbols. The generic
  // compact reader below turns it into xof_error_no_symbols.
  t.get_symtab_upper_bound = xof_minus_one;
  t.read_symtab = xof_minus_one;
  t.make_empty_symbol = _xof_generic_make_empty_symbol;
  t.print_symbol = xof_void;
  t.get_symbol_info = _xof_generic_get_symbol_info;
  t.is_local_label_name = xof_generic_is_local_label_name;
  t.get_lineno = xof_null_pointer;
  t.find_nearest_line = xof_false;
  t.make_debug_symbol = xof_null_pointer;
  // Works for any format that binds the symbol-table slots, because it calls back through the
  // file's own target for the size and the symbols. With the stubs above it returns -1.
  t.read_symbols_compact = _xof_generic_read_symbols_compact;
  t.compact_symbol_to_symbol = _xof_generic_compact_symbol_to_symbol;
  t.get_reloc_upper_bound = xof_minus_one;
  t.read_relocs = xof_minus_one;
  t.reloc_type_lookup = xof_null_pointer;
  t.set_arch_mach = xof_false;
  t.set_section_contents = xof_false;
  t.sizeof_headers = xof_minus_one;
  t.get_relocated_section_contents = xof_generic_get_relocated_section_contents;
  t.relax_section = xof_false;
  t.link_hash_table_create = xof_null_pointer;
  t.link_hash_table_free = _xof_link_hash_table_free;
  t.link_add_symbols = xof_false;
  t.link_just_syms = xof_void;
  t.final_link = xof_false;
  t.link_split_section = _xof_generic_link_split_section;
  t.gc_sections = xof_false;
  t.merge_sections = xof_false;
  t.discard_group = xof_generic_discard_group;
  // The dynamic slots fail separately from the ordinary ones, so a format can offer a normal
  // symbol table and still refuse requests for a dynamic one.
  t.get_dynamic_symtab_upper_bound = xof_minus_one;
  t.read_dynamic_symtab = xof_minus_one;
  t.get_dynamic_reloc_upper_bound = xof_minus_one;
  t.read_dynamic_relocs = xof_minus_one;
  // Null means that no twin in the other byte order is recorded; the generic ELF pair set each
  // other here.
  t.alternative_target = nullptr;
  t.backend_data = nullptr;
  return t;
}

// The slots the five simple formats share.
constexpr xof_target xof_simple_target(const char *name, xof_flavour flavour,
                                       uint32_t file_flags, uint32_t section_flags) {
  // The unknown byte order selects the big-endian accessors in xof_stub_target. The last two
  // arguments are the archive pad character and the longest member name.
  xof_target t = xof_stub_target(name, flavour, xof_endian_unknown, file_flags, section_flags,
                                 ' ', 16);
  t.new_section_hook = xof_true;
  // No private data.
  t.copy_private_file_data = xof_true;
  // With nothing private to carry over, copying has succeeded by doing nothing; the stub's
  // xof_false would make a copy between such files look failed.
  t.copy_private_section_data = xof_true;
  t.copy_private_symbol_data = xof_true;
  t.print_private_file_data = xof_true;
  // These formats reserve no header space ahead of the sections, so the answer is 0 rather than
  // the stub's -1.
  t.sizeof_headers = xof_zero;
  // Zero says that a section has no relocations, which lets a caller go on with an empty list. The
  // stub's -1 would be an error; tekhex goes back to it.
  t.get_reloc_upper_bound = xof_zero_long;
  t.read_relocs = xof_zero_long;
  // The generic link operations.
  t.relax_section = xof_generic_relax_section;
  t.link_hash_table_create = _xof_generic_link_hash_table_new;
  t.link_add_symbols = _xof_generic_link_add_symbols;
  t.link_just_syms = _xof_generic_link_just_syms;
  t.final_link = _xof_generic_final_link;
  t.gc_sections = xof_generic_gc_sections;
  t.merge_sections = xof_generic_merge_sections;
  // Runs after the stubs are in place, so its bindings replace them. A format that wants different
  // archive behaviour must assign its slots after xof_simple_target returns, as the binary target
  // does.
  xof_archive_bind_generic(t);
  return t;
}
