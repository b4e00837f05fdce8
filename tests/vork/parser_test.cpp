// The script parser: statements, trees and the calls it makes for PHDRS,
// versions, overlays and MRI commands (through a recording double).
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "vork/mri.h"
#include "vork_test_util.h"

using namespace vork;
using vork_test::VorkTest;

namespace {

// Parses script text and compares what it leaves: statements, printed expression trees, messages
// and settings. printed() turns a tree into text by pointing map_stream at a temporary file, and
// assignment_texts() joins the printed trees of the assignments. Where the parser hands work to
// script_actions, a test installs a recording_actions with set_script_actions() before parsing and
// compares its list of calls. A test that parses more than once for separate results calls
// lang_init_statements() and scanner_reset() in between, or the earlier statements and scanner
// position would carry over.
std::string printed(expression_node *tree) {
  std::FILE *f = std::tmpfile();
  // expr_print_tree writes to map_stream and takes no stream of its own, so the global is borrowed
  // here and cleared at the end.
  map_stream = f;
  expr_print_tree(tree);
  // The position after printing is the length, as the temporary file started empty.
  std::string out(size_t(std::ftell(f)), '\0');
  std::rewind(f);
  size_t n = std::fread(out.data(), 1, out.size(), f);
  out.resize(n);
  std::fclose(f);
  map_stream = nullptr;
  return out;
}

// One text per assignment in list order, each closed with ";", so no assignments give an empty
// string. PROVIDE and ASSERT are assignment statements too and appear here.
std::string assignment_texts() {
  std::string out;
  for (auto *a : VorkTest::of_kind<assignment_statement>(assignment_statement_kind))
    out += printed(a->exp) + ";";
  return out;
}

// Records every call the parser makes through script_actions.
class recording_actions final : public script_actions {
 public:
  // One string per call, in the order of the calls. Trees are printed at once, so nothing depends
  // on their state later.
  std::vector<std::string> calls;

