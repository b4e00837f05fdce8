# flatgen end to end, on executables written by flatfix.py.
kit_add_e2e(flatgen_e2e ${CMAKE_CURRENT_SOURCE_DIR}/flatgen_e2e.py)
set_property(TEST flatgen_e2e APPEND PROPERTY ENVIRONMENT
  "PYTHONPATH=${CMAKE_CURRENT_SOURCE_DIR}:${KIT_TEST_SRC}/e2e:${KIT_TEST_SRC}/fixtures")
kit_add_e2e(flatedit_e2e ${CMAKE_CURRENT_SOURCE_DIR}/flatedit_e2e.py)
set_property(TEST flatedit_e2e APPEND PROPERTY ENVIRONMENT
  "PYTHONPATH=${CMAKE_CURRENT_SOURCE_DIR}:${KIT_TEST_SRC}/e2e:${KIT_TEST_SRC}/fixtures")
