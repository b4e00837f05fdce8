// Motorola S-records: the srec and symbolsrec targets.  A file reads as one
// section per run of address-contiguous data records, the start address of
// its terminator and, in a leading symbol block, absolute symbols.
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>

#include "xof/simple_formats.h"
#include "xof/simple_internal.h"

namespace {

// Reads and writes S-record files, with or without a leading block of symbols. On input, a
// recogniser checks the first characters, then one scan of the whole file creates the sections,
// the symbol list and the start address; data bytes are decoded later, when a section's contents
// are first asked for. On output, contents are queued by address while the record type rises to
// fit them, and the write functions then emit a header, the data and a terminator of matching
// width. Both directions keep their state in file->tdata, which srec_new_private_data has to set
// up first.
constexpr const char SOURCE[] = "xof/srec";

struct srec_symbol_entry {
  srec_symbol_entry *next;
  const char *name;
  xof_vma value;
};

struct srec_data {
  xof_data_list data;
  int type;  // record type in use: 1, 2 or 3; it only rises
  srec_symbol_entry *symbols;
  srec_symbol_entry *symbols_tail;
  xof_symbol *built;  // made on the first request
};

srec_data *srec_tdata(xof_file *file) { return static_cast<srec_data *>(file->tdata); }

// Address bytes of a record type; -1 for types without an address.
int address_bytes(int type) {
  switch (type) {
  case 0: case 1: case 9: return 2;
  case 2: case 8: return 3;
  case 3: case 7: return 4;
  default: return -1;
  }
}

// Two hex digits already checked by the scan.
int hex_byte(const char *p) { return (xof_hex_value(p[0]) * 16 + xof_hex_value(p[1])) & 0xff; }

// The most significant byte comes first: the digits 0100 give 0x01, then 0x01 << 8 | 0x00 = 0x100.
xof_vma address_of(const char *digits, int bytes) {
  xof_vma a = 0;
  for (int i = 0; i < bytes; i++)
    a = (a << 8) | xof_vma(hex_byte(digits + 2 * i));
  return a;
}

// The scan of a whole file.
class srec_scanner : xof_hex_record_scanner {
 public:
  explicit srec_scanner(xof_file *file)
      : xof_hex_record_scanner(file, "%s:%d: Unexpected character `%s' in S-record file\n") {}
  bool run();

 private:
  bool bad_record();
  bool symbol_line();
  bool record();

