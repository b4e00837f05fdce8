kit_add_gtest(xof_stabs_test stabs_test.cpp LIBS xof support)
kit_add_gtest(xof_line_test line_test.cpp LIBS xof support)
