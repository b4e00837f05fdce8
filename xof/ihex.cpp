// Intel hex: data records of at most 16 bytes, extended segment and linear
// address records above 64 KB, start address records and an end record.  A
// file reads as one section per run of address-contiguous data records.
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>

#include "xof/simple_internal.h"

namespace {

// Reads and writes Intel hex text as sections of bytes. Recognition checks the first record's
// header, then a scanner walks the records, verifying checksums, tracking address bases and
// passing data records on as sections with their file position. Contents are decoded later, on
// first request, by going back to that position, and then kept with the section. For writing,
// loadable contents are gathered in a list in the file's private data, which must exist by then,
// and the final write turns that list into records.
constexpr const char SOURCE[] = "xof/ihex";

struct ihex_data {
  xof_data_list data;
};

// Expects two hex digits: "1A" gives 1 * 16 + 10 = 26.
int hex_byte(const char *p) { return (xof_hex_value(p[0]) * 16 + xof_hex_value(p[1])) & 0xff; }

class ihex_scanner : xof_hex_record_scanner {
 public:
  explicit ihex_scanner(xof_file *file)
      : xof_hex_record_scanner(file, "%s:%d: unexpected character `%s' in Intel Hex file\n") {}
  bool run();

 private:
  bool bad(const char *format);
  bool record();