  bool finished_ = false;  // a terminator was read
};

// A record too short for its own address.
bool srec_scanner::bad_record() {
  _xof_report("%s:%d: record too short for its address in S-record file",
              xof_display_name(file_), int(line_));
  xof_set_error(xof_error_bad_value);
  return false;
}

// Definitions after a leading blank: name, optional "$", hex value, and more
// of them on the same line.
bool srec_scanner::symbol_line() {
  // run() has already taken the leading blank. The text "foo $1F" gives the name foo and the value
  // 1 * 16 + 15 = 31.
  int c = in_.get();
  for (;;) {
    while (c == ' ' || c == '\t')
      c = in_.get();
    if (c == '\n') {
      line_++;
      return true;
    }
    // The newline after a carriage return is left to run(), which counts the line.
    if (c == '\r')
      return true;
    if (c == xof_byte_reader::END)
      return bad_byte(c);
    std::string name;
    while (c != xof_byte_reader::END && c != ' ' && c != '\t' && c != '\n' && c != '\r') {
      name.push_back(char(c));
      c = in_.get();
    }
    while (c == ' ' || c == '\t')
      c = in_.get();
    if (c == '$')
      c = in_.get();
    xof_vma value = 0;
    for (int d; (d = xof_hex_value(c)) >= 0; c = in_.get())
      value = value * 16 + xof_vma(d);
    if (c == xof_byte_reader::END)
      return bad_byte(c);

    auto *entry = static_cast<srec_symbol_entry *>(xof_alloc(file_, sizeof(srec_symbol_entry)));
    auto *copy = static_cast<char *>(xof_alloc(file_, name.size() + 1));
    if (!entry || !copy)
      return false;
    std::memcpy(copy, name.c_str(), name.size() + 1);
    *entry = {nullptr, copy, value};
    srec_data *d = srec_tdata(file_);
    if (d->symbols_tail)
      d->symbols_tail->next = entry;
    else
      d->symbols = entry;
    d->symbols_tail = entry;
    // The count has to match the length of the list, because srec_read_symbols sizes its array by
    // it.
    file_->symcount++;
    if (c != ' ' && c != '\t' && c != '\n' && c != '\r')
      return bad_byte(c);
  }
}

bool srec_scanner::record() {
  // The S is already consumed, so the record began one byte before tell(). read_section expects to
  // find the S at this position.
  xof_file_ptr where = in_.tell() - 1;
  char head[3];  // the type, then the count
  if (!read_hex(head, sizeof head, 1))
    return false;
  int count = hex_byte(head + 1);
  text_.resize(size_t(count) * 2);
  if (!read_hex(text_.data(), text_.size()))
    return false;

  int type = head[0] - '0';
  switch (type) {
  case 0:
  case 5:
    // The next data record must open a new section even if its address follows on, because
    // read_section stops at any record that is not S1, S2 or S3.
    current_ = nullptr;
    return true;
  case 1:
  case 2:
  case 3: {
    int abytes = address_bytes(type);
    if (count < abytes + 1)
      return bad_record();
    xof_vma address = address_of(text_.data(), abytes);
    // The count covers address, data and checksum: 13 hex, or 19, in an S1 record leaves 19 - 2 -
    // 1 = 16 data bytes. The check above keeps this from going below zero.
    auto size = uint32_t(count - abytes - 1);
    return xof_text_record_section(file_, current_, address, size, where);
  }
  case 7:
  case 8:
  case 9: {
    int abytes = address_bytes(type);
    if (count < abytes + 1)
      return bad_record();
    file_->start_address = address_of(text_.data(), abytes);
    finished_ = true;
    return true;
  }
  default:
    return true;
  }
}

bool srec_scanner::run() {
  if (!in_.start(file_, 0))
    return false;
  while (!finished_) {
    int c = in_.get();
    // A file may end without a terminator; only a failed read counts against it.
    if (c == xof_byte_reader::END)
      return !in_.read_error();
    // Anything but a line end between two records ends the current section, since read_section
    // skips line ends and stops at other characters.
    if (c != 'S' && c != '\r' && c != '\n')
      current_ = nullptr;
    switch (c) {
    case '\n':
      line_++;
      break;
    case '\r':
      break;
    case '$':
      do {
        c = in_.get();
        if (c == xof_byte_reader::END)
          return bad_byte(c);
      } while (c != '\n');
      line_++;
      break;
    case ' ':
      if (!symbol_line())
        return false;
      break;
    case 'S':
      if (!record())
        return false;
      break;
    default:
      return bad_byte(c);
    }
  }
  return true;
}

const xof_target *recognise_scan(xof_file *file) {
  // The scan changes the file as it goes, so the state is saved first and put back if the scan
  // fails.
  xof_preserve preserve{};
  if (!xof_preserve_save(file, &preserve))
    return nullptr;
  preserve.marker = xof_alloc(file, 1);
  // symbol_line counts up from the present value, so the scan has to start at 0; the old count is
  // put back by hand on failure.
  uint32_t symcount = file->symcount;
  file->symcount = 0;
  if (!preserve.marker || !srec_new_private_data(file) || !srec_scanner(file).run()) {
    file->symcount = symcount;
    xof_preserve_restore(file, &preserve);
    return nullptr;
  }
  if (file->symcount > 0)
    file->flags |= HAS_SYMS;
  xof_preserve_finish(file, &preserve);
  return file->target;
}

// Reads a section's records into `out`: they start at its file position and
// run while each continues the last; nothing goes past the section's size.
bool read_section(xof_file *file, xof_section *section, uint8_t *out) {
  xof_byte_reader in;
  if (!in.start(file, section->filepos))
    return false;
  uint32_t done = 0;
  std::string text;
  while (done < section->raw_size) {
    int c = in.get();
    if (c == '\r' || c == '\n')
      continue;
    if (c != 'S')
      break;
    char head[3];
    if (!in.read(head, 3) || xof_hex_value(head[1]) < 0 || xof_hex_value(head[2]) < 0)
      break;
    int type = head[0] - '0';
    int count = hex_byte(head + 1);
    int abytes = address_bytes(type);
    if (type < 1 || type > 3 || count < abytes + 1)
      break;
    text.resize(size_t(count) * 2);
    if (!in.read(text.data(), text.size()))
      break;
    // This repeats the scan's test for adjoining records: with a vma of 0x1000 and 16 bytes done,
    // the next record must be at 0x1010.
    if (address_of(text.data(), abytes) != section->vma + done)
      break;
    uint32_t n = uint32_t(count - abytes - 1);
    if (n > section->raw_size - done)
      n = section->raw_size - done;
    for (uint32_t i = 0; i < n; i++)
      out[done + i] = uint8_t(hex_byte(text.data() + 2 * (abytes + i)));
    done += n;
  }
  if (in.read_error())
    return false;
  if (done != section->raw_size)
    _xof_assert(SOURCE, __LINE__);
  return true;
}

// One record: "S", type, count, address, data, checksum, CRLF.
bool write_record(xof_file *file, int type, xof_vma address, const uint8_t *data, size_t size) {
  char line[4 + 2 * (1 + 4 + 255 + 1) + 2];
  char *p = line;
  int abytes = address_bytes(type);
  if (abytes < 0)
    abytes = 0;
  // The count is written as one byte, so callers must keep size within 254 - abytes.
  unsigned count = unsigned(abytes) + unsigned(size) + 1;
  unsigned sum = 0;
  auto put = [&p, &sum](unsigned byte) {
    *p++ = xof_hex_digits[(byte >> 4) & 0xf];
    *p++ = xof_hex_digits[byte & 0xf];
    sum += byte & 0xff;
  };
  *p++ = 'S';
  *p++ = char('0' + type);
  put(count);
  for (int i = abytes - 1; i >= 0; i--)
    put((address >> (8 * i)) & 0xff);
  for (size_t i = 0; i < size; i++)
    put(data[i]);
  // The checksum is the low byte of the complement of the sum of count, address and data. An S9
  // record for address 0 has the sum 3 and so reads S9030000FC.
  put(~sum & 0xff);
  *p++ = '\r';
  *p++ = '\n';
  auto length = size_t(p - line);
  return xof_bwrite(line, length, file) == length;
}

bool write_body(xof_file *file) {
  srec_data *d = srec_tdata(file);
  if (srec_record_length == 0)
    srec_record_length = 1;
  else if (srec_record_length > 253)
    srec_record_length = 253;
  const char *name = file->filename ? file->filename : "";
  // The count byte covers the name, the two address bytes and the checksum:
  // at most 252 name characters keep it within one byte.
  size_t name_length = std::min<size_t>({srec_record_length, std::strlen(name), 252});
  if (!write_record(file, 0, 0, reinterpret_cast<const uint8_t *>(name), name_length))
    return false;
  // The terminator's address has the data records' width: the type also
  // fits the start address, or the start would be cut.
  if (file->start_address > 0xffffff)
    d->type = 3;
  else if (file->start_address > 0xffff && d->type < 2)
    d->type = 2;
  unsigned octets = xof_octets_per_byte(file);
  if (octets == 0)
    octets = 1;
  for (xof_data_entry *e = d->data.head; e; e = e->next) {
    // An address takes type + 1 bytes and the checksum one, so 255 - (type + 1) - 1 = 253 - type
    // data bytes fit under the count: 252 for S1, 251 for S2, 250 for S3.
    if (srec_record_length == 0)
      srec_record_length = 1;
    else if (srec_record_length > unsigned(253 - d->type))
      srec_record_length = unsigned(253 - d->type);
    for (size_t offset = 0; offset < e->size;) {
      size_t n = std::min<size_t>(srec_record_length, e->size - offset);
      // offset counts octets but the address counts target bytes: with two octets per byte, the
      // piece at offset 16 goes to e->where + 8.
      if (!write_record(file, d->type, e->where + xof_vma(offset / octets), e->data + offset, n))
        return false;
      offset += n;
    }
  }
  // S1, S2 and S3 data end with S9, S8 and S7, whose addresses have the same width.
  return write_record(file, 10 - d->type, file->start_address, nullptr, 0);
}

}  // namespace

