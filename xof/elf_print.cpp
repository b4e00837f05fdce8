// Copying ELF private data between files, and printing it.
#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "xof/elf.h"
#include "xof/linker_services.h"

namespace {

// Carries ELF-only data across when an object is copied, and prints that data for dumps. During a
// copy, the per-section routine waits for the input's last allocated section before rebuilding the
// segment list from the input's program headers. Until then it records the input as
// segment_source, which xof_elf_copy_pending_segments picks up if that moment never came. The
// rebuild follows each input section's output_section, so sections must be paired and given
// addresses first. The printing side walks program headers, dynamic entries and version tables,
// reading the version tables on demand.
constexpr const char SOURCE[] = "xof/elf";

// Callers treat a false result as nothing to do and report success, so copying to or from another
// format passes through quietly.
bool both_elf(const xof_file *a, const xof_file *b)
{
  return a->target->flavour == xof_flavour_elf && b->target->flavour == xof_flavour_elf &&
         a->tdata && b->tdata;
}

// The string flag decides how a value prints: true means d_val is an offset into the linked string
// table, false means it is shown as a plain hex number.
struct dyn_tag {
  uint32_t tag;
  const char *name;
  bool string;
};

// Tags with no entry here still print, as hex: tag 31 comes out as 0x1f.
constexpr dyn_tag dynamic_tags[] = {
    {1, "NEEDED", true},         {2, "PLTRELSZ", false},      {3, "PLTGOT", false},
    {4, "HASH", false},          {5, "STRTAB", false},        {6, "SYMTAB", false},
    {7, "RELA", false},          {8, "RELASZ", false},        {9, "RELAENT", false},
    {10, "STRSZ", false},        {11, "SYMENT", false},       {12, "INIT", false},
    {13, "FINI", false},         {14, "SONAME", true},        {15, "RPATH", true},
    {16, "SYMBOLIC", false},     {17, "REL", false},          {18, "RELSZ", false},
    {19, "RELENT", false},       {20, "PLTREL", false},       {21, "DEBUG", false},
    {22, "TEXTREL", false},      {23, "JMPREL", false},       {24, "BIND_NOW", false},
    {25, "INIT_ARRAY", false},   {26, "FINI_ARRAY", false},   {27, "INIT_ARRAYSZ", false},
    {28, "FINI_ARRAYSZ", false}, {29, "RUNPATH", true},       {30, "FLAGS", false},
    {32, "PREINIT_ARRAY", false}, {33, "PREINIT_ARRAYSZ", false},
    {0x6ffffdf8, "CHECKSUM", false}, {0x6ffffdf9, "PLTPADSZ", false},
    {0x6ffffdfa, "MOVEENT", false},  {0x6ffffdfb, "MOVESZ", false},
    {0x6ffffdfc, "FEATURE", false},  {0x6ffffdfd, "POSFLAG_1", false},
    {0x6ffffdfe, "SYMINSZ", false},  {0x6ffffdff, "SYMINENT", false},
    {0x6ffffefa, "CONFIG", true},    {0x6ffffefb, "DEPAUDIT", true},
    {0x6ffffefc, "AUDIT", true},     {0x6ffffefd, "PLTPAD", false},
    {0x6ffffefe, "MOVETAB", false},  {0x6ffffeff, "SYMINFO", false},
    {0x6ffffff0, "VERSYM", false},   {0x6ffffff9, "RELACOUNT", false},
    {0x6ffffffa, "RELCOUNT", false}, {0x6ffffffb, "FLAGS_1", false},
    {0x6ffffffc, "VERDEF", false},   {0x6ffffffd, "VERDEFNUM", false},
    {0x6ffffffe, "VERNEED", false},  {0x6fffffff, "VERNEEDNUM", false},
    {0x7ffffffd, "AUXILIARY", true}, {0x7ffffffe, "USED", false},
    {0x7fffffff, "FILTER", true},
};

struct phdr_name {
  uint32_t type;
  const char *name;
};

constexpr phdr_name segment_names[] = {
    {PT_NULL, "NULL"},  {PT_LOAD, "LOAD"}, {PT_DYNAMIC, "DYNAMIC"},
    {PT_INTERP, "INTERP"}, {PT_NOTE, "NOTE"}, {PT_SHLIB, "SHLIB"},
    {PT_PHDR, "PHDR"},  {PT_TLS, "TLS"},   {PT_GNU_EH_FRAME, "EH_FRAME"},
    {PT_GNU_STACK, "STACK"},
};

void print_program_headers(xof_file *file, FILE *f)
{
  xof_elf_file_data *d = elf_tdata(file);
  std::fprintf(f, "\nProgram Header:\n");
  for (uint32_t i = 0; i < d->header.e_phnum; ++i) {
    const elf_internal_program_header &p = d->program_headers[i];
    const char *name = nullptr;
    for (const phdr_name &n : segment_names)
      if (n.type == p.p_type)
        name = n.name;
    // Declared outside the if because name may point into it until the line is printed. The
    // longest text, 0x with 16 hex digits and the terminator, takes 19 bytes.
    char buf[20];
    if (!name) {
      std::snprintf(buf, sizeof buf, "0x%lx", static_cast<unsigned long>(p.p_type));
      name = buf;
    }
    std::fprintf(f, "%8s off    0x", name);
    xof_fprintf_vma(file, f, p.p_offset);
    std::fprintf(f, " vaddr 0x");
    xof_fprintf_vma(file, f, p.p_vaddr);
    std::fprintf(f, " paddr 0x");
    xof_fprintf_vma(file, f, p.p_paddr);
    std::fprintf(f, " align 2**%u\n", xof_log2(p.p_align));
    std::fprintf(f, "         filesz 0x");
    xof_fprintf_vma(file, f, p.p_filesz);
    std::fprintf(f, " memsz 0x");
    xof_fprintf_vma(file, f, p.p_memsz);
    std::fprintf(f, " flags %c%c%c", (p.p_flags & PF_R) ? 'r' : '-',
                 (p.p_flags & PF_W) ? 'w' : '-', (p.p_flags & PF_X) ? 'x' : '-');
    // Bits beyond r, w and x would otherwise be lost from the dump: flags 0x100005 print as r-x
    // followed by 100000.
    if (p.p_flags & ~uint32_t{7})
      std::fprintf(f, " %lx", static_cast<unsigned long>(p.p_flags & ~uint32_t{7}));
    std::fprintf(f, "\n");
  }
}

// Returns false on a failed read or a bad string offset; lines already printed stay printed. Once
// buf is allocated, each way out goes through the free at the end, so leave the loop with break,
// not return.
bool print_dynamic(xof_file *file, FILE *f, xof_section *s)
{
  std::fprintf(f, "\nDynamic Section:\n");
  // Without contents the entries read as zeros: the first one ends the list.
  if (!(s->flags & SEC_HAS_CONTENTS))
    return true;
  // The section size comes from the input, so it is checked against the file's real size before
  // anything is allocated. The negative test must come first, as the cast would turn an error
  // result into a huge limit.
  long file_size = xof_get_size(file);
  if (file_size < 0 || s->raw_size > static_cast<uint64_t>(file_size)) {
    xof_set_error(xof_error_file_truncated);
    return false;
  }
  // Asks for at least one byte, because malloc(0) may return null and an empty section would then
  // look like an allocation failure.
  auto *buf = static_cast<uint8_t *>(xof_malloc(s->raw_size ? s->raw_size : 1));
  if (!buf)
    return false;
  bool ok = false;
  int index = xof_elf_section_index(file, s);
  if (xof_get_section_contents(file, s, buf, 0, s->raw_size) && index >= 0) {
    // sh_link holds the index of the string table that the string-valued entries point into.
    uint32_t link = elf_tdata(file)->section_headers[index]->sh_link;
    ok = true;
    // Only whole entries are read: with 8-byte entries, a 20-byte section yields those at 0 and 8,
    // and the last 4 bytes are ignored.
    for (uint32_t off = 0; off + ELF_DYN_SIZE <= s->raw_size; off += ELF_DYN_SIZE) {
      elf_internal_dyn dyn;
      xof_elf32_swap_dyn_in(file, buf + off, &dyn);
      // DT_NULL ends the list even when more bytes follow, since linkers may leave spare entries
      // after it.
      if (dyn.d_tag == DT_NULL)
        break;
      const dyn_tag *t = nullptr;
      for (const dyn_tag &c : dynamic_tags)
        if (c.tag == dyn.d_tag)
          t = &c;
      char tagbuf[20];
      const char *name = t ? t->name : nullptr;
      if (!name) {
        std::snprintf(tagbuf, sizeof tagbuf, "0x%lx", static_cast<unsigned long>(dyn.d_tag));
        name = tagbuf;
      }
      std::fprintf(f, "  %-11s ", name);
      if (t && t->string) {
        const char *str = xof_elf_string_at(file, link, dyn.d_val);
        if (!str) {
          ok = false;
          break;
        }
        std::fprintf(f, "%s", str);
      } else {
        std::fprintf(f, "0x%lx", static_cast<unsigned long>(dyn.d_val));
      }
      std::fprintf(f, "\n");
    }
  }
  std::free(buf);
  return ok;
}

// Copying an input's segment layout to its copy.

uint32_t seg_end(const elf_internal_program_header &p, uint32_t start)
{
  // The larger size counts, so a zero-filled tail belongs to the segment: start 0x1000, filesz
  // 0x200 and memsz 0x300 end at 0x1300.
  return start + std::max(p.p_filesz, p.p_memsz);
}

// Thread-local data without contents takes up room only in the PT_TLS segment. Elsewhere it counts
// as zero bytes, since the sections after it may use the same addresses.
uint32_t size_in_segment(const xof_section *s, const elf_internal_program_header &p)
{
  if ((s->flags & SEC_THREAD_LOCAL) && !(s->flags & SEC_HAS_CONTENTS) && p.p_type != PT_TLS)
    return 0;
  return s->raw_size;
}

// Sums are 64-bit so that a section ending at the top of the address space does not wrap:
// 0xfffff000 plus 0x1000 stays above its start. The end test is inclusive, so an empty section
// lying exactly at the segment's end still matches.
bool by_vma(const xof_section *s, const elf_internal_program_header &p)
{
  return s->vma >= p.p_vaddr &&
         uint64_t{s->vma} + size_in_segment(s, p) <= uint64_t{p.p_vaddr} +
                                                         std::max(p.p_filesz, p.p_memsz);
}

// The base is passed in rather than read from p because output sections are tested against the new
// map's p_paddr, which can differ from the input header's.
bool by_lma(const xof_section *s, const elf_internal_program_header &p, uint32_t base)
{
  return s->lma >= base &&
         uint64_t{s->lma} + size_in_segment(s, p) <= uint64_t{base} + std::max(p.p_filesz, p.p_memsz);
}

// Notes in a core file have no address, so they are matched by file offset instead.
bool core_note(const xof_file *in, const xof_section *s, const elf_internal_program_header &p)
{
  return p.p_type == PT_NOTE && in->format == xof_format_core && s->vma == 0 && s->lma == 0 &&
         s->filepos >= p.p_offset &&
         s->filepos + int64_t{s->raw_size} <= int64_t{p.p_offset} + p.p_filesz;
}

// Marks of an input section while its copy's segments are made: placed by
// an entry that takes sections one by one, or held by a loadable segment
// already (an empty section where one segment ends and the next starts
// goes into one of them only: grown by a gap fill or padding, it would be
// loaded twice from different bytes).
enum : unsigned { PLACED = 1, LOADED = 2 };

// Decides whether an input section belongs to an input header, by load address when p_paddr is set
// and by virtual address otherwise. Dropped sections have no output_section and are refused.
// Thread-local sections go only to PT_LOAD and PT_TLS, and PT_TLS takes nothing else. It is called
// once to count and again to collect, so the marks must not change between those two passes.
bool taken(const xof_file *in, const xof_section *s, const elf_internal_program_header &p)
{
  bool tls = (s->flags & SEC_THREAD_LOCAL) != 0;
  bool inside = (p.p_paddr ? by_lma(s, p, p.p_paddr) : by_vma(s, p)) && (s->flags & SEC_ALLOC);
  return (inside || core_note(in, s, p)) && s->output_section && p.p_type != PT_GNU_STACK &&
         (p.p_type != PT_TLS || tls) && (p.p_type == PT_LOAD || p.p_type == PT_TLS || !tls) &&
         !(s->segment_mark & PLACED) && !(p.p_type == PT_LOAD && (s->segment_mark & LOADED));
}

// A copy's loadable segment keeps its input's address less file offset
// (moved by as much as the copy moved its first section).
void keep_file_bias(xof_elf_segment_map *map, const elf_internal_program_header &p,
                    const xof_section *in_section, const xof_section *out_section)
{
  if (p.p_type != PT_LOAD)
    return;
  // With p_vaddr 0x8000, p_offset 0x1000 and a section moved from 0x8100 to 0x9100, the bias is
  // 0x7000 + 0x1000 = 0x8000. A downward move works too, through unsigned wraparound.
  map->file_bias = p.p_vaddr - p.p_offset + (out_section->vma - in_section->vma);
  map->flags |= 16u;
}

// Ends are exclusive, so 0x1000-0x2000 and 0x2000-0x3000 merely touch. An empty range strictly
// inside the other does count as overlapping.
bool ranges_overlap(uint32_t a, uint32_t a_end, uint32_t b, uint32_t b_end)
{
  return a < b_end && b < a_end;
}

// Rounds by division, so the page size need not be a power of two: 0x1234 with page 0x1000 gives
// 0x2000. A page size of 0 or 1 leaves the value alone.
uint32_t align_up(uint32_t v, uint32_t page) { return page > 1 ? (v + page - 1) / page * page : v; }

// Allocates the map and its section array in one block. Callers rely on zeroed memory, since an
// empty map is linked in without its count or next being set, and they must not enter more
// sections than the capacity asked for.
xof_elf_segment_map *new_segment(xof_file *out, uint32_t capacity)
{
  size_t bytes = sizeof(xof_elf_segment_map) + sizeof(xof_section *) * (capacity ? capacity : 1);
  return static_cast<xof_elf_segment_map *>(xof_zalloc(out, bytes));
}

bool bad_layout()
{
  xof_set_error(xof_error_bad_value);
  return false;
}

// Works in stages: repair and merge a private copy of the input headers, turn each remaining
// header into one or more maps, then settle physical addresses. Nothing is attached to the output
// until the end, so a failure leaves its segment_map as it was.
bool copy_private_xof_data(xof_file *in, xof_file *out)
{
  const xof_elf_file_data *id = elf_tdata(in);
  const elf_internal_header &ih = id->header;
  const uint32_t ehsize = ih.e_ehsize;
  const uint32_t phsize = ih.e_phnum * ih.e_phentsize;
  const uint32_t page = elf_backend(out)->max_page_size;
  const bool paddr_zero =
      (elf_backend(in)->backend_flags & ELF_BACKEND_WANT_P_PADDR_SET_TO_ZERO) != 0;

  // An earlier copy from the same input may have left marks behind, and taken would then refuse
  // those sections.
  for (xof_section *s = in->sections; s; s = s->next)
    s->segment_mark = 0;

  // The input's headers are merged in a copy; the input keeps its own.
  std::vector<elf_internal_program_header> ph(id->program_headers,
                                              id->program_headers + ih.e_phnum);
  // An interpreter header with file contents but no address would match no section by address. It
  // borrows the vma of the first section lying within its file range; its p_paddr stays zero, so
  // taken goes by vma.
  for (elf_internal_program_header &p : ph)
    if (p.p_type == PT_INTERP && p.p_vaddr == 0 && p.p_paddr == 0 && p.p_memsz == 0 &&
        p.p_filesz != 0)
      for (xof_section *s = in->sections; s; s = s->next)
        if ((s->flags & SEC_HAS_CONTENTS) && s->raw_size != 0 && s->filepos >= p.p_offset &&
            s->filepos + int64_t{s->raw_size} <= int64_t{p.p_offset} + p.p_filesz) {
          p.p_vaddr = s->vma;
          break;
        }
  // Loadable headers that overlap in both virtual and physical addresses are merged into one, and
  // the other becomes PT_NULL, which the map loop skips.
  for (size_t i = 0; i < ph.size(); ++i) {
    elf_internal_program_header &p = ph[i];
    if (p.p_type != PT_LOAD)
      continue;
    for (size_t j = 0; j < i; ++j) {
      elf_internal_program_header &q = ph[j];
      if (q.p_type != PT_LOAD)
        continue;
      if (!ranges_overlap(p.p_vaddr, seg_end(p, p.p_vaddr), q.p_vaddr, seg_end(q, q.p_vaddr)) ||
          !ranges_overlap(p.p_paddr, seg_end(p, p.p_paddr), q.p_paddr, seg_end(q, q.p_paddr)))
        continue;
      // The earlier header starts lower and absorbs this one: q at 0x1000-0x3000 and p at
      // 0x2000-0x4000 leave q with both sizes grown by 0x1000. The grown q may now reach headers
      // it was already compared with, hence the restart. It ends because each merge removes a
      // loadable header.
      if (q.p_vaddr < p.p_vaddr) {
        uint32_t pe = seg_end(p, p.p_vaddr), qe = seg_end(q, q.p_vaddr);
        if (pe > qe)
          q.p_filesz += pe - qe, q.p_memsz += pe - qe;
        p.p_type = PT_NULL;
        i = 0;  // start again from the second header
      } else {
        uint32_t pe = seg_end(p, p.p_vaddr), qe = seg_end(q, q.p_vaddr);
        if (qe > pe)
          p.p_filesz += qe - pe, p.p_memsz += qe - pe;
        q.p_type = PT_NULL;
      }
      break;
    }
  }

  xof_elf_segment_map *first = nullptr;
  // Points at the link to be filled next, so maps keep the header order and the first needs no
  // special case.
  xof_elf_segment_map **tail = &first;
  auto append = [&tail](xof_elf_segment_map *m) {
    *tail = m;
    tail = &m->next;
  };
  bool phdrs_included = false;
  xof_elf_segment_map *phdr_adjust = nullptr;

  for (const elf_internal_program_header &p : ph) {
    if (p.p_type == PT_NULL)
      continue;
    uint32_t count = 0;
    for (xof_section *s = in->sections; s; s = s->next)
      if (taken(in, s, p))
        ++count;
    xof_elf_segment_map *map = new_segment(out, count);
    if (!map)
      return false;
    map->p_type = p.p_type;
    map->p_flags = p.p_flags;
    map->p_paddr = p.p_paddr;
    map->flags = 1u | 2u;
    if (p.p_offset == 0 && p.p_filesz >= ehsize)
      map->flags |= 4u;
    // The segment must cover the whole program header table. Among loadable segments only the
    // first to do so gets flag 8, while other types, such as PT_PHDR, can get it as well.
    if ((!phdrs_included || p.p_type != PT_LOAD) && p.p_offset <= ih.e_phoff &&
        uint64_t{p.p_offset} + p.p_filesz >= uint64_t{ih.e_phoff} + phsize) {
      map->flags |= 8u;
      if (p.p_type == PT_LOAD)
        phdrs_included = true;
    }
    // Room the headers take ahead of the first section: a 52-byte file header and three 32-byte
    // program headers give 52 + 96 = 148 bytes.
    const uint32_t head = ((map->flags & 4u) ? ehsize : 0) + ((map->flags & 8u) ? phsize : 0);
    // A header without sections still gets a map, because entries such as PT_GNU_STACK carry
    // meaning in their flags alone. Only an empty loadable one draws a warning.
    if (count == 0) {
      if (p.p_type == PT_LOAD)
        _xof_report("%s: warning: Empty loadable segment detected, is this intentional ?\n",
                    xof_display_name(in));
      append(map);
      continue;
    }

    std::vector<xof_section *> list;
    for (xof_section *s = in->sections; s; s = s->next)
      if (taken(in, s, p))
        list.push_back(s);
    // matching keeps the load address of the first output section that fits the map, suggested
    // that of the first that does not. Zero means none seen yet.
    uint32_t matching = 0, suggested = 0, entered = 0;
    for (xof_section *s : list) {
      xof_section *o = s->output_section;
      // Some inputs leave p_paddr at zero. If the first section sits right behind the headers, the
      // virtual address serves instead: p_vaddr 0x8000 with head 0x94 and a section at 0x8094 sets
      // p_paddr to 0x8000.
      if (p.p_paddr == 0 && p.p_vaddr != 0 && !paddr_zero && entered == 0 && o->lma != 0 &&
          o->vma == p.p_vaddr + head)
        map->p_paddr = p.p_vaddr;
      if (by_lma(o, p, map->p_paddr) || core_note(in, s, p) || (paddr_zero && by_vma(o, p))) {
        if (matching == 0)
          matching = o->lma;
        if (entered == 0)
          keep_file_bias(map, p, s, o);
        map->sections[entered++] = o;
        if (p.p_type == PT_LOAD)
          s->segment_mark |= LOADED;
      } else if (suggested == 0) {
        suggested = o->lma;
      }
    }
    // Everything fits at the original address, so one map is enough. These sections are not marked
    // PLACED, which lets a later header such as PT_DYNAMIC take them too.
    if (entered == list.size()) {
      map->count = entered;
      append(map);
      continue;
    }
    // Sections have moved, so the base is recomputed to put the headers just before the chosen
    // section: 0x20094 less head 0x94 gives 0x20000. The loop below then fills the map afresh.
    map->p_paddr = (matching ? matching : suggested) - head;
    if (map->flags & 8u)
      phdr_adjust = map;

    std::vector<bool> placed(list.size(), false);
    size_t left = list.size();
    // Each round fills one map with the sections that fit its base, in list order, and leaves the
    // rest for a further map that starts at the first one left over.
    while (left > 0) {
      map->count = 0;
      suggested = 0;
      for (size_t k = 0; k < list.size(); ++k) {
        if (placed[k])
          continue;
        xof_section *o = list[k]->output_section;
        if (by_lma(o, p, map->p_paddr) || core_note(in, list[k], p)) {
          if (map->count == 0) {
            uint32_t want = map->p_paddr + ((map->flags & 4u) ? ehsize : 0) +
                            ((map->flags & 8u) ? phsize : 0);
            // A crafted layout can put the first section elsewhere.
            if (o->lma != want)
              return bad_layout();
          } else {
            const xof_section *prev = map->sections[map->count - 1];
            uint32_t prev_end = prev->lma + prev->raw_size;
            // A gap that crosses a page boundary, or an overlap, pushes the section into another
            // map. With 0x1000 pages and a previous end of 0x1f00, a section at 0x1f80 stays,
            // since both round to 0x2000, but one at 0x2100 rounds to 0x3000 and is split off.
            if (align_up(prev_end, page) < align_up(o->lma, page) || prev_end > o->lma) {
              if (suggested == 0)
                suggested = o->lma;
              continue;
            }
          }
          if (map->count == 0)
            keep_file_bias(map, p, list[k], o);
          map->sections[map->count++] = o;
          placed[k] = true;
          list[k]->segment_mark |= PLACED | (p.p_type == PT_LOAD ? LOADED : 0);
          --left;
        } else if (suggested == 0) {
          suggested = o->lma;
        }
      }
      // An entry that takes nothing would be made again and again.
      if (map->count == 0) {
        _xof_assert(SOURCE, 5011);
        return bad_layout();
      }
      append(map);
      if (left > 0) {
        // Follow-on maps get neither header flag, so their first section must lie exactly at
        // p_paddr. The number of sections left is enough capacity, as placed ones are not entered
        // again.
        map = new_segment(out, static_cast<uint32_t>(left));
        if (!map)
          return false;
        map->p_type = p.p_type;
        map->p_flags = p.p_flags;
        map->flags = 1u | 2u;
        map->p_paddr = suggested;
      }
    }
  }

  // Flag 2 was set on each map along with its p_paddr. It is dropped from all of them only when no
  // map has a nonzero address; a single nonzero one keeps it everywhere.
  bool all_zero = true;
  uint32_t maps = 0;
  for (xof_elf_segment_map *m = first; m; m = m->next, ++maps)
    if (m->p_paddr != 0)
      all_zero = false;
  if (all_zero)
    for (xof_elf_segment_map *m = first; m; m = m->next)
      m->flags &= ~2u;
  elf_tdata(out)->segment_map = first;
  // Splitting added program headers, so the table ahead of the first section grows and the segment
  // must begin lower to keep that section in place: two extra 32-byte headers move p_paddr down by
  // 64.
  if (phdr_adjust && maps > ih.e_phnum)
    phdr_adjust->p_paddr -= (maps - ih.e_phnum) * ih.e_phentsize;
  return true;
}

}  // namespace

