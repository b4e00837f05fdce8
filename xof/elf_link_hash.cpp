// The ELF link hash table, its entries, aliases and the reading of a
// section's relocations for the link.
#include <cstdlib>
#include <cstring>
#include <initializer_list>
#include <string>

#include "xof/elf_edit.h"
#include "xof/elf_dynamic.h"
#include "xof/elf_link.h"
#include "xof/elf_strtab.h"
#include "xof/error.h"

namespace {
// Keeps the symbol entries of an ELF link and answers how each symbol binds. Entries start with
// neutral ELF fields; when one becomes an alias, its reference flags, counts and dynamic index can
// be handed to the real entry. A dynamic index of -1 means none: recording a symbol gives it a
// provisional index, and one renumbering pass later replaces these with the final ones.
// Relocations are loaded only after their counts, file bounds and symbol indices have been
// checked, and may be cached with their section. Data hanging on the table is freed by a release
// function that leaves the table itself alone.
constexpr const char SOURCE[] = "xof/elflink";

bool is_alias(const xof_link_hash_entry *h)
{
  return h->type == lh_indirect || h->type == lh_warning;
}
}  // namespace

// The address is what counts: the function-local static gives every caller the same pointer,
// distinct from the null that a new entry has in `vtable_parent`.
xof_elf_link_hash_entry *xof_elf_vtable_no_parent()
{
  static xof_elf_link_hash_entry marker{};
  return &marker;
}

xof_hash_entry *xof_elf_link_hash_new_entry(xof_hash_entry *storage, xof_hash_table *table,
                                            const char *name)
{
  // Storage passed in is used as it is, so a constructor for a larger entry type can allocate
  // first and then run this one.
  if (!storage) {
    storage = static_cast<xof_hash_entry *>(
        xof_hash_allocate(table, sizeof(xof_elf_link_hash_entry)));
    if (!storage)
      return nullptr;
  }
  storage = _xof_link_hash_new_entry(storage, table, name);
  if (!storage)
    return nullptr;
  auto *h = reinterpret_cast<xof_elf_link_hash_entry *>(storage);
  // The table record sits in front of its string hash table.
  auto *t = reinterpret_cast<xof_elf_link_hash_table *>(
      reinterpret_cast<char *>(table) - offsetof(xof_link_hash_table, table));
  h->indx = -1;
  h->dynindx = -1;
  h->dynstr_index = 0;
  h->weakdef = nullptr;
  h->verinfo = nullptr;
  h->vtable_entries_size = 0;
  h->vtable_entries_used = nullptr;
  h->vtable_parent = nullptr;
  // Both start at the table's `init_refcount`, so the table must have that value before its first
  // entry is made.
  h->got = h->plt = t->init_refcount;
  h->size = 0;
  h->type = 0;
  h->other = 0;
  // An entry counts as non-ELF until code that handles an ELF name clears the flag, as
  // `xof_elf_record_link_assignment` does for a new name.
  h->flags = ELF_LINK_NON_ELF;
  return storage;
}

bool xof_elf_link_hash_table_init(xof_elf_link_hash_table *table, xof_file *output,
                                  xof_hash_entry *(*constructor)(xof_hash_entry *,
                                                                 xof_hash_table *, const char *))
{
  // Zeroing leaves `dynstr`, `merge_info`, `stab_info` and `eh_info` null, which later code reads
  // as not made yet.
  std::memset(static_cast<void *>(table), 0, sizeof *table);
  const xof_elf_backend *be = elf_backend(output);
  // With counting back ends 0 means no reference so far; with the others -1 means unset.
  table->init_refcount = (be->backend_flags & ELF_BACKEND_CAN_REFCOUNT) ? 0 : -1;
  table->init_offset = -1;
  // Index 0 of an ELF dynamic symbol table is the reserved null symbol, so the first recorded
  // symbol gets 1.
  table->dynsymcount = 1;
  if (!_xof_link_hash_table_setup(&table->root, output, constructor))
    return false;
  table->root.kind = 1;
  return true;
}

