kit_add_gtest(xof_elfout_test elfout_test.cpp LIBS xof support)
if(TARGET peekel)
  add_dependencies(xof_elfout_test peekel)
endif()

# Writing stays linear in symbols, relocations and sections.
add_executable(xof_elfout_bench elfout_bench.cpp)
target_link_libraries(xof_elfout_bench PRIVATE xof support)
kit_add_bench(xof_elfout_bench ${CMAKE_CURRENT_SOURCE_DIR}/elfout_bench.py)
