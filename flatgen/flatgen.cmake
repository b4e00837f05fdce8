# The ELF-to-flat converter: everything but main is in the folder's library.
add_executable(flatgen_prog flatgen_main.cpp)
set_target_properties(flatgen_prog PROPERTIES OUTPUT_NAME flatgen)
target_link_libraries(flatgen_prog PRIVATE flatgen marlkit xof support)
