// Expression trees: folding while parsing, arithmetic that wraps, the
// location counter, symbols, fills and printing.
#include <cstdlib>
#include <cstring>
#include <string>

#include "vork_test_util.h"
#include "xof/linker_services.h"
#include "xof/section.h"

using namespace vork;
using vork_test::VorkTest;

namespace {

// Makes expression trees by parsing script text or by calling the expr_ constructors, then folds
// or prints them and compares the outcome. A fold depends on the phase, on the output section it
// is relative to and, for some trees, on the location counter, so the tests vary these while
// keeping the tree simple. Symbols live in link_info.hash and printing goes to map_stream, both of
// them globals that are set up before use and cleared afterwards. Fatal errors arrive as a thrown
// vork_test::fatal_exit, with the message caught from stderr.
std::string printed(expression_node *tree) {
  std::FILE *f = std::tmpfile();
  map_stream = f;
  expr_print_tree(tree);
  // The position after printing is the length of the text, so it has to be taken before the
  // rewind.
  std::string out(size_t(std::ftell(f)), '\0');
  std::rewind(f);
  out.resize(std::fread(out.data(), 1, out.size(), f));
  std::fclose(f);
  map_stream = nullptr;
  return out;
}

// Holds a minimal link: a zeroed output file with just its target filled in, a hash table, and one
// .text section at 0x1000 tied to an output section statement. The file and the section are plain
// calloc() memory, so TearDown() releases them with free() and not with xof_close().
class ExprTest : public VorkTest {
 protected:
  void SetUp() override {
    VorkTest::SetUp();
    output_ = static_cast<xof_file *>(std::calloc(1, sizeof(xof_file)));
    output_->target = xof_default_vector();
    link_info.hash = _xof_generic_link_hash_table_new(output_);
    ASSERT_NE(link_info.hash, nullptr);
    text_ = static_cast<xof_section *>(std::calloc(1, sizeof(xof_section)));
    text_->name = ".text";
    // A nonzero address makes relative and absolute results differ: offset 0x24 in this section is
    // 0x1024 as an absolute value.
    text_->vma = 0x1000;
    os_ = lang_output_section_named(".text");
    os_->section = text_;
  }
  void TearDown() override {
    _xof_link_hash_table_free(link_info.hash);
    link_info.hash = nullptr;
    std::free(text_);
    std::free(output_);
    VorkTest::TearDown();
  }
  // The value of the script expression "x = EXPR;" as parsed.
  static expression_node *parsed(const std::string &exp) {
    // Tests parse many scripts in a row, so the statement list and the scanner both start afresh
    // for each one.
    lang_init_statements();
    scanner_reset();
    EXPECT_TRUE(parse("x = " + exp + ";\n")) << exp;
    auto assignments = of_kind<assignment_statement>(assignment_statement_kind);
    // The last assignment is the one just parsed. Null means the script produced none, so a caller
    // that uses the tree should check it first.
    return assignments.empty() ? nullptr : assignments.back()->exp->u.assign.src;
  }
  xof_link_hash_entry *define(const char *name, uint32_t value, xof_section *section) {
    // The entry is created if it is missing; an existing one is overwritten, whatever state it was
    // in.
    xof_link_hash_entry *h = xof_link_hash_lookup(link_info.hash, name, true, true, false);
    h->type = lh_defined;
    h->u.def.value = value;
    h->u.def.section = section;
    return h;
  }

