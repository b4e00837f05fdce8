// Removal of unreferenced sections from an ELF link.
//
// Marking walks a work list rather than recursing, so a long chain of
// sections calling one another cannot exhaust the stack; virtual-table
// parents are followed the same way and a parent chain that loops stops.
#include "xof/elf_gc.h"

#include <algorithm>
#include <cstdlib>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "xof/error.h"

namespace {

constexpr uint32_t backend_can_gc_sections = 1u << 15;
// Tested when GOT offsets are handed out: with this bit set numbering starts at 0, without it
// numbering starts after got_header_size.
constexpr uint32_t backend_want_got_plt = 1u << 7;

// Steps from a warning entry to the symbol behind it and passes null through. An indirect entry
// comes back unchanged.
xof_elf_link_hash_entry *real_entry(xof_elf_link_hash_entry *h)
{
  if (h && h->root.type == lh_warning)
    return elf_entry(_xof_link_hash_follow(&h->root));
  return h;
}

// Applied to a vtable_parent, this tells a real parent from both null and the no-parent marker,
// which stands for a table at the top of its hierarchy and must not be followed as a symbol.
bool is_table(const xof_elf_link_hash_entry *h)
{
  return h != nullptr && h != xof_elf_vtable_no_parent();
}

// ------------------------------------------------------------- virtual tables

struct vtable_pass {
  xof_link_info *info = nullptr;
  // Turned false when relocations cannot be loaded; the hash walk's callback returns it, so the
  // walk ends there.
  bool ok = true;
  std::unordered_set<xof_elf_link_hash_entry *> merged;
  // Per section holding virtual tables: its relocations' indexes sorted by
  // offset, so each table finds its slots without scanning the section.
  std::unordered_map<xof_section *, std::vector<uint32_t>> by_offset;
};

// Merges the parent's used slots into `h` (its parent first).
void propagate(vtable_pass &pass, xof_elf_link_hash_entry *h)
{
  // Collected from child up to ancestor and then handled backwards, because a child may only copy
  // flags its parent has already gathered. If C derives from B and B from A, the chain is C, B; B
  // takes A's slots first, then C takes B's.
  std::vector<xof_elf_link_hash_entry *> chain;
  for (xof_elf_link_hash_entry *e = h; e && is_table(e->vtable_parent);
       e = real_entry(e->vtable_parent)) {
    // The flag array has an element ahead of slot 0 that records a finished merge, so index -1 is
    // valid here.
    if (e->vtable_entries_used && e->vtable_entries_used[-1])
      break;
    if (!pass.merged.insert(e).second)
      break;  // done already, or a parent chain that comes back on itself
    chain.push_back(e);
  }
  for (size_t i = chain.size(); i-- > 0;) {
    xof_elf_link_hash_entry *e = chain[i];
    xof_elf_link_hash_entry *parent = real_entry(e->vtable_parent);
    // A table with no flags of its own shares its parent's array instead of copying it, so two
    // entries can point at the same flags. The size must travel with the pointer, since it bounds
    // later lookups.
    if (!e->vtable_entries_used) {
      e->vtable_entries_used = parent->vtable_entries_used;
      e->vtable_entries_size = parent->vtable_entries_size;
      continue;
    }
    e->vtable_entries_used[-1] = 1;
    // Equal pointers arise from the sharing above, for example when a looping chain leads back to
    // the table that lent its array.
    if (!parent->vtable_entries_used || parent->vtable_entries_used == e->vtable_entries_used)
      continue;
    // Slots past the child's own table have no flag to set.
    uint32_t n = std::min(parent->vtable_entries_size, e->vtable_entries_size) >> 2;
    // The sizes are in bytes with four bytes to a slot: a parent of 24 and a child of 16 give n =
    // 4, so the parent's last two flags are left out.
    for (uint32_t k = 0; k < n; ++k)
      if (parent->vtable_entries_used[k])
        e->vtable_entries_used[k] = 1;
  }
}

// Clears the relocations of the table's slots that nothing uses.
void smash(vtable_pass &pass, xof_elf_link_hash_entry *h)
{
  // Null means no table was recorded for this symbol. The no-parent marker is not null, so
  // top-level tables go on to be processed too.
  if (!h->vtable_parent)
    return;
  if (!xof_link_entry_defined(&h->root)) {
    _xof_assert(__FILE__, __LINE__);
    return;
  }
  xof_section *sec = h->root.u.def.section;
  xof_file *file = sec->owner;
  if (!file || !xof_is_elf_file(file) || !(sec->flags & SEC_RELOC) || sec->reloc_count == 0)
    return;
  // The last argument asks for the array to be kept. Slots are cleared in place, and the marking
  // pass must see those changes when it loads the same relocations.
  elf_internal_reloc *relocs = xof_elf_link_load_relocs(file, sec, nullptr, nullptr, true);
  if (!relocs) {
    pass.ok = false;
    return;
  }
  auto [it, made] = pass.by_offset.try_emplace(sec);
  std::vector<uint32_t> &order = it->second;
  if (made) {
    order.resize(sec->reloc_count);
    for (uint32_t i = 0; i < sec->reloc_count; ++i)
      order[i] = i;
    std::stable_sort(order.begin(), order.end(), [relocs](uint32_t a, uint32_t b) {
      return relocs[a].r_offset < relocs[b].r_offset;
    });
  }
  uint32_t start = static_cast<uint32_t>(h->root.u.def.value);
  // Widened to 64 bits so a table near the top of the range does not wrap: 0xfffffff0 plus 0x20
  // gives 0x100000010.
  uint64_t end = uint64_t{start} + h->size;
  auto first = std::lower_bound(order.begin(), order.end(), start,
                                [relocs](uint32_t i, uint32_t off) {
                                  return relocs[i].r_offset < off;
                                });
  for (auto k = first; k != order.end() && relocs[*k].r_offset < end; ++k) {
    elf_internal_reloc &r = relocs[*k];
    // A byte distance, compared with the byte size and then shifted to index the flags. A table at
    // 0x100 with a relocation at 0x10c gives slot 12 and flag 3. A slot beyond the recorded size
    // counts as unused, as does any slot of a table without flags.
    uint32_t slot = r.r_offset - start;
    if (h->vtable_entries_used && slot < h->vtable_entries_size &&
        h->vtable_entries_used[slot >> 2])
      continue;
    // Cleared: it keeps nothing alive and writes nothing.
    r = {};
  }
}

// ------------------------------------------------------------- marking

struct mark_pass {
  xof_link_info *info = nullptr;
  xof_elf_gc_mark_hook_fn hook = nullptr;
  bool keep_memory = false;
  std::vector<xof_section *> work;
  // The local symbols of each input met so far.
  std::unordered_map<xof_file *, std::vector<elf_internal_symbol>> locals;

