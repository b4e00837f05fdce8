// Nios II relaxation: long jump, call and branch sequences whose target
// turns out to be near become one instruction followed by nops.  Nothing
// moves, so one pass is enough and `again` stays false.
#include <cstdlib>
#include <cstring>

#include "xof/elf.h"
#include "xof/elf_link.h"
#include "xof/nios2_elf32.h"

namespace {

enum : uint32_t {
  R_PCREL16 = 3,
  R_CALL26 = 4,
  R_UJMP = 18,
  R_CJMP = 19,
  R_CALLR = 20,
};

constexpr uint32_t nios2_nop = 0x0001883a;
constexpr uint32_t nios2_br = 0x00000006;
constexpr uint32_t nios2_call = 0x00000000;

// The conditional branch that undoes the assembler's negation of a skip
// branch; 0 for a word that is no conditional branch.  The assembler keeps
// the registers in place, so only the opcode changes back.
uint32_t negated_branch_op(uint32_t op)
{
  switch (op) {
  case 14: return 22;  // bge  -> blt
  case 22: return 14;  // blt  -> bge
  case 46: return 54;  // bgeu -> bltu
  case 54: return 46;  // bltu -> bgeu
  case 30: return 38;  // bne  -> beq
  case 38: return 30;  // beq  -> bne
  default: return 0;
  }
}

// Sections dropped from the link go to the absolute section or nowhere.
bool placed(const xof_section *s)
{
  return s && s->output_section && !(s->flags & SEC_EXCLUDE) &&
         (xof_is_abs_section(s) || !xof_is_abs_section(s->output_section));
}

struct relax_state {
  xof_file *file;
  xof_section *section;
  bool keep_memory;
  uint8_t *contents = nullptr;
  bool contents_cached = false;
  bool contents_ready = false;
  elf_internal_symbol *locals = nullptr;
  uint32_t local_count = 0;
  bool locals_ready = false;

  ~relax_state()
  {
    if (!contents_cached)
      std::free(contents);
    std::free(locals);
  }

  bool fetch_contents()
  {
    if (contents_ready)
      return true;
    xof_elf_section_data *esd = elf_section_data(section);
    if (esd->header.contents) {
      contents = esd->header.contents;
      contents_cached = true;
    } else {
      contents = static_cast<uint8_t *>(xof_malloc(section->raw_size ? section->raw_size : 1));
      if (!contents)
        return false;
      if (section->raw_size &&
          !xof_get_section_contents(file, section, contents, 0, section->raw_size))
        return false;
    }
    contents_ready = true;
    return true;
  }

  bool fetch_locals()
  {
    if (locals_ready)
      return true;
    xof_elf_file_data *d = elf_tdata(file);
    local_count = d->symtab_header.sh_info;
    if (local_count) {
      if (!xof_elf_symtab_in_file(file))
        return false;
      uint32_t total = d->symtab_header.sh_size / ELF_SYM_SIZE;
      if (local_count > total)
        local_count = total;
      locals = static_cast<elf_internal_symbol *>(
          xof_malloc(sizeof(elf_internal_symbol) * (local_count ? local_count : 1)));
      if (!locals)
        return false;
      if (local_count && !xof_elf_read_symbols(file, &d->symtab_header, local_count, 0, locals,
                                               nullptr, nullptr))
        return false;
    }
    locals_ready = true;
    return true;
  }

  // The target address S of the relocation's symbol; false when it is not
  // known yet (undefined, unplaced or missing), so the sequence stays long.
  bool symbol_address(uint32_t index, uint32_t *s)
  {
    xof_elf_file_data *d = elf_tdata(file);
    if (index < local_count) {
      const elf_internal_symbol &sym = locals[index];
      xof_section *sec;
      if (sym.st_shndx == SHN_ABS)
        sec = &xof_abs_section;
      else if (sym.st_shndx == SHN_UNDEF || sym.st_shndx == SHN_COMMON ||
               (sym.st_shndx >= SHN_LORESERVE && sym.st_shndx <= SHN_HIRESERVE))
        return false;
      else
        sec = xof_elf_section_from_index(file, sym.st_shndx);
      // Addends into merged data are mapped by the final link, not here.
      if (!placed(sec) || (sec->flags & SEC_MERGE))
        return false;
      *s = static_cast<uint32_t>(sym.st_value + sec->output_section->vma + sec->output_offset);
      return true;
    }
    uint32_t external = index - local_count;
    if (!d->symbol_hashes || external >= xof_elf_external_symbol_count(file))
      return false;
    xof_link_hash_entry *h = d->symbol_hashes[external];
    if (!h)
      return false;
    h = _xof_link_hash_follow(h);
    if (h->type != lh_defined && h->type != lh_weak_defined)
      return false;
    xof_section *sec = h->u.def.section;
    if (!placed(sec) || (sec->flags & SEC_MERGE))
      return false;
    *s = static_cast<uint32_t>(h->u.def.value + sec->output_section->vma + sec->output_offset);
    return true;
  }
};

}  // namespace

