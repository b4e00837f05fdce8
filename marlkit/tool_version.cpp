#include "marlkit/tool_version.h"

#include <cstdio>
#include <cstdlib>

void tool_print_version(const char* program_name)
{
    std::printf("ORVEL %s %s\n", program_name, "2.15");
    std::printf("Copyright 2004 the ORVEL kit developers.\n");
    std::printf("This program is free software; you may redistribute it under the terms of\n"
                "the GNU General Public License.  This program has absolutely no warranty.\n");
    std::fflush(stdout);
    std::exit(0);
}
