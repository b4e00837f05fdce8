// ELF object recognition, section headers, string sections and section groups.
#include <cstring>

#include "xof/elf.h"
#include "xof/elf_recognise.h"

// Decides whether an open file is a 32-bit ELF object for the current target and, if so, builds
// header tables and sections from it. Recognition saves the file's state, then fills the data
// behind elf_tdata from the ELF header, section headers and program headers; a later failure goes
// through this helper, which sets an error if given one and restores the saved state. Making
// sections draws in group data and string tables, which are read on first use and cached on the
// section headers. The group and string functions therefore need the section table filled in
// first.
const xof_target *_xof_elf_refuse(xof_file *file, xof_preserve *preserve, xof_error error)
{
  if (error != xof_error_none)
    xof_set_error(error);
  if (preserve)
    xof_preserve_restore(file, preserve);
  return nullptr;
}

// An alternate code of 0 means none is set; without the tests against 0, a file with machine 0
// would match each backend that leaves an alternate unset. The main code has no such test, so a
// backend whose code is 0 does claim machine 0.
bool _xof_elf_backend_claims(const xof_elf_backend *be, uint32_t machine)
{
  return be->machine_code == machine ||
         (be->alt_machine_code_1 != 0 && be->alt_machine_code_1 == machine) ||
         (be->alt_machine_code_2 != 0 && be->alt_machine_code_2 == machine);
}

// Leaves the whole ELF header in ext, not just the identification bytes, so the caller can decode
// it without reading again. The read starts at the current file position.
bool _xof_elf_read_ident(xof_file *file, uint8_t (&ext)[ELF_EHDR_SIZE], xof_endian order)
{
  if (xof_bread(ext, sizeof ext, file) != sizeof ext) {
    // A file too short to hold the header is simply not ELF, so it gives wrong_format; a real I/O
    // error is kept as it is.
    if (xof_get_error() != xof_error_system_call)
      xof_set_error(xof_error_wrong_format);
    return false;
  }
  bool ok = ext[0] == 0x7f && ext[1] == 'E' && ext[2] == 'L' && ext[3] == 'F' && ext[4] == 1 &&
            ((ext[5] == 1 && order == xof_endian_little) || (ext[5] == 2 && order == xof_endian_big));
  if (!ok)
    xof_set_error(xof_error_wrong_format);
  return ok;
}

bool _xof_elf_begin_recognition(xof_file *file, xof_preserve *preserve, xof_format format)
{
  if (!xof_preserve_save(file, preserve))
    return false;
  // The marker is allocated after the save but before set_format, so it precedes whatever
  // recognition allocates on the file. The caller writes through elf_tdata right after this
  // function, so set_format must have put the file data in place.
  preserve->marker = xof_alloc(file, 1);
  if (!preserve->marker || !file->target->set_format[format](file)) {
    // xof_error_none keeps the error that the failed call set; only the saved state is put back.
    _xof_elf_refuse(file, preserve, xof_error_none);
    return false;
  }
  return true;
}

bool _xof_elf_machine_belongs_elsewhere(const xof_elf_backend *be, uint32_t machine)
{
  if (_xof_elf_backend_claims(be, machine))
    return false;
  // A backend with its own machine code refuses whatever it does not claim. Only one with code 0
  // goes on to the search, and it gives way as soon as a specific ELF target claims the machine.
  if (be->machine_code != 0)
    return true;
  // The generic backend takes a machine only when no specific target does.
  for (const xof_target *const *t = xof_target_vector; *t; ++t) {
    // The cast below holds only for ELF targets; the backend_data of another flavour is a
    // different type.
    if ((*t)->flavour != xof_flavour_elf || !(*t)->backend_data)
      continue;
    const auto *other = static_cast<const xof_elf_backend *>((*t)->backend_data);
    if (other->machine_code != 0 && _xof_elf_backend_claims(other, machine))
      return true;
  }
  return false;
}

