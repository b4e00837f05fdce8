// The symbol, relocation, line-lookup and query operations of the ELF targets.
#include <algorithm>
#include <cstring>
#include <iterator>
#include <unordered_map>
#include <utility>
#include <vector>

#include "xof/dwarf.h"
#include "xof/elf.h"
#include "xof/stabs.h"

namespace {

// Answers questions about an open ELF file: how much room its symbols and relocations need, what
// they are, and which function or source line covers an address. The table calls come in pairs:
// one returns an upper bound in bytes, and the matching read call fills an array of that size. The
// line lookup tries DWARF 1, DWARF 2, stabs and at last the symbols, and keeps its caches in the
// file's ELF data. The remaining functions read or set header fields, the gp values and the
// segment map.
constexpr const char SOURCE[] = "xof/elf";

long invalid_operation()
{
  xof_set_error(xof_error_invalid_operation);
  return -1;
}

// Whether a table of the file lies inside it; callers allocate by its size.
bool table_fits(xof_file *file, const elf_internal_section_header &h)
{
  // The sum is taken in 64 bits, so a large offset plus a large size doesn't wrap to a small
  // number and pass. A table that ends exactly at the end of the file fits: offset 0x100 with size
  // 0x20 passes in a file of 0x120 bytes. A negative file size fails.
  long size = xof_get_size(file);
  if (h.sh_offset < 0 || size < 0 ||
      static_cast<uint64_t>(h.sh_offset) + h.sh_size > static_cast<uint64_t>(size)) {
    xof_set_error(xof_error_file_truncated);
    return false;
  }
  return true;
}

// What makes a relocation section dynamic is its link to the dynamic symbol table, not its name.
// The size query and the reader both use this test, so the array is sized for the same sections
// that are read. Callers rule out a dynsymtab_index of 0 first, because a relocation section
// without a link would match it.
bool is_dynamic_reloc_section(const xof_elf_file_data *d, const xof_section *s)
{
  const xof_elf_section_data *sd = elf_section_data(s);
  return sd && sd->header.sh_link == d->dynsymtab_index &&
         (sd->header.sh_type == SHT_REL || sd->header.sh_type == SHT_RELA);
}

}  // namespace

long xof_elf_get_symtab_upper_bound(xof_file *file)
{
  const elf_internal_section_header &h = elf_tdata(file)->symtab_header;
  if (!table_fits(file, h))
    return -1;
  // An empty table still asks for one pointer, so a successful result is never 0 and can go
  // straight to an allocator.
  uint32_t n = h.sh_size / ELF_SYM_SIZE;
  return static_cast<long>(sizeof(xof_symbol *) * (n > 0 ? n : 1));
}

long xof_elf_read_symtab(xof_file *file, xof_symbol **pointers)
{
  long n = xof_elf32_read_symbol_table(file, pointers, false);
  // Only a successful read changes symcount; a negative result leaves the old count in place.
  if (n >= 0)
    file->symcount = static_cast<uint32_t>(n);
  return n;
}

long xof_elf_get_dynamic_symtab_upper_bound(xof_file *file)
{
  xof_elf_file_data *d = elf_tdata(file);
  // Index 0 means that the file has no dynamic symbol table, since section 0 is the null entry.
  // That is an error, while a table that exists but is empty gets room for one pointer.
  if (d->dynsymtab_index == 0)
    return invalid_operation();
  if (!table_fits(file, d->dynsymtab_header))
    return -1;
  uint32_t n = d->dynsymtab_header.sh_size / ELF_SYM_SIZE;
  return static_cast<long>(sizeof(xof_symbol *) * (n > 0 ? n : 1));
}

long xof_elf_read_dynamic_symtab(xof_file *file, xof_symbol **pointers)
{
  long n = xof_elf32_read_symbol_table(file, pointers, true);
  if (n >= 0)
    file->dynsymcount = static_cast<uint32_t>(n);
  return n;
}

xof_symbol *xof_elf_make_empty_symbol(xof_file *file)
{
  // The block is a whole xof_elf_symbol although the caller gets only its generic part, so ELF
  // code can later reach the fields around it.
  auto *s = static_cast<xof_elf_symbol *>(xof_zalloc(file, sizeof(xof_elf_symbol)));
  if (!s)
    return nullptr;
  s->symbol.the_file = file;
  return &s->symbol;
}

