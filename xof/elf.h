// 32-bit ELF: the records of the format, the per-file and per-section ELF
// data, the machine backend record, and the reading operations shared by the
// three ELF targets (elf32-littlenios2, elf32-little, elf32-big).
#pragma once

#include <cstdint>
#include <cstdio>

#include "xof/reloc.h"
#include "xof/xof.h"

struct xof_link_info;
struct xof_link_hash_entry;

// ---------------------------------------------------------------------------
// Constants of the format.

enum : uint32_t {
  ET_NONE = 0, ET_REL = 1, ET_EXEC = 2, ET_DYN = 3, ET_CORE = 4,
};

enum : uint32_t {
  SHT_NULL = 0, SHT_PROGBITS = 1, SHT_SYMTAB = 2, SHT_STRTAB = 3, SHT_RELA = 4, SHT_HASH = 5,
  SHT_DYNAMIC = 6, SHT_NOTE = 7, SHT_NOBITS = 8, SHT_REL = 9, SHT_SHLIB = 10, SHT_DYNSYM = 11,
  SHT_INIT_ARRAY = 14, SHT_FINI_ARRAY = 15, SHT_PREINIT_ARRAY = 16, SHT_GROUP = 17,
  SHT_SYMTAB_SHNDX = 18, SHT_GNU_verdef = 0x6ffffffd, SHT_GNU_verneed = 0x6ffffffe,
  SHT_GNU_versym = 0x6fffffff,
};

enum : uint32_t {
  SHF_WRITE = 0x1, SHF_ALLOC = 0x2, SHF_EXECINSTR = 0x4, SHF_MERGE = 0x10, SHF_STRINGS = 0x20,
  SHF_GROUP = 0x200, SHF_TLS = 0x400,
};

enum : uint32_t {
  SHN_UNDEF = 0, SHN_LORESERVE = 0xff00, SHN_ABS = 0xfff1, SHN_COMMON = 0xfff2,
  SHN_XINDEX = 0xffff, SHN_HIRESERVE = 0xffff,
};

enum : uint32_t {
  PT_NULL = 0, PT_LOAD = 1, PT_DYNAMIC = 2, PT_INTERP = 3, PT_NOTE = 4, PT_SHLIB = 5,
  PT_PHDR = 6, PT_TLS = 7, PT_GNU_EH_FRAME = 0x6474e550, PT_GNU_STACK = 0x6474e551,
};

enum : uint32_t { PF_X = 1, PF_W = 2, PF_R = 4 };

enum : uint32_t { GRP_COMDAT = 1 };

enum : uint32_t {
  STB_LOCAL = 0, STB_GLOBAL = 1, STB_WEAK = 2,
  STT_NOTYPE = 0, STT_OBJECT = 1, STT_FUNC = 2, STT_SECTION = 3, STT_FILE = 4,
};

enum : uint32_t {
  DT_NULL = 0, DT_NEEDED = 1, DT_STRTAB = 5, DT_SONAME = 14, DT_RPATH = 15, DT_RUNPATH = 29,
};

inline constexpr unsigned ELF_EHDR_SIZE = 52;
inline constexpr unsigned ELF_SHDR_SIZE = 40;
inline constexpr unsigned ELF_PHDR_SIZE = 32;
inline constexpr unsigned ELF_SYM_SIZE = 16;
inline constexpr unsigned ELF_REL_SIZE = 8;
inline constexpr unsigned ELF_RELA_SIZE = 12;
inline constexpr unsigned ELF_DYN_SIZE = 8;
inline constexpr unsigned ELF_VERDEF_SIZE = 20;
inline constexpr unsigned ELF_VERDAUX_SIZE = 8;
inline constexpr unsigned ELF_VERNEED_SIZE = 16;
inline constexpr unsigned ELF_VERNAUX_SIZE = 16;

inline uint32_t elf_st_bind(uint8_t info) { return info >> 4; }
inline uint32_t elf_st_type(uint8_t info) { return info & 0xf; }
inline uint32_t elf_r_sym(uint32_t info) { return info >> 8; }
inline uint32_t elf_r_type(uint32_t info) { return info & 0xff; }

