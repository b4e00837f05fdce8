kit_add_e2e(tallyx_e2e ${CMAKE_CURRENT_SOURCE_DIR}/tallyx_e2e.py)
set_property(TEST tallyx_e2e APPEND PROPERTY ENVIRONMENT
  "PYTHONPATH=${CMAKE_CURRENT_SOURCE_DIR}:${KIT_TEST_SRC}/e2e:${KIT_TEST_SRC}/fixtures")
kit_add_gtest(tallyx_test tallyx_test.cpp LIBS profiler marlkit xof support)

# The fuzz target: the libraries it runs are compiled into it with the
# fuzzer's instrumentation.
if(KIT_FUZZ_TARGETS)
  file(GLOB tallyx_fuzz_srcs CONFIGURE_DEPENDS
    ${CMAKE_SOURCE_DIR}/xof/*.cpp ${CMAKE_SOURCE_DIR}/support/*.cpp
    ${CMAKE_SOURCE_DIR}/profiler/*.cpp ${CMAKE_SOURCE_DIR}/marlkit/tool_version.cpp)
  list(FILTER tallyx_fuzz_srcs EXCLUDE REGEX "_main\\.cpp$")
  kit_fuzz_share(tallyx_fuzz_srcs)
  kit_fuzz_target(tallyx_fuzz tallyx_fuzz.cpp ${tallyx_fuzz_srcs})
  kit_fuzz_test(tallyx_fuzz RUNS 1500000 SECONDS 35 SEEDS tallyx_fuzz_seeds ARGS ${KIT_BIN})
endif()

# The call graph and -l stay linear (large inputs: slow to build).
kit_add_bench(tallyx_bench ${CMAKE_CURRENT_SOURCE_DIR}/tallyx_bench.py)
if(TEST tallyx_bench)  # the plain build only
  set_property(TEST tallyx_bench APPEND PROPERTY ENVIRONMENT
    "PYTHONPATH=${CMAKE_CURRENT_SOURCE_DIR}:${KIT_TEST_SRC}/bench:${KIT_TEST_SRC}/e2e:${KIT_TEST_SRC}/fixtures")
endif()

# The call graph's cycles and listing order on random profiles, against a model.
kit_add_e2e(tallyx_cycles ${CMAKE_CURRENT_SOURCE_DIR}/tallyx_cycles.py)
set_property(TEST tallyx_cycles APPEND PROPERTY ENVIRONMENT
  "PYTHONPATH=${CMAKE_CURRENT_SOURCE_DIR}:${KIT_TEST_SRC}/e2e:${KIT_TEST_SRC}/fixtures")

# Random data files of histograms of no bins, headerless files and arcs:
# -i, -s, -p and -q against a model of what the files hold.
kit_add_e2e(tallyx_gmon_property ${CMAKE_CURRENT_SOURCE_DIR}/tallyx_gmon_property.py)
set_property(TEST tallyx_gmon_property APPEND PROPERTY ENVIRONMENT
  "PYTHONPATH=${CMAKE_CURRENT_SOURCE_DIR}:${KIT_TEST_SRC}/e2e:${KIT_TEST_SRC}/fixtures")
