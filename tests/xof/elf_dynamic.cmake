# Dynamic linking records of the ELF linker: queries, dynamic sections made
# through a test backend, and the final-link steps they need.
kit_add_gtest(xof_elf_dynamic_test elf_dynamic_test.cpp LIBS xof support)
add_dependencies(xof_elf_dynamic_test kymat_prog)

# The readers of .dynamic (the DT_NEEDED query and a shared object's entries
# read while it is added to a link), fed from memory.
if(KIT_HAVE_LIBFUZZER)
  file(GLOB elf_dynamic_fuzz_srcs CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/xof/*.cpp ${CMAKE_SOURCE_DIR}/support/*.cpp)
  list(FILTER elf_dynamic_fuzz_srcs EXCLUDE REGEX "_main\\.cpp$")
  kit_fuzz_share(elf_dynamic_fuzz_srcs)
  add_executable(elf_dynamic_fuzz elf_dynamic_fuzz.cpp ${elf_dynamic_fuzz_srcs})
  target_compile_options(elf_dynamic_fuzz PRIVATE -fsanitize=fuzzer,address,undefined -fno-sanitize-recover=all)
  target_link_options(elf_dynamic_fuzz PRIVATE -fsanitize=fuzzer,address,undefined)
  add_test(NAME elf_dynamic_fuzz
    COMMAND ${Python3_EXECUTABLE} ${CMAKE_CURRENT_SOURCE_DIR}/elf_dynamic_fuzz_run.py
            $<TARGET_FILE:elf_dynamic_fuzz> 20)
  set_tests_properties(elf_dynamic_fuzz PROPERTIES LABELS fuzz
    ENVIRONMENT "PYTHONPATH=${CMAKE_CURRENT_SOURCE_DIR}:${KIT_TEST_SRC}/fixtures;PYTHONDONTWRITEBYTECODE=1")
  kit_hang_guard(elf_dynamic_fuzz 25)
endif()

# Symbol versions of a dynamic output.
kit_add_gtest(xof_elf_dynamic_versions_test elf_dynamic_versions_test.cpp LIBS xof support)

# A shared object's symbols joining a link through a target with the
# dynamic hooks, fed from memory (seeded like the .dynamic readers).
if(KIT_HAVE_LIBFUZZER)
  add_executable(elf_shared_fuzz elf_shared_fuzz.cpp ${elf_dynamic_fuzz_srcs})
  target_compile_options(elf_shared_fuzz PRIVATE -fsanitize=fuzzer,address,undefined -fno-sanitize-recover=all)
  target_link_options(elf_shared_fuzz PRIVATE -fsanitize=fuzzer,address,undefined)
  add_test(NAME elf_shared_fuzz
    COMMAND ${Python3_EXECUTABLE} ${CMAKE_CURRENT_SOURCE_DIR}/elf_dynamic_fuzz_run.py
            $<TARGET_FILE:elf_shared_fuzz> 20)
  set_tests_properties(elf_shared_fuzz PROPERTIES LABELS fuzz
    ENVIRONMENT "PYTHONPATH=${CMAKE_CURRENT_SOURCE_DIR}:${KIT_TEST_SRC}/fixtures;PYTHONDONTWRITEBYTECODE=1")
  kit_hang_guard(elf_shared_fuzz 25)
endif()
