add_executable(probe probe_main.cpp)
target_link_libraries(probe PRIVATE support)