  xof_file *output_ = nullptr;
  xof_section *text_ = nullptr;
  output_section_statement *os_ = nullptr;
};

// Values are 32 bits wide. Division and remainder are signed and cut toward zero, so -7 / 2 is -3,
// or 0xfffffffd, while comparison and right shift are unsigned, so -1 > 0 holds. A shift count
// wraps at 32: 1 << 33 shifts by 1 and gives 2. The blank in "~ 0" matters, as "~0" comes back as
// it was written instead of folding to 0xffffffff.
TEST_F(ExprTest, ConstantsFoldWhileParsingAndWrap) {
  struct row {
    const char *exp;
    // Constants print in hex, so a plain number here shows that the parser folded the whole
    // expression. An operator without a printable name shows as its token number, so renumbering
    // the tokens changes these strings.
    const char *tree;
  } rows[] = {
      {"4 + 8", "0xc"},
      {"ALIGN(8)", "ALIGN (0x8)"},
      {"-7 / 2", "0xfffffffd"},
      {"-7 % 2", "0xffffffff"},
      {"1 << 33", "0x2"},
      {"0x80000000 >> 31", "0x1"},
      {"-1 > 0", "0x1"},
      {"0x80000000 / -1", "0x80000000"},
      {"0x80000000 % -1", "0x0"},
      {"0xffffffff * 0xffffffff", "0x1"},
      {"0 - 1", "0xffffffff"},
      {"1 ? 2 : 3", "0x2"},
      {"0 ? 2 : 3 ? 4 : 5", "0x4"},
      {"2 + 3 * 4", "0xe"},
      {"1 == 1 & 2", "0x0"},
      {"!0 + ~ 0", "0x0"},
      {"~0", "~0"},
      {"3 && 0 || 2", "0x1"},
      {"x + 4", "(x + 0x4)"},
      {"DEFINED(y) ? y : 0", "DEFINED (y)?y:0x0"},
      {"SIZEOF(.text) + SIZEOF_HEADERS", "(SIZEOF (.text) + SIZEOF_HEADERS)"},
      {"ABSOLUTE(.) - NEXT(4)", "(<code 336> (.) - NEXT (0x4))"},
      {"MIN(a , b)", "(a <code 314> b)"},
      {"MAX(a , b)", "(a MAX_K b)"},
  };
  for (const row &r : rows) EXPECT_EQ(printed(parsed(r.exp)), r.tree) << r.exp;
}

TEST_F(ExprTest, DivisionByZeroIsFatal) {
  for (const char *exp : {"7 / 0", "7 % 0"}) {
    testing::internal::CaptureStderr();
    lang_init_statements();
    scanner_reset();
    EXPECT_FALSE(parse(std::string("x = ") + exp + ";\n"));
    // Index 2 of either text is the operator: "7 / 0" has '/' there.
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              std::string("t.ld:1 ") + (exp[2] == '/' ? "/" : "%") + " by zero\n");
  }
}

TEST_F(ExprTest, MaxAndMinKeepTheLeftSideOnATie) {
  // Built by hand: the constructors would fold the constants away.
  auto node = [](int code, expression_node *a, expression_node *b) {
    auto *n = static_cast<expression_node *>(statement_alloc(sizeof(expression_node)));
    // Zeroing first leaves every field not set below null or zero.
    std::memset(n, 0, sizeof *n);
    n->code = code;
    n->cls = etree_binary;
    n->u.ops.lhs = a;
    n->u.ops.rhs = b;
    return n;
  };
  for (int code : {int(MAX_K), int(MIN_K)}) {
    // Both sides are worth 16, so the value cannot show which one was kept. The text can: the
    // bigint side carries "10", its hex digits, and the expr_int() side carries none.
    expression_value v = expr_fold_no_dot(node(code, expr_bigint(16, "10"), expr_int(16)),
                                          absolute_output_section, phase_final);
    ASSERT_TRUE(v.valid);
    EXPECT_STREQ(v.str, "10") << code;
    v = expr_fold_no_dot(node(code, expr_int(16), expr_bigint(16, "10")),
                         absolute_output_section, phase_final);
    EXPECT_EQ(v.str, nullptr) << code;
  }
  // Without a tie the larger side wins from the right as well, and brings its text along.
  expression_value v = expr_fold_no_dot(node(MAX_K, expr_int(1), expr_bigint(2, "2")),
                                        absolute_output_section, phase_final);
  EXPECT_EQ(v.value, 2u);
  EXPECT_STREQ(v.str, "2");
}

TEST_F(ExprTest, FillPatterns) {
  struct row {
    // A number with text is as long as its digits, padded on the left to whole bytes: "12345" has
    // five digits and becomes 01 23 45, and "90" is a single byte. A number without text takes
    // four bytes, highest first, so 5 becomes 00 00 00 05.
    expression_node *exp;
    std::vector<uint8_t> bytes;
  } rows[] = {
      {expr_bigint(0x12345, "12345"), {0x01, 0x23, 0x45}},
      {expr_int(5), {0, 0, 0, 5}},
      {expr_bigint(0xabc, "aBc"), {0x0a, 0xbc}},
      {expr_bigint(0x90, "90"), {0x90}},
  };
  for (const row &r : rows) {
    fill_pattern *fill = expr_get_fill(r.exp, nullptr, "fill value", phase_parsing);
    ASSERT_NE(fill, nullptr);
    EXPECT_EQ(std::vector<uint8_t>(fill->data, fill->data + fill->size), r.bytes);
  }
  EXPECT_EQ(expr_get_fill(nullptr, nullptr, "fill value", phase_parsing), nullptr);
}

