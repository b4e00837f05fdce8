#include "marlkit/tool_version.h"

#include <cstdio>
#include <cstdlib>

#include "support/kit_notice.h"
#include "support/stdout_check.h"

void tool_print_version(const char* program_name)
{
    std::printf("ORVEL %s %s\n", program_name, "2.15");
    kit_print_notice(stdout);
    flush_stdout();
    std::exit(0);
}
