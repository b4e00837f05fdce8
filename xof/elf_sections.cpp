// Filing ELF section headers: sections, symbol and string tables, relocation
// sections attached to their targets, versions and groups; sections made from
// program headers; the special-section table.
#include <cstdio>
#include <cstring>

#include "xof/elf.h"

namespace {

// Passed to _xof_assert with a number to tell one check from another.
constexpr const char SOURCE[] = "xof/elf";

// Bound on the chain of tables that filing one header may file first.
constexpr uint32_t MAX_FILING_DEPTH = 32;

constexpr uint32_t AW = SHF_ALLOC | SHF_WRITE;
constexpr uint32_t AX = SHF_ALLOC | SHF_EXECINSTR;

// First match wins, so order matters: .rela stands before .rel, whose any-tail rule could
// otherwise take ".rela.text". The third field says what may follow the prefix: 0 nothing, -2
// nothing or a dot and more, -1 anything, and a positive count means the name must end in that
// many characters stored after the prefix. The null prefix ends the table.
constexpr xof_elf_special_section generic_special_sections[] = {
    {".bss", 4, -2, SHT_NOBITS, AW},
    {".comment", 8, 0, SHT_PROGBITS, 0},
    {".data", 5, -2, SHT_PROGBITS, AW},
    {".data1", 6, 0, SHT_PROGBITS, AW},
    {".debug", 6, 0, SHT_PROGBITS, 0},
    {".fini", 5, 0, SHT_PROGBITS, AX},
    {".init", 5, 0, SHT_PROGBITS, AX},
    {".line", 5, 0, SHT_PROGBITS, 0},
    {".rodata", 7, -2, SHT_PROGBITS, SHF_ALLOC},
    {".rodata1", 8, 0, SHT_PROGBITS, SHF_ALLOC},
    {".tbss", 5, -2, SHT_NOBITS, AW | SHF_TLS},
    {".tdata", 6, -2, SHT_PROGBITS, AW | SHF_TLS},
    {".text", 5, -2, SHT_PROGBITS, AX},
    {".init_array", 11, 0, SHT_INIT_ARRAY, AW},
    {".fini_array", 11, 0, SHT_FINI_ARRAY, AW},
    {".preinit_array", 14, 0, SHT_PREINIT_ARRAY, AW},
    {".debug_line", 11, 0, SHT_PROGBITS, 0},
    {".debug_info", 11, 0, SHT_PROGBITS, 0},
    {".debug_abbrev", 13, 0, SHT_PROGBITS, 0},
    {".debug_aranges", 14, 0, SHT_PROGBITS, 0},
    {".dynamic", 8, 0, SHT_DYNAMIC, SHF_ALLOC},
    {".dynstr", 7, 0, SHT_STRTAB, SHF_ALLOC},
    {".dynsym", 7, 0, SHT_DYNSYM, SHF_ALLOC},
    {".got", 4, 0, SHT_PROGBITS, AW},
    {".hash", 5, 0, SHT_HASH, SHF_ALLOC},
    {".interp", 7, 0, SHT_PROGBITS, 0},
    {".plt", 4, 0, SHT_PROGBITS, AX},
    {".shstrtab", 9, 0, SHT_STRTAB, 0},
    {".strtab", 7, 0, SHT_STRTAB, 0},
    {".symtab", 7, 0, SHT_SYMTAB, 0},
    {".gnu.version", 12, 0, SHT_GNU_versym, 0},
    {".gnu.version_d", 14, 0, SHT_GNU_verdef, 0},
    {".gnu.version_r", 14, 0, SHT_GNU_verneed, 0},
    {".note", 5, -1, SHT_NOTE, 0},
    {".rela", 5, -1, SHT_RELA, 0},
    {".rel", 4, -1, SHT_REL, 0},
    {".stabstr", 5, 3, SHT_STRTAB, 0},
    {nullptr, 0, 0, 0, 0},
};

// Compares the prefix first, then lets suffix_length decide about the rest of the name. `rela`
// matters to the SHT_REL row alone.
bool row_matches(const xof_elf_special_section &row, const char *name, size_t len, bool rela)
{
  auto plen = static_cast<size_t>(row.prefix_length);
  if (len < plen || std::strncmp(name, row.prefix, plen) != 0)
    return false;
  if (row.suffix_length <= 0) {
    if (len == plen)
      return true;
    if (row.suffix_length == 0)
      return false;
    // The name is longer than the prefix here, so this reads a real character and not the
    // terminator.
    char next = name[plen];
    if (next == '.')
      return true;
    // Where relocations default to RELA, the .rel row takes ".rel.text" by the dot rule above but
    // refuses ".relro", which merely begins with the same letters.
    if (row.suffix_length == -1)
      return !(row.type == SHT_REL && rela);
    return false;
  }
  // For .stabstr the prefix is the first 5 characters, ".stab", and the suffix the next 3, "str",
  // so ".stab.indexstr" matches as well as ".stabstr".
  auto slen = static_cast<size_t>(row.suffix_length);
  // Prefix and suffix may not overlap: the .stabstr row needs at least 5 + 3 = 8 characters.
  if (len < plen + slen)
    return false;
  return std::memcmp(name + len - slen, row.prefix + plen, slen) == 0;
}

// A null table is allowed and matches nothing, so a backend may have no rows of its own.
const xof_elf_special_section *search(const xof_elf_special_section *table, const char *name,
                                      bool rela)
{
  size_t len = std::strlen(name);
  for (const xof_elf_special_section *r = table; r && r->prefix; ++r)
    if (row_matches(*r, name, len, rela))
      return r;
  return nullptr;
}

// ELF gives these section numbers special meanings, such as absolute or common symbols, so they
// never name a header.
bool reserved(uint32_t index) { return index >= SHN_LORESERVE && index <= SHN_HIRESERVE; }

// Index 0 passes, so callers for whom 0 means "none" must test for that themselves. Reserved
// numbers fail even when section_count is larger than they are.
bool valid_index(const xof_elf_file_data *d, uint32_t index)
{
  return index < d->section_count && !reserved(index);
}

// Returns false so that callers can set the error and fail in one statement.
bool wrong_format()
{
  xof_set_error(xof_error_wrong_format);
  return false;
}

// Declared early because filing is mutually recursive: xof_elf_section_from_shdr calls this, and
// this calls back to file the tables a header depends on.
bool file_header(xof_file *file, elf_internal_section_header *hdr, uint32_t index,
                 const char *name);

}  // namespace

