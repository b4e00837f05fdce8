kit_add_e2e(imgscope_e2e ${CMAKE_CURRENT_SOURCE_DIR}/imgscope_e2e.py)
set_property(TEST imgscope_e2e APPEND PROPERTY ENVIRONMENT
  "PYTHONPATH=${CMAKE_CURRENT_SOURCE_DIR}:${KIT_TEST_SRC}/e2e:${KIT_TEST_SRC}/fixtures")
kit_add_e2e(imgscope_dwarf_e2e ${CMAKE_CURRENT_SOURCE_DIR}/imgscope_dwarf_e2e.py)
set_property(TEST imgscope_dwarf_e2e APPEND PROPERTY ENVIRONMENT
  "PYTHONPATH=${CMAKE_CURRENT_SOURCE_DIR}:${KIT_TEST_SRC}/e2e:${KIT_TEST_SRC}/fixtures")
kit_add_gtest(imgscope_reloc_names_test imgscope_reloc_names_test.cpp LIBS imgscope_core)
kit_add_gtest(imgscope_leb128_test imgscope_leb128_test.cpp LIBS imgscope_core)

# A dynamically linked x86-64 program of this build for imgscope to read.
add_executable(imgscope_sample imgscope_sample.c)

# The fuzz target.
if(KIT_FUZZ_TARGETS)
  file(GLOB imgscope_fuzz_srcs CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/marlkit/imgscope/*.cpp)
  list(FILTER imgscope_fuzz_srcs EXCLUDE REGEX "_main\\.cpp$")
  kit_fuzz_share(imgscope_fuzz_srcs)
  kit_fuzz_target(imgscope_fuzz imgscope_fuzz.cpp ${imgscope_fuzz_srcs} ${CMAKE_SOURCE_DIR}/marlkit/tool_version.cpp
    ${CMAKE_SOURCE_DIR}/support/bug_report.cpp)
  kit_fuzz_test(imgscope_fuzz RUNS 160000 SECONDS 65 SEEDS imgscope_fuzz_seeds
    PATH ${KIT_TEST_SRC}/e2e)
endif()

# DWARF written by the project's compiler for a few of its own sources.
add_library(imgscope_dwarf3_objs OBJECT ${CMAKE_SOURCE_DIR}/marlkit/imgscope/reloc_names.cpp
  ${CMAKE_SOURCE_DIR}/marlkit/imgscope/symbols.cpp)
target_compile_options(imgscope_dwarf3_objs PRIVATE -g -gdwarf-3 -gstrict-dwarf)
add_library(imgscope_dwarf2_objs OBJECT ${CMAKE_SOURCE_DIR}/marlkit/tool_version.cpp)
target_compile_options(imgscope_dwarf2_objs PRIVATE -g -gdwarf-2 -gstrict-dwarf)
add_library(imgscope_plain_g_objs OBJECT ${CMAKE_SOURCE_DIR}/marlkit/imgscope/notes.cpp)
target_compile_options(imgscope_plain_g_objs PRIVATE -g)
add_test(NAME imgscope_real_dwarf
  COMMAND ${Python3_EXECUTABLE} ${CMAKE_CURRENT_SOURCE_DIR}/imgscope_real_dwarf.py $<TARGET_FILE:imgscope>
          "$<JOIN:$<TARGET_OBJECTS:imgscope_dwarf3_objs>,:>" "$<JOIN:$<TARGET_OBJECTS:imgscope_dwarf2_objs>,:>"
          "$<JOIN:$<TARGET_OBJECTS:imgscope_plain_g_objs>,:>")

# Linear time on growing synthetic DWARF, and a look at a real program:
# imgscope itself built with DWARF 3.
file(GLOB imgscope_bench_srcs CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/marlkit/imgscope/*.cpp)
add_executable(imgscope_dwarf3 ${imgscope_bench_srcs} ${CMAKE_SOURCE_DIR}/marlkit/tool_version.cpp
  ${CMAKE_SOURCE_DIR}/support/bug_report.cpp ${CMAKE_SOURCE_DIR}/support/stdout_check.cpp)
target_compile_options(imgscope_dwarf3 PRIVATE -g -gdwarf-3 -gstrict-dwarf)
kit_add_bench(imgscope_bench ${CMAKE_CURRENT_SOURCE_DIR}/imgscope_bench.py
  --real $<TARGET_FILE:imgscope_dwarf3>)

# Files of many GiB under an address-space limit, which leaves no room for
# the sanitizers' shadow memory: the plain build only.
if(NOT KIT_SANITIZE)
  kit_add_e2e(imgscope_large ${CMAKE_CURRENT_SOURCE_DIR}/imgscope_large.py)
  set_property(TEST imgscope_large APPEND PROPERTY ENVIRONMENT
    "PYTHONPATH=${KIT_TEST_SRC}/marlkit/copier:${KIT_TEST_SRC}/e2e:${KIT_TEST_SRC}/fixtures")
endif()
