// ELF output: the write sequence run by xof_close, section headers made from
// sections, section numbering with the section-name table, section-group
// contents and the output slots of the ELF targets.
#include "xof/elf_out.h"

#include <cstring>
#include <string>

#include "xof/dwarf.h"
#include "xof/elf_strtab.h"
#include "xof/stabs.h"
#include "xof/linker_services.h"

namespace {

// Turns the sections of an output file into ELF headers, numbers, file positions and finally
// bytes. The layout runs once, at the first write of section contents or else in the final write:
// it makes the section headers, numbers them, prepares symbols and groups, and assigns positions.
// Relocation tables get their positions only in the final write, after their contents are made,
// and the file's headers go out last. Until the numbering is done, sh_name holds an entry of the
// section-name table; from then on it holds a byte offset.
constexpr const char *SRC = "xof/elf";

xof_elf_strtab *shstrtab(const xof_file *file)
{
  return static_cast<xof_elf_strtab *>(elf_tdata(file)->section_name_strtab);
}

bool is_reloc_type(uint32_t type) { return type == SHT_REL || type == SHT_RELA; }

// A section of a relocatable output made of group members is a member of
// the group the output's group section carries on.
bool gathers_group_member(const xof_file *file, const xof_section *section)
{
  // Executables and shared objects keep no section groups, so their sections are not marked as
  // members.
  if (file->flags & (EXEC_P | DYNAMIC))
    return false;
  // One input section with a group name is enough. Inputs from files of other formats are ruled
  // out before their data is read as ELF data.
  for (const xof_link_order *o = section->link_order_head; o; o = o->next) {
    const xof_section *in = o->type == lo_indirect ? o->u.indirect.section : nullptr;
    if (in && !(in->flags & SEC_GROUP) && in->owner && xof_is_elf_file(in->owner) &&
        elf_section_data(in) && elf_section_data(in)->group_name)
      return true;
  }
  return false;
}

// The ELF index of the section of that name, 0 when there is none.
uint32_t index_of_named(xof_file *file, const char *name)
{
  // The sections must have their numbers before this is called. A result of 0 is also the
  // undefined section index, so callers can store it straight into sh_link.
  xof_section *s = xof_get_section_by_name(file, name);
  if (!s || !s->used_by)
    return 0;
  return static_cast<uint32_t>(elf_section_data(s)->elf_index);
}

bool ends_with(const char *s, size_t len, const char *tail)
{
  // The length is compared first, so the tail comparison can't start before the beginning of a
  // short name.
  size_t n = std::strlen(tail);
  return len >= n && std::memcmp(s + len - n, tail, n) == 0;
}

void write_relocs_of(xof_file *file, xof_section *section, void *failed)
{
  elf_backend(file)->size_info->write_relocs(file, section, static_cast<bool *>(failed));
}

}  // namespace

bool xof_elf_write_object(xof_file *file)
{
  xof_elf_file_data *d = elf_tdata(file);
  const xof_elf_backend *be = elf_backend(file);
  const xof_elf_size_info *si = be->size_info;
  if (!d) {
    xof_set_error(xof_error_invalid_operation);
    return false;
  }
  // The layout may have run already, when section contents were first written. A file that had
  // none written gets it here.
  if (!file->output_has_begun && !xof_elf_compute_section_file_positions(file, nullptr))
    return false;

  bool failed = false;
  // Relocation contents come before their positions, because where one table starts depends on the
  // sizes of the tables before it.
  xof_map_over_sections(file, write_relocs_of, &failed);
  if (failed)
    return false;
  xof_elf_assign_reloc_positions(file);

  auto processing = reinterpret_cast<xof_elf_section_processing_hook>(be->section_processing);
  for (uint32_t i = 1; i < d->section_count; i = xof_elf_next_index(i)) {
    elf_internal_section_header *h = d->section_headers[i];
    if (processing)
      processing(file, h);
    // Only headers that hold their bytes in memory are written here, group sections among them.
    // Data given to xof_elf_set_section_contents went into the file at that time.
    if (h->contents) {
      if (xof_seek(file, h->sh_offset, SEEK_SET) != 0 ||
          xof_bwrite(h->contents, h->sh_size, file) != h->sh_size)
        return false;
    }
  }

  // The section-name table has no contents pointer in its header; its bytes come from the string
  // table object.
  if (xof_seek(file, d->shstrtab_header.sh_offset, SEEK_SET) != 0 ||
      !xof_elf_strtab_write(file, shstrtab(file)))
    return false;

  // The hook must run before write_headers, or the header fields it changes would not reach the
  // file.
  if (be->final_write_processing)
    reinterpret_cast<xof_elf_final_write_hook>(be->final_write_processing)(file, d->linker);

  return si->write_headers(file);
}