  // The type tree is printed in every case; at and flags may be null and then leave no trace.
  void add_program_header(const char *name, expression_node *type, bool filehdr, bool phdrs,
                          expression_node *at, expression_node *flags) override {
    calls.push_back(std::string("phdr ") + name + " type " + printed(type) +
                    (filehdr ? " FILEHDR" : "") + (phdrs ? " PHDRS" : "") +
                    (at ? " AT " + printed(at) : "") + (flags ? " FLAGS " + printed(flags) : ""));
  }
  // "-" stands for a null start address. The second tree is not recorded.
  void begin_overlay(expression_node *start, expression_node *) override {
    calls.push_back("begin_overlay " + (start ? printed(start) : std::string("-")));
  }
  void begin_overlay_section(const char *name) override {
    calls.push_back(std::string("begin_member ") + name);
  }
  // Records just whether there was a fill, not its bytes, and nothing about program headers.
  void end_overlay_section(fill_pattern *fill, phdr_name_list *) override {
    calls.push_back(std::string("end_member") + (fill ? " fill" : ""));
  }
  // The region must not be null, as it is appended to a string. The unnamed parameters are not
  // recorded.
  void end_overlay(expression_node *at, bool nocrossrefs, fill_pattern *, const char *region,
                   phdr_name_list *, const char *) override {
    calls.push_back(std::string("end_overlay") + (at ? " AT " + printed(at) : "") +
                    (nocrossrefs ? " NOCROSSREFS" : "") + " >" + region);
  }
  void add_no_cross_refs(nocrossref_list *list) override {
    std::string s = "nocrossrefs";
    for (; list; list = list->next) s += std::string(" ") + list->name;
    calls.push_back(s);
  }
  // Puts the new pattern in front and returns it as the new head, so lists run newest first. The
  // node has no place here for the language, which goes into languages_.
  version_expr *add_version_pattern(version_expr *list, const char *pattern,
                                    const char *language) override {
    auto *e = new version_expr{list, pattern, nullptr, 0, 0};
    owned_.push_back(e);
    if (language) languages_[e] = language;
    return e;
  }
  // The braces zero the whole node; then just the two lists are filled in.
  version_tree *new_version_node(version_expr *globals, version_expr *locals) override {
    auto *v = new version_tree{};
    v->globals.list = globals;
    v->locals.list = locals;
    trees_.push_back(v);
    return v;
  }
  // A null name is the anonymous version. The dependencies must come from add_version_dependency,
  // because their names are found through dep_names_.
  void register_version(const char *name, version_tree *node, version_deps *deps) override {
    std::string s = std::string("version ") + (name ? name : "<anonymous>");
    s += " global" + patterns(node->globals.list) + " local" + patterns(node->locals.list);
    for (; deps; deps = deps->next) s += std::string(" dep ") + dep_names_[deps];
    calls.push_back(s);
  }
  // The node gets no name of its own, so the name is kept in a map under the node's address. Like
  // the patterns, the list grows at the front.
  version_deps *add_version_dependency(version_deps *list, const char *name) override {
    auto *d = new version_deps{list, nullptr};
    deps_.push_back(d);
    dep_names_[d] = name;
    return d;
  }
  void mri_output_section(const char *name, expression_node *address) override {
    calls.push_back(std::string("sect ") + name + " " + printed(address));
  }
  void mri_only_load(const char *name) override { calls.push_back(std::string("abs ") + name); }
  void mri_base(expression_node *base) override { calls.push_back("base " + printed(base)); }
  void mri_load(const char *name) override { calls.push_back(std::string("load ") + name); }
  void mri_order(const char *name) override { calls.push_back(std::string("order ") + name); }
  // An alias is either a name or a number: a null is means that number holds the value.
  void mri_alias(const char *want, const char *is, uint32_t number) override {
    calls.push_back(std::string("alias ") + want + " " + (is ? is : std::to_string(number)));
  }
  void mri_name(const char *name) override { calls.push_back(std::string("name ") + name); }
  void mri_format(const char *name) override { calls.push_back(std::string("format ") + name); }
  void mri_public(const char *name, expression_node *exp) override {
    calls.push_back(std::string("public ") + name + " " + printed(exp));
  }
  void mri_align(const char *name, expression_node *exp) override {
    calls.push_back(std::string("align ") + name + " " + printed(exp));
  }
  void mri_alignmod(const char *name, expression_node *exp) override {
    calls.push_back(std::string("alignmod ") + name + " " + printed(exp));
  }
  void mri_truncate(uint32_t length) override {
    calls.push_back("truncate " + std::to_string(length));
  }
  void mri_draw_tree() override { calls.push_back("draw"); }

  // Frees each node from its vector and not by following the links, so nodes that share a list are
  // deleted once. The lists given to the parser are valid only while the recorder lives.
  ~recording_actions() override {
    for (auto *e : owned_) delete e;
    for (auto *t : trees_) delete t;
    for (auto *d : deps_) delete d;
  }

