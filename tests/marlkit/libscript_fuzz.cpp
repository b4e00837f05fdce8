// Librarian scripts of any bytes through the scanner: every input ends in
// T_EOF after finitely many tokens, with line numbers that only grow.
#include <cstdint>
#include <cstdio>
#include <cstdlib>

#include "marlkit/libscript_scan.h"
#include "fuzz/discard_output.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  static std::FILE *sink = discard_stream();
  std::FILE *in = fmemopen(const_cast<uint8_t *>(data), size, "r");
  if (!in || size == 0) {
    if (in) std::fclose(in);
    return 0;
  }
  libscript_scanner scanner;
  scanner.in = in;
  scanner.echo = sink;
  int last_line = 0;
  for (size_t tokens = 0;; ++tokens) {
    libscript_token t = libscript_next(scanner);
    if (t.line < last_line || tokens > size) std::abort();
    last_line = t.line;
    if (t.kind == T_WORD && t.text.empty()) std::abort();
    if (t.kind == T_EOF) break;
  }
  std::fclose(in);
  return 0;
}