  // Both bases are added to a data record's address, so setting one leaves the other in force. A
  // zero start_ also means that no start address has been seen.
  xof_vma segment_base_ = 0, linear_base_ = 0, start_ = 0;
  bool finished_ = false;
};

// The messages of bad records name the file and the line, nothing more.
bool ihex_scanner::bad(const char *format) {
  _xof_report(format, xof_display_name(file_), line_);
  xof_set_error(xof_error_bad_value);
  return false;
}

bool ihex_scanner::record() {
  // The colon has already been consumed, so one byte back is the start of the record, where
  // read_section expects to begin.
  xof_file_ptr where = in_.tell() - 1;
  char head[8];
  if (!read_hex(head, sizeof head))
    return false;
  unsigned count = unsigned(hex_byte(head));
  unsigned address = unsigned(hex_byte(head + 2)) << 8 | unsigned(hex_byte(head + 4));
  unsigned type = unsigned(hex_byte(head + 6));
  // Two digits per data byte, plus two for the checksum.
  text_.resize(2 * size_t(count) + 2);
  if (!read_hex(text_.data(), text_.size()))
    return false;

  // The checksum makes the sum of the record's bytes zero modulo 256. The end record 00 0000 01
  // sums to 1, so its checksum is FF.
  unsigned sum = count + (address >> 8) + (address & 0xff) + type;
  for (unsigned i = 0; i < count; i++)
    sum += unsigned(hex_byte(text_.data() + 2 * i));
  unsigned expected = (0x100 - (sum & 0xff)) & 0xff;
  unsigned found = unsigned(hex_byte(text_.data() + 2 * count));
  if (expected != found) {
    _xof_report("%s:%u: bad checksum in Intel Hex file (expected %u, found %u)",
                xof_display_name(file_), line_, expected, found);
    xof_set_error(xof_error_bad_value);
    return false;
  }
  auto value = [this](unsigned i) { return xof_vma(hex_byte(text_.data() + 2 * i)); };

  switch (type) {
  case 0: {
    xof_vma at = linear_base_ + segment_base_ + address;
    if (count == 0)  // adds nothing and starts no section
      return true;
    return xof_text_record_section(file_, current_, at, count, where);
  }
  case 1:
    // The end record's address serves as the start address only when no earlier record gave one.
    if (start_ == 0)
      start_ = address;
    finished_ = true;
    return true;
  case 2:
    if (count != 2)
      return bad("%s:%u: bad extended address record length in Intel Hex file");
    // The value counts 16-byte paragraphs: 0x1000 gives base 0x10000, so a data record at 0x0010
    // lands at 0x10010.
    segment_base_ = ((value(0) << 8) | value(1)) << 4;
    break;
  case 3:
    if (count != 4)
      return bad("%s:%u: bad extended start address length in Intel Hex file");
    start_ += (((value(0) << 8) | value(1)) << 4) + ((value(2) << 8) | value(3));
    break;
  case 4:
    if (count != 2)
      return bad("%s:%u: bad extended linear address record length in Intel Hex file");
    // The value is the upper half of the address: 0x0800 gives base 0x08000000.
    linear_base_ = ((value(0) << 8) | value(1)) << 16;
    break;
  case 5:
    if (count == 2)
      start_ += ((value(0) << 8) | value(1)) << 16;
    else if (count == 4)
      start_ = (value(0) << 24) | (value(1) << 16) | (value(2) << 8) | value(3);
    else
      return bad("%s:%u: bad extended linear start address length in Intel Hex file");
    break;
  default:
    _xof_report("%s:%u: unrecognized ihex type %u in Intel Hex file\n", xof_display_name(file_),
                line_, type);
    xof_set_error(xof_error_bad_value);
    return false;
  }
  // Reached by address and start records, not by data. Forgetting the current section keeps such
  // records out of the middle of one, where read_section would reject them.
  current_ = nullptr;
  return true;
}

bool ihex_scanner::run() {
  if (!in_.start(file_, 0))
    return false;
  // Stops after the end record, so whatever follows it is not read. Running out of input without
  // an end record is accepted too.
  while (!finished_) {
    int c = in_.get();
    if (c == xof_byte_reader::END) {
      if (in_.read_error())
        return false;
      break;
    }
    if (c == '\r')
      continue;
    if (c == '\n') {
      line_++;
      continue;
    }
    if (c != ':')
      return bad_byte(c);
    if (!record())
      return false;
  }
  file_->start_address = start_;
  return true;
}

// Reads a section's data records, from its file position, into `out`.
bool read_section(xof_file *file, xof_section *section, uint8_t *out) {
  xof_byte_reader in;
  if (!in.start(file, section->filepos))
    return false;
  uint32_t done = 0;
  std::string text;
  for (;;) {
    // Tested before reading, so an empty section needs no record and nothing past the last needed
    // record is looked at.
    if (done >= section->raw_size)
      return true;
    int c = in.get();
    if (c == xof_byte_reader::END) {
      if (in.read_error())
        return false;
      _xof_report("%s: bad section length in ihex_read_section", xof_display_name(file));
      xof_set_error(xof_error_bad_value);
      return false;
    }
    if (c == '\r' || c == '\n')
      continue;
    if (c != ':')
      _xof_assert(SOURCE, __LINE__);
    char head[8];
    if (!in.read(head, 8)) {
      xof_text_truncated(in);
      return false;
    }
    unsigned count = unsigned(hex_byte(head));
    // A section's records must be data records; another type here means that the section's size
    // and its records disagree.
    if (hex_byte(head + 6) != 0) {
      _xof_report("%s: internal error in ihex_read_section", xof_display_name(file));
      xof_set_error(xof_error_bad_value);
      return false;
    }
    // The checksum digits are read along to step over them; the scanner has already compared them.
    text.resize(2 * size_t(count) + 2);
    if (!in.read(text.data(), text.size())) {
      xof_text_truncated(in);
      return false;
    }
    // Never more than the section holds, whatever the records say.
    uint32_t n = std::min<uint32_t>(count, section->raw_size - done);
    for (uint32_t i = 0; i < n; i++)
      out[done + i] = uint8_t(hex_byte(text.data() + 2 * i));
    done += n;
  }
}

bool put_record(xof_file *file, unsigned type, unsigned address, const uint8_t *data,
                size_t count) {
  // The 13 fixed characters are the colon, ten digits for count, address, type and checksum, and
  // the line end. Counts up to 255 fit, as the one-byte count field requires.
  char line[13 + 2 * 255];
  char *p = line;
  unsigned sum = 0;
  auto put = [&p, &sum](unsigned byte) {
    *p++ = xof_hex_digits[(byte >> 4) & 0xf];
    *p++ = xof_hex_digits[byte & 0xf];
    sum += byte & 0xff;
  };
  *p++ = ':';
  put(unsigned(count));
  put((address >> 8) & 0xff);
  put(address & 0xff);
  put(type);
  for (size_t i = 0; i < count; i++)
    put(data[i]);
  // The argument is worked out before put adds to the sum. A type 4 record with value 1 sums to 2
  // + 4 + 1 = 7, so F9 is written.
  put((0x100 - (sum & 0xff)) & 0xff);
  *p++ = '\r';
  *p++ = '\n';
  auto length = size_t(p - line);
  return xof_bwrite(line, length, file) == length;
}

bool put_base(xof_file *file, unsigned type, uint32_t value) {
  // High byte first, the order in which the scanner puts the value together.
  const uint8_t bytes[2] = {uint8_t(value >> 8), uint8_t(value)};
  return put_record(file, type, 0, bytes, 2);
}

}  // namespace

