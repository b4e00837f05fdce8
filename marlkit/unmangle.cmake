add_executable(unmangle unmangle_main.cpp)
target_link_libraries(unmangle PRIVATE marlkit opcodes xof support)
