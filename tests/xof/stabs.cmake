kit_add_gtest(xof_stabs_test stabs_test.cpp LIBS xof support)
