// The dependency file of --MD.
#include "kymat/depend.h"

#include <cstring>
#include <string>
#include <unordered_set>
#include <vector>

#include "kymat/assembler.h"
#include "kymat/messages.h"
#include "support/named_output.h"

namespace kymat {

namespace {

// Collects the names of the files read and writes them as one make rule with the object file as
// target. start_dependencies must come first, since add_dependency ignores names until then.
// prepare_dependency_file writes and flushes the rule, and commit_dependency_file closes the file
// it left in prepared. The column counter is shared by the calls of write_line_item within one
// rule.
std::string dependency_file_name;
bool wanted = false;
std::vector<std::string> dependency_list;  // in the order added
std::unordered_set<std::string> listed;
int column = 0;

void write_line_item(FILE* f, const char* name, char separator) {
  int len = quote_for_make(nullptr, name);
  if (len == 0) return;
  // Wraps before a name that would pass column 69, but never at the start of a line, so an
  // overlong name still gets written.
  if (column != 0 && column + len > 69) {
    fputs(" \\\n ", f);
    column = 0;
    // The continuation already begins with a space, so the separator is dropped.
    if (separator == ' ') separator = 0;
  }
  if (separator == ' ') {
    putc(' ', f);
    column++;
  }
  quote_for_make(f, name);
  column += len;
  if (separator == ':') {
    putc(':', f);
    column++;
  }
}

}  // namespace

void start_dependencies(const char* file_name) {
  dependency_file_name = file_name;
  wanted = true;
}

void add_dependency(const char* name) {
  if (!wanted || !name || !*name) return;
  // A name that would break the rule's line (or start a new make line) is
  // left out.
  if (strpbrk(name, "\n\r;")) {
    asm_warning("file name `%s' left out of the dependency file", name);
    return;
  }
  // The set filters repeats while the vector keeps the order.
  if (!listed.insert(name).second) return;
  dependency_list.emplace_back(name);
}

int quote_for_make(FILE* f, const char* name) {
  int length = 0;
  int backslashes = 0;
  auto put = [&](int c) {
    if (f) putc(c, f);
    length++;
  };
  for (const char* p = name;; p++) {
    int c = static_cast<unsigned char>(*p);
    if (c == '\0' || c == ' ' || c == '\t') {
      for (int i = 0; i < backslashes; i++) put('\\');
      if (c == '\0') break;
      put('\\');
      put(c);
      backslashes = 0;
      continue;
    }
    if (c == '$') put('$');
    if (c == '#') put('\\');
    put(c);
    backslashes = c == '\\' ? backslashes + 1 : 0;
  }
  return length;
}

namespace {

FILE* prepared = nullptr;

}  // namespace

bool prepare_dependency_file() {
  if (!wanted) return true;
  FILE* f = named_output_fopen(dependency_file_name.c_str());
  if (!f) {
    asm_warning("can't open `%s' for writing", dependency_file_name.c_str());
    return false;
  }
  column = 0;
  write_line_item(f, opts.output_file_name.c_str(), ':');
  // Newest first, so the file added last follows the target directly.
  for (auto it = dependency_list.rbegin(); it != dependency_list.rend(); ++it)
    write_line_item(f, it->c_str(), ' ');
  putc('\n', f);
  // Flushing brings out write errors such as a full disk now, rather than at the commit.
  if (fflush(f) != 0 || ferror(f)) {
    named_output_fclose(f, dependency_file_name.c_str(), false);
    asm_warning("can't close `%s'", dependency_file_name.c_str());
    return false;
  }
  prepared = f;
  return true;
}

bool commit_dependency_file() {
  if (!prepared) return true;
  FILE* f = prepared;
  // Cleared before closing, so a second call finds nothing to do and returns true, as it does when
  // no file was prepared.
  prepared = nullptr;
  if (named_output_fclose(f, dependency_file_name.c_str(), true) != 0) {
    asm_warning("can't close `%s'", dependency_file_name.c_str());
    return false;
  }
  return true;
}

}  // namespace kymat
