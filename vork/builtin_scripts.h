// The nios2elf emulation's built-in linker scripts.
#pragma once

namespace vork {

enum builtin_script_kind : int {
  script_default = 0,
  script_nmagic = 1,            // -n
  script_omagic = 2,            // -N
  script_relocatable = 3,       // -r
  script_relocatable_ctors = 4, // -Ur
};

// The script text of a kind; it lives until the program ends.
const char *builtin_script_text(builtin_script_kind kind);
// Which script a link with these settings reads when no -T was given.
builtin_script_kind choose_builtin_script(bool relocatable, bool build_constructors,
                                          bool text_read_only, bool demand_paged);

}  // namespace vork
