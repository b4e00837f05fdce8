// The relocations display: REL and RELA sections, or with -D the tables the
// dynamic section names.
#include "marlkit/imgscope/internal.h"
#include "marlkit/imgscope/reloc_names.h"

#include <algorithm>

namespace imgscope {

namespace {

// Prints ELF relocation tables, found either through the section headers or, with the dynamic
// switch, through the addresses and sizes in the dynamic tags. show_relocations picks the tables,
// gathers the symbols and strings that go with them, and hands each one to
// print_relocation_entries, which decodes and prints the entries. A table's kind decides whether
// an entry has two words or three; if the caller cannot tell, the machine number settles it. The
// dynamic path reads dynamic_tag_values, dynsyms and dynstr, so these must be filled beforehand.
enum { KIND_UNDECIDED, KIND_REL, KIND_RELA };

// Machines whose relocations carry an explicit addend word. Together with rel_machines this list
// matters just for a table of undecided kind; section types and the REL and RELA dynamic tags
// settle the kind themselves.
constexpr uint32_t rela_machines[] = {
    2, 4, 7, 18, 20, 21, 22, 39, 42, 43, 46, 47, 48, 50, 62, 75, 76, 80, 83, 84, 86, 87, 88, 89, 90,
    94, 101, 105, 113, 0x1057, 0x1059, 0x3330, 0x5441, 0x7676, 0x8217, 0x9026, 0x9080, 0xa390,
    0xabc7, 0xad45, 0xbeef, 0xdead, 0xfeba,
};
constexpr uint32_t rel_machines[] = {3, 6, 8, 10, 19, 40, 85, 92, 0x5aa5, 0x7650, 0x8472, 0x9041};

bool machine_uses_rela(uint32_t machine)
{
    if (std::find(std::begin(rela_machines), std::end(rela_machines), machine) != std::end(rela_machines))
        return true;
    // A machine in neither list gets the warning and is then treated as REL, so its entries are
    // read as two words without an addend.
    if (std::find(std::begin(rel_machines), std::end(rel_machines), machine) == std::end(rel_machines))
        dumper::warning("Don't know about relocations on this machine architecture\n");
    return false;
}

}  // namespace

// `offset` is a file offset, not an address. `syms` may be null and `strtab` empty: the entries
// are still printed, with a note in place of the symbol or its name. False means that the table
// itself could not be fetched.
bool dumper::print_relocation_entries(uint64_t offset, uint64_t size, const std::vector<symbol_info>* syms,
                                      bytes strtab, int kind)
{
    if (kind == KIND_UNDECIDED)
        kind = machine_uses_rela(eh.e_machine) ? KIND_RELA : KIND_REL;
    const bool rela = kind == KIND_RELA;
    bytes raw = fetch(offset, size, "relocs");
    if (!raw)
        return false;
    const unsigned w = is64 ? 8 : 4;
    // Offset and info, plus an addend for RELA, each one word wide: 24 bytes for 64-bit RELA, 16
    // for 64-bit REL, 12 and 8 for 32-bit files.
    const unsigned esz = w * (rela ? 3 : 2);

    if (!is64)
        std::printf(osw.wide ? (rela ? " Offset     Info    Type                Sym. Value  Symbol's Name + Addend\n"
                                     : " Offset     Info    Type                Sym. Value  Symbol's Name\n")
                             : (rela ? " Offset     Info    Type            Sym.Value  Sym. Name + Addend\n"
                                     : " Offset     Info    Type            Sym.Value  Sym. Name\n"));
    else
        std::printf(osw.wide ? (rela ? "    Offset             Info             Type               Symbol's Value  Symbol's Name + Addend\n"
                                     : "    Offset             Info             Type               Symbol's Value  Symbol's Name\n")
                             : (rela ? "  Offset          Info           Type           Sym. Value    Sym. Name + Addend\n"
                                     : "  Offset          Info           Type           Sym. Value    Sym. Name\n"));

    const unsigned machine = eh.e_machine;
    reloc_name_fn name_fn = reloc_name_function(machine);
    const int type_width = osw.wide ? 22 : 17;
    // Prints a type in a column and hands back its name, or null, so that the SPARC case at the
    // end of the line can test it.
    auto print_type = [&](uint64_t type, int width) {
        const char* n = name_fn ? name_fn(static_cast<uint32_t>(type)) : nullptr;
        if (type > 0xffffffffu)
            n = nullptr;
        // Width and precision are equal, so a long name is cut and a short one padded, which keeps
        // the later columns aligned.
        if (n)
            std::printf("%-*.*s", width, width, n);
        else
            std::printf("unrecognized: %-7lx", (unsigned long)type);
        return n;
    };

    // The division drops a trailing partial entry: 50 bytes of 24-byte entries give 2, and no read
    // goes past the table.
    uint64_t count = raw.size / esz;
    for (uint64_t i = 0; i < count; ++i) {
        const uint8_t* p = raw.data + i * esz;
        relocation_info r{read_value(p, w), read_value(p + w, w), rela ? read_value(p + 2 * w, w) : 0};
        uint64_t info = r.r_info, type, symidx, type2 = 0, type3 = 0;
        const bool mips64 = is64 && machine == 8;
        if (!is64) {
            // A 32-bit info word keeps the type in its low byte and the symbol index above it:
            // 0x503 is type 3, symbol 5.
            type = info & 0xff;
            symidx = (info & 0xffffffffu) >> 8;
        } else if (mips64) {
            // Little-endian MIPS64 stores a 32-bit symbol index followed by single type bytes, so
            // a plain 64-bit read leaves the index in the low half and the first type in the top
            // byte. This rebuilds the usual layout: 0x1200000000000005 becomes 0x0000000500000012,
            // type 0x12 and symbol 5. The Info column then shows the rebuilt value.
            if (!big_endian) {
                uint64_t hi = info >> 32;
                uint64_t swapped = ((hi >> 24) & 0xff) | ((hi >> 8) & 0xff00) | ((hi << 8) & 0xff0000) |
                                   ((hi << 24) & 0xff000000u);
                info = (info << 32) | swapped;
            }
            // One MIPS64 entry packs three types. The first goes on the main line, the other two
            // on lines of their own below it.
            type = info & 0xff;
            type2 = (info >> 8) & 0xff;
            type3 = (info >> 16) & 0xff;
            symidx = info >> 32;
        } else if (machine == 43) {
            // 64-bit SPARC uses just the low byte as the type and leaves 24 bits above it for
            // extra data. A low half of 0x421 is type 0x21 with data 4; masking 32 bits here would
            // make the name lookup miss.
            type = info & 0xff;
            symidx = info >> 32;
        } else {
            type = info & 0xffffffffu;
            symidx = info >> 32;
        }
        // The narrow 64-bit form pads the upper half to four digits instead of eight, so offset
        // 0x400000 appears as 000000400000.
        if (!is64)
            std::printf("%8.8lx  %8.8lx ", (unsigned long)(r.r_offset & 0xffffffffu), (unsigned long)(info & 0xffffffffu));
        else if (osw.wide)
            std::printf("%8.8lx%8.8lx  %8.8lx%8.8lx ", (unsigned long)(r.r_offset >> 32),
                        (unsigned long)(r.r_offset & 0xffffffffu), (unsigned long)(info >> 32),
                        (unsigned long)(info & 0xffffffffu));
        else
            std::printf("%4.4lx%8.8lx  %4.4lx%8.8lx ", (unsigned long)(r.r_offset >> 32),
                        (unsigned long)(r.r_offset & 0xffffffffu), (unsigned long)(info >> 32),
                        (unsigned long)(info & 0xffffffffu));
        const char* tname = print_type(type, type_width);

        if (symidx != 0) {
            // The index comes from the file, so it is checked before it is used to subscript the
            // table. Without a symbol table, each nonzero index is reported this way.
            if (!syms || symidx >= syms->size()) {
                std::printf(" bad symbol index: %08lx", (unsigned long)symidx);
            } else {
                const symbol_info& s = (*syms)[symidx];
                std::printf(" ");
                print_value(s.st_value, VALUE_LONG_HEX);
                std::printf(is64 ? " " : "   ");
                if (s.st_name != 0) {
                    if (strtab)
                        print_name_field(22, string_at(strtab, s.st_name));
                    else
                        std::printf("<string table index %3ld>", (long)s.st_name);
                } else if ((s.st_info & 0xf) == 3) {
                    // A section symbol usually has no name of its own, so the name of the section
                    // it stands for is shown.
                    uint32_t shndx = s.st_shndx;
                    // 0xff00 to 0xffff are reserved values, not section numbers. Indexes above
                    // that range are looked up like ordinary ones.
                    if (shndx < 0xff00 || shndx > 0xffff) {
                        const section_header_info* sec = section_at_number(shndx);
                        print_name_field(22, sec ? section_display_name(sec) : std::string_view("<corrupt>"));
                    } else if (shndx == 0xfff1)
                        print_name_field(22, "ABS");
                    else if (shndx == 0xfff2)
                        print_name_field(22, "COMMON");
                    else if (shndx == 0xff00 && machine == 50 && eh.e_ident[7] == 1)
                        print_name_field(22, "ANSI_COM");
                    else
                        std::printf("<section 0x%x>", shndx);
                } else {
                    print_name_field(22, "<null>");
                }
                if (rela)
                    std::printf(" + %lx", (unsigned long)(r.r_addend & 0xffffffffu));
            }
        } else if (rela) {
            // With no symbol, the padding skips the value column so that the addend lands under
            // the names.
            int pad = !is64 ? (osw.wide ? 34 : 28) : (osw.wide ? 26 : 20);
            std::printf("%*c", pad, ' ');
            print_value(r.r_addend, VALUE_LONG_HEX);
        }
        if (machine == 43 && tname && std::string_view(tname) == "R_SPARC_OLO10")
            std::printf(" + %lx", (unsigned long)((info & 0xffffffffu) >> 8));
        std::printf("\n");
        if (mips64) {
            std::printf("                    Type2: ");
            print_type(type2, 17);
            std::printf("\n                    Type3: ");
            print_type(type3, 17);
            std::printf("\n");
        }
    }
    return true;
}

// A table that cannot be read does not stop the others, and the result is true in either case.
bool dumper::show_relocations()
{
    if (!osw.relocs)
        return true;
    if (osw.use_dynamic) {
        struct table {
            const char* name;
            int addr_tag, size_tag, kind;
        };
        // Tag 20 states the kind of the PLT relocations by holding the tag number of the matching
        // table, 7 for RELA or 17 for REL. Other values leave the choice to the machine lists.
        int plt_kind = dynamic_tag_values[20] == 7    ? KIND_RELA
                       : dynamic_tag_values[20] == 17 ? KIND_REL
                                                      : KIND_UNDECIDED;
        const table tables[] = {{"REL", 17, 18, KIND_REL}, {"RELA", 7, 8, KIND_RELA}, {"PLT", 23, 2, plt_kind}};
        bool any = false;
        for (const table& t : tables) {
            uint64_t size = dynamic_tag_values[t.size_tag], addr = dynamic_tag_values[t.addr_tag];
            // A zero size stands for a table the file does not have.
            if (size == 0)
                continue;
            any = true;
            std::printf("\n'%s' relocation section at offset 0x%lx contains %ld bytes:\n", t.name,
                        (unsigned long)addr, (long)size);
            // The tags hold virtual addresses, so the address is turned into a file offset before
            // the entries are read.
            print_relocation_entries(vma_to_file_offset(addr, size), size, have_dynsyms ? &dynsyms : nullptr,
                                     dynstr, t.kind);
        }
        if (!any)
            std::printf("\nThere are no dynamic relocations in this file.\n");
        return true;
    }
    bool any = false;
    for (const section_header_info& s : sections) {
        // Type 4 is RELA and type 9 is REL. Empty sections are skipped before `any` is set, so a
        // file with nothing but empty ones still gets the closing message.
        if ((s.sh_type != 4 && s.sh_type != 9) || s.sh_size == 0)
            continue;
        any = true;
        std::printf("\nRelocation section ");
        if (shstrtab) {
            std::string_view n = section_display_name(&s);
            std::printf("'%.*s'", (int)n.size(), n.data());
        } else {
            std::printf("%d", (int)s.sh_name);
        }
        unsigned standard = (is64 ? 8 : 4) * (s.sh_type == 4 ? 3 : 2);
        std::printf(" at offset 0x%lx contains %lu entries:\n", (unsigned long)s.sh_offset,
                    (unsigned long)entsize_count(s, standard));
        std::vector<symbol_info> syms;
        bytes strings;
        bool have_syms = false;
        if (s.sh_link != 0) {
            // A link that names no section counts as no symbol table.
            if (const section_header_info* symsec = section_at_number(s.sh_link)) {
                // The heading is already out at this point; a failed symbol load leaves it without
                // entries and moves on to the next section.
                if (!load_elf_symbols(*symsec, syms))
                    continue;
                have_syms = true;
                if (const section_header_info* strsec = section_at_number(symsec->sh_link))
                    strings = fetch(strsec->sh_offset, strsec->sh_size, "string table");
            }
        }
        print_relocation_entries(s.sh_offset, s.sh_size, have_syms ? &syms : nullptr, strings,
                                 s.sh_type == 4 ? KIND_RELA : KIND_REL);
    }
    if (!any)
        std::printf("\nThere are no relocations in this file.\n");
    return true;
}

}  // namespace imgscope
