// Byte-order accessors.
#include "xof/byteorder.h"

#include "xof/error.h"

namespace {

// Access byte by byte puts no alignment demand on p and gives the same result on hosts of either
// byte order.
const uint8_t *bytes(const void *p) { return static_cast<const uint8_t *>(p); }
uint8_t *bytes(void *p) { return static_cast<uint8_t *>(p); }

}  // namespace

uint16_t xof_getb16(const void *p) { return uint16_t(bytes(p)[0] << 8 | bytes(p)[1]); }
uint16_t xof_getl16(const void *p) { return uint16_t(bytes(p)[1] << 8 | bytes(p)[0]); }
// Bit 15 becomes the sign: the bytes ff fe read as -2.
int16_t xof_getb_signed_16(const void *p) { return int16_t(xof_getb16(p)); }
int16_t xof_getl_signed_16(const void *p) { return int16_t(xof_getl16(p)); }

void xof_putb16(uint16_t v, void *p) {
  bytes(p)[0] = uint8_t(v >> 8);
  bytes(p)[1] = uint8_t(v);
}
void xof_putl16(uint16_t v, void *p) {
  bytes(p)[0] = uint8_t(v);
  bytes(p)[1] = uint8_t(v >> 8);
}

uint32_t xof_getb32(const void *p) {
  const uint8_t *b = bytes(p);
  // Each of the upper bytes is widened to uint32_t before shifting, since 0x80 or more shifted by
  // 24 would overflow a signed int.
  return uint32_t(b[0]) << 24 | uint32_t(b[1]) << 16 | uint32_t(b[2]) << 8 | b[3];
}
uint32_t xof_getl32(const void *p) {
  const uint8_t *b = bytes(p);
  return uint32_t(b[3]) << 24 | uint32_t(b[2]) << 16 | uint32_t(b[1]) << 8 | b[0];
}
int32_t xof_getb_signed_32(const void *p) { return int32_t(xof_getb32(p)); }
int32_t xof_getl_signed_32(const void *p) { return int32_t(xof_getl32(p)); }

void xof_putb32(uint32_t v, void *p) {
  xof_putb16(uint16_t(v >> 16), p);
  xof_putb16(uint16_t(v), bytes(p) + 2);
}
void xof_putl32(uint32_t v, void *p) {
  xof_putl16(uint16_t(v), p);
  xof_putl16(uint16_t(v >> 16), bytes(p) + 2);
}

uint64_t xof_getb64(const void *p) {
  return uint64_t(xof_getb32(p)) << 32 | xof_getb32(bytes(p) + 4);
}
uint64_t xof_getl64(const void *p) {
  return uint64_t(xof_getl32(bytes(p) + 4)) << 32 | xof_getl32(p);
}
int64_t xof_getb_signed_64(const void *p) { return int64_t(xof_getb64(p)); }
int64_t xof_getl_signed_64(const void *p) { return int64_t(xof_getl64(p)); }

void xof_putb64(uint64_t v, void *p) {
  xof_putb32(uint32_t(v >> 32), p);
  xof_putb32(uint32_t(v), bytes(p) + 4);
}
void xof_putl64(uint64_t v, void *p) {
  xof_putl32(uint32_t(v), p);
  xof_putl32(uint32_t(v >> 32), bytes(p) + 4);
}

// Reads a field of 0 to 64 bits in whole bytes, taking the most significant byte first in either
// order; 0 bits give 0.
uint64_t xof_get_bits(const void *p, int bits, bool big_endian) {
  if (bits % 8 != 0 || bits < 0 || bits > 64)
    _xof_abort("xof/libxof", __LINE__, "xof_get_bits");
  int n = bits / 8;
  uint64_t value = 0;
  for (int i = 0; i < n; i++) {
    // For 24 little-endian bits the indexes run 2, 1, 0, so the bytes 01 02 03 give 0x030201.
    int index = big_endian ? i : n - 1 - i;
    value = value << 8 | bytes(p)[index];
  }
  return value;
}

// Stores the lowest byte first and works upwards, so value bits above the width are dropped:
// 0x12345 in 16 big-endian bits is stored as 23 45.
void xof_put_bits(uint64_t value, void *p, int bits, bool big_endian) {
  if (bits % 8 != 0 || bits < 0 || bits > 64)
    _xof_abort("xof/libxof", __LINE__, "xof_put_bits");
  int n = bits / 8;
  for (int i = 0; i < n; i++) {
    int index = big_endian ? n - 1 - i : i;
    bytes(p)[index] = uint8_t(value);
    value >>= 8;
  }
}
