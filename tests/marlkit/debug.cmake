kit_add_e2e(peekel_debug ${CMAKE_CURRENT_SOURCE_DIR}/peekel_debug.py)
kit_add_gtest(debug_test debug_test.cpp LIBS marlkit opcodes xof support)
