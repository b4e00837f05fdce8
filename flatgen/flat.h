// The flat executable format: a 64-byte big-endian header, the memory image
// from address 0 and big-endian relocation words.  Shared by flatgen and
// flatedit; only the C and C++ standard headers are used, so flatedit can
// include it without linking any kit library.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>

inline constexpr size_t FLAT_HEADER_SIZE = 64;
inline constexpr uint32_t FLAT_VERSION = 4;
inline constexpr char FLAT_MAGIC[4] = {'b', 'F', 'L', 'T'};

// Header flags.
enum : uint32_t {
  FLAT_FLAG_RAM = 0x1,     // load the whole program into RAM
  FLAT_FLAG_GOTPIC = 0x2,  // position independent, GOT at the start of the data
  FLAT_FLAG_GZIP = 0x4,    // everything after the header is one gzip stream
  FLAT_FLAG_GZDATA = 0x8,  // data and relocations compressed, text stored
  FLAT_FLAG_KTRACE = 0x10, // the loader traces the load
};

// Kinds of a relocation word (bits 28-31; bits 0-27 hold the address).
enum : uint32_t {
  FLAT_RELOC_32 = 0x00000000,        // little-endian 32-bit word
  FLAT_RELOC_HI_LO = 0x10000000,     // hi16 here, lo16 in the next instruction
  FLAT_RELOC_HIADJ_LO = 0x20000000,  // the same with an adjusted upper half
  FLAT_RELOC_CALL26 = 0x40000000,    // call/jmpi: address / 4 in bits 6-31
};
inline constexpr uint32_t FLAT_RELOC_ADDRESS_MASK = 0x0fffffff;

// The header with its fields in host order; flat_header_encode and
// flat_header_decode convert from and to the file's bytes.
struct flat_header {
  char magic[4];
  uint32_t rev;
  uint32_t entry;        // file offset of the entry point
  uint32_t data_start;   // file offset of the data image
  uint32_t data_end;     // file offset of the end of the data image
  uint32_t bss_end;      // data_end + zero-initialised length
  uint32_t stack_size;
  uint32_t reloc_start;  // always data_end
  uint32_t reloc_count;
  uint32_t flags;
  uint32_t build_date;   // seconds since 1970, 0: not specified
  uint32_t filler[5];
};

inline uint32_t flat_get_be32(const unsigned char *p) {
  return uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | uint32_t(p[3]);
}

inline void flat_put_be32(unsigned char *p, uint32_t v) {
  p[0] = static_cast<unsigned char>(v >> 24);
  p[1] = static_cast<unsigned char>(v >> 16);
  p[2] = static_cast<unsigned char>(v >> 8);
  p[3] = static_cast<unsigned char>(v);
}

inline void flat_header_encode(const flat_header &h, unsigned char out[FLAT_HEADER_SIZE]) {
  std::memcpy(out, h.magic, 4);
  const uint32_t words[15] = {h.rev,         h.entry,      h.data_start, h.data_end,
                              h.bss_end,     h.stack_size, h.reloc_start, h.reloc_count,
                              h.flags,       h.build_date, h.filler[0],  h.filler[1],
                              h.filler[2],   h.filler[3],  h.filler[4]};
  for (size_t i = 0; i < 15; ++i) flat_put_be32(out + 4 + 4 * i, words[i]);
}

inline void flat_header_decode(const unsigned char in[FLAT_HEADER_SIZE], flat_header &h) {
  std::memcpy(h.magic, in, 4);
  uint32_t *fields[10] = {&h.rev,        &h.entry,       &h.data_start,  &h.data_end, &h.bss_end,
                          &h.stack_size, &h.reloc_start, &h.reloc_count, &h.flags,    &h.build_date};
  for (size_t i = 0; i < 10; ++i) *fields[i] = flat_get_be32(in + 4 + 4 * i);
  for (size_t i = 0; i < 5; ++i) h.filler[i] = flat_get_be32(in + 44 + 4 * i);
}

inline bool flat_magic_ok(const flat_header &h) {
  return std::memcmp(h.magic, FLAT_MAGIC, 4) == 0;
}
