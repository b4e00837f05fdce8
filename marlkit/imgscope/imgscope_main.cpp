#include "marlkit/imgscope/imgscope.h"

int main(int argc, char** argv)
{
    return imgscope::run(argc, argv);
}
