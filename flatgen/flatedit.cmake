# The flat header editor needs only the C library: its sources form a
# library of their own, apart from the object-file library and support.
add_library(flatedit_core STATIC ${CMAKE_CURRENT_SOURCE_DIR}/flatedit.cpp
  ${CMAKE_CURRENT_SOURCE_DIR}/flat_pipe.cpp)
add_executable(flatedit flatedit_main.cpp)
target_link_libraries(flatedit PRIVATE flatedit_core)
