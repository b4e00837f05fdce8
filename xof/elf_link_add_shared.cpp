/*
 * Enters the dynamic symbols of an ELF shared library into the link hash table, then settles what
 * those entries mean for the output's dynamic symbol table. The main pass reads the library's
 * symbols and version words, builds each versioned name, merges it with the existing entry and
 * hands the result to the generic add routine. The merge rules steer that routine by rewriting the
 * incoming section or resetting the old entry. State travels in the entry flags: the merge rules
 * and the main pass set them, and the closing reference check reads them. Each library added
 * successfully joins a loaded list, which the versioned lookup walks, so libraries must be added
 * before that lookup can find them.
 */
#include "xof/elf_link_add_shared.h"

#include <algorithm>
#include <bit>
#include <cstring>
#include <string>
#include <vector>

#include "xof/elf_dynamic.h"
#include "xof/error.h"
#include "xof/link_generic.h"
#include "xof/symbol.h"

namespace {

// Either sign is enough: the DYNAMIC flag or an ET_DYN header. Null and non-ELF files give false
// before any ELF data is touched.
bool is_shared(const xof_file *f)
{
  return f && xof_is_elf_file(f) &&
         ((f->flags & DYNAMIC) || elf_tdata(const_cast<xof_file *>(f))->header.e_type == ET_DYN);
}

// A common entry keeps its section behind u.c.p, which may be null. Entries that are neither
// defined nor common have no section, so callers must test for null.
xof_section *entry_section(const xof_link_hash_entry *h)
{
  if (xof_link_entry_defined(h))
    return h->u.def.section;
  if (h->type == lh_common && h->u.c.p)
    return h->u.c.p->section;
  return nullptr;
}

// Rounds down: 12 has 28 leading zero bits, so the result is 3. Zero is handled apart, since 31 -
// 32 would wrap.
uint32_t floor_log2(uint32_t v) { return v ? 31 - static_cast<uint32_t>(std::countl_zero(v)) : 0; }

// The hook is stored under another pointer type and must be cast back to its real signature before
// the call. The backend comes from the hash table's creator, not from the file being added.
void hide(xof_link_info *info, xof_elf_link_hash_entry *h)
{
  const xof_elf_backend *be = static_cast<const xof_elf_backend *>(info->hash->creator->backend_data);
  if (be && be->hide_symbol)
    reinterpret_cast<void (*)(xof_link_info *, xof_elf_link_hash_entry *, bool)>(be->hide_symbol)(
        info, h, true);
  else
    xof_elf_hide_symbol(info, h, true);
}

bool bad_value()
{
  xof_set_error(xof_error_bad_value);
  return false;
}

// A table's bytes lie inside the file: checked before anything is sized
// from its header.
bool in_file(xof_file *file, const elf_internal_section_header &h, const char *what, bool report)
{
  // The signs are tested before the casts, because a negative offset would turn into a huge
  // unsigned one. The sum is formed in 64 bits.
  long size = xof_get_size(file);
  if (h.sh_offset >= 0 && size >= 0 && uint64_t(h.sh_offset) + h.sh_size <= uint64_t(size))
    return true;
  // With report off the failure stays quiet and no error is set, which suits a caller that merely
  // passes over the file.
  if (report) {
    _xof_report("%s: %s lies beyond the end of the file", xof_display_name(file), what);
    xof_set_error(xof_error_file_truncated);
  }
  return false;
}

}  // namespace

