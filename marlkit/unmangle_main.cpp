// unmangle: the demangling filter.
#include "marlkit/unmangle.h"

int main(int argc, char **argv) { return unmangle_main(argc, argv); }
