// ELF output layout: file positions of sections, the segment map and the
// program headers of executables.
#include <algorithm>
#include <cstring>
#include <functional>
#include <utility>
#include <vector>

#include "xof/elf_out.h"
#include "xof/linker_services.h"

namespace {

// Lays out an output file: gives sections their file offsets, groups allocated sections into
// segments, and fills in and writes the program headers. xof_elf_assign_positions_except_relocs
// drives it. Relocatable objects are packed in section-number order, while executables, dynamic
// objects and core files go through xof_elf_assign_segment_positions, which builds a segment map
// if there is none, walks it with a running file offset, and has xof_elf_check_loaded_bytes judge
// the result before anything is written. The offset passes between stages in next_file_position.
// Section numbers must be assigned first, and relocation sections and symbol tables are left
// unplaced.
constexpr const char *SRC = "xof/elf";

// The VALID bits say that the map dictates the value and the layout must not derive its own. The
// two HAS bits ask for the file header or the program headers at the front of the segment.
enum : uint32_t {
  MAP_FLAGS_VALID = 1,
  MAP_PADDR_VALID = 2,
  MAP_HAS_FILEHDR = 4,
  MAP_HAS_PHDRS = 8,
  MAP_FILE_BIAS_VALID = 16,
};

// The smallest page a loader of these programs maps (qemu's for Nios II).
constexpr uint64_t LOADER_PAGE = 0x1000;

bool is_reloc_type(uint32_t type) { return type == SHT_REL || type == SHT_RELA; }

// A page of 0 means no rounding. With page 0x1000, 0x1001 becomes 0x2000 and 0x2000 stays.
uint64_t round_up(uint64_t value, uint64_t page) { return page ? (value + page - 1) / page * page : value; }

xof_elf_segment_map *new_map(xof_file *file, uint32_t count)
{
  // The structure already has room for one section pointer, so only count - 1 more are added, and
  // a count of 0 takes the same size as 1. The zeroed memory leaves next null and the flags clear.
  size_t size = sizeof(xof_elf_segment_map) +
                (count > 1 ? count - 1 : 0) * sizeof(xof_section *);
  return static_cast<xof_elf_segment_map *>(xof_zalloc(file, size));
}

uint32_t largest_link_order_end(const xof_section *s)
{
  // Link orders need not end in list order, so the furthest end is taken rather than the last.
  uint32_t end = 0;
  for (xof_link_order *o = s->link_order_head; o; o = o->next)
    end = std::max(end, o->offset + o->size);
  return end;
}

}  // namespace

