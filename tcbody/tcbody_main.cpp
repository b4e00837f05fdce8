/*
 * Sets up the stdout check, then returns tcbody_main's result as exit status.
 */
#include "support/stdout_check.h"
#include "tcbody/tcbody.h"

int main(int argc, char **argv) {
  check_stdout_at_exit("tcbody");
  return tcbody_main(argc, argv);
}
