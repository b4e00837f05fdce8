// Conversion of ELF records between their file form and host form, in the
// file's header byte order, and the writers of whole header tables.
#include <cstring>
#include <vector>

#include "xof/elf.h"

namespace {

// Converts fixed-layout 32-bit ELF records, and the symbol version records, between file bytes and
// host structures. Each converter wraps the file's target in this accessor, which calls the
// target's header byte-order routines at fixed offsets, so the converters themselves never test
// endianness. The in and out functions of a pair must use the same offsets and widths. Buffers are
// not measured here: the caller supplies a whole record. At the end, the table writers convert
// headers with these functions and write them to the file.
struct io {
  const xof_target *t;
  explicit io(xof_file *file) : t(file->target) {}
  uint32_t g16(const uint8_t *p, unsigned off) const { return t->header_get_16(p + off); }
  uint32_t g32(const uint8_t *p, unsigned off) const { return t->header_get_32(p + off); }
  int32_t gs32(const uint8_t *p, unsigned off) const { return t->header_get_signed_32(p + off); }
  // Keeps only the low 16 bits of `v`, so a caller with a value that may be larger must replace it
  // with an escape value first, as the header and symbol writers do for section numbers.
  void p16(uint8_t *p, unsigned off, uint32_t v) const
  {
    t->header_put_16(static_cast<uint16_t>(v), p + off);
  }
  void p32(uint8_t *p, unsigned off, uint32_t v) const { t->header_put_32(v, p + off); }
};

// A target without backend data counts as not sign-extending.
bool sign_extend_vma(xof_file *file)
{
  const auto *be = static_cast<const xof_elf_backend *>(file->target->backend_data);
  return be && (be->backend_flags & ELF_BACKEND_SIGN_EXTEND_VMA) != 0;
}

// Used for address fields only; offsets, sizes and flags are read unsigned. The result is 32 bits
// wide, so a signed read of 0x80000000 still comes back as 0x80000000.
uint32_t get_vma(xof_file *file, const uint8_t *p, unsigned off)
{
  io x(file);
  return sign_extend_vma(file) ? static_cast<uint32_t>(x.gs32(p, off)) : x.g32(p, off);
}

}  // namespace

void xof_elf32_swap_ehdr_in(xof_file *file, const uint8_t *e, elf_internal_header *h)
{
  io x(file);
  // The identification bytes are single bytes with no byte order, so they are copied as they
  // stand.
  std::memcpy(h->e_ident, e, 16);
  h->e_type = static_cast<uint16_t>(x.g16(e, 16));
  h->e_machine = static_cast<uint16_t>(x.g16(e, 18));
  h->e_version = x.g32(e, 20);
  h->e_entry = get_vma(file, e, 24);
  h->e_phoff = x.g32(e, 28);
  h->e_shoff = x.g32(e, 32);
  h->e_flags = x.g32(e, 36);
  h->e_ehsize = x.g16(e, 40);
  h->e_phentsize = x.g16(e, 42);
  h->e_phnum = x.g16(e, 44);
  h->e_shentsize = x.g16(e, 46);
  // The count and the string table index are stored exactly as found. A count of 0 or an index of
  // SHN_XINDEX is not resolved against section header 0 here.
  h->e_shnum = x.g16(e, 48);
  h->e_shstrndx = x.g16(e, 50);
}

// Fills 52 bytes. Section numbers too large for their 16-bit fields are replaced by escape values,
// and the real numbers travel in section header 0, which the header writer fills in.
void xof_elf32_swap_ehdr_out(xof_file *file, const elf_internal_header *h, uint8_t *e)
{
  io x(file);
  std::memcpy(e, h->e_ident, 16);
  x.p16(e, 16, h->e_type);
  x.p16(e, 18, h->e_machine);
  x.p32(e, 20, h->e_version);
  x.p32(e, 24, h->e_entry);
  x.p32(e, 28, h->e_phoff);
  x.p32(e, 32, h->e_shoff);
  x.p32(e, 36, h->e_flags);
  x.p16(e, 40, h->e_ehsize);
  x.p16(e, 42, h->e_phentsize);
  x.p16(e, 44, h->e_phnum);
  x.p16(e, 46, h->e_shentsize);
  // A count of 70000 goes out as 0, which tells readers to take the count from `sh_size` of
  // section header 0.
  x.p16(e, 48, h->e_shnum < SHN_LORESERVE ? h->e_shnum : 0);
  // Here the escape is SHN_XINDEX, and the real index goes into `sh_link` of section header 0.
  x.p16(e, 50, h->e_shstrndx < SHN_LORESERVE ? h->e_shstrndx : SHN_XINDEX);
}

