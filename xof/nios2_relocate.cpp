// Nios II relocation of an input section at link time: every relocation's
// value from its symbol's final address, written into the contents the
// final link holds in memory; a relocatable link only moves addends of
// relocations against section symbols.
#include <cstdio>

#include "xof/elf_edit.h"
#include "xof/elf_link.h"
#include "xof/error.h"
#include "xof/nios2_elf32.h"

namespace {

// Address in the output of a section's first byte: with an output section at 0x1000 and an output
// offset of 0x20 it is 0x1020. Without an output section only the offset counts.
uint32_t output_address(const xof_section *s)
{
  // A local symbol can come without a section; its address is then its st_value alone.
  if (!s)
    return 0;
  return (s->output_section ? s->output_section->vma : 0) + s->output_offset;
}

// Writes a call's target, or reports overflow and leaves the contents alone when the target lies
// in another 256 MB segment. Distance does not matter: a call at 0x0ffffffc cannot reach
// 0x10000040, though they are only 0x44 bytes apart.
xof_reloc_status do_call26(const xof_reloc_howto *howto, xof_file *in, xof_section *sec,
                           uint8_t *contents, uint32_t offset, uint32_t s, int32_t a)
{
  // The CPU takes bits 31-28 of the target from the address of the call.
  uint32_t target = s + static_cast<uint32_t>(a);
  uint32_t place = output_address(sec) + offset;
  if ((target & 0xf0000000u) != (place & 0xf0000000u))
    return reloc_overflow;
  return _xof_relocate_at_offset(howto, in, sec, contents, offset, target, 0);
}

// Splits an address over two neighbouring instruction words: 0x12348000 puts 0x1234 at offset and
// 0x8000 at offset + 4. The high half gets no carry, unlike R_NIOS2_HIADJ16. If the second write
// fails, the first has already been made.
xof_reloc_status do_jump_pair(const xof_reloc_howto *howto, xof_file *in, xof_section *sec,
                              uint8_t *contents, uint32_t offset, uint32_t s, int32_t a)
{
  uint32_t v = s + static_cast<uint32_t>(a);
  xof_reloc_status st = _xof_relocate_at_offset(howto, in, sec, contents, offset, v >> 16, 0);
  if (st != reloc_ok)
    return st;
  // Keeps offset + 4 from wrapping round to the start of the section.
  if (offset > UINT32_MAX - 4)
    return reloc_outofrange;
  return _xof_relocate_at_offset(howto, in, sec, contents, offset + 4, v & 0xffff, 0);
}

}  // namespace

