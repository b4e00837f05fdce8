// The generic linker, second half: choosing the output symbols and carrying
// out the link orders of every output section.
#include <cstdlib>
#include <cstring>
#include <vector>

#include "xof/link_generic.h"

namespace {

constexpr const char SOURCE[] = "xof/linker";
constexpr uint32_t FIRST_CAPACITY = 124;

// Appends to the output's symbol array; a NULL is stored but not counted.
// The array lives in the output's pool, as the writer expects at close.
bool append_symbol(xof_file *output, uint32_t *capacity, xof_symbol *sym)
{
  if (output->symcount >= *capacity) {
    // Doubling can wrap in 32 bits: from 4160749568 slots the product comes out as 4026531840,
    // which is not larger than before, so the growth fails instead of handing back a shorter
    // array.
    uint32_t grown = *capacity == 0 ? FIRST_CAPACITY : *capacity * 2;
    if (grown <= *capacity) {
      xof_set_error(xof_error_memory_exhausted);
      return false;
    }
    auto **array = static_cast<xof_symbol **>(xof_alloc(output, grown * sizeof(xof_symbol *)));
    if (!array)
      return false;
    // The copy is skipped while nothing is stored, because outsymbols is still null then. The old
    // array is not freed; it stays in the output's pool.
    if (output->symcount)
      std::memcpy(array, output->outsymbols, output->symcount * sizeof(xof_symbol *));
    output->outsymbols = array;
    *capacity = grown;
  }
  output->outsymbols[output->symcount] = sym;
  if (sym)
    ++output->symcount;
  return true;
}

// Picks the input symbols whose final value may come from the link hash table. A plain local
// symbol in an ordinary section fails the test and keeps the section and value its input gave it.
bool kept_for_link(const xof_symbol *p)
{
  return (p->flags & (SYM_INDIRECT | SYM_WARNING | SYM_GLOBAL | SYM_CONSTRUCTOR | SYM_WEAK)) ||
         xof_is_und_section(p->section) || xof_is_com_section(p->section) ||
         xof_is_ind_section(p->section);
}

// Strip value 3 drops every name. Value 2 drops each name not found in keep_hash, so a null
// keep_hash drops them all; other values drop nothing here.
bool stripped(const xof_link_info *info, const char *name)
{
  if (info->strip == 3)
    return true;
  return info->strip == 2 &&
         !(info->keep_hash && xof_hash_lookup(info->keep_hash, name, false, false));
}

// The entry of an input symbol, as the add step left it or by name.
xof_link_hash_entry *entry_of(xof_file *output, xof_link_info *info, xof_symbol *sym)
{
  if (sym->udata.p)
    return static_cast<xof_link_hash_entry *>(sym->udata.p);
  if (sym->flags & SYM_CONSTRUCTOR)
    return nullptr;
  // Only references go through the wrapping lookup. If foo is wrapped, an undefined foo resolves
  // to the entry of __wrap_foo, while a definition of foo still finds foo itself.
  if (xof_is_und_section(sym->section))
    return xof_link_hash_lookup_wrapped(output, info, sym->name, false, false, true);
  return xof_link_hash_lookup(info->hash, sym->name, false, false, true);
}

// Decides whether a symbol is written during the pass over its input. The tests run in order of
// precedence: a global or weak symbol is settled before its debugging, local or constructor flags
// are looked at.
bool is_written(const xof_link_info *info, xof_file *input, xof_symbol *sym)
{
  if (!sym->section || stripped(info, sym->name))
    return false;
  // The slot may hold a record shared with another input, so the owner test lets only the file
  // that the record belongs to write it here.
  if (sym->flags & (SYM_GLOBAL | SYM_WEAK))
    // Globals come at the end, from the table, unless they must not wait.
    return sym->the_file == input && (sym->flags & SYM_NOT_AT_END);
  if (xof_is_ind_section(sym->section))
    return false;
  if (sym->flags & SYM_DEBUGGING)
    return info->strip == 0;
  if (xof_is_und_section(sym->section) || xof_is_com_section(sym->section))
    return false;
  if (sym->flags & SYM_LOCAL) {
    if (sym->flags & SYM_WARNING)
      return false;
    // Value 1 keeps all locals, 2 drops local labels, and 0 drops local labels only in SEC_MERGE
    // sections of a link that is not relocatable. Other values drop every local that gets this
    // far.
    switch (info->discard) {
    case 1:
      return true;
    case 0:
      if (xof_link_relocatable(info) || !(sym->section->flags & SEC_MERGE))
        return true;
      return !xof_is_local_label(input, sym);
    case 2:
      return !xof_is_local_label(input, sym);
    default:
      return false;
    }
  }
  if (sym->flags & SYM_CONSTRUCTOR)
    return info->strip != 3;
  // A symbol of no known kind (an unknown ELF binding, say) is left out.
  return false;
}

// The indirect order: the input section's contents, relocated.
bool indirect_link_order(xof_file *output, xof_link_info *info, xof_section *output_section,
                         xof_link_order *order, bool generic)
{
  XOF_ASSERT(SOURCE, output_section->flags & SEC_HAS_CONTENTS);
  if (order->size == 0)
    return true;
  xof_section *isec = order->u.indirect.section;
  xof_file *input = isec->owner;
  XOF_ASSERT(SOURCE, isec->output_section == output_section);
  XOF_ASSERT(SOURCE, isec->output_offset == order->offset);
  XOF_ASSERT(SOURCE, isec->cooked_size == order->size);

  if (xof_link_relocatable(info) && isec->reloc_count > 0 &&
      (!isec->output_section || !isec->output_section->orelocation)) {
    _xof_report("Attempt to do relocatable link with %s input and %s output",
                input->target->target_name, output->target->target_name);
    xof_set_error(xof_error_wrong_format);
    return false;
  }

  if (!_xof_generic_link_read_symbols(input))
    return false;
  // In the generic link _xof_generic_link_output_symbols has already put the final values into
  // these symbols, so the loop is for the other caller, _xof_default_link_order.
  if (!generic) {
    // A target's own linker: the symbols still carry the input's values.
    for (uint32_t i = 0; i < input->symcount; ++i) {
      xof_symbol *sym = input->outsymbols[i];
      if (!kept_for_link(sym))
        continue;
      xof_link_hash_entry *h;
      if (sym->udata.p)
        h = static_cast<xof_link_hash_entry *>(sym->udata.p);
      else if (xof_is_und_section(sym->section))
        h = xof_link_hash_lookup_wrapped(output, info, sym->name, false, false, true);
      else
        h = xof_link_hash_lookup(info->hash, sym->name, false, false, true);
      if (h)
        set_symbol_from_hash(sym, h);
    }
  }

  // Room for the order even when it claims more than the raw contents.
  size_t size = isec->raw_size > order->size ? isec->raw_size : order->size;
  auto *contents = static_cast<uint8_t *>(xof_zmalloc(size));
  if (!contents && size != 0)
    return false;
  uint8_t *relocated = xof_get_relocated_section_contents(
      output, info, order, contents, xof_link_relocatable(info), input->outsymbols);
  // Both failures fall through to the same free. The cast makes the position a xof_file_ptr before
  // it is scaled: offset 0x10 with two octets per byte lands at 0x20.
  bool ok = relocated &&
            xof_set_section_contents(output, output_section, relocated,
                                     xof_file_ptr{order->offset} * xof_octets_per_byte(output),
                                     order->size);
  std::free(contents);
  return ok;
}

// Writes a data order by repeating its pattern until the order's size is filled. A pattern at
// least as long as the order is written directly, cut to size, without a buffer.
bool data_link_order(xof_file *output, xof_section *output_section, xof_link_order *order)
{
  XOF_ASSERT(SOURCE, output_section->flags & SEC_HAS_CONTENTS);
  uint32_t size = order->size;
  if (size == 0)
    return true;
  const uint8_t *fill = order->u.data.contents;
  uint32_t fill_size = order->u.data.size;
  uint8_t *buffer = nullptr;
  const uint8_t *data = fill;
  if (fill_size != 0 && fill_size < size) {
    buffer = static_cast<uint8_t *>(xof_malloc(size));
    if (!buffer)
      return false;
    if (fill_size == 1) {
      std::memset(buffer, fill[0], size);
    } else {
      // With a 3-byte pattern and size 8, whole copies go to offsets 0 and 3; at 6 only two bytes
      // remain, so the tail takes the pattern's first two.
      uint32_t at = 0;
      for (; size - at >= fill_size; at += fill_size)
        std::memcpy(buffer + at, fill, fill_size);
      if (at < size)
        std::memcpy(buffer + at, fill, size - at);
    }
    data = buffer;
  }
  bool ok = xof_set_section_contents(
      output, output_section, data, xof_file_ptr{order->offset} * xof_octets_per_byte(output),
      size);
  std::free(buffer);
  return ok;
}

// Reads an input section's relocations only to count them.
bool count_input_relocs(xof_section *isec, uint64_t *count)
{
  xof_file *input = isec->owner;
  long bound = xof_get_reloc_upper_bound(input, isec);
  if (bound < 0)
    return false;
  auto *relocs = static_cast<xof_reloc **>(xof_malloc(static_cast<size_t>(bound)));
  if (!relocs && bound != 0)
    return false;
  if (!_xof_generic_link_read_symbols(input)) {
    std::free(relocs);
    return false;
  }
  long n = xof_read_relocs(input, isec, relocs, input->outsymbols);
  std::free(relocs);
  if (n < 0)
    return false;
  XOF_ASSERT(SOURCE, static_cast<uint64_t>(n) == isec->reloc_count);
  *count += static_cast<uint64_t>(n);
  return true;
}

// Gives each output section with relocations an array big enough for all its orders, before an
// order is carried out. Two relocation orders and an indirect section holding five relocations
// make seven slots.
bool make_relocation_arrays(xof_file *output)
{
  for (xof_section *o = output->sections; o; o = o->next) {
    uint64_t count = 0;
    for (xof_link_order *p = o->link_order_head; p; p = p->next) {
      if (p->type == lo_section_reloc || p->type == lo_symbol_reloc)
        ++count;
      else if (p->type == lo_indirect && p->u.indirect.section &&
               !count_input_relocs(p->u.indirect.section, &count))
        return false;
    }
    // From here reloc_count is the index of the next free slot, not the expected total;
    // _xof_generic_reloc_link_order raises it as it stores each relocation.
    o->reloc_count = 0;
    if (count == 0)
      continue;
    if (count > UINT32_MAX) {
      xof_set_error(xof_error_file_too_big);
      return false;
    }
    o->orelocation = static_cast<xof_reloc **>(xof_alloc(output, count * sizeof(xof_reloc *)));
    if (!o->orelocation)
      return false;
    o->flags |= SEC_RELOC;
  }
  return true;
}

// The symbols of the inputs no longer describe table entries: the writer
// reads the user data of the symbols it writes as their output index, so
// every other input symbol must not carry a stale entry there.
void clear_input_user_data(xof_file *output, xof_link_info *info)
{
  // Symbols chosen for output can be the inputs' own records, so the sweep below would wipe their
  // user data. Their values are saved first and put back last, with kept indexed like outsymbols.
  std::vector<void *> kept(output->symcount);
  for (uint32_t i = 0; i < output->symcount; ++i)
    kept[i] = output->outsymbols[i]->udata.p;
  for (xof_file *input = info->input_files; input; input = input->link_next)
    for (uint32_t i = 0; i < input->symcount; ++i)
      if (input->outsymbols && input->outsymbols[i])
        input->outsymbols[i]->udata.p = nullptr;
  for (uint32_t i = 0; i < output->symcount; ++i)
    output->outsymbols[i]->udata.p = kept[i];
}

}  // namespace

