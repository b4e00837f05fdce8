kit_add_e2e(pcwhere_e2e ${CMAKE_CURRENT_SOURCE_DIR}/pcwhere_e2e.py)
set_property(TEST pcwhere_e2e APPEND PROPERTY ENVIRONMENT
  "PYTHONPATH=${CMAKE_CURRENT_SOURCE_DIR}:${KIT_TEST_SRC}/e2e:${KIT_TEST_SRC}/fixtures")