// Every section a program allocates must get the bytes it holds: a section
// with contents lies in the file where a loadable segment that holds it
// loads its address, a zero-initialised one lies in the segment's memory,
// and what a segment loads into it is zeros (no other section's bytes, no
// headers).  A section with contents runs where its segment loads it, or is
// copied there from its load address by the program (the segment then loads
// its bytes at that load address, and no other segment loads bytes there).  Sections placed over each other cannot all meet
// this, whatever told the link to allow them.  A layout that breaks it is
// refused rather than written.  A section the layout puts in no segment is
// not judged here: it is written where no segment loads it, with a warning.
bool xof_elf_check_loaded_bytes(xof_file *file, const elf_internal_program_header *phdrs,
                                uint32_t header_bytes)
{
  // Ranges here are half-open file offsets. The written list collects bytes that hold something,
  // the headers and sections with contents; zeros collects stretches that must hold nothing.
  struct range {
    int64_t start, end;
  };
  struct zeroed {
    int64_t start, end;
    const xof_section *section;
    unsigned phdr;
  };
  struct holder {
    const xof_section *section;
    unsigned phdr;
  };
  std::vector<range> written;
  std::vector<zeroed> zeros;
  std::vector<holder> holders;
  // Sections loaded at their load address, to be copied to their address.
  struct copied_range {
    uint64_t start, end;
    const xof_section *section;
    unsigned phdr;
  };
  std::vector<copied_range> copied;
  bool any_load = false;
  written.push_back({0, header_bytes});
  const elf_internal_program_header *p = phdrs;
  unsigned index = 0;
  // The map and the header array are walked in step: header k describes the k-th segment of the
  // map, so both must keep the same order and length.
  for (xof_elf_segment_map *m = elf_tdata(file)->segment_map; m; m = m->next, ++p, ++index) {
    if (p->p_type != PT_LOAD)
      continue;
    any_load = true;
    for (uint32_t i = 0; i < m->count; ++i) {
      const xof_section *s = m->sections[i];
      holders.push_back({s, index});
      if ((s->flags & (SEC_LOAD | SEC_HAS_CONTENTS)) && !(s->flags & SEC_NEVER_LOAD) &&
          s->raw_size > 0)
        written.push_back({s->filepos, s->filepos + int64_t{s->raw_size}});
    }
  }
  if (!any_load)
    return true;
  // Sorting by section pointer lets equal_range find every segment that holds a section. std::less
  // is used because plain < gives no guaranteed order for unrelated pointers.
  std::sort(holders.begin(), holders.end(), [](const holder &a, const holder &b) {
    return std::less<const xof_section *>()(a.section, b.section) ||
           (a.section == b.section && a.phdr < b.phdr);
  });
  for (const xof_section *s = file->sections; s; s = s->next) {
    uint32_t f = s->flags;
    // Empty sections load nothing, and thread-local zero-initialised ones take no room in a
    // loadable segment, so neither can clash.
    if (!(f & SEC_ALLOC) || s->raw_size == 0 || ((f & SEC_THREAD_LOCAL) && !(f & SEC_LOAD)))
      continue;
    // What the section header says a loader does with it: a reader takes
    // the bytes of any section not typed zero-initialised from the file.
    const xof_elf_section_data *esd = elf_section_data(s);
    bool typed_bits = esd && esd->header.sh_type != SHT_NULL && esd->header.sh_type != SHT_NOBITS;
    bool from_file = ((f & (SEC_LOAD | SEC_HAS_CONTENTS)) && !(f & SEC_NEVER_LOAD)) || typed_bits;
    auto held = std::equal_range(
        holders.begin(), holders.end(), holder{s, 0}, [](const holder &a, const holder &b) {
          return std::less<const xof_section *>()(a.section, b.section);
        });
    // Every segment that holds the section loads it, at its address or at
    // its load address.
    for (auto h = held.first; h != held.second; ++h) {
      const elf_internal_program_header &ph = phdrs[h->phdr];
      // Bytes from the file must lie within p_filesz, whereas zero-initialised memory may reach up
      // to p_memsz.
      uint64_t size = from_file ? ph.p_filesz : ph.p_memsz;
      struct place {
        uint64_t address, base;
        bool inside;
        int64_t want;
      } places[2] = {{s->vma, ph.p_vaddr, false, 0}, {s->lma, ph.p_paddr, false, 0}};
      // Only a section whose load address is not its address is copied;
      // a zero-initialised one is zeroed where it runs, with nothing to copy.
      unsigned count = from_file && s->lma != s->vma &&
                               xof_vma(s->lma - s->vma) != xof_vma(ph.p_paddr - ph.p_vaddr)
                           ? 2
                           : 1;
      const place *good = nullptr, *near = nullptr;
      for (unsigned k = 0; k < count; ++k) {
        place &pl = places[k];
        pl.inside = pl.address >= pl.base && pl.address + s->raw_size <= pl.base + size;
        // The offset at which the segment would read this address. With p_offset 0x1000 and base
        // 0x8000, address 0x8200 is read from 0x1200, and filepos must match that.
        pl.want = int64_t{ph.p_offset} + int64_t(pl.address - pl.base);
        if (!pl.inside)
          continue;
        // Keeps the first place that fits by address, so that a mismatch of offsets can report
        // where the bytes would have come from.
        if (!near)
          near = &pl;
        if (!from_file || s->filepos == pl.want) {
          good = &pl;
          break;
        }
      }
      if (!near) {
        _xof_report("%s: section `%s' lies outside the bytes program header %u loads",
                    xof_display_name(file), s->name, h->phdr);
        return false;
      }
      if (!good) {
        _xof_report("%s: section `%s' is at file offset %#llx, but program header %u loads "
                    "it from %#llx",
                    xof_display_name(file), s->name,
                    static_cast<unsigned long long>(s->filepos), h->phdr,
                    static_cast<unsigned long long>(near->want));
        return false;
      }
      // Equal differences mean that the segment loads the section's bytes at its load address, so
      // that range must be kept clear of other segments.
      if (s->lma != s->vma && from_file && xof_vma(ph.p_paddr - ph.p_offset) ==
                                                  xof_vma(s->lma - s->filepos))
        copied.push_back({s->lma, uint64_t{s->lma} + s->raw_size, s, h->phdr});
      // Only the part below p_filesz is read from the file; the loader zeroes the rest. With base
      // 0x8000 and p_filesz 0x300, a 0x200-byte section at 0x8200 has its first 0x100 bytes
      // checked.
      uint64_t hi = std::min(good->address + s->raw_size, good->base + ph.p_filesz);
      if (!from_file && good->address < hi)
        zeros.push_back({good->want, int64_t{ph.p_offset} + int64_t(hi - good->base), s,
                         h->phdr});
    }
  }
  if (!copied.empty()) {
    // The bytes a segment loads at a load address are the only ones there:
    // no other segment's file bytes (or the zeros of its gaps) may land on
    // them.
    std::vector<uint64_t> starts, ends;
    p = phdrs;
    for (xof_elf_segment_map *m = elf_tdata(file)->segment_map; m; m = m->next, ++p)
      if (p->p_type == PT_LOAD && p->p_filesz > 0) {
        starts.push_back(p->p_paddr);
        ends.push_back(uint64_t{p->p_paddr} + p->p_filesz);
      }
    // Starts and ends can be sorted apart because only counts are needed: a nonempty range that
    // ends at or before c.start also starts before c.end. For [0,10), [5,15) and [20,30) against
    // [8,12), two start before 12 and none ends by 8, so two meet it.
    std::sort(starts.begin(), starts.end());
    std::sort(ends.begin(), ends.end());
    for (const copied_range &c : copied) {
      // Segments meeting [start, end): those starting before its end less
      // those ending at or before its start; its own is one of them.
      size_t meeting = size_t(std::lower_bound(starts.begin(), starts.end(), c.end) -
                              starts.begin()) -
                       size_t(std::upper_bound(ends.begin(), ends.end(), c.start) -
                              ends.begin());
      if (meeting > 1) {
        _xof_report("%s: another program header loads bytes over the load address of "
                    "section `%s' (program header %u)",
                    xof_display_name(file), c.section->name, c.phdr);
        return false;
      }
    }
  }
  if (zeros.empty())
    return true;
  std::sort(written.begin(), written.end(),
            [](const range &a, const range &b) { return a.start < b.start; });
  // Ranges sorted by start may still overlap or nest, so reach[i] keeps the furthest end among
  // ranges 0 to i.
  std::vector<int64_t> reach(written.size());
  int64_t most = INT64_MIN;
  for (size_t i = 0; i < written.size(); ++i)
    reach[i] = most = std::max(most, written[i].end);
  for (const zeroed &z : zeros) {
    // Only ranges starting before z.end can touch it, and one does if their furthest end passes
    // z.start. Zeros at [0x1200,0x1300) after contents at [0x1000,0x1200) pass, since 0x1200 is
    // not beyond 0x1200.
    auto past = std::lower_bound(written.begin(), written.end(), z.end,
                                 [](const range &r, int64_t at) { return r.start < at; });
    size_t before = size_t(past - written.begin());
    if (before > 0 && reach[before - 1] > z.start) {
      _xof_report("%s: program header %u loads other bytes than zeros into zero-initialised "
                  "section `%s'",
                  xof_display_name(file), z.phdr, z.section->name);
      return false;
    }
  }
  return true;
}

