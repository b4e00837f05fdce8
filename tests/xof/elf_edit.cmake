# Merged sections, stabs merging and .eh_frame editing in ELF links: kymat
# objects and hand-packed fixtures (elf_edit_fixtures.py) linked through
# the library.
kit_add_gtest(xof_elf_edit_test elf_edit_test.cpp LIBS xof support)
add_dependencies(xof_elf_edit_test kymat_prog)