xof_link_hash_table *xof_elf_link_hash_table_create(xof_file *output)
{
  auto *table = static_cast<xof_elf_link_hash_table *>(xof_malloc(sizeof(xof_elf_link_hash_table)));
  if (!table)
    return nullptr;
  if (!xof_elf_link_hash_table_init(table, output, xof_elf_link_hash_new_entry)) {
    std::free(table);
    return nullptr;
  }
  // The base record comes first, so the common free slot releases it.
  return &table->root;
}

void xof_elf_copy_indirect_symbol(const xof_elf_backend *backend, xof_elf_link_hash_entry *dir,
                                  xof_elf_link_hash_entry *ind)
{
  // Only flags about references and their needs are passed on; the definition flags of `ind` stay
  // behind. This part runs even when `ind` is no indirect entry.
  dir->flags |= ind->flags & (ELF_LINK_HASH_REF_DYNAMIC | ELF_LINK_HASH_REF_REGULAR |
                              ELF_LINK_HASH_REF_REGULAR_NONWEAK | ELF_LINK_NON_GOT_REF |
                              ELF_LINK_HASH_NEEDS_PLT | ELF_LINK_POINTER_EQUALITY_NEEDED);
  if (ind->root.type != lh_indirect)
    return;
  // Anything below `lowest` means unused. With reference counts, `dir` at 0 and `ind` at 3 swap to
  // 3 and 0; if `dir` already has a count, `ind` must have none.
  int32_t lowest = (backend->backend_flags & ELF_BACKEND_CAN_REFCOUNT) ? 1 : 0;
  for (int32_t xof_elf_link_hash_entry::*field :
       {&xof_elf_link_hash_entry::got, &xof_elf_link_hash_entry::plt}) {
    if (dir->*field < lowest) {
      int32_t t = dir->*field;
      dir->*field = ind->*field;
      ind->*field = t;
    } else {
      XOF_ASSERT(SOURCE, ind->*field < lowest);
    }
  }
  // The index moves together with its name offset, and `ind` loses both, so that the two entries
  // never claim one dynamic symbol twice.
  if (dir->dynindx == -1) {
    dir->dynindx = ind->dynindx;
    dir->dynstr_index = ind->dynstr_index;
    ind->dynindx = -1;
    ind->dynstr_index = 0;
  } else {
    XOF_ASSERT(SOURCE, ind->dynindx == -1);
  }
}

void xof_elf_hide_symbol(xof_link_info *info, xof_elf_link_hash_entry *h, bool force_local)
{
  xof_elf_link_hash_table *t = xof_elf_hash_table(info);
  h->plt = t ? t->init_offset : -1;
  h->flags &= ~ELF_LINK_HASH_NEEDS_PLT;
  // Without `force_local` the symbol only loses its PLT entry and keeps its dynamic index.
  if (force_local) {
    h->flags |= ELF_LINK_FORCED_LOCAL;
    if (info->hash)
      ++info->hash->forced_locals_made;
    // No dynamic string table is ever made here, so there is no name to drop.
    h->dynindx = -1;
  }
}

bool xof_elf_make_indirect(xof_file *file, xof_elf_link_hash_entry *h,
                           xof_elf_link_hash_entry *target)
{
  // Checked before anything is changed: if `target` already leads to `h`, linking them would close
  // a ring. With a -> b in place, b -> a is refused and b keeps its type.
  if (_xof_link_hash_chain_reaches(&target->root, &h->root)) {
    _xof_report("%s: indirect symbol `%s' to `%s' is a loop", file ? xof_display_name(file) : "",
                h->root.root.string, target->root.root.string);
    xof_set_error(xof_error_invalid_operation);
    return false;
  }
  h->root.type = lh_indirect;
  h->root.u.i.link = &target->root;
  return true;
}

xof_link_hash_entry *xof_elf_follow_checked(xof_file *file, xof_link_hash_entry *h)
{
  xof_link_hash_entry *real = _xof_link_hash_follow(h);
  // A followed chain must end at a real entry; one that still yields an alias has no end and is
  // reported, and the caller gets null.
  if (is_alias(real)) {
    _xof_report("%s: indirect symbol `%s' is a loop", file ? xof_display_name(file) : "",
                h->root.string);
    xof_set_error(xof_error_invalid_operation);
    return nullptr;
  }
  return real;
}

