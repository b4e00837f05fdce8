// transel and strip: one program built twice, told apart by its personality
// word (0 copies, 1 strips, negative decides from the program name).
#include <clocale>
#include <cstring>

#include "marlkit/copier/copier.h"
#include "marlkit/tool.h"
#include "support/alloc.h"
#include "support/stdout_check.h"
#include "xof/xof.h"

#ifndef TRANSEL_PERSONALITY
#define TRANSEL_PERSONALITY -1
#endif

int main(int argc, char **argv) {
  std::setlocale(LC_MESSAGES, "");
  std::setlocale(LC_CTYPE, "");
  program_name = argv[0];
  check_stdout_at_exit(program_name);
  alloc_set_program_name(argv[0]);
  copier_opts.strip_mode = STRIP_MODE_UNSET;
  copier_opts.discard_mode = DISCARD_UNSET;
  xof_init();
  tool_set_default_target();
  bool strip = TRANSEL_PERSONALITY > 0;
  if (TRANSEL_PERSONALITY < 0) {
    size_t length = std::strlen(argv[0]);
    strip = length >= 5 && std::strcmp(argv[0] + length - 5, "strip") == 0;
  }
  return copier_main(argc, argv, strip);
}
