kit_add_e2e(kofr_e2e ${CMAKE_CURRENT_SOURCE_DIR}/kofr_e2e.py)
set_property(TEST kofr_e2e APPEND PROPERTY ENVIRONMENT
  "PYTHONPATH=${CMAKE_CURRENT_SOURCE_DIR}:${KIT_TEST_SRC}/e2e:${KIT_TEST_SRC}/fixtures")
kit_add_e2e(marlkit_tools_robust ${CMAKE_CURRENT_SOURCE_DIR}/tools_robust.py)
set_property(TEST marlkit_tools_robust APPEND PROPERTY ENVIRONMENT
  "PYTHONPATH=${CMAKE_CURRENT_SOURCE_DIR}:${KIT_TEST_SRC}/e2e:${KIT_TEST_SRC}/fixtures")
if(KIT_SANITIZE)
  # A file left open after a bad archive member counts as a failure, whatever
  # the caller's environment says about leak checks.
  set_property(TEST marlkit_tools_robust APPEND PROPERTY ENVIRONMENT "ASAN_OPTIONS=detect_leaks=1")
endif()

# The librarian-script scanner's fuzz target.
if(KIT_FUZZ_TARGETS)
  kit_fuzz_target(libscript_fuzz libscript_fuzz.cpp ${CMAKE_SOURCE_DIR}/marlkit/libscript_scan.cpp
    ${CMAKE_SOURCE_DIR}/marlkit/tool.cpp ${CMAKE_SOURCE_DIR}/marlkit/tool_version.cpp)
  target_link_libraries(libscript_fuzz PRIVATE xof support)
  kit_fuzz_test(libscript_fuzz RUNS 770000 SECONDS 35 SEEDS libscript_fuzz_seeds)
  # The librarian's script parser and the commands it runs.
  kit_fuzz_target(kofr_script_fuzz kofr_script_fuzz.cpp ${CMAKE_SOURCE_DIR}/marlkit/kofr_main.cpp)
  target_compile_definitions(kofr_script_fuzz PRIVATE KOFR_NO_MAIN KOFR_INDEXER=0)
  target_compile_options(kofr_script_fuzz PRIVATE -Wno-unused-function)  # the parts main alone uses
  target_link_libraries(kofr_script_fuzz PRIVATE marlkit_copier marlkit xof support)
  kit_fuzz_test(kofr_script_fuzz RUNS 150000 SECONDS 65 SEEDS kofr_script_fuzz_seeds)
endif()

# A malformed first member, given to every program that walks members.
kit_add_e2e(archive_first_member ${CMAKE_CURRENT_SOURCE_DIR}/archive_first_member.py)
kit_hang_guard(archive_first_member 3)

# Runs that rewrite many files they read, each replaced through a rename.
kit_add_e2e(many_rewrites ${CMAKE_CURRENT_SOURCE_DIR}/many_rewrites.py)
set_property(TEST many_rewrites APPEND PROPERTY ENVIRONMENT
  "PYTHONPATH=${CMAKE_CURRENT_SOURCE_DIR}:${KIT_TEST_SRC}/e2e:${KIT_TEST_SRC}/fixtures")
kit_hang_guard(many_rewrites 3)

# A FIFO nobody writes, named as an input: every run ends with its message.
kit_add_e2e(fifo_inputs ${CMAKE_CURRENT_SOURCE_DIR}/fifo_inputs.py)
kit_hang_guard(fifo_inputs 10)
