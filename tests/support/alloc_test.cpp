/*
 * Checks the allocators that end the program when memory runs out, the exit handlers they run, the
 * string joiners and the character tables. Paths that end the process run in death-test children,
 * and the parent matches exit status and stderr; program name, handlers and backend set there are
 * gone with the child. The allocation test that stays in the test process swaps in a recording
 * backend and must put the default back, because the backend is global.
 */
#include "support/alloc.h"
#include "support/alloc_internal.h"
#include "child_check.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <csignal>
#include <exception>
#include <new>
#include <stdexcept>
#include <cstdlib>
#include <cstring>
#include <string>

namespace {

void *no_malloc(size_t) { return nullptr; }
void *no_calloc(size_t, size_t) { return nullptr; }
void *no_realloc(void *, size_t) { return nullptr; }
// Every request through this backend fails, whatever its size, so small and portable numbers can
// reach the out-of-memory path. The initialisers go by position: malloc, calloc, realloc.
const alloc_backend failing = {no_malloc, no_calloc, no_realloc};

// Death tests compare only stderr, so the handler has to write there to be seen.
void say_handler() { std::fputs("handler ran\n", stderr); }

// The pattern is anchored at both ends, so the message must start with a newline and the handler's
// line must come last. The returned pointer leads into a static string and holds only until the
// next call.
const char *oom(const char *prefix, const char *size) {
  static std::string re;
  re = std::string("^\n") + prefix + "out of memory allocating " + size +
       " bytes after a total of [0-9]+ bytes\nhandler ran\n$";
  return re.c_str();
}

TEST(AllocDeathTest, OutOfMemoryNamesTheProgramAndRunsHandlersBeforeExit) {
  struct row {
    const char *name;  // null: never set
    const char *prefix;
    void (*fail)();
    // The size shown is the one finally requested: 5 << 32 is 21474836480, a zero-size realloc
    // asks for 1, calloc of 3 by 5 for 15, strdup of "abc" for 3 + 1, and memdup for its full
    // block of 10 and not the 3 bytes copied.
    const char *size;
  };
  const row rows[] = {
      {"vork", "vork: ", [] { malloc_or_exit(100); }, "100"},
      {nullptr, "", [] { malloc_or_exit(100); }, "100"},
      {"", "", [] { malloc_or_exit(7); }, "7"},
      // Sizes are host sizes: a request past 4 GiB is shown whole.
      {"vork", "vork: ", [] { malloc_or_exit(size_t{5} << 32); }, "21474836480"},
      {"vork", "vork: ", [] { realloc_or_exit(nullptr, 0); }, "1"},
      {"vork", "vork: ", [] { calloc_or_exit(3, 5); }, "15"},
      {"vork", "vork: ", [] { strdup_or_exit("abc"); }, "4"},
      {"vork", "vork: ", [] { memdup_or_exit("abc", 3, 10); }, "10"},
  };
  for (const row &r : rows) {
    SCOPED_TRACE(r.size);
    // Each row gets its own child, so a name set for one row does not carry over to the row that
    // never sets one.
    EXPECT_EXIT(
        {
          if (r.name)
            alloc_set_program_name(r.name);
          register_exit_handler(say_handler);
          alloc_set_backend(&failing);
          r.fail();
        },
        ::testing::ExitedWithCode(1), ::testing::MatchesRegex(oom(r.prefix, r.size)));
  }
}

TEST(AllocDeathTest, RealRequestTooLargeForTheHostEndsTheProgram) {
#if defined(__SANITIZE_ADDRESS__) || (defined(__has_feature) && __has_feature(address_sanitizer))
  GTEST_SKIP() << "AddressSanitizer reports impossible requests itself";
#else
  // No failing backend is used here: a request this close to SIZE_MAX is refused by the host's own
  // malloc.
  EXPECT_EXIT(
      {
        alloc_set_program_name("vork");
        register_exit_handler(say_handler);
        malloc_or_exit(SIZE_MAX - 4095);
      },
      ::testing::ExitedWithCode(1),
      ::testing::MatchesRegex(oom("vork: ", std::to_string(SIZE_MAX - 4095).c_str())));
#endif
}

// A failed C++ allocation that nothing catches: the kit's message and the
// exit handlers, not an abort; any other uncaught exception still aborts.
TEST(AllocDeathTest, UncaughtBadAllocEndsTheProgramLikeTheAllocators) {
  EXPECT_EXIT(
      {
        alloc_set_program_name("symdex");
        register_exit_handler(say_handler);
        try {
          // Terminate is called from inside the catch block so that the exception is still the
          // current one, which is how a terminate handler can tell which type was thrown. The
          // message has no size, as bad_alloc does not carry one.
          throw std::bad_alloc();
        } catch (...) {
          std::terminate();
        }
      },
      ::testing::ExitedWithCode(1),
      ::testing::MatchesRegex("^\nsymdex: out of memory after a total of [0-9]+ bytes\nhandler ran\n$"));
  EXPECT_EXIT(
      {
        register_exit_handler(say_handler);
        try {
          throw std::runtime_error("other");
        } catch (...) {
          std::terminate();
        }
      },
      ::testing::KilledBySignal(SIGABRT), "runtime_error");
}

struct recorded_calls {
  size_t malloc_size = 0, calloc_count = 0, calloc_size = 0, realloc_size = 0;
  int mallocs = 0, callocs = 0, reallocs = 0;
} calls;

// Each entry notes its arguments and passes them on to the C library, so the blocks are real and
// std::free can release them.
const alloc_backend recording = {
    [](size_t n) { calls.mallocs++; calls.malloc_size = n; return std::malloc(n); },
    [](size_t c, size_t n) { calls.callocs++; calls.calloc_count = c; calls.calloc_size = n; return std::calloc(c, n); },
    [](void *p, size_t n) { calls.reallocs++; calls.realloc_size = n; return std::realloc(p, n); },
};

TEST(Alloc, ZeroSizesBecomeOneAndCallocChecksTheProductItself) {
  alloc_set_backend(&recording);
  calls = {};
  void *a = malloc_or_exit(0);
  void *b = malloc_or_exit(0);
  // Both blocks are live at once, so two zero-size requests must still give different addresses.
  EXPECT_NE(a, b);
  EXPECT_EQ(calls.malloc_size, 1u);

  auto *z = static_cast<unsigned char *>(calloc_or_exit(0, 8));
  // A zero in either factor turns the request into calloc(1, 1), not calloc(1, 8).
  EXPECT_EQ(calls.calloc_count, 1u);
  EXPECT_EQ(calls.calloc_size, 1u);
  EXPECT_EQ(z[0], 0);

  void *c = calloc_or_exit(3, 5);  // calloc(3, 5), never malloc(15)
  EXPECT_EQ(calls.calloc_count, 3u);
  EXPECT_EQ(calls.calloc_size, 5u);
  // The two mallocs are those for a and b, so calloc_or_exit did not go through malloc.
  EXPECT_EQ(calls.mallocs, 2);

  void *r = realloc_or_exit(nullptr, 0);  // a fresh block
  EXPECT_EQ(calls.malloc_size, 1u);
  // A null block goes to malloc and the realloc entry stays unused. Only the next call, with a
  // real block, reaches it.
  EXPECT_EQ(calls.reallocs, 0);
  r = realloc_or_exit(r, 0);
  EXPECT_EQ(calls.realloc_size, 1u);
  // Null selects the default backend again. Without this, later tests would go on allocating
  // through the recorder.
  alloc_set_backend(nullptr);
  for (void *p : {a, b, static_cast<void *>(z), c, r})
    std::free(p);
}

TEST(Alloc, CopiesAreExact) {
  char *s = strdup_or_exit("text");
  EXPECT_STREQ(s, "text");
  std::free(s);
  // Two bytes are copied into a block of six and the rest must be zero, so the 'c' of the source
  // must not appear.
  auto *m = static_cast<unsigned char *>(memdup_or_exit("abc", 2, 6));
  const unsigned char want[6] = {'a', 'b', 0, 0, 0, 0};
  EXPECT_EQ(std::memcmp(m, want, 6), 0);
  std::free(m);
}

// Handlers append to this string as they run, so its text is the order of the calls.
std::string order;
// Exit handlers take no argument, so each number needs a function of its own.
template <int N>
void mark() {
  order += std::to_string(N) + " ";
}

void register_33_and_exit() {
  // Handlers 1..33: the 33rd needs a second block.
  void (*handlers[])() = {mark<1>,  mark<2>,  mark<3>,  mark<4>,  mark<5>,  mark<6>,  mark<7>,
                          mark<8>,  mark<9>,  mark<10>, mark<11>, mark<12>, mark<13>, mark<14>,
                          mark<15>, mark<16>, mark<17>, mark<18>, mark<19>, mark<20>, mark<21>,
                          mark<22>, mark<23>, mark<24>, mark<25>, mark<26>, mark<27>, mark<28>,
                          mark<29>, mark<30>, mark<31>, mark<32>, mark<33>};
  // Registered first, so it runs last, when the other handlers have already added their numbers.
  register_exit_handler([] { std::fprintf(stderr, "%s\n", order.c_str()); });
  for (auto *h : handlers)
    CHILD_CHECK(register_exit_handler(h) == 0);
  exit_with_cleanup(7);
}

TEST(AllocDeathTest, HandlersRunNewestFirstPastTheFirstBlock) {
  EXPECT_EXIT(register_33_and_exit(), ::testing::ExitedWithCode(7),
              ::testing::Eq(std::string("33 32 31 30 29 28 27 26 25 24 23 22 21 20 19 18 17 16 15 "
                                        "14 13 12 11 10 9 8 7 6 5 4 3 2 1 \n")));
}

TEST(AllocDeathTest, RegistrationThatCannotGetABlockRegistersNothing) {
  // The printer is the 32nd handler and fills the first block, so the next registration needs a
  // new block, which the failing backend refuses. The printer is also the newest, so it runs while
  // order is still empty and gives "[]". Had the refused handler been kept, it would have run
  // before it and given "[2 ]".
  EXPECT_EXIT(
      {
        for (int i = 0; i < 31; i++)
          CHILD_CHECK(register_exit_handler(mark<1>) == 0);
        CHILD_CHECK(register_exit_handler([] { std::fprintf(stderr, "[%s]\n", order.c_str()); }) == 0);
        alloc_set_backend(&failing);
        CHILD_CHECK(register_exit_handler(mark<2>) == -1);
        alloc_set_backend(nullptr);
        exit_with_cleanup(0);
      },
      ::testing::ExitedWithCode(0), ::testing::Eq(std::string("[]\n")));
}

TEST(AllocDeathTest, ExitWithoutHandlersIsAPlainExit) {
  EXPECT_EXIT(exit_with_cleanup(3), ::testing::ExitedWithCode(3), ::testing::Eq(std::string()));
}

TEST(Concat, JoinsTextsIntoFreshMemory) {
  // The null pointer ends the list; an empty string does not, so "bc" is still joined.
  char *abc = concat("a", "", "bc", nullptr);
  EXPECT_STREQ(abc, "abc");
  // An empty list gives an empty string in a block of its own, which the caller frees like any
  // other result.
  char *empty = concat(nullptr);
  ASSERT_NE(empty, nullptr);
  EXPECT_STREQ(empty, "");
  // The length leaves out the terminator, so a buffer for concat_copy needs one byte more: "abcd"
  // takes 5 of the 8 here.
  EXPECT_EQ(concat_length("a", "", "bc", nullptr), 3u);
  EXPECT_EQ(concat_length(nullptr), 0u);

  char buffer[8];
  EXPECT_EQ(concat_copy(buffer, "ab", "c", "d", nullptr), buffer);
  EXPECT_STREQ(buffer, "abcd");
  char scratch[8];
  // The target buffer is passed through this global, so it must be set before the call and be
  // large enough for the joined text.
  concat_scratch = scratch;
  EXPECT_EQ(concat_copy_to_scratch("x", "yz", nullptr), scratch);
  EXPECT_STREQ(scratch, "xyz");
  std::free(abc);
  std::free(empty);
}

TEST(Concat, AndFreeMayJoinTheTextItFrees) {
  char *r = concat("left", nullptr);
  // r is read while joining and freed only afterwards: clean under ASan.
  char *joined = concat_and_free(r, r, "x", nullptr);
  EXPECT_STREQ(joined, "leftx");
  char *again = concat_and_free(nullptr, "a", nullptr);
  EXPECT_STREQ(again, "a");
  // This call frees again, and the first one freed r, so only joined and none are left to release.
  char *none = concat_and_free(again, nullptr);
  EXPECT_STREQ(none, "");
  std::free(joined);
  std::free(none);
}

TEST(SafeStrerror, GivesTheLibraryText) {
  EXPECT_STREQ(safe_strerror(ENOENT), std::strerror(ENOENT));
  // A number with no known error must still give a text, so callers can print the result without a
  // null check.
  EXPECT_NE(safe_strerror(123456), nullptr);
}

TEST(CharTables, HexValues) {
  struct row {
    int byte, value;
  };
  // 99 marks a byte that is not a hex digit. The characters '/' and ':' lie just outside '0' to
  // '9', and 'g' and 'G' just past the letters, so a range that is off by one shows up.
  const row rows[] = {{'0', 0}, {'9', 9}, {'a', 10}, {'f', 15}, {'A', 10}, {'F', 15},
                      {'g', 99}, {'G', 99}, {'/', 99}, {':', 99}, {0, 99}, {255, 99}};
  hex_table_init();
  for (const row &r : rows)
    EXPECT_EQ(hex_value_table[r.byte], r.value) << "byte " << r.byte;
}

TEST(CharTables, ClassesAreCLocaleAscii) {
  struct row {
    int byte;
    uint16_t classes;
  };
  // Some memberships are easy to get wrong: '\v' is not in the vertical class, which holds '\n'
  // and '\r'; byte 0 is NVSPACE but not SPACE; and '_' is both punctuation and an identifier
  // start.
  const row rows[] = {
      {0, CHAR_CONTROL | CHAR_NVSPACE},
      {'\t', CHAR_BLANK | CHAR_CONTROL | CHAR_SPACE | CHAR_NVSPACE},
      {'\n', CHAR_CONTROL | CHAR_SPACE | CHAR_VSPACE},
      {'\v', CHAR_CONTROL | CHAR_SPACE | CHAR_NVSPACE},
      {'\r', CHAR_CONTROL | CHAR_SPACE | CHAR_VSPACE},
      {' ', CHAR_BLANK | CHAR_PRINT | CHAR_SPACE | CHAR_NVSPACE},
      {'!', CHAR_PRINT | CHAR_PUNCT},
      {'7', CHAR_DIGIT | CHAR_PRINT | CHAR_XDIGIT},
      {'b', CHAR_LOWER | CHAR_PRINT | CHAR_XDIGIT | CHAR_IDSTART},
      {'z', CHAR_LOWER | CHAR_PRINT | CHAR_IDSTART},
      {'Q', CHAR_UPPER | CHAR_PRINT | CHAR_IDSTART},
      {'_', CHAR_PRINT | CHAR_PUNCT | CHAR_IDSTART},
      {'`', CHAR_PRINT | CHAR_PUNCT},
      {'~', CHAR_PRINT | CHAR_PUNCT},
      {127, CHAR_CONTROL},
  };
  for (const row &r : rows)
    EXPECT_EQ(char_class_table[r.byte], r.classes) << "byte " << r.byte;
  // Bytes above ASCII belong to no class and map to themselves in both case tables. They must be
  // indexed as 128 to 255, since a signed char would give a negative index.
  for (int c = 128; c < 256; c++) {
    EXPECT_EQ(char_class_table[c], 0) << "byte " << c;
    EXPECT_EQ(char_tolower_table[c], c);
    EXPECT_EQ(char_toupper_table[c], c);
  }
  EXPECT_EQ(char_tolower_table['A'], 'a');
  EXPECT_EQ(char_tolower_table['a'], 'a');
  EXPECT_EQ(char_toupper_table['z'], 'Z');
  // The character '@' comes just before 'A', so it checks the edge of the letter range.
  EXPECT_EQ(char_toupper_table['@'], '@');
}

}  // namespace
