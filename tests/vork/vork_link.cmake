# Links end to end: built-in scripts, inputs, placement, output.
kit_add_e2e(vork_link ${CMAKE_CURRENT_SOURCE_DIR}/vork_link.py)
# Links of kymat's objects (the programs run under qemu-nios2) and the link
# benchmark need the ELF linker of the object-file library.
if(EXISTS ${CMAKE_SOURCE_DIR}/xof/elf_link_add.cpp)
  kit_add_e2e(vork_linkrun ${CMAKE_CURRENT_SOURCE_DIR}/vork_linkrun.py)
  # --relax against its rule over generated distances; the programs run.
  kit_add_e2e(vork_relax_property ${CMAKE_CURRENT_SOURCE_DIR}/vork_relax_property.py)
  kit_add_e2e(vork_many_sections ${CMAKE_CURRENT_SOURCE_DIR}/vork_many_sections.py)
  kit_add_e2e(vork_overlaps ${CMAKE_CURRENT_SOURCE_DIR}/vork_overlaps.py)
  # Random PHDRS, OVERLAY, AT and :NONE layouts against a model of the
  # segments that load them.
  kit_add_e2e(vork_phdrs_gen ${CMAKE_CURRENT_SOURCE_DIR}/vork_phdrs_gen.py)
  kit_hang_guard(vork_phdrs_gen 5)
  # Sections that no declared memory region takes, generated against a model.
  kit_add_e2e(vork_regions ${CMAKE_CURRENT_SOURCE_DIR}/vork_regions.py)
  # KEEP under --gc-sections selects as placement does.
  kit_add_e2e(vork_keep ${CMAKE_CURRENT_SOURCE_DIR}/vork_keep.py)
  # DATA_SEGMENT_ALIGN and DATA_SEGMENT_END, both sizing passes.
  kit_add_e2e(vork_data_segment ${CMAKE_CURRENT_SOURCE_DIR}/vork_data_segment.py)
  # Constants past 32 bits in scripts and options.
  kit_add_e2e(vork_constants ${CMAKE_CURRENT_SOURCE_DIR}/vork_constants.py)
  # COMDAT groups through random -r pieces, run under qemu-nios2.
  kit_add_e2e(comdat_relocatable_gen ${CMAKE_CURRENT_SOURCE_DIR}/comdat_relocatable_gen.py)
  kit_add_bench(vork_link_bench ${CMAKE_CURRENT_SOURCE_DIR}/vork_link_bench.py)
endif()
