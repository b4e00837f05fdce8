// The buffered input layer, each case in a child process.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "kymat/assembler.h"
#include "kymat/input.h"
#include "kymat/messages.h"
#include "kymat/scrub.h"

using namespace kymat;
using testing::ExitedWithCode;

namespace {

std::string write_source(const std::string& text) {
  char name[] = "/tmp/kymat-input-XXXXXX";
  int fd = mkstemp(name);
  if (fd < 0) abort();
  if (write(fd, text.data(), text.size()) != static_cast<ssize_t>(text.size())) abort();
  close(fd);
  return name;
}

// _exit skips the flushing of streams, so stderr is flushed by hand for the parent to see the
// reason.
[[noreturn]] void finish(bool ok, const std::string& why) {
  if (!ok) fprintf(stderr, "CHECK FAILED: %s\n", why.c_str());
  fflush(stderr);
  _exit(ok ? 0 : 2);
}

// Copies the buffer's text at once, since a later call may reuse the memory. The marker stands for
// the end of input; start is left set for the caller's own checks.
std::string next(char** start) {
  char* end = input_next_buffer(start);
  if (!end) return "<none>";
  return std::string(*start, end);
}

}  // namespace

void StringInputResumesTheFile_body() {
  opts.no_preprocess = true;
  input_init();
  std::string path = write_source("one\ntwo\n");
  input_new_file(path.c_str());
  char* start;
  std::string first = next(&start);
  bool ok = first == "one\ntwo\n";
  // start + 4 is the beginning of "two\n", the place where the file goes on once the inserted
  // string is used up.
  input_include_string("x\n", 2, start + 4, false);
  std::string inner = next(&start);
  // A buffer made from a string must also have a newline just before its first byte.
  ok = ok && inner == "x\n" && start[-1] == '\n';
  char* resume;
  char* end = input_next_buffer(&resume);
  ok = ok && end && std::string(resume, end) == "two\n";
  ok = ok && next(&start) == "<none>";
  unlink(path.c_str());
  finish(ok, first + "|" + inner);
}

TEST(InputDeathTest, StringInputResumesTheFile) {
  EXPECT_EXIT(StringInputResumesTheFile_body(), ExitedWithCode(0), "");
}

void LongLineIsReadWhole_body() {
  opts.no_preprocess = true;
  input_init();
  std::string line(100000, 'q');
  std::string path = write_source(line + "\nz\n");
  input_new_file(path.c_str());
  char* start;
  std::string all;
  // The pieces are joined, so the case holds however the reader divides the text into buffers.
  for (std::string b = next(&start); b != "<none>"; b = next(&start)) all += b;
  unlink(path.c_str());
  finish(all == line + "\nz\n", "size " + std::to_string(all.size()));
}

TEST(InputDeathTest, LongLineIsReadWhole) {
  EXPECT_EXIT(LongLineIsReadWhole_body(), ExitedWithCode(0), "");
}

// The last line has no newline: "cd" is dropped with one warning, and the next call reports the
// end of input.
void PartialLastLineIsDropped_body() {
  opts.no_preprocess = true;
  input_init();
  std::string path = write_source("ab\ncd");
  input_new_file(path.c_str());
  char* start;
  std::string first = next(&start);
  std::string second = next(&start);
  unlink(path.c_str());
  finish(first == "ab\n" && second == "<none>" && warning_count() == 1, first + "|" + second);
}

TEST(InputDeathTest, PartialLastLineIsDropped) {
  EXPECT_EXIT(PartialLastLineIsDropped_body(), ExitedWithCode(0),
              "Warning: partial line at end of file ignored");
}

void LogicalLines_body() {
  input_init();
  std::string path = write_source("");
  input_new_file(path.c_str());
  unlink(path.c_str());
  const char* file;
  unsigned line;
  bump_line_counters();
  asm_where(&file, &line);
  bool ok = line == 1;
  // The answer is true when the file name changes and false when only the line does.
  ok = ok && new_logical_line("f.s", 10) && !new_logical_line("f.s", 12);
  bump_line_counters();
  asm_where(&file, &line);
  // The line was set to 12, and one bump makes it 13.
  ok = ok && std::string(file) == "f.s" && line == 13;
  // A null name with -2 steps the line back by one, from 13 to 12.
  new_logical_line(nullptr, -2);
  asm_where(&file, &line);
  ok = ok && line == 12;
  finish(ok, std::string(file) + ":" + std::to_string(line));
}

TEST(InputDeathTest, LogicalLines) {
  EXPECT_EXIT(LogicalLines_body(), ExitedWithCode(0), "");
}

void MacrosNestedTooDeeply_body() {
  input_init();
  static char resume[] = "\n";
  // No buffer is read in between, so each string nests inside the one before, and the limit must
  // stop the loop before 200 levels. Reaching the finish below means it did not.
  for (int i = 0; i < 200; i++) input_include_string("x\n", 2, resume + 1, true);
  finish(false, "no fatal error");
}

TEST(InputDeathTest, MacrosNestedTooDeeply) {
  EXPECT_EXIT(MacrosNestedTooDeeply_body(), ExitedWithCode(1),
              "Fatal error: macros nested too deeply");
}
