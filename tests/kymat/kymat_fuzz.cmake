# The assembler's fuzz target: the libraries it runs are compiled into it
# with the fuzzer's instrumentation.
if(KIT_FUZZ_TARGETS)
  file(GLOB kymat_fuzz_srcs CONFIGURE_DEPENDS
    ${CMAKE_SOURCE_DIR}/kymat/*.cpp ${CMAKE_SOURCE_DIR}/kymat/config/*.cpp
    ${CMAKE_SOURCE_DIR}/opcodes/*.cpp ${CMAKE_SOURCE_DIR}/xof/*.cpp
    ${CMAKE_SOURCE_DIR}/support/*.cpp)
  list(FILTER kymat_fuzz_srcs EXCLUDE REGEX "_main\\.cpp$")
  kit_fuzz_target(kymat_fuzz kymat_fuzz.cpp ${kymat_fuzz_srcs})
  set(kymat_fuzz_options -include ${CMAKE_CURRENT_SOURCE_DIR}/kymat_fuzz_sections.h)
  if(KIT_HAVE_LIBFUZZER)
    list(APPEND kymat_fuzz_options -fsanitize-coverage-ignorelist=${CMAKE_CURRENT_SOURCE_DIR}/kymat_fuzz_ignore.txt)
  endif()
  set_source_files_properties(${kymat_fuzz_srcs} TARGET_DIRECTORY kymat_fuzz PROPERTIES
    COMPILE_OPTIONS "${kymat_fuzz_options}"
    COMPILE_DEFINITIONS KYMAT_FUZZING
    OBJECT_DEPENDS "${CMAKE_CURRENT_SOURCE_DIR}/kymat_fuzz_sections.h;${CMAKE_CURRENT_SOURCE_DIR}/kymat_fuzz_ignore.txt")
  # Frame pointers: the target tells the blocks of the libraries' static
  # initialisers by their allocation stacks, which the sanitizer's fast
  # unwinder follows only through frames that keep one.
  target_compile_options(kymat_fuzz PRIVATE -fno-omit-frame-pointer)
  # The target's own bookkeeping is no coverage of the assembler.
  if(KIT_HAVE_LIBFUZZER)
    set_source_files_properties(kymat_fuzz.cpp TARGET_DIRECTORY kymat_fuzz PROPERTIES
      COMPILE_OPTIONS "-fno-sanitize-coverage=inline-8bit-counters,indirect-calls,trace-cmp,pc-table")
  endif()
  # The target runs the assembler in-process and puts its state back after
  # each input (see kymat_fuzz.cpp): exit, streams, static destructors and
  # guards of function statics pass through the target.
  target_link_options(kymat_fuzz PRIVATE -Wl,--wrap=exit,--wrap=fopen,--wrap=fdopen,--wrap=fclose,--wrap=__cxa_atexit,--wrap=__cxa_guard_acquire,--wrap=setlocale)
  kit_fuzz_test(kymat_fuzz RUNS 190000 SECONDS 75 SEEDS kymat_fuzz_seeds)
endif()
if(KIT_HAVE_LIBFUZZER)
  # The target's work budget: inputs that ask for too much are abandoned
  # within the counted work, small ones are assembled in full.
  add_test(NAME kymat_fuzz_budget
    COMMAND ${Python3_EXECUTABLE} ${CMAKE_CURRENT_SOURCE_DIR}/kymat_fuzz_budget.py $<TARGET_FILE:kymat_fuzz>)
  set_tests_properties(kymat_fuzz_budget PROPERTIES LABELS fuzz
    ENVIRONMENT "PYTHONDONTWRITEBYTECODE=1")
  kit_hang_guard(kymat_fuzz_budget 6)
endif()
