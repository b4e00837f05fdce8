kit_add_e2e(kymat_nios2 ${CMAKE_CURRENT_SOURCE_DIR}/nios2_cases.py)
# Where -relax-all puts alignment relocations, against a model, over random sources.
kit_add_e2e(kymat_align_property ${CMAKE_CURRENT_SOURCE_DIR}/align_property.py)
kit_add_e2e(kymat_nios2_roundtrip ${CMAKE_CURRENT_SOURCE_DIR}/nios2_roundtrip.py)
kit_add_gtest(kymat_nios2_unit ${CMAKE_CURRENT_SOURCE_DIR}/nios2_test.cpp LIBS kymat)
# kymat stays linear over a Nios II instruction mix.
kit_add_bench(kymat_nios2_bench ${CMAKE_CURRENT_SOURCE_DIR}/nios2_bench.py)
