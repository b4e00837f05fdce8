// ELF output symbol table: symbol ordering (locals first, a section symbol
// for every section), the .symtab and .symtab_shndx contents and the .strtab
// names, and the symbol index that relocations refer to.
#include <cstdlib>
#include <cstring>

#include "xof/elf_out.h"

namespace {

// Builds the output's ELF symbol table in memory. xof_elf_write_symbols has xof_elf_map_symbols
// replace the file's symbol array with one that puts locals before globals and adds symbols for
// sections that lack one, then converts each entry and gathers the names in a string table for its
// caller. The mapping stores each symbol's table index in udata.i, where xof_elf_symbol_index
// finds it for relocations, so relocations can be written only after the mapping. Section numbers
// must be settled earlier still, because each entry records one.
constexpr const char *SRC = "xof/elf";
constexpr uint32_t SYM_THREAD_LOCAL = 0x40000;
constexpr uint32_t STT_TLS = 6;

// The ELF symbol a symbol was read as, when its owner is an ELF file.
const elf_internal_symbol *elf_symbol_of(const xof_symbol *sym)
{
  // The cast holds only for symbols owned by an ELF file. Callers take null to mean that no ELF
  // size, st_other or section number is known.
  if (!sym->the_file || !xof_is_elf_file(sym->the_file))
    return nullptr;
  return &reinterpret_cast<const xof_elf_symbol *>(sym)->internal_elf_sym;
}

// A header the output does not have (a copy small enough to need no
// .symtab_shndx) leaves its symbol absolute rather than undefined.
uint32_t header_index(const xof_elf_file_data *d, uint32_t placeholder)
{
  // The placeholders stand for tables whose numbers may differ between the input and this output,
  // so they resolve against the output's own data. With strtab_index 9, 0xff42 becomes 9.
  uint32_t index;
  switch (placeholder) {
  case 0xff40: index = d->symtab_index; break;
  case 0xff41: index = d->dynsymtab_index; break;
  case 0xff42: index = d->strtab_index; break;
  case 0xff43: index = d->shstrtab_index; break;
  case 0xff44: index = d->symtab_shndx_index; break;
  default: return placeholder;
  }
  return index != 0 ? index : SHN_ABS;
}

// A symbol copied from another ELF file keeps that file's number of a
// section the library keeps no record of: a relocation section names the
// copy's relocation section of the same target, when the copy writes one;
// anything else the copy does not write leaves the symbol absolute.
uint32_t copied_header_index(const xof_file *file, const xof_symbol *sym, uint32_t n)
{
  // Undefined and reserved numbers mean the same in every ELF file, so they need no translation.
  if (n == SHN_UNDEF || (n >= SHN_LORESERVE && n <= SHN_HIRESERVE))
    return n;
  xof_file *in = sym->the_file;
  if (in == file || !in || !elf_tdata(in))
    return n;
  const xof_elf_file_data *d = elf_tdata(in);
  // The number indexes the input's header table, not the output's, and is checked against that
  // table before use.
  if (n >= d->section_count || !d->section_headers[n])
    return SHN_ABS;
  const elf_internal_section_header *h = d->section_headers[n];
  if (h->sh_type != SHT_REL && h->sh_type != SHT_RELA)
    return SHN_ABS;
  // sh_info of a relocation section is the number of the section it applies to. Following that
  // section to its output section gives the output's relocation section: if input section 5
  // relocates .text and the output .text has reloc_index 2, the result is 2.
  xof_section *target = xof_elf_section_from_index(in, h->sh_info);
  if (!target || !target->output_section || target->output_section->owner != file)
    return SHN_ABS;
  const xof_elf_section_data *esd = elf_section_data(target->output_section);
  if (!esd || !esd->reloc_index)
    return SHN_ABS;
  return static_cast<uint32_t>(esd->reloc_index);
}

}  // namespace

// A backend hook replaces the test entirely. Otherwise undefined and common symbols count as
// global even without SYM_GLOBAL. xof_elf_map_symbols asks twice for each symbol, once to count
// and once to place, so the answer must not change in between.
bool xof_elf_symbol_is_global(xof_file *file, xof_symbol *sym)
{
  if (auto hook = reinterpret_cast<xof_elf_symbol_is_global_hook>(elf_backend(file)->symbol_is_global))
    return hook(file, sym);
  return (sym->flags & (SYM_GLOBAL | SYM_WEAK)) || xof_is_und_section(sym->section) ||
         xof_is_com_section(sym->section);
}

