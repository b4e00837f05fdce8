# The compiler proper's stand-in lives beside tcprep in the bin directory.
add_executable(tcbody_standin tcbody_main.cpp)
set_target_properties(tcbody_standin PROPERTIES OUTPUT_NAME tcbody)
