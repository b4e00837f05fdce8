// Adding ELF objects and archives to a link: the merge rules a symbol passes
// before the generic state machine, the ELF facts kept on each entry, the
// default-version aliases, warning sections, the relocation scan and the
// ELF archive scan.  Shared objects go through their own steps
// (elf_dynamic.cpp, elf_link_add_shared.cpp), which need a backend that can
// make the dynamic sections: Nios II cannot, so it refuses them.
#include <bit>
#include <cstdlib>
#include <cstring>
#include <string>
#include <unordered_map>
#include <vector>

#include "xof/archive.h"
#include "xof/elf_edit.h"
#include "xof/elf_dynamic.h"
#include "xof/elf_link.h"
#include "xof/elf_link_add_shared.h"
#include "xof/error.h"
#include "xof/link_generic.h"
#include "xof/nios2_elf32.h"

namespace {

// Brings each input into the link hash table. An archive is scanned for members that satisfy
// undefined names, and each chosen member goes in through its own target's add hook. For an
// object, the external symbols are read in one go, and each passes the merge rules, then the
// generic add step, then the updates of size, type, visibility and flags on its entry. The file's
// symbol_hashes array collects the resulting entries and is the link between the phases: version
// aliases rewrite it, and the relocation scan, which records virtual-table use, turns symbol
// indexes into entries through it. That scan therefore has to come after the symbol loop.
constexpr const char WARNING_PREFIX[] = ".gnu.warning.";
// Counts array elements, the done flag included. At four bytes each, the largest array is 64 MiB.
constexpr uint32_t MAX_VTABLE_FLAGS = 1u << 24;

bool is_ordinary_index(uint32_t shndx)
{
  // Indexes above SHN_HIRESERVE are real sections of files with very many sections; only the
  // reserved band and SHN_UNDEF are left out.
  return shndx != SHN_UNDEF && (shndx < SHN_LORESERVE || shndx > SHN_HIRESERVE);
}

// 8 and 12 both give 3. Zero gives 0, the same as 1, because 31 less a leading-zero count of 32
// would wrap.
uint32_t floor_log2(uint32_t v) { return v ? 31 - static_cast<uint32_t>(std::countl_zero(v)) : 0; }

const char *name_or_empty(const xof_file *f) { return f ? xof_display_name(f) : "(null)"; }

// A copy of `len` bytes of `s` in the table's pool.
char *pool_copy(xof_link_info *info, const char *s, size_t len, const char *tail = "")
{
  size_t tail_len = std::strlen(tail);
  auto *p = static_cast<char *>(xof_hash_allocate(&info->hash->table, len + tail_len + 1));
  if (!p)
    return nullptr;
  std::memcpy(p, s, len);
  // Copying tail_len + 1 bytes brings the terminator along, even with the default empty tail.
  std::memcpy(p + len, tail, tail_len + 1);
  return p;
}

// Warning sections name the symbol to warn about.
bool add_warning_sections(xof_file *file, xof_link_info *info)
{
  // The length leaves out the terminator, so `.gnu.warning.gets` yields the symbol name `gets`.
  const size_t plen = sizeof WARNING_PREFIX - 1;
  for (xof_section *s = file->sections; s; s = s->next) {
    if (std::strncmp(s->name, WARNING_PREFIX, plen) != 0)
      continue;
    const char *name = s->name + plen;
    // Must come before the allocation below, which trusts raw_size; a damaged size is refused here
    // instead of being requested as memory.
    if (!_xof_section_contents_in_file(file, s))
      return false;
    const size_t head = sizeof "warning: " - 1;
    auto *text = static_cast<char *>(xof_alloc(file, head + size_t{s->raw_size} + 1));
    if (!text)
      return false;
    std::memcpy(text, "warning: ", head);
    if (s->raw_size && !xof_get_section_contents(file, s, text + head, 0, s->raw_size))
      return false;
    // Section contents need not end in a zero byte, so the extra byte allocated above closes the
    // string.
    text[head + s->raw_size] = '\0';
    if (!_xof_generic_link_add_one_symbol(info, file, name, SYM_WARNING, s, 0, text, false,
                                          false, nullptr))
      return false;
    // The text now lives in the warning symbol, so outside a relocatable link the section shrinks
    // to nothing and takes no room in the output.
    if (!xof_link_relocatable(info)) {
      s->raw_size = 0;
      s->cooked_size = 0;
    }
  }
  return true;
}

// Hands the relocations of each eligible section to the backend's check_relocs hook. A backend
// without one has nothing to scan, which counts as success.
bool scan_relocs(xof_file *file, xof_link_info *info)
{
  const xof_elf_backend *be = elf_backend(file);
  auto hook = reinterpret_cast<xof_elf_check_relocs_hook>(be->check_relocs);
  if (!hook)
    return true;
  bool keep = (info->flags & XOF_LINK_KEEP_MEMORY) != 0;
  for (xof_section *s = file->sections; s; s = s->next) {
    if (!(s->flags & SEC_RELOC) || s->reloc_count == 0)
      continue;
    if ((info->strip == 1 || info->strip == 3) && (s->flags & SEC_DEBUGGING))
      continue;
    if (s->output_section && xof_is_abs_section(s->output_section))
      continue;
    // Sections without relocations were passed over above, so NULL can be taken as a failure here.
    elf_internal_reloc *relocs = xof_elf_link_load_relocs(file, s, nullptr, nullptr, keep);
    if (!relocs)
      return false;
    bool ok = hook(file, info, s, relocs);
    // The cached array stays with the section and must not be freed. The release comes before the
    // result is tested so that a failing hook does not leak a private array.
    if (relocs != elf_section_data(s)->cached_relocs)
      std::free(relocs);
    if (!ok)
      return false;
  }
  return true;
}

// External symbols of a file, read once into `out`; false with the error set.
bool read_external_symbols(xof_file *file, std::vector<elf_internal_symbol> &out)
{
  xof_elf_file_data *d = elf_tdata(file);
  if (!xof_elf_symtab_in_file(file))
    return false;
  uint32_t count = xof_elf_external_symbol_count(file);
  out.resize(count);
  if (count == 0)
    return true;
  // Reading starts at sh_info, the index of the first non-local symbol, so out[0] is symbol
  // sh_info of the file.
  return xof_elf_read_symbols(file, &d->symtab_header, count, d->symtab_header.sh_info,
                              out.data(), nullptr, nullptr) != nullptr;
}

}  // namespace