// Returns the next free offset and keeps the owning section's filepos equal to sh_offset. A
// 0x10-byte section with alignment 4 offered at 0x35 is placed at 0x38 and returns 0x48. A NOBITS
// section gets an offset but takes no room.
int64_t xof_elf_assign_file_position(elf_internal_section_header *h, int64_t offset, bool align)
{
  if (align && h->sh_addralign > 1) {
    int64_t a = h->sh_addralign;
    // Rounding up would overflow, so -1 is stored and returned, and no size is added to a negative
    // offset.
    if (offset > INT64_MAX - a)
      offset = -1;
    else
      offset = (offset + a - 1) / a * a;
  }
  h->sh_offset = offset;
  if (h->owning_section)
    h->owning_section->filepos = offset;
  if (h->sh_type != SHT_NOBITS && offset >= 0)
    offset += h->sh_size;
  return offset;
}

// The bytes to add to offset so that it equals address modulo modulus. For address 0x10074, offset
// 0x1234 and modulus 0x1000 the answer is 0xe40, giving 0x2074. If the address is below the
// offset, the unsigned wrap still gives the right answer for a power of two.
uint64_t xof_elf_page_bias(uint64_t address, uint64_t offset, uint64_t modulus)
{
  return modulus ? (address - offset) % modulus : 0;
}

// Orders sections by load address, then by address. At equal addresses those neither loaded nor
// thread-local come last, so that file contents stay ahead of zero-filled memory.
bool xof_elf_sort_sections_less(const xof_section *a, const xof_section *b)
{
  if (a->lma != b->lma)
    return a->lma < b->lma;
  if (a->vma != b->vma)
    return a->vma < b->vma;
  bool a_none = !(a->flags & (SEC_LOAD | SEC_THREAD_LOCAL));
  bool b_none = !(b->flags & (SEC_LOAD | SEC_THREAD_LOCAL));
  if (a_none != b_none)
    return b_none;
  if (a_none && a->target_index != b->target_index)
    return a->target_index < b->target_index;
  // Empty loaded sections go ahead of larger ones at the same address, so an empty section does
  // not seem to start inside its neighbour. target_index settles what is left and makes the order
  // repeatable.
  uint32_t sa = (a->flags & SEC_LOAD) ? a->raw_size : 0;
  uint32_t sb = (b->flags & SEC_LOAD) ? b->raw_size : 0;
  if (sa != sb)
    return sa < sb;
  return a->target_index < b->target_index;
}

xof_elf_segment_map *xof_elf_make_segment(xof_file *file, xof_section **sections, unsigned from,
                                          unsigned to, bool with_headers)
{
  xof_elf_segment_map *m = new_map(file, to - from);
  if (!m)
    return nullptr;
  m->p_type = PT_LOAD;
  m->count = to - from;
  for (unsigned i = from; i < to; ++i)
    m->sections[i - from] = sections[i];
  // The headers sit in front of the first section, so only the segment that begins with section 0
  // can take them.
  if (with_headers && from == 0)
    m->flags |= MAP_HAS_FILEHDR | MAP_HAS_PHDRS;
  return m;
}