uint32_t xof_elf_external_symbol_count(xof_file *file)
{
  const xof_elf_file_data *d = elf_tdata(file);
  const elf_internal_section_header &h = d->symtab_header;
  // A wrong entry size gives 0 without an error, which a caller cannot tell from a table that has
  // no global symbols.
  if (h.sh_entsize != ELF_SYM_SIZE && h.sh_size != 0)
    return 0;
  uint32_t total = h.sh_size / ELF_SYM_SIZE;
  // ELF puts local symbols first and `sh_info` is the index of the first other one: 10 symbols
  // with `sh_info` 4 leave 6. An `sh_info` past the table gives 0 instead of wrapping.
  return h.sh_info < total ? total - h.sh_info : 0;
}

bool xof_elf_symtab_in_file(xof_file *file)
{
  const elf_internal_section_header &h = elf_tdata(file)->symtab_header;
  if (h.sh_size == 0)
    return true;
  long size = xof_get_size(file);
  // The sum is formed in 64 bits, so that a large offset and size do not wrap to a small value
  // that would pass.
  if (h.sh_offset < 0 || size < 0 || uint64_t(h.sh_offset) + h.sh_size > uint64_t(size)) {
    _xof_report("%s: symbol table lies beyond the end of the file", xof_display_name(file));
    xof_set_error(xof_error_file_truncated);
    return false;
  }
  return true;
}

bool xof_elf_relocs_in_file(xof_file *file, xof_section *section)
{
  const xof_elf_section_data *esd = elf_section_data(section);
  long size = xof_get_size(file);
  // A section may have two relocation headers; the second pointer is null when there is just one.
  for (const elf_internal_section_header *h : {&esd->reloc_header,
                                                static_cast<const elf_internal_section_header *>(
                                                    esd->reloc_header2)}) {
    if (!h || h->sh_size == 0)
      continue;
    if (h->sh_offset < 0 || size < 0 || uint64_t(h->sh_offset) + h->sh_size > uint64_t(size)) {
      _xof_report("%s: relocations of section `%s' lie beyond the end of the file",
                  xof_display_name(file), section->name);
      xof_set_error(xof_error_file_truncated);
      return false;
    }
  }
  return true;
}

namespace {

// Reads one relocation section into `out`; false with the error set.
bool read_reloc_header(xof_file *file, xof_section *section,
                       const elf_internal_section_header *rh, uint8_t *external,
                       elf_internal_reloc *out, uint32_t symbol_count)
{
  const xof_elf_size_info *si = elf_backend(file)->size_info;
  void (*swap)(xof_file *, const uint8_t *, elf_internal_reloc *);
  // The entry size alone decides between the two formats, separately for each header, so one
  // section may mix them.
  if (rh->sh_entsize == si->sizeof_rela)
    swap = si->swap_rela_in;
  else if (rh->sh_entsize == si->sizeof_rel)
    swap = si->swap_rel_in;
  else {
    xof_set_error(xof_error_wrong_format);
    return false;
  }
  long file_size = xof_get_size(file);
  if (rh->sh_offset < 0 || file_size < 0 ||
      uint64_t(rh->sh_offset) + rh->sh_size > uint64_t(file_size)) {
    xof_set_error(xof_error_file_truncated);
    return false;
  }
  if (xof_seek(file, rh->sh_offset, SEEK_SET) != 0 ||
      xof_bread(external, rh->sh_size, file) != rh->sh_size)
    return false;
  uint32_t n = rh->sh_size / rh->sh_entsize;
  for (uint32_t i = 0; i < n; ++i) {
    swap(file, external + size_t{i} * rh->sh_entsize, &out[i]);
    uint32_t index = elf_r_sym(out[i].r_info);
    // Stopping here keeps relocations with an index past the symbol table from reaching callers.
    // Entries already converted stay in `out`, whose contents mean nothing after a failure.
    if (index >= symbol_count) {
      _xof_report("%s: bad reloc symbol index (0x%lx >= 0x%lx) for offset 0x%lx in section `%s'",
                  xof_display_name(file), static_cast<unsigned long>(index),
                  static_cast<unsigned long>(symbol_count),
                  static_cast<unsigned long>(out[i].r_offset), section->name);
      xof_set_error(xof_error_bad_value);
      return false;
    }
  }
  return true;
}

}  // namespace

