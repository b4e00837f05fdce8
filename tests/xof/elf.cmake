kit_add_gtest(xof_elf_test
  elf_read_test.cpp reloc_engine_test.cpp elf_records_test.cpp elf_print_test.cpp
  LIBS xof support)
