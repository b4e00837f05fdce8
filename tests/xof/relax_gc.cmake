# Nios II relaxation and the removal of unreferenced sections, through the
# library with the test link driver; programs run under qemu-nios2.
kit_add_gtest(xof_nios2_relax_test nios2_relax_test.cpp LIBS xof support)
add_dependencies(xof_nios2_relax_test kymat_prog)
kit_add_gtest(xof_elf_gc_test elf_gc_test.cpp LIBS xof support)
add_dependencies(xof_elf_gc_test kymat_prog)

# Removal and relaxation on crafted inputs: an object from memory linked
# with a fixed one into an output kept in memory.
if(KIT_FUZZ_TARGETS)
  file(GLOB elf_gc_fuzz_srcs CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/xof/*.cpp ${CMAKE_SOURCE_DIR}/support/*.cpp)
  list(FILTER elf_gc_fuzz_srcs EXCLUDE REGEX "_main\\.cpp$")
  kit_fuzz_share(elf_gc_fuzz_srcs)
  kit_fuzz_target(elf_gc_fuzz elf_gc_fuzz.cpp ${elf_gc_fuzz_srcs})
  add_dependencies(elf_gc_fuzz kymat_prog)
  kit_fuzz_test(elf_gc_fuzz RUNS 140000 SECONDS 35 SEEDS elf_gc_fuzz_seeds ARGS ${KIT_BIN}/kymat)
endif()

# Relaxation and removal stay linear in sequences and sections.
add_executable(xof_relax_gc_bench relax_gc_bench.cpp)
target_link_libraries(xof_relax_gc_bench PRIVATE xof support)
kit_add_bench(xof_relax_gc_bench ${CMAKE_CURRENT_SOURCE_DIR}/relax_gc_bench.py)
