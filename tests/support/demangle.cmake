kit_add_gtest(demangle_test demangle_test.cpp LIBS support)

# The demanglers' fuzz target, when the compiler has libFuzzer: the support
# library's sources are built into it with the fuzzer's instrumentation.
if(KIT_HAVE_LIBFUZZER)
  file(GLOB demangle_fuzz_srcs CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/support/*.cpp)
  list(FILTER demangle_fuzz_srcs EXCLUDE REGEX "_main\\.cpp$")
  kit_fuzz_share(demangle_fuzz_srcs)
  add_executable(demangle_fuzz demangle_fuzz.cpp ${demangle_fuzz_srcs})
  target_compile_options(demangle_fuzz PRIVATE -fsanitize=fuzzer,address,undefined -fno-sanitize-recover=all)
  target_link_options(demangle_fuzz PRIVATE -fsanitize=fuzzer,address,undefined)
  add_test(NAME demangle_fuzz
    COMMAND ${Python3_EXECUTABLE} ${CMAKE_CURRENT_SOURCE_DIR}/demangle_fuzz_run.py
            $<TARGET_FILE:demangle_fuzz> 60)
  set_tests_properties(demangle_fuzz PROPERTIES LABELS fuzz)
  kit_hang_guard(demangle_fuzz 65)
endif()
