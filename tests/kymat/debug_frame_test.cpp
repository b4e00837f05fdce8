// Frame-section shortening: the watcher over values written into
// .eh_frame/.debug_frame, and the frag_cfa fragment it leaves.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "kymat/frags.h"
#include "kymat/frame_opt.h"
#include "kymat/symbols.h"
#include "kymat/write.h"
#include "kymat_test_util.h"

namespace {

using namespace kymat;

// Writes one watched value as a data directive would.
void emit(int32_t value, int size) {
  expression e;
  e.kind = O_constant;
  e.add_number = value;
  int n = size;
  if (eh_frame_watch_value(&e, &n)) return;
  number_to_chars_littleendian(frag_extend(static_cast<uint32_t>(n)), static_cast<uint32_t>(value),
                               n);
}

void emit_expression(expression* e, int size) {
  int n = size;
  if (eh_frame_watch_value(e, &n)) return;
  frag_extend(static_cast<uint32_t>(n));
  fix_add_expr(frag_now, static_cast<uint32_t>(frag_now->literal.size()) - n, n, e, false,
               RELOC_32);
}

void bytes(const std::vector<int>& list) {
  for (int b : list) frag_append_byte(b);
}

expression difference(asm_symbol* end, asm_symbol* start) {
  expression e;
  e.kind = O_subtract;
  e.add_symbol = end;
  e.op_symbol = start;
  return e;
}

std::string hex(const frag* first) {
  std::string s;
  char buf[4];
  for (const frag* f = first; f; f = f->next)
    for (size_t i = 0; i < f->literal.size(); i++) {
      snprintf(buf, sizeof buf, "%02x ", f->literal[i]);
      s += buf;
    }
  if (!s.empty()) s.pop_back();
  return s;
}

// A CIE with code alignment factor 4 and no augmentation, then the start of
// an FDE up to its advance_loc4 opcode.  Returns the section's first frag.
frag* cie_and_fde_start(const char* section, asm_symbol** fde_end_out) {
  section_enter(section, 0);
  frag* first = frag_now;
  asm_symbol* cie_end = symbol_create_undefined("cie_end");
  asm_symbol* cie_start = temp_symbol_here();
  expression length = difference(cie_end, cie_start);
  emit_expression(&length, 4);                              // length
  emit(std::string(section) == ".eh_frame" ? 0 : -1, 4);  // CIE id
  bytes({1, 0});                                             // version, augmentation ""
  emit(4, 1);                                                // code alignment
  emit(0x7c, 1);                                             // data alignment
  emit(0x1f, 1);                                             // return column
  symbol_set_section(cie_end, now_seg);
  symbol_value_here(cie_end);
  asm_symbol* fde_end = symbol_create_undefined("fde_end");
  asm_symbol* fde_start = temp_symbol_here();
  expression fde_length = difference(fde_end, fde_start);
  emit_expression(&fde_length, 4);  // length
  emit(0x18, 4);                    // CIE pointer
  emit(0x1000, 4);                  // initial location
  emit(0x20, 4);                    // address range
  emit(4, 1);                       // DW_CFA_advance_loc4
  *fde_end_out = fde_end;
  return first;
}

TEST(FrameShortening, KnownDifferencesTakeTheShortestForm) {
  kymat_test::start_assembler();
  struct row {
    const char* section;
    int32_t delta;
    bool traditional;
    const char* tail;  // the bytes after the address range
  };
  const row rows[] = {
      {".eh_frame", 8, false, "42"},
      {".eh_frame", 6, false, "02 06"},           // not a multiple of the factor
      {".eh_frame", 300, false, "03 2c 01"},      // advance_loc2 keeps d
      {".eh_frame", 0x12345, false, "04 45 23 01 00"},
      {".eh_frame", 8, true, "04 08 00 00 00"},
      {".debug_frame", 8, false, "42"},
  };
  for (const row& r : rows) {
    opts.traditional_format = r.traditional;
    std::string name = std::string(r.section) + (r.traditional ? ".t" : "") + std::to_string(r.delta);
    // A fresh section per row; the watcher picks its record by name, so
    // rows of one name follow each other's CIE.
    asm_symbol* fde_end;
    frag* first = cie_and_fde_start(r.section, &fde_end);
    (void)name;
    size_t before = hex(first).size();
    emit(r.delta, 4);
    // The FDE ends: the next row starts a new entry.
    symbol_set_section(fde_end, now_seg);
    symbol_value_here(fde_end);
    std::string all = hex(first);
    std::string tail = all.substr(before - 2);
    EXPECT_EQ(tail, r.tail) << r.section << " d=" << r.delta;
    opts.traditional_format = false;
  }
}

TEST(FrameShortening, UnknownDifferencesBecomeRelaxedFragments) {
  kymat_test::start_assembler();
  section_enter(".text", 0);
  frag* code = frag_now;
  asm_symbol* l1 = temp_symbol_here();
  frag_extend(300);
  asm_symbol* l2 = temp_symbol_here();
  (void)code;
  asm_symbol* fde_end;
  frag* first = cie_and_fde_start(".eh_frame", &fde_end);
  expression d = difference(l2, l1);
  int size = 4;
  ASSERT_EQ(eh_frame_watch_value(&d, &size), 1);
  frag* variable = nullptr;
  for (frag* f = first; f; f = f->next)
    if (f->type == frag_cfa) variable = f;
  ASSERT_NE(variable, nullptr);
  EXPECT_EQ(eh_frame_frag_size(variable), 2);
  eh_frame_convert_frag(variable);
  std::string all = hex(first);
  EXPECT_EQ(all.substr(all.size() - 8), "03 2c 01");
  EXPECT_EQ(variable->type, frag_fill);
}

}  // namespace
