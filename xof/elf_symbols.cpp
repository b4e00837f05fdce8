// Reading ELF symbol tables and relocation sections into the shared records.
#include <cstdlib>
#include <cstring>
#include <initializer_list>

#include "xof/elf.h"

namespace {

// Turns raw ELF symbol and relocation tables into the library's shared symbol and relocation
// records. Tables are checked against the file size before result memory is allocated, raw bytes
// are converted by the swap functions, and backend hooks then adjust the records. Symbol records
// leave out ELF's null entry 0, so ELF index i is found at position i - 1, and relocation reading
// relies on that shift. Symbols should therefore be read before the relocations that refer to
// them. Most memory comes from the file's pool, where releasing a mark also frees what was
// allocated after it.
constexpr const char SOURCE[] = "xof/elfcode";

// Returns false so that a caller can set the error and fail in one statement.
bool wrong_format()
{
  xof_set_error(xof_error_wrong_format);
  return false;
}

}  // namespace

// Reads `count` symbols starting at index `first`. The three buffers are optional; a supplied one
// must hold `count` entries of its kind. Returns the converted array, or null if anything fails. A
// zero count returns `internal` unchanged, so null is no error in that case.
elf_internal_symbol *xof_elf_read_symbols(xof_file *file,
                                          const elf_internal_section_header *table,
                                          uint32_t count, uint32_t first,
                                          elf_internal_symbol *internal, uint8_t *external,
                                          uint8_t *shndx_external)
{
  if (count == 0)
    return internal;
  xof_elf_file_data *d = elf_tdata(file);
  // With 16-byte symbols, `first` = 5 starts 80 bytes into the table. The sums are done in 64 bits
  // because 32-bit products could wrap and slip past the size check.
  uint64_t pos = static_cast<uint64_t>(table->sh_offset) + uint64_t{first} * ELF_SYM_SIZE;
  uint64_t bytes = uint64_t{count} * ELF_SYM_SIZE;
  long file_size = xof_get_size(file);
  if (file_size < 0 || pos + bytes > static_cast<uint64_t>(file_size)) {
    xof_set_error(xof_error_file_truncated);
    return nullptr;
  }
  // The result is allocated first, so that the file's bytes read after it
  // can be given back to the pool at the end.
  elf_internal_symbol *out = internal;
  if (!out)
    out = static_cast<elf_internal_symbol *>(xof_alloc(file, sizeof(elf_internal_symbol) * count));
  if (!out)
    return nullptr;
  // A one-byte allocation marks the pool position. Anything that must outlive this function has to
  // be allocated above this line.
  void *mark = xof_alloc(file, 1);
  if (!mark)
    return nullptr;
  const uint8_t *ext = external;
  const uint8_t *shndx = shndx_external;
  if (!ext)
    ext = xof_elf_read_raw(file, static_cast<int64_t>(pos), bytes);
  else if (xof_seek(file, static_cast<int64_t>(pos), SEEK_SET) != 0 ||
           xof_bread(external, static_cast<size_t>(bytes), file) != bytes)
    ext = nullptr;
  // Extended indices belong to the main symbol table only, and that table is recognized by the
  // address of its header. Passing a copy of the header would lose them, and any symbol using
  // SHN_XINDEX would then fail to convert.
  if (ext && table == &d->symtab_header && d->symtab_shndx_header.sh_size != 0) {
    // The index table runs parallel to the symbols with 4 bytes each, so `first` = 5 starts 20
    // bytes in.
    uint64_t spos =
        static_cast<uint64_t>(d->symtab_shndx_header.sh_offset) + uint64_t{first} * 4;
    if (!shndx)
      shndx = xof_elf_read_raw(file, static_cast<int64_t>(spos), uint64_t{count} * 4);
    else if (xof_seek(file, static_cast<int64_t>(spos), SEEK_SET) != 0 ||
             xof_bread(shndx_external, size_t{count} * 4, file) != size_t{count} * 4)
      shndx = nullptr;
    // Symbols without their index table could be tied to wrong sections, so this failure fails the
    // whole read.
    if (!shndx)
      ext = nullptr;
  } else {
    // Also discards a buffer the caller supplied, since nothing was read into it.
    shndx = nullptr;
  }
  bool ok = ext != nullptr;
  // Stops at the first symbol that cannot be converted; a partly filled array is never returned.
  for (uint32_t i = 0; i < count && ok; ++i)
    ok = xof_elf32_swap_symbol_in(file, ext + size_t{i} * ELF_SYM_SIZE,
                                  shndx ? shndx + size_t{i} * 4 : nullptr, &out[i]);
  xof_release(file, mark);
  return ok ? out : nullptr;
}

