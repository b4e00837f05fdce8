# The program end to end: banners, option errors, script errors.
kit_add_e2e(vork_cli ${CMAKE_CURRENT_SOURCE_DIR}/vork_cli.py)
