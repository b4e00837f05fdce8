// Version-script patterns (literal names, the index, matching) and the ELF
// linker's version passes over a link hash table.
#include <gtest/gtest.h>

#include <cstring>
#include <deque>
#include <string>
#include <vector>

#include "tests/xof/xof_test_util.h"
#include "xof/elf_version_passes.h"
#include "xof/error.h"
#include "xof/version_script.h"

namespace {

// Unescaped literal names, kept until the end of the tests.
char *keep(const char *text)
{
  // Adding to the end of a deque does not move the strings already in it, so pointers handed out
  // earlier stay valid. In a vector, growth would move short strings together with their
  // characters.
  static std::deque<std::string> kept;
  return kept.emplace_back(text).data();
}

// Patterns and nodes that outlive each test's use of them.
class Script {
 public:
  // Only the patterns held by nodes are released here. A test that uses a head without putting it
  // in a node has to release it itself.
  ~Script() {
    for (version_tree &t : nodes_) {
      version_release_patterns(&t.globals);
      version_release_patterns(&t.locals);
    }
  }
  // A head with the patterns in the order given, prepared.
  version_expr_head head(std::vector<std::pair<std::string, uint32_t>> patterns) {
    version_expr_head h{};
    version_expr **tail = &h.list;
    for (auto &[text, mask] : patterns) {
      texts_.push_back(text);
      version_expr &e = exprs_.emplace_back();
      // A pattern with wildcards gets a null literal, which is how it is told apart from one that
      // is a plain name. The text comes from the deque and not from the argument, which is gone
      // once head returns.
      e = {nullptr, texts_.back().c_str(), version_literal_name(texts_.back().c_str(), keep), 0, mask};
      *tail = &e;
      tail = &e.next;
    }
    version_prepare_patterns(&h);
    return h;
  }
  // The heads are copied into the node, and from then on the destructor of Script releases them.
  version_tree *node(const char *name, uint32_t vernum, version_expr_head globals,
                     version_expr_head locals) {
    version_tree &t = nodes_.emplace_back();
    t = {};
    t.name = name;
    t.vernum = vernum;
    t.globals = globals;
    t.locals = locals;
    t.name_indx = -1;
    t.match = version_matches;
    // Nodes are chained in the order they are made, so passing the first one to a pass hands over
    // the whole script.
    if (!nodes_.empty() && nodes_.size() > 1)
      nodes_[nodes_.size() - 2].next = &t;
    return &t;
  }

