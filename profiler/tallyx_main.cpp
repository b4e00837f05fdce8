// tallyx: the call-graph profiler.
#include "profiler/tallyx.h"
#include "support/stdout_check.h"

int main(int argc, char **argv) {
  check_stdout_at_exit(argc > 0 ? argv[0] : "tallyx");
  return tallyx_main(argc, argv);
}
