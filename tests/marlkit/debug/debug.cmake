kit_add_gtest(debug_test debug_test.cpp LIBS marlkit opcodes xof support)
# Class identities of a pass against the linear search over random models.
kit_add_gtest(class_id_test class_id_test.cpp LIBS marlkit opcodes xof support)
# The COFF reader over a COFF target that only the tests have.
kit_add_gtest(debug_coff_test debug_coff_test.cpp debug_coff_target.cpp
  LIBS marlkit opcodes xof support)

# The fuzz target of the stabs, IEEE-695 and COFF readers, the printers and
# the writers: the libraries it runs are compiled into it with the fuzzer's
# instrumentation.
if(KIT_FUZZ_TARGETS)
  file(GLOB debug_fuzz_srcs CONFIGURE_DEPENDS
    ${CMAKE_SOURCE_DIR}/xof/*.cpp ${CMAKE_SOURCE_DIR}/support/*.cpp
    ${CMAKE_SOURCE_DIR}/opcodes/*.cpp ${CMAKE_SOURCE_DIR}/marlkit/peekel_*.cpp
    ${CMAKE_SOURCE_DIR}/marlkit/debug/*.cpp
    ${CMAKE_SOURCE_DIR}/marlkit/tool.cpp ${CMAKE_SOURCE_DIR}/marlkit/tool_version.cpp)
  list(FILTER debug_fuzz_srcs EXCLUDE REGEX "_main\\.cpp$")
  kit_fuzz_share(debug_fuzz_srcs)
  kit_fuzz_target(debug_fuzz debug_fuzz.cpp debug_coff_target.cpp ${debug_fuzz_srcs})
  kit_fuzz_test(debug_fuzz RUNS 230000 SECONDS 65 SEEDS debug_fuzz_seeds)
endif()

# peekel -g grows linearly with units and with typedefs.
kit_add_bench(debug_bench ${CMAKE_CURRENT_SOURCE_DIR}/debug_bench.py)


# The stabs writer's records.
kit_add_gtest(stabs_write_test stabs_write_test.cpp LIBS marlkit opcodes xof support)
