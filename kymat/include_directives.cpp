// .include, .incbin, .rept/.rep, .irp/.irpc and a stray .endr.
#include <cerrno>
#include <climits>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include <sys/stat.h>

#include "kymat/depend.h"
#include "kymat/directives.h"
#include "kymat/frags.h"
#include "kymat/input.h"
#include "kymat/macro.h"
#include "kymat/messages.h"
#include "kymat/read.h"
#include "support/named_output.h"

namespace kymat {

namespace {

// Included files nest at most this deep, so a file that includes itself
// fails at once instead of exhausting file descriptors.
constexpr int max_include_depth = 100;

// Tests by a real open that the file can be read; the input code opens it again later.
bool can_open(const std::string& path) {
  FILE* f = fopen(path.c_str(), "r");
  if (!f) return false;
  fclose(f);
  return true;
}

// Continues reading in the input just pushed.
void read_pushed_input() { buffer_end = input_pointer; }

}  // namespace

// The statement is finished before the push, so the input_pointer saved as the resume point stands
// after it. If no search directory has the file, the name is used as written, and a failure is
// reported when the input is opened.
void s_include(int) {
  int length = 0;
  char* name = demand_copy_string(&length);
  if (!name) return;
  demand_end_of_statement();
  std::string path = name;
  // With -I the search starts in the working directory.
  std::vector<std::string> search;
  if (!opts.include_directories.empty()) search.push_back(".");
  search.insert(search.end(), opts.include_directories.begin(), opts.include_directories.end());
  for (const std::string& dir : search) {
    std::string candidate = dir + "/" + name;
    if (can_open(candidate)) {
      path = candidate;
      break;
    }
  }
  // The main file counts too, so at most 100 files are open at once; macro expansions in between
  // do not count.
  if (input_file_depth() >= max_include_depth) {
    asm_error("includes nested too deeply (%d) at `%s'", max_include_depth, path.c_str());
    return;
  }
  add_dependency(path.c_str());
  input_include_file(path.c_str(), input_pointer);
  read_pushed_input();
}

// Copies the bytes of a file into the current fragment. Unlike in s_include, the name is tried as
// written before the include directories. The checks on skip, count and size come before
// frag_extend, so a refused request adds nothing to the section.
void s_incbin(int) {
  skip_whitespace();
  int length = 0;
  char* name = demand_copy_string(&length);
  if (!name) return;
  skip_whitespace();
  long skip = 0;
  long count = 0;  // none given, or 0: the file's length
  if (*input_pointer == ',') {
    input_pointer++;
    skip = read_absolute_expression();
    skip_whitespace();
    if (*input_pointer == ',') {
      input_pointer++;
      count = read_absolute_expression();
      if (count == 0) {
        asm_warning(".incbin count zero, ignoring `%s'", name);
      } else if (count < 0) {
        asm_error(".incbin count (%ld) is negative", count);
        demand_end_of_statement();
        return;
      }
      skip_whitespace();
    }
  }
  demand_end_of_statement();
  if (skip < 0) {
    asm_error(".incbin skip (%ld) is negative", skip);
    return;
  }

  std::string path = name;
  FILE* f = fopen(path.c_str(), "rb");
  for (size_t i = 0; !f && i < opts.include_directories.size(); i++) {
    path = opts.include_directories[i] + "/" + name;
    f = fopen(path.c_str(), "rb");
  }
  if (f) named_output_note_input(path.c_str());
  if (!f) {
    asm_error("file not found: %s", name);
    return;
  }
  add_dependency(path.c_str());
  struct stat st;
  // fopen can succeed on a directory, where only a later read would fail.
  if (fstat(fileno(f), &st) == 0 && S_ISDIR(st.st_mode)) {
    asm_error("can't read .incbin file `%s': %s", path.c_str(), strerror(EISDIR));
    fclose(f);
    return;
  }
  if (fseek(f, 0, SEEK_END) != 0) {
    asm_error("seek to end of .incbin file failed `%s'", path.c_str());
    fclose(f);
    return;
  }
  long file_length = ftell(f);
  if (file_length < 0) {
    asm_error("seek to end of .incbin file failed `%s'", path.c_str());
    fclose(f);
    return;
  }
  if (count == 0) count = file_length;
  // The first test keeps the subtraction from going negative, and no sum can overflow. With 100
  // bytes, skip 20 and count 90, 90 > 80 is refused.
  if (skip > file_length || count > file_length - skip) {
    asm_error("skip (%ld) + count (%ld) larger than file size (%ld)", skip, count, file_length);
    fclose(f);
    return;
  }
  if (fseek(f, skip, SEEK_SET) != 0) {
    asm_error("could not skip to %ld in file `%s'", skip, path.c_str());
    fclose(f);
    return;
  }
  // A section holds at most 4 GiB - 1 bytes.
  if (static_cast<unsigned long>(count) > UINT32_MAX - frag_current_offset()) {
    asm_error("can't read .incbin file `%s': file too big", path.c_str());
    fclose(f);
    return;
  }
  unsigned char* p = frag_extend(static_cast<uint32_t>(count));
  size_t got = fread(p, 1, static_cast<size_t>(count), f);
  // The fragment has already grown by count bytes, so the part that was not read must be given a
  // definite value.
  if (got < static_cast<size_t>(count)) {
    memset(p + got, 0, static_cast<size_t>(count) - got);
    asm_warning("truncated file `%s', %ld of %ld bytes read", path.c_str(), static_cast<long>(got), count);
  }
  fclose(f);
}

// The block is read even when count is zero or negative, so that its lines are passed over; many
// then stays empty and nothing is pushed.
void s_rept(int) {
  int32_t count = read_absolute_expression();
  demand_end_of_statement();
  string_buffer block;
  sb_init(&block);
  if (!read_nested_block("rept", "endr", &block)) {
    asm_error("%s without %s", "REPT", "ENDR");
    sb_free(&block);
    return;
  }
  // Keeps the last line of one copy from running into the first line of the next.
  if (block.length == 0 || block.data[block.length - 1] != '\n') sb_add_char(&block, '\n');
  string_buffer many;
  sb_init(&many);
#ifdef KYMAT_FUZZING
  kymat_fuzz_spend(kymat_fuzz_text, count > 0 ? uint64_t(count) * block.length : 0);
#endif
  for (int32_t i = 0; i < count; i++) sb_append(&many, &block);
  sb_free(&block);
  if (many.length == 0) {
    sb_free(&many);
    return;
  }
  // The pushed input takes the text into its own string buffer, so many can be freed right after.
  input_include_string(many.data, many.length, input_pointer, true);
  sb_free(&many);
  read_pushed_input();
}

void s_irp(int per_char) {
  const char* file;
  unsigned line;
  // Taken before expand_irp reads on through the block, so that an error names the directive's own
  // line.
  asm_where(&file, &line);
  char* start = input_pointer;
  while (!is_end_of_statement_char(*input_pointer)) input_pointer++;
  std::string params(start, input_pointer);
  // Steps over the terminator, but not over a NUL, which ends the buffer.
  if (*input_pointer) input_pointer++;
  string_buffer out;
  sb_init(&out);
  std::string error = expand_irp(per_char != 0, params, &out);
  if (!error.empty()) asm_error_at(file, line, "%s", error.c_str());
  if (out.length) {
    input_include_string(out.data, out.length, input_pointer, true);
    read_pushed_input();
  }
  sb_free(&out);
}

// Blocks that were opened properly have their .endr consumed along with their body, so only one
// without an opener gets here.
void s_bad_endr(int) {
  asm_warning(".endr encountered without preceeding .rept, .irc, or .irp");
  demand_end_of_statement();
}

}  // namespace kymat
