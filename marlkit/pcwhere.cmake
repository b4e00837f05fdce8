add_executable(pcwhere pcwhere_main.cpp)
target_link_libraries(pcwhere PRIVATE marlkit xof support)