// Used for a name that is still common in the link: the answer decides whether an archive member
// is worth pulling in for it.
bool xof_elf_is_global_data_definition(xof_file *, const elf_internal_symbol *sym)
{
  uint32_t bind = elf_st_bind(sym->st_info);
  // Local and weak bindings are refused, while the system and processor specific ones, from 10 up,
  // pass like a global.
  if (bind != STB_GLOBAL && bind < 10)
    return false;
  if (elf_st_type(sym->st_info) == STT_FUNC)
    return false;
  if (sym->st_shndx == SHN_UNDEF || sym->st_shndx == SHN_COMMON)
    return false;
  // Refuses the reserved indexes below SHN_ABS; an absolute symbol still counts as data.
  if (sym->st_shndx >= SHN_LORESERVE && sym->st_shndx < SHN_ABS)
    return false;
  return true;
}

bool xof_elf_link_combine_symbol(xof_file *file, xof_link_info *info, const char *name,
                                 const elf_internal_symbol *sym, xof_section **section,
                                 xof_vma *value, xof_elf_link_hash_entry **entry, bool *skip,
                                 bool *override, bool *type_change_ok, bool *size_change_ok)
{
  *skip = false;
  *override = false;
  // Only an undefined symbol takes the wrapped lookup. A definition is entered under the name it
  // carries.
  xof_link_hash_entry *found =
      xof_is_und_section(*section)
          ? xof_link_hash_lookup_wrapped(file, info, name, true, false, false)
          : xof_link_hash_lookup(info->hash, name, true, false, false);
  if (!found)
    return false;
  *entry = elf_entry(found);
  // With a table created for another target the merge rules are skipped: the entry is returned and
  // the symbol goes on to the generic step unchanged.
  if (info->hash->creator != file->target)
    return true;
  // Both entries are kept: `found` is what the name itself leads to, `h` the real one behind any
  // alias, and the merge rules take both.
  xof_link_hash_entry *h = _xof_link_hash_follow(found);
  // A fresh entry has nothing to merge with; it only loses its non-ELF mark, as an ELF file now
  // names it.
  if (h->type == lh_new) {
    elf_entry(h)->flags &= ~ELF_LINK_NON_ELF;
    return true;
  }
  return xof_elf_merge_rules(file, info, name, sym, section, value, found, h, skip, override,
                             type_change_ok, size_change_ok);
}

