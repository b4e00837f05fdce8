kit_add_gtest(kymat_float ${CMAKE_CURRENT_SOURCE_DIR}/float_test.cpp LIBS kymat)
kit_add_e2e(kymat_float_data ${CMAKE_CURRENT_SOURCE_DIR}/float_cases.py)
kit_add_gtest(kymat_debug_line ${CMAKE_CURRENT_SOURCE_DIR}/debug_line_test.cpp LIBS kymat)
kit_add_e2e(kymat_debug_line_data ${CMAKE_CURRENT_SOURCE_DIR}/debug_cases.py)
kit_add_e2e(kymat_debug_stabs ${CMAKE_CURRENT_SOURCE_DIR}/debug_stabs_cases.py)
kit_add_gtest(kymat_debug_frame ${CMAKE_CURRENT_SOURCE_DIR}/debug_frame_test.cpp LIBS kymat)
kit_add_gtest(kymat_debug_cfi ${CMAKE_CURRENT_SOURCE_DIR}/debug_cfi_test.cpp LIBS kymat)
kit_add_e2e(kymat_listing ${CMAKE_CURRENT_SOURCE_DIR}/listing_cases.py)
# --gdwarf2 and -a keep the assembler linear.
kit_add_bench(kymat_debug_bench ${CMAKE_CURRENT_SOURCE_DIR}/debug_bench.py)
# Branches relax the same with --gdwarf2 and --gstabs, over the tables' sources too.
kit_add_e2e(kymat_debug_relax ${CMAKE_CURRENT_SOURCE_DIR}/debug_relax_cases.py)
kit_add_e2e(kymat_debug_same_code ${CMAKE_CURRENT_SOURCE_DIR}/debug_same_code.py)
# Random label-heavy sources: labels name their code, the same with each debugging option.
kit_add_e2e(kymat_label_property ${CMAKE_CURRENT_SOURCE_DIR}/label_property.py)
# Random sources with messages among lines read without records: each message listed once, under its line.
kit_add_e2e(kymat_listing_messages ${CMAKE_CURRENT_SOURCE_DIR}/listing_messages_property.py)
# Random sources read from files, standard input, pipes and FIFOs, with line markers naming
# missing files and FIFOs and files removed during the run: bytes as the object holds them,
# texts as the listing can read them again.
kit_add_e2e(kymat_listing_reread ${CMAKE_CURRENT_SOURCE_DIR}/listing_reread_property.py)
