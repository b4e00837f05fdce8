// Writing ELF files: section headers made from sections, section numbering
// with .shstrtab, .symtab, .symtab_shndx and .strtab, file positions and
// program headers, the symbol table, relocation sections and the final write
// on xof_close.
//
// A client writes an ELF file through the library's public calls only:
//   xof_openw(name, "elf32-littlenios2") ; xof_set_format(f, xof_format_object)
//   the target's set_arch_mach slot, xof_set_file_flags (EXEC_P for an
//   executable, D_PAGED for demand paging),
//   xof_make_section + xof_set_section_flags / xof_set_section_size, vma/lma
//   and alignment_power fields, xof_set_reloc, xof_set_symtab,
//   xof_set_section_contents (the first call lays the file out: no section
//   can be added afterwards), and xof_close, which writes the rest.
#pragma once

#include <cstdint>

#include "xof/elf.h"

struct xof_string_table;
struct xof_link_info;

// Types of the backend hooks that only output calls.
using xof_elf_write_hook = void (*)(xof_file *, xof_link_info *);
using xof_elf_final_write_hook = void (*)(xof_file *, bool linker);
using xof_elf_section_processing_hook = bool (*)(xof_file *, elf_internal_section_header *);
using xof_elf_section_index_hook = bool (*)(xof_file *, const xof_section *, int *);
using xof_elf_symbol_is_global_hook = bool (*)(xof_file *, xof_symbol *);
using xof_elf_name_local_section_symbols_hook = bool (*)(xof_file *);
using xof_elf_get_symbol_type_hook = int (*)(elf_internal_symbol *, int type);
using xof_elf_additional_program_headers_hook = int (*)(xof_file *);
using xof_elf_modify_segment_map_hook = bool (*)(xof_file *);

// The whole write, from xof_close (object and core formats).
bool xof_elf_write_object(xof_file *file);
bool xof_elf_write_core(xof_file *file);
// Layout, once per output; `info` is NULL except in a final link.
bool xof_elf_compute_section_file_positions(xof_file *file, xof_link_info *info);
bool xof_elf_prep_headers(xof_file *file);
void xof_elf_fake_sections(xof_file *file, xof_section *section, void *failed);
bool xof_elf_init_reloc_header(xof_file *file, elf_internal_section_header *header,
                               xof_section *section, bool use_rela);
bool xof_elf_assign_section_numbers(xof_file *file);
void xof_elf_set_group_contents(xof_file *file, xof_section *section, void *failed);
// ELF index of a section in the output: its number, SHN_ABS, SHN_COMMON, 0
// for undefined; -1 with xof_error_nonrepresentable_section.
int xof_elf_output_section_index(xof_file *file, const xof_section *section);
void xof_elf_assign_reloc_positions(xof_file *file);

// File positions and program headers.
bool xof_elf_assign_positions_except_relocs(xof_file *file, xof_link_info *info);
bool xof_elf_assign_segment_positions(xof_file *file, xof_link_info *info);
bool xof_elf_map_sections_to_segments(xof_file *file);
xof_elf_segment_map *xof_elf_make_segment(xof_file *file, xof_section **sections, unsigned from,
                                          unsigned to, bool with_headers);
bool xof_elf_sort_sections_less(const xof_section *a, const xof_section *b);
// Bytes of program headers the output will need; cached once asked.
uint32_t xof_elf_get_program_header_size(xof_file *file);
int64_t xof_elf_assign_file_position(elf_internal_section_header *header, int64_t offset,
                                     bool align);
uint64_t xof_elf_page_bias(uint64_t address, uint64_t offset, uint64_t modulus);
// False, with a message naming the file and the section, when a loadable
// segment of the map would load other bytes than a section of it holds (or
// other than zeros into a zero-initialised one); header_bytes lead the file.
bool xof_elf_check_loaded_bytes(xof_file *file, const elf_internal_program_header *phdrs,
                                uint32_t header_bytes);

// Symbols.
bool xof_elf_write_symbols(xof_file *file, xof_string_table **names, bool relocatable);
bool xof_elf_map_symbols(xof_file *file);
bool xof_elf_symbol_is_global(xof_file *file, xof_symbol *symbol);
xof_string_table *xof_elf_string_table_init(uint32_t expected_strings);
// Index in the written symbol table; -1 with a report and
// xof_error_no_symbols for a symbol that was not written.
int xof_elf_symbol_index(xof_file *file, xof_symbol **slot);

// Relocation sections.
void xof_elf32_write_relocs(xof_file *file, xof_section *section, bool *failed);

// Target slots.
bool xof_elf_set_section_contents(xof_file *file, xof_section *section, const void *data,
                                  xof_file_ptr offset, size_t count);
int xof_elf_sizeof_headers(xof_file *file, bool relocatable);
bool xof_elf_close_and_cleanup(xof_file *file);

// Binds the output slots of an ELF target record.
constexpr void xof_elf_bind_output(xof_target &t)
{
  t.write_file_contents[xof_format_object] = xof_elf_write_object;
  t.write_file_contents[xof_format_core] = xof_elf_write_core;
  t.close_and_cleanup = xof_elf_close_and_cleanup;
  t.set_section_contents = xof_elf_set_section_contents;
  t.sizeof_headers = xof_elf_sizeof_headers;
}
