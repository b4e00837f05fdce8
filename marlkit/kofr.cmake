# One source, two personalities.
add_executable(kofr kofr_main.cpp)
target_compile_definitions(kofr PRIVATE KOFR_INDEXER=0)
target_link_libraries(kofr PRIVATE marlkit_copier marlkit xof support)
add_executable(kofrx kofr_main.cpp)
target_compile_definitions(kofrx PRIVATE KOFR_INDEXER=1)
target_link_libraries(kofrx PRIVATE marlkit_copier marlkit xof support)
