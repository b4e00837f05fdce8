# The flat header editor needs the C library and, for its outputs, the
# support library's named-output path; not the object-file library.
add_library(flatedit_core STATIC ${CMAKE_CURRENT_SOURCE_DIR}/flatedit.cpp
  ${CMAKE_CURRENT_SOURCE_DIR}/flat_pipe.cpp)
target_link_libraries(flatedit_core PUBLIC support)
add_executable(flatedit flatedit_main.cpp)
target_link_libraries(flatedit PRIVATE flatedit_core)
