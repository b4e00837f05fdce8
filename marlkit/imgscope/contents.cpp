// Section contents: hex dumps, the dispatch of debugging sections by name,
// and the helpers the DWARF displays share.
#include "marlkit/imgscope/dwarf.h"

namespace imgscope {

namespace {

// Serves the section names that are known but have no display, so they get this message and not
// the "Unrecognized" one. Returns 1 like the displays that did their work.
int show_dwarf_unsupported(dumper& d, debug_section& s)
{
    (void)d;
    std::printf("Displaying the debug contents of section %s is not yet supported.\n", s.name.c_str());
    return 1;
}

// Pairs an exact section name with its display; show_section_contents walks the table and compares
// whole names.
struct debug_display_entry {
    const char* name;
    int (*display)(dumper&, debug_section&);
};

// Names that share a layout share a function: .eh_frame goes to the .debug_frame display, which
// tells the two apart by section name, and .debug_pubtypes goes to the .debug_pubnames one. Each
// name occurs once, so the order of the rows does not matter.
constexpr debug_display_entry debug_displays[] = {
    {".debug_abbrev", show_dwarf_abbrev},       {".debug_aranges", show_dwarf_aranges},
    {".debug_frame", show_dwarf_frame},         {".debug_info", show_dwarf_info},
    {".debug_line", show_dwarf_line},           {".debug_pubnames", show_dwarf_pubnames},
    {".eh_frame", show_dwarf_frame},            {".debug_macinfo", show_dwarf_macinfo},
    {".debug_str", show_dwarf_str},             {".debug_loc", show_dwarf_loc},
    {".debug_pubtypes", show_dwarf_pubnames},   {".debug_ranges", show_dwarf_unsupported},
    {".debug_static_func", show_dwarf_unsupported}, {".debug_static_vars", show_dwarf_unsupported},
    {".debug_types", show_dwarf_unsupported},   {".debug_weaknames", show_dwarf_unsupported},
};

}  // namespace

// Each byte adds seven bits, lowest first, and a clear top bit ends the number: e5 8e 26 gives
// 0x65 + (0x0e << 7) + (0x26 << 14) = 624485.
uint64_t decode_leb128(const uint8_t* p, const uint8_t* end, bool is_signed, unsigned* len)
{
    uint32_t value = 0;
    unsigned shift = 0, n = 0;
    uint8_t byte = 0;
    do {
        if (p + n >= end)
            break;
        byte = p[n++];
        // Bits beyond the 32nd are dropped, but the loop still consumes the bytes so that the
        // length stays right for the caller's position.
        if (shift < 32)
            value |= static_cast<uint32_t>(byte & 0x7f) << shift;
        shift += 7;
    } while (byte & 0x80);
    if (len)
        *len = n;
    if (is_signed) {
        // Bit 6 of the last byte is the sign: 7f leaves shift at 7, so bits 7 and up are set and
        // the result is -1. At shift 32 or more there is nothing left to fill, and shifting a
        // 32-bit value that far would be undefined.
        if (shift < 32 && (byte & 0x40))
            value |= ~uint32_t(0) << shift;
        return static_cast<uint64_t>(static_cast<int64_t>(static_cast<int32_t>(value)));
    }
    return value;
}

const section_header_info* find_section_by_name(const dumper& d, std::string_view name)
{
    const section_header_info* found = nullptr;
    for (const section_header_info& s : d.sections)
        if (d.section_display_name(&s) == name)
            found = &s;
    // The size is tested on the last match alone, so when that one is empty the result is null.
    return found && found->sh_size != 0 ? found : nullptr;
}

size_t load_cu_address_sizes(dumper& d)
{
    if (d.cu_address_sizes_built)
        return d.cu_address_sizes.size();
    // Set before the lookup so that a missing or unreadable .debug_info is not tried again on
    // later calls.
    d.cu_address_sizes_built = true;
    const section_header_info* info = find_section_by_name(d, ".debug_info");
    if (!info)
        return 0;
    bytes data = d.fetch(info->sh_offset, info->sh_size, "extracting pointer sizes from .debug_info section");
    if (!data)
        return 0;
    cursor c(d, data.data, 0, data.size);
    while (!c.at_end()) {
        uint64_t start = c.pos;
        uint64_t length = c.u(4);
        // Offsets within a unit header: a 4-byte length, a 2-byte version and a 4-byte
        // abbreviation offset put the address size at 10. The 64-bit form has a 12-byte length and
        // an 8-byte offset, which gives 12 + 2 + 8 = 22.
        uint64_t field = 4, size_at = 10;
        if (length == 0xffffffffu) {
            length = c.u(8);
            field = 12;
            size_at = 22;
        }
        if (c.overrun)
            break;
        // A unit too short to hold its address size ends the table.
        if (start + size_at >= data.size)
            break;
        d.cu_address_sizes.push_back(data.data[start + size_at]);
        // The subtraction can't wrap, because the check above proved that start + size_at, which
        // is larger than start + field, lies inside the data. The unit's size is already recorded
        // when a length that runs too far ends the walk.
        if (length > data.size - start - field)
            break;
        // The length does not count its own field: a unit at 0 with length 0x2e is followed by one
        // at 4 + 46 = 50.
        c.pos = start + field + length;
    }
    return d.cu_address_sizes.size();
}

void dumper::show_section_contents()
{
    if (!osw.dump)
        return;
    bool missing = false;
    // A request can carry both bits, so the hex dump and the debug display are tested separately.
    // An index outside the section table ends the loop, and the warning waits until after it.
    for (const auto& [i, bits] : dump_requests) {
        if (i >= sections.size()) {
            missing = true;
            break;
        }
        const section_header_info& sec = sections[i];
        std::string name(section_display_name(&sec));
        if (bits & DUMP_HEX) {
            // Type 8 is SHT_NOBITS, a section that has a size but takes no room in the object.
            if (sec.sh_size == 0 || sec.sh_type == 8) {
                std::printf("\nSection '%s' has no data to dump.\n", name.c_str());
            } else {
                std::printf("\nHex dump of section '%s':\n", name.c_str());
                bytes data = fetch(sec.sh_offset, sec.sh_size, "section data");
                // Testing data here means a failed fetch prints the heading and no rows.
                for (uint64_t off = 0; data && off < data.size; off += 16) {
                    uint64_t n = data.size - off < 16 ? data.size - off : 16;
                    // A 32-bit object's addresses wrap at 32 bits.
                    uint64_t at = sec.sh_addr + off;
                    std::printf("  0x%8.8lx ", is64 ? (unsigned long)at : u32(at));
                    // Value 2 marks big-endian data, whose bytes print in order. Otherwise the row
                    // runs from right to left, so that each group of four reads as a number: bytes
                    // 01 02 03 04 at the row's start appear as 04030201 at its right end. Absent
                    // bytes print as blanks, which keeps the text column aligned.
                    if (eh.e_ident[5] == 2) {
                        for (unsigned j = 0; j < 16; ++j) {
                            if (j < n)
                                std::printf("%2.2x", data.data[off + j]);
                            else
                                std::printf("  ");
                            if ((j & 3) == 3)
                                std::printf(" ");
                        }
                    } else {
                        for (int j = 15; j >= 0; --j) {
                            if (static_cast<uint64_t>(j) < n)
                                std::printf("%2.2x", data.data[off + j]);
                            else
                                std::printf("  ");
                            if ((j & 3) == 0)
                                std::printf(" ");
                        }
                    }
                    // The text column keeps the order of the bytes in the section for both byte
                    // orders.
                    for (uint64_t j = 0; j < n; ++j) {
                        uint8_t c = data.data[off + j];
                        std::printf("%c", c >= 0x20 && c < 0x7f ? c : '.');
                    }
                    std::printf("\n");
                }
            }
        }
        if (bits & DUMP_DEBUG) {
            if (sec.sh_size == 0) {
                std::printf("\nSection '%s' has no debugging data.\n", name.c_str());
                continue;
            }
            bytes data = fetch(sec.sh_offset, sec.sh_size, "debug section data");
            if (!data)
                continue;
            debug_section ds{sec, name, std::vector<uint8_t>(data.data, data.data + data.size)};
            // The prefix is 17 characters long. Only the lookup key changes; ds keeps the
            // section's own name for the messages.
            std::string key = name.compare(0, 17, ".gnu.linkonce.wi.") == 0 ? ".debug_info" : name;
            const debug_display_entry* entry = nullptr;
            for (const debug_display_entry& e : debug_displays)
                if (key == e.name)
                    entry = &e;
            if (entry)
                entry->display(*this, ds);
            else
                std::printf("Unrecognized debug section: %s\n", name.c_str());
        }
    }
    if (missing)
        warning("Some sections were not dumped because they do not exist!\n");
}

}  // namespace imgscope
