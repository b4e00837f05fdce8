# The ELF linker through the library: objects assembled by kymat at test
# time, linked with the linker double; executables run under qemu-nios2.
kit_add_gtest(xof_elf_link_test elf_link_test.cpp LIBS xof support)
add_dependencies(xof_elf_link_test kymat_prog)

# The ELF linker's fuzz target: an
# object from memory linked with a fixed one into an output kept in memory.
if(KIT_HAVE_LIBFUZZER)
  file(GLOB elf_link_fuzz_srcs CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/xof/*.cpp ${CMAKE_SOURCE_DIR}/support/*.cpp)
  list(FILTER elf_link_fuzz_srcs EXCLUDE REGEX "_main\\.cpp$")
  kit_fuzz_share(elf_link_fuzz_srcs)
  add_executable(elf_link_fuzz elf_link_fuzz.cpp ${elf_link_fuzz_srcs})
  target_compile_options(elf_link_fuzz PRIVATE -fsanitize=fuzzer,address,undefined -fno-sanitize-recover=all)
  target_link_options(elf_link_fuzz PRIVATE -fsanitize=fuzzer,address,undefined)
  add_test(NAME elf_link_fuzz
    COMMAND ${Python3_EXECUTABLE} ${CMAKE_CURRENT_SOURCE_DIR}/elf_link_fuzz_run.py
            $<TARGET_FILE:elf_link_fuzz> 60)
  set_tests_properties(elf_link_fuzz PROPERTIES LABELS fuzz
    ENVIRONMENT "PYTHONPATH=${CMAKE_CURRENT_SOURCE_DIR}:${KIT_TEST_SRC}/fixtures;PYTHONDONTWRITEBYTECODE=1")
  kit_hang_guard(elf_link_fuzz 65)
endif()

# The link stays linear in symbols and relocations: the benchmark's driver
# writes the inputs and links them.
add_executable(xof_elf_link_bench elf_link_bench.cpp)
target_link_libraries(xof_elf_link_bench PRIVATE xof support)
kit_add_bench(xof_elf_link_bench ${CMAKE_CURRENT_SOURCE_DIR}/elf_link_bench.py)
