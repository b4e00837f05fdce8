// Tektronix extended hex: "%" records carrying data, section ranges and
// symbols, each with a weighted checksum.  Memory is held in 8 KB chunks
// found through a hash on their base address; zero bytes count as absent
// and are never written.
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>
#include <string_view>

#include "xof/simple_internal.h"

namespace {

constexpr uint32_t CHUNK_SIZE = 8192;
// Splits an address: the masked part is the chunk's base, the rest the index into its arrays.
// 0x12345 gives base 0x12000 and index 0x345.
constexpr uint32_t CHUNK_MASK = ~(CHUNK_SIZE - 1);

struct tekhex_chunk {
  uint8_t data[CHUNK_SIZE];
  uint8_t present[CHUNK_SIZE];
  xof_vma base;
  tekhex_chunk *next;
};

struct tekhex_symbol {
  xof_symbol symbol;
  tekhex_symbol *prev;
};

struct tekhex_data {
  void *unused;
  int type;
  tekhex_symbol *symbols;  // newest first
  // Also the order in which tekhex_write_object_contents emits data, so where a chunk is pushed
  // decides where its records come in the output.
  tekhex_chunk *chunks;    // newest first
  // Open-addressing table of the chunks by base; from the file's pool.
  tekhex_chunk **slots;
  uint32_t capacity;  // a power of two, or 0
  uint32_t chunk_count;
  bool output_begun;
};

tekhex_data *tek_tdata(xof_file *file) { return static_cast<tekhex_data *>(file->tdata); }

// Checksum weight of a character: digits 0 to 9, capitals 10 to 35, four punctuation marks 36 to
// 39, small letters 40 to 65. Any other character weighs 0.
struct weight_table {
  uint8_t w[256];
  constexpr weight_table() : w{} {
    for (int c = '0'; c <= '9'; c++) w[c] = uint8_t(c - '0');
    for (int c = 'A'; c <= 'Z'; c++) w[c] = uint8_t(c - 'A' + 10);
    w[int('$')] = 36;
    w[int('%')] = 37;
    w[int('.')] = 38;
    w[int('_')] = 39;
    for (int c = 'a'; c <= 'z'; c++) w[c] = uint8_t(c - 'a' + 40);
  }
};
constexpr weight_table tekhex_weight;

uint32_t slot_of(xof_vma base, uint32_t capacity) {
  // The shift drops the 13 bits that are zero in every base; the final mask needs a capacity that
  // is a power of two. Base 0x2000 in 64 slots: 1 * 2654435761 & 63 = slot 49.
  return ((base >> 13) * 2654435761u) & (capacity - 1);
}

tekhex_chunk *find_chunk(tekhex_data *d, xof_vma address) {
  if (d->capacity == 0)
    return nullptr;
  xof_vma base = address & CHUNK_MASK;
  // Linear probing. The loop ends because chunk_for keeps at least half the slots empty; an empty
  // slot means the chunk does not exist.
  for (uint32_t i = slot_of(base, d->capacity);; i = (i + 1) & (d->capacity - 1)) {
    tekhex_chunk *c = d->slots[i];
    if (!c || c->base == base)
      return c;
  }
}

// The chunk of an address, made zeroed and pushed on the list when missing.
tekhex_chunk *chunk_for(xof_file *file, xof_vma address) {
  tekhex_data *d = tek_tdata(file);
  if (tekhex_chunk *c = find_chunk(d, address))
    return c;
  // Grows before the table would be more than half full: the first chunk makes 64 slots, the 33rd
  // (66 > 64) makes 128.
  if ((d->chunk_count + 1) * 2 > d->capacity) {
    uint32_t capacity = d->capacity ? d->capacity * 2 : 64;
    auto **slots = static_cast<tekhex_chunk **>(xof_zalloc(file, capacity * sizeof(void *)));
    if (!slots)
      return nullptr;
    // Rehashes from the chunk list, not from the old slots. Bases on the list are distinct, so a
    // free slot is all that has to be found.
    for (tekhex_chunk *c = d->chunks; c; c = c->next) {
      uint32_t i = slot_of(c->base, capacity);
      while (slots[i])
        i = (i + 1) & (capacity - 1);
      slots[i] = c;
    }
    d->slots = slots;
    d->capacity = capacity;
  }
  auto *c = static_cast<tekhex_chunk *>(xof_zalloc(file, sizeof(tekhex_chunk)));
  if (!c)
    return nullptr;
  c->base = address & CHUNK_MASK;
  c->next = d->chunks;
  d->chunks = c;
  // The slot is computed only now because growing changes the capacity, and with it each chunk's
  // place.
  uint32_t i = slot_of(c->base, d->capacity);
  while (d->slots[i])
    i = (i + 1) & (d->capacity - 1);
  d->slots[i] = c;
  d->chunk_count++;
  return c;
}

// A record's payload, read item by item; nothing is read past its end.
struct payload_cursor {
  std::string_view text;
  size_t at = 0;