xof_string_table *xof_elf_string_table_init(uint32_t expected_strings)
{
  auto *table = static_cast<xof_string_table *>(xof_zmalloc(sizeof(xof_string_table)));
  if (!table)
    return nullptr;
  // Strings are found through the table's slots, sized to the symbols, so
  // its chains stay empty.
  if (!xof_hash_table_init_sized(&table->table, _xof_string_table_new_entry, 1)) {
    // Nothing but the bare structure exists yet, so plain free is enough; the later failures
    // release the hash table too.
    std::free(table);
    return nullptr;
  }
  // The extra one is for the empty string added below, which must land at offset 0 because st_name
  // 0 means no name.
  if (!_xof_string_table_spread(table, expected_strings + 1)) {
    _xof_string_table_free(table);
    return nullptr;
  }
  if (_xof_string_table_add(table, "", true, false) != 0) {
    XOF_ASSERT(SRC, false);
    _xof_string_table_free(table);
    return nullptr;
  }
  return table;
}

// Counts locals and globals first, then places each symbol with the same test, so the two passes
// must agree. Locals have to come first because sh_info of .symtab marks where the other symbols
// begin.
bool xof_elf_map_symbols(xof_file *file)
{
  xof_elf_file_data *d = elf_tdata(file);
  // The array is sized by the highest index rather than by the number of sections, so gaps in the
  // numbering cannot lead past its end.
  uint32_t slots = 0;
  for (xof_section *s = file->sections; s; s = s->next)
    if (s->index >= 0 && uint32_t(s->index) + 1 > slots)
      slots = uint32_t(s->index) + 1;
  auto **sect_syms = static_cast<xof_symbol **>(xof_zalloc(file, (slots + 1) * sizeof(xof_symbol *)));
  if (!sect_syms)
    return false;
  d->section_symbols = sect_syms;
  d->section_symbol_count = slots;

  auto slot_of = [&](const xof_section *s) -> xof_symbol ** {
    return s->index >= 0 && uint32_t(s->index) < slots ? &sect_syms[s->index] : nullptr;
  };

  xof_symbol **syms = file->outsymbols;
  uint32_t symcount = file->symcount;
  for (uint32_t i = 0; i < symcount; ++i) {
    xof_symbol *sym = syms[i];
    if (!(sym->flags & SYM_SECTION_SYM) || sym->value != 0 || !sym->section ||
        !sym->section->owner)
      continue;
    xof_section *sec = sym->section;
    if (sec->owner != file) {
      // An input section's symbol can stand for the output section only when the input lies at its
      // very start; at any other offset the two name different addresses.
      if (sec->output_offset != 0 || !sec->output_section)
        continue;
      sec = sec->output_section;
      if (!sec->owner)
        continue;
      XOF_ASSERT(SRC, sec->owner == file);
    }
    if (xof_symbol **slot = slot_of(sec))
      *slot = sym;
  }

  uint32_t locals = 0, globals = 0;
  for (uint32_t i = 0; i < symcount; ++i)
    (xof_elf_symbol_is_global(file, syms[i]) ? globals : locals)++;
  // Sections that no listed symbol stands for are counted here and placed by the matching loop
  // below, so no slot may be filled in between.
  for (xof_section *s = file->sections; s; s = s->next) {
    xof_symbol **slot = slot_of(s);
    if (slot && !*slot)
      (xof_elf_symbol_is_global(file, s->symbol) ? globals : locals)++;
  }

  uint64_t total = uint64_t{locals} + globals;
  auto **out = static_cast<xof_symbol **>(xof_alloc(file, (total + 1) * sizeof(xof_symbol *)));
  if (!out)
    return false;
  uint32_t next_local = 0, next_global = 0;
  auto place = [&](xof_symbol *sym) {
    // The stored index is one more than the position because entry 0 of the written table is the
    // null symbol. With 3 locals the first global takes position 3 and index 4, and a stored 0 is
    // left to mean "not written".
    uint32_t pos = xof_elf_symbol_is_global(file, sym) ? locals + next_global++ : next_local++;
    out[pos] = sym;
    sym->udata.i = intptr_t{pos} + 1;
  };
  for (uint32_t i = 0; i < symcount; ++i)
    place(syms[i]);
  for (xof_section *s = file->sections; s; s = s->next) {
    xof_symbol **slot = slot_of(s);
    if (slot && !*slot) {
      *slot = s->symbol;
      place(s->symbol);
    }
  }
  out[total] = nullptr;

  file->outsymbols = out;
  file->symcount = static_cast<uint32_t>(total);
  d->local_symbol_count = locals;
  d->global_symbol_count = globals;
  return true;
}

