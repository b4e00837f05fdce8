// .eh_frame editing and .eh_frame_hdr: a CIE equal to the last one kept in
// the same output section is dropped, FDEs of discarded code go, and the
// header's table of FDE start addresses is built sorted.  An input that is
// not edited is copied byte for byte.
#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "xof/elf_edit.h"
#include "xof/error.h"

namespace {

constexpr const char SOURCE[] = "xof/eheframe";

// Bounds-checked cursor over one record. Once a read passes the end, ok turns false and stays
// false, so a caller may do several reads and test ok once before using the values.
struct reader {
  const uint8_t *p;
  const uint8_t *end;
  bool ok = true;
  uint8_t byte()
  {
    if (p >= end) {
      ok = false;
      return 0;
    }
    return *p++;
  }
  uint64_t uleb()
  {
    uint64_t v = 0;
    unsigned shift = 0;
    for (;;) {
      uint8_t b = byte();
      if (!ok)
        return 0;
      // Bits beyond 64 are dropped but their bytes are still consumed, so the cursor ends up
      // behind the number even if it is overlong.
      if (shift < 64)
        v |= uint64_t(b & 0x7f) << shift;
      shift += 7;
      if (!(b & 0x80))
        return v;
    }
  }
  int64_t sleb()
  {
    int64_t v = 0;
    unsigned shift = 0;
    uint8_t b;
    do {
      b = byte();
      if (!ok)
        return 0;
      if (shift < 64)
        v |= int64_t(b & 0x7f) << shift;
      shift += 7;
    } while (b & 0x80);
    // Bit 0x40 of the last byte is the sign. The single byte 0x7c gives 124 with shift 7, and
    // or-ing in -128 makes it -4, a usual data alignment factor.
    if (shift < 64 && (b & 0x40))
      v |= -(int64_t{1} << shift);
    return v;
  }
  bool skip(size_t n)
  {
    // Compares with the room left instead of moving first, so the cursor never passes the end of
    // the record.
    if (size_t(end - p) < n) {
      ok = false;
      return false;
    }
    p += n;
    return true;
  }
};

// Width in bytes of a pointer encoding; 0 when unknown.
uint32_t encoded_width(uint8_t encoding, uint32_t ptr_size)
{
  // 0xff means the value is omitted, so it has no width.
  if (encoding == 0xff)
    return 0;
  if ((encoding & 0x60) == 0x60)
    return 0;
  // The low three bits give the size and bit 8 only the sign, so 0x1b and 0x13 are both 4 bytes
  // wide. Value 1 is a variable-length number, which has no fixed width and gives 0.
  switch (encoding & 7) {
  case 0: return ptr_size;
  case 2: return 2;
  case 3: return 4;
  case 4: return 8;
  default: return 0;
  }
}

uint64_t read_value(const xof_target *t, const uint8_t *p, uint32_t width)
{
  switch (width) {
  case 2: return t->get_16(p);
  case 4: return t->get_32(p);
  case 8: return t->get_64(p);
  default: return 0;
  }
}

void write_value(const xof_target *t, uint8_t *p, uint32_t width, uint64_t v)
{
  switch (width) {
  case 2: t->put_16(static_cast<uint16_t>(v), p); break;
  case 4: t->put_32(static_cast<uint32_t>(v), p); break;
  case 8: t->put_64(v, p); break;
  default: break;
  }
}

bool has_reloc(const xof_elf_reloc_cookie *c, uint64_t offset)
{
  if (!c || !c->rels)
    return false;
  // The binary search relies on the relocations being sorted by r_offset.
  const elf_internal_reloc *r = std::lower_bound(
      c->rels, c->relend, offset,
      [](const elf_internal_reloc &x, uint64_t o) { return x.r_offset < o; });
  return r != c->relend && r->r_offset == offset;
}

// Whether a relocation starts in the half-open range from `from` up to but not including `to`. It
// needs the same sorted order as has_reloc.
bool relocs_within(const xof_elf_reloc_cookie *c, uint64_t from, uint64_t to)
{
  if (!c || !c->rels)
    return false;
  const elf_internal_reloc *r = std::lower_bound(
      c->rels, c->relend, from,
      [](const elf_internal_reloc &x, uint64_t o) { return x.r_offset < o; });
  return r != c->relend && r->r_offset < to;
}

bool cie_equal(const xof_elf_eh_cie &a, const xof_elf_eh_cie &b)
{
  // An "eh" CIE carries an extra pointer that parse_cie skips without storing. A difference there
  // could not be seen, so such CIEs are not treated as equal.
  if (std::strcmp(a.augmentation, "eh") == 0 || std::strcmp(b.augmentation, "eh") == 0)
    return false;
  return a.length == b.length && a.version == b.version &&
         std::strcmp(a.augmentation, b.augmentation) == 0 && a.code_align == b.code_align &&
         a.data_align == b.data_align && a.ra_column == b.ra_column &&
         a.augmentation_size == b.augmentation_size && a.personality == b.personality &&
         a.per_encoding == b.per_encoding && a.lsda_encoding == b.lsda_encoding &&
         a.fde_encoding == b.fde_encoding && a.initial_insn_length == b.initial_insn_length &&
         std::memcmp(a.initial_instructions, b.initial_instructions,
                     std::min<size_t>(a.initial_insn_length, 50)) == 0;
}

struct cie_fields {
  xof_elf_eh_cie cie{};
  // Offsets in the record of the bytes the writer may change; 0 when absent.
  uint32_t lsda_at = 0, fde_at = 0, per_at = 0;
  uint32_t per_width = 0;
};

// Parses the CIE whose length word is at `rec` (size bytes with it).
bool parse_cie(const xof_target *t, const uint8_t *rec, uint32_t size, uint32_t ptr_size,
               cie_fields *out)
{
  xof_elf_eh_cie &c = out->cie;
  c.fde_encoding = 0;  // absolute, pointer sized
  c.lsda_encoding = 0xff;
  c.per_encoding = 0xff;
  // Parsing starts behind the length and id words, which the callers have already looked at.
  reader r{rec + 8, rec + size};
  c.length = size - 4;
  c.id = 0;
  c.version = r.byte();
  // Other versions are refused, which makes the editor leave the whole section as it was.
  if (!r.ok || c.version != 1)
    return false;
  size_t n = 0;
  for (;;) {
    uint8_t ch = r.byte();
    // The string must fit in the 20-byte field with its terminator, so 19 characters are the most
    // that is accepted.
    if (!r.ok || n >= sizeof c.augmentation)
      return false;
    c.augmentation[n++] = static_cast<char>(ch);
    if (!ch)
      break;
  }
  if (std::strcmp(c.augmentation, "eh") == 0 && !r.skip(ptr_size))
    return false;
  c.code_align = static_cast<uint32_t>(r.uleb());
  c.data_align = static_cast<int32_t>(r.sleb());
  c.ra_column = static_cast<uint32_t>(r.uleb());
  if (!r.ok)
    return false;
  // With a leading 'z' the letters after it tell, in order, which operands follow. The offsets of
  // the encoding bytes are kept so that the writer can patch them in place.
  if (c.augmentation[0] == 'z') {
    c.augmentation_size = static_cast<uint32_t>(r.uleb());
    for (const char *a = c.augmentation + 1; *a; ++a) {
      switch (*a) {
      case 'L':
        out->lsda_at = static_cast<uint32_t>(r.p - rec);
        c.lsda_encoding = r.byte();
        break;
      case 'R':
        out->fde_at = static_cast<uint32_t>(r.p - rec);
        c.fde_encoding = r.byte();
        break;
      case 'P': {
        c.per_encoding = r.byte();
        uint32_t w = encoded_width(c.per_encoding & 0x7f, ptr_size);
        if (!r.ok || w == 0)
          return false;
        // The aligned form puts padding before the pointer. For w = 4, an operand at offset 18
        // moves up to (18 + 3) / 4 * 4 = 20.
        if ((c.per_encoding & 0x70) == 0x50) {
          size_t at = static_cast<size_t>(r.p - rec);
          size_t aligned = (at + w - 1) / w * w;
          if (!r.skip(aligned - at))
            return false;
        }
        out->per_at = static_cast<uint32_t>(r.p - rec);
        out->per_width = w;
        if (size_t(r.end - r.p) < w)
          return false;
        c.personality = read_value(t, r.p, w);
        c.personality_seen = true;
        r.skip(w);
        break;
      }
      default:
        // The operand length of an unknown letter cannot be told, so nothing after it could be
        // found.
        return false;
      }
      if (!r.ok)
        return false;
    }
  } else if (c.augmentation[0] && std::strcmp(c.augmentation, "eh") != 0) {
    return false;
  }
  // FDE fields are located by width, so an encoding without a fixed width makes the CIE unusable
  // for editing. The LSDA encoding may be absent, but if present it is held to the same rule.
  if (encoded_width(c.fde_encoding, ptr_size) == 0)
    return false;
  if (c.lsda_encoding != 0xff && encoded_width(c.lsda_encoding, ptr_size) == 0)
    return false;
  size_t insns = static_cast<size_t>(r.end - r.p);
  c.initial_insn_length = static_cast<uint8_t>(insns > 255 ? 255 : insns);
  std::memcpy(c.initial_instructions, r.p, std::min<size_t>(insns, 50));
  return true;
}

// Gives the edit record of a section, or null if it was not edited. The functions below take null
// as the sign to leave contents and offsets unchanged.
xof_elf_eh_frame_section_info *info_of(xof_section *sec)
{
  if (sec->sec_info_type != XOF_SEC_INFO_EH_FRAME || !elf_section_data(sec))
    return nullptr;
  return static_cast<xof_elf_eh_frame_section_info *>(elf_section_data(sec)->section_info);
}

uint32_t pointer_size(const xof_file *f)
{
  return elf_backend(f)->size_info->arch_size == 64 ? 8 : 4;
}

}  // namespace