void set_symbol_from_hash(xof_symbol *sym, xof_link_hash_entry *h)
{
  switch (h->type) {
  case lh_new:
    // A constructor symbol the link ignored.
    if (sym->section) {
      XOF_ASSERT(SOURCE, sym->flags & SYM_CONSTRUCTOR);
    } else {
      sym->flags |= SYM_CONSTRUCTOR;
      sym->section = &xof_abs_section;
      sym->value = 0;
    }
    break;
  case lh_undefined:
    sym->section = &xof_und_section;
    sym->value = 0;
    break;
  case lh_weak_undefined:
    sym->section = &xof_und_section;
    sym->value = 0;
    sym->flags |= SYM_WEAK;
    break;
  case lh_defined:
    sym->section = h->u.def.section;
    sym->value = h->u.def.value;
    break;
  case lh_weak_defined:
    sym->flags |= SYM_WEAK;
    sym->section = h->u.def.section;
    sym->value = h->u.def.value;
    break;
  case lh_common:
    // A common symbol carries its size as its value, so a 16-byte common gets value 16. A section
    // that already counts as common is kept; only a missing or undefined one becomes
    // xof_com_section.
    sym->value = h->u.c.size;
    if (!sym->section) {
      sym->section = &xof_com_section;
    } else if (!xof_is_com_section(sym->section)) {
      XOF_ASSERT(SOURCE, xof_is_und_section(sym->section));
      sym->section = &xof_com_section;
    }
    break;
  case lh_indirect:
  case lh_warning:
    break;
  default:
    _xof_abort(SOURCE, __LINE__, "set_symbol_from_hash");
  }
}

