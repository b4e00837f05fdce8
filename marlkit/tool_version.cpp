#include "marlkit/tool_version.h"

#include <cstdio>
#include <cstdlib>

void tool_print_version(const char* program_name)
{
    std::printf("ORVEL %s %s\n", program_name, "2.15");
    std::printf("Copyright 2004 the ORVEL kit developers.\n");
    std::printf("This is free software without any warranty; see the kit's README for its terms.\n");
    std::fflush(stdout);
    std::exit(0);
}