TEST_F(ExprTest, LocationCounterInsideAnOutputSection) {
  uint32_t dot = 0x1010;
  // Inside the section "." is relative: 0x1010 reads as 0x10, adding 0x10 gives 0x20, and the
  // section address 0x1000 brings the counter to 0x1020.
  expression_node *forward =
      expr_assign('=', ".", expr_binary('+', expr_name(NAME, "."), expr_int(0x10)));
  expr_fold(forward, os_, phase_allocating, dot, &dot);
  EXPECT_EQ(dot, 0x1020u);
  dot = 0x1010;
  testing::internal::CaptureStderr();
  // The 8 is taken as an offset into the section, so the target is 0x1008, which lies behind the
  // current 0x1010.
  EXPECT_THROW(expr_fold(expr_assign('=', ".", expr_int(8)), os_, phase_allocating, dot, &dot),
               vork_test::fatal_exit);
  std::string message = testing::internal::GetCapturedStderr();
  EXPECT_NE(message.find(" cannot move location counter backwards (from 00001010 to 00001008)\n"),
            std::string::npos)
      << message;
  // Outside any output section it may move back.
  expr_fold(expr_assign('=', ".", expr_int(8)), absolute_output_section, phase_allocating, dot,
            &dot);
  EXPECT_EQ(dot, 8u);
  // While parsing nothing moves.
  expression_value v = expr_fold(forward, os_, phase_parsing, 0x40, &dot);
  EXPECT_FALSE(v.valid);
  EXPECT_EQ(dot, 8u);
}

TEST_F(ExprTest, LocationCounterErrors) {
  uint32_t dot = 0;
  testing::internal::CaptureStderr();
  EXPECT_THROW(expr_fold(expr_provide(".", expr_int(1)), os_, phase_allocating, 0, &dot),
               vork_test::fatal_exit);
  // A null source stands for an assignment whose value cannot be worked out.
  EXPECT_THROW(expr_fold(expr_assign('=', ".", nullptr), os_, phase_allocating, 0, &dot),
               vork_test::fatal_exit);
  // One capture spans both throws, so each message is searched for within the joined text.
  std::string messages = testing::internal::GetCapturedStderr();
  EXPECT_NE(messages.find(" can not PROVIDE assignment to location counter\n"),
            std::string::npos);
  EXPECT_NE(messages.find(" invalid assignment to location counter\n"), std::string::npos);
}

