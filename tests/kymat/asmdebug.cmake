kit_add_gtest(kymat_float ${CMAKE_CURRENT_SOURCE_DIR}/float_test.cpp LIBS kymat)
kit_add_e2e(kymat_float_data ${CMAKE_CURRENT_SOURCE_DIR}/float_cases.py)
kit_add_gtest(kymat_debug_line ${CMAKE_CURRENT_SOURCE_DIR}/debug_line_test.cpp LIBS kymat)
kit_add_e2e(kymat_debug_line_data ${CMAKE_CURRENT_SOURCE_DIR}/debug_cases.py)