// Parses the whole section into entries, decides which records go, assigns new offsets and
// attaches the result to the section for the writer and the offset mapping. The contents are not
// changed here. The result is true when the size changed; false can mean an unchanged size or a
// section left unedited.
bool _xof_elf_eh_frame_edit_section(xof_file *input, xof_link_info *info, xof_section *sec,
                                    xof_elf_eh_frame_hdr_info *hdr_info,
                                    xof_deleted_test deleted, xof_elf_reloc_cookie *cookie)
{
  if (sec->raw_size == 0 || (sec->output_section && xof_is_abs_section(sec->output_section)))
    return false;
  if (!_xof_section_contents_in_file(input, sec))
    return false;
  std::vector<uint8_t> buf(sec->raw_size);
  if (!xof_get_section_contents(input, sec, buf.data(), 0, sec->raw_size))
    return false;
  const xof_target *t = input->target;
  bool no_relocs = !cookie || cookie->rels == cookie->relend;
  // A lone terminator at the start, with no relocations, leaves nothing to edit.
  if (sec->raw_size >= 4 && t->get_32(buf.data()) == 0 && no_relocs)
    return false;
  uint32_t ptr_size = pointer_size(input);
  bool relocatable = xof_link_relocatable(info);
  bool shared = (info->flags & XOF_LINK_SHARED) != 0;
  const xof_elf_backend *be = elf_backend(input);

  std::vector<xof_elf_eh_entry> entries;
  std::vector<cie_fields> cies;  // parallel to the CIE entries, by entry index
  std::vector<int32_t> cie_of;   // entry index -> index into cies, or -1
  int32_t current_cie = -1;      // entry index
  uint32_t fdes_for_header = 0;
  bool table_off = false;

  // Gives up on this section, which is then copied unedited. The FDEs in it would be missing from
  // the header's lookup table, so the table is turned off for the link. The remembered CIE is
  // forgotten too, as it may lie in this very section.
  auto fail = [&]() {
    hdr_info->table = false;
    hdr_info->last_cie_valid = false;
    hdr_info->last_cie_sec = nullptr;
    return false;
  };

  // Settles the CIE at entry index i: merged with the remembered one, or
  // remembered itself.
  std::vector<bool> used;
  auto settle = [&](int32_t i) {
    if (i < 0)
      return;
    xof_elf_eh_entry &e = entries[size_t(i)];
    const xof_elf_eh_cie &c = cies[size_t(cie_of[size_t(i)])].cie;
    // An FDE refers to its CIE by a distance inside one output section, so a CIE can be shared
    // only within the same one. In a relocatable link nothing is merged.
    bool same = !relocatable && hdr_info->last_cie_valid && hdr_info->last_cie_sec &&
                hdr_info->last_cie_sec->output_section == sec->output_section &&
                cie_equal(c, hdr_info->last_cie);
    // A CIE that no FDE refers to is dropped too. It then has no replacement, which the null sec
    // records.
    if (same || !used[size_t(i)]) {
      e.removed = true;
      e.sec = same ? hdr_info->last_cie_sec : nullptr;
      if (same) {
        e.make_relative = hdr_info->last_cie.make_relative;
        e.make_lsda_relative = hdr_info->last_cie.make_lsda_relative;
      }
    } else {
      hdr_info->last_cie = c;
      hdr_info->last_cie.make_relative = e.make_relative;
      hdr_info->last_cie.make_lsda_relative = e.make_lsda_relative;
      hdr_info->last_cie_sec = sec;
      hdr_info->last_cie_offset = e.offset;
      hdr_info->last_cie_valid = true;
    }
  };

  uint32_t at = 0;
  while (at < sec->raw_size) {
    if (sec->raw_size - at < 4)
      return fail();
    uint32_t length = t->get_32(buf.data() + at);
    if (length == 0) {
      // A zero length word ends the list, so it is accepted only as the last four bytes.
      if (at + 4 != sec->raw_size)
        return fail();
      xof_elf_eh_entry e{};
      e.offset = at;
      e.size = 4;
      entries.push_back(e);
      cie_of.push_back(-1);
      used.push_back(false);
      at += 4;
      break;
    }
    // 0xffffffff announces the 64-bit form, which is not edited. The minimum of 4 covers the id
    // word and makes real records at least 8 bytes, so size 4 later identifies the terminator.
    if (length == 0xffffffffu || length > sec->raw_size - at - 4 || length < 4)
      return fail();
    uint32_t size = length + 4;
    const uint8_t *rec = buf.data() + at;
    uint32_t id = t->get_32(rec + 4);
    xof_elf_eh_entry e{};
    e.offset = at;
    e.size = size;
    if (id == 0) {
      // The previous CIE is settled only now, because whether any FDE used it is known once its
      // run of FDEs has ended. The last one is settled after the loop.
      settle(current_cie);
      cie_fields f;
      if (!parse_cie(t, rec, size, ptr_size, &f))
        return fail();
      // Only the personality pointer may carry a relocation.
      uint64_t stop = f.per_at ? at + f.per_at : at + size;
      if (relocs_within(cookie, at, stop))
        return fail();
      if (f.per_at && relocs_within(cookie, at + f.per_at + f.per_width, at + size))
        return fail();
      e.cie = true;
      e.fde_encoding = f.cie.fde_encoding;
      e.lsda_encoding = f.cie.lsda_encoding;
      e.per_encoding_relative = (f.cie.per_encoding & 0x70) == 0x10;
      // In a shared output an absolute pointer needs a runtime relocation, while a pc-relative one
      // does not. The backend decides whether the change is allowed for the code pointers and the
      // LSDA pointers separately.
      if (shared) {
        auto can = reinterpret_cast<xof_elf_can_make_relative_hook>(be->can_make_relative_eh_frame);
        auto can_lsda =
            reinterpret_cast<xof_elf_can_make_relative_hook>(be->can_make_lsda_relative_eh_frame);
        if ((f.cie.fde_encoding & 0xf0) == 0 && can && can(input, info, sec))
          e.make_relative = true;
        if (f.cie.lsda_encoding != 0xff && (f.cie.lsda_encoding & 0xf0) == 0 && can_lsda &&
            can_lsda(input, info, sec))
          e.make_lsda_relative = true;
      }
      current_cie = static_cast<int32_t>(entries.size());
      cie_of.push_back(static_cast<int32_t>(cies.size()));
      cies.push_back(f);
      used.push_back(false);
      entries.push_back(e);
    } else {
      // The id of an FDE is the distance back from its id field to its CIE. With a CIE at 0 and an
      // FDE at 24 the id is 28, since 24 + 4 - 28 = 0. It must lead to the latest CIE; the first
      // test keeps the subtraction from wrapping.
      if (current_cie < 0 || uint64_t{at} + 4 < id ||
          at + 4 - id != entries[size_t(current_cie)].offset)
        return fail();
      const xof_elf_eh_entry &ce = entries[size_t(current_cie)];
      const cie_fields &f = cies[size_t(cie_of[size_t(current_cie)])];
      uint32_t w = encoded_width(ce.fde_encoding, ptr_size);
      reader r{rec + 8, rec + size};
      // Steps over the start address and the range, which share one width.
      if (!r.skip(2 * size_t{w}))
        return fail();
      // The start address must carry a relocation, since that is what tells whether the code it
      // describes was discarded. The length and id words must carry none.
      if (relocs_within(cookie, at, at + 8) || !has_reloc(cookie, at + 8))
        return fail();
      e.fde_encoding = ce.fde_encoding;
      e.lsda_encoding = ce.lsda_encoding;
      if (f.cie.augmentation[0] == 'z') {
        r.uleb();
        if (!r.ok)
          return fail();
      }
      if (f.lsda_at) {
        // Counted from offset 8 of the record. With 4-byte pointers and a one-byte augmentation
        // length this is 4 + 4 + 1 = 9, so the field lies at byte 17.
        e.lsda_offset = static_cast<uint8_t>(r.p - (rec + 8));
        if (!r.skip(encoded_width(ce.lsda_encoding, ptr_size)))
          return fail();
      }
      used[size_t(current_cie)] = true;
      if (deleted && deleted(at + 8, cookie)) {
        e.removed = true;
      } else {
        ++fdes_for_header;
        // The header table is sorted by start addresses known at link time. An absolute address in
        // a shared output is settled only at load time, and the aligned form has no fixed place,
        // so either one turns the table off.
        if (shared && (ce.fde_encoding & 0xf0) == 0 && !ce.make_relative)
          table_off = true;
        if ((ce.fde_encoding & 0x70) == 0x50)
          table_off = true;
      }
      e.make_relative = ce.make_relative;
      e.make_lsda_relative = ce.make_lsda_relative;
      cie_of.push_back(-1);
      used.push_back(false);
      entries.push_back(e);
    }
    at += size;
  }
  settle(current_cie);

  // New offsets.
  uint32_t offset = 0;
  // Kept records are packed without gaps: sizes 24 (dropped), 40 and 32 get new offsets 0 and 40
  // for the two that stay.
  for (size_t i = 0; i < entries.size(); ++i) {
    xof_elf_eh_entry &e = entries[i];
    if (!e.removed) {
      e.new_offset = offset;
      offset += e.size;
      // From here on the remembered offset is the one in the edited section, as later inputs that
      // merge into this CIE need it.
      if (e.cie && hdr_info->last_cie_sec == sec && hdr_info->last_cie_offset == e.offset)
        hdr_info->last_cie_offset = e.new_offset;
    }
  }
  for (size_t i = 0; i < entries.size(); ++i) {
    xof_elf_eh_entry &e = entries[i];
    if (e.removed && e.cie && e.sec) {
      if (e.sec == sec) {
        // Merged into a CIE of this section: find its entry.
        for (const xof_elf_eh_entry &o : entries)
          if (o.cie && !o.removed && o.offset == hdr_info->last_cie_offset) {
            e.new_offset = o.new_offset;
            break;
          }
        if (hdr_info->last_cie_sec == sec)
          e.new_offset = hdr_info->last_cie_offset;
      } else {
        e.new_offset = hdr_info->last_cie_offset;
      }
    }
  }
  // The count adds up over all inputs and fixes the size of the header table, so it must be
  // complete before _xof_elf_eh_frame_hdr_size runs.
  hdr_info->fde_count += fdes_for_header;
  if (table_off)
    hdr_info->table = false;

  auto *si = static_cast<xof_elf_eh_frame_section_info *>(
      xof_malloc(sizeof(xof_elf_eh_frame_section_info)));
  if (!si)
    return fail();
  si->count = static_cast<uint32_t>(entries.size());
  si->alloced = si->count;
  si->entry = static_cast<xof_elf_eh_entry *>(
      xof_malloc(sizeof(xof_elf_eh_entry) * (entries.empty() ? 1 : entries.size())));
  if (!si->entry) {
    std::free(si);
    return fail();
  }
  if (!entries.empty())
    std::memcpy(si->entry, entries.data(), sizeof(xof_elf_eh_entry) * entries.size());
  // If everything is dropped, 16 bytes are reserved for the minimal CIE that the writer puts
  // there.
  sec->cooked_size = offset ? offset : 16;
  // Releases the record of an earlier edit. This has to come before the new record is attached, or
  // the new one would be freed.
  _xof_elf_eh_frame_free(sec);
  sec->sec_info_type = XOF_SEC_INFO_EH_FRAME;
  elf_section_data(sec)->section_info = si;
  return sec->cooked_size != sec->raw_size;
}

