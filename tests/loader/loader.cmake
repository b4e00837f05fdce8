# The emulator tests need unicorn (libunicorn-dev).  Without it a test that
# fails with the reason stands in for them: they are never skipped.
find_path(KIT_UNICORN_INCLUDE unicorn/unicorn.h)
find_library(KIT_UNICORN_LIB unicorn)
if(KIT_UNICORN_INCLUDE AND KIT_UNICORN_LIB)
  kit_add_gtest(uartload_emu_test uartload_emu_test.cpp uartload_emu.cpp LIBS ${KIT_UNICORN_LIB})
  target_include_directories(uartload_emu_test PRIVATE ${KIT_UNICORN_INCLUDE})
  add_dependencies(uartload_emu_test uartload)
else()
  add_test(NAME uartload_emu_test_unicorn_missing
    COMMAND sh -c "echo 'unicorn (libunicorn-dev) was not found: the uartload emulator tests cannot run; scripts/install-deps installs it'; exit 1")
endif()
kit_add_e2e(uartload_e2e ${CMAKE_CURRENT_SOURCE_DIR}/uartload_e2e.py)