// Resolves one input's symbols against the table, then appends those that is_written accepts.
// Globals normally just get their final values here and wait for the table walk, which passes by
// the entries marked as written.
bool _xof_generic_link_output_symbols(xof_file *output, xof_file *input, xof_link_info *info,
                                      uint32_t *capacity)
{
  if (!_xof_generic_link_read_symbols(input))
    return false;

  if (info->per_file_symbols_section) {
    for (xof_section *s = input->sections; s; s = s->next) {
      if (s->output_section != info->per_file_symbols_section)
        continue;
      xof_symbol *file_sym = input->target->make_empty_symbol(input);
      if (!file_sym)
        return false;
      file_sym->name = input->filename;
      file_sym->value = 0;
      file_sym->flags = SYM_LOCAL | SYM_FILE;
      file_sym->section = s;
      if (!append_symbol(output, capacity, file_sym))
        return false;
      break;
    }
  }

  // The sym field of an entry is used only if the table was created by this input's target and has
  // kind 0, the value _xof_link_hash_table_setup assigns.
  bool chooses = info->hash->creator == input->target && info->hash->kind == 0;
  for (uint32_t i = 0; i < input->symcount; ++i) {
    xof_symbol **slot = &input->outsymbols[i];
    xof_symbol *sym = *slot;
    xof_link_hash_entry *h = kept_for_link(sym) ? entry_of(output, info, sym) : nullptr;
    if (h) {
      auto *g = reinterpret_cast<xof_generic_link_hash_entry *>(h);
      // One symbol record for every reference to the name.
      if (chooses && g->sym)
        *slot = sym = g->sym;
      if (h->type == lh_new || h->type == lh_warning)
        _xof_abort(SOURCE, __LINE__, "_xof_generic_link_output_symbols");
      // An entry taken from the user data may still be an indirect one, so it is followed here to
      // the name it stands for. The written mark below then lands on that final entry.
      if (h->type == lh_indirect)
        h = _xof_link_hash_follow(h);
      switch (h->type) {
      case lh_undefined:
        break;
      case lh_weak_undefined:
        sym->flags |= SYM_WEAK;
        break;
      case lh_defined:
        sym->flags |= SYM_GLOBAL;
        sym->flags &= ~SYM_CONSTRUCTOR;
        sym->value = h->u.def.value;
        sym->section = h->u.def.section;
        break;
      case lh_weak_defined:
        sym->flags |= SYM_WEAK;
        sym->flags &= ~SYM_CONSTRUCTOR;
        sym->value = h->u.def.value;
        sym->section = h->u.def.section;
        break;
      case lh_common:
        sym->value = h->u.c.size;
        sym->flags |= SYM_GLOBAL;
        if (!xof_is_com_section(sym->section)) {
          XOF_ASSERT(SOURCE, xof_is_und_section(sym->section));
          // Not the common's own section: the symbol was not allocated.
          sym->section = &xof_com_section;
        }
        break;
      default:
        // The target of an indirect chain that loops: left as it is.
        break;
      }
    }

    bool output_it = is_written(info, input, sym);
    // _xof_generic_final_link sets linker_mark on the sections that an indirect order brings in. A
    // symbol whose section has contents but no mark is dropped, as no such order places those
    // bytes in the output.
    if (output_it && (sym->section->flags & SEC_HAS_CONTENTS) && !sym->section->linker_mark)
      output_it = false;
    if (output_it) {
      if (!append_symbol(output, capacity, sym))
        return false;
      if (h)
        reinterpret_cast<xof_generic_link_hash_entry *>(h)->written = true;
    }
  }
  return true;
}

