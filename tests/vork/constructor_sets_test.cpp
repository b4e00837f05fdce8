// Constructor and symbol sets: elements gathered per set, sorted by the
// priority in their names, and turned into the constructor list.
#include <cstdio>
#include <string>
#include <vector>

#include "vork/constructor_sets.h"
#include "vork_test_util.h"
#include "xof/linker_services.h"
#include "xof/reloc.h"
#include "xof/section.h"

using namespace vork;
using vork_test::VorkTest;

namespace {

// Gathers elements into one symbol set, builds constructor_list from it and checks the result both
// as statements and as map text. The fixture opens an output file, takes a hash table and four
// sections from it and leaves the set's symbol undefined. A test then picks its settings, adds
// elements, calls ctor_build_sets() and walks the list. Sorting, relocatable output and the map
// each hang on a global, which has to be set before the build. A set built here makes eight
// statements: alignment, symbol assignment, count, four elements and a closing zero.
class CtorTest : public VorkTest {
 protected:
  void SetUp() override {
    VorkTest::SetUp();
    output_file = xof_openw("out", "elf32-littlenios2");
    ASSERT_NE(output_file, nullptr);
    ASSERT_TRUE(xof_set_format(output_file, xof_format_object));
    link_info.hash = output_file->target->link_hash_table_create(output_file);
    ASSERT_NE(link_info.hash, nullptr);
    for (const char *name : {".ca", ".cb", ".cc", ".cd"})
      sections_.push_back(xof_make_section(output_file, name));
    set_ = xof_link_hash_lookup(link_info.hash, "myset", true, true, false);
    // The build makes statements for a set whose symbol is still undefined; with lh_defined here
    // the list would stay empty.
    set_->type = lh_undefined;
  }
  void TearDown() override {
    // A stream exists just in tests that check the map. The pointer is cleared after closing, so
    // nothing later can write to a closed file.
    if (map_stream) std::fclose(map_stream);
    map_stream = nullptr;
    // The table is freed through output_file->target, so this has to come before xof_close().
    output_file->target->link_hash_table_free(link_info.hash);
    link_info.hash = nullptr;
    xof_close(output_file);
    output_file = nullptr;
    VorkTest::TearDown();
  }
  // The four elements of the set, in this order of arrival.
  void add_elements(xof_reloc_code code) {
    // Section i goes in with offset 4 * i, so a test can tell from either value which element it
    // is looking at. The second element has no name, which covers the case without a priority.
    ctor_set_add_element(set_, code, "_GLOBAL_.I.100a", sections_[0], 0);
    ctor_set_add_element(set_, code, nullptr, sections_[1], 4);
    ctor_set_add_element(set_, code, "_GLOBAL_.I.200b", sections_[2], 8);
    ctor_set_add_element(set_, code, "_GLOBAL_.I.100c", sections_[3], 12);
  }
  static std::vector<statement_header *> list() {
    std::vector<statement_header *> out;
    for (statement_header *s = constructor_list.head; s; s = s->next) out.push_back(s);
    return out;
  }
  static std::string map_text() {
    std::fflush(map_stream);
    std::rewind(map_stream);
    std::string text;
    // c is an int so that a 0xff byte is not mistaken for EOF.
    for (int c; (c = std::fgetc(map_stream)) != EOF;) text += char(c);
    return text;
  }
  std::vector<xof_section *> sections_;
  xof_link_hash_entry *set_ = nullptr;
};

// The element a data statement of the list stands for (its section).
xof_section *element_section(statement_header *s) {
  // The cast is not checked here: s has to be a data statement. Constants such as the count and
  // the closing zero give null.
  auto *d = reinterpret_cast<data_statement *>(s);
  return d->exp->cls == etree_rel ? d->exp->u.rel.section : nullptr;
}

TEST_F(CtorTest, SortedSetIsCountElementsAndZero) {
  settings.sort_constructors = true;
  map_stream = std::tmpfile();
  add_elements(XOF_RELOC_32);
  ctor_build_sets();
  std::vector<statement_header *> s = list();
  ASSERT_EQ(s.size(), 8u);
  auto *align = reinterpret_cast<assignment_statement *>(s[0]);
  ASSERT_EQ(align->header.kind, assignment_statement_kind);
  EXPECT_STREQ(align->exp->u.assign.dst, ".");
  EXPECT_EQ(align->exp->u.assign.src->code, ALIGN_K);
  // Four is the size in bytes of one XOF_RELOC_32 element. The alignment comes before the symbol
  // assignment, so the symbol gets the aligned address.
  EXPECT_EQ(align->exp->u.assign.src->u.ops.lhs->u.value.value, 4u);
  auto *at = reinterpret_cast<assignment_statement *>(s[1]);
  EXPECT_STREQ(at->exp->u.assign.dst, "myset");
  EXPECT_STREQ(at->exp->u.assign.src->u.assign.dst, ".");
  for (size_t i = 2; i < s.size(); ++i) {
    ASSERT_EQ(s[i]->kind, data_statement_kind);
    EXPECT_EQ(reinterpret_cast<data_statement *>(s[i])->type, LONG);
  }
  // The count covers the four elements alone, not itself or the closing zero.
  EXPECT_EQ(reinterpret_cast<data_statement *>(s[2])->exp->u.value.value, 4u);
  // 200b, then 100a and 100c in arrival order, the plain element last.
  std::vector<xof_section *> order = {element_section(s[3]), element_section(s[4]),
                                      element_section(s[5]), element_section(s[6])};
  EXPECT_EQ(order, (std::vector<xof_section *>{sections_[2], sections_[0], sections_[3],
                                               sections_[1]}));
  // Offsets have to travel with their sections when the set is sorted: 100a keeps 0 and 200b keeps
  // 8.
  EXPECT_EQ(reinterpret_cast<data_statement *>(s[4])->exp->u.rel.offset, 0u);
  EXPECT_EQ(reinterpret_cast<data_statement *>(s[3])->exp->u.rel.offset, 8u);
  EXPECT_EQ(reinterpret_cast<data_statement *>(s[7])->exp->cls, etree_value);
  EXPECT_EQ(reinterpret_cast<data_statement *>(s[7])->exp->u.value.value, 0u);
  for (xof_section *sec : sections_) EXPECT_TRUE(sec->flags & SEC_KEEP) << sec->name;
  // The five letters of the set's name and 15 blanks fill 20 columns, which puts the entries under
  // "Symbol" in the heading.
  std::string blanks(15, ' ');
  std::string text = map_text();
  // Names are shown demangled; the plain element is named by its place.
  const std::string keyed = "myset" + blanks + "global constructors keyed to ";
  EXPECT_EQ(text, "\nSet                 Symbol\n\n" + keyed + "200b\n" + keyed + "100a\n" + keyed +
                      "100c\nmyset" + blanks + "out(.cb+0x4)\n");
  // A second build adds nothing.
  ctor_build_sets();
  EXPECT_EQ(list().size(), 8u);
}

// A named element without a priority sorts last and the map names it.
TEST_F(CtorTest, NamedElementWithoutPriorityComesLast) {
  settings.sort_constructors = true;
  map_stream = std::tmpfile();
  ctor_set_add_element(set_, XOF_RELOC_32, "_GLOBAL_.I.100a", sections_[0], 0);
  // ctor_priority() gives -1 for this name, below 100 and 200, so the element moves from second
  // place to last, just as one with a null name does.
  ctor_set_add_element(set_, XOF_RELOC_32, "plain", sections_[1], 4);
  ctor_set_add_element(set_, XOF_RELOC_32, "_GLOBAL_.I.200b", sections_[2], 8);
  ctor_set_add_element(set_, XOF_RELOC_32, "_GLOBAL_.I.100c", sections_[3], 12);
  ctor_build_sets();
  std::vector<statement_header *> s = list();
  ASSERT_EQ(s.size(), 8u);
  std::vector<xof_section *> order = {element_section(s[3]), element_section(s[4]),
                                      element_section(s[5]), element_section(s[6])};
  EXPECT_EQ(order, (std::vector<xof_section *>{sections_[2], sections_[0], sections_[3],
                                               sections_[1]}));
  std::string blanks(15, ' ');
  const std::string keyed = "myset" + blanks + "global constructors keyed to ";
  EXPECT_EQ(map_text(), "\nSet                 Symbol\n\n" + keyed + "200b\n" + keyed + "100a\n" +
                            keyed + "100c\nmyset" + blanks + "plain\n");
}

TEST_F(CtorTest, UnsortedSetKeepsArrivalOrder) {
  // This test does not turn sort_constructors on and counts on it being off from the start, so no
  // setting may leak in from the sorted tests.
  add_elements(XOF_RELOC_32);
  ctor_build_sets();
  std::vector<statement_header *> s = list();
  ASSERT_EQ(s.size(), 8u);
  std::vector<xof_section *> order = {element_section(s[3]), element_section(s[4]),
                                      element_section(s[5]), element_section(s[6])};
  EXPECT_EQ(order, sections_);
}

TEST_F(CtorTest, RelocatableLinkKeepsElementsAsRelocs) {
  link_info.flags |= XOF_LINK_RELOCATABLE;
  add_elements(XOF_RELOC_32);
  ctor_build_sets();
  std::vector<statement_header *> s = list();
  ASSERT_EQ(s.size(), 8u);
  // Statements 0 to 2 are the alignment, the symbol and the count, so element i - 3 sits at index
  // i. For i = 5 that is sections_[2] with addend 8.
  for (size_t i = 3; i < 7; ++i) {
    ASSERT_EQ(s[i]->kind, reloc_statement_kind);
    auto *r = reinterpret_cast<reloc_statement *>(s[i]);
    EXPECT_EQ(r->reloc, XOF_RELOC_32);
    EXPECT_EQ(r->section, sections_[i - 3]);
    EXPECT_EQ(r->addend_exp->u.value.value, uint32_t(4 * (i - 3)));
  }
  EXPECT_STREQ(reinterpret_cast<reloc_statement *>(s[3])->name, "_GLOBAL_.I.100a");
  // An element that came without a name keeps a null name; its section and addend alone say where
  // it points.
  EXPECT_EQ(reinterpret_cast<reloc_statement *>(s[4])->name, nullptr);
}

TEST_F(CtorTest, AnotherRelocIsRefusedAndFailsTheLink) {
  // The first element fixes the reloc for the whole set. A different one is reported without
  // ending the run: the element is dropped, the count stays 1, and keep_output turns false.
  ctor_set_add_element(set_, XOF_RELOC_32, "a", sections_[0], 0);
  testing::internal::CaptureStderr();
  ctor_set_add_element(set_, XOF_RELOC_16, "b", sections_[1], 0);
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "vork: Different relocs used in set myset\n");
  EXPECT_FALSE(settings.keep_output);
  ASSERT_NE(ctor_sets, nullptr);
  EXPECT_EQ(ctor_sets->count, 1u);
  EXPECT_EQ(ctor_sets->elements->next, nullptr);
}

TEST_F(CtorTest, SetDefinedByAnInputIsLeftAlone) {
  add_elements(XOF_RELOC_32);
  // The symbol becomes defined after the elements were added, so it is the build that has to
  // notice and skip the set.
  set_->type = lh_defined;
  set_->u.def.section = sections_[0];
  ctor_build_sets();
  EXPECT_EQ(constructor_list.head, nullptr);
}

TEST_F(CtorTest, PriorityNeedsTheWholePrefixAndADigit) {
  struct row {
    const char *name;
    int priority;
  } rows[] = {
      {"_GLOBAL_.I.100a", 100}, {"__GLOBAL_$D$7", 7}, {"GLOBAL_.I.5", 5},
      {"_GLOBAL_.I.", -1},      {"_GLOBAL_.I", -1},   {"_GLOBAL_", -1},
      {"_GLOBAL_.X.1", -1},     {"_GLOBAL_.I$1", -1}, {"_GLOBAL_.I.x", -1},
      {"plain", -1},            {nullptr, -1},
  };
  // The null name needs its own label, since a null char pointer must not be streamed.
  for (const row &r : rows)
    EXPECT_EQ(ctor_priority(r.name), r.priority) << (r.name ? r.name : "(none)");
}

}  // namespace
