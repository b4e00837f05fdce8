add_executable(linefold linefold_main.cpp)
target_link_libraries(linefold PRIVATE buildtools support)