// Builds the default map when none was supplied: the program header and interpreter entries first,
// as ELF wants them ahead of loadable segments, then the loadable runs, then the entries that
// describe parts of those runs.
bool xof_elf_map_sections_to_segments(xof_file *file)
{
  xof_elf_file_data *d = elf_tdata(file);
  const xof_elf_backend *be = elf_backend(file);
  const xof_elf_size_info *si = be->size_info;
  if (d->segment_map || file->section_count == 0)
    return true;

  std::vector<xof_section *> secs;
  secs.reserve(file->section_count);
  for (xof_section *s = file->sections; s; s = s->next)
    if (s->flags & SEC_ALLOC)
      secs.push_back(s);
  std::sort(secs.begin(), secs.end(), xof_elf_sort_sections_less);

  xof_elf_segment_map *head = nullptr;
  xof_elf_segment_map **tail = &head;
  auto append = [&tail](xof_elf_segment_map *m) {
    *tail = m;
    tail = &m->next;
  };
  auto single = [&](uint32_t type, xof_section *s) -> bool {
    xof_elf_segment_map *m = new_map(file, s ? 1 : 0);
    if (!m)
      return false;
    m->p_type = type;
    if (s) {
      m->count = 1;
      m->sections[0] = s;
    }
    append(m);
    return true;
  };

  xof_section *interp = xof_get_section_by_name(file, ".interp");
  if (interp && (interp->flags & SEC_LOAD)) {
    xof_elf_segment_map *m = new_map(file, 0);
    if (!m)
      return false;
    m->p_type = PT_PHDR;
    // The flags are fixed here and marked valid because this entry holds no sections to derive
    // them from.
    m->p_flags = PF_R | PF_X;
    m->flags = MAP_FLAGS_VALID | MAP_HAS_PHDRS;
    append(m);
    if (!single(PT_INTERP, interp))
      return false;
  }

  uint64_t page = be->max_page_size;
  uint64_t phdr_size = d->program_header_size ? d->program_header_size : si->sizeof_program_header;
  // The first segment loads the headers only if its first section starts far enough into its page
  // to leave room below it. With 0x60 bytes of headers and 0x1000-byte pages, a start at 0x10100
  // qualifies and one at 0x10040 does not.
  bool phdr_in_segment = (file->flags & D_PAGED) && !secs.empty() &&
                         secs[0]->lma >= phdr_size &&
                         (page == 0 || secs[0]->lma % page >= phdr_size % page) &&
                         d->header.e_ident[7] != 255;

  xof_section *last = nullptr;
  uint64_t last_size = 0;
  bool writable = false;
  unsigned from = 0;
  for (unsigned i = 0; i < secs.size(); ++i) {
    xof_section *s = secs[i];
    bool new_segment = false;
    // A new segment starts when the distance between load address and address changes, when a page
    // boundary separates the rounded ends, when loaded contents follow zero-initialised memory, or
    // when paged output turns from read-only to writable on another page. With 0x1000-byte pages
    // and a last end of 0x2100, a section at 0x2800 may join, as both round to 0x3000, but one at
    // 0x3800 may not.
    if (last) {
      // Keeps the division below valid when the backend has no page size.
      uint64_t p1 = page ? page : 1;
      // A segment has a single p_vaddr and p_paddr, so all of its sections must share one
      // difference between them.
      if (xof_vma(s->lma - s->vma) != xof_vma(last->lma - last->vma))
        new_segment = true;
      else if (round_up(uint64_t{last->lma} + last_size, page) < round_up(s->lma, page))
        new_segment = true;
      else if (!(last->flags & (SEC_LOAD | SEC_THREAD_LOCAL)) &&
               (s->flags & (SEC_LOAD | SEC_THREAD_LOCAL)))
        new_segment = true;
      else if ((file->flags & D_PAGED) && !writable && !(s->flags & SEC_READONLY) &&
               (uint64_t{last->lma} + last_size - 1) / p1 != s->lma / p1)
        new_segment = true;
    }
    // Closes the run from..i-1. The headers can be used up only once, so the request is cleared,
    // and writable starts again from the section that opens the new run.
    if (new_segment) {
      xof_elf_segment_map *m = xof_elf_make_segment(file, secs.data(), from, i, phdr_in_segment);
      if (!m)
        return false;
      append(m);
      phdr_in_segment = false;
      from = i;
      writable = !(s->flags & SEC_READONLY);
    } else if (!(s->flags & SEC_READONLY)) {
      writable = true;
    }
    last = s;
    // Thread-local zero-initialised sections count as empty here, since the section after them may
    // start at the same address.
    last_size = (s->flags & SEC_THREAD_LOCAL) && !(s->flags & SEC_LOAD) ? 0 : s->raw_size;
  }
  // The loop closes a run only when another begins, so the last one is still open.
  if (!secs.empty()) {
    xof_elf_segment_map *m =
        xof_elf_make_segment(file, secs.data(), from, unsigned(secs.size()), phdr_in_segment);
    if (!m)
      return false;
    append(m);
  }

  xof_section *dynamic = xof_get_section_by_name(file, ".dynamic");
  if (dynamic && (dynamic->flags & SEC_LOAD) && !single(PT_DYNAMIC, dynamic))
    return false;

  unsigned tls_count = 0;
  xof_section *first_tls = nullptr;
  for (xof_section *s = file->sections; s; s = s->next) {
    if ((s->flags & SEC_LOAD) && std::strncmp(s->name, ".note", 5) == 0 && !single(PT_NOTE, s))
      return false;
    if (s->flags & SEC_THREAD_LOCAL) {
      if (!first_tls)
        first_tls = s;
      ++tls_count;
    }
  }
  if (tls_count) {
    xof_elf_segment_map *m = new_map(file, tls_count);
    if (!m)
      return false;
    m->p_type = PT_TLS;
    m->p_flags = PF_R;
    m->flags = MAP_FLAGS_VALID;
    m->count = tls_count;
    // The thread-local block is one range of memory and of the file: a
    // script that puts another section between thread-local ones cannot
    // have it.
    xof_section *s = first_tls;
    xof_section *prev = nullptr;
    // The loop stops once every thread-local section is stored, so a section of another kind met
    // here has one on each side. The first one visited is thread-local, so prev is set by then.
    for (unsigned i = 0; i < tls_count && s; s = s->next) {
      if (!(s->flags & SEC_THREAD_LOCAL)) {
        xof_section *next = s->next;
        while (next && !(next->flags & SEC_THREAD_LOCAL))
          next = next->next;
        _xof_report("%s: section %s lies between the thread-local sections %s and %s",
                    xof_display_name(file), s->name, prev->name, next ? next->name : "");
        xof_set_error(xof_error_bad_value);
        return false;
      }
      m->sections[i++] = s;
      prev = s;
    }
    append(m);
  }

  if (xof_section *eh = d->eh_frame_hdr_section)
    if (eh->output_section && (eh->output_section->flags & SEC_LOAD) &&
        !single(PT_GNU_EH_FRAME, eh->output_section))
      return false;

  // This entry carries only flags and no sections; zero stack_flags means that none is wanted.
  if (d->stack_flags) {
    xof_elf_segment_map *m = new_map(file, 0);
    if (!m)
      return false;
    m->p_type = PT_GNU_STACK;
    m->p_flags = d->stack_flags;
    m->flags = MAP_FLAGS_VALID;
    append(m);
  }

  // The map is stored only when complete, so a failure above leaves the file without a half-built
  // one.
  d->segment_map = head;
  return true;
}

