kit_add_gtest(support_test alloc_test.cpp chunk_pool_test.cpp paths_test.cpp spawn_test.cpp
  tempfile_test.cpp named_output_test.cpp
  open_hash_test.cpp LIBS support)

# Proof that the sanitizer build is instrumented: a read past a heap block
# must stop the program there.
if(KIT_SANITIZE)
  add_executable(heap_overread heap_overread.cpp)
  add_test(NAME sanitizer_stops_heap_overread COMMAND heap_overread)
  set_tests_properties(sanitizer_stops_heap_overread PROPERTIES WILL_FAIL TRUE)
endif()

kit_add_e2e(probe_e2e ${CMAKE_CURRENT_SOURCE_DIR}/probe_e2e.py)