// Looks names up in the string table linked to the main symbol table, so `sym` must not come from
// the dynamic one. Returns null for a section symbol whose section number is out of range.
const char *xof_elf_local_symbol_name(xof_file *file, const elf_internal_symbol *sym)
{
  xof_elf_file_data *d = elf_tdata(file);
  uint32_t table = d->symtab_header.sh_link;
  uint32_t name = sym->st_name;
  // Section symbols usually have no name of their own, so the section's name is used, taken from
  // the section-name string table.
  if (name == 0 && elf_st_type(sym->st_info) == STT_SECTION) {
    if (sym->st_shndx >= d->section_count)
      return nullptr;
    table = d->header.e_shstrndx;
    name = d->section_headers[sym->st_shndx]->sh_name;
  }
  return xof_elf_string_at(file, table, name);
}

// Returns the number of symbols without the null entry, or -1 on failure. `pointers` may be null;
// otherwise it needs room for that number plus a terminating null. A table of 10 entries yields 9
// symbols and fills 10 slots.
long xof_elf32_read_symbol_table(xof_file *file, xof_symbol **pointers, bool dynamic)
{
  xof_elf_file_data *d = elf_tdata(file);
  const elf_internal_section_header *table = dynamic ? &d->dynsymtab_header : &d->symtab_header;
  bool use_versions = false;
  if (dynamic && d->versym_index != 0) {
    use_versions = true;
    // Version definitions and needs are loaded only if the file has them and they are not in
    // memory yet.
    if ((d->verdef_index != 0 && !d->verdefs) || (d->verneed_index != 0 && !d->verneeds))
      if (!xof_elf_read_version_tables(file))
        return -1;
  }
  uint32_t n = table->sh_size / ELF_SYM_SIZE;
  long made = 0;
  if (n > 0) {
    // Nothing is allocated for a table that does not fit in the file.
    if (table->sh_offset < 0 ||
        static_cast<uint64_t>(table->sh_offset) + uint64_t{n} * ELF_SYM_SIZE >
            static_cast<uint64_t>(xof_get_size(file))) {
      xof_set_error(xof_error_file_truncated);
      return -1;
    }
    elf_internal_symbol *isyms = xof_elf_read_symbols(file, table, n, 0, nullptr, nullptr, nullptr);
    if (!isyms)
      return -1;
    // Zeroed memory matters: the flags below are added with |=, and symbols without version data
    // keep version 0.
    auto *records = static_cast<xof_elf_symbol *>(xof_zalloc(file, sizeof(xof_elf_symbol) * n));
    if (!records)
      return -1;
    const uint8_t *versyms = nullptr;
    if (use_versions) {
      const elf_internal_section_header &vh = d->versym_header;
      // There must be one 2-byte version per symbol, null entry included. On a mismatch the
      // symbols are still read, just without versions, because pairing them up would give wrong
      // results.
      if (vh.sh_size / 2 != n) {
        _xof_report("%s: version count (%ld) does not match symbol count (%ld)",
                    xof_display_name(file), static_cast<long>(vh.sh_size / 2),
                    static_cast<long>(n));
      } else {
        versyms = xof_elf_read_raw(file, vh.sh_offset, vh.sh_size);
        if (!versyms)
          return -1;
      }
    }
    const xof_elf_backend *be = elf_backend(file);
    xof_elf_symbol *out = records;
    // `i` follows the file's numbering and starts after the null symbol, while `out` starts at the
    // first record.
    for (uint32_t i = 1; i < n; ++i, ++out) {
      const elf_internal_symbol &is = isyms[i];
      out->internal_elf_sym = is;
      xof_symbol &s = out->symbol;
      s.the_file = file;
      const char *name = xof_elf_string_at(file, table->sh_link, is.st_name);
      // A bad name offset gives an empty name, so users of the record never meet a null one.
      s.name = name ? name : "";
      s.value = is.st_value;
      // Undefined and common must be tested before the reserved range, because SHN_COMMON lies
      // inside it.
      if (is.st_shndx == SHN_UNDEF) {
        s.section = &xof_und_section;
      } else if (is.st_shndx == SHN_COMMON) {
        s.section = &xof_com_section;
        // For a common symbol ELF keeps the alignment in `st_value`. The shared record carries the
        // size instead, and the alignment stays available in `internal_elf_sym`.
        s.value = is.st_size;
      } else if (is.st_shndx >= SHN_LORESERVE && is.st_shndx <= SHN_HIRESERVE) {
        s.section = &xof_abs_section;
      } else {
        s.section = xof_elf_section_from_index(file, is.st_shndx);
        // An unknown section number falls back to the absolute section, which also keeps the `vma`
        // access below from going through null.
        if (!s.section)
          s.section = &xof_abs_section;
      }
      // Executables and shared objects store addresses, while the shared record wants an offset in
      // its section: 0x8048123 in a section at 0x8048100 becomes 0x23. Relocatable files already
      // store offsets.
      if (file->flags & (EXEC_P | DYNAMIC))
        s.value -= s.section->vma;
      switch (elf_st_bind(is.st_info)) {
      case STB_LOCAL:
        s.flags |= SYM_LOCAL;
        break;
      case STB_GLOBAL:
        // An undefined or common global gets no SYM_GLOBAL; its section alone tells what it is.
        if (is.st_shndx != SHN_UNDEF && is.st_shndx != SHN_COMMON)
          s.flags |= SYM_GLOBAL;
        break;
      case STB_WEAK:
        s.flags |= SYM_WEAK;
        break;
      default:
        break;
      }
      switch (elf_st_type(is.st_info)) {
      case STT_OBJECT:
        s.flags |= SYM_OBJECT;
        break;
      case STT_FUNC:
        s.flags |= SYM_FUNCTION;
        break;
      case STT_SECTION:
        s.flags |= SYM_SECTION_SYM | SYM_DEBUGGING;
        break;
      case STT_FILE:
        s.flags |= SYM_FILE | SYM_DEBUGGING;
        break;
      default:
        break;
      }
      if (dynamic)
        s.flags |= SYM_DYNAMIC;
      if (versyms)
        xof_elf_swap_versym_in(file, versyms + size_t{i} * 2, &out->version);
      // Runs after section, value, flags and version are set, so the backend sees a filled-in
      // symbol and can override any of it.
      if (be->symbol_processing)
        be->symbol_processing(file, &s);
    }
    if (be->symbol_table_processing)
      be->symbol_table_processing(file, &records->symbol, n);
    made = static_cast<long>(n - 1);
    // Group sections name their signature by its index in this table.
    if (!dynamic)
      for (xof_section *sec = file->sections; sec; sec = sec->next) {
        xof_elf_section_data *esd = elf_section_data(sec);
        // `sh_info` is an ELF symbol index, so 0 names no symbol and index 5 is record 4. The link
        // test skips groups that refer to a different symbol table.
        if (esd && esd->header.sh_type == SHT_GROUP && esd->header.sh_info > 0 &&
            esd->header.sh_info < n && esd->header.sh_link == d->symtab_index)
          esd->group_signature = &records[esd->header.sh_info - 1].symbol;
      }
    if (pointers)
      for (uint32_t i = 0; i + 1 < n; ++i)
        pointers[i] = &records[i].symbol;
  }
  // Runs for an empty table too, so the list is terminated even when it holds no symbols.
  if (pointers)
    pointers[made] = nullptr;
  return made;
}

