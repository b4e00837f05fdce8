kit_add_gtest(xof_link_test link_generic_test.cpp LIBS xof support)