void xof_elf32_swap_shdr_in(xof_file *file, const uint8_t *e, elf_internal_section_header *h)
{
  io x(file);
  h->sh_name = x.g32(e, 0);
  h->sh_type = x.g32(e, 4);
  h->sh_flags = x.g32(e, 8);
  h->sh_addr = get_vma(file, e, 12);
  h->sh_offset = x.g32(e, 16);
  h->sh_size = x.g32(e, 20);
  h->sh_link = x.g32(e, 24);
  h->sh_info = x.g32(e, 28);
  h->sh_addralign = x.g32(e, 32);
  h->sh_entsize = x.g32(e, 36);
  // These two members have no counterpart in the file, so they are cleared instead of being left
  // with whatever the caller's memory held.
  h->owning_section = nullptr;
  h->contents = nullptr;
}

void xof_elf32_swap_shdr_out(xof_file *file, const elf_internal_section_header *h, uint8_t *e)
{
  io x(file);
  x.p32(e, 0, h->sh_name);
  x.p32(e, 4, h->sh_type);
  x.p32(e, 8, h->sh_flags);
  x.p32(e, 12, h->sh_addr);
  // The host offset is narrowed to the 32-bit file field, so section data must start below 4 GiB.
  x.p32(e, 16, static_cast<uint32_t>(h->sh_offset));
  x.p32(e, 20, h->sh_size);
  x.p32(e, 24, h->sh_link);
  x.p32(e, 28, h->sh_info);
  x.p32(e, 32, h->sh_addralign);
  x.p32(e, 36, h->sh_entsize);
}

// Both the virtual and the physical address go through the address reader, while the offset, sizes
// and alignment are plain unsigned words.
void xof_elf32_swap_phdr_in(xof_file *file, const uint8_t *e, elf_internal_program_header *h)
{
  io x(file);
  h->p_type = x.g32(e, 0);
  h->p_offset = x.g32(e, 4);
  h->p_vaddr = get_vma(file, e, 8);
  h->p_paddr = get_vma(file, e, 12);
  h->p_filesz = x.g32(e, 16);
  h->p_memsz = x.g32(e, 20);
  h->p_flags = x.g32(e, 24);
  h->p_align = x.g32(e, 28);
}

void xof_elf32_swap_phdr_out(xof_file *file, const elf_internal_program_header *h, uint8_t *e)
{
  io x(file);
  x.p32(e, 0, h->p_type);
  x.p32(e, 4, h->p_offset);
  x.p32(e, 8, h->p_vaddr);
  x.p32(e, 12, h->p_paddr);
  x.p32(e, 16, h->p_filesz);
  x.p32(e, 20, h->p_memsz);
  x.p32(e, 24, h->p_flags);
  x.p32(e, 28, h->p_align);
}

// `shndx` points at this symbol's own 4-byte entry in the extended index table, or is null when
// there is no such table. On a false return the other fields of `s` are already filled in, but
// `st_shndx` still holds the escape and must not be used as a section number.
bool xof_elf32_swap_symbol_in(xof_file *file, const uint8_t *e, const uint8_t *shndx,
                              elf_internal_symbol *s)
{
  io x(file);
  s->st_name = x.g32(e, 0);
  s->st_value = get_vma(file, e, 4);
  s->st_size = x.g32(e, 8);
  // Binding and type share one byte, and `st_other` is one byte too, so neither needs swapping.
  s->st_info = e[12];
  s->st_other = e[13];
  s->st_shndx = x.g16(e, 14);
  if (s->st_shndx == SHN_XINDEX) {
    // A crafted file can use the escape without an extended-index table.
    if (!shndx) {
      xof_set_error(xof_error_wrong_format);
      return false;
    }
    s->st_shndx = x.g32(shndx, 0);
  }
  return true;
}

// On a false return the first 14 bytes of `e` have been written but the section field has not, so
// the record must be discarded.
bool xof_elf32_swap_symbol_out(xof_file *file, const elf_internal_symbol *s, uint8_t *e,
                               uint8_t *shndx)
{
  io x(file);
  x.p32(e, 0, s->st_name);
  x.p32(e, 4, s->st_value);
  x.p32(e, 8, s->st_size);
  e[12] = s->st_info;
  e[13] = s->st_other;
  uint32_t index = s->st_shndx;
  // Reserved values such as SHN_COMMON fit in 16 bits and are written directly. Index 0x10005 does
  // not fit: it goes to the extended table and the symbol gets SHN_XINDEX. For a small index the
  // extended entry is left untouched, so its contents are up to the caller.
  if (index > 0xffff) {
    if (!shndx) {
      xof_set_error(xof_error_bad_value);
      return false;
    }
    x.p32(shndx, 0, index);
    index = SHN_XINDEX;
  }
  x.p16(e, 14, index);
  return true;
}

