kit_add_gtest(xof_link_test link_generic_test.cpp LIBS xof support)

# The generic linker's fuzz target:
# crafted objects linked into an output kept in memory.
if(KIT_HAVE_LIBFUZZER)
  file(GLOB link_fuzz_srcs CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/xof/*.cpp ${CMAKE_SOURCE_DIR}/support/*.cpp)
  list(FILTER link_fuzz_srcs EXCLUDE REGEX "_main\\.cpp$")
  kit_fuzz_share(link_fuzz_srcs)
  add_executable(link_fuzz link_fuzz.cpp ${link_fuzz_srcs})
  target_compile_options(link_fuzz PRIVATE -fsanitize=fuzzer,address,undefined -fno-sanitize-recover=all)
  target_link_options(link_fuzz PRIVATE -fsanitize=fuzzer,address,undefined)
  add_test(NAME link_fuzz
    COMMAND ${Python3_EXECUTABLE} ${CMAKE_CURRENT_SOURCE_DIR}/link_fuzz_run.py
            $<TARGET_FILE:link_fuzz> 60)
  set_tests_properties(link_fuzz PROPERTIES LABELS fuzz
    ENVIRONMENT "PYTHONPATH=${CMAKE_CURRENT_SOURCE_DIR}:${KIT_TEST_SRC}/fixtures;PYTHONDONTWRITEBYTECODE=1")
  kit_hang_guard(link_fuzz 65)
endif()

# Adding symbols and scanning archives stay linear: the benchmark's driver
# writes the inputs and links them.
add_executable(xof_link_bench link_bench.cpp)
target_link_libraries(xof_link_bench PRIVATE xof support)
kit_add_bench(xof_link_bench ${CMAKE_CURRENT_SOURCE_DIR}/link_bench.py)