namespace {

constexpr const char SOURCE[] = "xof/elf";

// Whether [pos, pos + size) lies inside the file; sets file_truncated if not.
bool inside_file(xof_file *file, uint64_t pos, uint64_t size)
{
  long file_size = xof_get_size(file);
  // pos is tested first, so the subtraction cannot wrap, and pos + size is never formed because it
  // could overflow. In a 100-byte file, pos 90 with size 20 fails as 20 > 10, while pos 100 with
  // size 0 passes.
  if (file_size < 0 || pos > static_cast<uint64_t>(file_size) ||
      size > static_cast<uint64_t>(file_size) - pos) {
    xof_set_error(xof_error_file_truncated);
    return false;
  }
  return true;
}

// Table index of a header of the file-order array, or of a redirected copy.
uint32_t header_index(xof_file *file, const elf_internal_section_header *header)
{
  xof_elf_file_data *d = elf_tdata(file);
  // A header in the file-order array gives its index by subtraction. Table indices skip the 256
  // reserved values from SHN_LORESERVE, so file entry 0xff00 has table index 0x10000.
  if (d->file_headers && header >= d->file_headers &&
      header < d->file_headers + d->file_header_count) {
    auto n = static_cast<uint32_t>(header - d->file_headers);
    return n < SHN_LORESERVE ? n : n + 256;
  }
  // A header outside that array has to be searched for by pointer. The search starts at 1, which
  // leaves 0 free to mean not found.
  for (uint32_t i = 1; i < d->section_count; i = xof_elf_next_index(i))
    if (d->section_headers[i] == header)
      return i;
  return 0;
}

}  // namespace

// The zero fill matters: a group_count of 0 means groups not read yet, and the string byte count
// and the table pointers must also start at zero.
bool xof_elf_make_object_data(xof_file *file)
{
  void *data = xof_zalloc(file, sizeof(xof_elf_file_data));
  if (!data)
    return false;
  file->tdata = data;
  return true;
}

bool xof_elf_make_core_data(xof_file *file) { return xof_elf_make_object_data(file); }

// Returns null with nothing cached on failure. The range is checked before the allocation, so a
// corrupt size cannot ask for more memory than the file has bytes. No NUL is added after the data.
uint8_t *xof_elf_read_raw(xof_file *file, int64_t pos, uint64_t size)
{
  if (pos < 0 || !inside_file(file, static_cast<uint64_t>(pos), size))
    return nullptr;
  auto *buf = static_cast<uint8_t *>(xof_alloc(file, static_cast<size_t>(size)));
  if (!buf)
    return nullptr;
  if (xof_seek(file, pos, SEEK_SET) != 0)
    return nullptr;
  if (xof_bread(buf, static_cast<size_t>(size), file) != size) {
    if (xof_get_error() != xof_error_system_call)
      xof_set_error(xof_error_file_truncated);
    return nullptr;
  }
  return buf;
}