void xof_elf_get_symbol_info(xof_file *, xof_symbol *symbol, xof_symbol_info *info)
{
  xof_fill_symbol_info(symbol, info);
}

bool xof_elf_is_local_label_name(xof_file *, const char *name)
{
  // Each character is tested only after the one before it matched, so a short or empty name stops
  // at its terminating zero. Names such as .L12 and ..x match here, and _.L_x matches below.
  if (name[0] == '.' && (name[1] == 'L' || name[1] == '.'))
    return true;
  return name[0] == '_' && name[1] == '.' && name[2] == 'L' && name[3] == '_';
}

xof_lineno *_xof_elf_get_lineno(xof_file *, xof_symbol *)
{
  _xof_abort(SOURCE, 6009, "_xof_elf_get_lineno");
}

long xof_elf_get_reloc_upper_bound(xof_file *file, xof_section *section)
{
  if (section->flags & SEC_RELOC) {
    const xof_elf_section_data *sd = elf_section_data(section);
    if (!table_fits(file, sd->reloc_header) ||
        (sd->reloc_header2 && !table_fits(file, *sd->reloc_header2)))
      return -1;
  }
  // The extra pointer is for the null that xof_elf_read_relocs puts at the end: 3 relocations ask
  // for 4 pointers. Widening to 64 bits before the addition keeps the largest count from wrapping
  // to 0.
  return static_cast<long>(sizeof(xof_reloc *) * (uint64_t{section->reloc_count} + 1));
}

long xof_elf_read_relocs(xof_file *file, xof_section *section, xof_reloc **relocs,
                         xof_symbol **symbols)
{
  if (!xof_elf32_read_reloc_table(file, section, symbols, false))
    return -1;
  // The array receives pointers into section->relocation, so it is valid only as long as those
  // records are. A section without records gives 0 and just the closing null, whatever its
  // reloc_count says.
  uint32_t n = section->relocation ? section->reloc_count : 0;
  for (uint32_t i = 0; i < n; ++i)
    relocs[i] = &section->relocation[i];
  relocs[n] = nullptr;
  return n;
}

long xof_elf_get_dynamic_reloc_upper_bound(xof_file *file)
{
  xof_elf_file_data *d = elf_tdata(file);
  if (d->dynsymtab_index == 0)
    return invalid_operation();
  // Starts at 1 for the closing null, then adds the records of the matching sections, because the
  // read call puts them all in one array. A section of 0x40 bytes with entries of 8 adds 8. An
  // entry size of 0 adds nothing and avoids a division by zero.
  uint64_t n = 1;
  for (xof_section *s = file->sections; s; s = s->next) {
    if (!is_dynamic_reloc_section(d, s))
      continue;
    if (!table_fits(file, elf_section_data(s)->header))
      return -1;
    uint32_t entsize = elf_section_data(s)->header.sh_entsize;
    if (entsize != 0)
      n += s->raw_size / entsize;
  }
  return static_cast<long>(sizeof(xof_reloc *) * n);
}

long xof_elf_read_dynamic_relocs(xof_file *file, xof_reloc **relocs, xof_symbol **symbols)
{
  xof_elf_file_data *d = elf_tdata(file);
  if (d->dynsymtab_index == 0)
    return invalid_operation();
  long total = 0;
  for (xof_section *s = file->sections; s; s = s->next) {
    if (!is_dynamic_reloc_section(d, s))
      continue;
    // A failure here leaves the array without its closing null, so the caller must not walk it
    // after a result of -1.
    if (!xof_elf32_read_reloc_table(file, s, symbols, true))
      return -1;
    uint32_t n = s->relocation ? s->reloc_count : 0;
    // The caller's array was sized by the upper bound: a section whose
    // relocation records were read earlier under another header can hold
    // more of them than its size gives room for.
    uint32_t entsize = elf_section_data(s)->header.sh_entsize;
    uint64_t room = entsize != 0 ? s->raw_size / entsize : 0;
    if (n > room)
      n = static_cast<uint32_t>(room);
    for (uint32_t i = 0; i < n; ++i)
      relocs[total++] = &s->relocation[i];
  }
  relocs[total] = nullptr;
  return total;
}