  bool done() const { return at >= text.size(); }
  // The cast keeps bytes of 0x80 and above from turning negative, so -1 stands for the end alone.
  int next() { return at < text.size() ? static_cast<unsigned char>(text[at++]) : -1; }
  // A count digit (0 means 16) and that many hex digits.
  bool number(uint64_t *value) {
    int n = xof_hex_value(next());
    if (n < 0)
      return false;
    if (n == 0)
      n = 16;
    // The subtraction cannot wrap, since at never passes the size. On failure the count digit
    // stays consumed and *value is untouched.
    if (text.size() - at < size_t(n))
      return false;
    // "41000" reads as four digits, 0x1000. Sixteen digits fill the 64 bits exactly, so nothing is
    // shifted out; a character that is no hex digit counts as 0.
    uint64_t v = 0;
    for (int i = 0; i < n; i++) {
      int digit = xof_hex_value(text[at++]);
      v = v * 16 + uint64_t(digit < 0 ? 0 : digit);
    }
    *value = v;
    return true;
  }
  // Counted like number(), but the result is a view into the payload. It must be copied before the
  // next record reuses that buffer.
  bool name(std::string_view *out) {
    int n = xof_hex_value(next());
    if (n < 0)
      return false;
    if (n == 0)
      n = 16;
    if (text.size() - at < size_t(n))
      return false;
    *out = text.substr(at, size_t(n));
    at += size_t(n);
    return true;
  }
};

// Copies into the file's pool with a terminating NUL, so the text lives as long as the file. Null
// when the pool gives no memory.
const char *pool_string(xof_file *file, std::string_view s) {
  auto *copy = static_cast<char *>(xof_alloc(file, s.size() + 1));
  if (copy) {
    std::memcpy(copy, s.data(), s.size());
    copy[s.size()] = '\0';
  }
  return copy;
}

bool store_byte(xof_file *file, xof_vma address, uint8_t byte) {
  tekhex_chunk *c = chunk_for(file, address);
  if (!c)
    return false;
  c->data[address & ~CHUNK_MASK] = byte;
  c->present[address & ~CHUNK_MASK] = 1;
  return true;
}

// A symbol record: a section name, then range items and symbols.  A record
// that names a standard section can only give absolute symbols; an unknown
// item digit or an item cut short ends the record.
bool symbol_record(xof_file *file, payload_cursor &p) {
  std::string_view section_name;
  // Malformed text returns true here and below: what was read so far is kept and the walk goes on
  // with the next record. False is for lack of memory or an impossible range, and makes
  // recognition fail.
  if (!p.name(&section_name))
    return true;
  std::string name(section_name);
  // Several records may name one section; the later ones add to the section the first one made.
  xof_section *section = xof_get_section_by_name(file, name.c_str());
  bool standard = false;
  if (!section) {
    if (name == "*ABS*") {
      // This section object is the library's, not the file's, so `standard` keeps range items from
      // changing its address and size.
      section = &xof_abs_section;
      standard = true;
    } else if (name == "*UND*" || name == "*COM*" || name == "*IND*") {
      return true;
    } else {
      // The section keeps its name beyond this record, hence the pool copy rather than the view or
      // the local string.
      const char *copy = pool_string(file, section_name);
      section = copy ? xof_make_section(file, copy) : nullptr;
      if (!section)
        return false;
    }
  }
  while (!p.done()) {
    int item = p.next();
    if (item == '1') {
      uint64_t start, end;
      if (!p.number(&start) || !p.number(&end))
        return true;
      // Both numbers have been consumed by now, so the cursor stands on the next item although the
      // range is ignored.
      if (standard)
        continue;
      // A range that ends before it starts, or outside the 32-bit address
      // space, cannot be a section.
      if (end < start || start > UINT32_MAX || end - start > UINT32_MAX) {
        xof_set_error(xof_error_wrong_format);
        return false;
      }
      section->vma = section->lma = xof_vma(start);
      // The end is exclusive: 0x1000 to 0x1010 gives 16 bytes. A later range for the same section
      // replaces this one.
      section->raw_size = uint32_t(end - start);
      section->flags = SEC_HAS_CONTENTS | SEC_LOAD | SEC_ALLOC;
    } else if ((item >= '0' && item <= '4') || (item >= '6' && item <= '8')) {
      std::string_view symbol_name;
      uint64_t value;
      if (!p.name(&symbol_name) || !p.number(&value))
        return true;
      auto *s = static_cast<tekhex_symbol *>(xof_zalloc(file, sizeof(tekhex_symbol)));
      const char *copy = pool_string(file, symbol_name);
      if (!s || !copy)
        return false;
      s->symbol.the_file = file;
      s->symbol.name = copy;
      s->symbol.section = section;
      // The record holds an absolute address, the symbol an offset: 0x1010 in a section at 0x1000
      // becomes 0x10. It uses the address the section has at this moment, so the range item has to
      // come before the symbols.
      s->symbol.value = xof_vma(value) - section->vma;
      // Digits up to 4 are global and 6 to 8 local; '1' was taken as a range above, and '5' ends
      // the record.
      s->symbol.flags = item <= '4' ? SYM_GLOBAL : SYM_LOCAL;
      tekhex_data *d = tek_tdata(file);
      // Pushing at the front reverses the order, which tekhex_read_symbols undoes by counting down
      // from symcount; list and count must grow together.
      s->prev = d->symbols;
      d->symbols = s;
      file->symcount++;
      file->flags |= HAS_SYMS;
    } else {
      return true;
    }
  }
  return true;
}

// Handles data ('6') and symbol ('3') records; other types are passed over as successful. False
// comes only from the failures that must end recognition.
bool first_phase(xof_file *file, int type, std::string_view payload) {
  payload_cursor p{payload};
  if (type == '6') {
    uint64_t address;
    if (!p.number(&address))
      return true;
    auto at = xof_vma(address);
    // Pairs of digits; an odd last digit is dropped.
    while (payload.size() - p.at >= 2) {
      // The two declarators are evaluated in order, so hi takes the first digit of the pair. A bad
      // digit counts as 0.
      int hi = xof_hex_value(p.next()), lo = xof_hex_value(p.next());
      if (!store_byte(file, at++, uint8_t(((hi < 0 ? 0 : hi) << 4) | (lo < 0 ? 0 : lo))))
        return false;
    }
    return true;
  }
  if (type == '3')
    return symbol_record(file, p);
  return true;
}

// Walks every record of the file; a record cut short by the end of the
// file, or with a bad length, ends the walk.
bool pass_over(xof_file *file) {
  xof_byte_reader in;
  if (!in.start(file, 0))
    return false;
  std::string payload;
  for (;;) {
    int c;
    do
      c = in.get();
    while (c != '%' && c != xof_byte_reader::END);
    // Whatever stands between records, line ends included, is skipped in search of the next "%".
    if (c == xof_byte_reader::END)
      return !in.read_error();
    // Two length digits, the type and two checksum digits; the walk uses the first three.
    char head[5];
    if (!in.read(head, 5))
      return !in.read_error();
    int hi = xof_hex_value(head[0]), lo = xof_hex_value(head[1]);
    if (hi < 0 || lo < 0)
      return true;
    // The length counts everything after the "%" up to the line end, these five characters
    // included. In "%0781010" it is 7, leaving the two-character payload "10".
    int length = hi * 16 + lo;
    if (length < 5)
      return true;
    payload.resize(size_t(length - 5));
    if (!in.read(payload.data(), payload.size()))
      return !in.read_error();
    if (!first_phase(file, static_cast<unsigned char>(head[2]), payload))
      return false;
  }
}

void put_number(std::string &out, uint64_t value) {
  // At least one digit, so 0 is written "10" and 0x1000 "41000". The bound of 16 also keeps the
  // shift below 64 bits.
  int digits = 1;
  while (digits < 16 && (value >> (4 * digits)) != 0)
    digits++;
  // A single digit cannot say 16, so 0 stands for it, as payload_cursor::number expects.
  out += xof_hex_digits[digits == 16 ? 0 : digits];
  for (int i = digits - 1; i >= 0; i--)
    out += xof_hex_digits[(value >> (4 * i)) & 0xf];
}

void put_name(std::string &out, const char *name) {
  size_t n = name ? std::strlen(name) : 0;
  if (n == 0) {
    // A count of 0 would be read as 16, so an empty or null name is written as the one-character
    // name "$".
    out += "1$";
    return;
  }
  // Longer names are cut to their first 16 characters, so names that differ only after that become
  // the same in the output.
  if (n > 16)
    n = 16;
  out += xof_hex_digits[n == 16 ? 0 : n];
  out.append(name, n);
}

bool out(xof_file *file, char type, const std::string &payload) {
  std::string line = "%";
  // Two hex digits hold at most 255, so a payload may have 250 characters. The longest built here
  // is a data record's: 9 for the address and 64 for the bytes.
  size_t length = payload.size() + 5;
  line += xof_hex_digits[(length >> 4) & 0xf];
  line += xof_hex_digits[length & 0xf];
  line += type;
  // The sum covers the length, the type and the payload, but neither the "%" nor the checksum
  // itself; its low eight bits are written.
  unsigned sum = tekhex_weight.w[static_cast<unsigned char>(line[1])] +
                 tekhex_weight.w[static_cast<unsigned char>(line[2])] +
                 tekhex_weight.w[static_cast<unsigned char>(type)];
  for (char ch : payload)
    sum += tekhex_weight.w[static_cast<unsigned char>(ch)];
  line += xof_hex_digits[(sum >> 4) & 0xf];
  line += xof_hex_digits[sum & 0xf];
  line += payload;
  line += '\n';
  return xof_bwrite(line.data(), line.size(), file) == line.size();
}

// The type digit of a symbol class; 0 for classes no digit stands for.
char type_digit(char letter) {
  // Capital letters are global and small ones local, matching how symbol_record splits the digits.
  // Data, bss and other symbols share a digit, so reading the file back cannot tell them apart.
  switch (letter) {
  case 'A': return '2';
  case 'T': return '3';
  case 'D': case 'B': case 'O': return '4';
  case 'a': return '6';
  case 't': return '7';
  case 'd': case 'b': case 'o': return '8';
  default: return 0;
  }
}

}  // namespace

