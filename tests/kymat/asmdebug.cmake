kit_add_gtest(kymat_float ${CMAKE_CURRENT_SOURCE_DIR}/float_test.cpp LIBS kymat)
kit_add_e2e(kymat_float_data ${CMAKE_CURRENT_SOURCE_DIR}/float_cases.py)
kit_add_gtest(kymat_debug_line ${CMAKE_CURRENT_SOURCE_DIR}/debug_line_test.cpp LIBS kymat)
kit_add_e2e(kymat_debug_line_data ${CMAKE_CURRENT_SOURCE_DIR}/debug_cases.py)
kit_add_e2e(kymat_debug_stabs ${CMAKE_CURRENT_SOURCE_DIR}/debug_stabs_cases.py)
kit_add_gtest(kymat_debug_frame ${CMAKE_CURRENT_SOURCE_DIR}/debug_frame_test.cpp LIBS kymat)
kit_add_gtest(kymat_debug_cfi ${CMAKE_CURRENT_SOURCE_DIR}/debug_cfi_test.cpp LIBS kymat)
kit_add_e2e(kymat_listing ${CMAKE_CURRENT_SOURCE_DIR}/listing_cases.py)
# --gdwarf2 and -a keep the assembler linear (timings under the sanitizers
# say nothing, so the plain build runs it).
if(NOT KIT_SANITIZE)
  add_test(NAME kymat_debug_bench
    COMMAND ${Python3_EXECUTABLE} ${CMAKE_CURRENT_SOURCE_DIR}/debug_bench.py --bin ${KIT_BIN})
  set_tests_properties(kymat_debug_bench PROPERTIES LABELS bench TIMEOUT 1200 RUN_SERIAL TRUE)
endif()
