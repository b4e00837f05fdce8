kit_add_e2e(strings_e2e ${CMAKE_CURRENT_SOURCE_DIR}/strings_e2e.py)
set_property(TEST strings_e2e APPEND PROPERTY ENVIRONMENT
  "PYTHONPATH=${CMAKE_CURRENT_SOURCE_DIR}:${KIT_TEST_SRC}/e2e:${KIT_TEST_SRC}/fixtures")
