# uartload is no host program: the generator writes the ARM executable into
# the bin directory as part of the default build.
add_executable(uartload_gen uartload_gen_main.cpp)
target_link_libraries(uartload_gen PRIVATE loader)
set(uartload_out ${CMAKE_RUNTIME_OUTPUT_DIRECTORY}/uartload)
if(uartload_out MATCHES "#")
  # CMake takes no custom-command output whose path holds a "#": the file is
  # written each time the generator is linked, the only time it can change.
  add_custom_command(TARGET uartload_gen POST_BUILD
    COMMAND uartload_gen ${uartload_out}
    COMMENT "Writing uartload" VERBATIM)
  add_custom_target(uartload ALL)
  add_dependencies(uartload uartload_gen)
else()
  add_custom_command(OUTPUT ${uartload_out}
    COMMAND uartload_gen ${uartload_out}
    DEPENDS uartload_gen
    COMMENT "Writing uartload")
  add_custom_target(uartload ALL DEPENDS ${uartload_out})
endif()