bool tekhex_new_private_data(xof_file *file) {
  // Zeroed memory is a valid empty state: no symbols, no chunks, and a capacity of 0 that
  // find_chunk takes as no table.
  auto *d = static_cast<tekhex_data *>(xof_zalloc(file, sizeof(tekhex_data)));
  if (!d)
    return false;
  d->type = 1;
  file->tdata = d;
  return true;
}

const xof_target *tekhex_recognise(xof_file *file) {
  char head[4];
  if (!xof_read_text_head(file, head, 4))
    return nullptr;
  // A cheap test before any state is touched: "%", two length digits and a type digit.
  if (head[0] != '%' || xof_hex_value(head[1]) < 0 || xof_hex_value(head[2]) < 0 ||
      xof_hex_value(head[3]) < 0)
    return nullptr;
  xof_preserve preserve{};
  if (!xof_preserve_save(file, &preserve))
    return nullptr;
  preserve.marker = xof_alloc(file, 1);
  // xof_preserve has no field for the symbol count, so it is saved by hand. It must start at 0
  // because symbol_record increments it.
  uint32_t symcount = file->symcount;
  file->symcount = 0;
  // The whole file is parsed during recognition; later reads of contents and symbols are served
  // from memory. Any failure, a missing marker included, goes through the same restore.
  if (!preserve.marker || !tekhex_new_private_data(file) || !pass_over(file)) {
    file->symcount = symcount;
    xof_preserve_restore(file, &preserve);
    return nullptr;
  }
  xof_preserve_finish(file, &preserve);
  return file->target;
}