bool xof_elf_copy_private_file_data(xof_file *in, xof_file *out)
{
  if (!both_elf(in, out))
    return true;
  xof_elf_file_data *i = elf_tdata(in);
  xof_elf_file_data *o = elf_tdata(out);
  // Differing flags are reported but do not stop the copy; the input's value replaces the old one.
  if (o->flags_init && o->header.e_flags != i->header.e_flags)
    _xof_assert(SOURCE, 1040);
  o->gp = i->gp;
  o->header.e_flags = i->header.e_flags;
  o->flags_init = true;
  return true;
}

// Finishes a layout copy left waiting by the section routine. The source is cleared first so it is
// used at most once, and a segment map that already exists wins. There is no flavour check here,
// so the output must be ELF.
bool xof_elf_copy_pending_segments(xof_file *out)
{
  xof_elf_file_data *od = elf_tdata(out);
  xof_file *in = od->segment_source;
  od->segment_source = nullptr;
  return od->segment_map || !in || copy_private_xof_data(in, out);
}

bool xof_elf_copy_private_section_data(xof_file *in, xof_section *isec, xof_file *out,
                                       xof_section *osec)
{
  if (!both_elf(in, out))
    return true;
  xof_elf_file_data *id = elf_tdata(in);
  if (!elf_tdata(out)->segment_map && id->program_headers) {
    // The search runs once per input and its result is kept. The last match in list order wins,
    // and it stays null when no section is allocated, in which case the layout is copied at the
    // first call.
    if (!id->last_alloc_known) {
      for (xof_section *s = in->sections; s; s = s->next)
        if (s->flags & SEC_ALLOC)
          id->last_alloc_section = s;
      id->last_alloc_known = true;
    }
    // The layout is copied once the last allocated section is copied; until
    // then (and for good, when that section is left out) it waits for the
    // output's layout.
    if (!id->last_alloc_section || id->last_alloc_section == isec ||
        !(id->last_alloc_section->index > isec->index)) {
      elf_tdata(out)->segment_source = nullptr;
      if (!copy_private_xof_data(in, out))
        return false;
    } else {
      elf_tdata(out)->segment_source = in;
    }
  }
  xof_elf_section_data *is = elf_section_data(isec);
  xof_elf_section_data *os = elf_section_data(osec);
  if (!is || !os)
    return true;
  os->header.sh_entsize = is->header.sh_entsize;
  // For these types sh_info describes the table itself, such as the number of local symbols or of
  // version entries. For others it may be a section index, which need not hold in the output.
  switch (is->header.sh_type) {
  case SHT_SYMTAB:
  case SHT_DYNSYM:
  case SHT_GNU_verdef:
  case SHT_GNU_verneed:
    os->header.sh_info = is->header.sh_info;
    break;
  default:
    break;
  }
  // The group links are assigned as they stand, so next_in_group still refers to what the input
  // section's did, not to an output counterpart.
  os->next_in_group = is->next_in_group;
  os->group_name = is->group_name;
  os->group_signature = is->group_signature;
  osec->use_rela_p = isec->use_rela_p;
  return true;
}

