kit_add_e2e(peekel_cli ${CMAKE_CURRENT_SOURCE_DIR}/peekel_cli.py)
kit_add_gtest(peekel_test peekel_test.cpp LIBS marlkit opcodes xof support)
