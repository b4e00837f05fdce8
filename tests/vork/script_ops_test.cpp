// The operations behind PHDRS, OVERLAY, version scripts and MRI scripts, run
// through the parser with the link's own actions.
#include <cstring>
#include <string>
#include <vector>

#include "vork/expr.h"
#include "vork/script_ops.h"
#include "vork_test_util.h"

using namespace vork;
using vork_test::VorkTest;

namespace {

class ScriptOps : public VorkTest {
 protected:
  static std::vector<std::string> names(version_expr *list) {
    std::vector<std::string> out;
    for (; list; list = list->next) out.push_back(list->pattern);
    return out;
  }
  // The output sections a script made (not the absolute one every run has).
  static std::vector<output_section_statement *> sections() {
    std::vector<output_section_statement *> out;
    // The absolute section is told apart by its pointer, not by its name. The tests index the
    // result, so it keeps the order in which of_kind lists the statements.
    for (auto *os : of_kind<output_section_statement>(output_section_statement_kind))
      if (os != absolute_output_section) out.push_back(os);
    return out;
  }
};

// Named versions count up from 1 in script order, and a dependency written after the closing brace
// is resolved to a pointer to the earlier node. The anonymous version has an empty name and the
// number 0.
TEST_F(ScriptOps, VersionNumbersInOrderOfRegistration) {
  ASSERT_TRUE(parse("V1 { global: a; };\nV2 { global: b; } V1;\n", input_version_script, "v.map"));
  ASSERT_NE(version_list, nullptr);
  version_tree *v1 = version_list, *v2 = v1->next;
  ASSERT_NE(v2, nullptr);
  EXPECT_STREQ(v1->name, "V1");
  EXPECT_EQ(v1->vernum, 1u);
  EXPECT_EQ(v2->vernum, 2u);
  ASSERT_NE(v2->deps, nullptr);
  EXPECT_EQ(v2->deps->version_needed, v1);
  EXPECT_EQ(v1->match, version_matches);
  EXPECT_EQ(v1->name_indx, -1);
  // Without the reset V1 and V2 would still be registered, and an anonymous version cannot be
  // combined with named ones.
  reset_state();
  ASSERT_TRUE(parse("{ global: a; local: *; };\n", input_version_script, "v.map"));
  EXPECT_STREQ(version_list->name, "");
  EXPECT_EQ(version_list->vernum, 0u);
}

// The C++ literal fo\\* reaches the scanner as fo\*, an escaped star that stands for itself. It
// therefore matches the symbol fo* but not fox, and the stored pattern keeps its backslash. ba?
// stays a wildcard and matches baz.
TEST_F(ScriptOps, RegisteredPatternsAreIndexed) {
  ASSERT_TRUE(parse("V1 { global: foo; ba?; fo\\*; local: *; };\n", input_version_script, "v.map"));
  version_tree *v = version_list;
  ASSERT_NE(v, nullptr);
  EXPECT_STREQ(v->match(&v->globals, nullptr, "baz")->pattern, "ba?");
  EXPECT_STREQ(v->match(&v->globals, nullptr, "fo*")->pattern, "fo\\*");
  EXPECT_EQ(v->match(&v->globals, nullptr, "fox"), nullptr);
  EXPECT_STREQ(v->match(&v->locals, nullptr, "x")->pattern, "*");
}

TEST_F(ScriptOps, VersionErrorsFailTheLinkButParsingGoesOn) {
  struct row {
    const char *script, *message;
  } rows[] = {
      {"V1 { global: foo; };\nV1 { global: bar; };\n", "vork: duplicate version tag `V1'\n"},
      {"{ global: foo; };\nV1 { global: bar; };\n",
       "vork: anonymous version tag cannot be combined with other version tags\n"},
      {"V1 { global: foo; };\n{ global: bar; };\n",
       "vork: anonymous version tag cannot be combined with other version tags\n"},
      {"V1 { global: foo; };\nV2 { local: foo; };\n",
       "vork: duplicate expression `foo' in version information\n"},
      {"V1 { global: f*; };\nV2 { local: f*; };\n",
       "vork: duplicate expression `f*' in version information\n"},
      {"V1 { global: foo; } V0;\n", "vork: unable to find version dependency `V0'\n"},
      {"V1 { extern \"Fortran\" { foo; }; };\n",
       "vork: unknown language `Fortran' in version information\n"},
  };
  for (const row &r : rows) {
    // The rows reuse the tag V1, so a version left from the row before would add a duplicate tag
    // message.
    reset_state();
    testing::internal::CaptureStderr();
    // These are errors of meaning, not of syntax: parse still returns true and the message is what
    // shows them.
    EXPECT_TRUE(parse(r.script, input_version_script, "v.map"));
    EXPECT_EQ(testing::internal::GetCapturedStderr(), r.message) << r.script;
  }
  // The same name in another language, or on the same side, is no duplicate.
  reset_state();
  testing::internal::CaptureStderr();
  // A clash needs the same pattern in the same language, once as global and once as local. Here
  // the local foo is a C++ name, and the second plain foo is global like the first.
  EXPECT_TRUE(parse("V1 { global: foo; };\nV2 { local: extern \"C++\" { foo; }; };\n"
                    "V3 { global: foo; };\n",
                    input_version_script, "v.map"));
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
}

TEST_F(ScriptOps, ExportsStringsKeepAnUnterminatedTail) {
  // The lengths are given because a std::string built from a bare literal would stop at the first
  // NUL. Each NUL ends one string, so a leading NUL gives an empty string, while a final NUL adds
  // nothing after it. Bytes left after the last NUL form a string too: foo, NUL, ba gives foo and
  // ba.
  struct row {
    std::string bytes;
    std::vector<std::string> want;
  } rows[] = {
      {std::string("foo\0bar\0", 8), {"foo", "bar"}},
      {std::string("foo\0ba", 6), {"foo", "ba"}},
      {std::string("abc", 3), {"abc"}},
      {std::string("\0x\0", 3), {"", "x"}},
      {std::string(), {}},
  };
  for (const row &r : rows) {
    std::vector<std::string> got;
    // Each pointer is copied into a std::string at once, so the comparison is by content.
    for (const char *s : exports_strings(r.bytes.data(), r.bytes.size())) got.push_back(s);
    EXPECT_EQ(got, r.want);
  }
}

TEST_F(ScriptOps, OverlayMembersShareTheStartAndChainLoadAddresses) {
  ASSERT_TRUE(parse("SECTIONS { OVERLAY 0x2000 : AT (0x4000) { .ov1 { *(.a) } .o-v2 { *(.b) } } }"));
  std::vector<output_section_statement *> os = sections();
  ASSERT_EQ(os.size(), 2u);
  // The second member starts at ADDR of the first, and loads after it.
  ASSERT_NE(os[1]->addr_tree, nullptr);
  // The address of .ov2's section is not a copy of 0x2000 but the expression ADDR(.ov1), so it
  // follows the first member. Its load address is a sum for the same reason: it depends on where
  // the first one ends.
  EXPECT_EQ(os[1]->addr_tree->code, ADDR);
  EXPECT_STREQ(os[1]->addr_tree->u.assign.dst, ".ov1");
  ASSERT_NE(os[1]->load_base, nullptr);
  EXPECT_EQ(os[1]->load_base->code, '+');
  // Only the last member carries the expression that moves the location counter past the overlay.
  EXPECT_EQ(os[0]->update_dot_tree, nullptr);
  ASSERT_NE(os[1]->update_dot_tree, nullptr);
  // Each member gets a start and a stop symbol for its load address. Characters that cannot stand
  // in a C name are dropped, so .o-v2 gives __load_start_ov2.
  std::vector<std::string> assigned;
  for (auto *a : of_kind<assignment_statement>(assignment_statement_kind))
    assigned.push_back(a->exp->u.assign.dst);
  EXPECT_EQ(assigned, (std::vector<std::string>{"__load_start_ov1", "__load_stop_ov1",
                                                "__load_start_ov2", "__load_stop_ov2"}));
}

// The type is a plain number as soon as the script is parsed: PT_LOAD is 1, PT_NOTE is 4, and a
// number such as 0x70000000 is taken as it is. FLAGS and AT stay expression trees, so the test
// checks just that they are present.
TEST_F(ScriptOps, ProgramHeaderTypesAreFoldedAtOnce) {
  ASSERT_TRUE(parse("PHDRS { a PT_LOAD FILEHDR PHDRS; b 0x70000000 FLAGS(5); c PT_NOTE AT(0x10); }"));
  ASSERT_EQ(phdr_specs.size(), 3u);
  EXPECT_EQ(phdr_specs[0].type, 1u);
  EXPECT_TRUE(phdr_specs[0].filehdr && phdr_specs[0].phdrs);
  EXPECT_EQ(phdr_specs[1].type, 0x70000000u);
  EXPECT_NE(phdr_specs[1].flags, nullptr);
  EXPECT_EQ(phdr_specs[2].type, 4u);
  EXPECT_NE(phdr_specs[2].at, nullptr);
}

TEST_F(ScriptOps, MriFormatAndLoadOnlyScripts) {
  ASSERT_TRUE(parse("FORMAT S\n", input_mri_script, "m.mri"));
  EXPECT_STREQ(settings.output_target, "srec");
  reset_state();
  ASSERT_TRUE(parse("LOAD a.o\nLOAD b.o\n", input_mri_script, "m.mri"));
  // LOAD adds input files but makes no output section; those come from SECT lines, as the next
  // test shows.
  EXPECT_TRUE(sections().empty());
  EXPECT_EQ(of_kind<input_file_statement>(input_file_statement_kind).size(), 3u);  // + startup
}

TEST_F(ScriptOps, MriListsReplaceByNameAndDrawInOrder) {
  ASSERT_TRUE(parse("SECT .a 0x10\nSECT .b 0x20\nSECT .a 0x30\nALIGN .b = 8\nALIAS .b, .c\n"
                    "ALIAS .b, 3\nLOAD x.o\n",
                    input_mri_script, "m.mri"));
  std::vector<output_section_statement *> os = sections();
  ASSERT_EQ(os.size(), 2u);
  EXPECT_STREQ(os[0]->name, ".b");  // the later SECT .a moved .a to the end
  EXPECT_STREQ(os[1]->name, ".a");
  // The alignment is kept as a power of two: ALIGN .b = 8 is stored as 3, since 2^3 is 8.
  EXPECT_EQ(os[0]->section_alignment, 3);
  // Each output section draws its own name first and then its aliases in script order. A numeric
  // alias is turned into text, so ALIAS .b, 3 draws from an input section named 3.
  std::vector<std::string> patterns;
  for (auto *w : of_kind<wildcard_statement>(wildcard_statement_kind))
    patterns.push_back(w->section_list->spec.name);
  EXPECT_EQ(patterns, (std::vector<std::string>{".b", ".c", "3", ".a"}));
}

}  // namespace
