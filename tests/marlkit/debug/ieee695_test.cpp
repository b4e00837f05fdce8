// The IEEE-695 reader on hand-made records: primitives, built-in types,
// the block structure and the errors that end a read.
#include <gtest/gtest.h>

#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <initializer_list>
#include <string>
#include <tuple>
#include <vector>

#include "marlkit/debug/debug.h"
#include "marlkit/debug/ieee695.h"
#include "marlkit/debug/stabs_read.h"
#include "xof/section.h"
#include "xof/xof.h"

namespace {

using testing::internal::CaptureStderr;
using testing::internal::GetCapturedStderr;
using bytes = std::vector<uint8_t>;

// Record pieces, written out byte by byte as the format lays them down.
bytes num(uint32_t v) {
  // Values up to 0x7F are their own byte. Larger ones get a count byte, 0x80 plus the number of
  // bytes, and then the bytes with the highest first: 0x1234 becomes 82 12 34. Inserting at the
  // front while shifting right gives that order. Zero must leave here, since the loop would
  // produce no digits for it.
  if (v <= 0x7F) return {uint8_t(v)};
  bytes b;
  for (uint32_t x = v; x; x >>= 8) b.insert(b.begin(), uint8_t(x));
  b.insert(b.begin(), uint8_t(0x80 + b.size()));
  return b;
}
bytes id(const std::string &s) {
  bytes b;
  // The length takes one of three forms: the bare byte below 128, 0xDE and one byte below 256,
  // otherwise 0xDF and two bytes with the high one first, so 300 is DF 01 2C. The last form keeps
  // 16 bits of the length, so names passed in must stay below 65536 characters.
  if (s.size() < 128) {
    b = {uint8_t(s.size())};
  } else if (s.size() < 256) {
    b = {0xDE, uint8_t(s.size())};
  } else {
    b = {0xDF, uint8_t(s.size() >> 8), uint8_t(s.size())};
  }
  b.insert(b.end(), s.begin(), s.end());
  return b;
}
bytes cat(std::initializer_list<bytes> parts) {
  bytes out;
  for (const bytes &p : parts) out.insert(out.end(), p.begin(), p.end());
  return out;
}
// The zero after the kind is the same byte the writer puts there: unit t opens with F8 01 00 01 74
// in the expected output further down.
bytes bb(int kind, const std::string &name) { return cat({{0xF8, uint8_t(kind), 0}, id(name)}); }
bytes be() { return {0xF9}; }
bytes nn(uint32_t indx, const std::string &name) { return cat({{0xF0}, num(indx), id(name)}); }
// Writes only the fixed head of the record. Attributes that carry operands, such as 7 for a line,
// need them appended as num() pieces. For example, atn(32, 16, 8) gives F1 CE 20 10 08.
bytes atn(uint32_t var, uint32_t type, uint32_t attr) {
  return cat({{0xF1, 0xCE}, num(var), num(type), num(attr)});
}
bytes asn(uint32_t var, uint32_t value) { return cat({{0xE2, 0xCE}, num(var), num(value)}); }
// Gives just the head, up to the code letter. Callers append whatever that code needs, such as the
// size and the members after 'S'.
bytes ty(uint32_t indx, uint32_t var, char code) {
  return cat({{0xF2}, num(indx), {0xCE}, num(var), {uint8_t(code)}});
}
// A function block: stack space 0, its type, the start address.
bytes fn(int kind, const std::string &name, uint32_t type, uint32_t addr) {
  // The caller closes the block with be() and a number, the last address inside the function. An
  // end of 0x1F is therefore printed as 0x20, one past it.
  return cat({bb(kind, name), num(0), num(type), num(addr)});
}

// A Nios II object with .text at 0x100 (target index 1), for the file
// name in messages and the section operator of expressions.
struct object {
  std::string path;
  xof_file *file;
  object() {
    // mkdtemp replaces the six X in place, so the template has to be a writable array and not a
    // string literal.
    char dir[] = "/tmp/ieee695_testXXXXXX";
    path = std::string(mkdtemp(dir)) + "/t.o";
    file = xof_openw(path.c_str(), "elf32-littlenios2");
    xof_set_format(file, xof_format_object);
    xof_section *text = xof_make_section(file, ".text");
    text->vma = 0x100;
    // Section operands in expressions are looked up by this index: D2 01 stands for the base
    // 0x100, so D2 01 10 A5 90 evaluates to 0x110.
    text->target_index = 1;
  }
  ~object() {
    xof_close(file);
    std::remove(path.c_str());
    // Cutting the four characters of "/t.o" leaves the directory. It can go only when empty, so
    // the file is removed first, and a test that puts another file beside it must delete that one
    // before this destructor runs.
    std::remove(path.substr(0, path.size() - 4).c_str());
  }
};

// Sets up a read state by hand so that single primitives can be called without parse_ieee. The
// start and end pointers refer to the buffer of the data member, so a copy of this struct would
// still point into the original.
struct state {
  object obj;
  debug_handle *h = debug_init();
  ieee_read_state s;
  bytes data;
  explicit state(bytes b) : data(std::move(b)) {
    s.h = h;
    s.file = obj.file;
    s.start = data.data();
    s.end = data.data() + data.size();
  }
  ~state() { debug_free(h); }
};

struct result {
  bool ok;
  std::string out, err;
};

// Reads the records and prints the model the C-like way.
result read(const bytes &b) {
  object obj;
  debug_handle *h = debug_init();
  // The capture spans both parsing and printing, so a message from either ends up in err. The text
  // in out stays empty when parsing fails.
  CaptureStderr();
  result r;
  r.ok = parse_ieee(h, obj.file, b.data(), b.size());
  if (r.ok) {
    char *buf = nullptr;
    size_t len = 0;
    std::FILE *f = open_memstream(&buf, &len);
    print_debugging_info(f, h, obj.file, nullptr, nullptr, false);
    // The stream's buffer and length are reliable only after a flush or close, so the file is
    // closed before they are copied. The buffer then belongs to the caller, who frees it.
    std::fclose(f);
    r.out.assign(buf, len);
    std::free(buf);
  }
  r.err = GetCapturedStderr();
  debug_free(h);
  // Only the file's name, not the temporary directory.
  for (size_t at; (at = r.err.find(obj.path)) != std::string::npos;)
    r.err.replace(at, obj.path.size(), "t.o");
  return r;
}

TEST(IeeeFormat, NumbersAreBigEndianWithALengthByte) {
  struct row {
    bytes in;
    uint32_t value;
    size_t used;
  };
  // The used column includes the length byte, so 82 12 34 counts 3. A lone 0x80 announces no bytes
  // and reads as 0.
  const row rows[] = {
      {{0x7F}, 0x7F, 1},
      {{0x81, 0x80}, 0x80, 2},
      {{0x82, 0x12, 0x34}, 0x1234, 3},
      {{0x84, 0xFF, 0xFF, 0xFF, 0xFF}, 0xFFFFFFFF, 5},
      {{0x80}, 0, 1},
      {{0x86, 0xAA, 0xBB, 0, 0, 0, 2}, 2, 7},  // leading bytes past 32 bits are lost
  };
  for (const row &r : rows) {
    state st(r.in);
    const uint8_t *p = st.data.data();
    uint32_t v = 0;
    ASSERT_TRUE(ieee_read_number(st.s, &p, &v));
    EXPECT_EQ(v, r.value);
    EXPECT_EQ(size_t(p - st.data.data()), r.used);
  }
  // Absent optional numbers consume nothing; a byte past 0x88 is no number.
  state st(bytes{0x89});
  const uint8_t *p = st.data.data();
  uint32_t v;
  // Starts as true so that the check below proves the call cleared it. An absent number is no
  // error: the call still succeeds and leaves the position alone, so the next reader sees the same
  // byte.
  bool present = true;
  ASSERT_TRUE(ieee_read_optional_number(st.s, &p, &v, &present));
  EXPECT_FALSE(present);
  EXPECT_EQ(p, st.data.data());
}

TEST(IeeeFormat, NamesOfEachLengthForm) {
  // The sizes cover the empty name, the longest one the single byte can hold, and one for each
  // longer form: 200 is 0xC8, and 300 is 0x01 * 256 + 0x2C.
  for (size_t n : {size_t(0), size_t(127), size_t(200), size_t(300)}) {
    bytes b = id(std::string(n, 'q'));
    if (n == 127) EXPECT_EQ(b[0], 0x7F);
    if (n == 200) EXPECT_EQ(bytes(b.begin(), b.begin() + 2), (bytes{0xDE, 0xC8}));
    if (n == 300) EXPECT_EQ(bytes(b.begin(), b.begin() + 3), (bytes{0xDF, 0x01, 0x2C}));
    state st(b);
    const uint8_t *p = st.data.data();
    const char *name;
    size_t len;
    ASSERT_TRUE(ieee_read_id(st.s, &p, &name, &len));
    EXPECT_EQ(std::string(name, len), std::string(n, 'q'));
    EXPECT_EQ(p, st.data.data() + st.data.size());
  }
}

TEST(IeeeFormat, PrimitivesFailAtTheEndOrOnABadByte) {
  struct row {
    bytes in;
    bool name;
    const char *err;
  };
  // Running out of input gives a message without an offset, whether the bytes stop inside a
  // number, a length or the characters. A bad lead byte is reported with its offset and its value.
  const row rows[] = {
      {{0x82, 0x12}, false, "t.o: unexpected end of debugging information\n"},
      {{}, false, "t.o: unexpected end of debugging information\n"},
      {{0xC0}, false, "t.o: 0x0: invalid number (0xc0)\n"},
      {{0x05, 'a', 'b'}, true, "t.o: unexpected end of debugging information\n"},
      {{0xDF, 0x01}, true, "t.o: unexpected end of debugging information\n"},
      {{0xE0}, true, "t.o: 0x0: invalid string length (0xe0)\n"},
  };
  for (const row &r : rows) {
    state st(r.in);
    const uint8_t *p = st.data.data();
    CaptureStderr();
    bool ok;
    if (r.name) {
      const char *name;
      size_t len;
      ok = ieee_read_id(st.s, &p, &name, &len);
    } else {
      uint32_t v;
      ok = ieee_read_number(st.s, &p, &v);
    }
    std::string err = GetCapturedStderr();
    EXPECT_FALSE(ok);
    size_t at = err.find(st.obj.path);
    if (at != std::string::npos) err.replace(at, st.obj.path.size(), "t.o");
    EXPECT_EQ(err, r.err);
  }
}

TEST(IeeeFormat, Expressions) {
  struct row {
    bytes in;
    bool ok;
    xof_vma value;
    const char *err;
  };
  // Operands are pushed and operators work on the top of the stack: 05 03 A6 is 5 - 3 = 2, and A5
  // adds. Either 90 or a byte that cannot belong to an expression, such as F9, ends it, which is
  // why a lone 05 with nothing after it fails. Exactly one value must remain. Ten values fit, so
  // the eleventh, at offset 0xa, overflows. The unsupported operator 91 is only reported, and the
  // read still succeeds with 7.
  const row rows[] = {
      {{0x05, 0x03, 0xA6, 0x90}, true, 2, ""},
      {{0x05, 0x03, 0xA5, 0xF9}, true, 8, ""},
      {{0xD2, 0x01, 0x10, 0xA5, 0x90}, true, 0x110, ""},
      {{0x07, 0x91, 0x90}, true, 7, "t.o: 0x1: unsupported IEEE expression operator (0x91)\n"},
      {{0x05, 0x03, 0xF1}, false, 0, "t.o: 0x0: expression stack mismatch (0x5)\n"},
      {{0x05, 0xA5}, false, 0, "t.o: 0x1: expression stack underflow (0xa5)\n"},
      {{0xD2, 0x07}, false, 0, "t.o: 0x0: unknown section (0xd2)\n"},
      {{1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11}, false, 0,
       "t.o: 0xa: expression stack overflow (0xb)\n"},
      {{0x05}, false, 0, "t.o: unexpected end of debugging information\n"},
  };
  for (const row &r : rows) {
    state st(r.in);
    const uint8_t *p = st.data.data();
    xof_vma v = 0;
    CaptureStderr();
    bool ok = ieee_read_expression(st.s, &p, &v);
    std::string err = GetCapturedStderr();
    size_t at = err.find(st.obj.path);
    if (at != std::string::npos) err.replace(at, st.obj.path.size(), "t.o");
    EXPECT_EQ(ok, r.ok) << r.err;
    EXPECT_EQ(err, r.err);
    // The value is compared only on success; after a failure the test makes no demand on it.
    if (r.ok) EXPECT_EQ(v, r.value);
  }
}

TEST(IeeeFormat, BuiltinTypes) {
  state st(bytes{0});
  debug_handle *h = st.h;
  debug_set_filename(h, "t");
  // The index of a pointer is that of its target plus 32: 33 points to type 1, void, and 35 to
  // type 3, unsigned char. In the same way, int is 16 and a pointer to it is 48.
  debug_type *p33 = ieee_builtin_type(st.s, st.data.data(), 33);
  ASSERT_NE(p33, nullptr);
  EXPECT_EQ(debug_get_type_kind(h, p33), DEBUG_KIND_POINTER);
  EXPECT_EQ(debug_get_type_kind(h, debug_get_target_type(h, p33)), DEBUG_KIND_VOID);
  EXPECT_STREQ(debug_get_type_name(h, debug_get_target_type(h, p33)), "void");
  debug_type *p35 = ieee_builtin_type(st.s, st.data.data(), 35);
  ASSERT_NE(p35, nullptr);
  debug_type *uc = debug_get_target_type(h, p35);
  EXPECT_STREQ(debug_get_type_name(h, uc), "unsigned char");
  EXPECT_EQ(debug_get_type_size(h, uc), 1u);
  // Made once per read.
  EXPECT_EQ(ieee_builtin_type(st.s, st.data.data(), 35), p35);
  struct bad {
    unsigned indx;
    const char *message;
  };
  // Index 57 is 32 + 25, the pointer to the BCD type, so it fails with the message of its target.
  // Failure means a null result and a message; nothing is substituted.
  for (bad b : {bad{60, "unknown builtin type"}, bad{25, "BCD float type not supported"},
                bad{30, "unknown builtin type"}, bad{57, "BCD float type not supported"},
                bad{200, "unknown builtin type"}}) {
    CaptureStderr();
    EXPECT_EQ(ieee_builtin_type(st.s, st.data.data(), b.indx), nullptr);
    EXPECT_NE(GetCapturedStderr().find(b.message), std::string::npos) << b.indx;
  }
}

TEST(IeeeFormat, RegisterNumbersByArchitecture) {
  object o;
  EXPECT_EQ(ieee_regno_to_genreg(o.file, 16), 16);  // Nios II: unchanged
}

// A unit "t" whose module holds one global int at 4 and a function.
bytes unit(std::initializer_list<bytes> inner) {
  // The type block is opened and closed empty, and the second block stays open to receive the
  // inner records, so a single be() at the end is enough. This prefix takes 11 bytes, so the inner
  // records begin at offset 0xb, from which the offsets in the expected messages are counted. For
  // atn(40, 16, 8) placed first, the variable byte is at 0xd.
  bytes b = cat({bb(1, "t"), be(), bb(3, "t")});
  for (const bytes &p : inner) b.insert(b.end(), p.begin(), p.end());
  return cat({b, be()});
}

TEST(IeeeReader, WholeReads) {
  struct row {
    const char *what;
    bytes in;
    bool ok;
    const char *out;
    const char *err;
  };
  // Seventeen nested blocks with empty names, none of them closed. The read must stop at the
  // nesting limit before it could complain about blocks left open.
  const bytes deep = [] {
    bytes b;
    for (int i = 0; i < 17; ++i) b.insert(b.end(), {0xF8, 0x03, 0x00, 0x00});
    return b;
  }();
  // A true ok may come with text in err: the ATN11 row is reported, yet reading goes on and the
  // next variable survives. In "include ends", t.h is nested in t.c, and once its block closes the
  // following line is credited to t.c again. In "missing ASN", the name takes 4 bytes from 0xb and
  // the ATN 5 more, so the unexpected F9 sits at 0x14.
  const row rows[] = {
      {"empty", {}, true, "", ""},
      {"global and function",
       unit({nn(32, "count"), atn(32, 16, 8), asn(32, 4), fn(4, "main", 16, 0x10),
             atn(0, 0, 7), num(3), num(0), asn(0, 0x10), be(), num(0x1F)}),
       true,
       "t:\ntypedef int32 int;\nint count /* 0x4 */;\nint main ()\n{ /* 0x10 */\n  /* file t line 3 addr 0x10 "
       "*/\n} /* 0x20 */\n",
       ""},
      {"ends inside a number", cat({bb(1, "t"), be(), bb(3, "t"), nn(32, "x"), atn(32, 16, 8),
                                  {0xE2, 0xCE, 0x20, 0x84, 0}}),
       false, "", "t.o: unexpected end of debugging information\n"},
      {"type 60", unit({nn(32, "x"), atn(32, 60, 8), asn(32, 4)}), false, "",
       "t.o: 0x12: unknown builtin type (0x3c)\n"},
      {"too deep", deep, false, "", "t.o: stack overflow\n"},
      {"open block", bb(3, "t"), false, "", "t.o: blocks left on stack at end\n"},
      {"stray end", be(), false, "", "t.o: 0x0: stack underflow (0xf9)\n"},
      {"stray number", {0x05}, false, "", "t.o: 0x0: unexpected number (0x5)\n"},
      {"stray record", {0xE2}, false, "", "t.o: 0x0: unexpected record type (0xe2)\n"},
      {"cxx block",
       unit({fn(6, "__XRYCPP", 1, 0), atn(0, 0, 62), num(81), num(0), be(), num(0)}), true,
       "t:\ntypedef void void;\n", ""},
      {"atn11", unit({nn(32, "c"), atn(32, 0, 11), nn(33, "g"), atn(33, 16, 8), asn(33, 0)}),
       true, "t:\ntypedef int32 int;\nint g /* 0x0 */;\n",
       "t.o: 0x11: unsupported ATN11 (0x20)\n"},
      {"include ends",
       cat({unit({fn(4, "f", 16, 0x10), be(), num(0x1F)}), bb(5, "t.c"), bb(5, "t.h"),
            atn(0, 0, 7), num(1), num(0), asn(0, 0x10), be(), atn(0, 0, 7), num(2), num(0),
            asn(0, 0x14), be()}),
       true,
       "t:\ntypedef int32 int;\nint f ()\n{ /* 0x10 */\n  /* file t.h line 1 addr 0x10 */\n"
       "  /* file t.c line 2 addr 0x14 */\n} /* 0x20 */\n t.c:\n t.h:\n",
       ""},
      {"TY without NN", unit({ty(300, 40, 'T'), num(16)}), false, "",
       "t.o: 0x10: undefined variable in TY (0x28)\n"},
      {"ATN without NN", unit({atn(40, 16, 8), asn(40, 0)}), false, "",
       "t.o: 0xd: undefined variable in ATN (0x28)\n"},
      {"low NN", nn(5, "x"), false, "", "t.o: 0x1: illegal variable index (0x5)\n"},
      {"low TY", unit({ty(16, 40, 'T')}), false, "", "t.o: 0xc: illegal type index (0x10)\n"},
      {"unknown TY code", unit({nn(32, "q"), ty(256, 32, 'q')}), false, "",
       "t.o: 0x15: unknown TY code (0x71)\n"},
      {"unknown BB", bb(7, "x"), false, "", "t.o: 0x1: unknown BB type (0x7)\n"},
      {"unknown ATN", unit({atn(0, 0, 99)}), false, "", "t.o: 0xd: unknown ATN type (0x0)\n"},
      {"missing ASN", unit({nn(32, "g"), atn(32, 16, 8), be()}), false, "",
       "t.o: 0x14: missing required ASN (0xf9)\n"},
      {"bad misc", unit({atn(0, 0, 63), num(1), num(1), {0xF9}}), false, "",
       "t.o: 0x12: bad misc record (0xf9)\n"},
  };
  for (const row &r : rows) {
    result got = read(r.in);
    EXPECT_EQ(got.ok, r.ok) << r.what;
    EXPECT_EQ(got.out, r.out) << r.what;
    EXPECT_EQ(got.err, r.err) << r.what;
  }
}

TEST(IeeeReader, ForwardTypeReferenceResolves) {
  // The variable names type 300 before its TY record defines it.
  // The member list ends at the BE byte, which is not a name.
  bytes b = unit({nn(32, "v"), atn(32, 300, 8), asn(32, 8), nn(33, "pt"), ty(300, 33, 'S'),
                  num(4), id("x"), num(16), num(0)});
  result r = read(b);
  EXPECT_TRUE(r.ok) << r.err;
  // The variable is printed before the structure's definition because its type was still an
  // unfilled reference when it was recorded. The member's type 16 is int, which is why that
  // typedef appears in between.
  EXPECT_EQ(r.out,
            "t:\nstruct pt /* id 1 */ v /* 0x8 */;\ntypedef int32 int;\n"
            "struct pt { /* size 4 id 1 */\n  int x; /* bitpos 0 */\n};\n");
}

TEST(IeeeReader, HugeNameIndexCostsOneEntry) {
  // A table sized by the index instead of by the number of names would need about two billion
  // entries for this single variable.
  bytes b = unit({nn(0x7FFFFFFF, "x"), atn(0x7FFFFFFF, 16, 8), asn(0x7FFFFFFF, 0)});
  auto t0 = std::chrono::steady_clock::now();
  result r = read(b);
  EXPECT_TRUE(r.ok) << r.err;
  EXPECT_EQ(r.out, "t:\ntypedef int32 int;\nint x /* 0x0 */;\n");
  // Only a hang guard: the cost of the index shows in the benchmarks.
  EXPECT_LT(std::chrono::steady_clock::now() - t0, std::chrono::seconds(10 * KIT_TIME_SCALE));
}

// The writer's driver: an ELF output with a 0x40-byte code section .text
// at 0 (and any more sections asked for) receives the model's records.
struct output {
  object obj;
  explicit output(std::initializer_list<std::pair<xof_vma, uint32_t>> more = {}) {
    xof_section *text = obj.file->sections;
    // The base moves from 0x100 to 0 so that the low addresses used by the models, such as a
    // function at 0x10, fall inside the section's 0x40 bytes.
    text->vma = 0;
    xof_set_section_flags(obj.file, text, SEC_HAS_CONTENTS | SEC_ALLOC | SEC_CODE);
    xof_set_section_size(obj.file, text, 0x40);
    int k = 0;
    for (auto [vma, size] : more) {
      // The first extra section is .data and later ones are .data2, so at most two can be asked
      // for without repeating a name.
      xof_section *s = xof_make_section(obj.file, k++ ? ".data2" : ".data");
      s->vma = vma;
      xof_set_section_flags(obj.file, s, SEC_HAS_CONTENTS | SEC_ALLOC);
      xof_set_section_size(obj.file, s, size);
    }
  }
};

// A model read from stabs, as the stabs reader builds it for an object.
struct stab_model {
  debug_handle *h = debug_init();
  explicit stab_model(std::initializer_list<std::tuple<int, int, xof_vma, const char *>> stabs) {
    // The stab handle is needed only while the entries are fed in. finish_stab must come after the
    // last one and before free_stab; the finished model belongs to h and outlives the handle.
    stab_handle *st = start_stab(h, nullptr, true, nullptr, 0);
    for (auto [type, desc, value, text] : stabs) EXPECT_TRUE(parse_stab(h, st, type, desc, value, text)) << text;
    EXPECT_TRUE(finish_stab(h, st));
    free_stab(st);
  }
  ~stab_model() { debug_free(h); }
};

std::string hex(const bytes &b, size_t from = 0, size_t n = std::string::npos) {
  std::string out;
  char buf[4];
  // The limit n counts bytes, not characters. Spaces go only between bytes, so n bytes give 3n - 1
  // characters.
  for (size_t i = from; i < b.size() && i - from < n; ++i) {
    std::snprintf(buf, sizeof buf, "%s%02X", out.empty() ? "" : " ", b[i]);
    out += buf;
  }
  return out;
}

// Defines type number 1 as a signed 32-bit range. The stabs that follow refer to int by that
// number, so this entry has to come before them.
const char *const INT = "int:t1=r1;-2147483648;2147483647;";

TEST(IeeeWriter, UnitRecordsAndReadBack) {
  stab_model m({{100, 0, 0, "t.c"}, {128, 0, 0, INT}, {32, 0, 4, "count:G1"},
                {36, 0, 16, "main:F1"}, {68, 3, 0, ""}, {36, 0, 16, ""}});
  output out;
  bytes b;
  ASSERT_TRUE(ieee_debugging_bytes(out.obj.file, m.h, b));
  const std::string want =
      "F8 01 00 01 74 F0 21 04 6D 61 69 6E F2 82 01 00 CE 21 78 40 00 00 10 00 00 F9 "
      "F8 03 00 01 74 F0 20 05 63 6F 75 6E 74 F1 CE 20 10 08 E2 CE 20 04 F8 04 00 04 6D 61 "
      "69 6E 00 82 01 00 10 F9 1F F9 "
      "F8 05 00 03 74 2E 63 F0 22 00 F1 CE 22 00 07 03 00 E2 CE 22 10 F9 "
      "F8 0A 00 01 74 00 00 0D 4F 52 56 45 4C 20 74 72 61 6E 73 65 6C";
  // Three characters per byte less one give the byte count back, so only the beginning of the
  // output is compared; what follows it is left unchecked here.
  EXPECT_EQ(hex(b, 0, (want.size() + 1) / 3), want);
  // Read back, the model prints as the stabs did.
  result r = read(b);
  EXPECT_TRUE(r.ok) << r.err;
  EXPECT_EQ(r.out,
            "t:\ntypedef int32 int;\nint count /* 0x4 */;\nint main ()\n{ /* 0x10 */\n"
            "  /* file t.c line 3 addr 0x10 */\n} /* 0x20 */\n t.c:\n");
  // The section itself.
  ASSERT_TRUE(write_ieee_debugging_info(out.obj.file, m.h));
  xof_section *debug = xof_get_section_by_name(out.obj.file, ".debug");
  ASSERT_NE(debug, nullptr);
  // Both calls encode the same model, so the sizes must agree. This also shows that encoding a
  // model once does not spoil it for a second pass.
  EXPECT_EQ(xof_section_size(debug), b.size());
  EXPECT_EQ(debug->flags & (SEC_DEBUGGING | SEC_HAS_CONTENTS), SEC_DEBUGGING | SEC_HAS_CONTENTS);
}


// Records written for a model into an output with .text (0..0x40) and the
// extra sections given.
bytes write(debug_handle *h, std::initializer_list<std::pair<xof_vma, uint32_t>> more = {}) {
  output out(more);
  bytes b;
  EXPECT_TRUE(ieee_debugging_bytes(out.obj.file, h, b));
  // Reading back makes each test that uses this helper also check that the reader accepts the
  // records. A model the writer is expected to refuse must therefore not go through here.
  result r = read(b);
  EXPECT_TRUE(r.ok) << r.err;
  return b;
}

size_t count(const std::string &hay, const std::string &needle) {
  size_t n = 0;
  // Needles are hex text with a space after a pair of digits, so a match can start only at a byte
  // boundary. The search resumes one character later, so overlapping matches would count as well.
  for (size_t at = hay.find(needle); at != std::string::npos; at = hay.find(needle, at + 1)) ++n;
  return n;
}

TEST(IeeeWriter, NothingToDescribeWritesNoSection) {
  object obj;
  // A second file in the same temporary directory, because object already creates a .text section
  // and this case wants a file without any. Having nothing to write counts as success.
  xof_file *bare = xof_openw((obj.path + "2").c_str(), "elf32-littlenios2");
  xof_set_format(bare, xof_format_object);
  debug_handle *h = debug_init();
  EXPECT_TRUE(write_ieee_debugging_info(bare, h));
  EXPECT_EQ(xof_get_section_by_name(bare, ".debug"), nullptr);
  debug_free(h);
  xof_close(bare);
  std::remove((obj.path + "2").c_str());
}

TEST(IeeeWriter, TypeRecordsShareWhatTheyCan) {
  struct row {
    const char *what;
    std::vector<const char *> stabs;  // after t.c and int
    std::vector<std::pair<std::string, size_t>> want;  // hex and times found
  };
  // A pointer to int needs no TY record, as 0x30 already names it. An enumeration counting from 0
  // lists names alone, while one starting at 1 stores each value. A bit field's offset is in bits,
  // hence 05 for a, but b fills whole bytes and its bit 32 is written as 04. An undefined struct
  // gets size 0, and unknown arguments are written as the count FFFFFFFF.
  const row rows[] = {
      {"pointer to a built-in", {"p:G2=*1", "q:G3=*1"}, {{"F1 CE 20 30 08", 1}, {"F1 CE 21 30 08", 1}, {"50", 0}}},
      {"arrays share one Z", {"a:G2=ar1;0;9;1", "b:G3=ar1;0;9;1"}, {{"5A 10 0A", 1}}},
      {"plain enumeration", {"e:T2=eA:0,B:1,;"}, {{"45 04 01 41 01 42", 1}}},
      {"valued enumeration", {"e:T2=eA:1,B:2,;"}, {{"4E 01 41 01 01 42 02", 1}}},
      {"bit fields", {"s:T2=s8a:3=r3;-2147483648;2147483647;,5,3;b:3,32,32;;"},
       {{"67 01 03 06", 1}, {"01 61 82 01 01 05", 1}, {"01 62 06 04", 1}}},
      {"undefined struct", {"p:G2=*3=xsu:"}, {{"F0 22 01 75 F2 82 01 00 CE 22 53 00", 1}}},
      {"unknown arguments", {"f:G2=*3=f1"}, {{"78 41 00 00 10 84 FF FF FF FF 00", 1}}},
  };
  for (const row &r : rows) {
    std::vector<std::tuple<int, int, xof_vma, const char *>> stabs = {{100, 0, 0, "t.c"},
                                                                      {128, 0, 0, INT}};
    // Names in the table are one letter long, so the letter after the colon is at index 2: G makes
    // a global symbol, and T goes in as a type definition.
    for (const char *text : r.stabs) stabs.emplace_back(text[2] == 'G' ? 32 : 128, 0, 0, text);
    debug_handle *h = debug_init();
    stab_handle *st = start_stab(h, nullptr, true, nullptr, 0);
    for (auto [type, desc, value, text] : stabs) ASSERT_TRUE(parse_stab(h, st, type, desc, value, text));
    ASSERT_TRUE(finish_stab(h, st));
    free_stab(st);
    std::string got = hex(write(h));
    for (const auto &[want, times] : r.want) {
      // The entry "50" is only a marker and is not searched for. It asks that no TY record be
      // present at all, which the count of F2 bytes checks.
      if (want == "50") {
        EXPECT_EQ(count(got, "F2 "), 0u) << r.what << ": " << got;
      } else {
        EXPECT_EQ(count(got, want), times) << r.what << ": " << want << " in " << got;
      }
    }
    debug_free(h);
  }
}

TEST(IeeeWriter, OnlyTheLastLineOfAnAddressIsWritten) {
  debug_handle *h = debug_init();
  debug_set_filename(h, "t.c");
  debug_type *i = debug_make_int_type(h, 4, false);
  debug_record_function(h, "f", i, true, 0x10);
  debug_start_block(h, 0x10);
  debug_record_line(h, 10, 0x10);
  debug_record_line(h, 11, 0x10);
  debug_record_line(h, 12, 0x14);
  debug_end_block(h, 0x20);
  debug_end_function(h, 0x20);
  std::string got = hex(write(h));
  EXPECT_EQ(count(got, "00 07 0A 00"), 0u) << got;
  EXPECT_EQ(count(got, "00 07 0B 00 E2 CE 21 10"), 1u) << got;
  EXPECT_EQ(count(got, "00 07 0C 00 E2 CE 21 14"), 1u) << got;
  debug_free(h);
}

TEST(IeeeWriter, NearRangesMergeIntoOneBlock) {
  struct row {
    xof_vma second;
    size_t blocks;
  };
  // Each array is 256 bytes, so the first ends at 0x200. A second at 0x1100 leaves a gap of 0xF00,
  // which is bridged; one at 0x1300 leaves 0x1100, which is not.
  for (row r : {row{0x1100, 1}, row{0x1300, 2}}) {
    debug_handle *h = debug_init();
    debug_set_filename(h, "t.c");
    debug_type *c = debug_make_int_type(h, 1, false);
    debug_type *arr =
        debug_make_array_type(h, c, debug_make_int_type(h, 4, false), 0, 0xFF, false);
    debug_record_variable(h, "a", arr, DEBUG_VAR_GLOBAL, 0x100);
    debug_record_variable(h, "b", arr, DEBUG_VAR_GLOBAL, r.second);
    // The extra section runs from 0x100 to 0x2100 and holds both arrays in either case, so only
    // the gap decides the number of blocks.
    std::string got = hex(write(h, {{0x100, 0x2000}}));
    // The unit's BB10 holds its BB11 blocks; the file's own BB10 follows.
    std::string unit = got.substr(0, got.rfind("F8 0A"));
    EXPECT_EQ(count(unit, "F8 0B 00 00 02 02"), r.blocks) << got;
    // The number after F9 is the length of the merged range, not its end: 0x1200 - 0x100 = 0x1100.
    if (r.blocks == 1) EXPECT_EQ(count(unit, "F8 0B 00 00 02 02 82 01 00 F9 82 11 00"), 1u) << got;
    debug_free(h);
  }
}

TEST(IeeeWriter, OneGlobalStructAcrossUnitsAndALocalRival) {
  debug_handle *h = debug_init();
  stab_handle *st = start_stab(h, nullptr, true, nullptr, 0);
  // An entry of type 100 with an empty name closes the unit at the given address. Units a and b
  // define pt identically, while c gives the same tag two members and size 8.
  const std::tuple<int, int, xof_vma, const char *> stabs[] = {
      {100, 0, 0, "a.c"}, {128, 0, 0, INT}, {128, 0, 0, "pt:T2=s4x:1,0,32;;"},
      {32, 0, 0, "v:G2"}, {100, 0, 0x10, ""},
      {100, 0, 0x10, "b.c"}, {128, 0, 0, INT}, {128, 0, 0, "pt:T2=s4x:1,0,32;;"},
      {32, 0, 4, "w:G2"}, {100, 0, 0x20, ""},
      {100, 0, 0x20, "c.c"}, {128, 0, 0, INT}, {128, 0, 0, "pt:T2=s8y:1,0,32;z:1,32,32;;"},
      {32, 0, 8, "u:G2"}};
  for (auto [type, desc, value, text] : stabs) ASSERT_TRUE(parse_stab(h, st, type, desc, value, text));
  ASSERT_TRUE(finish_stab(h, st));
  free_stab(st);
  std::string got = hex(write(h));
  // One S of size 4 in the global types (BB2), one S of size 8 in c's BB1.
  EXPECT_EQ(count(got, "53 04 01 78 10 00"), 1u) << got;
  // A search from the back limited to position 0 succeeds only when the output starts with these
  // bytes, so the shared types must come before the units that use them.
  EXPECT_EQ(got.rfind("F8 02 00 00", 0), 0u) << got;
  size_t local = got.find("F8 01 00 01 63");
  ASSERT_NE(local, std::string::npos) << got;
  EXPECT_NE(got.find("53 08 01 79 10 00 01 7A 10 04", local), std::string::npos) << got;
  debug_free(h);
}

// A typedef name that a later unit gives the type an earlier unit gave it,
// after a unit between them gave it a type of its own: the later unit's
// variables keep their type, not the rival's.
TEST(IeeeWriter, TypedefDeclaredAgainAfterALocalRivalKeepsItsType) {
  debug_handle *h = debug_init();
  const char *const units[] = {"a.c", "b.c", "c.c"};
  for (int u = 0; u < 3; ++u) {
    debug_set_filename(h, units[u]);
    // Only the middle unit makes T a pointer; the outer two make it a one-byte integer. The
    // addresses 0, 4 and 8 keep the three variables apart in the printed text.
    debug_type *target = u == 1 ? debug_make_pointer_type(h, debug_make_int_type(h, 4, false))
                                : debug_make_int_type(h, 1, false);
    debug_record_variable(h, u == 0 ? "x" : u == 1 ? "y" : "z", debug_name_type(h, "T", target),
                          DEBUG_VAR_GLOBAL, 4 * xof_vma(u));
  }
  result r = read(write(h));
  EXPECT_TRUE(r.ok) << r.err;
  EXPECT_NE(r.out.find("a:\nsigned char x /* 0x0 */;\n"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("typedef signed long *T;\nsigned long *y /* 0x4 */;\nc:\n"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("c:\nsigned char z /* 0x8 */;\n"), std::string::npos) << r.out;
  debug_free(h);
}

TEST(IeeeWriter, SelfReferringTypedefFailsWithAMessage) {
  debug_handle *h = debug_init();
  stab_handle *st = start_stab(h, nullptr, true, nullptr, 0);
  // Type 3 is a pointer to type 3, so following its target never reaches a finished type. The
  // entry type is picked from the text: a leading lower-case t is the file name, G at index 2 a
  // global, anything else a definition.
  for (const char *text : {"t.c", INT, "T:t3=*3", "q:G3"})
    ASSERT_TRUE(parse_stab(h, st, text[0] == 't' ? 100 : text[2] == 'G' ? 32 : 128, 0, 0, text));
  ASSERT_TRUE(finish_stab(h, st));
  free_stab(st);
  output out;
  bytes b;
  CaptureStderr();
  EXPECT_FALSE(ieee_debugging_bytes(out.obj.file, h, b));
  EXPECT_EQ(GetCapturedStderr(), "IEEE writer: typedef T is used inside its own definition\n");
  debug_free(h);
}

TEST(IeeeWriter, HiddenClassMemberIsWrittenAsPublic) {
  // A zero-width member that the reader hid (IGNORE) in a C++ class.
  debug_handle *h = debug_init();
  debug_set_filename(h, "t.c");
  debug_type *i = debug_make_int_type(h, 4, false);
  // Three slots for two members: the last is never assigned and has to be null to end the list, so
  // this relies on debug_alloc returning zeroed memory.
  debug_field **fields = static_cast<debug_field **>(debug_alloc(h, 3 * sizeof(debug_field *)));
  fields[0] = debug_make_field(h, "z", i, 0, 0, DEBUG_VISIBILITY_IGNORE);
  fields[1] = debug_make_field(h, "a", i, 0, 32, DEBUG_VISIBILITY_PRIVATE);
  debug_type *c = debug_make_class_type(h, true, 4, fields, nullptr, nullptr, nullptr, false);
  debug_record_variable(h, "c", debug_tag_type(h, "C", c), DEBUG_VAR_GLOBAL, 0);
  bytes b = write(h);
  std::string got = hex(b);
  // Read back, the class records make the structure a class again.
  EXPECT_NE(read(b).out.find("class C { /* size 4 id 1 */\n public:\n  signed long z; /* bitpos 0 */\n"
                             " private:\n  signed long a; /* bitpos 0 */\n};\n"),
            std::string::npos);
  // 'd', flags 0 and the name z; 'd', flags 1 (private) and a.
  EXPECT_EQ(count(got, "64 E2 CE 21 00 F1 CE 21 00 41 01 7A"), 1u) << got;
  EXPECT_EQ(count(got, "64 E2 CE 21 01 F1 CE 21 00 41 01 61"), 1u) << got;
  // The class records: T, o, the class name, in a __XRYCPP block.
  EXPECT_EQ(count(got, "E2 CE 21 54 E2 CE 21 6F F1 CE 21 00 41 01 43"), 1u) << got;
  EXPECT_EQ(count(got, "08 5F 5F 58 52 59 43 50 50"), 1u) << got;
  debug_free(h);
}

}  // namespace

namespace {

TEST(IeeeWriter, ArraysAndVirtualBasesReadBackAsWritten) {
  // Arrays from 0 and from 1, a virtual and a plain base.
  stab_model m({{100, 0, 0, "t.c"}, {128, 0, 0, INT}, {32, 0, 0, "v:G2=ar1;0;9;1"},
                {32, 0, 0x40, "w:G3=ar1;1;9;1"}, {128, 0, 0, "B:T4=s4b:1,0,32;;"},
                {128, 0, 0, "V:T5=s8!1,120,4;d:1,32,32;;"},
                {128, 0, 0, "P:T6=s8!1,020,4;p:1,32,32;;"},
                {32, 0, 0x80, "x:G5"}, {32, 0, 0x90, "y:G6"}});
  // In the stabs, the first digit after the base count marks a virtual base, so 120 is virtual and
  // 020 is not. Array bounds are inclusive: 0 to 9 prints as [10], while a lower bound other than
  // 0 is spelled out as [1:9].
  result r = read(write(m.h));
  EXPECT_TRUE(r.ok) << r.err;
  EXPECT_EQ(r.err, "");
  // The types come back in the global unit, and members without bit sizes.
  EXPECT_EQ(r.out,
            "*global*:\ntypedef int32 int;\nstruct B { /* size 4 id 1 */\n  int b; /* bitpos 0 */\n};\n"
            "class V : virtual public struct B /* id 1 */ { /* size 8 id 2 */\n public:\n"
            "  int d; /* bitpos 32 */\n};\n"
            "class P : public struct B /* id 1 */ { /* size 8 id 3 */\n public:\n"
            "  int p; /* bitpos 32 */\n};\ntypedef void void;\n"
            "t:\nint v[10] /* 0x0 */;\nint w[1:9] /* 0x40 */;\nclass V /* id 2 */ x /* 0x80 */;\n"
            "class P /* id 3 */ y /* 0x90 */;\n");
}

}  // namespace