// Places segments in one walk, with off as the next free file byte, then completes the
// non-loadable headers in a second, because they refer to sections and headers that the first walk
// places.
bool xof_elf_assign_segment_positions(xof_file *file, xof_link_info *info)
{
  xof_elf_file_data *d = elf_tdata(file);
  const xof_elf_backend *be = elf_backend(file);
  const xof_elf_size_info *si = be->size_info;

  if (!xof_elf_copy_pending_segments(file))
    return false;
  if (!d->segment_map) {
    if (!xof_elf_map_sections_to_segments(file))
      return false;
  } else {
    // A supplied map may list sections that are no longer allocated. They are squeezed out of
    // loadable segments in place, which can leave a segment with a count of 0.
    for (xof_elf_segment_map *m = d->segment_map; m; m = m->next) {
      if (m->p_type != PT_LOAD)
        continue;
      uint32_t kept = 0;
      for (uint32_t i = 0; i < m->count; ++i)
        if (m->sections[i]->flags & SEC_ALLOC)
          m->sections[kept++] = m->sections[i];
      m->count = kept;
    }
  }
  // The hook runs before the count so that segments it adds or removes are included.
  if (be->modify_segment_map &&
      !reinterpret_cast<xof_elf_modify_segment_map_hook>(be->modify_segment_map)(file))
    return false;

  uint32_t count = 0;
  for (xof_elf_segment_map *m = d->segment_map; m; m = m->next) {
    // Only a loadable segment can hold the headers and sections both: the
    // others take their place from their first section.
    if (m->p_type != PT_LOAD && m->count && (m->flags & (MAP_HAS_FILEHDR | MAP_HAS_PHDRS))) {
      _xof_report("%s: program header %u (type %#x) holds section %s and the %s, but is not "
                  "a loadable segment",
                  xof_display_name(file), count, m->p_type, m->sections[0]->name,
                  (m->flags & MAP_HAS_FILEHDR) ? "file header" : "program headers");
      xof_set_error(xof_error_bad_value);
      return false;
    }
    ++count;
  }
  d->header.e_phoff = si->sizeof_file_header;
  d->header.e_phentsize = si->sizeof_program_header;
  d->header.e_phnum = count;
  if (count == 0) {
    // Nothing follows the file header yet.
    d->next_file_position = si->sizeof_file_header;
    return true;
  }

  // A size fixed earlier may already have shaped the addresses, so more headers than were reserved
  // is an error. Fewer is fine: with 0xa0 bytes reserved, 32 each, and 3 needed, 5 are written,
  // the last two all zeros.
  uint32_t alloc = d->program_header_size / si->sizeof_program_header;
  if (alloc != 0 && alloc < count) {
    _xof_report("%s: Not enough room for program headers (allocated %u, need %u)",
                xof_display_name(file), alloc, count);
    xof_set_error(xof_error_bad_value);
    return false;
  }
  if (alloc == 0)
    alloc = count;
  auto *phdrs = static_cast<elf_internal_program_header *>(
      xof_zalloc(file, size_t{alloc} * sizeof(elf_internal_program_header)));
  if (!phdrs)
    return false;

  bool paged = file->flags & D_PAGED;
  bool core = file->format == xof_format_core;
  uint64_t page = be->max_page_size;
  uint32_t ehdr = si->sizeof_file_header;
  uint32_t phdrs_bytes = alloc * si->sizeof_program_header;
  // Contents start after the file header and every reserved program header: 52 + 3 * 32 = 148 for
  // a 32-bit file with three.
  int64_t off = ehdr + int64_t{phdrs_bytes};
  xof_vma filehdr_vaddr = 0, filehdr_paddr = 0, phdrs_vaddr = 0, phdrs_paddr = 0;

  elf_internal_program_header *p = phdrs;
  for (xof_elf_segment_map *m = d->segment_map; m; m = m->next, ++p) {
    xof_section **secs = m->sections;
    bool core_note = m->p_type == PT_NOTE && core;
    // The code below takes the segment's start from secs[0], so the lowest section must come
    // first. Core notes keep their order because only their first section is written.
    if (m->count > 1 && !core_note)
      std::sort(secs, secs + m->count, xof_elf_sort_sections_less);

    p->p_type = m->p_type;
    p->p_flags = m->p_flags;
    // Saved so that a copied segment can be placed again from here, without the padding that the
    // next step adds.
    int64_t start_of_segment = off;
    if (p->p_type == PT_LOAD && m->count > 0 && (secs[0]->flags & SEC_ALLOC)) {
      // A paged file can be mapped only where offset and address agree modulo the page size.
      // Otherwise agreement modulo the largest section alignment in the segment is enough.
      if (paged) {
        off += xof_elf_page_bias(secs[0]->vma, off, page);
      } else {
        uint32_t align = 0;
        for (uint32_t i = 0; i < m->count; ++i)
          align = std::max(align, secs[i]->alignment_power);
        off += xof_elf_page_bias(secs[0]->vma, off, uint64_t{1} << std::min(align, 63u));
      }
    }
    p->p_vaddr = m->count ? secs[0]->vma : 0;
    p->p_paddr = (m->flags & MAP_PADDR_VALID) ? m->p_paddr : (m->count ? secs[0]->lma : 0);
    if (p->p_type == PT_LOAD && m->count && (m->flags & MAP_PADDR_VALID) &&
        (secs[0]->flags & SEC_ALLOC)) {
      // A copy that leaves out a segment's leading sections keeps the
      // segment's load address, so the first section left starts past the
      // headers by a gap the layout below fills; the segment's address moves
      // down by that gap too, or the section would load elsewhere.
      int64_t head = (m->flags & MAP_HAS_FILEHDR) ? off
                     : (m->flags & MAP_HAS_PHDRS) ? off - ehdr
                                                  : 0;
      // With p_paddr 0x8000, off 0x100 including the file header, and a first section at 0x8200,
      // p_vaddr drops by 0x100 here and by off below. It ends at 0x8000, and the section keeps its
      // place 0x200 into the segment.
      if (int64_t{p->p_paddr} + head < int64_t{secs[0]->lma})
        p->p_vaddr -= static_cast<uint32_t>(secs[0]->lma - (p->p_paddr + head));
    }
    if (p->p_type == PT_LOAD && m->count && (m->flags & MAP_FILE_BIAS_VALID) &&
        !(m->flags & (MAP_HAS_FILEHDR | MAP_HAS_PHDRS)) && (secs[0]->flags & SEC_ALLOC)) {
      // A copy's segment starts where its input's started, modulo a page:
      // leaving sections out before it must not move its offset off its
      // address.
      uint32_t align = 0;
      for (uint32_t i = 0; i < m->count; ++i)
        align = std::max(align, secs[i]->alignment_power);
      // The modulus is at least LOADER_PAGE even in unpaged output. With p_vaddr 0x8400, file_bias
      // 0x8000 and off 0x94, the offset moves to 0x400, the same distance as in the input.
      uint64_t modulus = std::max(paged ? page : 0, LOADER_PAGE);
      modulus = std::max(modulus, uint64_t{1} << std::min(align, 31u));
      off = start_of_segment;
      off += xof_elf_page_bias(xof_vma(p->p_vaddr - m->file_bias), off, modulus);
    }
    if (p->p_type == PT_LOAD && paged)
      p->p_align = static_cast<uint32_t>(page);
    else if (m->count == 0)
      p->p_align = 1u << si->log_file_align;
    else
      p->p_align = 0;
    p->p_offset = 0;
    p->p_filesz = 0;
    p->p_memsz = 0;

    if (m->flags & MAP_HAS_FILEHDR) {
      if (!(m->flags & MAP_FLAGS_VALID))
        p->p_flags |= PF_R;
      p->p_offset = 0;
      p->p_filesz = p->p_memsz = ehdr;
      if (m->count) {
        XOF_ASSERT(SRC, p->p_type == PT_LOAD);
        // The segment must begin off bytes below its first section to cover the headers, which
        // would take it below address 0 here.
        if (off > int64_t{p->p_vaddr}) {
          _xof_report("%s: Not enough room for program headers, try linking with -N",
                      xof_display_name(file));
          xof_set_error(xof_error_bad_value);
          return false;
        }
        // The first section was at p_vaddr and now lies off bytes into the segment: address
        // 0x10100 with off 0x100 gives 0x10000, loaded from file offset 0. p_paddr follows unless
        // the map fixed it.
        p->p_vaddr -= static_cast<uint32_t>(off);
        if (!(m->flags & MAP_PADDR_VALID))
          p->p_paddr -= static_cast<uint32_t>(off);
      }
      if (p->p_type == PT_LOAD) {
        filehdr_vaddr = p->p_vaddr;
        filehdr_paddr = p->p_paddr;
      }
    }
    if (m->flags & MAP_HAS_PHDRS) {
      if (!(m->flags & MAP_FLAGS_VALID))
        p->p_flags |= PF_R;
      if (m->flags & MAP_HAS_FILEHDR) {
        if (p->p_type == PT_LOAD) {
          phdrs_vaddr = p->p_vaddr + ehdr;
          phdrs_paddr = p->p_paddr + ehdr;
        }
      } else {
        p->p_offset = ehdr;
        if (m->count) {
          XOF_ASSERT(SRC, p->p_type == PT_LOAD);
          // This segment starts at the program headers instead of at offset 0, so it moves down by
          // the file header's size less.
          p->p_vaddr -= static_cast<uint32_t>(off - ehdr);
          if (!(m->flags & MAP_PADDR_VALID))
            p->p_paddr -= static_cast<uint32_t>(off - ehdr);
        }
        if (p->p_type == PT_LOAD) {
          phdrs_vaddr = p->p_vaddr;
          phdrs_paddr = p->p_paddr;
        } else {
          // Provisional address for a header entry outside any loadable segment. A loadable
          // segment later in the map that holds the headers overwrites it before the second walk
          // reads it.
          phdrs_vaddr = static_cast<xof_vma>(page + ehdr);
        }
      }
      p->p_filesz += phdrs_bytes;
      p->p_memsz += phdrs_bytes;
    }

    if (p->p_type == PT_LOAD || core_note) {
      if (!(m->flags & (MAP_HAS_FILEHDR | MAP_HAS_PHDRS))) {
        p->p_offset = static_cast<uint32_t>(off);
      } else {
        // Counts the padding between the headers and the first section as part of the segment, so
        // that its file size ends exactly at off. Headers ending at 0x94 with off at 0x100 add
        // 0x6c.
        uint32_t adjust = static_cast<uint32_t>(off - (p->p_offset + p->p_filesz));
        p->p_filesz += adjust;
        p->p_memsz += adjust;
      }
    }

    // voff follows off but also moves past zero-initialised memory, which takes no file space. It
    // lets such sections be aligned as though the file held them.
    int64_t voff = off;
    for (uint32_t i = 0; i < m->count; ++i) {
      xof_section *s = secs[i];
      uint32_t f = s->flags;
      // An allocated section with contents is written as one a loader loads
      // from the file, whatever its inputs said.
      if ((f & SEC_ALLOC) && (f & SEC_HAS_CONTENTS) && !(f & SEC_NEVER_LOAD))
        f |= SEC_LOAD;
      uint64_t a = uint64_t{1} << std::min(s->alignment_power, 63u);

      // Fills the space up to the section's load address. A segment at 0x8000 with 0x100 bytes so
      // far and a section at 0x8110 grows by 0x10; p_filesz grows too only for loaded or
      // thread-local sections.
      if (uint64_t{p->p_paddr} + p->p_memsz < s->lma) {
        uint32_t gap = s->lma - (p->p_paddr + p->p_memsz);
        p->p_memsz += gap;
        if (p->p_type == PT_LOAD || core_note) {
          off += gap;
          voff += gap;
        }
        if (f & (SEC_LOAD | SEC_THREAD_LOCAL))
          p->p_filesz += gap;
      }

      if (p->p_type == PT_LOAD) {
        // A loaded section after zero-initialised ones (a map the linker
        // was given, or a copy of one) is read from the file at its own
        // place only when the file holds their room too, as zeros.
        // The gaps before those sections are already in the offset: the
        // section goes where the segment's start in the file puts it.
        if ((f & SEC_LOAD) && i > 0 && p->p_memsz > p->p_filesz) {
          // With p_offset 0x1000, p_filesz 0x200 and p_memsz 0x500, the section goes to 0x1500 and
          // p_filesz becomes 0x500.
          off = int64_t{p->p_offset} + p->p_memsz;
          voff = off;
          p->p_filesz = p->p_memsz;
        }
        uint64_t adjust = 0;
        if (f & SEC_LOAD) {
          uint64_t end = uint64_t{p->p_paddr} + p->p_memsz;
          if (s->lma > end)
            adjust = s->lma - end;
        } else if (f & SEC_ALLOC) {
          // Keeps the position of a zero-initialised section in step with its address, modulo the
          // page or its own alignment.
          adjust = xof_elf_page_bias(s->vma, voff, paged ? page : a);
        }
        if (adjust != 0) {
          if (i == 0) {
            _xof_report("Error: First section in segment (%s) starts at 0x%x whereas the "
                        "segment starts at 0x%x",
                        s->name, static_cast<unsigned>(s->lma), static_cast<unsigned>(p->p_paddr));
            return false;
          }
          p->p_memsz += static_cast<uint32_t>(adjust);
          off += adjust;
          voff += adjust;
          if (f & SEC_LOAD)
            p->p_filesz += static_cast<uint32_t>(adjust);
        }
        // Zero-initialised sections receive a file position as well, but do not advance off, so
        // whatever follows may share it.
        s->filepos = off;
        if (f & (SEC_LOAD | SEC_HAS_CONTENTS))
          off += s->raw_size;
        if ((f & SEC_ALLOC) && ((f & SEC_LOAD) || !(f & SEC_THREAD_LOCAL)))
          voff += s->raw_size;
      }

      if (core_note) {
        // A core file's note segment takes its bytes from its first section alone; the others are
        // emptied so that they take no room.
        if (i == 0) {
          s->filepos = off;
          p->p_filesz = s->raw_size;
          off += s->raw_size;
          voff = off;
        } else {
          s->flags = 0;
          s->filepos = 0;
          s->raw_size = 0;
          s->cooked_size = 0;
        }
        p->p_memsz = 0;
        p->p_align = 1;
      } else {
        // Thread-local zero-initialised memory counts only in the PT_TLS header, matching the zero
        // size it was given when the map was built.
        if ((f & SEC_LOAD) || !(f & SEC_THREAD_LOCAL) || p->p_type == PT_TLS)
          p->p_memsz += s->raw_size;
        if (f & SEC_LOAD)
          p->p_filesz += s->raw_size;
        // Such a section may have no size of its own yet, so the extent of its link orders is
        // used.
        if (p->p_type == PT_TLS && s->raw_size == 0 && !(f & SEC_HAS_CONTENTS))
          p->p_memsz += largest_link_order_end(s);
        // A paged loadable segment keeps the page size as its alignment. Others take the largest
        // alignment of their sections, capped at 0x80000000 so that it fits in 32 bits.
        if (a > p->p_align && !(p->p_type == PT_LOAD && paged))
          p->p_align = static_cast<uint32_t>(std::min<uint64_t>(a, 0x80000000u));
      }

      // Flags build up over the sections: read-only code alone gives read and execute, and a
      // single writable section makes the whole segment writable.
      if (!(m->flags & MAP_FLAGS_VALID)) {
        p->p_flags |= PF_R;
        if (f & SEC_CODE)
          p->p_flags |= PF_X;
        if (!(f & SEC_READONLY))
          p->p_flags |= PF_W;
      }
    }
  }

  // Second walk, for non-loadable entries: one with sections takes its offset from the first of
  // them, and one for headers takes the address at which a loadable segment placed them.
  p = phdrs;
  for (xof_elf_segment_map *m = d->segment_map; m; m = m->next, ++p) {
    if (p->p_type == PT_LOAD)
      continue;
    if (m->count) {
      XOF_ASSERT(SRC, !(m->flags & (MAP_HAS_FILEHDR | MAP_HAS_PHDRS)));
      p->p_offset = static_cast<uint32_t>(m->sections[0]->filepos);
    } else if (m->flags & MAP_HAS_FILEHDR) {
      p->p_vaddr = filehdr_vaddr;
      if (!(m->flags & MAP_PADDR_VALID))
        p->p_paddr = filehdr_paddr;
    } else if (m->flags & MAP_HAS_PHDRS) {
      p->p_vaddr = phdrs_vaddr;
      if (!(m->flags & MAP_PADDR_VALID))
        p->p_paddr = phdrs_paddr;
    }
  }

  // The check is skipped only in a link whose XOF_LINK_OVERLAPS_REPORTED flag is set; with no info
  // it runs. It must follow both walks, as it compares final offsets and addresses.
  if (!(info && (info->flags & XOF_LINK_OVERLAPS_REPORTED)) &&
      !xof_elf_check_loaded_bytes(file, phdrs, ehdr + phdrs_bytes)) {
    xof_set_error(xof_error_bad_value);
    return false;
  }
  d->program_headers = phdrs;
  d->next_file_position = off;
  // All alloc entries are written, not just count, so the reserved space after the used headers
  // holds zeros.
  return xof_seek(file, ehdr, SEEK_SET) == 0 &&
         si->write_program_headers(file, phdrs, alloc) == 0;
}

