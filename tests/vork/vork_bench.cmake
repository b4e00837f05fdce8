# Parsing stays linear in a script's assignments and output sections.
kit_add_bench(vork_bench ${CMAKE_CURRENT_SOURCE_DIR}/vork_bench.py)
