kit_add_gtest(xof_elfout_test elfout_test.cpp LIBS xof support)
if(TARGET peekel)
  add_dependencies(xof_elfout_test peekel)
endif()