  void mark(xof_section *s)
  {
    // The shared absolute, common and undefined sections belong to no file.
    if (s->gc_mark || !s->owner)
      return;
    // Set before queuing, so a section enters the work list at most once and reference cycles end.
    // A section of a non-ELF input is marked but not queued, because scan reads ELF data.
    s->gc_mark = 1;
    if (s->owner && xof_is_elf_file(s->owner))
      work.push_back(s);
  }

  // Reads a file's local symbols on first use and returns null if that fails. The pointer stays
  // good while other files are added, since unordered_map does not move its elements. A failed
  // read leaves its entry behind, which is harmless because the failure ends the whole pass.
  const std::vector<elf_internal_symbol> *local_symbols(xof_file *file)
  {
    auto [it, made] = locals.try_emplace(file);
    if (!made)
      return &it->second;
    xof_elf_file_data *d = elf_tdata(file);
    uint32_t total =
        d->symtab_header.sh_entsize == ELF_SYM_SIZE ? d->symtab_header.sh_size / ELF_SYM_SIZE : 0;
    // sh_info comes from the input, so it is capped by what the table can hold: 40 claimed locals
    // with room for 25 entries gives 25.
    uint32_t count = std::min(d->symtab_header.sh_info, total);
    if (count) {
      if (!xof_elf_symtab_in_file(file))
        return nullptr;
      it->second.resize(count);
      if (!xof_elf_read_symbols(file, &d->symtab_header, count, 0, it->second.data(), nullptr,
                                nullptr))
        return nullptr;
    }
    return &it->second;
  }

