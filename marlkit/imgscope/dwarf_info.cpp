// The .debug_info and .debug_abbrev displays.
#include "marlkit/imgscope/dwarf.h"

#include <algorithm>
#include <unordered_map>

namespace imgscope {

namespace {

// Indexed directly by tag number, so the position of an entry is its meaning: DW_TAG_compile_unit
// sits at 0x11 and DW_TAG_subprogram at 0x2e. A nullptr holds the place of an unassigned number;
// dropping one would shift the names after it.
constexpr const char* tag_names[] = {
    "DW_TAG_padding", "DW_TAG_array_type", "DW_TAG_class_type", "DW_TAG_entry_point",
    "DW_TAG_enumeration_type", "DW_TAG_formal_parameter", nullptr, nullptr,
    "DW_TAG_imported_declaration", nullptr, "DW_TAG_label", "DW_TAG_lexical_block",
    nullptr, "DW_TAG_member", nullptr, "DW_TAG_pointer_type",
    "DW_TAG_reference_type", "DW_TAG_compile_unit", "DW_TAG_string_type", "DW_TAG_structure_type",
    nullptr, "DW_TAG_subroutine_type", "DW_TAG_typedef", "DW_TAG_union_type",
    "DW_TAG_unspecified_parameters", "DW_TAG_variant", "DW_TAG_common_block", "DW_TAG_common_inclusion",
    "DW_TAG_inheritance", "DW_TAG_inlined_subroutine", "DW_TAG_module", "DW_TAG_ptr_to_member_type",
    "DW_TAG_set_type", "DW_TAG_subrange_type", "DW_TAG_with_stmt", "DW_TAG_access_declaration",
    "DW_TAG_base_type", "DW_TAG_catch_block", "DW_TAG_const_type", "DW_TAG_constant",
    "DW_TAG_enumerator", "DW_TAG_file_type", "DW_TAG_friend", "DW_TAG_namelist",
    "DW_TAG_namelist_item", "DW_TAG_packed_type", "DW_TAG_subprogram", "DW_TAG_template_type_param",
    "DW_TAG_template_value_param", "DW_TAG_thrown_type", "DW_TAG_try_block", "DW_TAG_variant_part",
    "DW_TAG_variable", "DW_TAG_volatile_type", "DW_TAG_dwarf_procedure", "DW_TAG_restrict_type",
    "DW_TAG_interface_type", "DW_TAG_namespace", "DW_TAG_imported_module", "DW_TAG_unspecified_type",
    "DW_TAG_partial_unit", "DW_TAG_imported_unit",
};

// Indexed by attribute number in the same way, with nullptr for the gaps. Explanations and
// location checks further down use the raw numbers, e.g. 0x13 for DW_AT_language and 0x3e for
// DW_AT_encoding.
constexpr const char* attr_names[] = {
    nullptr, "DW_AT_sibling", "DW_AT_location", "DW_AT_name", nullptr, nullptr, nullptr, nullptr,
    nullptr, "DW_AT_ordering", "DW_AT_subscr_data", "DW_AT_byte_size", "DW_AT_bit_offset",
    "DW_AT_bit_size", nullptr, "DW_AT_element_list", "DW_AT_stmt_list", "DW_AT_low_pc",
    "DW_AT_high_pc", "DW_AT_language", "DW_AT_member", "DW_AT_discr", "DW_AT_discr_value",
    "DW_AT_visibility", "DW_AT_import", "DW_AT_string_length", "DW_AT_common_reference",
    "DW_AT_comp_dir", "DW_AT_const_value", "DW_AT_containing_type", "DW_AT_default_value", nullptr,
    "DW_AT_inline", "DW_AT_is_optional", "DW_AT_lower_bound", nullptr, nullptr, "DW_AT_producer",
    nullptr, "DW_AT_prototyped", nullptr, nullptr, "DW_AT_return_addr", nullptr, "DW_AT_start_scope",
    nullptr, "DW_AT_stride_size", "DW_AT_upper_bound", nullptr, "DW_AT_abstract_origin",
    "DW_AT_accessibility", "DW_AT_address_class", "DW_AT_artificial", "DW_AT_base_types",
    "DW_AT_calling_convention", "DW_AT_count", "DW_AT_data_member_location", "DW_AT_decl_column",
    "DW_AT_decl_file", "DW_AT_decl_line", "DW_AT_declaration", "DW_AT_discr_list", "DW_AT_encoding",
    "DW_AT_external", "DW_AT_frame_base", "DW_AT_friend", "DW_AT_identifier_case", "DW_AT_macro_info",
    "DW_AT_namelist_items", "DW_AT_priority", "DW_AT_segment", "DW_AT_specification",
    "DW_AT_static_link", "DW_AT_type", "DW_AT_use_location", "DW_AT_variable_parameter",
    "DW_AT_virtuality", "DW_AT_vtable_elem_location", "DW_AT_allocated", "DW_AT_associated",
    "DW_AT_data_location", "DW_AT_stride", "DW_AT_entry_pc", "DW_AT_use_UTF8", "DW_AT_extension",
    "DW_AT_ranges", "DW_AT_trampoline", "DW_AT_call_column", "DW_AT_call_file", "DW_AT_call_line",
};

// Entry 0 is attribute 0x2001. The 11 entries must stay in step with the range 0x2001 to 0x200b
// tested in dwarf_attr_name, which indexes here without a further bounds check.
constexpr const char* mips_attr_names[] = {
    "DW_AT_MIPS_fde", "DW_AT_MIPS_loop_begin", "DW_AT_MIPS_tail_loop_begin", "DW_AT_MIPS_epilog_begin",
    "DW_AT_MIPS_loop_unroll_factor", "DW_AT_MIPS_software_pipeline_depth", "DW_AT_MIPS_linkage_name",
    "DW_AT_MIPS_stride", "DW_AT_MIPS_abstract_name", "DW_AT_MIPS_clone_origin", "DW_AT_MIPS_has_inlines",
};
// Entry 0 is attribute 0x2101; the 7 entries cover the range up to 0x2107 that dwarf_attr_name
// tests.
constexpr const char* gnu_attr_names[] = {
    "DW_AT_sf_names", "DW_AT_src_info", "DW_AT_mac_info", "DW_AT_src_coords", "DW_AT_body_begin",
    "DW_AT_body_end", "DW_AT_GNU_vector",
};

// Indexed by form number. A form can have a name here and still need its own case in print_attr
// before its value can be decoded.
constexpr const char* form_names[] = {
    nullptr, "DW_FORM_addr", nullptr, "DW_FORM_block2", "DW_FORM_block4", "DW_FORM_data2",
    "DW_FORM_data4", "DW_FORM_data8", "DW_FORM_string", "DW_FORM_block", "DW_FORM_block1",
    "DW_FORM_data1", "DW_FORM_flag", "DW_FORM_sdata", "DW_FORM_strp", "DW_FORM_udata",
    "DW_FORM_ref_addr", "DW_FORM_ref1", "DW_FORM_ref2", "DW_FORM_ref4", "DW_FORM_ref8",
    "DW_FORM_ref_udata", "DW_FORM_indirect",
};

// The values are the encoded form numbers and must match the positions in form_names. The count
// restarts at 3 because number 2 is unassigned, which puts FORM_indirect at 22 (0x16).
enum {
    FORM_addr = 1, FORM_block2 = 3, FORM_block4, FORM_data2, FORM_data4, FORM_data8, FORM_string,
    FORM_block, FORM_block1, FORM_data1, FORM_flag, FORM_sdata, FORM_strp, FORM_udata, FORM_ref_addr,
    FORM_ref1, FORM_ref2, FORM_ref4, FORM_ref8, FORM_ref_udata, FORM_indirect,
};

std::string dwarf_tag_name(uint64_t tag)
{
    // Both tests are needed: the first keeps the index inside the table, the second rejects the
    // gaps. Tag 6 is in range but null, so it falls through and ends as "Unknown TAG value: 6".
    if (tag < std::size(tag_names) && tag_names[tag])
        return tag_names[tag];
    // Vendor tags lie far above the table and are too sparse for an array.
    switch (tag) {
    case 0x4081: return "DW_TAG_MIPS_loop";
    case 0x4101: return "DW_TAG_format_label";
    case 0x4102: return "DW_TAG_function_template";
    case 0x4103: return "DW_TAG_class_template";
    case 0x8765: return "DW_TAG_upc_shared_type";
    case 0x8766: return "DW_TAG_upc_strict_type";
    case 0x8767: return "DW_TAG_upc_relaxed_type";
    }
    return format("Unknown TAG value: %lx", (unsigned long)tag);
}

std::string dwarf_attr_name(uint64_t attr)
{
    if (attr < std::size(attr_names) && attr_names[attr])
        return attr_names[attr];
    // The subtraction turns the attribute number into a table position: 0x2007 gives 6,
    // DW_AT_MIPS_linkage_name.
    if (attr >= 0x2001 && attr <= 0x200b)
        return mips_attr_names[attr - 0x2001];
    if (attr >= 0x2101 && attr <= 0x2107)
        return gnu_attr_names[attr - 0x2101];
    if (attr == 0x3210)
        return "DW_AT_upc_threads_scaled";
    return format("Unknown AT value: %lx", (unsigned long)attr);
}

std::string dwarf_form_name(uint64_t form)
{
    if (form < std::size(form_names) && form_names[form])
        return form_names[form];
    return format("Unknown FORM value: %lx", (unsigned long)form);
}

// One attribute specification of an abbreviation. It says how a value is encoded; the value itself
// is in .debug_info, except that FORM_indirect leaves the real form to be read there too.
struct abbrev_attr {
    uint64_t attr, form;
};

// The layout shared by the debugging entries that carry this number. The order of attrs is the
// order of the values in .debug_info, so it must be kept.
struct abbrev_entry {
    uint64_t number, tag;
    bool children;
    std::vector<abbrev_attr> attrs;
};

// One abbreviation set, in file order, with an index by number (the first
// entry of a number wins, as a walk of the list finds it).
struct abbrev_set {
    std::vector<abbrev_entry> entries;
    // Maps a number to a position in entries rather than to a pointer, because entries may
    // reallocate while the set is being read.
    std::unordered_map<uint64_t, size_t> index;

