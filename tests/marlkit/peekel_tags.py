"""peekel -e: the debugging model printed as an extended-format tags file."""
import os

from kite2e import Case, run_table

ENV = {"PATH": "{bin}:" + os.environ.get("PATH", "")}
HEADER = ("!_TAG_FILE_FORMAT\t2\t/extended format/\n"
          "!_TAG_FILE_SORTED\t0\t/0=unsorted, 1=sorted/\n"
          "!_TAG_PROGRAM_AUTHOR\tthe ORVEL kit developers\t//\n"
          "!_TAG_PROGRAM_NAME\tpeekel\t/From ORVEL marlkit/\n")
INT = '.stabs "int:t1=r1;-2147483648;2147483647;",128,0,0,0'


def src(*lines):
    return "".join(l + "\n" for l in lines)


def tags(name, source, out, stderr=None, status=0, unit="t.c"):
    def setup(tmp):
        with open(os.path.join(tmp, "t.s"), "w") as f:
            f.write(source)
    if stderr is None:
        stderr = "New compilation unit: %s\n" % unit
    return Case(name, ["sh", "-c", "kymat t.s -o t.o && peekel -e t.o"], env=ENV, setup=setup,
                stdout=out, stderr=stderr, status=status)


def lines(*rows):
    return "".join(r.replace("@", '\t0;"\tkind:') + "\n" for r in rows)


MAIN = src('.text', '.space 32', '.stabs "t.c",100,0,0,0', INT, '.stabs "count:G1",32,0,0,4',
           '.stabs "sv:S1",38,0,0,8', '.stabs "pt:T2=s8x:1,0,32;y:1,32,32;;",128,0,0,0',
           '.stabs "main:F1",36,0,0,16', '.stabs "argc:p1",160,0,0,8', '.stabn 68,0,3,0',
           '.stabs "",36,0,0,16')
MAIN_OUT = HEADER + lines(
    "int\tt.c@t\ttype:int32", "count\tt.c@v\ttype:int", "sv\tt.c@v\ttype:int\tfile:",
    "pt\tt.c@s", "x\tt.c@m\ttype:int\tstruct:pt\taccess:public",
    "y\tt.c@m\ttype:int\tstruct:pt\taccess:public") + \
    'main\tt.c\t3;"\tkind:f\ttype:int main(int argc)\n'

# After a class the indentation stays 2 higher: later struct names in
# member lines carry the blanks, and constants start with them; a demangled
# method and one at an address no section holds.
CPP = src('.stabs "t.c",100,0,0,0', INT, '.stabs "C:T2=s4a:1:_ZN1C1aE;;",128,0,0,0',
          '.stabs "pt:T3=s4x:1,0,32;;",128,0,0,0', '.stabs "k:c=i5",128,0,0,0',
          '.stabs "ev:G4=ea:0,b:1,;",32,0,0,0', '.stabs "_ZN3Foo3barEi:F1",36,0,0,4096',
          '.stabs "",36,0,0,4100')
CPP_OUT = HEADER + lines(
    "int\tt.c@t\ttype:int32", "a\tt.c@x\ttype:static int C::a\tclass:C\taccess:public",
    "C\tt.c@c\ttype:class", "pt\tt.c@s", "x\tt.c@m\ttype:int\tstruct:pt  \taccess:public",
    "  k\tt.c@v\ttype:const int\tvalue:5", "a\tt.c@g\tenum:unknown\tvalue:0",
    "b\tt.c@g\tenum:unknown\tvalue:1", "ev\tt.c@v\ttype:enum { a, b }") + \
    'bar\tt.c\t??;"\tkind:m\ttype:int Foo::bar(int)\tclass:Foo\n'

CLASSES = src(
    '.stabs "c.cc",100,0,0,0', INT, '.stabs "B:T2=s4b:1,0,32;s:1:_ZN1B1sE;;",128,0,0,0',
    '.stabs "D:T3=s8!1,020,2;d:1,32,32;;",128,0,0,0',
    '.stabs "Bar:T4=s4x:1,0,32;foo::5=##1;:i;2A.5:i;2B.;Bar::5:i;2A.;;",128,0,0,0',
    '.stabs "ip:t6=*1",128,0,0,0', '.stabs "e:T7=eA:3,;",128,0,0,0',
    '.stabs "r:r1",64,0,0,3', '.stabs "_ZN1B1tE:G1",32,0,0,0')
CLASSES_OUT = HEADER + lines(
    "int\tc.cc@t\ttype:int32", "b\tc.cc@m\ttype:int\tclass:B\taccess:public",
    "s\tc.cc@x\ttype:static int B::s\tclass:B\taccess:public", "B\tc.cc@c\ttype:class",
    "d\tc.cc@m\ttype:int\tclass:D\taccess:public", "D\tc.cc@c\ttype:class\tinherits:public B",
    "x\tc.cc@m\ttype:int\tclass:Bar\taccess:public",
    "foo\tc.cc@p\ttype:int Bar::foo (int)\tclass:Bar",
    "foo\tc.cc@p\ttype:int Bar::foo (int) const\tclass:Bar",
    "Bar\tc.cc@p\ttype:int Bar::Bar (int)\tclass:Bar", "Bar\tc.cc@c\ttype:class",
    "ip\tc.cc@t\ttype:int *|", "e\tc.cc@e\ttype:enum e { A = 3 }",
    "A\tc.cc@g\tenum:e\tvalue:3", "r\tc.cc@v\ttype:int\tregister:",
    "t\tc.cc@v\ttype:int\tclass:B")

