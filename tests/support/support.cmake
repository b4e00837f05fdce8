kit_add_gtest(support_test alloc_test.cpp chunk_pool_test.cpp paths_test.cpp spawn_test.cpp ohash_test.cpp LIBS support)