bool xof_elf_copy_private_symbol_data(xof_file *in, xof_symbol *isym, xof_file *out,
                                      xof_symbol *osym)
{
  if (!both_elf(in, out) || isym->section != &xof_abs_section)
    return true;
  xof_elf_symbol *is = xof_elf_symbol_of(isym);
  xof_elf_symbol *os = xof_elf_symbol_of(osym);
  if (!is || !os)
    return true;
  // An absolute symbol may carry the index of a table whose number can change in the output. Such
  // an index is replaced by a marker: if the input's symtab_index is 5, st_shndx 5 becomes 0xff40.
  // The markers lie in ELF's reserved range from 0xff00, apart from ordinary indexes; values that
  // match no table pass unchanged.
  const xof_elf_file_data *d = elf_tdata(in);
  uint32_t shndx = is->internal_elf_sym.st_shndx;
  if (shndx == d->symtab_index)
    shndx = 0xff40;
  else if (shndx == d->dynsymtab_index)
    shndx = 0xff41;
  else if (shndx == d->strtab_index)
    shndx = 0xff42;
  else if (shndx == d->shstrtab_index)
    shndx = 0xff43;
  else if (shndx == d->symtab_shndx_index)
    shndx = 0xff44;
  os->internal_elf_sym.st_shndx = shndx;
  return true;
}