// Settles how a symbol from file meets the existing entry h; found is the entry under the
// looked-up name and may be an alias leading to h. The verdict comes back through the pointers: a
// rewritten section or value, and booleans that are raised here but not cleared, so the caller
// must initialise them. False means that a callback or the recording of a dynamic symbol failed,
// not that the symbols conflict.
bool xof_elf_merge_rules(xof_file *file, xof_link_info *info, const char *name,
                         const elf_internal_symbol *sym, xof_section **section, xof_vma *value,
                         xof_link_hash_entry *found, xof_link_hash_entry *h, bool *skip,
                         bool *override, bool *type_change_ok, bool *size_change_ok)
{
  xof_elf_link_hash_entry *eh = elf_entry(h);
  xof_file *oldfile = xof_link_entry_file(h);
  bool newdyn = is_shared(file);
  // A symbol is never merged with itself.
  if (oldfile == file && (!newdyn || !(eh->flags & ELF_LINK_HASH_DEF_REGULAR)))
    return true;
  // Without an owning file, the entry's origin is judged by the SYM_DYNAMIC flag on its section's
  // symbol.
  bool olddyn;
  if (oldfile) {
    olddyn = is_shared(oldfile);
  } else {
    xof_section *hs = entry_section(h);
    olddyn = hs && hs->symbol && (hs->symbol->flags & SYM_DYNAMIC);
  }
  bool newdef = !xof_is_und_section(*section) && !xof_is_com_section(*section);
  // The test works by exclusion, so every state but these three counts as defined, lh_new
  // included.
  bool olddef = h->type != lh_undefined && h->type != lh_weak_undefined && h->type != lh_common;
  uint32_t bind = elf_st_bind(sym->st_info), type = elf_st_type(sym->st_info);

  // Records what libraries say about the name until one of them defines it. The weak mark is set
  // only while no library reference has been noted, and a later strong reference clears it. This
  // needs ELF_LINK_HASH_REF_DYNAMIC to be set after the merge, as the main pass does. The closing
  // reference check reads both marks.
  if (newdyn && !(eh->flags & ELF_LINK_DYNAMIC_DEF)) {
    if (!xof_is_und_section(*section))
      eh->flags |= ELF_LINK_DYNAMIC_DEF;
    else if (bind == STB_WEAK && !(eh->flags & ELF_LINK_HASH_REF_DYNAMIC))
      eh->flags |= ELF_LINK_DYNAMIC_WEAK;
    else if (bind != STB_WEAK && (eh->flags & ELF_LINK_HASH_REF_DYNAMIC))
      eh->flags &= ~ELF_LINK_DYNAMIC_WEAK;
  }
  // A library cannot define what the link keeps out of sight.
  if (newdyn && !xof_is_und_section(*section) && (eh->other & 3) != 0) {
    *skip = true;
    // The library's own definition is ignored, but the library still uses the name, so it counts
    // as a reference.
    eh->flags |= ELF_LINK_HASH_REF_DYNAMIC;
    // Visibility 3 is protected: such a symbol is still exported, unlike internal (1) and hidden
    // (2), and so needs a dynamic entry.
    if ((eh->other & 3) == 3)
      return xof_elf_link_record_dynamic_symbol(info, eh);
    return true;
  }
  // A regular symbol of restricted visibility takes over a library's.
  if (!newdyn && (sym->st_other & 3) != 0 && (eh->flags & ELF_LINK_HASH_DEF_DYNAMIC)) {
    // The tail of the undefs list has no successor, so it has to be recognised by comparison. A
    // listed entry that meets another reference stays undefined; as lh_new it could be put on the
    // list a second time.
    bool listed = h->undef_next || info->hash->undefs_tail == h;
    if (listed && xof_is_und_section(*section)) {
      h->type = lh_undefined;
      h->u.undef.file = file;
    } else {
      h->type = lh_new;
      h->u.undef.file = nullptr;
    }
    // The library's definition is demoted to a reference, while ELF_LINK_DYNAMIC_DEF keeps the
    // fact that a library does define the name. Clearing size and type stops the library's values
    // from being compared with the regular symbol's.
    eh->flags &= ~ELF_LINK_HASH_DEF_DYNAMIC;
    eh->flags |= ELF_LINK_HASH_REF_DYNAMIC | ELF_LINK_DYNAMIC_DEF;
    eh->size = 0;
    eh->type = 0;
    return true;
  }

  bool newweak = bind == STB_WEAK;
  bool oldweak = h->type == lh_weak_defined || h->type == lh_weak_undefined;
  // Weakness does not count between a regular definition and a library's: even a weak regular
  // definition wins, and a library's definition does not replace an existing weak one.
  if (!newdyn && newdef && olddyn)
    newweak = false;
  if (newdyn && olddef)
    oldweak = false;
  if (oldweak || newweak || (newdef && h->type == lh_undefined))
    *type_change_ok = true;
  if (*type_change_ok || h->type == lh_undefined)
    *size_change_ok = true;

  xof_section *sec = *section;
  // Allocated data without loaded contents, as in .bss, may have been a common symbol when the
  // library was linked, so it is treated like one. Functions, weak symbols and zero sizes are
  // excluded.
  bool newdyncommon = newdyn && newdef && !newweak && (sec->flags & SEC_ALLOC) &&
                      !(sec->flags & SEC_LOAD) && sym->st_size != 0 && type != STT_FUNC;
  bool olddyncommon = false;
  if (olddyn && olddef && h->type == lh_defined && (eh->flags & ELF_LINK_HASH_DEF_DYNAMIC)) {
    xof_section *hs = h->u.def.section;
    olddyncommon = hs && (hs->flags & SEC_ALLOC) && !(hs->flags & SEC_LOAD) && eh->size != 0 &&
                   eh->type != STT_FUNC;
  }
  // Two libraries disagree on the size of such data: the larger is kept, so 8 and 16 give 16.
  if (newdyncommon && olddyncommon && sym->st_size != eh->size) {
    if (!info->callbacks->common_conflict(info, name, oldfile, lh_common, eh->size, file,
                                          lh_common, sym->st_size))
      return false;
    eh->size = std::max(eh->size, sym->st_size);
    *size_change_ok = true;
  }
  // A library's definition never displaces one the link already has.
  if (newdyn && newdef && (olddef || (h->type == lh_common && (newweak || type == STT_FUNC)))) {
    *override = true;
    // With the undefined section in place, the generic rules see a mere reference. The local flags
    // are cleared so that the common case below does not apply as well.
    newdef = false;
    newdyncommon = false;
    *section = &xof_und_section;
    *size_change_ok = true;
    if (h->type == lh_common)
      *type_change_ok = true;
  }
  if (newdyncommon && h->type == lh_common) {
    *override = true;
    // The library's data meets a common symbol and is passed on as another common. A common's
    // value is its size, hence st_size, and the generic rules can then weigh two sizes against
    // each other.
    newdef = false;
    *value = sym->st_size;
    *section = &xof_com_section;
    *size_change_ok = true;
  }
  // What follows deals with regular files only.
  if (newdyn)
    return true;

  // A regular definition displaces a library's: the entry is undefined
  // again, so that the generic rules define it afresh.
  bool newcommon = xof_is_com_section(*section);
  // A regular common symbol also displaces a library's definition when that one is weak or a
  // function, since neither can be merged with it as data.
  bool displace = false;
  if ((newdef || (newcommon && (oldweak || eh->type == STT_FUNC))) && olddyn && olddef &&
      (eh->flags & ELF_LINK_HASH_DEF_DYNAMIC)) {
    displace = true;
    if (newcommon)
      *type_change_ok = true;
  } else if (newcommon && olddyncommon) {
    if (!info->callbacks->common_conflict(info, name, oldfile, lh_common, eh->size, file,
                                          lh_common, static_cast<uint32_t>(*value)))
      return false;
    // The common symbol must be large enough for the library's view of the object: 16 against the
    // library's 32 becomes 32.
    if (eh->size > *value)
      *value = eh->size;
    displace = true;
    *type_change_ok = true;
  }
  if (!displace)
    return true;
  // Fetched before the type changes, because u.def has meaning only while the entry is defined.
  xof_file *owner = h->u.def.section ? h->u.def.section->owner : nullptr;
  h->type = lh_undefined;
  h->u.undef.file = owner;
  *size_change_ok = true;
  // No alias is involved, so only the library's version record has to go; it does not describe the
  // regular definition.
  if (found->type != lh_indirect || found == h) {
    eh->verinfo = nullptr;
    return true;
  }
  // The library's name@@VER met a regular `name': the plain name takes the
  // symbol, the versioned one becomes its alias.
  xof_elf_link_hash_entry *flip = elf_entry(found);
  // Example: `foo' was an alias of the library's `foo@@V1'. Now `foo' becomes undefined, ready for
  // the regular definition, and `foo@@V1' becomes indirect and points to it. Reversing just one of
  // the two would leave a loop or two unrelated entries.
  flip->root.type = h->type;
  flip->root.u.undef.file = owner;
  h->type = lh_indirect;
  h->u.i.link = &flip->root;
  const xof_elf_backend *be = elf_backend(file);
  xof_elf_copy_indirect_symbol(be, flip, eh);
  // The definition is about to come from a regular file, so the library's part in it shrinks to a
  // reference on the plain name.
  if (eh->flags & ELF_LINK_HASH_DEF_DYNAMIC) {
    eh->flags &= ~ELF_LINK_HASH_DEF_DYNAMIC;
    flip->flags |= ELF_LINK_HASH_REF_DYNAMIC;
  }
  return true;
}

