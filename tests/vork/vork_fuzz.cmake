# The fuzz target, when the compiler has libFuzzer: the libraries it runs
# are compiled into it with the fuzzer's instrumentation.
if(KIT_HAVE_LIBFUZZER)
  file(GLOB vork_fuzz_srcs CONFIGURE_DEPENDS
    ${CMAKE_SOURCE_DIR}/xof/*.cpp ${CMAKE_SOURCE_DIR}/support/*.cpp
    ${CMAKE_SOURCE_DIR}/vork/*.cpp)
  list(FILTER vork_fuzz_srcs EXCLUDE REGEX "_main\\.cpp$")
  kit_fuzz_share(vork_fuzz_srcs)
  add_executable(vork_fuzz vork_fuzz.cpp ${vork_fuzz_srcs})
  target_compile_options(vork_fuzz PRIVATE -fsanitize=fuzzer,address,undefined -fno-sanitize-recover=all)
  target_link_options(vork_fuzz PRIVATE -fsanitize=fuzzer,address,undefined)
  add_test(NAME vork_fuzz
    COMMAND ${Python3_EXECUTABLE} ${CMAKE_CURRENT_SOURCE_DIR}/vork_fuzz_run.py
            $<TARGET_FILE:vork_fuzz> 60)
  set_tests_properties(vork_fuzz PROPERTIES LABELS fuzz)
  kit_hang_guard(vork_fuzz 65)
endif()