bool xof_elf_add_default_symbol(xof_file *file, xof_link_info *info,
                                xof_elf_link_hash_entry *h, const char *name,
                                const elf_internal_symbol *sym, xof_section **section,
                                xof_vma *value, bool)
{
  const char *at = std::strchr(name, '@');
  // A plain name, or one with a single `@`, is no default version and gets no aliases.
  if (!at || at[1] != '@')
    return true;
  const xof_elf_backend *be = elf_backend(file);
  // Taken from the entry and not from `name`, since the two can differ once the caller has
  // followed an alias.
  const char *full = h->root.root.string;

  // name@@VER is also name and name@VER; both are aliases of the full name.
  const char *aliases[2] = {pool_copy(info, name, size_t(at - name)),
                            pool_copy(info, name, size_t(at - name) + 1, at + 2)};
  for (const char *alias : aliases) {
    if (!alias)
      return false;
    // The merge step may change section and value, so each alias works on its own copies and
    // leaves the caller's alone.
    xof_section *sec = *section;
    xof_vma val = *value;
    xof_elf_link_hash_entry *hi = nullptr;
    bool skip = false, over = false, tco = false, sco = false;
    if (!xof_elf_link_combine_symbol(file, info, alias, sym, &sec, &val, &hi, &skip, &over, &tco,
                                     &sco))
      return false;
    // The merge rules chose to keep what the alias name already means, so this alias is not made,
    // but the other one still is.
    if (skip)
      continue;
    xof_link_hash_entry *slot = &hi->root;
    if (!_xof_generic_link_add_one_symbol(info, file, alias, SYM_INDIRECT, &xof_ind_section, 0,
                                          full, false, false, &slot))
      return false;
    // The facts move to the full name only when the slot really became an alias; an entry that
    // stayed something else keeps its own.
    if (slot && slot->type == lh_indirect)
      xof_elf_copy_indirect_symbol(be, h, elf_entry(slot));
  }
  return true;
}