  // Marks what one section refers to. False means symbols or relocations could not be loaded, not
  // that nothing was found.
  bool scan(xof_section *s)
  {
    xof_elf_section_data *esd = elf_section_data(s);
    if (!esd)
      return true;
    // A group is kept whole.
    if (esd->next_in_group)
      mark(esd->next_in_group);
    // Must stay after the group step, so that a member without relocations still passes the mark
    // to the next member.
    if (!(s->flags & SEC_RELOC) || s->reloc_count == 0)
      return true;
    xof_file *file = s->owner;
    const std::vector<elf_internal_symbol> *syms = local_symbols(file);
    if (!syms)
      return false;
    elf_internal_reloc *relocs = xof_elf_link_load_relocs(file, s, nullptr, nullptr, keep_memory);
    if (!relocs)
      return false;
    xof_elf_file_data *d = elf_tdata(file);
    uint32_t nlocals = static_cast<uint32_t>(syms->size());
    uint32_t externals = xof_elf_external_symbol_count(file);
    for (uint32_t i = 0; i < s->reloc_count; ++i) {
      const elf_internal_reloc &r = relocs[i];
      uint32_t index = elf_r_sym(r.r_info);
      // Relocations cleared by smash have index 0 and drop out here, which is how an unused table
      // slot stops keeping its target alive.
      if (index == 0)
        continue;
      xof_section *kept = nullptr;
      // Globals follow the locals in the symbol numbering: with 10 locals, index 13 is entry 3 of
      // symbol_hashes.
      if (index >= nlocals) {
        // An input whose global has no entry keeps nothing alive through it.
        uint32_t e = index - nlocals;
        if (!d->symbol_hashes || e >= externals || !d->symbol_hashes[e])
          continue;
        xof_link_hash_entry *h = d->symbol_hashes[e];
        if (h->type == lh_indirect || h->type == lh_warning)
          h = _xof_link_hash_follow(h);
        // The hook receives either a hash entry or a local symbol, with null for the other, and
        // answers with the section to keep or null.
        kept = hook(s, info, &r, elf_entry(h), nullptr);
      } else {
        kept = hook(s, info, &r, nullptr, &(*syms)[index]);
      }
      if (kept)
        mark(kept);
    }
    // The section still owns a cached array; only a private copy is freed.
    if (relocs != esd->cached_relocs)
      std::free(relocs);
    return true;
  }

  bool run()
  {
    while (!work.empty()) {
      xof_section *s = work.back();
      work.pop_back();
      if (!scan(s))
        return false;
    }
    return true;
  }
};

}  // namespace