// Decodes `count` entries into `records`, which the caller has allocated. `symbols` must be the
// list made by the symbol reader, in its original order, because entries are found by position.
bool xof_elf32_read_reloc_section(xof_file *file, xof_section *section,
                                  const elf_internal_section_header *hdr, uint32_t count,
                                  xof_reloc *records, xof_symbol **symbols, bool dynamic)
{
  // A table whose entries are neither REL nor RELA cannot be decoded.
  if (hdr->sh_entsize != ELF_REL_SIZE && hdr->sh_entsize != ELF_RELA_SIZE)
    return wrong_format();
  // Only the raw bytes are allocated after this mark, and both ways out below release them.
  void *mark = xof_alloc(file, 1);
  if (!mark)
    return false;
  const uint8_t *raw = xof_elf_read_raw(file, hdr->sh_offset, uint64_t{count} * hdr->sh_entsize);
  if (!raw) {
    xof_release(file, mark);
    return false;
  }
  bool rela = hdr->sh_entsize == ELF_RELA_SIZE;
  uint32_t symcount = dynamic ? file->dynsymcount : file->symcount;
  const xof_elf_backend *be = elf_backend(file);
  // In linked files `r_offset` is an address, so for a section at 0x1000 the value 0x1010 becomes
  // offset 0x10. Dynamic relocations are not tied to the section that holds them and keep the
  // address.
  bool rebase = (file->flags & (EXEC_P | DYNAMIC)) && !dynamic;
  for (uint32_t i = 0; i < count; ++i) {
    elf_internal_reloc r;
    if (rela)
      xof_elf32_swap_rela_in(file, raw + size_t{i} * ELF_RELA_SIZE, &r);
    else
      xof_elf32_swap_rel_in(file, raw + size_t{i} * ELF_REL_SIZE, &r);
    xof_reloc &out = records[i];
    out.address = rebase ? r.r_offset - section->vma : r.r_offset;
    uint32_t index = elf_r_sym(r.r_info);
    // Index 0 means that no symbol is involved. The absolute section's symbol stands in, so
    // `sym_ptr_ptr` is set for every record.
    if (index == 0) {
      // Valid indices run from 1 to `symcount`, because the list leaves out the null symbol. A bad
      // index is reported and treated as absolute without failing the read; with no symbol list at
      // all, nothing is reported.
      out.sym_ptr_ptr = xof_abs_section.symbol_ptr_ptr;
    } else if (index > symcount || !symbols) {
      if (symbols)
        _xof_report("%s(%s): relocation %d has invalid symbol index %ld", xof_display_name(file),
                    section->name, static_cast<int>(i), static_cast<long>(index));
      out.sym_ptr_ptr = xof_abs_section.symbol_ptr_ptr;
    } else {
      xof_symbol **slot = &symbols[index - 1];
      // Relocations against a section symbol are redirected to the section's own symbol, so they
      // agree however many such symbols the file has.
      if ((*slot)->flags & SYM_SECTION_SYM)
        slot = (*slot)->section->symbol_ptr_ptr;
      out.sym_ptr_ptr = slot;
    }
    out.addend = r.r_addend;
    // Stays null if the backend has no hook or does not know the type; the validation function
    // accepts a null here and reports it as unknown.
    out.howto = nullptr;
    // Prefers the hook for the entry's own format and falls back to the other, so a backend may
    // provide only one of them.
    if (rela) {
      if (be->rela_to_howto)
        be->rela_to_howto(file, &out, &r);
      else if (be->rel_to_howto)
        be->rel_to_howto(file, &out, &r);
    } else {
      if (be->rel_to_howto)
        be->rel_to_howto(file, &out, &r);
      else if (be->rela_to_howto)
        be->rela_to_howto(file, &out, &r);
    }
  }
  xof_release(file, mark);
  return true;
}