bool xof_elf_write_core(xof_file *file) { return xof_elf_write_object(file); }

bool xof_elf_compute_section_file_positions(xof_file *file, xof_link_info *info)
{
  xof_elf_file_data *d = elf_tdata(file);
  const xof_elf_backend *be = elf_backend(file);
  // Once bytes have been written at the assigned positions, those positions can't move, so a
  // second call has nothing to do.
  if (file->output_has_begun)
    return true;
  if (!d) {
    xof_set_error(xof_error_invalid_operation);
    return false;
  }
  // A layout that failed once (reported then) is not tried again.
  if (d->next_file_position < 0) {
    if (xof_get_error() == xof_error_none)
      xof_set_error(xof_error_invalid_operation);
    return false;
  }
  // The negative value marks a layout that has begun but not finished. A return before positions
  // are assigned leaves the mark in place, and the test above then refuses another attempt.
  d->next_file_position = -1;

  if (be->begin_write_processing)
    reinterpret_cast<xof_elf_write_hook>(be->begin_write_processing)(file, info);
  if (!xof_elf_prep_headers(file))
    return false;
  if (be->post_process_headers)
    be->post_process_headers(file, info);

  // The headers are made before the numbering, which reads their types and name entries.
  bool failed = false;
  xof_map_over_sections(file, xof_elf_fake_sections, &failed);
  if (failed)
    return false;
  if (!xof_elf_assign_section_numbers(file))
    return false;

  // With link info the symbol table and the group contents are left alone; both are handled below
  // only when info is null.
  bool with_symbols = info == nullptr && file->symcount > 0;
  xof_string_table *names = nullptr;
  if (with_symbols) {
    bool relocatable = (file->flags & (EXEC_P | DYNAMIC)) == 0;
    if (!xof_elf_write_symbols(file, &names, relocatable))
      return false;
  }
  if (!info) {
    // Group contents hold section numbers and refer to a symbol by its number, so they come after
    // the numbering and after the symbols.
    xof_map_over_sections(file, xof_elf_set_group_contents, &failed);
    if (failed) {
      if (names)
        _xof_string_table_free(names);
      return false;
    }
  }

  elf_internal_section_header &sh = d->shstrtab_header;
  sh.sh_type = SHT_STRTAB;
  sh.sh_flags = 0;
  sh.sh_addr = 0;
  // The numbering step finished the name table, so its size is final and can take part in the
  // layout.
  sh.sh_size = static_cast<uint32_t>(xof_elf_strtab_size(shstrtab(file)));
  sh.sh_entsize = 0;
  sh.sh_link = 0;
  sh.sh_info = 0;
  sh.sh_addralign = 1;

  if (!xof_elf_assign_positions_except_relocs(file, info)) {
    if (names)
      _xof_string_table_free(names);
    return false;
  }

  if (with_symbols) {
    // The symbol tables go behind everything placed so far: symbols, extended section indices if
    // that table has a size, then strings. The strings are written at once, because the object
    // that holds them is freed right after.
    int64_t off = d->next_file_position;
    off = xof_elf_assign_file_position(&d->symtab_header, off, true);
    if (d->symtab_shndx_header.sh_size != 0)
      off = xof_elf_assign_file_position(&d->symtab_shndx_header, off, true);
    off = xof_elf_assign_file_position(&d->strtab_header, off, true);
    d->next_file_position = off;
    bool ok = xof_seek(file, d->strtab_header.sh_offset, SEEK_SET) == 0 &&
              _xof_string_table_emit(file, names);
    _xof_string_table_free(names);
    if (!ok) {
      // Puts the failure mark back, so a later call reports an error instead of laying the file
      // out a second time.
      d->next_file_position = -1;
      return false;
    }
  }
  file->output_has_begun = true;
  return true;
}

