// The link proper's choices that need no input file: the output target for
// the byte order asked for, and the built-in script for the link mode.
#include <cstring>
#include <string>

#include "vork/builtin_scripts.h"
#include "vork/stages.h"
#include "vork_test_util.h"

using namespace vork;
using vork_test::VorkTest;

namespace {

// Checks link decisions and error callbacks by calling them directly, without a real link.
// LinkTest sets the global settings, asks for an output target or a built-in script, and compares
// the answer. CallbackTest calls through the link_callbacks table and reads both the captured
// standard error and settings.keep_output. Since the settings are global, tests that loop put back
// the state they depend on at the start of a pass.
class LinkTest : public VorkTest {};

TEST_F(LinkTest, ByteOrderPicksTheOutputTarget) {
  struct row {
    endian_setting endian;
    const char *asked;  // OUTPUT_FORMAT's name, none for the emulation's
    const char *chosen;
  } rows[] = {
      {endian_unset, nullptr, "elf32-littlenios2"},
      {endian_little, nullptr, "elf32-littlenios2"},
      // No big-endian Nios II target: the closest big one of the flavour.
      {endian_big, nullptr, "elf32-big"},
      // A target with a big-endian alternative takes it.
      {endian_big, "elf32-little", "elf32-big"},
      {endian_little, "elf32-big", "elf32-little"},
  };
  for (const row &r : rows) {
    reset_state();
    settings.emulation_target = "elf32-littlenios2";
    settings.endian = r.endian;
    settings.output_target = r.asked;
    EXPECT_STREQ(choose_output_target(), r.chosen)
        << "endian " << r.endian << " asked " << (r.asked ? r.asked : "-");
  }
}

TEST_F(LinkTest, BuiltinScriptOrder) {
  // -r wins over -N and -n; -N over -n.
  EXPECT_EQ(choose_builtin_script(true, true, false, false), script_relocatable_ctors);
  // The second argument counts only with the first: it turns script_relocatable into
  // script_relocatable_ctors. The rows below pass it as true without getting a relocatable script.
  EXPECT_EQ(choose_builtin_script(true, false, false, false), script_relocatable);
  EXPECT_EQ(choose_builtin_script(false, true, false, false), script_omagic);
  EXPECT_EQ(choose_builtin_script(false, true, true, false), script_nmagic);
  EXPECT_EQ(choose_builtin_script(false, true, true, true), script_default);
}

TEST_F(LinkTest, EveryBuiltinScriptParses) {
  // Relies on the enum running without gaps from script_default to script_relocatable_ctors; a
  // kind added after the last one would not be tried.
  for (int kind = script_default; kind <= script_relocatable_ctors; ++kind) {
    reset_state();
    ASSERT_TRUE(parse(builtin_script_text(builtin_script_kind(kind))))
        << builtin_script_text(builtin_script_kind(kind));
    EXPECT_NE(lang_find_output_section(".text"), nullptr);
    // Kinds from script_relocatable up must have no /DISCARD/, so the order of the enum matters
    // here as well.
    EXPECT_EQ(lang_find_output_section("/DISCARD/") != nullptr, kind < script_relocatable);
  }
}

}  // namespace

namespace {

class CallbackTest : public VorkTest {
 protected:
  void SetUp() override {
    VorkTest::SetUp();
    install_link_callbacks();
  }
  static int count(const std::string &text, const std::string &what) {
    int n = 0;
    // Steps one character past each match, so overlapping matches count: "aa" is found twice in
    // "aaa".
    for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
    return n;
  }
};

TEST_F(CallbackTest, OverflowsAreCutShortUnlessVerbose) {
  for (int limit : {10, -2}) {
    settings.overflow_counter = limit;
    // The first pass leaves this false, so without the reset the second pass would prove nothing.
    settings.keep_output = true;
    testing::internal::CaptureStderr();
    // The twelfth call alone has an addend, 4. With a limit of 10 it falls among the omitted ones.
    for (int i = 0; i < 12; ++i)
      link_callbacks.field_overflow(&link_info, "big", "R_NIOS2_S16", i == 11 ? 4 : 0, nullptr,
                                    nullptr, 0);
    std::string text = testing::internal::GetCapturedStderr();
    EXPECT_FALSE(settings.keep_output);
    if (limit == 10) {
      EXPECT_EQ(count(text, "relocation truncated to fit: R_NIOS2_S16 big\n"), 10) << text;
      EXPECT_EQ(count(text, "vork: generated additional relocation overflows omitted from the "
                            "output\n"),
                1)
          << text;
    } else {
      // No newline in the pattern, so the "big+4" line counts too: 11 + 1 = 12.
      EXPECT_EQ(count(text, "relocation truncated to fit: R_NIOS2_S16 big"), 12) << text;
      EXPECT_EQ(count(text, "big+4\n"), 1) << text;
      EXPECT_EQ(count(text, "omitted"), 0) << text;
    }
  }
}

// The name, not the text, decides what is a repeat: "second" is dropped because "sym" was already
// reported.
TEST_F(CallbackTest, CodedErrorsOfOneSymbolAreReportedOnce) {
  testing::internal::CaptureStderr();
  link_callbacks.coded_error(1, "%s: gone\n", "sym", "first");
  link_callbacks.coded_error(1, "%s: gone\n", "sym", "second");
  link_callbacks.coded_error(1, "%s: gone\n", "other", "third");
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "first: gone\nthird: gone\n");
  EXPECT_FALSE(settings.keep_output);
  // Code -1 turns off failing the link.
  settings.keep_output = true;
  testing::internal::CaptureStderr();
  link_callbacks.coded_error(-1, "", 0);
  // Needs a name not used above, or the message would be dropped as a repeat.
  link_callbacks.coded_error(1, "%s\n", "fresh", "text");
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "text\n");
  EXPECT_TRUE(settings.keep_output);
}

}  // namespace