// Loads a section's relocations once and keeps them in `section->relocation`; later calls return
// at once. A section with none succeeds and leaves that pointer null.
bool xof_elf32_read_reloc_table(xof_file *file, xof_section *section, xof_symbol **symbols,
                                bool dynamic)
{
  if (section->relocation)
    return true;
  xof_elf_section_data *sd = elf_section_data(section);
  const elf_internal_section_header *h1;
  const elf_internal_section_header *h2 = nullptr;
  uint32_t count1, count2 = 0;
  // In the dynamic case the section is itself the relocation table, so its own header describes
  // the entries. Otherwise they come from one or two separate tables that apply to this section.
  if (dynamic) {
    if (section->raw_size == 0)
      return true;
    h1 = &sd->header;
    // Checked before the division below, where an entry size of 0 would be fatal.
    if (h1->sh_entsize != ELF_REL_SIZE && h1->sh_entsize != ELF_RELA_SIZE)
      return wrong_format();
    count1 = h1->sh_size / h1->sh_entsize;
  } else {
    if (!(section->flags & SEC_RELOC) || section->reloc_count == 0)
      return true;
    h1 = &sd->reloc_header;
    h2 = sd->reloc_header2;
    // A section may have both a REL and a RELA table, so each header is checked by itself; `h2` is
    // null when there is only one.
    for (const elf_internal_section_header *h : {h1, h2})
      if (h && h->sh_entsize != ELF_REL_SIZE && h->sh_entsize != ELF_RELA_SIZE)
        return wrong_format();
    count1 = h1->sh_size / h1->sh_entsize;
    if (h2)
      count2 = h2->sh_size / h2->sh_entsize;
    if (section->reloc_count != count1 + count2)
      _xof_assert(SOURCE, 1345);
    if (section->rel_filepos != h1->sh_offset && !(h2 && section->rel_filepos == h2->sh_offset))
      _xof_assert(SOURCE, 1347);
  }
  // Added in 64 bits so that two large counts cannot wrap to a small total and pass the size
  // check.
  uint64_t total = uint64_t{count1} + count2;
  // Every entry takes at least 8 bytes of the file: refuse before allocating.
  if (total * ELF_REL_SIZE > static_cast<uint64_t>(xof_get_size(file))) {
    xof_set_error(xof_error_file_truncated);
    return false;
  }
  auto *records = static_cast<xof_reloc *>(xof_zalloc(file, sizeof(xof_reloc) * total));
  if (!records && total != 0)
    return false;
  if (!xof_elf32_read_reloc_section(file, section, h1, count1, records, symbols, dynamic))
    return false;
  // The second table continues where the first ended: after 3 entries from the first, its entries
  // start at record 3.
  if (h2 && !xof_elf32_read_reloc_section(file, section, h2, count2, records + count1, symbols,
                                          dynamic))
    return false;
  // Stored only after both tables were read, so a failed call leaves the pointer null and is not
  // taken for a finished one later.
  section->relocation = records;
  section->reloc_count = static_cast<uint32_t>(total);
  return true;
}

