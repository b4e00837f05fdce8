// Fragments and subsections: each subsection of a section owns a chain of
// fragments, a fixed part of known bytes followed by an optional variable
// part settled by relaxation.
#pragma once

#include <cstdint>
#include <cstring>
#include <map>
#include <memory>
#include <vector>

#include "kymat/assembler.h"

namespace kymat {

enum frag_type : uint8_t {
  frag_dummy = 0,
  frag_fill,
  frag_align,
  frag_align_code,
  frag_align_check,
  frag_org,
  frag_word_table,
  frag_machine,
  frag_space,
  frag_leb128,
  frag_cfa,
  frag_dwarf_line,
};

// A fragment's bytes.  They live in large shared blocks: most fragments
// hold a few dozen bytes, and the one being filled is the last thing in its
// block, so it grows in place without a copy.  Bytes added by resize read
// as zero.  Copying a frag_bytes shares the bytes (fragments are not copied).
class frag_bytes {
 public:
  size_t size() const { return size_; }
  bool empty() const { return size_ == 0; }
  unsigned char* data() { return data_; }
  const unsigned char* data() const { return data_; }
  unsigned char* begin() { return data_; }
  unsigned char* end() { return data_ + size_; }
  const unsigned char* begin() const { return data_; }
  const unsigned char* end() const { return data_ + size_; }
  unsigned char& operator[](size_t i) { return data_[i]; }
  const unsigned char& operator[](size_t i) const { return data_[i]; }
  void resize(size_t n) {
    // Most growth is one instruction word into room already held: sixteen
    // bytes cleared at once, no call.  The bytes past n are this record's.
    if (n > size_ && n - size_ <= 16 && capacity_ - size_ >= 16) {
      memset(data_ + size_, 0, 16);
      size_ = static_cast<uint32_t>(n);
    } else if (n <= size_) {
      size_ = static_cast<uint32_t>(n);
    } else {
      grow(n);
    }
  }
  // Gives the room held past the end back to the pool (a fragment that is
  // closed grows seldom).
  void trim();
  void push_back(unsigned char b) {
    resize(size_ + 1);
    data_[size_ - 1] = b;
  }

 private:
  static constexpr size_t grow_room = 64;
  void grow(size_t n);

  unsigned char* data_ = nullptr;
  uint32_t size_ = 0;
  uint32_t capacity_ = 0;
};

// Fields ordered so that none needs padding: a large source has hundreds
// of thousands of fragments.
struct frag {
  uint32_t address = 0;
  uint32_t fix = 0;   // size of the fixed part
  uint32_t var = 0;   // size of the variable part or of the pattern
  int32_t offset = 0;
  int32_t subtype = 0;
  uint32_t listing_line = 0;  // 1 + the listing line whose bytes these are; 0: none
  asm_symbol* symbol = nullptr;
  frag* next = nullptr;
  const char* file = nullptr;
  unsigned line = 0;
  frag_type type = frag_dummy;
  uint8_t relax_marker = 0;  // flips each relaxation pass
  frag_bytes literal;
};

// The target's: the labels defined at the chain's end with no bytes after
// them (by the source, and by the assembler for debugging records).
struct chain_labels {
  std::vector<asm_symbol*> user;
  std::vector<asm_symbol*> generated;
  frag* at_frag = nullptr;
  int32_t at_offset = 0;
  uint64_t at_emissions = 0;
  // The newest symbol when the place got its first label.
  asm_symbol* mark = nullptr;
};

struct frchain {
  frag* first = nullptr;
  frag* last = nullptr;
  frchain* next = nullptr;  // next subsection of the same section, ascending
  asm_section* section = nullptr;
  int subsection = 0;
  fix* fix_root = nullptr;
  fix* fix_tail = nullptr;
  frag* current = nullptr;
  // The target's: alignment power known to hold at the end of the chain.
  int code_align_power = 0;
  // Counts the calls that put bytes (or a run of them) into this chain; a
  // change tells that something was emitted here since an earlier reading.
  uint64_t emissions = 0;
  // Bytes put since the target last knew the chain's end on a word (an
  // instruction's end, an alignment); a size not known yet counts as one.
  // Bytes of a directive that leaves the alignment state alone (.space,
  // .fill, .2byte) make the next instruction align again.
  uint32_t bytes_since_word = 0;
  chain_labels labels;
  // The target's: the label here waiting for the code after it, the
  // chain's emissions then, and the round of section directives it was
  // defined in (one of those ends every waiting label).
  asm_symbol* pending_label = nullptr;
  uint64_t pending_label_emissions = 0;
  uint64_t pending_label_round = 0;
};

struct asm_section_info {
  frchain* first_frchain = nullptr;
  // The subsections by number, once there are enough of them that walking
  // the chain would cost (most sections have one or two).
  uint32_t frchain_count = 0;
  std::unique_ptr<std::map<int, frchain*>> frchain_index;
  bool had_one = false;
  bool bss = false;
  fix* fix_root = nullptr;
  fix* fix_tail = nullptr;
  asm_symbol* section_sym = nullptr;
  asm_section* section = nullptr;
  frag* chain = nullptr;  // joined fragment chain (writer)
};

extern asm_section* now_seg;
extern int now_subseg;
extern frchain* frchain_now;
extern frag* frag_now;
extern asm_section* text_section;
extern asm_section* data_section;
extern asm_section* bss_section;
extern frag zero_address_frag;
extern uint32_t abs_section_offset;
extern asm_section* absolute_section;
// The MRI common block being laid out (.common in MRI mode): labels and
// .space grow it until the next section switch.
extern asm_symbol* mri_common_symbol;
// 1 + the listing line new fragments belong to (0 without a listing).
extern uint32_t frag_listing_owner;

void frag_module_init();
// Frees every fragment and its bytes, once the sections' contents are made
// and nothing (no listing, no statistics) reads them again.
void frags_release();
// Frees only the fragments' bytes (the sections' contents are made).
void frag_bytes_release();
void subsections_init();
frag* frag_new_record();
void frag_new(uint32_t variable_size);
unsigned char* frag_extend(uint32_t n);
unsigned char* frag_variable(frag_type type, uint32_t max_size, uint32_t var, int32_t subtype,
                             asm_symbol* symbol, int32_t offset, uint32_t opcode);
void frag_close_to_fill(frag* f);
void frag_pad_to_alignment(int power, int fill, int max_skip);
void frag_pad_with_pattern(int power, const char* pattern, int length, int max_skip);
void frag_pad_code(int power, int max_skip);
// Asked for every statement: no call.
inline uint32_t frag_current_offset() {
  if (now_seg == absolute_section) return abs_section_offset;
  return static_cast<uint32_t>(frag_now->literal.size());
}
void frag_append_byte(int b);

// Sections.
const std::vector<asm_section*>& all_sections();
// existed (when given): whether the section was one of the written ones
// before (the special sections are not).
asm_section* section_get_or_make(const char* name, bool force_new, bool* existed = nullptr);
asm_section* section_enter(const char* name, int subsection, bool* existed = nullptr);
asm_section* section_enter_new(const char* name, int subsection);
void subsection_switch(asm_section* section, int subsection);
asm_section_info* section_info_of(asm_section* section);
asm_symbol* section_symbol(asm_section* section);
bool section_is_code(const asm_section* section);
void finish_subsections();
void frag_chain_statistics(FILE* stream);
// Removes a section from the written list (the register and expression
// sections, before the object is written).
void section_list_remove(asm_section* section);

}  // namespace kymat
