#include "flatgen/flatgen.h"

int main(int argc, char **argv) { return flatgen_main(argc, argv); }
