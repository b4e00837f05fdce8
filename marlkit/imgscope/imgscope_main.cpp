#include "marlkit/imgscope/imgscope.h"
#include "support/stdout_check.h"

int main(int argc, char** argv)
{
    // imgscope's messages name it so, whatever argv[0] says.
    check_stdout_at_exit("imgscope");
    return imgscope::run(argc, argv);
}
