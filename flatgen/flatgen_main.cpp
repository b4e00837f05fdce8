/*
 * Arranges an exit-time check of standard output, then returns flatgen_main's status.
 */
#include "flatgen/flatgen.h"
#include "support/stdout_check.h"

int main(int argc, char **argv) {
  check_stdout_at_exit(argc > 0 ? argv[0] : "flatgen");
  return flatgen_main(argc, argv);
}