// The backend's rows are searched before the generic ones, so a backend can override a generic
// entry by repeating its name. Answers null for a null or unlisted name.
const xof_elf_special_section *xof_elf_special_section_attributes(xof_file *file,
                                                                    const char *name)
{
  if (!name)
    return nullptr;
  const xof_elf_backend *be = elf_backend(file);
  bool rela = (be->backend_flags & ELF_BACKEND_DEFAULT_USE_RELA) != 0;
  if (const xof_elf_special_section *r = search(be->special_sections, name, rela))
    return r;
  return search(generic_special_sections, name, rela);
}

bool xof_elf_new_section_hook(xof_file *file, xof_section *section)
{
  // Data already attached is kept, so a caller may set up used_by before this runs.
  if (!section->used_by) {
    section->used_by = xof_zalloc(file, sizeof(xof_elf_section_data));
    if (!section->used_by)
      return false;
  }
  xof_elf_section_data *sd = elf_section_data(section);
  // SHT_NULL stays as the type when the name is in neither table.
  sd->header.sh_type = SHT_NULL;
  if (const xof_elf_special_section *row = xof_elf_special_section_attributes(file, section->name)) {
    sd->header.sh_type = row->type;
    sd->header.sh_flags = row->attributes;
  }
  // Just a default: file_reloc_header replaces it once a relocation section with contents is
  // attached.
  section->use_rela_p = (elf_backend(file)->backend_flags & ELF_BACKEND_DEFAULT_USE_RELA) != 0;
  return true;
}

// Files one header at most once, along with the headers it depends on. filing_state holds 0 for
// not filed, 1 for being filed and 2 for done, so asking again for a finished header is cheap and
// succeeds.
bool xof_elf_section_from_shdr(xof_file *file, uint32_t index)
{
  xof_elf_file_data *d = elf_tdata(file);
  if (!valid_index(d, index) || !d->filing_state)
    return wrong_format();
  if (d->filing_state[index] == 2)
    return true;
  // A header that leads back to itself while being filed is a corrupt file.
  if (d->filing_state[index] == 1 || d->filing_depth >= MAX_FILING_DEPTH)
    return wrong_format();
  elf_internal_section_header *hdr = d->section_headers[index];
  const char *name = xof_elf_string_at(file, d->header.e_shstrndx, hdr->sh_name);
  if (!name)
    return false;
  // Must be set before file_header, which may come back to this index; the mark is what stops
  // endless recursion.
  d->filing_state[index] = 1;
  ++d->filing_depth;
  bool ok = file_header(file, hdr, index, name);
  --d->filing_depth;
  // A failure goes back to 0, not 1, so a later request tries again instead of being taken for a
  // loop.
  d->filing_state[index] = ok ? 2 : 0;
  return ok;
}

