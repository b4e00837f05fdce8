# Library internals: scanner, parser, expressions, messages and options.
kit_add_gtest(vork_unit
  ${CMAKE_CURRENT_SOURCE_DIR}/scanner_test.cpp
  ${CMAKE_CURRENT_SOURCE_DIR}/parser_test.cpp
  ${CMAKE_CURRENT_SOURCE_DIR}/expr_test.cpp
  ${CMAKE_CURRENT_SOURCE_DIR}/messages_test.cpp
  ${CMAKE_CURRENT_SOURCE_DIR}/options_test.cpp
  ${CMAKE_CURRENT_SOURCE_DIR}/link_test.cpp
  ${CMAKE_CURRENT_SOURCE_DIR}/constructor_sets_test.cpp
  LIBS vork xof support)