void xof_elf32_swap_rel_in(xof_file *file, const uint8_t *e, elf_internal_reloc *r)
{
  io x(file);
  r->r_offset = x.g32(e, 0);
  r->r_info = x.g32(e, 4);
  // A REL record has no addend field; by the ELF format the addend sits in the bytes being
  // relocated. Zero keeps the shared structure defined.
  r->r_addend = 0;
}

// `r_addend` is not written, so a nonzero addend has to be stored by the caller in the section
// contents.
void xof_elf32_swap_rel_out(xof_file *file, const elf_internal_reloc *r, uint8_t *e)
{
  io x(file);
  x.p32(e, 0, r->r_offset);
  x.p32(e, 4, r->r_info);
}

void xof_elf32_swap_rela_in(xof_file *file, const uint8_t *e, elf_internal_reloc *r)
{
  io x(file);
  r->r_offset = x.g32(e, 0);
  r->r_info = x.g32(e, 4);
  // The addend is signed: file value 0xfffffffc becomes -4, and the matching writer turns it back
  // into the same four bytes.
  r->r_addend = x.gs32(e, 8);
}

void xof_elf32_swap_rela_out(xof_file *file, const elf_internal_reloc *r, uint8_t *e)
{
  io x(file);
  x.p32(e, 0, r->r_offset);
  x.p32(e, 4, r->r_info);
  x.p32(e, 8, static_cast<uint32_t>(r->r_addend));
}

// The tag decides whether the second word is a number or an address. It is read as a plain
// unsigned word in either case.
void xof_elf32_swap_dyn_in(xof_file *file, const uint8_t *e, elf_internal_dyn *d)
{
  io x(file);
  d->d_tag = x.g32(e, 0);
  d->d_val = x.g32(e, 4);
}

void xof_elf32_swap_dyn_out(xof_file *file, const elf_internal_dyn *d, uint8_t *e)
{
  io x(file);
  x.p32(e, 0, d->d_tag);
  x.p32(e, 4, d->d_val);
}

// `vd_aux` and `vd_next` are byte distances from the start of this record, as the ELF version
// format defines them. They are only copied here, so whoever walks the chain must check them
// against the section size.
void xof_elf_swap_verdef_in(xof_file *file, const uint8_t *e, elf_internal_verdef *d)
{
  io x(file);
  d->vd_version = static_cast<uint16_t>(x.g16(e, 0));
  d->vd_flags = static_cast<uint16_t>(x.g16(e, 2));
  d->vd_ndx = static_cast<uint16_t>(x.g16(e, 4));
  d->vd_cnt = static_cast<uint16_t>(x.g16(e, 6));
  d->vd_hash = x.g32(e, 8);
  d->vd_aux = x.g32(e, 12);
  d->vd_next = x.g32(e, 16);
}

void xof_elf_swap_verdef_out(xof_file *file, const elf_internal_verdef *d, uint8_t *e)
{
  io x(file);
  x.p16(e, 0, d->vd_version);
  x.p16(e, 2, d->vd_flags);
  x.p16(e, 4, d->vd_ndx);
  x.p16(e, 6, d->vd_cnt);
  x.p32(e, 8, d->vd_hash);
  x.p32(e, 12, d->vd_aux);
  x.p32(e, 16, d->vd_next);
}

// `vda_name` is an offset into the linked string table and `vda_next` a distance from this record,
// with 0 ending the chain.
void xof_elf_swap_verdaux_in(xof_file *file, const uint8_t *e, elf_internal_verdaux *d)
{
  io x(file);
  d->vda_name = x.g32(e, 0);
  d->vda_next = x.g32(e, 4);
}

void xof_elf_swap_verdaux_out(xof_file *file, const elf_internal_verdaux *d, uint8_t *e)
{
  io x(file);
  x.p32(e, 0, d->vda_name);
  x.p32(e, 4, d->vda_next);
}