// Returns the target on success and null on refusal. The order is fixed by what each step needs:
// identification, saved state, ELF header, section headers, program headers, sections, then the
// flags that depend on finished sections.
const xof_target *xof_elf32_recognise_object(xof_file *file)
{
  uint8_t ext[ELF_EHDR_SIZE];
  const xof_target *target = file->target;
  const auto *be = static_cast<const xof_elf_backend *>(target->backend_data);
  if (!_xof_elf_read_ident(file, ext, target->header_byte_order))
    return nullptr;
  // Nothing has been saved yet, so there is no state to restore and the preserve argument is null.
  // After the save below, each refusal must pass &preserve.
  if (ext[6] != 1)
    return _xof_elf_refuse(file, nullptr, xof_error_wrong_format);

  xof_preserve preserve{};
  if (!_xof_elf_begin_recognition(file, &preserve, xof_format_object))
    return nullptr;

  xof_elf_file_data *d = elf_tdata(file);
  elf_internal_header &h = d->header;
  xof_elf32_swap_ehdr_in(file, ext, &h);

  // These tests use e_shnum as stored, before header 0 may replace it. A relocatable file must
  // have a section table, and a nonzero count needs both a table offset and the expected entry
  // size.
  if (h.e_type == ET_CORE || (h.e_shoff == 0 && h.e_type == ET_REL) ||
      (h.e_shentsize != ELF_SHDR_SIZE && h.e_shnum != 0) || (h.e_shoff == 0 && h.e_shnum != 0))
    return _xof_elf_refuse(file, &preserve, xof_error_wrong_format);
  if (_xof_elf_machine_belongs_elsewhere(be, h.e_machine))
    return _xof_elf_refuse(file, &preserve, xof_error_wrong_format);

  if (h.e_type == ET_EXEC)
    file->flags |= EXEC_P;
  else if (h.e_type == ET_DYN)
    file->flags |= DYNAMIC;
  if (h.e_phnum != 0)
    file->flags |= D_PAGED;

  // A backend with machine code 0 may go on without a known architecture; for a specific one the
  // failure is final.
  if (!xof_default_set_arch_mach(file, be->arch, 0) && be->machine_code != 0)
    return _xof_elf_refuse(file, &preserve, xof_error_none);
  file->start_address = h.e_entry;

  elf_internal_section_header header0{};
  // Header 0 is read on its own because it can hold values too large for the ELF header. With
  // 70000 sections, e_shnum is 0 and sh_size of header 0 is 70000; likewise SHN_XINDEX sends the
  // name table index to sh_link. The table size can be computed only after this.
  if (h.e_shoff != 0) {
    uint8_t sext[ELF_SHDR_SIZE];
    if (!inside_file(file, h.e_shoff, ELF_SHDR_SIZE) || xof_seek(file, h.e_shoff, SEEK_SET) != 0 ||
        xof_bread(sext, sizeof sext, file) != sizeof sext)
      return _xof_elf_refuse(file, &preserve, xof_error_none);
    xof_elf32_swap_shdr_in(file, sext, &header0);
    if (h.e_shnum == 0)
      h.e_shnum = header0.sh_size;
    if (h.e_shstrndx == SHN_XINDEX)
      h.e_shstrndx = header0.sh_link;
  }

  if (h.e_shnum != 0) {
    uint64_t table_bytes = uint64_t{h.e_shnum} * ELF_SHDR_SIZE;
    // Check the whole table against the file before allocating for it.
    if (!inside_file(file, h.e_shoff, table_bytes))
      return _xof_elf_refuse(file, &preserve, xof_error_none);
    // section_count is the size of the index space, not the number of headers: 0xff00 headers give
    // 0x10000 slots, so the reserved range has slots of its own. Loops over the table step with
    // xof_elf_next_index for that reason.
    uint32_t count = h.e_shnum >= SHN_LORESERVE ? h.e_shnum + 256 : h.e_shnum;
    d->section_count = count;
    auto *internal = static_cast<elf_internal_section_header *>(
        xof_zalloc(file, sizeof(elf_internal_section_header) * h.e_shnum));
    d->section_headers = static_cast<elf_internal_section_header **>(
        xof_zalloc(file, sizeof(elf_internal_section_header *) * count));
    auto *ext_table = static_cast<uint8_t *>(xof_alloc(file, static_cast<size_t>(table_bytes)));
    if (!internal || !d->section_headers || !ext_table)
      return _xof_elf_refuse(file, &preserve, xof_error_none);
    if (xof_seek(file, h.e_shoff, SEEK_SET) != 0 ||
        xof_bread(ext_table, static_cast<size_t>(table_bytes), file) != table_bytes) {
      if (xof_get_error() != xof_error_system_call)
        xof_set_error(xof_error_file_truncated);
      return _xof_elf_refuse(file, &preserve, xof_error_none);
    }
    internal[0] = header0;
    d->file_headers = internal;
    d->file_header_count = h.e_shnum;
    uint32_t index = 0;
    // n counts entries in the file while index is the table slot, and the two part at the reserved
    // range. Entry 0 was already decoded into header0, so it is not decoded again.
    for (uint32_t n = 0; n < h.e_shnum; ++n, index = xof_elf_next_index(index)) {
      if (n > 0)
        xof_elf32_swap_shdr_in(file, ext_table + size_t{n} * ELF_SHDR_SIZE, &internal[n]);
      d->section_headers[index] = &internal[n];
      const elf_internal_section_header &s = internal[n];
      // Demand paging needs address and file offset to agree modulo the page size. With pages of
      // 0x1000, address 0x8100 at offset 0x100 differs by 0x8000 and passes; at offset 0x200 it
      // differs by 0x7f00, and the file loses D_PAGED.
      if (s.sh_size != 0 && (s.sh_flags & SHF_ALLOC) != 0 && s.sh_type != SHT_NOBITS &&
          be->max_page_size != 0 &&
          (s.sh_addr - static_cast<uint32_t>(s.sh_offset)) % be->max_page_size != 0)
        file->flags &= ~D_PAGED;
    }
    // Reserved slots point at header 0 rather than null, so code that looks up such an index still
    // finds a header.
    for (uint32_t i = SHN_LORESERVE; i < count && i <= SHN_HIRESERVE; ++i)
      d->section_headers[i] = &internal[0];

    // Which headers link to each header, built once for the string tables.
    d->link_first = static_cast<uint32_t *>(xof_zalloc(file, sizeof(uint32_t) * count));
    d->link_next = static_cast<uint32_t *>(xof_zalloc(file, sizeof(uint32_t) * count));
    d->filing_state = static_cast<uint8_t *>(xof_zalloc(file, count));
    if (!d->link_first || !d->link_next || !d->filing_state)
      return _xof_elf_refuse(file, &preserve, xof_error_none);
    uint32_t last = count - 1;
    // Walking downwards and pushing at the front leaves each chain in rising index order, with 0
    // as its end. If headers 3 and 7 link to 5, then link_first[5] is 3, link_next[3] is 7 and
    // link_next[7] is 0. The same direction makes the first SHT_SYMTAB met the last in the table,
    // and the final SHT_DYNSYM stored the first.
    for (uint32_t i = last; i >= 1; --i) {
      if (i >= SHN_LORESERVE && i <= SHN_HIRESERVE)
        continue;
      const elf_internal_section_header *s = d->section_headers[i];
      if (s->sh_type == SHT_SYMTAB) {
        if (d->symtab_type_count++ == 0)
          d->last_symtab_type = i;
      } else if (s->sh_type == SHT_DYNSYM) {
        d->first_dynsym_type = i;
      }
      uint32_t link = s->sh_link;
      if (link < count) {
        d->link_next[i] = d->link_first[link];
        d->link_first[link] = i;
      }
    }
  }

  bool have_names = h.e_shstrndx != 0 && h.e_shoff != 0;
  if (have_names) {
    // An index in the reserved range would pass the count test in a large table but reach only
    // header 0, so it is refused separately.
    if (h.e_shstrndx >= d->section_count ||
        (h.e_shstrndx >= SHN_LORESERVE && h.e_shstrndx <= SHN_HIRESERVE))
      return _xof_elf_refuse(file, &preserve, xof_error_wrong_format);
    if (!xof_elf_section_from_shdr(file, h.e_shstrndx))
      return _xof_elf_refuse(file, &preserve, xof_error_none);
  }

  // Read before the walk over all headers below, because xof_elf_make_section_from_shdr uses the
  // program headers to work out load addresses.
  if (h.e_phnum != 0) {
    uint64_t bytes = uint64_t{h.e_phnum} * ELF_PHDR_SIZE;
    if (!inside_file(file, h.e_phoff, bytes))
      return _xof_elf_refuse(file, &preserve, xof_error_none);
    d->program_headers = static_cast<elf_internal_program_header *>(
        xof_zalloc(file, sizeof(elf_internal_program_header) * h.e_phnum));
    if (!d->program_headers || xof_seek(file, h.e_phoff, SEEK_SET) != 0)
      return _xof_elf_refuse(file, &preserve, xof_error_none);
    // One seek serves the whole loop; each read leaves the position at the next entry, so nothing
    // in the loop may move it.
    for (uint32_t i = 0; i < h.e_phnum; ++i) {
      uint8_t pext[ELF_PHDR_SIZE];
      if (xof_bread(pext, sizeof pext, file) != sizeof pext) {
        if (xof_get_error() != xof_error_system_call)
          xof_set_error(xof_error_file_truncated);
        return _xof_elf_refuse(file, &preserve, xof_error_none);
      }
      xof_elf32_swap_phdr_in(file, pext, &d->program_headers[i]);
    }
  }

  // Without a name table this walk is skipped, and the file can still be recognised with its
  // headers loaded. Loading the names first turns an unreadable table into a refusal before the
  // walk begins.
  if (have_names) {
    if (!xof_elf_string_section(file, h.e_shstrndx))
      return _xof_elf_refuse(file, &preserve, xof_error_none);
    for (uint32_t i = 1; i < d->section_count; i = xof_elf_next_index(i))
      if (!xof_elf_section_from_shdr(file, i))
        return _xof_elf_refuse(file, &preserve, xof_error_none);
  }

  if (be->object_recognised && !be->object_recognised(file))
    return _xof_elf_refuse(file, &preserve, xof_error_wrong_format);

  // A relocation section counts as debugging when the section it applies to, named by sh_info,
  // does. This waits until the walk is over because a relocation header may come before its
  // target.
  for (uint32_t i = 1; i < d->section_count; i = xof_elf_next_index(i)) {
    elf_internal_section_header *s = d->section_headers[i];
    if ((s->sh_type != SHT_REL && s->sh_type != SHT_RELA) || !s->owning_section ||
        s->sh_info == 0 || s->sh_info >= d->section_count)
      continue;
    xof_section *target_sec = d->section_headers[s->sh_info]->owning_section;
    if (target_sec && (target_sec->flags & SEC_DEBUGGING))
      s->owning_section->flags |= SEC_DEBUGGING;
  }

  xof_preserve_finish(file, &preserve);
  return file->target;
}

