// Sections on files of a simple target.
#include <cstring>
#include <string>
#include <vector>

#include "tests/xof/xof_test_util.h"
#include "xof/linker_services.h"

namespace {

// Ids are counted over the whole process and indexes per file, so the first id is predictable only
// in a fresh process. The refusing target is a copy whose new-section hook fails: the make returns
// null, the name can't be found afterwards, and neither counter moves, so the next section gets id
// 17 and index 1 with no gap.
TEST(Sections, IdsStartAt16AndAFailedMakeUsesNone) {
  IN_FRESH_PROCESS({
    xof_file *f = bare_file(&xof_srec_vec);
    xof_section *a = xof_make_section(f, ".text");
    ASSERT_NE(a, nullptr);
    EXPECT_EQ(a->id, 16);
    EXPECT_EQ(a->index, 0);
    xof_target refusing = xof_srec_vec;
    refusing.new_section_hook = xof_false;
    f->target = &refusing;
    EXPECT_EQ(xof_make_section(f, ".data"), nullptr);
    EXPECT_EQ(xof_get_section_by_name(f, ".data"), nullptr);
    EXPECT_EQ(f->section_count, 1u);
    f->target = &xof_srec_vec;
    xof_section *b = xof_make_section(f, ".data");
    ASSERT_NE(b, nullptr);
    EXPECT_EQ(b->id, 17);
    EXPECT_EQ(b->index, 1);
    _xof_delete(f);
  });
}

TEST(Sections, NewSectionsGetTheirSymbolOwnerAndPlaceInTheList) {
  xof_file *f = bare_file(&xof_srec_vec);
  xof_section *s = xof_make_section(f, ".text");
  ASSERT_NE(s, nullptr);
  EXPECT_EQ(s->owner, f);
  ASSERT_NE(s->symbol, nullptr);
  EXPECT_STREQ(s->symbol->name, ".text");
  EXPECT_EQ(s->symbol->section, s);
  EXPECT_EQ(s->symbol->flags, uint32_t(SYM_SECTION_SYM));
  EXPECT_EQ(s->symbol->the_file, f);
  // The double pointer leads to the section's own symbol field, so whoever holds it sees the
  // symbol the section has at that moment.
  EXPECT_EQ(s->symbol_ptr_ptr, &s->symbol);
  EXPECT_EQ(f->sections, s);
  // The tail is the address of the last section's next field, not of the section, so a new section
  // can be linked in without walking the list.
  EXPECT_EQ(f->section_tail, &s->next);
  _xof_delete(f);
}

TEST(Sections, StandardSectionsAreSharedAndSimilarNamesAreOrdinary) {
  xof_file *f = bare_file(&xof_srec_vec);
  xof_file *g = bare_file(&xof_srec_vec);
  // The standard sections belong to the process: two files get the same object, it has no owner,
  // and it is its own output section.
  xof_section *und = xof_find_or_make_section(f, "*UND*");
  EXPECT_EQ(und, &xof_und_section);
  EXPECT_EQ(xof_find_or_make_section(g, "*UND*"), und);
  EXPECT_EQ(und->id, 1);
  EXPECT_EQ(und->output_section, und);
  EXPECT_EQ(und->owner, nullptr);
  EXPECT_TRUE(und->gc_mark);
  EXPECT_EQ(xof_find_or_make_section(f, "*COM*")->flags, uint32_t(SEC_IS_COMMON));
  EXPECT_EQ(xof_find_or_make_section(f, "*ABS*"), &xof_abs_section);
  EXPECT_EQ(xof_find_or_make_section(f, "*IND*"), &xof_ind_section);
  EXPECT_EQ(xof_abs_section.symbol->section, &xof_abs_section);
  // Asking for the standard sections adds nothing to the file's own sections.
  EXPECT_EQ(f->section_count, 0u);
  // This name differs from *UND* in its last character alone, so it guards against matching by
  // prefix. It must become an ordinary section owned by the file, and be found again on the second
  // call.
  xof_section *undx = xof_find_or_make_section(f, "*UNDx");
  ASSERT_NE(undx, nullptr);
  EXPECT_NE(undx, &xof_und_section);
  EXPECT_EQ(undx->owner, f);
  EXPECT_EQ(xof_find_or_make_section(f, "*UNDx"), undx);
  // xof_make_section refuses the standard names without an error.
  xof_set_error(xof_error_none);
  EXPECT_EQ(xof_make_section(f, "*ABS*"), nullptr);
  EXPECT_EQ(xof_get_error(), xof_error_none);
  _xof_delete(f);
  _xof_delete(g);
}

// Making a section refuses a name in use, while the "anyway" form adds a second one. Lookup by
// name keeps returning the first, so the second is reached by its pointer or by walking the
// sections, which goes in the order they were made.
TEST(Sections, SameNameTwice) {
  xof_file *f = bare_file(&xof_srec_vec);
  xof_section *first = xof_make_section(f, ".data");
  ASSERT_NE(first, nullptr);
  EXPECT_EQ(xof_make_section(f, ".data"), nullptr);
  xof_section *second = xof_make_section_anyway(f, ".data");
  ASSERT_NE(second, nullptr);
  EXPECT_NE(second, first);
  EXPECT_EQ(xof_get_section_by_name(f, ".data"), first);
  EXPECT_EQ(f->section_count, 2u);
  std::vector<xof_section *> seen;
  xof_map_over_sections(
      f, [](xof_file *, xof_section *s, void *v) {
        static_cast<std::vector<xof_section *> *>(v)->push_back(s);
      },
      &seen);
  EXPECT_EQ(seen, (std::vector<xof_section *>{first, second}));
  _xof_delete(f);
}

// The table outgrows its first buckets: every name is still found, and a
// name made twice still finds its first section.
TEST(Sections, ManySectionsAreAllFoundAfterTheTableGrows) {
  xof_file *f = bare_file(&xof_srec_vec);
  uint32_t first_size = f->section_table.size;
  std::vector<std::string> names;
  names.reserve(40000);  // the library keeps the names by pointer
  for (int i = 0; i < 20000; i++)
    names.push_back(".s" + std::to_string(i));
  std::vector<xof_section *> made;
  for (const std::string &n : names)
    made.push_back(xof_make_section(f, n.c_str()));
  // The duplicate is made before the second batch of names, so if the table grows during that
  // batch, the two sections of this name must keep their order. It isn't put in made, which keeps
  // made[i] in step with names[i].
  xof_section *again = xof_make_section_anyway(f, names[7].c_str());
  // This fills the reserved 40000 places exactly, so the vector never reallocates. If it did, the
  // strings would move, and short ones keep their characters inside the string object, so the name
  // pointers held by the sections would dangle.
  for (int i = 0; i < 20000; i++)
    names.push_back(".t" + std::to_string(i));
  for (size_t i = 20000; i < names.size(); i++)
    made.push_back(xof_make_section(f, names[i].c_str()));
  EXPECT_GT(f->section_table.size, first_size);
  for (size_t i = 0; i < names.size(); i++) {
    // ASSERT stops at the first wrong name, where EXPECT could print tens of thousands of
    // failures.
    ASSERT_NE(made[i], nullptr) << names[i];
    ASSERT_EQ(xof_get_section_by_name(f, names[i].c_str()), made[i]) << names[i];
  }
  EXPECT_NE(again, made[7]);
  EXPECT_EQ(xof_make_section(f, names[20005].c_str()), nullptr);
  // 40000 names and the one duplicate; the refused make just above must not count.
  EXPECT_EQ(f->section_count, 40001u);
  _xof_delete(f);
}

TEST(Sections, MappingOverABrokenListIsAnInternalError) {
  xof_file *f = bare_file(&xof_srec_vec);
  xof_make_section(f, ".a");
  // The count now claims two sections while the list has one. Mapping checks the number it walked
  // against the count and ends the process with code 1. EXPECT_EXIT runs that in a child process,
  // so this one goes on.
  f->section_count = 2;
  EXPECT_EXIT(xof_map_over_sections(f, [](xof_file *, xof_section *, void *) {}, nullptr),
              ::testing::ExitedWithCode(1), ::testing::ContainsRegex("in xof_map_over_sections"));
  // The true count is put back so that the file is consistent again before it is deleted.
  f->section_count = 1;
  _xof_delete(f);
}

// The counter is the first number to try and comes back as the one after the number used, so a
// caller can pass it in again and go on from there. From 1, .text.1 is taken and .text.2 is free,
// which leaves 3; from 7, .text.7 is free at once, which leaves 8. A null counter starts at 1. The
// returned name belongs to the caller, who frees it.
TEST(Sections, UniqueNames) {
  xof_file *f = bare_file(&xof_srec_vec);
  xof_make_section(f, ".text");
  xof_make_section(f, ".text.1");
  char *name = xof_get_unique_section_name(f, ".text", nullptr);
  EXPECT_STREQ(name, ".text.2");
  free(name);
  int count = 1;
  name = xof_get_unique_section_name(f, ".text", &count);
  EXPECT_STREQ(name, ".text.2");
  EXPECT_EQ(count, 3);
  free(name);
  count = 7;
  name = xof_get_unique_section_name(f, ".text", &count);
  EXPECT_STREQ(name, ".text.7");
  EXPECT_EQ(count, 8);
  free(name);
  _xof_delete(f);
}

// Gives each test a file open for reading with one ten-byte section, and a private copy of the
// target whose hooks can be changed without touching the shared one. The file points into that
// copy, so it has to be closed in TearDown, before the members are destroyed.
class SectionContents : public ::testing::Test {
 protected:
  void SetUp() override {
    target_ = xof_srec_vec;
    // Contents read from the file and written nowhere.
    target_.get_section_contents = _xof_generic_get_section_contents;
    target_.set_section_contents = xof_true;
    write_file(dir_ / "in", "HEADabcdefghijTAIL");
    file_ = xof_openr((dir_ / "in").c_str(), "srec");
    file_->target = &target_;
    section_ = xof_make_section(file_, ".data");
    section_->flags = SEC_HAS_CONTENTS;
    // The section covers "abcdefghij". The words around it would show up in the buffer if a read
    // started or ended in the wrong place.
    section_->filepos = 4;
    xof_set_section_size(file_, section_, 10);
  }
  void TearDown() override { xof_close(file_); }
  ScratchDir dir_;
  xof_target target_;
  xof_file *file_ = nullptr;
  xof_section *section_ = nullptr;
};

TEST_F(SectionContents, ReadsAreBoundedByTheRawSize) {
  char buf[16] = {};
  xof_set_error(xof_error_none);
  // 8 + 4 is 12, past the ten bytes of the section.
  EXPECT_FALSE(xof_get_section_contents(file_, section_, buf, 8, 4));
  EXPECT_EQ(xof_get_error(), xof_error_bad_value);
  // An empty read is still checked: offset 10, the very end, is allowed further down, and 11 is
  // not.
  EXPECT_FALSE(xof_get_section_contents(file_, section_, buf, 11, 0));
  EXPECT_FALSE(xof_get_section_contents(file_, section_, buf, -1, 1));
  // In a 64-bit or 32-bit size this sum wraps round to 1, which would pass a check that compared
  // offset plus count with the size.
  EXPECT_FALSE(xof_get_section_contents(file_, section_, buf, 2, SIZE_MAX));
  EXPECT_TRUE(xof_get_section_contents(file_, section_, buf, 10, 0));
  EXPECT_TRUE(xof_get_section_contents(file_, section_, buf, 6, 4));
  EXPECT_EQ(std::string(buf, 4), "ghij");
}

TEST_F(SectionContents, SectionsWithoutContentsOrConstructorsReadAsZeros) {
  char buf[8];
  memset(buf, 'x', sizeof buf);
  section_->flags = 0;
  EXPECT_TRUE(xof_get_section_contents(file_, section_, buf, 2, 8));
  EXPECT_EQ(std::string(buf, 8), std::string(8, '\0'));
  memset(buf, 'x', sizeof buf);
  section_->flags = SEC_HAS_CONTENTS | SEC_CONSTRUCTOR;
  // Offset 1000 is far outside the ten bytes and still succeeds, so for constructor sections the
  // zeros are given before the range is checked.
  EXPECT_TRUE(xof_get_section_contents(file_, section_, buf, 1000, 8));
  EXPECT_EQ(std::string(buf, 8), std::string(8, '\0'));
  uint8_t held[10] = {'0', '1', '2', '3', '4', '5', '6', '7', '8', '9'};
  section_->flags = SEC_HAS_CONTENTS | SEC_IN_MEMORY;
  // The digits differ from the letters in the file, so "34" proves that the bytes came from memory
  // and not from the file.
  section_->contents = held;
  EXPECT_TRUE(xof_get_section_contents(file_, section_, buf, 3, 2));
  EXPECT_EQ(std::string(buf, 2), "34");
}

// Clears one obstacle after another and checks the error of each: a file open for reading, a
// section without contents, then a range of 8 + 3 = 11 in ten bytes. After the first write that
// succeeds, output has begun, and sizes and the list of sections are frozen.
TEST_F(SectionContents, WritingNeedsAnOutputAndStopsLaterChanges) {
  xof_set_error(xof_error_none);
  EXPECT_FALSE(xof_set_section_contents(file_, section_, "ab", 0, 2));
  EXPECT_EQ(xof_get_error(), xof_error_invalid_operation);
  file_->direction = xof_direction_write;
  section_->flags = 0;
  EXPECT_FALSE(xof_set_section_contents(file_, section_, "ab", 0, 2));
  EXPECT_EQ(xof_get_error(), xof_error_no_contents);
  section_->flags = SEC_HAS_CONTENTS;
  EXPECT_FALSE(xof_set_section_contents(file_, section_, "abc", 8, 3));
  EXPECT_EQ(xof_get_error(), xof_error_bad_value);
  // Once relocations are done, the cooked size counts.
  section_->reloc_done = 1;
  section_->cooked_size = 12;
  uint8_t held[12] = {};
  section_->contents = held;
  // 9 + 3 is 12, which fits the cooked size but not the raw size of 10. The target's own write
  // hook does nothing here, so the bytes found in held were copied there by the library.
  EXPECT_TRUE(xof_set_section_contents(file_, section_, "abc", 9, 3));
  EXPECT_EQ(std::string(reinterpret_cast<char *>(held) + 9, 3), "abc");
  EXPECT_TRUE(file_->output_has_begun);
  xof_set_error(xof_error_none);
  EXPECT_FALSE(xof_set_section_size(file_, section_, 20));
  EXPECT_EQ(xof_get_error(), xof_error_invalid_operation);
  EXPECT_EQ(xof_find_or_make_section(file_, ".bss"), nullptr);
  EXPECT_EQ(xof_make_section_anyway(file_, ".bss"), nullptr);
  // Closing is done in TearDown, and the file has to be a plain input again by then so that
  // nothing is written out.
  file_->direction = xof_direction_read;
}

}  // namespace