namespace {

bool make(xof_file *file, elf_internal_section_header *hdr, const char *name)
{
  return xof_elf_make_section_from_shdr(file, hdr, name);
}

// Attaches a relocation section to the section it applies to, or keeps it as an ordinary section
// when it does not belong to the file's main symbol table. Both the symbol table and the target
// are filed first, since the checks below read what their filing leaves behind.
bool file_reloc_header(xof_file *file, elf_internal_section_header *hdr, uint32_t index,
                       const char *name)
{
  xof_elf_file_data *d = elf_tdata(file);
  // A bad link is reported but does not fail the file; the section is kept as ordinary data.
  if (reserved(hdr->sh_link) || hdr->sh_link >= d->section_count) {
    _xof_report("%s: invalid link %lu for reloc section %s (index %u)", xof_display_name(file),
                static_cast<unsigned long>(hdr->sh_link), name, index);
    return make(file, hdr, name);
  }
  uint32_t link_type = d->section_headers[hdr->sh_link]->sh_type;
  // When the link names something other than a symbol table and the file has exactly one
  // candidate, that one is used. The header itself is changed, so later readers see the corrected
  // link.
  if (link_type != SHT_SYMTAB && link_type != SHT_DYNSYM) {
    if (d->symtab_type_count == 1)
      hdr->sh_link = d->last_symtab_type;
  }
  // Filing the table sets symtab_index, which the next test compares with the link. A dynamic
  // symbol table is not filed here; relocations against it become ordinary sections.
  if (d->section_headers[hdr->sh_link]->sh_type == SHT_SYMTAB &&
      !xof_elf_section_from_shdr(file, hdr->sh_link))
    return false;
  // A relocation section for no section of ours is kept as it is; so is one
  // whose target index is out of range.
  if (hdr->sh_link != d->symtab_index || hdr->sh_info == 0 || !valid_index(d, hdr->sh_info) ||
      hdr->sh_info == index)
    return make(file, hdr, name);
  if (!xof_elf_section_from_shdr(file, hdr->sh_info))
    return false;
  // Some headers file successfully without making a section, a symbol table for instance;
  // relocations cannot be attached to those.
  xof_section *target = d->section_headers[hdr->sh_info]->owning_section;
  if (!target)
    return wrong_format();
  xof_elf_section_data *td = elf_section_data(target);
  elf_internal_section_header *copy;
  // The first relocation section uses the header embedded in the section's data; a second one, as
  // when a section has both REL and RELA entries, gets an allocated header.
  if ((target->flags & SEC_RELOC) && target->reloc_count != 0) {
    // A section has two relocation sections at most; a third one is kept as
    // an ordinary section, so that the count stays that of the two read.
    if (td->reloc_header2) {
      _xof_assert(SOURCE, 1978);
      return make(file, hdr, name);
    }
    copy = static_cast<elf_internal_section_header *>(
        xof_zalloc(file, sizeof(elf_internal_section_header)));
    if (!copy)
      return false;
    *copy = *hdr;
    td->reloc_header2 = copy;
  } else {
    td->reloc_header = *hdr;
    copy = &td->reloc_header;
  }
  // The index now leads to the copy held by the target, so lookups through section_headers and
  // through the section reach the same header.
  d->section_headers[index] = copy;
  // Adds to the count so that two relocation sections sum up: 96 bytes of 12-byte entries give 8,
  // and a second with 3 entries makes 11. An entry size of 0 adds nothing and avoids a division by
  // zero.
  target->reloc_count += hdr->sh_entsize != 0 ? hdr->sh_size / hdr->sh_entsize : 0;
  target->flags |= SEC_RELOC;
  target->relocation = nullptr;
  target->rel_filepos = hdr->sh_offset;
  // An empty relocation section says nothing about the format in use, so it leaves the earlier
  // choice alone.
  if (hdr->sh_size != 0)
    target->use_rela_p = hdr->sh_type == SHT_RELA;
  file->flags |= HAS_RELOC;
  return true;
}

// Dispatches on the header type. Cases that copy the header into the file's data also point
// section_headers at the copy where later code must share it. The caller has already marked
// `index` as being filed.
bool file_header(xof_file *file, elf_internal_section_header *hdr, uint32_t index,
                 const char *name)
{
  xof_elf_file_data *d = elf_tdata(file);
  switch (hdr->sh_type) {
  case SHT_NULL:
  case SHT_SHLIB:
    return true;

  case SHT_PROGBITS:
  case SHT_NOBITS:
  case SHT_HASH:
  case SHT_NOTE:
  case SHT_INIT_ARRAY:
  case SHT_FINI_ARRAY:
  case SHT_PREINIT_ARRAY:
    return make(file, hdr, name);

  case SHT_DYNAMIC: {
    if (!make(file, hdr, name))
      return false;
    if (!valid_index(d, hdr->sh_link))
      return wrong_format();
    // The dynamic section's link should name its string table. If it does not, the link is
    // borrowed from the dynamic symbol table: from the filed copy if there is one, otherwise from
    // the header noted in first_dynsym_type, where 0 means none.
    if (d->section_headers[hdr->sh_link]->sh_type != SHT_STRTAB) {
      if (d->dynsymtab_index != 0) {
        hdr->sh_link = d->dynsymtab_header.sh_link;
      } else {
        if (d->first_dynsym_type != 0)
          hdr->sh_link = d->section_headers[d->first_dynsym_type]->sh_link;
      }
      // The section made above has a header of its own in its data, so the new link must be stored
      // there too.
      elf_section_data(hdr->owning_section)->header.sh_link = hdr->sh_link;
    }
    return true;
  }

  case SHT_SYMTAB:
    if (d->symtab_index == index)
      return true;
    if (hdr->sh_entsize != ELF_SYM_SIZE)
      _xof_assert(SOURCE, 1706);
    if (d->symtab_index != 0)
      _xof_assert(SOURCE, 1707);
    d->symtab_index = index;
    d->symtab_header = *hdr;
    d->section_headers[index] = &d->symtab_header;
    file->flags |= HAS_SYMS;
    // A symbol table normally gets no section; one that is loaded with a dynamic file does,
    // because it is part of the memory image.
    if ((hdr->sh_flags & SHF_ALLOC) && (file->flags & DYNAMIC))
      return make(file, &d->symtab_header, name);
    return true;

  case SHT_DYNSYM:
    if (d->dynsymtab_index == index)
      return true;
    if (hdr->sh_entsize != ELF_SYM_SIZE)
      _xof_assert(SOURCE, 1728);
    if (d->dynsymtab_index != 0)
      _xof_assert(SOURCE, 1729);
    d->dynsymtab_index = index;
    d->dynsymtab_header = *hdr;
    d->section_headers[index] = &d->dynsymtab_header;
    return make(file, &d->dynsymtab_header, name);

  case SHT_SYMTAB_SHNDX:
    if (d->symtab_shndx_index == index)
      return true;
    if (!valid_index(d, hdr->sh_link))
      return wrong_format();
    // The linked symbol table has to be filed first, or symtab_index would not yet be set for the
    // comparison that follows.
    if (!xof_elf_section_from_shdr(file, hdr->sh_link))
      return false;
    if (d->symtab_index != hdr->sh_link)
      return wrong_format();
    d->symtab_shndx_index = index;
    d->symtab_shndx_header = *hdr;
    d->section_headers[index] = &d->symtab_shndx_header;
    return true;

  case SHT_STRTAB: {
    if (hdr->owning_section)
      return true;
    if (index == d->header.e_shstrndx) {
      d->shstrtab_index = index;
      d->shstrtab_header = *hdr;
      d->section_headers[index] = &d->shstrtab_header;
      return true;
    }
    // A string table's role depends on who links to it, so the linked headers are filed before
    // comparing. The chain ends at 0: link_first[5] = 3, link_next[3] = 7 and link_next[7] = 0
    // visit 3, then 7. The first symbol table met decides the role.
    for (uint32_t j = d->link_first ? d->link_first[index] : 0; j != 0; j = d->link_next[j]) {
      if (!xof_elf_section_from_shdr(file, j))
        return false;
      // The main symbol table's strings are kept as a header only, with no section, unlike the
      // dynamic strings below.
      if (d->symtab_index == j) {
        d->strtab_index = index;
        d->strtab_header = *hdr;
        d->section_headers[index] = &d->strtab_header;
        return true;
      }
      if (d->dynsymtab_index == j) {
        d->dynstrtab_header = *hdr;
        d->section_headers[index] = &d->dynstrtab_header;
        // The section must be made from the copy, since that is the header section_headers now
        // points to.
        hdr = &d->dynstrtab_header;
        break;
      }
    }
    return make(file, hdr, name);
  }

  case SHT_REL:
  case SHT_RELA:
    return file_reloc_header(file, hdr, index, name);

  // The version headers are copied before the section is made, and section_headers keeps pointing
  // at the original, so anything make() writes to the header is not in the copy.
  case SHT_GNU_verdef:
    d->verdef_index = index;
    d->verdef_header = *hdr;
    return make(file, hdr, name);
  case SHT_GNU_verneed:
    d->verneed_index = index;
    d->verneed_header = *hdr;
    return make(file, hdr, name);
  case SHT_GNU_versym:
    d->versym_index = index;
    d->versym_header = *hdr;
    return make(file, hdr, name);

  case SHT_GROUP: {
    const char *gname = xof_elf_group_name_of(file, hdr);
    if (!gname || !make(file, hdr, gname))
      return false;
    // The group's contents start with a 32-bit flag word, read in the target's byte order. A
    // negative group_number means the index has no group recorded.
    if (hdr->contents && d->group_number && d->group_number[index] >= 0) {
      xof_section *sec = hdr->owning_section;
      if (file->target->header_get_32(hdr->contents) & GRP_COMDAT)
        sec->flags |= SEC_LINK_ONCE | SEC_LINK_DUPLICATES_DISCARD;
      // Links the group section to the ring of its members, so they can be reached from it.
      if (xof_section *ring = d->group_ring[d->group_number[index]])
        elf_section_data(sec)->next_in_group = ring;
    }
    return true;
  }

  // Types not handled above go to the backend's hook if it has one; filing succeeds either way, so
  // an unfamiliar type does not make the file unreadable.
  default: {
    const xof_elf_backend *be = elf_backend(file);
    if (be->section_from_shdr)
      be->section_from_shdr(file, hdr, name);
    return true;
  }
  }
}

}  // namespace