 private:
  // Prints the patterns in list order, each with "/language" if one was given. An empty list gives
  // an empty string, hence "local" with nothing after it in the tests.
  std::string patterns(version_expr *list) {
    std::string s;
    for (; list; list = list->next) {
      auto it = languages_.find(list);
      s += std::string(" ") + list->pattern + (it != languages_.end() ? "/" + it->second : "");
    }
    return s;
  }
  std::map<version_expr *, std::string> languages_;
  std::map<version_deps *, std::string> dep_names_;
  std::vector<version_expr *> owned_;
  std::vector<version_tree *> trees_;
  std::vector<version_deps *> deps_;
};

class ParserTest : public VorkTest {};

TEST_F(ParserTest, OutputSectionWithOneWildcard) {
  ASSERT_TRUE(parse("SECTIONS { .text : { *(.text) } }"));
  output_section_statement *os = lang_find_output_section(".text");
  ASSERT_NE(os, nullptr);
  ASSERT_NE(os->children.head, nullptr);
  // The kind must be checked before the cast, since it alone tells which structure the header
  // belongs to.
  ASSERT_EQ(os->children.head->kind, wildcard_statement_kind);
  auto *w = reinterpret_cast<wildcard_statement *>(os->children.head);
  // A bare "*" is stored as no file name, not as a pattern.
  EXPECT_EQ(w->filename, nullptr);
  ASSERT_NE(w->section_list, nullptr);
  EXPECT_STREQ(w->section_list->spec.name, ".text");
  EXPECT_EQ(w->section_list->next, nullptr);
  EXPECT_EQ(os->children.head->next, nullptr);
  // Without ">region" the section still gets a region, named "*default*".
  EXPECT_STREQ(os->region->name, "*default*");
}

TEST_F(ParserTest, SectionDescriptionParts) {
  // Puts one of each part into a single description. The comma after the fill separates it from
  // the next section, .data.
  ASSERT_TRUE(parse("MEMORY { rom (rx) : ORIGIN = 0x100, LENGTH = 4K }\n"
                    "SECTIONS {\n .text 0x1000 (NOLOAD) : AT (0x2000) SUBALIGN(8) {\n"
                    "  KEEP(*(.init)) *(.a .b) x.o(.c) SORT(*.o)(.d) [ .e ] LONG(4) FILL(0x90)\n"
                    " } >rom :p1 :p2 =0x1234, .data : { } }"));
  output_section_statement *os = lang_find_output_section(".text");
  ASSERT_NE(os, nullptr);
  EXPECT_EQ(printed(os->addr_tree), "0x1000");
  EXPECT_EQ(printed(os->load_base), "0x2000");
  EXPECT_EQ(os->section_type, noload_section);
  // SUBALIGN is kept as a power of two: 8 is 2 to the 3rd.
  EXPECT_EQ(os->subsection_alignment, 3);
  ASSERT_NE(os->region, nullptr);
  EXPECT_STREQ(os->region->name, "rom");
  EXPECT_EQ(os->region->origin, 0x100u);
  // The K suffix multiplies by 1024: 4K is 4096.
  EXPECT_EQ(os->region->length, 4096u);
  // Here r gives SEC_READONLY and x gives SEC_CODE.
  EXPECT_EQ(os->region->flags, uint32_t(SEC_READONLY | SEC_CODE));
  ASSERT_NE(os->phdrs, nullptr);
  EXPECT_STREQ(os->phdrs->name, "p2");  // newest first
  EXPECT_STREQ(os->phdrs->next->name, "p1");
  ASSERT_NE(os->fill, nullptr);
  // The fill is a string of bytes, high byte first: 0x1234 becomes 0x12, 0x34.
  ASSERT_EQ(os->fill->size, 2u);
  EXPECT_EQ(os->fill->data[0], 0x12);
  EXPECT_EQ(os->fill->data[1], 0x34);
  std::vector<std::string> seen;
  for (statement_header *s = os->children.head; s; s = s->next) {
    if (s->kind == wildcard_statement_kind) {
      auto *w = reinterpret_cast<wildcard_statement *>(s);
      // "-" stands for no file name and "!" for KEEP. Below, "^" marks a sorted section pattern;
      // SORT(*.o) sorts files, so its row has none.
      std::string row = std::string(w->filename ? w->filename : "-") + (w->keep_sections ? "!" : "");
      for (wildcard_list *l = w->section_list; l; l = l->next)
        row += std::string(" ") + l->spec.name + (l->spec.sorted ? "^" : "");
      seen.push_back(row);
    } else {
      seen.push_back("kind " + std::to_string(s->kind));
    }
  }
  EXPECT_EQ(seen, (std::vector<std::string>{"-! .init", "- .a .b", "x.o .c", "*.o .d", "- .e",
                                            "kind 8", "kind 7"}));
  EXPECT_TRUE(settings.have_input_file);  // x.o names a file
  ASSERT_NE(lang_find_output_section(".data"), nullptr);
}

TEST_F(ParserTest, MemoryRegionsAndTheirMessages) {
  testing::internal::CaptureStderr();
  ASSERT_TRUE(parse("MEMORY { r (!w) : o = 0, l = 1\n r : ORIGIN = 4, LENGTH = 2 }\n"
                    "SECTIONS { .a : AT(0) { } >r AT>r\n .b : { } >nowhere .c : { } AT>r }"));
  EXPECT_EQ(testing::internal::GetCapturedStderr(),
            "vork:t.ld:2: warning: redeclaration of memory region 'r'\n"
            // Reported once the token after the section is read.
            "vork:t.ld:4: section has both a load address and a load region\n"
            "vork:t.ld:4: warning: memory region nowhere not declared\n");
  EXPECT_FALSE(settings.keep_output);
  std::vector<std::string> regions;
  for (memory_region *r = memory_region_list; r; r = r->next) regions.push_back(r->name);
  // The redeclared region is not added twice, while the undeclared one is created at the end of
  // the list.
  EXPECT_EQ(regions, (std::vector<std::string>{"r", "nowhere"}));
  // The second declaration overwrites origin and length.
  EXPECT_EQ(memory_region_list->origin, 4u);
  EXPECT_EQ(memory_region_list->length, 2u);
  // The flags of the first declaration stay, since the second gives none.
  EXPECT_EQ(memory_region_list->not_flags, uint32_t(SEC_DATA));
  // Without an address and with only a load region, the load region is the region.
  output_section_statement *c = lang_find_output_section(".c");
  EXPECT_EQ(c->region, memory_region_list);
  EXPECT_EQ(c->load_region, memory_region_list);
  // The next parse is a separate case and needs an empty statement list and a fresh scanner.
  lang_init_statements();
  scanner_reset();
  testing::internal::CaptureStderr();
  // q is not a region flag. Unlike the messages above, this one carries no file or line.
  EXPECT_FALSE(parse("MEMORY { r (rq) : o = 0, l = 1 }"));
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "vork: invalid syntax in flags\n");
}