bool xof_elf_gc_sections(xof_file *output, xof_link_info *info)
{
  const xof_elf_backend *be = xof_is_elf_file(output) ? elf_backend(output) : nullptr;
  xof_elf_link_hash_table *table = xof_elf_hash_table(info);
  // An unsuitable link is not an error: it gets a warning, keeps its sections and returns true.
  if (!be || !(be->backend_flags & backend_can_gc_sections) || !be->gc_mark_hook ||
      (info->flags & (XOF_LINK_RELOCATABLE | XOF_LINK_EMIT_RELOCATIONS)) || !table ||
      table->dynamic_sections_created) {
    _xof_report("Warning: gc-sections option ignored");
    return true;
  }

  vtable_pass vt;
  vt.info = info;
  xof_link_hash_for_each(
      info->hash,
      [](xof_link_hash_entry *e, void *p) {
        propagate(*static_cast<vtable_pass *>(p), real_entry(elf_entry(e)));
        return true;
      },
      &vt);
  // Needs a second walk, because every table must have its inherited flags before any slot is
  // cleared. Otherwise a slot used only through a parent could be lost. Both walks come before
  // marking, which reads the cleared relocations.
  xof_link_hash_for_each(
      info->hash,
      [](xof_link_hash_entry *e, void *p) {
        auto *pass = static_cast<vtable_pass *>(p);
        smash(*pass, real_entry(elf_entry(e)));
        return pass->ok;
      },
      &vt);
  if (!vt.ok)
    return false;

  mark_pass mp;
  mp.info = info;
  mp.hook = reinterpret_cast<xof_elf_gc_mark_hook_fn>(be->gc_mark_hook);
  mp.keep_memory = (info->flags & XOF_LINK_KEEP_MEMORY) != 0;
  for (xof_file *f = info->input_files; f; f = f->link_next) {
    if (!xof_is_elf_file(f))
      continue;
    // SEC_KEEP sections are the roots. Anything else in an ELF input survives only if reachable
    // from one, apart from the kinds exempted in the sweep.
    for (xof_section *s = f->sections; s; s = s->next)
      if (s->flags & SEC_KEEP)
        mp.mark(s);
    if (!mp.run())
      return false;
  }

  // Sweep.
  auto sweep = reinterpret_cast<xof_elf_gc_sweep_hook_fn>(be->gc_sweep_hook);
  for (xof_file *f = info->input_files; f; f = f->link_next) {
    if (!xof_is_elf_file(f))
      continue;
    for (xof_section *s = f->sections; s; s = s->next) {
      // Marked directly and not scanned, so these sections survive without keeping alive what they
      // refer to.
      if (s->flags & (SEC_LINKER_CREATED | SEC_DEBUGGING))
        s->gc_mark = 1;
      if (s->gc_mark || (s->flags & SEC_EXCLUDE))
        continue;
      s->flags |= SEC_EXCLUDE;
      if (sweep && (s->flags & SEC_RELOC) && s->reloc_count) {
        elf_internal_reloc *relocs = xof_elf_link_load_relocs(
            f, s, nullptr, nullptr, (info->flags & XOF_LINK_KEEP_MEMORY) != 0);
        if (!relocs)
          return false;
        bool ok = sweep(f, info, s, relocs);
        // Freed before the result is tested, so a failing hook does not leak the array.
        if (relocs != elf_section_data(s)->cached_relocs)
          std::free(relocs);
        if (!ok)
          return false;
      }
    }
  }

  // Dynamic symbols of removed sections lose their place in the numbering.
  uint32_t count = 0;
  xof_link_hash_for_each(
      info->hash,
      [](xof_link_hash_entry *e, void *p) {
        xof_elf_link_hash_entry *h = real_entry(elf_entry(e));
        if (h->dynindx != -1 &&
            (!xof_link_entry_defined(&h->root) || h->root.u.def.section->gc_mark))
          h->dynindx = static_cast<int32_t>((*static_cast<uint32_t *>(p))++);
        return true;
      },
      &count);
  table->dynsymcount = count;
  return true;
}