bool xof_elf_set_arch_mach(xof_file *file, int arch, unsigned long mach)
{
  const xof_elf_backend *be = elf_backend(file);
  // A back end whose own arch is 0 accepts any architecture at this point and leaves the decision
  // to xof_default_set_arch_mach.
  if (arch != 0 && be->arch != 0 && arch != be->arch)
    return false;
  // No architecture record stands for "unknown": that is the default record.
  if (arch == 0) {
    xof_set_arch_info(file, &xof_default_arch);
    return true;
  }
  return xof_default_set_arch_mach(file, arch, mach);
}

namespace {

// The function symbols of one section sorted by value (a stable sort: among
// equal values the later symbol comes last and wins, as in a walk of the
// array), and the last file symbol of the section.
struct section_functions {
  // The entries point at the caller's symbols and copy nothing, so those symbols must stay alive
  // as long as the cache is used.
  std::vector<std::pair<xof_vma, const xof_symbol *>> by_value;
  const char *file_name = nullptr;
};

// Built on the first query from the caller's symbol array and kept while the
// same array is passed, like the stabs and DWARF caches: a disassembly asks
// once per instruction, and a walk of every symbol each time is quadratic.
struct function_cache {
  // The address of the array is the cache key. Its contents are not compared, so symbols changed
  // in place do not lead to a new index.
  xof_symbol **symbols = nullptr;
  std::unordered_map<const xof_section *, section_functions> sections;
};

// Drops the old index and walks the array once up to its null. Untyped symbols are kept beside
// functions, so an assembly label without a type can answer a query too.
void build_function_cache(function_cache &c, xof_symbol **symbols)
{
  c.symbols = symbols;
  c.sections.clear();
  for (xof_symbol **p = symbols; *p; ++p) {
    const xof_elf_symbol *q = xof_elf_symbol_of(*p);
    if (!q)
      continue;
    switch (elf_st_type(q->internal_elf_sym.st_info)) {
    case STT_FILE:
      c.sections[(*p)->section].file_name = (*p)->name;
      break;
    case STT_NOTYPE:
    case STT_FUNC:
      c.sections[(*p)->section].by_value.emplace_back((*p)->value, *p);
      break;
    default:
      break;
    }
  }
  for (auto &entry : c.sections)
    std::stable_sort(entry.second.by_value.begin(), entry.second.by_value.end(),
                     [](const auto &a, const auto &b) { return a.first < b.first; });
}

}  // namespace

void _xof_elf_free_function_cache(void **cache)
{
  // The cast gives delete the real type, without which the map would not be destroyed. Clearing
  // the slot makes a later query build a new cache instead of using freed memory.
  delete static_cast<function_cache *>(*cache);
  *cache = nullptr;
}

bool xof_elf_find_function(xof_file *file, xof_section *section, xof_symbol **symbols,
                           xof_vma offset, const char **filename, const char **function)
{
  xof_elf_file_data *t = file && xof_is_elf_file(file) ? elf_tdata(file) : nullptr;
  // A null file or one that isn't ELF has no slot for a cache, so its index is built in this local
  // and lost on return.
  function_cache local;
  function_cache *c = &local;
  if (t) {
    if (!t->function_cache)
      t->function_cache = new function_cache;
    c = static_cast<function_cache *>(t->function_cache);
  }
  if (c->symbols != symbols)
    build_function_cache(*c, symbols);
  auto found = c->sections.find(section);
  if (found == c->sections.end())
    return false;
  // With functions at 0x10, 0x40 and 0x40, offset 0x50 makes upper_bound return the end, and the
  // step back gives the later symbol at 0x40. Offset 0x08 returns the beginning: no function
  // starts at or before it, and the query fails with the outputs untouched.
  const auto &funcs = found->second.by_value;
  // The last entry whose value is at most offset.
  auto after = std::upper_bound(funcs.begin(), funcs.end(), offset,
                                [](xof_vma v, const auto &e) { return v < e.first; });
  if (after == funcs.begin())
    return false;
  // A successful query can still store a null file name, when the section has no file symbol.
  if (filename)
    *filename = found->second.file_name;
  if (function)
    *function = std::prev(after)->second->name;
  return true;
}

