kit_add_gtest(ieee695_test ieee695_test.cpp LIBS marlkit opcodes xof support)

# The writer's test driver: a model read from an object, written as
# IEEE-695 records and read back.
add_executable(ieee695_driver ieee695_driver.cpp)
target_link_libraries(ieee695_driver PRIVATE marlkit opcodes xof support)
kit_add_bench(ieee695_bench ${CMAKE_CURRENT_SOURCE_DIR}/ieee695_bench.py)
# Random trees of many units declaring the same and different tags,
# typedefs, arrays and anonymous enums, written and read back.
kit_add_gtest(ieee695_property_test ieee695_property_test.cpp LIBS marlkit opcodes xof support)