void _xof_elf_eh_frame_free(xof_section *sec)
{
  if (xof_elf_eh_frame_section_info *si = info_of(sec)) {
    std::free(si->entry);
    std::free(si);
    elf_section_data(sec)->section_info = nullptr;
    sec->sec_info_type = XOF_SEC_INFO_NONE;
  }
}

bool _xof_elf_eh_frame_hdr_size(xof_file *output, xof_link_info *,
                                xof_elf_eh_frame_hdr_info *hdr_info)
{
  if (!hdr_info || !hdr_info->hdr_sec)
    return false;
  // Fixed part, count and one 8-byte pair for each FDE: three FDEs need 12 + 24 = 36 bytes.
  // Without a table the header is 8 bytes.
  hdr_info->hdr_sec->cooked_size = hdr_info->table ? 12 + 8 * hdr_info->fde_count : 8;
  elf_tdata(output)->program_header_size = 0;
  elf_tdata(output)->eh_frame_hdr_section = hdr_info->hdr_sec;
  return true;
}

// Decides whether the link gets a header at all. It switches the table on, and editing may later
// switch it off, so it has to run before the inputs are edited.
bool _xof_elf_eh_frame_hdr_drop_if_empty(xof_link_info *info,
                                         xof_elf_eh_frame_hdr_info *hdr_info)
{
  if (!hdr_info || !hdr_info->hdr_sec)
    return true;
  xof_section *hdr = hdr_info->hdr_sec;
  // The script discarded the header, so later steps must not find it.
  if (hdr->output_section && xof_is_abs_section(hdr->output_section)) {
    hdr_info->hdr_sec = nullptr;
    return true;
  }
  if (info->flags & XOF_LINK_EH_FRAME_HDR) {
    for (xof_file *f = info->input_files; f; f = f->link_next) {
      if (!xof_is_elf_file(f))
        continue;
      xof_section *eh = xof_get_section_by_name(f, ".eh_frame");
      // One surviving input with more than 8 bytes is enough; an empty section or a bare
      // terminator does not justify a header.
      if (eh && eh->raw_size > 8 && eh->output_section && !xof_is_abs_section(eh->output_section)) {
        hdr_info->table = true;
        return true;
      }
    }
  }
  if (hdr->output_section) {
    hdr->output_section->flags |= SEC_EXCLUDE;
    hdr->flags |= SEC_EXCLUDE;
  }
  hdr_info->hdr_sec = nullptr;
  return true;
}

