# The ELF linker through the library: objects assembled by kymat at test
# time, linked with the linker double; executables run under qemu-nios2.
kit_add_gtest(xof_elf_link_test elf_link_test.cpp LIBS xof support)
add_dependencies(xof_elf_link_test kymat_prog)
