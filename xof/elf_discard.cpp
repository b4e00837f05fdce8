// Editing the .stab and .eh_frame sections of an ELF link so that entries
// describing code the link dropped go with it.
#include <cstdlib>
#include <vector>

#include "xof/elf.h"
#include "xof/elf_edit.h"
#include "xof/elf_gc.h"
#include "xof/elf_link.h"
#include "xof/linker_services.h"
#include "xof/section.h"
#include "xof/xof.h"

namespace {

// An input section counts as emitted only when it has a real output section. The absolute section
// serves as the marker for input that is left out, which is where xof_elf_link_add_shared points
// the sections of a shared object.
bool used_output(const xof_section *s)
{
  return s->output_section && !xof_is_abs_section(s->output_section);
}

// The local symbols of an input, as the relocation cookie wants them.
bool read_local_symbols(xof_file *file, std::vector<elf_internal_symbol> &out)
{
  // A symbol table whose entry size differs from ELF_SYM_SIZE counts as holding no symbols, so the
  // caller gets success and an empty vector.
  xof_elf_file_data *d = elf_tdata(file);
  uint32_t total = d->symtab_header.sh_entsize == ELF_SYM_SIZE
                       ? static_cast<uint32_t>(d->symtab_header.sh_size / ELF_SYM_SIZE)
                       : 0;
  // sh_info is one past the last local symbol but comes from the file, so the real table size caps
  // it: an sh_info of 50 over a table of 20 entries reads 20.
  uint32_t count = d->symtab_header.sh_info < total ? d->symtab_header.sh_info : total;
  out.clear();
  if (count == 0)
    return true;
  if (!xof_elf_symtab_in_file(file))
    return false;
  out.resize(count);
  return xof_elf_read_symbols(file, &d->symtab_header, count, 0, out.data(), nullptr, nullptr) !=
         nullptr;
}

// Runs one editor over a section with the cookie pointed at its
// relocations; the editor's answer, or false when they cannot be read.
template <typename Edit>
bool edit_with_relocs(xof_file *file, xof_section *s, xof_elf_reloc_cookie &cookie, bool keep,
                      bool *failed, Edit edit)
{
  // A section without relocations still goes to the editor, with an empty range in the cookie.
  elf_internal_reloc *relocs = nullptr;
  if ((s->flags & SEC_RELOC) && s->reloc_count) {
    relocs = xof_elf_link_load_relocs(file, s, nullptr, nullptr, keep);
    if (!relocs) {
      *failed = true;
      return false;
    }
  }
  cookie.rels = cookie.rel = relocs;
  cookie.relend = relocs ? relocs + s->reloc_count : relocs;
  bool changed = edit();
  xof_elf_section_data *esd = elf_section_data(s);
  // The array is freed here only when the section data does not hold it as its cached copy;
  // freeing that one would leave cached_relocs dangling.
  if (relocs && (!esd || relocs != esd->cached_relocs))
    std::free(relocs);
  // The same cookie serves the next editor, and the array may be gone by now, so no pointer into
  // it may remain.
  cookie.rels = cookie.rel = cookie.relend = nullptr;
  return changed;
}

}  // namespace

// The result tells whether any editor or backend hook changed something. Each input gets its own
// cookie, while the .eh_frame state in table->eh_info carries over from one input to the next.
bool xof_elf_discard_info(xof_file *output, xof_link_info *info)
{
  xof_elf_link_hash_table *table = xof_elf_hash_table(info);
  if ((info->flags & XOF_LINK_TRADITIONAL_FORMAT) || !table)
    return false;
  bool relocatable = (info->flags & XOF_LINK_RELOCATABLE) != 0;
  bool keep = (info->flags & XOF_LINK_KEEP_MEMORY) != 0;
  bool changed = false;

  for (xof_file *f = info->input_files; f; f = f->link_next) {
    if (!xof_is_elf_file(f) || (f->flags & DYNAMIC))
      continue;
    xof_section *eh = xof_get_section_by_name(f, ".eh_frame");
    if (eh && (relocatable || eh->raw_size == 0 || !used_output(eh)))
      eh = nullptr;
    xof_section *stab = xof_get_section_by_name(f, ".stab");
    // Only a .stab section already marked XOF_SEC_INFO_STABS qualifies, because the editor is
    // handed its section_info.
    if (stab && (stab->raw_size == 0 || !used_output(stab) ||
                 stab->sec_info_type != XOF_SEC_INFO_STABS))
      stab = nullptr;
    auto hook = reinterpret_cast<bool (*)(xof_file *, xof_elf_reloc_cookie *, xof_link_info *)>(
        elf_backend(f)->discard_info);
    if (!eh && !stab && !hook)
      continue;

    std::vector<elf_internal_symbol> locals;
    if (!read_local_symbols(f, locals))
      return false;
    xof_elf_file_data *d = elf_tdata(f);
    xof_elf_reloc_cookie cookie{};
    cookie.locsyms = locals.empty() ? nullptr : locals.data();
    cookie.file = f;
    cookie.locsymcount = static_cast<uint32_t>(locals.size());
    // Indexes below extsymoff are local symbols; from there on they select an entry of sym_hashes.
    cookie.extsymoff = cookie.locsymcount;
    cookie.sym_hashes = d->symbol_hashes;
    cookie.sym_hashes_count = d->symbol_hashes ? xof_elf_external_symbol_count(f) : 0;
    // The symbol index sits above the low eight bits of r_info: 0x503 >> 8 gives symbol 5.
    cookie.r_sym_shift = 8;
    cookie.bad_symtab = false;

    bool failed = false;
    if (stab &&
        edit_with_relocs(f, stab, cookie, keep, &failed, [&] {
          return _xof_stabs_discard_section(f, stab, elf_section_data(stab)->section_info,
                                            xof_elf_reloc_symbol_deleted, &cookie);
        }))
      changed = true;
    if (failed)
      return false;
    if (eh) {
      // The editor's state across inputs lives with the link.
      if (!table->eh_info) {
        table->eh_info = xof_zmalloc(sizeof(xof_elf_eh_frame_hdr_info));
        if (!table->eh_info)
          return false;
      }
      auto *hdr = static_cast<xof_elf_eh_frame_hdr_info *>(table->eh_info);
      if (edit_with_relocs(f, eh, cookie, keep, &failed, [&] {
            return _xof_elf_eh_frame_edit_section(f, info, eh, hdr, xof_elf_reloc_symbol_deleted,
                                                  &cookie);
          }))
        changed = true;
      if (failed)
        return false;
    }
    if (hook && hook(f, &cookie, info))
      changed = true;
  }

  // The header is sized after the loop because the edits of all inputs feed the shared eh_info.
  if ((info->flags & XOF_LINK_EH_FRAME_HDR) && !relocatable && table->eh_info &&
      _xof_elf_eh_frame_hdr_size(output, info,
                                 static_cast<xof_elf_eh_frame_hdr_info *>(table->eh_info)))
    changed = true;
  return changed;
}
