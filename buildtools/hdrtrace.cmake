add_executable(hdrtrace hdrtrace_main.cpp)
target_link_libraries(hdrtrace PRIVATE buildtools support)
