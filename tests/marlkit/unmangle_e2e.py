"""unmangle: names on the command line under each style and option, the
filter over standard input, and the command line itself."""
import os

from kite2e import Case, run_table

ENV = {"PATH": "{bin}:" + os.environ.get("PATH", "")}
SAME = object()  # the name comes back unchanged

# (options, name, expected line); default options print parameters, ANSI
# qualifiers and the long abbreviations, and accept bare types.
NAMES = [
    # V3 functions and scopes
    ([], "_Z1fv", "f()"),
    (["-p"], "_Z1fv", "f"),
    ([], "_Z3fooi", "foo(int)"),
    ([], "_ZN3foo3barEv", "foo::bar()"),
    ([], "_ZNK3foo3barEv", "foo::bar() const"),
    (["-p"], "_ZNK3foo3barEv", "foo::bar"),
    ([], "_ZN1a1b1cES0_", "a::b::c(a::b)"),
    ([], "_Z1f3fooS_", "f(foo, foo)"),
    (["-s", "orvel-v3"], "_Z1f3fooS0_", SAME),
    ([], "_ZN12_GLOBAL__N_11fEv", "(anonymous namespace)::f()"),
    ([], "_ZZ1fvE1x", "f()::x"),
    ([], "_ZZ1fvEs", "f()::string literal"),
    ([], "_ZSt4cout", "std::cout"),
    ([], "_Z1fSaIcE", "f(std::allocator<char>)"),
    ([], "_Z1fSs", "f(std::basic_string<char, std::char_traits<char>, std::allocator<char> >)"),
    ([], "_Z1fz", "f(...)"),
    ([], "_Z1fjmyt", "f(unsigned int, unsigned long, unsigned long long, unsigned short)"),
    # V3 declarators and operators
    ([], "_Z1fPKc", "f(char const*)"),
    ([], "_Z1fRKi", "f(int const&)"),
    ([], "_Z1fPFivE", "f(int (*)())"),
    ([], "_Z1fPFvicE", "f(void (*)(int, char))"),
    ([], "_Z1fPA3_i", "f(int (*) [3])"),
    ([], "_Z1fRA3_i", "f(int (&) [3])"),
    ([], "_Z1fA2_A3_i", "f(int [2][3])"),
    ([], "_Z1fM3fooi", "f(int foo::*)"),
    ([], "_Z1fM3fooFivE", "f(int (foo::*)())"),
    ([], "_Z1fM3fooKFivE", "f(int (foo::*)() const)"),
    ([], "_ZplRK3fooS1_", "operator+(foo const&, foo const&)"),
    ([], "_ZN3fooaSERKS_", "foo::operator=(foo const&)"),
    ([], "_ZN3foonwEj", "foo::operator new(unsigned int)"),
    ([], "_ZN3foocviEv", "foo::operator int()"),
    ([], "_ZN3fooixEi", "foo::operator[](int)"),
    ([], "_ZN3fooC1Ev", "foo::foo()"),
    ([], "_ZN3fooD0Ev", "foo::~foo()"),
    ([], "_ZNSsC1Ev", "std::basic_string<char, std::char_traits<char>, std::allocator<char> >"
                      "::basic_string()"),
    # V3 templates, literals and special names
    ([], "_ZN3fooIiE3barEv", "foo<int>::bar()"),
    ([], "_Z1f3fooI3barIiEE", "f(foo<bar<int> >)"),
    ([], "_Z1fIiEvT_", "void f<int>(int)"),
    (["-p"], "_Z1fIiEvT_", "f<int>"),
    (["-s", "orvel-v3"], "_Z1fT_", SAME),
    ([], "_Z1fILi5EEvv", "void f<5>()"),
    ([], "_Z1fILin5EEvv", "void f<-5>()"),
    ([], "_Z1fILl5EEvv", "void f<5l>()"),
    ([], "_Z1fILb1EEvv", "void f<true>()"),
    ([], "_Z1fILx5EEvv", "void f<(long long)5>()"),
    ([], "_Z1fIXplLi1ELi2EEEvv", "void f<(1) + (2)>()"),
    ([], "_Z1fIXgtLi1ELi2EEEvv", "void f<((1) > (2))>()"),
    ([], "_Z1fIXquLb1ELi1ELi2EEEvv", "void f<(true) ? (1) : (2)>()"),
    ([], "_ZTV3foo", "vtable for foo"),
    ([], "_ZTT3foo", "VTT for foo"),
    ([], "_ZTI3foo", "typeinfo for foo"),
    ([], "_ZTS3foo", "typeinfo name for foo"),
    ([], "_ZTC3foo0_3bar", "construction vtable for bar-in-foo"),
    ([], "_ZGV1x", "guard variable for x"),
    ([], "_GLOBAL__I_main", "global constructors keyed to main"),
    ([], "_GLOBAL__D_x", "global destructors keyed to x"),
    ([], "i", "int"),
    ([], "PKc", "char const*"),
    ([], "_Z1fvE", SAME),
    (["-p"], "_Z1fvE", "f"),
    # A bare type must be the whole name, whatever the options.
    (["-p"], "main", SAME),
    (["-p"], "i", "int"),
    (["-p"], "foo__3Bar", "Bar::foo"),
    # Java
    (["-s", "java"], "_ZN4java4lang6String6lengthEv", "java.lang.String.length()"),
    (["-s", "java"], "_ZN3Foo3barEP6JArrayIiE", "Foo.bar(int[])"),
    (["-s", "java"], "_ZN3Foo3barExb", "Foo.bar(long, boolean)"),
    (["-s", "java"], "_ZN9Foo__U41_3barEv", "FooA.bar()"),
    # Old style, default style
    ([], "foo__3Bar", "Bar::foo(void)"),
    (["-s", "orvel", "-p"], "foo__3Bar", "Bar::foo"),
    ([], "_$_3Bar", "Bar::~Bar(void)"),
    ([], "_vt$3Bar", "Bar virtual table"),
    ([], "__thunk_8_foo__3Bar", "virtual function thunk (delta:-8) for Bar::foo(void)"),
    ([], "__pl__3BarRC3Bar", "Bar::operator+(Bar const &)"),
    ([], "__nw__3BarUi", "Bar::operator new(unsigned int)"),
    ([], "_GLOBAL_$I$foo", "global constructors keyed to foo"),
    ([], "foo__3BariT1", "Bar::foo(int, int)"),
    ([], "foo__3BariN21", "Bar::foo(int, int, int)"),
    ([], "foo__C3Bar", "Bar::foo(void) const"),
    # Each qualifier goes in front of those already read: the first written
    # is printed last.
    ([], "foo__3BarCVd", "Bar::foo(double volatile const)"),
    ([], "foo__3BarVCd", "Bar::foo(double const volatile)"),
    ([], "foo__Q23Baz3Bar", "Baz::Bar::foo(void)"),
    ([], "foo__t3Bar1Zi", "Bar<int>::foo(void)"),
    ([], "foo__FPFi_v", "foo(void (*)(int))"),
    ([], "foo__FPA3_i", "foo(int (*)[3])"),
    ([], "foo__FPCc", "foo(char const *)"),
    ([], "foo__FPM3BarFi_v", "foo(void (Bar::*)(int))"),
    ([], "foo__3Barie", "Bar::foo(int,...)"),
    ([], "__Q23Baz3Bar", "Baz::Bar::Bar(void)"),
    ([], "_3Bar$count", "Bar::count"),
    ([], "_15_GLOBAL_$N$abcd$x", "{anonymous}::x"),
    (["-s", "orvel"], "_15_GLOBAL_$N$abcd$x", "{anonymous}::x"),
    ([], "_15_GLOBAL_.N.abcd.x", "{anonymous}::x"),
    ([], "_15_GLOBAL_$N$abcdx", SAME),
    ([], "__tf3Bar", "Bar type_info function"),
    ([], "get__H1Zi_X01_v", "void get<int>(int)"),
    ([], "foo__3BarT9", SAME),
    ([], "main", SAME),
    (["-s", "orvel-v3"], "foo__3Bar", SAME),
    # Other schemes
    (["-s", "arm"], "__vtbl__1A__1B", "B::A virtual table"),
    (["-s", "arm"], "__ct__3BarFi", "Bar::Bar(int)"),
    (["-s", "arm"], "__dt__3BarFv", "Bar::~Bar(void)"),
    (["-s", "arm"], "foo__3BarFiT1", "Bar::foo(int, int)"),
    (["-s", "arm"], "foo__3BarFiT0", SAME),
    (["-s", "arm"], "foo__12Bar__pt__1_iFv", "Bar<int>::foo(void)"),
    (["-s", "lucid"], "foo__3BarFiT1", "Bar::foo(int, int)"),
    (["-s", "edg"], "foo__3BarFi", "Bar::foo(int)"),
    (["-s", "hp"], "foo__3BarFi_2", "Bar::foo(int)"),
    (["-s", "hp"], "foo__3BarXTi_Fv", "Bar<int>::foo(void)"),
    (["-s", "adrel"], "_ada_pkg__proc", "pkg.proc"),
    (["-s", "adrel"], "pkg__proc__2", "pkg.proc"),
    (["-s", "adrel"], "Pkg__Proc", "<Pkg__Proc>"),
    (["-s", "adrel"], "foo", SAME),
    (["-s", "none"], "_Z3fooi", SAME),
]

