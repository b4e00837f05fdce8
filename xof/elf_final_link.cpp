// The ELF final link: counts what each output section receives, lays the
// output out, writes the section symbols, each input's local symbols and
// relocated sections, the global symbols and the relocations the output
// keeps (relocatable links and emit_relocations, or what the backend's
// count and emit hooks keep), and hands the dynamic sections to
// elf_dynamic.cpp.  Stabs, merged sections and exception frames are written
// by their editors (xof/elf_edit.h).
#include <cstdlib>
#include <cstring>
#include <vector>

#include "xof/elf_edit.h"
#include "xof/elf_dynamic.h"
#include "xof/elf_link_add_shared.h"
#include "xof/elf_link.h"
#include "xof/elf_out.h"
#include "xof/error.h"
#include "xof/hash.h"
#include "xof/link_generic.h"

namespace {

// run drives the link in a fixed order: count, lay out, write section symbols, work through the
// inputs, then write the global symbols, the string table and the dynamic sections. final_state
// carries the scratch buffers and the running symbol count through these steps. Symbols are
// numbered as they are written, so a kept relocation against a global can't yet know its index
// while the inputs are processed. Its hash entry is parked in the output section's
// reloc_hash_entries, and adjust_relocs puts the index in once the globals are out. Locals must
// all be written before the first non-local global, because the symbol table header records where
// they end.
constexpr const char SOURCE[] = "xof/elflink";
constexpr uint32_t SYMBOL_BUFFER = 1024;
constexpr uint32_t STT_TLS = 6;

// local_syms, indexes and sections run in parallel, indexed by the input's own symbol number, and
// are valid for the current input alone. These and the contents and relocation buffers grow to the
// largest input seen, so entries past the current input's counts are leftovers.
struct final_state {
  xof_link_info *info;
  xof_file *out;
  xof_string_table *strings = nullptr;
  bool relocatable;
  bool emit_relocs;
  bool emit_hook;  // the backend's emit_relocs hook writes kept relocations
  // Stays null until run has written the section symbols. After that it is the base that
  // thread-local symbol values are measured from.
  xof_section *tls_sec = nullptr;
  bool dynamic = false;
  std::vector<uint8_t> contents;
  std::vector<uint8_t> ext_relocs;
  std::vector<elf_internal_reloc> int_relocs;
  std::vector<elf_internal_symbol> local_syms;
  // Output symbol index of each local of the current input, or -1 while that local has not been
  // written.
  std::vector<int32_t> indexes;
  std::vector<xof_section *> sections;
  std::vector<uint8_t> symbuf;
  // Symbols waiting in symbuf. symcount also includes those already flushed, so it is the index
  // the next symbol will get.
  uint32_t symbuf_count = 0;
  // One extended section-index word per output symbol, only when the output
  // has an extended section-index table.
  bool extended = false;
  std::vector<uint8_t> shndx;
  uint32_t symcount = 0;
  // Set by output_extsym before it returns false. run reads this flag after each walk of the hash
  // table, not the walk's own result.
  bool failed = false;
};

// The symbol table header's sh_size doubles as the write cursor, so sh_offset must be set and
// sh_size zeroed before the first flush. Each flush seeks again, because section contents written
// in between move the file position.
bool flush_syms(final_state &st)
{
  if (st.symbuf_count == 0)
    return true;
  elf_internal_section_header &h = elf_tdata(st.out)->symtab_header;
  size_t bytes = size_t{st.symbuf_count} * ELF_SYM_SIZE;
  if (xof_seek(st.out, h.sh_offset + h.sh_size, SEEK_SET) != 0 ||
      xof_bwrite(st.symbuf.data(), bytes, st.out) != bytes)
    return false;
  h.sh_size += static_cast<uint32_t>(bytes);
  st.symbuf_count = 0;
  return true;
}

// Tells whether a symbol gets a name at all. A null or empty name, or a symbol from an excluded
// section, leaves st_name at 0, which is the empty string in an ELF string table.
bool named(const char *name, const xof_section *input_section)
{
  return name && *name && !(input_section && (input_section->flags & SEC_EXCLUDE));
}

// The symbol's index is the value of symcount before the call. Callers that need the index must
// read it first, as write_local and output_extsym do.
bool write_sym(final_state &st, elf_internal_symbol sym)
{
  // A full buffer is emptied before the new symbol is stored, not after, so the last batch stays
  // in memory until run's closing flush.
  if (st.symbuf_count == SYMBOL_BUFFER && !flush_syms(st))
    return false;
  uint8_t *word = nullptr;
  if (st.extended) {
    size_t at = size_t{st.symcount} * 4;
    // Doubles the table, or takes just enough if that is more. With 8000 bytes, symbol 2000 needs
    // bytes 8000 to 8003, so the table grows to 16000. The pointer to the word is taken afterwards
    // because growing can move the data.
    if (at + 4 > st.shndx.size())
      st.shndx.resize(2 * st.shndx.size() > at + 4 ? 2 * st.shndx.size() : at + 4);
    word = st.shndx.data() + at;
  }
  if (!elf_backend(st.out)->size_info->swap_symbol_out(
          st.out, &sym, st.symbuf.data() + size_t{st.symbuf_count} * ELF_SYM_SIZE, word))
    return false;
  ++st.symbuf_count;
  ++st.symcount;
  return true;
}

bool output_sym(final_state &st, const char *name, elf_internal_symbol sym,
                const xof_section *input_section)
{
  // Any st_name copied from an input refers to that input's string table and would be meaningless
  // in the output, so it is cleared before the new offset is set.
  sym.st_name = 0;
  if (named(name, input_section)) {
    int64_t at = _xof_string_table_add(st.strings, name, true, false);
    if (at < 0)
      return false;
    sym.st_name = static_cast<uint32_t>(at);
  }
  return write_sym(st, sym);
}

// A global's name goes into the string table once, its offset kept on the
// entry: only the locals' names written before it need looking up, so the
// table's slots hold the locals alone.
bool output_global_sym(final_state &st, xof_elf_link_hash_entry *e, elf_internal_symbol sym,
                       const xof_section *input_section)
{
  const char *name = e->root.root.string;
  sym.st_name = 0;
  if (named(name, input_section)) {
    uint32_t &kept = e->root.strtab_index;
    // Zero means no offset has been kept yet; it can't be a real name's offset because it belongs
    // to the empty string. A local's identical name is reused when there is one. Otherwise the
    // name is added without entering the lookup slots, and a failure leaves nothing kept.
    if (kept == 0) {
      int64_t at = _xof_string_table_find(st.strings, name);
      if (at < 0)
        at = _xof_string_table_add(st.strings, name, false, false);
      if (at < 0)
        return false;
      kept = static_cast<uint32_t>(at);
    }
    sym.st_name = kept;
  }
  return write_sym(st, sym);
}

// An input section counts as discarded when it was mapped to the absolute section without being
// absolute itself. Merged and just-symbols sections can be mapped that way too and still be in
// use, so they are excepted.
bool is_discarded(const xof_section *s)
{
  return s && !xof_is_abs_section(s) && s->output_section &&
         xof_is_abs_section(s->output_section) && s->sec_info_type != XOF_SEC_INFO_MERGE &&
         s->sec_info_type != XOF_SEC_INFO_JUST_SYMS;
}

// The reserved indexes lie in the middle of the range: 0xfeff is a real section, 0xfff1 (SHN_ABS)
// is not, and 0x10000, reached through an extended index table, is real again.
bool is_ordinary_index(uint32_t shndx)
{
  return shndx != SHN_UNDEF && (shndx < SHN_LORESERVE || shndx > SHN_HIRESERVE);
}

// Gives null for a reserved index it has no section for, so the result has to be tested before
// use.
xof_section *local_section(xof_file *in, uint32_t shndx)
{
  if (shndx == SHN_UNDEF)
    return &xof_und_section;
  if (shndx == SHN_ABS)
    return &xof_abs_section;
  if (shndx == SHN_COMMON)
    return &xof_com_section;
  if (is_ordinary_index(shndx))
    return xof_elf_section_from_index(in, shndx);
  return nullptr;
}

// Thread-local symbols are offsets in the thread-local block.
void tls_relative(final_state &st, uint8_t info, uint32_t *value)
{
  // Other symbol types keep their address. A thread-local symbol at 0x8010 in a block that starts
  // at 0x8000 becomes 0x10.
  if (elf_st_type(info) != STT_TLS)
    return;
  if (!st.tls_sec) {
    _xof_assert(SOURCE, __LINE__);
    return;
  }
  *value -= st.tls_sec->vma;
}

// Writes local symbol i of the current input.
bool write_local(final_state &st, uint32_t i, const char *name)
{
  // Needs sections[i] and its output section to be non-null. Both callers check this first: the
  // symbol loop in link_input_file and the late write in keep_relocs.
  xof_section *sec = st.sections[i];
  xof_section *osec = sec->output_section;
  int index = xof_elf_output_section_index(st.out, osec);
  if (index < 0)
    return false;
  elf_internal_symbol copy = st.local_syms[i];
  copy.st_shndx = static_cast<uint32_t>(index);
  // A relocatable output holds section offsets, a final one holds addresses. Value 0x10 in an
  // input section placed at 0x200 becomes 0x210, and in a final link with the output section at
  // 0x8000 it becomes 0x8210.
  copy.st_value += sec->output_offset;
  if (!st.relocatable) {
    copy.st_value += osec->vma;
    tls_relative(st, copy.st_info, &copy.st_value);
  }
  // Recorded before output_sym advances the count. keep_relocs reads it to point relocations at
  // this symbol and to avoid writing the symbol twice.
  st.indexes[i] = static_cast<int32_t>(st.symcount);
  return output_sym(st, name, copy, sec);
}

// The output section index of a relocation's local section symbol.
bool section_symbol_index(const xof_section *sec, uint32_t *index)
{
  // Absolute and discarded sections have no section symbol in the output, so the relocation falls
  // back to index 0, the undefined symbol.
  if (!sec || xof_is_abs_section(sec) || (sec->output_section && xof_is_abs_section(sec->output_section))) {
    *index = 0;
    return true;
  }
  if (!sec->owner || !sec->output_section) {
    xof_set_error(xof_error_bad_value);
    return false;
  }
  *index = static_cast<uint32_t>(sec->output_section->target_index);
  // target_index was set when run wrote the section symbols. Index 0 belongs to the null symbol,
  // so a section that has its symbol can't hold 0 here.
  XOF_ASSERT(SOURCE, *index != 0);
  return true;
}

bool output_relocs(final_state &st, xof_file *in, xof_section *s, elf_internal_reloc *relocs,
                   uint32_t count)
{
  // Appends to the output section's relocation buffer, with the section data's reloc_count as the
  // cursor. The buffer was sized from the counts run made before layout.
  xof_section *osec = s->output_section;
  xof_elf_section_data *oesd = elf_section_data(osec);
  elf_internal_section_header &oh = oesd->reloc_header;
  const elf_internal_section_header &ih = elf_section_data(s)->reloc_header;
  // Entries are placed by multiplying with one entry size and written by one swap routine, so an
  // input whose entry size differs from the output's can't share the table.
  if (oh.sh_entsize != ih.sh_entsize || oh.sh_entsize == 0) {
    _xof_report("%s: relocation size mismatch in %s section %s", xof_display_name(st.out),
                xof_display_name(in), s->name);
    xof_set_error(xof_error_wrong_member_format);
    return false;
  }
  uint64_t capacity = oh.sh_size / oh.sh_entsize;
  // The sum is taken in 64 bits so that it can't wrap, and it is checked before anything is
  // written: with room for 10 entries and 8 used, a batch of 3 is refused whole.
  if (uint64_t{oesd->reloc_count} + count > capacity) {
    xof_set_error(xof_error_bad_value);
    return false;
  }
  const xof_elf_size_info *si = elf_backend(st.out)->size_info;
  auto swap = oh.sh_entsize == si->sizeof_rela ? si->swap_rela_out : si->swap_rel_out;
  for (uint32_t i = 0; i < count; ++i)
    swap(st.out, &relocs[i], oh.contents + size_t{oesd->reloc_count + i} * oh.sh_entsize);
  oesd->reloc_count += count;
  return true;
}

// Turns an input section's relocations into output ones.
bool keep_relocs(final_state &st, xof_file *in, xof_section *s, elf_internal_reloc *relocs,
                 uint32_t locals)
{
  // Runs after the backend's relocate hook, on the same array. It rewrites offsets, symbol indexes
  // and some addends from the input's terms into the output's, so the array no longer describes
  // the input afterwards.
  xof_elf_file_data *d = elf_tdata(in);
  xof_section *osec = s->output_section;
  xof_elf_section_data *oesd = elf_section_data(osec);
  uint32_t externals = xof_elf_external_symbol_count(in);
  uint32_t strtab = d->symtab_header.sh_link;
  xof_vma base = s->output_offset + (st.relocatable ? 0 : osec->vma);
  // The output section's own reloc_count still holds the total reserved before layout, while the
  // one in its section data counts the entries filled so far.
  uint32_t capacity = osec->reloc_count;
  xof_vma last = base;
  // RELA addends against a section symbol are offsets into the input
  // section; where the backend says so they move with it into the output's.
  bool rela_normal = (elf_backend(st.out)->backend_flags & ELF_BACKEND_RELA_NORMAL) &&
                     elf_section_data(s)->reloc_header.sh_entsize == ELF_RELA_SIZE;
  for (uint32_t i = 0; i < s->reloc_count; ++i) {
    elf_internal_reloc &r = relocs[i];
    // The cursor isn't advanced until output_relocs has written the batch, so this is the slot
    // relocation i will land in, and reloc_hash_entries must use the same number.
    uint32_t slot = oesd->reloc_count + i;
    // These sections are edited, so an offset into the input no longer gives the place in the
    // output and has to be mapped first.
    if (s->sec_info_type == XOF_SEC_INFO_STABS || s->sec_info_type == XOF_SEC_INFO_EH_FRAME) {
      xof_vma mapped = xof_elf_section_offset(st.out, st.info, s, r.r_offset);
      if (mapped == static_cast<xof_vma>(-1) || mapped == static_cast<xof_vma>(-2)) {
        // The place it relocated is gone.
        r = {};
        // The entry stays as an empty one, since its slot has already been counted. It takes the
        // previous relocation's offset, or the section's start if it is the first, so that offsets
        // that were in order stay in order.
        r.r_offset = last;
        continue;
      }
      r.r_offset = mapped;
    }
    r.r_offset += base;
    last = r.r_offset;
    uint32_t index = elf_r_sym(r.r_info);
    uint32_t type = elf_r_type(r.r_info);
    if (index == 0)
      continue;
    uint32_t out_index = 0;
    // The hash array starts at the first non-local symbol: with 5 locals, index 7 is
    // symbol_hashes[2]. The bound check also catches indexes beyond the input's symbol table.
    if (index >= locals) {
      xof_link_hash_entry *h = index - locals < externals && d->symbol_hashes
                                   ? d->symbol_hashes[index - locals]
                                   : nullptr;
      if (!h) {
        // A local symbol among the globals has no entry to stand for it.
        elf_internal_symbol sym;
        const char *name = "";
        if (xof_elf_read_symbols(in, &d->symtab_header, 1, index, &sym, nullptr, nullptr))
          name = xof_elf_string_at(in, strtab, sym.st_name);
        _xof_report("%s: relocation against local symbol `%s' among the global symbols in "
                    "section `%s'",
                    xof_display_name(in), name ? name : "", s->name);
        xof_set_error(xof_error_bad_value);
        return false;
      }
      h = xof_elf_follow_checked(in, h);
      if (!h)
        return false;
      xof_elf_link_hash_entry *e = elf_entry(h);
      // Global indexes are handed out after all inputs are done, so a value of zero or more here
      // would mean a symbol was written too early.
      XOF_ASSERT(SOURCE, e->indx < 0);
      // Tells output_extsym that a kept relocation needs this symbol, so it is written even when
      // stripping would drop it. out_index stays 0 here and adjust_relocs fills it in later.
      e->indx = -2;
      if (slot < capacity && oesd->reloc_hash_entries)
        oesd->reloc_hash_entries[slot] = h;
    } else {
      const elf_internal_symbol &sym = st.local_syms[index];
      xof_section *sec = st.sections[index];
      // An input's section symbols are not copied to the output. The relocation is pointed at the
      // symbol of the output section that received the contents.
      if (elf_st_type(sym.st_info) == STT_SECTION) {
        if (!section_symbol_index(sec, &out_index)) {
          _xof_report("%s: relocation against a missing section in section `%s'",
                      xof_display_name(in), s->name);
          return false;
        }
        // Addend 0x10 against an input section placed at 0x200 becomes 0x210, because the symbol
        // now stands for the start of the whole output section. The sum is unsigned so that it
        // wraps instead of overflowing a signed value.
        if (rela_normal && sec)
          r.r_addend = static_cast<int32_t>(static_cast<uint32_t>(r.r_addend) +
                                            static_cast<uint32_t>(sec->output_offset));
      } else {
        // The local was left out by the strip or discard rules, but a kept relocation needs it, so
        // it is written now. That is still early enough, since no global has been written yet. At
        // strip 3 locals may not be written, so the link fails instead.
        if (st.indexes[index] == -1) {
          if (st.info->strip == 3) {
            xof_set_error(xof_error_invalid_operation);
            return false;
          }
          if (!sec || !sec->output_section) {
            xof_set_error(xof_error_bad_value);
            return false;
          }
          const char *name = xof_elf_string_at(in, strtab, sym.st_name);
          if (!name || !write_local(st, index, name))
            return false;
        }
        out_index = static_cast<uint32_t>(st.indexes[index]);
      }
    }
    // The symbol index takes the upper 24 bits and the type the low 8: index 5 with type 2 gives
    // 0x502.
    r.r_info = out_index << 8 | type;
  }
  // The backend's hook takes over the writing, so output_relocs and its capacity check are
  // bypassed.
  if (st.emit_hook) {
    auto hook = reinterpret_cast<xof_elf_emit_relocs_hook>(elf_backend(st.out)->emit_relocs);
    return hook(st.out, s, &elf_section_data(s)->reloc_header, relocs);
  }
  return output_relocs(st, in, s, relocs, s->reloc_count);
}

bool link_input_file(final_state &st, xof_file *in)
{
  // Handles one input whole: its locals first, then each section it contributes. The order matters
  // because the relocate hook and keep_relocs both use the symbol and section arrays filled by the
  // first loop.
  xof_elf_file_data *d = elf_tdata(in);
  xof_link_info *info = st.info;
  const elf_internal_section_header &symtab = d->symtab_header;
  // A symbol table with an unexpected entry size counts as empty, and an sh_info beyond the table
  // is cut back to its length, so later loops stay within the symbols that exist.
  uint32_t total = symtab.sh_entsize == ELF_SYM_SIZE ? symtab.sh_size / ELF_SYM_SIZE : 0;
  uint32_t locals = symtab.sh_info < total ? symtab.sh_info : total;
  uint32_t strtab = symtab.sh_link;
  if (!xof_elf_symtab_in_file(in))
    return false;
  if (locals > st.local_syms.size()) {
    st.local_syms.resize(locals);
    st.indexes.resize(locals);
    st.sections.resize(locals);
  }
  if (locals && !xof_elf_read_symbols(in, &d->symtab_header, locals, 0, st.local_syms.data(),
                                      nullptr, nullptr))
    return false;

  for (uint32_t i = 0; i < locals; ++i) {
    st.indexes[i] = -1;
    const elf_internal_symbol &sym = st.local_syms[i];
    xof_section *sec = local_section(in, sym.st_shndx);
    // Merging can move a string or constant, so the value is recomputed for its merged place. The
    // call may also change sec, which is why sections[i] is stored only afterwards.
    if (sec && sec->sec_info_type == XOF_SEC_INFO_MERGE && elf_st_type(sym.st_info) != STT_SECTION)
      st.local_syms[i].st_value = xof_elf_rel_local_sym(st.out, &sym, &sec, 0);
    st.sections[i] = sec;
    // The null symbol and the section symbols were already written by run, one per output section.
    // Their entries in sections are still needed for relocations.
    if (i == 0 || elf_st_type(sym.st_info) == STT_SECTION)
      continue;
    // Skipped symbols keep index -1. Apart from strip 3, keep_relocs can still write one later if
    // a relocation needs it.
    if (info->strip == 3 || info->discard == 3)
      continue;
    // Symbols of sections that go nowhere are not written.
    if (!sec || !sec->output_section)
      continue;
    // linker_mark was set in run for sections that some link order places. A section with contents
    // but no mark isn't in the output. One without contents passes that test unmarked, and an
    // excluded section still counts in a relocatable link.
    if (is_ordinary_index(sym.st_shndx) &&
        ((!sec->linker_mark && (sec->flags & SEC_HAS_CONTENTS)) ||
         ((sec->flags & SEC_EXCLUDE) && !st.relocatable)))
      continue;
    const char *name = xof_elf_string_at(in, strtab, sym.st_name);
    if (!name) {
      xof_set_error(xof_error_bad_value);
      return false;
    }
    // At strip 2 only names listed in keep_hash stay, and with no such table every local is
    // dropped.
    if (info->strip == 2 &&
        !(info->keep_hash && xof_hash_lookup(info->keep_hash, name, false, false)))
      continue;
    // Compiler-style local labels are dropped at discard 2. At discard 0 they are dropped only in
    // mergeable sections of a final link, and with other settings they stay.
    if (in->target->is_local_label_name && in->target->is_local_label_name(in, name) &&
        (info->discard == 2 ||
         (info->discard == 0 && (sec->flags & SEC_MERGE) && !st.relocatable)))
      continue;
    if (!write_local(st, i, name))
      return false;
  }

  auto relocate =
      reinterpret_cast<xof_elf_relocate_section_hook>(elf_backend(in)->relocate_section);
  for (xof_section *s = in->sections; s; s = s->next) {
    // An empty section is still visited if it has relocations. Sections without contents have no
    // bytes to copy.
    if (!s->linker_mark || !(s->flags & SEC_HAS_CONTENTS) ||
        (s->raw_size == 0 && !(s->flags & SEC_RELOC)) || (s->flags & SEC_LINKER_CREATED))
      continue;
    // Contents already held in memory are used directly, and relocation then patches that copy.
    // Otherwise they are read into the buffer shared by all sections.
    uint8_t *contents = elf_section_data(s) ? elf_section_data(s)->header.contents : nullptr;
    if (!contents) {
      long file_size = xof_get_size(in);
      // Checked before the buffer is sized, so a damaged header can't ask for a huge allocation:
      // 0x100 bytes at position 0xf80 need a file of at least 0x1080 bytes.
      if (s->raw_size && (file_size < 0 || s->filepos < 0 ||
                          uint64_t(s->filepos) + s->raw_size > uint64_t(file_size))) {
        _xof_report("%s: section `%s' lies beyond the end of the file", xof_display_name(in),
                    s->name);
        xof_set_error(xof_error_file_truncated);
        return false;
      }
      if (st.contents.size() < s->raw_size)
        st.contents.resize(s->raw_size);
      contents = st.contents.data();
      if (s->raw_size && !xof_get_section_contents(in, s, contents, 0, s->raw_size))
        return false;
    }
    if ((s->flags & SEC_RELOC) && s->reloc_count) {
      xof_elf_section_data *esd = elf_section_data(s);
      if (!esd->cached_relocs && !xof_elf_relocs_in_file(in, s))
        return false;
      // A section can have two relocation tables, and the raw buffer must hold both.
      size_t ext = size_t{esd->reloc_header.sh_size} +
                   (esd->reloc_header2 ? esd->reloc_header2->sh_size : 0);
      if (st.ext_relocs.size() < ext)
        st.ext_relocs.resize(ext);
      if (st.int_relocs.size() < s->reloc_count)
        st.int_relocs.resize(s->reloc_count);
      elf_internal_reloc *relocs = xof_elf_link_load_relocs(in, s, st.ext_relocs.data(),
                                                            st.int_relocs.data(), false);
      if (!relocs)
        return false;
      if (relocs != st.int_relocs.data()) {
        // A cached array: work on a copy, so the cache keeps the input's view.
        std::memcpy(st.int_relocs.data(), relocs, sizeof(elf_internal_reloc) * s->reloc_count);
        relocs = st.int_relocs.data();
      }
      // Relocations against symbols of discarded sections.
      uint32_t externals = xof_elf_external_symbol_count(in);
      bool check = !xof_elf_ignore_discarded_relocs(s);
      for (uint32_t i = 0; check && i < s->reloc_count; ++i) {
        elf_internal_reloc &r = relocs[i];
        uint32_t index = elf_r_sym(r.r_info);
        if (index >= locals) {
          xof_link_hash_entry *h = index - locals < externals && d->symbol_hashes
                                       ? d->symbol_hashes[index - locals]
                                       : nullptr;
          if (h)
            h = _xof_link_hash_follow(h);
          if (h && (h->type == lh_defined || h->type == lh_weak_defined) &&
              is_discarded(h->u.def.section)) {
            // A debugging section may refer to a dropped duplicate. If the kept copy has the same
            // size, the hash entry itself is redirected to it, which later references also see. If
            // not, the relocation is cleared. Elsewhere the reference is reported and the loop
            // goes on.
            if (s->flags & SEC_DEBUGGING) {
              xof_section *kept = h->u.def.section->kept_section;
              if (kept && kept->raw_size == h->u.def.section->raw_size)
                h->u.def.section = kept;
              else
                r = {};
            } else {
              info->callbacks->coded_error(1, "%T: discarded in section `%s' from %s\n",
                                           h->root.string, h->root.string,
                                           h->u.def.section->name,
                                           xof_display_name(h->u.def.section->owner));
            }
          }
        } else if (index != 0 && is_discarded(st.sections[index])) {
          xof_section *dsec = st.sections[index];
          // Same choice for a local symbol, but the redirect changes only this input's sections
          // array. Without a kept copy of equal size the type survives while symbol and addend
          // become 0, so the relocate hook sees a reference to nothing.
          if ((s->flags & SEC_DEBUGGING) || (dsec->flags & SEC_LINK_ONCE)) {
            if ((s->flags & SEC_DEBUGGING) && dsec->kept_section &&
                dsec->kept_section->raw_size == dsec->raw_size) {
              st.sections[index] = dsec->kept_section;
            } else {
              r.r_info = elf_r_type(r.r_info);
              r.r_addend = 0;
            }
          } else {
            static unsigned local_reports = 0;
            char text[64];
            std::snprintf(text, sizeof text, "local symbol %u", ++local_reports);
            info->callbacks->coded_error(1, "%T: discarded in section `%s' from %s\n", text,
                                         text, dsec->name, xof_display_name(in));
          }
        }
      }
      // The hook is needed only once a section with relocations turns up, so an input without any
      // links even when the backend has no hook.
      if (!relocate) {
        xof_set_error(xof_error_invalid_operation);
        return false;
      }
      if (!relocate(st.out, info, in, s, contents, relocs, st.local_syms.data(),
                    st.sections.data()))
        return false;
      // Must follow the relocate hook, which looks symbols up by the input's indexes; keep_relocs
      // overwrites those. Sections sent to the absolute section have nowhere to keep relocations.
      if (st.emit_relocs && s->output_section && !xof_is_abs_section(s->output_section) &&
          !keep_relocs(st, in, s, relocs, locals))
        return false;
    }
    bool written = false;
    if (!xof_elf_write_special_section(st.out, info, s, contents, &written))
      return false;
    if (written)
      continue;
    if (!(s->flags & SEC_EXCLUDE) && s->output_section &&
        !xof_is_abs_section(s->output_section)) {
      // The cooked size can exceed the bytes read. With 10 raw and 16 cooked, bytes 10 to 15 are
      // zeroed, because the shared buffer may still hold an earlier section's data. The pointer is
      // taken again after the resize, which can move the buffer.
      uint32_t size = s->cooked_size ? s->cooked_size : s->raw_size;
      if (size > s->raw_size && contents == st.contents.data()) {
        if (st.contents.size() < size)
          st.contents.resize(size);
        contents = st.contents.data();
        std::memset(contents + s->raw_size, 0, size - s->raw_size);
      }
      if (size && !xof_set_section_contents(st.out, s->output_section, contents,
                                            s->output_offset, size))
        return false;
    }
  }
  return true;
}

// Passed through the hash walk. local_pass picks the entries forced local; the second walk takes
// the rest.
struct extsym_data {
  final_state *st;
  bool local_pass;
};

const char *visibility_name(uint32_t vis)
{
  // Value 2 falls through to "hidden". The caller passes nonzero visibility only, so default
  // visibility doesn't reach this.
  return vis == 3 ? "protected" : vis == 1 ? "internal" : "hidden";
}

bool output_extsym(xof_link_hash_entry *h0, void *p)
{
  // Visits one hash entry per call. Returning true moves on to the next entry even when nothing
  // was written; returning false stops the walk, and st.failed is set first.
  auto *data = static_cast<extsym_data *>(p);
  final_state &st = *data->st;
  xof_link_info *info = st.info;
  xof_link_hash_entry *h = h0;
  if (h->type == lh_warning || h->type == lh_indirect) {
    xof_link_hash_entry *real = xof_elf_follow_checked(st.out, h);
    if (!real) {
      st.failed = true;
      return false;
    }
    // An alias's name is written by the entry it stands for.
    if (h->type == lh_indirect)
      return true;
    h = real;
  }
  if (h->type == lh_new)
    return true;
  xof_elf_link_hash_entry *e = elf_entry(h);
  bool forced = (e->flags & ELF_LINK_FORCED_LOCAL) != 0;
  // Each entry is written in one pass only. The two walks give forced locals lower indexes than
  // all other globals.
  if (forced != data->local_pass)
    return true;
  bool shared_only = false;
  // Comes before the strip decision, so a symbol that would be left out of the table can still
  // fail the link here.
  if (!xof_elf_link_check_shared_reference(st.out, info, e, &shared_only)) {
    st.failed = true;
    return false;
  }

  bool strip = false;
  // An entry marked -2 is wanted by a kept relocation and escapes all the strip rules.
  if (e->indx != -2) {
    if (shared_only || info->strip == 3 ||
        (info->strip == 2 &&
         !(info->keep_hash && xof_hash_lookup(info->keep_hash, h->root.string, false, false))))
      strip = true;
    else if ((info->flags & XOF_LINK_STRIP_DISCARDED) &&
             (h->type == lh_defined || h->type == lh_weak_defined) &&
             is_discarded(h->u.def.section))
      strip = true;
  }
  // A stripped dynamic symbol still goes into .dynsym.
  if (strip && !(st.dynamic && e->dynindx != -1) && !forced)
    return true;

  elf_internal_symbol sym{};
  sym.st_size = e->size;
  sym.st_other = e->other;
  // Being forced local wins over weakness, so a weak symbol that was forced local is written as
  // local.
  uint32_t bind = forced ? STB_LOCAL
                  : (h->type == lh_weak_defined || h->type == lh_weak_undefined) ? STB_WEAK
                                                                                 : STB_GLOBAL;
  xof_section *input_section = nullptr;
  switch (h->type) {
  case lh_undefined:
  case lh_weak_undefined:
    sym.st_shndx = SHN_UNDEF;
    input_section = &xof_und_section;
    break;
  case lh_defined:
  case lh_weak_defined: {
    input_section = h->u.def.section;
    xof_section *osec = input_section ? input_section->output_section : nullptr;
    // A definition whose section has no place in this output is written as undefined. Otherwise
    // the value is built as in write_local: an offset for a relocatable link, an address for a
    // final one.
    if (osec) {
      int index = xof_elf_output_section_index(st.out, osec);
      if (index < 0) {
        _xof_report("%s: could not find output section %s for input section %s",
                    xof_display_name(st.out), osec->name, input_section->name);
        st.failed = true;
        return false;
      }
      sym.st_shndx = static_cast<uint32_t>(index);
      sym.st_value = h->u.def.value + input_section->output_offset;
      if (!st.relocatable) {
        sym.st_value += osec->vma;
        if (e->type == STT_TLS && !st.tls_sec)
          _xof_assert(SOURCE, __LINE__);
        else if (e->type == STT_TLS)
          sym.st_value -= st.tls_sec->vma;
      }
    } else {
      sym.st_shndx = SHN_UNDEF;
    }
    break;
  }
  case lh_common:
    input_section = h->u.c.p ? h->u.c.p->section : nullptr;
    sym.st_shndx = SHN_COMMON;
    // ELF keeps a common symbol's alignment in its value, so a power of 3 gives 8. Missing data or
    // a power too large to shift falls back to 1.
    sym.st_value = h->u.c.p && h->u.c.p->alignment_power < 32 ? 1u << h->u.c.p->alignment_power
                                                              : 1;
    break;
  default:
    _xof_abort(SOURCE, __LINE__, "elf_link_output_extsym");
  }
  // For a symbol the output leaves undefined, binding follows how regular objects refer to it. One
  // non-weak reference makes it global, and if all are weak it becomes weak, whatever the hash
  // entry's type suggested.
  if (sym.st_shndx == SHN_UNDEF && (e->flags & ELF_LINK_HASH_REF_REGULAR) &&
      (bind == STB_GLOBAL || bind == STB_WEAK))
    bind = (e->flags & ELF_LINK_HASH_REF_REGULAR_NONWEAK) ? STB_GLOBAL : STB_WEAK;
  // Binding goes in the high four bits and type in the low four: a global (1) function (2) gives
  // 0x12.
  sym.st_info = static_cast<uint8_t>(bind << 4 | (e->type & 0xf));

  // Hidden, internal and protected symbols must be defined within the output itself, so leaving a
  // strong one undefined in a final link is an error. Weak ones may stay undefined.
  if (!st.relocatable && bind != STB_WEAK && (e->other & 3) != 0 && h->type == lh_undefined &&
      !(e->flags & ELF_LINK_HASH_DEF_REGULAR)) {
    _xof_report("%s: %s symbol `%s' isn't defined", xof_display_name(st.out),
                visibility_name(e->other & 3), h->root.string);
    xof_set_error(xof_error_bad_value);
    st.failed = true;
    return false;
  }
  if (st.dynamic && e->dynindx != -1) {
    auto finish = reinterpret_cast<xof_elf_finish_dynamic_symbol_hook>(
        elf_backend(st.out)->finish_dynamic_symbol);
    // The backend's hook gets sym by pointer and runs first, so what it changes reaches both the
    // dynamic symbol and the ordinary one written below.
    if ((finish && !finish(st.out, info, e, &sym)) ||
        !xof_elf_link_output_dynsym(st.out, info, e, &sym)) {
      st.failed = true;
      return false;
    }
  }
  if (strip || (input_section && (input_section->flags & SEC_EXCLUDE)))
    return true;
  // Replaces the negative marker with the real index, taken before the write advances the count.
  // adjust_relocs depends on this value.
  e->indx = static_cast<int32_t>(st.symcount);
  if (!output_global_sym(st, e, sym, input_section)) {
    st.failed = true;
    return false;
  }
  return true;
}

bool reloc_link_order(final_state &st, xof_section *osec, xof_link_order *o)
{
  // Writes a relocation that the link order itself asks for, not one from an input. It shares the
  // output section's buffer and cursor with output_relocs, so the order of the link orders decides
  // its slot.
  xof_link_order_reloc *p = o->u.reloc.p;
  const xof_reloc_howto *howto = p ? st.out->target->reloc_type_lookup(st.out, p->reloc) : nullptr;
  if (!howto) {
    xof_set_error(xof_error_bad_value);
    return false;
  }
  xof_elf_section_data *oesd = elf_section_data(osec);
  uint32_t slot = oesd->reloc_count;
  // The slot must be one that run reserved, and an entry size of zero would mean no relocation
  // table was set up for this section.
  if (slot >= osec->reloc_count || oesd->reloc_header.sh_entsize == 0) {
    xof_set_error(xof_error_bad_value);
    return false;
  }
  int32_t addend = p->addend;
  uint32_t index = 0;
  if (o->type == lo_section_reloc) {
    index = p->u.section ? static_cast<uint32_t>(p->u.section->target_index) : 0;
    XOF_ASSERT(SOURCE, index != 0);
  } else {
    xof_link_hash_entry *h =
        xof_link_hash_lookup_wrapped(st.out, st.info, p->u.name, false, false, true);
    if (!h) {
      if (!st.info->callbacks->reloc_to_unoutput_symbol(st.info, p->u.name, nullptr, nullptr, 0))
        return false;
    } else if ((h->type == lh_defined || h->type == lh_weak_defined) && h->u.def.section &&
               h->u.def.section->output_section) {
      xof_section *hs = h->u.def.section;
      index = static_cast<uint32_t>(hs->output_section->target_index);
      addend = static_cast<int32_t>(static_cast<uint32_t>(addend) + hs->output_section->vma +
                                    hs->output_offset);
    } else {
      // The symbol will be written later, so it is marked as needed and parked for adjust_relocs,
      // as keep_relocs does.
      elf_entry(h)->indx = -2;
      if (oesd->reloc_hash_entries)
        oesd->reloc_hash_entries[slot] = h;
    }
  }
  // For these types the addend lives in the section's bytes, so it has to be stored there too. A
  // zero addend needs no write.
  if (howto->partial_inplace && addend != 0 &&
      !xof_elf_link_order_partial_field(st.out, st.info, osec, o, howto, addend))
    return false;
  elf_internal_reloc r{};
  r.r_offset = o->offset + (st.relocatable ? 0 : osec->vma);
  r.r_info = index << 8 | howto->type;
  r.r_addend = addend;
  const xof_elf_size_info *si = elf_backend(st.out)->size_info;
  elf_internal_section_header &oh = oesd->reloc_header;
  if (oh.sh_type == SHT_REL)
    si->swap_rel_out(st.out, &r, oh.contents + size_t{slot} * oh.sh_entsize);
  else
    si->swap_rela_out(st.out, &r, oh.contents + size_t{slot} * oh.sh_entsize);
  ++oesd->reloc_count;
  return true;
}

// Puts the final symbol indexes of global symbols into kept relocations.
void adjust_relocs(xof_file *out, xof_section *osec)
{
  // Must run after the last global has been written. Only slots with a parked hash entry are
  // touched; the others already hold their final index.
  xof_elf_section_data *oesd = elf_section_data(osec);
  elf_internal_section_header &oh = oesd->reloc_header;
  if (!oesd->reloc_hash_entries || oh.sh_entsize == 0)
    return;
  const xof_elf_size_info *si = elf_backend(out)->size_info;
  bool rela = oh.sh_entsize == si->sizeof_rela;
  for (uint32_t i = 0; i < oesd->reloc_count; ++i) {
    xof_link_hash_entry *h = oesd->reloc_hash_entries[i];
    if (!h)
      continue;
    int32_t indx = elf_entry(h)->indx;
    XOF_ASSERT(SOURCE, indx >= 0);
    if (indx < 0)
      continue;
    uint8_t *at = oh.contents + size_t{i} * oh.sh_entsize;
    // The entry is decoded, given its index and encoded again in place, so its type, offset and
    // addend are kept.
    elf_internal_reloc r;
    (rela ? si->swap_rela_in : si->swap_rel_in)(out, at, &r);
    r.r_info = static_cast<uint32_t>(indx) << 8 | elf_r_type(r.r_info);
    (rela ? si->swap_rela_out : si->swap_rel_out)(out, &r, at);
  }
}

void free_state(final_state &st)
{
  // Called after success and failure alike. The table is null if run failed before creating it.
  if (st.strings)
    _xof_string_table_free(st.strings);
  st.strings = nullptr;
  for (xof_section *o = st.out->sections; o; o = o->next) {
    // Relocations are written here or not at all: after a failure the
    // generic writer must not try them either.
    o->reloc_count = 0;
    xof_elf_section_data *oesd = elf_section_data(o);
    if (oesd && oesd->reloc_hash_entries) {
      std::free(oesd->reloc_hash_entries);
      oesd->reloc_hash_entries = nullptr;
    }
  }
}

bool is_elf_input(const xof_file *f, const xof_file *out)
{
  // Inputs that fail this test go through the generic link order code instead of link_input_file.
  return f && xof_is_elf_file(f) && f->target->flavour == out->target->flavour;
}

bool run(final_state &st)
{
  xof_file *out = st.out;
  xof_link_info *info = st.info;
  xof_elf_file_data *d = elf_tdata(out);

  // Names to look up: every input's local symbols (globals keep their own
  // offsets), so the table's slots match.  A table that fills up grows.
  uint64_t expected = 0;
  for (xof_file *f = info->input_files; f; f = f->link_next)
    if (is_elf_input(f, out)) {
      const elf_internal_section_header &symtab = elf_tdata(f)->symtab_header;
      uint64_t total = symtab.sh_size / ELF_SYM_SIZE;
      // Summed in 64 bits and capped below, so many large inputs can't wrap the size hint. sh_info
      // is cut to the real symbol count for the same reason as in link_input_file.
      expected += symtab.sh_info < total ? symtab.sh_info : total;
    }
  st.strings = xof_elf_string_table_init(
      static_cast<uint32_t>(expected < UINT32_MAX ? expected : UINT32_MAX));
  if (!st.strings)
    return false;

  xof_elf_link_hash_table *t = xof_elf_hash_table(info);
  auto count_hook = reinterpret_cast<xof_elf_count_relocs_hook>(elf_backend(out)->count_relocs);
  if (st.dynamic && (!t->dynobj || !xof_elf_dynobj_section(t->dynobj, ".dynsym") ||
                     !xof_elf_dynobj_section(t->dynobj, ".hash")))
    _xof_assert(SOURCE, __LINE__);

  // Count what each output section receives.
  for (xof_section *o = out->sections; o; o = o->next) {
    // These totals are needed before layout, and they later set the size of the relocation
    // buffers. Too low a count makes output_relocs or reloc_link_order fail.
    uint32_t count = 0;
    for (xof_link_order *l = o->link_order_head; l; l = l->next) {
      if (l->type == lo_section_reloc || l->type == lo_symbol_reloc) {
        ++count;
      } else if (l->type == lo_indirect && l->u.indirect.section) {
        xof_section *isec = l->u.indirect.section;
        // Marks the section as placed. link_input_file skips the contents of sections without this
        // mark.
        isec->linker_mark = 1;
        if (st.emit_relocs && is_elf_input(isec->owner, out) && isec->reloc_count) {
          // The count comes from the input's headers: they must be sound.
          if (!elf_section_data(isec)->cached_relocs &&
              !xof_elf_relocs_in_file(isec->owner, isec))
            return false;
          // Without the emit hook every input relocation is kept. With it the backend's count hook
          // says how many are, and if there is no count hook none are reserved here.
          if (!st.emit_hook) {
            count += isec->reloc_count;
          } else if (count_hook) {
            xof_section *cached = isec;
            elf_internal_reloc *relocs = xof_elf_link_load_relocs(
                isec->owner, isec, nullptr, nullptr, (info->flags & XOF_LINK_KEEP_MEMORY) != 0);
            if (!relocs)
              return false;
            count += count_hook(isec, relocs);
            // A cached array still belongs to the section, so only a freshly loaded one is freed.
            if (relocs != elf_section_data(cached)->cached_relocs)
              std::free(relocs);
          }
        }
      }
    }
    o->reloc_count = count;
    if (xof_elf_section_data *oesd = elf_section_data(o)) {
      oesd->reloc_count = count;
      oesd->reloc_count2 = 0;
    }
    if (count)
      o->flags |= SEC_RELOC;
    else
      o->flags &= ~SEC_RELOC;
    // Sections that aren't loaded start at address 0 unless the user placed them, so symbols in
    // them come out as plain offsets.
    if (!(o->flags & SEC_ALLOC) && !o->user_set_vma)
      o->vma = 0;
  }

  // Moves global symbols of merged sections to their merged places, and has to happen before
  // output_extsym reads their values.
  if (!st.relocatable)
    if (xof_elf_link_hash_table *et = xof_elf_hash_table(info); et && et->merge_info)
      xof_link_hash_for_each(info->hash, xof_elf_link_sec_merge_syms, out);

  // Kept relocations refer to symbols by index, so they need a symbol table even at strip 3.
  bool with_symtab = info->strip != 3 || st.emit_relocs;
  if (out->output_has_begun) {
    _xof_assert(SOURCE, __LINE__);
    xof_set_error(xof_error_invalid_operation);
    return false;
  }
  out->symcount = with_symtab ? 1 : 0;
  if (!xof_elf_compute_section_file_positions(out, info))
    return false;
  // Numbering names the extended section-index table when the symbols'
  // sections may not fit their 16-bit field.  It starts with room for the
  // section symbols and doubles as symbols come (counts in an input's
  // headers are not trusted with a size).
  st.extended = with_symtab && d->symtab_shndx_header.sh_name != 0;
  if (st.extended)
    st.shndx.assign((size_t{d->section_count} + 1000) * 4, 0);

  for (xof_section *o = out->sections; o; o = o->next) {
    if (!(o->flags & SEC_RELOC))
      continue;
    xof_elf_section_data *oesd = elf_section_data(o);
    elf_internal_section_header &oh = oesd->reloc_header;
    oh.sh_size = oh.sh_entsize * oesd->reloc_count;
    oh.contents = static_cast<uint8_t *>(xof_zalloc(out, oh.sh_size ? oh.sh_size : 1));
    oesd->reloc_hash_entries = static_cast<xof_link_hash_entry **>(
        xof_zmalloc(sizeof(xof_link_hash_entry *) * o->reloc_count));
    if (!oh.contents || !oesd->reloc_hash_entries)
      return false;
    // The cursor goes back to zero and now counts filled entries. The section's own reloc_count
    // keeps the reserved total as the limit.
    oesd->reloc_count = 0;
  }
  xof_elf_assign_reloc_positions(out);

  st.symbuf.resize(size_t{SYMBOL_BUFFER} * ELF_SYM_SIZE);
  if (with_symtab) {
    elf_internal_section_header &sh = d->symtab_header;
    sh.sh_type = SHT_SYMTAB;
    sh.sh_entsize = ELF_SYM_SIZE;
    sh.sh_addralign = 4;
    sh.sh_size = 0;
    // Rounds up to a multiple of 4, so 0x1235 becomes 0x1238. The table's final size isn't known
    // yet, so next_file_position is moved past it only after the last symbol has been flushed.
    sh.sh_offset = (d->next_file_position + 3) & ~int64_t{3};
    d->next_file_position = sh.sh_offset;

    // ELF reserves symbol 0 as the null symbol. It must be written first, and the code relies on
    // index 0 meaning no symbol.
    if (!output_sym(st, nullptr, elf_internal_symbol{}, nullptr))
      return false;
    for (uint32_t i = 1; i < d->section_count; i = xof_elf_next_index(i)) {
      elf_internal_section_header *h = d->section_headers[i];
      xof_section *sec = h ? h->owning_section : nullptr;
      elf_internal_symbol sym{};
      sym.st_info = STT_SECTION;
      sym.st_shndx = i;
      sym.st_value = st.relocatable || !sec ? 0 : sec->vma;
      // Relocations against this section find its symbol through target_index, so this loop must
      // finish before any input is processed. Headers without a section still get a symbol, with
      // value 0.
      if (sec)
        sec->target_index = static_cast<int>(st.symcount);
      if (!output_sym(st, nullptr, sym, nullptr))
        return false;
    }
  }

  st.tls_sec = t->tls_sec;
  if (st.tls_sec)
    t->tls_size = xof_elf_link_tls_size(st.tls_sec);

  // On inputs this flag is used to mean already linked. It is cleared here so that each input is
  // processed once below.
  for (xof_file *f = info->input_files; f; f = f->link_next)
    f->output_has_begun = false;
  for (xof_section *o = out->sections; o; o = o->next) {
    for (xof_link_order *l = o->link_order_head; l; l = l->next) {
      bool ok = true;
      if (l->type == lo_indirect && l->u.indirect.section &&
          is_elf_input(l->u.indirect.section->owner, out)) {
        xof_file *in = l->u.indirect.section->owner;
        // The first link order that names an input handles all of its sections, including those
        // placed in other output sections. Later orders for the same input find the flag set and
        // do nothing.
        if (!in->output_has_begun) {
          ok = link_input_file(st, in);
          in->output_has_begun = true;
        }
      } else if (l->type == lo_section_reloc || l->type == lo_symbol_reloc) {
        ok = reloc_link_order(st, o, l);
      } else {
        ok = _xof_default_link_order(out, info, o, l);
      }
      if (!ok)
        return false;
    }
  }

  // Without forced locals the local pass writes nothing, and a looping alias
  // it would stop at stops the global pass just the same.
  extsym_data local{&st, true};
  if (st.dynamic || info->hash->forced_locals_made)
    xof_link_hash_for_each(info->hash, output_extsym, &local);
  if (st.failed)
    return false;
  // ELF wants sh_info to be the index of the first non-local symbol. With the null symbol, 10
  // section symbols and 20 locals, that is 31.
  d->symtab_header.sh_info = st.symcount;
  if (st.dynamic && !xof_elf_link_output_local_dynsyms(out, info))
    return false;
  extsym_data global{&st, false};
  xof_link_hash_for_each(info->hash, output_extsym, &global);
  if (st.failed || !flush_syms(st))
    return false;

  if (with_symtab) {
    elf_internal_section_header &sh = d->symtab_header;
    // The symbol table is complete now, so the tables that follow it can be placed.
    d->next_file_position = sh.sh_offset + sh.sh_size;
    if (st.extended) {
      elf_internal_section_header &x = d->symtab_shndx_header;
      x.sh_type = SHT_SYMTAB_SHNDX;
      x.sh_entsize = 4;
      x.sh_addralign = 4;
      // One 4-byte word per symbol, in the same order as the symbol table. The vector may be
      // larger because it doubles, so only this much is written.
      x.sh_size = st.symcount * 4;
      x.sh_offset = (d->next_file_position + 3) & ~int64_t{3};
      d->next_file_position = x.sh_offset + x.sh_size;
      if (xof_seek(out, x.sh_offset, SEEK_SET) != 0 ||
          xof_bwrite(st.shndx.data(), x.sh_size, out) != x.sh_size)
        return false;
    }
    // Comes last of the three because writing symbols adds names, and the size is settled only
    // when the last symbol is out.
    elf_internal_section_header &str = d->strtab_header;
    str.sh_type = SHT_STRTAB;
    str.sh_flags = 0;
    str.sh_addr = 0;
    str.sh_entsize = 0;
    str.sh_link = 0;
    str.sh_info = 0;
    str.sh_addralign = 1;
    str.sh_size = _xof_string_table_size(st.strings);
    str.sh_offset = d->next_file_position;
    d->next_file_position += str.sh_size;
    if (xof_seek(out, str.sh_offset, SEEK_SET) != 0 || !_xof_string_table_emit(out, st.strings))
      return false;
  }

  if (!xof_elf_finish_special_sections(out, info))
    return false;

  for (xof_section *o = out->sections; o; o = o->next) {
    if (!(o->flags & SEC_RELOC))
      continue;
    // The parked entries can be resolved now that every global has either its index or no output
    // symbol.
    adjust_relocs(out, o);
    o->reloc_count = 0;
  }

  if (st.dynamic) {
    uint32_t relative = 0;
    xof_section *sorted = nullptr;
    // Sorting comes before the dynamic entries are finished, since its count and the sorted
    // section are passed on to them.
    if ((info->flags & XOF_LINK_SORT_DYNAMIC_RELOCS) && t->dynobj)
      relative = xof_elf_sort_dynamic_relocs(out, info, &sorted);
    if (!xof_elf_finish_dynamic_entries(out, info, relative, sorted))
      return false;
  }
  // Follows the previous step so that the finished entries are what gets written. It depends on
  // dynobj alone, so it can also run when st.dynamic is false.
  if (t->dynobj && !xof_elf_write_dynamic_sections(out, info))
    return false;

  if (st.relocatable) {
    bool failed = false;
    // The walk has no result of its own, so the callback reports failure through the flag.
    xof_map_over_sections(out, xof_elf_set_group_contents, &failed);
    if (failed)
      return false;
  }
  return true;
}

}  // namespace

bool xof_elf_final_link(xof_file *output, xof_link_info *info)
{
  if (!xof_elf_hash_table(info) || !xof_is_elf_file(output)) {
    xof_set_error(xof_error_invalid_operation);
    return false;
  }
  final_state st;
  st.info = info;
  st.out = output;
  st.relocatable = xof_link_relocatable(info);
  bool asked = st.relocatable || (info->flags & XOF_LINK_EMIT_RELOCATIONS) != 0;
  // The backend's hook is used only when the link wasn't asked to keep relocations. When it was,
  // they go through output_relocs instead.
  st.emit_hook = !asked && elf_backend(output)->emit_relocs != nullptr;
  st.emit_relocs = asked || st.emit_hook;
  st.dynamic = xof_elf_hash_table(info)->dynamic_sections_created;
  if (info->flags & XOF_LINK_SHARED)
    xof_set_file_flags(output, output->flags | DYNAMIC);
  bool ok = run(st);
  // Runs whatever run returned, so the string table and the parked hash entries are released on
  // failure too.
  free_state(st);
  // Set on success only, so a failed link doesn't leave the output marked as finished by the
  // linker.
  if (ok)
    elf_tdata(output)->linker = true;
  return ok;
}
