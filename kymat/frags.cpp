/*
 * Builds the chains of fragments that hold each section's output. A section switch saves the
 * current fragment in its frchain, finds or makes the chain for the requested subsection, and
 * points frchain_now and frag_now at it; the emitting calls then grow frag_now's bytes or close it
 * with a variable part and append a fresh one. Fragment bytes come from large shared blocks that
 * are released together. subsections_init must run before the first switch, and finish_subsections
 * pads and ends each chain once the input is done.
 */
#include "kymat/frags.h"

#include <algorithm>
#include <cstring>
#include <deque>
#include <memory>
#include <string>
#include <unordered_map>

#include "kymat/input.h"
#include "kymat/messages.h"
#include "kymat/symbols.h"
#include "kymat/write.h"

namespace kymat {

namespace {

// Sections, infos and frchains are held elsewhere by plain pointer. A deque that grows only at its
// end doesn't move its elements, so those pointers stay valid.
std::deque<asm_section> section_store;
std::deque<asm_section_info> info_store;
// Released before the object is written, while the symbols live on.
arena_pool frag_pool;
arena<frag, 256> frag_store(&frag_pool);
std::deque<frchain> frchain_store;
std::vector<asm_section*> section_list;
std::unordered_map<std::string, asm_section*> section_by_name;

// These sections stay out of section_list and section_by_name; section_get_or_make recognises
// three of them by comparing the name.
asm_section make_special(const char* name) {
  asm_section s;
  s.name = name;
  s.special = true;
  return s;
}

asm_section abs_sec = make_special("*ABS*");
asm_section und_sec = make_special("*UND*");
asm_section com_sec = make_special("*COM*");
asm_section reg_sec = make_special("*KYMAT `reg' section*");
asm_section expr_sec = make_special("*KYMAT `expr' section*");
asm_section_info abs_info;
asm_section_info und_info;
frchain absolute_frchain;
// What frag_now points at while no chain is current: after subsections_init and again after
// frags_release.
frag dummy_frag;

void set_position(frag* f) {
  const char* file;
  unsigned line;
  asm_where(&file, &line);
  f->file = file;
  f->line = line;
}

// Runs before bytes are emitted. After the absolute-section error it moves to subsection 0 of the
// text section, so the caller goes on with a real chain instead of growing zero_address_frag. That
// switch also clears mri_common_symbol, so one statement doesn't get both errors.
void frag_check_allocation() {
#ifdef KYMAT_FUZZING
  kymat_fuzz_spend(kymat_fuzz_emission, 1);
#endif
  if (now_seg == absolute_section) {
    asm_error("attempt to allocate data in absolute section");
    subsection_switch(text_section, 0);
  }
  if (mri_common_symbol) {
    asm_error("attempt to allocate data in common section");
    mri_common_symbol = nullptr;
  }
}

}  // namespace

asm_symbol* mri_common_symbol = nullptr;
asm_section* absolute_section = &abs_sec;
asm_section* undefined_section = &und_sec;
asm_section* common_section = &com_sec;
asm_section* register_section = &reg_sec;
asm_section* expression_section = &expr_sec;

asm_section* now_seg = nullptr;
int now_subseg = 0;
frchain* frchain_now = nullptr;
frag* frag_now = nullptr;
asm_section* text_section = nullptr;
asm_section* data_section = nullptr;
asm_section* bss_section = nullptr;
frag zero_address_frag;
uint32_t abs_section_offset = 0;
uint32_t frag_listing_owner = 0;

namespace {

// The blocks of all fragments' bytes, never given back: the bytes are read
// until the object and the listing are written.
// The standard blocks come from huge-page chunks of their own, which go
// back whole when the bytes are released.
arena_pool byte_chunks;
#ifndef KYMAT_FUZZING
constexpr size_t byte_block = 256 * 1024;
#else
constexpr size_t byte_block = 16 * 1024;  // the sanitizer maps larger blocks afresh each run
#endif
static_assert(byte_block <= arena_pool_block);

// The size kept beside each block tells which allocator made it: exactly byte_block came from
// byte_chunks, anything else from new[]. It must agree with the choice made in pool_take.
struct byte_block_free {
  size_t size;
  void operator()(unsigned char* p) const {
    if (size == byte_block)
      arena_block_free(byte_chunks, p);
    else
      delete[] p;
  }
};

struct byte_pool {
  std::vector<std::unique_ptr<unsigned char[], byte_block_free>> blocks;
  unsigned char* next = nullptr;
  unsigned char* end = nullptr;
};
byte_pool bytes;

// Hands out the next n bytes of the current block, uncleared. If they don't fit, a request above a
// quarter block (65536 of 262144 bytes) gets its own block and leaves next and end alone, so the
// current block's remainder stays usable. A smaller request starts a new shared block and abandons
// the old remainder.
unsigned char* pool_take(size_t n) {
  if (static_cast<size_t>(bytes.end - bytes.next) < n) {
    // A request of a block's size or more gets a block of its own.
    size_t size = n > byte_block / 4 ? n : byte_block;
    unsigned char* made = size == byte_block ? static_cast<unsigned char*>(arena_block_alloc(byte_chunks, size))
                                             : new unsigned char[size];
    bytes.blocks.emplace_back(made, byte_block_free{size});
    unsigned char* block = bytes.blocks.back().get();
    if (size != byte_block) return block;
    bytes.next = block;
    bytes.end = block + size;
  }
  unsigned char* p = bytes.next;
  bytes.next += n;
  return p;
}

}  // namespace

// Called by resize only when n exceeds size_, so n - size_ can't wrap. Sizes are stored in 32
// bits, hence the limit at the top.
void frag_bytes::grow(size_t n) {
  if (n > 0xffffffffu) as_out_of_memory(n);
  if (n > capacity_) {
    // True only if this record owns the last bytes taken and its block still has room for n. With
    // capacity 64 and n = 65, the capacity becomes 129, or less at the block's end.
    if (data_ && data_ + capacity_ == bytes.next && static_cast<size_t>(bytes.end - data_) >= n) {
      // The last bytes taken grow in place, with room for a few more
      // words: the fragment being filled then grows without coming here.
      size_t room = std::min<size_t>(n + grow_room, static_cast<size_t>(bytes.end - data_));
      bytes.next = data_ + room;
      capacity_ = static_cast<uint32_t>(room);
    } else {
      // Moved bytes get room to spare, so that two fragments filled by
      // turns (two sections) are not copied at every step.
      size_t want = std::max<size_t>({n, 2 * static_cast<size_t>(capacity_), grow_room});
      if (want > 0xffffffffu) want = n;
      unsigned char* moved = pool_take(want);
      if (size_) memcpy(moved, data_, size_);
      data_ = moved;
      capacity_ = static_cast<uint32_t>(want);
    }
  }
  // The new bytes must be cleared here because pool_take doesn't do it, and room given back by
  // trim or left by a shrink can hold old data.
  if (n - size_ <= 16) {
    for (size_t i = size_; i < n; i++) data_[i] = 0;
  } else {
    memset(data_ + size_, 0, n - size_);
  }
  size_ = static_cast<uint32_t>(n);
}

// With size 70 and capacity 129, the pool gets 59 bytes back and the next fragment starts right
// behind this one. The data doesn't move, so pointers to the bytes in use stay good.
void frag_bytes::trim() {
  // Only the last bytes taken can give their spare room back.
  if (data_ && data_ + capacity_ == bytes.next) {
    bytes.next = data_ + size_;
    capacity_ = size_;
  }
}

void frag_bytes_release() {
  // The literals are emptied before the blocks go, so that no fragment on a joined chain keeps a
  // pointer into freed memory. The fragments themselves, with their addresses and links, remain.
  for (asm_section* s : section_list)
    if (s->info)
      for (frag* f = s->info->chain; f; f = f->next) f->literal = frag_bytes();
  bytes.blocks.clear();
  bytes.blocks.shrink_to_fit();
  bytes.next = bytes.end = nullptr;
}

void frags_release() {
  // Every pointer to a fragment held by a chain, a section info or frag_now is dropped before the
  // store is cleared.
  for (frchain& fc : frchain_store) fc.first = fc.last = fc.current = nullptr;
  for (asm_section* s : section_list)
    if (s->info) s->info->chain = nullptr;
  frag_now = &dummy_frag;
  frag_store.clear();
  bytes.blocks.clear();
  bytes.blocks.shrink_to_fit();
  bytes.next = bytes.end = nullptr;
}

void frag_module_init() {
  zero_address_frag.type = frag_fill;
  zero_address_frag.address = 0;
}

void subsections_init() {
  abs_info.section = absolute_section;
  und_info.section = undefined_section;
  absolute_section->info = &abs_info;
  undefined_section->info = &und_info;
  dummy_frag.type = frag_fill;
  frag_now = &dummy_frag;
  absolute_frchain.section = absolute_section;
  absolute_frchain.first = absolute_frchain.last = absolute_frchain.current = &zero_address_frag;
  // A null chain makes the next subsection_switch do its full work, even if the section and number
  // look unchanged.
  frchain_now = nullptr;
}

// The record belongs to no chain yet; the caller links it. It takes the current source position
// and listing line.
frag* frag_new_record() {
  frag* f = frag_store.make();
  f->type = frag_fill;
  f->listing_line = frag_listing_owner;
  set_position(f);
  return f;
}

// Closes frag_now and appends an empty fragment to the chain. variable_size is how many bytes at
// the literal's end belong to the variable part: with 14 bytes and a variable_size of 4, fix
// becomes 10. Only the last fragment of the current chain may be closed, and its type must already
// be set.
void frag_new(uint32_t variable_size) {
  asm_assert(frchain_now && frchain_now->last == frag_now);
  asm_assert(frag_now->type != frag_dummy);
  frag_now->fix = static_cast<uint32_t>(frag_now->literal.size()) - variable_size;
  frag_now->literal.trim();
  frag* f = frag_new_record();
  frag_now->next = f;
  frag_now = f;
  frchain_now->last = f;
  frchain_now->current = f;
}

static void note_emission(uint32_t bytes) {
  if (!frchain_now) return;
  ++frchain_now->emissions;
  frchain_now->bytes_since_word += bytes;
}

unsigned char* frag_extend(uint32_t n) {
  frag_check_allocation();
  if (n) note_emission(n);
  // The offset is kept rather than a pointer, since resize may move the bytes. For the same reason
  // the returned pointer holds only until this fragment grows again.
  size_t at = frag_now->literal.size();
  frag_now->literal.resize(at + n);
  return frag_now->literal.data() + at;
}

// Reserves max_size bytes after the fixed part, records how relaxation is to treat them, and
// closes the fragment. The caller fills the reserved bytes through the returned pointer.
unsigned char* frag_variable(frag_type type, uint32_t max_size, uint32_t var, int32_t subtype,
                             asm_symbol* symbol, int32_t offset, uint32_t) {
  frag_check_allocation();
  // A fill counts its whole run, so a 4-byte pattern repeated 3 times counts 12. Alignments count
  // nothing, and the other kinds, whose size isn't known yet, count as one byte.
  if (type == frag_fill)
    note_emission(var * static_cast<uint32_t>(offset));
  else if (type == frag_machine)
    note_emission(max_size);
  else if (type != frag_align && type != frag_align_code && type != frag_align_check)
    note_emission(1);
  size_t at = frag_now->literal.size();
  frag_now->literal.resize(at + max_size);
  frag_now->var = var;
  frag_now->type = type;
  frag_now->subtype = subtype;
  frag_now->symbol = symbol;
  frag_now->offset = offset;
  set_position(frag_now);
  // frag_new moves frag_now on to the new fragment, so the closed one is remembered to find its
  // reserved bytes.
  frag* closed = frag_now;
  frag_new(max_size);
  return closed->literal.data() + at;
}

void frag_close_to_fill(frag* f) {
  f->type = frag_fill;
  f->offset = 0;
  f->var = 0;
}

// Alignment is given as a power of two, and max_skip 0 means no limit. In an alignment fragment
// the power travels in offset and the limit in subtype.
void frag_pad_to_alignment(int power, int fill, int max_skip) {
  if (now_seg == absolute_section) {
    // The absolute section has no bytes to pad, so only its counter moves. At offset 5 with power
    // 2, step is 3 and rounded is 8; a max_skip of 2 would leave the offset at 5, because 3 bytes
    // are needed.
    uint32_t step = (1u << power) - 1;
    uint32_t rounded = (abs_section_offset + step) & ~step;
    if (max_skip == 0 || rounded - abs_section_offset <= static_cast<uint32_t>(max_skip))
      abs_section_offset = rounded;
    return;
  }
  unsigned char* p = frag_variable(frag_align, 1, 1, max_skip, nullptr, power, 0);
  *p = static_cast<unsigned char>(fill);
}

void frag_pad_with_pattern(int power, const char* pattern, int length, int max_skip) {
  unsigned char* p = frag_variable(frag_align, length, length, max_skip, nullptr, power, 0);
  memcpy(p, pattern, length);
}

void frag_pad_code(int power, int max_skip) {
  // The padding is zeros (a pattern byte not reserved reads as zero).
  frag_variable(frag_align_code, (1u << power) - 1, 1, max_skip, nullptr, power, 0);
}

void frag_append_byte(int b) {
  frag_check_allocation();
  note_emission(1);
  frag_now->literal.push_back(static_cast<unsigned char>(b));
}

// --- sections and subsections -------------------------------------------

const std::vector<asm_section*>& all_sections() { return section_list; }

asm_section_info* section_info_of(asm_section* section) { return section->info; }

static void give_info(asm_section* s) {
  if (s->info) return;
  info_store.emplace_back();
  s->info = &info_store.back();
  s->info->section = s;
}

static void subsection_set_current(asm_section* section, int number) {
  now_seg = section;
  now_subseg = number;
  // The absolute section already got its info in subsections_init.
  if (section != absolute_section) give_info(section);
}

// The link that holds the section's subsection of this number, or where
// it would go: the chain is kept in ascending order.
static frchain** find_frchain_link(asm_section_info* info, int number) {
  // Up to eight subsections are found by walking. The first search with more builds the index, and
  // from then on subseg_set_rest must add each new subsection to it as well.
  constexpr uint32_t walked = 8;
  if (info->frchain_count > walked && !info->frchain_index) {
    info->frchain_index = std::make_unique<std::map<int, frchain*>>();
    for (frchain* fc = info->first_frchain; fc; fc = fc->next)
      info->frchain_index->emplace_hint(info->frchain_index->end(), fc->subsection, fc);
  }
  if (!info->frchain_index) {
    frchain** link = &info->first_frchain;
    while (*link && (*link)->subsection < number) link = &(*link)->next;
    return link;
  }
  // Takes the link before the first number not below the wanted one. With subsections 0, 2 and 5,
  // looking for 3 finds 5 and returns the next field of 2, where 3 belongs; looking for 2 returns
  // the next field of 0, which already points to 2.
  auto it = info->frchain_index->lower_bound(number);
  return it == info->frchain_index->begin() ? &info->first_frchain : &std::prev(it)->second->next;
}

static void subseg_set_rest(asm_section* section, int number) {
  mri_common_symbol = nullptr;
  // The chain being left remembers its open fragment, so that coming back continues where it
  // stopped.
  if (frchain_now) {
    asm_assert(frchain_now->last == frag_now || frchain_now == &absolute_frchain);
    frchain_now->current = frag_now;
  }
  subsection_set_current(section, number);
  if (section == absolute_section) {
    frchain_now = &absolute_frchain;
    frag_now = &zero_address_frag;
    return;
  }
  asm_section_info* info = section->info;
  frchain** link = find_frchain_link(info, number);
  frchain* fc = *link;
  if (!fc || fc->subsection != number) {
    frchain_store.emplace_back();
    fc = &frchain_store.back();
    fc->section = section;
    fc->subsection = number;
    fc->next = *link;
    // A chain starts with one empty fragment, so first, last and current are never null while it
    // is being filled.
    frag* f = frag_new_record();
    fc->first = fc->last = fc->current = f;
    *link = fc;
    info->frchain_count++;
    if (info->frchain_index) info->frchain_index->emplace(number, fc);
  }
  frchain_now = fc;
  frag_now = fc->current;
  asm_assert(frchain_now->last == frag_now);
}

asm_section* section_get_or_make(const char* name, bool force_new, bool* existed) {
  if (existed) *existed = false;
  if (!force_new) {
    // Checked before the table because names can repeat: inside a section made with force_new, its
    // name means that section and not the first one so named.
    if (now_seg && now_seg->name == name) {
      if (existed) *existed = !now_seg->special;
      return now_seg;
    }
    if (strcmp(name, "*ABS*") == 0) return absolute_section;
    if (strcmp(name, "*UND*") == 0) return undefined_section;
    if (strcmp(name, "*COM*") == 0) return common_section;
    auto it = section_by_name.find(name);
    if (it != section_by_name.end()) {
      if (existed) *existed = true;
      return it->second;
    }
  }
  section_store.emplace_back();
  asm_section* s = &section_store.back();
  s->name = name;
  // Taken after the section is stored, so ordinals start at 1. section_list_remove doesn't
  // renumber them.
  s->ordinal = static_cast<int>(section_store.size());
  section_list.push_back(s);
  // emplace keeps an existing entry, so a forced duplicate doesn't replace the first section of
  // that name in later lookups.
  section_by_name.emplace(s->name, s);
  give_info(s);
  return s;
}

asm_section* section_enter(const char* name, int subsection, bool* existed) {
  asm_section* s = section_get_or_make(name, false, existed);
  subseg_set_rest(s, subsection);
  return s;
}

asm_section* section_enter_new(const char* name, int subsection) {
  asm_section* s = section_get_or_make(name, true);
  subseg_set_rest(s, subsection);
  return s;
}

void subsection_switch(asm_section* section, int subsection) {
  if (section != now_seg || subsection != now_subseg || !frchain_now)
    subseg_set_rest(section, subsection);
  // Ends an MRI common block even when the place is unchanged and subseg_set_rest was not called.
  mri_common_symbol = nullptr;
}

// Only the written list forgets the section; it stays in the store and can still be found by name.
void section_list_remove(asm_section* section) {
  for (size_t i = 0; i < section_list.size(); i++) {
    if (section_list[i] == section) {
      section_list.erase(section_list.begin() + static_cast<long>(i));
      return;
    }
  }
}

// Returns the section's one symbol, made on first use and kept in its info. The section must have
// an info, or the assembler aborts.
asm_symbol* section_symbol(asm_section* section) {
  asm_section_info* info = section->info;
  if (!info) asm_abort();
  if (info->section_sym) return info->section_sym;
  asm_symbol* s;
  if (section == absolute_section) {
    s = &abs_symbol;
  } else if (symtab_frozen) {
    // Once the symbol table is frozen, the symbol is made as a temporary and not added to the
    // table.
    s = temp_symbol_new(section, 0, &zero_address_frag);
    s->name = notes_copy(section->name.c_str());
  } else {
    s = symbol_lookup(section->name.c_str());
    if (!s || s->mini) {
      s = symbol_new(section->name.c_str(), section, 0, &zero_address_frag);
      symbol_table_add(s);
    } else if (s->section == undefined_section) {
      // The name was referred to before it had a definition; that same symbol becomes the
      // section's, so the earlier references reach it.
      s->section = section;
      s->sym_flags &= ~SYM_SECTION_SYM;
    }
  }
  symbol_make_local(s);
  s->sym_flags |= SYM_SECTION_SYM;
  info->section_sym = s;
  return s;
}

bool section_is_code(const asm_section* section) { return (section->flags & SEC_CODE) != 0; }

void finish_subsections() {
  for (asm_section* s : std::vector<asm_section*>(section_list)) {
    for (frchain* fc = s->info->first_frchain; fc; fc = fc->next) {
      subsection_switch(s, fc->subsection);
      int alignment = 0;
      if (error_count() == 0) {
        // Only the last subsection is padded to the section's alignment. After errors the padding
        // stays at power 0.
        alignment = fc->next ? 0 : static_cast<int>(s->alignment_power);
        if ((s->flags & SEC_MERGE) && s->entsize) {
          // A mergeable section's subsections are each padded to the largest power of two dividing
          // the entry size: 8 gives power 3, 12 gives power 2. The zero test above is needed
          // because __builtin_ctz(0) is undefined.
          int bits = __builtin_ctz(s->entsize);
          if (bits > alignment) alignment = bits;
        }
      }
      if (section_is_code(s))
        frag_pad_code(alignment, 0);
      else
        frag_pad_to_alignment(alignment, 0, 0);
      // Padding closed the previous fragment and left a new empty one in frag_now; it becomes the
      // chain's end, with no fixed or variable part.
      frag_close_to_fill(frag_now);
      frag_now->fix = 0;
    }
  }
}

void frag_chain_statistics(FILE* stream) {
  fputs("frag chains:\n", stream);
  for (asm_section* s : section_list) {
    for (frchain* fc = s->info->first_frchain; fc; fc = fc->next) {
      // Counts only subsection 0 of each section, and leaves out names starting with an asterisk.
      if (fc->subsection != 0 || s->name[0] == '*') continue;
      int n = 0;
      for (frag* f = fc->first; f; f = f->next) n++;
      fprintf(stream, "\n");
      fprintf(stream, "\t%p %-10s\t%10d frags\n", static_cast<void*>(fc), s->name.c_str(), n);
    }
  }
}

}  // namespace kymat
