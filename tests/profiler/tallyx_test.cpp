// tallyx internals: the symbol table's rules, call-graph assembly on a deep
// chain with a small stack, and the host clock seam.
#include <gtest/gtest.h>
#include <pthread.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <string>

#include "kit_test_paths.h"
#include "profiler/tallyx.h"

extern char **environ;

namespace {

// An end of 0 stands for an end not yet known, which symtab_finalize fills in. Ends are inclusive:
// a four-byte function at 0x10 ends at 0x13.
profile_symbol sym(const char *name, uint32_t addr, bool func, bool is_static, uint32_t end = 0) {
  profile_symbol s;
  s.name = name;
  s.addr = addr;
  s.end_addr = end;
  s.is_func = func;
  s.is_static = is_static;
  return s;
}

// The symbol table, the options, the call graph and the data totals are globals shared by the
// tests here, so each test has to begin with this or it inherits what the previous one left.
void fresh() {
  reset_call_graph();
  reset_symbol_specs();
  reset_data_state();
  opts = tallyx_settings{};
  symtab.entries.clear();
}

TEST(TallyxSymtab, DuplicatesKeepTheFavouredSymbol) {
  fresh();
  // Four addresses carry seven symbols. The pair at 0x10 also ranks the rules: _foo wins for being
  // global although foo has no underscore.
  symtab.entries = {sym("foo", 0x10, true, true), sym("_foo", 0x10, true, false),
                    sym("_bar", 0x20, true, false), sym("bar", 0x20, true, false),
                    sym("line", 0x30, false, false), sym("fn", 0x30, true, false),
                    sym("end", 0x40, true, false, 0x4f)};
  symtab_finalize(symtab);
  ASSERT_EQ(symtab.len(), 4u);
  EXPECT_EQ(symtab.entries[0].name, "_foo");  // global over static
  EXPECT_EQ(symtab.entries[1].name, "bar");   // no underscore over one
  EXPECT_EQ(symtab.entries[2].name, "fn");    // function over line
  // A missing end becomes the address before the next symbol, here 0x20 - 1. The last symbol has
  // no successor, so it is given an end by hand.
  EXPECT_EQ(symtab.entries[0].end_addr, 0x1fu);
  EXPECT_EQ(symtab.entries[2].end_addr, 0x3fu);
}

TEST(TallyxSymtab, LookupFindsContainingEntryAndGaps) {
  fresh();
  // Lookup is tried without symtab_finalize, so the entries are written in address order with
  // their ends already set.
  symtab.entries = {sym("a", 0x10, true, false, 0x13), sym("b", 0x20, true, false, 0x2f)};
  EXPECT_EQ(sym_lookup(symtab, 0x10)->name, "a");
  EXPECT_EQ(sym_lookup(symtab, 0x13)->name, "a");
  EXPECT_EQ(sym_lookup(symtab, 0x14), nullptr);  // between a's end and b
  EXPECT_EQ(sym_lookup(symtab, 0x0f), nullptr);
  EXPECT_EQ(sym_lookup(symtab, 0x2f)->name, "b");
  EXPECT_EQ(sym_lookup(symtab, 0x30), nullptr);
  // A table of one entry is a boundary case for the search.
  symtab.entries.resize(1);
  EXPECT_EQ(sym_lookup(symtab, 0x12)->name, "a");
}

TEST(TallyxSymtab, DropsSymbolEndingBeforeItStarts) {
  fresh();
  symtab.entries = {sym("a", 0x10, true, false, 0x13), sym("bad", 0x20, true, false, 0x1f),
                    sym("c", 0x30, true, false, 0x33)};
  symtab_finalize(symtab);
  ASSERT_EQ(symtab.len(), 2u);
  EXPECT_EQ(symtab.entries[1].name, "c");
}

// f(i) calls f(i+1): numbering runs as deep as the chain.
constexpr uint32_t CHAIN = 100000;

// A thread entry point can only return a pointer, so the result goes into the caller's vector. The
// caller must join the thread before reading it.
void *assemble_chain(void *out) {
  auto *listing = static_cast<std::vector<profile_symbol *> *>(out);
  *listing = cg_assemble();
  return nullptr;
}

TEST(TallyxCallGraph, LongChainAssemblesOnOneMebibyteStack) {
  fresh();
  symtab.entries.reserve(CHAIN);
  for (uint32_t i = 0; i < CHAIN; ++i) symtab.entries.push_back(sym("f", 0x1000 + 4 * i, true, false, 0x1003 + 4 * i));
  // Only the last function has time of its own, so whatever reaches the first one must have been
  // passed up through every call in between.
  symtab.entries.back().time = 1;
  // The bound i + 1 < CHAIN gives one arc fewer than there are functions, as the last one calls
  // nothing.
  for (uint32_t i = 0; i + 1 < CHAIN; ++i) cg_tally(0x1000 + 4 * i, 0x1004 + 4 * i, 1);
  std::vector<profile_symbol *> listing;
  pthread_attr_t attr;
  pthread_attr_init(&attr);
  // One mebibyte shared by 100000 functions is about 10 bytes each, so a walk that used a stack
  // frame per call would overflow.
  pthread_attr_setstacksize(&attr, 1 << 20);
  pthread_t thread;
  ASSERT_EQ(pthread_create(&thread, &attr, assemble_chain, &listing), 0);
  pthread_join(thread, nullptr);
  pthread_attr_destroy(&attr);
  ASSERT_EQ(listing.size(), size_t(CHAIN));
  EXPECT_EQ(symtab.entries.back().top_order, 1);  // callees first
  EXPECT_EQ(symtab.entries.front().top_order, int(CHAIN));
  EXPECT_DOUBLE_EQ(symtab.entries.front().prop_child, 1.0);  // the leaf's time reaches the root
  // With no cycle in the graph there is still one header, element 0, so real cycles are numbered
  // from 1.
  EXPECT_EQ(cycle_headers.size(), 1u);
}

TEST(TallyxCallGraph, MutualCallsMakeOneCycle) {
  fresh();
  symtab.entries = {sym("main", 0x10, true, false, 0x1f), sym("a", 0x20, true, false, 0x2f),
                    sym("b", 0x30, true, false, 0x3f)};
  // The one call from main enters the cycle from outside and is its ncalls. The calls between a
  // and b, 2 + 1, are its self_calls.
  cg_tally(0x10, 0x20, 1);
  cg_tally(0x20, 0x30, 2);
  cg_tally(0x30, 0x20, 1);
  cg_assemble();
  ASSERT_EQ(cycle_headers.size(), 2u);
  EXPECT_EQ(cycle_headers[1].ncalls, 1u);
  EXPECT_EQ(cycle_headers[1].self_calls, 3u);
  EXPECT_EQ(symtab.entries[1].top_order, symtab.entries[2].top_order);
  EXPECT_EQ(symtab.entries[0].cyc_num, 0);
}

// Runs a kit program from the build tree in `dir`.
void run_tool(const std::string &dir, std::vector<std::string> args) {
  std::string prog = std::string(KIT_BIN_DIR) + "/" + args[0];
  std::vector<char *> argv;
  // These pointers lead into the strings of args, which must not change or go away until the
  // program has been spawned.
  for (std::string &a : args) argv.push_back(a.data());
  argv[0] = prog.data();
  argv.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  // The child changes directory, not the test process, so relative names such as t.s resolve in
  // dir.
  posix_spawn_file_actions_addchdir_np(&actions, dir.c_str());
  pid_t pid;
  // posix_spawn returns the error number itself, and 0 on success.
  ASSERT_EQ(posix_spawn(&pid, prog.c_str(), &actions, nullptr, argv.data(), environ), 0) << prog;
  posix_spawn_file_actions_destroy(&actions);
  int status = 0;
  waitpid(pid, &status, 0);
  ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << args[0] << " failed";
}

unsigned no_clock() { return 0; }
unsigned clock_250() { return 250; }

class TallyxHostClock : public ::testing::Test {
 protected:
  // This runs once for the whole suite, so the tests share one executable built by the kit's own
  // assembler and linker.
  static void SetUpTestSuite() {
    // mkdtemp writes the final name over the X characters, so it needs a writable array and not a
    // string literal.
    char tmpl[] = "/tmp/tallyx-test-XXXXXX";
    dir = mkdtemp(tmpl);
    std::ofstream(dir + "/t.s") << "\t.text\n\t.global main\nmain:\tret\n\tnop\n";
    std::ofstream(dir + "/t.ld") << "SECTIONS { .text 0x1000 : { *(.text) } }\n";
    run_tool(dir, {"kymat", "-o", "t.o", "t.s"});
    run_tool(dir, {"vork", "-T", "t.ld", "-o", "t.exe", "t.o"});
  }
  static void TearDownTestSuite() {
    close_executable();
    std::remove((dir + "/t.s").c_str());
    std::remove((dir + "/t.ld").c_str());
    std::remove((dir + "/t.o").c_str());
    std::remove((dir + "/t.exe").c_str());
    rmdir(dir.c_str());
  }
  // Tests also call this by hand to begin a new sum in mid-test. It therefore closes the
  // executable left open by the previous call before opening it again.
  void SetUp() override {
    fresh();
    close_executable();
    open_executable((dir + "/t.exe").c_str());
    core_create_function_syms();
    sym_id_parse();
  }
  // The clock hook is a global, so a replacement would otherwise stay in force for later tests.
  void TearDown() override { host_clock_rate = default_host_clock_rate; }