// Maps an offset in the input section to its place after editing. The result is -1 inside a
// dropped record and -2 for a pointer field that the writer makes pc-relative itself, so callers
// must test for both before using it as an offset.
int64_t _xof_elf_eh_frame_section_offset(xof_file *, xof_section *sec, int64_t offset)
{
  xof_elf_eh_frame_section_info *si = info_of(sec);
  if (!si)
    return offset;
  // Positions at or past the end keep their distance from the end: with a raw size of 100 and an
  // edited size of 72, offset 100 becomes 72.
  if (offset >= sec->raw_size)
    return offset - (int64_t{sec->raw_size} - sec->cooked_size);
  xof_elf_eh_entry *begin = si->entry, *end = si->entry + si->count;
  // Finds the first entry that starts after the offset, so the one before it is the candidate.
  // This relies on entries being stored in input order.
  xof_elf_eh_entry *e = std::upper_bound(
      begin, end, offset, [](int64_t o, const xof_elf_eh_entry &x) { return o < x.offset; });
  if (e == begin || offset >= int64_t{e[-1].offset} + e[-1].size) {
    _xof_assert(SOURCE, __LINE__);
    return offset;
  }
  --e;
  if (e->removed)
    return -1;
  if (e->make_relative && !e->cie && offset == int64_t{e->offset} + 8)
    return -2;
  if (e->make_lsda_relative && !e->cie && offset == int64_t{e->offset} + 8 + e->lsda_offset)
    return -2;
  // A record moved from 40 to 16 turns offset 48 into 24.
  return offset + e->new_offset - e->offset;
}

