kit_add_e2e(kymat_front_end ${CMAKE_CURRENT_SOURCE_DIR}/front_end_cases.py)
kit_add_e2e(kymat_objects ${CMAKE_CURRENT_SOURCE_DIR}/object_cases.py)
kit_add_e2e(kymat_resolved ${CMAKE_CURRENT_SOURCE_DIR}/resolved_cases.py)
kit_add_e2e(kymat_input_end ${CMAKE_CURRENT_SOURCE_DIR}/input_end_cases.py)