TEST_F(ExprTest, SymbolsAssignmentsAndProvide) {
  xof_section input{};
  input.name = ".text";
  input.output_section = text_;
  // The input section lies 0x20 into the output section, so rel_sym, at 4 in its input, is 0x24
  // relative to os_.
  input.output_offset = 0x20;
  define("abs_sym", 0x44, &xof_abs_section);
  define("rel_sym", 4, &input);
  expression_value v = expr_fold_no_dot(expr_name(NAME, "abs_sym"), os_, phase_final);
  ASSERT_TRUE(v.valid);
  EXPECT_EQ(v.value, 0x44u);
  EXPECT_EQ(v.section, absolute_output_section);
  v = expr_fold_no_dot(expr_name(NAME, "rel_sym"), os_, phase_allocating);
  ASSERT_TRUE(v.valid);
  EXPECT_EQ(v.value, 0x24u);
  EXPECT_EQ(v.section, os_);
  // Relative plus absolute stays relative; the sum of two made absolute.
  v = expr_fold_no_dot(expr_binary('+', expr_name(NAME, "rel_sym"), expr_name(NAME, "abs_sym")),
                       os_, phase_allocating);
  // 0x24 + 0x44 is 0x68 while the result stays relative to os_. Asked for as an absolute value,
  // the same sum gains the section address: 0x1000 + 0x68 = 0x1068.
  EXPECT_EQ(v.value, 0x68u);
  EXPECT_EQ(v.section, os_);
  v = expr_fold_no_dot(expr_binary('+', expr_name(NAME, "rel_sym"), expr_name(NAME, "abs_sym")),
                       absolute_output_section, phase_allocating);
  EXPECT_EQ(v.value, 0x1068u);
  EXPECT_EQ(v.section, absolute_output_section);

  // An unknown name becomes undefined, once; in the final phase it is fatal.
  v = expr_fold_no_dot(expr_name(NAME, "nowhere"), os_, phase_allocating);
  EXPECT_FALSE(v.valid);
  // Looking up without creating matters here, or the check itself would put the name into the
  // table.
  xof_link_hash_entry *h = xof_link_hash_lookup(link_info.hash, "nowhere", false, false, false);
  ASSERT_NE(h, nullptr);
  EXPECT_EQ(h->type, lh_undefined);
  testing::internal::CaptureStderr();
  EXPECT_THROW(expr_fold_no_dot(expr_name(NAME, "nowhere"), os_, phase_final),
               vork_test::fatal_exit);
  EXPECT_NE(testing::internal::GetCapturedStderr().find(
                ": undefined symbol `nowhere' referenced in expression\n"),
            std::string::npos);

  // Assignments define; PROVIDE only defines what is not defined.
  expr_fold_no_dot(expr_assign('=', "made", expr_int(7)), absolute_output_section, phase_final);
  h = xof_link_hash_lookup(link_info.hash, "made", false, false, false);
  ASSERT_NE(h, nullptr);
  EXPECT_EQ(h->type, lh_defined);
  EXPECT_EQ(h->u.def.value, 7u);
  expression_node *keep = expr_provide("abs_sym", expr_int(1));
  expr_fold_no_dot(keep, absolute_output_section, phase_final);
  // The class of the node records the outcome: it stays etree_provide when the symbol already had
  // a definition, and becomes etree_provided once the node has supplied one.
  EXPECT_EQ(keep->cls, etree_provide);
  EXPECT_EQ(xof_link_hash_lookup(link_info.hash, "abs_sym", false, false, false)->u.def.value,
            0x44u);
  // The failed lookup above left this name undefined in the table, and that reference is what lets
  // PROVIDE define it. A name that nothing has referred to is not even entered, as never_seen
  // shows.
  expression_node *give = expr_provide("nowhere", expr_int(9));
  expr_fold_no_dot(give, absolute_output_section, phase_final);
  EXPECT_EQ(give->cls, etree_provided);
  EXPECT_EQ(printed(give), "PROVIDE (nowhere, 0x9)");
  expr_fold_no_dot(expr_provide("never_seen", expr_int(1)), absolute_output_section, phase_final);
  EXPECT_EQ(xof_link_hash_lookup(link_info.hash, "never_seen", false, false, false), nullptr);
}

TEST_F(ExprTest, DefinedFollowsTheStatementPass) {
  // The returned tree is dropped; the call is made for what parsing DEFINED leaves behind, ahead
  // of the folds below.
  parsed("DEFINED(late) + DEFINED(abs_sym)");
  define("abs_sym", 1, &xof_abs_section);
  statement_pass = 3;
  expression_node *late = expr_name(DEFINED, "late");
  expression_node *early = expr_name(DEFINED, "abs_sym");
  // A symbol defined without any script assignment counts as defined in whichever pass is running.
  EXPECT_EQ(expr_fold_no_dot(early, absolute_output_section, phase_final).value, 1u);
  EXPECT_EQ(expr_fold_no_dot(late, absolute_output_section, phase_final).value, 0u);
  // A script assignment in this pass makes it defined; in an earlier pass not.
  expr_fold_no_dot(expr_assign('=', "late", expr_int(1)), absolute_output_section, phase_final);
  EXPECT_EQ(definedness_pass_of("late"), 3);
  EXPECT_EQ(expr_fold_no_dot(late, absolute_output_section, phase_final).value, 1u);
  statement_pass = 4;
  // The symbol still has its definition from pass 3, but pass 4 has not reached the assignment
  // yet, so DEFINED has to answer 0 again.
  EXPECT_EQ(expr_fold_no_dot(late, absolute_output_section, phase_final).value, 0u);
}