bool xof_elf_prep_headers(xof_file *file)
{
  xof_elf_file_data *d = elf_tdata(file);
  const xof_elf_backend *be = elf_backend(file);
  const xof_elf_size_info *si = be->size_info;

  // Section-name tables of huge files get buckets to match.
  uint32_t buckets = XOF_HASH_DEFAULT_SIZE;
  // The division comes before the or: 10000 sections give 5000 | 1 = 5001, so the bucket count is
  // odd.
  if (file->section_count / 2 > buckets)
    buckets = file->section_count / 2 | 1;
  // A name table from an earlier attempt is destroyed first. The new pointer is stored even when
  // it is null, so the file doesn't keep the address of the destroyed one.
  xof_elf_strtab_destroy(shstrtab(file));
  xof_elf_strtab *names = xof_elf_strtab_create_sized(buckets);
  d->section_name_strtab = names;
  if (!names)
    return false;

  elf_internal_header &h = d->header;
  h.e_ident[0] = 0x7f;
  h.e_ident[1] = 'E';
  h.e_ident[2] = 'L';
  h.e_ident[3] = 'F';
  h.e_ident[4] = si->elf_class;
  h.e_ident[5] = file->target->byte_order == xof_endian_big ? 2 : 1;
  h.e_ident[6] = si->elf_version;

  // DYNAMIC is tested first, so a file with both flags, such as a position-independent executable,
  // becomes ET_DYN.
  if (file->flags & DYNAMIC)
    h.e_type = ET_DYN;
  else if (file->flags & EXEC_P)
    h.e_type = ET_EXEC;
  else if (file->format == xof_format_core)
    h.e_type = ET_CORE;
  else
    h.e_type = ET_REL;

  bool unknown_arch = !file->arch_info || file->arch_info->arch == xof_arch_unknown;
  h.e_machine = static_cast<uint16_t>(unknown_arch ? 0 : be->machine_code);
  h.e_version = 1;
  h.e_ehsize = si->sizeof_file_header;
  h.e_entry = file->start_address;
  h.e_phoff = 0;
  h.e_phentsize = 0;
  h.e_phnum = 0;
  h.e_shentsize = si->sizeof_section_header;

  // These three tables belong to no section of the file, so xof_elf_fake_sections never sees them
  // and their names are added here.
  d->symtab_header.sh_name = xof_elf_strtab_add(names, ".symtab", false);
  d->strtab_header.sh_name = xof_elf_strtab_add(names, ".strtab", false);
  d->shstrtab_header.sh_name = xof_elf_strtab_add(names, ".shstrtab", false);
  return d->symtab_header.sh_name != XOF_ELF_STRTAB_NONE &&
         d->strtab_header.sh_name != XOF_ELF_STRTAB_NONE &&
         d->shstrtab_header.sh_name != XOF_ELF_STRTAB_NONE;
}

