/*
 * Prints its argument count, then its own name if HOME is set, otherwise an empty string.
 */
#include <stdio.h>
#include <stdlib.h>

int main(int argc, char** argv)
{
    printf("%d %s\n", argc, getenv("HOME") ? argv[0] : "");
    return 0;
}
