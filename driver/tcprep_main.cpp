#include "driver/driver.h"
#include "support/paths.h"
#include "support/stdout_check.h"

int main(int argc, char **argv) {
  // The driver's messages name it by the last part of argv[0].
  check_stdout_at_exit(argc > 0 ? last_path_component(argv[0]) : "tcprep");
  return tcprep_main(argc, argv);
}
