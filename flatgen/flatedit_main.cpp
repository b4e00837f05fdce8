/*
 * Registers the stdout check, then returns flatedit_main's result as exit status.
 */
#include "flatgen/flatedit.h"
#include "support/stdout_check.h"

int main(int argc, char **argv) {
  check_stdout_at_exit(argc > 0 ? argv[0] : "flatedit");
  return flatedit_main(argc, argv);
}