USAGE = ("Usage: unmangle [-_] [-n] [--strip-underscores] [--no-strip-underscores]\n"
         "       [-p] [--no-params]\n"
         "       [-s {none,auto,orvel,lucid,arm,hp,edg,orvel-v3,java,adrel}]\n"
         "       [--format {none,auto,orvel,lucid,arm,hp,edg,orvel-v3,java,adrel}]\n"
         "       [--help] [--version] [arg...]\n")


def name_cases():
    cases = []
    for opts, name, want in NAMES:
        line = name if want is SAME else want
        cases.append(Case("%s %s" % (" ".join(opts) or "default", name),
                          ["unmangle"] + opts + [name], env=ENV, stdout=line + "\n"))
    return cases


def stderr_holds(text):
    def check(tmp):
        got = open(os.path.join(tmp, "stderr.txt")).read()
        return None if text in got else "stderr lacks %r:\n%s" % (text, got)
    return check


def with_stderr_file(name, argv, stdout, status, holds, stdin=None):
    return Case(name, ["sh", "-c", '"$@" 2>stderr.txt', "sh"] + argv, env=ENV, stdout=stdout,
                status=status, stdin=stdin, check=stderr_holds(holds))


# A V3 name whose substitutions double the printed text at every step.
DOUBLING = "_Z1f3foo" + "".join(
    "F%s%sE" % ((s,) * 2) for s in ["S_"] + ["S%d_" % i for i in range(99)])
