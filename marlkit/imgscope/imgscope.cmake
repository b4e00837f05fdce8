# imgscope reads ELF itself and needs nothing of the object-file library:
# its own sources make a library of their own, so the program builds apart
# from the rest of marlkit.
file(GLOB imgscope_srcs CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp)
list(FILTER imgscope_srcs EXCLUDE REGEX "_main\\.cpp$")
add_library(imgscope_core STATIC ${imgscope_srcs} ${CMAKE_SOURCE_DIR}/marlkit/tool_version.cpp)
add_executable(imgscope imgscope_main.cpp)
target_link_libraries(imgscope PRIVATE imgscope_core)
