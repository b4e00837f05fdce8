/*
 * Arranges the standard output check, then runs the linker driver.
 */
#include "support/stdout_check.h"
#include "vork/driver.h"

int main(int argc, char **argv) {
  check_stdout_at_exit(argc > 0 ? argv[0] : "vork");
  vork::vork_main(argc, argv);
}
