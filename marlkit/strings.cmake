add_executable(strings strings_main.cpp)
target_link_libraries(strings PRIVATE marlkit xof support)
