// SEC_MERGE sections: equal constants and strings of like input sections are
// stored once, and a string that ends another lives inside it.  Entities are
// found through a hash of their bytes, so a group is merged in one pass
// (plus the sort of the suffix step).
#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <vector>

#include "xof/elf_edit.h"
#include "xof/error.h"

namespace {

// Stores equal constants and strings of like sections once and maps input offsets to their new
// places. Registration copies each section's bytes and adds it to a group with one hash table; the
// merge pass then splits the copies into entities, tucks strings into longer ones and assigns
// offsets. An entity belongs to the section that first supplied the kept copy, so the output list
// runs in section order, which placing and writing depend on. Offsets can be mapped only after
// that pass. Entries point into the copies, which must therefore outlive the table's use.
constexpr const char SOURCE[] = "xof/elfmerge";

struct merge_table;

}  // namespace

struct xof_merge_hash_entry {
  const uint8_t *bytes;  // in a record's contents copy
  uint64_t hash;
  uint32_t len;      // with the terminator; 0: deleted
  // Stays constant while `len` becomes 0 for a replaced entry or loses its terminator during the
  // suffix sort, so lookups keep working.
  uint32_t key_len;  // the length it is found by
  uint32_t align;  // 0: a suffix of another (or deleted)
  // The longer string whose tail this one is; set by `merge_strings` and used by `place`.
  xof_merge_hash_entry *host;
  uint32_t offset;  // in its record's section, once placed
  xof_merge_section_info *secinfo;
  xof_merge_hash_entry *next;  // output list
};

struct xof_merge_section_info {
  // A ring while sections are being registered; the merge pass cuts it into a list ending in null.
  xof_merge_section_info *next;  // ring
  xof_section *sec;
  // Where the owner keeps its pointer to this record; writing null there withdraws the section
  // from merging.
  void **psecinfo;
  merge_table *htab;
  // Null after the merge pass when all of the section's entities are stored elsewhere.
  xof_merge_hash_entry *first;
  uint8_t *contents;  // raw_size bytes
};

struct xof_merge_info {
  xof_merge_info *next;
  xof_merge_section_info *chain;  // the last added; its next is the first
  merge_table *htab;
};

namespace {

// Open addressing over the live entries: a miss reads a slot or two, and
// nothing is allocated per entity beyond its entry.
struct merge_table {
  struct slot {
    uint64_t hash;
    xof_merge_hash_entry *entry;  // NULL: free
  };
  // The size must stay a power of two, because probing wraps with a mask.
  std::vector<slot> slots = std::vector<slot>(1024);
  size_t used = 0;
  // A deque does not move its elements when it grows at the end, so pointers in the slots and
  // lists stay valid.
  std::deque<xof_merge_hash_entry> storage;
  uint32_t size = 0;  // entries in the output list
  xof_merge_hash_entry *first = nullptr;
  xof_merge_hash_entry *last = nullptr;
  uint32_t entsize;
  bool strings;