// Calling this again for a header that already has a section makes no second one; it only checks
// that the name agrees. A new section gets its address, size, flags and load address here, and is
// tied to the header last.
bool xof_elf_make_section_from_shdr(xof_file *file, elf_internal_section_header *hdr,
                                    const char *name)
{
  if (hdr->owning_section) {
    if (std::strcmp(hdr->owning_section->name, name) != 0)
      _xof_assert(SOURCE, 647);
    return true;
  }
  xof_section *sec = xof_make_section_anyway(file, name);
  if (!sec)
    return false;
  xof_elf_section_data *sd = elf_section_data(sec);
  sd->header.sh_type = hdr->sh_type;
  sd->header.sh_flags = hdr->sh_flags;

  sec->filepos = hdr->sh_offset;
  sec->vma = hdr->sh_addr;
  sec->lma = hdr->sh_addr;
  sec->user_set_vma = 1;
  if (!xof_set_section_size(file, sec, hdr->sh_size))
    return false;
  sec->alignment_power = xof_log2(hdr->sh_addralign);

  // A .text section with contents, SHF_ALLOC and SHF_EXECINSTR ends with SEC_HAS_CONTENTS,
  // SEC_ALLOC, SEC_LOAD, SEC_READONLY and SEC_CODE. A writable SHT_NOBITS .bss ends with SEC_ALLOC
  // alone, as SEC_DATA is given only to loaded sections.
  uint32_t flags = 0;
  if (hdr->sh_type != SHT_NOBITS)
    flags |= SEC_HAS_CONTENTS;
  if (hdr->sh_type == SHT_GROUP)
    flags |= SEC_GROUP | SEC_EXCLUDE;
  if (hdr->sh_flags & SHF_ALLOC) {
    flags |= SEC_ALLOC;
    if (hdr->sh_type != SHT_NOBITS)
      flags |= SEC_LOAD;
  }
  if ((hdr->sh_flags & SHF_WRITE) == 0)
    flags |= SEC_READONLY;
  if (hdr->sh_flags & SHF_EXECINSTR)
    flags |= SEC_CODE;
  else if (flags & SEC_LOAD)
    flags |= SEC_DATA;
  if (hdr->sh_flags & SHF_MERGE) {
    flags |= SEC_MERGE;
    sec->entsize = hdr->sh_entsize;
    if (hdr->sh_flags & SHF_STRINGS)
      flags |= SEC_STRINGS;
  }
  // Must run before the .gnu.linkonce test below, which reads next_in_group: a section that
  // belongs to a group does not get the link-once flags from its name.
  if ((hdr->sh_flags & SHF_GROUP) && !xof_elf_setup_group(file, hdr, sec))
    return false;
  if (hdr->sh_flags & SHF_TLS)
    flags |= SEC_THREAD_LOCAL;
  auto starts = [name](const char *prefix) {
    return std::strncmp(name, prefix, std::strlen(prefix)) == 0;
  };
  if (starts(".debug") || starts(".gnu.linkonce.wi.") || starts(".line") || starts(".stab"))
    flags |= SEC_DEBUGGING;
  if (starts(".gnu.linkonce") && !elf_section_data(sec)->next_in_group)
    flags |= SEC_LINK_ONCE | SEC_LINK_DUPLICATES_DISCARD;

  // The backend hook receives the flags by pointer and may change them, so it comes after the
  // generic rules and before the flags are stored.
  const xof_elf_backend *be = elf_backend(file);
  if (be->section_flags && !be->section_flags(&flags, hdr))
    return false;
  // Keep flags a group set-up may have added (SEC_LINK_ONCE of a COMDAT group).
  if (!xof_set_section_flags(file, sec, flags | (sec->flags & SEC_LINK_ONCE)))
    return false;

  const xof_elf_file_data *d = elf_tdata(file);
  if ((flags & SEC_ALLOC) && d->program_headers) {
    const uint32_t phnum = d->header.e_phnum;
    // When p_paddr is 0 in all program headers the field is taken as unused, and lma stays equal
    // to vma.
    bool any_paddr = false;
    for (uint32_t i = 0; i < phnum; ++i)
      if (d->program_headers[i].p_paddr != 0) {
        any_paddr = true;
        break;
      }
    if (any_paddr) {
      const uint64_t off = static_cast<uint64_t>(hdr->sh_offset);
      for (uint32_t i = 0; i < phnum; ++i) {
        const elf_internal_program_header &p = d->program_headers[i];
        if (p.p_type != PT_LOAD)
          continue;
        // The sums are done in 64 bits so that a large offset plus size cannot wrap and seem to
        // fit. A section without SEC_LOAD has to fit only the memory size; a loaded one must also
        // lie within the file size, tested next.
        if (!(p.p_offset <= off && off + hdr->sh_size <= uint64_t{p.p_offset} + p.p_memsz))
          continue;
        if ((flags & SEC_LOAD) && off + hdr->sh_size > uint64_t{p.p_offset} + p.p_filesz)
          continue;
        // A segment loads a section's bytes only from where its address
        // puts them: an empty section at the file end of a segment of zeros
        // is not that segment's.
        if ((flags & SEC_LOAD) && off - p.p_offset != uint64_t(hdr->sh_addr - p.p_vaddr))
          continue;
        // A loaded section is placed by file offset, others by address. With p_offset 0x1000,
        // p_vaddr 0x8000 and p_paddr 0x100000, a section at offset 0x1200 and address 0x8200 gets
        // lma 0x100200.
        if (flags & SEC_LOAD)
          sec->lma = static_cast<uint32_t>(off) + p.p_paddr - p.p_offset;
        else
          sec->lma = hdr->sh_addr + p.p_paddr - p.p_vaddr;
        // The search ends only when the section's address range lies inside the segment too. Until
        // then the lma is provisional, and a later matching segment replaces it.
        if (p.p_vaddr <= hdr->sh_addr &&
            uint64_t{hdr->sh_addr} + hdr->sh_size <= uint64_t{p.p_vaddr} + p.p_memsz)
          break;
      }
    }
  }

  // Set only after the last step that can fail, so a header never points to a half-made section,
  // and before the copy, so the section's own header carries the link as well.
  hdr->owning_section = sec;
  sd->header = *hdr;
  return true;
}