# Every class adds 2 blanks, which never go away: structs and constants
# before the first class carry none, after two classes 4.
INDENT = src('.stabs "c.cc",100,0,0,0', INT, '.stabs "A:T2=s4a:1,0,32;;",128,0,0,0',
             '.stabs "k0:c=i1",128,0,0,0', '.stabs "C:T3=s4!1,020,2;;",128,0,0,0',
             '.stabs "Z:T4=s4z:1,0,32;;",128,0,0,0', '.stabs "KK:c=i3",128,0,0,0',
             '.stabs "E:T5=s4!1,020,4;;",128,0,0,0', '.stabs "Y:T6=s4y:1,0,32;;",128,0,0,0',
             '.stabs "fc:c=r2.5",128,0,0,0', '.stabs "col:T7=eX:1,;",128,0,0,0',
             '.stabs "ke:c=e7,1",128,0,0,0')
INDENT_OUT = HEADER + lines(
    "int\tc.cc@t\ttype:int32", "A\tc.cc@s", "a\tc.cc@m\ttype:int\tstruct:A\taccess:public",
    "k0\tc.cc@v\ttype:const int\tvalue:1", "C\tc.cc@c\ttype:class\tinherits:public struct A",
    "Z\tc.cc@s", "z\tc.cc@m\ttype:int\tstruct:Z  \taccess:public",
    "  KK\tc.cc@v\ttype:const int\tvalue:3", "E\tc.cc@c\ttype:class\tinherits:public struct Z",
    "Y\tc.cc@s", "y\tc.cc@m\ttype:int\tstruct:Y    \taccess:public",
    "    fc\tc.cc@v\ttype:const double\tvalue:2.5", "col\tc.cc@e\ttype:enum col { X = 1 }",
    "X\tc.cc@g\tenum:col\tvalue:1", "    ke\tc.cc@v\ttype:const enum col\tvalue:1")

# The qualifiers of stub arguments, as the stabs reader decodes them.
QUALIFIED = src('.stabs "c.cc",100,0,0,0', INT,
                '.stabs "Bar:T2=s4foo::3=##1;:CVd;2A.3:VCd;2A.;;",128,0,0,0')
QUALIFIED_OUT = HEADER + lines(
    "int\tc.cc@t\ttype:int32", "foo\tc.cc@p\ttype:int Bar::foo (double volatile const )\tclass:Bar",
    "foo\tc.cc@p\ttype:int Bar::foo (double const volatile )\tclass:Bar", "Bar\tc.cc@c\ttype:class")

STATIC_FN = src('.text', '.space 16', '.stabs "t.c",100,0,0,0', INT, '.stabs "f:f1",36,0,0,4',
                '.stabs "p:P1",64,0,0,5', '.stabs "q:p1",160,0,0,8', '.stabn 68,0,7,0',
                '.stabs "",36,0,0,8')

# Declarations keep the declarator mark of their type texts.
MARKS = src('.stabs "t.c",100,0,0,0', INT, '.stabs "p:G2=*1",32,0,0,0',
            '.stabs "a:G3=ar1;0;9;1",32,0,0,0', '.stabs "pi:t4=*1",128,0,0,0',
            '.stabs "s:T5=s4m:2,0,32;;",128,0,0,0', '.stabs "kp:c=e2,3",128,0,0,0')
MARKS_OUT = HEADER + lines(
    "int\tt.c@t\ttype:int32", "p\tt.c@v\ttype:int *|", "a\tt.c@v\ttype:int |[10]",
    "pi\tt.c@t\ttype:int *|", "s\tt.c@s", "m\tt.c@m\ttype:int *|\tstruct:s\taccess:public",
    "kp\tt.c@v\ttype:const int *|\tvalue:3")

cases = [
    tags("variables, a struct and a function with the line of its start", MAIN, MAIN_OUT),
    tags("classes, constants, enumerators and a demangled method", CPP, CPP_OUT),
    tags("base classes, method variants, pointer typedefs, registers, demangled variables",
         CLASSES, CLASSES_OUT, unit="c.cc"),
    tags("after each class the indentation stays 2 higher", INDENT, INDENT_OUT, unit="c.cc"),
    tags("qualified arguments of stub methods", QUALIFIED, QUALIFIED_OUT, unit="c.cc"),
    tags("variables, typedefs, members and typed constants keep the declarator mark", MARKS,
         MARKS_OUT),
    tags("a static function with register and stack parameters", STATIC_FN,
         HEADER + lines("int\tt.c@t\ttype:int32")
         + 'f\tt.c\t7;"\tkind:f\ttype:int f(register int p, int q)\tfile:\n'),
    tags("a print failure gives status 1", src('.stabs "t.c",100,0,0,0',
                                                 '.stabs "a:G4=5",32,0,0,0',
                                                 '.stabs "b:G5=4",32,0,0,0'),
         HEADER, status=1,
         stderr="New compilation unit: t.c\n"
         "debug_write_type: circular debug information for <unnamed>\n"
         "peekel: t.o: printing debugging information failed\n"),
]

if __name__ == "__main__":
    run_table(cases)
