// What the section contents and DWARF displays share: a bounded reader over
// a section's bytes, LEB128 decoding, and the display entry points.
#pragma once

#include "marlkit/imgscope/internal.h"

namespace imgscope {

// LEB128 as the displays read it: the value is kept in 32 bits; the signed
// form extends the sign when fewer than 32 bits were filled (and is then
// taken as a signed 32-bit number).  Never reads at or past `end`; `len`
// gets the bytes used.
uint64_t decode_leb128(const uint8_t* p, const uint8_t* end, bool is_signed, unsigned* len);

// A position inside [base, base + end).  Reads past the end give 0, leave
// the position at the end and set `overrun`.
struct cursor {
    const dumper& d;
    const uint8_t* base;
    uint64_t pos;
    uint64_t end;
    bool overrun = false;

    cursor(const dumper& dd, const uint8_t* b, uint64_t p, uint64_t e) : d(dd), base(b), pos(p), end(e) {}

    bool at_end() const { return pos >= end; }
    uint64_t left() const { return pos < end ? end - pos : 0; }
    bool has(uint64_t n) const { return pos <= end && end - pos >= n; }
    uint64_t u(unsigned n)
    {
        if (n > 8 || !has(n)) {
            overrun = true;
            pos = end;
            return 0;
        }
        uint64_t v = d.read_value(base + pos, static_cast<int>(n));
        pos += n;
        return v;
    }
    int64_t s(unsigned n)
    {
        if (n > 8 || !has(n)) {
            overrun = true;
            pos = end;
            return 0;
        }
        int64_t v = d.read_signed_value(base + pos, static_cast<int>(n));
        pos += n;
        return v;
    }
    uint64_t uleb() { return leb(false); }
    int64_t sleb() { return static_cast<int64_t>(leb(true)); }
    uint64_t leb(bool is_signed)
    {
        if (pos >= end) {
            overrun = true;
            return 0;
        }
        unsigned len = 0;
        uint64_t v = decode_leb128(base + pos, base + end, is_signed, &len);
        pos += len;
        return v;
    }
    // A NUL-ended string; one without its NUL ends at `end`.
    std::string_view str()
    {
        if (pos >= end) {
            overrun = true;
            return {};
        }
        const char* s = reinterpret_cast<const char*>(base + pos);
        const void* nul = std::memchr(s, 0, end - pos);
        size_t n = nul ? static_cast<const char*>(nul) - s : end - pos;
        pos += nul ? n + 1 : n;
        if (!nul)
            overrun = true;
        return std::string_view(s, n);
    }
    void skip(uint64_t n)
    {
        if (!has(n)) {
            overrun = true;
            pos = end;
        } else {
            pos += n;
        }
    }
};

// 32-bit views of numbers for the formats that print them as such.
inline long s32(uint64_t v) { return static_cast<int32_t>(static_cast<uint32_t>(v)); }
inline unsigned long u32(uint64_t v) { return static_cast<uint32_t>(v); }

// One debugging display: the section, its name and a copy of its bytes
// (relocation addends may be written into it).
struct debug_section {
    const section_header_info& sec;
    std::string name;
    std::vector<uint8_t> bytes;
};

int show_dwarf_abbrev(dumper& d, debug_section& s);
int show_dwarf_info(dumper& d, debug_section& s);
int show_dwarf_loc(dumper& d, debug_section& s);
int show_dwarf_line(dumper& d, debug_section& s);
int show_dwarf_frame(dumper& d, debug_section& s);
int show_dwarf_pubnames(dumper& d, debug_section& s);
int show_dwarf_aranges(dumper& d, debug_section& s);
int show_dwarf_macinfo(dumper& d, debug_section& s);
int show_dwarf_str(dumper& d, debug_section& s);

// Prints a location expression of `length` bytes at the cursor (bounded
// by the cursor's end), no newline.
void print_location_ops(cursor& c, unsigned address_size, uint64_t length);

// The last section named `name` whose size is not 0.
const section_header_info* find_section_by_name(const dumper& d, std::string_view name);

// Builds the object's table of compilation-unit address sizes when empty;
// gives its count.
size_t load_cu_address_sizes(dumper& d);

}  // namespace imgscope