  // The slot of the entity, or the free slot where it belongs.
  slot *find(const uint8_t *bytes, uint32_t len, uint64_t hash)
  {
    size_t mask = slots.size() - 1;
    // The mask uses only low bits, so higher ones are folded in first. The search ends because
    // `lookup` keeps at least half of the slots free.
    for (size_t i = (hash ^ hash >> 29) & mask;; i = (i + 1) & mask) {
      slot &sl = slots[i];
      if (!sl.entry || (sl.hash == hash && sl.entry->key_len == len &&
                        std::memcmp(sl.entry->bytes, bytes, len) == 0))
        return &sl;
    }
  }
  void grow()
  {
    std::vector<slot> old(slots.size() * 2);
    old.swap(slots);
    size_t mask = slots.size() - 1;
    for (const slot &sl : old)
      if (sl.entry) {
        size_t i = (sl.hash ^ sl.hash >> 29) & mask;
        // The entries are known to differ, so a free slot is all that is looked for.
        while (slots[i].entry)
          i = (i + 1) & mask;
        slots[i] = sl;
      }
  }
};

// FNV-1a: strings that differ only in a digit or two still spread over
// the table (the hash sets no order anyone sees).
inline void hash_byte(uint64_t &h, uint32_t c)
{
  h = (h ^ c) * 0x100000001b3ull;
}

bool all_zero(const uint8_t *p, uint32_t n)
{
  for (uint32_t i = 0; i < n; ++i)
    if (p[i])
      return false;
  return true;
}

// Hash and length of the entity at s; false when a string runs past `end`.
bool measure(const merge_table &t, const uint8_t *s, const uint8_t *end, uint64_t *hash,
             uint32_t *length)
{
  uint64_t h = 0xcbf29ce484222325ull;
  uint32_t e = t.entsize;
  if (t.strings) {
    uint32_t l = 0;
    if (e == 1) {
      const uint8_t *p = s;
      while (p < end && *p)
        hash_byte(h, *p++);
      if (p >= end)
        return false;
      l = static_cast<uint32_t>(p - s);
    } else {
      const uint8_t *p = s;
      for (;;) {
        // Checked before each character is read, so a string of wide characters without a
        // terminator fails instead of running past `end`.
        if (size_t(end - p) < e)
          return false;
        if (all_zero(p, e))
          break;
        for (uint32_t i = 0; i < e; ++i)
          hash_byte(h, p[i]);
        p += e;
        ++l;
      }
      // From characters to bytes: two characters of 2 bytes give 4, and with the terminator the
      // length is 6.
      l *= e;
    }
    *length = l + e;
  } else {
    if (size_t(end - s) < e)
      return false;
    for (uint32_t i = 0; i < e; ++i)
      hash_byte(h, s[i]);
    *length = e;
  }
  *hash = h;
  return true;
}

xof_merge_hash_entry *lookup(merge_table &t, const uint8_t *s, const uint8_t *end,
                             uint32_t alignment, bool create)
{
  uint64_t h;
  uint32_t len;
  if (!measure(t, s, end, &h, &len))
    return nullptr;
  merge_table::slot *slot = t.find(s, len, h);
  if (xof_merge_hash_entry *e = slot->entry) {
    // Mapping offsets asks with alignment 0, so any stored copy will do.
    if (e->align >= alignment)
      return e;
    if (!create)
      return nullptr;
    // A better-aligned copy replaces it.
    e->len = 0;
    // The old entry stays in the output list with length and alignment 0 until `place` drops it.
    // If "abc" was first seen at alignment 1 and now comes at 4, the new entry takes over the slot
    // and joins the end of the list.
    e->align = 0;
  } else if (!create) {
    return nullptr;
  }
  t.storage.push_back(
      xof_merge_hash_entry{s, h, len, len, alignment, nullptr, 0, nullptr, nullptr});
  xof_merge_hash_entry *e = &t.storage.back();
  bool fresh = !slot->entry;
  *slot = {h, e};
  // A replacement reuses its slot and does not count. Growing moves the slots, so `slot` must not
  // be used afterwards, while `e` remains valid.
  if (fresh && ++t.used * 2 > t.slots.size())
    t.grow();
  return e;
}

// The entry holding the entity, added when new; NULL when it runs past end.
xof_merge_hash_entry *add(merge_table &t, const uint8_t *s, const uint8_t *end,
                          uint32_t alignment, xof_merge_section_info *secinfo)
{
  xof_merge_hash_entry *e = lookup(t, s, end, alignment, true);
  if (!e)
    return nullptr;
  // A null `secinfo` marks an entry just made; a duplicate keeps its first owner and its place in
  // the list.
  if (!e->secinfo) {
    e->secinfo = secinfo;
    if (t.last)
      t.last->next = e;
    else
      t.first = e;
    t.last = e;
    ++t.size;
  }
  return e;
}

bool record_section(merge_table &t, xof_merge_section_info *secinfo)
{
  xof_section *sec = secinfo->sec;
  uint32_t align = sec->alignment_power < 32 ? 1u << sec->alignment_power : 0x80000000u;
  const uint8_t *start = secinfo->contents;
  const uint8_t *end = start + sec->raw_size;
  uint32_t e = t.entsize;
  if (t.strings) {
    bool nul = false;
    for (const uint8_t *p = start; p < end;) {
      uint32_t off = static_cast<uint32_t>(p - start);
      // The lowest set bit of the offset is the alignment this string really has, capped at the
      // section's. With a section alignment of 8, offset 12 gives 4, offset 16 gives 8, and offset
      // 0 also gives 8.
      uint32_t a = off & -off;
      if (a == 0 || a > align - 1)
        a = align;
      xof_merge_hash_entry *entry = add(t, p, end, a, secinfo);
      if (!entry)
        return false;
      p += entry->key_len;
      if (e == 1) {
        while (p < end && *p == 0) {
          // Zeros after a string are padding or empty strings. One entry at an aligned offset is
          // enough for the section, as lookups go by content; without it, references to these
          // bytes could find no entry.
          if (!nul && ((p - start) & (align - 1)) == 0) {
            nul = true;
            if (!add(t, p, end, align, secinfo))
              return false;
          }
          ++p;
        }
      } else {
        while (size_t(end - p) >= e && all_zero(p, e)) {
          if (!nul && ((p - start) & (align - 1)) == 0) {
            nul = true;
            if (!add(t, p, end, align, secinfo))
              return false;
          }
          p += e;
        }
      }
    }
  } else {
    if (sec->raw_size % e)
      return false;
    // Alignment 1 suffices: registration accepts constants only if their size is a multiple of the
    // section's alignment, so packing them keeps them aligned.
    for (const uint8_t *p = start; p < end; p += e)
      if (!add(t, p, end, 1, secinfo))
        return false;
  }
  return true;
}

// Strings compared from their last byte backwards, the shorter first when
// one ends the other.
bool reverse_less(const xof_merge_hash_entry *a, const xof_merge_hash_entry *b)
{
  uint32_t n = std::min(a->len, b->len);
  const uint8_t *s = a->bytes + a->len;
  const uint8_t *t = b->bytes + b->len;
  for (uint32_t i = 0; i < n; ++i) {
    --s;
    --t;
    if (*s != *t)
      return *s < *t;
  }
  // Putting the shorter first lets the backward scan in `merge_strings` meet the longer string,
  // the possible host, before its suffix.
  return a->len < b->len;
}

// What the suffix sort compares first: the last sixteen bytes of a string
// of single-byte characters, last byte highest (zeros past its start).
struct reverse_key {
  uint64_t hi = 0, lo = 0;
  reverse_key(const xof_merge_hash_entry *x, uint32_t e)
  {
    // Wide characters leave the keys at zero, hence equal, and the order then rests on
    // `reverse_less`.
    if (e != 1)
      return;
    // `len` must already be without the terminator. "ab" gives a `hi` whose top bytes are 'b',
    // 'a', followed by zeros.
    const uint8_t *p = x->bytes + x->len;
    uint32_t n = x->len < 16 ? x->len : 16;
    for (uint32_t i = 0; i < 16; ++i) {
      uint64_t c = i < n ? *--p : 0;
      if (i < 8)
        hi = hi << 8 | c;
      else
        lo = lo << 8 | c;
    }
  }
  bool operator==(const reverse_key &o) const { return hi == o.hi && lo == o.lo; }
  bool operator<(const reverse_key &o) const { return hi != o.hi ? hi < o.hi : lo < o.lo; }
  // Whether a string of `n` characters with this key may end one with key o.
  bool may_end(const reverse_key &o, uint32_t n) const
  {
    // An empty string ends any other, and the last shift below would be by 64 bits, which is
    // undefined.
    if (n == 0)
      return true;
    // Equal keys are only a necessary sign here, since bytes before the last sixteen are not
    // covered; the caller still compares the strings in full.
    if (n >= 16)
      return *this == o;
    if (n == 8)
      return hi == o.hi;
    if (n > 8)
      return hi == o.hi && (lo ^ o.lo) >> (8 * (16 - n)) == 0;
    // Keeps the top `n` bytes: for 3 characters the shift is 40, leaving 24 bits to compare.
    return (hi ^ o.hi) >> (8 * (8 - n)) == 0;
  }
};

void merge_strings(merge_table &t)
{
  uint32_t e = t.entsize;
  struct item {
    reverse_key key;
    uint32_t mod;
    uint32_t len;
    uint32_t align;
    xof_merge_hash_entry *x;
  };
  std::vector<item> array;
  array.reserve(t.size);
  bool one_align = true;
  for (xof_merge_hash_entry *x = t.first; x; x = x->next)
    if (x->align) {
      if (!array.empty() && array.front().align != x->align)
        one_align = false;
      // The terminator is common to all strings and would only hide their differing ends; it is
      // added back after the sort.
      x->len -= e;
      array.push_back(item{reverse_key(x, e), 0, x->len, x->align, x});
    }
  if (array.empty())
    return;
  uint32_t align = array.front().align;
  // With one common alignment, a suffix fits only if the lengths differ by a multiple of it, so
  // strings are first grouped by that remainder. At alignment 4, lengths 9 and 5 share group 1,
  // while 6 is in group 2.
  if (one_align && align > e)
    for (item &it : array)
      it.mod = it.len % align;
  std::sort(array.begin(), array.end(), [e](const item &a, const item &b) {
    if (a.mod != b.mod)
      return a.mod < b.mod;
    if (!(a.key == b.key))
      return a.key < b.key;
    // These strings hold no zero byte, so equal keys with a length below 16 mean equal strings,
    // and the lengths settle it without reading the bytes.
    if (e == 1 && (a.len < 16 || b.len < 16))
      return a.len < b.len;
    return reverse_less(a.x, b.x);
  });
  for (item &it : array) {
    it.x->len += e;
    it.len += e;
  }
  // Scanned from the back, "abc" becomes host before "bc" is reached, and "bc" is tucked in. A
  // string that does not fit becomes the next host, so a host is never itself a suffix.
  const item *host = &array.back();
  for (size_t i = array.size() - 1; i-- > 0;) {
    const item &c = array[i];
    // The suffix starts at the difference of the lengths, which must suit its own alignment,
    // inside a host aligned at least as strictly.
    if (host->align >= c.align && (host->len - c.len) % c.align == 0 && c.len < host->len &&
        (e != 1 || c.key.may_end(host->key, c.len - 1)) &&
        std::memcmp(c.x->bytes, host->x->bytes + host->len - c.len, c.len) == 0) {
      c.x->host = host->x;
      c.x->align = 0;
    } else {
      host = &c;
    }
  }
}

void place(merge_table &t)
{
  xof_merge_section_info *secinfo = nullptr;
  uint32_t size = 0;
  for (xof_merge_hash_entry *x = t.first; x; x = x->next) {
    if (!x->align)
      continue;
    // A change of owner closes the previous section's size and restarts at 0, which works because
    // each owner's entries stand together in the list.
    if (x->secinfo != secinfo) {
      if (secinfo)
        secinfo->sec->cooked_size = size;
      secinfo = x->secinfo;
      secinfo->first = x;
      size = 0;
    }
    // Rounds up to the entry's alignment: 5 at alignment 4 becomes 8.
    size = (size + x->align - 1) & -x->align;
    x->offset = size;
    size += x->len;
  }
  if (secinfo)
    secinfo->sec->cooked_size = size;
  // Constants are all added with alignment 1, so none is replaced or hosted and the list has
  // nothing to drop.
  if (!t.strings)
    return;
  // Suffixes live inside their hosts: out of the output list.
  xof_merge_hash_entry **link = &t.first;
  t.last = nullptr;
  for (xof_merge_hash_entry *x = t.first; x; x = x->next) {
    if (x->align) {
      *link = x;
      link = &x->next;
      t.last = x;
      continue;
    }
    --t.size;
    // Replaced entries have length 0 and just leave the list; suffixes leave it too but still need
    // a position for lookups.
    if (x->len) {
      xof_merge_hash_entry *h = x->host;
      while (h && !h->align && h->host)
        h = h->host;
      x->secinfo = h->secinfo;
      x->align = h->align;
      // The ends coincide: "abc" at offset 8 has length 4 with its terminator, so "bc" with length
      // 3 lies at 8 + 4 - 3 = 9.
      x->offset = h->offset + h->len - x->len;
    }
  }
  *link = nullptr;
}

}  // namespace