// Called for each section with one shared flag: after a failure the remaining calls return at
// once. The header's sh_type, sh_entsize and sh_info are not cleared at the start, because values
// set earlier take part in the choices below.
void xof_elf_fake_sections(xof_file *file, xof_section *section, void *failed_ptr)
{
  bool *failed = static_cast<bool *>(failed_ptr);
  if (*failed)
    return;
  const xof_elf_backend *be = elf_backend(file);
  xof_elf_file_data *d = elf_tdata(file);
  xof_elf_section_data *esd = elf_section_data(section);
  if (!esd) {
    xof_set_error(xof_error_invalid_operation);
    *failed = true;
    return;
  }
  elf_internal_section_header *h = &esd->header;

  h->sh_name = xof_elf_strtab_add(shstrtab(file), section->name, false);
  if (h->sh_name == XOF_ELF_STRTAB_NONE) {
    *failed = true;
    return;
  }
  h->sh_flags = 0;
  // A section outside memory gets address 0, unless its address was set by the user.
  h->sh_addr = (section->flags & SEC_ALLOC) || section->user_set_vma ? section->vma : 0;
  h->sh_offset = 0;
  h->sh_size = section->raw_size;
  h->sh_link = 0;
  // The header stores the alignment itself, not its power: 4 becomes 16. Shifting a 32-bit value
  // by 32 or more is undefined, so such powers get 0x80000000, the largest power of two that fits.
  h->sh_addralign = section->alignment_power < 32 ? 1u << section->alignment_power : 0x80000000u;
  h->owning_section = section;
  h->contents = nullptr;

  uint32_t f = section->flags;
  // True for memory that needs no bytes in the file. SEC_ALLOC alone, as for a .bss, gives true;
  // adding SEC_LOAD or SEC_HAS_CONTENTS gives false, unless SEC_NEVER_LOAD is set as well.
  bool nobits = (f & SEC_ALLOC) && (!(f & (SEC_LOAD | SEC_HAS_CONTENTS)) || (f & SEC_NEVER_LOAD));
  // SHT_NULL means that no type was chosen before. Types other than SHT_NULL, SHT_PROGBITS and
  // SHT_NOBITS pass through this chain unchanged.
  if (h->sh_type == SHT_NULL && (f & SEC_GROUP)) {
    h->sh_type = SHT_GROUP;
  } else if (h->sh_type == SHT_NULL) {
    h->sh_type = nobits ? SHT_NOBITS : SHT_PROGBITS;
  } else if (h->sh_type == SHT_PROGBITS && nobits) {
    // A name's usual kind gives way to what the section holds: a .data
    // that only a moving dot sized has no bytes in the file.
    h->sh_type = SHT_NOBITS;
  } else if (h->sh_type == SHT_NOBITS && (f & SEC_ALLOC) && (f & SEC_LOAD) &&
             (f & SEC_HAS_CONTENTS) && !(f & SEC_NEVER_LOAD)) {
    // The opposite correction: a section with loaded contents must take file space, or
    // xof_elf_set_section_contents would drop its bytes and still return true.
    h->sh_type = SHT_PROGBITS;
  }

  const xof_elf_size_info *si = be->size_info;
  switch (h->sh_type) {
  case SHT_HASH: h->sh_entsize = si->sizeof_hash_entry; break;
  case SHT_DYNSYM: h->sh_entsize = si->sizeof_symbol; break;
  case SHT_DYNAMIC: h->sh_entsize = si->sizeof_dyn; break;
  case SHT_RELA:
    if (be->backend_flags & ELF_BACKEND_MAY_USE_RELA)
      h->sh_entsize = si->sizeof_rela;
    break;
  case SHT_REL:
    if (be->backend_flags & ELF_BACKEND_MAY_USE_REL)
      h->sh_entsize = si->sizeof_rel;
    break;
  case SHT_GNU_versym: h->sh_entsize = 2; break;
  case SHT_GROUP: h->sh_entsize = 4; break;
  case SHT_GNU_verdef:
  case SHT_GNU_verneed: {
    uint32_t n = h->sh_type == SHT_GNU_verdef ? d->verdef_count : d->verneed_count;
    h->sh_entsize = 0;
    // A count already in sh_info is kept, and the file's own count must then be 0 or the same
    // number.
    if (h->sh_info == 0)
      h->sh_info = n;
    else
      XOF_ASSERT(SRC, n == 0 || h->sh_info == n);
    break;
  }
  default: break;
  }

  if (f & SEC_ALLOC)
    h->sh_flags |= SHF_ALLOC;
  // An empty section of a program keeps the allocation its name's kind
  // gives it: a .bss that lost every input is still allocated memory.
  if (!(f & SEC_ALLOC) && section->raw_size == 0 && (file->flags & (EXEC_P | DYNAMIC)))
    if (const xof_elf_special_section *row =
            xof_elf_special_section_attributes(file, section->name))
      h->sh_flags |= row->attributes & SHF_ALLOC;
  if (!(f & SEC_READONLY))
    h->sh_flags |= SHF_WRITE;
  if (f & SEC_CODE)
    h->sh_flags |= SHF_EXECINSTR;
  // Comes after the switch, so that the entry size of the mergeable items replaces one chosen by
  // type.
  if (f & SEC_MERGE) {
    h->sh_flags |= SHF_MERGE;
    h->sh_entsize = section->entsize;
    if (f & SEC_STRINGS)
      h->sh_flags |= SHF_STRINGS;
  }
  if (!(f & SEC_GROUP) && (esd->group_name || gathers_group_member(file, section)))
    h->sh_flags |= SHF_GROUP;
  if (f & SEC_THREAD_LOCAL) {
    h->sh_flags |= SHF_TLS;
    // A thread-local section without contents, such as .tbss, can have a raw_size of 0 although
    // inputs were placed in it. Its size is then the furthest end among the link orders: 8 bytes
    // at 0 and 4 bytes at 16 give 20.
    if (section->raw_size == 0 && !(f & SEC_HAS_CONTENTS)) {
      uint32_t end = 0;
      for (xof_link_order *o = section->link_order_head; o; o = o->next)
        if (o->offset + o->size > end)
          end = o->offset + o->size;
      h->sh_size = end;
      if (end)
        h->sh_type = SHT_NOBITS;
    }
  }

  // The hook runs after the generic choices, so it can overrule them.
  if (be->fake_sections && !be->fake_sections(file, h, section))
    *failed = true;
  if ((f & SEC_RELOC) &&
      !xof_elf_init_reloc_header(file, &esd->reloc_header, section, section->use_rela_p))
    *failed = true;
}

