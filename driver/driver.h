// tcprep: the compiler driver in its preprocessor personality.  It runs the
// compiler proper `tcbody` with -E over one input, as the specs say.
#pragma once

#include <cstddef>
#include <string>

// The whole program: options, specs, the child runs and the exit status.
int tcprep_main(int argc, char **argv);

// For the fuzz target: the driver's state back to its start, a fatal error
// made to throw driver_stop instead of ending the process, commands never
// run, and a specs text read and its specs expanded as for one C input.
struct driver_stop {
  int status;
};
void driver_reset_for_test();
// tcprep_main over one command line as the fuzz target runs it: fatal errors
// end the run, not the process, and no command is started; the exit status.
int driver_main_for_test(int argc, char **argv);
void driver_read_specs_buffer(const char *name, const char *data, size_t size);
void driver_expand_all_for_test();
// Lowers the bound on interpreted spec characters (the fuzz target's runs
// must stay short).
void driver_set_expansion_budget_for_test(unsigned long long characters);
