kit_add_e2e(tallyx_e2e ${CMAKE_CURRENT_SOURCE_DIR}/tallyx_e2e.py)
set_property(TEST tallyx_e2e APPEND PROPERTY ENVIRONMENT
  "PYTHONPATH=${CMAKE_CURRENT_SOURCE_DIR}:${KIT_TEST_SRC}/e2e:${KIT_TEST_SRC}/fixtures")
kit_add_gtest(tallyx_test tallyx_test.cpp LIBS profiler marlkit xof support)

# The fuzz target, when the compiler has libFuzzer: the libraries it runs
# are compiled into it with the fuzzer's instrumentation.
if(KIT_HAVE_LIBFUZZER)
  file(GLOB tallyx_fuzz_srcs CONFIGURE_DEPENDS
    ${CMAKE_SOURCE_DIR}/xof/*.cpp ${CMAKE_SOURCE_DIR}/support/*.cpp
    ${CMAKE_SOURCE_DIR}/profiler/*.cpp ${CMAKE_SOURCE_DIR}/marlkit/tool_version.cpp)
  list(FILTER tallyx_fuzz_srcs EXCLUDE REGEX "_main\\.cpp$")
  kit_fuzz_share(tallyx_fuzz_srcs)
  add_executable(tallyx_fuzz tallyx_fuzz.cpp ${tallyx_fuzz_srcs})
  target_compile_options(tallyx_fuzz PRIVATE -fsanitize=fuzzer,address,undefined -fno-sanitize-recover=all)
  target_link_options(tallyx_fuzz PRIVATE -fsanitize=fuzzer,address,undefined)
  add_test(NAME tallyx_fuzz
    COMMAND ${Python3_EXECUTABLE} ${CMAKE_CURRENT_SOURCE_DIR}/tallyx_fuzz_run.py
            $<TARGET_FILE:tallyx_fuzz> 30 ${KIT_BIN})
  set_tests_properties(tallyx_fuzz PROPERTIES LABELS fuzz
    ENVIRONMENT "PYTHONPATH=${CMAKE_CURRENT_SOURCE_DIR}:${KIT_TEST_SRC}/fixtures;PYTHONDONTWRITEBYTECODE=1")
  kit_hang_guard(tallyx_fuzz 35)
endif()

# The call graph and -l stay linear (large inputs: slow to build).
kit_add_bench(tallyx_bench ${CMAKE_CURRENT_SOURCE_DIR}/tallyx_bench.py)
if(TEST tallyx_bench)  # the plain build only
  set_property(TEST tallyx_bench APPEND PROPERTY ENVIRONMENT
    "PYTHONPATH=${CMAKE_CURRENT_SOURCE_DIR}:${KIT_TEST_SRC}/bench:${KIT_TEST_SRC}/e2e:${KIT_TEST_SRC}/fixtures")
endif()
