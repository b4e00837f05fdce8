# The fuzz target: the libraries it runs are compiled into it with the
# fuzzer's instrumentation.
if(KIT_FUZZ_TARGETS)
  file(GLOB vork_fuzz_srcs CONFIGURE_DEPENDS
    ${CMAKE_SOURCE_DIR}/xof/*.cpp ${CMAKE_SOURCE_DIR}/support/*.cpp
    ${CMAKE_SOURCE_DIR}/vork/*.cpp)
  list(FILTER vork_fuzz_srcs EXCLUDE REGEX "_main\\.cpp$")
  kit_fuzz_share(vork_fuzz_srcs)
  kit_fuzz_target(vork_fuzz vork_fuzz.cpp ${vork_fuzz_srcs})
  kit_fuzz_test(vork_fuzz RUNS 180000 SECONDS 65 SEEDS vork_fuzz_seeds)
endif()
