// Copying ELF private data between files, and printing it.
#include <cstdlib>
#include <cstring>

#include "xof/elf.h"
#include "xof/linker_services.h"

namespace {

constexpr const char SOURCE[] = "xof/elf";

bool both_elf(const xof_file *a, const xof_file *b)
{
  return a->target->flavour == xof_flavour_elf && b->target->flavour == xof_flavour_elf &&
         a->tdata && b->tdata;
}

struct dyn_tag {
  uint32_t tag;
  const char *name;
  bool string;
};

constexpr dyn_tag dynamic_tags[] = {
    {1, "NEEDED", true},         {2, "PLTRELSZ", false},      {3, "PLTGOT", false},
    {4, "HASH", false},          {5, "STRTAB", false},        {6, "SYMTAB", false},
    {7, "RELA", false},          {8, "RELASZ", false},        {9, "RELAENT", false},
    {10, "STRSZ", false},        {11, "SYMENT", false},       {12, "INIT", false},
    {13, "FINI", false},         {14, "SONAME", true},        {15, "RPATH", true},
    {16, "SYMBOLIC", false},     {17, "REL", false},          {18, "RELSZ", false},
    {19, "RELENT", false},       {20, "PLTREL", false},       {21, "DEBUG", false},
    {22, "TEXTREL", false},      {23, "JMPREL", false},       {24, "BIND_NOW", false},
    {25, "INIT_ARRAY", false},   {26, "FINI_ARRAY", false},   {27, "INIT_ARRAYSZ", false},
    {28, "FINI_ARRAYSZ", false}, {29, "RUNPATH", true},       {30, "FLAGS", false},
    {32, "PREINIT_ARRAY", false}, {33, "PREINIT_ARRAYSZ", false},
    {0x6ffffdf8, "CHECKSUM", false}, {0x6ffffdf9, "PLTPADSZ", false},
    {0x6ffffdfa, "MOVEENT", false},  {0x6ffffdfb, "MOVESZ", false},
    {0x6ffffdfc, "FEATURE", false},  {0x6ffffdfd, "POSFLAG_1", false},
    {0x6ffffdfe, "SYMINSZ", false},  {0x6ffffdff, "SYMINENT", false},
    {0x6ffffefa, "CONFIG", true},    {0x6ffffefb, "DEPAUDIT", true},
    {0x6ffffefc, "AUDIT", true},     {0x6ffffefd, "PLTPAD", false},
    {0x6ffffefe, "MOVETAB", false},  {0x6ffffeff, "SYMINFO", false},
    {0x6ffffff0, "VERSYM", false},   {0x6ffffff9, "RELACOUNT", false},
    {0x6ffffffa, "RELCOUNT", false}, {0x6ffffffb, "FLAGS_1", false},
    {0x6ffffffc, "VERDEF", false},   {0x6ffffffd, "VERDEFNUM", false},
    {0x6ffffffe, "VERNEED", false},  {0x6fffffff, "VERNEEDNUM", false},
    {0x7ffffffd, "AUXILIARY", true}, {0x7ffffffe, "USED", false},
    {0x7fffffff, "FILTER", true},
};

struct phdr_name {
  uint32_t type;
  const char *name;
};

constexpr phdr_name segment_names[] = {
    {PT_NULL, "NULL"},  {PT_LOAD, "LOAD"}, {PT_DYNAMIC, "DYNAMIC"},
    {PT_INTERP, "INTERP"}, {PT_NOTE, "NOTE"}, {PT_SHLIB, "SHLIB"},
    {PT_PHDR, "PHDR"},  {PT_TLS, "TLS"},   {PT_GNU_EH_FRAME, "EH_FRAME"},
    {PT_GNU_STACK, "STACK"},
};

void print_program_headers(xof_file *file, FILE *f)
{
  xof_elf_file_data *d = elf_tdata(file);
  std::fprintf(f, "\nProgram Header:\n");
  for (uint32_t i = 0; i < d->header.e_phnum; ++i) {
    const elf_internal_program_header &p = d->program_headers[i];
    const char *name = nullptr;
    for (const phdr_name &n : segment_names)
      if (n.type == p.p_type)
        name = n.name;
    char buf[20];
    if (!name) {
      std::snprintf(buf, sizeof buf, "0x%lx", static_cast<unsigned long>(p.p_type));
      name = buf;
    }
    std::fprintf(f, "%8s off    0x", name);
    xof_fprintf_vma(file, f, p.p_offset);
    std::fprintf(f, " vaddr 0x");
    xof_fprintf_vma(file, f, p.p_vaddr);
    std::fprintf(f, " paddr 0x");
    xof_fprintf_vma(file, f, p.p_paddr);
    std::fprintf(f, " align 2**%u\n", xof_log2(p.p_align));
    std::fprintf(f, "         filesz 0x");
    xof_fprintf_vma(file, f, p.p_filesz);
    std::fprintf(f, " memsz 0x");
    xof_fprintf_vma(file, f, p.p_memsz);
    std::fprintf(f, " flags %c%c%c", (p.p_flags & PF_R) ? 'r' : '-',
                 (p.p_flags & PF_W) ? 'w' : '-', (p.p_flags & PF_X) ? 'x' : '-');
    if (p.p_flags & ~uint32_t{7})
      std::fprintf(f, " %lx", static_cast<unsigned long>(p.p_flags & ~uint32_t{7}));
    std::fprintf(f, "\n");
  }
}

bool print_dynamic(xof_file *file, FILE *f, xof_section *s)
{
  std::fprintf(f, "\nDynamic Section:\n");
  // Without contents the entries read as zeros: the first one ends the list.
  if (!(s->flags & SEC_HAS_CONTENTS))
    return true;
  long file_size = xof_get_size(file);
  if (file_size < 0 || s->raw_size > static_cast<uint64_t>(file_size)) {
    xof_set_error(xof_error_file_truncated);
    return false;
  }
  auto *buf = static_cast<uint8_t *>(xof_malloc(s->raw_size ? s->raw_size : 1));
  if (!buf)
    return false;
  bool ok = false;
  int index = xof_elf_section_index(file, s);
  if (xof_get_section_contents(file, s, buf, 0, s->raw_size) && index >= 0) {
    uint32_t link = elf_tdata(file)->section_headers[index]->sh_link;
    ok = true;
    for (uint32_t off = 0; off + ELF_DYN_SIZE <= s->raw_size; off += ELF_DYN_SIZE) {
      elf_internal_dyn dyn;
      xof_elf32_swap_dyn_in(file, buf + off, &dyn);
      if (dyn.d_tag == DT_NULL)
        break;
      const dyn_tag *t = nullptr;
      for (const dyn_tag &c : dynamic_tags)
        if (c.tag == dyn.d_tag)
          t = &c;
      char tagbuf[20];
      const char *name = t ? t->name : nullptr;
      if (!name) {
        std::snprintf(tagbuf, sizeof tagbuf, "0x%lx", static_cast<unsigned long>(dyn.d_tag));
        name = tagbuf;
      }
      std::fprintf(f, "  %-11s ", name);
      if (t && t->string) {
        const char *str = xof_elf_string_at(file, link, dyn.d_val);
        if (!str) {
          ok = false;
          break;
        }
        std::fprintf(f, "%s", str);
      } else {
        std::fprintf(f, "0x%lx", static_cast<unsigned long>(dyn.d_val));
      }
      std::fprintf(f, "\n");
    }
  }
  std::free(buf);
  return ok;
}

}  // namespace

