kit_add_e2e(transel_e2e ${CMAKE_CURRENT_SOURCE_DIR}/transel_e2e.py)
set_property(TEST transel_e2e APPEND PROPERTY ENVIRONMENT "PYTHONPATH=${CMAKE_CURRENT_SOURCE_DIR}:${KIT_TEST_SRC}/marlkit:${KIT_TEST_SRC}/e2e:${KIT_TEST_SRC}/fixtures")
kit_add_gtest(transel_test transel_test.cpp LIBS marlkit_copier marlkit opcodes xof support)
kit_add_bench(transel_bench ${CMAKE_CURRENT_SOURCE_DIR}/transel_bench.py)
kit_add_e2e(transel_robust ${CMAKE_CURRENT_SOURCE_DIR}/transel_robust.py)
set_property(TEST transel_robust APPEND PROPERTY ENVIRONMENT "PYTHONPATH=${CMAKE_CURRENT_SOURCE_DIR}:${KIT_TEST_SRC}/marlkit:${KIT_TEST_SRC}/e2e:${KIT_TEST_SRC}/fixtures")

# The fuzz target (the libFuzzer probe is peekel.cmake's): the libraries it
# runs are compiled into it with the fuzzer's instrumentation.
if(KIT_HAVE_LIBFUZZER)
  file(GLOB transel_fuzz_srcs CONFIGURE_DEPENDS
    ${CMAKE_SOURCE_DIR}/xof/*.cpp ${CMAKE_SOURCE_DIR}/support/*.cpp
    ${CMAKE_SOURCE_DIR}/marlkit/copier/*.cpp
    ${CMAKE_SOURCE_DIR}/marlkit/debug/*.cpp
    ${CMAKE_SOURCE_DIR}/marlkit/tool.cpp ${CMAKE_SOURCE_DIR}/marlkit/tool_version.cpp)
  list(FILTER transel_fuzz_srcs EXCLUDE REGEX "_main\\.cpp$")
  kit_fuzz_share(transel_fuzz_srcs)
  add_executable(transel_fuzz transel_fuzz.cpp ${transel_fuzz_srcs})
  target_compile_options(transel_fuzz PRIVATE -fsanitize=fuzzer,address,undefined -fno-sanitize-recover=all)
  target_link_options(transel_fuzz PRIVATE -fsanitize=fuzzer,address,undefined)
  add_test(NAME transel_fuzz
    COMMAND ${Python3_EXECUTABLE} ${CMAKE_CURRENT_SOURCE_DIR}/transel_fuzz_run.py
            $<TARGET_FILE:transel_fuzz> 60)
  set_tests_properties(transel_fuzz PROPERTIES LABELS fuzz
    ENVIRONMENT "PYTHONPATH=${CMAKE_CURRENT_SOURCE_DIR}:${KIT_TEST_SRC}/marlkit:${KIT_TEST_SRC}/fixtures;PYTHONDONTWRITEBYTECODE=1")
  kit_hang_guard(transel_fuzz 65)
endif()
kit_add_e2e(transel_formats ${CMAKE_CURRENT_SOURCE_DIR}/transel_formats.py)
set_property(TEST transel_formats APPEND PROPERTY ENVIRONMENT "PYTHONPATH=${CMAKE_CURRENT_SOURCE_DIR}:${KIT_TEST_SRC}/marlkit:${KIT_TEST_SRC}/e2e:${KIT_TEST_SRC}/fixtures")

# --debugging over assembled stabs.
kit_add_e2e(transel_debugging ${CMAKE_CURRENT_SOURCE_DIR}/transel_debugging.py)
set_property(TEST transel_debugging APPEND PROPERTY ENVIRONMENT "PYTHONPATH=${KIT_TEST_SRC}/marlkit:${KIT_TEST_SRC}/e2e:${KIT_TEST_SRC}/fixtures")

# --debugging over random stabs programs, linked by vork: copies print and
# look up as their inputs.
kit_add_e2e(transel_debugging_gen ${CMAKE_CURRENT_SOURCE_DIR}/transel_debugging_gen.py)
kit_hang_guard(transel_debugging_gen 15)

# transel --debugging and peekel -e grow linearly with units.
kit_add_bench(transel_debugging_bench ${CMAKE_CURRENT_SOURCE_DIR}/transel_debugging_bench.py)
