// Allocation wrappers, the generic contents reader and writer, small helpers
// and the stub operations of target slots that are not templates.
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "xof/xof.h"

// Small building blocks shared by the library and its targets. The allocation wrappers and the
// stubs for unsupported operations record an error through xof_set_error, and the caller learns of
// it from a null, false or zero result. The contents reader and writer turn an offset within a
// section into a file position by adding filepos, then seek and transfer; a short transfer counts
// as failure.
void *xof_malloc(size_t size) {
  void *p = malloc(size);
  if (!p && size != 0)
    xof_set_error(xof_error_memory_exhausted);
  return p;
}

void *xof_realloc(void *block, size_t size) {
  void *p = block ? realloc(block, size) : malloc(size);
  // A request for zero bytes may return null without having failed, so it sets no error. After a
  // real failure the old block is still allocated and still the caller's.
  if (!p && size != 0)
    xof_set_error(xof_error_memory_exhausted);
  return p;
}

void *xof_zmalloc(size_t size) {
  void *p = xof_malloc(size);
  if (p)
    memset(p, 0, size);
  return p;
}

bool _xof_generic_get_section_contents(xof_file *file, xof_section *section, void *buffer,
                                       xof_file_ptr offset, size_t count) {
  if (count == 0)
    return true;
  // The offset is checked first, so the subtraction cannot wrap. With a raw_size of 100 and an
  // offset of 90, a count of 20 exceeds the 10 bytes left and is refused.
  if (offset < 0 || uint64_t(offset) > section->raw_size ||
      count > section->raw_size - uint64_t(offset)) {
    xof_set_error(xof_error_invalid_operation);
    return false;
  }
  if (xof_seek(file, section->filepos + offset, SEEK_SET) != 0)
    return false;
  return xof_bread(buffer, count, file) == count;
}

bool _xof_generic_get_section_contents_in_window(xof_file *, xof_section *, xof_window *,
                                                 xof_file_ptr, size_t) {
  _xof_abort("xof/libxof", __LINE__, "_xof_generic_get_section_contents_in_window");
}

bool _xof_generic_set_section_contents(xof_file *file, xof_section *section, const void *data,
                                       xof_file_ptr offset, size_t count) {
  if (count == 0)
    return true;
  if (xof_seek(file, section->filepos + offset, SEEK_SET) != 0)
    return false;
  return xof_bwrite(data, count, file) == count;
}

unsigned int xof_log2(uint64_t value) {
  unsigned int result = 0;
  // Rounds down: 9 goes to 4, 2 and 1, giving 3. Both 0 and 1 skip the loop and give 0.
  while (value > 1) {
    value >>= 1;
    result++;
  }
  return result;
}

bool xof_generic_verify_endian_match(xof_file *in, xof_file *out) {
  xof_endian a = in->target->byte_order;
  xof_endian b = out->target->byte_order;
  // A side with unknown byte order is compatible with either order.
  if (a == b || a == xof_endian_unknown || b == xof_endian_unknown)
    return true;
  if (a == xof_endian_little)
    _xof_report("%s: compiled for a little endian system and target is big endian",
                xof_display_name(in));
  else
    _xof_report("%s: compiled for a big endian system and target is little endian",
                xof_display_name(in));
  xof_set_error(xof_error_wrong_format);
  return false;
}

bool xof_write_be32(xof_file *file, uint32_t value) {
  uint8_t buf[4];
  // The bytes are laid out in a buffer first, so the result does not depend on the host's byte
  // order.
  xof_putb32(value, buf);
  return xof_bwrite(buf, 4, file) == 4;
}

bool _xof_nocore_matches_executable(xof_file *, xof_file *) {
  xof_set_error(xof_error_invalid_operation);
  return false;
}

const char *_xof_nocore_failing_command(xof_file *) {
  xof_set_error(xof_error_invalid_operation);
  return nullptr;
}

int _xof_nocore_failing_signal(xof_file *) {
  xof_set_error(xof_error_invalid_operation);
  return 0;
}

const xof_target *_xof_dummy_target(xof_file *) {
  xof_set_error(xof_error_wrong_format);
  return nullptr;
}
