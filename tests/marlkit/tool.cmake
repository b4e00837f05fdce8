kit_add_gtest(marlkit_tool_test tool_test.cpp LIBS marlkit)
