// Nios II target settings of the assembler.
#pragma once

namespace kymat {

// 0 relax-section, 1 no-relax, 2 relax-all.
extern int nios2_relax_mode;
extern bool nios2_r_switch;

}  // namespace kymat
