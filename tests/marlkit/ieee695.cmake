kit_add_gtest(ieee695_test ieee695_test.cpp LIBS marlkit opcodes xof support)
