// The operations of the three ELF targets, bound into their target records.
#pragma once

#include "xof/elf.h"
#include "xof/elf_edit.h"
#include "xof/elf_gc.h"
#include "xof/elf_link.h"
#include "xof/elf_out.h"
#include "xof/linker_services.h"
#include "xof/nios2_elf32.h"

// Fills the ELF slots of a target record; `nios2` selects the Nios II
// backend and relocation lookup, otherwise the generic ELF backend.
constexpr void xof_elf_bind_target(xof_target &t, bool nios2)
{
  // Both format tables are indexed by xof_format, so a format without an entry here keeps whatever
  // the record already held. The function is constexpr, which lets a target record be filled
  // during constant initialisation.
  t.check_format[xof_format_object] = xof_elf32_recognise_object;
  t.check_format[xof_format_core] = xof_elf32_recognise_core;
  t.core_file_failing_command = xof_elf32_core_failing_command;
  t.core_file_failing_signal = xof_elf32_core_failing_signal;
  t.core_file_matches_executable = xof_elf32_core_matches_executable;
  t.set_format[xof_format_object] = xof_elf_make_object_data;
  t.set_format[xof_format_core] = xof_elf_make_core_data;
  t.new_section_hook = xof_elf_new_section_hook;
  t.get_section_contents = xof_elf_get_section_contents;
  t.copy_private_file_data = xof_elf_copy_private_file_data;
  t.copy_private_section_data = xof_elf_copy_private_section_data;
  t.copy_private_symbol_data = xof_elf_copy_private_symbol_data;
  t.print_private_file_data = xof_elf_print_private_file_data;
  t.get_symtab_upper_bound = xof_elf_get_symtab_upper_bound;
  t.read_symtab = xof_elf_read_symtab;
  t.make_empty_symbol = xof_elf_make_empty_symbol;
  t.print_symbol = xof_elf_print_symbol;
  t.get_symbol_info = xof_elf_get_symbol_info;
  t.is_local_label_name = xof_elf_is_local_label_name;
  t.get_lineno = _xof_elf_get_lineno;
  t.find_nearest_line = xof_elf_find_nearest_line;
  t.get_reloc_upper_bound = xof_elf_get_reloc_upper_bound;
  t.read_relocs = xof_elf_read_relocs;
  // The `nios2` flag picks between two functions of the same signature here; each such choice
  // below has to follow the same flag.
  t.reloc_type_lookup = nios2 ? nios2_elf32_reloc_type_lookup : _xof_default_reloc_howto_for_code;
  t.set_arch_mach = xof_elf_set_arch_mach;
  t.get_relocated_section_contents = xof_generic_get_relocated_section_contents;
  t.relax_section = nios2 ? nios2_elf32_relax_section : xof_generic_relax_section;
  // The table creator, the symbol adder and the final link work on one hash table and so are
  // switched together. Pairing the generic table with the ELF adder would hand it entries of the
  // wrong kind.
  t.link_hash_table_create =
      nios2 ? xof_elf_link_hash_table_create : _xof_generic_link_hash_table_new;
  t.link_add_symbols = nios2 ? xof_elf_link_add_input : elf32_generic_link_add_symbols;
  // Without `nios2` no final link is chosen here, so the slot keeps its earlier value unless the
  // output binding below writes it.
  if (nios2)
    t.final_link = xof_elf_final_link;
  t.link_hash_table_free = _xof_link_hash_table_free;
  t.gc_sections = xof_elf_gc_sections;
  t.link_just_syms = xof_elf_link_just_syms;
  t.discard_group = xof_elf_discard_group;
  t.merge_sections = xof_elf_merge_sections;
  t.get_dynamic_symtab_upper_bound = xof_elf_get_dynamic_symtab_upper_bound;
  t.read_dynamic_symtab = xof_elf_read_dynamic_symtab;
  t.get_dynamic_reloc_upper_bound = xof_elf_get_dynamic_reloc_upper_bound;
  t.read_dynamic_relocs = xof_elf_read_dynamic_relocs;
  // Comes after the assignments above, so it wins for a slot that both write.
  xof_elf_bind_output(t);
  // elf_backend_of in fileinfo.cpp casts this pointer to xof_elf_backend after checking only the
  // flavour, so both records must have that type.
  t.backend_data = nios2 ? &nios2_elf32_backend_data : &elf32_generic_backend_data;
}
