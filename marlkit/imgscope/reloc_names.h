// Names of relocation types, one function per machine family.
#pragma once

#include <cstdint>

namespace imgscope {

// Each returns the name of a type number, or nullptr when the list has none.
using reloc_name_fn = const char* (*)(uint32_t type);

const char* alpha_reloc_type_name(uint32_t type);
const char* arc_reloc_type_name(uint32_t type);
const char* arm_reloc_type_name(uint32_t type);
const char* avr_reloc_type_name(uint32_t type);
const char* cris_reloc_type_name(uint32_t type);
const char* d10v_reloc_type_name(uint32_t type);
const char* d30v_reloc_type_name(uint32_t type);
const char* dlx_reloc_type_name(uint32_t type);
const char* fr30_reloc_type_name(uint32_t type);
const char* frv_reloc_type_name(uint32_t type);
const char* h8_reloc_type_name(uint32_t type);
const char* i370_reloc_type_name(uint32_t type);
const char* i386_reloc_type_name(uint32_t type);
const char* i860_reloc_type_name(uint32_t type);
const char* i960_reloc_type_name(uint32_t type);
const char* ia64_reloc_type_name(uint32_t type);
const char* ip2k_reloc_type_name(uint32_t type);
const char* iq2000_reloc_type_name(uint32_t type);
const char* m32r_reloc_type_name(uint32_t type);
const char* m68hc11_reloc_type_name(uint32_t type);
const char* m68k_reloc_type_name(uint32_t type);
const char* mcore_reloc_type_name(uint32_t type);
const char* mips_reloc_type_name(uint32_t type);
const char* mmix_reloc_type_name(uint32_t type);
const char* mn10200_reloc_type_name(uint32_t type);
const char* mn10300_reloc_type_name(uint32_t type);
const char* msp430_reloc_type_name(uint32_t type);
const char* nios2_reloc_type_name(uint32_t type);
const char* or32_reloc_type_name(uint32_t type);
const char* parisc_reloc_type_name(uint32_t type);
const char* pj_reloc_type_name(uint32_t type);
const char* ppc64_reloc_type_name(uint32_t type);
const char* ppc_reloc_type_name(uint32_t type);
const char* s390_reloc_type_name(uint32_t type);
const char* sh_reloc_type_name(uint32_t type);
const char* sparc_reloc_type_name(uint32_t type);
const char* v850_reloc_type_name(uint32_t type);
const char* vax_reloc_type_name(uint32_t type);
const char* x86_64_reloc_type_name(uint32_t type);
const char* xstormy16_reloc_type_name(uint32_t type);
const char* xtensa_reloc_type_name(uint32_t type);

// The name function for an e_machine value, or nullptr when the dumper knows
// no relocation names for that machine.
reloc_name_fn reloc_name_function(uint32_t machine);

}  // namespace imgscope
