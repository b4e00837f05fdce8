# flatgen end to end, on executables written by flatfix.py.
kit_add_e2e(flatgen_e2e ${CMAKE_CURRENT_SOURCE_DIR}/flatgen_e2e.py)
set_property(TEST flatgen_e2e APPEND PROPERTY ENVIRONMENT
  "PYTHONPATH=${CMAKE_CURRENT_SOURCE_DIR}:${KIT_TEST_SRC}/e2e:${KIT_TEST_SRC}/fixtures")
kit_add_e2e(flatedit_e2e ${CMAKE_CURRENT_SOURCE_DIR}/flatedit_e2e.py)
set_property(TEST flatedit_e2e APPEND PROPERTY ENVIRONMENT
  "PYTHONPATH=${CMAKE_CURRENT_SOURCE_DIR}:${KIT_TEST_SRC}/e2e:${KIT_TEST_SRC}/fixtures")
# gzip and gunzip at work; skips itself (77) where they are missing.
kit_add_e2e(flat_gzip_e2e ${CMAKE_CURRENT_SOURCE_DIR}/flat_gzip_e2e.py)
set_property(TEST flat_gzip_e2e APPEND PROPERTY ENVIRONMENT
  "PYTHONPATH=${CMAKE_CURRENT_SOURCE_DIR}:${KIT_TEST_SRC}/e2e:${KIT_TEST_SRC}/fixtures")
set_tests_properties(flat_gzip_e2e PROPERTIES SKIP_RETURN_CODE 77)
kit_add_gtest(flatgen_test flatgen_test.cpp LIBS flatgen marlkit xof support)

# Fuzz targets: the code they run is compiled into them with the fuzzer's
# instrumentation.
if(KIT_FUZZ_TARGETS)
  file(GLOB flatgen_fuzz_srcs CONFIGURE_DEPENDS
    ${CMAKE_SOURCE_DIR}/xof/*.cpp ${CMAKE_SOURCE_DIR}/support/*.cpp
    ${CMAKE_SOURCE_DIR}/opcodes/*.cpp ${CMAKE_SOURCE_DIR}/flatgen/flatgen_*.cpp
    ${CMAKE_SOURCE_DIR}/flatgen/flat_pipe.cpp
    ${CMAKE_SOURCE_DIR}/marlkit/tool.cpp ${CMAKE_SOURCE_DIR}/marlkit/tool_version.cpp)
  list(FILTER flatgen_fuzz_srcs EXCLUDE REGEX "_main\\.cpp$")
  kit_fuzz_share(flatgen_fuzz_srcs)
  kit_fuzz_target(flatgen_fuzz flatgen_fuzz.cpp ${flatgen_fuzz_srcs})
  kit_fuzz_target(flatedit_fuzz flatedit_fuzz.cpp ${CMAKE_SOURCE_DIR}/flatgen/flatedit.cpp
    ${CMAKE_SOURCE_DIR}/flatgen/flat_pipe.cpp ${CMAKE_SOURCE_DIR}/support/named_output.cpp
    ${CMAKE_SOURCE_DIR}/support/tempfile.cpp ${CMAKE_SOURCE_DIR}/support/alloc.cpp)
  kit_fuzz_test(flatgen_fuzz RUNS 340000 SECONDS 65 SEEDS flat_fuzz_seeds ARGS flatgen)
  kit_fuzz_test(flatedit_fuzz RUNS 220000 SECONDS 65 SEEDS flat_fuzz_seeds ARGS flatedit)
endif()

# Linear growth in the input's relocations and bytes.
kit_add_bench(flatgen_bench ${CMAKE_CURRENT_SOURCE_DIR}/flatgen_bench.py)
