add_executable(tallyx tallyx_main.cpp)
target_link_libraries(tallyx PRIVATE profiler marlkit xof support)
