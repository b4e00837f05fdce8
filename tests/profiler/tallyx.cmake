kit_add_e2e(tallyx_e2e ${CMAKE_CURRENT_SOURCE_DIR}/tallyx_e2e.py)
set_property(TEST tallyx_e2e APPEND PROPERTY ENVIRONMENT
  "PYTHONPATH=${CMAKE_CURRENT_SOURCE_DIR}:${KIT_TEST_SRC}/e2e:${KIT_TEST_SRC}/fixtures")
kit_add_gtest(tallyx_test tallyx_test.cpp LIBS profiler marlkit xof support)
