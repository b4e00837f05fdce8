kit_add_gtest(xof_core_test
  targets_test.cpp format_test.cpp io_test.cpp open_close_test.cpp error_test.cpp
  byteorder_test.cpp section_test.cpp symbol_test.cpp strtab_test.cpp debuglink_test.cpp
  arch_test.cpp fileinfo_test.cpp
  LIBS xof support)
