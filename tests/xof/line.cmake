# Nearest-line lookup: the assembler writes the DWARF 2 and stabs inputs.
kit_add_gtest(xof_line_test line_test.cpp LIBS xof support)
add_dependencies(xof_line_test kymat_prog)

# The readers' fuzz target, when the compiler has libFuzzer.
if(KIT_HAVE_LIBFUZZER)
  file(GLOB line_fuzz_srcs CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/xof/*.cpp ${CMAKE_SOURCE_DIR}/support/*.cpp)
  list(FILTER line_fuzz_srcs EXCLUDE REGEX "_main\\.cpp$")
  kit_fuzz_share(line_fuzz_srcs)
  add_executable(line_fuzz line_fuzz.cpp ${line_fuzz_srcs})
  target_compile_options(line_fuzz PRIVATE -fsanitize=fuzzer,address,undefined -fno-sanitize-recover=all)
  target_link_options(line_fuzz PRIVATE -fsanitize=fuzzer,address,undefined)
  add_test(NAME line_fuzz
    COMMAND ${Python3_EXECUTABLE} ${CMAKE_CURRENT_SOURCE_DIR}/line_fuzz_run.py
            $<TARGET_FILE:line_fuzz> 60 ${KIT_BIN}/kymat)
  set_tests_properties(line_fuzz PROPERTIES LABELS fuzz
    ENVIRONMENT "PYTHONPATH=${CMAKE_CURRENT_SOURCE_DIR}:${KIT_TEST_SRC}/fixtures;PYTHONDONTWRITEBYTECODE=1")
  kit_hang_guard(line_fuzz 65)
endif()

# Lookups stay linear in units and functions.
add_executable(xof_line_bench line_bench.cpp)
target_link_libraries(xof_line_bench PRIVATE xof support)
kit_add_bench(xof_line_bench ${CMAKE_CURRENT_SOURCE_DIR}/line_bench.py)