TEST_F(ParserTest, AssignmentsAndProvide) {
  // "x += 4" is stored as x = x + 4 and 4 + 8 is folded to 0xc, while ALIGN(8), which depends on
  // the current dot, stays a tree.
  ASSERT_TRUE(parse("x += 4;\nPROVIDE(y = 1);\nSECTIONS { . = ALIGN(8); z = 4 + 8 ; }"));
  auto assignments = of_kind<assignment_statement>(assignment_statement_kind);
  ASSERT_EQ(assignments.size(), 4u);
  // PROVIDE keeps a tree class of its own inside an ordinary assignment statement.
  EXPECT_EQ(assignments[1]->exp->cls, etree_provide);
  EXPECT_EQ(assignment_texts(),
            "x = (x + 0x4);PROVIDE (y, 0x1);. = ALIGN (0x8);z = 0xc;");
}

// A comma directly after a name belongs to the name. So "a.o,b.o" is one file and "a.o, b.o" gives
// "a.o," and "b.o"; a blank before the comma makes it a separator.
TEST_F(ParserTest, InputListsFollowTheCommaRules) {
  struct row {
    const char *script;
    const char *files;
  } rows[] = {
      {"INPUT(a.o -lc b.o)", "a.o/4 c/0 b.o/4"},
      {"INPUT(a.o,b.o)", "a.o,b.o/4"},
      {"INPUT(a.o, b.o)", "a.o,/4 b.o/4"},
      {"INPUT(a.o , b.o)", "a.o/4 b.o/4"},
      {"GROUP(a.o -lm)", "a.o/4 m/0"},
  };
  for (const row &r : rows) {
    lang_init_statements();
    scanner_reset();
    ASSERT_TRUE(parse(r.script)) << r.script;
    std::string files;
    for (auto *f : of_kind<input_file_statement>(input_file_statement_kind)) {
      if (!f->filename) continue;  // the start-up marker
      if (!files.empty()) files += ' ';
      // The suffix tells the kinds apart: "0" for a library given with -l and "4" for a plain
      // file.
      files += std::string(f->filename) + "/" + (f->is_archive ? "0" : "4");
    }
    EXPECT_EQ(files, r.files) << r.script;
  }
  auto groups = of_kind<group_statement>(group_statement_kind);
  // The list was emptied before each row, so this counts the group of the last row alone.
  EXPECT_EQ(groups.size(), 1u);
}

TEST_F(ParserTest, AssertNeedsBlankBeforeComma) {
  testing::internal::CaptureStderr();
  // "x," is read as one name, which leaves no separator before msg.
  EXPECT_FALSE(parse("ASSERT(x, msg)\n"));
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "vork:t.ld:1: parse error\n");
  lang_init_statements();
  scanner_reset();
  ASSERT_TRUE(parse("ASSERT(x , msg)\n"));
  EXPECT_EQ(assignment_texts(), "ASSERT (x, msg);");
}

