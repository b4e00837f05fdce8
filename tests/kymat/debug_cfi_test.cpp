// The call-frame directive handlers (not installed in the directive table)
// driven directly, then written by cfi_emit_frames; and the flags of the
// stab sections.
#include <gtest/gtest.h>

#include <string>

#include "kymat/directives.h"
#include "kymat/dwarf2_cfi.h"
#include "kymat/frags.h"
#include "kymat/stabs.h"
#include "kymat/symbols.h"
#include "kymat_test_util.h"

namespace {

using namespace kymat;

std::string section_bytes(const char* name) {
  std::string s;
  char buf[4];
  for (asm_section* sec : all_sections()) {
    if (sec->name != name) continue;
    for (frchain* fc = section_info_of(sec)->first_frchain; fc; fc = fc->next)
      for (frag* f = fc->first; f; f = f->next)
        for (unsigned char b : f->literal) {
          snprintf(buf, sizeof buf, "%02x ", b);
          s += buf;
        }
  }
  if (!s.empty()) s.pop_back();
  return s;
}

void run(void (*handler)(int), int value, const char* operands) {
  kymat_test::reader_text in(operands);
  handler(value);
}

TEST(CallFrameDirectives, OneProcedureWritesACieAndAnFde) {
  kymat_test::start_assembler();
  subsection_switch(text_section, 0);
  run(cfi_startproc_directive, 0, "");
  frag_extend(4);  // one instruction
  const directive_row* def_cfa_offset = nullptr;
  for (const directive_row* r = cfi_pseudo_table; r->name; r++)
    if (std::string(r->name) == "cfi_def_cfa_offset") def_cfa_offset = r;
  ASSERT_NE(def_cfa_offset, nullptr);
  run(def_cfa_offset->handler, def_cfa_offset->value, "16");
  run(cfi_endproc_directive, 0, "");
  cfi_emit_frames();
  // CIE: length (filled by the writer), id 0, version 1, "zR", code and
  // data alignment 1, return column 0, augmentation length 1, FDE encoding
  // 0x0b, padding.  FDE: length, CIE pointer, start, range (writer), no
  // augmentation, advance 4, def_cfa_offset 16, padding.
  EXPECT_EQ(section_bytes(".eh_frame"),
            "00 00 00 00 00 00 00 00 01 7a 52 00 01 01 00 01 0b 00 00 00 "
            "00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 44 0e 10");
  // Directive errors leave the state as it was.
  run(cfi_endproc_directive, 0, "");
  run(def_cfa_offset->handler, def_cfa_offset->value, "8");
  EXPECT_EQ(section_bytes(".eh_frame").size(), 40u * 3 - 1);
}


// Stab sections are debugging sections, like the DWARF ones, for whatever
// consults the section flags later.
TEST(StabSections, AreMarkedAsDebugging) {
  kymat_test::start_assembler();
  subsection_switch(text_section, 0);
  {
    kymat_test::reader_text in("\"x\",100,0,0,0");
    s_stab('s');
  }
  int seen = 0;
  for (asm_section* sec : all_sections()) {
    if (sec->name != ".stab" && sec->name != ".stabstr") continue;
    seen++;
    EXPECT_TRUE(sec->flags & SEC_DEBUGGING) << sec->name;
    EXPECT_TRUE(sec->flags & SEC_READONLY) << sec->name;
  }
  EXPECT_EQ(seen, 2);
}

}  // namespace
