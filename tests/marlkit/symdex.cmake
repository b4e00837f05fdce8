kit_add_e2e(symdex_e2e ${CMAKE_CURRENT_SOURCE_DIR}/symdex_e2e.py)
set_property(TEST symdex_e2e APPEND PROPERTY ENVIRONMENT
  "PYTHONPATH=${CMAKE_CURRENT_SOURCE_DIR}:${KIT_TEST_SRC}/bench:${KIT_TEST_SRC}/e2e:${KIT_TEST_SRC}/fixtures")
if(KIT_SANITIZE)
  set_property(TEST symdex_e2e APPEND PROPERTY ENVIRONMENT "ASAN_OPTIONS=detect_leaks=1")
endif()
# symdex, kofr and strings stay linear on big inputs.
kit_add_bench(marlkit_bench ${CMAKE_CURRENT_SOURCE_DIR}/marlkit_bench.py)
if(TEST marlkit_bench)
  set_property(TEST marlkit_bench APPEND PROPERTY ENVIRONMENT
    "PYTHONPATH=${CMAKE_CURRENT_SOURCE_DIR}:${KIT_TEST_SRC}/bench:${KIT_TEST_SRC}/e2e:${KIT_TEST_SRC}/fixtures")
endif()
