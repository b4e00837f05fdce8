add_executable(symdex symdex_main.cpp)
target_link_libraries(symdex PRIVATE marlkit xof support)