// Works through the relocations in order, finding the symbol's address s and a name for reports,
// then patching contents by type. local_syms and local_sections are both indexed by symbol number.
// False comes back when a symbol cannot be resolved or, unless output is kept regardless, after a
// relocation that ends the section.
bool nios2_elf32_relocate_section(xof_file *output, xof_link_info *info, xof_file *input,
                                  xof_section *section, uint8_t *contents,
                                  elf_internal_reloc *relocs, elf_internal_symbol *local_syms,
                                  xof_section **local_sections)
{
  xof_elf_file_data *d = elf_tdata(input);
  uint32_t total =
      d->symtab_header.sh_entsize == ELF_SYM_SIZE ? d->symtab_header.sh_size / ELF_SYM_SIZE : 0;
  // Symbols below sh_info are local. Capping it at the table's size, which counts as 0 when the
  // entry size is unexpected, keeps a bad header from stretching the local range.
  uint32_t locals = d->symtab_header.sh_info < total ? d->symtab_header.sh_info : total;
  uint32_t externals = xof_elf_external_symbol_count(input);
  uint32_t strtab = d->symtab_header.sh_link;
  const xof_link_callbacks *cb = info->callbacks;
  bool keep_going = nios2_elf32_noinhibit_exec();

  for (uint32_t i = 0; i < section->reloc_count; ++i) {
    // A reference, so addend changes below stay in the caller's array.
    elf_internal_reloc &r = relocs[i];
    uint32_t type = elf_r_type(r.r_info);
    uint32_t index = elf_r_sym(r.r_info);

    // Decided before the type is looked at, so unknown types pass through a relocatable link
    // without a report.
    if (xof_link_relocatable(info)) {
      // The output offset of the symbol's section is added where the
      // relocation is written out, as for -q.
      if (index < locals && elf_st_type(local_syms[index].st_info) == STT_SECTION)
        r.r_addend = static_cast<int32_t>(static_cast<uint32_t>(r.r_addend) +
                                          local_syms[index].st_value);
      continue;
    }

    const xof_reloc_howto *howto = type <= NIOS2_RELOC_COUNT ? nios2_elf32_howto_for_type(type)
                                                              : nullptr;
    // Stays 0 for a weak undefined symbol, and for an undefined one whose report lets the link go
    // on; the addend alone then gives the value.
    uint32_t s = 0;
    const char *name = nullptr;
    if (index < locals) {
      const elf_internal_symbol &sym = local_syms[index];
      xof_section *sec = local_sections[index];
      s = output_address(sec) + sym.st_value;
      if (sec && (sec->flags & SEC_MERGE) && sec->sec_info_type == XOF_SEC_INFO_MERGE &&
          elf_st_type(sym.st_info) == STT_SECTION) {
        // The addend picks the entity; it now lives at its merged place.
        xof_section *msec = sec;
        xof_vma at = xof_elf_rel_local_sym(output, &sym, &msec, static_cast<xof_vma>(r.r_addend));
        // s keeps the old address, so the addend absorbs the move. With s = 0x2000 and the entity
        // now at offset 4 of a section at 0x3000, the addend becomes 0x1004 and s plus addend
        // gives 0x3004.
        r.r_addend = static_cast<int32_t>(at + output_address(msec) - s);
      }
      // Section symbols usually have no name, so reports fall back to the section's.
      name = xof_elf_string_at(input, strtab, sym.st_name);
      if ((!name || !*name) && sec)
        name = sec->name;
    } else {
      // Hash entries start at the first global: with 5 locals, symbol 7 is entry 2.
      xof_link_hash_entry *h = index - locals < externals && d->symbol_hashes
                                   ? d->symbol_hashes[index - locals]
                                   : nullptr;
      if (!h) {
        // A local binding among the globals: nothing in the link defines it.
        elf_internal_symbol sym{};
        if (xof_elf_read_symbols(input, &d->symtab_header, 1, index, &sym, nullptr, nullptr))
          name = xof_elf_string_at(input, strtab, sym.st_name);
        if (!name)
          name = "";
        if (!cb->undefined_reference(info, name, input, section, r.r_offset, true))
          return false;
      } else {
        h = xof_elf_follow_checked(input, h);
        if (!h)
          return false;
        name = h->root.string;
        if (h->type == lh_defined || h->type == lh_weak_defined) {
          s = h->u.def.value + output_address(h->u.def.section);
        } else if (h->type != lh_weak_undefined) {
          // Every type but defined, weak defined and weak undefined ends here, an entry still
          // common included.
          if (!cb->undefined_reference(info, name, input, section, r.r_offset, true))
            return false;
        }
      }
    }
    if (!name)
      name = "";

    uint32_t place = output_address(section) + r.r_offset;
    char message_buffer[160];
    const char *message = nullptr;
    xof_reloc_status status;
    int32_t a = r.r_addend;
    uint32_t off = r.r_offset;
    if (!howto) {
      status = reloc_notsupported;
    } else {
      switch (type) {
      case R_NIOS2_PCREL16:
        // The 4 is there because a branch counts its offset from the next instruction. The place
        // itself is not subtracted here.
        status = _xof_relocate_at_offset(howto, input, section, contents, off,
                                         s + static_cast<uint32_t>(a) - 4, 0);
        break;
      case R_NIOS2_CALL26:
        status = do_call26(howto, input, section, contents, off, s, a);
        break;
      case R_NIOS2_HI16:
        status = _xof_relocate_at_offset(howto, input, section, contents, off,
                                         (s + static_cast<uint32_t>(a)) >> 16, 0);
        break;
      case R_NIOS2_LO16:
        status = _xof_relocate_at_offset(howto, input, section, contents, off,
                                         (s + static_cast<uint32_t>(a)) & 0xffff, 0);
        break;
      case R_NIOS2_HIADJ16: {
        uint32_t v = s + static_cast<uint32_t>(a);
        // The extra 1 makes up for a low half that is later added as a signed number. For
        // 0x12348000 the high half becomes 0x1235, and 0x12350000 - 0x8000 gives the address back.
        status = _xof_relocate_at_offset(howto, input, section, contents, off,
                                         (v >> 16) + ((v >> 15) & 1), 0);
        break;
      }
      case R_NIOS2_GPREL: {
        uint32_t gp = 0;
        if (nios2_elf_assign_gp(output, &gp, info)) {
          // The addend stays: a relocation kept by -q must still give the
          // value written here.
          auto v = static_cast<int32_t>(s + static_cast<uint32_t>(a) - gp);
          // The offset must fit a signed 16-bit field. With gp at 0x10008000, address 0x10000000
          // gives -32768 and fits, while 0x10010000 gives 32768 and does not.
          if (v >= -32768 && v <= 32767) {
            status = _xof_relocate_at_offset(howto, input, section, contents, off,
                                             static_cast<uint32_t>(v), 0);
          } else {
            std::snprintf(message_buffer, sizeof message_buffer,
                          "global pointer relative offset %d at address 0x%08x out of range "
                          "-32768 to 32767\n",
                          v, place);
            // The buffer lives for this pass of the loop only, so a callback that keeps the text
            // must copy it.
            message = message_buffer;
            status = reloc_outofrange;
          }
        } else {
          std::snprintf(message_buffer, sizeof message_buffer,
                        "global pointer relative relocation at address 0x%08x when _gp not "
                        "defined\n",
                        place);
          message = message_buffer;
          status = reloc_dangerous;
        }
        break;
      }
      case R_NIOS2_UJMP:
      case R_NIOS2_CJMP:
      case R_NIOS2_CALLR:
        status = do_jump_pair(howto, input, section, contents, off, s, a);
        break;
      case R_NIOS2_ALIGN:
        // Succeeds without touching the contents.
        status = reloc_ok;
        break;
      default:
        status = _xof_relocate_at_offset(howto, input, section, contents, off, s, a);
        break;
      }
    }

    // Overflow and undefined results are reported and the loop goes on, whatever the callback
    // returns. The cases that break out end the work on this section.
    switch (status) {
    case reloc_ok: continue;
    case reloc_overflow:
      cb->field_overflow(info, name, howto->name, 0, input, section, r.r_offset);
      continue;
    case reloc_undefined:
      cb->undefined_reference(info, name, input, section, r.r_offset, true);
      continue;
    case reloc_outofrange:
      // A message already set by the gp-relative case is more precise and is kept.
      if (!message)
        message = "relocation out of range";
      break;
    case reloc_notsupported: message = "unsupported relocation"; break;
    case reloc_dangerous:
      if (!message)
        message = "dangerous relocation";
      break;
    default: message = "unknown error"; break;
    }
    // The rest of the section is left as it is, even when the output is
    // kept.
    cb->symbol_warning(info, message, name, input, section, r.r_offset);
    // True here lets the caller carry on although this relocation failed and later ones were not
    // applied.
    return keep_going;
  }
  return true;
}
