// The demanglers' library entry points: old-style types, styles, operator
// codes, component trees, and names built to exhaust a careless demangler.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <memory>
#include <string>

#include "support/demangle.h"
#include "support/demangle_internal.h"

namespace {

struct text_deleter {
  void operator()(char *p) const { std::free(p); }
};
using text = std::unique_ptr<char, text_deleter>;

// The demangled text, or "<null>".
std::string shown(char *p) {
  text owned(p);
  return p ? std::string(p) : std::string("<null>");
}

// Keeps the process-wide style as each test found it.
struct StyleSaver : testing::Test {
  int saved = current_demangling_style;
  void TearDown() override { current_demangling_style = saved; }
};

TEST(OldStyleTypes, PrintAsDeclarations) {
  const int P = DEMANGLE_PARAMS, A = DEMANGLE_ANSI, J = DEMANGLE_JAVA;
  struct {
    const char *mangled;
    int options;
    const char *want;
  } cases[] = {
      {"PFi_v", P, "void (*)(int)"},
      {"PFi_v", 0, "void (*)"},
      {"A3_i", P, "int [3]"},
      {"PA3_i", P, "int (*)[3]"},
      {"RC3Foo", P | A, "Foo const &"},
      {"RC3Foo", P, "Foo &"},
      {"PM3FooFi_v", P, "void (Foo::*)(int)"},
      {"PM3FooCFi_v", P | A, "void (Foo::*)(int) const"},
      {"I20", P, "int32_t"},
      {"I_1F_", P, "int31_t"},
      {"t3Foo1Zi", P, "Foo<int>"},
      {"t3Foo2Zt3Bar1ZiZc", P, "Foo<Bar<int>, char>"},
      {"t3Foo1Zt3Bar1Zi", P, "Foo<Bar<int> >"},
      {"t3Foo1i5", P, "Foo<5>"},
      {"t3Foo1im5", P, "Foo<-5>"},
      {"t3Foo1b1", P, "Foo<true>"},
      {"t3Foo1c65", P, "Foo<'A'>"},
      {"t3Foo1PcQ23Bar3Baz", P, "Foo<Bar::Baz>"},
      {"t6JArray1Zi", P | J, "int[]"},
      {"PPc", P | J, "char"},
      {"UCs", P | A, "const unsigned short"},
      {"Q23Foo3Bar", P, "Foo::Bar"},
      {"Q23FooK0", P, "Foo::Foo"},
  };
  for (const auto &c : cases)
    EXPECT_EQ(shown(demangle_type(c.mangled, c.options | DEMANGLE_STYLE_ORVEL)), c.want)
        << c.mangled << " options " << c.options;
}

TEST(OldStyleTypes, ReferencesOutsideTheirTablesFail) {
  const char *bad[] = {
      "B0",           // no B slot at all
      "Q23FooB0",     // slot 0 is the qualified name itself, still being read
      "Q23FooK1",     // the K table holds only "Foo"
      "t3Foo1ZB0",    // the template's own slot is not filled yet
      "Q_4_3Foo",     // count in underscores without its components
      "t3Foo1b2",     // a bool is 0 or 1
      "t3Foo1c0",     // a character literal is above 0
      "I2",           // two hex digits
      "A99999999999_i",  // a dimension that overflows
      "t3Foo99999999999_Zi",  // so does an argument count
      "M3Foo",        // a member pointer needs its function
  };
  for (const char *m : bad)
    EXPECT_EQ(shown(demangle_type(m, DEMANGLE_PARAMS | DEMANGLE_STYLE_ORVEL)), "<null>") << m;
}

TEST(OldStyleCounts, OverflowFails) {
  const char *p = "2147483647x";
  EXPECT_EQ(consume_count(&p), 2147483647);
  EXPECT_STREQ(p, "x");
  p = "2147483648x";
  EXPECT_EQ(consume_count(&p), -1);
  EXPECT_STREQ(p, "x");  // the digits are consumed all the same
  p = "_12_x";
  EXPECT_EQ(consume_count_with_underscores(&p), 12);
  EXPECT_STREQ(p, "x");
  p = "_12x";
  EXPECT_EQ(consume_count_with_underscores(&p), -1);
  p = "7x";
  EXPECT_EQ(consume_count_with_underscores(&p), 7);
}

TEST_F(StyleSaver, StyleTableAndCurrentStyle) {
  EXPECT_EQ(demangling_style_by_name("orvel-v3"), 0x4000);
  EXPECT_EQ(demangling_style_by_name("ORVEL"), 0);
  EXPECT_EQ(demangling_style_by_name("none"), -1);
  EXPECT_EQ(demangling_style_by_name("java"), 4);
  ASSERT_EQ(set_demangling_style(DEMANGLE_STYLE_ARM), DEMANGLE_STYLE_ARM);
  EXPECT_EQ(set_demangling_style(0x300), 0);
  EXPECT_EQ(current_demangling_style, DEMANGLE_STYLE_ARM);

  set_demangling_style(DEMANGLE_STYLE_NONE);
  EXPECT_EQ(shown(demangle_name("_Z1fv", DEMANGLE_PARAMS)), "_Z1fv");

  set_demangling_style(DEMANGLE_STYLE_AUTO);
  EXPECT_EQ(shown(demangle_name("_Z1fv", DEMANGLE_PARAMS)), "f()");
  EXPECT_EQ(shown(demangle_name("printf", DEMANGLE_PARAMS)), "<null>");
  // Parameters only: the short texts of the standard abbreviations.
  EXPECT_EQ(shown(demangle_name("_Z1fSs", DEMANGLE_PARAMS)), "f(std::string)");
  EXPECT_EQ(shown(demangle_name("_Z1fSo", DEMANGLE_PARAMS | DEMANGLE_VERBOSE)),
            "f(std::basic_ostream<char, std::char_traits<char> >)");

  // orvel-v3 never falls back on the old-style demangler.
  set_demangling_style(DEMANGLE_STYLE_ORVEL_V3);
  EXPECT_EQ(shown(demangle_name("foo__3Bar", DEMANGLE_PARAMS)), "<null>");
  // A style in the options wins for that call only.
  EXPECT_EQ(shown(demangle_name("foo__3Bar", DEMANGLE_PARAMS | DEMANGLE_STYLE_ORVEL)),
            "Bar::foo(void)");
  EXPECT_EQ(shown(demangle_name("__ct__3BarFi", DEMANGLE_PARAMS | DEMANGLE_STYLE_ARM)),
            "Bar::Bar(int)");
  EXPECT_EQ(current_demangling_style, DEMANGLE_STYLE_ORVEL_V3);
}

TEST(OldStyleMarkers, FirstMarkerCanChange) {
  const int O = DEMANGLE_PARAMS | DEMANGLE_STYLE_ORVEL;
  EXPECT_EQ(shown(demangle_name("_vt#3Bar", O)), "<null>");
  EXPECT_EQ(set_demangler_marker_char('#'), '#');
  EXPECT_EQ(shown(demangle_name("_vt#3Bar", O)), "Bar virtual table");
  EXPECT_EQ(shown(demangle_name("_vt.3Bar", O)), "Bar virtual table");  // the others stay
  EXPECT_EQ(shown(demangle_name("_GLOBAL_.D.x", O)), "global destructors keyed to x");
  set_demangler_marker_char('$');
  EXPECT_EQ(shown(demangle_name("_vt#3Bar", O)), "<null>");
}

TEST(OperatorNames, MangleAndDemangle) {
  EXPECT_STREQ(mangle_operator_name("+=", DEMANGLE_ANSI), "apl");
  EXPECT_STREQ(mangle_operator_name("+", 0), "plus");
  EXPECT_STREQ(mangle_operator_name("+", DEMANGLE_ANSI), "pl");
  EXPECT_EQ(mangle_operator_name("+=", 0), nullptr);
  EXPECT_EQ(mangle_operator_name("<=>", DEMANGLE_ANSI), nullptr);

  struct {
    const char *name;
    const char *want;
  } cases[] = {
      {"__pl", "operator+"},       {"__apl", "operator+="},   {"__nw", "operator new"},
      {"op$assign_plus", "operator+="}, {"op$mult", "operator*"},
      {"type$Pc", "operator char *"}, {"__opi", "operator int"},
      {"__xx", nullptr},           {"__pl1", nullptr},        {"plus", nullptr},
  };
  for (const auto &c : cases) {
    std::string out;
    bool ok = demangle_operator_name(c.name, out, DEMANGLE_ANSI);
    EXPECT_EQ(ok, c.want != nullptr) << c.name;
    if (c.want) {
      EXPECT_EQ(out, c.want) << c.name;
    }
  }
  // A conversion type of any length: the text grows to fit.
  std::string longname = "__op" + std::string(500, 'P') + "1200" + std::string(1200, 'a');
  std::string out;
  ASSERT_TRUE(demangle_operator_name(longname.c_str(), out, 0));
  EXPECT_EQ(out, "operator " + std::string(1200, 'a') + " " + std::string(500, '*'));
}

TEST(V3Trees, CtorDtorAndComponents) {
  int ctor = -1, dtor = -1;
  EXPECT_EQ(classify_v3_ctor_dtor("_ZN3fooC1Ev", &ctor, &dtor), 1);
  EXPECT_EQ(ctor, CTOR_COMPLETE);
  EXPECT_EQ(dtor, 0);
  EXPECT_EQ(classify_v3_ctor_dtor("_ZN3fooD0Ev", &ctor, &dtor), 1);
  EXPECT_EQ(ctor, 0);
  EXPECT_EQ(dtor, DTOR_DELETING);
  EXPECT_EQ(classify_v3_ctor_dtor("_Z1fv", &ctor, &dtor), 0);
  EXPECT_EQ(v3_ctor_kind("_ZN3fooC2Ev"), CTOR_BASE);
  EXPECT_EQ(v3_dtor_kind("_ZN3fooD2Ev"), DTOR_BASE);

  // The stabs reader walks trees like this one.
  void *storage = nullptr;
  demangle_component *root = demangle_v3_components("_ZNK3foo3barEPKc", DEMANGLE_PARAMS, &storage);
  ASSERT_NE(root, nullptr);
  ASSERT_NE(storage, nullptr);
  ASSERT_EQ(root->kind, dc_typed_name);
  const demangle_component *name = root->u.ops.left;
  ASSERT_EQ(name->kind, dc_const_this);
  ASSERT_EQ(name->u.ops.left->kind, dc_qual_name);
  const demangle_component *type = root->u.ops.right;
  ASSERT_EQ(type->kind, dc_function_type);
  EXPECT_EQ(type->u.ops.left, nullptr);
  const demangle_component *arg = type->u.ops.right;
  ASSERT_EQ(arg->kind, dc_arglist);
  EXPECT_EQ(arg->u.ops.right, nullptr);
  size_t out = 0;
  EXPECT_EQ(shown(print_demangle_tree(0, arg->u.ops.left, 10, &out)), "char const*");
  EXPECT_EQ(out, sizeof "char const*");
  std::free(storage);

  EXPECT_EQ(demangle_v3_components("_Z1fvE", DEMANGLE_PARAMS, &storage), nullptr);
  EXPECT_EQ(storage, nullptr);
  EXPECT_EQ(demangle_v3_components("_GLOBAL__I_main", 0, &storage), nullptr);
}

TEST(V3Trees, HandBuiltTreesWithMissingOperandsDoNotPrint) {
  demangle_component op{}, lit{}, cast{};
  ASSERT_EQ(fill_demangle_operator(&op, "+", 2), 1);
  size_t out = 99;
  ASSERT_EQ(fill_demangle_component(&lit, dc_binary, &op, nullptr), 1);
  EXPECT_EQ(print_demangle_tree(0, &lit, 8, &out), nullptr);
  EXPECT_EQ(out, 0u);
  ASSERT_EQ(fill_demangle_component(&lit, dc_literal, nullptr, nullptr), 1);
  EXPECT_EQ(print_demangle_tree(0, &lit, 8, &out), nullptr);
  ASSERT_EQ(fill_demangle_component(&cast, dc_cast, nullptr, nullptr), 1);
  EXPECT_EQ(print_demangle_tree(0, &cast, 8, &out), nullptr);
}

TEST(V3Trees, FillFunctions) {
  demangle_component c{}, name{}, other{};
  ASSERT_EQ(fill_demangle_name(&name, "foo", 3), 1);
  EXPECT_EQ(fill_demangle_name(&c, "foo", 0), 0);
  EXPECT_EQ(fill_demangle_component(&c, dc_vtable, &name, &other), 0);
  EXPECT_EQ(fill_demangle_component(&c, dc_vtable, &name, nullptr), 1);
  EXPECT_EQ(fill_demangle_component(&c, dc_qual_name, &name, &other), 1);
  EXPECT_EQ(fill_demangle_component(&c, dc_name, &name, nullptr), 0);
  EXPECT_EQ(fill_demangle_component(&c, 50, &name, nullptr), 0);
  EXPECT_EQ(fill_demangle_builtin_type(&c, "int"), 1);
  EXPECT_EQ(c.kind, dc_builtin_type);
  EXPECT_EQ(fill_demangle_builtin_type(&c, "integer"), 0);
  EXPECT_EQ(fill_demangle_builtin_type(&c, "in"), 0);
  EXPECT_EQ(fill_demangle_operator(&c, "+", 2), 1);
  EXPECT_EQ(fill_demangle_operator(&c, "+", 3), 0);
  EXPECT_EQ(fill_demangle_ctor(&c, CTOR_COMPLETE, nullptr), 0);
  EXPECT_EQ(fill_demangle_dtor(&c, DTOR_BASE, &name), 1);
  EXPECT_EQ(fill_demangle_extended_operator(&c, -1, &name), 0);
}

TEST(V3Names, ThunksJavaAndTemplateScopes) {
  const int P = DEMANGLE_PARAMS;
  struct {
    const char *mangled;
    int options;
    const char *want;
  } cases[] = {
      {"_ZThn8_N3foo3barEv", P, "non-virtual thunk to foo::bar()"},
      {"_ZTv0_n12_N3foo3barEv", P, "virtual thunk to foo::bar()"},
      {"_ZTch0_h4_N3foo3barEv", P, "covariant return thunk to foo::bar()"},
      {"_ZGR1x", P, "reference temporary for x"},
      {"_ZN3fooIiEC1Ev", P, "foo<int>::foo()"},
      {"_ZN1AIiE1fIcEEvT_", P, "void A<int>::f<char>(char)"},
      {"_Z1fIiEvPFT_vE", P, "void f<int>(int (*)())"},
      {"_Z1fILb0EEvv", P, "void f<false>()"},
      {"_ZNSt6vectorIiE9push_backERKi", P, "std::vector<int>::push_back(int const&)"},
      {"_ZZN1a1fEvE1x", P, "a::f()::x"},
      {"_Z1fPVKi", P, "f(int const volatile*)"},
      {"_Z1fIiEvv", 0, "f<int>"},
      // Template parameters need a template around them.
      {"_Z1fT_", P, "<null>"},
      {"_Z1fIiEvT0_", P, "<null>"},
      {"_Z1fS9999999999_", P, "<null>"},
      {"_Z3foo99999999999i", P, "<null>"},
  };
  for (const auto &c : cases)
    EXPECT_EQ(shown(demangle_v3(c.mangled, c.options)), c.want) << c.mangled;
  EXPECT_EQ(shown(demangle_java_v3("_ZN3Foo3barEP6JArrayIP6JArrayIiEE")), "Foo.bar(int[][])");
  EXPECT_EQ(shown(demangle_java_v3("_ZN3Foo7a__U2Z_Ev")), "Foo.a__U2Z_()");
}

TEST(AdaNames, Decoding) {
  struct {
    const char *mangled;
    const char *want;
  } cases[] = {
      {"_ada_pkg__proc", "pkg.proc"}, {"pkg__proc__2", "pkg.proc"},
      {"Pkg__Proc", "<Pkg__Proc>"},   {"foo", "<null>"},
      {"pkg__proc$3", "pkg.proc"},    {"pkg__proc___X1", "pkg.proc"},
      {"pkg___y", "<pkg___y>"},       {"<x>", "<x>"},
  };
  for (const auto &c : cases) EXPECT_EQ(shown(demangle_ada_name(c.mangled)), c.want) << c.mangled;
}

// Names built to make a careless demangler recurse without end, read past
// the name, or print (or work) for ever: each one ends quickly with a text
// or a refusal, under every style and option mix.  Quickly is judged by the
// work the demanglers count, not the clock: at most two components a byte of
// the name, and steps, printed nodes and bytes within a few times the
// output cap.
unsigned long long budget(const std::string &name) {
  return 2 * name.size() + 8 * DEMANGLE_MAX_OUTPUT;
}

TEST(Robustness, HostileNamesEndQuickly) {
  std::string doubling = "_Z1f3foo";
  for (int i = 0; i < 100; ++i) {
    std::string sub = i == 0 ? "S_" : "S" + std::to_string(i - 1) + "_";
    doubling += "F" + sub + sub + "E";
  }
  // Remembered type 0 is Bar, 1 is int, and each pointer to function
  // takes two of the type before it.
  std::string old_doubling = "foo__3Bari";
  for (int i = 2; i < 80; ++i) {
    std::string t = "T" + std::to_string(i - 1) + (i - 1 > 9 ? "_" : "");
    old_doubling += "PF" + t + t + "_v";
  }
  const std::string names[] = {
      "_Z1f" + std::string(100000, 'P') + "i",
      "_Z1f" + [] {
        std::string s;
        for (int i = 0; i < 50000; ++i) s += "1aI";
        return s + "i" + std::string(50000, 'E');
      }(),
      "foo__F" + [] {
        std::string s;
        for (int i = 0; i < 50000; ++i) s += "F";
        s += "i";
        for (int i = 0; i < 50000; ++i) s += "_v";
        return s;
      }(),
      "__op" + std::string(500, 'P') + "1200" + std::string(1200, 'a') + "__3Bar",
      "_ZN3foocv" + std::string(500, 'P') + "1200" + std::string(1200, 'a') + "Ev",
      "_Z1f" + std::string(1 << 20, 'i'),
      "_Z" + std::string(1 << 20, 'N'),
      std::string(1 << 20, '_') + "3Bar",
      "f__" + [] {
        std::string s;
        for (int i = 0; i < 20000; ++i) s += "x__";
        return s;
      }(),
      doubling,
      old_doubling,
      "foo__3Barn2147483647_i",
      "get__H999999999_Zi_X01_v",
      "foo__3Bart3Foo1Zi" + std::string(30000, 'B') + "0",
  };
  const int styles[] = {DEMANGLE_STYLE_AUTO, DEMANGLE_STYLE_ORVEL, DEMANGLE_STYLE_LUCID,
                        DEMANGLE_STYLE_ARM, DEMANGLE_STYLE_HP, DEMANGLE_STYLE_EDG,
                        DEMANGLE_STYLE_ORVEL_V3, DEMANGLE_STYLE_JAVA, DEMANGLE_STYLE_ADREL};
  const int mixes[] = {DEMANGLE_PARAMS | DEMANGLE_ANSI | DEMANGLE_TYPES,
                       DEMANGLE_TYPES | DEMANGLE_JAVA};
  for (size_t n = 0; n < sizeof names / sizeof names[0]; ++n) {
    for (int style : styles) {
      for (int mix : mixes) {
        unsigned long long before = demangle_work_done;
        text result(demangle_name(names[n].c_str(), style | mix));
        EXPECT_LE(demangle_work_done - before, budget(names[n]))
            << "name " << n << " style " << style << " options " << mix;
        // Ada decoding may give the name back in brackets.
        if (result)
          EXPECT_LE(std::string(result.get()).size(),
                    std::max(DEMANGLE_MAX_OUTPUT, names[n].size() + 2));
      }
    }
  }
  // The long conversion operator is a name like any other.
  EXPECT_EQ(shown(demangle_name(names[3].c_str(), DEMANGLE_STYLE_ORVEL)),
            "Bar::operator " + std::string(1200, 'a') + " " + std::string(500, '*'));
  EXPECT_EQ(shown(demangle_name(names[4].c_str(), DEMANGLE_STYLE_ORVEL_V3)),
            "foo::operator " + std::string(1200, 'a') + std::string(500, '*'));
  // The doubling names would print 2^100 and 2^80 types.
  EXPECT_EQ(shown(demangle_name(doubling.c_str(), DEMANGLE_STYLE_AUTO | DEMANGLE_PARAMS)),
            "<null>");
  EXPECT_EQ(shown(demangle_name(old_doubling.c_str(), DEMANGLE_STYLE_ORVEL | DEMANGLE_PARAMS)),
            "<null>");
}

}  // namespace
