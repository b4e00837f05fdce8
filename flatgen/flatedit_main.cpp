#include "flatgen/flatedit.h"

int main(int argc, char **argv) { return flatedit_main(argc, argv); }
