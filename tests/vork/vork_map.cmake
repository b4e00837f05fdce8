# The map file (-M, -Map) of links of kymat's objects.
if(EXISTS ${CMAKE_SOURCE_DIR}/xof/elf_link_add.cpp)
  kit_add_e2e(vork_map ${CMAKE_CURRENT_SOURCE_DIR}/vork_map.py)
endif()
