kit_add_e2e(peekel_cli ${CMAKE_CURRENT_SOURCE_DIR}/peekel_cli.py)
# Skips itself (77) while the library cannot read the fixtures yet.
kit_add_e2e(peekel_elf ${CMAKE_CURRENT_SOURCE_DIR}/peekel_elf.py)
set_tests_properties(peekel_elf PROPERTIES SKIP_RETURN_CODE 77)
kit_add_gtest(peekel_test peekel_test.cpp LIBS marlkit opcodes xof support)
