// The dumper's shared records, per-object state and file access.  Every
// display reads the object through `fetch`, which checks offsets and sizes
// against the object (a whole file or one archive member) before handing
// out bytes.
#pragma once

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace imgscope {

enum value_format {
    VALUE_HEX,
    VALUE_DEC,
    VALUE_DEC5,
    VALUE_UNSIGNED,
    VALUE_PREFIX_HEX,
    VALUE_FULL_HEX,
    VALUE_LONG_HEX
};

enum : uint8_t { DUMP_HEX = 1, DUMP_DEBUG = 4 };

struct elf_header_info {
    uint8_t e_ident[16];
    uint16_t e_type, e_machine;
    uint32_t e_version;
    uint64_t e_entry, e_phoff, e_shoff;
    uint32_t e_flags;
    uint16_t e_ehsize, e_phentsize, e_phnum, e_shentsize;
    uint32_t e_shnum, e_shstrndx;
};

struct program_header_info {
    uint32_t p_type, p_flags;
    uint64_t p_offset, p_vaddr, p_paddr, p_filesz, p_memsz, p_align;
};

struct section_header_info {
    uint32_t sh_name, sh_type;
    uint64_t sh_flags, sh_addr, sh_size, sh_entsize;
    uint32_t sh_link, sh_info;
    uint64_t sh_offset;
    uint32_t sh_addralign;
};

struct symbol_info {
    uint64_t st_value, st_size;
    uint32_t st_name;
    uint8_t st_info, st_other;
    uint32_t st_shndx;
};

struct relocation_info {
    uint64_t r_offset, r_info, r_addend;
};

struct dynamic_entry_info {
    uint64_t d_tag, d_val;
};

struct syminfo_entry {
    uint16_t si_boundto, si_flags;
};

// A stretch of the object's bytes (empty when a fetch failed).  A fetch
// reads them from the file into a block of their own, which lives as long as
// any copy of the stretch.
struct bytes {
    const uint8_t* data = nullptr;
    uint64_t size = 0;
    std::shared_ptr<const uint8_t[]> hold;
    explicit operator bool() const { return data != nullptr; }
};

enum debug_switch {
    DBG_INFO, DBG_ABBREV, DBG_LINE, DBG_PUBNAMES, DBG_ARANGES,
    DBG_FRAMES, DBG_FRAMES_INTERP, DBG_MACINFO, DBG_STR, DBG_LOC, DBG_COUNT
};

struct switches {
    int header = 0, segments = 0, sections = 0, symbols = 0, relocs = 0, dynamic = 0;
    int versions = 0, histogram = 0, arch = 0, unwind = 0, notes = 0;
    int use_dynamic = 0, wide = 0, dump = 0, debug_all = 0;
    int debug[DBG_COUNT] = {};
};

// The version records of one object, read once and indexed: Vernaux records
// by vna_other and Verdefs by vd_ndx, each keeping the first one along its
// chain (as a walk from the chain's start finds it), plus the last Verdef,
// which a walk that finds no match ends on.
struct version_index {
    bool built = false;
    bool have_needs = false, have_defs = false, have_last_def = false;
    std::unordered_map<uint32_t, uint32_t> need_names;   // vna_other -> vna_name
    std::unordered_map<uint32_t, uint32_t> def_names;    // vd_ndx -> vda_name
    uint32_t last_def_name = 0;
    bool have_versym = false;
    uint64_t versym_offset = 0;                          // from DT_VERSYM on
};

class dumper {
public:
    switches sw;          // the run's switches (a damaged object clears some for good)
    switches osw;         // this object's copy of them
    // Dump request bits by section table position.  Kept sparse: a
    // request for section 4000000000 costs one entry, not a table that big.
    std::map<uint64_t, uint8_t> dump_requests;
    bool show_file_names = false;

    // The open file (a descriptor, or bytes already in memory) and where the
    // current object lies in it.  Displays read only what they show, so a
    // file far larger than memory costs no more than what is asked of it.
    int fd = -1;
    const uint8_t* memory = nullptr;
    uint64_t file_size = 0;
    uint64_t obj_offset = 0;
    uint64_t obj_size = 0;

    // Per-object state.
    bool big_endian = false;
    bool is64 = false;
    elf_header_info eh{};
    bool have_section0 = false;
    section_header_info section0{};
    std::vector<section_header_info> sections;
    bool sections_loaded = false;
    bytes shstrtab;
    std::vector<program_header_info> phdrs;
    bool phdrs_loaded = false;
    bool phdrs_failed = false;
    int64_t symtab_shndx = -1;
    std::vector<symbol_info> dynsyms;
    bool have_dynsyms = false;
    bytes dynstr;
    std::vector<syminfo_entry> syminfo;
    bool have_syminfo = false;
    uint64_t syminfo_offset = 0;
    std::vector<dynamic_entry_info> dynamic;
    bool have_dynamic = false;
    uint64_t dynamic_offset = 0, dynamic_size = 0;
    uint64_t dynamic_tag_values[24] = {};
    uint64_t version_tag_values[16] = {};
    std::string interp;
    version_index versions;
    // Address sizes of the .debug_info units, built on first use per object.
    std::vector<uint8_t> cu_address_sizes;
    bool cu_address_sizes_built = false;
    // Once per run.
    bool pubnames_version_warned = false;

    void reset_object();

    // Messages, with the program name in front.
    static void error(const char* fmt, ...) __attribute__((format(printf, 1, 2)));
    static void warning(const char* fmt, ...) __attribute__((format(printf, 1, 2)));
    // A message on the message stream without the program's prefix.
    static void note(const char* fmt, ...) __attribute__((format(printf, 1, 2)));

    // `size` bytes at `offset` in the object; none (and no message) for size 0.
    bytes fetch(uint64_t offset, uint64_t size, const char* what) const;
    // `n` bytes at `offset` in the object into `out`, for the small reads of
    // chained records; false, without a message, when they are not all there.
    bool read_bytes(uint64_t offset, void* out, size_t n) const;
    // `n` bytes at `position` in the file (not the object), checked by the caller.
    bool read_file(uint64_t position, void* out, uint64_t n) const;

    uint64_t read_value(const uint8_t* p, int size) const;
    int64_t read_signed_value(const uint8_t* p, int size) const;
    int print_value(uint64_t value, value_format mode) const;
    void print_name_field(int width, std::string_view text) const;

    bool load_elf_header();
    bool load_section_headers(uint64_t count, std::vector<section_header_info>& out);
    bool load_program_headers();
    bool load_elf_symbols(const section_header_info& sec, std::vector<symbol_info>& out);
    uint64_t vma_to_file_offset(uint64_t address, uint64_t size);
    // The same without the warning; false when no PT_LOAD holds the range.
    bool vma_in_load(uint64_t address, uint64_t size, uint64_t* offset);
    std::string_view section_display_name(const section_header_info* sec) const;
    // The loaded section a number names, or nullptr when it names none.
    const section_header_info* section_at_number(uint64_t number) const;
    // Table position -> the number shown for it.
    static uint64_t display_number(uint64_t position) { return position < 0xff00 ? position : position + 256; }
    uint64_t entsize_count(const section_header_info& sec, uint64_t standard) const;

    // A NUL-ended string at `offset` inside `table`: "<corrupt>" past its end;
    // a string without its NUL stops at the table's end.
    static std::string_view string_at(bytes table, uint64_t offset);

    // Displays.
    bool show_file_header();
    bool show_section_headers();
    bool process_program_headers();
    bool process_dynamic_segment();
    bool show_syminfo();
    bool show_relocations();
    bool show_symbol_tables();
    bool show_version_sections();
    bool show_core_notes();
    bool show_library_list_sections();
    bool show_arch_specific();
    void show_unwind_info();
    void show_section_contents();

    int dump_object(const std::string& name);

private:
    // The last block of the file read_bytes read: the records of one chain
    // and the entries of one table lie close together.
    mutable std::vector<uint8_t> block_;
    mutable uint64_t block_start_ = 0;
    mutable bool block_valid_ = false;

    bool print_relocation_entries(uint64_t offset, uint64_t size, const std::vector<symbol_info>* syms,
                                  bytes strtab, int kind);
    void build_version_index();
    // The name of the version a versym entry gives a symbol, or false;
    // `need` tells whether it came from a Vernaux (else a Verdef). The
    // symbol suffix stops its Verdef walk at the last record and names that
    // one; the version symbol table (`exact`) names only a matching index.
    bool find_version(uint32_t entry, const symbol_info& sym, bool report, bool exact, uint32_t& name,
                      bool& need);
    void print_version_suffix(uint64_t si, const symbol_info& sym, bytes strings);
    bool show_note_segment(uint64_t offset, uint64_t length);
    bool show_mips_info();
    void request_dump(uint64_t section, uint8_t bits);
};

// Name tables.
const char* machine_name(unsigned machine);
const char* osabi_name(unsigned osabi);
std::string file_type_name(unsigned type);
std::string machine_flags_text(uint32_t flags, unsigned machine);
std::string section_type_name(uint32_t type, unsigned machine);
std::string segment_type_name(uint32_t type, unsigned machine);
std::string section_flags_text(uint64_t flags);
std::string dynamic_tag_name(uint64_t tag, unsigned machine);
const char* core_note_type_name(uint32_t type, char* buf, size_t bufsize);

// printf into a std::string.
std::string format(const char* fmt, ...) __attribute__((format(printf, 1, 2)));

}  // namespace imgscope