bool xof_elf_link_add_object(xof_file *file, xof_link_info *info)
{
  xof_elf_file_data *d = elf_tdata(file);
  if (!xof_is_elf_file(file)) {
    xof_set_error(xof_error_wrong_format);
    return false;
  }
  // A shared object joins only when its DT_NEEDED entry is already there.
  if ((file->flags & DYNAMIC) || d->header.e_type == ET_DYN)
    return xof_elf_link_add_shared(file, info);
  const xof_elf_backend *be = elf_backend(file);
  xof_elf_link_hash_table *et = xof_elf_hash_table(info);
  if (et && (info->flags & XOF_LINK_SHARED) && info->hash->creator == file->target &&
      !xof_elf_create_dynamic_sections(file, info))
    return false;
  bool ctor_scan = (be->backend_flags & ELF_BACKEND_CTORS_BY_NAME) != 0;

  if ((info->flags & XOF_LINK_EXECUTABLE) && !add_warning_sections(file, info))
    return false;

  std::vector<elf_internal_symbol> syms;
  if (!read_external_symbols(file, syms))
    return false;
  uint32_t count = static_cast<uint32_t>(syms.size());
  if (count) {
    // Element i stands for symbol sh_info + i of the file. Zeroed memory matters: a symbol that
    // the loop passes over leaves NULL, and later users test for that.
    d->symbol_hashes = static_cast<xof_link_hash_entry **>(
        xof_zalloc(file, sizeof(xof_link_hash_entry *) * count));
    if (!d->symbol_hashes)
      return false;
  }
  uint32_t strtab = d->symtab_header.sh_link;
  // Values in an executable input are addresses and must be made section-relative; in a
  // relocatable object they already are.
  bool exec_input = (file->flags & (EXEC_P | DYNAMIC)) != 0;
  std::vector<uint32_t> nondefault;  // symbols of the form name@VER

  for (uint32_t i = 0; i < count; ++i) {
    const elf_internal_symbol &sym = syms[i];
    uint32_t bind = elf_st_bind(sym.st_info);
    // A local symbol can turn up past sh_info in a badly ordered table; it has no place in the
    // global table.
    if (bind == STB_LOCAL)
      continue;
    uint32_t flags = 0;
    xof_section *sec = nullptr;
    xof_vma value = 0;
    const char *name = nullptr;
    if (!xof_elf_link_symbol_place(file, sym, strtab, exec_input, &flags, &sec, &value, &name))
      return false;
    // Common symbols are not definitions here, so further down they are flagged as regular
    // references.
    bool definition = !xof_is_und_section(sec) && !xof_is_com_section(sec);
    bool size_change_ok = false;
    bool type_change_ok = (be->backend_flags & ELF_BACKEND_TYPE_CHANGE_OK) != 0;
    uint32_t old_alignment = 0;
    xof_file *old_file = nullptr;

    xof_link_hash_entry **slot = &d->symbol_hashes[i];
    if (et) {
      xof_elf_link_hash_entry *merged = nullptr;
      bool skip = false, override = false;
      if (!xof_elf_link_combine_symbol(file, info, name, &sym, &sec, &value, &merged, &skip,
                                       &override, &type_change_ok, &size_change_ok))
        return false;
      if (skip)
        continue;
      // The symbol the link already has wins, so this one is treated as a reference: it no longer
      // replaces a known size or type.
      if (override)
        definition = false;
      *slot = &merged->root;
      // Has to be read before the generic step, which may rewrite the entry and lose the earlier
      // file and alignment that the warnings below compare with.
      xof_link_hash_entry *real = _xof_link_hash_follow(&merged->root);
      if (xof_link_entry_defined(real)) {
        old_file = xof_link_entry_file(real);
      } else if (real->type == lh_common) {
        old_file = xof_link_entry_file(real);
        old_alignment = real->u.c.p ? real->u.c.p->alignment_power : 0;
      }
    }

    if (!_xof_generic_link_add_one_symbol(info, file, name, flags, sec, value, nullptr, false,
                                          ctor_scan, slot))
      return false;
    // The array holds the real entry and not the alias the name led to, so that later phases reach
    // the definition directly.
    xof_link_hash_entry *hb = *slot ? _xof_link_hash_follow(*slot) : nullptr;
    *slot = hb;
    if (!hb)
      continue;

    bool is_common_sym = sym.st_shndx == SHN_COMMON;
    // For a common symbol st_value is the alignment in bytes, and the larger demand wins. A value
    // of 16 gives power 4 and replaces an old 3; a value of 8 against an old 4 leaves 4.
    if (is_common_sym && hb->type == lh_common && hb->u.c.p) {
      uint32_t p = floor_log2(sym.st_value);
      if (p > old_alignment || (sym.st_value == 1 && old_alignment == 0))
        hb->u.c.p->alignment_power = p;
      else
        hb->u.c.p->alignment_power = old_alignment;
    }

    // Without an ELF table the entry has none of the ELF fields written below, and an alias or
    // warning that is still unresolved must not receive them.
    if (!et || hb->type == lh_indirect || hb->type == lh_warning)
      continue;
    xof_elf_link_hash_entry *h = elf_entry(hb);

    // One side was common and the other a definition, in either order. The definition must be at
    // least as well aligned as the common symbol asked.
    if ((old_alignment || is_common_sym) && hb->type != lh_common && xof_link_entry_defined(hb)) {
      // The lowest set bit of the offset bounds the alignment, and so does the section. Offset
      // 0x14 in a section of power 4 gives 2, so a common symbol wanting 8 bytes (power 3) draws
      // the warning. Offset 0 sets no bound of its own, leaving the section to decide.
      uint32_t symbol_alignment =
          hb->u.def.value ? static_cast<uint32_t>(std::countr_zero(hb->u.def.value)) : ~0u;
      xof_section *hs = hb->u.def.section;
      uint32_t normal = symbol_alignment;
      if (hs && hs->owner && hs->alignment_power < normal)
        normal = hs->alignment_power;
      uint32_t common;
      xof_file *common_file, *normal_file;
      // A nonzero old alignment means the common symbol came first and this file defines it;
      // otherwise this file brings the common symbol and the definition is the older one.
      if (old_alignment) {
        common = old_alignment;
        common_file = old_file;
        normal_file = file;
      } else {
        common = floor_log2(sym.st_value);
        common_file = file;
        normal_file = old_file;
      }
      if (normal < common)
        _xof_report("Warning: alignment %u of symbol `%s' in %s is smaller than %u in %s",
                    normal < 32 ? 1u << normal : 0u, name, name_or_empty(normal_file),
                    common < 32 ? 1u << common : 0u, name_or_empty(common_file));
    }

    // A definition sets the size, while a reference only fills in one that is still zero.
    if (sym.st_size != 0 && (definition || h->size == 0)) {
      if (definition && h->size != 0 && h->size != sym.st_size && !size_change_ok)
        _xof_report("Warning: size of symbol `%s' changed from %lu in %s to %lu in %s", name,
                    static_cast<unsigned long>(h->size), name_or_empty(old_file),
                    static_cast<unsigned long>(sym.st_size), xof_display_name(file));
      h->size = sym.st_size;
    }
    // The generic step has already merged the sizes of a common symbol, so its result replaces
    // whatever this file stated.
    if (hb->type == lh_common)
      h->size = hb->u.c.size;

    uint32_t type = elf_st_type(sym.st_info);
    if (type != STT_NOTYPE && (definition || h->type == STT_NOTYPE)) {
      if (definition && h->type != STT_NOTYPE && h->type != type && !type_change_ok)
        _xof_report("Warning: type of symbol `%s' changed from %d to %d in %s", name, h->type,
                    static_cast<int>(type), xof_display_name(file));
      h->type = static_cast<uint8_t>(type);
    }

    if (sym.st_other != 0) {
      // The low two bits are the visibility. Default (0) gives way to the other side, and
      // otherwise the smaller, stricter number wins: hidden (2) against protected (3) gives
      // hidden. The remaining bits change only with a definition.
      uint8_t symvis = sym.st_other & 3, hvis = h->other & 3;
      uint8_t vis = symvis == 0 ? hvis : hvis == 0 ? symvis : (symvis < hvis ? symvis : hvis);
      h->other = static_cast<uint8_t>(((definition ? sym.st_other : h->other) & ~3) | vis);
    }

    h->flags &= ~ELF_LINK_NON_ELF;
    if (definition)
      h->flags |= ELF_LINK_HASH_DEF_REGULAR;
    else
      h->flags |= ELF_LINK_HASH_REF_REGULAR |
                  (bind != STB_WEAK ? ELF_LINK_HASH_REF_REGULAR_NONWEAK : 0);

    if (definition || hb->type == lh_common) {
      if (!xof_elf_add_default_symbol(file, info, h, name, &sym, &sec, &value, false))
        return false;
    }
    if (et->dynobj && !xof_elf_link_regular_dynsym(info, h))
      return false;
    // Only name@VER definitions are collected. name@@VER got its aliases just above.
    const char *at = std::strchr(name, '@');
    if (definition && at && at[1] != '@')
      nondefault.push_back(i);
  }

  // name and name@VER defined at one place by one object are one symbol.
  if (!nondefault.empty()) {
    // Maps each entry to the array elements holding it, since several names of the file may have
    // led to one entry and all of them must be redirected together.
    std::unordered_map<xof_link_hash_entry *, std::vector<uint32_t>> slots_of;
    for (uint32_t i = 0; i < count; ++i)
      if (d->symbol_hashes[i])
        slots_of[d->symbol_hashes[i]].push_back(i);
    for (uint32_t i : nondefault) {
      // Read afresh because an earlier round of this loop may have redirected the element.
      xof_link_hash_entry *hv = d->symbol_hashes[i];
      if (!hv || !xof_link_entry_defined(hv))
        continue;
      const char *name = hv->root.string;
      const char *at = std::strchr(name, '@');
      if (!at)
        continue;
      std::string base(name, size_t(at - name));
      xof_link_hash_entry *hb = xof_link_hash_lookup(info->hash, base.c_str(), false, false, false);
      // Merges only when both agree in kind, section and value, such as `foo` and `foo@V1` both at
      // .text+0x40. Otherwise they stay two symbols.
      if (!hb || hb == hv || hb->type != hv->type || hb->u.def.value != hv->u.def.value ||
          hb->u.def.section != hv->u.def.section)
        continue;
      xof_elf_hide_symbol(info, elf_entry(hb), true);
      if (!xof_elf_make_indirect(file, elf_entry(hb), elf_entry(hv)))
        return false;
      xof_elf_copy_indirect_symbol(be, elf_entry(hv), elf_entry(hb));
      // `hb` is now an alias, so each element that held it is moved to `hv` to keep the array on
      // real entries.
      auto it = slots_of.find(hb);
      if (it != slots_of.end())
        for (uint32_t j : it->second)
          d->symbol_hashes[j] = hv;
    }
  }

  if (et && !xof_elf_link_register_special_sections(file, info))
    return false;
  // Runs once symbol_hashes is final. A relocatable link, or a table made for another target, gets
  // no scan.
  if (et && info->hash->creator == file->target && !xof_link_relocatable(info) &&
      !scan_relocs(file, info))
    return false;
  if (et) {
    auto *node = static_cast<elf_link_loaded_list *>(
        xof_hash_allocate(&info->hash->table, sizeof(elf_link_loaded_list)));
    if (!node)
      return false;
    node->file = file;
    // The newest file goes to the front, so the list runs in reverse order of loading. Its nodes
    // live in the table's pool.
    node->next = et->loaded;
    et->loaded = node;
  }
  return true;
}

