# usbbench on Linux, against the stand-ins of the run-time engine and the
# device library; the Windows build is the separate project in win32/.
add_library(usbtest_standin STATIC
  ${CMAKE_CURRENT_SOURCE_DIR}/standin/cvi_runtime.cpp
  ${CMAKE_CURRENT_SOURCE_DIR}/standin/ch375.cpp
  ${CMAKE_SOURCE_DIR}/support/stdout_check.cpp)
add_executable(usbbench usbbench_main.cpp standin/usbbench_panel.cpp)
target_link_libraries(usbbench PRIVATE usbtest_standin)
# Only the C run-time, as in the Windows build.
target_compile_options(usbtest_standin PRIVATE -fno-exceptions -fno-rtti)
target_compile_options(usbbench PRIVATE -fno-exceptions -fno-rtti)