namespace {

// Reads every group section once: its raw words stay in the header's
// contents; the members are kept in a pointer array of their own.
bool read_groups(xof_file *file)
{
  xof_elf_file_data *d = elf_tdata(file);
  uint32_t n = 0;
  for (uint32_t i = 1; i < d->section_count; i = xof_elf_next_index(i)) {
    const elf_internal_section_header *s = d->section_headers[i];
    // More than 7 bytes means the flag word and at least one member word; smaller groups are
    // ignored.
    if (s->sh_type == SHT_GROUP && s->sh_size > 7)
      ++n;
  }
  if (n == 0) {
    // -1 records that the headers were searched and hold no usable group, so the search is not
    // repeated for each section.
    d->group_count = -1;
    return true;
  }
  d->group_headers = static_cast<elf_internal_section_header **>(
      xof_zalloc(file, sizeof(elf_internal_section_header *) * n));
  d->group_ring = static_cast<xof_section **>(xof_zalloc(file, sizeof(xof_section *) * n));
  d->group_of_header = static_cast<int32_t *>(xof_alloc(file, sizeof(int32_t) * d->section_count));
  d->group_number = static_cast<int32_t *>(xof_alloc(file, sizeof(int32_t) * d->section_count));
  if (!d->group_headers || !d->group_ring || !d->group_of_header || !d->group_number)
    return false;
  // Group numbers start at 0, so -1 has to mark no group. Both arrays are indexed by section table
  // index, while group_headers and group_ring are indexed by group number.
  for (uint32_t i = 0; i < d->section_count; ++i)
    d->group_of_header[i] = d->group_number[i] = -1;
  d->group_count = static_cast<int>(n);

  uint32_t g = 0;
  // Each section belongs to one group at most: more member words than that
  // is a corrupt file, refused before the groups' contents are read.
  uint64_t total_words = 0;
  for (uint32_t i = 1; i < d->section_count; i = xof_elf_next_index(i)) {
    const elf_internal_section_header *s = d->section_headers[i];
    if (s->sh_type == SHT_GROUP && s->sh_size > 7)
      total_words += s->sh_size / 4;
  }
  // The allowance of n covers the flag word of each group. With a section_count of 10 and 2 groups
  // the limit is 12 words, so groups of 5 and 8 words are refused.
  if (total_words > uint64_t{d->section_count} + n) {
    xof_set_error(xof_error_wrong_format);
    return false;
  }
  for (uint32_t i = 1; i < d->section_count; i = xof_elf_next_index(i)) {
    elf_internal_section_header *s = d->section_headers[i];
    // This must select exactly the headers counted at the top, since g indexes arrays of n
    // entries.
    if (s->sh_type != SHT_GROUP || s->sh_size <= 7)
      continue;
    d->group_headers[g] = s;
    d->group_number[i] = static_cast<int32_t>(g);
    if (!s->contents) {
      s->contents = xof_elf_read_raw(file, s->sh_offset, s->sh_size);
      if (!s->contents)
        return false;
    }
    uint32_t words = s->sh_size / 4;
    // Word 0 holds the flags, so members start at 1. A bad index is reported and dropped by way of
    // 0, and a section listed in two groups stays with the first.
    for (uint32_t w = 1; w < words; ++w) {
      uint32_t idx = file->target->header_get_32(s->contents + size_t{w} * 4);
      if (idx >= d->section_count) {
        _xof_report("%s: invalid SHT_GROUP entry", xof_display_name(file));
        idx = 0;
      }
      if (idx != 0 && d->group_of_header[idx] < 0)
        d->group_of_header[idx] = static_cast<int32_t>(g);
    }
    uint32_t flag = file->target->header_get_32(s->contents);
    if (s->owning_section && (flag & GRP_COMDAT))
      s->owning_section->flags |= SEC_LINK_ONCE;
    ++g;
  }
  return true;
}

}  // namespace

