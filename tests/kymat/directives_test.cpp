/*
 * Looks names up in the assembler's directive hash and checks the row, handler and value that come
 * back, then how a repeated name is treated and how s_linkonce turns its operand into section
 * flags. All lookups go through one shared hash, so start_assembler runs before the standard names
 * are looked up, and the tests that insert small tables of their own reset the hash first.
 */
#include <gtest/gtest.h>

#include <cstring>

#include "kymat/directives.h"
#include "kymat_test_util.h"

using namespace kymat;

namespace {

// Counts up to the row with a null name that ends a table; that row is not counted.
size_t rows(const directive_row* table) {
  size_t n = 0;
  while (table[n].name) n++;
  return n;
}

}  // namespace

TEST(DirectiveTable, TablesHaveTheirRows) {
  EXPECT_EQ(rows(elf_pseudo_table), 32u);
  EXPECT_EQ(rows(generic_pseudo_table), 137u);
  kymat_test::start_assembler();
  // The target table is reached through the merged hash: 16 rows of its
  // own, the earlier table winning.
  struct expect {
    const char* name;
    directive_handler handler;  // nullptr: only the value is checked
    int32_t value;
  };
  // The value is what lets several names share one handler: word, half and dword all reach s_cons
  // with 4, 2 and 8, and 115 for stabs is the letter 's'.
  const expect cases[] = {
      {"word", s_cons, 4},   {"half", s_cons, 2},       {"dword", s_cons, 8},
      {"short", s_cons, 2},  {"comm", obj_elf_comm, 0}, {"common", obj_elf_comm, 1},
      {"xcom", s_comm, 0},   {"appfile", s_app_file, 1}, {"file", dwarf2_directive_file, 0},
      {"loc", dwarf2_directive_loc, 0}, {"common.s", s_mri_common, 1},
      {"lcomm", obj_elf_lcomm, 0}, {"balignl", s_align_bytes, -4}, {"stabs", s_stab, 115},
      {"extern", s_ignore, 0}, {"this_tcdrive_requires_the_orvel_assembler", s_ignore, 0},
  };
  for (const expect& c : cases) {
    const directive_row* row = directive_lookup(c.name);
    ASSERT_NE(row, nullptr) << c.name;
    EXPECT_EQ(row->value, c.value) << c.name;
    EXPECT_EQ(row->handler, c.handler) << c.name;
  }
  // Target rows hide the ELF and generic ones.
  for (const char* name : {"set", "text", "data", "section", "align", "2byte", "16byte"}) {
    // Row addresses are compared, not handlers, so the test holds even where two tables give a
    // name the same handler.
    const directive_row* row = directive_lookup(name);
    ASSERT_NE(row, nullptr) << name;
    for (const directive_row* r = elf_pseudo_table; r->name; r++)
      if (strcmp(r->name, name) == 0) EXPECT_NE(row, r) << name;
    for (const directive_row* r = generic_pseudo_table; r->name; r++)
      if (strcmp(r->name, name) == 0) EXPECT_NE(row, r) << name;
  }
  EXPECT_EQ(directive_lookup("cfi_startproc"), nullptr);
  // Mixed case finds the row that was looked up in lower case above.
  EXPECT_EQ(directive_lookup("this_TCDRIVE_requires_the_ORVEL_assembler")->handler, s_ignore);
}

TEST(DirectiveTableDeathTest, DuplicateInTargetTableIsFatal) {
  static const directive_row twice[] = {
      {"dup", s_ignore, 0},
      {"dup", s_ignore, 1},
      {nullptr, nullptr, 0},
  };
  // The statement runs in a child process, so neither the reset nor the exit touches the hash of
  // this one.
  EXPECT_EXIT(
      {
        directive_hash_reset();
        pseudo_op_insert(twice, "md", false);
      },
      testing::ExitedWithCode(1), "Fatal error: error constructing md pseudo-op table: exists");
}

TEST(DirectiveTable, DuplicateSkippedWhenOverridingIsAllowed) {
  static const directive_row first[] = {{"one", s_ignore, 7}, {nullptr, nullptr, 0}};
  static const directive_row second[] = {{"one", s_cons, 9}, {nullptr, nullptr, 0}};
  directive_hash_reset();
  pseudo_op_insert(first, "md", false);
  // With true the repeated name is passed over and the first row stays, so the value is 7 and not
  // 9.
  pseudo_op_insert(second, "obj", true);
  EXPECT_EQ(directive_lookup("one")->value, 7);
  pseudo_op_begin();
}

TEST(Linkonce, RecordsTheDuplicatesRule) {
  kymat_test::start_assembler();
  struct row {
    const char* text;
    uint32_t rule;
  } rows[] = {
      {"", SEC_LINK_DUPLICATES_DISCARD},
      {"discard", SEC_LINK_DUPLICATES_DISCARD},
      {"ONE_ONLY", SEC_LINK_DUPLICATES_ONE_ONLY},
      {"same_size", SEC_LINK_DUPLICATES_SAME_SIZE},
      {"Same_Contents", SEC_LINK_DUPLICATES_SAME_CONTENTS},
  };
  for (const row& r : rows) {
    // Each row gets a section of its own, because rules add up in the flags and an earlier row's
    // bits would spoil the comparison.
    asm_section* s = section_enter((std::string(".lo.") + r.text).c_str(), 0);
    subsection_switch(s, 0);
    kymat_test::reader_text text(r.text);
    s_linkonce(0);
    EXPECT_EQ(s->flags & (SEC_LINK_ONCE | SEC_LINK_DUPLICATES), SEC_LINK_ONCE | r.rule) << r.text;
  }
  // A later rule adds its bits to an earlier one's.
  asm_section* s = section_enter(".lo.both", 0);
  subsection_switch(s, 0);
  kymat_test::reader_text one("one_only");
  s_linkonce(0);
  kymat_test::reader_text two("same_size");
  s_linkonce(0);
  // The one-only and same-size bits together are the same-contents value, so the sum reads as a
  // third rule.
  EXPECT_EQ(s->flags & SEC_LINK_DUPLICATES, SEC_LINK_DUPLICATES_SAME_CONTENTS);
  subsection_switch(text_section, 0);
}
