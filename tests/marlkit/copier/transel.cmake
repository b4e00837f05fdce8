kit_add_e2e(transel_e2e ${CMAKE_CURRENT_SOURCE_DIR}/transel_e2e.py)
set_property(TEST transel_e2e APPEND PROPERTY ENVIRONMENT "PYTHONPATH=${CMAKE_CURRENT_SOURCE_DIR}:${KIT_TEST_SRC}/marlkit:${KIT_TEST_SRC}/e2e:${KIT_TEST_SRC}/fixtures")
kit_add_gtest(transel_test transel_test.cpp LIBS marlkit_copier marlkit opcodes xof support)
kit_add_bench(transel_bench ${CMAKE_CURRENT_SOURCE_DIR}/transel_bench.py)
kit_add_e2e(transel_robust ${CMAKE_CURRENT_SOURCE_DIR}/transel_robust.py)
set_property(TEST transel_robust APPEND PROPERTY ENVIRONMENT "PYTHONPATH=${CMAKE_CURRENT_SOURCE_DIR}:${KIT_TEST_SRC}/marlkit:${KIT_TEST_SRC}/e2e:${KIT_TEST_SRC}/fixtures")

# The fuzz target: the libraries it runs are compiled into it with the
# fuzzer's instrumentation.
if(KIT_FUZZ_TARGETS)
  file(GLOB transel_fuzz_srcs CONFIGURE_DEPENDS
    ${CMAKE_SOURCE_DIR}/xof/*.cpp ${CMAKE_SOURCE_DIR}/support/*.cpp
    ${CMAKE_SOURCE_DIR}/marlkit/copier/*.cpp
    ${CMAKE_SOURCE_DIR}/marlkit/debug/*.cpp
    ${CMAKE_SOURCE_DIR}/marlkit/tool.cpp ${CMAKE_SOURCE_DIR}/marlkit/tool_version.cpp)
  list(FILTER transel_fuzz_srcs EXCLUDE REGEX "_main\\.cpp$")
  kit_fuzz_share(transel_fuzz_srcs)
  kit_fuzz_target(transel_fuzz transel_fuzz.cpp ${transel_fuzz_srcs})
  # The opens and closes of the copier pass through the target (see transel_fuzz.cpp).
  target_link_options(transel_fuzz PRIVATE -Wl,--wrap=_Z9xof_openrPKcS0_,--wrap=_Z9xof_openwPKcS0_,--wrap=_Z9xof_closeP8xof_file,--wrap=_Z20xof_close_or_releaseP8xof_file)
  kit_fuzz_test(transel_fuzz RUNS 190000 SECONDS 65 SEEDS transel_fuzz_seeds
    PATH ${KIT_TEST_SRC}/marlkit)
endif()
kit_add_e2e(transel_formats ${CMAKE_CURRENT_SOURCE_DIR}/transel_formats.py)
set_property(TEST transel_formats APPEND PROPERTY ENVIRONMENT "PYTHONPATH=${CMAKE_CURRENT_SOURCE_DIR}:${KIT_TEST_SRC}/marlkit:${KIT_TEST_SRC}/e2e:${KIT_TEST_SRC}/fixtures")

# --debugging over assembled stabs.
kit_add_e2e(transel_debugging ${CMAKE_CURRENT_SOURCE_DIR}/transel_debugging.py)
set_property(TEST transel_debugging APPEND PROPERTY ENVIRONMENT "PYTHONPATH=${KIT_TEST_SRC}/marlkit:${KIT_TEST_SRC}/e2e:${KIT_TEST_SRC}/fixtures")

# --debugging over random stabs programs, linked by vork: copies print and
# look up as their inputs.
kit_add_e2e(transel_debugging_gen ${CMAKE_CURRENT_SOURCE_DIR}/transel_debugging_gen.py)
kit_hang_guard(transel_debugging_gen 60)

# transel --debugging and peekel -e grow linearly with units.
kit_add_bench(transel_debugging_bench ${CMAKE_CURRENT_SOURCE_DIR}/transel_debugging_bench.py)
kit_add_e2e(transel_programs ${CMAKE_CURRENT_SOURCE_DIR}/transel_programs.py)
set_property(TEST transel_programs APPEND PROPERTY ENVIRONMENT "PYTHONPATH=${CMAKE_CURRENT_SOURCE_DIR}:${KIT_TEST_SRC}/marlkit:${KIT_TEST_SRC}/e2e:${KIT_TEST_SRC}/fixtures")

# --strip-unneeded over the objects of random programs: the stripped objects
# link and run as the originals do.
kit_add_e2e(strip_unneeded_gen ${CMAKE_CURRENT_SOURCE_DIR}/strip_unneeded_gen.py)
kit_hang_guard(strip_unneeded_gen 5)

# Section removals of every kind over random objects: each kept relocation
# names what it named, or the copy fails.
kit_add_e2e(section_removal_gen ${CMAKE_CURRENT_SOURCE_DIR}/section_removal_gen.py)
kit_hang_guard(section_removal_gen 5)

# Section flags set every way over random objects: each relocation stays,
# and copies that keep their names link to the same bytes.
kit_add_e2e(section_flags_gen ${CMAKE_CURRENT_SOURCE_DIR}/section_flags_gen.py)
kit_hang_guard(section_flags_gen 5)

# Gap fill and padding over random section layouts against the model of the
# rule, read back as ELF and as a raw image.
kit_add_e2e(gap_fill_gen ${CMAKE_CURRENT_SOURCE_DIR}/gap_fill_gen.py)
kit_hang_guard(gap_fill_gen 5)
