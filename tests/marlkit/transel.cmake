kit_add_e2e(transel_e2e ${CMAKE_CURRENT_SOURCE_DIR}/transel_e2e.py)
set_property(TEST transel_e2e APPEND PROPERTY ENVIRONMENT "PYTHONPATH=${CMAKE_CURRENT_SOURCE_DIR}:${KIT_TEST_SRC}/e2e:${KIT_TEST_SRC}/fixtures")
kit_add_gtest(transel_test transel_test.cpp LIBS marlkit opcodes xof support)
kit_add_bench(transel_bench ${CMAKE_CURRENT_SOURCE_DIR}/transel_bench.py)
