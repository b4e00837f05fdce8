// Sources of any bytes through what tcbody hands MCPP, in each mode (with
// trigraphs or without): every
// line keeps its number, and with the comments kept what MCPP copies of
// assembler source comes back as it was (but for NUL bytes, which go).
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "tcbody/tcbody.h"

namespace {

size_t line_ends(const std::string &text) {
  size_t n = 0;
  for (char c : text)
    n += c == '\n';
  return n;
}

// Repeated slashes in an include's name become one, and text after it
// goes, on purpose; a line marker becomes #line: such lines do not come
// back as they were.
bool rewritten_directive(const std::string &text) {
  size_t start = 0;
  while (start < text.size()) {
    size_t end = text.find('\n', start);
    if (end == std::string::npos)
      end = text.size();
    std::string line = text.substr(start, end - start);
    if (line.find("include") != std::string::npos)
      return true;
    size_t hash = line.find('#');
    size_t after = hash == std::string::npos ? hash : line.find_first_not_of(" \t\f\v", hash + 1);
    if (after != std::string::npos && line[after] >= '0' && line[after] <= '9')
      return true;
    start = end + 1;
  }
  return false;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  std::string source(reinterpret_cast<const char *>(data), size);
  std::string plain;
  for (size_t i = 0; i < source.size(); i++) {
    if (source[i] == '\r' && i + 1 < source.size() && source[i + 1] == '\n')
      continue;
    plain += source[i];
  }
  for (int mode = 0; mode < 8; mode++) {
    source_options o;
    o.assembler = mode & 1;
    o.keep_comments = mode & 2;
    o.trigraphs = mode & 4;
    std::vector<long> lines;
    std::string out = tcbody_source_text(source, o, &lines);
    if (line_ends(out) != line_ends(plain))
      std::abort();
    for (long line : lines)
      if (line < 1 || static_cast<size_t>(line) > line_ends(plain) + 1)
        std::abort();
    // A #define with `, ## __VA_ARGS__' is made one MCPP refuses.
    if (o.assembler && o.keep_comments && !o.trigraphs &&
        out.find(tcbody_comma_paste_mark) == std::string::npos && !rewritten_directive(plain) &&
        plain.find('\0') == std::string::npos) {
      std::string back, line;
      for (size_t i = 0; i <= out.size(); i++) {
        if (i == out.size() || out[i] == '\n') {
          tcbody_output_text(line);
          back += line;
          if (i < out.size())
            back += '\n';
          line.clear();
        } else {
          line += out[i];
        }
      }
      if (back != plain)
        std::abort();
    }
  }
  return 0;
}