bool xof_elf_init_reloc_header(xof_file *file, elf_internal_section_header *h,
                               xof_section *section, bool use_rela)
{
  const xof_elf_size_info *si = elf_backend(file)->size_info;
  size_t len = std::strlen(section->name);
  // The 6 extra bytes are the five characters of .rela and the terminator: .text needs 11 for
  // .rela.text. With .rel one byte stays unused. Copying len + 1 characters below brings the
  // terminator along.
  auto *name = static_cast<char *>(xof_alloc(file, len + 6));
  if (!name)
    return false;
  std::memcpy(name, use_rela ? ".rela" : ".rel", use_rela ? 5 : 4);
  std::memcpy(name + (use_rela ? 5 : 4), section->name, len + 1);
  h->sh_name = xof_elf_strtab_add(shstrtab(file), name, false);
  if (h->sh_name == XOF_ELF_STRTAB_NONE)
    return false;
  h->sh_type = use_rela ? SHT_RELA : SHT_REL;
  h->sh_entsize = use_rela ? si->sizeof_rela : si->sizeof_rel;
  h->sh_addralign = 1u << si->log_file_align;
  h->sh_flags = 0;
  h->sh_addr = 0;
  h->sh_offset = 0;
  // Size, offset and link are not known yet. The numbering fills in sh_link and sh_info, and the
  // position is assigned in the final write.
  h->sh_size = 0;
  h->sh_link = 0;
  return true;
}

