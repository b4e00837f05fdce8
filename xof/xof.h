// The object-file library: open-file records, opening and closing, format
// recognition, file I/O and the queries on an open file.  Sections, symbols,
// targets, architectures, hash tables and errors have headers of their own,
// all included here.
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>

#include "xof/arch.h"
#include "xof/byteorder.h"
#include "xof/error.h"
#include "xof/hash.h"
#include "xof/section.h"
#include "xof/symbol.h"
#include "xof/target.h"
#include "xof/types.h"

struct stat;

// File flags.
enum : uint32_t {
  XOF_NO_FLAGS = 0x0,
  HAS_RELOC = 0x1,
  EXEC_P = 0x2,
  HAS_LINENO = 0x4,
  HAS_DEBUG = 0x8,
  HAS_SYMS = 0x10,
  HAS_LOCALS = 0x20,
  DYNAMIC = 0x40,
  WP_TEXT = 0x80,
  D_PAGED = 0x100,
  XOF_IS_RELAXABLE = 0x200,
  XOF_TRADITIONAL_FORMAT = 0x400,
  XOF_IN_MEMORY = 0x800,
  HAS_LOAD_PAGE = 0x1000,
};

// The bytes of a file with XOF_IN_MEMORY.  Sizes and positions past 4 GB are
// refused with xof_error_file_too_big.
struct xof_in_memory {
  uint64_t size;
  uint8_t *buffer;
  uint64_t capacity;  // bytes allocated: a multiple of 128, grown geometrically
};

// One object file, archive, archive member or output file.
struct xof_file {
  uint32_t id;               // from a process-wide counter starting at 0
  const char *filename;      // not owned
  const xof_target *target;
  FILE *stream;              // the open stdio stream, or NULL
  xof_in_memory *in_memory;  // the buffer of a file with XOF_IN_MEMORY
  bool cacheable;            // the ring may close and reopen the stream
  bool target_defaulted;     // recognition tries the whole vector
  xof_file *ring_prev;
  xof_file *ring_next;
  xof_file_ptr where;        // relative to origin for members
  bool opened_once;
  bool mtime_set;
  long mtime;
  xof_format format;
  xof_direction direction;
  uint32_t flags;
  xof_file_ptr origin;       // a member's first data byte in its archive
  bool output_has_begun;
  xof_hash_table section_table;  // grows with the sections
  xof_section *sections;
  xof_section **section_tail;
  uint32_t section_count;
  xof_vma start_address;
  uint32_t symcount;
  xof_symbol **outsymbols;
  uint32_t dynsymcount;
  const xof_arch_info *arch_info;
  xof_archive_member_info *member_data;
  xof_file *my_archive;
  xof_file *next_member;
  xof_file *archive_head;
  bool has_index;
  xof_file *link_next;
  int archive_pass;
  void *tdata;    // format-private data
  void *usrdata;  // free for the client
  chunk_pool *memory;
  const char *output_name;    // a written file's name as opened, kept until the close
  const char *shown_name;     // the name messages give, when it is not the one opened
};

// The library's initialisation entry; nothing to do.
void xof_init();

// Records.
xof_file *_xof_new();
xof_file *_xof_new_member(xof_file *archive);
void _xof_delete(xof_file *file);

// Opening.  A NULL target name takes VADIRARUZER or the default.
xof_file *xof_openr(const char *filename, const char *target);
xof_file *xof_openw(const char *filename, const char *target);
xof_file *xof_fdopenr(const char *filename, const char *target, int fd);
// The stream is the caller's: the ring never closes it.
xof_file *xof_openstreamr(const char *filename, const char *target, FILE *stream);
xof_file *xof_create(const char *filename, xof_file *templ);
bool xof_make_writable(xof_file *file);
bool xof_make_readable(xof_file *file);

// Closing: writes an output through its target, closes the stream and frees
// the record; an output with EXEC_P gets its execute bits.
bool xof_close(xof_file *file);
// The same without the target's writing and clean-up.
bool xof_close_all_done(xof_file *file);
// xof_close that frees the record even when the writing fails (xof_close
// keeps it then); the error and errno stay those of the failure.
bool xof_close_or_release(xof_file *file);

// Memory that lives as long as the file.
void *xof_alloc(xof_file *file, size_t size);
void *xof_zalloc(xof_file *file, size_t size);
void xof_release(xof_file *file, void *block);
// Heap memory for the caller to free; NULL for a non-zero size sets
// xof_error_memory_exhausted.
void *xof_malloc(size_t size);
void *xof_realloc(void *block, size_t size);
void *xof_zmalloc(size_t size);

// Format recognition.
bool xof_check_format(xof_file *file, xof_format format);
// On xof_error_format_ambiguous with `matching` given, *matching receives a
// malloc'd NULL-terminated array of the candidates' names; else NULL.
bool xof_check_format_matches(xof_file *file, xof_format format, char ***matching);
bool xof_set_format(xof_file *file, xof_format format);
const char *xof_format_string(xof_format format);

// Byte I/O through the file (members at origin, in-memory files, the ring).
size_t xof_bread(void *buffer, size_t count, xof_file *file);
size_t xof_bwrite(const void *buffer, size_t count, xof_file *file);
xof_file_ptr xof_tell(xof_file *file);
int xof_seek(xof_file *file, xof_file_ptr position, int whence);
int xof_flush(xof_file *file);
int xof_stat(xof_file *file, struct stat *st);
long xof_get_mtime(xof_file *file);
long xof_get_size(xof_file *file);
bool xof_write_be32(xof_file *file, uint32_t value);

