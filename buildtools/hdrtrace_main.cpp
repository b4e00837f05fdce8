#include "buildtools/hdrtrace.h"

int main(int argc, char **argv)
{
  return hdrtrace_main(argc, argv);
}