// Runs in two passes: the first merges and adds each symbol, the second pairs weak data
// definitions with global ones. With add_needed false, the library's needed tag waits until a
// regular object is seen to use one of its definitions. A false return leaves the symbols entered
// so far in the table and the library off the loaded list.
bool xof_elf_link_add_shared_symbols(xof_file *file, xof_link_info *info, bool add_needed)
{
  xof_elf_file_data *d = elf_tdata(file);
  const xof_elf_backend *be = elf_backend(file);
  // A file without a dynamic symbol table falls back on its ordinary one. In both, sh_info is the
  // index of the first symbol that is not local.
  const elf_internal_section_header *hdr =
      d->dynsymtab_header.sh_size ? &d->dynsymtab_header : &d->symtab_header;
  if (!in_file(file, *hdr, "the dynamic symbol table", true) ||
      !in_file(file, d->versym_header, "the symbol version table", true))
    return false;
  const uint32_t entsize = be->size_info->sizeof_symbol;
  const uint32_t total = hdr->sh_size / entsize;
  const uint32_t first = hdr->sh_info;
  // Otherwise the unsigned subtraction below would wrap: 10 locals of 8 symbols would give a count
  // of 4294967294.
  if (first > total) {
    _xof_report("%s: the dynamic symbol table claims %u locals of %u symbols",
                xof_display_name(file), first, total);
    return bad_value();
  }
  const uint32_t count = total - first;
  std::vector<elf_internal_symbol> syms(count);
  if (count && !xof_elf_read_symbols(file, hdr, count, first, syms.data(), nullptr, nullptr))
    return false;
  if (count) {
    // Slot i belongs to symbol first + i. The zero fill matters: slots of local or skipped symbols
    // stay null, and the weak pairing tests for that.
    d->symbol_hashes = static_cast<xof_link_hash_entry **>(
        xof_zalloc(file, sizeof(xof_link_hash_entry *) * count));
    if (!d->symbol_hashes)
      return false;
  }
  // One version word per symbol of the table, locals included.
  const uint8_t *versym = nullptr;
  if (d->versym_header.sh_size) {
    if (!d->verdefs && !d->verneeds && !xof_elf_read_version_tables(file))
      return false;
    // Version words are two bytes wide, so 100 symbols need 200 bytes. Checking once here bounds
    // every read in the loop.
    if (uint64_t{total} * 2 > d->versym_header.sh_size) {
      _xof_report("%s: .gnu.version holds fewer words than the dynamic symbols",
                  xof_display_name(file));
      return bad_value();
    }
    versym = xof_elf_read_raw(file, d->versym_header.sh_offset, d->versym_header.sh_size);
    if (!versym)
      return false;
  }

  const bool ctor_scan = (be->backend_flags & ELF_BACKEND_CTORS_BY_NAME) != 0;
  std::vector<xof_elf_link_hash_entry *> weakdefs;  // new weak definitions, in table order
  for (uint32_t i = 0; i < count; ++i) {
    const elf_internal_symbol &sym = syms[i];
    uint32_t bind = elf_st_bind(sym.st_info);
    // sh_info should already have excluded the locals; this passes over one that stands among the
    // globals.
    if (bind == STB_LOCAL)
      continue;
    uint32_t flags = 0;
    xof_section *sec = nullptr;
    xof_vma value = 0;
    const char *name = nullptr;
    // A library's values are addresses: section-relative from here on.
    if (!xof_elf_link_symbol_place(file, sym, hdr->sh_link, true, &flags, &sec, &value, &name))
      return false;
    bool definition = !xof_is_und_section(sec) && !xof_is_com_section(sec);
    bool size_change_ok = false;
    bool type_change_ok = (be->backend_flags & ELF_BACKEND_TYPE_CHANGE_OK) != 0;
    uint32_t old_alignment = 0;
    xof_file *old_file = nullptr;

    // The version decides the name: name@@VER for the default version of
    // a definition, name@VER for a hidden one or a reference.
    uint32_t v = 0;
    bool hidden = false;
    if (versym) {
      // The top bit marks a hidden version and the other 15 hold the index: 0x8003 is hidden
      // version 3. The word is found by the index in the whole table, so first is added back.
      uint16_t word = file->target->get_16(versym + size_t{first + i} * 2);
      v = word & 0x7fff;
      hidden = (word & 0x8000) != 0;
    }
    // Indexes 0 and 1 name no particular version, so visible symbols with them keep the plain
    // name, as do visible absolute ones.
    if (versym && (hidden || (v > 1 && !xof_is_abs_section(sec)))) {
      const char *version = "";
      if (!xof_is_und_section(sec)) {
        // Definition indexes count from 1, so version v sits at verdefs[v - 1] and v may equal the
        // count.
        if (v > d->verdef_count) {
          _xof_report("%s: %s: invalid version %u (max %d)", xof_display_name(file), name, v,
                      static_cast<int>(d->verdef_count));
          return bad_value();
        }
        if (v > 1 && d->verdefs[v - 1].vd_nodename)
          version = d->verdefs[v - 1].vd_nodename;
      } else {
        // A reference's index is no array position. It has to be searched for among the records of
        // all the needed libraries.
        const char *found_name = nullptr;
        // The list is read only when the header counts records.
        elf_internal_verneed *needs = d->verneed_count ? d->verneeds : nullptr;
        for (elf_internal_verneed *t = needs; t && !found_name; t = t->vn_nextref)
          for (elf_internal_vernaux *a = t->vn_auxptr; a; a = a->vna_nextptr)
            if ((a->vna_other & 0x7fff) == v) {
              found_name = a->vna_nodename ? a->vna_nodename : "";
              break;
            }
        if (!found_name) {
          _xof_report("%s: %s: invalid needed version %d", xof_display_name(file), name,
                      static_cast<int>(v));
          return bad_value();
        }
        version = found_name;
      }
      // With version V2, `read' becomes `read@@V2' as a visible definition and `read@V2' if
      // hidden, undefined or common.
      std::string full = std::string(name) + (definition && !hidden ? "@@" : "@") + version;
      // The name must outlive the local string, so it goes into the hash table's own memory.
      auto *copy = static_cast<char *>(xof_hash_allocate(&info->hash->table, full.size() + 1));
      if (!copy)
        return false;
      std::memcpy(copy, full.c_str(), full.size() + 1);
      name = copy;
    }

    xof_link_hash_entry **slot = &d->symbol_hashes[i];
    xof_elf_link_hash_entry *merged = nullptr;
    bool skip = false, override = false;
    if (!xof_elf_link_combine_symbol(file, info, name, &sym, &sec, &value, &merged, &skip,
                                     &override, &type_change_ok, &size_change_ok))
      return false;
    if (skip)
      continue;
    // The merge turned the symbol into a reference or a common, so the size, type and flag steps
    // below must not treat it as a definition.
    if (override)
      definition = false;
    *slot = &merged->root;
    // The old owner and alignment are noted now, because the generic add may replace the state
    // that holds them.
    if (xof_link_hash_entry *real = xof_elf_follow_checked(file, &merged->root)) {
      if (xof_link_entry_defined(real) || real->type == lh_common)
        old_file = xof_link_entry_file(real);
      if (real->type == lh_common)
        old_alignment = real->u.c.p ? real->u.c.p->alignment_power : 0;
    } else {
      return false;
    }
    if (definition && v > 1 && d->verdefs && v <= d->verdef_count)
      merged->verinfo = &d->verdefs[v - 1];

    if (!_xof_generic_link_add_one_symbol(info, file, name, flags, sec, value, nullptr, false,
                                          ctor_scan, slot))
      return false;
    // The add may have left an alias in the slot. Storing the entry it leads to lets the weak
    // pairing compare real definitions.
    xof_link_hash_entry *hb = *slot ? xof_elf_follow_checked(file, *slot) : nullptr;
    *slot = hb;
    if (!hb)
      continue;
    xof_elf_link_hash_entry *h = elf_entry(hb);

    bool new_weakdef = false;
    // Only weak data definitions still without a partner qualify. The partner may come later in
    // the table, so the search waits until all symbols are in.
    if (definition && bind == STB_WEAK && elf_st_type(sym.st_info) != STT_FUNC && !h->weakdef &&
        xof_link_entry_defined(hb)) {
      weakdefs.push_back(h);
      new_weakdef = true;
    }
    bool is_common_sym = sym.st_shndx == SHN_COMMON;
    if (is_common_sym && hb->type == lh_common && hb->u.c.p) {
      // For SHN_COMMON, st_value is the alignment. The stricter one wins: 8 gives power 3, which
      // replaces an old 2 but yields to an old 4.
      uint32_t p = floor_log2(sym.st_value);
      hb->u.c.p->alignment_power =
          (p > old_alignment || (sym.st_value == 1 && old_alignment == 0)) ? p : old_alignment;
    }
    if (hb->type == lh_indirect || hb->type == lh_warning)
      continue;

    // A reference may fill in a missing size but not change a known one. The warning needs two
    // differing nonzero sizes and no leave from the merge.
    if (sym.st_size != 0 && (definition || h->size == 0)) {
      if (definition && h->size != 0 && h->size != sym.st_size && !size_change_ok)
        _xof_report("Warning: size of symbol `%s' changed from %lu in %s to %lu in %s", name,
                    static_cast<unsigned long>(h->size),
                    old_file ? xof_display_name(old_file) : "(null)",
                    static_cast<unsigned long>(sym.st_size), xof_display_name(file));
      h->size = sym.st_size;
    }
    // For a common symbol the size settled by the generic rules takes precedence over this file's
    // st_size.
    if (hb->type == lh_common)
      h->size = hb->u.c.size;
    uint32_t type = elf_st_type(sym.st_info);
    if (type != STT_NOTYPE && (definition || h->type == STT_NOTYPE)) {
      if (definition && h->type != STT_NOTYPE && h->type != type && !type_change_ok)
        _xof_report("Warning: type of symbol `%s' changed from %d to %d in %s", name, h->type,
                    static_cast<int>(type), xof_display_name(file));
      h->type = static_cast<uint8_t>(type);
    }

    // Reference flags of a library's symbol.
    h->flags &= ~ELF_LINK_NON_ELF;
    // An overridden definition counts as a reference here, so the flag reflects the merged outcome
    // and not the library's own table.
    h->flags |= definition ? ELF_LINK_HASH_DEF_DYNAMIC : ELF_LINK_HASH_REF_DYNAMIC;
    if ((definition || hb->type == lh_common) &&
        !xof_elf_add_default_symbol(file, info, h, name, &sym, &sec, &value, override))
      return false;
    // After the default version's aliases, which pass their references on.
    bool dynsym = (h->flags & (ELF_LINK_HASH_REF_REGULAR | ELF_LINK_HASH_DEF_REGULAR)) ||
                  (h->weakdef && h->weakdef->dynindx != -1 && !new_weakdef);

    // An index of -1 means the entry is not yet in the dynamic symbol table. Its weakdef partner
    // goes in with it, as both names stand for one object.
    if (dynsym && h->dynindx == -1) {
      if (!xof_elf_link_record_dynamic_symbol(info, h))
        return false;
      if (h->weakdef && h->weakdef->dynindx == -1 && !new_weakdef &&
          !xof_elf_link_record_dynamic_symbol(info, h->weakdef))
        return false;
    } else if (dynsym && ((h->other & 3) == 1 || (h->other & 3) == 2)) {
      hide(info, h);
    }

    // A library given "as needed" is needed once a regular object uses it.
    if (!add_needed && definition && h->dynindx != -1 &&
        (h->flags & ELF_LINK_HASH_REF_REGULAR)) {
      int r = xof_elf_add_dt_needed_tag(info, d->dt_name, true);
      if (r < 0)
        return false;
      if (r == 1)
        _xof_assert(__FILE__, __LINE__);
      // One tag per library is enough, so later symbols skip this step.
      add_needed = true;
    }
  }

  // A weak data definition and a global one at the same place are one
  // object: the weak one learns of the other through weakdef.
  if (!weakdefs.empty()) {
    // Weak entries are left out, since partners must be lh_defined. A slot may lead to an entry
    // defined by another file, which is why the key includes the section id: equal offsets in
    // different sections must not match.
    std::vector<xof_elf_link_hash_entry *> sorted;
    for (uint32_t i = 0; i < count; ++i) {
      xof_link_hash_entry *e = d->symbol_hashes[i];
      if (e && e->type == lh_defined && elf_entry(e)->type != STT_FUNC)
        sorted.push_back(elf_entry(e));
    }
    auto key = [](const xof_elf_link_hash_entry *e) {
      return std::pair<int64_t, uint32_t>(static_cast<int64_t>(e->root.u.def.value),
                                          e->root.u.def.section ? e->root.u.def.section->id : 0);
    };
    std::stable_sort(sorted.begin(), sorted.end(),
                     [&](auto *a, auto *b) { return key(a) < key(b); });
    for (xof_elf_link_hash_entry *w : weakdefs) {
      // Later symbols may have changed the entry since it was collected.
      if (!xof_link_entry_defined(&w->root) || w->weakdef)
        continue;
      auto k = key(w);
      // Finds the first entry with the same value and section. A weak symbol at 0x40 in section 7
      // pairs with a global at (0x40, 7), not with one at (0x40, 8). The stable sort makes the
      // earliest in table order win.
      auto it = std::lower_bound(sorted.begin(), sorted.end(), k,
                                 [&](auto *e, const auto &kk) { return key(e) < kk; });
      for (; it != sorted.end() && key(*it) == k; ++it) {
        // The entry can be in the sorted list itself if it became lh_defined after it was
        // collected.
        if (*it == w)
          continue;
        w->weakdef = *it;
        // Whichever name is already dynamic draws the other in, so that the dynamic table does not
        // show one object under only one of its names.
        if (w->dynindx != -1 && (*it)->dynindx == -1 &&
            !xof_elf_link_record_dynamic_symbol(info, *it))
          return false;
        if ((*it)->dynindx != -1 && w->dynindx == -1 &&
            !xof_elf_link_record_dynamic_symbol(info, w))
          return false;
        break;
      }
    }
  }

  xof_elf_link_hash_table *et = xof_elf_hash_table(info);
  auto *node = static_cast<elf_link_loaded_list *>(
      xof_hash_allocate(&info->hash->table, sizeof(elf_link_loaded_list)));
  if (!node)
    return false;
  // The node is pushed at the front, so the list runs from the newest library to the oldest.
  node->file = file;
  node->next = et->loaded;
  et->loaded = node;
  return true;
}

