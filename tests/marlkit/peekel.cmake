kit_add_e2e(peekel_cli ${CMAKE_CURRENT_SOURCE_DIR}/peekel_cli.py)