// ---------------------------------------------------------------------------
// Internal (host-order) records.

struct elf_internal_header {
  uint8_t e_ident[16];
  uint32_t e_entry;
  uint32_t e_phoff;
  uint32_t e_shoff;
  uint32_t e_version;
  uint32_t e_flags;
  uint16_t e_type;
  uint16_t e_machine;
  uint32_t e_ehsize;
  uint32_t e_phentsize;
  uint32_t e_phnum;
  uint32_t e_shentsize;
  uint32_t e_shnum;  // the true count, also when the file keeps it in header 0
  uint32_t e_shstrndx;
};

struct elf_internal_section_header {
  uint32_t sh_name;
  uint32_t sh_type;
  uint32_t sh_flags;
  uint32_t sh_addr;
  uint32_t sh_size;
  uint32_t sh_entsize;
  uint32_t sh_link;
  uint32_t sh_info;
  int64_t sh_offset;
  uint32_t sh_addralign;
  xof_section *owning_section;
  uint8_t *contents;  // cached bytes; string tables carry a NUL after sh_size bytes
};

struct elf_internal_program_header {
  uint32_t p_type;
  uint32_t p_flags;
  uint32_t p_offset;
  uint32_t p_vaddr;
  uint32_t p_paddr;
  uint32_t p_filesz;
  uint32_t p_memsz;
  uint32_t p_align;
};

struct elf_internal_symbol {
  uint32_t st_value;
  uint32_t st_size;
  uint32_t st_name;
  uint8_t st_info;
  uint8_t st_other;
  uint32_t st_shndx;  // the real index, the extended word already applied
};

struct elf_internal_reloc {
  uint32_t r_offset;
  uint32_t r_info;
  int32_t r_addend;
};

struct elf_internal_dyn {
  uint32_t d_tag;
  uint32_t d_val;
};

struct elf_internal_note {
  uint32_t namesz;
  uint32_t descsz;
  uint32_t type;
  char *namedata;
  char *descdata;
  int64_t descpos;
};

struct elf_internal_verdaux {
  uint32_t vda_name;
  uint32_t vda_next;
  const char *vda_nodename;
  elf_internal_verdaux *vda_nextptr;
};

struct elf_internal_verdef {
  uint16_t vd_version;
  uint16_t vd_flags;
  uint16_t vd_ndx;
  uint16_t vd_cnt;
  uint32_t vd_hash;
  uint32_t vd_aux;
  uint32_t vd_next;
  xof_file *vd_owner;
  const char *vd_nodename;
  elf_internal_verdef *vd_nextdef;
  elf_internal_verdaux *vd_auxptr;
  uint32_t vd_exp_refno;  // set when an output needs this version
};

struct elf_internal_vernaux {
  uint32_t vna_hash;
  uint16_t vna_flags;
  uint16_t vna_other;
  uint32_t vna_name;
  uint32_t vna_next;
  const char *vna_nodename;
  elf_internal_vernaux *vna_nextptr;
};

struct elf_internal_verneed {
  uint16_t vn_version;
  uint16_t vn_cnt;
  uint32_t vn_file;
  uint32_t vn_aux;
  uint32_t vn_next;
  xof_file *vn_owner;
  const char *vn_filename;
  elf_internal_vernaux *vn_auxptr;
  elf_internal_verneed *vn_nextref;
};

// ---------------------------------------------------------------------------
// The class record and the machine backend.

