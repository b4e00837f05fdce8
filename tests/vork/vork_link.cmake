# Links end to end: built-in scripts, inputs, placement, output.
kit_add_e2e(vork_link ${CMAKE_CURRENT_SOURCE_DIR}/vork_link.py)
