# The compiler proper's stand-in lives beside tcprep in the bin directory.
add_executable(tcbody_standin tcbody_main.cpp)
set_target_properties(tcbody_standin PROPERTIES OUTPUT_NAME tcbody)

kit_add_e2e(tcprep_e2e ${CMAKE_CURRENT_SOURCE_DIR}/tcprep_e2e.py)
set_property(TEST tcprep_e2e APPEND PROPERTY ENVIRONMENT
  "PYTHONPATH=${CMAKE_CURRENT_SOURCE_DIR}:${KIT_TEST_SRC}/e2e:${KIT_TEST_SRC}/fixtures")

# The fuzz target over specs files, when the compiler has libFuzzer.
if(KIT_HAVE_LIBFUZZER)
  file(GLOB tcprep_fuzz_srcs CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/driver/*.cpp)
  list(FILTER tcprep_fuzz_srcs EXCLUDE REGEX "_main\\.cpp$")
  kit_fuzz_share(tcprep_fuzz_srcs)
  file(GLOB tcprep_fuzz_support CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/support/*.cpp)
  list(FILTER tcprep_fuzz_support EXCLUDE REGEX "_main\\.cpp$")
  kit_fuzz_share(tcprep_fuzz_support)
  add_executable(tcprep_fuzz tcprep_fuzz.cpp ${tcprep_fuzz_srcs} ${tcprep_fuzz_support})
  target_compile_options(tcprep_fuzz PRIVATE -fsanitize=fuzzer,address,undefined -fno-sanitize-recover=all)
  target_link_options(tcprep_fuzz PRIVATE -fsanitize=fuzzer,address,undefined)
  add_test(NAME tcprep_fuzz
    COMMAND ${Python3_EXECUTABLE} ${CMAKE_CURRENT_SOURCE_DIR}/tcprep_fuzz_run.py
            $<TARGET_FILE:tcprep_fuzz> 60)
  set_tests_properties(tcprep_fuzz PROPERTIES LABELS fuzz
    ENVIRONMENT "PYTHONDONTWRITEBYTECODE=1")
  kit_hang_guard(tcprep_fuzz 65)
endif()

# The driver grows linearly with specs text and command-line words.
kit_add_bench(tcprep_bench ${CMAKE_CURRENT_SOURCE_DIR}/tcprep_bench.py)