bool nios2_elf32_relax_section(xof_file *file, xof_section *section, xof_link_info *info,
                               bool *again)
{
  *again = false;
  if (xof_link_relocatable(info) || !(section->flags & SEC_RELOC) || section->reloc_count == 0 ||
      !(section->flags & SEC_CODE) || !elf_section_data(section) || !placed(section))
    return true;
  if (section->cooked_size == 0)
    section->cooked_size = section->raw_size;

  relax_state st{file, section, (info->flags & XOF_LINK_KEEP_MEMORY) != 0};
  xof_elf_section_data *esd = elf_section_data(section);
  elf_internal_reloc *relocs =
      xof_elf_link_load_relocs(file, section, nullptr, nullptr, st.keep_memory);
  if (!relocs)
    return false;
  const bool relocs_cached = relocs == esd->cached_relocs;

  const xof_target *t = file->target;
  const uint32_t size = section->raw_size;
  const uint32_t base =
      static_cast<uint32_t>(section->output_section->vma + section->output_offset);
  bool changed = false;
  bool ok = true;
  for (uint32_t i = 0; i < section->reloc_count && ok; ++i) {
    elf_internal_reloc &r = relocs[i];
    uint32_t type = elf_r_type(r.r_info);
    if (type != R_UJMP && type != R_CJMP && type != R_CALLR)
      continue;
    // Every sequence is three words from r_offset, and a CJMP's branch sits
    // in the word before; anything else is left for the final link to judge.
    if (r.r_offset > size || size - r.r_offset < 12 || (type == R_CJMP && r.r_offset < 4))
      continue;
    if (!st.fetch_contents() || !st.fetch_locals()) {
      ok = false;
      break;
    }
    uint32_t s = 0;
    if (!st.symbol_address(elf_r_sym(r.r_info), &s))
      continue;
    uint32_t target = s + static_cast<uint32_t>(r.r_addend);
    uint32_t p = base + r.r_offset;
    uint8_t *at = st.contents + r.r_offset;
    if (type == R_CALLR) {
      // `call` keeps bits 31-28 of its own address.
      if ((target & 0xf0000000u) != (p & 0xf0000000u))
        continue;
      t->put_32(nios2_call, at);
      t->put_32(nios2_nop, at + 4);
      t->put_32(nios2_nop, at + 8);
      r.r_info = (r.r_info & ~0xffu) | R_CALL26;
      changed = true;
      continue;
    }
    // The branch's 16-bit field holds the offset itself (nothing moves), so
    // only offsets that fit it are taken; a later ALIGN cannot change that.
    int32_t v = static_cast<int32_t>(target - p - (type == R_UJMP ? 4 : 0));
    if (v < -0x8000 || v > 0x7ffc)
      continue;
    if (type == R_UJMP) {
      t->put_32(nios2_br, at);
      t->put_32(nios2_nop, at + 4);
      t->put_32(nios2_nop, at + 8);
      r.r_info = (r.r_info & ~0xffu) | R_PCREL16;
      changed = true;
      continue;
    }
    uint32_t branch = t->get_32(at - 4);
    uint32_t op = negated_branch_op(branch & 0x3f);
    if (op == 0)
      continue;  // not the skip branch of a CJMP: the long form still works
    t->put_32(((branch & ~0x3fu) | op) & ~(0xffffu << 6), at - 4);
    t->put_32(nios2_nop, at);
    t->put_32(nios2_nop, at + 4);
    t->put_32(nios2_nop, at + 8);
    r.r_offset -= 4;
    r.r_info = (r.r_info & ~0xffu) | R_PCREL16;
    changed = true;
  }

  // The final link reads the section through these caches.
  bool cache = ok && (changed || st.keep_memory);
  if (cache && st.contents_ready && !st.contents_cached) {
    uint8_t *kept = static_cast<uint8_t *>(xof_alloc(file, size ? size : 1));
    if (!kept)
      ok = false;
    else {
      std::memcpy(kept, st.contents, size);
      esd->header.contents = kept;
    }
  }
  if (ok && changed && !relocs_cached) {
    size_t bytes = sizeof(elf_internal_reloc) * section->reloc_count;
    auto *kept = static_cast<elf_internal_reloc *>(xof_alloc(file, bytes));
    if (!kept)
      ok = false;
    else {
      std::memcpy(kept, relocs, bytes);
      esd->cached_relocs = kept;
    }
  }
  if (!relocs_cached)
    std::free(relocs);
  return ok;
}