// Tells whether the relocation at this offset refers to something dropped. The cookie's cursor
// persists between calls, so offsets must be asked in ascending order unless bad_symtab restarts
// the search. A match does not advance it, so the same offset can be asked again.
bool xof_elf_reloc_symbol_deleted(uint32_t offset, void *p)
{
  auto *c = static_cast<xof_elf_reloc_cookie *>(p);
  // Dropped code: its output section is the absolute one.
  auto discarded = [](const xof_section *s) {
    return s && !xof_is_abs_section(s) && s->output_section &&
           xof_is_abs_section(s->output_section) && s->sec_info_type != XOF_SEC_INFO_MERGE &&
           s->sec_info_type != XOF_SEC_INFO_JUST_SYMS;
  };
  if (c->bad_symtab)
    c->rel = c->rels;
  for (; c->rel < c->relend; ++c->rel) {
    const elf_internal_reloc &r = *c->rel;
    if (r.r_offset != offset) {
      // With relocations at 0, 8 and 16, asking for 4 stops at 8 and leaves the cursor there,
      // ready for a later question about 8.
      if (r.r_offset > offset && !c->bad_symtab)
        return false;
      continue;
    }
    uint32_t index = r.r_info >> c->r_sym_shift;
    if (index == 0)
      return true;
    // With bad_symtab, globals may sit among the locals, so the binding is checked as well as the
    // index.
    if (index >= c->locsymcount ||
        (c->locsyms && elf_st_bind(c->locsyms[index].st_info) != STB_LOCAL)) {
      // This subtraction can wrap when index is below extsymoff; the test that follows rejects
      // that case before e is used.
      uint32_t e = index - c->extsymoff;
      if (index < c->extsymoff || !c->sym_hashes || e >= c->sym_hashes_count ||
          !c->sym_hashes[e])
        return false;
      xof_link_hash_entry *h = _xof_link_hash_follow(c->sym_hashes[e]);
      return xof_link_entry_defined(h) && discarded(h->u.def.section);
    }
    if (!c->locsyms)
      return false;
    uint32_t shndx = c->locsyms[index].st_shndx;
    // Reserved indexes name no section of the file, so there is nothing that could have been
    // discarded.
    if (shndx == SHN_UNDEF || (shndx >= SHN_LORESERVE && shndx <= SHN_HIRESERVE))
      return false;
    return discarded(xof_elf_section_from_index(c->file, shndx));
  }
  return false;
}

// Turns GOT reference counts into offsets in the same fields, with -1 for no entry. Locals of each
// input come first, then globals continue the numbering. With a 12-byte header, local counts 2 and
// 0 and a global count of 1 become 12, -1 and 16. A second run would mistake offsets for counts.
bool xof_elf_gc_finalize_got_offsets(xof_file *output, xof_link_info *info)
{
  if (!xof_elf_hash_table(info) || !xof_is_elf_file(output))
    return false;
  const xof_elf_backend *be = elf_backend(output);
  struct state {
    int32_t offset;
    int32_t size;
  } st{(be->backend_flags & backend_want_got_plt) ? 0 : static_cast<int32_t>(be->got_header_size),
       4};
  for (xof_file *f = info->input_files; f; f = f->link_next) {
    if (!xof_is_elf_file(f) || !elf_tdata(f)->local_got)
      continue;
    auto *got = static_cast<int32_t *>(elf_tdata(f)->local_got);
    const elf_internal_section_header &sh = elf_tdata(f)->symtab_header;
    uint32_t total = sh.sh_entsize == ELF_SYM_SIZE ? sh.sh_size / ELF_SYM_SIZE : 0;
    uint32_t n = std::min(sh.sh_info, total);
    for (uint32_t i = 0; i < n; ++i) {
      if (got[i] > 0) {
        got[i] = st.offset;
        st.offset += st.size;
      } else {
        got[i] = -1;
      }
    }
  }
  xof_link_hash_for_each(
      info->hash,
      [](xof_link_hash_entry *e, void *p) {
        auto *s = static_cast<state *>(p);
        xof_elf_link_hash_entry *h = real_entry(elf_entry(e));
        if (h->got > 0) {
          h->got = s->offset;
          s->offset += s->size;
        } else {
          h->got = -1;
        }
        return true;
      },
      &st);
  return true;
}

bool xof_elf_gc_final_link(xof_file *output, xof_link_info *info)
{
  // The order matters: the final link must find offsets, not counts, and it is not started if
  // assigning them fails.
  return xof_elf_gc_finalize_got_offsets(output, info) && xof_elf_final_link(output, info);
}
