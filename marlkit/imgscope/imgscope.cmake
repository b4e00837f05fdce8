add_executable(imgscope imgscope_main.cpp)
target_link_libraries(imgscope PRIVATE imgscope_core)
