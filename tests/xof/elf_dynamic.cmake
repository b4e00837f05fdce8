# Dynamic linking records of the ELF linker: queries, dynamic sections made
# through a test backend, and the final-link steps they need.
kit_add_gtest(xof_elf_dynamic_test elf_dynamic_test.cpp LIBS xof support)
add_dependencies(xof_elf_dynamic_test kymat_prog)