TEST_F(ExprTest, SectionFunctionsNeedSizedSections) {
  text_->raw_size = 0x30;
  expression_node *size = expr_name(SIZEOF, ".text");
  expression_node *addr = expr_name(ADDR, ".text");
  expression_node *load = expr_name(LOADADDR, ".text");
  // While sizing runs, neither size nor address is settled, so SIZEOF and ADDR give an invalid
  // value instead of a stale one. LOADADDR does not wait for this.
  os_->processed = -1;  // sizing under way
  EXPECT_FALSE(expr_fold_no_dot(size, os_, phase_allocating).valid);
  EXPECT_FALSE(expr_fold_no_dot(addr, os_, phase_allocating).valid);
  EXPECT_TRUE(expr_fold_no_dot(load, os_, phase_allocating).valid);
  os_->processed = 1;
  EXPECT_EQ(expr_fold_no_dot(size, os_, phase_allocating).value, 0x30u);
  expression_value a = expr_fold_no_dot(addr, absolute_output_section, phase_final);
  // ADDR stays relative to its section even when folded against the absolute one;
  // expr_get_abs_int() then adds the section address and returns 0x1000.
  EXPECT_EQ(a.section, os_);
  EXPECT_EQ(expr_get_abs_int(addr, 0, "x", phase_final), 0x1000u);
  // An unknown section gives an invalid value, not a fatal error, even in the final phase.
  EXPECT_FALSE(expr_fold_no_dot(expr_name(SIZEOF, ".nope"), os_, phase_final).valid);
}

TEST_F(ExprTest, AssertionsAndNonConstants) {
  testing::internal::CaptureStderr();
  EXPECT_THROW(expr_fold_no_dot(expr_assert(expr_int(0), "it failed"), absolute_output_section,
                                phase_final),
               vork_test::fatal_exit);
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "vork: it failed\n");
  // A missing expression yields the default passed in, here 77.
  EXPECT_EQ(expr_get_vma(nullptr, 77, "origin", phase_parsing), 77u);
  testing::internal::CaptureStderr();
  EXPECT_THROW(expr_get_vma(expr_name(NAME, "q"), 0, "origin", phase_parsing),
               vork_test::fatal_exit);
  EXPECT_EQ(testing::internal::GetCapturedStderr(),
            "built in linker script:1 nonconstant expression for origin\n");
}

TEST_F(ExprTest, DeepTreesFoldAndPrint) {
  // Just below the depth limit: folding and printing recurse that far.
  std::string exp;
  for (int i = 0; i < 9000; ++i) exp += "- ";
  // Ending the chain in a symbol keeps it 9000 levels deep; a constant would let the parser fold
  // it to a single number. The symbol gets its value only after parsing.
  expression_node *tree = parsed(exp + "abs_sym");
  ASSERT_NE(tree, nullptr);
  define("abs_sym", 3, &xof_abs_section);
  expression_value v = expr_fold_no_dot(tree, absolute_output_section, phase_final);
  ASSERT_TRUE(v.valid);
  EXPECT_EQ(v.value, 3u);  // an even number of negations
  std::string text = printed(tree);
  // Each negation adds four characters, the sign, a blank and two parentheses, and the name adds
  // seven: 36007 in all.
  EXPECT_EQ(text.size(), 9000 * 4 + 7u);
}

TEST_F(ExprTest, PrintingForms) {
  // A binary operation is put in parentheses, an assignment is not.
  EXPECT_EQ(printed(expr_assign('=', "x", expr_binary('+', expr_name(NAME, "x"), expr_int(4)))),
            "x = (x + 0x4)");
  EXPECT_EQ(printed(expr_unary(ALIGN_K, expr_int(8))), "ALIGN (0x8)");
  EXPECT_EQ(printed(expr_provide("x", expr_int(1))), "PROVIDE (x, 0x1)");
  EXPECT_EQ(printed(expr_binary(MIN_K, expr_name(NAME, "a"), expr_name(NAME, "b"))),
            "(a <code 314> b)");
  EXPECT_EQ(printed(expr_binary(LSHIFT, expr_name(NAME, "a"), expr_int(2))), "(a << 0x2)");
  EXPECT_EQ(printed(expr_assert(expr_name(NAME, "a"), "m")), "ASSERT (a, m)");
  // A null tree prints a text of its own, and this is the one form that ends in a newline.
  EXPECT_EQ(printed(nullptr), "NULL TREE\n");
}

}  // namespace
