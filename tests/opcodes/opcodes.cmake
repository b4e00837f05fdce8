kit_add_gtest(opcodes_test nios2_opc_test.cpp nios2_dis_test.cpp dis_asm_test.cpp LIBS opcodes)