// Works in two passes over the sections. The first gives out numbers, and the second fills the
// header table and the links, which may point to sections numbered later. All names must be in the
// table before it is finished between the passes.
bool xof_elf_assign_section_numbers(xof_file *file)
{
  xof_elf_file_data *d = elf_tdata(file);
  xof_elf_strtab *names = shstrtab(file);
  // The references made while names were added are dropped and counted again, for the headers that
  // get a number.
  xof_elf_strtab_reset_refs(names);

  uint32_t next = 1;
  auto take = [&next]() {
    // Skips 0xff00 to 0xffff, which ELF reserves for special indices: the number after 0xfeff is
    // 0x10000.
    if (next == SHN_LORESERVE)
      next = 0x10000;
    return next++;
  };

  for (xof_section *s = file->sections; s; s = s->next) {
    xof_elf_section_data *esd = elf_section_data(s);
    esd->elf_index = static_cast<int>(take());
    s->target_index = esd->elf_index;
    xof_elf_strtab_ref(names, esd->header.sh_name);
    esd->reloc_index = 0;
    // Relocation tables are numbered right after their section: .text 1, .rel.text 2, .data 3. An
    // index of 0 means no table, since entry 0 is the null header.
    if (s->flags & SEC_RELOC) {
      esd->reloc_index = static_cast<int>(take());
      xof_elf_strtab_ref(names, esd->reloc_header.sh_name);
    }
    esd->reloc_index2 = 0;
    if (esd->reloc_header2) {
      esd->reloc_index2 = static_cast<int>(take());
      xof_elf_strtab_ref(names, esd->reloc_header2->sh_name);
    }
  }

  d->shstrtab_index = take();
  d->header.e_shstrndx = d->shstrtab_index;
  xof_elf_strtab_ref(names, d->shstrtab_header.sh_name);
  bool with_symbols = file->symcount > 0;
  if (with_symbols) {
    d->symtab_index = take();
    xof_elf_strtab_ref(names, d->symtab_header.sh_name);
    // Symbols need the extended index table once section numbers reach the reserved range. If next
    // is 0xfeff here, that table takes 0xfeff and the string table takes 0x10000, so next ends
    // above SHN_LORESERVE and the test further down picks the same case. If next is 0xfefe, the
    // string table takes it and neither test holds.
    if (next > 0xfefe) {
      d->symtab_shndx_header.sh_name = xof_elf_strtab_add(names, ".symtab_shndx", false);
      if (d->symtab_shndx_header.sh_name == XOF_ELF_STRTAB_NONE)
        return false;
      d->symtab_shndx_index = take();
    }
    d->strtab_index = take();
    xof_elf_strtab_ref(names, d->strtab_header.sh_name);
  }

  // String offsets and the table's size are asked for only after this call, so no name may be
  // added later.
  xof_elf_strtab_finish(names);
  d->shstrtab_header.sh_size = static_cast<uint32_t>(xof_elf_strtab_size(names));

  d->section_count = next;
  // Beyond the reserved range, next also counts the 256 numbers that were skipped: 0x10001 means
  // 0xff01 real headers.
  d->header.e_shnum = next > SHN_LORESERVE ? next - 256 : next;

  auto **table = static_cast<elf_internal_section_header **>(
      xof_zalloc(file, size_t{next} * sizeof(elf_internal_section_header *)));
  auto *null_header = static_cast<elf_internal_section_header *>(
      xof_zalloc(file, sizeof(elf_internal_section_header)));
  if (!table || !null_header)
    return false;
  d->section_headers = table;
  table[0] = null_header;

  table[d->shstrtab_index] = &d->shstrtab_header;
  if (with_symbols) {
    table[d->symtab_index] = &d->symtab_header;
    if (next > SHN_LORESERVE) {
      table[d->symtab_shndx_index] = &d->symtab_shndx_header;
      d->symtab_shndx_header.sh_link = d->symtab_index;
    }
    table[d->strtab_index] = &d->strtab_header;
    d->symtab_header.sh_link = d->strtab_index;
  }

  for (xof_section *s = file->sections; s; s = s->next) {
    xof_elf_section_data *esd = elf_section_data(s);
    elf_internal_section_header *h = &esd->header;
    table[esd->elf_index] = h;
    if (esd->reloc_index) {
      table[esd->reloc_index] = &esd->reloc_header;
      esd->reloc_header.sh_link = d->symtab_index;
      esd->reloc_header.sh_info = static_cast<uint32_t>(esd->elf_index);
    }
    if (esd->reloc_index2) {
      table[esd->reloc_index2] = esd->reloc_header2;
      esd->reloc_header2->sh_link = d->symtab_index;
      esd->reloc_header2->sh_info = static_cast<uint32_t>(esd->elf_index);
    }

    size_t len = std::strlen(s->name);
    switch (h->sh_type) {
    case SHT_REL:
    case SHT_RELA: {
      // These are relocation sections in their own right, which refer to the dynamic symbols. The
      // name without its prefix gives the section they apply to: .rel.plt leaves .plt. If no
      // section has that name, sh_info keeps its value.
      h->sh_link = index_of_named(file, ".dynsym");
      size_t skip = h->sh_type == SHT_REL ? 4 : 5;
      if (len >= skip)
        if (uint32_t target = index_of_named(file, s->name + skip))
          h->sh_info = target;
      break;
    }
    case SHT_STRTAB:
      if (std::strncmp(s->name, ".stab", 5) == 0 && ends_with(s->name, len, "str")) {
        // Dropping the last 3 letters turns .stabstr into .stab and .stab.indexstr into
        // .stab.index. That section gets the link to this string table. If its entry size is
        // unset, it becomes 4 + 2 * 4 = 12 for a 32-bit class.
        std::string stab(s->name, len - 3);
        xof_section *t = xof_get_section_by_name(file, stab.c_str());
        if (t && t->used_by) {
          elf_internal_section_header *th = &elf_section_data(t)->header;
          th->sh_link = static_cast<uint32_t>(esd->elf_index);
          if (th->sh_entsize == 0)
            th->sh_entsize = 4 + 2 * (elf_backend(file)->size_info->arch_size / 8);
        }
      }
      break;
    case SHT_DYNAMIC:
    case SHT_DYNSYM:
    case SHT_GNU_verneed:
    case SHT_GNU_verdef:
      h->sh_link = index_of_named(file, ".dynstr");
      break;
    case SHT_HASH:
    case SHT_GNU_versym:
      h->sh_link = index_of_named(file, ".dynsym");
      break;
    case SHT_GROUP:
      h->sh_link = d->symtab_index;
      break;
    default:
      break;
    }
  }

  // Entries in the reserved gap get the null header, so loops over the table find no null pointer.
  // The other headers have their name entry replaced by its offset, which must happen just once,
  // because an offset read as an entry would give the wrong name.
  for (uint32_t i = 1; i < next; ++i) {
    if (!table[i])
      table[i] = null_header;
    else if (table[i] != null_header)
      table[i]->sh_name = xof_elf_strtab_offset_of(names, table[i]->sh_name);
  }
  return true;
}

