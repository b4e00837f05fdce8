/*
 * Passes the command line to kymat_main and uses no result.
 */
#include "kymat/driver.h"

int main(int argc, char** argv) { kymat::kymat_main(argc, argv); }