bool _xof_merge_register_section(xof_file *output, void **groups, xof_section *sec,
                                 void **record)
{
  // Declining is no error: true without a record means that the section is copied unmerged.
  // Sections with relocations are declined because their input bytes are not yet final.
  if (sec->raw_size == 0 || !(sec->flags & SEC_MERGE) || (sec->flags & SEC_EXCLUDE) ||
      sec->entsize == 0 || (sec->flags & SEC_RELOC))
    return true;
  if (sec->alignment_power >= 32)
    return true;
  uint32_t a = 1u << sec->alignment_power;
  uint32_t e = sec->entsize;
  bool pow2 = (e & (e - 1)) == 0;
  // Strings may be smaller than the alignment, since they can be padded apart; constants may not.
  // An entity larger than the alignment must be a multiple of it.
  if ((e < a && (!pow2 || !(sec->flags & SEC_STRINGS))) || (e > a && e % a != 0))
    return true;
  // A section that is no whole number of entities has an entity the table
  // cannot hold: it is copied as it is.
  if (sec->raw_size % e != 0)
    return true;
  if (!_xof_section_contents_in_file(sec->owner, sec)) {
    *record = nullptr;
    return false;
  }
  const uint32_t kind = SEC_MERGE | SEC_STRINGS;
  xof_merge_info *group = static_cast<xof_merge_info *>(*groups);
  // Comparing with one member is enough, as each member passed the same test on flags, entity size
  // and name.
  for (; group; group = group->next)
    if (group->chain && (group->chain->sec->flags & kind) == (sec->flags & kind) &&
        group->chain->sec->entsize == e && std::strcmp(group->chain->sec->name, sec->name) == 0)
      break;
  if (!group) {
    // The groups outlive the inputs: they hang on the link's table.
    group = static_cast<xof_merge_info *>(xof_zmalloc(sizeof(xof_merge_info)));
    if (!group) {
      *record = nullptr;
      return false;
    }
    group->htab = new merge_table;
    group->htab->entsize = e;
    group->htab->strings = (sec->flags & SEC_STRINGS) != 0;
    group->next = static_cast<xof_merge_info *>(*groups);
    *groups = group;
  }
  // The record and the copied bytes share one allocation tied to the output file, so
  // `_xof_merge_free` does not touch it.
  auto *secinfo = static_cast<xof_merge_section_info *>(
      xof_zalloc(output, sizeof(xof_merge_section_info) + sec->raw_size));
  if (!secinfo) {
    *record = nullptr;
    return false;
  }
  secinfo->contents = reinterpret_cast<uint8_t *>(secinfo + 1);
  secinfo->sec = sec;
  secinfo->psecinfo = record;
  secinfo->htab = group->htab;
  if (!xof_get_section_contents(sec->owner, sec, secinfo->contents, 0, sec->raw_size)) {
    *record = nullptr;
    return false;
  }
  // The new record goes between the last and the first, and `chain` then moves to it, which keeps
  // the order of registration.
  if (group->chain) {
    secinfo->next = group->chain->next;
    group->chain->next = secinfo;
  } else {
    secinfo->next = secinfo;
  }
  group->chain = secinfo;
  *record = secinfo;
  return true;
}

