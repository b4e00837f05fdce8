// unmangle: the demangling filter.
#include "marlkit/unmangle.h"
#include "support/stdout_check.h"

// Arranges the exit-time check of standard output, then runs unmangle_main.
int main(int argc, char **argv) {
  check_stdout_at_exit(argc > 0 ? argv[0] : "unmangle");
  return unmangle_main(argc, argv);
}
