// Helpers of vork's unit tests: a fresh linker state per test in a
// scratch directory, fatal messages turned into exceptions, and the
// script parser run over texts written to files.
#pragma once

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include "support/alloc.h"
#include "vork/expr.h"
#include "vork/messages.h"
#include "vork/parser.h"
#include "vork/scanner.h"
#include "vork/statements.h"
#include "xof/target.h"
#include "xof/xof.h"

namespace vork_test {

// A %F message ends the program; in the tests it throws this.
struct fatal_exit {};
inline void throw_fatal() { throw fatal_exit{}; }

class VorkTest : public ::testing::Test {
 public:
  void SetUp() override {
    static const bool once = [] {
      xof_init();
      xof_set_default_target("nios2-unknown-linux-uclibc");
      register_exit_handler(throw_fatal);
      return true;
    }();
    (void)once;
    char tmpl[] = "/tmp/vork-test-XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    dir_ = tmpl;
    ASSERT_EQ(getcwd(old_dir_, sizeof old_dir_) != nullptr, true);
    ASSERT_EQ(chdir(dir_.c_str()), 0);
    reset_state();
  }
  // The linker's state as at the start of a run.
  static void reset_state() {
    vork::program_name = "vork";
    vork::scanner_reset();
    vork::reset_link_settings();
    vork::reset_search_paths();
    vork::lang_init_statements();
    vork::forget_function_header();
    vork::set_script_actions(nullptr);
    vork::map_stream = nullptr;
    vork::output_file = nullptr;
  }
  void TearDown() override {
    vork::scanner_reset();
    ASSERT_EQ(chdir(old_dir_), 0);
    std::string cmd = "rm -rf '" + dir_ + "'";
    ASSERT_EQ(std::system(cmd.c_str()), 0);
  }

  static void write_file(const std::string &name, const std::string &text) {
    std::ofstream(name) << text;
  }
  // Parses text as a file of the given kind; false when a fatal message
  // stopped it.
  static bool parse(const std::string &text, vork::parser_input_kind kind = vork::input_script,
                    const std::string &name = "t.ld") {
    write_file(name, text);
    try {
      vork::parse_script_file(name.c_str(), kind);
    } catch (const fatal_exit &) {
      return false;
    }
    return true;
  }
  // Output sections, wildcards, assignments ... of the main list in order.
  static std::vector<vork::statement_header *> statements() {
    std::vector<vork::statement_header *> out;
    vork::lang_walk_statements(
        [](vork::statement_header *s, void *data) {
          static_cast<std::vector<vork::statement_header *> *>(data)->push_back(s);
        },
        &out);
    return out;
  }
  template <typename T>
  static std::vector<T *> of_kind(vork::statement_kind kind) {
    std::vector<T *> out;
    for (vork::statement_header *s : statements())
      if (s->kind == kind) out.push_back(reinterpret_cast<T *>(s));
    return out;
  }

  std::string dir_;
  char old_dir_[4096];
};

}  // namespace vork_test
