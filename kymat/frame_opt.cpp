/*
 * Shortens the location advances in frame sections as their data values are written.
 * eh_frame_watch_value follows each record through a small state machine, one watch per section,
 * and takes the code alignment from the CIE that eh_frame_read_cie parses out of the fragments
 * already written. A constant advance is shortened on the spot. A symbol difference becomes a
 * frag_cfa fragment, which eh_frame_frag_size and eh_frame_frag_growth size and
 * eh_frame_convert_frag finally fills in; opcode_frags ties it to the fragment holding its opcode.
 */
#include "kymat/frame_opt.h"

#include <cstring>
#include <string>
#include <unordered_map>

#include "kymat/frags.h"
#include "kymat/messages.h"
#include "kymat/symbols.h"
#include "kymat/write.h"

namespace kymat {

namespace {

// The states from state_saw_length to state_saw_initial_location must stay in this order, because
// eh_frame_watch_value steps through them by adding 1.
enum watch_state {
  state_idle,
  state_saw_length,
  state_saw_cie_pointer,
  state_saw_initial_location,
  state_augmentation_length,
  state_skip_augmentation,
  state_wait_for_advance,
  state_saw_advance,
  state_error,
};

constexpr int DW_CFA_advance_loc = 0x40;
constexpr int DW_CFA_advance_loc1 = 0x02;
constexpr int DW_CFA_advance_loc2 = 0x03;
constexpr int DW_CFA_advance_loc4 = 0x04;

struct watch {
  watch_state state = state_idle;
  bool cie_read = false;
  int code_alignment = 0;
  bool z_augmentation = false;
  // The undefined symbol in the record's length; once it is defined, the record is over.
  asm_symbol* end = nullptr;
  // Kept with an offset rather than as a byte pointer, because the fragment's literal may move as
  // it grows.
  frag* opcode_frag = nullptr;
  uint32_t opcode_offset = 0;
  int augmentation_length = 0;
  int shift = 0;
};

// cie_read and the CIE values stay set from record to record, so the first CIE read in a section
// serves its later records too.
watch eh_frame_watch;
watch debug_frame_watch;

// Where the opcode byte of each frag_cfa fragment lives.
std::unordered_map<const frag*, frag*> opcode_frags;

bool is_eh_frame(const asm_section* s) { return s->name == ".eh_frame"; }

// The bytes of a section's first subsection, read across its fragments:
// each one's fixed bytes, then its variable part where its size is known
// already (fills, and alignment padding from the position so far).
struct frag_reader {
  frag* f;
  uint32_t at = 0;
  uint32_t position = 0;  // from the start of the subsection
  bool in_variable = false;
  uint32_t pattern_index = 0;
  uint32_t padding = 0;

  uint32_t fixed_size() const {
    return f->next ? f->fix : static_cast<uint32_t>(f->literal.size());
  }

  // The variable part's size, or false when it is not known yet.
  bool variable_size(uint32_t* size) const {
    switch (f->type) {
      case frag_fill:
        *size = f->var ? f->var * static_cast<uint32_t>(f->offset < 0 ? 0 : f->offset) : 0;
        return true;
      case frag_align:
      case frag_align_code:
      case frag_align_check: {
        if (f->offset < 0 || f->offset > 31) return false;
        uint32_t step = 1u << f->offset;
        // At position 6 with a step of 4 this gives (4 - 2) % 4 = 2; at position 8 the outer
        // modulo turns 4 into 0.
        uint32_t pad = (step - position % step) % step;
        if (f->subtype > 0 && pad > static_cast<uint32_t>(f->subtype)) pad = 0;
        if (f->var > 1 && pad % f->var) return false;
        *size = pad;
        return true;
      }
      default:
        return false;
    }
  }