TEST_F(ParserTest, FunctionsOfTwoArguments) {
  // Constant arguments are folded: MAX(1,2) is 2, and ALIGN(4, 8) rounds 4 up to 8. MIN of two
  // names stays a tree, and so does DATA_SEGMENT_ALIGN even with constants. Names need the blank
  // before the comma; numbers do not.
  ASSERT_TRUE(parse("a = MAX(1,2); b = MIN(c , d); e = ALIGN(4, 8); f = DATA_SEGMENT_ALIGN(8, 4);"));
  EXPECT_EQ(assignment_texts(),
            "a = 0x2;b = (c <code 314> d);e = 0x8;f = (0x8 DATA_SEGMENT_ALIGN 0x4);");
}

TEST_F(ParserTest, ParseErrorsNameTheLine) {
  struct row {
    const char *script;
    const char *message;
  } rows[] = {
      {"SECTIONS\n{\n  .text : { *(.text) } )\n}\n", "vork:t.ld:3: parse error\n"},
      {"SECTIONS { .text: { } }", "vork:t.ld:1: parse error\n"},
      {"SECTIONS { .text : { } ", "vork:t.ld:1: parse error\n"},
      {"x = 1 +;", "vork:t.ld:1: parse error\n"},
      {"\n\nFOO(1)", "vork:t.ld:3: parse error\n"},
  };
  for (const row &r : rows) {
    lang_init_statements();
    scanner_reset();
    testing::internal::CaptureStderr();
    EXPECT_FALSE(parse(r.script)) << r.script;
    EXPECT_EQ(testing::internal::GetCapturedStderr(), r.message) << r.script;
  }
}

// Where an action changes the scanner's mode before or after the next
// token is read: "l" is the LENGTH keyword in script-or-expression mode and
// a name in expression mode; MAX and ASSERT are names in script mode.
TEST_F(ParserTest, ModeSwitchesFallOnTheGrammarsTokenBoundaries) {
  struct row {
    const char *script;
    const char *assignments;  // none: a parse error
  } rows[] = {
      // The token after a section's "}" is read in expression mode.
      {"SECTIONS { .a : { } l = 1 ; }", "l = 0x1;"},
      // ... but the first one in SECTIONS in script-or-expression mode.
      {"SECTIONS { l = 1 ; }", nullptr},
      // The token after an output section's name is read before the
      // expression mode is entered.
      {"SECTIONS { .a l : { } }", nullptr},
      {"SECTIONS { .a : { x = MAX(1,2); } }", "x = 0x2;"},
      {"SECTIONS { .a : { MAX = 1; } }", "MAX = 0x1;"},
      // "=" is read in script mode, the expression after it in expression mode.
      {"SECTIONS { .a : { x = l ; } }", "x = l;"},
      // The fill after "}" is read in expression mode.
      {"SECTIONS { .a : { } =0x90 }", ""},
  };
  for (const row &r : rows) {
    lang_init_statements();
    scanner_reset();
    testing::internal::CaptureStderr();
    // The result is kept until the capture has ended, so that the errors can be added to a failure
    // message.
    bool ok = parse(r.script);
    std::string errors = testing::internal::GetCapturedStderr();
    // A null means that the script must be refused; an empty string means it parses but assigns
    // nothing.
    if (r.assignments) {
      EXPECT_TRUE(ok) << r.script << "\n" << errors;
      EXPECT_EQ(assignment_texts(), r.assignments) << r.script;
    } else {
      EXPECT_FALSE(ok) << r.script;
      EXPECT_EQ(errors, "vork:t.ld:1: parse error\n") << r.script;
    }
  }
}

TEST_F(ParserTest, IncludedFilesAreReadInScriptMode) {
  write_file("inc.ld", "\nASSERT(1 , m)\n");
  testing::internal::CaptureStderr();
  EXPECT_FALSE(parse("ASSERT(1 , m)\nINCLUDE inc.ld\n"));
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "vork:inc.ld:2: parse error\n");
}

TEST_F(ParserTest, IncludedStatementsComeInPlace) {
  write_file("inc.ld", "b = 2;\n");
  ASSERT_TRUE(parse("a = 1;\nINCLUDE inc.ld\nc = 3;\n"));
  // The included statement lands between its neighbours, not at the end.
  EXPECT_EQ(assignment_texts(), "a = 0x1;b = 0x2;c = 0x3;");
}

