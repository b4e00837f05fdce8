// Core file notes, library list sections and the MIPS-specific information.
#include "marlkit/imgscope/internal.h"

#include <ctime>

namespace imgscope {

namespace {

// Prints the notes of core files, library list sections, and the tables that MIPS dynamic entries
// point at. The entry points test an osw switch before they do any work. Raw data comes from fetch
// as a bytes value that tests false when the read fails, and read_value then decodes fields at
// fixed offsets. show_core_notes hands each note segment to show_note_segment, and
// show_arch_specific picks show_mips_info by machine number. That last printer relies on dynamic
// entries, dynamic strings and dynamic symbols that must be loaded before it is called.
std::string utc_time(uint64_t seconds)
{
    time_t t = static_cast<time_t>(seconds);
    struct tm tm{};
    // gmtime_r returns null when the year does not fit in struct tm, so callers still get
    // printable text.
    if (!gmtime_r(&t, &tm))
        return "<invalid time>";
    // tm_year counts from 1900 and tm_mon from 0, so 0 seconds gives 1970-01-01T00:00:00.
    return format("%04u-%02u-%02uT%02u:%02u:%02u", unsigned(tm.tm_year + 1900), unsigned(tm.tm_mon + 1),
                  unsigned(tm.tm_mday), unsigned(tm.tm_hour), unsigned(tm.tm_min), unsigned(tm.tm_sec));
}

// Types below 32 do not depend on the machine, and only type 1 has a name there. From 32 up the
// machine decides which numbers are the register notes.
std::string netbsd_core_note_type_name(uint32_t type, unsigned machine)
{
    if (type == 1)
        return "NetBSD procinfo structure";
    if (type < 32)
        return format("Unknown note type: (0x%08x)", type);
    // With machine 2 the register notes are 32 and 34, so type 33 falls through and prints as
    // PT_FIRSTMACH+1.
    bool sparc_like = machine == 2 || machine == 18 || machine == 0x9026 || machine == 41 || machine == 43;
    uint32_t regs = sparc_like ? 32 : 33, fpregs = sparc_like ? 34 : 35;
    if (type == regs)
        return "PT_GETREGS (reg structure)";
    if (type == fpregs)
        return "PT_GETFPREGS (fpreg structure)";
    return format("PT_FIRSTMACH+%d", type - 32);
}

// Joins the names of the set bits, lowest first: 0x05 gives INEX|OFLO. Only five bits have names,
// so callers mask with 0x1f; a value with only higher bits would give an empty string.
std::string mips_fpe_flags_text(unsigned flags)
{
    if (flags == 0)
        return "0";
    static constexpr const char* names[] = {"INEX", "UFLO", "OFLO", "DIV0", "INVAL"};
    std::string out;
    for (int i = 0; i < 5; ++i)
        if (flags >> i & 1) {
            if (!out.empty())
                out += "|";
            out += names[i];
        }
    return out;
}

}  // namespace

// A switched-off dump or a file that is not a core counts as success. False means the program
// headers did not load or at least one note segment failed.
bool dumper::show_core_notes()
{
    if (!osw.notes || eh.e_type != 4)
        return true;
    if (eh.e_phnum == 0) {
        std::printf("No note segments present in the core file.\n");
        return true;
    }
    if (!load_program_headers())
        return false;
    bool ok = true;
    // The call stands to the left of && so that one failed segment does not keep later ones from
    // being shown.
    for (const program_header_info& ph : phdrs)
        if (ph.p_type == 4)
            ok = show_note_segment(ph.p_offset, ph.p_filesz) && ok;
    return ok;
}

// Returns false for an empty or unreadable segment. A corrupt note only ends the walk with a
// warning, and the result is still true.
bool dumper::show_note_segment(uint64_t offset, uint64_t length)
{
    if (length == 0)
        return false;
    bytes data = fetch(offset, length, "notes");
    if (!data)
        return false;
    std::printf("\nNotes at offset 0x%08lx with length 0x%08lx:\n", (unsigned long)offset, (unsigned long)length);
    std::printf("  Owner\t\tData size\tDescription\n");
    uint64_t off = 0;
    while (off < data.size) {
        uint64_t left = data.size - off;
        const uint8_t* p = data.data + off;
        // Each field is read only if its bytes exist, so the warning below can print what a
        // cut-off header holds. With 6 bytes left, namesz is real while descsz and type are 0.
        uint32_t namesz = left >= 4 ? read_value(p, 4) : 0;
        uint32_t descsz = left >= 8 ? read_value(p + 4, 4) : 0;
        uint32_t type = left >= 12 ? read_value(p + 8, 4) : 0;
        // Sizes rounded up in 64 bits cannot wrap.
        uint64_t next = 12 + ((uint64_t(namesz) + 3) & ~uint64_t(3)) + ((uint64_t(descsz) + 3) & ~uint64_t(3));
        // A note takes 12 header bytes plus name and description, each padded to a multiple of 4:
        // sizes 5 and 6 give 12 + 8 + 8 = 28. If that exceeds what is left, there is no reliable
        // start for another note.
        if (left < 12 || next > left) {
            warning("corrupt note found at offset %x into core notes\n", (unsigned)off);
            warning(" type: %x, namesize: %08lx, descsize: %08lx\n", type, (unsigned long)namesz,
                    (unsigned long)descsz);
            break;
        }
        std::string owner;
        if (namesz == 0) {
            owner = "(NONE)";
        } else {
            const char* n = reinterpret_cast<const char*>(p + 12);
            size_t len = 0;
            // The name may lack a terminator, so the scan also stops at namesz, which the check on
            // next has kept inside the data.
            while (len < namesz && n[len] != '\0')
                ++len;
            owner.assign(n, len);
        }
        char buf[48];
        // Only the first 11 characters are compared, so an owner with a suffix after NetBSD-CORE
        // takes the NetBSD names too.
        std::string text = namesz != 0 && owner.compare(0, 11, "NetBSD-CORE") == 0
                               ? netbsd_core_note_type_name(type, eh.e_machine)
                               : std::string(core_note_type_name(type, buf, sizeof buf));
        std::printf("  %s\t\t0x%08lx\t%s\n", owner.c_str(), (unsigned long)descsz, text.c_str());
        // next is at least 12, so the walk advances even past a note with no name and no
        // description.
        off += next;
    }
    return true;
}

// Returns false only when the arch switch is off. A section that cannot be read or has another
// entry size is skipped without changing the result.
bool dumper::show_library_list_sections()
{
    if (!osw.arch)
        return false;
    for (const section_header_info& sec : sections) {
        if (sec.sh_type != 0x6ffffff7)
            continue;
        bytes data = fetch(sec.sh_offset, sec.sh_size, "liblist");
        if (!data)
            continue;
        // sh_link gives the section that holds the library names. If there is none, strings stays
        // empty and the next test skips the list.
        const section_header_info* strsec = section_at_number(sec.sh_link);
        bytes strings = strsec ? fetch(strsec->sh_offset, strsec->sh_size, "liblist string table") : bytes{};
        if (!strings || sec.sh_entsize != 20)
            continue;
        std::string_view name = section_display_name(&sec);
        // The division drops a partial last entry: a size of 50 gives 2 entries, and the final 10
        // bytes are not read.
        uint64_t count = sec.sh_size / 20;
        std::printf("\nLibrary list section '%.*s' contains %lu entries:\n", (int)name.size(), name.data(),
                    (unsigned long)count);
        std::printf("     Library              Time Stamp          Checksum   Version Flags\n");
        for (uint64_t i = 0; i < count; ++i) {
            const uint8_t* p = data.data + i * 20;
            std::string lib(string_at(strings, read_value(p, 4)));
            std::string when = utc_time(read_value(p + 4, 4));
            std::printf("%3lu: ", (unsigned long)i);
            // Wide mode pads names to 20 characters but prints longer ones whole; otherwise the
            // precision cuts them to keep the columns aligned.
            if (osw.wide)
                std::printf("%-20s", lib.c_str());
            else
                std::printf("%-20.20s", lib.c_str());
            std::printf(" %s %#010lx %-7ld %-7ld\n", when.c_str(), (unsigned long)read_value(p + 8, 4),
                        (long)read_value(p + 12, 4), (long)read_value(p + 16, 4));
        }
    }
    return true;
}

bool dumper::show_arch_specific()
{
    if ((eh.e_machine == 8 || eh.e_machine == 10) && osw.arch)
        return show_mips_info();
    return true;
}

// Prints the library list, the option records and the conflict list, in that order. Missing
// dynamic entries or an unreadable conflict list give false, while a failed read of the other two
// just leaves that part out.
bool dumper::show_mips_info()
{
    if (!have_dynamic)
        return false;
    uint64_t liblist_off = 0, liblistno = 0, conflicts_off = 0, conflictsno = 0, options_off = 0;
    for (const dynamic_entry_info& e : dynamic) {
        if (e.d_tag == 0)
            break;
        // The entries hold virtual addresses, which are turned into file offsets here. An offset
        // that stays 0 means the table is absent.
        switch (e.d_tag) {
        case 0x70000010: liblistno = e.d_val; break;
        case 0x70000009: liblist_off = vma_to_file_offset(e.d_val, liblistno * 20); break;
        case 0x7000000b: conflictsno = e.d_val; break;
        case 0x70000008: conflicts_off = vma_to_file_offset(e.d_val, conflictsno * 4); break;
        case 0x70000029: options_off = vma_to_file_offset(e.d_val, 0); break;
        }
    }
    if (liblist_off && liblistno && osw.dynamic) {
        // Dividing obj_size keeps liblistno * 20 from wrapping to a small size that the loop would
        // then run past. A larger count asks for obj_size + 1 bytes instead.
        bytes data = liblistno <= obj_size / 20 ? fetch(liblist_off, liblistno * 20, "liblist")
                                                : fetch(liblist_off, obj_size + 1, "liblist");
        if (data) {
            std::printf("\nSection '.liblist' contains %lu entries:\n", (unsigned long)liblistno);
            std::printf("     Library              Time Stamp          Checksum   Version Flags\n");
            for (uint64_t i = 0; i < liblistno; ++i) {
                const uint8_t* p = data.data + i * 20;
                std::printf("%3lu: ", (unsigned long)i);
                print_name_field(20, dynstr ? string_at(dynstr, read_value(p, 4)) : std::string_view("<corrupt>"));
                std::printf(" %s %#10lx %-7ld", utc_time(read_value(p + 4, 4)).c_str(),
                            (unsigned long)read_value(p + 8, 4), (long)read_value(p + 12, 4));
                uint64_t flags = read_value(p + 16, 4);
                if (flags == 0)
                    std::printf(" NONE");
                else {
                    static constexpr const char* names[] = {" EXACT_MATCH", " IGNORE_INT_VER", " REQUIRE_MINOR",
                                                            " EXPORTS", " DELAY_LOAD", " DELTA"};
                    for (int b = 0; b < 6; ++b)
                        if (flags >> b & 1)
                            std::printf("%s", names[b]);
                    // Bits without a name are shown together in hex, so flags 0x41 prints
                    // EXACT_MATCH and then 0x40.
                    if (flags & ~uint64_t(0x3f))
                        std::printf(" %#x", (unsigned)(flags & ~uint64_t(0x3f)));
                }
                std::printf("\n");
            }
        }
    }
    const section_header_info* optsec = nullptr;
    for (const section_header_info& s : sections)
        if (s.sh_type == 0x7000000d) {
            optsec = &s;
            break;
        }
    // The position comes from the dynamic entry but the length from the section header, so both
    // are needed.
    if (options_off && optsec) {
        bytes data = fetch(options_off, optsec->sh_size, "options");
        if (data) {
            // Records follow each other by their own sizes; a record of size
            // 0 or one that runs past the data ends the walk.
            std::vector<uint64_t> starts;
            // This pass only collects the starts, because the heading prints their count before
            // any record. It also proves that each record lies within the data, which the printing
            // pass relies on.
            for (uint64_t off = 0; off + 8 <= data.size;) {
                unsigned size = data.data[off + 1];
                if (size < 8 || size > data.size - off) {
                    warning("Option record at offset 0x%lx has a size of %u\n", (unsigned long)off, size);
                    break;
                }
                starts.push_back(off);
                off += size;
            }
            std::string_view name = section_display_name(optsec);
            std::printf("\nSection '%.*s' contains %d entries:\n", (int)name.size(), name.data(), (int)starts.size());
            for (uint64_t off : starts) {
                const uint8_t* p = data.data + off;
                unsigned kind = p[0], size = p[1];
                unsigned section = read_value(p + 2, 2);
                uint64_t info = read_value(p + 4, 4);
                switch (kind) {
                case 0: std::printf(" NULL       %d %lx", section, (unsigned long)info); break;
                case 1: {
                    const bool m32 = eh.e_machine == 8;
                    unsigned need = m32 ? 24 : 32;
                    std::printf(" REGINFO    ");
                    // size is at least 8 here, so the subtraction cannot wrap. The continue moves
                    // on to the next record and skips the byte dump after the switch.
                    if (size - 8 < need) {
                        std::printf("\n");
                        continue;
                    }
                    const uint8_t* r = p + 8;
                    if (m32) {
                        std::printf("GPR %08lx  GP 0x%lx\n", (unsigned long)read_value(r, 4),
                                    (unsigned long)read_value(r + 20, 4));
                        // Steps over the GPR mask so that the four CPR masks start at r in both
                        // layouts; the 64-bit one has 4 more bytes before them.
                        r += 4;
                    } else {
                        uint64_t gp = read_value(r + 24, 8);
                        std::printf("GPR %08lx  GP 0x%08lx%08lx\n", (unsigned long)read_value(r, 4),
                                    (unsigned long)(gp >> 32), (unsigned long)(gp & 0xffffffffu));
                        r += 8;
                    }
                    std::printf("            CPR0 %08lx  CPR1 %08lx  CPR2 %08lx  CPR3 %08lx\n",
                                (unsigned long)read_value(r, 4), (unsigned long)read_value(r + 4, 4),
                                (unsigned long)read_value(r + 8, 4), (unsigned long)read_value(r + 12, 4));
                    continue;
                }
                case 2:
                    // The low five bits are the minimum and bits 8 to 12 the maximum: info 0x1f04
                    // gives fpe_min(OFLO) and an fpe_max with all five names.
                    std::printf(" EXCEPTIONS fpe_min(%s) fpe_max(%s)", mips_fpe_flags_text(info & 0x1f).c_str(),
                                mips_fpe_flags_text((info >> 8) & 0x1f).c_str());
                    if (info & 0x10000) std::printf(" PAGE0");
                    if (info & 0x20000) std::printf(" SMM");
                    if (info & 0x40000) std::printf(" FPDBUG");
                    if (info & 0x80000) std::printf(" DISMISS");
                    break;
                case 3:
                    std::printf(" PAD       ");
                    if (info & 1) std::printf(" PREFIX");
                    if (info & 2) std::printf(" POSTFIX");
                    if (info & 4) std::printf(" SYMBOL");
                    break;
                case 4:
                    std::printf(" HWPATCH   ");
                    if (info & 1) std::printf(" R4KEOP");
                    if (info & 2) std::printf(" R8KPFETCH");
                    if (info & 4) std::printf(" R5KEOP");
                    if (info & 8) std::printf(" R5KCVTL");
                    break;
                case 5: std::printf(" FILL       "); break;
                case 6: std::printf(" TAGS       "); break;
                case 7:
                case 8:
                    std::printf(kind == 7 ? " HWAND     " : " HWOR      ");
                    if (info & 1) std::printf(" R4KEOP_CHECKED");
                    if (info & 2) std::printf(" R4KEOP_CLEAN");
                    break;
                case 9:
                case 10:
                    // The low and high halves of info are separate values, so 0x00020010 prints
                    // 0x0010 and 0x0002.
                    std::printf(kind == 9 ? " GP_GROUP  %#06lx  self-contained %#06lx"
                                          : " IDENT     %#06lx  self-contained %#06lx",
                                (unsigned long)(info & 0xffff), (unsigned long)(info >> 16));
                    break;
                default: std::printf(" %3d ???     %d %lx", kind, section, (unsigned long)info); break;
                }
                // Bytes after the 8-byte header are shown as text, with unprintable ones as three
                // octal digits, so a byte of 10 becomes \012.
                for (unsigned i = 8; i < size; ++i) {
                    unsigned c = p[i];
                    if (c >= 32 && c <= 126)
                        std::printf("%c", c);
                    else
                        std::printf("\\%03o", c);
                }
                std::printf("\n");
            }
        }
    }
    if (conflicts_off && conflictsno) {
        if (!have_dynsyms) {
            error("conflict list found without a dynamic symbol table");
            return false;
        }
        const unsigned w = is64 ? 8 : 4;
        // An entry is one address-sized index. The division guards the product against wrapping,
        // as for the library list.
        bytes data = conflictsno <= obj_size / w ? fetch(conflicts_off, conflictsno * w, "conflict")
                                                 : fetch(conflicts_off, obj_size + 1, "conflict");
        if (!data)
            return false;
        std::printf("\nSection '.conflict' contains %lu entries:\n", (unsigned long)conflictsno);
        std::printf("  Num:    Index       Value  Name\n");
        for (uint64_t i = 0; i < conflictsno; ++i) {
            uint64_t idx = read_value(data.data + i * w, w);
            std::printf("%5lu: %8lu  ", (unsigned long)i, (unsigned long)idx);
            // The index comes from the file, so it is checked before dynsyms is accessed; a bad
            // one costs only its own row.
            if (idx >= dynsyms.size()) {
                std::printf("<symbol index %lu past the dynamic symbols>\n", (unsigned long)idx);
                continue;
            }
            print_value(dynsyms[idx].st_value, VALUE_FULL_HEX);
            std::printf(" ");
            print_name_field(25, string_at(dynstr, dynsyms[idx].st_name));
            std::printf("\n");
        }
    }
    return true;
}

}  // namespace imgscope