struct xof_elf_size_info {
  uint8_t sizeof_file_header;
  uint8_t sizeof_program_header;
  uint8_t sizeof_section_header;
  uint8_t sizeof_rel;
  uint8_t sizeof_rela;
  uint8_t sizeof_symbol;
  uint8_t sizeof_dyn;
  uint8_t sizeof_note;
  uint8_t sizeof_hash_entry;
  uint8_t relocs_per_external;
  uint8_t arch_size;
  uint8_t log_file_align;
  uint8_t elf_class;
  uint8_t elf_version;
  int (*write_program_headers)(xof_file *, const elf_internal_program_header *, unsigned);
  bool (*write_headers)(xof_file *);
  void (*write_relocs)(xof_file *, xof_section *, bool *);
  bool (*swap_symbol_in)(xof_file *, const uint8_t *, const uint8_t *, elf_internal_symbol *);
  bool (*swap_symbol_out)(xof_file *, const elf_internal_symbol *, uint8_t *, uint8_t *);
  bool (*read_reloc_table)(xof_file *, xof_section *, xof_symbol **, bool);
  long (*read_symbol_table)(xof_file *, xof_symbol **, bool);
  void (*swap_dyn_in)(xof_file *, const uint8_t *, elf_internal_dyn *);
  void (*swap_dyn_out)(xof_file *, const elf_internal_dyn *, uint8_t *);
  void (*swap_rel_in)(xof_file *, const uint8_t *, elf_internal_reloc *);
  void (*swap_rel_out)(xof_file *, const elf_internal_reloc *, uint8_t *);
  void (*swap_rela_in)(xof_file *, const uint8_t *, elf_internal_reloc *);
  void (*swap_rela_out)(xof_file *, const elf_internal_reloc *, uint8_t *);
};

struct xof_elf_special_section {
  const char *prefix;
  int prefix_length;
  int suffix_length;  // -2, -1, 0, or the length of a required suffix
  uint32_t type;
  uint32_t attributes;
};

// Flag bits of xof_elf_backend::backend_flags.
enum : uint32_t {
  ELF_BACKEND_CTORS_BY_NAME = 1u << 0,
  ELF_BACKEND_TYPE_CHANGE_OK = 1u << 1,
  ELF_BACKEND_MAY_USE_REL = 1u << 2,
  ELF_BACKEND_MAY_USE_RELA = 1u << 3,
  ELF_BACKEND_DEFAULT_USE_RELA = 1u << 4,
  ELF_BACKEND_RELA_NORMAL = 1u << 5,
  ELF_BACKEND_SIGN_EXTEND_VMA = 1u << 6,
  ELF_BACKEND_WANT_GOT_PLT = 1u << 7,
  ELF_BACKEND_PLT_READONLY = 1u << 8,
  ELF_BACKEND_WANT_PLT_SYM = 1u << 9,
  ELF_BACKEND_PLT_NOT_LOADED = 1u << 10,
  ELF_BACKEND_PLT_ALIGNMENT_SHIFT = 11,  // 4 bits
  ELF_BACKEND_CAN_GC_SECTIONS = 1u << 15,
  ELF_BACKEND_CAN_REFCOUNT = 1u << 16,
  ELF_BACKEND_WANT_GOT_SYM = 1u << 17,
  ELF_BACKEND_WANT_DYNBSS = 1u << 18,
  ELF_BACKEND_WANT_P_PADDR_SET_TO_ZERO = 1u << 19,
};

// Hooks that only the link and output code calls are kept as untyped slots
// here; those modules give them their types.
using xof_elf_hook = void (*)();

// Reads target memory for the image builder; 0, or an errno value.
using xof_elf_memory_reader = int (*)(xof_vma address, uint8_t *buffer, int length);

