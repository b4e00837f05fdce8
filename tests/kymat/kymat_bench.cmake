# CPU time and peak memory of kymat at N and 2N lines must grow linearly.
# Timings under the sanitizers say nothing, so the plain build runs it.
if(NOT KIT_SANITIZE)
  add_test(NAME kymat_bench
    COMMAND ${Python3_EXECUTABLE} ${CMAKE_CURRENT_SOURCE_DIR}/bench_kymat.py --bin ${KIT_BIN})
  set_tests_properties(kymat_bench PROPERTIES LABELS bench TIMEOUT 1200 RUN_SERIAL TRUE)
endif()
