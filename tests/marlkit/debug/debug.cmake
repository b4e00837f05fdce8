kit_add_gtest(debug_test debug_test.cpp LIBS marlkit opcodes xof support)
# The COFF reader over a COFF target that only the tests have.
kit_add_gtest(debug_coff_test debug_coff_test.cpp debug_coff_target.cpp
  LIBS marlkit opcodes xof support)

# The fuzz target of the stabs, IEEE-695 and COFF readers, the printers and
# the writers, when the compiler has libFuzzer: the libraries it runs are
# compiled into it with the fuzzer's instrumentation.
if(KIT_HAVE_LIBFUZZER)
  file(GLOB debug_fuzz_srcs CONFIGURE_DEPENDS
    ${CMAKE_SOURCE_DIR}/xof/*.cpp ${CMAKE_SOURCE_DIR}/support/*.cpp
    ${CMAKE_SOURCE_DIR}/opcodes/*.cpp ${CMAKE_SOURCE_DIR}/marlkit/peekel_*.cpp
    ${CMAKE_SOURCE_DIR}/marlkit/debug/*.cpp
    ${CMAKE_SOURCE_DIR}/marlkit/tool.cpp ${CMAKE_SOURCE_DIR}/marlkit/tool_version.cpp)
  list(FILTER debug_fuzz_srcs EXCLUDE REGEX "_main\\.cpp$")
  kit_fuzz_share(debug_fuzz_srcs)
  add_executable(debug_fuzz debug_fuzz.cpp debug_coff_target.cpp ${debug_fuzz_srcs})
  target_compile_options(debug_fuzz PRIVATE -fsanitize=fuzzer,address,undefined -fno-sanitize-recover=all)
  target_link_options(debug_fuzz PRIVATE -fsanitize=fuzzer,address,undefined)
  add_test(NAME debug_fuzz
    COMMAND ${Python3_EXECUTABLE} ${CMAKE_CURRENT_SOURCE_DIR}/debug_fuzz_run.py
            $<TARGET_FILE:debug_fuzz> 60)
  set_tests_properties(debug_fuzz PROPERTIES LABELS fuzz)
  kit_hang_guard(debug_fuzz 65)
endif()

# peekel -g grows linearly with units and with typedefs.
kit_add_bench(debug_bench ${CMAKE_CURRENT_SOURCE_DIR}/debug_bench.py)


# The stabs writer's records.
kit_add_gtest(stabs_write_test stabs_write_test.cpp LIBS marlkit opcodes xof support)