struct xof_elf_backend {
  int arch;
  uint32_t machine_code;
  uint32_t max_page_size;
  void (*rela_to_howto)(xof_file *, xof_reloc *, const elf_internal_reloc *);
  void (*rel_to_howto)(xof_file *, xof_reloc *, const elf_internal_reloc *);
  xof_elf_hook symbol_is_global;
  bool (*object_recognised)(xof_file *);
  void (*symbol_processing)(xof_file *, xof_symbol *);
  bool (*symbol_table_processing)(xof_file *, xof_symbol *, unsigned);
  xof_elf_hook get_symbol_type;
  xof_elf_hook name_local_section_symbols;
  xof_elf_hook section_processing;
  bool (*section_from_shdr)(xof_file *, elf_internal_section_header *, const char *);
  bool (*section_flags)(uint32_t *, const elf_internal_section_header *);
  bool (*section_from_phdr)(xof_file *, elf_internal_program_header *, int);
  bool (*fake_sections)(xof_file *, elf_internal_section_header *, xof_section *);
  xof_elf_hook section_index_hook;
  xof_elf_hook add_symbol_hook;
  xof_elf_hook link_output_symbol_hook;
  xof_elf_hook create_dynamic_sections;
  xof_elf_hook check_relocs;
  xof_elf_hook adjust_dynamic_symbol;
  xof_elf_hook always_size_sections;
  xof_elf_hook size_dynamic_sections;
  xof_elf_hook relocate_section;
  xof_elf_hook finish_dynamic_symbol;
  xof_elf_hook finish_dynamic_sections;
  xof_elf_hook begin_write_processing;
  xof_elf_hook final_write_processing;
  xof_elf_hook additional_program_headers;
  xof_elf_hook modify_segment_map;
  xof_elf_hook gc_mark_hook;
  xof_elf_hook gc_sweep_hook;
  void (*post_process_headers)(xof_file *, xof_link_info *);
  const char *(*print_symbol_all)(xof_file *, FILE *, xof_symbol *);
  xof_elf_hook output_arch_syms;
  xof_elf_hook copy_indirect_symbol;
  xof_elf_hook hide_symbol;
  xof_elf_hook merge_symbol_attribute;
  xof_elf_hook emit_relocs;
  xof_elf_hook count_relocs;
  xof_elf_hook parse_prstatus;
  xof_elf_hook parse_psinfo;
  void (*sprintf_vma)(xof_file *, char *, xof_vma);
  void (*fprintf_vma)(xof_file *, FILE *, xof_vma);
  int (*reloc_type_class)(const elf_internal_reloc *);
  xof_elf_hook discard_info;
  xof_elf_hook ignore_discarded_relocs;
  xof_elf_hook can_make_relative_eh_frame;
  xof_elf_hook can_make_lsda_relative_eh_frame;
  xof_elf_hook encode_eh_address;
  xof_elf_hook write_section;
  xof_file *(*remote_memory_reader)(xof_file *, xof_vma, xof_vma *, xof_elf_memory_reader);
  uint32_t alt_machine_code_1;
  uint32_t alt_machine_code_2;
  const xof_elf_size_info *size_info;
  const xof_elf_special_section *special_sections;
  uint32_t got_symbol_offset;
  uint32_t got_header_size;
  uint32_t backend_flags;
};

extern const xof_elf_size_info xof_elf32_size_info;
extern const xof_elf_backend nios2_elf32_backend_data;
extern const xof_elf_backend elf32_generic_backend_data;


// ---------------------------------------------------------------------------
// Per-file and per-section data.

// One requested or copied segment of an output.
struct xof_elf_segment_map {
  xof_elf_segment_map *next;
  uint32_t p_type;
  uint32_t p_flags;
  xof_vma p_paddr;
  uint32_t flags;  // bit 0 p_flags valid, 1 p_paddr valid, 2 has file header, 3 has phdrs,
                   // 4 file_bias valid
  // A copy's segment keeps its input's address less file offset, modulo a
  // page, so that a loader that maps pages can still map it.
  xof_vma file_bias;
  uint32_t count;
  xof_section *sections[1];  // count entries
};

