// Fetching and storing integers in either byte order; no alignment assumed.
#pragma once

#include <cstdint>

uint16_t xof_getb16(const void *p);
uint16_t xof_getl16(const void *p);
int16_t xof_getb_signed_16(const void *p);
int16_t xof_getl_signed_16(const void *p);
void xof_putb16(uint16_t value, void *p);
void xof_putl16(uint16_t value, void *p);
uint32_t xof_getb32(const void *p);
uint32_t xof_getl32(const void *p);
int32_t xof_getb_signed_32(const void *p);
int32_t xof_getl_signed_32(const void *p);
void xof_putb32(uint32_t value, void *p);
void xof_putl32(uint32_t value, void *p);
uint64_t xof_getb64(const void *p);
uint64_t xof_getl64(const void *p);
int64_t xof_getb_signed_64(const void *p);
int64_t xof_getl_signed_64(const void *p);
void xof_putb64(uint64_t value, void *p);
void xof_putl64(uint64_t value, void *p);

// Integers of a whole number of bytes up to 8; another bit count is an
// internal error.
uint64_t xof_get_bits(const void *p, int bits, bool big_endian);
void xof_put_bits(uint64_t value, void *p, int bits, bool big_endian);