// Gives the entry a dynamic index when the output is not an executable, or when a library defines
// or references the name. An entry that already has an index is hidden instead if its visibility
// is internal or hidden.
bool xof_elf_link_regular_dynsym(xof_link_info *info, xof_elf_link_hash_entry *h)
{
  bool dynsym = !(info->flags & XOF_LINK_EXECUTABLE) ||
                (h->flags & (ELF_LINK_HASH_DEF_DYNAMIC | ELF_LINK_HASH_REF_DYNAMIC));
  if (!dynsym)
    return true;
  if (h->dynindx == -1) {
    if (!xof_elf_link_record_dynamic_symbol(info, h))
      return false;
    // The weakdef partner is recorded too, unless there is none or it already has an index.
    return !h->weakdef || h->weakdef->dynindx != -1 ||
           xof_elf_link_record_dynamic_symbol(info, h->weakdef);
  }
  if ((h->other & 3) == 1 || (h->other & 3) == 2)
    hide(info, h);
  return true;
}

// Searches the loaded libraries for a hidden definition of exactly this name with version index 1
// or 2. It rereads their tables from the file. A failed read also returns false, so callers cannot
// tell it from "not found".
bool xof_elf_link_check_versioned_symbol(xof_link_info *info, xof_elf_link_hash_entry *h)
{
  xof_elf_link_hash_table *et = xof_elf_hash_table(info);
  if (!et)
    return false;
  xof_file *own = nullptr;
  switch (h->root.type) {
  case lh_undefined:
  case lh_weak_undefined:
    own = h->root.u.undef.file;
    // An undefined entry qualifies only if the file that references it is a shared library of
    // class 2.
    if (!own || !is_shared(own) || elf_tdata(own)->dyn_lib_class != 2)
      return false;
    break;
  case lh_defined:
  case lh_weak_defined:
  case lh_common: own = xof_link_entry_file(&h->root); break;
  default: _xof_assert(__FILE__, __LINE__); return false;
  }
  const char *name = h->root.root.string;
  for (elf_link_loaded_list *l = et->loaded; l; l = l->next) {
    xof_file *f = l->file;
    // The entry's own file cannot answer for it.
    if (f == own || !is_shared(f))
      continue;
    xof_elf_file_data *d = elf_tdata(f);
    const elf_internal_section_header &hdr = d->dynsymtab_header;
    uint32_t entsize = elf_backend(f)->size_info->sizeof_symbol;
    uint32_t total = hdr.sh_size / entsize;
    // Libraries without usable version words are passed over quietly. Testing total against
    // sh_info also keeps the subtraction below from wrapping.
    if (!d->versym_header.sh_size || total <= hdr.sh_info ||
        uint64_t{total} * 2 > d->versym_header.sh_size || !in_file(f, hdr, "", false) ||
        !in_file(f, d->versym_header, "", false))
      continue;
    std::vector<elf_internal_symbol> syms(total - hdr.sh_info);
    const uint8_t *words =
        xof_elf_read_raw(f, d->versym_header.sh_offset, d->versym_header.sh_size);
    if (!words ||
        !xof_elf_read_symbols(f, &hdr, total - hdr.sh_info, hdr.sh_info, syms.data(), nullptr,
                              nullptr))
      return false;
    for (size_t i = 0; i < syms.size(); ++i) {
      const elf_internal_symbol &s = syms[i];
      if (elf_st_bind(s.st_info) == STB_LOCAL || s.st_shndx == SHN_UNDEF)
        continue;
      const char *sname = xof_elf_string_at(f, hdr.sh_link, s.st_name);
      if (!sname || std::strcmp(sname, name) != 0)
        continue;
      uint16_t word = f->target->get_16(words + (hdr.sh_info + i) * 2);
      // A visible version would have defined the entry when f was added.
      if (!(word & 0x8000))
        continue;
      // The word 0x8002 is accepted, 0x0002 was passed over above as visible, and 0x8003 lets the
      // search go on.
      if ((word & 0x7fff) == 1 || (word & 0x7fff) == 2)
        return true;
    }
  }
  return false;
}

