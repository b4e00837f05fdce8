// Basic types of the object-file library and forward declarations of its
// records, so that headers can name each other's records.
#pragma once

#include <cstdint>

// A target address: 32-bit, printed as such.
using xof_vma = uint32_t;
using xof_signed_vma = int32_t;
// A position in a file: 64-bit.
using xof_file_ptr = int64_t;

enum xof_format : uint32_t {
  xof_format_unknown = 0,
  xof_format_object = 1,
  xof_format_archive = 2,
  xof_format_core = 3,
  xof_format_count = 4,  // a format value of 4 or more is invalid
};

enum xof_direction : uint32_t {
  xof_direction_none = 0,
  xof_direction_read = 1,
  xof_direction_write = 2,
  xof_direction_both = 3,
};

enum xof_endian : uint32_t {
  xof_endian_big = 0,
  xof_endian_little = 1,
  xof_endian_unknown = 2,
};

enum xof_flavour : uint32_t {
  xof_flavour_unknown = 0,
  xof_flavour_aout = 1,
  xof_flavour_coff = 2,
  xof_flavour_ecoff = 3,
  xof_flavour_xcoff = 4,
  xof_flavour_elf = 5,
  xof_flavour_ieee = 6,
  xof_flavour_tekhex = 9,
  xof_flavour_srec = 10,
  xof_flavour_ihex = 11,
};

struct xof_file;
struct xof_target;
struct xof_section;
struct xof_symbol;
struct xof_arch_info;
struct xof_hash_table;
struct xof_hash_entry;
struct xof_string_table;
struct chunk_pool;

// Records of other modules that the core only passes on.
struct xof_reloc;
struct xof_reloc_howto;
enum xof_reloc_code : uint32_t;
struct xof_link_info;
struct xof_link_order;
struct xof_link_hash_table;
struct xof_archive_member_info;
struct xof_archive_map_entry;
struct xof_lineno;
struct xof_window;
