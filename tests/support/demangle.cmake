kit_add_gtest(demangle_test demangle_test.cpp LIBS support)

# The demanglers' fuzz target: the support library's sources are built into
# it with the fuzzer's instrumentation.
if(KIT_FUZZ_TARGETS)
  file(GLOB demangle_fuzz_srcs CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/support/*.cpp)
  list(FILTER demangle_fuzz_srcs EXCLUDE REGEX "_main\\.cpp$")
  kit_fuzz_share(demangle_fuzz_srcs)
  kit_fuzz_target(demangle_fuzz demangle_fuzz.cpp ${demangle_fuzz_srcs})
  kit_fuzz_test(demangle_fuzz RUNS 1100000 SECONDS 65 SEEDS demangle_fuzz_seeds)
endif()
