# The ELF linker through the library: objects assembled by kymat at test
# time, linked with the linker double; executables run under qemu-nios2.
kit_add_gtest(xof_elf_link_test elf_link_test.cpp LIBS xof support)
add_dependencies(xof_elf_link_test kymat_prog)

# The ELF linker's fuzz target: an
# object from memory linked with a fixed one into an output kept in memory.
if(KIT_FUZZ_TARGETS)
  file(GLOB elf_link_fuzz_srcs CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/xof/*.cpp ${CMAKE_SOURCE_DIR}/support/*.cpp)
  list(FILTER elf_link_fuzz_srcs EXCLUDE REGEX "_main\\.cpp$")
  kit_fuzz_share(elf_link_fuzz_srcs)
  kit_fuzz_target(elf_link_fuzz elf_link_fuzz.cpp ${elf_link_fuzz_srcs})
  kit_fuzz_test(elf_link_fuzz RUNS 420000 SECONDS 65 SEEDS elf_link_fuzz_seeds)
endif()

# The link stays linear in symbols and relocations: the benchmark's driver
# writes the inputs and links them.
add_executable(xof_elf_link_bench elf_link_bench.cpp)
target_link_libraries(xof_elf_link_bench PRIVATE xof support)
kit_add_bench(xof_elf_link_bench ${CMAKE_CURRENT_SOURCE_DIR}/elf_link_bench.py)
