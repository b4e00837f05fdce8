kit_add_e2e(unmangle_e2e ${CMAKE_CURRENT_SOURCE_DIR}/unmangle_e2e.py)
kit_add_e2e(peekel_demangle ${CMAKE_CURRENT_SOURCE_DIR}/peekel_demangle.py)
kit_add_bench(unmangle_bench ${CMAKE_CURRENT_SOURCE_DIR}/unmangle_bench.py)