bool tekhex_read_contents(xof_file *file, xof_section *section, void *buffer,
                          xof_file_ptr offset, size_t count) {
  tekhex_data *d = tek_tdata(file);
  if (!d || !(section->flags & (SEC_LOAD | SEC_ALLOC)))
    return false;
  auto *outp = static_cast<uint8_t *>(buffer);
  xof_vma address = section->vma + xof_vma(offset);
  while (count > 0) {
    // Copies one chunk's share at a time: 32 bytes from 0x1ff0 are 16 up to the chunk's end, then
    // 16 from the chunk at 0x2000.
    uint32_t in_chunk = address & ~CHUNK_MASK;
    size_t n = std::min<size_t>(count, CHUNK_SIZE - in_chunk);
    // Looks up without creating, so reading a gap adds no chunk; absent bytes and missing chunks
    // read as 0.
    if (tekhex_chunk *c = find_chunk(d, address)) {
      for (size_t i = 0; i < n; i++)
        outp[i] = c->present[in_chunk + i] ? c->data[in_chunk + i] : 0;
    } else {
      std::memset(outp, 0, n);
    }
    outp += n;
    address += xof_vma(n);
    count -= n;
  }
  return true;
}

long tekhex_symbol_array_size(xof_file *file) {
  // One more entry than symbols, for the null that tekhex_read_symbols puts at the end.
  return long((file->symcount + 1) * sizeof(xof_symbol *));
}

