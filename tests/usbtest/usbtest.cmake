kit_add_e2e(usbbench_e2e ${CMAKE_CURRENT_SOURCE_DIR}/usbbench_e2e.py)

# The Windows build, made here but not run: the PE check reads what it made.
# Plain configuration only; missing cross headers fail it.
if(NOT KIT_SANITIZE)
  add_test(NAME usbbench_win32_build
    COMMAND ${Python3_EXECUTABLE} ${CMAKE_CURRENT_SOURCE_DIR}/win32_build.py
            ${CMAKE_COMMAND} ${CMAKE_SOURCE_DIR} ${CMAKE_BINARY_DIR}/usbtest-win32)
  set_tests_properties(usbbench_win32_build PROPERTIES FIXTURES_SETUP usbbench_win32)
  kit_hang_guard(usbbench_win32_build 15)
  add_test(NAME usbbench_pe_check
    COMMAND ${Python3_EXECUTABLE} ${CMAKE_CURRENT_SOURCE_DIR}/pe_check.py
            ${CMAKE_BINARY_DIR}/usbtest-win32/usbbench.exe)
  set_tests_properties(usbbench_pe_check PROPERTIES FIXTURES_REQUIRED usbbench_win32)
endif()