elf_internal_reloc *xof_elf_link_load_relocs(xof_file *file, xof_section *section,
                                             uint8_t *external, elf_internal_reloc *internal,
                                             bool keep_memory)
{
  xof_elf_section_data *esd = elf_section_data(section);
  if (!esd)
    return nullptr;
  // A cached array wins over the caller's buffers, which then stay unfilled: use the returned
  // pointer, not `internal`.
  if (esd->cached_relocs)
    return esd->cached_relocs;
  // Null without a new error means there is nothing to load, so callers must look at `reloc_count`
  // to tell this from a failure.
  if (section->reloc_count == 0)
    return nullptr;
  const elf_internal_section_header *rh = &esd->reloc_header;
  const elf_internal_section_header *rh2 = esd->reloc_header2;
  uint32_t n1 = rh->sh_entsize ? rh->sh_size / rh->sh_entsize : 0;
  uint32_t n2 = rh2 && rh2->sh_entsize ? rh2->sh_size / rh2->sh_entsize : 0;
  // The result array is sized by `reloc_count` but filled by the header counts, so both must
  // agree. Headers of 96 bytes in 12-byte entries and 32 bytes in 8-byte entries give 8 + 4, and
  // `reloc_count` must be 12.
  if (uint64_t{n1} + n2 != section->reloc_count) {
    xof_set_error(xof_error_bad_value);
    return nullptr;
  }
  if (!xof_elf_relocs_in_file(file, section))
    return nullptr;
  const xof_elf_file_data *d = elf_tdata(file);
  // An unexpected symbol entry size makes the count 0, and then any relocation is refused for its
  // index.
  uint32_t symbol_count =
      d->symtab_header.sh_entsize == ELF_SYM_SIZE ? d->symtab_header.sh_size / ELF_SYM_SIZE : 0;

  // Set only for an array from `xof_malloc`, the one kind that must be freed here on failure. On
  // success that array passes to the caller, who frees it.
  elf_internal_reloc *made = nullptr;
  if (!internal) {
    size_t bytes = sizeof(elf_internal_reloc) * section->reloc_count;
    internal = static_cast<elf_internal_reloc *>(keep_memory ? xof_alloc(file, bytes)
                                                             : xof_malloc(bytes));
    if (!internal)
      return nullptr;
    if (!keep_memory)
      made = internal;
  }
  uint8_t *ext_made = nullptr;
  if (!external) {
    size_t bytes = size_t{rh->sh_size} + (rh2 ? rh2->sh_size : 0);
    ext_made = external = static_cast<uint8_t *>(xof_malloc(bytes ? bytes : 1));
    if (!external) {
      std::free(made);
      return nullptr;
    }
  }
  // Both headers are read to the start of `external`: the first is already converted when the
  // second overwrites it. The converted entries do follow one another, the second batch starting
  // at `n1`.
  bool ok = read_reloc_header(file, section, rh, external, internal, symbol_count) &&
            (!rh2 || n2 == 0 ||
             read_reloc_header(file, section, rh2, external, internal + n1, symbol_count));
  std::free(ext_made);
  if (!ok) {
    std::free(made);
    return nullptr;
  }
  // A buffer supplied by the caller is cached as well, so with `keep_memory` it must live as long
  // as the section's cache is used.
  if (keep_memory)
    esd->cached_relocs = internal;
  return internal;
}

// ------------------------------------------------------------- dynamic symbols

