# uartload is no host program: the generator writes the ARM executable into
# the bin directory as part of the default build.
add_executable(uartload_gen uartload_gen_main.cpp)
target_link_libraries(uartload_gen PRIVATE loader)
add_custom_command(OUTPUT ${CMAKE_RUNTIME_OUTPUT_DIRECTORY}/uartload
  COMMAND uartload_gen ${CMAKE_RUNTIME_OUTPUT_DIRECTORY}/uartload
  DEPENDS uartload_gen
  COMMENT "Writing uartload")
add_custom_target(uartload ALL DEPENDS ${CMAKE_RUNTIME_OUTPUT_DIRECTORY}/uartload)
