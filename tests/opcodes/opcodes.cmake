kit_add_gtest(opcodes_test nios2_opc_test.cpp nios2_print_test.cpp disassembler_test.cpp LIBS opcodes)
