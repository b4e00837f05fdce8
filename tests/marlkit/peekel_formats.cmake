kit_add_e2e(peekel_formats ${CMAKE_CURRENT_SOURCE_DIR}/peekel_formats.py)