    // The two containers must be emptied together, or the index would hold positions that no
    // longer exist in entries.
    void clear()
    {
        entries.clear();
        index.clear();
    }
    // The pointer refers into entries, so it holds until the set is cleared or another entry is
    // added. A number that was not declared gives nullptr.
    const abbrev_entry* find(uint64_t number) const
    {
        auto it = index.find(number);
        return it == index.end() ? nullptr : &entries[it->second];
    }
};

// Reads the set at the cursor; true when the set ended before the data did.
bool read_abbrev_set(cursor& c, abbrev_set& set)
{
    while (!c.at_end()) {
        uint64_t number = c.uleb();
        // Number 0 closes the set. If it is the last byte of the data the result is false, which
        // is how show_dwarf_abbrev knows to stop; if bytes follow, it is true and the cursor
        // stands at the next set.
        if (number == 0)
            return !c.at_end();
        abbrev_entry e;
        e.number = number;
        e.tag = c.uleb();
        e.children = c.u(1) != 0;
        for (;;) {
            // The list ends with a pair of zeros, so the form has to be read even when attr is 0.
            // Otherwise the second zero would be taken for the number of the next abbreviation and
            // would end the set early.
            uint64_t attr = c.uleb(), form = c.uleb();
            if (attr == 0 || c.overrun)
                break;
            e.attrs.push_back({attr, form});
        }
        // Must come before the push_back, while entries.size() is still the position the new entry
        // will get. emplace leaves an existing number alone.
        set.index.emplace(number, set.entries.size());
        set.entries.push_back(std::move(e));
        // An entry cut short by the end of the data is still kept, with the attributes read before
        // the overrun, so it can be displayed.
        if (c.overrun)
            return false;
    }
    return false;
}

// What the attribute decoder needs from a unit header. offset is where the unit starts in the
// section, the base for unit-relative references; offset_size is 4 for 32-bit DWARF and 8 for
// 64-bit DWARF, independent of address_size.
struct unit_info {
    uint64_t offset;
    unsigned address_size, offset_size, version;
};

// Returns either a literal or a pointer into buf, so the caller must keep buf alive and unchanged
// until the text is used. Attributes without coded values give an empty string, which lets
// print_attr call this for any attribute.
const char* explanation_text(uint64_t attr, uint64_t v, std::string& buf)
{
    switch (attr) {
    case 0x20:
        switch (v) {
        case 0: return "(not inlined)";
        case 1: return "(inlined)";
        case 2: return "(declared as inline but ignored)";
        case 3: return "(declared as inline and inlined)";
        }
        buf = format("  (Unknown inline attribute value: %lx)", (unsigned long)v);
        return buf.c_str();
    case 0x13:
        switch (v) {
        case 1: return "(ANSI C)";
        case 2: return "(non-ANSI C)";
        case 3: return "(Ada)";
        case 4: return "(C++)";
        case 5: return "(Cobol 74)";
        case 6: return "(Cobol 85)";
        case 7: return "(FORTRAN 77)";
        case 8: return "(Fortran 90)";
        case 9: return "(ANSI Pascal)";
        case 10: return "(Modula 2)";
        case 12: return "(ANSI C99)";
        case 13: return "(ADA 95)";
        case 14: return "(Fortran 95)";
        case 0x8001: return "(MIPS assembler)";
        case 0x8765: return "(Unified Parallel C)";
        }
        // Also reached by codes inside the listed range that have no case: 11 prints "(Unknown:
        // b)".
        buf = format("(Unknown: %lx)", (unsigned long)v);
        return buf.c_str();
    case 0x3e:
        switch (v) {
        case 0: return "(void)";
        case 1: return "(machine address)";
        case 2: return "(boolean)";
        case 3: return "(complex float)";
        case 4: return "(float)";
        case 5: return "(signed)";
        case 6: return "(signed char)";
        case 7: return "(unsigned)";
        case 8: return "(unsigned char)";
        case 9: return "(imaginary float)";
        }
        // 0x80 to 0xff is the range DWARF sets aside for user-defined encodings.
        return v >= 0x80 && v <= 0xff ? "(user defined type)" : "(unknown type)";
    case 0x32:
        return v == 1 ? "(public)" : v == 2 ? "(protected)" : v == 3 ? "(private)" : "(unknown accessibility)";
    case 0x17:
        return v == 1 ? "(local)" : v == 2 ? "(exported)" : v == 3 ? "(qualified)" : "(unknown visibility)";
    case 0x4c:
        return v == 0 ? "(none)" : v == 1 ? "(virtual)" : v == 2 ? "(pure_virtual)" : "(unknown virtuality)";
    case 0x42:
        return v == 0 ? "(case_sensitive)" : v == 1 ? "(up_case)" : v == 2 ? "(down_case)"
               : v == 3 ? "(case_insensitive)" : "(unknown case)";
    case 0x36:
        if (v >= 1 && v <= 3)
            return v == 1 ? "(normal)" : v == 2 ? "(program)" : "(nocall)";
        return v >= 0x40 && v <= 0xff ? "(user defined)" : "(unknown convention)";
    // The undefined order is compared as a 32-bit -1, so it matches only because print_attr cuts
    // sdata and udata values to 32 bits.
    case 0x09:
        return v == 0 ? "(row major)" : v == 1 ? "(column major)" : v == 0xffffffffu ? "(undefined)" : "";
    }
    return "";
}

// Attributes whose value may be a location expression or a location list. Some, such as the bounds
// 0x22 and 0x2f, may also be plain constants or references, so print_attr looks at the form before
// it decodes anything.
bool is_location_attr(uint64_t attr)
{
    switch (attr) {
    case 0x02: case 0x40: case 0x38: case 0x4d: case 0x4e: case 0x4f: case 0x50: case 0x51: case 0x2f: case 0x22:
        return true;
    }
    return false;
}

// Displays one .debug_info section. It keeps references to the dumper and the section, which must
// outlive it, and it changes the section's bytes when relocations apply. run appends to relocs_,
// so an object is meant for a single run.
class info_display {
public:
    info_display(dumper& d, debug_section& s) : d_(d), s_(s) {}

