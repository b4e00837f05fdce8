/*
 * Entry point that exits with the status linefold_main returns.
 */
#include "buildtools/linefold.h"

int main(int argc, char **argv)
{
  return linefold_main(argc, argv);
}
