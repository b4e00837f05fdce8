// Process-wide settings of the assembler and the records its modules share.
#pragma once

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <new>
#include <string>
#include <vector>

struct xof_section;

namespace kymat {

// Section flags of the assembler's own section records.  They mirror the
// object-file library's section flags and are translated when the object is
// handed over.
enum : uint32_t {
  SEC_ALLOC = 0x1,
  SEC_LOAD = 0x2,
  SEC_RELOC = 0x4,
  SEC_READONLY = 0x8,
  SEC_CODE = 0x10,
  SEC_DATA = 0x20,
  SEC_HAS_CONTENTS = 0x100,
  SEC_IS_COMMON = 0x8000,
  SEC_DEBUGGING = 0x10000,
  SEC_LINK_ONCE = 0x20000,
  // The duplicates rule of a link-once section (a two-bit field; discard is 0).
  SEC_LINK_DUPLICATES = 0xc0000,
  SEC_LINK_DUPLICATES_DISCARD = 0x0,
  SEC_LINK_DUPLICATES_ONE_ONLY = 0x40000,
  SEC_LINK_DUPLICATES_SAME_SIZE = 0x80000,
  SEC_LINK_DUPLICATES_SAME_CONTENTS = 0xc0000,
  SEC_MERGE = 0x100000,
  SEC_THREAD_LOCAL = 0x400000,
  SEC_SMALL_DATA = 0x1000000,
};

// Symbol flags (the library's symbol flag values).
enum : uint32_t {
  SYM_LOCAL = 0x1,
  SYM_GLOBAL = 0x2,
  SYM_DEBUGGING = 0x8,
  SYM_FUNCTION = 0x10,
  SYM_WEAK = 0x80,
  SYM_SECTION_SYM = 0x100,
  SYM_OBJECT = 0x10000,
  SYM_THREAD_LOCAL = 0x40000,
};

struct asm_symbol;
struct asm_section_info;
struct frag;
struct frchain;
struct fix;

// A run of bytes repeating one short pattern, starting at `offset` in its
// section; `at` is where contents goes on after the run.
struct fill_run {
  uint64_t offset = 0;
  uint64_t size = 0;
  size_t at = 0;
  uint8_t pattern_size = 0;
  unsigned char pattern[16] = {};
};

struct elf_section_attributes;

// One section of the object being built.
struct asm_section {
  std::string name;
  uint32_t flags = 0;
  unsigned alignment_power = 0;
  uint32_t size = 0;
  bool size_too_big = false;  // its fragments hold more than 32 bits count
  uint32_t entsize = 0;
  int index = -1;    // position among the written sections
  int ordinal = 0;   // creation order: fixes the order of subsections
  bool special = false;  // absolute, undefined, common, register, expression
  asm_section_info* info = nullptr;
  elf_section_attributes* elf = nullptr;  // what the ELF directives set, if anything
  xof_section* output = nullptr;          // the object file's section, once made
  std::vector<unsigned char> contents;  // filled by the writer
  // Long runs of one repeated pattern (.space, .fill, .org of megabytes),
  // ascending: contents leaves them out and the object file gets them
  // straight from here, so they cost neither memory nor zero-filling.
  std::vector<fill_run> fill_runs;
};

// Command-line settings.
struct options {
  std::string output_file_name = "a.out";
  std::vector<std::string> include_directories;
  unsigned listing_flags = 0;
  std::string listing_file_name;
  bool have_listing_file = false;
  bool keep_output_on_error = false;
  bool keep_local_symbols = false;
  bool mri_mode = false;
  bool data_into_text = false;
  bool no_warnings = false;
  bool fatal_warnings = false;
  bool no_preprocess = false;
  bool warn_displacement = false;
  bool show_statistics = false;
  bool strip_local_absolute = false;
  bool traditional_format = false;
  int debug_format = 0;
  bool stabs_extensions = false;
  bool execstack = false;
  bool noexecstack = false;
  int listing_lhs_width = 1;
  int listing_lhs_width2 = 1;
  int listing_cont_lines = 4;
  int listing_rhs_width = 100;
  std::string dependency_file;
};

extern options opts;
extern const char* program_name;

// Ends the program with the given status after the registered exit handlers.
[[noreturn]] void as_exit(int status);
void as_register_exit_handler(void (*handler)());

// Out of memory: the allocator's fatal report, status 1.
[[noreturn]] void as_out_of_memory(size_t size);

// Storage for arena blocks of up to arena_pool_block bytes.  Blocks are
// packed into 2 MiB chunks advised for huge pages: a million records then
// cost a few page faults instead of thousands.  Arenas share one pool, so
// only its last chunk is partly used; an arena that is cleared while the
// others live on keeps a pool of its own, so its chunks go back whole.
// Four blocks of the largest size fill a chunk after its 64-byte header.
constexpr size_t arena_pool_block = ((size_t{2} << 20) - 64) / 4;
struct arena_pool {
  char* current = nullptr;
  size_t used = 0;
};
extern arena_pool arena_shared_pool;
void* arena_block_alloc(arena_pool& pool, size_t bytes);
void arena_block_free(arena_pool& pool, void* block);

// Records that live until the program ends (or until clear), made in large blocks so that
// millions of them cost few allocations.  Addresses are stable.
// The blocks grow from a few records to BlockCount, so a small assembly
// does not pay for thousands of records it never uses; past that they keep
// doubling up to the pool's block size.  A record is built when it is
// handed out.
template <class T, size_t BlockCount = 4096>
class arena {
 public:
  arena() = default;
  explicit arena(arena_pool* pool) : pool_(pool) {}
  arena(const arena&) = delete;
  arena& operator=(const arena&) = delete;
  ~arena() { clear(); }

  T* make() {
    if (used_ == room_) grow();
    T* p = ::new (static_cast<void*>(blocks_.back().records + used_)) T();
    used_++;
    return p;
  }
  // Frees every object made so far.
  void clear() {
    for (size_t i = 0; i < blocks_.size(); i++) {
      block& b = blocks_[i];
      std::destroy_n(b.records, i + 1 == blocks_.size() ? used_ : b.count);
      release(b);
    }
    blocks_.clear();
    blocks_.shrink_to_fit();
    used_ = 0;
    room_ = 0;
  }

 private:
  struct block {
    T* records;
    size_t count;
  };
  static constexpr size_t max_room = std::max(BlockCount, arena_pool_block / sizeof(T));
  static_assert(alignof(T) <= 16, "arena pool blocks are 16-byte aligned");

  // Blocks of more than a few pages come from the pool.
  bool pooled(size_t count) const {
    size_t bytes = count * sizeof(T);
    return pool_ && bytes >= (size_t{16} << 10) && bytes <= arena_pool_block;
  }

  void grow() {
    room_ = room_ ? std::min(room_ * 2, max_room) : std::min<size_t>(16, BlockCount);
    size_t bytes = room_ * sizeof(T);
    void* p = pooled(room_) ? arena_block_alloc(*pool_, bytes) : ::operator new(bytes);
    blocks_.push_back(block{static_cast<T*>(p), room_});
    used_ = 0;
  }
  void release(const block& b) {
    if (pooled(b.count))
      arena_block_free(*pool_, b.records);
    else
      ::operator delete(static_cast<void*>(b.records));
  }

  arena_pool* pool_ = &arena_shared_pool;
  std::vector<block> blocks_;
  size_t used_ = 0;
  size_t room_ = 0;
};

// Text that lives until the program ends (the notes arena).
char* notes_copy(const char* text, size_t length);
char* notes_copy(const char* text);
void* notes_alloc(size_t size);

}  // namespace kymat
