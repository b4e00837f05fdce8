// Names of the coded fields of ELF headers: machines, OS/ABIs, file,
// section and segment types, section flags, dynamic tags and note types.
#include "marlkit/imgscope/internal.h"

#include <cstdio>

namespace imgscope {
namespace {

// Turns numeric codes from ELF files into display text by lookup in constant tables. A type or tag
// lookup tries the general table first, then, for a code in the processor or OS range, names
// chosen by machine number, and at last prints the code itself in hex, so an unlisted code still
// yields text. Flag words go another way: single bits and masked fields append pieces of text to
// one string. Callers pass in the codes and the machine number, and nothing here touches the
// object's bytes. The only state kept between calls is the static buffers of machine_name and
// osabi_name.
struct code_name {
    uint32_t code;
    const char* name;
};

// Scans from the front, so a table needs no sorting and may have gaps; with a repeated code the
// first entry would win. Returns nullptr for a code without an entry, which callers must tell
// apart from an entry whose text is empty, as in mips_cpus. The array is taken by reference so
// that its length N is deduced.
template <size_t N>
const char* find(const code_name (&table)[N], uint32_t code)
{
    for (const code_name& c : table)
        if (c.code == code)
            return c.name;
    return nullptr;
}

// Some machines appear under two numbers, such as 87 and 0x9080 for the v850, because the lookup
// uses the raw e_machine value. The functions below compare against these numbers directly: 8 and
// 10 are MIPS, 15 HPPA, 43 Sparc v9, 50 IA-64. A second number for a machine with its own flags
// needs a case in machine_flags_text too.
constexpr code_name machine_names[] = {
    {0, "None"},
    {1, "WE32100"},
    {2, "Sparc"},
    {3, "Intel 80386"},
    {4, "MC68000"},
    {5, "MC88000"},
    {6, "Intel 80486"},
    {7, "Intel 80860"},
    {8, "MIPS R3000"},
    {9, "IBM System/370"},
    {10, "MIPS R4000 big-endian"},
    {11, "Sparc v9 (old)"},
    {15, "HPPA"},
    {17, "Power PC (old)"},
    {18, "Sparc v8+"},
    {19, "Intel 90860"},
    {20, "PowerPC"},
    {21, "PowerPC64"},
    {22, "IBM S/390"},
    {36, "NEC V800"},
    {37, "Fujitsu FR20"},
    {38, "TRW RH32"},
    {39, "MCORE"},
    {40, "ARM"},
    {41, "Digital Alpha (old)"},
    {42, "Renesas / SuperH SH"},
    {43, "Sparc v9"},
    {44, "Siemens Tricore"},
    {45, "ARC"},
    {46, "Renesas H8/300"},
    {47, "Renesas H8/300H"},
    {48, "Renesas H8S"},
    {49, "Renesas H8/500"},
    {50, "Intel IA-64"},
    {51, "Stanford MIPS-X"},
    {52, "Motorola Coldfire"},
    {53, "Motorola M68HC12"},
    {54, "Fujitsu Multimedia Accelerator"},
    {55, "Siemens PCP"},
    {56, "Sony nCPU embedded RISC processor"},
    {57, "Denso NDR1 microprocesspr"},
    {58, "Motorola Star*Core processor"},
    {59, "Toyota ME16 processor"},
    {60, "STMicroelectronics ST100 processor"},
    {61, "Advanced Logic Corp. TinyJ embedded processor"},
    {62, "Advanced Micro Devices X86-64"},
    {66, "Siemens FX66 microcontroller"},
    {67, "STMicroelectronics ST9+ 8/16 bit microcontroller"},
    {68, "STMicroelectronics ST7 8-bit microcontroller"},
    {69, "Motorola MC68HC16 Microcontroller"},
    {70, "Motorola MC68HC11 Microcontroller"},
    {71, "Motorola MC68HC08 Microcontroller"},
    {72, "Motorola MC68HC05 Microcontroller"},
    {73, "Silicon Graphics SVx"},
    {74, "STMicroelectronics ST19 8-bit microcontroller"},
    {75, "Digital VAX"},
    {76, "Axis Communications 32-bit embedded processor"},
    {77, "Infineon Technologies 32-bit embedded cpu"},
    {78, "Element 14 64-bit DSP processor"},
    {79, "LSI Logic's 16-bit DSP processor"},
    {80, "educational 64-bit processor"},
    {81, "Harvard Universitys's machine-independent object format"},
    {82, "Vitesse Prism"},
    {83, "Atmel AVR 8-bit microcontroller"},
    {84, "Fujitsu FR30"},
    {85, "d10v"},
    {86, "d30v"},
    {87, "NEC v850"},
    {88, "Renesas M32R (formerly Mitsubishi M32r)"},
    {89, "mn10300"},
    {90, "mn10200"},
    {91, "picoJava"},
    {92, "OpenRISC"},
    {94, "Tensilica Xtensa Processor"},
    {99, "picoJava"},
    {101, "Ubicom IP2xxx 8-bit microcontrollers"},
    {113, "Altera Nios II"},
    {0x1057, "Atmel AVR 8-bit microcontroller"},
    {0x3330, "Fujitsu FR30"},
    {0x5441, "Fujitsu FR-V"},
    {0x5aa5, "OpenDLX"},
    {0x7650, "d10v"},
    {0x7676, "d30v"},
    {0x8217, "Ubicom IP2xxx 8-bit microcontrollers"},
    {0x8472, "OpenRISC"},
    {0x9026, "Alpha"},
    {0x9041, "Renesas M32R (formerly Mitsubishi M32r)"},
    {0x9080, "NEC v850"},
    {0xa390, "IBM S/390"},
    {0xabc7, "Tensilica Xtensa Processor"},
    {0xad45, "Sanyo Xstormy16 CPU core"},
    {0xbeef, "mn10300"},
    {0xdead, "mn10200"},
    {0xfeba, "Vitesse IQ2000"},
};

// Also consulted for IA-64 section types, which carry one of these numbers in bits 16 to 23.
constexpr code_name osabi_names[] = {
    {0, "UNIX - System V"}, {1, "UNIX - HP-UX"}, {2, "UNIX - NetBSD"}, {3, "UNIX - Linux"},
    {4, "GNU/Hurd"}, {6, "UNIX - Solaris"}, {7, "UNIX - AIX"}, {8, "UNIX - IRIX"},
    {9, "UNIX - FreeBSD"}, {10, "UNIX - TRU64"}, {11, "Novell - Modesto"},
    {12, "UNIX - OpenBSD"}, {13, "VMS - OpenVMS"}, {14, "HP - Non-Stop Kernel"},
    {15, "Amiga Research OS"}, {97, "ARM"}, {255, "Standalone App"},
};

// The last two entries lie in the processor range, from 0x70000000 up, and those from 0x6ffffff0
// to 0x6fffffff in the OS range. They get their names only because this table is searched before
// the ranges are tested.
constexpr code_name section_types[] = {
    {0, "NULL"}, {1, "PROGBITS"}, {2, "SYMTAB"}, {3, "STRTAB"}, {4, "RELA"}, {5, "HASH"},
    {6, "DYNAMIC"}, {7, "NOTE"}, {8, "NOBITS"}, {9, "REL"}, {10, "SHLIB"}, {11, "DYNSYM"},
    {14, "INIT_ARRAY"}, {15, "FINI_ARRAY"}, {16, "PREINIT_ARRAY"}, {17, "GROUP"},
    {18, "SYMTAB SECTION INDICIES"}, {0x6ffffff0, "VERSYM"}, {0x6ffffff7, "GNU_LIBLIST"},
    {0x6ffffffc, "VERDEF"}, {0x6ffffffd, "VERDEF"}, {0x6ffffffe, "VERNEED"},
    {0x6fffffff, "VERSYM"}, {0x7ffffffd, "AUXILIARY"}, {0x7fffffff, "FILTER"},
};

// MIPS section types, by type - 0x70000000.
constexpr code_name mips_section_types[] = {
    {0, "MIPS_LIBLIST"}, {1, "MIPS_MSYM"}, {2, "MIPS_CONFLICT"}, {3, "MIPS_GPTAB"},
    {4, "MIPS_UCODE"}, {5, "MIPS_DEBUG"}, {6, "MIPS_REGINFO"}, {7, "MIPS_PACKAGE"},
    {8, "MIPS_PACKSYM"}, {9, "MIPS_RELD"}, {0xb, "MIPS_IFACE"}, {0xc, "MIPS_CONTENT"},
    {0xd, "MIPS_OPTIONS"}, {0x10, "MIPS_SHDR"}, {0x11, "MIPS_FDESC"}, {0x12, "MIPS_EXTSYM"},
    {0x13, "MIPS_DENSE"}, {0x14, "MIPS_PDESC"}, {0x15, "MIPS_LOCSYM"}, {0x16, "MIPS_AUXSYM"},
    {0x17, "MIPS_OPTSYM"}, {0x18, "MIPS_LOCSTR"}, {0x19, "MIPS_LINE"}, {0x1a, "MIPS_RFDESC"},
    {0x1b, "MIPS_DELTASYM"}, {0x1c, "MIPS_DELTAINST"}, {0x1d, "MIPS_DELTACLASS"},
    {0x1e, "MIPS_DWARF"}, {0x1f, "MIPS_DELTADECL"}, {0x20, "MIPS_SYMBOL_LIB"},
    {0x21, "MIPS_EVENTS"}, {0x22, "MIPS_TRANSLATE"}, {0x23, "MIPS_PIXIE"}, {0x24, "MIPS_XLATE"},
    {0x25, "MIPS_XLATE_DEBUG"}, {0x26, "MIPS_WHIRL"}, {0x27, "MIPS_EH_REGION"},
    {0x28, "MIPS_XLATE_OLD"}, {0x29, "MIPS_PDR_EXCEPTION"},
};

// The two codes at 0x6474e550 and 0x6474e551 fall inside the OS range, so this table has to be
// tried before the range test, or they would print as LOOS+474e550 and LOOS+474e551.
constexpr code_name segment_types[] = {
    {0, "NULL"}, {1, "LOAD"}, {2, "DYNAMIC"}, {3, "INTERP"}, {4, "NOTE"}, {5, "SHLIB"},
    {6, "PHDR"}, {7, "TLS"}, {0x6474e550, "GNU_EH_FRAME"}, {0x6474e551, "STACK"},
};

// Keyed by the full type, not by an offset from the range's start as the MIPS tables are. The
// codes are hex, so 0x60000010 does not follow 0x60000009 directly: types ending in a to f have no
// name here.
constexpr code_name parisc_os_segment_types[] = {
    {0x60000000, "HP_TLS"}, {0x60000001, "HP_CORE_NONE"}, {0x60000002, "HP_CORE_VERSION"},
    {0x60000003, "HP_CORE_KERNEL"}, {0x60000004, "HP_CORE_COMM"}, {0x60000005, "HP_CORE_PROC"},
    {0x60000006, "HP_CORE_LOADABLE"}, {0x60000007, "HP_CORE_STACK"}, {0x60000008, "HP_CORE_SHM"},
    {0x60000009, "HP_CORE_MMF"}, {0x60000010, "HP_PARALLEL"}, {0x60000011, "HP_FASTBIND"},
};

// Full type codes again. 0x60000000 has the same name as in the PA-RISC table, but the other codes
// differ, so the machine must be known before either table is used.
constexpr code_name ia64_os_segment_types[] = {
    {0x60000000, "HP_TLS"}, {0x60000012, "HP_OPT_ANNOT"}, {0x60000013, "HP_HSL_ANNOT"},
    {0x60000014, "HP_STACK"},
};

// Keys are 32 bits wide, and dynamic_tag_name cuts the tag to that width before searching. Tags
// from 0x6ffffdf5 up to 0x6fffffff need their entries here: the range that prints as OS specific
// ends at 0x6ffff000, so a tag missing from this stretch shows as unknown.
constexpr code_name dynamic_tags[] = {
    {0, "NULL"}, {1, "NEEDED"}, {2, "PLTRELSZ"}, {3, "PLTGOT"}, {4, "HASH"}, {5, "STRTAB"},
    {6, "SYMTAB"}, {7, "RELA"}, {8, "RELASZ"}, {9, "RELAENT"}, {10, "STRSZ"}, {11, "SYMENT"},
    {12, "INIT"}, {13, "FINI"}, {14, "SONAME"}, {15, "RPATH"}, {16, "SYMBOLIC"}, {17, "REL"},
    {18, "RELSZ"}, {19, "RELENT"}, {20, "PLTREL"}, {21, "DEBUG"}, {22, "TEXTREL"},
    {23, "JMPREL"}, {24, "BIND_NOW"}, {25, "INIT_ARRAY"}, {26, "FINI_ARRAY"},
    {27, "INIT_ARRAYSZ"}, {28, "FINI_ARRAYSZ"}, {29, "RUNPATH"}, {30, "FLAGS"},
    {32, "PREINIT_ARRAY"}, {33, "PREINIT_ARRAYSZ"}, {0x6ffffdf5, "GNU_PRELINKED"},
    {0x6ffffdf6, "GNU_CONFLICTSZ"}, {0x6ffffdf7, "GNU_LIBLISTSZ"}, {0x6ffffdf8, "CHECKSUM"},
    {0x6ffffdf9, "PLTPADSZ"}, {0x6ffffdfa, "MOVEENT"}, {0x6ffffdfb, "MOVESZ"},
    {0x6ffffdfc, "FEATURE"}, {0x6ffffdfd, "POSFLAG_1"}, {0x6ffffdfe, "SYMINSZ"},
    {0x6ffffdff, "SYMINENT"}, {0x6ffffe00, "ADDRRNGLO"}, {0x6ffffef8, "GNU_CONFLICT"},
    {0x6ffffef9, "GNU_LIBLIST"}, {0x6ffffefa, "CONFIG"}, {0x6ffffefb, "DEPAUDIT"},
    {0x6ffffefc, "AUDIT"}, {0x6ffffefd, "PLTPAD"}, {0x6ffffefe, "MOVETAB"},
    {0x6ffffeff, "SYMINFO"}, {0x6ffffff0, "VERSYM"}, {0x6ffffff9, "RELACOUNT"},
    {0x6ffffffa, "RELCOUNT"}, {0x6ffffffb, "FLAGS_1"}, {0x6ffffffc, "VERDEF"},
    {0x6ffffffd, "VERDEFNUM"}, {0x6ffffffe, "VERNEED"}, {0x6fffffff, "VERNEEDNUM"},
    {0x7ffffffd, "AUXILIARY"}, {0x7ffffffe, "USED"}, {0x7fffffff, "FILTER"},
};

// MIPS dynamic tags, by tag - 0x70000000.
constexpr code_name mips_dynamic_tags[] = {
    {1, "MIPS_RLD_VERSION"}, {2, "MIPS_TIME_STAMP"}, {3, "MIPS_ICHECKSUM"},
    {4, "MIPS_IVERSION"}, {5, "MIPS_FLAGS"}, {6, "MIPS_BASE_ADDRESS"}, {7, "MIPS_MSYM"},
    {8, "MIPS_CONFLICT"}, {9, "MIPS_LIBLIST"}, {0xa, "MIPS_LOCAL_GOTNO"},
    {0xb, "MIPS_CONFLICTNO"}, {0x10, "MIPS_LIBLISTNO"}, {0x11, "MIPS_SYMTABNO"},
    {0x12, "MIPS_UNREFEXTNO"}, {0x13, "MIPS_GOTSYM"}, {0x14, "MIPS_HIPAGENO"},
    {0x16, "MIPS_RLD_MAP"}, {0x17, "MIPS_DELTA_CLASS"}, {0x18, "MIPS_DELTA_CLASS_NO"},
    {0x19, "MIPS_DELTA_INSTANCE"}, {0x1a, "MIPS_DELTA_INSTANCE_NO"}, {0x1b, "MIPS_DELTA_RELOC"},
    {0x1c, "MIPS_DELTA_RELOC_NO"}, {0x1d, "MIPS_DELTA_SYM"}, {0x1e, "MIPS_DELTA_SYM_NO"},
    {0x20, "MIPS_DELTA_CLASSSYM"}, {0x21, "MIPS_DELTA_CLASSSYM_NO"}, {0x22, "MIPS_CXX_FLAGS"},
    {0x23, "MIPS_PIXIE_INIT"}, {0x24, "MIPS_SYMBOL_LIB"}, {0x25, "MIPS_LOCALPAGE_GOTIDX"},
    {0x26, "MIPS_LOCAL_GOTIDX"}, {0x27, "MIPS_HIDDEN_GOTIDX"}, {0x28, "MIPS_PROTECTED_GOTIDX"},
    {0x29, "MIPS_OPTIONS"}, {0x2a, "MIPS_INTERFACE"}, {0x2b, "MIPS_DYNSTR_ALIGN"},
    {0x2c, "MIPS_INTERFACE_SIZE"}, {0x2d, "MIPS_RLD_TEXT_RESOLVE_ADDR"},
    {0x2e, "MIPS_PERF_SUFFIX"}, {0x2f, "MIPS_COMPACT_SIZE"}, {0x30, "MIPS_GP_VALUE"},
    {0x31, "MIPS_AUX_DYNAMIC"},
};

// The texts are complete, with the description in parentheses, and are returned as they stand. A
// type without an entry, such as 5, is formatted into the caller's buffer instead.
constexpr code_name core_note_types[] = {
    {1, "NT_PRSTATUS (prstatus structure)"}, {2, "NT_FPREGSET (floating point registers)"},
    {3, "NT_PRPSINFO (prpsinfo structure)"}, {4, "NT_TASKSTRUCT (task structure)"},
    {6, "NT_AUXV (auxiliary vector)"}, {10, "NT_PSTATUS (pstatus structure)"},
    {12, "NT_FPREGS (floating point registers)"}, {13, "NT_PSINFO (psinfo structure)"},
    {16, "NT_LWPSTATUS (lwpstatus_t structure)"}, {17, "NT_LWPSINFO (lwpsinfo_t structure)"},
    {18, "NT_WIN32PSTATUS (win32_pstatus structure)"},
    {0x46e62b7f, "NT_PRXFPREG (user_xfpregs structure)"},
};

// One flag bit and the text it adds. Unlike code_name, whose code must equal the whole value, the
// mask picks a bit out of a word. Keep it to a single bit where the lookup compares for equality,
// as arm_bits and section_flags_text do, since a wider mask would never match there.
struct flag_item {
    // Only 32 bits, enough for e_flags; section flags are 64 bits wide but have letters only in
    // the low half.
    uint32_t mask;
    // In the e_flags tables the text starts with its own comma and space, so pieces can be
    // appended without knowing what came before.
    const char* text;
};

// Appends the text of each item whose mask meets the flags, in table order rather than bit order.
// Bits without an item are passed over silently, unlike in arm_bits.
template <size_t N>
void add_bits(std::string& out, uint32_t flags, const flag_item (&items)[N])
{
    for (const flag_item& f : items)
        if (flags & f.mask)
            out += f.text;
}

// Single bits only. The ABI, CPU and ISA fields of the same word hold numbers spread over several
// bits and are looked up as whole values in the tables below.
constexpr flag_item mips_low_flags[] = {
    {0x1, ", noreorder"}, {0x2, ", pic"}, {0x4, ", cpic"}, {0x10, ", ugen_reserved"},
    {0x20, ", abi2"}, {0x80, ", odk first"}, {0x100, ", 32bitmode"},
};
// Keys are the field's value left in place, masked with 0x00ff0000 but not shifted down. The zero
// entry has an empty text so that a file naming no CPU adds nothing; without it find would return
// nullptr and the output would say unknown CPU.
constexpr code_name mips_cpus[] = {
    {0, ""}, {0x810000, ", 3900"}, {0x820000, ", 4010"}, {0x830000, ", 4100"},
    {0x850000, ", 4650"}, {0x870000, ", 4120"}, {0x880000, ", 4111"}, {0x8a0000, ", sb1"},
    {0x910000, ", 5400"}, {0x980000, ", 5500"},
};
// Keyed by flags & 0xf000, unshifted, with the same empty entry for zero as the CPU table.
constexpr code_name mips_abis[] = {
    {0, ""}, {0x1000, ", o32"}, {0x2000, ", o64"}, {0x3000, ", eabi32"}, {0x4000, ", eabi64"},
};
// Keyed by the top four bits, unshifted. Zero is a real value here and prints as mips1, unlike the
// zero of the CPU and ABI fields.
constexpr code_name mips_isas[] = {
    {0, ", mips1"}, {0x10000000, ", mips2"}, {0x20000000, ", mips3"}, {0x30000000, ", mips4"},
    {0x40000000, ", mips5"}, {0x50000000, ", mips32"}, {0x60000000, ", mips64"},
    {0x70000000, ", mips32r2"}, {0x80000000, ", mips64r2"},
};
// The low 16 bits are left out because machine_flags_text reads them as one architecture number.
constexpr flag_item parisc_flags[] = {
    {0x10000, ", trapnil"}, {0x20000, ", ext"}, {0x40000, ", lsb"}, {0x80000, ", wide"},
    {0x100000, ", no kabp"}, {0x400000, ", lazyswap"},
};
// Table order sets the output order, so 0x80008000 gives ", emb, relocatable-lib".
constexpr flag_item ppc_flags[] = {
    {0x80000000, ", emb"}, {0x10000, ", relocatable"}, {0x8000, ", relocatable-lib"},
};
// The two lowest bits are missing on purpose of layout: they form one memory model number, which
// machine_flags_text decodes itself.
constexpr flag_item sparcv9_flags[] = {
    {0x100, ", v8+"}, {0x200, ", ultrasparcI"}, {0x800, ", ultrasparcIII"}, {0x400, ", halr1"},
    {0x800000, ", ledata"},
};
constexpr flag_item vax_flags[] = {{0x1, ", non-PIC"}, {0x100, ", D-Float"}, {0x200, ", G-Float"}};
constexpr flag_item pj_flags[] = {{0x10, ", new calling convention"}, {0x20, ", gnu calling convention"}};

// ARM e_flags bits by EABI version, each bit tried from the lowest.
constexpr flag_item arm_v1_bits[] = {{0x4, ", sorted symbol tables"}};
// The bits 0x1 and 0x2 are absent from the ARM tables because arm_flags_text handles and clears
// them before any table is used.
constexpr flag_item arm_v2_bits[] = {
    {0x4, ", sorted symbol tables"}, {0x8, ", dynamic symbols use segment index"},
    {0x10, ", mapping symbols precede others"},
};
// Used when the version byte is zero. Bit 0x400 has no entry, so setting it brings out the unknown
// marker.
constexpr flag_item arm_gnu_bits[] = {
    {0x4, ", interworking enabled"}, {0x8, ", uses APCS/26"}, {0x10, ", uses APCS/float"},
    {0x20, ", position independent"}, {0x40, ", 8 bit structure alignment"},
    {0x80, ", uses new ABI"}, {0x100, ", uses old ABI"}, {0x200, ", software FP"},
    {0x800, ", Maverick FP"},
};

// Walks the set bits of `rest` from the lowest and appends the text of each one the table knows.
// Returns true when at least one set bit had no entry; the caller then adds a single marker,
// however many there were.
template <size_t N>
bool arm_bits(std::string& out, uint32_t rest, const flag_item (&items)[N])
{
    bool unknown = false;
    // The shift of the unsigned value drops the top bit after the 32nd round, leaving 0, which
    // ends the loop.
    for (uint32_t bit = 1; bit != 0; bit <<= 1) {
        if (!(rest & bit))
            continue;
        const flag_item* hit = nullptr;
        for (const flag_item& f : items)
            if (f.mask == bit)
                hit = &f;
        if (hit)
            out += hit->text;
        else
            unknown = true;
    }
    return unknown;
}

// Splits the flags into a version in the top byte and 24 flag bits whose meaning depends on it.
// For example 0x02000016 leaves 0x16: 0x2 gives ", has entry point", then come ", Version2 EABI"
// and, from the remaining 0x14, ", sorted symbol tables" and ", mapping symbols precede others".
void arm_flags_text(uint32_t flags, std::string& out)
{
    uint32_t version = flags & 0xff000000u;
    uint32_t rest = flags & 0x00ffffffu;
    bool unknown = false;
    // These two bits are read alike for every version. They must be cleared once named, or the
    // version's table, which lacks them, would report them as unknown.
    if (rest & 1) {
        out += ", relocatable executable";
        rest &= ~1u;
    }
    if (rest & 2) {
        out += ", has entry point";
        rest &= ~2u;
    }
    switch (version) {
    case 0x01000000:
        out += ", Version1 EABI";
        unknown = arm_bits(out, rest, arm_v1_bits);
        break;
    case 0x02000000:
        out += ", Version2 EABI";
        unknown = arm_bits(out, rest, arm_v2_bits);
        break;
    // Reached only with some low bit set, since machine_flags_text returns early when the whole
    // word is zero.
    case 0:
        out += ", GNU EABI";
        unknown = arm_bits(out, rest, arm_gnu_bits);
        break;
    default:
        out += ", <unrecognized EABI>";
        // Without a table for the version no bit can be named, so any bit left counts as unknown.
        // 0x05000002 leaves none after the entry point bit is cleared and gets no marker.
        unknown = rest != 0;
        break;
    }
    if (unknown)
        out += ", <unknown>";
}

}  // namespace

// Returns a table string or, for an unlisted number, a static buffer that the next unlisted number
// overwrites. Copy the text to keep it, and don't use two results in one print call. The longest
// text, eight hex digits, takes 20 bytes with its NUL.
const char* machine_name(unsigned machine)
{
    static char buf[32];
    if (const char* n = find(machine_names, machine))
        return n;
    std::snprintf(buf, sizeof buf, "<unknown>: %x", machine);
    return buf;
}

// Same contract as machine_name, with a static buffer of its own, so one result of each can be
// used together.
const char* osabi_name(unsigned osabi)
{
    static char buf[32];
    if (const char* n = find(osabi_names, osabi))
        return n;
    std::snprintf(buf, sizeof buf, "<unknown: %x>", osabi);
    return buf;
}

std::string file_type_name(unsigned type)
{
    switch (type) {
    case 0: return "NONE (None)";
    case 1: return "REL (Relocatable file)";
    case 2: return "EXEC (Executable file)";
    case 3: return "DYN (Shared object file)";
    case 4: return "CORE (Core file)";
    }
    if (type >= 0xfe00 && type <= 0xfeff)
        return format("OS Specific: (%x)", type);
    // No upper bound is needed for the 16-bit e_type, whose largest value is 0xffff.
    if (type >= 0xff00)
        return format("Processor Specific: (%x)", type);
    return format("<unknown>: %x", type);
}

// Builds the text that follows the flags' hex value, each piece with a leading comma. Empty for
// zero flags and for machines without a case. For machine 8 and flags 0x1007 the low bits give ",
// noreorder, pic, cpic", the CPU field adds nothing, and the ABI and ISA fields add ", o32" and ",
// mips1".
std::string machine_flags_text(uint32_t flags, unsigned machine)
{
    std::string out;
    // Has to come before the switch: several fields have a text for the value zero, such as ",
    // mips1", ", tso" or ", 32-bit", and would otherwise print for a word with no flags at all.
    if (flags == 0)
        return out;
    switch (machine) {
    case 4:
        if (flags & 0x00810000)
            out += ", cpu32";
        if (flags & 0x01000000)
            out += ", m68000";
        break;
    case 8:
    case 10: {
        add_bits(out, flags, mips_low_flags);
        const char* cpu = find(mips_cpus, flags & 0x00ff0000);
        out += cpu ? cpu : ", unknown CPU";
        const char* abi = find(mips_abis, flags & 0xf000);
        out += abi ? abi : ", unknown ABI";
        if (flags & 0x08000000)
            out += ", mdmx";
        if (flags & 0x04000000)
            out += ", mips16";
        const char* isa = find(mips_isas, flags & 0xf0000000);
        out += isa ? isa : ", unknown ISA";
        break;
    }
    case 15:
        // An exact match on the low half; another value prints no architecture, and the single
        // bits above it are still listed. 0x90210 gives ", PA-RISC 1.1, trapnil, wide".
        switch (flags & 0xffff) {
        case 0x20b: out += ", PA-RISC 1.0"; break;
        case 0x210: out += ", PA-RISC 1.1"; break;
        case 0x214: out += ", PA-RISC 2.0"; break;
        }
        add_bits(out, flags, parisc_flags);
        break;
    case 20: add_bits(out, flags, ppc_flags); break;
    case 40: arm_flags_text(flags, out); break;
    case 43:
        add_bits(out, flags, sparcv9_flags);
        // A two-bit number, not two flags. The value 3 has no name and adds nothing.
        switch (flags & 3) {
        case 0: out += ", tso"; break;
        case 1: out += ", pso"; break;
        case 2: out += ", rmo"; break;
        }
        break;
    case 50:
        out += (flags & 0x10) ? ", 64-bit" : ", 32-bit";
        if (flags & 0x20)
            out += ", reduced fp model";
        // Bit 0x80 is tested first because its text already includes the constant gp; with both
        // bits set the shorter text would repeat it.
        if (flags & 0x80)
            out += ", no function descriptors, constant gp";
        else if (flags & 0x40)
            out += ", constant gp";
        if (flags & 0x100)
            out += ", absolute";
        break;
    case 75: add_bits(out, flags, vax_flags); break;
    case 87:
    case 0x9080:
        switch (flags & 0xf0000000) {
        case 0: out += ", v850"; break;
        case 0x10000000: out += ", v850e"; break;
        case 0x20000000: out += ", v850e1"; break;
        default: out += ", unknown v850 architecture variant"; break;
        }
        break;
    case 88:
    case 0x9041:
        if ((flags & 0x30000000) == 0)
            out += ", m32r";
        break;
    case 91:
    case 99: add_bits(out, flags, pj_flags); break;
    }
    return out;
}

// Looks in the general table, then in the range the type falls in. In the processor range the
// machine decides: 0x70000006 is MIPS_REGINFO for machine 8 but LOPROC+6 for machine 3.
std::string section_type_name(uint32_t type, unsigned machine)
{
    if (const char* n = find(section_types, type))
        return n;
    if (type >= 0x70000000 && type <= 0x7fffffff) {
        const char* n = nullptr;
        if (machine == 8 || machine == 10)
            n = find(mips_section_types, type - 0x70000000);
        else if (machine == 15)
            n = type == 0x70000000 ? "PARISC_EXT" : type == 0x70000001 ? "PARISC_UNWIND"
                : type == 0x70000002 ? "PARISC_DOC" : nullptr;
        else if (machine == 50) {
            // Here the type carries an OS/ABI number in its third byte: 0x78010000 gives 1, "UNIX
            // - HP-UX". The result is copied into the returned string, so osabi_name's shared
            // buffer does no harm.
            if (type >= 0x78000000 && type <= 0x78ffffff)
                return osabi_name((type >> 16) & 0xff);
            n = type == 0x70000000 ? "IA_64_EXT" : type == 0x70000001 ? "IA_64_UNWIND"
                : type == 0x79000000 ? "IA_64_PRIORITY_INIT" : nullptr;
        }
        if (n)
            return n;
        return format("LOPROC+%x", type - 0x70000000);
    }
    if (type >= 0x60000000 && type <= 0x6fffffff)
        return format("LOOS+%x", type - 0x60000000);
    if (type >= 0x80000000)
        return format("LOUSER+%x", type - 0x80000000);
    // Only types below 0x60000000 come this far, as the three ranges above cover the rest.
    return format("<unknown>: %x", type);
}

// Works like section_type_name, but the OS range has names of its own for machines 15 and 50, and
// types from 0x80000000 up have no range and print as unknown.
std::string segment_type_name(uint32_t type, unsigned machine)
{
    if (const char* n = find(segment_types, type))
        return n;
    if (type >= 0x70000000 && type <= 0x7fffffff) {
        const char* n = nullptr;
        if (machine == 8 || machine == 10)
            n = type == 0x70000000 ? "REGINFO" : type == 0x70000001 ? "RTPROC"
                : type == 0x70000002 ? "OPTIONS" : nullptr;
        else if (machine == 15)
            n = type == 0x70000000 ? "PARISC_ARCHEXT" : type == 0x70000001 ? "PARISC_UNWIND" : nullptr;
        else if (machine == 50)
            n = type == 0x70000000 ? "IA_64_ARCHEXT" : type == 0x70000001 ? "IA_64_UNWIND" : nullptr;
        if (n)
            return n;
        // The cast makes the argument match %lx, as uint32_t may be narrower than unsigned long.
        return format("LOPROC+%lx", static_cast<unsigned long>(type - 0x70000000));
    }
    if (type >= 0x60000000 && type <= 0x6fffffff) {
        const char* n = nullptr;
        if (machine == 15)
            n = find(parisc_os_segment_types, type);
        else if (machine == 50)
            n = find(ia64_os_segment_types, type);
        if (n)
            return n;
        return format("LOOS+%lx", static_cast<unsigned long>(type - 0x60000000));
    }
    return format("<unknown>: %lx", static_cast<unsigned long>(type));
}

// Goes through the bits from the lowest, so letters come out in bit order: 0x6 gives "AX". The OS
// and processor groups get one letter each, however many of their bits are set: 0x300006 gives
// "AXo". A set bit outside the letters and both groups adds an "x" of its own.
std::string section_flags_text(uint64_t flags)
{
    static constexpr flag_item letters[] = {
        {0x1, "W"}, {0x2, "A"}, {0x4, "X"}, {0x10, "M"}, {0x20, "S"}, {0x40, "I"},
        {0x80, "L"}, {0x100, "O"}, {0x200, "G"}, {0x400, "T"},
    };
    std::string out;
    for (int i = 0; i < 64; ++i) {
        uint64_t bit = uint64_t(1) << i;
        if (!(flags & bit))
            continue;
        flags &= ~bit;
        const char* letter = nullptr;
        if (i < 32)
            for (const flag_item& f : letters)
                if (f.mask == bit)
                    letter = f.text;
        if (letter) {
            out += letter;
        } else if (bit & 0x0ff00000u) {
            out += "o";
            // Clears the whole group, so the loop skips its other bits and "o" appears once.
            flags &= ~uint64_t(0x0ff00000u);
        } else if (bit & 0xf0000000u) {
            out += "p";
            // Keeps bits 0 to 27 only, and those have been dealt with by now, so nothing is left
            // and "p" is the last letter.
            flags &= 0x0fffffffu;
        } else {
            out += "x";
        }
    }
    return out;
}

// Only the low 32 bits of the tag choose the name and appear in the fallback text. The general
// table goes first because it holds tags inside the processor range, such as 0x7ffffffd.
std::string dynamic_tag_name(uint64_t tag64, unsigned machine)
{
    uint32_t tag = static_cast<uint32_t>(tag64);
    if (const char* n = find(dynamic_tags, tag))
        return n;
    if (tag >= 0x70000000 && tag <= 0x7fffffff) {
        const char* n = nullptr;
        if (machine == 8 || machine == 10)
            n = find(mips_dynamic_tags, tag - 0x70000000);
        else if (machine == 21)
            n = tag == 0x70000000 ? "PPC64_GLINK" : tag == 0x70000001 ? "PPC64_OPD"
                : tag == 0x70000002 ? "PPC64_OPDSZ" : nullptr;
        else if (machine == 43)
            n = tag == 0x70000001 ? "SPARC_REGISTER" : nullptr;
        else if (machine == 50)
            n = tag == 0x70000000 ? "IA_64_PLT_RESERVE" : nullptr;
        if (n)
            return n;
        return format("Processor Specific: %lx", static_cast<unsigned long>(tag));
    }
    if (tag >= 0x6000000d && tag <= 0x6ffff000)
        return format("Operating System specific: %lx", static_cast<unsigned long>(tag));
    return format("<unknown>: %lx", static_cast<unsigned long>(tag));
}

// The result is either a table string or `buf`, so callers must use the returned pointer: for a
// known type `buf` is left untouched. The fallback text needs 32 bytes with its NUL, and snprintf
// cuts it short in a smaller buffer. The pointer is good only as long as `buf` is.
const char* core_note_type_name(uint32_t type, char* buf, size_t bufsize)
{
    if (const char* n = find(core_note_types, type))
        return n;
    std::snprintf(buf, bufsize, "Unknown note type: (0x%08x)", type);
    return buf;
}

}  // namespace imgscope
