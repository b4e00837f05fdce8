# Nios II relaxation and the removal of unreferenced sections, through the
# library with the test link driver; programs run under qemu-nios2.
kit_add_gtest(xof_nios2_relax_test nios2_relax_test.cpp LIBS xof support)
add_dependencies(xof_nios2_relax_test kymat_prog)
kit_add_gtest(xof_elf_gc_test elf_gc_test.cpp LIBS xof support)
add_dependencies(xof_elf_gc_test kymat_prog)

# Removal and relaxation on crafted inputs: an object from memory linked
# with a fixed one into an output kept in memory.
if(KIT_HAVE_LIBFUZZER)
  file(GLOB elf_gc_fuzz_srcs CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/xof/*.cpp ${CMAKE_SOURCE_DIR}/support/*.cpp)
  list(FILTER elf_gc_fuzz_srcs EXCLUDE REGEX "_main\\.cpp$")
  kit_fuzz_share(elf_gc_fuzz_srcs)
  add_executable(elf_gc_fuzz elf_gc_fuzz.cpp ${elf_gc_fuzz_srcs})
  target_compile_options(elf_gc_fuzz PRIVATE -fsanitize=fuzzer,address,undefined -fno-sanitize-recover=all)
  target_link_options(elf_gc_fuzz PRIVATE -fsanitize=fuzzer,address,undefined)
  add_dependencies(elf_gc_fuzz kymat_prog)
  add_test(NAME elf_gc_fuzz
    COMMAND ${Python3_EXECUTABLE} ${CMAKE_CURRENT_SOURCE_DIR}/elf_gc_fuzz_run.py
            $<TARGET_FILE:elf_gc_fuzz> 30 ${KIT_BIN}/kymat)
  set_tests_properties(elf_gc_fuzz PROPERTIES LABELS fuzz
    ENVIRONMENT "PYTHONPATH=${CMAKE_CURRENT_SOURCE_DIR}:${KIT_TEST_SRC}/fixtures;PYTHONDONTWRITEBYTECODE=1")
  kit_hang_guard(elf_gc_fuzz 35)
endif()

# Relaxation and removal stay linear in sequences and sections.
add_executable(xof_relax_gc_bench relax_gc_bench.cpp)
target_link_libraries(xof_relax_gc_bench PRIVATE xof support)
kit_add_bench(xof_relax_gc_bench ${CMAKE_CURRENT_SOURCE_DIR}/relax_gc_bench.py)