LETTERS = "x" * 40000

cases = name_cases() + [
    Case("several names, one per line", ["unmangle", "_Z1fv", "main", "foo__3Bar"], env=ENV,
         stdout="f()\nmain\nBar::foo(void)\n"),
    Case("--help on standard output", ["unmangle", "--help"], env=ENV, stdout=USAGE),
    with_stderr_file("-h is no option: usage on standard error", ["unmangle", "-h"], "", 1,
                     USAGE),
    Case("unknown style", ["unmangle", "-s", "bogus", "x"], env=ENV,
         stderr="unmangle: unknown demangling style `bogus'\n", status=1),
    Case("--format takes a style", ["unmangle", "--format", "java", "_ZN3Foo3barExb"],
         env=ENV, stdout="Foo.bar(long, boolean)\n"),
    Case("version banner", ["sh", "-c", "unmangle --version | head -1"], env=ENV,
         stdout="ORVEL unmangle 2.15\n"),
    Case("-_ has no effect on arguments", ["unmangle", "-_", "__Z3fooi"], env=ENV,
         stdout="__Z3fooi\n"),
    # The filter
    Case("filter: a call line", ["unmangle"], env=ENV, stdin="call _Z3fooi\n",
         stdout="call foo(int)\n"),
    Case("filter: a leading dot is kept", ["unmangle"], env=ENV, stdin="._Z3fooi",
         stdout=".foo(int)"),
    Case("filter: -_ strips '$' and '_'", ["unmangle", "-_"], env=ENV, stdin="$__Z3fooi",
         stdout="foo(int)"),
    Case("filter: no underscore strip without -_", ["unmangle"], env=ENV,
         stdin="__Z3fooi _Z3fooi", stdout="__Z3fooi foo(int)"),
    Case("filter: no bare types", ["unmangle"], env=ENV, stdin="i\n", stdout="i\n"),
    Case("filter: words and punctuation", ["unmangle", "-p"], env=ENV,
         stdin="(foo__3Bar+_ZN3foo3barEv, main)\n", stdout="(Bar::foo+foo::bar, main)\n"),
    Case("filter: hp words hold brackets", ["unmangle", "-s", "hp"], env=ENV,
         stdin="foo__3BarFi<x> y\n", stdout="foo__3BarFi<x> y\n"),
    with_stderr_file("filter: style none has no alphabet", ["unmangle", "-s", "none"], "", 1,
                     "Internal error: no symbol alphabet for current style", stdin="x\n"),
    Case("filter: -s none still takes arguments", ["unmangle", "-s", "none", "_Z1fv"], env=ENV,
         stdout="_Z1fv\n"),
    Case("filter: a 40,000-letter line comes back unchanged", ["unmangle"], env=ENV,
         stdin=LETTERS + "\n", stdout=LETTERS + "\n"),
    Case("filter: a name after a cut word", ["unmangle"], env=ENV,
         stdin="y" * 32767 + " _Z1fv\n", stdout="y" * 32767 + " f()\n"),
    # Hostile names end at once, refused.
    Case("100,000 pointers", ["unmangle", "_Z1f" + "P" * 100000 + "i"], env=ENV,
         stdout="_Z1f" + "P" * 100000 + "i\n", timeout=10),
    Case("doubling substitutions", ["unmangle", DOUBLING], env=ENV, stdout=DOUBLING + "\n",
         timeout=10),
    Case("a long conversion operator",
         ["unmangle", "-p", "__op" + "P" * 500 + "1200" + "a" * 1200 + "__3Bar"], env=ENV,
         stdout="Bar::operator " + "a" * 1200 + " " + "*" * 500 + "\n", timeout=10),
]

if __name__ == "__main__":
    run_table(cases)
