kit_add_gtest(xof_link_test link_generic_test.cpp LIBS xof support)

# The generic linker's fuzz target:
# crafted objects linked into an output kept in memory.
if(KIT_FUZZ_TARGETS)
  file(GLOB link_fuzz_srcs CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/xof/*.cpp ${CMAKE_SOURCE_DIR}/support/*.cpp)
  list(FILTER link_fuzz_srcs EXCLUDE REGEX "_main\\.cpp$")
  kit_fuzz_share(link_fuzz_srcs)
  kit_fuzz_target(link_fuzz link_fuzz.cpp ${link_fuzz_srcs})
  kit_fuzz_test(link_fuzz RUNS 420000 SECONDS 65 SEEDS link_fuzz_seeds)
endif()

# Adding symbols and scanning archives stay linear: the benchmark's driver
# writes the inputs and links them.
add_executable(xof_link_bench link_bench.cpp)
target_link_libraries(xof_link_bench PRIVATE xof support)
kit_add_bench(xof_link_bench ${CMAKE_CURRENT_SOURCE_DIR}/link_bench.py)
