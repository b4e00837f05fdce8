kit_add_gtest(xof_archive_test archive_test.cpp LIBS xof support)
