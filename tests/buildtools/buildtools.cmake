kit_add_gtest(hdrtrace_paths_test hdrtrace_paths_test.cpp LIBS buildtools support)
kit_add_e2e(hdrtrace_e2e ${CMAKE_CURRENT_SOURCE_DIR}/hdrtrace_e2e.py)
kit_add_e2e(linefold_e2e ${CMAKE_CURRENT_SOURCE_DIR}/linefold_e2e.py)
# The table runner cannot signal a running program: a script of its own.
add_test(NAME hdrtrace_sigint
  COMMAND ${Python3_EXECUTABLE} ${CMAKE_CURRENT_SOURCE_DIR}/hdrtrace_sigint.py $<TARGET_FILE:hdrtrace>)
kit_hang_guard(hdrtrace_sigint 5)

# The fuzz target.
if(KIT_FUZZ_TARGETS)
  file(GLOB buildtools_fuzz_srcs CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/buildtools/*.cpp
       ${CMAKE_SOURCE_DIR}/support/*.cpp)
  list(FILTER buildtools_fuzz_srcs EXCLUDE REGEX "_main\\.cpp$")
  kit_fuzz_share(buildtools_fuzz_srcs)
  kit_fuzz_target(buildtools_fuzz buildtools_fuzz.cpp ${buildtools_fuzz_srcs})
  kit_fuzz_test(buildtools_fuzz RUNS 80000 SECONDS 35 SEEDS buildtools_fuzz_seeds)
endif()

# hdrtrace and linefold grow linearly with their input.
kit_add_bench(buildtools_bench ${CMAKE_CURRENT_SOURCE_DIR}/buildtools_bench.py)