TEST_F(ParserTest, GroupInSectionsAssignsDot) {
  // The address of a GROUP becomes an assignment to dot in front of its members. Without an
  // address the assignment is still made, with a null tree that prints as "NULL TREE" and a
  // newline.
  ASSERT_TRUE(parse("SECTIONS { GROUP 0x100 : { .a : { } } GROUP : { } }"));
  EXPECT_EQ(assignment_texts(), ". = 0x100;. = NULL TREE\n;");
  ASSERT_NE(lang_find_output_section(".a"), nullptr);
}

TEST_F(ParserTest, DefinedEntersItsNameWhileParsing) {
  ASSERT_TRUE(parse("x = DEFINED(foo) ? 1 : 2;"));
  // Parsing alone enters the name; nothing has been evaluated yet, and the pass reads -1.
  EXPECT_TRUE(definedness_known("foo"));
  EXPECT_EQ(definedness_pass_of("foo"), -1);
}

TEST_F(ParserTest, TopLevelCommands) {
  // Must be set before the parse, which picks one of the three OUTPUT_FORMAT names: little-endian
  // takes the third, "c".
  settings.endian = endian_little;
  ASSERT_TRUE(parse("OUTPUT(out.x) OUTPUT_FORMAT(a , b , c) ENTRY(go) EXTERN(u1 u2 , u3)\n"
                    "SEARCH_DIR(/d) STARTUP(s.o) TARGET(binary) FORCE_COMMON_ALLOCATION\n"));
  EXPECT_STREQ(settings.output_file_name, "out.x");
  EXPECT_STREQ(settings.output_target, "c");
  EXPECT_STREQ(settings.entry_symbol, "go");
  std::string undefined;
  for (undefined_name *u = undefined_name_list; u; u = u->next) undefined += u->name;
  // Names are put at the front, so they come out in reverse. The comma between them is optional in
  // EXTERN.
  EXPECT_EQ(undefined, "u3u2u1");
  ASSERT_NE(search_directory_list, nullptr);
  EXPECT_STREQ(search_directory_list->name, "/d");
  // STARTUP fills in the existing start-up marker, the input statement that had no name until
  // then.
  EXPECT_STREQ(startup_file->filename, "s.o");
  EXPECT_TRUE(settings.force_common_definition);
  EXPECT_EQ(of_kind<target_statement>(target_statement_kind).size(), 1u);
}

TEST_F(ParserTest, OutputAndEntryFromTheCommandLineWin) {
  // The two flags are opposite in sense: false here and true below both mean that the value does
  // not come from a script.
  lang_set_output_file_name("cmd", false);
  lang_set_entry_symbol("cmd_entry", true);
  ASSERT_TRUE(parse("OUTPUT(script) ENTRY(script_entry)"));
  EXPECT_STREQ(settings.output_file_name, "cmd");
  EXPECT_STREQ(settings.entry_symbol, "cmd_entry");
}

TEST_F(ParserTest, ProgramHeadersThroughTheActions) {
  recording_actions rec;
  set_script_actions(&rec);
  testing::internal::CaptureStderr();
  // Four headers, three of them faulty. The parse still succeeds and all four reach the actions;
  // the errors show up in the messages and in keep_output.
  ASSERT_TRUE(parse("PHDRS\n{\n text PT_LOAD FILEHDR PHDRS ;\n x PT_FOO ;\n y 1 FLAGS ;\n"
                    " z 7 AT(0x10) FLAGS(5) BAD1 BAD2(1) ;\n}\n"));
  // An unknown type becomes 0. FLAGS without a value is refused. On the last line BAD2 is reported
  // before BAD1, so the qualifiers are handled from last to first.
  EXPECT_EQ(testing::internal::GetCapturedStderr(),
            "vork:t.ld:4: unknown phdr type `PT_FOO' (try integer literal)\n"
            "vork:t.ld:5: PHDRS syntax error at `FLAGS'\n"
            "vork:t.ld:6: PHDRS syntax error at `BAD2'\n"
            "vork:t.ld:6: PHDRS syntax error at `BAD1'\n");
  EXPECT_FALSE(settings.keep_output);
  EXPECT_EQ(rec.calls, (std::vector<std::string>{
                           "phdr text type 0x1 FILEHDR PHDRS", "phdr x type 0x0",
                           "phdr y type 0x1", "phdr z type 0x7 AT 0x10 FLAGS 0x5"}));
}

