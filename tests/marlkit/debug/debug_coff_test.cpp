// The COFF symbol-table reader, over files of the test COFF target: each
// row's symbols are read through read_debugging_info and the model printed.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "debug_coff_target.h"
#include "marlkit/debug/debug.h"
#include "marlkit/debug/coff.h"
#include "marlkit/tool.h"
#include "xof/symbol.h"

namespace {

using testing::internal::CaptureStderr;
using testing::internal::GetCapturedStderr;

// Storage classes and type words.
enum : uint8_t {
  // These go into the one-byte sclass unchanged. FILE_ has to stay 103, the number coff_test_file
  // tests for before it links a file symbol's value to an entry.
  AUTO = 1, EXT = 2, STAT = 3, REG = 4, MOS = 8, ARG = 9, STRTAG = 10, MOU = 11, UNTAG = 12,
  TPDEF = 13, ENTAG = 15, MOE = 16, REGPARM = 17, FIELD = 18, BLOCK = 100, FCN = 101, EOS = 102,
  FILE_ = 103, WEAKEXT = 127, EFCN = 255
};
// Basic types fit in the low four bits of a type word; the bits above them hold derivations, two
// bits each.
enum : uint16_t {
  T_CHAR = 2, T_INT = 4, T_LONG = 5, T_FLOAT = 6, T_DOUBLE = 7, T_STRUCT = 8, T_UNION = 9,
  T_ENUM = 10, T_UCHAR = 12, T_USHORT = 13, T_UINT = 14, T_ULONG = 15
};
// Each helper shifts the derivations already there up by two bits and puts its own code in bits 4
// and 5, so the outermost derivation is the lowest. For ptr(fcn(T_DOUBLE)), fcn gives 0x27 and ptr
// then gives 0x97: a pointer (1) to a function (2) returning double (7).
constexpr uint16_t ptr(uint16_t t) { return uint16_t(((t & ~0xf) << 2) | 0x10 | (t & 0xf)); }
constexpr uint16_t fcn(uint16_t t) { return uint16_t(((t & ~0xf) << 2) | 0x20 | (t & 0xf)); }
constexpr uint16_t ary(uint16_t t) { return uint16_t(((t & ~0xf) << 2) | 0x30 | (t & 0xf)); }

// With in_text the value is an offset into .text, which these tests leave at its default address
// 0x1000: a value of 0x10 is printed as 0x1010. Otherwise the symbol is absolute.
coff_test_symbol sym(const char *name, uint8_t sclass, uint16_t type, uint32_t value,
                     std::vector<coff_test_aux> aux = {}, bool in_text = false) {
  coff_test_symbol s;
  s.name = name;
  s.sclass = sclass;
  s.type = type;
  s.value = value;
  s.aux = std::move(aux);
  s.in_text = in_text;
  return s;
}
// The index counts table entries, auxiliary ones included, not positions in the row's list. In the
// first row the file symbol takes 0 and 1, so s is tag 2 although it is the second symbol.
coff_test_aux tag(uint32_t tagndx) {
  coff_test_aux a;
  a.tagndx = tagndx;
  return a;
}
// size is the whole type's size in bytes. endndx is an entry number as well: in the first row s
// ends at 10, which is x, the symbol after .eos and its auxiliary record.
coff_test_aux tag_def(uint16_t size, uint32_t endndx) {
  coff_test_aux a;
  a.size = size;
  a.endndx = endndx;
  return a;
}
// The same size slot as in tag_def, but counted in bits. The field's value is its bit position
// too, so value 35 with size 3 prints as bitsize 3, bitpos 35.
coff_test_aux field_size(uint16_t bits) {
  coff_test_aux a;
  a.size = bits;
  return a;
}
// Dimensions go outermost first: 3 and 4 are expected as m[3][4]. A first dimension of 0 is
// expected as an array without a bound, v[].
coff_test_aux dims(uint16_t d0, uint16_t d1 = 0) {
  coff_test_aux a;
  a.dimen[0] = d0;
  a.dimen[1] = d1;
  return a;
}
coff_test_aux fsize(uint32_t n) {
  coff_test_aux a;
  a.fsize = n;
  return a;
}
// For a .bf symbol this is the source line that the function's line table counts from, starting at
// 1.
coff_test_aux lnno(uint16_t n) {
  coff_test_aux a;
  a.lnno = n;
  return a;
}

// A file symbol (with its one auxiliary entry) whose value names the
// symbol after the last of its chain.
coff_test_symbol file_sym(const char *name, uint32_t next) {
  return sym(name, FILE_, 0, next, {coff_test_aux{}});
}

// The stream is closed before buf and len are read, because open_memstream brings them up to date
// only on a flush or close. The buffer then belongs to the caller, hence the free.
std::string print(debug_handle *h) {
  char *buf = nullptr;
  size_t len = 0;
  std::FILE *f = open_memstream(&buf, &len);
  print_debugging_info(f, h, nullptr, nullptr, nullptr, false);
  std::fclose(f);
  std::string out(buf, len);
  std::free(buf);
  return out;
}

// Plain strings, so a result outlives the file and the debug handle it was read from. out stays
// empty when the read fails.
struct read_result {
  bool ok;
  std::string out, err;
};

// Braced initializers run left to right, so the model is printed before the captured stderr is
// fetched, and err holds messages from both reading and printing. The handle is freed while the
// test file still exists.
read_result read(const std::vector<coff_test_symbol> &symbols) {
  program_name = "peekel";
  coff_test_file f(symbols);
  CaptureStderr();
  debug_handle *h = read_debugging_info(f.file(), f.symbols(), f.count());
  read_result r{h != nullptr, h ? print(h) : "", GetCapturedStderr()};
  if (h) debug_free(h);
  return r;
}

struct row {
  const char *what;
  std::vector<coff_test_symbol> symbols;
  const char *out;  // the printed model, or the message of a failed read
  bool ok = true;
};

// Entry numbers in a row are counted by hand, so adding a symbol or an auxiliary record shifts
// each later index that tag, tag_def and file_sym refer to. The number in an expected message is
// an entry number too: .ef right after a file symbol is reported as 2.
TEST(DebugCoff, Rows) {
  const row rows[] = {
      {"class-8 members at 8 bits a byte; a class-18 field at its bit with its size",
       {file_sym("t.c", 20),
        sym("s", STRTAG, T_STRUCT, 0, {tag_def(8, 10)}),
        sym("a", MOS, T_INT, 0),
        sym("b", MOS, T_INT, 4),
        sym("c", FIELD, T_UINT, 35, {field_size(3)}),
        sym(".eos", EOS, 0, 8, {tag_def(8, 0)}),
        sym("x", EXT, T_STRUCT, 0x10, {tag(2)}, true)},
       "t.c:\n"
       "typedef int32 int;\n"
       "typedef uint32 unsigned int;\n"
       "struct s { /* size 8 id 1 */\n"
       "  int a; /* bitpos 0 */\n"
       "  int b; /* bitpos 32 */\n"
       "  unsigned int c; /* bitsize 3, bitpos 35 */\n"
       "};\n"
       "struct s /* id 1 */ x /* 0x1010 */;\n"},
      {"derived types: dimensions 3 and 4, pointers, functions; typedefs",
       {file_sym("t.c", 20),
        sym("m", EXT, ary(ary(T_INT)), 0x20, {dims(3, 4)}, true),
        sym("v", STAT, ary(T_CHAR), 0x40, {dims(0)}, true),
        sym("fp", STAT, ptr(fcn(T_DOUBLE)), 0x44, {}, true),
        sym("pa", EXT, ptr(ary(T_FLOAT)), 0x48, {dims(2)}, true),
        sym("u8", TPDEF, T_UCHAR, 0),
        sym("w", WEAKEXT, T_USHORT, 0x4c, {}, true)},
       "t.c:\n"
       "typedef int32 int;\n"
       "int m[3][4] /* 0x1020 */;\n"
       "typedef int8 char;\n"
       "static char v[] /* 0x1040 */;\n"
       "typedef double double;\n"
       "static double (*fp) (/* unknown */) /* 0x1044 */;\n"
       "typedef float float;\n"
       "float (*pa)[2] /* 0x1048 */;\n"
       "typedef uint8 unsigned char;\n"
       "typedef unsigned char u8;\n"
       "typedef uint16 unsigned short;\n"
       "unsigned short w /* 0x104c */;\n"},
      {"a tag index of a later struct resolves; unions and enums",
       {file_sym("t.c", 40),
        sym("p", EXT, ptr(T_STRUCT), 0x10, {tag(6)}, true),
        sym("q", EXT, T_UNION, 0x14, {tag(12)}, true),
        sym("s", STRTAG, T_STRUCT, 0, {tag_def(4, 12)}),
        sym("next", MOS, ptr(T_STRUCT), 0, {tag(6)}),
        sym(".eos", EOS, 0, 4, {tag_def(4, 0)}),
        sym("u", UNTAG, T_UNION, 0, {tag_def(4, 18)}),
        sym("i", MOU, T_INT, 0),
        sym("f", MOU, T_FLOAT, 0),
        sym(".eos", EOS, 0, 4, {tag_def(4, 0)}),
        sym("e", ENTAG, T_ENUM, 0, {tag_def(4, 24)}),
        sym("A", MOE, T_INT, 0),
        sym("B", MOE, T_INT, 0xffffffff),
        sym(".eos", EOS, 0, 4, {tag_def(4, 0)}),
        sym("ev", EXT, T_ENUM, 0x18, {tag(18)}, true)},
       "t.c:\n"
       "struct s /* id 1 */ *p /* 0x1010 */;\n"
       "union u /* id 2 */ q /* 0x1014 */;\n"
       "struct s { /* size 4 id 1 */\n"
       "  struct s /* id 1 */ *next; /* bitpos 0 */\n"
       "};\n"
       "typedef int32 int;\n"
       "typedef float float;\n"
       "union u { /* size 4 id 2 */\n"
       "  int i; /* bitpos 0 */\n"
       "  float f; /* bitpos 0 */\n"
       "};\n"
       "enum e { A, B = -1 };\n"
       "enum e ev /* 0x1018 */;\n"},
      {"tag indexes past the table refer to slots that stay empty; a negative one to none",
       {file_sym("t.c", 9),
        sym("x", EXT, T_STRUCT, 0x10, {tag(0x7fffffff)}, true),
        sym("y", EXT, ptr(T_STRUCT), 0x14, {tag(0x7ffffffe)}, true),
        sym("z", EXT, T_INT, 0x18, {tag(0x80000000)}, true)},
       "t.c:\n"
       "<undefined> x /* 0x1010 */;\n"
       "<undefined> *y /* 0x1014 */;\n"
       "typedef int32 int;\n"
       "int z /* 0x1018 */;\n"},
      {"a function with its lines, arguments and a block; globals after the last file",
       {file_sym("t.c", 20),
        sym(".text", STAT, 0, 0, {coff_test_aux{}}, true),
        [] {
          // The size 0x30 puts the function's end at 0x1040 + 0x30 = 0x1070, the address expected
          // at its closing brace.
          coff_test_symbol f = sym("main", EXT, fcn(T_INT), 0x40, {fsize(0x30)}, true);
          // Line numbers are relative to the 10 given by .bf, with 1 meaning that line itself: 2
          // becomes 10 + 2 - 1 = 11, and 3 becomes 12. The second address, 0x104c, lies between
          // .bb at 0x1048 and .eb at 0x1050, so that line is printed inside the block.
          f.lines = {{2, 0x44}, {3, 0x4c}};
          return f;
        }(),
        sym(".bf", FCN, 0, 0x40, {lnno(10)}, true),
        sym("argc", ARG, T_INT, 8),
        sym("argv", REGPARM, ptr(ptr(T_CHAR)), 5),
        sym(".bb", BLOCK, 0, 0x48, {coff_test_aux{}}, true),
        sym("i", AUTO, T_INT, 0xfffffffc),
        sym("k", STAT, T_LONG, 0x200, {}, true),
        sym("r", REG, T_ULONG, 7),
        sym(".eb", BLOCK, 0, 0x50, {coff_test_aux{}}, true),
        sym(".ef", FCN, 0, 0x60, {coff_test_aux{}}, true),
        sym("", EFCN, 0, 0),
        sym("g", EXT, T_INT, 0x100, {}, true),
        sym("h", STAT, T_INT, 0x104, {}, true)},
       "t.c:\n"
       "typedef int32 int;\n"
       "int main (int argc /* 0x8 */, register int8 **argv /* 0x5 */)\n"
       "{ /* 0x1040 */\n"
       "  /* file t.c line 11 addr 0x1044 */\n"
       "  { /* 0x1048 */\n"
       "    int i /* 0xfffffffc */;\n"
       "    static int32 k /* 0x1200 */;\n"
       "    register uint32 r /* 0x7 */;\n"
       "    /* file t.c line 12 addr 0x104c */\n"
       "  } /* 0x1050 */\n"
       "} /* 0x1070 */\n"
       "typedef int8 char;\n"
       "typedef int32 long;\n"
       "typedef uint32 unsigned long;\n"
       "*globals*:\n"
       "int g /* 0x1100 */;\n"
       "static int h /* 0x1104 */;\n"},
      {"one tag in two units over enums of unknown body compares the same",
       {file_sym("t.c", 9),
        sym("s", STRTAG, T_STRUCT, 0, {tag_def(4, 6)}),
        sym("m", MOS, T_ENUM, 0),
        sym(".eos", EOS, 0, 4, {tag_def(4, 0)}),
        sym("x", EXT, T_STRUCT, 0x10, {tag(2)}, true),
        file_sym("u.c", 99),
        sym("s", STRTAG, T_STRUCT, 0, {tag_def(4, 15)}),
        sym("m", MOS, T_ENUM, 0),
        sym(".eos", EOS, 0, 4, {tag_def(4, 0)}),
        sym("y", EXT, T_STRUCT, 0x14, {tag(11)}, true)},
       "t.c:\n"
       "struct s { /* size 4 id 1 */\n"
       "  enum { /* undefined */ } m; /* bitpos 0 */\n"
       "};\n"
       "struct s /* id 1 */ x /* 0x1010 */;\n"
       "u.c:\n"
       "struct s { /* size 4 id 1 */\n"
       "  enum { /* undefined */ } m; /* bitpos 0 */\n"
       "};\n"
       "struct s /* id 1 */ y /* 0x1014 */;\n"},
      {"an .ef before any function", {file_sym("t.c", 9), sym(".ef", FCN, 0, 0, {}, true)},
       "peekel: 2: unexpected .ef\n\n", false},
      {"a .bf without a function symbol before it",
       {file_sym("t.c", 9), sym("g", EXT, T_INT, 0), sym(".bf", FCN, 0, 0, {lnno(1)})},
       "peekel: 3: .bf without preceding function\n", false},
      {"a derived code 0 below a pointer",
       {file_sym("t.c", 9), sym("g", EXT, 0x44, 0)},
       "peekel: parse_coff_type: Bad type code 0x44\n", false},
      {"untagged structures nested past any real table",
       [] {
         // The end index lies far past the table, so no structure closes and each m becomes a
         // member of the one before it.
         std::vector<coff_test_symbol> v{file_sym("t.c", 0x7fffffff)};
         // Every symbol takes two entries, so number i starts at 2 + 2 * i. The 130 in the
         // expected message is therefore i = 64, well before the 100 symbols run out.
         for (int i = 0; i < 100; ++i)
           v.push_back(sym("m", i ? MOS : EXT, T_STRUCT, 0, {tag_def(4, 0x7fffffff)}));
         return v;
       }(),
       "peekel: 130: structure members nested too deeply\n", false},
      {"no symbols", {}, "peekel: t.o: no recognized debugging information\n", false},
  };
  for (const row &r : rows) {
    SCOPED_TRACE(r.what);
    read_result got = read(r.symbols);
    EXPECT_EQ(got.ok, r.ok);
    EXPECT_EQ(r.ok ? got.out : got.err, r.out);
    // A read that succeeds must also be silent; for a failed one, stderr has already been compared
    // above.
    if (r.ok) {
      EXPECT_EQ(got.err, "");
    }
  }
}

// Only the symbol pointer list is altered; the raw entries still describe g. Index 1 is a place in
// that list, where g stands, while its entry number is 2. The handle is made here rather than by
// read_debugging_info, so the test frees it even though the parse fails.
TEST(DebugCoff, ASymbolWithoutNativeEntriesStopsTheRead) {
  program_name = "peekel";
  coff_test_file f({file_sym("t.c", 9), sym("g", EXT, T_INT, 0)});
  xof_symbol foreign{};  // of no file, so no COFF symbol
  f.symbols()[1] = &foreign;
  debug_handle *h = debug_init();
  CaptureStderr();
  EXPECT_FALSE(parse_coff(f.file(), f.symbols(), f.count(), h));
  EXPECT_EQ(GetCapturedStderr(), "peekel: xof_coff_get_syment failed: Invalid operation\n");
  debug_free(h);
}

}  // namespace