bool srec_new_private_data(xof_file *file) {
  auto *d = static_cast<srec_data *>(xof_zalloc(file, sizeof(srec_data)));
  if (!d)
    return false;
  d->type = 1;
  file->tdata = d;
  return true;
}

const xof_target *srec_recognise(xof_file *file) {
  char head[4];
  if (!xof_read_text_head(file, head, 4))
    return nullptr;
  if (head[0] != 'S' || xof_hex_value(head[1]) < 0 || xof_hex_value(head[2]) < 0 ||
      xof_hex_value(head[3]) < 0) {
    xof_set_error(xof_error_wrong_format);
    return nullptr;
  }
  return recognise_scan(file);
}

const xof_target *symbolsrec_recognise(xof_file *file) {
  char head[2];
  if (!xof_read_text_head(file, head, 2))
    return nullptr;
  if (head[0] != '$' || head[1] != '$') {
    xof_set_error(xof_error_wrong_format);
    return nullptr;
  }
  // Both recognisers share this scan, which takes symbol blocks and records alike; only the first
  // characters tell the two targets apart.
  return recognise_scan(file);
}

bool srec_read_contents(xof_file *file, xof_section *section, void *buffer, xof_file_ptr offset,
                        size_t count) {
  // The first request decodes the whole section and later ones copy from the result. It is stored
  // only after a successful read, so a failed one is tried again next time. offset and count must
  // stay within raw_size.
  if (!section->used_by) {
    auto *bytes = static_cast<uint8_t *>(xof_zalloc(file, section->raw_size ? section->raw_size : 1));
    if (!bytes || !read_section(file, section, bytes))
      return false;
    section->used_by = bytes;
  }
  if (count)
    std::memcpy(buffer, static_cast<uint8_t *>(section->used_by) + offset, count);
  return true;
}

