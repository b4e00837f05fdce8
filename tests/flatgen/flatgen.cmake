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
