kit_add_e2e(kofr_e2e ${CMAKE_CURRENT_SOURCE_DIR}/kofr_e2e.py)
set_property(TEST kofr_e2e APPEND PROPERTY ENVIRONMENT
  "PYTHONPATH=${CMAKE_CURRENT_SOURCE_DIR}:${KIT_TEST_SRC}/e2e:${KIT_TEST_SRC}/fixtures")
kit_add_e2e(marlkit_tools_robust ${CMAKE_CURRENT_SOURCE_DIR}/tools_robust.py)
set_property(TEST marlkit_tools_robust APPEND PROPERTY ENVIRONMENT
  "PYTHONPATH=${CMAKE_CURRENT_SOURCE_DIR}:${KIT_TEST_SRC}/e2e:${KIT_TEST_SRC}/fixtures")
