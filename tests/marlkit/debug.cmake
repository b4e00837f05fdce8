kit_add_e2e(peekel_debug ${CMAKE_CURRENT_SOURCE_DIR}/peekel_debug.py)
