#include "driver/driver.h"

int main(int argc, char **argv) { return tcprep_main(argc, argv); }