    int run();

private:
    void print_attr(cursor& c, uint64_t attr, uint64_t form, const unit_info& u);
    // Gives a readable marker instead of failing when the string section is absent or the offset
    // lies outside it, so one bad offset does not stop the display.
    std::string debug_str_text(uint64_t offset) const
    {
        if (!str_)
            return "<no .debug_str section>";
        if (offset >= str_.size)
            return "<offset is too big>";
        return std::string(dumper::string_at(str_, offset));
    }
    void apply_relocations(uint64_t from, uint64_t to, unsigned offset_size);

    dumper& d_;
    debug_section& s_;
    bytes str_;
    std::vector<relocation_info> relocs_;   // sorted by offset
    // Indexed by the symbol number taken from r_info. Stays empty if the relocation table's
    // sh_link leads to no section.
    std::vector<symbol_info> reloc_syms_;
};

void info_display::apply_relocations(uint64_t from, uint64_t to, unsigned offset_size)
{
    // Addends are written in (not added) over the unit's fields after its
    // version, within the section.
    const uint64_t size = s_.bytes.size();
    // The binary search relies on the sort done in run. The range is half open: a relocation
    // exactly at to belongs to what follows the unit.
    auto it = std::lower_bound(relocs_.begin(), relocs_.end(), from,
                               [](const relocation_info& r, uint64_t off) { return r.r_offset < off; });
    for (; it != relocs_.end() && it->r_offset < to; ++it) {
        const relocation_info& r = *it;
        // Written as a subtraction so a huge r_offset cannot wrap the sum. With 100 bytes and
        // 4-byte fields the last offset accepted is 96; the size test first keeps the subtraction
        // from going below zero.
        if (size < offset_size || r.r_offset > size - offset_size)
            continue;
        // ELF64 keeps the symbol index in the upper 32 bits of r_info, ELF32 in the bits above the
        // low 8.
        uint64_t symidx = d_.is64 ? r.r_info >> 32 : (r.r_info & 0xffffffffu) >> 8;
        // Index 0 means no symbol; the addend alone is the value, so there is nothing to check.
        if (symidx != 0) {
            unsigned type = symidx < reloc_syms_.size() ? reloc_syms_[symidx].st_info & 0xf : 0;
            if (symidx >= reloc_syms_.size()) {
                dumper::warning("Relocation at 0x%lx of section %s names symbol %lu, past the symbols\n",
                                (unsigned long)r.r_offset, s_.name.c_str(), (unsigned long)symidx);
                continue;
            }
            // Type 3 is STT_SECTION. The symbol's own value is not added, so the addend must
            // already be an offset within a section, as it is for section symbols.
            if (type != 3) {
                dumper::warning("Skipping unexpected symbol type %u\n", type);
                continue;
            }
        }
        uint64_t v = r.r_addend;
        uint8_t* p = s_.bytes.data() + r.r_offset;
        for (unsigned i = 0; i < offset_size; ++i) {
            // Places the bytes in the file's order, not the host's. For 0x12345678 in 4 bytes, big
            // endian shifts by 24, 16, 8, 0 and stores 12 34 56 78; little endian stores 78 56 34
            // 12.
            unsigned shift = d_.big_endian ? 8 * (offset_size - 1 - i) : 8 * i;
            p[i] = static_cast<uint8_t>(v >> shift);
        }
    }
}

// Prints one attribute and moves the cursor past its value. Entries carry no length, so the next
// attribute is found only if this one consumes exactly the bytes its form takes. Truncation is
// left to the caller, which tests the cursor's overrun flag after the whole entry.
void info_display::print_attr(cursor& c, uint64_t attr, uint64_t form, const unit_info& u)
{
    std::printf("     %-18s:", dwarf_attr_name(attr).c_str());
    uint64_t value = 0;
    bool block = false;
    uint64_t block_len = 0, block_start = 0;
    // DW_FORM_indirect names the real form; follow the chain without recursion.
    while (form == FORM_indirect && !c.overrun) {
        // Overwrites form, so the later tests on it see the real form and not FORM_indirect.
        form = c.uleb();
        std::printf(" %s", dwarf_form_name(form).c_str());
    }
    switch (form) {
    case FORM_addr:
        value = c.u(u.address_size);
        std::printf(" %#lx", (unsigned long)value);
        break;
    case FORM_ref_addr:
        // DWARF 2 gives this reference the size of an address, DWARF 3 the size of an offset. It
        // is relative to the section, so u.offset is not added.
        if (u.version == 2)
            value = c.u(u.address_size);
        else if (u.version == 3)
            value = c.u(u.offset_size);
        else
            dumper::error("Internal error: DWARF version is not 2 or 3.\n");
        std::printf(" <#%lx>", (unsigned long)value);
        break;
    // Constants and references are 32-bit quantities: a signed -1 is
    // 0xffffffff to the explanations, and a reference wraps.
    case FORM_data1: case FORM_flag: value = c.u(1); std::printf(" %ld", s32(value)); break;
    case FORM_data2: value = c.u(2); std::printf(" %ld", s32(value)); break;
    case FORM_data4: value = c.u(4); std::printf(" %ld", s32(value)); break;
    case FORM_sdata: value = u32(c.sleb()); std::printf(" %ld", s32(value)); break;
    case FORM_udata: value = u32(c.uleb()); std::printf(" %ld", s32(value)); break;
    // These references count from the start of the unit. Adding u.offset gives the section offset
    // that run prints for each entry: 0x2d in a unit at 0x100 shows as <12d>, which can be
    // searched for in the output.
    case FORM_ref1: value = c.u(1); std::printf(" <%lx>", u32(value + u.offset)); break;
    case FORM_ref2: value = c.u(2); std::printf(" <%lx>", u32(value + u.offset)); break;
    case FORM_ref4: value = c.u(4); std::printf(" <%lx>", u32(value + u.offset)); break;
    case FORM_ref_udata: value = u32(c.uleb()); std::printf(" <%lx>", u32(value + u.offset)); break;
    case FORM_data8:
    case FORM_ref8: {
        // Read and printed as two 4-byte words in file order, so a little-endian
        // 0x0000000100000002 appears as "2 1". Only the first word goes on to the explanation.
        uint64_t a = c.u(4), b = c.u(4);
        std::printf(" %lx", (unsigned long)a);
        std::printf(" %lx", (unsigned long)b);
        value = a;
        break;
    }
    case FORM_string: {
        std::string_view sv = c.str();
        // A string_view need not end in a zero byte, so the length is passed as the precision.
        std::printf(" %.*s", (int)sv.size(), sv.data());
        break;
    }
    case FORM_strp:
        value = c.u(u.offset_size);
        std::printf(" (indirect string, offset: 0x%lx): %s", (unsigned long)value, debug_str_text(value).c_str());
        break;
    case FORM_block1: case FORM_block2: case FORM_block4: case FORM_block: {
        // The four block forms differ only in how the length before the data is stored: 1, 2 or 4
        // bytes, or a ULEB128.
        block_len = form == FORM_block1 ? c.u(1) : form == FORM_block2 ? c.u(2) : form == FORM_block4 ? c.u(4) : c.uleb();
        std::printf(" %lu byte block: ", (unsigned long)block_len);
        block_start = c.pos;
        // The length comes from the file, so the dump is cut to the bytes left before the cursor's
        // end.
        uint64_t n = block_len <= c.left() ? block_len : c.left();
        for (uint64_t i = 0; i < n; ++i)
            std::printf("%lx ", (unsigned long)c.base[c.pos + i]);
        c.skip(block_len);
        block = true;
        value = block_len;
        break;
    }
    default:
        dumper::warning("Unrecognized form: %d\n", (int)form);
        break;
    }
    std::printf("\t");
    std::string buf;
    // For a block, value is the block's length; string forms leave it at 0.
    std::printf("%s", explanation_text(attr, value, buf));
    if (is_location_attr(attr)) {
        if (block) {
            std::printf("(");
            // The main cursor is already past the block, so a second one goes back to its first
            // byte. It can see up to c.end, and block_len tells the decoder where the expression
            // stops.
            cursor bc(d_, c.base, block_start, c.end);
            print_location_ops(bc, u.address_size, block_len);
            std::printf(")");
        } else if (form == FORM_data4 || form == FORM_data8) {
            // In DWARF 2 and 3 a location attribute in one of these forms holds an offset into the
            // location lists, not an expression.
            std::printf("(location list)");
        }
    }
    std::printf("\n");
}

// Returns 1 when the walk over the units finishes, even if some were skipped or cut short, and 0
// when it has to give up: relocations or abbreviations that cannot be fetched, or an entry number
// that the unit's set does not have.
int info_display::run()
{
    std::printf("The section %s contains:\n\n", s_.name.c_str());
    if (const section_header_info* strsec = find_section_by_name(d_, ".debug_str"))
        str_ = d_.fetch(strsec->sh_offset, strsec->sh_size, "debug_str section data");

    // The section's RELA table and its symbols, read once for the display.
    // A linked file's words are final: the relocations a link with -q keeps
    // describe them, and writing their addends in would undo the link.
    const section_header_info* rela = nullptr;
    // ET_REL in the ELF header.
    constexpr unsigned relocatable_type = 1;
    if (d_.eh.e_type == relocatable_type)
        for (const section_header_info& r : d_.sections)
            if (r.sh_type == 4 && r.sh_size != 0 && d_.section_at_number(r.sh_info) == &s_.sec) {
                rela = &r;
                break;
            }
    if (rela) {
        unsigned w = d_.is64 ? 8 : 4;
        bytes raw = d_.fetch(rela->sh_offset, rela->sh_size, "relocs");
        if (!raw)
            return 0;
        // An entry is three words, offset, info and addend: 24 bytes in ELF64, 12 in ELF32. A
        // partial entry at the end is ignored.
        for (uint64_t off = 0; off + 3 * w <= raw.size; off += 3 * w)
            relocs_.push_back({d_.read_value(raw.data + off, w), d_.read_value(raw.data + off + w, w),
                               d_.read_value(raw.data + off + 2 * w, w)});
        // apply_relocations needs this order for its search. Stability matters because it
        // overwrites: of two relocations at one offset, the later in the file still wins.
        std::stable_sort(relocs_.begin(), relocs_.end(),
                         [](const relocation_info& a, const relocation_info& b) { return a.r_offset < b.r_offset; });
        if (const section_header_info* symsec = d_.section_at_number(rela->sh_link))
            d_.load_elf_symbols(*symsec, reloc_syms_);
    }

    const uint64_t size = s_.bytes.size();
    abbrev_set set;
    bool abbrev_looked_up = false, abbrev_missing = false;
    bytes ab;
    uint64_t start = 0;
    while (start < size) {
        cursor c(d_, s_.bytes.data(), start, size);
        // offset_size starts at 4, the 32-bit format, and changes only if the length field holds
        // the 64-bit escape.
        unit_info u{start, 0, 4, 0};
        uint64_t length = c.u(4);
        unsigned field = 4;
        // 0xffffffff announces 64-bit DWARF: the real length follows in 8 bytes, so the length
        // field takes 12 bytes in total.
        if (length == 0xffffffffu) {
            length = c.u(8);
            u.offset_size = 8;
            field = 12;
        }
        u.version = c.u(2);
        // Too few bytes for a header ends the walk, but not as a failure.
        if (c.overrun)
            break;
        // length counts from after its own field. With size 200, start 50 and a 4-byte field,
        // length 60 ends the unit at 114, while 500 is cut to 200. Comparing against the space
        // left avoids overflow in the sum, and since the field is at least 4 bytes the walk always
        // advances.
        uint64_t unit_end = length <= size - start - field ? start + field + length : size;
        // Must run before the abbreviation offset is read, because that field is usually relocated
        // too. The cursor reads the same bytes that are patched here.
        if (!relocs_.empty())
            apply_relocations(c.pos, unit_end, u.offset_size);
        uint64_t abbrev_offset = c.u(u.offset_size);
        u.address_size = c.u(1);
        std::printf("  Compilation Unit @ %lx:\n", (unsigned long)start);
        std::printf("   Length:        %ld\n", (long)length);
        std::printf("   Version:       %d\n", u.version);
        std::printf("   Abbrev Offset: %ld\n", (long)abbrev_offset);
        std::printf("   Pointer Size:  %d\n", u.address_size);
        uint64_t next = unit_end;
        // The length is already known, so an unsupported unit is stepped over and later ones are
        // still shown.
        if (u.version != 2 && u.version != 3) {
            dumper::warning("Only version 2 and 3 DWARF debug information is currently supported.\n");
            start = next;
            continue;
        }
        if (u.address_size != 1 && u.address_size != 2 && u.address_size != 4 && u.address_size != 8) {
            dumper::warning("Pointer size %u of the unit at offset 0x%lx of section %s is not supported\n",
                            u.address_size, (unsigned long)start, s_.name.c_str());
            start = next;
            continue;
        }
        // Each unit names its own set through abbrev_offset, and the same number can mean
        // something else in another set.
        set.clear();
        // .debug_abbrev is looked up for the first unit that needs it, once.
        if (!abbrev_looked_up) {
            abbrev_looked_up = true;
            if (const section_header_info* abbrev = find_section_by_name(d_, ".debug_abbrev"))
                ab = d_.fetch(abbrev->sh_offset, abbrev->sh_size, "debug_abbrev section data");
            else
                abbrev_missing = true;
        }
        if (abbrev_missing) {
            dumper::warning("Unable to locate .debug_abbrev section!\n");
            return 0;
        }
        if (!ab)
            return 0;
        // An offset outside the section leaves the set empty, so the first entry that is not a
        // null one is reported as missing and ends the display.
        if (abbrev_offset < ab.size) {
            cursor ac(d_, ab.data, abbrev_offset, ab.size);
            read_abbrev_set(ac, set);
        }
        // Nesting depth as printed in the first brackets of an entry line; the unit's top entry is
        // at 0.
        int level = 0;
        // Bounded by the unit's end so a damaged entry cannot run on into the next unit. The base
        // is still the section start, which keeps dc.pos a section offset.
        cursor dc(d_, s_.bytes.data(), c.pos, unit_end);
        while (!dc.at_end()) {
            uint64_t die_offset = dc.pos;
            uint64_t number = dc.uleb();
            // A null entry is the single byte 0 that closes a list of children. A parent at level
            // 0 puts its children at 1, and the null after them brings the level back to 0.
            if (number == 0) {
                --level;
                continue;
            }
            const abbrev_entry* e = set.find(number);
            if (!e) {
                dumper::warning("Unable to locate entry %lu in the abbreviation table\n", (unsigned long)number);
                // Without the abbreviation the entry's size is unknown, so there is no way to find
                // the next one.
                return 0;
            }
            std::printf(" <%d><%lx>: Abbrev Number: %lu (%s)\n", level, (unsigned long)die_offset,
                        (unsigned long)number, dwarf_tag_name(e->tag).c_str());
            for (const abbrev_attr& a : e->attrs)
                print_attr(dc, a.attr, a.form, u);
            // Checked once per entry, after its attributes. Only this unit is abandoned, as the
            // start of the next comes from the header and not from this cursor.
            if (dc.overrun) {
                dumper::warning("The unit at offset 0x%lx of section %s ends inside an entry\n",
                                (unsigned long)start, s_.name.c_str());
                break;
            }
            // Raised after the entry's own line is printed, so it affects only what follows.
            if (e->children)
                ++level;
        }
        start = next;
    }
    std::printf("\n");
    return 1;
}

}  // namespace

int show_dwarf_info(dumper& d, debug_section& s)
{
    info_display display(d, s);
    return display.run();
}

// Lists the abbreviation sets one after another from the start of the section, without using the
// offsets in .debug_info, so sets that no unit refers to are shown as well.
int show_dwarf_abbrev(dumper& d, debug_section& s)
{
    std::printf("Contents of the %s section:\n\n", s.name.c_str());
    cursor c(d, s.bytes.data(), 0, s.bytes.size());
    abbrev_set set;
    for (;;) {
        set.clear();
        bool more = read_abbrev_set(c, set);
        // A set may be empty, for instance when zero bytes pad the section. Each such zero is read
        // as a set of its own and prints no heading.
        if (!set.entries.empty()) {
            std::printf("  Number TAG\n");
            for (const abbrev_entry& e : set.entries) {
                std::printf("   %ld      %s    [%s]\n", (long)e.number, dwarf_tag_name(e.tag).c_str(),
                            e.children ? "has children" : "no children");
                for (const abbrev_attr& a : e.attrs)
                    std::printf("    %-18s %s\n", dwarf_attr_name(a.attr).c_str(), dwarf_form_name(a.form).c_str());
            }
        }
        if (!more)
            break;
    }
    std::printf("\n");
    return 1;
}

}  // namespace imgscope