// Makes a relocation usable in `file` when its symbol comes from another target, by finding an
// equivalent type through a generic code. `sym_ptr_ptr` must lead to a symbol. On failure the
// relocation is left unchanged.
bool xof_elf_validate_reloc(xof_file *file, xof_reloc *reloc)
{
  xof_symbol *sym = *reloc->sym_ptr_ptr;
  if (sym->the_file && sym->the_file->target == file->target)
    return true;
  const xof_reloc_howto *howto = reloc->howto;
  const xof_reloc_howto *replacement = nullptr;
  if (howto) {
    // Only the width and whether the field is PC-relative select the code. A width outside these
    // lists leaves the code unset and ends in the unsupported report.
    xof_reloc_code code = XOF_RELOC_UNINITIALIZED;
    if (howto->pc_relative) {
      switch (howto->bitsize) {
      case 8: code = XOF_RELOC_8_PCREL; break;
      case 12: code = XOF_RELOC_12_PCREL; break;
      case 16: code = XOF_RELOC_16_PCREL; break;
      case 24: code = XOF_RELOC_24_PCREL; break;
      case 32: code = XOF_RELOC_32_PCREL; break;
      case 64: code = XOF_RELOC_64_PCREL; break;
      default: break;
      }
    } else {
      switch (howto->bitsize) {
      case 8: code = XOF_RELOC_8; break;
      case 14: code = XOF_RELOC_14; break;
      case 16: code = XOF_RELOC_16; break;
      case 26: code = XOF_RELOC_26; break;
      case 32: code = XOF_RELOC_32; break;
      case 64: code = XOF_RELOC_64; break;
      default: break;
      }
    }
    if (code != XOF_RELOC_UNINITIALIZED)
      replacement = xof_reloc_howto_for_code(file, code);
  }
  if (!replacement) {
    _xof_report("%s: unsupported relocation type %s", xof_display_name(file),
                howto ? howto->name : "*unknown*");
    xof_set_error(xof_error_bad_value);
    return false;
  }
  // The two types may disagree on whether the place's own address is already accounted for, and
  // the addend makes up the difference. With address 16 and addend -4, the result is 12 if the
  // replacement sets `pcrel_offset` and -20 if only the old type did. `howto` cannot be null here,
  // since a replacement is only looked up when it is set.
  if (howto->pc_relative && replacement->pcrel_offset != howto->pcrel_offset) {
    if (replacement->pcrel_offset)
      reloc->addend += static_cast<int32_t>(reloc->address);
    else
      reloc->addend -= static_cast<int32_t>(reloc->address);
  }
  reloc->howto = replacement;
  return true;
}
