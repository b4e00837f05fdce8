# Version-script patterns and the ELF linker's version passes.
kit_add_gtest(xof_version_test version_test.cpp LIBS xof support)