long srec_symbol_array_size(xof_file *file) {
  return long((file->symcount + 1) * sizeof(xof_symbol *));
}

long srec_read_symbols(xof_file *file, xof_symbol **symbols) {
  srec_data *d = srec_tdata(file);
  uint32_t count = d ? file->symcount : 0;
  // The symbols are built once, so repeated calls hand out pointers to the same objects. The
  // caller's array needs count + 1 slots, the last for the null pointer.
  if (count && !d->built) {
    auto *built = static_cast<xof_symbol *>(xof_zalloc(file, sizeof(xof_symbol) * count));
    if (!built)
      return 0;
    xof_symbol *s = built;
    for (srec_symbol_entry *e = d->symbols; e && s < built + count; e = e->next, s++) {
      s->the_file = file;
      s->name = e->name;
      s->value = e->value;
      s->flags = SYM_GLOBAL;
      s->section = &xof_abs_section;
      s->udata.p = nullptr;
    }
    d->built = built;
  }
  for (uint32_t i = 0; i < count; i++)
    symbols[i] = &d->built[i];
  symbols[count] = nullptr;
  return long(count);
}

void srec_show_symbol(xof_file *file, FILE *stream, xof_symbol *symbol,
                      xof_print_symbol_type how) {
  if (how == xof_print_symbol_name) {
    std::fprintf(stream, "%s", symbol->name);
    return;
  }
  xof_print_symbol_value_and_flags(file, stream, symbol);
  std::fprintf(stream, " %-5s %s", symbol->section->name, symbol->name);
}

void srec_symbol_info(xof_file *, xof_symbol *symbol, xof_symbol_info *info) {
  xof_fill_symbol_info(symbol, info);
}

bool srec_set_architecture(xof_file *file, int arch, unsigned long mach) {
  // The scan finds no architecture in the records, so an unknown one is accepted and replaced by
  // the default.
  if (arch == xof_arch_unknown) {
    file->arch_info = &xof_default_arch;
    return true;
  }
  return xof_default_set_arch_mach(file, arch, mach);
}

bool srec_add_contents(xof_file *file, xof_section *section, const void *data,
                       xof_file_ptr offset, size_t count) {
  srec_data *d = srec_tdata(file);
  if (!d) {
    xof_set_error(xof_error_invalid_operation);
    return false;
  }
  // Contents of a section that is not both allocated and loaded are accepted but never reach the
  // output. Leaving early on a zero count also keeps the - 1 below correct.
  if (count == 0 || !(section->flags & SEC_ALLOC) || !(section->flags & SEC_LOAD))
    return true;
  // This is the address of the last byte: 16 bytes at 0xfff0 end at 0xffff and still fit S1, while
  // a 17th reaches 0x10000 and needs S2. The type holds for the whole file, because records are
  // formed only in write_body.
  uint64_t last = uint64_t(section->lma) + uint64_t(offset) + count - 1;
  if (srec_force_s3)
    d->type = 3;
  else if (last <= 0xffff)
    ;
  else if (last <= 0xffffff && d->type <= 2)
    d->type = 2;
  else
    d->type = 3;
  return xof_data_list_add(file, &d->data, xof_vma(section->lma + offset), data, count);
}

bool srec_write_file(xof_file *file) { return srec_tdata(file) && write_body(file); }

bool symbolsrec_write_file(xof_file *file) {
  if (!srec_tdata(file))
    return false;
  if (file->outsymbols && file->symcount) {
    std::string block = "$$ ";
    block += file->filename ? file->filename : "";
    block += "\r\n";
    for (uint32_t i = 0; i < file->symcount; i++) {
      const xof_symbol *s = file->outsymbols[i];
      if (!s || (s->flags & SYM_DEBUGGING) || xof_is_local_label(file, s))
        continue;
      const xof_section *out = s->section ? s->section->output_section : nullptr;
      // A symbol with value 4, in a section placed 0x20 into an output section loaded at 0x8000,
      // is written as 0x8024. Without an output section the bare value is used.
      xof_vma value = s->value + (out ? out->lma + xof_vma(s->section->output_offset) : 0);
      char digits[16];
      std::snprintf(digits, sizeof digits, "%08lx", static_cast<unsigned long>(value));
      const char *p = digits;
      // Leading zeros are dropped but the last digit stays: 00008024 becomes 8024 and 00000000
      // becomes 0.
      while (p[0] == '0' && p[1] != '\0')
        p++;
      block += "  ";
      block += s->name;
      block += " $";
      block += p;
      block += "\r\n";
    }
    block += "$$ \r\n";
    if (xof_bwrite(block.data(), block.size(), file) != block.size())
      return false;
  }
  return write_body(file);
}
