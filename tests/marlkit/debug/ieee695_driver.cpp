// Test driver of the IEEE-695 writer: reads an object's debugging
// information, writes it as IEEE-695 records into ".debug" of a fresh ELF
// object beside a code section .text of the input's size, and reads the
// records back; with -p the model read back is printed.
//
// usage: ieee695_driver [-p] IN.o OUT.o
#include <cstdio>
#include <cstring>
#include <vector>

#include "marlkit/debug/debug.h"
#include "marlkit/debug/ieee695.h"
#include "marlkit/tool.h"
#include "xof/section.h"
#include "xof/xof.h"

int main(int argc, char **argv) {
  program_name = "ieee695_driver";
  bool print = argc > 1 && std::strcmp(argv[1], "-p") == 0;
  if (argc != 3 + (print ? 1 : 0)) {
    std::fprintf(stderr, "usage: ieee695_driver [-p] IN.o OUT.o\n");
    return 2;
  }
  const char *in_name = argv[1 + (print ? 1 : 0)], *out_name = argv[2 + (print ? 1 : 0)];
  xof_init();
  tool_set_default_target();
  xof_file *in = xof_openr(in_name, nullptr);
  if (!in || !xof_check_format(in, xof_format_object)) {
    std::fprintf(stderr, "%s: cannot read as an object\n", in_name);
    return 1;
  }
  debug_handle *h = read_debugging_info(in, nullptr, 0);
  if (!h) return 1;
  xof_file *out = xof_openw(out_name, "elf32-littlenios2");
  if (!out || !xof_set_format(out, xof_format_object)) {
    std::fprintf(stderr, "%s: cannot create\n", out_name);
    return 1;
  }
  xof_section *in_text = xof_get_section_by_name(in, ".text");
  xof_section *text = xof_make_section(out, ".text");
  xof_set_section_flags(out, text, SEC_HAS_CONTENTS | SEC_ALLOC | SEC_CODE);
  xof_set_section_size(out, text, in_text ? xof_section_size(in_text) : 0);
  std::vector<uint8_t> bytes;
  bool ok = ieee_debugging_bytes(out, h, bytes) && write_ieee_debugging_info(out, h);
  if (ok) {
    debug_handle *back = debug_init();
    ok = parse_ieee(back, out, bytes.data(), bytes.size());
    if (ok && print) ok = print_debugging_info(stdout, back, out, nullptr, nullptr, false);
    debug_free(back);
  }
  debug_free(h);
  xof_close(in);
  xof_close(out);
  return ok ? 0 : 1;
}