  // Fails at the first byte that is not known yet; f is null from then on, so later calls fail
  // too.
  bool next(int* byte) {
    while (f) {
      uint32_t fixed = fixed_size();
      if (!in_variable) {
        if (at < fixed) {
          *byte = f->literal[at++];
          position++;
          return true;
        }
        // The open last frag has no variable part yet.
        if (!f->next || !variable_size(&padding)) {
          f = nullptr;
          return false;
        }
        in_variable = true;
        pattern_index = 0;
      }
      if (padding > 0) {
        uint32_t var = f->var;
        *byte = var && fixed + var <= f->literal.size() ? f->literal[fixed + pattern_index % var] : 0;
        pattern_index++;
        padding--;
        position++;
        return true;
      }
      f = f->next;
      at = 0;
      in_variable = false;
    }
    return false;
  }
};

uint32_t address_delta(const frag* f) {
  return static_cast<uint32_t>(resolve_symbol_value(f->symbol));
}

}  // namespace

// Parses from the length field up to the code alignment factor. The outputs are set only on
// success.
bool eh_frame_read_cie(int* code_alignment, bool* z_augmentation) {
  frchain* fc = section_info_of(now_seg)->first_frchain;
  if (!fc) return false;
  frag_reader r{fc->first};
  int b;
  for (int i = 0; i < 4; i++)
    if (!r.next(&b)) return false;
  int want = is_eh_frame(now_seg) ? 0x00 : 0xff;
  for (int i = 0; i < 4; i++)
    if (!r.next(&b) || b != want) return false;
  if (!r.next(&b) || b != 1) return false;
  std::string augmentation;
  for (;;) {
    if (!r.next(&b)) return false;
    if (b == 0) break;
    // Only the first character and an exact match with "eh" matter, so the kept text may stop at 9
    // characters while the rest is still read.
    if (augmentation.size() < 9) augmentation.push_back(static_cast<char>(b));
  }
  if (augmentation == "eh") {
    // Skip the pointer-sized field that follows (its fixup's size).
    uint32_t skip = 4;
    for (fix* x = fc->fix_root; x; x = x->next) {
      if (x->fx_frag == r.f && x->where == r.at) {
        skip = x->size;
        break;
      }
    }
    for (uint32_t i = 0; i < skip; i++)
      if (!r.next(&b)) return false;
  } else if (!augmentation.empty() && augmentation[0] != 'z') {
    return false;
  }
  // A set top bit means the ULEB128 factor goes on in further bytes; it is then reported as 0,
  // which rules out the packed one-byte advance.
  if (!r.next(&b)) return false;
  *code_alignment = (b & 0x80) ? 0 : b;
  *z_augmentation = !augmentation.empty() && augmentation[0] == 'z';
  return true;
}

void eh_frame_variable_advance(asm_symbol* difference, int code_alignment, frag* opcode_frag,
                               uint32_t offset) {
  // Taken first, because frag_variable turns this fragment into the frag_cfa one and moves on. The
  // subtype keeps the alignment above three low bits for the size, so alignment 4 starts as 32.
  frag* variable = frag_now;
  frag_variable(frag_cfa, 4, 4, code_alignment << 3, difference, static_cast<int32_t>(offset), 0);
  opcode_frags[variable] = opcode_frag;
}

int eh_frame_watch_value(expression* e, int* size) {
  if (opts.traditional_format) return 0;
  watch* w;
  if (now_seg->name == ".eh_frame")
    w = &eh_frame_watch;
  else if (now_seg->name == ".debug_frame")
    w = &debug_frame_watch;
  else
    return 0;

  // Done before the switch so that the value after the end symbol can open the next record at
  // once. This is also the way out of state_error.
  if (w->state != state_idle && w->end && symbol_is_defined(w->end)) w->state = state_idle;

  switch (w->state) {
    case state_idle:
      if (*size == 4 && (e->kind == O_symbol || e->kind == O_subtract) && e->add_symbol &&
          !symbol_is_defined(e->add_symbol)) {
        w->end = e->add_symbol;
        w->state = state_saw_length;
      }
      break;
    case state_saw_length:
    case state_saw_cie_pointer:
      w->state = static_cast<watch_state>(w->state + 1);
      break;
    case state_saw_initial_location:
      // The CIE is read once it can be: while its own bytes are still being
      // written (the CIE passes through these states too) the read fails
      // and is tried again at the next entry.
      if (!w->cie_read) {
        if (!eh_frame_read_cie(&w->code_alignment, &w->z_augmentation)) {
          w->state = state_error;
          break;
        }
        w->cie_read = true;
      }
      if (w->z_augmentation) {
        w->state = state_augmentation_length;
        w->augmentation_length = 0;
        w->shift = 0;
      } else {
        w->state = state_wait_for_advance;
      }
      break;
    case state_augmentation_length:
      if (e->kind != O_constant) {
        w->state = state_error;
      } else if (*size == -1) {
        w->augmentation_length = e->add_number;
        w->state = state_skip_augmentation;
      } else if (*size == 1) {
        // Single ULEB128 bytes arrive low seven bits first: 0x81 then 0x01 gives 1 + (1 << 7) =
        // 129.
        w->augmentation_length |= (e->add_number & 0x7f) << w->shift;
        w->shift += 7;
        if (!(e->add_number & 0x80)) w->state = state_skip_augmentation;
      } else {
        w->state = state_error;
      }
      // With nothing to skip, state_skip_augmentation would count the first instruction as
      // augmentation data and end in state_error.
      if (w->state == state_skip_augmentation && w->augmentation_length == 0)
        w->state = state_wait_for_advance;
      break;
    case state_skip_augmentation:
      if (*size < 0) {
        w->state = state_error;
        break;
      }
      w->augmentation_length -= *size;
      if (w->augmentation_length == 0)
        w->state = state_wait_for_advance;
      else if (w->augmentation_length < 0)
        w->state = state_error;
      break;
    case state_wait_for_advance:
      if (*size == 1 && e->kind == O_constant && e->add_number == DW_CFA_advance_loc4) {
        // The caller writes the opcode byte here next; it is rewritten in
        // place once the advance is known.
        w->opcode_frag = frag_now;
        w->opcode_offset = static_cast<uint32_t>(frag_now->literal.size());
        w->state = state_saw_advance;
      }
      break;
    case state_saw_advance: {
      w->state = state_wait_for_advance;
      if (*size != 4) break;
      unsigned char* opcode = w->opcode_frag->literal.data() + w->opcode_offset;
      if (e->kind == O_constant) {
        uint32_t d = static_cast<uint32_t>(e->add_number);
        uint32_t c = static_cast<uint32_t>(w->code_alignment);
        // The scaled delta fits the opcode's low six bits: with alignment 4, an advance of 20
        // becomes 0x40 | 5 = 0x45 and needs no operand.
        if (c != 0 && d % c == 0 && d / c < 0x40) {
          *opcode = static_cast<unsigned char>(DW_CFA_advance_loc | (d / c));
          return 1;
        }
        // Opcode and *size must change together, since the caller still writes the operand. An
        // advance of 300 takes two bytes; above 0xffff the 4-byte form stays.
        if (d < 256) {
          *opcode = DW_CFA_advance_loc1;
          *size = 1;
        } else if (d <= 0xffff) {
          *opcode = DW_CFA_advance_loc2;
          *size = 2;
        }
        break;
      }
      if (e->kind == O_subtract) {
        eh_frame_variable_advance(expr_make_symbol(e), w->code_alignment, w->opcode_frag,
                                  w->opcode_offset);
        return 1;
      }
      break;
    }
    case state_error:
      break;
  }
  return 0;
}

// Picks the shortest form for the delta as it stands now and records it in subtype: alignment 1
// and delta 300 give (1 << 3) | 2 = 10.
int eh_frame_frag_size(frag* f) {
  uint32_t c = static_cast<uint32_t>(f->subtype) >> 3;
  uint32_t d = address_delta(f);
  int size;
  if (c != 0 && d % c == 0 && d / c < 0x40)
    size = 0;
  else if (d < 256)
    size = 1;
  else if (d < 65536)
    size = 2;
  else
    size = 4;
  f->subtype = static_cast<int32_t>((c << 3) | static_cast<uint32_t>(size));
  return size;
}

int eh_frame_frag_growth(frag* f, bool may_shrink) {
  int old = f->subtype & 7;
  int size = eh_frame_frag_size(f);
  if (!may_shrink && size < old) {
    // A longer form still holds the delta; keeping it stops a delta that
    // spans its own advance from flipping between two forms forever.
    size = old;
    f->subtype = (f->subtype & ~7) | size;
  }
  return size - old;
}

void eh_frame_convert_frag(frag* f) {
  auto it = opcode_frags.find(f);
  // A fragment without an entry in the map holds its own opcode byte.
  frag* opcode_frag = it != opcode_frags.end() ? it->second : f;
  unsigned char* opcode = opcode_frag->literal.data() + f->offset;
  uint32_t c = static_cast<uint32_t>(f->subtype) >> 3;
  int size = f->subtype & 7;
  // Worked out afresh, so the checks below catch a delta that no longer fits the size chosen
  // earlier.
  uint32_t d = address_delta(f);
  unsigned char* out = f->literal.data() + f->fix;
  switch (size) {
    case 0:
      if (c == 0 || d % c != 0 || d / c >= 0x40) asm_abort();
      *opcode = static_cast<unsigned char>(DW_CFA_advance_loc | (d / c));
      break;
    case 1:
      asm_assert(d < 256);
      *opcode = DW_CFA_advance_loc1;
      out[0] = static_cast<unsigned char>(d);
      break;
    case 2:
      asm_assert(d <= 0xffff);
      *opcode = DW_CFA_advance_loc2;
      number_to_chars_littleendian(out, d, 2);
      break;
    default:
      // The opcode byte is left alone here, so it must already be DW_CFA_advance_loc4.
      number_to_chars_littleendian(out, d, 4);
      break;
  }
  // The operand joins the fixed part and the unused room is cut off; as a fill with var 0 the
  // fragment has no variable part left. This comes last because out points into the literal.
  f->fix += static_cast<uint32_t>(size);
  f->literal.resize(f->fix);
  f->type = frag_fill;
  f->subtype = 0;
  f->offset = 0;
  f->var = 0;
  f->symbol = nullptr;
}

}  // namespace kymat