bool ihex_new_private_data(xof_file *file) {
  void *d = xof_zalloc(file, sizeof(ihex_data));
  if (!d)
    return false;
  // The zeroed block is an empty data list, so nothing more needs setting up before contents are
  // added.
  file->tdata = d;
  return true;
}

const xof_target *ihex_recognise(xof_file *file) {
  char head[9];
  if (xof_seek(file, 0, SEEK_SET) != 0)
    return nullptr;
  // Any short read at the end of the file is just not Intel hex.
  if (xof_bread(head, 9, file) != 9) {
    // A failed system call keeps its own error, so that it is not mistaken for a mere format
    // mismatch.
    if (xof_get_error() != xof_error_system_call)
      xof_set_error(xof_error_wrong_format);
    return nullptr;
  }
  bool ok = head[0] == ':';
  for (int i = 1; ok && i < 9; i++)
    ok = xof_hex_value(head[i]) >= 0;
  // The nine characters are the colon and eight digits; the last two digits are the record type,
  // and the scanner knows types 0 to 5.
  if (!ok || hex_byte(head + 7) > 5) {
    xof_set_error(xof_error_wrong_format);
    return nullptr;
  }
  // The scan changes the file as it goes, so the state is saved first and put back if a later
  // record proves bad.
  xof_preserve preserve{};
  if (!xof_preserve_save(file, &preserve))
    return nullptr;
  preserve.marker = xof_alloc(file, 1);
  if (!preserve.marker || !ihex_new_private_data(file) || !ihex_scanner(file).run()) {
    xof_preserve_restore(file, &preserve);
    return nullptr;
  }
  xof_preserve_finish(file, &preserve);
  return file->target;
}

bool ihex_read_contents(xof_file *file, xof_section *section, void *buffer, xof_file_ptr offset,
                        size_t count) {
  // The whole section is decoded at the first request and later ones copy from it. used_by is set
  // after a full decode, so a failed one is tried again.
  if (!section->used_by) {
    auto *bytes =
        static_cast<uint8_t *>(xof_zalloc(file, section->raw_size ? section->raw_size : 1));
    if (!bytes || !read_section(file, section, bytes))
      return false;
    section->used_by = bytes;
  }
  if (count)
    std::memcpy(buffer, static_cast<uint8_t *>(section->used_by) + offset, count);
  return true;
}

bool ihex_set_architecture(xof_file *file, int arch, unsigned long mach) {
  if (xof_default_set_arch_mach(file, arch, mach))
    return true;
  // An unknown architecture is accepted even when the default handler refuses it, as the records
  // have no field for one.
  return arch == xof_arch_unknown;
}