void xof_elf_set_group_contents(xof_file *file, xof_section *section, void *failed_ptr)
{
  bool *failed = static_cast<bool *>(failed_ptr);
  xof_elf_section_data *esd = elf_section_data(section);
  if (*failed || !esd || esd->header.sh_type != SHT_GROUP)
    return;
  xof_elf_file_data *d = elf_tdata(file);
  elf_internal_section_header *h = &esd->header;

  // The signature symbol when it is written, else the section's own
  // section symbol stands for the group.
  int index = section->index;
  xof_symbol *signature = esd->group_signature;
  // udata.i counts from 1, so symbol 5 is looked for at outsymbols[4]. Comparing the pointers
  // proves that the number refers to this file's symbol list and was not left there by another use
  // of the field.
  if (signature && signature->udata.i > 0 && uint64_t(signature->udata.i) <= file->symcount &&
      file->outsymbols && file->outsymbols[signature->udata.i - 1] == signature)
    h->sh_info = static_cast<uint32_t>(signature->udata.i);
  else if (d->section_symbols && index >= 0 && uint32_t(index) < d->section_symbol_count &&
      d->section_symbols[index])
    h->sh_info = static_cast<uint32_t>(d->section_symbols[index]->udata.i);
  else
    h->sh_info = static_cast<uint32_t>(section->target_index);

  // Missing contents mean that the ring links input sections, whose output sections give the
  // numbers. Contents that exist already mean that the ring links sections of this file.
  bool copy_mode = section->contents == nullptr;
  if (copy_mode) {
    section->contents = static_cast<uint8_t *>(xof_zalloc(file, section->raw_size));
    // A null result counts as a failure only when bytes were asked for.
    if (!section->contents && section->raw_size) {
      *failed = true;
      return;
    }
  }
  h->contents = section->contents;

  auto index_of = [copy_mode](xof_section *member, bool output) -> uint32_t {
    xof_section *s = member;
    if (copy_mode || output)
      s = member->output_section;
    // A member that has no numbered output section is entered as 0.
    if (!s || !s->used_by)
      return 0;
    return static_cast<uint32_t>(elf_section_data(s)->elf_index);
  };
  auto next_of = [](xof_section *s) -> xof_section * {
    return s->used_by ? elf_section_data(s)->next_in_group : nullptr;
  };

  // Count the words first so that a ring larger than the section fails the
  // write instead of filling below the buffer.
  uint64_t words = section->raw_size / 4;
  // Starts at 1 for the flag word. A raw_size of 12 gives 3 words, so the flag and two members fit
  // and a third member fails. The limit in the loop also stops a chain that never returns to its
  // first member.
  uint64_t needed = 1;
  auto count_ring = [&](xof_section *first) {
    for (xof_section *m = first; m && needed <= words + 1;) {
      ++needed;
      m = next_of(m);
      if (m == first)
        break;
    }
  };
  // Members come from the section's own ring and, in a link, from the rings of the input group
  // sections in its link orders. The filling below must visit the same rings, since its bounds
  // rest on this count.
  count_ring(esd->next_in_group);
  for (xof_link_order *o = section->link_order_head; o; o = o->next)
    if (o->type == lo_indirect && o->u.indirect.section && next_of(o->u.indirect.section))
      count_ring(next_of(o->u.indirect.section));
  if (section->raw_size % 4 != 0 || needed > words) {
    _xof_report("%s: group section `%s' has room for %u entries, needs %llu",
                xof_display_name(file), section->name, static_cast<unsigned>(words),
                static_cast<unsigned long long>(needed));
    xof_set_error(xof_error_bad_value);
    *failed = true;
    return;
  }

  // Fills from the end towards the start: with 12 bytes the first member lands at offset 8, the
  // second at 4 and the flag word at 0. The members therefore stand in the reverse of their ring
  // order.
  uint8_t *loc = section->contents + section->raw_size;
  auto put = [&](uint32_t value) {
    loc -= 4;
    file->target->header_put_32(value, loc);
  };
  auto fill_ring = [&](xof_section *first, bool output) {
    for (xof_section *m = first; m;) {
      put(index_of(m, output));
      m = next_of(m);
      if (m == first)
        break;
    }
  };
  fill_ring(esd->next_in_group, false);
  for (xof_link_order *o = section->link_order_head; o; o = o->next)
    if (o->type == lo_indirect && o->u.indirect.section && next_of(o->u.indirect.section))
      fill_ring(next_of(o->u.indirect.section), true);
  // Spare words between the flag and the members become 0. The size check left at least one word
  // free, so the last put lands exactly on the first word.
  while (loc > section->contents + 4)
    put(0);
  put(section->flags & SEC_LINK_ONCE ? GRP_COMDAT : 0);
}

