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

# Fuzz targets, when the compiler has libFuzzer: the code they run is
# compiled into them with the fuzzer's instrumentation.
if(KIT_HAVE_LIBFUZZER)
  file(GLOB flatgen_fuzz_srcs CONFIGURE_DEPENDS
    ${CMAKE_SOURCE_DIR}/xof/*.cpp ${CMAKE_SOURCE_DIR}/support/*.cpp
    ${CMAKE_SOURCE_DIR}/opcodes/*.cpp ${CMAKE_SOURCE_DIR}/flatgen/flatgen_*.cpp
    ${CMAKE_SOURCE_DIR}/flatgen/flat_pipe.cpp
    ${CMAKE_SOURCE_DIR}/marlkit/tool.cpp ${CMAKE_SOURCE_DIR}/marlkit/tool_version.cpp)
  list(FILTER flatgen_fuzz_srcs EXCLUDE REGEX "_main\\.cpp$")
  kit_fuzz_share(flatgen_fuzz_srcs)
  add_executable(flatgen_fuzz flatgen_fuzz.cpp ${flatgen_fuzz_srcs})
  add_executable(flatedit_fuzz flatedit_fuzz.cpp ${CMAKE_SOURCE_DIR}/flatgen/flatedit.cpp
    ${CMAKE_SOURCE_DIR}/flatgen/flat_pipe.cpp)
  foreach(tool flatgen flatedit)
    target_compile_options(${tool}_fuzz PRIVATE -fsanitize=fuzzer,address,undefined -fno-sanitize-recover=all)
    target_link_options(${tool}_fuzz PRIVATE -fsanitize=fuzzer,address,undefined)
    add_test(NAME ${tool}_fuzz
      COMMAND ${Python3_EXECUTABLE} ${CMAKE_CURRENT_SOURCE_DIR}/flat_fuzz_run.py
              $<TARGET_FILE:${tool}_fuzz> ${tool} 60)
    set_tests_properties(${tool}_fuzz PROPERTIES LABELS fuzz
      ENVIRONMENT "PYTHONPATH=${CMAKE_CURRENT_SOURCE_DIR}:${KIT_TEST_SRC}/fixtures;PYTHONDONTWRITEBYTECODE=1")
    kit_hang_guard(${tool}_fuzz 65)
  endforeach()
endif()

# Linear growth in the input's relocations and bytes.
kit_add_bench(flatgen_bench ${CMAKE_CURRENT_SOURCE_DIR}/flatgen_bench.py)
