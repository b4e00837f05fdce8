kit_add_gtest(xof_simple_test simple_test.cpp tekhex_test.cpp LIBS xof support)