long tekhex_read_symbols(xof_file *file, xof_symbol **symbols) {
  tekhex_data *d = tek_tdata(file);
  uint32_t count = d ? file->symcount : 0;
  symbols[count] = nullptr;
  // The list runs newest first; the table is in file order.
  uint32_t i = count;
  for (tekhex_symbol *s = d ? d->symbols : nullptr; s && i > 0; s = s->prev)
    symbols[--i] = &s->symbol;
  return long(count);
}

// The symbol is not put on the private list nor counted in symcount; that is left to the caller.
xof_symbol *tekhex_new_symbol(xof_file *file) {
  auto *s = static_cast<tekhex_symbol *>(xof_zalloc(file, sizeof(tekhex_symbol)));
  if (!s)
    return nullptr;
  s->symbol.the_file = file;
  return &s->symbol;
}

void tekhex_show_symbol(xof_file *file, FILE *stream, xof_symbol *symbol,
                        xof_print_symbol_type how) {
  switch (how) {
  case xof_print_symbol_name:
    std::fprintf(stream, "%s", symbol->name);
    break;
  case xof_print_symbol_more:
    break;
  case xof_print_symbol_all:
    xof_print_symbol_value_and_flags(file, stream, symbol);
    std::fprintf(stream, " %-5s %s", symbol->section->name, symbol->name);
    break;
  }
}

bool tekhex_add_contents(xof_file *file, xof_section *section, const void *data,
                         xof_file_ptr offset, size_t count) {
  tekhex_data *d = tek_tdata(file);
  if (!d) {
    xof_set_error(xof_error_invalid_operation);
    return false;
  }
  if (!d->output_begun) {
    // The chunks of every loaded section are made first, in list order, so
    // the write order is that of the sections (last made, first written).
    for (xof_section *s = file->sections; s; s = s->next) {
      if (!(s->flags & SEC_LOAD) || s->raw_size == 0)
        continue;
      // 64 bits, because a section may end at the top of the address space: 0xfffff000 + 0x1000
      // would wrap to 0 and the loop would make no chunk.
      uint64_t end = uint64_t(s->vma) + s->raw_size;
      // Starts at the base of the chunk holding the first byte: 512 bytes at 0x1f00 need the
      // chunks at 0 and 0x2000.
      for (uint64_t a = s->vma & CHUNK_MASK; a < end; a += CHUNK_SIZE)
        if (!chunk_for(file, xof_vma(a)))
          return false;
    }
    // Set only when all chunks exist; after a failure the next call goes through the sections
    // again and finds those already made.
    d->output_begun = true;
  }
  if (!(section->flags & (SEC_LOAD | SEC_ALLOC))) {
    xof_set_error(xof_error_invalid_operation);
    return false;
  }
  // The linker gives a section its input sections one by one, and the
  // copier its fill after the bytes: each piece lands at its offset.
  const auto *bytes = static_cast<const uint8_t *>(data);
  xof_vma address = section->vma + xof_vma(offset);
  for (size_t i = 0; i < count;) {
    // Normally finds a chunk made above, but a section with SEC_ALLOC and no SEC_LOAD gets its
    // chunks here.
    tekhex_chunk *c = chunk_for(file, address);
    if (!c)
      return false;
    uint32_t in_chunk = address & ~CHUNK_MASK;
    size_t n = std::min<size_t>(count - i, CHUNK_SIZE - in_chunk);
    for (size_t k = 0; k < n; k++) {
      c->data[in_chunk + k] = bytes[i + k];
      // Assigned both ways, so a zero written over an earlier byte makes it absent again.
      c->present[in_chunk + k] = bytes[i + k] != 0;
    }
    i += n;
    address += xof_vma(n);
  }
  return true;
}