bool _xof_merge_all_sections(xof_file *, void *groups, void (*removed)(xof_file *, xof_section *))
{
  for (auto *g = static_cast<xof_merge_info *>(groups); g; g = g->next) {
    if (!g->chain)
      continue;
    xof_merge_section_info *first = g->chain->next;
    // Cuts the ring, after which `chain` is the first record, not the last. The pass must
    // therefore run once, after the last registration.
    g->chain->next = nullptr;
    g->chain = first;
    merge_table &t = *g->htab;
    bool ok = true;
    for (xof_merge_section_info *s = first; s; s = s->next) {
      if (s->sec->flags & SEC_EXCLUDE) {
        *s->psecinfo = nullptr;
        if (removed)
          removed(s->sec->owner, s->sec);
        continue;
      }
      // One string without a terminator gives up the whole group, because its sections may already
      // share entities.
      if (!record_section(t, s)) {
        ok = false;
        break;
      }
    }
    if (!ok) {
      // This group stays as it is.
      for (xof_merge_section_info *s = first; s; s = s->next) {
        *s->psecinfo = nullptr;
        if (removed && s->sec->sec_info_type == XOF_SEC_INFO_MERGE)
          removed(s->sec->owner, s->sec);
      }
      t.first = t.last = nullptr;
      t.size = 0;
      continue;
    }
    if (!t.first)
      continue;
    if (t.strings)
      merge_strings(t);
    place(t);
    // A section left without entities of its own is dropped from the output, but keeps its record
    // so that offsets into it can still be mapped.
    for (xof_merge_section_info *s = first; s; s = s->next)
      if (*s->psecinfo == s && !s->first) {
        s->sec->cooked_size = 0;
        s->sec->flags |= SEC_EXCLUDE;
      }
  }
  return true;
}