// Ties the section to the absolute section at its own vma, so its symbols keep their addresses:
// offset 0x10 in a section at 0x8000 stands for 0x8010.
void xof_elf_link_just_syms(xof_section *section, xof_link_info *info)
{
  section->output_section = &xof_abs_section;
  section->output_offset = section->vma;
  if (info->hash && info->hash->kind == 1)
    section->sec_info_type = XOF_SEC_INFO_JUST_SYMS;
}

bool xof_elf_print_private_file_data(xof_file *file, FILE *f)
{
  xof_elf_file_data *d = elf_tdata(file);
  if (d->program_headers)
    print_program_headers(file, f);

  if (xof_section *dyn = xof_get_section_by_name(file, ".dynamic"))
    if (!print_dynamic(file, f, dyn))
      return false;

  // Version tables are read only when the file has one that is not loaded yet; a failed read ends
  // the dump.
  if (((d->verdef_index != 0 && !d->verdefs) || (d->verneed_index != 0 && !d->verneeds)) &&
      !xof_elf_read_version_tables(file))
    return false;

  if (d->verdefs) {
    std::fprintf(f, "\nVersion definitions:\n");
    for (uint32_t i = 0; i < d->verdef_count; ++i) {
      const elf_internal_verdef &v = d->verdefs[i];
      std::fprintf(f, "%d 0x%2.2x 0x%8.8lx %s\n", v.vd_ndx, v.vd_flags,
                   static_cast<unsigned long>(v.vd_hash), v.vd_nodename ? v.vd_nodename : "");
      // The first auxiliary entry names the definition itself, already printed above, so listing
      // starts from the second.
      if (v.vd_auxptr && v.vd_auxptr[0].vda_nextptr) {
        std::fprintf(f, "\t");
        for (const elf_internal_verdaux *a = v.vd_auxptr[0].vda_nextptr; a; a = a->vda_nextptr)
          std::fprintf(f, "%s ", a->vda_nodename);
        std::fprintf(f, "\n");
      }
    }
  }

  if (d->verneeds) {
    std::fprintf(f, "\nVersion References:\n");
    for (const elf_internal_verneed *n = d->verneed_count ? d->verneeds : nullptr; n;
         n = n->vn_nextref) {
      std::fprintf(f, "  required from %s:\n", n->vn_filename);
      for (const elf_internal_vernaux *a = n->vn_auxptr; a; a = a->vna_nextptr)
        std::fprintf(f, "    0x%8.8lx 0x%2.2x %2.2d %s\n", static_cast<unsigned long>(a->vna_hash),
                     a->vna_flags, a->vna_other, a->vna_nodename);
    }
  }
  return true;
}