// On success the caller takes over the string table. On failure it is freed here and *names_out
// stays null.
bool xof_elf_write_symbols(xof_file *file, xof_string_table **names_out, bool relocatable)
{
  xof_elf_file_data *d = elf_tdata(file);
  const xof_elf_backend *be = elf_backend(file);
  const xof_elf_size_info *si = be->size_info;
  *names_out = nullptr;
  if (!xof_elf_map_symbols(file))
    return false;
  xof_string_table *names = xof_elf_string_table_init(file->symcount);
  if (!names)
    return false;
  auto fail = [&names]() {
    _xof_string_table_free(names);
    return false;
  };

  // The count includes the null symbol. The product is taken in 64 bits because sh_size holds only
  // 32: with 16-byte entries, 268435456 of them make 4294967296 bytes and are refused.
  uint64_t count = uint64_t{file->symcount} + 1;
  if (count * si->sizeof_symbol > 0xffffffffu) {
    xof_set_error(xof_error_file_too_big);
    return fail();
  }
  elf_internal_section_header &symtab = d->symtab_header;
  symtab.sh_type = SHT_SYMTAB;
  symtab.sh_entsize = si->sizeof_symbol;
  symtab.sh_size = static_cast<uint32_t>(count * si->sizeof_symbol);
  // The null symbol counts as a local, so 3 locals give 4, the index of the first global.
  symtab.sh_info = d->local_symbol_count + 1;
  symtab.sh_addralign = 1u << si->log_file_align;
  d->strtab_header.sh_type = SHT_STRTAB;

  auto *ext = static_cast<uint8_t *>(xof_zalloc(file, count * si->sizeof_symbol));
  if (!ext)
    return fail();
  symtab.contents = ext;
  uint8_t *shndx = nullptr;
  // A nonzero sh_name shows that the output has a .symtab_shndx. It runs parallel to .symtab with
  // one 4-byte word per symbol, for section numbers too large for the 16-bit st_shndx.
  if (d->symtab_shndx_header.sh_name != 0) {
    shndx = static_cast<uint8_t *>(xof_zalloc(file, count * 4));
    if (!shndx)
      return fail();
    elf_internal_section_header &x = d->symtab_shndx_header;
    x.contents = shndx;
    x.sh_type = SHT_SYMTAB_SHNDX;
    x.sh_size = static_cast<uint32_t>(count * 4);
    x.sh_entsize = 4;
    x.sh_addralign = 4;
  }

  // The null symbol is all zeros already.
  bool name_local_sections =
      be->name_local_section_symbols &&
      reinterpret_cast<xof_elf_name_local_section_symbols_hook>(be->name_local_section_symbols)(file);
  auto get_type = reinterpret_cast<xof_elf_get_symbol_type_hook>(be->get_symbol_type);

  for (uint32_t i = 0; i < file->symcount; ++i) {
    xof_symbol *sym = file->outsymbols[i];
    const elf_internal_symbol *esym = elf_symbol_of(sym);
    uint32_t flags = sym->flags;
    bool section_sym = flags & SYM_SECTION_SYM;
    elf_internal_symbol isym{};

    // Section symbols normally go unnamed, since readers can take the name from the section
    // itself.
    if (section_sym && !(flags & SYM_GLOBAL) && !name_local_sections) {
      isym.st_name = 0;
    } else {
      int64_t off = _xof_string_table_add(names, sym->name ? sym->name : "", true, false);
      if (off < 0)
        return fail();
      isym.st_name = static_cast<uint32_t>(off);
    }

    xof_section *sec = sym->section;
    if (!sec) {
      xof_set_error(xof_error_invalid_operation);
      return fail();
    }
    int index;
    if (!section_sym && xof_is_com_section(sec)) {
      // For a common symbol the library's value is its size, while ELF wants the size in st_size
      // and the alignment in st_value. Without an ELF alignment one is derived from the size and
      // capped at 16: 8 bytes give 8, 100 bytes give 16.
      isym.st_size = sym->value;
      if (esym && esym->st_value)
        isym.st_value = esym->st_value;
      else
        isym.st_value = sym->value >= 16 ? 16 : 1u << xof_log2(sym->value);
      index = xof_elf_output_section_index(file, sec);
    } else {
      // Value 0x10 in an input placed at output offset 0x200 of a section at 0x1000 becomes
      // 0x1210, or 0x210 in relocatable output. From here on sec is the output section, while
      // sym->section still decides type and binding.
      isym.st_value = sym->value;
      if (sec->output_section) {
        isym.st_value += sec->output_offset;
        sec = sec->output_section;
      }
      if (!relocatable)
        isym.st_value += sec->vma;
      isym.st_size = esym ? esym->st_size : 0;
      if (xof_is_abs_section(sec) && esym && esym->st_shndx != 0) {
        uint32_t n = esym->st_shndx;
        // The placeholders must be tested first: they lie in the reserved range, which
        // copied_header_index passes through unchanged.
        index = static_cast<int>(n >= 0xff40 && n <= 0xff44 ? header_index(d, n)
                                                            : copied_header_index(file, sym, n));
      } else {
        index = xof_elf_output_section_index(file, sec);
        // The section has no number in this output, so a section of the same name stands in for
        // it.
        if (index == -1) {
          xof_section *same = xof_get_section_by_name(file, sec->name);
          if (!same) {
            _xof_report("Unable to find equivalent output section for symbol '%s' from section '%s'",
                        sym->name ? sym->name : "<Local sym>", sec->name);
            xof_set_error(xof_error_invalid_operation);
            return fail();
          }
          index = xof_elf_output_section_index(file, same);
          XOF_ASSERT(SRC, index != -1);
          if (index == -1)
            return fail();
        }
      }
    }
    isym.st_shndx = static_cast<uint32_t>(index);

    int type;
    // Thread-local is tested first so that it wins over the function and object flags.
    if ((flags & SYM_THREAD_LOCAL) || (sym->section->flags & SEC_THREAD_LOCAL))
      type = STT_TLS;
    else if (flags & SYM_FUNCTION)
      type = STT_FUNC;
    else if (flags & SYM_OBJECT)
      type = STT_OBJECT;
    else
      type = STT_NOTYPE;
    if (esym && get_type)
      type = get_type(const_cast<elf_internal_symbol *>(esym), type);

    uint32_t bind;
    // The order of these tests settles conflicting flags: section, common and undefined symbols
    // come before the flags, then local beats weak and weak beats global. A defined symbol flagged
    // both weak and global is written as weak.
    if (section_sym) {
      type = STT_SECTION;
      bind = (flags & SYM_GLOBAL) ? STB_GLOBAL : STB_LOCAL;
    } else if (xof_is_com_section(sym->section)) {
      bind = STB_GLOBAL;
    } else if (xof_is_und_section(sym->section)) {
      bind = (flags & SYM_WEAK) ? STB_WEAK : STB_GLOBAL;
    } else if (flags & SYM_FILE) {
      bind = STB_LOCAL;
      type = STT_FILE;
    } else if (flags & SYM_LOCAL) {
      bind = STB_LOCAL;
    } else if (flags & SYM_WEAK) {
      bind = STB_WEAK;
    } else if (flags & SYM_GLOBAL) {
      bind = STB_GLOBAL;
    } else {
      bind = STB_LOCAL;
    }
    // Binding fills the high four bits and type the low four, so a weak function is 0x22.
    isym.st_info = static_cast<uint8_t>(bind * 16 + (type & 0xf));
    isym.st_other = esym ? esym->st_other : 0;

    size_t at = size_t{i} + 1;
    if (!si->swap_symbol_out(file, &isym, ext + at * si->sizeof_symbol,
                             shndx ? shndx + at * 4 : nullptr))
      return fail();
  }

  elf_internal_section_header &strtab = d->strtab_header;
  // The size is final only now that every name has been added.
  strtab.sh_size = _xof_string_table_size(names);
  strtab.sh_type = SHT_STRTAB;
  strtab.sh_flags = 0;
  strtab.sh_addr = 0;
  strtab.sh_entsize = 0;
  strtab.sh_link = 0;
  strtab.sh_info = 0;
  strtab.sh_addralign = 1;
  *names_out = names;
  return true;
}

int xof_elf_symbol_index(xof_file *file, xof_symbol **slot)
{
  xof_symbol *sym = *slot;
  xof_elf_file_data *d = elf_tdata(file);
  intptr_t index = sym->udata.i;
  // A relocation may use a section symbol that was never in the output's list, such as an input
  // section's own. It takes the index of the symbol recorded for the output section and keeps it
  // in udata.i for the next lookup.
  if (index == 0 && (sym->flags & SYM_SECTION_SYM) && sym->section) {
    const xof_section *s = sym->section->output_section ? sym->section->output_section : sym->section;
    // A section of another file (an input's section the copy dropped) has
    // no section symbol here: its index numbers some other section.
    if (s->owner == file && s->index >= 0 && uint32_t(s->index) < d->section_symbol_count &&
        d->section_symbols && d->section_symbols[s->index]) {
      index = d->section_symbols[s->index]->udata.i;
      sym->udata.i = index;
    }
  }
  if (index == 0) {
    _xof_report("%s: symbol `%s' required but not present", xof_display_name(file),
                sym->name ? sym->name : "");
    xof_set_error(xof_error_no_symbols);
    return -1;
  }
  return static_cast<int>(index);
}
