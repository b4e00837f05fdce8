# Dynamic linking records of the ELF linker: queries, dynamic sections made
# through a test backend, and the final-link steps they need.
kit_add_gtest(xof_elf_dynamic_test elf_dynamic_test.cpp LIBS xof support)
add_dependencies(xof_elf_dynamic_test kymat_prog)

# The readers of .dynamic (the DT_NEEDED query and a shared object's entries
# read while it is added to a link), fed from memory.
if(KIT_FUZZ_TARGETS)
  file(GLOB elf_dynamic_fuzz_srcs CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/xof/*.cpp ${CMAKE_SOURCE_DIR}/support/*.cpp)
  list(FILTER elf_dynamic_fuzz_srcs EXCLUDE REGEX "_main\\.cpp$")
  kit_fuzz_share(elf_dynamic_fuzz_srcs)
  kit_fuzz_target(elf_dynamic_fuzz elf_dynamic_fuzz.cpp ${elf_dynamic_fuzz_srcs})
  kit_fuzz_test(elf_dynamic_fuzz RUNS 680000 SECONDS 25 SEEDS elf_dynamic_fuzz_seeds)
endif()

# Symbol versions of a dynamic output.
kit_add_gtest(xof_elf_dynamic_versions_test elf_dynamic_versions_test.cpp LIBS xof support)

# A shared object's symbols joining a link through a target with the
# dynamic hooks, fed from memory (seeded like the .dynamic readers).
if(KIT_FUZZ_TARGETS)
  kit_fuzz_target(elf_shared_fuzz elf_shared_fuzz.cpp ${elf_dynamic_fuzz_srcs})
  kit_fuzz_test(elf_shared_fuzz RUNS 390000 SECONDS 25 SEEDS elf_dynamic_fuzz_seeds)
endif()