// Answers null for an index out of range, a missing header, or a header that has no section. It
// does not file anything, so the header must have been filed before.
xof_section *xof_elf_section_from_index(xof_file *file, uint32_t index)
{
  xof_elf_file_data *d = elf_tdata(file);
  if (!d || index >= d->section_count || !d->section_headers[index])
    return nullptr;
  return d->section_headers[index]->owning_section;
}

// Searches the headers in order, so the cost grows with the section count. `section` must not be
// null: headers without a section hold null there and would match.
int xof_elf_section_index(xof_file *file, const xof_section *section)
{
  xof_elf_file_data *d = elf_tdata(file);
  if (!d)
    return -1;
  for (uint32_t i = 1; i < d->section_count; i = xof_elf_next_index(i))
    if (d->section_headers[i] && d->section_headers[i]->owning_section == section)
      return static_cast<int>(i);
  return -1;
}

// Finds the section a local symbol is defined in, through a 32-slot cache in which a newer index
// replaces an older one: 5 and 37 share slot 5. Answers null when the symbol is out of range or
// cannot be read.
xof_section *xof_elf_section_of_local_symbol(xof_file *file, xof_elf_local_section_cache *cache,
                                             xof_section *default_section, unsigned long index)
{
  size_t slot = index % 32;
  if (cache->file == file && cache->indexes[slot] == static_cast<long>(index))
    return cache->sections[slot];
  xof_elf_file_data *d = elf_tdata(file);
  // Computed in 64 bits so a large index cannot wrap round. With 16-byte entries and a table of
  // 160 bytes, index 9 ends at 160 and passes, while 10 ends at 176 and is refused.
  if (uint64_t{index} * ELF_SYM_SIZE + ELF_SYM_SIZE > d->symtab_header.sh_size)
    return nullptr;
  elf_internal_symbol sym;
  if (!xof_elf_read_symbols(file, &d->symtab_header, 1, static_cast<uint32_t>(index), &sym,
                            nullptr, nullptr))
    return nullptr;
  // Entries of another file must be wiped before the cache changes hands, or their indexes would
  // seem to hit for this file. This waits until the read succeeds, so a failure leaves the cache
  // as it was.
  if (cache->file != file) {
    for (long &i : cache->indexes)
      i = -1;
    cache->file = file;
  }
  cache->indexes[slot] = static_cast<long>(index);
  cache->sections[slot] = default_section;
  // Undefined and reserved numbers, absolute symbols among them, keep the default section, as does
  // an index with no section behind it. Numbers above the reserved range are ordinary indexes.
  if ((sym.st_shndx > 0 && sym.st_shndx < SHN_LORESERVE) || sym.st_shndx > SHN_HIRESERVE)
    if (xof_section *s = xof_elf_section_from_index(file, sym.st_shndx))
      cache->sections[slot] = s;
  return cache->sections[slot];
}