 private:
  std::deque<std::string> texts_;
  std::deque<version_expr> exprs_;
  std::deque<version_tree> nodes_;
};

constexpr uint32_t C = VERSION_LANG_C, CXX = VERSION_LANG_CXX;

// Passing the previous match continues the search after it. The text for "no match" allows a
// string comparison without testing for null.
const char *matched(version_expr_head &h, const char *name, version_expr *previous = nullptr)
{
  version_expr *e = version_matches(&h, previous, name);
  return e ? e->pattern : "(none)";
}

TEST(VersionPatterns, LiteralNames)
{
  // An unescaped wildcard means there is no literal name. A backslash is dropped and the character
  // after it kept, even an ordinary one: \a\? gives "a?".
  struct row {
    const char *pattern, *literal;
  } rows[] = {
      {"foo", "foo"}, {"ba?", nullptr}, {"fo*", nullptr}, {"a[bc]", nullptr},
      {"fo\\*", "fo*"}, {"x\\\\y", "x\\y"}, {"\\a\\?", "a?"},
  };
  for (const row &r : rows) {
    const char *got = version_literal_name(r.pattern, keep);
    if (!r.literal) {
      EXPECT_EQ(got, nullptr) << r.pattern;
    } else {
      ASSERT_NE(got, nullptr) << r.pattern;
      EXPECT_STREQ(got, r.literal) << r.pattern;
    }
  }
  const char *plain = "plain";
  EXPECT_EQ(version_literal_name(plain, keep), plain);  // no copy without escapes
}

TEST(VersionPatterns, GlobalAndLocalSides)
{
  Script s;
  // The third pattern has its star escaped, so it matches the name "fo*" and nothing else. That is
  // why "fox" finds no match.
  version_expr_head globals = s.head({{"foo", C}, {"ba?", C}, {"fo\\*", C}});
  version_expr_head locals = s.head({{"*", C}});
  struct row {
    const char *name, *want;
  } rows[] = {{"foo", "foo"},   {"bar", "ba?"},     {"baz", "ba?"},
              {"fo*", "fo\\*"}, {"x", "(none)"},    {"fox", "(none)"}};
  for (const row &r : rows)
    EXPECT_STREQ(matched(globals, r.name), r.want) << r.name;
  // A match is never given again: after the literal foo nothing is left.
  version_expr *first = version_matches(&globals, nullptr, "foo");
  EXPECT_EQ(version_matches(&globals, first, "foo"), nullptr);
  EXPECT_STREQ(matched(locals, "x"), "*");
  // These heads belong to no node, so the fixture class does not release them.
  version_release_patterns(&globals);
  version_release_patterns(&locals);
}

TEST(VersionPatterns, LiteralsFirstRepeatsDroppedLanguagesChained)
{
  Script s;
  // Literals move in front of the wildcards, which keep their own order. The second "foo" for C is
  // dropped as a repeat, while the one for C++ is kept and moved next to the first.
  version_expr_head h =
      s.head({{"w*", C}, {"foo", C}, {"bar", C}, {"foo", C}, {"foo", CXX}, {"b?r", C}});
  std::vector<std::string> order;
  for (version_expr *e = h.list; e; e = e->next)
    order.push_back(e->pattern + std::string(e->mask == CXX ? "/C++" : ""));
  EXPECT_EQ(order, (std::vector<std::string>{"foo", "foo/C++", "bar", "w*", "b?r"}));
  // remaining points into the same list, at the first wildcard. The search by pattern starts there
  // once the literals are done.
  ASSERT_NE(h.remaining, nullptr);
  EXPECT_STREQ(h.remaining->pattern, "w*");
  // The head's mask joins the languages of its patterns, C from some and C++ from one.
  EXPECT_EQ(h.mask, C | CXX);
  // foo matches as C, then as C++ (it does not demangle), then no wildcard.
  version_expr *a = version_matches(&h, nullptr, "foo");
  ASSERT_NE(a, nullptr);
  EXPECT_EQ(a->mask, C);
  version_expr *b = version_matches(&h, a, "foo");
  ASSERT_NE(b, nullptr);
  EXPECT_EQ(b->mask, CXX);
  EXPECT_EQ(version_matches(&h, b, "foo"), nullptr);
  // Literal then wildcards: bar, then b?r.
  version_expr *c = version_matches(&h, nullptr, "bar");
  ASSERT_NE(c, nullptr);
  EXPECT_STREQ(version_matches(&h, c, "bar")->pattern, "b?r");
  // A literal is found by name and language together: "bar" exists only for C, so asking for it in
  // C++ gives nothing.
  EXPECT_EQ(version_find_literal(&h, "foo", CXX), b);
  EXPECT_EQ(version_find_literal(&h, "bar", CXX), nullptr);
  version_release_patterns(&h);
}

TEST(VersionPatterns, CxxPatternsSeeDemangledNames)
{
  Script s;
  // A C++ pattern is compared with the demangled name: _Z3fooi becomes foo(int) and _ZN2ns1gEv
  // becomes ns::g(). A C pattern sees the raw symbol, so _Z3bari is matched as written. A bare
  // "foo" has no parameter list and does not match foo(int).
  version_expr_head h = s.head({{"foo(int)", CXX}, {"ns::*", CXX}, {"_Z3bari", C}});
  EXPECT_STREQ(matched(h, "_Z3fooi"), "foo(int)");
  EXPECT_STREQ(matched(h, "_ZN2ns1gEv"), "ns::*");
  EXPECT_STREQ(matched(h, "_Z3bari"), "_Z3bari");
  EXPECT_STREQ(matched(h, "foo"), "(none)");
  version_release_patterns(&h);
}

// ---------------------------------------------------------------------------
// The passes

class VersionPasses : public ::testing::Test {
 protected:
  // The failed assertions here stop the test before its body runs, so the tests can use out_ and
  // the table without checking them.
  void SetUp() override {
    out_ = xof_openw(out_name_.c_str(), "elf32-littlenios2");
    ASSERT_NE(out_, nullptr);
    ASSERT_TRUE(xof_set_format(out_, xof_format_object));
    info_.hash = xof_elf_link_hash_table_create(out_);
    ASSERT_NE(info_.hash, nullptr);
    info_.flags = XOF_LINK_EXECUTABLE;
  }
  // SetUp may have stopped halfway, hence the null checks. The table was created for out_, so it
  // goes first.
  void TearDown() override {
    if (info_.hash)
      _xof_link_hash_table_free(info_.hash);
    if (out_)
      xof_close(out_);
  }
  // A regular definition in the absolute section.
  xof_elf_link_hash_entry *define(const char *name) {
    auto *h = elf_entry(xof_link_hash_lookup(info_.hash, name, true, true, false));
    h->root.type = lh_defined;
    h->root.u.def.section = &xof_abs_section;
    h->root.u.def.value = 0;
    h->flags |= ELF_LINK_HASH_DEF_REGULAR;
    return h;
  }
  // The pass data is built anew for each run, so a failure or a counter from an earlier pass does
  // not carry over. It stays in the fixture so that a test can read it afterwards. The 1 is the
  // first number that the dependency pass hands out.
  bool run(bool (*pass)(xof_link_hash_entry *, void *), version_tree *verdefs) {
    data_ = {out_, &info_, verdefs, 1, false};
    xof_link_hash_for_each(info_.hash, pass, &data_);
    return !data_.failed;
  }

