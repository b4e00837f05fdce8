# One source, two programs: the personality word picks the copier or the
# stripper.
add_executable(transel transel_main.cpp)
target_compile_definitions(transel PRIVATE TRANSEL_PERSONALITY=0)
target_link_libraries(transel PRIVATE marlkit_copier marlkit opcodes xof support)
add_executable(strip transel_main.cpp)
target_compile_definitions(strip PRIVATE TRANSEL_PERSONALITY=1)
target_link_libraries(strip PRIVATE marlkit_copier marlkit opcodes xof support)
