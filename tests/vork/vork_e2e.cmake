kit_add_e2e(vork_cli ${CMAKE_CURRENT_SOURCE_DIR}/vork_cli.py)
kit_add_gtest(vork_unit
  ${CMAKE_CURRENT_SOURCE_DIR}/scanner_test.cpp
  ${CMAKE_CURRENT_SOURCE_DIR}/parser_test.cpp
  ${CMAKE_CURRENT_SOURCE_DIR}/expr_test.cpp
  ${CMAKE_CURRENT_SOURCE_DIR}/messages_test.cpp
  ${CMAKE_CURRENT_SOURCE_DIR}/options_test.cpp
  LIBS vork xof support)
