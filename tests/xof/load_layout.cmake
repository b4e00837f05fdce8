# Random layouts, linked and copied, load the bytes their sections hold
# (a loader model, and qemu-nios2 where the segments map by pages).
kit_add_e2e(xof_load_layout_gen ${CMAKE_CURRENT_SOURCE_DIR}/load_layout_gen.py)
kit_hang_guard(xof_load_layout_gen 15)
