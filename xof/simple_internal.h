// What the text formats (S-records, Intel hex, Tektronix hex) and the raw
// binary format share: the sorted list of bytes kept for writing, hex
// digits, a buffered byte reader and the targets' operations.
#pragma once

#include <string>

#include <cstddef>
#include <cstdint>

#include "xof/xof.h"

// One piece of output kept until the file is written.
struct xof_data_entry {
  xof_data_entry *next;
  uint8_t *data;
  xof_vma where;
  size_t size;
};

// Entries sorted by address; ascending input appends in O(1).
struct xof_data_list {
  xof_data_entry *head;
  xof_data_entry *tail;
};

// Copies the bytes into the file's pool and files them by address.
bool xof_data_list_add(xof_file *file, xof_data_list *list, xof_vma where, const void *data,
                       size_t size);

// The value of a hex digit of either case, or -1.
inline int xof_hex_value(int c) {
  if (c >= '0' && c <= '9')
    return c - '0';
  if (c >= 'a' && c <= 'f')
    return c - 'a' + 10;
  if (c >= 'A' && c <= 'F')
    return c - 'A' + 10;
  return -1;
}
inline constexpr char xof_hex_digits[] = "0123456789ABCDEF";

// A character as the text formats' messages show it: itself when
// printable, else a backslash and three octal digits.
const char *xof_shown_char(int c, char (&buffer)[8]);

// Reads a file from a position in blocks, one byte at a time.
class xof_byte_reader {
 public:
  static constexpr int END = -1;
  // Seeks the file; false (with the library error) when that fails.
  bool start(xof_file *file, xof_file_ptr position);
  int get() { return next_ < end_ ? buffer_[next_++] : refill(); }
  // Reads `count` bytes; false when the file ends first.
  bool read(char *out, size_t count);
  // The file position of the byte get() returns next.
  xof_file_ptr tell() const { return base_ + xof_file_ptr(next_); }
  // A short read came from a failing system call, not from the end.
  bool read_error() const { return read_error_; }

 private:
  int refill();
  xof_file *file_ = nullptr;
  xof_file_ptr base_ = 0;
  size_t next_ = 0, end_ = 0;
  bool at_end_ = false, read_error_ = false;
  uint8_t buffer_[8192];
};

// Sets the error after a short read: left as it is after a read error,
// file_truncated at the end of the file.
void xof_text_truncated(const xof_byte_reader &reader);

// What the S-record and Intel hex scanners share: the reader, the line
// being read, the section the data records extend and the record's text.
class xof_hex_record_scanner {
 protected:
  // `unexpected` is the message for a bad character: file, line, character.
  xof_hex_record_scanner(xof_file *file, const char *unexpected)
      : file_(file), unexpected_(unexpected) {}
  // Reports a character the format does not allow here, or the end of the
  // data; always false.
  bool bad_byte(int c);
  // Reads `count` characters into `out`, every one from `first` on a
  // hexadecimal digit.
  bool read_hex(char *out, size_t count, size_t first = 0);

  xof_file *file_;
  xof_byte_reader in_;
  unsigned line_ = 1;
  xof_section *current_ = nullptr;
  std::string text_;

 private:
  const char *unexpected_;
};

// Reads the first bytes of a file for a recogniser.  A file too short to
// hold them is not of the format (xof_error_wrong_format) when what it holds
// is text, so recognition goes on with the other targets; a few binary
// bytes leave xof_error_file_truncated, which ends recognition.
bool xof_read_text_head(xof_file *file, char *head, size_t count);

// Adds a data record's bytes at address `at`, found at file position
// `where`: they extend `current` when they follow on from it, otherwise they
// start a new loadable section ".secN" that becomes `current`.
bool xof_text_record_section(xof_file *file, xof_section *&current, xof_vma at, uint32_t size,
                             xof_file_ptr where);

// The targets' operations, bound in targets_simple.cpp.
const xof_target *srec_recognise(xof_file *file);
const xof_target *symbolsrec_recognise(xof_file *file);
bool srec_new_private_data(xof_file *file);
bool srec_write_file(xof_file *file);
bool symbolsrec_write_file(xof_file *file);
bool srec_read_contents(xof_file *file, xof_section *section, void *buffer, xof_file_ptr offset,
                        size_t count);
long srec_symbol_array_size(xof_file *file);
long srec_read_symbols(xof_file *file, xof_symbol **symbols);
void srec_show_symbol(xof_file *file, FILE *stream, xof_symbol *symbol,
                      xof_print_symbol_type how);
void srec_symbol_info(xof_file *file, xof_symbol *symbol, xof_symbol_info *info);
bool srec_set_architecture(xof_file *file, int arch, unsigned long mach);
bool srec_add_contents(xof_file *file, xof_section *section, const void *data,
                       xof_file_ptr offset, size_t count);

const xof_target *binary_recognise(xof_file *file);
bool binary_read_contents(xof_file *file, xof_section *section, void *buffer,
                          xof_file_ptr offset, size_t count);
long binary_symbol_array_size(xof_file *file);
long binary_read_symbols(xof_file *file, xof_symbol **symbols);
bool binary_add_contents(xof_file *file, xof_section *section, const void *data,
                         xof_file_ptr offset, size_t count);

const xof_target *tekhex_recognise(xof_file *file);
bool tekhex_new_private_data(xof_file *file);
bool tekhex_write_object_contents(xof_file *file);
bool tekhex_read_contents(xof_file *file, xof_section *section, void *buffer,
                          xof_file_ptr offset, size_t count);
long tekhex_symbol_array_size(xof_file *file);
long tekhex_read_symbols(xof_file *file, xof_symbol **symbols);
xof_symbol *tekhex_new_symbol(xof_file *file);
void tekhex_show_symbol(xof_file *file, FILE *stream, xof_symbol *symbol,
                        xof_print_symbol_type how);
bool tekhex_add_contents(xof_file *file, xof_section *section, const void *data,
                         xof_file_ptr offset, size_t count);

const xof_target *ihex_recognise(xof_file *file);
bool ihex_new_private_data(xof_file *file);
bool ihex_write_file(xof_file *file);
bool ihex_read_contents(xof_file *file, xof_section *section, void *buffer, xof_file_ptr offset,
                        size_t count);
bool ihex_set_architecture(xof_file *file, int arch, unsigned long mach);
bool ihex_add_contents(xof_file *file, xof_section *section, const void *data,
                       xof_file_ptr offset, size_t count);
