// tallyx: the call-graph profiler.
#include "profiler/tallyx.h"

int main(int argc, char **argv) { return tallyx_main(argc, argv); }