bool xof_elf_copy_private_file_data(xof_file *in, xof_file *out)
{
  if (!both_elf(in, out))
    return true;
  xof_elf_file_data *i = elf_tdata(in);
  xof_elf_file_data *o = elf_tdata(out);
  if (o->flags_init && o->header.e_flags != i->header.e_flags)
    _xof_assert(SOURCE, 1040);
  o->gp = i->gp;
  o->header.e_flags = i->header.e_flags;
  o->flags_init = true;
  return true;
}

bool xof_elf_copy_private_section_data(xof_file *in, xof_section *isec, xof_file *out,
                                       xof_section *osec)
{
  if (!both_elf(in, out))
    return true;
  // Copying the input's segment layout comes with ELF output.
  xof_elf_section_data *is = elf_section_data(isec);
  xof_elf_section_data *os = elf_section_data(osec);
  if (!is || !os)
    return true;
  os->header.sh_entsize = is->header.sh_entsize;
  switch (is->header.sh_type) {
  case SHT_SYMTAB:
  case SHT_DYNSYM:
  case SHT_GNU_verdef:
  case SHT_GNU_verneed:
    os->header.sh_info = is->header.sh_info;
    break;
  default:
    break;
  }
  os->next_in_group = is->next_in_group;
  os->group_name = is->group_name;
  osec->use_rela_p = isec->use_rela_p;
  return true;
}

bool xof_elf_copy_private_symbol_data(xof_file *in, xof_symbol *isym, xof_file *out,
                                      xof_symbol *osym)
{
  if (!both_elf(in, out) || isym->section != &xof_abs_section)
    return true;
  auto *is = reinterpret_cast<xof_elf_symbol *>(isym);
  auto *os = reinterpret_cast<xof_elf_symbol *>(osym);
  const xof_elf_file_data *d = elf_tdata(in);
  uint32_t shndx = is->internal_elf_sym.st_shndx;
  if (shndx == d->symtab_index)
    shndx = 0xff40;
  else if (shndx == d->dynsymtab_index)
    shndx = 0xff41;
  else if (shndx == d->strtab_index)
    shndx = 0xff42;
  else if (shndx == d->shstrtab_index)
    shndx = 0xff43;
  else if (shndx == d->symtab_shndx_index)
    shndx = 0xff44;
  os->internal_elf_sym.st_shndx = shndx;
  return true;
}

