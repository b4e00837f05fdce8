kit_add_gtest(xof_simple_test simple_test.cpp tekhex_test.cpp LIBS xof support)

# Writing and reading back stays linear in the section's size, in each format.
add_executable(xof_simple_bench simple_bench.cpp)
target_link_libraries(xof_simple_bench PRIVATE xof support)
kit_add_bench(xof_simple_bench ${CMAKE_CURRENT_SOURCE_DIR}/simple_bench.py)

# The fuzz target of the simple formats and the core recogniser: the
# library's sources are built into it with the fuzzer's instrumentation.
if(KIT_FUZZ_TARGETS)
  file(GLOB simple_fuzz_srcs CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/xof/*.cpp ${CMAKE_SOURCE_DIR}/support/*.cpp)
  list(FILTER simple_fuzz_srcs EXCLUDE REGEX "_main\\.cpp$")
  kit_fuzz_share(simple_fuzz_srcs)
  kit_fuzz_target(simple_fuzz simple_fuzz.cpp ${simple_fuzz_srcs})
  kit_fuzz_test(simple_fuzz RUNS 600000 SECONDS 65 SEEDS simple_fuzz_seeds)
endif()
