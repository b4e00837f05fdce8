// Helpers the simple formats share.
#include <cctype>
#include <cstdio>
#include <cstring>

#include "xof/simple_formats.h"
#include "xof/simple_internal.h"

// Holds the settings of the simple formats and does the work their readers and writers have in
// common. On input, a file's first bytes are fetched for a recogniser, a buffered reader then
// delivers the text one byte at a time, and data records become sections, one for each run of
// adjoining addresses. On output, contents are copied into a list in address order and stay there
// until the file is written.
unsigned int srec_record_length = 16;
int srec_force_s3 = 0;
int binary_default_arch = 0;
unsigned long binary_default_mach = 0;

bool xof_data_list_add(xof_file *file, xof_data_list *list, xof_vma where, const void *data,
                       size_t size) {
  auto *entry = static_cast<xof_data_entry *>(xof_alloc(file, sizeof(xof_data_entry)));
  auto *copy = static_cast<uint8_t *>(xof_alloc(file, size ? size : 1));
  if (!entry || !copy)
    return false;
  std::memcpy(copy, data, size);
  entry->data = copy;
  entry->where = where;
  entry->size = size;
  entry->next = nullptr;
  // An address equal to the tail's also goes here, behind the entry already there.
  if (!list->tail || where >= list->tail->where) {
    if (list->tail)
      list->tail->next = entry;
    else
      list->head = entry;
    list->tail = entry;
    return true;
  }
  // The address is below the tail's here, so the walk stops at the tail at the latest and the tail
  // pointer needs no update.
  xof_data_entry **link = &list->head;
  while (*link && (*link)->where < where)
    link = &(*link)->next;
  entry->next = *link;
  *link = entry;
  return true;
}

const char *xof_shown_char(int c, char (&buffer)[8]) {
  if (c >= 0x20 && c < 0x7f)
    std::snprintf(buffer, sizeof buffer, "%c", c);
  else
    std::snprintf(buffer, sizeof buffer, "\\%03o", unsigned(c) & 0xff);
  return buffer;
}

bool xof_byte_reader::start(xof_file *file, xof_file_ptr position) {
  file_ = file;
  base_ = position;
  next_ = end_ = 0;
  at_end_ = read_error_ = false;
  return xof_seek(file, position, SEEK_SET) == 0;
}

int xof_byte_reader::refill() {
  if (at_end_)
    return END;
  // The finished block is added before next_ returns to 0, so tell() gives the same position on
  // both sides of a refill: 0 + 8192 becomes 8192 + 0.
  base_ += xof_file_ptr(end_);
  next_ = 0;
  // This reads on from the file's own position, so nothing else may move it while the reader is in
  // use.
  end_ = xof_bread(buffer_, sizeof buffer_, file_);
  if (end_ < sizeof buffer_) {
    at_end_ = true;
    read_error_ = xof_get_error() == xof_error_system_call;
  }
  if (end_ == 0)
    return END;
  return buffer_[next_++];
}

bool xof_byte_reader::read(char *out, size_t count) {
  for (size_t i = 0; i < count; i++) {
    int c = get();
    if (c == END)
      return false;
    out[i] = char(c);
  }
  return true;
}

void xof_text_truncated(const xof_byte_reader &reader) {
  if (!reader.read_error())
    xof_set_error(xof_error_file_truncated);
}

bool xof_hex_record_scanner::bad_byte(int c) {
  if (c == xof_byte_reader::END) {
    xof_text_truncated(in_);
    return false;
  }
  char shown[8];
  _xof_report(unexpected_, xof_display_name(file_), int(line_), xof_shown_char(c, shown));
  xof_set_error(xof_error_bad_value);
  return false;
}

bool xof_hex_record_scanner::read_hex(char *out, size_t count, size_t first) {
  if (!in_.read(out, count))
    return bad_byte(xof_byte_reader::END);
  for (size_t i = first; i < count; i++)
    if (xof_hex_value(out[i]) < 0)
      return bad_byte(static_cast<unsigned char>(out[i]));
  return true;
}

bool xof_read_text_head(xof_file *file, char *head, size_t count) {
  if (xof_seek(file, 0, SEEK_SET) != 0)
    return false;
  size_t got = xof_bread(head, count, file);
  if (got != count) {
    if (xof_get_error() == xof_error_system_call)
      return false;
    // Short text (or nothing at all) is just not of a text format; binary
    // bytes too few for any header are a cut-off file, and recognition
    // stops there with file_truncated.
    bool text = true;
    for (size_t i = 0; i < got && text; i++) {
      unsigned char c = static_cast<unsigned char>(head[i]);
      text = isprint(c) || isspace(c);
    }
    if (text)
      xof_set_error(xof_error_wrong_format);
    return false;
  }
  return true;
}

bool xof_text_record_section(xof_file *file, xof_section *&current, xof_vma at, uint32_t size,
                             xof_file_ptr where) {
  // With a section at 0x1000 holding 16 bytes, a record at 0x1010 extends it, while one at 0x1020
  // leaves a gap and starts a new section.
  if (current && current->vma + current->raw_size == at) {
    current->raw_size += size;
    return true;
  }
  char name[24];
  std::snprintf(name, sizeof name, ".sec%u", unsigned(file->section_count + 1));
  // The section keeps the pointer to its name, so the local buffer will not do.
  auto *copy = static_cast<char *>(xof_alloc(file, std::strlen(name) + 1));
  if (!copy)
    return false;
  std::strcpy(copy, name);
  xof_section *s = xof_make_section(file, copy);
  if (!s)
    return false;
  s->flags = SEC_HAS_CONTENTS | SEC_LOAD | SEC_ALLOC;
  s->vma = s->lma = at;
  s->raw_size = size;
  // Only the first record's position is kept; the later ones are found by reading on from it.
  s->filepos = where;
  current = s;
  return true;
}
