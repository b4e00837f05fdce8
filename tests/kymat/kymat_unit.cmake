kit_add_gtest(kymat_unit
  ${CMAKE_CURRENT_SOURCE_DIR}/hash_buffer_test.cpp
  ${CMAKE_CURRENT_SOURCE_DIR}/scrub_test.cpp
  ${CMAKE_CURRENT_SOURCE_DIR}/expr_test.cpp
  ${CMAKE_CURRENT_SOURCE_DIR}/directives_test.cpp
  ${CMAKE_CURRENT_SOURCE_DIR}/frags_symbols_test.cpp
  ${CMAKE_CURRENT_SOURCE_DIR}/input_test.cpp
  ${CMAKE_CURRENT_SOURCE_DIR}/writer_test.cpp
  ${CMAKE_CURRENT_SOURCE_DIR}/print_test.cpp
  LIBS kymat)
