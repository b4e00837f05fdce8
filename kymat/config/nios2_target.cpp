// The Nios II target glue: options, usage, directive rows and the hooks the
// assembler core calls (the encoder, fix-ups, relaxation and directives are
// in the nios2_*.cpp files beside it).
#include "kymat/config/nios2_target.h"

#include <getopt.h>

#include "kymat/config/nios2.h"
#include "kymat/directives.h"
#include "kymat/target.h"

namespace kymat {

// Connects the assembler core to the Nios II target through one table, nios2_target_ops, which
// gathers the hooks, the option letters, the long options and the directive rows.
// nios2_parse_option turns option codes into the two globals here, which nios2_target.h declares
// for other files. The relax mode starts at 0, the relax-section behaviour that the usage text
// calls the default.
int nios2_relax_mode = 0;
bool nios2_r_switch = false;

namespace {

// s_cons takes the last column as the field width in bytes, so .half stores 2 and .dword 8. The
// null row ends the table and has to stay last.
const directive_row nios2_pseudo_table[] = {
    {"align", nios2_align_directive, 0},
    {"text", nios2_text_directive, 0},
    {"data", nios2_data_directive, 0},
    {"section", nios2_section_directive, 0},
    {"section.s", nios2_section_directive, 0},
    {"sect", nios2_section_directive, 0},
    {"sect.s", nios2_section_directive, 0},
    {"dword", s_cons, 8},
    {"half", s_cons, 2},
    {"word", s_cons, 4},
    {"2byte", nios2_unaligned_data_directive, 2},
    {"4byte", nios2_unaligned_data_directive, 4},
    {"8byte", nios2_unaligned_data_directive, 8},
    {"16byte", nios2_unaligned_data_directive, 16},
    {"sdata", nios2_sdata_directive, 0},
    {"set", nios2_set_directive, 0},
    {nullptr, nullptr, 0},
};

// With a null flag pointer getopt_long returns the last column, so these codes must match the
// cases in nios2_parse_option. Being above 127, they cannot collide with an option letter such as
// r.
const struct option nios2_long_options[] = {
    {"relax-all", no_argument, nullptr, 190},
    {"no-relax", no_argument, nullptr, 191},
    {"relax-section", no_argument, nullptr, 192},
    {nullptr, 0, nullptr, 0},
};

// Each relax option overwrites the mode, so the last one given wins; false means the code is not
// one of this target's.
bool nios2_parse_option(int code, const char*) {
  switch (code) {
    case 'r':
      nios2_r_switch = true;
      return true;
    case 190:
      nios2_relax_mode = 2;
      return true;
    case 191:
      nios2_relax_mode = 1;
      return true;
    case 192:
      nios2_relax_mode = 0;
      return true;
    default:
      return false;
  }
}

void nios2_show_usage(FILE* stream) {
  fputs("\tNIOS2 options:\n"
        "  -relax-all\t\treplace all branch and call instructions with jmp and callr sequences\n"
        "  -relax-section\treplace identified out of range branches with jmp sequences (default)\n"
        "  -no-relax\t\t\tdo not replace any branches or calls\n",
        stream);
}

}  // namespace

// The initialisers are positional and must follow the field order of target_ops.
const target_ops nios2_target_ops = {
    nios2_md_setup,
    nios2_assemble_insn,
    nios2_estimate_size,
    nios2_relax_step,
    nios2_convert_frag,
    nios2_apply_fix,
    nios2_gen_reloc,
    nios2_number_to_chars,
    nios2_label_hook,
    nios2_align_frag_fill,
    nios2_reloc_may_use_section,
    nios2_symbol_droppable,
    nios2_pcrel_base,
    nios2_reloc_forced,
    nios2_section_size_round,
    "r",
    nios2_long_options,
    nios2_parse_option,
    nios2_show_usage,
    nios2_pseudo_table,
};

}  // namespace kymat
