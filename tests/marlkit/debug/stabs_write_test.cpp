// The stabs writer over models built through the model's own operations.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "marlkit/debug/debug.h"
#include "marlkit/debug/stabs_write.h"
#include "xof/xof.h"

namespace {

using testing::internal::CaptureStderr;
using testing::internal::GetCapturedStderr;

struct stab {
  uint32_t strx;
  int type;
  int desc;
  uint32_t value;
  std::string text;
  bool operator==(const stab &o) const {
    return type == o.type && desc == o.desc && value == o.value && text == o.text;
  }
};

void PrintTo(const stab &s, std::ostream *os) {
  *os << "{" << s.type << ", " << s.desc << ", " << s.value << ", \"" << s.text << "\"}";
}

uint32_t get32(const uint8_t *p) { return p[0] | p[1] << 8 | p[2] << 16 | uint32_t(p[3]) << 24; }

// Writes the model into an output named out.o and decodes the records.
struct written {
  bool ok = false;
  std::vector<stab> stabs;
  std::string strings;
  uint32_t header_value = 0;

  explicit written(debug_handle *h) {
    xof_init();
    std::string dir = testing::TempDir();
    char cwd[4096];
    EXPECT_TRUE(getcwd(cwd, sizeof cwd));
    EXPECT_EQ(chdir(dir.c_str()), 0);
    xof_file *out = xof_openw("out.o", "elf32-littlenios2");
    EXPECT_EQ(chdir(cwd), 0);
    if (!out) return;
    uint8_t *syms = nullptr, *strs = nullptr;
    size_t nsyms = 0, nstrs = 0;
    ok = write_stabs_in_sections_debugging_info(out, h, &syms, &nsyms, &strs, &nstrs);
    xof_close_all_done(out);
    if (!ok) return;
    strings.assign(reinterpret_cast<char *>(strs), nstrs);
    header_value = get32(syms + 8);
    for (size_t at = 12; at + 12 <= nsyms; at += 12) {
      const uint8_t *r = syms + at;
      stab s{get32(r), r[4], r[6] | r[7] << 8, get32(r + 8), ""};
      if (s.strx) s.text = strings.c_str() + s.strx;
      stabs.push_back(s);
    }
    std::free(syms);
    std::free(strs);
  }
};

struct model {
  debug_handle *h = debug_init();
  model() { debug_set_filename(h, "t.c"); }
  ~model() { debug_free(h); }
};

TEST(StabsWriter, EmptyModelHasHeaderAndBothSoRecords) {
  debug_handle *h = debug_init();
  written w(h);
  debug_free(h);
  ASSERT_TRUE(w.ok);
  EXPECT_EQ(w.header_value, 7u);
  EXPECT_EQ(w.strings, std::string("\0out.o\0", 7));
  const std::vector<stab> want = {{1, 100, 0, 0, "out.o"}, {0, 100, 0, 0, ""}};
  EXPECT_EQ(w.stabs, want);
}

// The type file's N_BINCL (after the unit's N_SO) holds an N_OBJ named by
// 16 hex digits, and its value is their sum; both are then put as "HASH"
// and 0 for the comparisons.
void settle_type_file(std::vector<stab> &stabs) {
  ASSERT_GE(stabs.size(), 4u);
  ASSERT_EQ(stabs[1].type, 0x82);
  ASSERT_EQ(stabs[2].type, 0x38);
  ASSERT_EQ(stabs[3].type, 0xa2);
  const std::string &hash = stabs[2].text;
  ASSERT_EQ(hash.size(), 16u);
  uint32_t sum = 0;
  for (char c : hash) {
    EXPECT_TRUE((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f')) << hash;
    sum += uint32_t(c);
  }
  EXPECT_EQ(stabs[1].value, sum);
  stabs[1].value = 0;
  stabs[2].text = "HASH";
}

TEST(StabsWriter, TypesAreDefinedOnceAndThenReferredToByNumber) {
  model m;
  debug_handle *h = m.h;
  debug_type *i4 = debug_make_int_type(h, 4, false);
  debug_type *in = debug_name_type(h, "int", i4);
  debug_record_typed_const(h, "dummy", in, 0);  // keeps the named type in use
  debug_record_variable(h, "x", in, DEBUG_VAR_GLOBAL, 0);
  debug_record_variable(h, "f", debug_make_float_type(h, 4), DEBUG_VAR_GLOBAL, 4);
  debug_record_variable(h, "p", debug_make_pointer_type(h, in), DEBUG_VAR_STATIC, 8);
  debug_record_variable(h, "q", debug_make_pointer_type(h, in), DEBUG_VAR_STATIC, 12);
  debug_record_variable(h, "u", debug_make_int_type(h, 8, true), DEBUG_VAR_GLOBAL, 16);
  debug_record_variable(h, "c", debug_make_int_type(h, 1, true), DEBUG_VAR_GLOBAL, 24);
  written w(h);
  ASSERT_TRUE(w.ok);
  settle_type_file(w.stabs);
  std::vector<std::string> texts;
  for (const stab &s : w.stabs) texts.push_back(s.text);
  // Numbers are of the type file, (1,n).
  const std::vector<std::string> want = {"t.c",
                                         "t.c",
                                         "HASH",
                                         "",
                                         "int:t(1,1)=r(1,1);-2147483648;2147483647;",
                                         "dummy:c=e(1,1),0",
                                         "x:G(1,1)",
                                         "f:G(1,2)=r(1,1);4;0;",
                                         "p:S(1,3)=*(1,1)",
                                         "q:S(1,3)",
                                         "u:G(1,4)=r(1,4);0;01777777777777777777777;",
                                         "c:G(1,5)=r(1,5);0;255;",
                                         ""};
  EXPECT_EQ(texts, want);
  EXPECT_EQ(w.stabs[6].type, 32);  // N_GSYM
  EXPECT_EQ(w.stabs[8].type, 38);  // N_STSYM
  EXPECT_EQ(w.stabs[8].value, 8u);
}

TEST(StabsWriter, LinesAreRelativeToTheFunctionAndFileChangesGetSol) {
  model m;
  debug_handle *h = m.h;
  debug_type *i4 = debug_make_int_type(h, 4, false);
  debug_record_function(h, "main", i4, true, 0x100);
  debug_record_line(h, 3, 0x100);
  debug_start_source(h, "h.h");
  debug_record_line(h, 4, 0x108);
  debug_end_function(h, 0x120);
  written w(h);
  ASSERT_TRUE(w.ok);
  settle_type_file(w.stabs);
  // The unit's N_SO at its lowest address and its type file; then it names
  // its other files, each with the address of the next
  // function, so that no lookup in an earlier function takes them; lines
  // switch files where the other file's lines begin; the function ends with
  // its size (h.h declaring nothing, no file change names it again); the
  // unit ends at its highest address.
  const std::vector<stab> want = {{0, 100, 0, 0x100, "t.c"},
                                  {0, 130, 0, 0, "t.c"},
                                  {0, 56, 0, 0, "HASH"},
                                  {0, 162, 0, 0, ""},
                                  {0, 132, 0, 0x100, "h.h"},
                                  {0, 132, 0, 0x100, "t.c"},
                                  {0, 36, 0, 0x100, "main:F(1,1)=r(1,1);-2147483648;2147483647;"},
                                  {0, 68, 3, 0, ""},
                                  {0, 132, 0, 0x108, "h.h"},
                                  {0, 68, 4, 8, ""},
                                  {0, 36, 0, 0x20, ""},
                                  {0, 100, 0, 0x120, ""}};
  EXPECT_EQ(w.stabs, want);
}

TEST(StabsWriter, SizesStabsCannotExpressFail) {
  model m;
  debug_record_variable(m.h, "x", debug_make_int_type(m.h, 16, false), DEBUG_VAR_GLOBAL, 0);
  CaptureStderr();
  written w(m.h);
  EXPECT_EQ(GetCapturedStderr(), "stab_int_type: bad size 16\n");
  EXPECT_FALSE(w.ok);
}

}  // namespace