// Patches the records at their old places, then packs them and writes the section. `contents` must
// already be relocated, because the header's table takes the start addresses from it, and it is
// changed in place.
bool _xof_elf_write_section_eh_frame(xof_file *output, xof_link_info *, xof_section *sec,
                                     uint8_t *contents, xof_elf_eh_frame_hdr_info *hdr_info)
{
  xof_elf_eh_frame_section_info *si = info_of(sec);
  xof_section *osec = sec->output_section;
  if (!si)
    return xof_set_section_contents(output, osec, contents, sec->output_offset, sec->raw_size);
  const xof_target *t = output->target;
  uint32_t ptr_size = pointer_size(output);
  // Allocated when the first edited section is written, for the FDEs of all inputs together. All
  // inputs must therefore have been edited before any is written.
  if (hdr_info && hdr_info->table && !hdr_info->array && hdr_info->fde_count) {
    hdr_info->array = static_cast<xof_elf_eh_frame_hdr_info::pair *>(
        xof_malloc(sizeof(xof_elf_eh_frame_hdr_info::pair) * hdr_info->fde_count));
    if (!hdr_info->array)
      return false;
    hdr_info->array_count = 0;
  }
  xof_vma sec_addr = osec->vma + sec->output_offset;
  uint32_t cie_base = 0;
  for (uint32_t i = 0; i < si->count; ++i) {
    xof_elf_eh_entry &e = si->entry[i];
    uint8_t *rec = contents + e.offset;
    if (e.size == 4) {
      if (i + 1 != si->count)
        _xof_abort(SOURCE, __LINE__, "_xof_elf_write_section_eh_frame");
      continue;
    }
    if (e.cie) {
      if (e.removed) {
        cie_base = 0;
        if (e.sec && e.sec->output_section == osec)
          cie_base = static_cast<uint32_t>(e.new_offset + e.sec->output_offset -
                                           sec->output_offset);
        continue;
      }
      cie_base = e.new_offset;
      cie_fields f;
      if ((e.make_relative || e.make_lsda_relative || e.per_encoding_relative) &&
          parse_cie(t, rec, e.size, ptr_size, &f)) {
        if (e.make_relative && f.fde_at)
          rec[f.fde_at] |= 0x10;
        if (e.make_lsda_relative && f.lsda_at)
          rec[f.lsda_at] |= 0x10;
        if (e.per_encoding_relative && f.per_at) {
          // A pc-relative value has to grow by as much as its field moves down: from 40 to 16 adds
          // 24.
          uint64_t v = read_value(t, rec + f.per_at, f.per_width);
          write_value(t, rec + f.per_at, f.per_width, v + e.offset - e.new_offset);
        }
      }
      continue;
    }
    if (e.removed)
      continue;
    // The distance from the id field to the CIE, recomputed because either of them may have moved.
    t->put_32(e.new_offset + 4 - cie_base, rec + 4);
    uint32_t w = encoded_width(e.fde_encoding, ptr_size);
    uint64_t loc = read_value(t, rec + 8, w);
    xof_vma fde_addr = sec_addr + e.new_offset;
    xof_vma address = static_cast<xof_vma>(loc);
    // An already relative pointer is corrected for the move, and the absolute address is derived
    // from it for the table. For one being made relative, the address was saved above before the
    // field's own address is subtracted.
    if ((e.fde_encoding & 0x70) == 0x10) {
      loc += e.offset - e.new_offset;
      address = static_cast<xof_vma>(loc + fde_addr + 8);
    } else if (e.make_relative) {
      loc -= fde_addr + 8;
    }
    write_value(t, rec + 8, w, loc);
    if (e.lsda_encoding != 0xff && e.lsda_offset) {
      uint32_t lw = encoded_width(e.lsda_encoding, ptr_size);
      uint8_t *lp = rec + 8 + e.lsda_offset;
      if (lw && e.offset + 8 + e.lsda_offset + lw <= sec->raw_size) {
        uint64_t v = read_value(t, lp, lw);
        if ((e.lsda_encoding & 0x70) == 0x10)
          v += e.offset - e.new_offset;
        else if (e.make_lsda_relative)
          v -= fde_addr + 8 + e.lsda_offset;
        write_value(t, lp, lw, v);
      }
    }
    if (hdr_info && hdr_info->array && hdr_info->array_count < hdr_info->fde_count)
      hdr_info->array[hdr_info->array_count++] = {address, fde_addr};
  }
  // Kept records move down to their new places.
  uint32_t size = 0;
  // Runs only after all fields are patched, since that loop uses the old offsets. New offsets are
  // not above old ones and entries go in ascending order, so a move cannot overwrite a record
  // still waiting; source and target may overlap, hence memmove.
  for (uint32_t i = 0; i < si->count; ++i) {
    xof_elf_eh_entry &e = si->entry[i];
    if (e.removed)
      continue;
    if (e.new_offset != e.offset)
      std::memmove(contents + e.new_offset, contents + e.offset, e.size);
    size = e.new_offset + e.size;
  }
  if (size == 0) {
    // Nothing left: a minimal CIE keeps the section well formed.
    uint8_t minimal[16] = {};
    // Length 12, id 0 and version 1, with zeros for the rest, which gives the 16 bytes reserved
    // during editing.
    t->put_32(12, minimal);
    minimal[8] = 1;
    return xof_set_section_contents(output, osec, minimal, sec->output_offset, 16);
  }
  // Later sections would leave a gap that no record covers: the last record
  // grows over it (zero bytes are DW_CFA_nop) so that the FDEs stay aligned.
  uint32_t align = sec->alignment_power < 32 ? 1u << sec->alignment_power : 1;
  // For 44 bytes and an alignment of 8 this gives (8 - 4) % 8 = 4; a size already aligned gives 0.
  uint32_t pad = (align - size % align) % align;
  xof_elf_eh_entry *last = nullptr;
  for (uint32_t i = si->count; i-- > 0;)
    if (!si->entry[i].removed) {
      last = &si->entry[i];
      break;
    }
  // A terminator cannot grow, as its length word must stay zero, so a section that ends in one is
  // not padded. The padding must also fit in the output section.
  if (pad && last && last->size > 4 && last->new_offset + last->size == size &&
      uint64_t{sec->output_offset} + size + pad <= osec->raw_size) {
    std::vector<uint8_t> padded(contents, contents + size);
    padded.resize(size + pad, 0);
    uint8_t *rec = padded.data() + last->new_offset;
    // The length word has to cover the added bytes, or a reader would take them for the start of
    // the next record.
    t->put_32(t->get_32(rec) + pad, rec);
    return xof_set_section_contents(output, osec, padded.data(), sec->output_offset,
                                    padded.size());
  }
  return xof_set_section_contents(output, osec, contents, sec->output_offset, sec->cooked_size);
}