bool xof_elf_link_record_dynamic_symbol(xof_link_info *info, xof_elf_link_hash_entry *h)
{
  if (h->dynindx != -1)
    return true;
  uint32_t vis = h->other & 3;
  // The low two bits of `other` are the visibility, 1 being internal and 2 hidden. Such a symbol,
  // once defined, is made local and the call still succeeds, so true does not promise a dynamic
  // index. An undefined one goes on and gets an index.
  if ((vis == 1 || vis == 2) && h->root.type != lh_undefined &&
      h->root.type != lh_weak_undefined) {
    h->flags |= ELF_LINK_FORCED_LOCAL;
    if (info->hash)
      ++info->hash->forced_locals_made;
    return true;
  }
  xof_elf_link_hash_table *t = xof_elf_hash_table(info);
  if (!t) {
    xof_set_error(xof_error_invalid_operation);
    return false;
  }
  h->dynindx = static_cast<int32_t>(t->dynsymcount++);
  if (!t->dynstr) {
    t->dynstr = xof_elf_strtab_create();
    if (!t->dynstr)
      return false;
  }
  // The dynamic name leaves out any version.
  const char *name = h->root.root.string;
  // Both version forms are cut at the first '@': "foo@V1" and "foo@@V2" are each stored as "foo".
  const char *at = std::strchr(name, '@');
  std::string base = at ? std::string(name, size_t(at - name)) : std::string(name);
  uint32_t index = xof_elf_strtab_add(static_cast<xof_elf_strtab *>(t->dynstr), base.c_str(), true);
  if (index == XOF_ELF_STRTAB_NONE)
    return false;
  h->dynstr_index = index;
  return true;
}

bool xof_elf_record_link_assignment(xof_file *, xof_link_info *info, const char *name,
                                    bool provide)
{
  if (!xof_elf_hash_table(info))
    return true;
  xof_link_hash_entry *found = xof_link_hash_lookup(info->hash, name, true, true, false);
  if (!found)
    return false;
  xof_elf_link_hash_entry *h = elf_entry(found);
  // The name is about to be defined by the assignment, so it must not go on counting as undefined;
  // the next test then treats it like a name never seen.
  if (found->type == lh_undefined || found->type == lh_weak_undefined)
    found->type = lh_new;
  if (found->type == lh_new)
    h->flags &= ~ELF_LINK_NON_ELF;
  // Only a shared object defines the name so far. A provided symbol takes effect only for an
  // undefined name, so the entry is made undefined again; a plain assignment overrides the
  // definition and drops its version.
  if ((h->flags & ELF_LINK_HASH_DEF_DYNAMIC) && !(h->flags & ELF_LINK_HASH_DEF_REGULAR)) {
    if (provide) {
      found->type = lh_undefined;
      found->u.undef.file = nullptr;
    } else {
      h->verinfo = nullptr;
    }
  }
  h->flags |= ELF_LINK_HASH_DEF_REGULAR;
  bool shared = (info->flags & XOF_LINK_SHARED) != 0;
  if ((h->flags & (ELF_LINK_HASH_DEF_DYNAMIC | ELF_LINK_HASH_REF_DYNAMIC)) || shared) {
    if (h->dynindx == -1 && !xof_elf_link_record_dynamic_symbol(info, h))
      return false;
    // The entry tied to this one by `weakdef` must become dynamic along with it.
    if (h->weakdef && h->weakdef->dynindx == -1 &&
        !xof_elf_link_record_dynamic_symbol(info, h->weakdef))
      return false;
  }
  return true;
}

uint32_t xof_elf_link_renumber_dynsyms(xof_file *output, xof_link_info *info)
{
  xof_elf_link_hash_table *t = xof_elf_hash_table(info);
  if (!t)
    return 0;
  // Locals must come before globals in an ELF symbol table, hence the order of the three steps.
  // Two sections, one local entry and three globals get 1-2, 3 and 4-6, and the count becomes 7.
  uint32_t count = 0;
  if (info->flags & XOF_LINK_SHARED)
    for (xof_section *s = output->sections; s; s = s->next)
      if (!(s->flags & SEC_EXCLUDE) && elf_section_data(s))
        elf_section_data(s)->dynamic_index = static_cast<int>(++count);
  for (auto *e = static_cast<elf_link_local_dynamic_entry *>(t->dynlocal); e; e = e->next)
    e->dynindx = static_cast<int32_t>(++count);
  xof_link_hash_for_each(
      info->hash,
      [](xof_link_hash_entry *e, void *p) {
        if (e->type == lh_warning)
          e = _xof_link_hash_follow(e);
        xof_elf_link_hash_entry *h = elf_entry(e);
        if (h->dynindx != -1)
          h->dynindx = static_cast<int32_t>(++*static_cast<uint32_t *>(p));
        return true;
      },
      &count);
  // Adds the null symbol at index 0, but an empty table stays at 0.
  if (count)
    ++count;
  t->dynsymcount = count;
  return count;
}