  // A tagged file whose histogram carries the given rate (0: none).
  static std::vector<uint8_t> rateless(uint8_t rate = 0) {
    std::vector<uint8_t> g = {'g', 'm', 'o', 'n', 1, 0, 0, 0};
    g.resize(20, 0);
    const uint8_t rec[] = {0, 0x00, 0x10, 0, 0, 0x08, 0x10, 0, 0, 1, 0, 0, 0, rate, 0, 0, 0};
    g.insert(g.end(), rec, rec + sizeof rec);
    g.resize(g.size() + 16, 0);
    g.push_back(5);
    g.push_back(0);
    return g;
  }
  static std::string dir;
};
std::string TallyxHostClock::dir;

TEST_F(TallyxHostClock, RateZeroCountsTicks) {
  host_clock_rate = no_clock;
  std::vector<uint8_t> g = rateless();
  std::string error;
  // Capture has to start before the read, since the notice is written while the file is being
  // read.
  testing::internal::CaptureStderr();
  ASSERT_TRUE(gmon_read_buffer("g", g.data(), g.size(), &error)) << error;
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "time is in ticks, not seconds\n");
  EXPECT_EQ(hist.rate, 1u);
  EXPECT_EQ(hist.sample.at(0), 5u);
}

TEST_F(TallyxHostClock, FileWithoutRateTakesTheHostRate) {
  host_clock_rate = clock_250;
  std::vector<uint8_t> g = rateless();
  std::string error;
  ASSERT_TRUE(gmon_read_buffer("g", g.data(), g.size(), &error)) << error;
  EXPECT_EQ(hist.rate, 250u);
}