namespace {

// Looks inside a member without adding it. The first external symbol of that name decides; a
// member that cannot be read, or was added already, counts as not defining it.
bool member_defines(xof_file *archive, const xof_archive_symbol *entry)
{
  xof_file *member = _xof_archive_member_at(archive, entry->file_offset);
  if (!member || !xof_check_format(member, xof_format_object) || member->archive_pass != 0 ||
      !xof_is_elf_file(member))
    return false;
  std::vector<elf_internal_symbol> syms;
  if (!read_external_symbols(member, syms))
    return false;
  uint32_t strtab = elf_tdata(member)->symtab_header.sh_link;
  for (const elf_internal_symbol &s : syms) {
    const char *name = xof_elf_string_at(member, strtab, s.st_name);
    if (name && std::strcmp(name, entry->name) == 0)
      return xof_elf_is_global_data_definition(member, &s);
  }
  return false;
}

}  // namespace

bool xof_elf_link_add_archive(xof_file *archive, xof_link_info *info)
{
  if (!archive->has_index) {
    // Cleared so that an older error is not mistaken for the end of the archive. An archive
    // without an index is accepted only if it has no members.
    xof_set_error(xof_error_none);
    if (!xof_archive_next_member(archive, nullptr) && xof_get_error() == xof_error_no_more_members)
      return true;
    xof_set_error(xof_error_no_archive_index);
    return false;
  }
  auto *ad = static_cast<xof_archive_data *>(archive->tdata);
  uint32_t n = ad ? ad->symdef_count : 0;
  if (n == 0)
    return true;
  // `defined` marks names that need no further look, `included` marks index entries whose member
  // has been added.
  std::vector<uint8_t> defined(n), included(n);
  xof_link_hash_table *table = info->hash;
  bool again;
  // A member may need names offered by entries already passed, so the index is walked again for as
  // long as an added member brought in new undefined symbols.
  do {
    again = false;
    xof_file_ptr last = -1;
    for (uint32_t i = 0; i < n; ++i) {
      if (defined[i] || included[i])
        continue;
      const xof_archive_symbol *sym = &ad->symdefs[i];
      // Entries of the member just added that follow it in the index are marked here without
      // another lookup.
      if (sym->file_offset == last) {
        included[i] = 1;
        continue;
      }
      xof_link_hash_entry *h = xof_link_hash_lookup(table, sym->name, false, false, false);
      if (!h) {
        // An index name `foo@@V1` also answers references to `foo@V1` and to plain `foo`, tried in
        // that order.
        const char *at = std::strstr(sym->name, "@@");
        if (at) {
          std::string one(sym->name, size_t(at - sym->name) + 1);
          one += at + 2;
          h = xof_link_hash_lookup(table, one.c_str(), false, false, false);
          if (!h) {
            std::string base(sym->name, size_t(at - sym->name));
            h = xof_link_hash_lookup(table, base.c_str(), false, false, false);
          }
        }
      }
      if (!h)
        continue;
      if (h->type == lh_common) {
        if (!member_defines(archive, sym))
          continue;
      } else if (h->type != lh_undefined) {
        // A weak reference does not pull in a member, but it is not marked as settled either,
        // because a later file may turn it into a strong one.
        if (h->type != lh_weak_undefined)
          defined[i] = 1;
        continue;
      }
      xof_file *member = _xof_archive_member_at(archive, sym->file_offset);
      if (!member)
        return false;
      if (!xof_check_format(member, xof_format_object))
        return false;
      // Adding a member twice would enter its symbols twice, so meeting one that is already marked
      // ends the scan with an error.
      if (member->archive_pass != 0) {
        xof_set_error(xof_error_bad_value);
        return false;
      }
      member->archive_pass = 1;
      // New undefined symbols go on the end of this list, so a moved tail after the add tells that
      // another pass is needed.
      xof_link_hash_entry *tail = table->undefs_tail;
      if (!info->callbacks->archive_member_needed(info, member, sym->name) ||
          !member->target->link_add_symbols(member, info))
        return false;
      if (table->undefs_tail != tail)
        again = true;
      // Walks back over entries of the same member that were passed before it was needed. If
      // entries 3 to 7 share a member and 5 pulls it in, this marks 5, 4 and 3, and the `last`
      // test marks 6 and 7.
      for (uint32_t j = i + 1; j-- > 0 && ad->symdefs[j].file_offset == sym->file_offset;)
        included[j] = 1;
      last = sym->file_offset;
    }
  } while (again);
  return true;
}

