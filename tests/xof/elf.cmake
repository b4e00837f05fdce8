kit_add_gtest(xof_elf_test
  elf_read_test.cpp reloc_engine_test.cpp elf_records_test.cpp elf_print_test.cpp
  LIBS xof support)

# Reading stays linear: the benchmark's driver writes a big object and reads it.
add_executable(xof_elf_bench elf_bench.cpp)
target_link_libraries(xof_elf_bench PRIVATE xof support)
kit_add_bench(xof_elf_bench ${CMAKE_CURRENT_SOURCE_DIR}/elf_bench.py)

# The ELF reader's fuzz target, when the compiler has libFuzzer: the
# library's sources are built into it with the fuzzer's instrumentation.
if(KIT_HAVE_LIBFUZZER)
  file(GLOB elf_fuzz_srcs CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/xof/*.cpp ${CMAKE_SOURCE_DIR}/support/*.cpp)
  list(FILTER elf_fuzz_srcs EXCLUDE REGEX "_main\\.cpp$")
  kit_fuzz_share(elf_fuzz_srcs)
  add_executable(elf_fuzz elf_fuzz.cpp ${elf_fuzz_srcs})
  target_compile_options(elf_fuzz PRIVATE -fsanitize=fuzzer,address,undefined -fno-sanitize-recover=all)
  target_link_options(elf_fuzz PRIVATE -fsanitize=fuzzer,address,undefined)
  add_test(NAME elf_fuzz
    COMMAND ${Python3_EXECUTABLE} ${CMAKE_CURRENT_SOURCE_DIR}/elf_fuzz_run.py
            $<TARGET_FILE:elf_fuzz> 60)
  set_tests_properties(elf_fuzz PROPERTIES LABELS fuzz
    ENVIRONMENT "PYTHONPATH=${CMAKE_CURRENT_SOURCE_DIR}:${KIT_TEST_SRC}/fixtures;PYTHONDONTWRITEBYTECODE=1")
  kit_hang_guard(elf_fuzz 65)
endif()
