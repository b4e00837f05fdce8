kit_add_e2e(kymat_nios2 ${CMAKE_CURRENT_SOURCE_DIR}/nios2_cases.py)
kit_add_e2e(kymat_nios2_roundtrip ${CMAKE_CURRENT_SOURCE_DIR}/nios2_roundtrip.py)
kit_add_gtest(kymat_nios2_unit ${CMAKE_CURRENT_SOURCE_DIR}/nios2_test.cpp LIBS kymat)
# The core benchmark's bounds over a Nios II instruction mix (plain build
# only: timings under the sanitizers say nothing).
if(NOT KIT_SANITIZE)
  add_test(NAME kymat_nios2_bench
    COMMAND ${Python3_EXECUTABLE} ${CMAKE_CURRENT_SOURCE_DIR}/nios2_bench.py --bin ${KIT_BIN})
  set_tests_properties(kymat_nios2_bench PROPERTIES LABELS bench TIMEOUT 1200 RUN_SERIAL TRUE)
endif()