bool _xof_generic_link_write_global_symbol(xof_link_hash_entry *entry, void *data)
{
  auto *d = static_cast<xof_generic_write_global_data *>(data);
  // The warning entry gives way to the entry behind it, which the walk may also visit by itself;
  // the written flag then prevents a second copy.
  if (entry->type == lh_warning && entry->u.w.link)
    entry = entry->u.w.link;
  auto *h = reinterpret_cast<xof_generic_link_hash_entry *>(entry);
  if (h->written)
    return true;
  h->written = true;
  if (stripped(d->info, entry->root.string))
    return true;
  xof_symbol *sym = h->sym;
  if (!sym) {
    sym = d->output->target->make_empty_symbol(d->output);
    if (!sym)
      _xof_abort(SOURCE, __LINE__, "_xof_generic_link_write_global_symbol");
    sym->name = entry->root.string;
    sym->flags = 0;
    // Relocation orders name the entry's symbol.
    h->sym = sym;
  }
  set_symbol_from_hash(sym, entry);
  sym->flags |= SYM_GLOBAL;
  if (!append_symbol(d->output, d->capacity, sym))
    _xof_abort(SOURCE, __LINE__, "_xof_generic_link_write_global_symbol");
  return true;
}

// Runs the link in a fixed order: mark the used input sections, write the inputs' symbols, then
// the remaining globals, clear the user data, size the relocation arrays and carry out the orders.
// Symbol selection reads linker_mark, the table walk reads written, and relocation orders need
// both the symbols and the arrays.
bool _xof_generic_final_link(xof_file *output, xof_link_info *info)
{
  output->outsymbols = nullptr;
  output->symcount = 0;
  uint32_t capacity = 0;

  for (xof_section *o = output->sections; o; o = o->next)
    for (xof_link_order *p = o->link_order_head; p; p = p->next)
      if (p->type == lo_indirect && p->u.indirect.section)
        p->u.indirect.section->linker_mark = 1;

  for (xof_file *input = info->input_files; input; input = input->link_next)
    if (!_xof_generic_link_output_symbols(output, input, info, &capacity))
      return false;

  xof_generic_write_global_data globals{info, output, &capacity};
  xof_link_hash_for_each(info->hash, _xof_generic_link_write_global_symbol, &globals);
  // The closing NULL takes a slot without raising symcount, and it makes sure an array exists even
  // when no symbol was chosen.
  if (!append_symbol(output, &capacity, nullptr))
    return false;
  // This must wait until here, since entry_of still reads table entries from the user data during
  // the symbol passes.
  clear_input_user_data(output, info);

  if (xof_link_relocatable(info) && !make_relocation_arrays(output))
    return false;

  for (xof_section *o = output->sections; o; o = o->next) {
    for (xof_link_order *p = o->link_order_head; p; p = p->next) {
      bool ok;
      switch (p->type) {
      case lo_section_reloc:
      case lo_symbol_reloc:
        ok = _xof_generic_reloc_link_order(output, info, o, p);
        break;
      case lo_indirect:
        ok = indirect_link_order(output, info, o, p, true);
        break;
      default:
        ok = _xof_default_link_order(output, info, o, p);
        break;
      }
      if (!ok)
        return false;
    }
  }
  return true;
}