bool ihex_add_contents(xof_file *file, xof_section *section, const void *data,
                       xof_file_ptr offset, size_t count) {
  auto *d = static_cast<ihex_data *>(file->tdata);
  if (!d) {
    xof_set_error(xof_error_invalid_operation);
    return false;
  }
  // Sections that are not both allocated and loaded are passed over with success, as are empty
  // writes.
  if (count == 0 || (section->flags & (SEC_ALLOC | SEC_LOAD)) != (SEC_ALLOC | SEC_LOAD))
    return true;
  // Records carry load addresses, hence lma.
  return xof_data_list_add(file, &d->data, xof_vma(section->lma + offset), data, count);
}

bool ihex_write_file(xof_file *file) {
  auto *d = static_cast<ihex_data *>(file->tdata);
  if (!d) {
    xof_set_error(xof_error_invalid_operation);
    return false;
  }
  // Zero bases are what a reader starts with, so data in the first 64 KB needs no base record.
  uint32_t segment_base = 0, linear_base = 0;
  for (xof_data_entry *e = d->data.head; e; e = e->next) {
    const uint8_t *p = e->data;
    size_t left = e->size;
    xof_vma where = e->where;
    while (left > 0) {
      size_t n = std::min<size_t>(left, 16);
      uint32_t base = segment_base + linear_base;
      // A record outside the 64 KB window of the bases needs new ones (below
      // the bases only when the data wrapped past 4 GB).
      if (where < base || uint64_t(where) > uint64_t(base) + 0xffff) {
        if (where <= 0xfffff) {
          // A reader adds both bases, so the one going out of use must be zeroed in the file
          // before the other is set.
          if (linear_base != 0) {
            if (!put_base(file, 4, 0))
              return false;
            linear_base = 0;
          }
          // For 0x12345 the base is 0x10000, written as 0x1000, and the data record's address is
          // 0x2345.
          segment_base = where & 0xf0000;
          if (!put_base(file, 2, segment_base >> 4))
            return false;
        } else {
          if (segment_base != 0) {
            if (!put_base(file, 2, 0))
              return false;
            segment_base = 0;
          }
          // For 0x08001234 the base is 0x08000000, written as 0x0800, and the data record's
          // address is 0x1234.
          linear_base = where & 0xffff0000;
          if (!put_base(file, 4, linear_base >> 16))
            return false;
        }
      }
      uint32_t address = where - (linear_base + segment_base);
      // Cuts the record at the end of the window, as its 16-bit address cannot go on. At address
      // 0xfff8 just 8 bytes are written, and the next round sets a new base.
      n = std::min<size_t>(n, 0x10000 - address);
      if (!put_record(file, 0, address, p, n))
        return false;
      where += xof_vma(n);
      p += n;
      left -= n;
    }
  }
  xof_vma start = file->start_address;
  // A zero start address gets no record; reading such a file back yields zero as well.
  if (start != 0) {
    uint8_t bytes[4];
    unsigned type;
    if (start <= 0xfffff) {
      // Segment and offset recombine on reading: 0x12345 becomes 0x1000 and 0x2345, and 0x1000 *
      // 16 + 0x2345 is 0x12345 again.
      uint32_t cs = (start & 0xf0000) >> 4, ip = start & 0xffff;
      bytes[0] = uint8_t(cs >> 8), bytes[1] = uint8_t(cs), bytes[2] = uint8_t(ip >> 8),
      bytes[3] = uint8_t(ip);
      type = 3;
    } else {
      bytes[0] = uint8_t(start >> 24), bytes[1] = uint8_t(start >> 16),
      bytes[2] = uint8_t(start >> 8), bytes[3] = uint8_t(start);
      type = 5;
    }
    if (!put_record(file, type, 0, bytes, 4))
      return false;
  }
  // The end record has address 0, so it does not bring in a start address of its own.
  return put_record(file, 1, 0, nullptr, 0);
}