TEST_F(ParserTest, VersionScriptsThroughTheActions) {
  recording_actions rec;
  set_script_actions(&rec);
  // Patterns with no label in front are global, as in V1. The language of the extern block covers
  // b and c but not d after it.
  ASSERT_TRUE(parse("{ global: foo; local: *; };\nV1 { foo2; } ;\nV2 { bar; } V1;\n"
                    "V3 { a; extern \"C++\" { b; c; }; d; } ;\n",
                    input_version_script, "v.map"));
  // The patterns of V3 come out as d, c, b, a because each new one goes to the front of the list.
  EXPECT_EQ(rec.calls, (std::vector<std::string>{
                           "version <anonymous> global foo local *",
                           "version V1 global foo2 local", "version V2 global bar local dep V1",
                           "version V3 global d c/C++ b/C++ a local"}));
  rec.calls.clear();
  // The same syntax inside a linker script: after the closing brace ordinary statements are read
  // again.
  ASSERT_TRUE(parse("VERSION { V9 { x; }; }\nx = 1;\n"));
  EXPECT_EQ(rec.calls, (std::vector<std::string>{"version V9 global x local"}));
}

TEST_F(ParserTest, VersionScriptErrorsNameTheContext) {
  testing::internal::CaptureStderr();
  EXPECT_FALSE(parse("{ global foo; };", input_version_script, "v.map"));
  // The message names the kind of script being read, which a plain parse error does not.
  EXPECT_EQ(testing::internal::GetCapturedStderr(),
            "vork:v.map:1: parse error in VERSION script\n");
}

TEST_F(ParserTest, OverlayThroughTheActions) {
  recording_actions rec;
  set_script_actions(&rec);
  // The load address and NOCROSSREFS are read at the start, but the region follows the closing
  // brace, so all three are passed on with end_overlay.
  ASSERT_TRUE(parse("SECTIONS { OVERLAY 0x1000 : NOCROSSREFS AT (0x4000) {\n"
                    " .ov1 { *(.ov1) } =0x90\n .ov2 { *(.ov2) } } >ram }\n"));
  // Each member is a begin and end pair in script order, and a fill belongs to the member it
  // follows.
  EXPECT_EQ(rec.calls, (std::vector<std::string>{
                           "begin_overlay 0x1000", "begin_member .ov1", "end_member fill",
                           "begin_member .ov2", "end_member", "end_overlay AT 0x4000 NOCROSSREFS >ram"}));
  rec.calls.clear();
  // The top-level command is a separate action. It keeps the order of the names, with or without a
  // comma between them.
  ASSERT_TRUE(parse("NOCROSSREFS(.a .b , .c)"));
  EXPECT_EQ(rec.calls, (std::vector<std::string>{"nocrossrefs .a .b .c"}));
}

TEST_F(ParserTest, MriCommandsThroughTheActions) {
  recording_actions rec;
  set_script_actions(&rec);
  // Commands end at the newline and are accepted in lower case too. The separator before a value
  // may be a comma, "=" or just a blank, depending on the command.
  ASSERT_TRUE(parse("* comment\nSECT .text 0x1000\nsect .data, 2\nORDER .a, .b .c\nBASE 0x400\n"
                    "LOAD a.o, b.o\nABSOLUTE .x\nALIAS .text, .code\nALIAS .text, 3\n"
                    "ALIGN .data = 4\nALIGNMOD .data, 8\nPUBLIC sym = 12\nPUBLIC s2 3\n"
                    "FORMAT S\nNAME out\nTRUNCATE 9\nCHIP 68000\nCASE a, b\nEND\n\n",
                    input_mri_script, "m.mri"));
  // A list makes one call per name. The comment, CHIP and CASE make no call, and "draw" comes
  // once, after everything else.
  EXPECT_EQ(rec.calls, (std::vector<std::string>{
                           "sect .text 0x1000", "sect .data 0x2", "order .a", "order .b",
                           "order .c", "base 0x400", "load a.o", "load b.o", "abs .x",
                           "alias .text .code", "alias .text 3", "align .data 0x4",
                           "alignmod .data 0x8", "public sym 0xc", "public s2 0x3", "format S",
                           "name out", "truncate 9", "draw"}));
}

