// Process-wide settings of the assembler and the records its modules share.
#pragma once

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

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

// One section of the object being built.
struct asm_section {
  std::string name;
  uint32_t flags = 0;
  unsigned alignment_power = 0;
  uint32_t size = 0;
  uint32_t entsize = 0;
  int index = -1;    // position among the written sections
  int ordinal = 0;   // creation order: fixes the order of subsections
  bool special = false;  // absolute, undefined, common, register, expression
  asm_section_info* info = nullptr;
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

// Records that live until the program ends (or until clear), made in large blocks so that
// millions of them cost few allocations.  Addresses are stable.
// The blocks grow from a few records to BlockCount, so a small assembly
// does not pay for thousands of records it never uses.
template <class T, size_t BlockCount = 4096>
class arena {
 public:
  T* make() {
    if (used_ == room_) {
      room_ = room_ ? std::min(room_ * 2, BlockCount) : std::min<size_t>(16, BlockCount);
      blocks_.push_back(std::make_unique<T[]>(room_));
      used_ = 0;
    }
    T* p = &blocks_.back()[used_++];
    return p;
  }
  // Frees every object made so far.
  void clear() {
    blocks_.clear();
    blocks_.shrink_to_fit();
    used_ = 0;
  }

 private:
  std::vector<std::unique_ptr<T[]>> blocks_;
  size_t used_ = 0;
  size_t room_ = 0;
};

// Text that lives until the program ends (the notes arena).
char* notes_copy(const char* text, size_t length);
char* notes_copy(const char* text);
void* notes_alloc(size_t size);

}  // namespace kymat
