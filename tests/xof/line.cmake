# Nearest-line lookup: the assembler writes the DWARF 2 and stabs inputs.
kit_add_gtest(xof_line_test line_test.cpp LIBS xof support)
add_dependencies(xof_line_test kymat_prog)

# The readers' fuzz target.
if(KIT_FUZZ_TARGETS)
  file(GLOB line_fuzz_srcs CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/xof/*.cpp ${CMAKE_SOURCE_DIR}/support/*.cpp)
  list(FILTER line_fuzz_srcs EXCLUDE REGEX "_main\\.cpp$")
  kit_fuzz_share(line_fuzz_srcs)
  kit_fuzz_target(line_fuzz line_fuzz.cpp ${line_fuzz_srcs})
  add_dependencies(line_fuzz kymat_prog)
  kit_fuzz_test(line_fuzz RUNS 500000 SECONDS 65 SEEDS line_fuzz_seeds ARGS ${KIT_BIN}/kymat)
endif()

# Lookups stay linear in units and functions.
add_executable(xof_line_bench line_bench.cpp)
target_link_libraries(xof_line_bench PRIVATE xof support)
kit_add_bench(xof_line_bench ${CMAKE_CURRENT_SOURCE_DIR}/line_bench.py)