// The handle ring: at most this many streams are open at once.
inline constexpr int XOF_MAX_OPEN_STREAMS = 10;
FILE *xof_cache_lookup_worker(xof_file *file);
bool _xof_cache_init(xof_file *file);
bool xof_cache_close(xof_file *file);
FILE *xof_open_file(xof_file *file);
// Streams the ring holds open now.
int xof_cache_open_count();

// Generic contents operations of formats that lay sections out in the file.
bool _xof_generic_get_section_contents(xof_file *file, xof_section *section, void *buffer,
                                       xof_file_ptr offset, size_t count);
bool _xof_generic_get_section_contents_in_window(xof_file *file, xof_section *section,
                                                 xof_window *window, xof_file_ptr offset,
                                                 size_t count);
bool _xof_generic_set_section_contents(xof_file *file, xof_section *section, const void *data,
                                       xof_file_ptr offset, size_t count);

unsigned int xof_log2(uint64_t value);
bool xof_generic_verify_endian_match(xof_file *in, xof_file *out);

// Reports.
// "<archive>(<member>)" for a member, the name otherwise, "<unknown>" for
// NULL; a static buffer overwritten by the next call.
const char *xof_display_name(const xof_file *file);

// File queries and setters.
long xof_get_reloc_upper_bound(xof_file *file, xof_section *section);
long xof_read_relocs(xof_file *file, xof_section *section, xof_reloc **relocs,
                     xof_symbol **symbols);
void xof_set_reloc(xof_file *file, xof_section *section, xof_reloc **relocs, uint32_t count);
bool xof_set_file_flags(xof_file *file, uint32_t flags);
bool xof_set_start_address(xof_file *file, xof_vma address);
xof_vma xof_scan_vma(const char *text, const char **end, int base);
// Whether a number read as strtoul reads it in that base (a sign negates
// its magnitude) needs no more than 32 bits: xof_scan_vma keeps only the
// low 32 of a wider one.
bool xof_scan_vma_fits(const char *text, int base);
// Section contents with relocations applied, through the target of the file
// that owns the link order's input section (or of the output).
uint8_t *xof_get_relocated_section_contents(xof_file *output, xof_link_info *info,
                                            xof_link_order *link_order, uint8_t *data,
                                            bool relocatable, xof_symbol **symbols);
// A section's contents with its relocations applied, without a link: every
// section counts as placed at its own address, relocation problems are
// ignored.  Into `buffer` when given, else a malloc'd one; NULL on failure.
// Without `symbols` the file's own are read.  Sections come back as they were.
uint8_t *xof_relocated_section_contents(xof_file *file, xof_section *section, uint8_t *buffer,
                                        xof_symbol **symbols);
// A 32-bit target address as 8 hex digits (ELF targets: the backend's hooks).
void xof_sprintf_vma(xof_file *file, char *buffer, xof_vma address);
void xof_fprintf_vma(xof_file *file, FILE *stream, xof_vma address);
// Queries that read ELF records (the ELF code defines them): the address
// size in bits (-1 for other targets), the sign_extend_vma bit, the
// small-data threshold and gp value of an ELF object, program-header
// requests and alternative machine codes.
int xof_get_arch_size(xof_file *file);
int xof_get_sign_extend_vma(xof_file *file);
unsigned int xof_get_gp_size(xof_file *file);
void xof_set_gp_size(xof_file *file, unsigned int size);
xof_vma _xof_get_gp_value(xof_file *file);
void _xof_set_gp_value(xof_file *file, xof_vma value);
bool xof_record_phdr(xof_file *file, unsigned long type, bool flags_valid, uint32_t flags,
                     bool at_valid, xof_vma at, bool includes_filehdr, bool includes_phdrs,
                     unsigned int count, xof_section **sections);
// Drops the recorded program headers, so that they can be recorded afresh.
void xof_forget_phdrs(xof_file *file);
bool xof_alt_mach_code(xof_file *file, int alternative);
// Core files: the command and signal that ended the process, and whether a
// core came from an executable.
const char *xof_core_failing_command(xof_file *file);
int xof_core_failing_signal(xof_file *file);
bool xof_core_matches_executable(xof_file *core, xof_file *executable);

// Saving a file's state while a recogniser probes it.
struct xof_preserve {
  void *marker;  // a block of the file's pool, set by the caller
  void *tdata;
  uint32_t flags;
  const xof_arch_info *arch_info;
  xof_section *sections;
  xof_section **section_tail;
  uint32_t section_count;
  xof_hash_table section_table;
};
bool xof_preserve_save(xof_file *file, xof_preserve *preserve);
void xof_preserve_restore(xof_file *file, xof_preserve *preserve);
void xof_preserve_finish(xof_file *file, xof_preserve *preserve);

// Separate debugging files named by a ".gnu_debuglink" section.
uint32_t xof_calc_crc32(uint32_t crc, const void *data, size_t length);
// The debug file's base name (malloc'd; the caller frees it) and its CRC;
// NULL when the file has no well-formed debuglink.
char *xof_get_debuglink_info(xof_file *file, uint32_t *crc);
// The first candidate path whose CRC matches (malloc'd), or NULL.
char *xof_follow_debuglink(xof_file *file, const char *global_dir);
xof_section *xof_create_debuglink_section(xof_file *file, const char *debug_path);
bool xof_fill_debuglink_section(xof_file *file, xof_section *section, const char *debug_path);
