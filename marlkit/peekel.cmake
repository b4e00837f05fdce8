add_executable(peekel peekel_main.cpp)
target_link_libraries(peekel PRIVATE marlkit opcodes xof support)