void xof_elf_print_symbol(xof_file *file, FILE *f, xof_symbol *symbol, xof_print_symbol_type how)
{
  switch (how) {
  case xof_print_symbol_name:
    std::fprintf(f, "%s", symbol->name);
    return;
  case xof_print_symbol_more:
    std::fprintf(f, "elf ");
    xof_fprintf_vma(file, f, symbol->value);
    std::fprintf(f, " %lx", static_cast<unsigned long>(symbol->flags));
    return;
  default:
    break;
  }
  const char *section_name = symbol->section ? symbol->section->name : "(*none*)";
  const xof_elf_backend *be = elf_backend(file);
  const char *name = nullptr;
  // A backend that returns a name must have printed the value and flags itself, because the
  // default output runs only on null.
  if (be->print_symbol_all)
    name = be->print_symbol_all(file, f, symbol);
  if (!name) {
    name = symbol->name;
    xof_print_symbol_value_and_flags(file, f, symbol);
  }
  const xof_elf_symbol *es = xof_elf_symbol_of(symbol);
  std::fprintf(f, " %s\t", section_name);
  uint32_t size = 0;
  // A common symbol's size is already its value, so this column shows st_value, which for such
  // symbols holds the alignment.
  if (es)
    size = xof_is_com_section(symbol->section) ? es->internal_elf_sym.st_value
                                               : es->internal_elf_sym.st_size;
  xof_fprintf_vma(file, f, size);
  if (!es) {
    std::fprintf(f, " %s", name);
    return;
  }

  xof_elf_file_data *d = elf_tdata(file);
  if (d->versym_index != 0 && (d->verdef_index != 0 || d->verneed_index != 0)) {
    // The low 15 bits are the version number and 0x8000 marks it hidden: 0x8003 is version 3,
    // shown in parentheses. Numbers up to verdef_count are looked up by position as number - 1,
    // higher ones by vna_other among the needed versions.
    unsigned number = es->version & 0x7fff;
    const char *vname = "";
    if (number == 1) {
      vname = "Base";
    } else if (number != 0 && number <= d->verdef_count) {
      const char *n = d->verdefs[number - 1].vd_nodename;
      vname = n ? n : "";
    } else if (number != 0) {
      for (const elf_internal_verneed *n = d->verneed_count ? d->verneeds : nullptr; n;
           n = n->vn_nextref)
        for (const elf_internal_vernaux *a = n->vn_auxptr; a; a = a->vna_nextptr)
          if (a->vna_other == number) {
            vname = a->vna_nodename;
            goto found;
          }
    }
  found:
    // Both forms fill 13 columns for names of up to 10 characters, keeping the names after them
    // aligned: a hidden Base takes 7 characters plus 6 spaces, a visible one 2 plus a field of 11.
    if (es->version & 0x8000) {
      std::fprintf(f, " (%s)", vname);
      for (auto i = static_cast<long>(std::strlen(vname)); i < 10; ++i)
        std::fputc(' ', f);
    } else {
      std::fprintf(f, "  %-11s", vname);
    }
  }

  // The whole byte is compared, so a visibility combined with other bits falls to the default and
  // prints as hex, for example 0x82.
  switch (es->internal_elf_sym.st_other) {
  case 0: break;
  case 1: std::fprintf(f, " .internal"); break;
  case 2: std::fprintf(f, " .hidden"); break;
  case 3: std::fprintf(f, " .protected"); break;
  default: std::fprintf(f, " 0x%02x", es->internal_elf_sym.st_other); break;
  }
  std::fprintf(f, " %s", name);
}