bool _xof_merge_write_section(xof_file *output, xof_section *sec, void *record)
{
  auto *secinfo = static_cast<xof_merge_section_info *>(record);
  if (!secinfo || !secinfo->first)
    return true;
  xof_section *osec = sec->output_section;
  std::vector<uint8_t> buffer;
  buffer.reserve(sec->cooked_size);
  // The list continues with the next section's entries, so the change of owner is what ends this
  // one.
  for (xof_merge_hash_entry *e = secinfo->first; e && e->secinfo == secinfo; e = e->next) {
    uint32_t at = static_cast<uint32_t>(buffer.size());
    // The padding must repeat the rounding in `place`, or the bytes would not sit at the offsets
    // already handed out.
    if (e->align > 1 && at % e->align)
      buffer.resize((at + e->align - 1) & -e->align, 0);
    buffer.insert(buffer.end(), e->bytes, e->bytes + e->len);
  }
  if (buffer.empty())
    return true;
  return xof_set_section_contents(output, osec, buffer.data(), sec->output_offset, buffer.size());
}

xof_vma _xof_merged_section_offset(xof_file *, xof_section **psec, void *record, xof_vma offset,
                                   xof_vma addend)
{
  auto *secinfo = static_cast<xof_merge_section_info *>(record);
  xof_section *sec = *psec;
  uint64_t at = uint64_t{offset} + addend;
  // An offset exactly at the end is valid and maps to the new end; one beyond it is reported but
  // mapped the same way.
  if (at >= sec->raw_size) {
    if (at > sec->raw_size)
      _xof_report("%s: access beyond end of merged section (%ld + %ld)",
                  xof_display_name(sec->owner), static_cast<long>(offset),
                  static_cast<long>(addend));
    return secinfo->first ? sec->cooked_size : 0;
  }
  merge_table &t = *secinfo->htab;
  const uint8_t *start = secinfo->contents;
  const uint8_t *end = start + sec->raw_size;
  uint32_t e = t.entsize;
  const uint8_t *p;
  if (t.strings) {
    if (e == 1) {
      p = start + at;
      // An offset may point into a string, so step back to just after the previous terminator,
      // where the string recorded in the table begins.
      while (p > start && p[-1])
        --p;
    } else {
      int64_t c = int64_t(at / e) * e - e;
      while (c >= 0 && !all_zero(start + c, e))
        c -= e;
      p = start + (c + e);
    }
  } else {
    p = start + at / e * e;
  }
  xof_merge_hash_entry *entry = lookup(t, p, end, 0, false);
  if (!entry) {
    // Only the empty string at the end of a string section may be missing;
    // anything else is a damaged input, reported rather than trusted.
    if (!t.strings || *p || !t.first) {
      _xof_report("%s: no merged entry for offset %ld in section `%s'",
                  xof_display_name(sec->owner), static_cast<long>(at), sec->name);
      xof_set_error(xof_error_bad_value);
      return secinfo->first ? sec->cooked_size : 0;
    }
    entry = t.first;
    p = start + at / e * e - entry->len;
  }
  *psec = entry->secinfo->sec;
  // Keeps the distance from the entity's start but leaves out the addend, which the caller adds.
  // If an entity at 10 moved to 4, offset 12 becomes 6; offset 8 with addend 4 gives 4 + 8 - 10 =
  // 2, and adding 4 again gives 6.
  return static_cast<xof_vma>(entry->offset + (offset - static_cast<xof_vma>(p - start)));
}