struct xof_elf_file_data {
  elf_internal_header header;
  elf_internal_section_header **section_headers;
  elf_internal_program_header *program_headers;
  xof_elf_segment_map *segment_map;
  void *section_name_strtab;
  uint32_t local_symbol_count;
  uint32_t global_symbol_count;
  uint32_t section_count;  // table entries: the true count, + 256 above 0xff00
  uint32_t section_symbol_count;
  xof_symbol **section_symbols;
  elf_internal_section_header symtab_header;
  elf_internal_section_header shstrtab_header;
  elf_internal_section_header strtab_header;
  elf_internal_section_header dynsymtab_header;
  elf_internal_section_header dynstrtab_header;
  elf_internal_section_header versym_header;
  elf_internal_section_header verneed_header;
  elf_internal_section_header verdef_header;
  elf_internal_section_header symtab_shndx_header;
  uint32_t symtab_index;
  uint32_t shstrtab_index;
  uint32_t strtab_index;
  uint32_t dynsymtab_index;
  uint32_t symtab_shndx_index;
  uint32_t versym_index;
  uint32_t verdef_index;
  uint32_t verneed_index;
  int64_t next_file_position;
  uint32_t gp;
  uint32_t gp_size;
  int core_signal;
  int core_pid;
  int core_lwpid;
  const char *core_program;
  const char *core_command;
  xof_link_hash_entry **symbol_hashes;
  void *local_got;
  const char *dt_name;
  uint32_t program_header_size;
  void *stabs_cache;
  void *line_info;
  void *function_cache;  // function symbols by section, for line lookups
  void *dwarf1_cache;
  void *dwarf2_cache;
  void *local_stubs;
  xof_section *eh_frame_hdr_section;
  elf_internal_section_header **group_headers;
  int group_count;  // -1: none
  uint32_t verdef_count;
  uint32_t verneed_count;
  uint32_t stack_flags;
  elf_internal_verdef *verdefs;
  elf_internal_verneed *verneeds;
  bool flags_init;
  bool linker;
  uint32_t dyn_lib_class;

  // Reading aids built once per file (not part of the format's data).
  elf_internal_section_header *file_headers;  // the headers in file order
  uint32_t file_header_count;
  xof_section **group_ring;  // per group: a member section already on its ring
  int32_t *group_of_header;  // per section index: the group listing it, or -1
  int32_t *group_number;     // per section index: its group number if a group section, or -1
  uint8_t *filing_state;     // per section index: 1 while being filed
  uint32_t *link_first;      // per section index: first header linking to it (0: none)
  uint32_t *link_next;       // per section index: next header with the same link
  uint32_t filing_depth;
  uint32_t symtab_type_count;  // headers of type SHT_SYMTAB
  uint32_t last_symtab_type;   // the last of them
  uint32_t first_dynsym_type;  // the first header of type SHT_DYNSYM, or 0
  uint64_t cached_string_bytes;     // string-table bytes cached so far
  xof_section *last_alloc_section;  // found once, when private data is copied
  bool last_alloc_known;
  // The copy's input whose segments are still to be copied: its last
  // allocated section was left out of the copy, so the layout is copied
  // when the output's segments are laid out.  The input outlives that
  // (the copier closes its output first).
  xof_file *segment_source;
};

struct xof_elf_section_data {
  elf_internal_section_header header;
  elf_internal_section_header reloc_header;
  elf_internal_section_header *reloc_header2;
  uint32_t reloc_count;
  uint32_t reloc_count2;
  int elf_index;
  int reloc_index;
  int reloc_index2;
  int dynamic_index;
  xof_link_hash_entry **reloc_hash_entries;
  elf_internal_reloc *cached_relocs;
  void *local_dynamic_relocs;
  xof_section *dynamic_reloc_section;
  const char *group_name;
  xof_section *next_in_group;
  // Of a group section: the symbol whose name signs the group (read from
  // sh_info, or set by the assembler); the writer falls back to the
  // section's own symbol when this one is not written.
  xof_symbol *group_signature;
  void *section_info;
};

// An xof_symbol followed by the ELF symbol it was read from.
struct xof_elf_symbol {
  xof_symbol symbol;
  elf_internal_symbol internal_elf_sym;
  uint16_t version;
};

inline xof_elf_file_data *elf_tdata(const xof_file *file)
{
  return static_cast<xof_elf_file_data *>(file->tdata);
}
// The ELF record of a symbol read or made by an ELF file, or NULL (the
// standard sections' symbols and symbols of other formats are plain).
inline xof_elf_symbol *xof_elf_symbol_of(xof_symbol *symbol)
{
  const xof_file *f = symbol ? symbol->the_file : nullptr;
  if (!f || f->target->flavour != xof_flavour_elf || !f->tdata)
    return nullptr;
  return reinterpret_cast<xof_elf_symbol *>(symbol);
}

