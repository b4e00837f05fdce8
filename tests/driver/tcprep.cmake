# The compiler proper's stand-in lives beside tcprep in the bin directory.
add_executable(tcbody_standin tcbody_main.cpp)
set_target_properties(tcbody_standin PROPERTIES OUTPUT_NAME tcbody)

kit_add_e2e(tcprep_e2e ${CMAKE_CURRENT_SOURCE_DIR}/tcprep_e2e.py)
set_property(TEST tcprep_e2e APPEND PROPERTY ENVIRONMENT
  "PYTHONPATH=${CMAKE_CURRENT_SOURCE_DIR}:${KIT_TEST_SRC}/e2e:${KIT_TEST_SRC}/fixtures")

# The fuzz target over specs files.
if(KIT_FUZZ_TARGETS)
  file(GLOB tcprep_fuzz_srcs CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/driver/*.cpp)
  list(FILTER tcprep_fuzz_srcs EXCLUDE REGEX "_main\\.cpp$")
  kit_fuzz_share(tcprep_fuzz_srcs)
  file(GLOB tcprep_fuzz_support CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/support/*.cpp)
  list(FILTER tcprep_fuzz_support EXCLUDE REGEX "_main\\.cpp$")
  kit_fuzz_share(tcprep_fuzz_support)
  kit_fuzz_target(tcprep_fuzz tcprep_fuzz.cpp ${tcprep_fuzz_srcs} ${tcprep_fuzz_support})
  kit_fuzz_test(tcprep_fuzz RUNS 64000 SECONDS 65 SEEDS tcprep_fuzz_seeds)
  # The one over command lines.
  kit_fuzz_target(tcprep_args_fuzz tcprep_args_fuzz.cpp ${tcprep_fuzz_srcs} ${tcprep_fuzz_support})
  target_include_directories(tcprep_args_fuzz PRIVATE ${KIT_TEST_SRC})
  kit_fuzz_test(tcprep_args_fuzz RUNS 110000 SECONDS 65 SEEDS tcprep_args_fuzz_seeds)
endif()

# The driver grows linearly with specs text and command-line words.
kit_add_bench(tcprep_bench ${CMAKE_CURRENT_SOURCE_DIR}/tcprep_bench.py)
