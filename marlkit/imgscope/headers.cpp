// The file header, section header and program header displays.
#include "marlkit/imgscope/internal.h"

#include <cstring>

namespace imgscope {

namespace {

// An unknown value is written to a static buffer that the next unknown value overwrites, so the
// result has to be printed or copied before the next call.
const char* class_name(unsigned c)
{
    static char buf[32];
    switch (c) {
    case 0: return "none";
    case 1: return "ELF32";
    case 2: return "ELF64";
    }
    std::snprintf(buf, sizeof buf, "<unknown: %x>", c);
    return buf;
}

// Uses its own static buffer, separate from the one in class_name, so a result of each can be held
// at the same time.
const char* data_name(unsigned d)
{
    static char buf[32];
    switch (d) {
    case 0: return "none";
    case 1: return "2's complement, little endian";
    case 2: return "2's complement, big endian";
    }
    std::snprintf(buf, sizeof buf, "<unknown: %x>", d);
    return buf;
}

// The words of the debugging switches, as they follow ".debug_" in a name.
constexpr const char* debug_words[DBG_COUNT] = {
    "info", "abbrev", "line", "pubnames", "aranges", "frame", nullptr, "macinfo", "str", "loc",
};

}  // namespace

// Rejects anything without the ELF magic, prints the header if asked, and then replaces the
// overflow markers in eh with the real counts. It must run after load_elf_header and before
// show_section_headers, even when no header display is wanted, since the section code works with
// the replaced values.
bool dumper::show_file_header()
{
    const uint8_t* id = eh.e_ident;
    if (id[0] != 0x7f || id[1] != 'E' || id[2] != 'L' || id[3] != 'F') {
        error("Not an ELF file - it has the wrong magic bytes at the start\n");
        return false;
    }
    if (osw.header) {
        std::printf("ELF Header:\n  Magic:   ");
        for (int i = 0; i < 16; ++i)
            std::printf("%2.2x ", id[i]);
        std::printf("\n");
        std::printf("  Class:                             %s\n", class_name(id[4]));
        std::printf("  Data:                              %s\n", data_name(id[5]));
        std::string ver = id[6] == 1 ? "(current)" : id[6] == 0 ? "" : format("<unknown: %lx>", (unsigned long)id[6]);
        std::printf("  Version:                           %d %s\n", id[6], ver.c_str());
        std::printf("  OS/ABI:                            %s\n", osabi_name(id[7]));
        std::printf("  ABI Version:                       %d\n", id[8]);
        std::printf("  Type:                              %s\n", file_type_name(eh.e_type).c_str());
        std::printf("  Machine:                           %s\n", machine_name(eh.e_machine));
        std::printf("  Version:                           0x%lx\n", (unsigned long)eh.e_version);
        std::printf("  Entry point address:               ");
        print_value(eh.e_entry, VALUE_PREFIX_HEX);
        std::printf("\n  Start of program headers:          ");
        print_value(eh.e_phoff, VALUE_DEC);
        std::printf(" (bytes into file)\n  Start of section headers:          ");
        print_value(eh.e_shoff, VALUE_DEC);
        std::printf(" (bytes into file)\n");
        std::printf("  Flags:                             0x%lx%s\n", (unsigned long)eh.e_flags,
                    machine_flags_text(eh.e_flags, eh.e_machine).c_str());
        std::printf("  Size of this header:               %ld (bytes)\n", (long)eh.e_ehsize);
        std::printf("  Size of program headers:           %ld (bytes)\n", (long)eh.e_phentsize);
        std::printf("  Number of program headers:         %ld\n", (long)eh.e_phnum);
        std::printf("  Size of section headers:           %ld (bytes)\n", (long)eh.e_shentsize);
        std::printf("  Number of section headers:         %ld", (long)eh.e_shnum);
        // A zero count here means that the real one is in section 0. The raw field is printed
        // first and the real count after it, as in "0 (70000)".
        if (have_section0 && eh.e_shnum == 0)
            std::printf(" (%ld)", (long)section0.sh_size);
        std::printf("\n");
        std::printf("  Section header string table index: %ld", (long)eh.e_shstrndx);
        // The name table's index uses the marker 0xffff in the same way, with the real index in
        // section 0's link.
        if (have_section0 && eh.e_shstrndx == 0xffff)
            std::printf(" (%ld)", (long)section0.sh_link);
        std::printf("\n");
    }
    // Done after the printing so that the display shows the fields as stored. With e_shnum 0 and a
    // section 0 size of 70000, e_shnum is 70000 from here on. A size beyond 32 bits becomes
    // 0xffffffff instead of being truncated to some small, plausible count.
    if (have_section0) {
        if (eh.e_shnum == 0)
            eh.e_shnum = section0.sh_size > 0xffffffffu ? 0xffffffffu : uint32_t(section0.sh_size);
        if (eh.e_shstrndx == 0xffff)
            eh.e_shstrndx = section0.sh_link;
    }
    return true;
}

void dumper::request_dump(uint64_t section, uint8_t bits)
{
    // The bits are added to those already set, so requests of different kinds for one section
    // build up. show_section_headers passes the position in sections, not the section number.
    dump_requests[section] |= bits;
}

// Loads the section table, its names and the dynamic symbols and strings, marks debug sections for
// dumping, and then prints the table if asked. The loading happens whether or not the table is
// shown, because process_program_headers uses its results. An object with no sections is a
// success.
bool dumper::show_section_headers()
{
    sections.clear();
    if (eh.e_shnum == 0) {
        if (osw.sections)
            std::printf("\nThere are no sections in this file.\n");
        return true;
    }
    // The file header display already gives the count and the offset, so this line appears only
    // without it.
    if (osw.sections && !osw.header)
        std::printf("There are %d section headers, starting at offset 0x%lx:\n", (int)eh.e_shnum,
                    (unsigned long)eh.e_shoff);
    // Each header takes at least e_shentsize bytes of the object: a count
    // larger than the object can hold is refused before anything is allocated.
    if (eh.e_shentsize != 0 && eh.e_shnum > obj_size / eh.e_shentsize) {
        error("Unable to read in 0x%llx bytes of section headers\n",
              (unsigned long long)eh.e_shnum * eh.e_shentsize);
        return false;
    }
    if (!load_section_headers(eh.e_shnum, sections)) {
        sections.clear();
        return false;
    }
    // Set before the names are fetched: if that fails the method returns false, but the headers
    // stay usable and their names read "<corrupt>".
    sections_loaded = true;
    shstrtab = bytes{};
    if (const section_header_info* s = section_at_number(eh.e_shstrndx)) {
        // An empty name table is tested for here because fetch returns the same empty result for
        // it as for a failure.
        if (s->sh_size != 0) {
            shstrtab = fetch(s->sh_offset, s->sh_size, "string table");
            if (!shstrtab)
                return false;
        }
    } else if (eh.e_shstrndx != 0) {
        warning("The section name table's index %lu names no section\n", (unsigned long)eh.e_shstrndx);
    }

    // The loop below takes a filled member to mean that an earlier section supplied it. Without
    // this reset a second call would report the first call's tables as duplicates.
    dynsyms.clear();
    have_dynsyms = false;
    dynstr = bytes{};
    symtab_shndx = -1;
    // Worked out once, so that the name test in the loop is skipped when no debug switch is on.
    bool any_debug = osw.debug_all;
    for (int d : osw.debug)
        any_debug = any_debug || d;
    for (size_t i = 0; i < sections.size(); ++i) {
        const section_header_info& s = sections[i];
        std::string_view name = section_display_name(&s);
        if (s.sh_type == 11) {
            // The first table is kept; each further one is reported and passed over.
            if (have_dynsyms) {
                error("File contains multiple dynamic symbol tables\n");
                continue;
            }
            // A table that fails to load leaves the flag false, so a later section of this type
            // gets its chance instead of being reported as a duplicate.
            have_dynsyms = load_elf_symbols(s, dynsyms);
            if (!have_dynsyms)
                dynsyms.clear();
        } else if (s.sh_type == 3 && name == ".dynstr") {
            // The strings themselves serve as the flag here, so an empty or unreadable .dynstr
            // doesn't count as the first one.
            if (dynstr) {
                error("File contains multiple dynamic string tables\n");
                continue;
            }
            dynstr = fetch(s.sh_offset, s.sh_size, "dynamic strings");
        } else if (s.sh_type == 18) {
            if (symtab_shndx >= 0) {
                error("File contains multiple symtab shndx tables\n");
                continue;
            }
            // Just the position is noted; load_elf_symbols fetches the contents when it meets the
            // symbol table that this section links to.
            symtab_shndx = static_cast<int64_t>(i);
        } else {
            bool tested = false;
            if (any_debug && name.substr(0, 7) == ".debug_") {
                tested = true;
                std::string_view rest = name.substr(7);
                bool want = osw.debug_all;
                // The word after ".debug_" must match in full: the switch for "line" takes
                // .debug_line but not .debug_line_str, which debug_all would take. A switch with a
                // null word has no section of its own and is skipped, as comparing with null would
                // be undefined.
                for (int d = 0; d < DBG_COUNT && !want; ++d)
                    want = osw.debug[d] && debug_words[d] && rest == debug_words[d];
                if (want)
                    request_dump(i, DUMP_DEBUG);
            }
            if (!tested) {
                // Two kinds of debug data don't carry the ".debug_" prefix. The linkonce names are
                // matched by prefix, since the rest of the name varies; .eh_frame needs the frames
                // switch, and debug_all alone does not select it.
                if ((osw.debug_all || osw.debug[DBG_INFO]) && name.substr(0, 17) == ".gnu.linkonce.wi.")
                    request_dump(i, DUMP_DEBUG);
                else if (osw.debug[DBG_FRAMES] && name == ".eh_frame")
                    request_dump(i, DUMP_DEBUG);
            }
        }
    }

    // Everything the other displays need is in place by now; the rest is printing.
    if (!osw.sections)
        return true;
    std::printf(eh.e_shnum < 2 ? "\nSection Header:\n" : "\nSection Headers:\n");
    // One heading for each of the three row layouts below: 32-bit, 64-bit on one line, and 64-bit
    // on two lines. Heading and rows must be changed together to keep the columns aligned.
    if (!is64)
        std::printf("  [Nr] Name              Type            Addr     Off    Size   ES Flg Lk Inf Al\n");
    else if (osw.wide)
        std::printf("  [Nr] Name              Type            Address          Off    Size   ES Flg Lk Inf Al\n");
    else
        std::printf("  [Nr] Name              Type             Address           Offset\n"
                    "       Size              EntSize          Flags  Link  Info  Align\n");
    for (size_t i = 0; i < sections.size(); ++i) {
        const section_header_info& s = sections[i];
        // Copied into a std::string because the view may have no null after it, which %s needs.
        // The format then pads or cuts the name to 17 columns.
        std::string name(section_display_name(&s));
        std::printf("  [%2u] %-17.17s %-15.15s ", (unsigned)display_number(i), name.c_str(),
                    section_type_name(s.sh_type, eh.e_machine).c_str());
        std::string flags = section_flags_text(s.sh_flags);
        if (!is64) {
            print_value(s.sh_addr, VALUE_LONG_HEX);
            std::printf(" %6.6lx %6.6lx %2.2lx", (unsigned long)s.sh_offset, (unsigned long)s.sh_size,
                        (unsigned long)s.sh_entsize);
            std::printf(" %3s ", flags.c_str());
            std::printf("%2ld %3lx %2ld\n", (long)s.sh_link, (unsigned long)s.sh_info, (long)s.sh_addralign);
        } else if (osw.wide) {
            print_value(s.sh_addr, VALUE_LONG_HEX);
            // Offsets up to 0x7fffffff use the short column and larger ones take all 16 digits,
            // which pushes the rest of the row to the right rather than losing digits. Size and
            // entry size go over to the long form only at 33 bits.
            if (s.sh_offset <= 0x7fffffff)
                std::printf(" %6.6lx", (unsigned long)s.sh_offset);
            else {
                std::printf(" ");
                print_value(s.sh_offset, VALUE_LONG_HEX);
            }
            if ((s.sh_size >> 32) == 0)
                std::printf(" %6.6lx", (unsigned long)s.sh_size);
            else {
                std::printf(" ");
                print_value(s.sh_size, VALUE_LONG_HEX);
            }
            if ((s.sh_entsize >> 32) == 0)
                std::printf(" %2.2lx", (unsigned long)s.sh_entsize);
            else {
                std::printf(" ");
                print_value(s.sh_entsize, VALUE_LONG_HEX);
            }
            std::printf(" %3s ", flags.c_str());
            std::printf("%2ld %3lx ", (long)s.sh_link, (unsigned long)s.sh_info);
            std::printf("%2ld\n", (long)s.sh_addralign);
        } else {
            std::printf(" ");
            print_value(s.sh_addr, VALUE_LONG_HEX);
            // The same limit as in the wide layout, with eight digits as the short form;
            // 0x80000000 is printed as 0000000080000000.
            if (s.sh_offset <= 0x7fffffff)
                std::printf("  %8.8lx", (unsigned long)s.sh_offset);
            else {
                std::printf("  ");
                print_value(s.sh_offset, VALUE_LONG_HEX);
            }
            std::printf("\n       ");
            print_value(s.sh_size, VALUE_LONG_HEX);
            std::printf("  ");
            print_value(s.sh_entsize, VALUE_LONG_HEX);
            std::printf(" %3s ", flags.c_str());
            std::printf("     %2ld   %3lx     %ld\n", (long)s.sh_link, (unsigned long)s.sh_info,
                        (long)s.sh_addralign);
        }
    }
    std::printf("Key to Flags:\n  W (write), A (alloc), X (execute), M (merge), S (strings)\n"
                "  I (info), L (link order), G (group), x (unknown)\n"
                "  O (extra OS processing required) o (OS specific), p (processor specific)\n");
    return true;
}

// Loads and prints the program headers, and on the way notes where the dynamic segment lies and
// which interpreter is named. Those two results are gathered even when the segment display is off.
// It returns false both for an object without program headers and for headers that can't be
// loaded; the latter has already been reported.
bool dumper::process_program_headers()
{
    if (eh.e_phnum == 0) {
        if (osw.segments)
            std::printf("\nThere are no program headers in this file.\n");
        return false;
    }
    // Stands in for the facts that the file header display would have given.
    if (osw.segments && !osw.header) {
        std::printf("\nElf file type is %s\n", file_type_name(eh.e_type).c_str());
        std::printf("Entry point ");
        print_value(eh.e_entry, VALUE_PREFIX_HEX);
        std::printf("\nThere are %d program headers, starting at offset ", (int)eh.e_phnum);
        print_value(eh.e_phoff, VALUE_DEC);
        std::printf("\n");
    }
    if (!load_program_headers())
        return false;
    if (osw.segments) {
        std::printf("\nProgram Headers:\n");
        if (!is64)
            std::printf("  Type           Offset   VirtAddr   PhysAddr   FileSiz MemSiz  Flg Align\n");
        else if (osw.wide)
            std::printf("  Type           Offset   VirtAddr           PhysAddr           FileSiz  MemSiz   Flg Align\n");
        else
            std::printf("  Type           Offset             VirtAddr           PhysAddr\n"
                        "                 FileSiz            MemSiz              Flags  Align\n");
    }
    // Cleared first, so that an object with no dynamic segment ends with a size of 0 and not with
    // an earlier result.
    dynamic_offset = dynamic_size = 0;
    bool have_dynamic_segment = false;
    // One pass does both jobs, printing and collecting. A printed row is left without its newline
    // until the end of the pass, because the interpreter line may still have to follow it.
    for (const program_header_info& ph : phdrs) {
        if (osw.segments) {
            std::printf("  %-14.14s ", segment_type_name(ph.p_type, eh.e_machine).c_str());
            // Each permission has its own column and leaves a blank when absent: flags of 5 give
            // "R E".
            char r = (ph.p_flags & 4) ? 'R' : ' ', w = (ph.p_flags & 2) ? 'W' : ' ',
                 x = (ph.p_flags & 1) ? 'E' : ' ';
            if (!is64) {
                std::printf("0x%6.6lx ", (unsigned long)(ph.p_offset & 0xffffffffu));
                std::printf("0x%8.8lx ", (unsigned long)(ph.p_vaddr & 0xffffffffu));
                std::printf("0x%8.8lx ", (unsigned long)(ph.p_paddr & 0xffffffffu));
                std::printf("0x%5.5lx ", (unsigned long)(ph.p_filesz & 0xffffffffu));
                std::printf("0x%5.5lx ", (unsigned long)(ph.p_memsz & 0xffffffffu));
                std::printf("%c%c%c ", r, w, x);
                std::printf("%#lx", (unsigned long)(ph.p_align & 0xffffffffu));
            } else if (osw.wide) {
                // Wide rows use six digits while the value fits in 32 bits and the full form
                // beyond that, so ordinary files keep their columns aligned.
                if ((ph.p_offset >> 32) == 0)
                    std::printf("0x%6.6lx ", (unsigned long)ph.p_offset);
                else {
                    print_value(ph.p_offset, VALUE_FULL_HEX);
                    std::printf(" ");
                }
                print_value(ph.p_vaddr, VALUE_FULL_HEX);
                std::printf(" ");
                print_value(ph.p_paddr, VALUE_FULL_HEX);
                std::printf(" ");
                if ((ph.p_filesz >> 32) == 0)
                    std::printf("0x%6.6lx ", (unsigned long)ph.p_filesz);
                else {
                    print_value(ph.p_filesz, VALUE_FULL_HEX);
                    std::printf(" ");
                }
                if ((ph.p_memsz >> 32) == 0)
                    std::printf("0x%6.6lx", (unsigned long)ph.p_memsz);
                else
                    print_value(ph.p_memsz, VALUE_FULL_HEX);
                std::printf(" %c%c%c ", r, w, x);
                if ((ph.p_align >> 32) == 0)
                    std::printf("%#lx", (unsigned long)ph.p_align);
                else
                    print_value(ph.p_align, VALUE_PREFIX_HEX);
            } else {
                print_value(ph.p_offset, VALUE_FULL_HEX);
                std::printf(" ");
                print_value(ph.p_vaddr, VALUE_FULL_HEX);
                std::printf(" ");
                print_value(ph.p_paddr, VALUE_FULL_HEX);
                std::printf("\n                 ");
                print_value(ph.p_filesz, VALUE_FULL_HEX);
                std::printf(" ");
                print_value(ph.p_memsz, VALUE_FULL_HEX);
                std::printf("  %c%c%c    ", r, w, x);
                print_value(ph.p_align, VALUE_HEX);
            }
        }
        if (ph.p_type == 2) {
            // Unlike duplicate section tables, where the first is kept, a later dynamic segment
            // replaces the earlier one after the error.
            if (have_dynamic_segment)
                error("more than one dynamic segment\n");
            have_dynamic_segment = true;
            dynamic_offset = ph.p_offset;
            dynamic_size = ph.p_filesz;
        } else if (ph.p_type == 3) {
            // An offset outside the object is reported, and interp keeps whatever it held before.
            if (ph.p_offset >= obj_size) {
                error("Unable to find program interpreter name\n");
            } else {
                // One blank-delimited word of at most 63 characters.
                interp.clear();
                uint64_t at = ph.p_offset;
                uint8_t c = 0;
                // Reads one byte and moves on only if that worked, so both loops below stop at the
                // end of the object. The reads go through the block cache of read_bytes.
                auto next = [&]() { return read_bytes(at, &c, 1) && (++at, true); };
                bool more = next();
                // Skips leading blanks. The test for 0 is needed because strchr also finds the
                // terminator of its own string, so a null byte would pass for a blank and the scan
                // would run on past an empty name.
                while (more && c != 0 && std::strchr(" \t\n\v\f\r", c))
                    more = next();
                // Stops at the first null, blank or failed read, or after 63 characters. If the
                // first loop stopped at a null, this one adds nothing and the name stays empty.
                while (more && interp.size() < 63 && c != 0 && !std::strchr(" \t\n\v\f\r", c)) {
                    interp += static_cast<char>(c);
                    more = next();
                }
                if (osw.segments)
                    std::printf("\n      [Requesting program interpreter: %s]", interp.c_str());
            }
        }
        if (osw.segments)
            std::printf("\n");
    }
    // Depends on show_section_headers having run first; without loaded sections the mapping is
    // left out.
    if (osw.segments && sections_loaded && !sections.empty()) {
        std::printf("\n Section to Segment mapping:\n  Segment Sections...\n");
        for (size_t i = 0; i < phdrs.size(); ++i) {
            const program_header_info& ph = phdrs[i];
            std::printf("   %2.2d     ", (int)i);
            // Starts at 1 because section 0 is a placeholder and not a real section.
            for (size_t j = 1; j < sections.size(); ++j) {
                const section_header_info& s = sections[j];
                // An empty section would otherwise match a segment by merely touching its start or
                // end.
                if (s.sh_size == 0)
                    continue;
                using u128 = unsigned __int128;
                bool inside;
                // Sections that occupy memory are compared by address against the segment's memory
                // size, so those with no bytes in the file are placed too. The others are compared
                // by file offset and file size. For a segment at 0x1000 of memory size 0x500, a
                // section at 0x1400 of size 0x100 ends exactly at the limit and is inside; one
                // byte more and it is not. The ends are computed in 128 bits so that huge values
                // can't wrap and appear to fit.
                if (s.sh_flags & 2)
                    inside = s.sh_addr >= ph.p_vaddr && u128(s.sh_addr) + s.sh_size <= u128(ph.p_vaddr) + ph.p_memsz;
                else
                    inside = s.sh_offset >= ph.p_offset &&
                             u128(s.sh_offset) + s.sh_size <= u128(ph.p_offset) + ph.p_filesz;
                if (inside) {
                    std::string_view n = section_display_name(&s);
                    std::printf("%.*s ", (int)n.size(), n.data());
                }
            }
            std::printf("\n");
        }
    }
    return true;
}

}  // namespace imgscope