TEST_F(ParserTest, MriSectionsBecomeOutputSections) {
  // No recorder is installed, so the default actions build real output sections from the commands.
  ASSERT_TRUE(parse("ORDER .data\nSECT .text 0x1000\nALIAS .text, .code\nABSOLUTE .text\n",
                    input_mri_script, "m.mri"));
  auto sections = of_kind<output_section_statement>(output_section_statement_kind);
  std::vector<std::string> seen;
  for (auto *os : sections) {
    std::string row = std::string(os->name) + " " + printed(os->addr_tree) + " " +
                      std::to_string(os->section_type);
    // The cast holds because the children of these sections are wildcards. ALIAS adds .code as a
    // second one under .text.
    for (statement_header *s = os->children.head; s; s = s->next)
      row += std::string(" ") + reinterpret_cast<wildcard_statement *>(s)->section_list->spec.name;
    seen.push_back(row);
  }
  // *ABS* first, then the order list with the SECT appended.
  EXPECT_EQ(seen, (std::vector<std::string>{"*ABS* NULL TREE\n 0", ".data . 3 .data",
                                            ".text 0x1000 0 .text .code"}));
}

TEST_F(ParserTest, MriErrors) {
  struct row {
    const char *script;
    const char *message;
  } rows[] = {
      {"\nSECT .text 0x1000 0x2000\n", "vork:m.mri:2: parse error in MRI style script\n"},
      {"FOO\n", "vork: unrecognised keyword in MRI style script 'FOO'\n"},
      {"FORMAT s\n", "vork: unknown format type s\n"},
  };
  for (const row &r : rows) {
    // The failed parse before may have stopped in the middle of a line, so the scanner must start
    // afresh.
    lang_init_statements();
    scanner_reset();
    testing::internal::CaptureStderr();
    EXPECT_FALSE(parse(r.script, input_mri_script, "m.mri")) << r.script;
    EXPECT_EQ(testing::internal::GetCapturedStderr(), r.message) << r.script;
  }
}

TEST_F(ParserTest, DefsymAddsOneAssignment) {
  // The sign binds to the 2 alone: 0x10 + -2 is 14, or 0xe.
  parse_defsym("a=0x10+-2");
  EXPECT_EQ(assignment_texts(), "a = 0xe;");
  testing::internal::CaptureStderr();
  // The blank is skipped with a message, and the 2 after a complete expression is then a parse
  // error. Unlike a faulty script, this ends the link instead of returning false.
  EXPECT_THROW(parse_defsym("b=1 2"), vork_test::fatal_exit);
  EXPECT_EQ(testing::internal::GetCapturedStderr(),
            "vork:--defsym b=1 2: ignoring invalid character ` ' in expression\n"
            "vork:--defsym b=1 2: parse error\n");
}

TEST_F(ParserTest, NestingIsBounded) {
  // Each "-" nests one level deeper, so 20000 of them must end in a message and not exhaust the
  // real stack.
  std::string deep = "x = " + std::string(20000, '-') + "1;";
  testing::internal::CaptureStderr();
  EXPECT_FALSE(parse(deep));
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "vork:t.ld:1: parser stack overflow\n");
  // 2000 pairs of parentheses are still within the limit, so ordinary deep nesting keeps working.
  std::string ok = "x = " + std::string(2000, '(') + "y" + std::string(2000, ')') + ";";
  lang_init_statements();
  scanner_reset();
  EXPECT_TRUE(parse(ok));
}

TEST_F(ParserTest, LongChainsAreBoundedToo) {
  // Nothing is nested in the text, but each "+" puts the tree so far under a new node: ((y + y) +
  // y). A function that recurses over the tree would go as deep as the chain is long. A name is
  // used because constants would be folded into one value.
  std::string chain = "x = y";
  for (int i = 0; i < 20000; ++i) chain += " + y";
  testing::internal::CaptureStderr();
  EXPECT_FALSE(parse(chain + ";"));
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "vork:t.ld:1: parser stack overflow\n");
}

}  // namespace
