# The linker: its library holds everything but main.
add_executable(vork_prog vork_main.cpp)
set_target_properties(vork_prog PROPERTIES OUTPUT_NAME vork)
target_link_libraries(vork_prog PRIVATE vork xof support)
