// The directive table: the target's, the ELF format's and the generic rows,
// merged at start-up with the earlier table winning.
#pragma once

#include <cstdint>

namespace kymat {

using directive_handler = void (*)(int value);

struct directive_row {
  const char* name;  // without the dot; none ends a table
  directive_handler handler;
  int32_t value;
};

extern const directive_row generic_pseudo_table[];
extern const directive_row elf_pseudo_table[];

void pseudo_op_begin();
// Inserts a table; a refused row is fatal unless overriding is allowed and
// the name exists already.
void pseudo_op_insert(const directive_row* table, const char* table_name, bool allow_override);
const directive_row* directive_lookup(const char* name);
// Start-up of the table alone (tests): a fresh hash.
void directive_hash_reset();

// Handlers of the generic table.
void s_ignore(int);
void s_cons(int);
void s_float_cons(int);
void s_float_space(int);
void s_stringer(int);
void s_leb128(int);
void s_align_bytes(int);
void s_align_ptwo(int);
void s_align_generic(int);
void s_space(int);
void s_fill(int);
void s_org(int);
void s_struct(int);
void s_set(int);
void s_comm(int);
void s_mri_common(int);
void s_globl(int);
void s_lcomm(int);
void s_lsym(int);
void s_abort(int);
void s_text(int);
void s_data(int);
void s_end(int);
void s_err(int);
void s_fail(int);
void s_app_file(int);
void s_app_line(int);
void s_file_plain(int);
void s_func(int);
void s_linkonce(int);
void s_mri(int);
void s_print(int);
void s_if(int);
void s_ifc(int);
void s_ifdef(int);
void s_ifeqs(int);
void s_else(int);
void s_elseif(int);
void s_endif(int);
void s_include(int);
void s_incbin(int);
void s_rept(int);
void s_irp(int);
void s_bad_endr(int);
void s_macro(int);
void s_mexit(int);
void s_purgem(int);
void s_listing_eject(int);
void s_listing_flags(int);
void s_listing_list(int);
void s_listing_psize(int);
void s_listing_nopage(int);
void s_listing_title(int);
void s_stab(int);
void s_xstab(int);

// Handlers of the ELF table.
void obj_elf_comm(int);
void obj_elf_ident(int);
void obj_elf_lcomm(int);
void obj_elf_local(int);
void obj_elf_previous(int);
void obj_elf_section(int);
void obj_elf_popsection(int);
void obj_elf_size(int);
void obj_elf_type(int);
void obj_elf_version(int);
void obj_elf_weak(int);
void obj_elf_visibility(int);
void obj_elf_line(int);
void obj_elf_symver(int);
void obj_elf_subsection(int);
void obj_elf_vtable_inherit(int);
void obj_elf_vtable_entry(int);
void obj_elf_text(int);
void obj_elf_data(int);
void obj_elf_tls_common(int);
void dwarf2_directive_file(int);
void dwarf2_directive_loc(int);

}  // namespace kymat
