// The short DWARF displays: name lookup tables, address ranges, macro
// information and the string section.
#include "marlkit/imgscope/dwarf.h"

namespace imgscope {

namespace {

// Reads an initial length: the length, the offset size and the field size.
bool read_initial_length(cursor& c, uint64_t& length, unsigned& offset_size, unsigned& field)
{
    // field is the size of the length field itself, which callers add to length to find the next
    // set: 4 bytes, or 12 when 0xffffffff announces an 8-byte length and 8-byte offsets.
    length = c.u(4);
    offset_size = 4;
    field = 4;
    if (length == 0xffffffffu) {
        length = c.u(8);
        offset_size = 8;
        field = 12;
    }
    // False means the section ended inside the field, and the values set above are not to be used.
    return !c.overrun;
}

}  // namespace

// Walks the sets by their lengths. A version it cannot read is skipped, unlike in
// show_dwarf_aranges, where it ends the walk.
int show_dwarf_pubnames(dumper& d, debug_section& s)
{
    std::printf("Contents of the %s section:\n\n", s.name.c_str());
    const uint64_t size = s.bytes.size();
    uint64_t start = 0;
    while (start < size) {
        cursor c(d, s.bytes.data(), start, size);
        uint64_t length;
        unsigned osz, field;
        if (!read_initial_length(c, length, osz, field))
            break;
        // The set's own bytes end where its length says, or at the section's end.
        uint64_t set_end = length <= size - start - field ? start + field + length : size;
        // A second cursor, closed at the end of the set, keeps name reads from running into the
        // next one.
        cursor sc(d, s.bytes.data(), c.pos, set_end);
        unsigned version = sc.u(2);
        uint64_t info_offset = sc.u(osz), info_size = sc.u(osz);
        if (version != 2 && version != 3) {
            // The flag lives in the dumper and not in this call, so further sets of such a version
            // are skipped without another warning.
            if (!d.pubnames_version_warned)
                dumper::warning("Only DWARF 2 and 3 pubnames are currently supported\n");
            d.pubnames_version_warned = true;
        } else {
            std::printf("  Length:                              %ld\n", s32(length));
            std::printf("  Version:                             %d\n", version);
            std::printf("  Offset into .debug_info section:     %ld\n", s32(info_offset));
            std::printf("  Size of area in .debug_info section: %ld\n", s32(info_size));
            std::printf("\n    Offset\tName\n");
            for (;;) {
                // An offset of 0 ends the set. The overrun test covers a set that stops without
                // one.
                uint64_t off = sc.u(osz);
                if (off == 0 || sc.overrun)
                    break;
                std::string_view name = sc.str();
                std::printf("    %-6ld\t\t%.*s\n", s32(off), (int)name.size(), name.data());
            }
        }
        if (length > size - start - field)
            break;
        // The addition comes after the test above, so the sum stays within the section; field is
        // at least 4, so the walk moves on even for a length of 0.
        start += field + length;
    }
    std::printf("\n");
    return 1;
}

int show_dwarf_aranges(dumper& d, debug_section& s)
{
    std::printf("The section %s contains:\n\n", s.name.c_str());
    const uint64_t size = s.bytes.size();
    uint64_t start = 0;
    while (start < size) {
        cursor c(d, s.bytes.data(), start, size);
        uint64_t length;
        unsigned osz, field;
        if (!read_initial_length(c, length, osz, field))
            break;
        // size - start - field cannot wrap, because a successful read has shown that the field's
        // bytes are there.
        uint64_t set_end = length <= size - start - field ? start + field + length : size;
        cursor sc(d, s.bytes.data(), c.pos, set_end);
        unsigned version = sc.u(2);
        uint64_t info_offset = sc.u(osz);
        unsigned address_size = sc.u(1), segment_size = sc.u(1);
        if (version != 2 && version != 3) {
            dumper::warning("Only DWARF 2 and 3 aranges are currently supported.\n");
            break;
        }
        std::printf("  Length:                   %ld\n", s32(length));
        std::printf("  Version:                  %d\n", version);
        std::printf("  Offset into .debug_info:  %lx\n", u32(info_offset));
        std::printf("  Pointer Size:             %d\n", address_size);
        std::printf("  Segment Size:             %d\n", segment_size);
        std::printf("\n    Address  Length\n");
        if (address_size != 1 && address_size != 2 && address_size != 4 && address_size != 8) {
            dumper::warning("Address size %u of the set at offset 0x%lx of section %s is not supported\n",
                            address_size, (unsigned long)start, s.name.c_str());
        } else {
            uint64_t header = sc.pos - start, unit = 2 * address_size;
            // Address pairs start at a multiple of the pair size, counted from the start of the
            // set. A 32-bit header takes 4 + 2 + 4 + 1 + 1 = 12 bytes; with 8-byte addresses the
            // unit is 16 and (12 + 15) / 16 * 16 = 16, so 4 bytes of padding are passed over.
            sc.pos = start + (header + unit - 1) / unit * unit;
            // Asks for a whole pair, so a partial one at the end of the set is left alone.
            while (sc.has(2 * address_size)) {
                uint64_t address = sc.u(address_size), len = sc.u(address_size);
                if (address == 0 && len == 0)
                    break;
                std::printf("    %8.8lx %lu\n", u32(address), u32(len));
            }
        }
        if (length > size - start - field)
            break;
        start += field + length;
    }
    std::printf("\n");
    return 1;
}

int show_dwarf_macinfo(dumper& d, debug_section& s)
{
    std::printf("Contents of the %s section:\n\n", s.name.c_str());
    cursor c(d, s.bytes.data(), 0, s.bytes.size());
    while (!c.at_end()) {
        unsigned type = c.u(1);
        switch (type) {
        case 1:
        case 2: {
            uint64_t line = c.uleb();
            std::string_view macro = c.str();
            std::printf(type == 1 ? " DW_MACINFO_define - lineno : %d macro : %.*s\n"
                                  : " DW_MACINFO_undef - lineno : %d macro : %.*s\n",
                        (int)s32(line), (int)macro.size(), macro.data());
            break;
        }
        case 3: {
            uint64_t line = c.uleb(), file = c.uleb();
            std::printf(" DW_MACINFO_start_file - lineno: %d filenum: %d\n", (int)s32(line), (int)s32(file));
            break;
        }
        case 4: std::printf(" DW_MACINFO_end_file\n"); break;
        case 0xff: {
            uint64_t constant = c.uleb();
            std::string_view str = c.str();
            std::printf(" DW_MACINFO_vendor_ext - constant : %d string : %.*s\n", (int)s32(constant),
                        (int)str.size(), str.data());
            break;
        }
        // A type byte without a case, 0 included, prints nothing and the walk goes on with the
        // next byte.
        default: break;
        }
    }
    return 1;
}

int show_dwarf_str(dumper& d, debug_section& s)
{
    if (s.bytes.empty()) {
        std::printf("\nThe .debug_str section is empty.\n");
        return 0;
    }
    std::printf("Contents of the .debug_str section:\n\n");
    const uint64_t size = s.bytes.size();
    for (uint64_t off = 0; off < size; off += 16) {
        // The last row may be short: 40 bytes make rows of 16, 16 and 8.
        uint64_t n = size - off < 16 ? size - off : 16;
        uint64_t at = s.sec.sh_addr + off;
        std::printf("  0x%8.8lx ", d.is64 ? (unsigned long)at : u32(at));
        // Runs over 16 columns even in a short row, with blanks for the absent bytes, so that the
        // text column lines up.
        for (unsigned j = 0; j < 16; ++j) {
            if (j < n)
                std::printf("%2.2x", s.bytes[off + j]);
            else
                std::printf("  ");
            if ((j & 3) == 3)
                std::printf(" ");
        }
        for (uint64_t j = 0; j < n; ++j) {
            // The zero bytes that end the strings show as dots.
            uint8_t ch = s.bytes[off + j];
            std::printf("%c", ch >= 0x20 && ch <= 0x7f ? ch : '.');
        }
        std::printf("\n");
    }
    return 1;
}

}  // namespace imgscope