bool xof_elf_assign_positions_except_relocs(xof_file *file, xof_link_info *info)
{
  xof_elf_file_data *d = elf_tdata(file);
  const xof_elf_backend *be = elf_backend(file);
  const xof_elf_size_info *si = be->size_info;
  // Unused slots of the table point at the null header, so comparing with it skips them.
  elf_internal_section_header *null_header = d->section_headers[0];
  auto is_symbol_table = [d](uint32_t i) {
    return i == d->symtab_index || i == d->symtab_shndx_index || i == d->strtab_index;
  };

  int64_t off;
  if (!(file->flags & (EXEC_P | DYNAMIC)) && file->format != xof_format_core) {
    off = si->sizeof_file_header;
    for (uint32_t i = 1; i < d->section_count; i = xof_elf_next_index(i)) {
      elf_internal_section_header *h = d->section_headers[i];
      if (h == null_header)
        continue;
      // Offset -1 marks a section still to be placed; the symbol tables and relocation contents
      // are built later.
      if (is_reloc_type(h->sh_type) || is_symbol_table(i))
        h->sh_offset = -1;
      else
        off = xof_elf_assign_file_position(h, off, true);
    }
  } else {
    if (!xof_elf_assign_segment_positions(file, info))
      return false;
    off = d->next_file_position;
    uint64_t page = be->max_page_size;
    for (uint32_t i = 1; i < d->section_count; i = xof_elf_next_index(i)) {
      elf_internal_section_header *h = d->section_headers[i];
      if (h == null_header)
        continue;
      // Offset 0 belongs to the file header, so a nonzero filepos shows that the segment walk has
      // placed the section.
      if (h->owning_section && h->owning_section->filepos != 0) {
        h->sh_offset = h->owning_section->filepos;
      } else if ((h->sh_flags & SHF_ALLOC) &&
                 !(h->owning_section && !(h->owning_section->flags & SEC_ALLOC))) {
        const char *name = h->owning_section ? h->owning_section->name : "*unknown*";
        _xof_report("%s: warning: allocated section `%s' not in segment",
                    xof_display_name(file), name);
        // The padding already gives the right offset modulo the page or alignment, so the next
        // call is told not to align again.
        off += xof_elf_page_bias(h->sh_addr, off,
                                 (file->flags & D_PAGED) ? page : h->sh_addralign);
        off = xof_elf_assign_file_position(h, off, false);
      } else if (is_reloc_type(h->sh_type) || is_symbol_table(i)) {
        // Relocation sections are placed once they are built, after
        // everything else, as in relocatable objects.
        h->sh_offset = -1;
      } else {
        off = xof_elf_assign_file_position(h, off, true);
      }
    }
  }

  // The section header table starts at an aligned offset: with log_file_align 2, 0x1235 becomes
  // 0x1238. next_file_position is left just past the table, ready for what is placed later.
  int64_t a = int64_t{1} << si->log_file_align;
  off = (off + a - 1) / a * a;
  d->header.e_shoff = static_cast<uint32_t>(off);
  d->next_file_position = off + int64_t{d->header.e_shnum} * d->header.e_shentsize;
  return true;
}

