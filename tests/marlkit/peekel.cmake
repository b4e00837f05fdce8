kit_add_e2e(peekel_cli ${CMAKE_CURRENT_SOURCE_DIR}/peekel_cli.py)
kit_add_e2e(peekel_lines ${CMAKE_CURRENT_SOURCE_DIR}/peekel_lines.py)
kit_add_e2e(peekel_elf ${CMAKE_CURRENT_SOURCE_DIR}/peekel_elf.py)
# -g over assembled stabs, and -e.
kit_add_e2e(peekel_debug ${CMAKE_CURRENT_SOURCE_DIR}/peekel_debug.py)
kit_add_e2e(peekel_tags ${CMAKE_CURRENT_SOURCE_DIR}/peekel_tags.py)
# The symbol naming each address on random objects, against a model.
kit_add_e2e(peekel_labels ${CMAKE_CURRENT_SOURCE_DIR}/peekel_labels.py)
# Running time grows linearly with the input (large inputs: slow to build).
kit_add_bench(peekel_bench ${CMAKE_CURRENT_SOURCE_DIR}/peekel_bench.py)
kit_add_gtest(peekel_test peekel_test.cpp LIBS marlkit opcodes xof support)

# The fuzz target: the libraries it runs are compiled into it with the
# fuzzer's instrumentation.
if(KIT_FUZZ_TARGETS)
  file(GLOB peekel_fuzz_srcs CONFIGURE_DEPENDS
    ${CMAKE_SOURCE_DIR}/xof/*.cpp ${CMAKE_SOURCE_DIR}/support/*.cpp
    ${CMAKE_SOURCE_DIR}/opcodes/*.cpp ${CMAKE_SOURCE_DIR}/marlkit/peekel_*.cpp
    ${CMAKE_SOURCE_DIR}/marlkit/debug/*.cpp
    ${CMAKE_SOURCE_DIR}/marlkit/tool.cpp ${CMAKE_SOURCE_DIR}/marlkit/tool_version.cpp)
  list(FILTER peekel_fuzz_srcs EXCLUDE REGEX "_main\\.cpp$")
  kit_fuzz_share(peekel_fuzz_srcs)
  kit_fuzz_target(peekel_fuzz peekel_fuzz.cpp ${peekel_fuzz_srcs})
  kit_fuzz_test(peekel_fuzz RUNS 880000 SECONDS 65 SEEDS peekel_fuzz_seeds)
endif()