// Shaped like a version definition but with its own layout: the count follows the version
// directly, and the file name offset comes before the two links.
void xof_elf_swap_verneed_in(xof_file *file, const uint8_t *e, elf_internal_verneed *d)
{
  io x(file);
  d->vn_version = static_cast<uint16_t>(x.g16(e, 0));
  d->vn_cnt = static_cast<uint16_t>(x.g16(e, 2));
  d->vn_file = x.g32(e, 4);
  d->vn_aux = x.g32(e, 8);
  d->vn_next = x.g32(e, 12);
}

void xof_elf_swap_verneed_out(xof_file *file, const elf_internal_verneed *d, uint8_t *e)
{
  io x(file);
  x.p16(e, 0, d->vn_version);
  x.p16(e, 2, d->vn_cnt);
  x.p32(e, 4, d->vn_file);
  x.p32(e, 8, d->vn_aux);
  x.p32(e, 12, d->vn_next);
}

// `vna_other` carries the version number that entries of the version symbol table refer to.
void xof_elf_swap_vernaux_in(xof_file *file, const uint8_t *e, elf_internal_vernaux *d)
{
  io x(file);
  d->vna_hash = x.g32(e, 0);
  d->vna_flags = static_cast<uint16_t>(x.g16(e, 4));
  d->vna_other = static_cast<uint16_t>(x.g16(e, 6));
  d->vna_name = x.g32(e, 8);
  d->vna_next = x.g32(e, 12);
}

void xof_elf_swap_vernaux_out(xof_file *file, const elf_internal_vernaux *d, uint8_t *e)
{
  io x(file);
  x.p32(e, 0, d->vna_hash);
  x.p16(e, 4, d->vna_flags);
  x.p16(e, 6, d->vna_other);
  x.p32(e, 8, d->vna_name);
  x.p32(e, 12, d->vna_next);
}

void xof_elf_swap_versym_in(xof_file *file, const uint8_t *e, uint16_t *v)
{
  *v = static_cast<uint16_t>(io(file).g16(e, 0));
}

void xof_elf_swap_versym_out(xof_file *file, uint16_t v, uint8_t *e) { io(file).p16(e, 0, v); }

// Writes the file header at offset 0, then the section header table at `e_shoff`. Both positions
// are set explicitly, so the current file position does not matter on entry. A false return can
// leave the file header already written.
bool xof_elf32_write_headers(xof_file *file)
{
  xof_elf_file_data *data = elf_tdata(file);
  elf_internal_header &h = data->header;
  uint8_t ehdr[ELF_EHDR_SIZE];
  xof_elf32_swap_ehdr_out(file, &h, ehdr);
  if (xof_seek(file, 0, SEEK_SET) != 0 || xof_bwrite(ehdr, sizeof ehdr, file) != sizeof ehdr)
    return false;
  // Without sections there is no header 0 to receive large numbers and no table to write.
  if (h.e_shnum == 0)
    return true;
  elf_internal_section_header *h0 = data->section_headers[0];
  // These are the real values behind the escapes in the file header. They must be stored before
  // the loop, because header 0 is the first one converted.
  if (h.e_shnum > SHN_LORESERVE - 1)
    h0->sh_size = h.e_shnum;
  if (h.e_shstrndx > SHN_LORESERVE - 1)
    h0->sh_link = h.e_shstrndx;
  auto *block = static_cast<uint8_t *>(xof_alloc(file, size_t{h.e_shnum} * ELF_SHDR_SIZE));
  if (!block)
    return false;
  uint32_t index = 0;
  // `n` is the position in the file and `index` the slot in memory. They are stepped separately
  // because xof_elf_next_index chooses the next slot, which need not be the next number.
  for (uint32_t n = 0; n < h.e_shnum; ++n, index = xof_elf_next_index(index))
    xof_elf32_swap_shdr_out(file, data->section_headers[index], block + size_t{n} * ELF_SHDR_SIZE);
  size_t total = size_t{h.e_shnum} * ELF_SHDR_SIZE;
  return xof_seek(file, h.e_shoff, SEEK_SET) == 0 && xof_bwrite(block, total, file) == total;
}

// Writes at the current position without seeking, so the caller must place the file first. Returns
// 0 on success and -1 on failure, the reverse of the bool functions when used as a condition.
int xof_elf32_write_program_headers(xof_file *file, const elf_internal_program_header *headers,
                                    unsigned count)
{
  for (unsigned i = 0; i < count; ++i) {
    uint8_t buf[ELF_PHDR_SIZE];
    xof_elf32_swap_phdr_out(file, &headers[i], buf);
    if (xof_bwrite(buf, sizeof buf, file) != sizeof buf)
      return -1;
  }
  return 0;
}
