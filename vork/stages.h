// The link proper, stage by stage: loading inputs, placing sections, sizing,
// assignments, output, cross references, and the callbacks the library
// reports through.
#pragma once

#include <cstdint>
#include <string>
#include <unordered_map>
#include <vector>

#include "vork/statements.h"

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

// Finding, opening and loading the inputs (inputs.cpp).
// The target that reads the input files that follow: TARGET, -b, or the
// emulation's when none is named.
extern const char *input_target;
// Where the next loaded file joins the library's list of inputs.
extern xof_file **library_input_tail;
// During the link: link-once sections kept so far, by name.
extern std::unordered_map<std::string, std::vector<xof_section *>> *already_linked;
// Loads the input files a list names (again, when a group is rescanned).
void load_list(statement_list *list, bool rescan);
// The input statement of a name, made (and loaded) when there is none.
input_file_statement *lookup_name(const char *name);

// Placing input sections into output sections (place.cpp).
// The output section that takes the common symbols.
extern output_section_statement *default_common_section;
void map_inputs(statement_list *list, output_section_statement *os);
void place_orphans();
void allocate_commons();
void check_inputs();
void gc_keep_sections();
void strip_excluded_sections();

// Sizing and assignments (size.cpp).
// A section's size: the size after relaxation when there is one.
uint32_t size_of(xof_section *s);
// The bytes of a data statement of the type (BYTE, SHORT, LONG, QUAD).
uint32_t data_size(int type);
void size_sections(bool *relax_again, bool check_regions);
void reset_regions();
void do_assignments();
void define_startof_sizeof();
void check_section_addresses();
void set_entry();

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
