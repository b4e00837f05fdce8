# Nios II relaxation and the removal of unreferenced sections, through the
# library with the test link driver; programs run under qemu-nios2.
kit_add_gtest(xof_nios2_relax_test nios2_relax_test.cpp LIBS xof support)
add_dependencies(xof_nios2_relax_test kymat_prog)
kit_add_gtest(xof_elf_gc_test elf_gc_test.cpp LIBS xof support)
add_dependencies(xof_elf_gc_test kymat_prog)