// Fails only if the groups cannot be read or the group's name cannot be found. A section marked as
// grouped that no group lists is reported and kept.
bool xof_elf_setup_group(xof_file *file, elf_internal_section_header *hdr, xof_section *sec)
{
  xof_elf_file_data *d = elf_tdata(file);
  if (d->group_count == 0 && !read_groups(file))
    return false;
  xof_elf_section_data *sd = elf_section_data(sec);
  if (d->group_count > 0) {
    uint32_t index = header_index(file, hdr);
    int32_t g = index != 0 ? d->group_of_header[index] : -1;
    if (g >= 0) {
      // A section of the group already on the ring, if any.
      xof_section *ring = d->group_ring[g];
      if (ring) {
        xof_elf_section_data *rd = elf_section_data(ring);
        // Members form a circular list, and group_ring keeps pointing at the first one made. A
        // starts out pointing to itself; adding B gives A, B, A; adding C gives A, C, B, A. The
        // group name is looked up once and shared by later members.
        sd->next_in_group = rd->next_in_group;
        rd->next_in_group = sec;
        sd->group_name = rd->group_name;
      } else {
        sd->group_name = xof_elf_group_name_of(file, d->group_headers[g]);
        if (!sd->group_name)
          return false;
        sd->next_in_group = sec;
        d->group_ring[g] = sec;
      }
      // The list is circular, so the group's own section can enter it at any member; here it is
      // moved to the newest.
      xof_section *gsec = d->group_headers[g]->owning_section;
      if (gsec)
        elf_section_data(gsec)->next_in_group = sec;
    }
  }
  if (!sd->group_name)
    _xof_report("%s: no group info for section %s", xof_display_name(file), sec->name);
  return true;
}

