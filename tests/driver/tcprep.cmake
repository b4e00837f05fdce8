# The compiler proper's stand-in lives beside tcprep in the bin directory.
add_executable(tcbody tcbody_main.cpp)

kit_add_e2e(tcprep_e2e ${CMAKE_CURRENT_SOURCE_DIR}/tcprep_e2e.py)
set_property(TEST tcprep_e2e APPEND PROPERTY ENVIRONMENT
  "PYTHONPATH=${CMAKE_CURRENT_SOURCE_DIR}:${KIT_TEST_SRC}/e2e:${KIT_TEST_SRC}/fixtures")
