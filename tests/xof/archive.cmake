kit_add_gtest(xof_archive_test archive_test.cpp LIBS xof support)

# The archive reader's fuzz target: members walked and opened through the
# index, and the archive scanned by an ELF link of a fixed object.
if(KIT_FUZZ_TARGETS)
  file(GLOB archive_fuzz_srcs CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/xof/*.cpp ${CMAKE_SOURCE_DIR}/support/*.cpp)
  list(FILTER archive_fuzz_srcs EXCLUDE REGEX "_main\\.cpp$")
  kit_fuzz_share(archive_fuzz_srcs)
  kit_fuzz_target(archive_fuzz archive_fuzz.cpp ${archive_fuzz_srcs})
  kit_fuzz_test(archive_fuzz RUNS 400000 SECONDS 65 SEEDS archive_fuzz_seeds)
endif()
