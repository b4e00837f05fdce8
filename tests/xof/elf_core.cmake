kit_add_gtest(xof_elf_core_test elf_core_test.cpp LIBS xof support)
