#include "vork/driver.h"

int main(int argc, char **argv) { vork::vork_main(argc, argv); }
