// Directive handlers that are not part of this build yet: each reports the
// directive as not available and skips its statement, so that no object is
// written from a source the assembler could not read in full.
#include "kymat/directives.h"
#include "kymat/messages.h"
#include "kymat/read.h"

namespace kymat {

void directive_not_available() {
  asm_error("directive `.%s' is not available in this version", current_directive_name);
  skip_rest_of_statement();
}

#define NOT_AVAILABLE(name) \
  void name(int) { directive_not_available(); }

NOT_AVAILABLE(s_cons)
NOT_AVAILABLE(s_stringer)
NOT_AVAILABLE(s_leb128)
NOT_AVAILABLE(s_align_bytes)
NOT_AVAILABLE(s_align_ptwo)
NOT_AVAILABLE(s_align_generic)
NOT_AVAILABLE(s_space)
NOT_AVAILABLE(s_fill)
NOT_AVAILABLE(s_org)
NOT_AVAILABLE(s_struct)
NOT_AVAILABLE(s_set)
NOT_AVAILABLE(s_comm)
NOT_AVAILABLE(s_mri_common)
NOT_AVAILABLE(s_globl)
NOT_AVAILABLE(s_lcomm)
NOT_AVAILABLE(s_lsym)
NOT_AVAILABLE(s_abort)
NOT_AVAILABLE(s_text)
NOT_AVAILABLE(s_data)
NOT_AVAILABLE(s_end)
NOT_AVAILABLE(s_err)
NOT_AVAILABLE(s_fail)
NOT_AVAILABLE(s_app_file)
NOT_AVAILABLE(s_app_line)
NOT_AVAILABLE(s_file_plain)
NOT_AVAILABLE(s_func)
NOT_AVAILABLE(s_linkonce)
NOT_AVAILABLE(s_mri)
NOT_AVAILABLE(s_print)
NOT_AVAILABLE(s_if)
NOT_AVAILABLE(s_ifc)
NOT_AVAILABLE(s_ifdef)
NOT_AVAILABLE(s_ifeqs)
NOT_AVAILABLE(s_else)
NOT_AVAILABLE(s_elseif)
NOT_AVAILABLE(s_endif)
NOT_AVAILABLE(s_include)
NOT_AVAILABLE(s_incbin)
NOT_AVAILABLE(s_rept)
NOT_AVAILABLE(s_irp)
NOT_AVAILABLE(s_bad_endr)
NOT_AVAILABLE(s_macro)
NOT_AVAILABLE(s_mexit)
NOT_AVAILABLE(s_purgem)
NOT_AVAILABLE(obj_elf_comm)
NOT_AVAILABLE(obj_elf_ident)
NOT_AVAILABLE(obj_elf_lcomm)
NOT_AVAILABLE(obj_elf_local)
NOT_AVAILABLE(obj_elf_previous)
NOT_AVAILABLE(obj_elf_section)
NOT_AVAILABLE(obj_elf_popsection)
NOT_AVAILABLE(obj_elf_size)
NOT_AVAILABLE(obj_elf_type)
NOT_AVAILABLE(obj_elf_version)
NOT_AVAILABLE(obj_elf_weak)
NOT_AVAILABLE(obj_elf_visibility)
NOT_AVAILABLE(obj_elf_line)
NOT_AVAILABLE(obj_elf_symver)
NOT_AVAILABLE(obj_elf_subsection)
NOT_AVAILABLE(obj_elf_vtable_inherit)
NOT_AVAILABLE(obj_elf_vtable_entry)
NOT_AVAILABLE(obj_elf_text)
NOT_AVAILABLE(obj_elf_data)
NOT_AVAILABLE(obj_elf_tls_common)

}  // namespace kymat