// Makes one section for a segment, or two when its memory size exceeds a non-empty file part. For
// "load", index 2, p_filesz 0x1000 and p_memsz 0x1800, "load2a" covers the 0x1000 bytes in the
// file and "load2b" the remaining 0x800.
bool xof_elf_make_section_from_phdr(xof_file *file, elf_internal_program_header *hdr, int index,
                                    const char *type_name)
{
  bool split = hdr->p_memsz > 0 && hdr->p_filesz > 0 && hdr->p_memsz > hdr->p_filesz;
  char buf[64];
  std::snprintf(buf, sizeof buf, "%s%d%s", type_name, index, split ? "a" : "");
  // The name is copied into memory from the file because buf ends with this call.
  auto *name = static_cast<char *>(xof_alloc(file, std::strlen(buf) + 1));
  if (!name)
    return false;
  std::strcpy(name, buf);
  xof_section *sec = xof_make_section(file, name);
  if (!sec)
    return false;
  sec->vma = hdr->p_vaddr;
  sec->lma = hdr->p_paddr;
  sec->raw_size = sec->cooked_size = hdr->p_filesz;
  sec->filepos = hdr->p_offset;
  sec->flags |= SEC_HAS_CONTENTS;
  sec->alignment_power = xof_log2(hdr->p_align);
  // Loadable segments alone are marked as taking up memory; the others just describe a range of
  // the file.
  if (hdr->p_type == PT_LOAD) {
    sec->flags |= SEC_ALLOC | SEC_LOAD;
    if (hdr->p_flags & PF_X)
      sec->flags |= SEC_CODE;
  }
  if (!(hdr->p_flags & PF_W))
    sec->flags |= SEC_READONLY;
  if (split) {
    std::snprintf(buf, sizeof buf, "%s%d%s", type_name, index, "b");
    name = static_cast<char *>(xof_alloc(file, std::strlen(buf) + 1));
    if (!name)
      return false;
    std::strcpy(name, buf);
    sec = xof_make_section(file, name);
    if (!sec)
      return false;
    // The second part starts where the file bytes end. It gets neither SEC_HAS_CONTENTS nor
    // SEC_LOAD, because nothing in the file backs it.
    sec->vma = hdr->p_vaddr + hdr->p_filesz;
    sec->lma = hdr->p_paddr + hdr->p_filesz;
    sec->raw_size = sec->cooked_size = hdr->p_memsz - hdr->p_filesz;
    if (hdr->p_type == PT_LOAD) {
      sec->flags |= SEC_ALLOC;
      if (hdr->p_flags & PF_X)
        sec->flags |= SEC_CODE;
    }
    if (!(hdr->p_flags & PF_W))
      sec->flags |= SEC_READONLY;
  }
  return true;
}

