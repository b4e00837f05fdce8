// Errors, their texts and the reporter.
#include <cerrno>
#include <cstdarg>
#include <cstring>

#include "support/alloc.h"
#include "tests/xof/xof_test_util.h"

namespace {

using ::testing::internal::CaptureStderr;
using ::testing::internal::GetCapturedStderr;

// Checks what callers see when the library fails: the text for each error code, the lines written
// to stderr, and the names used in them. The tests share process-wide state, namely the last
// error, errno, the program name and the installed handler. Tests that depend on the reporter's
// starting state, or change it, therefore run in a fresh process, and those that end the program
// run as death tests. Output is captured just before the calls under test and compared whole, so
// an extra or missing newline fails.
TEST(Errors, TextsOfTheTable) {
  EXPECT_STREQ(xof_error_text(xof_error_none), "No error");
  EXPECT_STREQ(xof_error_text(xof_error_no_archive_index),
               "Archive has no index; run kofrx to add one");
  EXPECT_STREQ(xof_error_text(xof_error_file_too_big), "File too big");
  EXPECT_STREQ(xof_error_text(xof_error(19)), "#<Invalid error code>");
  EXPECT_STREQ(xof_error_text(xof_error(25)), "#<Invalid error code>");
  // The system call code has no fixed text: its message follows errno at the time of the call, so
  // errno must be set first.
  errno = 2;
  EXPECT_STREQ(xof_error_text(xof_error_system_call), strerror(ENOENT));
  EXPECT_STREQ(xof_error_text(xof_error_system_call), "No such file or directory");
}

TEST(Errors, PerrorPrintsTheTextAndTheMessage) {
  xof_set_error(xof_error_wrong_format);
  CaptureStderr();
  xof_perror("x.o");
  // An empty or null message drops the "x.o: " prefix, colon included, and leaves just the error
  // text.
  xof_perror("");
  xof_perror(nullptr);
  EXPECT_EQ(GetCapturedStderr(),
            "x.o: File in wrong format\nFile in wrong format\nFile in wrong format\n");
  xof_set_error(xof_error_system_call);
  errno = ENOENT;
  CaptureStderr();
  xof_perror("y.o");
  EXPECT_EQ(GetCapturedStderr(), "y.o: No such file or directory\n");
}

TEST(Reporter, AssertionWithoutAProgramNameGoesOn) {
  IN_FRESH_PROCESS({
    CaptureStderr();
    _xof_assert("xof/cache", 12);
    EXPECT_EQ(GetCapturedStderr(), "XOF: XOF 2.15 assertion fail xof/cache:12\n");
  });
}

// Handlers take no context argument, so the text has to leave mine() through a global.
std::string seen;
void mine(const char *format, ...) {
  va_list ap;
  va_start(ap, format);
  char buf[128];
  // Longer messages are cut to 127 characters plus the terminator.
  vsnprintf(buf, sizeof buf, format, ap);
  va_end(ap);
  seen = buf;
}

void say_handler() { fputs("handler ran\n", stderr); }

TEST(Reporter, InternalErrorEndsTheProgramAfterTheExitHandlers) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(
      {
        register_exit_handler(say_handler);
        _xof_abort("xof/cache", 12, "f");
      },
      ::testing::ExitedWithCode(1),
      ::testing::Eq("XOF: XOF 2.15 internal error, aborting at xof/cache line 12 in f\n\n"
                    "XOF: Please report this bug.\n\nhandler ran\n"));
  // A null function name drops the " in f" part. The exit handler was registered only in the first
  // death test's child, so its line is absent here.
  EXPECT_EXIT(_xof_abort("xof/hash", 7, nullptr), ::testing::ExitedWithCode(1),
              ::testing::Eq("XOF: XOF 2.15 internal error, aborting at xof/hash line 7\n\n"
                            "XOF: Please report this bug.\n\n"));
}

TEST(Reporter, ProgramNamePrefixAndReplaceableHandler) {
  IN_FRESH_PROCESS({
    xof_set_error_program_name("kymat");
    CaptureStderr();
    _xof_report("%s", "message with %s in it");
    EXPECT_EQ(GetCapturedStderr(), "kymat: message with %s in it\n");
    EXPECT_EQ(xof_set_error_handler(mine), &_xof_default_error_handler);
    EXPECT_EQ(xof_get_error_handler(), static_cast<xof_error_handler_type>(mine));
    _xof_assert("xof/x", 3);
    EXPECT_EQ(seen, "XOF 2.15 assertion fail xof/x:3");
  });
}

TEST(Reporter, DeprecationIsReportedOncePerSite) {
  // Both passes name the same site, so the second must print nothing.
  IN_FRESH_PROCESS({
    CaptureStderr();
    for (int i = 0; i < 2; i++)
      xof_warn_deprecated("xof_thing", "xof/x.cpp", 10, "caller");
    EXPECT_EQ(GetCapturedStderr(), "Deprecated xof_thing called at xof/x.cpp line 10 in caller\n");
  });
}

TEST(Reporter, DisplayNames) {
  xof_file *archive = bare_file(&xof_srec_vec, "lib.a");
  xof_file *member = bare_file(&xof_srec_vec, "a.o");
  member->my_archive = archive;
  EXPECT_STREQ(xof_display_name(member), "lib.a(a.o)");
  EXPECT_STREQ(xof_display_name(archive), "lib.a");
  EXPECT_STREQ(xof_display_name(nullptr), "<unknown>");
  // The result is 6 + 300 + 1 = 307 characters, which a short fixed buffer would cut. The member
  // borrows this string's storage, so the string must outlive it.
  std::string long_name(300, 'n');
  member->filename = long_name.c_str();
  EXPECT_EQ(std::string(xof_display_name(member)), "lib.a(" + long_name + ")");
  _xof_delete(member);
  _xof_delete(archive);
}

TEST(Reporter, EndianMismatchIsReportedWithTheInputName) {
  xof_file *in = bare_file(&xof_elf32_little_vec, "in.o");
  xof_file *out = bare_file(&xof_elf32_big_vec, "out.o");
  xof_file *any = bare_file(&xof_srec_vec, "any");
  CaptureStderr();
  EXPECT_FALSE(xof_generic_verify_endian_match(in, out));
  EXPECT_EQ(GetCapturedStderr(),
            "XOF: in.o: compiled for a little endian system and target is big endian\n");
  EXPECT_EQ(xof_get_error(), xof_error_wrong_format);
  // An S-record output accepts the little endian input that the big endian ELF output refused.
  EXPECT_TRUE(xof_generic_verify_endian_match(in, any));
  EXPECT_TRUE(xof_generic_verify_endian_match(in, in));
  for (xof_file *f : {in, out, any})
    _xof_delete(f);
}

}  // namespace