void xof_elf_link_just_syms(xof_section *section, xof_link_info *info)
{
  section->output_section = &xof_abs_section;
  section->output_offset = section->vma;
  if (info->hash && info->hash->kind == 1)
    section->sec_info_type = XOF_SEC_INFO_JUST_SYMS;
}

bool xof_elf_print_private_file_data(xof_file *file, FILE *f)
{
  xof_elf_file_data *d = elf_tdata(file);
  if (d->program_headers)
    print_program_headers(file, f);

  if (xof_section *dyn = xof_get_section_by_name(file, ".dynamic"))
    if (!print_dynamic(file, f, dyn))
      return false;

  if (((d->verdef_index != 0 && !d->verdefs) || (d->verneed_index != 0 && !d->verneeds)) &&
      !xof_elf_read_version_tables(file))
    return false;

  if (d->verdefs) {
    std::fprintf(f, "\nVersion definitions:\n");
    for (uint32_t i = 0; i < d->verdef_count; ++i) {
      const elf_internal_verdef &v = d->verdefs[i];
      std::fprintf(f, "%d 0x%2.2x 0x%8.8lx %s\n", v.vd_ndx, v.vd_flags,
                   static_cast<unsigned long>(v.vd_hash), v.vd_nodename ? v.vd_nodename : "");
      if (v.vd_auxptr && v.vd_auxptr[0].vda_nextptr) {
        std::fprintf(f, "\t");
        for (const elf_internal_verdaux *a = v.vd_auxptr[0].vda_nextptr; a; a = a->vda_nextptr)
          std::fprintf(f, "%s ", a->vda_nodename);
        std::fprintf(f, "\n");
      }
    }
  }

  if (d->verneeds) {
    std::fprintf(f, "\nVersion References:\n");
    for (const elf_internal_verneed *n = d->verneed_count ? d->verneeds : nullptr; n;
         n = n->vn_nextref) {
      std::fprintf(f, "  required from %s:\n", n->vn_filename);
      for (const elf_internal_vernaux *a = n->vn_auxptr; a; a = a->vna_nextptr)
        std::fprintf(f, "    0x%8.8lx 0x%2.2x %2.2d %s\n", static_cast<unsigned long>(a->vna_hash),
                     a->vna_flags, a->vna_other, a->vna_nodename);
    }
  }
  return true;
}

void xof_elf_print_symbol(xof_file *file, FILE *f, xof_symbol *symbol, xof_print_symbol_type how)
{
  switch (how) {
  case xof_print_symbol_name:
    std::fprintf(f, "%s", symbol->name);
    return;
  case xof_print_symbol_more:
    std::fprintf(f, "elf ");
    xof_fprintf_vma(file, f, symbol->value);
    std::fprintf(f, " %lx", static_cast<unsigned long>(symbol->flags));
    return;
  default:
    break;
  }
  const char *section_name = symbol->section ? symbol->section->name : "(*none*)";
  const xof_elf_backend *be = elf_backend(file);
  const char *name = nullptr;
  if (be->print_symbol_all)
    name = be->print_symbol_all(file, f, symbol);
  if (!name) {
    name = symbol->name;
    xof_print_symbol_value_and_flags(file, f, symbol);
  }
  const auto *es = reinterpret_cast<const xof_elf_symbol *>(symbol);
  std::fprintf(f, " %s\t", section_name);
  xof_fprintf_vma(file, f,
                  xof_is_com_section(symbol->section) ? es->internal_elf_sym.st_value
                                                      : es->internal_elf_sym.st_size);

  xof_elf_file_data *d = elf_tdata(file);
  if (d->versym_index != 0 && (d->verdef_index != 0 || d->verneed_index != 0)) {
    unsigned number = es->version & 0x7fff;
    const char *vname = "";
    if (number == 1) {
      vname = "Base";
    } else if (number != 0 && number <= d->verdef_count) {
      const char *n = d->verdefs[number - 1].vd_nodename;
      vname = n ? n : "";
    } else if (number != 0) {
      for (const elf_internal_verneed *n = d->verneed_count ? d->verneeds : nullptr; n;
           n = n->vn_nextref)
        for (const elf_internal_vernaux *a = n->vn_auxptr; a; a = a->vna_nextptr)
          if (a->vna_other == number) {
            vname = a->vna_nodename;
            goto found;
          }
    }
  found:
    if (es->version & 0x8000) {
      std::fprintf(f, " (%s)", vname);
      for (auto i = static_cast<long>(std::strlen(vname)); i < 10; ++i)
        std::fputc(' ', f);
    } else {
      std::fprintf(f, "  %-11s", vname);
    }
  }

  switch (es->internal_elf_sym.st_other) {
  case 0: break;
  case 1: std::fprintf(f, " .internal"); break;
  case 2: std::fprintf(f, " .hidden"); break;
  case 3: std::fprintf(f, " .protected"); break;
  default: std::fprintf(f, " 0x%02x", es->internal_elf_sym.st_other); break;
  }
  std::fprintf(f, " %s", name);
}