// Picks the name stem for the segment's type. A backend's hook sees just the types with no case
// here, and then takes over completely; without a hook they are named "segment".
bool xof_elf_section_from_phdr(xof_file *file, elf_internal_program_header *hdr, int index)
{
  const char *type_name;
  switch (hdr->p_type) {
  case PT_NULL: type_name = "null"; break;
  case PT_LOAD: type_name = "load"; break;
  case PT_DYNAMIC: type_name = "dynamic"; break;
  case PT_INTERP: type_name = "interp"; break;
  // Notes are parsed as well as given a section, and a failure of either fails the segment.
  case PT_NOTE:
    return xof_elf_make_section_from_phdr(file, hdr, index, "note") &&
           xof_elf_read_notes(file, hdr->p_offset, hdr->p_filesz);
  case PT_SHLIB: type_name = "shlib"; break;
  case PT_PHDR: type_name = "phdr"; break;
  case PT_GNU_EH_FRAME: type_name = "eh_frame_hdr"; break;
  case PT_GNU_STACK: type_name = "stack"; break;
  default: {
    const xof_elf_backend *be = elf_backend(file);
    if (be->section_from_phdr)
      return be->section_from_phdr(file, hdr, index);
    type_name = "segment";
    break;
  }
  }
  return xof_elf_make_section_from_phdr(file, hdr, index, type_name);
}