bool xof_elf_find_nearest_line(xof_file *file, xof_section *section, xof_symbol **symbols,
                               xof_vma offset, const char **filename, const char **function,
                               unsigned *line)
{
  xof_elf_file_data *t = elf_tdata(file);
  // A reader that answered may know no function: the symbols fill it in.
  auto complete = [&] {
    // The file name from the debug data must survive, so filename is passed on only while it is
    // empty. The result of the symbol search is ignored, because the reader's answer counts even
    // when no symbol fits.
    if (!*function && symbols) {
      const char **want_file = *filename ? nullptr : filename;
      xof_elf_find_function(file, section, symbols, offset, want_file, function);
    }
    return true;
  };
  if (_xof_dwarf1_find_nearest_line(file, section, offset, filename, function, line))
    return complete();
  if (_xof_dwarf2_find_nearest_line(file, section, symbols, offset, filename, function, line, 0,
                                    &t->dwarf2_cache))
    return complete();
  bool found = false;
  // This reader reports in two ways: its return value tells whether it worked, and found tells
  // whether it has an answer. A failure ends the whole lookup instead of moving on to the symbols.
  if (!_xof_stab_find_nearest_line(file, symbols, section, offset, &found, filename, function,
                                   line, &t->stabs_cache))
    return false;
  // A stab answer with neither a function nor a line is too little, and the symbols are tried
  // next. They can give a function and perhaps a file, but no line, which is then reported as 0.
  if (found && (*function || *line))
    return true;
  if (!symbols)
    return false;
  if (!xof_elf_find_function(file, section, symbols, offset, filename, function))
    return false;
  *line = 0;
  return true;
}

void xof_elf_sprintf_vma(xof_file *, char *buffer, xof_vma value)
{
  // Eight lowercase hex digits; dumpers print one per line, so no format pass.
  // Two digits per octet from one table.
  static constexpr struct hex_pairs {
    char text[512];
    // Filled at compile time. Octet 0x3c is 60, so its digits 3 and c stand at 120 and 121.
    constexpr hex_pairs() : text() {
      const char *digits = "0123456789abcdef";
      for (int i = 0; i < 256; ++i) {
        text[2 * i] = digits[i >> 4];
        text[2 * i + 1] = digits[i & 15];
      }
    }
  } pairs;
  static_assert(sizeof(xof_vma) == 4);
  // Goes from the last pair to the first, taking the low octet each time: 0x0804a1ff writes ff at
  // 6, a1 at 4, 04 at 2 and 08 at 0. The buffer needs 9 bytes, counting the terminator.
  for (int i = 6; i >= 0; i -= 2) {
    const char *pair = pairs.text + 2 * (value & 0xff);
    buffer[i] = pair[0];
    buffer[i + 1] = pair[1];
    value >>= 8;
  }
  buffer[8] = '\0';
}

void xof_elf_fprintf_vma(xof_file *, FILE *stream, xof_vma value)
{
  std::fprintf(stream, "%08lx", static_cast<unsigned long>(value));
}

int xof_elf_reloc_type_class(const elf_internal_reloc *) { return 0; }

long xof_get_elf_phdr_upper_bound(xof_file *file)
{
  if (file->target->flavour != xof_flavour_elf || !file->tdata) {
    xof_set_error(xof_error_wrong_format);
    return -1;
  }
  return static_cast<long>(sizeof(elf_internal_program_header) * elf_tdata(file)->header.e_phnum);
}

int xof_get_elf_phdrs(xof_file *file, void *buffer)
{
  if (file->target->flavour != xof_flavour_elf || !file->tdata) {
    xof_set_error(xof_error_wrong_format);
    return -1;
  }
  xof_elf_file_data *d = elf_tdata(file);
  if (d->program_headers)
    std::memcpy(buffer, d->program_headers,
                sizeof(elf_internal_program_header) * d->header.e_phnum);
  return static_cast<int>(d->header.e_phnum);
}

bool xof_elf_get_section_contents(xof_file *file, xof_section *section, void *buffer,
                                  xof_file_ptr offset, size_t count)
{
  return _xof_generic_get_section_contents(file, section, buffer, offset, count);
}

// Queries on ELF files that the core's file interface offers.

int xof_get_arch_size(xof_file *file)
{
  // A file of another format gives -1 here without setting an error, unlike the program header
  // queries above.
  if (file->target->flavour != xof_flavour_elf)
    return -1;
  return elf_backend(file)->size_info->arch_size;
}