void _xof_merge_free(void *groups)
{
  for (auto *g = static_cast<xof_merge_info *>(groups); g;) {
    xof_merge_info *next = g->next;
    // The table was made with `new` and the group with a C allocation, so each is released in its
    // own way.
    delete g->htab;
    std::free(g);
    g = next;
  }
}

namespace {

void merge_removed(xof_file *, xof_section *sec)
{
  XOF_ASSERT(SOURCE, sec->sec_info_type == XOF_SEC_INFO_MERGE);
  // With the kind gone, `xof_elf_write_special_section` leaves the section to ordinary copying.
  sec->sec_info_type = XOF_SEC_INFO_NONE;
}

}  // namespace

bool xof_elf_merge_sections(xof_file *output, xof_link_info *info)
{
  xof_elf_link_hash_table *et = xof_elf_hash_table(info);
  if (!et) {
    xof_set_error(xof_error_invalid_operation);
    return false;
  }
  if (et->merge_info)
    _xof_merge_all_sections(output, et->merge_info, merge_removed);
  return true;
}

xof_vma xof_elf_rel_local_sym(xof_file *file, const elf_internal_symbol *sym,
                              xof_section **section, xof_vma addend)
{
  xof_section *sec = *section;
  // The addend is added before mapping because it may select another entity than the symbol does.
  // The result already contains it, and `*section` may now be the section that holds the kept
  // copy.
  if (sec && sec->sec_info_type == XOF_SEC_INFO_MERGE && elf_section_data(sec) &&
      elf_section_data(sec)->section_info)
    return _xof_merged_section_offset(file, section, elf_section_data(sec)->section_info,
                                      sym->st_value + addend, 0);
  return sym->st_value + addend;
}

bool xof_elf_link_sec_merge_syms(xof_link_hash_entry *h, void *p)
{
  auto *output = static_cast<xof_file *>(p);
  if (h->type == lh_warning)
    h = h->u.i.link;
  if (!h || (h->type != lh_defined && h->type != lh_weak_defined))
    return true;
  xof_section *sec = h->u.def.section;
  if (sec && (sec->flags & SEC_MERGE) && sec->sec_info_type == XOF_SEC_INFO_MERGE &&
      elf_section_data(sec) && elf_section_data(sec)->section_info) {
    // Both section and value are replaced. The value must still be an input offset, so a symbol
    // may be mapped only once, after the merge pass.
    h->u.def.value = _xof_merged_section_offset(output, &h->u.def.section,
                                                elf_section_data(sec)->section_info,
                                                h->u.def.value, 0);
  }
  return true;
}
