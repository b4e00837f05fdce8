kit_add_e2e(kymat_directives ${CMAKE_CURRENT_SOURCE_DIR}/directives_cases.py)
kit_add_gtest(kymat_directives_unit ${CMAKE_CURRENT_SOURCE_DIR}/directives_unit_test.cpp LIBS kymat)