namespace {

TEST(SectionsInALink, ExcludingTheLastInputExcludesTheOutputSection) {
  xof_file *out = bare_file(&xof_srec_vec, "out");
  xof_file *a = bare_file(&xof_srec_vec, "a.o");
  xof_file *b = bare_file(&xof_srec_vec, "b.o");
  // The inputs form a chain through link_next, starting at the info's input_files; b is known to
  // the link only through a.
  a->link_next = b;
  xof_link_info info{};
  info.input_files = a;
  xof_section *text = xof_make_section(out, ".text");
  xof_section *ta = xof_make_section(a, ".text");
  xof_section *tb = xof_make_section(b, ".text");
  xof_section *da = xof_make_section(a, ".data");
  ta->output_section = text;
  tb->output_section = text;
  da->output_section = xof_make_section(out, ".data");

  xof_exclude_section_from_output(&info, ta);
  EXPECT_TRUE(ta->flags & SEC_EXCLUDE);
  // The section of b still goes to the output .text, so the output must stay until that one is
  // excluded as well.
  EXPECT_FALSE(text->flags & SEC_EXCLUDE);
  xof_exclude_section_from_output(&info, tb);
  EXPECT_TRUE(text->flags & SEC_EXCLUDE);
  EXPECT_FALSE(da->output_section->flags & SEC_EXCLUDE);
  // An output section without an owner is left alone.
  xof_section *loose = xof_make_section(b, ".loose");
  // The absolute section is shared by the whole process, so a flag set on it here would show in
  // every other file.
  loose->output_section = &xof_abs_section;
  xof_exclude_section_from_output(&info, loose);
  EXPECT_FALSE(xof_abs_section.flags & SEC_EXCLUDE);
  for (xof_file *f : {out, a, b})
    _xof_delete(f);
}

// This function and the next leave a different letter in the first byte, which tells the test
// whose hook was called. They ignore the other arguments, so the test can pass null for the link
// info and the symbols.
uint8_t *from_input(xof_file *, xof_link_info *, xof_link_order *, uint8_t *data, bool,
                    xof_symbol **) {
  data[0] = 'i';
  return data;
}
uint8_t *from_output(xof_file *, xof_link_info *, xof_link_order *, uint8_t *data, bool,
                     xof_symbol **) {
  data[0] = 'o';
  return data;
}

TEST(SectionsInALink, RelocatedContentsComeFromTheInputsTarget) {
  xof_target in_target = xof_srec_vec, out_target = xof_srec_vec;
  in_target.get_relocated_section_contents = from_input;
  out_target.get_relocated_section_contents = from_output;
  xof_file *in = bare_file(&in_target, "in.o");
  xof_file *out = bare_file(&out_target, "out");
  xof_link_order order{};
  order.type = lo_indirect;
  order.u.indirect.section = xof_make_section(in, ".text");
  uint8_t data[1];
  xof_get_relocated_section_contents(out, nullptr, &order, data, false, nullptr);
  EXPECT_EQ(data[0], 'i');
  // Just the type changes; the union still holds the input's section. The choice of target must
  // therefore follow the type: an indirect order uses the target of the section's owner, a data
  // order that of the output file.
  order.type = lo_data;
  xof_get_relocated_section_contents(out, nullptr, &order, data, false, nullptr);
  EXPECT_EQ(data[0], 'o');
  _xof_delete(in);
  _xof_delete(out);
}

}  // namespace