bool tekhex_write_object_contents(xof_file *file) {
  tekhex_data *d = tek_tdata(file);
  if (!d) {
    xof_set_error(xof_error_invalid_operation);
    return false;
  }
  std::string payload;
  for (tekhex_chunk *c = d->chunks; c; c = c->next) {
    // One record per 32-byte block. A block without a present byte is skipped, since the reader
    // gives 0 for addresses no record covers.
    for (uint32_t block = 0; block < CHUNK_SIZE; block += 32) {
      bool any = false;
      for (uint32_t k = 0; k < 32 && !any; k++)
        any = c->present[block + k] != 0;
      if (!any)
        continue;
      payload.clear();
      put_number(payload, c->base + block);
      // Once a block is written, all 32 bytes go out, with 0 for the absent ones.
      for (uint32_t k = 0; k < 32; k++) {
        uint8_t b = c->present[block + k] ? c->data[block + k] : 0;
        payload += xof_hex_digits[b >> 4];
        payload += xof_hex_digits[b & 0xf];
      }
      if (!out(file, '6', payload))
        return false;
    }
  }
  // Ranges come before the symbols because symbol_record subtracts the section's address as it
  // reads each symbol.
  for (xof_section *s = file->sections; s; s = s->next) {
    payload.clear();
    put_name(payload, s->name);
    payload += '1';
    put_number(payload, s->vma);
    // Added in 64 bits, so a section ending at 4 GB gets an end above its start, as the reader
    // requires.
    put_number(payload, uint64_t(s->vma) + s->raw_size);
    if (!out(file, '3', payload))
      return false;
  }
  for (uint32_t i = 0; file->outsymbols && i < file->symcount; i++) {
    const xof_symbol *s = file->outsymbols[i];
    if (!s)
      continue;
    char letter = xof_symbol_class_letter(s);
    if (letter == '?')
      continue;
    // Common and undefined symbols have no address a record could give, so they fail the whole
    // write instead of being dropped.
    if (letter == 'C' || letter == 'U') {
      xof_set_error(xof_error_wrong_format);
      return false;
    }
    // Classes without a type digit (weak, indirect, debugging) are left out.
    char digit = type_digit(letter);
    if (!digit)
      continue;
    // A copied or linked symbol still points at its input section: its
    // record names the section it lands in and the address it has there.
    const xof_section *in = s->section;
    const xof_section *home = in && in->output_section ? in->output_section : in;
    // For value 4 in an input section at offset 0x20 of an output section at 0x1000, the address
    // written is 0x1024. Without a section the base is 0 and the name becomes "$".
    xof_vma address = home ? home->vma : 0;
    if (in && in->output_section)
      address += xof_vma(in->output_offset);
    payload.clear();
    put_name(payload, home ? home->name : nullptr);
    payload += digit;
    put_name(payload, s->name);
    put_number(payload, uint64_t(xof_vma(s->value + address)));
    if (!out(file, '3', payload))
      return false;
  }
  // The closing record: length 07, type 8, checksum 10, and the number 0 as payload. The weights 0
  // + 7 + 8 + 1 + 0 make 16, hex 10.
  static const char end[] = "%0781010\n";
  return xof_bwrite(end, sizeof end - 1, file) == sizeof end - 1;
}
