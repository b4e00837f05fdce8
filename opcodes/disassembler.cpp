// disasm_info initialisation and the default hooks.
#include "opcodes/disassembler.h"

#include <cinttypes>
#include <cstdarg>
#include <cstdio>
#include <cstring>

// Prepares the record that an instruction printer works from and supplies the hooks it starts
// with. The record is cleared first, so a client sets its buffer fields and replaces hooks after
// this call, not before. A read goes through read_memory, by default a copy out of the client's
// buffer, and messages and addresses leave through output_func to stream.
void disasm_info_init(disasm_info *info, void *stream, dis_output_func output_func) {
  *info = disasm_info{};
  info->output_func = output_func;
  info->stream = stream;
  info->byte_order = DIS_UNKNOWN_ENDIAN;
  info->display_byte_order = DIS_UNKNOWN_ENDIAN;
  info->octets_per_byte = 1;
  info->read_memory = dis_read_buffer;
  info->memory_error = dis_report_memory_error;
  info->print_address = dis_print_address_hex;
  info->symbol_at_address = dis_symbol_at_address_any;
  info->symbol_is_valid = dis_symbol_valid_any;
}

// Gives the number of characters written, or a negative value when the write fails, on the
// shortcut paths as well.
int dis_fprintf(void *stream, const char *format, ...) {
  auto *out = static_cast<std::FILE *>(stream);
  va_list ap;
  // Plain strings are written as they are, without a format pass.
  if (format[0] == '%' && format[1] == 's' && format[2] == '\0') {
    va_start(ap, format);
    const char *s = va_arg(ap, const char *);
    va_end(ap);
    const size_t n = std::strlen(s);
    return std::fwrite(s, 1, n, out) == n ? int(n) : -1;
  }
  if (!std::strchr(format, '%')) {
    const size_t n = std::strlen(format);
    return std::fwrite(format, 1, n, out) == n ? int(n) : -1;
  }
  va_start(ap, format);
  int n = std::vfprintf(out, format, ap);
  va_end(ap);
  return n;
}

void dis_target_init(disasm_info *) {}

void dis_print_options_help(void *) {}

int dis_read_buffer(xof_vma address, uint8_t *dest, unsigned length, disasm_info *info) {
  const uint64_t o = info->octets_per_byte ? info->octets_per_byte : 1;
  if (address < info->buffer_vma) return DIS_STATUS_OUT_OF_BOUNDS;
  // Computed in 64 bits so that an address far beyond the buffer cannot
  // wrap around into it; the second test keeps the copy itself in bounds.
  const uint64_t offset = uint64_t(address) - info->buffer_vma;
  // With buffer_vma 0x1000, 8 octets and one octet per byte, 4 octets at 0x1004 fit (4 + 4 = 8)
  // but at 0x1005 do not. With two octets per byte, reading 3 at offset 3 passes the first test (3
  // + 1 = 4) and fails the second (6 + 3 = 9).
  if (offset + length / o > info->buffer_length / o ||
      offset * o + length > info->buffer_length)
    return DIS_STATUS_OUT_OF_BOUNDS;
  std::memcpy(dest, info->buffer + offset * o, length);
  return 0;
}

void dis_report_memory_error(int status, xof_vma address, disasm_info *info) {
  if (status == DIS_STATUS_OUT_OF_BOUNDS)
    info->output_func(info->stream, "Address 0x%x is out of bounds.\n", unsigned(address));
  else
    info->output_func(info->stream, "Unknown error %d\n", status);
}

void dis_print_address_hex(xof_vma address, disasm_info *info) {
  char buf[16];
  // Zero-padded to eight digits, so 0x40 prints as 0x00000040.
  std::snprintf(buf, sizeof buf, "%08" PRIx32, address);
  info->output_func(info->stream, "0x%s", buf);
}

bool dis_symbol_at_address_any(xof_vma, disasm_info *) { return true; }

bool dis_symbol_valid_any(xof_symbol *, disasm_info *) { return true; }