// The group's sh_link picks the symbol table and its sh_info the symbol whose name is the group's
// name. Null means the link, the table type or the symbol index is bad, or that a read failed.
const char *xof_elf_group_name_of(xof_file *file, elf_internal_section_header *group)
{
  xof_elf_file_data *d = elf_tdata(file);
  if (group->sh_link == 0 || group->sh_link >= d->section_count ||
      (group->sh_link >= SHN_LORESERVE && group->sh_link <= SHN_HIRESERVE)) {
    xof_set_error(xof_error_wrong_format);
    return nullptr;
  }
  if (!xof_elf_section_from_shdr(file, group->sh_link))
    return nullptr;
  const elf_internal_section_header *symtab = d->section_headers[group->sh_link];
  if (symtab->sh_type != SHT_SYMTAB && symtab->sh_type != SHT_DYNSYM) {
    xof_set_error(xof_error_wrong_format);
    return nullptr;
  }
  // The whole symbol has to lie in the table: with 16-byte symbols, index 3 needs at least 64
  // bytes. The 64-bit product keeps a huge index from wrapping into range.
  if (uint64_t{group->sh_info} * ELF_SYM_SIZE + ELF_SYM_SIZE > symtab->sh_size) {
    xof_set_error(xof_error_wrong_format);
    return nullptr;
  }
  elf_internal_symbol sym;
  if (!xof_elf_read_symbols(file, symtab, 1, group->sh_info, &sym, nullptr, nullptr))
    return nullptr;
  return xof_elf_local_symbol_name(file, &sym);
}