inline xof_elf_section_data *elf_section_data(const xof_section *section)
{
  return static_cast<xof_elf_section_data *>(section->used_by);
}
inline const xof_elf_backend *elf_backend(const xof_file *file)
{
  return static_cast<const xof_elf_backend *>(file->target->backend_data);
}
inline bool xof_is_elf_file(const xof_file *file)
{
  return file->target->flavour == xof_flavour_elf && file->tdata != nullptr;
}

// ---------------------------------------------------------------------------
// Record conversion.

void xof_elf32_swap_ehdr_in(xof_file *, const uint8_t *, elf_internal_header *);
void xof_elf32_swap_ehdr_out(xof_file *, const elf_internal_header *, uint8_t *);
void xof_elf32_swap_shdr_in(xof_file *, const uint8_t *, elf_internal_section_header *);
void xof_elf32_swap_shdr_out(xof_file *, const elf_internal_section_header *, uint8_t *);
void xof_elf32_swap_phdr_in(xof_file *, const uint8_t *, elf_internal_program_header *);
void xof_elf32_swap_phdr_out(xof_file *, const elf_internal_program_header *, uint8_t *);
// False (xof_error_wrong_format) for index 0xffff without an extended word.
bool xof_elf32_swap_symbol_in(xof_file *, const uint8_t *ext, const uint8_t *shndx_word,
                              elf_internal_symbol *);
// False (xof_error_bad_value) for an index above 0xffff without an extended word.
bool xof_elf32_swap_symbol_out(xof_file *, const elf_internal_symbol *, uint8_t *ext,
                               uint8_t *shndx_word);
void xof_elf32_swap_rel_in(xof_file *, const uint8_t *, elf_internal_reloc *);
void xof_elf32_swap_rel_out(xof_file *, const elf_internal_reloc *, uint8_t *);
void xof_elf32_swap_rela_in(xof_file *, const uint8_t *, elf_internal_reloc *);
void xof_elf32_swap_rela_out(xof_file *, const elf_internal_reloc *, uint8_t *);
void xof_elf32_swap_dyn_in(xof_file *, const uint8_t *, elf_internal_dyn *);
void xof_elf32_swap_dyn_out(xof_file *, const elf_internal_dyn *, uint8_t *);
void xof_elf_swap_verdef_in(xof_file *, const uint8_t *, elf_internal_verdef *);
void xof_elf_swap_verdef_out(xof_file *, const elf_internal_verdef *, uint8_t *);
void xof_elf_swap_verdaux_in(xof_file *, const uint8_t *, elf_internal_verdaux *);
void xof_elf_swap_verdaux_out(xof_file *, const elf_internal_verdaux *, uint8_t *);
void xof_elf_swap_verneed_in(xof_file *, const uint8_t *, elf_internal_verneed *);
void xof_elf_swap_verneed_out(xof_file *, const elf_internal_verneed *, uint8_t *);
void xof_elf_swap_vernaux_in(xof_file *, const uint8_t *, elf_internal_vernaux *);
void xof_elf_swap_vernaux_out(xof_file *, const elf_internal_vernaux *, uint8_t *);
void xof_elf_swap_versym_in(xof_file *, const uint8_t *, uint16_t *);
void xof_elf_swap_versym_out(xof_file *, uint16_t, uint8_t *);
bool xof_elf32_write_headers(xof_file *);
int xof_elf32_write_program_headers(xof_file *, const elf_internal_program_header *, unsigned);

// ---------------------------------------------------------------------------
// Recognition, section headers and strings.

const xof_target *xof_elf32_recognise_object(xof_file *file);
bool xof_elf_make_object_data(xof_file *file);
bool xof_elf_make_core_data(xof_file *file);
bool xof_elf_make_section_from_shdr(xof_file *file, elf_internal_section_header *header,
                                    const char *name);
