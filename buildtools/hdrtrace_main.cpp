/*
 * Entry point that sets up a stdout check before running hdrtrace_main for the exit status.
 */
#include "buildtools/hdrtrace.h"
#include "support/stdout_check.h"

int main(int argc, char **argv)
{
  check_stdout_at_exit(argc > 0 ? argv[0] : "hdrtrace");
  return hdrtrace_main(argc, argv);
}