// The host's rate stands in for a file without one; it is no rate a later
// file must match, and a file that carries one sets it, in either order.
TEST_F(TallyxHostClock, FilesWithoutRateSumWithAnyRate) {
  host_clock_rate = clock_250;
  const std::vector<std::vector<uint8_t>> orders[] = {
      {rateless(), rateless()}, {rateless(), rateless(100)}, {rateless(100), rateless()}};
  // One expected rate for each order above: the host's 250 if neither file has a rate, otherwise
  // the 100 that one of them carries, whether it comes first or second.
  const unsigned rates[] = {250, 100, 100};
  for (size_t i = 0; i < std::size(orders); i++) {
    SetUp();
    for (const std::vector<uint8_t> &g : orders[i]) {
      std::string error;
      ASSERT_TRUE(gmon_read_buffer("g", g.data(), g.size(), &error)) << "order " << i << ": " << error;
    }
    EXPECT_EQ(hist.rate, rates[i]) << "order " << i;
    // Both files hold 5 in the same place, so a sum of 10 shows that neither was dropped or
    // replaced the other.
    EXPECT_EQ(hist.sample.at(0), 10u) << "order " << i;
  }
  SetUp();
  // Two files that each carry a rate must agree: after 100 has been accepted, 50 is refused with
  // an error.
  std::vector<uint8_t> a = rateless(100), b = rateless(50);
  std::string error;
  ASSERT_TRUE(gmon_read_buffer("a", a.data(), a.size(), &error)) << error;
  EXPECT_FALSE(gmon_read_buffer("b", b.data(), b.size(), &error));
  EXPECT_EQ(error, "tallyx: `b' is incompatible with first gmon file");
}

}  // namespace
