# Built apart from bin/, where the driver's tests keep their stand-in of the
# same name; installed in the driver's libexec directory.
add_executable(tcbody_prog tcbody_main.cpp)
set_target_properties(tcbody_prog PROPERTIES OUTPUT_NAME tcbody
  RUNTIME_OUTPUT_DIRECTORY ${CMAKE_CURRENT_BINARY_DIR})
target_link_libraries(tcbody_prog PRIVATE tcbody support)
