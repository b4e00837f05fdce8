// Format recognition, run over test targets whose recognisers stand in for
// the formats' own.
#include <cstring>

#include "tests/xof/xof_test_util.h"

namespace {

// Checks how `_xof_check_format_matches_in` picks one target from a vector, using recognisers
// whose replies are scripted. A test fills `answers`, opens a file and asks for a format;
// `recognise<N>` counts the call in `probes[N]` and replies as `answers[N]` says. The test then
// compares the chosen target, format, error and counts. Both arrays are shared by the tests and no
// fixture resets them, so a test must set the entries that its vector and default can reach. The
// last two tests use the library's own targets instead.
enum class answer { match, wrong, member, ambiguous, syscall, read_then_wrong };

// What each test target's recogniser does, and how often it was asked.
answer answers[4];
int probes[4];

// Declared ahead because T0 to T3 take the address of its instances, while its body needs
// `targets`, which points back at them.
template <int N> const xof_target *recognise(xof_file *file);

// The same recogniser fills every format's slot, so the answer doesn't depend on which format a
// test asks for.
xof_target make(const char *name, const xof_target *(*rec)(xof_file *)) {
  xof_target t = test_target(name);
  for (auto &slot : t.check_format)
    slot = rec;
  return t;
}

const xof_target T0 = make("t0", recognise<0>);
const xof_target T1 = make("t1", recognise<1>);
const xof_target T2 = make("t2", recognise<2>);
const xof_target T3 = make("t3", recognise<3>);
// Index N must hold the target built with `recognise<N>`, since that is how a recogniser finds the
// target to return.
const xof_target *const targets[] = {&T0, &T1, &T2, &T3};

// Success is a returned target. Failure is null plus the error set here, and that error is what
// tells the library whether to go on, keep a member candidate or stop.
template <int N> const xof_target *recognise(xof_file *file) {
  probes[N]++;
  switch (answers[N]) {
  case answer::match:
    return targets[N];
  case answer::wrong:
    xof_set_error(xof_error_wrong_format);
    return nullptr;
  case answer::member:
    xof_set_error(xof_error_wrong_member_format);
    return nullptr;
  case answer::ambiguous:
    xof_set_error(xof_error_format_ambiguous);
    return nullptr;
  case answer::syscall:
    xof_set_error(xof_error_system_call);
    return nullptr;
  // Moves the file position off 0 before refusing, so the next probe depends on a seek back.
  case answer::read_then_wrong: {
    char buf[4];
    xof_bread(buf, sizeof buf, file);
    xof_set_error(xof_error_wrong_format);
    return nullptr;
  }
  }
  return nullptr;
}

class Recognition : public ::testing::Test {
 protected:
  void SetUp() override {
    unsetenv("VADIRARUZER");
    path_ = dir_ / "in.bin";
    // The scripted recognisers ignore the content; RealVector needs bytes that none of the
    // library's targets claims.
    write_file(path_, std::string(64, '\x5a'));
  }
  // Opens without a target name. The expectation isn't fatal, so a failed open still returns null
  // to the caller.
  xof_file *open_defaulted() {
    xof_file *f = xof_openr(path_.c_str(), nullptr);
    EXPECT_TRUE(f && f->target_defaulted);
    return f;
  }
  ScratchDir dir_;
  std::string path_;
};

TEST_F(Recognition, CasesOverTestTargets) {
  // Vector t0 t1 t2 t3 (with binary in it, never probed); t1 is the default.
  const xof_target *const vector[] = {&T0, &T1, &xof_binary_vec, &T2, &T3, nullptr};
  const xof_target *default_target = &T1;
  struct row {
    const char *what;
    answer a[4];
    bool ok;
    const xof_target *winner;  // on success
    xof_error error;           // on failure
    std::vector<std::string> names;  // the ambiguous list
    // T2 comes after the default in the vector, so 0 shows that the search ended early and 1 that
    // it went on.
    int probes_of_t2;
  };
  // B and A both leave a target as a candidate by its members only: {B, W, A, W} ends ambiguous
  // between t0 and t2, just as two such answers of one kind would.
  const answer W = answer::wrong, M = answer::match, B = answer::member, A = answer::ambiguous;
  const row rows[] = {
      {"nothing matches", {W, W, W, W}, false, nullptr, xof_error_format_not_recognized, {}, 1},
      {"the default wins at once", {M, M, M, W}, true, &T1, xof_error_none, {}, 0},
      {"one full match", {W, W, M, W}, true, &T2, xof_error_none, {}, 1},
      {"two full matches, neither the default", {M, W, M, W}, false, nullptr,
       xof_error_format_ambiguous, {"t0", "t2"}, 1},
      {"full match beats member candidates", {B, B, M, W}, true, &T2, xof_error_none, {}, 1},
      {"wrong members only in the default", {W, B, W, W}, true, &T1, xof_error_none, {}, 1},
      {"default member candidate stays preferred", {B, B, W, A}, true, &T1, xof_error_none, {},
       1},
      {"wrong members in one other target", {W, W, B, W}, true, &T2, xof_error_none, {}, 1},
      {"wrong members in two others", {B, W, A, W}, false, nullptr, xof_error_format_ambiguous,
       {"t0", "t2"}, 1},
  };
  for (const row &r : rows) {
    SCOPED_TRACE(r.what);
    std::copy(std::begin(r.a), std::end(r.a), answers);
    std::fill(std::begin(probes), std::end(probes), 0);
    // Each row needs a new file, because one already recognised is answered without probing.
    xof_file *f = open_defaulted();
    ASSERT_NE(f, nullptr);
    // A failed recognition must put this target back, whatever was tried in between.
    const xof_target *before = f->target;
    // A pointer that is neither null nor usable: the loop and the free below work only if the call
    // stores a list or null in every row, successes included.
    char **matching = reinterpret_cast<char **>(1);
    bool ok = _xof_check_format_matches_in(f, xof_format_archive, &matching, vector,
                                           default_target);
    EXPECT_EQ(ok, r.ok);
    if (ok) {
      EXPECT_EQ(f->target, r.winner);
      EXPECT_EQ(f->format, xof_format_archive);
    } else {
      EXPECT_EQ(f->target, before);
      EXPECT_EQ(f->format, xof_format_unknown);
      EXPECT_EQ(xof_get_error(), r.error);
    }
    std::vector<std::string> names;
    for (char **n = matching; n && *n; n++)
      names.push_back(*n);
    EXPECT_EQ(names, r.names);
    // The caller owns the array but not the names in it, so a single free is enough.
    free(matching);
    EXPECT_EQ(probes[2], r.probes_of_t2);
    xof_close(f);
  }
}

TEST_F(Recognition, AnotherErrorEndsRecognitionAtOnce) {
  const xof_target *const vector[] = {&T0, &T1, &T2, nullptr};
  // T0 matches before T1 reports a system call error. The error still wins: the earlier match is
  // dropped and T2 isn't asked.
  const answer a[] = {answer::match, answer::syscall, answer::match, answer::wrong};
  std::copy(std::begin(a), std::end(a), answers);
  std::fill(std::begin(probes), std::end(probes), 0);
  xof_file *f = open_defaulted();
  char **matching = nullptr;
  EXPECT_FALSE(_xof_check_format_matches_in(f, xof_format_object, &matching, vector, &T3));
  EXPECT_EQ(xof_get_error(), xof_error_system_call);
  // The target that the open had chosen by default is back in place.
  EXPECT_EQ(f->target, &xof_elf32_littlenios2_vec);
  EXPECT_EQ(f->format, xof_format_unknown);
  EXPECT_EQ(matching, nullptr);
  EXPECT_EQ(probes[2], 0);
  xof_close(f);
}

TEST_F(Recognition, AFileAlreadyRecognisedIsNotProbedAgain) {
  const xof_target *const vector[] = {&T0, nullptr};
  answers[0] = answer::match;
  probes[0] = 0;
  xof_file *f = open_defaulted();
  // A null list pointer is allowed when the caller doesn't want the names.
  ASSERT_TRUE(_xof_check_format_matches_in(f, xof_format_object, nullptr, vector, &T3));
  EXPECT_EQ(probes[0], 1);
  EXPECT_TRUE(_xof_check_format_matches_in(f, xof_format_object, nullptr, vector, &T3));
  // A marker value: asking for a different format must return false without replacing the error
  // already set.
  xof_set_error(xof_error_bad_value);
  EXPECT_FALSE(_xof_check_format_matches_in(f, xof_format_archive, nullptr, vector, &T3));
  EXPECT_EQ(xof_get_error(), xof_error_bad_value);
  EXPECT_EQ(probes[0], 1);
  EXPECT_EQ(f->format, xof_format_object);
  xof_close(f);
}

TEST_F(Recognition, ANamedTargetIsTriedFirstThenTheWholeVector) {
  const xof_target *const vector[] = {&T0, &T1, nullptr};
  xof_file *f = open_defaulted();
  // Setting these two fields gives the file the state of one opened with a named target.
  f->target = &T1;
  f->target_defaulted = false;
  answers[0] = answer::match;
  answers[1] = answer::match;
  std::fill(std::begin(probes), std::end(probes), 0);
  // Both targets match and T0 is first in the vector, yet T1 wins with T0 never asked.
  EXPECT_TRUE(_xof_check_format_matches_in(f, xof_format_object, nullptr, vector, &T3));
  EXPECT_EQ(f->target, &T1);
  EXPECT_EQ(probes[0], 0);
  xof_close(f);

  f = open_defaulted();
  f->target = &T1;
  f->target_defaulted = false;
  // T0 still answers match from above, so once the named target refuses, the search falls back to
  // the vector and replaces it.
  answers[1] = answer::wrong;
  EXPECT_TRUE(_xof_check_format_matches_in(f, xof_format_object, nullptr, vector, &T3));
  EXPECT_EQ(f->target, &T0);
  xof_close(f);
}

TEST_F(Recognition, AFailedSeekLeavesTheFileUnrecognised) {
  // A recogniser reads from a pipe; the next probe cannot seek back to 0.
  int fds[2];
  ASSERT_EQ(pipe(fds), 0);
  // Written before anything reads; 16 bytes fit in the pipe, so this can't block.
  ASSERT_EQ(write(fds[1], "0123456789abcdef", 16), 16);
  close(fds[1]);
  FILE *stream = fdopen(fds[0], "r");
  xof_file *f = xof_openstreamr("pipe", nullptr, stream);
  ASSERT_NE(f, nullptr);
  f->target = &T0;
  f->target_defaulted = false;
  answers[0] = answer::read_then_wrong;
  // T1 would match if it were reached, so the failure has to come from the seek.
  answers[1] = answer::match;
  const xof_target *const vector[] = {&T0, &T1, nullptr};
  EXPECT_FALSE(_xof_check_format_matches_in(f, xof_format_object, nullptr, vector, &T3));
  EXPECT_EQ(f->format, xof_format_unknown);
  EXPECT_EQ(f->target, &T0);
  // Asked again, the file is probed again rather than taken as recognised.
  std::fill(std::begin(probes), std::end(probes), 0);
  EXPECT_FALSE(_xof_check_format_matches_in(f, xof_format_object, nullptr, vector, &T3));
  EXPECT_EQ(probes[0], 0);  // the seek to 0 already fails
  EXPECT_EQ(f->format, xof_format_unknown);
  xof_close(f);  // closes the stream too
}

TEST_F(Recognition, RealVector) {
  // Arbitrary bytes: nothing claims them, and binary is never guessed.
  xof_file *f = open_defaulted();
  char **matching = nullptr;
  EXPECT_FALSE(xof_check_format_matches(f, xof_format_object, &matching));
  EXPECT_EQ(xof_get_error(), xof_error_format_not_recognized);
  EXPECT_STREQ(xof_error_text(xof_get_error()), "File format not recognized");
  EXPECT_EQ(matching, nullptr);
  xof_close(f);

  // Named binary, asked for an archive.
  f = xof_openr(path_.c_str(), "binary");
  EXPECT_FALSE(xof_check_format(f, xof_format_archive));
  EXPECT_EQ(xof_get_error(), xof_error_format_not_recognized);
  // A refusal leaves the named target in place.
  EXPECT_EQ(f->target, &xof_binary_vec);
  EXPECT_EQ(f->format, xof_format_unknown);
  xof_close(f);
}

TEST_F(Recognition, DirectionAndFormatChecks) {
  ScratchDir dir;
  xof_file *w = xof_openw((dir / "out").c_str(), "srec");
  ASSERT_NE(w, nullptr);
  xof_set_error(xof_error_none);
  EXPECT_FALSE(xof_check_format(w, xof_format_object));
  EXPECT_EQ(xof_get_error(), xof_error_invalid_operation);
  // srec prepares an object; a second format is refused.
  EXPECT_TRUE(xof_set_format(w, xof_format_object));
  EXPECT_EQ(w->format, xof_format_object);
  // The format is fixed once set; the file stays an object.
  EXPECT_FALSE(xof_set_format(w, xof_format_core));
  xof_close_all_done(w);

  xof_file *r = open_defaulted();
  EXPECT_FALSE(xof_set_format(r, xof_format_object));
  EXPECT_EQ(xof_get_error(), xof_error_invalid_operation);
  xof_close(r);

  EXPECT_STREQ(xof_format_string(xof_format_core), "core");
  EXPECT_STREQ(xof_format_string(xof_format(4)), "invalid");
}

}  // namespace