bool xof_elf_link_add_input(xof_file *file, xof_link_info *info)
{
  switch (file->format) {
  case xof_format_object: return xof_elf_link_add_object(file, info);
  case xof_format_archive: return xof_elf_link_add_archive(file, info);
  default: xof_set_error(xof_error_wrong_format); return false;
  }
}

bool elf32_generic_link_add_symbols(xof_file *file, xof_link_info *info)
{
  // Only objects are checked at this point. Archive members are added through their own target's
  // hook, so one of this target comes back here as an object.
  if (file->format == xof_format_object) {
    for (xof_section *s = file->sections; s; s = s->next)
      if (s->flags & SEC_RELOC) {
        _xof_report("%s: Relocations in generic ELF (EM: %d)", xof_display_name(file),
                    xof_is_elf_file(file) ? elf_tdata(file)->header.e_machine : 0);
        xof_set_error(xof_error_wrong_format);
        return false;
      }
  }
  return xof_elf_link_add_input(file, info);
}

// ---------------------------------------------------------------- vtables

bool xof_elf_gc_record_vtinherit(xof_file *file, xof_section *section,
                                 xof_elf_link_hash_entry *parent, uint32_t offset)
{
  xof_elf_file_data *d = elf_tdata(file);
  uint32_t count = xof_elf_external_symbol_count(file);
  xof_link_hash_entry **hashes = d->symbol_hashes;
  // The child table is identified by position: a defined external symbol must start exactly at the
  // relocation's section and offset. With no symbol array the loop does not run and the report
  // below follows.
  for (uint32_t i = 0; hashes && i < count; ++i) {
    xof_link_hash_entry *h = hashes[i];
    if (h && xof_link_entry_defined(h) && h->u.def.section == section && h->u.def.value == offset) {
      // The marker keeps "has no parent" distinct from NULL, which means that nothing was
      // recorded.
      elf_entry(h)->vtable_parent = parent ? parent : xof_elf_vtable_no_parent();
      return true;
    }
  }
  _xof_report("%s: %s+%lu: No symbol found for INHERIT", xof_display_name(file), section->name,
              static_cast<unsigned long>(offset));
  xof_set_error(xof_error_invalid_operation);
  return false;
}

