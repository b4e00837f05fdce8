#include "tcbody/tcbody.h"

int main(int argc, char **argv) { return tcbody_main(argc, argv); }
