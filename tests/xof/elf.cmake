kit_add_gtest(xof_elf_test
  elf_read_test.cpp reloc_engine_test.cpp elf_records_test.cpp elf_print_test.cpp
  LIBS xof support)

# Reading stays linear: the benchmark's driver writes a big object and reads it.
add_executable(xof_elf_bench elf_bench.cpp)
target_link_libraries(xof_elf_bench PRIVATE xof support)
kit_add_bench(xof_elf_bench ${CMAKE_CURRENT_SOURCE_DIR}/elf_bench.py)

# The ELF reader's fuzz target: the library's sources are built into it with
# the fuzzer's instrumentation.
if(KIT_FUZZ_TARGETS)
  file(GLOB elf_fuzz_srcs CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/xof/*.cpp ${CMAKE_SOURCE_DIR}/support/*.cpp)
  list(FILTER elf_fuzz_srcs EXCLUDE REGEX "_main\\.cpp$")
  kit_fuzz_share(elf_fuzz_srcs)
  kit_fuzz_target(elf_fuzz elf_fuzz.cpp ${elf_fuzz_srcs})
  kit_fuzz_test(elf_fuzz RUNS 1200000 SECONDS 65 SEEDS elf_fuzz_seeds)
endif()
