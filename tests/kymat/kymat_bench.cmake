# CPU time and peak memory of kymat grow linearly with the source's lines.
kit_add_bench(kymat_bench ${CMAKE_CURRENT_SOURCE_DIR}/bench_kymat.py)