uint32_t xof_elf_get_program_header_size(xof_file *file)
{
  xof_elf_file_data *d = elf_tdata(file);
  const xof_elf_backend *be = elf_backend(file);
  const xof_elf_size_info *si = be->size_info;
  // Once computed the size stays fixed, even if sections or segments are added later, because
  // addresses may already depend on it.
  if (d->program_header_size)
    return d->program_header_size;

  uint32_t count = 0;
  if (d->segment_map) {
    for (xof_elf_segment_map *m = d->segment_map; m; m = m->next)
      ++count;
  } else {
    // Without a map the number is estimated, starting from two loadable segments. A loaded .interp
    // and a .dynamic make it 5, or 160 bytes at 32 each. Guessing high only leaves zeroed entries,
    // while guessing low makes xof_elf_assign_segment_positions fail.
    count = 2;
    xof_section *interp = xof_get_section_by_name(file, ".interp");
    if (interp && (interp->flags & SEC_LOAD))
      count += 2;
    if (xof_get_section_by_name(file, ".dynamic"))
      ++count;
    if (d->eh_frame_hdr_section)
      ++count;
    if (d->stack_flags)
      ++count;
    bool tls = false;
    for (xof_section *s = file->sections; s; s = s->next) {
      if ((s->flags & SEC_LOAD) && std::strncmp(s->name, ".note", 5) == 0)
        ++count;
      if (s->flags & SEC_THREAD_LOCAL)
        tls = true;
    }
    if (tls)
      ++count;
    if (be->additional_program_headers) {
      int extra =
          reinterpret_cast<xof_elf_additional_program_headers_hook>(be->additional_program_headers)(file);
      if (extra == -1)
        _xof_abort(SRC, __LINE__, "get_program_header_size");
      count += static_cast<uint32_t>(extra);
    }
  }
  d->program_header_size = count * si->sizeof_program_header;
  return d->program_header_size;
}