bool xof_elf_gc_record_vtentry(xof_file *file, xof_section *section, xof_elf_link_hash_entry *h,
                               int32_t addend)
{
  // A negative slot would lie before the flags.
  if (addend < 0) {
    _xof_report("%s: negative virtual table entry %ld in section `%s'", xof_display_name(file),
                static_cast<long>(addend), section->name);
    xof_set_error(xof_error_bad_value);
    return false;
  }
  // One virtual-table slot is four bytes.
  const uint32_t a = 4;
  uint32_t slot_offset = static_cast<uint32_t>(addend);
  if (slot_offset >= h->vtable_entries_size) {
    uint64_t size;
    // The size of an undefined table is not known yet, so it grows just far enough for this slot.
    // For a defined one h->size is used, which usually saves growing again.
    if (h->root.type == lh_undefined || h->root.type == lh_weak_undefined)
      size = uint64_t{slot_offset} + a;
    else
      size = slot_offset < h->size ? h->size : uint64_t{slot_offset} + a;
    // Rounded up in 64 bits, so an addend near the 32-bit limit cannot wrap. Slot offset 8 in a
    // 20-byte table gives 20 bytes and 6 elements: five slots and the done flag.
    size = (size + a - 1) / a * a;
    uint64_t flags = size / a + 1;
    if (flags > MAX_VTABLE_FLAGS) {
      _xof_report("%s: virtual table `%s' is too large", xof_display_name(file),
                  h->root.root.string);
      xof_set_error(xof_error_bad_value);
      return false;
    }
    auto *grown = static_cast<uint32_t *>(xof_zalloc(file, flags * sizeof(uint32_t)));
    if (!grown)
      return false;
    // The old array really begins one element earlier, so the copy starts there and takes the done
    // flag with it. The new elements beyond it stay zero.
    if (h->vtable_entries_used)
      std::memcpy(grown, h->vtable_entries_used - 1,
                  (size_t{h->vtable_entries_size} / a + 1) * sizeof(uint32_t));
    // Points past the done flag so that slot n is element n.
    h->vtable_entries_used = grown + 1;
    h->vtable_entries_size = static_cast<uint32_t>(size);
  }
  h->vtable_entries_used[slot_offset / a] = 1;
  return true;
}

