# PHDRS, OVERLAY, version-script and MRI operations with the link's actions.
kit_add_gtest(vork_script_ops_test
  ${CMAKE_CURRENT_SOURCE_DIR}/script_ops_test.cpp
  LIBS vork xof support)
# Links under PHDRS, OVERLAY, version scripts and MRI scripts.
kit_add_e2e(vork_scripts ${CMAKE_CURRENT_SOURCE_DIR}/vork_scripts.py)
