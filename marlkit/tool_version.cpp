#include "marlkit/tool_version.h"

#include <cstdio>
#include <cstdlib>

#include "support/kit_notice.h"

void tool_print_version(const char* program_name)
{
    std::printf("ORVEL %s %s\n", program_name, "2.15");
    kit_print_notice(stdout);
    // exit() flushes the banner and says when it could not be written.
    std::exit(0);
}
