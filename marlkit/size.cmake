add_executable(size size_main.cpp)
target_link_libraries(size PRIVATE marlkit xof support)