int xof_elf_output_section_index(xof_file *file, const xof_section *section)
{
  int index = -1;
  // An elf_index of 0 means that the section has no number yet, and the search goes on with the
  // special sections.
  if (section->owner == file && section->used_by && elf_section_data(section)->elf_index)
    index = elf_section_data(section)->elf_index;
  else if (xof_is_abs_section(section))
    index = SHN_ABS;
  else if (xof_is_com_section(section))
    index = SHN_COMMON;
  else if (xof_is_und_section(section))
    index = 0;
  else
    index = xof_elf_section_index(file, section);

  // The hook may replace any result, even -1, so the error is set only after it has declined.
  if (auto hook = reinterpret_cast<xof_elf_section_index_hook>(elf_backend(file)->section_index_hook)) {
    int value = index;
    if (hook(file, section, &value))
      return value;
  }
  if (index == -1)
    xof_set_error(xof_error_nonrepresentable_section);
  return index;
}

void xof_elf_assign_reloc_positions(xof_file *file)
{
  xof_elf_file_data *d = elf_tdata(file);
  int64_t off = d->next_file_position;
  for (uint32_t i = 1; i < d->section_count; i = xof_elf_next_index(i)) {
    elf_internal_section_header *h = d->section_headers[i];
    // An offset of -1 marks a relocation table that still needs a place. Tables with another
    // offset, such as those placed by the layout, keep it.
    if (is_reloc_type(h->sh_type) && h->sh_offset == -1)
      off = xof_elf_assign_file_position(h, off, true);
  }
  d->next_file_position = off;
}

bool xof_elf_set_section_contents(xof_file *file, xof_section *section, const void *data,
                                  xof_file_ptr offset, size_t count)
{
  // The first call fixes the layout, even with a count of 0, so the sections, their sizes and
  // flags must be settled before it.
  if (!file->output_has_begun && !xof_elf_compute_section_file_positions(file, nullptr))
    return false;
  const elf_internal_section_header &h = elf_section_data(section)->header;
  // A section that takes no file space (NEVER_LOAD) has nowhere to put its
  // bytes; writing them would overwrite the section that follows.
  if (count == 0 || h.sh_type == SHT_NOBITS)
    return true;
  // The offset counts from the start of the section: 0x10 in a section at 0x40 writes at 0x50.
  return xof_seek(file, h.sh_offset + offset, SEEK_SET) == 0 &&
         xof_bwrite(data, count, file) == count;
}

int xof_elf_sizeof_headers(xof_file *file, bool relocatable)
{
  int size = elf_backend(file)->size_info->sizeof_file_header;
  // The program headers stand between the file header and the sections of a program, so they count
  // there; a relocatable output has none.
  if (!relocatable)
    size += static_cast<int>(xof_elf_get_program_header_size(file));
  return size;
}

bool xof_elf_close_and_cleanup(xof_file *file)
{
  if ((file->format == xof_format_object || file->format == xof_format_core) &&
      xof_is_elf_file(file) && elf_tdata(file)) {
    xof_elf_file_data *t = elf_tdata(file);
    _xof_dwarf1_free_cache(&t->dwarf1_cache);
    _xof_dwarf2_free_cache(&t->dwarf2_cache);
    _xof_stab_free_cache(&t->stabs_cache);
    // The function cache comes from new, outside the file's own memory, so it has to be deleted
    // here.
    _xof_elf_free_function_cache(&t->function_cache);
  }
  if (file->format == xof_format_object && xof_is_elf_file(file)) {
    xof_elf_strtab_destroy(shstrtab(file));
    // Clearing the pointer keeps the destroyed name table from being used again through the file.
    elf_tdata(file)->section_name_strtab = nullptr;
  }
  return true;
}
