// The version sections display: definitions, needs and version symbols.
#include "marlkit/imgscope/internal.h"

namespace imgscope {

namespace {

// Joins the names with "| " and leaves a trailing space: 1 gives "BASE ", 3 gives "BASE | WEAK ",
// and 6 gives "WEAK | <unknown>".
std::string version_flags_text(unsigned flags)
{
    if (flags == 0)
        return "none";
    std::string out;
    if (flags & 1)
        out += "BASE ";
    if (flags & 2) {
        if (flags & 1)
            out += "| ";
        out += "WEAK ";
    }
    if (flags > 3)
        out += "| <unknown>";
    return out;
}

// The copy provides the terminating null that %s needs. Used inside a printf call, the temporary
// lives until that call has finished.
std::string str(std::string_view v) { return std::string(v); }

}  // namespace

// Goes through the sections in file order and prints three kinds: definitions, needs and the
// per-symbol version numbers. Unreadable or inconsistent data skips or cuts short that section,
// and the result is true on every path.
bool dumper::show_version_sections()
{
    if (!osw.versions)
        return true;
    // Set as soon as a section of a known type is met, before its data is read, so a failed read
    // does not lead to the closing message that nothing was found.
    bool found = false;
    for (const section_header_info& sec : sections) {
        const std::string name = str(section_display_name(&sec));
        const section_header_info* link = section_at_number(sec.sh_link);
        const std::string link_name = str(section_display_name(link));
        // 0x6ffffffd is SHT_GNU_verdef, and its sh_info holds the number of definitions.
        if (sec.sh_type == 0x6ffffffd) {
            found = true;
            std::printf("\nVersion definition section '%s' contains %ld entries:\n", name.c_str(), (long)sec.sh_info);
            std::printf("  Addr: 0x%08lx%08lx", (unsigned long)(sec.sh_addr >> 32),
                        (unsigned long)(sec.sh_addr & 0xffffffffu));
            std::printf("  Offset: %#08lx  Link: %lx (%s)\n", (unsigned long)sec.sh_offset,
                        (unsigned long)sec.sh_link, link_name.c_str());
            bytes data = fetch(sec.sh_offset, sec.sh_size, "version definition section");
            if (!data)
                continue;
            // Start of the current record. Both vd_aux and vd_next are counted from here, not from
            // the start of the section.
            uint64_t off = 0;
            for (uint64_t cnt = 0; cnt < sec.sh_info; ++cnt) {
                // A definition record takes 20 bytes. Testing off against the size first keeps the
                // subtraction from wrapping.
                if (off > data.size || data.size - off < 20) {
                    warning("Version definition %lu lies outside section '%s'\n", (unsigned long)cnt, name.c_str());
                    break;
                }
                const uint8_t* p = data.data + off;
                unsigned vd_version = read_value(p, 2), vd_flags = read_value(p + 2, 2);
                unsigned vd_ndx = read_value(p + 4, 2), vd_cnt = read_value(p + 6, 2);
                uint64_t vd_aux = read_value(p + 12, 4), vd_next = read_value(p + 16, 4);
                std::printf("  %#06x: Rev: %d  Flags: %s", (unsigned)off, vd_version, version_flags_text(vd_flags).c_str());
                std::printf("  Index: %d  Cnt: %d  ", vd_ndx, vd_cnt);
                // A record at 0x1c with vd_aux 0x14 has its first auxiliary record at 0x30.
                uint64_t aux = off + vd_aux;
                if (aux > data.size || data.size - aux < 8) {
                    std::printf("\n");
                    warning("Version definition auxiliary record at 0x%lx lies outside section '%s'\n",
                            (unsigned long)aux, name.c_str());
                } else {
                    uint64_t vda_name = read_value(data.data + aux, 4), vda_next = read_value(data.data + aux + 4, 4);
                    if (dynstr)
                        std::printf("Name: %s\n", str(string_at(dynstr, vda_name)).c_str());
                    else
                        std::printf("Name index: %ld\n", (long)vda_name);
                    // The first auxiliary record names the version itself and the rest name its
                    // parents, so counting starts at 1. A vd_cnt of 0 or 1 prints no parents.
                    for (unsigned j = 1; j < vd_cnt; ++j) {
                        // The link is relative to the current auxiliary record, so aux moves on
                        // before the next pair of fields is read.
                        aux += vda_next;
                        if (aux > data.size || data.size - aux < 8) {
                            warning("Version definition auxiliary record at 0x%lx lies outside section '%s'\n",
                                    (unsigned long)aux, name.c_str());
                            break;
                        }
                        vda_name = read_value(data.data + aux, 4);
                        vda_next = read_value(data.data + aux + 4, 4);
                        if (dynstr)
                            std::printf("  %#06x: Parent %d: %s\n", (unsigned)aux, j,
                                        str(string_at(dynstr, vda_name)).c_str());
                        else
                            std::printf("  %#06x: Parent %d, name index: %ld\n", (unsigned)aux, j, (long)vda_name);
                    }
                }
                // A zero link would leave off in place and print the same record again, so it ends
                // the walk. On the last record zero is normal and gives no warning.
                if (vd_next == 0 && cnt + 1 < sec.sh_info) {
                    warning("Version definition chain of section '%s' ends after %lu of %lu entries\n",
                            name.c_str(), (unsigned long)(cnt + 1), (unsigned long)sec.sh_info);
                    break;
                }
                off += vd_next;
            }
        } else if (sec.sh_type == 0x6ffffffe) {
            found = true;
            std::printf("\nVersion needs section '%s' contains %ld entries:\n", name.c_str(), (long)sec.sh_info);
            std::printf(" Addr: 0x%08lx%08lx", (unsigned long)(sec.sh_addr >> 32),
                        (unsigned long)(sec.sh_addr & 0xffffffffu));
            std::printf("  Offset: %#08lx  Link to section: %ld (%s)\n", (unsigned long)sec.sh_offset,
                        (long)sec.sh_link, link_name.c_str());
            bytes data = fetch(sec.sh_offset, sec.sh_size, "version need section");
            if (!data)
                continue;
            uint64_t off = 0;
            for (uint64_t cnt = 0; cnt < sec.sh_info; ++cnt) {
                if (off > data.size || data.size - off < 16) {
                    warning("Version need %lu lies outside section '%s'\n", (unsigned long)cnt, name.c_str());
                    break;
                }
                const uint8_t* p = data.data + off;
                unsigned vn_version = read_value(p, 2), vn_cnt = read_value(p + 2, 2);
                uint64_t vn_file = read_value(p + 4, 4), vn_aux = read_value(p + 8, 4), vn_next = read_value(p + 12, 4);
                std::printf("  %#06x: Version: %d", (unsigned)off, vn_version);
                if (dynstr)
                    std::printf("  File: %s", str(string_at(dynstr, vn_file)).c_str());
                else
                    std::printf("  File: %lx", (unsigned long)vn_file);
                std::printf("  Cnt: %d\n", vn_cnt);
                // Unlike in definitions, the auxiliary records here are all of one kind, so a
                // single loop from 0 checks and prints each of them.
                uint64_t aux = off + vn_aux;
                for (unsigned j = 0; j < vn_cnt; ++j) {
                    if (aux > data.size || data.size - aux < 16) {
                        warning("Version need auxiliary record at 0x%lx lies outside section '%s'\n",
                                (unsigned long)aux, name.c_str());
                        break;
                    }
                    const uint8_t* q = data.data + aux;
                    // The value in other is the version number by which entries of the version
                    // symbols section refer to this need.
                    unsigned flags = read_value(q + 4, 2), other = read_value(q + 6, 2);
                    uint64_t vna_name = read_value(q + 8, 4), vna_next = read_value(q + 12, 4);
                    if (dynstr)
                        std::printf("  %#06x:   Name: %s", (unsigned)aux, str(string_at(dynstr, vna_name)).c_str());
                    else
                        std::printf("  %#06x:   Name index: %lx", (unsigned)aux, (unsigned long)vna_name);
                    std::printf("  Flags: %s  Version: %d\n", version_flags_text(flags).c_str(), other);
                    aux += vna_next;
                }
                // Same rule as for definitions: only the last record may have a zero link.
                if (vn_next == 0 && cnt + 1 < sec.sh_info) {
                    warning("Version need chain of section '%s' ends after %lu of %lu entries\n",
                            name.c_str(), (unsigned long)(cnt + 1), (unsigned long)sec.sh_info);
                    break;
                }
                off += vn_next;
            }
        } else if (sec.sh_type == 0x6fffffff) {
            found = true;
            if (!link)
                continue;
            std::vector<symbol_info> syms;
            if (!load_elf_symbols(*link, syms))
                continue;
            // The names come from the string table linked to that symbol table, while the
            // definitions and needs above use dynstr.
            const section_header_info* strsec = section_at_number(link->sh_link);
            bytes strings = strsec ? fetch(strsec->sh_offset, strsec->sh_size, "version string table") : bytes{};
            if (!strings)
                continue;
            uint64_t total = entsize_count(sec, 2);
            std::printf("\nVersion symbols section '%s' contains %d entries:\n", name.c_str(), (int)total);
            std::printf(" Addr: %08lx%08lx", (unsigned long)(sec.sh_addr >> 32), (unsigned long)(sec.sh_addr & 0xffffffffu));
            std::printf("  Offset: %#08lx  Link: %lx (%s)\n", (unsigned long)sec.sh_offset, (unsigned long)sec.sh_link,
                        link_name.c_str());
            // A count the object cannot hold fails the fetch (and cannot wrap).
            uint64_t want = total <= obj_size / 2 ? total * 2 : obj_size + 1;
            // The data is located through an address in version_tag_values, translated to a file
            // offset, not through the sh_offset printed in the heading.
            uint64_t off = vma_to_file_offset(version_tag_values[15], want);
            bytes data = fetch(off, want, "version symbol data");
            if (!data)
                continue;
            // Four entries go on a line, labelled with the hexadecimal index of the first. The
            // inner loop also checks the total, so the last line may be shorter.
            for (uint64_t cnt = 0; cnt < total; cnt += 4) {
                std::printf("  %03x:", (unsigned)cnt);
                for (uint64_t j = 0; j < 4 && cnt + j < total; ++j) {
                    uint32_t entry = read_value(data.data + (cnt + j) * 2, 2);
                    // Numbers 0 and 1 are reserved for local and global symbols. Their fixed texts
                    // are 18 characters wide, like the padded columns below.
                    if (entry == 0) {
                        std::printf("   0 (*local*)    ");
                        continue;
                    }
                    if (entry == 1) {
                        std::printf("   1 (*global*)   ");
                        continue;
                    }
                    // The top bit marks a hidden version and the other 15 bits are its number, so
                    // 0x8002 prints as "   2h". nn counts the characters written, for the padding.
                    int nn = std::printf("%4x%c", entry & 0x7fff, (entry & 0x8000) ? 'h' : ' ');
                    uint32_t vname = 0;
                    bool need = false;
                    // Entries past the symbols have no symbol to look at.
                    if (cnt + j < syms.size() && find_version(entry, syms[cnt + j], false, true, vname, need)) {
                        std::string n = str(string_at(strings, vname));
                        // The closing parenthesis is padded so that a short name fills the column:
                        // five characters give width 7, and 5 + 1 + 5 + 7 is 18. For names over 12
                        // characters the width is negative, which printf takes as left alignment
                        // with its absolute value.
                        nn += std::printf("(%s%-*s", n.c_str(), 12 - (int)n.size(), ")");
                    }
                    // Reached with nn at 5 when no version name was found; 13 spaces then complete
                    // the column.
                    if (nn < 18)
                        std::printf("%*c", 18 - nn, ' ');
                }
                std::printf("\n");
            }
        }
    }
    if (!found)
        std::printf("\nNo version information found in this file.\n");
    return true;
}

}  // namespace imgscope