  // The directory has to be declared before the name, because members are initialised in this
  // order and out_name_ is built from dir_.
  ScratchDir dir_;
  std::string out_name_ = dir_ / "out";  // the file keeps a pointer to it
  xof_file *out_ = nullptr;
  xof_link_info info_{};
  xof_elf_version_pass_data data_{};
  Script script_;
};

TEST_F(VersionPasses, ScriptNodesByPattern)
{
  version_tree *v1 =
      script_.node("V1", 1, script_.head({{"print", C}}), script_.head({{"*", C}}));
  version_tree *v2 = script_.node("V2", 2, script_.head({{"x", C}}), {});
  auto *print = define("print");
  auto *y = define("y");
  auto *x = define("x");
  auto *undef = elf_entry(xof_link_hash_lookup(info_.hash, "u", true, true, false));
  // This entry has no regular definition, and the pass must leave it without a version even though
  // the local * would match its name.
  undef->root.type = lh_undefined;
  ASSERT_TRUE(run(xof_elf_assign_symbol_version, v1));
  EXPECT_EQ(print->verinfo, v1);
  EXPECT_TRUE(v1->globals.list->flags & VERSION_EXPR_MATCHED);
  EXPECT_EQ(y->verinfo, v1);  // through local *
  EXPECT_EQ(x->verinfo, v2);  // the local * of V1 does not take x from V2's global
  EXPECT_EQ(undef->verinfo, nullptr);
  EXPECT_FALSE(print->flags & ELF_LINK_FORCED_LOCAL);
}

TEST_F(VersionPasses, DirectiveOnlyMatchHidesTheSymbol)
{
  version_tree *v1 = script_.node("V1", 1, script_.head({{"f*", C}}), {});
  // The flag is set after the list has been prepared, on its only pattern. A match that rests on a
  // directive alone gives no version and makes the symbol local.
  v1->globals.list->flags |= VERSION_EXPR_BY_DIRECTIVE;
  auto *f = define("fun");
  ASSERT_TRUE(run(xof_elf_assign_symbol_version, v1));
  EXPECT_EQ(f->verinfo, nullptr);
  EXPECT_TRUE(f->flags & ELF_LINK_FORCED_LOCAL);
}

TEST_F(VersionPasses, VersionedNames)
{
  version_tree *v1 = script_.node("V1", 1, script_.head({{"f", C}}), {});
  // Two '@' mark the default version, so the symbol stays visible. One '@' names a version that is
  // hidden, and so is a name that ends in '@' with nothing after it.
  auto *def = define("f@@V1");
  auto *hidden = define("g@V1");
  auto *bare = define("k@");
  auto *unknown_local = define("h@VX");
  auto *unknown_dynamic = define("d@VY");
  // An index of -1 means the symbol is not dynamic, so 0 is enough to make this one count as
  // dynamic. It is the only difference in kind from h@VX, which gets no node.
  unknown_dynamic->dynindx = 0;
  ASSERT_TRUE(run(xof_elf_assign_symbol_version, v1));
  EXPECT_EQ(def->verinfo, v1);
  EXPECT_TRUE(v1->used);
  EXPECT_FALSE(def->flags & ELF_LINK_HIDDEN);
  EXPECT_EQ(hidden->verinfo, v1);
  EXPECT_TRUE(hidden->flags & ELF_LINK_HIDDEN);
  EXPECT_TRUE(bare->flags & ELF_LINK_HIDDEN);
  EXPECT_EQ(unknown_local->verinfo, nullptr);
  // A dynamic symbol of an executable gets a node of its own at the end.
  auto *made = static_cast<version_tree *>(unknown_dynamic->verinfo);
  ASSERT_NE(made, nullptr);
  EXPECT_STREQ(made->name, "VY");
  // The new node takes the number after the last one in the script, 1 + 1 = 2.
  EXPECT_EQ(made->vernum, 2u);
  EXPECT_EQ(v1->next, made);
}

TEST_F(VersionPasses, UnknownVersionOutsideAnExecutableFails)
{
  // Without the executable flag the same h@VX that was let through in the test above becomes an
  // error.
  info_.flags = 0;
  version_tree *v1 = script_.node("V1", 1, script_.head({{"f", C}}), {});
  define("h@VX");
  xof_set_error(xof_error_none);
  ::testing::internal::CaptureStderr();
  EXPECT_FALSE(run(xof_elf_assign_symbol_version, v1));
  std::string err = ::testing::internal::GetCapturedStderr();
  EXPECT_NE(err.find("undefined versioned symbol name h@VX"), std::string::npos) << err;
  EXPECT_EQ(xof_get_error(), xof_error_bad_value);
}

TEST_F(VersionPasses, ExportFollowsTheScript)
{
  version_tree *v1 =
      script_.node("V1", 1, script_.head({{"print", C}}), script_.head({{"hid*", C}}));
  auto *print = define("print");
  auto *hid = define("hidden");
  auto *other = define("other");
  ASSERT_TRUE(run(xof_elf_export_symbol, v1));
  // A dynamic index other than -1 shows that the symbol was exported.
  EXPECT_NE(print->dynindx, -1);
  EXPECT_EQ(hid->dynindx, -1);
  EXPECT_EQ(other->dynindx, -1);  // no node names it
  // The second run uses the same table without a script, so "other", which was passed over before,
  // is now exported.
  ASSERT_TRUE(run(xof_elf_export_symbol, nullptr));
  EXPECT_NE(other->dynindx, -1);  // without a script every regular symbol
}

TEST_F(VersionPasses, DependenciesListEachVersionOnce)
{
  // Both symbols below point at this one definition, as two symbols of the same library version
  // would. The pass has to list it once.
  elf_internal_verdef def{};
  def.vd_owner = out_;
  def.vd_nodename = "LIB_1";
  def.vd_flags = 0;
  for (const char *name : {"a", "b"}) {
    auto *h = elf_entry(xof_link_hash_lookup(info_.hash, name, true, true, false));
    h->root.type = lh_defined;
    h->root.u.def.section = &xof_abs_section;
    // The definition is marked as coming from a dynamic object and not from a regular one, which
    // is what makes it a dependency.
    h->flags |= ELF_LINK_HASH_DEF_DYNAMIC;
    h->dynindx = 0;
    h->verinfo = &def;
  }
  ASSERT_TRUE(run(xof_elf_find_version_dependencies, nullptr));
  elf_internal_verneed *need = elf_tdata(out_)->verneeds;
  ASSERT_NE(need, nullptr);
  EXPECT_EQ(need->vn_nextref, nullptr);
  ASSERT_NE(need->vn_auxptr, nullptr);
  EXPECT_EQ(need->vn_auxptr->vna_nextptr, nullptr);
  EXPECT_STREQ(need->vn_auxptr->vna_nodename, "LIB_1");
  // The first number handed out is 1, and the entry's vna_other is one more, 2. The counter ends
  // at 2, which shows that the second symbol used up no number.
  EXPECT_EQ(def.vd_exp_refno, 1u);
  EXPECT_EQ(need->vn_auxptr->vna_other, 2u);
  EXPECT_EQ(data_.next_refno, 2u);
}

}  // namespace
