kit_add_gtest(ieee695_test ieee695_test.cpp LIBS marlkit opcodes xof support)

# The reader's fuzz target, when the compiler has libFuzzer.
if(KIT_HAVE_LIBFUZZER)
  file(GLOB ieee695_fuzz_srcs CONFIGURE_DEPENDS
    ${CMAKE_SOURCE_DIR}/xof/*.cpp ${CMAKE_SOURCE_DIR}/support/*.cpp
    ${CMAKE_SOURCE_DIR}/opcodes/*.cpp ${CMAKE_SOURCE_DIR}/marlkit/peekel_*.cpp
    ${CMAKE_SOURCE_DIR}/marlkit/debug*.cpp ${CMAKE_SOURCE_DIR}/marlkit/stabs_*.cpp
    ${CMAKE_SOURCE_DIR}/marlkit/ieee695_*.cpp ${CMAKE_SOURCE_DIR}/marlkit/prdbg*.cpp
    ${CMAKE_SOURCE_DIR}/marlkit/tool.cpp ${CMAKE_SOURCE_DIR}/marlkit/tool_version.cpp)
  list(FILTER ieee695_fuzz_srcs EXCLUDE REGEX "_main\\.cpp$")
  add_executable(ieee695_fuzz ieee695_fuzz.cpp ${ieee695_fuzz_srcs})
  target_compile_options(ieee695_fuzz PRIVATE -fsanitize=fuzzer,address,undefined -fno-sanitize-recover=all)
  target_link_options(ieee695_fuzz PRIVATE -fsanitize=fuzzer,address,undefined)
  add_test(NAME ieee695_fuzz
    COMMAND ${Python3_EXECUTABLE} ${CMAKE_CURRENT_SOURCE_DIR}/ieee695_fuzz_run.py
            $<TARGET_FILE:ieee695_fuzz> 30)
  set_tests_properties(ieee695_fuzz PROPERTIES TIMEOUT 300 LABELS fuzz)
endif()

# The writer's test driver: a model read from an object, written as
# IEEE-695 records and read back.
add_executable(ieee695_driver ieee695_driver.cpp)
target_link_libraries(ieee695_driver PRIVATE marlkit opcodes xof support)
kit_add_bench(ieee695_bench ${CMAKE_CURRENT_SOURCE_DIR}/ieee695_bench.py)