bool xof_elf_setup_group(xof_file *file, elf_internal_section_header *header,
                         xof_section *section);
const char *xof_elf_group_name_of(xof_file *file, elf_internal_section_header *group_header);
// size bytes at pos from the file's pool; checked against the file's size.
uint8_t *xof_elf_read_raw(xof_file *file, int64_t pos, uint64_t size);
// A string section's bytes, followed by a NUL; cached.
const char *xof_elf_string_section(xof_file *file, uint32_t index);
const char *xof_elf_string_at(xof_file *file, uint32_t index, uint32_t offset);
elf_internal_section_header *xof_elf_find_section_header(xof_file *file, const char *name);

// Steps over the reserved indexes 0xff00-0xffff.
inline uint32_t xof_elf_next_index(uint32_t i) { return i == SHN_LORESERVE - 1 ? 0x10000 : i + 1; }

// ---------------------------------------------------------------------------
// Sections from headers.

const xof_elf_special_section *xof_elf_special_section_attributes(xof_file *file,
                                                                    const char *name);
bool xof_elf_new_section_hook(xof_file *file, xof_section *section);
bool xof_elf_section_from_shdr(xof_file *file, uint32_t index);
xof_section *xof_elf_section_from_index(xof_file *file, uint32_t index);
// ELF index of a section of this file (its owning header), or -1.
int xof_elf_section_index(xof_file *file, const xof_section *section);

struct xof_elf_local_section_cache {
  xof_file *file;
  long indexes[32];
  xof_section *sections[32];
};
xof_section *xof_elf_section_of_local_symbol(xof_file *file, xof_elf_local_section_cache *cache,
                                             xof_section *default_section, unsigned long index);
bool xof_elf_section_from_phdr(xof_file *file, elf_internal_program_header *header, int index);
bool xof_elf_make_section_from_phdr(xof_file *file, elf_internal_program_header *header,
                                    int index, const char *type_name);

// ---------------------------------------------------------------------------
// Core files and notes.

const xof_target *xof_elf32_recognise_core(xof_file *file);
// Reads the notes of a file range into register sections and core facts.
bool xof_elf_read_notes(xof_file *file, int64_t offset, uint64_t size);
const char *xof_elf32_core_failing_command(xof_file *file);
int xof_elf32_core_failing_signal(xof_file *file);
bool xof_elf32_core_matches_executable(xof_file *core, xof_file *executable);
// Appends a note to a malloc'd buffer of *size bytes: the grown buffer (the
// old one is gone), or NULL with the buffer left as it was.
char *xof_elf_write_note(xof_file *file, char *buffer, int *size, const char *name, int type,
                         const void *descriptor, int descriptor_size);
char *xof_elf_write_note_core(xof_file *file, char *buffer, int *size, const void *descriptor,
                              int descriptor_size);
char *xof_elf_write_note_linux(xof_file *file, char *buffer, int *size, const void *descriptor,
                               int descriptor_size);
// An in-memory ELF file ("<in-memory>") of the file's target, built from
// the image whose ELF header the reader finds at header_address; the load
// bias goes to *load_bias.
xof_file *xof_elf32_read_remote_image(xof_file *file, xof_vma header_address,
                                      xof_vma *load_bias, xof_elf_memory_reader reader);
xof_file *xof_elf_from_remote_memory(xof_file *file, xof_vma header_address, xof_vma *load_bias,
                                     xof_elf_memory_reader reader);

// ---------------------------------------------------------------------------
// Symbols and relocations.

elf_internal_symbol *xof_elf_read_symbols(xof_file *file,
                                          const elf_internal_section_header *table,
                                          uint32_t count, uint32_t first,
                                          elf_internal_symbol *internal, uint8_t *external,
                                          uint8_t *shndx_external);