int xof_get_sign_extend_vma(xof_file *file)
{
  if (file->target->flavour == xof_flavour_elf)
    return (elf_backend(file)->backend_flags & ELF_BACKEND_SIGN_EXTEND_VMA) ? 1 : 0;
  // The target name only has to begin with these 9 characters, so variants with a suffix match as
  // well.
  if (std::strncmp(file->target->target_name, "coff-go32", 9) == 0)
    return 1;
  xof_set_error(xof_error_wrong_format);
  return -1;
}

namespace {
bool gp_holder(const xof_file *file)
{
  // ECOFF files pass this test too, so each caller checks for ELF before it treats tdata as ELF
  // data. For files that fail, the getters return 0 and the setters change nothing.
  return file && file->format == xof_format_object && file->tdata &&
         (file->target->flavour == xof_flavour_elf || file->target->flavour == xof_flavour_ecoff);
}
}  // namespace

unsigned int xof_get_gp_size(xof_file *file)
{
  return gp_holder(file) && file->target->flavour == xof_flavour_elf ? elf_tdata(file)->gp_size : 0;
}

void xof_set_gp_size(xof_file *file, unsigned int size)
{
  if (gp_holder(file) && file->target->flavour == xof_flavour_elf)
    elf_tdata(file)->gp_size = size;
}

xof_vma _xof_get_gp_value(xof_file *file)
{
  return gp_holder(file) && file->target->flavour == xof_flavour_elf ? elf_tdata(file)->gp : 0;
}

void _xof_set_gp_value(xof_file *file, xof_vma value)
{
  if (!file) {
    _xof_assert(SOURCE, 1);
    return;
  }
  if (gp_holder(file) && file->target->flavour == xof_flavour_elf)
    elf_tdata(file)->gp = value;
}

bool xof_alt_mach_code(xof_file *file, int alternative)
{
  if (file->target->flavour != xof_flavour_elf || !file->tdata)
    return false;
  const xof_elf_backend *be = elf_backend(file);
  uint32_t code;
  switch (alternative) {
  case 0: code = be->machine_code; break;
  case 1: code = be->alt_machine_code_1; break;
  case 2: code = be->alt_machine_code_2; break;
  default: return false;
  }
  // In the two alternative slots a code of 0 means that there is none. Alternative 0 is accepted
  // whatever its code is.
  if (alternative != 0 && code == 0)
    return false;
  // xof_elf_prep_headers sets e_machine again, so the choice has to be made after the layout to
  // last.
  elf_tdata(file)->header.e_machine = static_cast<uint16_t>(code);
  return true;
}

void xof_forget_phdrs(xof_file *file)
{
  // The old maps stay in the file's memory until it is closed.
  if (file->target->flavour == xof_flavour_elf && file->tdata)
    elf_tdata(file)->segment_map = nullptr;
}

bool xof_record_phdr(xof_file *file, unsigned long type, bool flags_valid, uint32_t flags,
                     bool at_valid, xof_vma at, bool includes_filehdr, bool includes_phdrs,
                     unsigned int count, xof_section **sections)
{
  // Other formats keep no segment map; the call succeeds there and does nothing.
  if (file->target->flavour != xof_flavour_elf || !file->tdata)
    return true;
  size_t bytes = sizeof(xof_elf_segment_map) + sizeof(xof_section *) * (count ? count : 1);
  auto *m = static_cast<xof_elf_segment_map *>(xof_zalloc(file, bytes));
  if (!m)
    return false;
  m->p_type = static_cast<uint32_t>(type);
  m->p_flags = flags;
  m->p_paddr = at;
  // Packs the four booleans into bits 0 to 3: valid flags with included program headers give 1 + 8
  // = 9. p_flags and p_paddr are stored either way, so bits 0 and 1 tell whether they mean
  // anything.
  m->flags = (flags_valid ? 1u : 0u) | (at_valid ? 2u : 0u) | (includes_filehdr ? 4u : 0u) |
             (includes_phdrs ? 8u : 0u);
  m->count = count;
  for (unsigned i = 0; i < count; ++i)
    m->sections[i] = sections[i];
  // Maps are kept in the order of the calls. Walking by the address of each link lets an empty
  // list take the same path as a full one.
  xof_elf_segment_map **tail = &elf_tdata(file)->segment_map;
  while (*tail)
    tail = &(*tail)->next;
  *tail = m;
  return true;
}
