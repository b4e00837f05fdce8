// The relocation type name lists: first and last names, the first number
// they leave out (a gap, or the number after a contiguous list), how many
// names each holds, 256, and the machine choice.
#include "marlkit/imgscope/reloc_names.h"

#include <gtest/gtest.h>

#include <string>

using namespace imgscope;

namespace {

// One row of expectations for one name list. In a list without gaps that starts at 0, missing and
// names both equal last + 1: nios2 ends at 22 and has 23 and 23. Gaps make names smaller: vax ends
// at 24 but has 15 names, so 10 of the numbers 0 to 24 have none.
struct list_row {
    const char* name;
    // Called with a relocation number; returns null for a number that has no name.
    reloc_name_fn fn;
    uint32_t first;
    const char* first_name;
    uint32_t last;
    const char* last_name;
    // The test checks just that this number has no name. That it is the lowest such number is for
    // whoever edits the row to keep true.
    uint32_t missing;
    unsigned names;  // how many numbers below 256 have a name
};

// A new list needs a row here and a higher row count in the test below. A name added to an
// existing list changes that row's names, and also last or missing if it falls at the end or fills
// the first gap.
const list_row rows[] = {
    {"alpha_reloc_type_name", alpha_reloc_type_name, 0, "R_ALPHA_NONE", 41, "R_ALPHA_TPREL16", 12, 33},
    {"arc_reloc_type_name", arc_reloc_type_name, 0, "R_ARC_NONE", 3, "R_ARC_B22_PCREL", 4, 4},
    {"arm_reloc_type_name", arm_reloc_type_name, 0, "R_ARM_NONE", 255, "R_ARM_RBASE", 17, 42},
    {"avr_reloc_type_name", avr_reloc_type_name, 0, "R_AVR_NONE", 18, "R_AVR_CALL", 19, 19},
    {"cris_reloc_type_name", cris_reloc_type_name, 0, "R_CRIS_NONE", 19, "R_CRIS_32_PLT_PCREL", 20, 20},
    {"d10v_reloc_type_name", d10v_reloc_type_name, 0, "R_D10V_NONE", 8, "R_D10V_GNU_VTENTRY", 9, 9},
    {"d30v_reloc_type_name", d30v_reloc_type_name, 0, "R_D30V_NONE", 12, "R_D30V_32_NORMAL", 13, 13},
    {"dlx_reloc_type_name", dlx_reloc_type_name, 0, "R_DLX_NONE", 9, "R_DLX_RELOC_26_PCREL", 10, 10},
    {"fr30_reloc_type_name", fr30_reloc_type_name, 0, "R_FR30_NONE", 12, "R_FR30_GNU_VTENTRY", 13, 13},
    {"frv_reloc_type_name", frv_reloc_type_name, 0, "R_FRV_NONE", 201, "R_FRV_GNU_VTENTRY", 25, 27},
    {"h8_reloc_type_name", h8_reloc_type_name, 0, "R_H8_NONE", 141, "R_H8_OPscttop", 5, 54},
    {"i370_reloc_type_name", i370_reloc_type_name, 0, "R_I370_NONE", 11, "R_I370_RELATIVE", 12, 12},
    {"i386_reloc_type_name", i386_reloc_type_name, 0, "R_386_NONE", 251, "R_386_GNU_VTENTRY", 12, 38},
    {"i860_reloc_type_name", i860_reloc_type_name, 0, "R_860_NONE", 224, "R_860_HIGOTOFF", 6, 34},
    {"i960_reloc_type_name", i960_reloc_type_name, 0, "R_960_NONE", 7, "R_960_OPTCALLXA", 8, 8},
    {"ia64_reloc_type_name", ia64_reloc_type_name, 0, "R_IA64_NONE", 186, "R_IA64_LTOFF_DTPREL22", 1, 80},
    {"ip2k_reloc_type_name", ip2k_reloc_type_name, 0, "R_IP2K_NONE", 14, "R_IP2K_EX8DATA", 15, 15},
    {"iq2000_reloc_type_name", iq2000_reloc_type_name, 0, "R_IQ2000_NONE", 201, "R_IQ2000_GNU_VTENTRY", 11, 13},
    {"m32r_reloc_type_name", m32r_reloc_type_name, 0, "R_M32R_NONE", 61, "R_M32R_GOTPC_LO", 13, 39},
    {"m68hc11_reloc_type_name", m68hc11_reloc_type_name, 0, "R_M68HC11_NONE", 21, "R_M68HC11_RL_GROUP", 14, 16},
    {"m68k_reloc_type_name", m68k_reloc_type_name, 0, "R_68K_NONE", 24, "R_68K_GNU_VTENTRY", 25, 25},
    {"mcore_reloc_type_name", mcore_reloc_type_name, 0, "R_MCORE_NONE", 12, "R_MCORE_JUMP_SLOT", 13, 13},
    {"mips_reloc_type_name", mips_reloc_type_name, 0, "R_MIPS_NONE", 254, "R_MIPS_GNU_VTENTRY", 39, 48},
    {"mmix_reloc_type_name", mmix_reloc_type_name, 0, "R_MMIX_NONE", 36, "R_MMIX_PUSHJ_STUBBABLE", 37, 37},
    {"mn10200_reloc_type_name", mn10200_reloc_type_name, 0, "R_MN10200_NONE", 7, "R_MN10200_PCREL24", 8, 8},
    {"mn10300_reloc_type_name", mn10300_reloc_type_name, 0, "R_MN10300_NONE", 23, "R_MN10300_RELATIVE", 24, 24},
    {"msp430_reloc_type_name", msp430_reloc_type_name, 0, "R_MSP430_NONE", 6, "R_MSP430_16_PCREL_BYTE", 7, 7},
    {"nios2_reloc_type_name", nios2_reloc_type_name, 0, "R_NIOS2_NONE", 22, "R_NIOS2_ILLEGAL", 23, 23},
    {"or32_reloc_type_name", or32_reloc_type_name, 0, "R_OR32_NONE", 8, "R_OR32_GNU_VTINHERIT", 9, 9},
    {"parisc_reloc_type_name", parisc_reloc_type_name, 0, "R_PARISC_NONE", 233, "R_PARISC_GNU_VTINHERIT", 5, 111},
    {"pj_reloc_type_name", pj_reloc_type_name, 0, "R_PJ_NONE", 16, "R_PJ_GNU_VTENTRY", 4, 10},
    {"ppc64_reloc_type_name", ppc64_reloc_type_name, 0, "R_PPC64_NONE", 254, "R_PPC64_GNU_VTENTRY", 18, 106},
    {"ppc_reloc_type_name", ppc_reloc_type_name, 0, "R_PPC_NONE", 255, "R_PPC_TOC16", 38, 85},
    {"s390_reloc_type_name", s390_reloc_type_name, 0, "R_390_NONE", 251, "R_390_GNU_VTENTRY", 61, 63},
    {"sh_reloc_type_name", sh_reloc_type_name, 0, "R_SH_NONE", 255, "R_SH_64_PCREL", 12, 102},
    {"sparc_reloc_type_name", sparc_reloc_type_name, 0, "R_SPARC_NONE", 252, "R_SPARC_REV32", 80, 83},
    {"v850_reloc_type_name", v850_reloc_type_name, 0, "R_V850_NONE", 28, "R_V850_REL32", 29, 29},
    {"vax_reloc_type_name", vax_reloc_type_name, 0, "R_VAX_NONE", 24, "R_VAX_GNU_VTENTRY", 8, 15},
    {"x86_64_reloc_type_name", x86_64_reloc_type_name, 0, "R_X86_64_NONE", 251, "R_X86_64_GNU_VTENTRY", 24, 26},
    {"xstormy16_reloc_type_name", xstormy16_reloc_type_name, 0, "R_XSTORMY16_NONE", 129, "R_XSTORMY16_GNU_VTENTRY", 13, 15},
    {"xtensa_reloc_type_name", xtensa_reloc_type_name, 0, "R_XTENSA_NONE", 16, "R_XTENSA_GNU_VTENTRY", 7, 14},
};

// Turns a null result into "(none)", since a std::string must not be built from a null pointer.
// Returning a string also makes EXPECT_EQ compare the text and not the addresses.
std::string name_of(reloc_name_fn fn, uint32_t type)
{
    const char* n = fn(type);
    return n ? n : "(none)";
}

TEST(RelocNames, EveryListHasItsEndsAndNothingPastThem)
{
    // The loop can only check the rows it finds, so this catches a row that was dropped or added
    // without notice.
    EXPECT_EQ(std::size(rows), 41u);
    for (const list_row& r : rows) {
        // All rows fail at the same source lines, so the trace adds the list's name to the failure
        // message.
        SCOPED_TRACE(r.name);
        EXPECT_EQ(name_of(r.fn, r.first), r.first_name);
        EXPECT_EQ(name_of(r.fn, r.last), r.last_name);
        EXPECT_EQ(name_of(r.fn, r.missing), "(none)");
        // A function that looked at the low byte alone would take 256 for 0 and return the first
        // name.
        EXPECT_EQ(name_of(r.fn, 256), "(none)");
        // The largest number, which would be -1 if taken as signed and 255 if cut to a byte; arm,
        // ppc and sh do name 255.
        EXPECT_EQ(name_of(r.fn, 0xffffffffu), "(none)");
        unsigned named = 0;
        // Counting catches a name lost or added between the two ends, which the checks above would
        // miss. Each comparison adds 0 or 1.
        for (uint32_t t = 0; t < 256; ++t)
            named += r.fn(t) != nullptr;
        EXPECT_EQ(named, r.names);
    }
}

// Spot checks of single numbers inside the lists, where a name shifted by one place would leave
// the row's count unchanged.
TEST(RelocNames, NamedCases)
{
    EXPECT_EQ(name_of(nios2_reloc_type_name, 12), "R_NIOS2_VOD_RELOC_32");
    EXPECT_EQ(name_of(nios2_reloc_type_name, 13), "R_NIOS2_VOD_RELOC_16");
    EXPECT_EQ(name_of(nios2_reloc_type_name, 14), "R_NIOS2_VOD_RELOC_8");
    EXPECT_EQ(name_of(nios2_reloc_type_name, 22), "R_NIOS2_ILLEGAL");
    EXPECT_EQ(name_of(nios2_reloc_type_name, 23), "(none)");
    // The gap in the i386 list covers both 12 and 13, while its row tests 12 alone.
    EXPECT_EQ(name_of(i386_reloc_type_name, 12), "(none)");
    EXPECT_EQ(name_of(i386_reloc_type_name, 13), "(none)");
    EXPECT_EQ(name_of(i386_reloc_type_name, 250), "R_386_GNU_VTINHERIT");
    EXPECT_EQ(name_of(i386_reloc_type_name, 251), "R_386_GNU_VTENTRY");
    // 38 is the last number before the gap that the mips row gives as starting at 39, and 100 lies
    // beyond that start.
    EXPECT_EQ(name_of(mips_reloc_type_name, 38), "R_MIPS_max");
    EXPECT_EQ(name_of(mips_reloc_type_name, 100), "R_MIPS16_26");
    EXPECT_EQ(name_of(x86_64_reloc_type_name, 7), "R_X86_64_JUMP_SLOT");
}

// The argument is the machine number from an ELF header. Several numbers may share one list, as 3
// and 6 do for i386. A number without a list gives a null function pointer, so the result must be
// tested before it is called.
TEST(RelocNames, MachineChoice)
{
    EXPECT_EQ(reloc_name_function(113), nios2_reloc_type_name);
    EXPECT_EQ(reloc_name_function(3), i386_reloc_type_name);
    EXPECT_EQ(reloc_name_function(6), i386_reloc_type_name);
    // Alpha is found under 0x9026, the unofficial number its objects carry; 41, checked below,
    // gives no list.
    EXPECT_EQ(reloc_name_function(0x9026), alpha_reloc_type_name);
    EXPECT_EQ(reloc_name_function(18), sparc_reloc_type_name);
    EXPECT_EQ(reloc_name_function(62), x86_64_reloc_type_name);
    EXPECT_EQ(reloc_name_function(41), nullptr);
    EXPECT_EQ(reloc_name_function(0), nullptr);
}

}  // namespace