const char *xof_elf_local_symbol_name(xof_file *file, const elf_internal_symbol *symbol);
long xof_elf32_read_symbol_table(xof_file *file, xof_symbol **pointers, bool dynamic);
bool xof_elf32_read_reloc_section(xof_file *file, xof_section *section,
                                  const elf_internal_section_header *header, uint32_t count,
                                  xof_reloc *records, xof_symbol **symbols, bool dynamic);
bool xof_elf32_read_reloc_table(xof_file *file, xof_section *section, xof_symbol **symbols,
                                bool dynamic);
bool xof_elf_validate_reloc(xof_file *file, xof_reloc *reloc);

// ---------------------------------------------------------------------------
// Versions, hash, groups.

bool xof_elf_read_version_tables(xof_file *file);
uint32_t xof_elf_hash(const char *name);
bool xof_elf_discard_group(xof_file *file, xof_section *section);

// ---------------------------------------------------------------------------
// Target-slot operations.

long xof_elf_get_symtab_upper_bound(xof_file *file);
long xof_elf_read_symtab(xof_file *file, xof_symbol **pointers);
long xof_elf_get_dynamic_symtab_upper_bound(xof_file *file);
long xof_elf_read_dynamic_symtab(xof_file *file, xof_symbol **pointers);
xof_symbol *xof_elf_make_empty_symbol(xof_file *file);
void xof_elf_get_symbol_info(xof_file *file, xof_symbol *symbol, xof_symbol_info *info);
bool xof_elf_is_local_label_name(xof_file *file, const char *name);
xof_lineno *_xof_elf_get_lineno(xof_file *file, xof_symbol *symbol);
long xof_elf_get_reloc_upper_bound(xof_file *file, xof_section *section);
long xof_elf_read_relocs(xof_file *file, xof_section *section, xof_reloc **relocs,
                         xof_symbol **symbols);
long xof_elf_get_dynamic_reloc_upper_bound(xof_file *file);
long xof_elf_read_dynamic_relocs(xof_file *file, xof_reloc **relocs, xof_symbol **symbols);
bool xof_elf_set_arch_mach(xof_file *file, int arch, unsigned long mach);
bool xof_elf_find_nearest_line(xof_file *file, xof_section *section, xof_symbol **symbols,
                               xof_vma offset, const char **filename, const char **function,
                               unsigned *line);
// Keeps an index of the array's function symbols while the file is open: an
// array passed again must not have changed (as for the line caches).
bool xof_elf_find_function(xof_file *file, xof_section *section, xof_symbol **symbols,
                           xof_vma offset, const char **filename, const char **function);
void _xof_elf_free_function_cache(void **cache);
void xof_elf_sprintf_vma(xof_file *file, char *buffer, xof_vma value);
void xof_elf_fprintf_vma(xof_file *file, FILE *stream, xof_vma value);
int xof_elf_reloc_type_class(const elf_internal_reloc *reloc);
xof_vma xof_elf_section_offset(xof_file *file, xof_link_info *info, xof_section *section,
                               xof_vma offset);
long xof_get_elf_phdr_upper_bound(xof_file *file);
int xof_get_elf_phdrs(xof_file *file, void *buffer);
bool xof_elf_get_section_contents(xof_file *file, xof_section *section, void *buffer,
                                  xof_file_ptr offset, size_t count);

// ---------------------------------------------------------------------------
// Private data.

bool xof_elf_copy_private_file_data(xof_file *in, xof_file *out);
// Copies the segments a copy's input still owes its output (see
// segment_source); true when there were none to copy.
bool xof_elf_copy_pending_segments(xof_file *out);
bool xof_elf_copy_private_section_data(xof_file *in, xof_section *isec, xof_file *out,
                                       xof_section *osec);
bool xof_elf_copy_private_symbol_data(xof_file *in, xof_symbol *isym, xof_file *out,
                                      xof_symbol *osym);
bool xof_elf_print_private_file_data(xof_file *file, FILE *stream);
void xof_elf_print_symbol(xof_file *file, FILE *stream, xof_symbol *symbol,
                          xof_print_symbol_type how);
void xof_elf_link_just_syms(xof_section *section, xof_link_info *info);
