# Merged sections, stabs merging and .eh_frame editing in ELF links: kymat
# objects and hand-packed fixtures (elf_edit_fixtures.py) linked through
# the library.
kit_add_gtest(xof_elf_edit_test elf_edit_test.cpp LIBS xof support)
add_dependencies(xof_elf_edit_test kymat_prog)

# The editors' fuzz target: a crafted object linked with a fixed one that
# carries stabs, mergeable sections and an .eh_frame.
if(KIT_FUZZ_TARGETS)
  file(GLOB elf_edit_fuzz_srcs CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/xof/*.cpp ${CMAKE_SOURCE_DIR}/support/*.cpp)
  list(FILTER elf_edit_fuzz_srcs EXCLUDE REGEX "_main\\.cpp$")
  kit_fuzz_share(elf_edit_fuzz_srcs)
  kit_fuzz_target(elf_edit_fuzz elf_edit_fuzz.cpp ${elf_edit_fuzz_srcs})
  kit_fuzz_test(elf_edit_fuzz RUNS 220000 SECONDS 35 SEEDS elf_edit_fuzz_seeds)
endif()

# Merging and stabs folding stay linear: the benchmark's driver writes the
# inputs and links them.
add_executable(xof_elf_edit_bench elf_edit_bench.cpp)
target_link_libraries(xof_elf_edit_bench PRIVATE xof support)
kit_add_bench(xof_elf_edit_bench ${CMAKE_CURRENT_SOURCE_DIR}/elf_edit_bench.py)