const char *xof_elf_string_section(xof_file *file, uint32_t index)
{
  xof_elf_file_data *d = elf_tdata(file);
  if (index >= d->section_count)
    return nullptr;
  elf_internal_section_header *h = d->section_headers[index];
  if (!h)
    return nullptr;
  if (!h->contents) {
    if (h->sh_offset < 0 || !inside_file(file, static_cast<uint64_t>(h->sh_offset), h->sh_size))
      return nullptr;
    // String tables do not overlap in a sound file; many tables over the same
    // bytes would make the cache grow with the square of the file's size.
    d->cached_string_bytes += h->sh_size;
    // For a file of 10000 bytes the limit is 24096 bytes of tables in total. The count rises
    // before the read, so a load that fails afterwards still uses up part of it.
    if (d->cached_string_bytes > 2 * static_cast<uint64_t>(xof_get_size(file)) + 4096) {
      xof_set_error(xof_error_wrong_format);
      return nullptr;
    }
    // One byte more, so that a table without its final NUL still ends.
    auto *buf = static_cast<uint8_t *>(xof_alloc(file, size_t{h->sh_size} + 1));
    if (!buf)
      return nullptr;
    if (h->sh_size != 0 &&
        (xof_seek(file, h->sh_offset, SEEK_SET) != 0 ||
         xof_bread(buf, h->sh_size, file) != h->sh_size)) {
      if (xof_get_error() != xof_error_system_call)
        xof_set_error(xof_error_file_truncated);
      return nullptr;
    }
    buf[h->sh_size] = 0;
    // Stored only after a complete read; a failed load leaves contents null, and a later call
    // tries again.
    h->contents = buf;
  }
  return reinterpret_cast<const char *>(h->contents);
}

// Null means the table is missing or unreadable; an offset past its end is reported and gives an
// empty string. Offset 0 is answered before index is checked, so it succeeds even for a bad index.
const char *xof_elf_string_at(xof_file *file, uint32_t index, uint32_t offset)
{
  if (offset == 0)
    return "";
  xof_elf_file_data *d = elf_tdata(file);
  if (index >= d->section_count || !d->section_headers[index])
    return nullptr;
  const char *table = xof_elf_string_section(file, index);
  if (!table)
    return nullptr;
  const elf_internal_section_header *h = d->section_headers[index];
  if (offset < h->sh_size)
    return table + offset;
  const char *name;
  // Ends the recursion used to name the table in the message. A bad offset in another table looks
  // up that table's name; if that offset is bad too, the name table's own name is looked up, and
  // if this fails as well the fixed text is used.
  if (index == d->header.e_shstrndx && offset == h->sh_name)
    name = ".shstrtab";
  else
    name = xof_elf_string_at(file, d->header.e_shstrndx, h->sh_name);
  _xof_report("%s: invalid string offset %u >= %lu for section `%s'", xof_display_name(file),
              offset, static_cast<unsigned long>(h->sh_size), name ? name : "");
  return "";
}

// Compares names in index order and returns the first match, so later sections of the same name
// are not found. A header whose name cannot be read is passed over.
elf_internal_section_header *xof_elf_find_section_header(xof_file *file, const char *name)
{
  xof_elf_file_data *d = elf_tdata(file);
  for (uint32_t i = 1; i < d->section_count; i = xof_elf_next_index(i)) {
    const char *n = xof_elf_string_at(file, d->header.e_shstrndx, d->section_headers[i]->sh_name);
    if (n && std::strcmp(n, name) == 0)
      return d->section_headers[i];
  }
  return nullptr;
}
