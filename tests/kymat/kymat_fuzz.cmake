# The assembler's fuzz target, when the compiler has libFuzzer: the libraries
# it runs are compiled into it with the fuzzer's instrumentation.
if(KIT_HAVE_LIBFUZZER)
  file(GLOB kymat_fuzz_srcs CONFIGURE_DEPENDS
    ${CMAKE_SOURCE_DIR}/kymat/*.cpp ${CMAKE_SOURCE_DIR}/kymat/config/*.cpp
    ${CMAKE_SOURCE_DIR}/opcodes/*.cpp ${CMAKE_SOURCE_DIR}/xof/*.cpp
    ${CMAKE_SOURCE_DIR}/support/*.cpp)
  list(FILTER kymat_fuzz_srcs EXCLUDE REGEX "_main\\.cpp$")
  add_executable(kymat_fuzz kymat_fuzz.cpp ${kymat_fuzz_srcs})
  set_source_files_properties(${kymat_fuzz_srcs} TARGET_DIRECTORY kymat_fuzz PROPERTIES
    COMPILE_OPTIONS "-include;${CMAKE_CURRENT_SOURCE_DIR}/kymat_fuzz_sections.h;-fsanitize-coverage-ignorelist=${CMAKE_CURRENT_SOURCE_DIR}/kymat_fuzz_ignore.txt"
    COMPILE_DEFINITIONS KYMAT_FUZZING
    OBJECT_DEPENDS "${CMAKE_CURRENT_SOURCE_DIR}/kymat_fuzz_sections.h;${CMAKE_CURRENT_SOURCE_DIR}/kymat_fuzz_ignore.txt")
  # Frame pointers: the target tells the blocks of the libraries' static
  # initialisers by their allocation stacks, which the sanitizer's fast
  # unwinder follows only through frames that keep one.
  target_compile_options(kymat_fuzz PRIVATE -fsanitize=fuzzer,address,undefined -fno-sanitize-recover=all
                         -fno-omit-frame-pointer)
  # The target's own bookkeeping is no coverage of the assembler.
  set_source_files_properties(kymat_fuzz.cpp TARGET_DIRECTORY kymat_fuzz PROPERTIES
    COMPILE_OPTIONS "-fno-sanitize-coverage=inline-8bit-counters,indirect-calls,trace-cmp,pc-table")
  # The target runs the assembler in-process and puts its state back after
  # each input (see kymat_fuzz.cpp): exit, streams, static destructors and
  # guards of function statics pass through the target.
  target_link_options(kymat_fuzz PRIVATE -fsanitize=fuzzer,address,undefined -Wl,--wrap=exit,--wrap=fopen,--wrap=fdopen,--wrap=fclose,--wrap=__cxa_atexit,--wrap=__cxa_guard_acquire,--wrap=setlocale)
  add_test(NAME kymat_fuzz
    COMMAND ${Python3_EXECUTABLE} ${CMAKE_CURRENT_SOURCE_DIR}/kymat_fuzz_run.py
            $<TARGET_FILE:kymat_fuzz> 60)
  set_tests_properties(kymat_fuzz PROPERTIES LABELS fuzz
    ENVIRONMENT "PYTHONPATH=${CMAKE_CURRENT_SOURCE_DIR}:${KIT_TEST_SRC}/fixtures;PYTHONDONTWRITEBYTECODE=1")
  kit_hang_guard(kymat_fuzz 75)
  # The target's work budget: inputs that ask for too much are abandoned
  # within the counted work, small ones are assembled in full.
  add_test(NAME kymat_fuzz_budget
    COMMAND ${Python3_EXECUTABLE} ${CMAKE_CURRENT_SOURCE_DIR}/kymat_fuzz_budget.py $<TARGET_FILE:kymat_fuzz>)
  set_tests_properties(kymat_fuzz_budget PROPERTIES LABELS fuzz
    ENVIRONMENT "PYTHONDONTWRITEBYTECODE=1")
  kit_hang_guard(kymat_fuzz_budget 6)
endif()