bool nios2_elf32_check_relocs(xof_file *file, xof_link_info *info, xof_section *section,
                              const elf_internal_reloc *relocs)
{
  if (xof_link_relocatable(info))
    return true;
  xof_elf_file_data *d = elf_tdata(file);
  uint32_t locals = d->symtab_header.sh_info;
  uint32_t count = xof_elf_external_symbol_count(file);
  for (uint32_t i = 0; i < section->reloc_count; ++i) {
    const elf_internal_reloc &r = relocs[i];
    uint32_t index = elf_r_sym(r.r_info);
    xof_link_hash_entry *h = nullptr;
    // Local symbols leave `h` NULL, as do indexes beyond the symbol table.
    if (index >= locals && index - locals < count && d->symbol_hashes)
      h = d->symbol_hashes[index - locals];
    if (h)
      h = _xof_link_hash_follow(h);
    switch (elf_r_type(r.r_info)) {
    case R_NIOS2_GNU_VTINHERIT:
      // An inherit relocation without a global symbol passes NULL, which is recorded as a table
      // without parent.
      if (!xof_elf_gc_record_vtinherit(file, section, h ? elf_entry(h) : nullptr, r.r_offset))
        return false;
      break;
    case R_NIOS2_GNU_VTENTRY:
      // Only a global virtual table has slots to record.
      if (h && !xof_elf_gc_record_vtentry(file, section, elf_entry(h), r.r_addend))
        return false;
      break;
    default: break;
    }
  }
  return true;
}

bool xof_elf_link_symbol_place(xof_file *file, const elf_internal_symbol &sym, uint32_t strtab,
                               bool addresses, uint32_t *flags, xof_section **sec,
                               xof_vma *value, const char **name)
{
  uint32_t bind = elf_st_bind(sym.st_info);
  *flags = 0;
  // Undefined and common symbols of global binding carry no flag, as their section already says
  // what they are. A weak one is flagged even when undefined.
  if (bind == STB_GLOBAL && sym.st_shndx != SHN_UNDEF && sym.st_shndx != SHN_COMMON)
    *flags = SYM_GLOBAL;
  else if (bind == STB_WEAK)
    *flags = SYM_WEAK;
  *sec = nullptr;
  *value = sym.st_value;
  if (sym.st_shndx == SHN_UNDEF) {
    *sec = &xof_und_section;
  } else if (is_ordinary_index(sym.st_shndx)) {
    *sec = xof_elf_section_from_index(file, sym.st_shndx);
    // An index that names no section of the file makes the symbol absolute, with its value left as
    // it is.
    if (!*sec)
      *sec = &xof_abs_section;
    else if (addresses)
      *value -= (*sec)->vma;
  } else if (sym.st_shndx == SHN_ABS) {
    *sec = &xof_abs_section;
  } else if (sym.st_shndx == SHN_COMMON) {
    *sec = &xof_com_section;
    *value = sym.st_size;
  }
  *name = xof_elf_string_at(file, strtab, sym.st_name);
  // Checked before the section, because the report for an unknown index prints the name.
  if (!*name) {
    xof_set_error(xof_error_bad_value);
    return false;
  }
  // Only a reserved index other than SHN_ABS and SHN_COMMON gets this far without a section.
  if (!*sec) {
    _xof_report("%s: symbol `%s' has an unknown section index 0x%x", xof_display_name(file),
                *name, static_cast<unsigned>(sym.st_shndx));
    xof_set_error(xof_error_bad_value);
    return false;
  }
  return true;
}
