// The link proper: loading inputs, placing sections, sizing, assignments,
// output, cross references, and the callbacks the library reports through.
#pragma once

#include <cstdint>

#include "vork/link.h"

namespace vork {

// Fills link_callbacks and points link_info at it.
void install_link_callbacks();

// Loading (the input-file chain, the file chain, the library's list).
bool load_symbols(input_file_statement *entry, statement_list *place);
void lang_add_loaded_file(input_file_statement *entry);
void open_input_file(input_file_statement *entry);

// The output target: OUTPUT_FORMAT, --oformat, TARGET or the emulation's,
// turned to the byte order of -EB or -EL.  Sets settings.output_target.
const char *choose_output_target();

// Main's steps from the link proper to the exit status; never returns.
[[noreturn]] void lang_perform_link_and_finish();

// The map's memory configuration and statement tree (after the output is
// written).
void lang_print_map();

// Cross references.
void cref_add(const char *name, xof_file *file, xof_section *section, uint32_t value);
void print_cross_reference_table(FILE *stream);
void check_no_cross_refs();

}  // namespace vork