// Relies on flags gathered from all input files, so it belongs after the last one has been added.
// It sets shared_only before either check can fail, so the value is valid even when false is
// returned.
bool xof_elf_link_check_shared_reference(xof_file *output, xof_link_info *info,
                                         xof_elf_link_hash_entry *h, bool *shared_only)
{
  const uint32_t f = h->flags;
  *shared_only = (f & (ELF_LINK_HASH_DEF_DYNAMIC | ELF_LINK_HASH_REF_DYNAMIC)) &&
                 !(f & (ELF_LINK_HASH_DEF_REGULAR | ELF_LINK_HASH_REF_REGULAR));
  bool undefined = h->root.type == lh_undefined || h->root.type == lh_weak_undefined;
  // The cheap flag tests come first, because the version lookup reads files. The callback is
  // reached only for names that libraries alone reference, and its false return stops the link.
  if (undefined && (f & ELF_LINK_HASH_REF_DYNAMIC) && !(f & ELF_LINK_HASH_REF_REGULAR) &&
      info->unresolved_in_shared_libs != 1 && !xof_elf_link_check_versioned_symbol(info, h) &&
      !info->callbacks->undefined_reference(info, h->root.root.string, h->root.u.undef.file,
                                            nullptr, 0, info->unresolved_in_shared_libs == 3))
    return false;
  // In an executable, a symbol forced local cannot satisfy a library at run time. That is an error
  // unless a library defines the name, the library references are weak, or a hidden version
  // matches.
  if (!xof_link_relocatable(info) && !(info->flags & XOF_LINK_SHARED) &&
      (f & ELF_LINK_FORCED_LOCAL) && (f & ELF_LINK_HASH_REF_DYNAMIC) &&
      !(f & (ELF_LINK_DYNAMIC_DEF | ELF_LINK_DYNAMIC_WEAK)) &&
      !xof_elf_link_check_versioned_symbol(info, h)) {
    uint32_t vis = h->other & 3;
    xof_file *owner = xof_link_entry_file(&h->root);
    _xof_report("%s: %s symbol `%s' in %s is referenced by DSO", xof_display_name(output),
                vis == 1 ? "internal" : vis == 2 ? "hidden" : "local", h->root.root.string,
                owner ? xof_display_name(owner) : "(null)");
    xof_set_error(xof_error_bad_value);
    return false;
  }
  return true;
}