bool xof_elf_dynamic_symbol_p(xof_elf_link_hash_entry *h, xof_link_info *info,
                              bool ignore_protected)
{
  if (!h)
    return false;
  h = elf_entry(_xof_link_hash_follow(&h->root));
  if (h->dynindx == -1 || (h->flags & ELF_LINK_FORCED_LOCAL))
    return false;
  uint32_t vis = h->other & 3;
  if (vis == 1 || vis == 2)
    return false;
  bool binding_stays_local = (info->flags & (XOF_LINK_EXECUTABLE | XOF_LINK_SYMBOLIC)) != 0;
  if (vis == 3 && !ignore_protected)
    binding_stays_local = true;
  // Without a definition in a regular object the reference needs the dynamic linker, whatever the
  // link options or a protected visibility say.
  if (!(h->flags & ELF_LINK_HASH_DEF_REGULAR))
    return true;
  return !binding_stays_local;
}

bool xof_elf_symbol_refs_local_p(xof_elf_link_hash_entry *h, xof_link_info *info,
                                 bool local_protected)
{
  if (!h)
    return true;
  // Tested before visibility and `ELF_LINK_FORCED_LOCAL`, so a symbol with no regular definition
  // is not local even when hidden. Aliases are not followed here, unlike in
  // `xof_elf_dynamic_symbol_p`.
  if (!(h->flags & ELF_LINK_HASH_DEF_REGULAR))
    return false;
  if ((h->flags & ELF_LINK_FORCED_LOCAL) || h->dynindx == -1)
    return true;
  if (info->flags & (XOF_LINK_EXECUTABLE | XOF_LINK_SYMBOLIC))
    return true;
  switch (h->other & 3) {
  case 0: return false;
  case 1:
  case 2: return true;
  // Only protected symbols (3) get here; whether they count as local is the caller's choice.
  default: return local_protected;
  }
}

xof_section *xof_elf_tls_setup(xof_file *output, xof_link_info *info)
{
  xof_elf_link_hash_table *t = xof_elf_hash_table(info);
  xof_section *s = output->sections;
  while (s && !(s->flags & SEC_THREAD_LOCAL))
    s = s->next;
  // Stored even when null, so that `tls_sec` also records that there is no thread-local section.
  if (t)
    t->tls_sec = s;
  if (!s)
    return nullptr;
  uint32_t align = s->alignment_power;
  // The first section of the run takes the strictest alignment in it: powers 2 and 4 make it 4.
  // The run ends at the first section that is not thread-local.
  for (xof_section *n = s->next; n && (n->flags & SEC_THREAD_LOCAL); n = n->next)
    if (n->alignment_power > align)
      align = n->alignment_power;
  s->alignment_power = align;
  return s;
}

void xof_elf_link_hash_table_release(xof_link_hash_table *table)
{
  auto *t = reinterpret_cast<xof_elf_link_hash_table *>(table);
  xof_elf_strtab_destroy(static_cast<xof_elf_strtab *>(t->dynstr));
  t->dynstr = nullptr;
  _xof_merge_free(t->merge_info);
  t->merge_info = nullptr;
  _xof_stabs_free(t->stab_info);
  t->stab_info = nullptr;
  // The array must go before the record that points to it.
  if (auto *eh = static_cast<xof_elf_eh_frame_hdr_info *>(t->eh_info))
    std::free(eh->array);
  std::free(t->eh_info);
  t->eh_info = nullptr;
}