bool _xof_elf_eh_frame_hdr_write(xof_file *output, xof_link_info *,
                                 xof_elf_eh_frame_hdr_info *hdr_info)
{
  if (!hdr_info || !hdr_info->hdr_sec)
    return true;
  xof_section *hdr = hdr_info->hdr_sec;
  // The table is written only if the writer delivered a pair for each counted FDE. A table with
  // gaps would make lookups miss functions.
  bool table = hdr_info->table && hdr_info->array && hdr_info->array_count == hdr_info->fde_count;
  size_t size = 8 + (table ? 4 + size_t{8} * hdr_info->fde_count : 0);
  std::vector<uint8_t> bytes(size);
  xof_section *eh = xof_get_section_by_name(output, ".eh_frame");
  if (!eh || !hdr->output_section)
    return false;
  const xof_target *t = output->target;
  auto encode = reinterpret_cast<xof_elf_encode_eh_address_hook>(
      elf_backend(output)->encode_eh_address);
  if (!encode)
    encode = _xof_elf_eh_frame_encode_address;
  xof_vma value = 0;
  bytes[0] = 1;
  // Stores the place of .eh_frame as seen from the field at offset 4 of the header; the return
  // value tells the reader how it is encoded.
  bytes[1] = encode(output, eh, 0, hdr, 4, &value);
  t->put_32(value, bytes.data() + 4);
  if (table) {
    // The count is an unsigned 4-byte value, and the table holds signed 4-byte values relative to
    // the header's data.
    bytes[2] = 0x03;
    bytes[3] = 0x3b;
    t->put_32(hdr_info->fde_count, bytes.data() + 8);
    // Unwinders search this table by bisection, so it must be ordered by start address. Inputs
    // deliver their pairs in the order they were written, which need not be address order.
    std::sort(hdr_info->array, hdr_info->array + hdr_info->fde_count,
              [](const auto &a, const auto &b) { return a.initial_loc < b.initial_loc; });
    xof_vma base = hdr->output_section->vma;
    for (uint32_t i = 0; i < hdr_info->fde_count; ++i) {
      t->put_32(hdr_info->array[i].initial_loc - base, bytes.data() + 12 + 8 * i);
      t->put_32(hdr_info->array[i].fde - base, bytes.data() + 16 + 8 * i);
    }
  } else {
    // 0xff marks both the count and the table as absent, and readers then have to walk .eh_frame
    // from its start.
    bytes[2] = 0xff;
    bytes[3] = 0xff;
  }
  return xof_set_section_contents(output, hdr->output_section, bytes.data(), hdr->output_offset,
                                  size);
}

// A backend that puts this in one of its can-make-relative slots lets the editor convert the
// absolute pointers of any section in a shared link.
bool _xof_elf_eh_frame_always_relative(xof_file *, xof_link_info *, xof_section *) { return true; }

// Gives the distance from the field to the target. For a target at 0x2000 and a field at offset 4
// of a section at 0x1f00 that is 0x2000 - 0x1f04 = 0xfc. The returned 0x1b says pc-relative,
// signed, 4 bytes.
uint8_t _xof_elf_eh_frame_encode_address(xof_file *, xof_section *osec, xof_vma offset,
                                         xof_section *loc_sec, xof_vma loc_offset,
                                         xof_vma *encoded)
{
  xof_vma loc_out = loc_sec->output_section ? loc_sec->output_section->vma : 0;
  *encoded = osec->vma + offset - (loc_out + loc_sec->output_offset + loc_offset);
  return 0x1b;
}
