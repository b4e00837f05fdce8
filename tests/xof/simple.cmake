kit_add_gtest(xof_simple_test simple_test.cpp tekhex_test.cpp LIBS xof support)

# Writing and reading back stays linear in the section's size, in each format.
add_executable(xof_simple_bench simple_bench.cpp)
target_link_libraries(xof_simple_bench PRIVATE xof support)
kit_add_bench(xof_simple_bench ${CMAKE_CURRENT_SOURCE_DIR}/simple_bench.py)

# The fuzz target of the simple formats and the core recogniser, when the
# compiler has libFuzzer: the library's sources are built into it with the
# fuzzer's instrumentation.
if(KIT_HAVE_LIBFUZZER)
  file(GLOB simple_fuzz_srcs CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/xof/*.cpp ${CMAKE_SOURCE_DIR}/support/*.cpp)
  list(FILTER simple_fuzz_srcs EXCLUDE REGEX "_main\\.cpp$")
  kit_fuzz_share(simple_fuzz_srcs)
  add_executable(simple_fuzz simple_fuzz.cpp ${simple_fuzz_srcs})
  target_compile_options(simple_fuzz PRIVATE -fsanitize=fuzzer,address,undefined -fno-sanitize-recover=all)
  target_link_options(simple_fuzz PRIVATE -fsanitize=fuzzer,address,undefined)
  add_test(NAME simple_fuzz
    COMMAND ${Python3_EXECUTABLE} ${CMAKE_CURRENT_SOURCE_DIR}/simple_fuzz_run.py
            $<TARGET_FILE:simple_fuzz> 60)
  set_tests_properties(simple_fuzz PROPERTIES LABELS fuzz
    ENVIRONMENT "PYTHONPATH=${CMAKE_CURRENT_SOURCE_DIR}:${KIT_TEST_SRC}/fixtures;PYTHONDONTWRITEBYTECODE=1")
  kit_hang_guard(simple_fuzz 65)
endif()
