// The dynamic segment: its entries, the tables found through it, and the
// dynamic symbol information display.
#include "marlkit/imgscope/internal.h"

#include <ctime>

namespace imgscope {

namespace {

// Decodes the dynamic segment, loads tables that its entries point to and prints both the entries
// and the symbol information. process_dynamic_segment comes first: it fills the entry list,
// fetches the dynamic symbols, string table and symbol information where they are not yet loaded,
// then goes over the entries to print them and record selected values. show_syminfo draws on those
// members and prints nothing while the symbol information is not loaded. The bit_name tables and
// the small formatters turn flag words and times into text for the entry loop.
struct bit_name {
    uint64_t bit;
    const char* name;
};

constexpr bit_name feature_bits[] = {{0x1, " PARINIT"}, {0x2, " CONFEXP"}};
constexpr bit_name posflag_bits[] = {{0x1, " LAZYLOAD"}, {0x2, " GROUPPERM"}};
constexpr bit_name flags1_bits[] = {
    {0x1, " NOW"}, {0x2, " GLOBAL"}, {0x4, " GROUP"}, {0x8, " NODELETE"}, {0x10, " LOADFLTR"},
    {0x20, " INITFIRST"}, {0x40, " NOOPEN"}, {0x80, " ORIGIN"}, {0x100, " DIRECT"},
    {0x200, " TRANS"}, {0x400, " INTERPOSE"}, {0x800, " NODEFLIB"}, {0x1000, " NODUMP"},
    {0x2000, " CONLFAT"},
};
// The index is the bit number, so the order is fixed, and the loop that reads this table counts to
// its 15 names.
constexpr const char* mips_flag_names[] = {
    "QUICKSTART", "NOTPOT", "NO_LIBRARY_REPLACEMENT", "NO_MOVE", "SGI_ONLY", "GUARANTEE_INIT",
    "DELTA_C_PLUS_PLUS", "GUARANTEE_START_INIT", "PIXIE", "DEFAULT_DELAY_LOAD", "REQUICKSTART",
    "REQUICKSTARTED", "CORD", "NO_UNRES_UNDEF", "RLD_ORDER_SAFE",
};
// These names have no leading space, unlike the tables for print_flag_words; the code that prints
// them adds the separators.
constexpr bit_name hp_dld_bits[] = {
    {0x1, "HP_DEBUG_PRIVATE"}, {0x2, "HP_DEBUG_CALLBACK"}, {0x4, "HP_DEBUG_CALLBACK_BOR"},
    {0x8, "HP_NO_ENVVAR"}, {0x10, "HP_BIND_NOW"}, {0x20, "HP_BIND_NONFATAL"},
    {0x40, "HP_BIND_VERBOSE"}, {0x80, "HP_BIND_RESTRICTED"}, {0x100, "HP_BIND_SYMBOLIC"},
    {0x200, "HP_RPATH_FIRST"}, {0x400, "HP_BIND_DEPTH_FIRST"},
};

// Known bits are cleared as they are printed, and what remains is shown as one hex number: 0x4001
// with flags1_bits gives " NOW" and then 4000.
template <size_t N>
void print_flag_words(uint64_t value, const bit_name (&bits)[N])
{
    std::printf("Flags:");
    if (value == 0) {
        std::printf(" None\n");
        return;
    }
    for (const bit_name& b : bits)
        if (value & b.bit) {
            std::printf("%s", b.name);
            value &= ~b.bit;
        }
    if (value)
        std::printf(" %lx", (unsigned long)value);
    std::printf("\n");
}

std::string utc_time(uint64_t seconds)
{
    time_t t = static_cast<time_t>(seconds);
    struct tm tm{};
    // gmtime_r returns null when the year does not fit in tm_year, so such a value gives a text
    // and not a wrong date.
    if (!gmtime_r(&t, &tm))
        return "<invalid time>";
    return format("%04u-%02u-%02uT%02u:%02u:%02u", unsigned(tm.tm_year + 1900), unsigned(tm.tm_mon + 1),
                  unsigned(tm.tm_mday), unsigned(tm.tm_hour), unsigned(tm.tm_min), unsigned(tm.tm_sec));
}

std::string dynamic_flags_text(uint64_t value)
{
    static constexpr const char* names[] = {"ORIGIN", "SYMBOLIC", "TEXTREL", "BIND_NOW", "STATIC_TLS"};
    std::string out;
    // Goes through the 64 bits from the lowest: 9 has bits 0 and 3 set and gives "ORIGIN
    // BIND_NOW". A set bit from 5 up adds one "unknown", and 0 gives an empty string.
    for (int i = 0; i < 64; ++i) {
        if (!(value >> i & 1))
            continue;
        if (!out.empty())
            out += ' ';
        out += i < 5 ? names[i] : "unknown";
    }
    return out;
}

}  // namespace

// Returns false if the segment or the symbol information cannot be fetched; trouble with the
// symbol or string table does not change the result. A file without a dynamic segment counts as
// success.
bool dumper::process_dynamic_segment()
{
    if (dynamic_size == 0) {
        if (osw.dynamic)
            std::printf("\nThere is no dynamic segment in this file.\n");
        return true;
    }
    bytes raw = fetch(dynamic_offset, dynamic_size, "dynamic segment");
    if (!raw)
        return false;
    const unsigned esz = is64 ? 16 : 8, half = esz / 2;
    dynamic.clear();
    for (uint64_t off = 0; off + esz <= raw.size; off += esz) {
        dynamic_entry_info e{read_value(raw.data + off, half), read_value(raw.data + off + half, half)};
        dynamic.push_back(e);
        // The closing entry with tag 0 is kept in the list, so it is printed and counted; what
        // follows it is ignored.
        if (e.d_tag == 0)
            break;
    }
    have_dynamic = true;
    // From here on dynamic_size holds the number of entries, where it held bytes on entry.
    dynamic_size = dynamic.size();

    if (!have_dynsyms) {
        for (const dynamic_entry_info& e : dynamic) {
            if (e.d_tag != 6)
                continue;
            dynamic_tag_values[6] = e.d_val;
            uint64_t off = vma_to_file_offset(e.d_val, 0);
            // The entry gives an address but no count, so the table is taken to run to the end of
            // the file. In a 64-bit file of 0x1000 bytes with the table at 0x200, 3584 / 24 gives
            // 149 records, and those past the real table are not symbols.
            uint64_t size = off < obj_size ? obj_size - off : 0;
            uint64_t count = size / (is64 ? 24 : 16);
            if (count == 0) {
                error("Unable to determine the number of symbols to load\n");
                continue;
            }
            // load_elf_symbols takes a section header, so one is made up with the offset, size and
            // entry size, the other fields being zero.
            section_header_info tmp{};
            tmp.sh_offset = off;
            tmp.sh_size = count * (is64 ? 24 : 16);
            tmp.sh_entsize = is64 ? 24 : 16;
            dynsyms.clear();
            have_dynsyms = load_elf_symbols(tmp, dynsyms);
        }
    }
    if (!dynstr) {
        for (const dynamic_entry_info& e : dynamic) {
            if (e.d_tag != 5)
                continue;
            dynamic_tag_values[5] = e.d_val;
            uint64_t off = vma_to_file_offset(e.d_val, 0);
            if (off >= obj_size) {
                error("Unable to determine the length of the dynamic string table\n");
                continue;
            }
            // The table's length is not looked up, so the fetch takes the rest of the file, and
            // the first entry with a usable offset ends the search.
            dynstr = fetch(off, obj_size - off, "dynamic string table");
            break;
        }
    }
    if (!have_syminfo) {
        uint64_t syminsz = 0, syminfo_addr_off = 0;
        for (const dynamic_entry_info& e : dynamic) {
            if (e.d_tag == 0x6ffffdff) {
                // A different entry size earns a warning and nothing more: the records below are
                // still decoded as 4 bytes.
                if (e.d_val != 4)
                    warning("Dynamic symbol information entries of %lu bytes are not 4 bytes\n",
                            (unsigned long)e.d_val);
            } else if (e.d_tag == 0x6ffffdfe) {
                syminsz = e.d_val;
            } else if (e.d_tag == 0x6ffffeff) {
                syminfo_addr_off = vma_to_file_offset(e.d_val, syminsz);
            }
        }
        if (syminfo_addr_off != 0 && syminsz != 0) {
            bytes si = fetch(syminfo_addr_off, syminsz, "symbol information");
            if (!si)
                return false;
            // Division rounds down, so a partial record at the end is dropped: 10 bytes give 2
            // records.
            syminfo.resize(syminsz / 4);
            for (size_t i = 0; i < syminfo.size(); ++i) {
                syminfo[i].si_boundto = read_value(si.data + i * 4, 2);
                syminfo[i].si_flags = read_value(si.data + i * 4 + 2, 2);
            }
            syminfo_offset = syminfo_addr_off;
            have_syminfo = true;
        }
    }

    if (osw.dynamic) {
        if (dynamic_offset != 0)
            std::printf("\nDynamic segment at offset 0x%lx contains %ld entries:\n",
                        (unsigned long)dynamic_offset, (long)dynamic.size());
        std::printf("  Tag        Type                         Name/Value\n");
    }
    // The loop runs with the display off as well, because it also fills dynamic_tag_values and
    // version_tag_values.
    const bool show = osw.dynamic != 0;
    const unsigned machine = eh.e_machine;
    for (const dynamic_entry_info& e : dynamic) {
        std::string name;
        if (show) {
            name = dynamic_tag_name(e.d_tag, machine);
            std::printf(" ");
            print_value(e.d_tag, VALUE_FULL_HEX);
            int pad = (is64 ? 19 : 27) - static_cast<int>(name.size());
            std::printf(" (%s)%*s", name.c_str(), pad, " ");
        }
        const uint64_t tag = e.d_tag, val = e.d_val;
        // The copy gives the text a terminating zero for %s, which a string_view does not promise.
        auto str = [&](uint64_t off) {
            std::string_view s = string_at(dynstr, off);
            return std::string(s);
        };
        switch (tag) {
        case 30:
            if (show)
                std::printf("%s\n", dynamic_flags_text(val).c_str());
            break;
        case 0x7ffffffd: case 0x7fffffff: case 0x6ffffefa: case 0x6ffffefb: case 0x6ffffefc:
            if (show) {
                const char* what = tag == 0x7ffffffd ? "Auxiliary library"
                                   : tag == 0x7fffffff ? "Filter library"
                                   : tag == 0x6ffffefa ? "Configuration file"
                                   : tag == 0x6ffffefb ? "Dependency audit library" : "Audit library";
                if (dynstr)
                    std::printf("%s: [%s]\n", what, str(val).c_str());
                else {
                    std::printf("%s: ", what);
                    print_value(val, VALUE_PREFIX_HEX);
                    std::printf("\n");
                }
            }
            break;
        case 0x6ffffdfc:
            if (show)
                print_flag_words(val, feature_bits);
            break;
        case 0x6ffffdfd:
            if (show)
                print_flag_words(val, posflag_bits);
            break;
        case 0x6ffffffb:
            if (show)
                print_flag_words(val, flags1_bits);
            break;
        case 20:
            dynamic_tag_values[20] = val;
            // The value is itself a tag number, so it is printed by name.
            if (show)
                std::printf("%s\n", dynamic_tag_name(val, machine).c_str());
            break;
        case 0: case 1: case 3: case 4: case 5: case 6: case 7: case 12: case 13: case 14:
        case 15: case 16: case 17: case 21: case 22: case 23: case 29:
            // Tag 29 shares the printing below, but its value is not recorded.
            if (tag != 29)
                dynamic_tag_values[tag] = val;
            if (show) {
                // For these four tags the value is an offset into the string table. Without the
                // table the raw value is printed.
                if (dynstr && (tag == 1 || tag == 14 || tag == 15 || tag == 29)) {
                    std::string s = str(val);
                    if (tag == 1) {
                        std::printf("Shared library: [%s]", s.c_str());
                        if (s == interp)
                            std::printf(" program interpreter");
                    } else if (tag == 14) {
                        std::printf("Library soname: [%s]", s.c_str());
                    } else if (tag == 15) {
                        std::printf("Library rpath: [%s]", s.c_str());
                    } else {
                        std::printf("Library runpath: [%s]", s.c_str());
                    }
                } else {
                    print_value(val, VALUE_PREFIX_HEX);
                }
                std::printf("\n");
            }
            break;
        // These values are recorded and then fall into the group below, which is printed the same
        // way but not recorded.
        case 2: case 8: case 9: case 10: case 11: case 18: case 19:
            dynamic_tag_values[tag] = val;
            [[fallthrough]];
        case 27: case 28: case 0x6ffffdf6: case 0x6ffffdf7: case 0x6ffffdf9: case 0x6ffffdfa:
        case 0x6ffffdfb:
            if (show) {
                print_value(val, VALUE_UNSIGNED);
                std::printf(" (bytes)\n");
            }
            break;
        case 0x6ffffff9: case 0x6ffffffa: case 0x6ffffffd: case 0x6fffffff:
            if (show) {
                print_value(val, VALUE_UNSIGNED);
                std::printf("\n");
            }
            break;
        case 25: case 26: case 0x6ffffdfe: case 0x6ffffdff: case 0x6ffffeff: case 0x7ffffffe:
            if (show) {
                // The name is used when the lookup gives real text; an empty string or the
                // "<corrupt>" marker falls back to the raw value.
                if (tag == 0x7ffffffe && dynstr && !string_at(dynstr, val).empty() &&
                    string_at(dynstr, val) != "<corrupt>")
                    std::printf("Not needed object: [%s]\n", str(val).c_str());
                else {
                    print_value(val, VALUE_PREFIX_HEX);
                    std::printf("\n");
                }
            }
            break;
        case 24:
            if (show)
                std::printf("\n");
            break;
        case 0x6ffffdf5:
            if (show)
                std::printf("%s\n", utc_time(val).c_str());
            break;
        default:
            // Slots count back from 0x6fffffff, so tag 0x6ffffffe goes to slot 1. The store
            // precedes the test of show so that it happens with the display off too; tags in this
            // range with cases of their own do not get here.
            if (tag >= 0x6ffffff0 && tag <= 0x6fffffff)
                version_tag_values[0x6fffffff - tag] = val;
            if (!show)
                break;
            // Processor-specific tag numbers are reused between machines, so the machine is tested
            // before the tag.
            if (machine == 8 || machine == 10) {
                switch (tag) {
                case 0x70000005:
                    if (val == 0)
                        std::printf("NONE");
                    else {
                        bool first = true;
                        for (int b = 0; b < 15; ++b)
                            if (val >> b & 1) {
                                std::printf(first ? "%s" : " %s", mips_flag_names[b]);
                                first = false;
                            }
                    }
                    std::printf("\n");
                    break;
                case 0x70000004:
                    if (dynstr)
                        std::printf("Interface Version: %s\n", str(val).c_str());
                    else
                        std::printf("%ld\n", (long)val);
                    break;
                case 0x70000002:
                    std::printf("Time Stamp: %s\n", utc_time(val).c_str());
                    break;
                case 0x70000001: case 0x7000000a: case 0x7000000b: case 0x70000010: case 0x70000011:
                case 0x70000012: case 0x70000014: case 0x70000018: case 0x7000001a: case 0x7000001c:
                case 0x7000001e: case 0x70000021: case 0x7000002f:
                    std::printf("%ld\n", (long)val);
                    break;
                default:
                    std::printf("%#lx\n", (unsigned long)val);
                    break;
                }
            } else if (machine == 15) {
                if (tag == 0x60000001) {
                    bool first = true;
                    uint64_t rest = val;
                    for (const bit_name& b : hp_dld_bits)
                        if (rest & b.bit) {
                            std::printf(first ? "%s" : " %s", b.name);
                            first = false;
                            rest &= ~b.bit;
                        }
                    // Bits without a name are shown in hex after the names, and a value of 0
                    // prints as a number so that the row is not left blank.
                    if (rest || val == 0) {
                        if (!first)
                            std::printf(" ");
                        print_value(rest, VALUE_HEX);
                    }
                } else {
                    print_value(val, VALUE_PREFIX_HEX);
                }
                std::printf("\n");
            } else if (machine == 50) {
                print_value(val, VALUE_PREFIX_HEX);
                if (tag == 0x70000000) {
                    std::printf(" -- ");
                    print_value(val + 0x18, VALUE_PREFIX_HEX);
                }
                std::printf("\n");
            } else {
                print_value(val, VALUE_PREFIX_HEX);
                std::printf("\n");
            }
            break;
        }
    }
    return true;
}

// Needs the entry list, string table and symbols left by process_dynamic_segment. Nothing to show,
// or the display being off, counts as success; false means the names cannot be looked up.
bool dumper::show_syminfo()
{
    if (!have_syminfo || !osw.dynamic)
        return true;
    if (!have_dynsyms || !dynstr)
        return false;
    if (dynamic_offset != 0)
        std::printf("\nDynamic info segment at offset 0x%lx contains %d entries:\n",
                    (unsigned long)syminfo_offset, (int)syminfo.size());
    std::printf(" Num: Name                           BoundTo     Flags\n");
    for (size_t i = 0; i < syminfo.size(); ++i) {
        std::printf("%4d: ", (int)i);
        // Entries past the dynamic symbols have no symbol to name.
        if (i < dynsyms.size())
            print_name_field(30, string_at(dynstr, dynsyms[i].st_name));
        else
            print_name_field(30, "<corrupt>");
        std::printf(" ");
        // 0xfffe and 0xffff are reserved marks. A number from 1 up to the last entry index picks a
        // dynamic entry whose value is a string table offset; 0 or a larger number is printed as
        // it is.
        uint16_t b = syminfo[i].si_boundto;
        if (b == 0xfffe)
            std::printf("PARENT     ");
        else if (b == 0xffff)
            std::printf("SELF       ");
        else if (b >= 1 && b < dynamic.size()) {
            print_name_field(10, string_at(dynstr, dynamic[b].d_val));
            std::printf(" ");
        } else
            std::printf("%-10d ", b);
        uint16_t f = syminfo[i].si_flags;
        if (f & 1) std::printf(" DIRECT");
        if (f & 2) std::printf(" PASSTHRU");
        if (f & 4) std::printf(" COPY");
        if (f & 8) std::printf(" LAZYLOAD");
        std::printf("\n");
    }
    return true;
}

}  // namespace imgscope
