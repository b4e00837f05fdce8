# The assembler: its library holds everything but main; the Nios II target
# glue lives in config/.
target_sources(kymat PRIVATE ${CMAKE_CURRENT_SOURCE_DIR}/config/nios2_target.cpp
  ${CMAKE_CURRENT_SOURCE_DIR}/config/nios2_insn.cpp
  ${CMAKE_CURRENT_SOURCE_DIR}/config/nios2_reloc.cpp
  ${CMAKE_CURRENT_SOURCE_DIR}/config/nios2_relax.cpp
  ${CMAKE_CURRENT_SOURCE_DIR}/config/nios2_directives.cpp)
target_link_libraries(kymat PUBLIC xof support)
add_executable(kymat_prog kymat_main.cpp)
set_target_properties(kymat_prog PROPERTIES OUTPUT_NAME kymat)
target_link_libraries(kymat_prog PRIVATE kymat xof support)