// Turns one relocation order into a relocation record at the output section's next free slot. The
// link must be relocatable and orelocation already allocated; otherwise it aborts.
bool _xof_generic_reloc_link_order(xof_file *output, xof_link_info *info,
                                   xof_section *output_section, xof_link_order *order)
{
  if (!xof_link_relocatable(info) || !output_section->orelocation)
    _xof_abort(SOURCE, __LINE__, "_xof_generic_reloc_link_order");
  xof_link_order_reloc *lr = order->u.reloc.p;

  auto *r = static_cast<xof_reloc *>(xof_alloc(output, sizeof(xof_reloc)));
  if (!r)
    return false;
  r->address = order->offset;
  r->addend = 0;
  r->howto = xof_reloc_howto_for_code(output, lr->reloc);
  if (!r->howto) {
    xof_set_error(xof_error_bad_value);
    return false;
  }

  const char *name;
  if (order->type == lo_section_reloc) {
    name = lr->u.section->name;
    r->sym_ptr_ptr = lr->u.section->symbol_ptr_ptr;
  } else {
    name = lr->u.name;
    auto *h = reinterpret_cast<xof_generic_link_hash_entry *>(
        xof_link_hash_lookup_wrapped(output, info, name, false, false, true));
    if (!h || !h->written || !h->sym) {
      info->callbacks->reloc_to_unoutput_symbol(info, name, nullptr, nullptr, 0);
      xof_set_error(xof_error_bad_value);
      return false;
    }
    // The relocation points at the entry's own sym field, not at a copy, so the hash table must
    // outlive the use of the relocation.
    r->sym_ptr_ptr = &h->sym;
  }

  // The addend lives in one place only. Unless the howto is partial_inplace it stays in the
  // record; otherwise it is encoded into the section's bytes and the record's addend is zero, so
  // that it does not count twice.
  if (!r->howto->partial_inplace) {
    r->addend = lr->addend;
  } else {
    unsigned size = xof_get_reloc_size(r->howto);
    // The field starts as zeros, so there is no earlier content for the addend to mix with. The
    // addend is passed as its low 32 bits: -4 goes in as 0xfffffffc.
    auto *buf = static_cast<uint8_t *>(xof_zmalloc(size));
    if (!buf && size != 0)
      return false;
    xof_reloc_status st = _xof_relocate_contents(r->howto, output,
                                                 static_cast<uint32_t>(lr->addend), buf);
    switch (st) {
    case reloc_ok:
      break;
    case reloc_overflow:
      // The callback decides about an overflow: false ends the link, true goes on and writes the
      // field as _xof_relocate_contents left it.
      if (!info->callbacks->field_overflow(info, name, r->howto->name, lr->addend, nullptr,
                                           nullptr, 0)) {
        std::free(buf);
        return false;
      }
      break;
    default:
      _xof_abort(SOURCE, __LINE__, "_xof_generic_reloc_link_order");
    }
    bool ok = xof_set_section_contents(
        output, output_section, buf, xof_file_ptr{order->offset} * xof_octets_per_byte(output),
        size);
    std::free(buf);
    if (!ok)
      return false;
    r->addend = 0;
  }

  output_section->orelocation[output_section->reloc_count++] = r;
  return true;
}

// The false argument makes indirect_link_order refresh the input's symbols from the table first.
// Relocation orders abort here, so a caller must sort them out beforehand, as
// _xof_generic_final_link does.
bool _xof_default_link_order(xof_file *output, xof_link_info *info, xof_section *output_section,
                             xof_link_order *order)
{
  switch (order->type) {
  case lo_indirect:
    return indirect_link_order(output, info, output_section, order, false);
  case lo_data:
    return data_link_order(output, output_section, order);
  default:
    _xof_abort(SOURCE, __LINE__, "_xof_default_link_order");
  }
}
