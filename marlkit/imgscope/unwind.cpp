// The IA-64 unwind display: unwind tables with their relocations applied,
// each entry's function, information block header and descriptors.
#include "marlkit/imgscope/dwarf.h"
#include "marlkit/imgscope/reloc_names.h"

#include <algorithm>
#include <map>

namespace imgscope {

namespace {

// The section stays 0 until a relocation sets it, and function_index::nearest takes 0 to mean a
// search of every indexed symbol. The offset starts as the table word plus the segment base, and
// relocation addends are then added to it.
struct unwind_address {
    uint16_t section = 0;
    uint64_t offset = 0;
};

// The members follow the order of the three words in a table entry, which takes 24 bytes in a
// 64-bit file and 12 in a 32-bit one.
struct unwind_entry {
    unwind_address start, end, info;
};

// FUNC symbols with names, by value, to find the nearest one below an
// address: all of them, and those of each section.
class function_index {
public:
    // Appends to both lists without clearing them, so it is meant to run once, before nearest. The
    // stored number is an index into syms, so the caller must look names up in that same vector,
    // unchanged.
    void build(const std::vector<symbol_info>& syms)
    {
        for (uint32_t i = 0; i < syms.size(); ++i) {
            const symbol_info& s = syms[i];
            // The low four bits of st_info are the symbol type, and 2 is STT_FUNC. A zero st_name
            // leaves no name to print.
            if ((s.st_info & 0xf) != 2 || s.st_name == 0)
                continue;
            all_.push_back({s.st_value, i});
            by_section_[s.st_shndx].push_back({s.st_value, i});
        }
        // Pairs sort by value and then by table index. The binary search in nearest depends on the
        // first, its choice among equal values on the second.
        std::sort(all_.begin(), all_.end());
        for (auto& [sec, v] : by_section_)
            std::sort(v.begin(), v.end());
    }

    // The symbol whose value is closest below (or at) `offset`, less than
    // 1 MiB away; among equal values the first in the table.
    const std::pair<uint64_t, uint32_t>* nearest(uint16_t section, uint64_t offset) const
    {
        const std::vector<std::pair<uint64_t, uint32_t>>* v = &all_;
        if (section != 0) {
            auto it = by_section_.find(section);
            if (it == by_section_.end())
                return nullptr;
            v = &it->second;
        }
        // UINT32_MAX puts the key after the pairs whose value equals offset, so the search lands
        // on the first larger value and one step back gives a value at or below it. With values
        // 0x100 and 0x200, offset 0x200 finds 0x200 and offset 0x1ff finds 0x100.
        auto it = std::upper_bound(v->begin(), v->end(), std::make_pair(offset, UINT32_MAX));
        if (it == v->begin())
            return nullptr;
        --it;
        uint64_t value = it->first;
        while (it != v->begin() && (it - 1)->first == value)
            --it;
        // The value is at or below offset here, so the subtraction cannot wrap. A distance of
        // 0xfffff is accepted and 0x100000 is refused.
        if (offset - value >= 0x100000)
            return nullptr;
        return &*it;
    }

private:
    std::vector<std::pair<uint64_t, uint32_t>> all_;
    std::map<uint32_t, std::vector<std::pair<uint64_t, uint32_t>>> by_section_;
};

// Bits 5 and 6 choose the kind of register and the low bits its number: 0x24 is f4, 0x41 is b1,
// and 0x63 is entry 3 of the special names, rp.
std::string abreg_name(unsigned reg)
{
    static constexpr const char* special[] = {
        "pr", "psp", "@priunat", "rp", "ar.bsp", "ar.bspstore", "ar.rnat", "ar.unat",
        "ar.fpsr", "ar.pfs", "ar.lc", "Unknown11", "Unknown12", "Unknown13", "Unknown14", "Unknown15",
    };
    switch ((reg >> 5) & 3) {
    case 0: return format("r%u", reg & 0x1f);
    case 1: return format("f%u", reg & 0x1f);
    case 2: return format("b%u", reg & 0x1f);
    }
    // The mask keeps the index inside the 16 names. Bit 4 is ignored, so 0x73 gives rp just as
    // 0x63 does.
    return special[reg & 0xf];
}

// The kind of register is a two-bit number, with x as its high bit and the top bit of ytreg as its
// low bit. With x = 0, 0x85 is f5; with x = 1, 0x03 is b3. The fourth combination has no name and
// gives an empty string.
std::string treg_name(unsigned x, unsigned ytreg)
{
    switch (x * 2 + ((ytreg >> 7) & 1)) {
    case 0: return format("r%u", ytreg & 0x1f);
    case 1: return format("f%u", ytreg & 0x1f);
    case 2: return format("b%u", ytreg & 0x1f);
    }
    return "";
}

// Bit i stands for the register numbered first + i, and bits at or above the given count are
// ignored. Mask 5 passed through br_mask gives "b1,b3".
std::string mask_list(uint64_t mask, int bits, const char* prefix, int first)
{
    std::string out;
    for (int i = 0; i < bits; ++i)
        if (mask >> i & 1) {
            if (!out.empty())
                out += ",";
            out += format("%s%d", prefix, first + i);
        }
    return out;
}

std::string br_mask(uint64_t m) { return mask_list(m, 5, "b", 1); }
std::string gr_mask(uint64_t m) { return mask_list(m, 4, "r", 4); }

// The mask covers two separate runs: bits 0 to 3 are f2 to f5, and bits 4 to 19 are f16 to f31.
// Mask 0x11 gives "f2,f16".
std::string fr_mask(uint64_t m)
{
    std::string out = mask_list(m & 0xf, 4, "f", 2);
    std::string high = mask_list(m >> 4, 16, "f", 16);
    if (!out.empty() && !high.empty())
        out += ",";
    return out + high;
}

// Prints one descriptor per decode_one call, reading from a cursor that the caller also uses to
// see when the block is finished. The region state carries over between calls, so descriptors must
// be decoded in order and a new block needs a new decoder.
class unwind_decoder {
public:
    unwind_decoder(cursor& c) : c_(c) {}

    void decode_one();

private:
    uint64_t num() { return c_.uleb(); }
    unsigned byte() { return static_cast<unsigned>(c_.u(1)); }
    // Only reports the code. Decoding resumes at the byte after those the branch has already read.
    void unknown(unsigned code) { std::printf("Unknown code 0x%02x\n", code); }
    void x_descriptor(unsigned which);

    // Held by reference, so the cursor must outlive the decoder and moves on for the caller too.
    cursor& c_;
    // Length given by the latest region header; the P4 branch uses it to know how many slots to
    // print.
    uint64_t rlen_ = 0;
    // Decides how bytes from 0x80 up are read. It starts false, so descriptors ahead of any region
    // header are taken as prologue ones.
    bool body_ = false;
};

// Shared by prologue and body regions. Both pass the low three bits of the leading byte, which are
// 1 to 4 for the codes they let through.
void unwind_decoder::x_descriptor(unsigned which)
{
    switch (which) {
    case 1: {
        unsigned g = byte();
        // Declarators in one declaration are evaluated left to right, so t is read from the stream
        // before off. Moving these reads into the printf arguments would lose that order.
        uint64_t t = num(), off = num();
        // The top bit of g picks the base, sp when set and psp when clear, and the low seven bits
        // name the register. Stored offsets count 4-byte words, so 4 prints as 0x10.
        if (g & 0x80)
            std::printf("\t%s:spill_sprel(reg=%s,t=%lu,spoff=0x%lx)\n", "X1", abreg_name(g & 0x7f).c_str(), u32(t),
                        u32(off * 4));
        else
            std::printf("\t%s:spill_psprel(reg=%s,t=%lu,pspoff=0x10-0x%lx)\n", "X1", abreg_name(g & 0x7f).c_str(),
                        u32(t), u32(off * 4));
        break;
    }
    case 2: {
        unsigned g = byte(), y = byte();
        uint64_t t = num();
        // A clear top bit together with a zero y would otherwise name r0 as the target; that
        // pairing is the encoding of a restore.
        if ((g & 0x80) || y)
            std::printf("\t%s:spill_reg(t=%lu,reg=%s,treg=%s)\n", "X2", u32(t), abreg_name(g & 0x7f).c_str(),
                        treg_name(g >> 7, y).c_str());
        else
            std::printf("\t%s:restore(t=%lu,reg=%s)\n", "X2", u32(t), abreg_name(g & 0x7f).c_str());
        break;
    }
    case 3: {
        // The predicated form puts a byte in front: g holds the predicate number in its low six
        // bits and the sp or psp choice in its top bit, while the register moves to h.
        unsigned g = byte(), h = byte();
        uint64_t t = num(), off = num();
        if (g & 0x80)
            std::printf("\t%s:spill_sprel_p(qp=p%u,t=%lu,reg=%s,spoff=0x%lx)\n", "X3", g & 0x3f, u32(t),
                        abreg_name(h & 0x7f).c_str(), u32(off * 4));
        else
            std::printf("\t%s:spill_psprel_p(qp=p%u,t=%lu,reg=%s,pspoff=0x10-0x%lx)\n", "X3", g & 0x3f, u32(t),
                        abreg_name(h & 0x7f).c_str(), u32(off * 4));
        break;
    }
    case 4: {
        unsigned g = byte(), h = byte(), y = byte();
        uint64_t t = num();
        // Same test as for X2, but the marker bit sits in h, because g carries the predicate.
        if ((h & 0x80) || y)
            std::printf("\t%s:spill_reg_p(qp=p%u,t=%lu,reg=%s,treg=%s)\n", "X4", g & 0x3f, u32(t),
                        abreg_name(h & 0x7f).c_str(), treg_name(h >> 7, y).c_str());
        else
            std::printf("\t%s:restore_p(qp=p%u,t=%lu,reg=%s)\n", "X4", g & 0x3f, u32(t), abreg_name(h & 0x7f).c_str());
        break;
    }
    }
}

// Reads a leading byte, then whatever operands its branch needs. Every branch must consume exactly
// its own operands, or the following descriptors are read from the wrong place.
void unwind_decoder::decode_one()
{
    unsigned b = byte();
    // The top three bits select the format, and a body region adds 8 to reach its own set of
    // cases. Byte 0x80 is thus case 4, br_mem, in a prologue and case 12, label_state, in a body.
    // Region headers, below 0x80, decode alike in both.
    switch ((body_ ? 8 : 0) + b / 32) {
    case 0: case 1: case 8: case 9:
        // The length sits in the low five bits, so this short form reaches 31. Byte 0x2a starts a
        // body region of length 10.
        rlen_ = b & 0x1f;
        body_ = (b & 0x20) != 0;
        std::printf("    %s:%s(rlen=%lu)\n", "R1", body_ ? "body" : "prologue", u32(rlen_));
        return;
    case 2: case 10: {
        unsigned g = byte();
        uint64_t rlen = num();
        // The four mask bits straddle two bytes: three from b and the top bit of g. With b = 0x44
        // and g = 0xa3 the mask is 9, which prints rp,pr with grsave r35.
        unsigned mask = (b & 7) * 2 + (g >> 7);
        std::string list;
        static constexpr std::pair<unsigned, const char*> bits[] = {{8, "rp"}, {4, "ar.pfs"}, {2, "psp"}, {1, "pr"}};
        for (const auto& [bit, name] : bits)
            if (mask & bit) {
                if (!list.empty())
                    list += ",";
                list += name;
            }
        std::printf("    %s:prologue_gr(mask=[%s],grsave=r%u,rlen=%lu)\n", "R2", list.c_str(), g & 0x7f, u32(rlen));
        rlen_ = rlen;
        body_ = false;
        return;
    }
    case 3: case 11: {
        uint64_t rlen = num();
        // Only the value 1 in the low two bits means a body; the other values count as a prologue.
        // The length is a separate LEB128 number, so it can exceed the 31 of R1.
        body_ = (b & 3) == 1;
        std::printf("    %s:%s(rlen=%lu)\n", "R3", body_ ? "body" : "prologue", u32(rlen));
        rlen_ = rlen;
        return;
    }
    case 4:
        std::printf("\t%s:br_mem(brmask=[%s])\n", "P1", br_mask(b & 0x1f).c_str());
        return;
    case 5:
        if (b <= 0xaf) {
            unsigned g = byte();
            // The five-bit branch mask takes four bits from b and its lowest from the top of g:
            // 0xa2 followed by 0x85 gives mask 5, b1,b3, and r5.
            std::printf("\t%s:br_gr(brmask=[%s],gr=r%u)\n", "P2", br_mask((b & 0xf) * 2 + (g >> 7)).c_str(), g & 0x7f);
        } else if (b <= 0xb7) {
            unsigned g = byte();
            // The selector again takes its low bit from the top of g. Bytes 0xb1 and 0x20 give r =
            // 2 and reg = 32, printed as pfs_gr(reg=r32).
            unsigned r = (b & 7) * 2 + (g >> 7), reg = g & 0x7f;
            static constexpr const char* words[] = {"psp", "rp", "pfs", "pr", "unat", "lc", nullptr, "rnat",
                                                    "bsp", "bspstore", "fpsr"};
            // Must come before the r <= 10 test: entry 6 of the words is null and must not reach
            // printf.
            if (r == 6)
                std::printf("\t%s:rp_br(reg=b%u)\n", "P3", reg);
            else if (r == 11)
                std::printf("\t%s:priunat_gr(reg=r%u)\n", "P3", reg);
            else if (r <= 10)
                std::printf("\t%s:%s_gr(reg=r%u)\n", "P3", words[r], reg);
            else
                unknown(r);
        } else if (b == 0xb8) {
            std::printf("\t%s:spill_mask(imask=[", "P4");
            static constexpr char slot_chars[] = {'-', 'f', 'r', 'b'};
            unsigned current = 0;
            // The count comes from the region header and may be far larger than the data, so the
            // loop also ends when the cursor runs out.
            for (uint64_t i = 0; i < rlen_ && !c_.overrun; ++i) {
                if (i % 4 == 0) {
                    if (c_.at_end())
                        break;
                    current = byte();
                }
                // IA-64 instructions come in bundles of three slots, hence a comma after every
                // third. The kinds are packed four to a byte, highest pair first, so 0x1b prints
                // as "-fr,b".
                if (i > 0 && i % 3 == 0)
                    std::printf(",");
                std::printf("%c", slot_chars[(current >> (6 - 2 * (i % 4))) & 3]);
            }
            std::printf("])\n");
        } else if (b == 0xb9) {
            // The high half of g is the general register mask; its low half with h and i forms the
            // 20-bit floating-point mask. Bytes 0x31, 0x00, 0x01 give r4,r5 and f2,f28.
            unsigned g = byte(), h = byte(), i = byte();
            std::printf("\t%s:frgr_mem(grmask=[%s],frmask=[%s])\n", "P5", gr_mask(g >> 4).c_str(),
                        fr_mask(((g & 0xf) << 16) + (h << 8) + i).c_str());
        } else {
            unknown(b);
        }
        return;
    case 6:
        // Just four mask bits fit in this form, so the floating-point variant can name f2 to f5
        // and no higher register.
        if (b & 0x10)
            std::printf("\t%s:gr_mem(grmask=[%s])\n", "P6", gr_mask(b & 0xf).c_str());
        else
            std::printf("\t%s:fr_mem(frmask=[%s])\n", "P6", fr_mask(b & 0xf).c_str());
        return;
    case 7:
        if (b <= 0xef) {
            // Every code in this range has at least one operand, so it is read before the code is
            // examined. Code 0 alone reads a second, a frame size in units of 16 bytes.
            uint64_t t = num();
            static constexpr const char* names[] = {"rp", "pfs", "pr", "lc", "unat", "fpsr"};
            unsigned code = b & 0xf;
            if (code == 0) {
                uint64_t size = num();
                std::printf("\t%s:mem_stack_f(t=%lu,size=%lu)\n", "P7", u32(t), u32(size * 16));
            } else if (code == 1) {
                std::printf("\t%s:mem_stack_v(t=%lu)\n", "P7", u32(t));
            } else if (code == 2) {
                std::printf("\t%s:spill_base(pspoff=0x10-0x%lx)\n", "P7", u32(t * 4));
            } else if (code == 3) {
                std::printf("\t%s:%s_sprel(spoff=0x%lx)\n", "P7", "psp", u32(t * 4));
            } else if (code % 2 == 0) {
                std::printf("\t%s:%s_when(t=%lu)\n", "P7", names[(code - 4) / 2], u32(t));
            } else {
                std::printf("\t%s:%s_psprel(pspoff=0x10-0x%lx)\n", "P7", names[(code - 4) / 2], u32(t * 4));
            }
        } else if (b == 0xf0) {
            unsigned r = byte();
            // Read before r is checked, so an unknown r still has its operand consumed.
            uint64_t t = num();
            static constexpr const char* sp_names[] = {"rp", "pfs", "pr", "lc", "unat", "fpsr"};
            static constexpr const char* bs_names[] = {"bsp", "bspstore", "rnat"};
            if (r >= 1 && r <= 6) {
                std::printf("\t%s:%s_sprel(spoff=0x%lx)\n", "P8", sp_names[r - 1], u32(t * 4));
            } else if (r >= 7 && r <= 15) {
                // Codes 7 to 15 form three groups of three: the quotient picks the register and
                // the remainder the form. Code 11 gives 1 and 1, printed as bspstore_psprel.
                const char* n = bs_names[(r - 7) / 3];
                switch ((r - 7) % 3) {
                case 0: std::printf("\t%s:%s_when(t=%lu)\n", "P8", n, u32(t)); break;
                case 1: std::printf("\t%s:%s_psprel(pspoff=0x10-0x%lx)\n", "P8", n, u32(t * 4)); break;
                case 2: std::printf("\t%s:%s_sprel(spoff=0x%lx)\n", "P8", n, u32(t * 4)); break;
                }
            } else if (r == 16) {
                std::printf("\t%s:priunat_when_gr(t=%lu)\n", "P8", u32(t));
            } else if (r == 17) {
                std::printf("\t%s:priunat_psprel(pspoff=0x10-0x%lx)\n", "P8", u32(t * 4));
            } else if (r == 18) {
                std::printf("\t%s:priunat_sprel(spoff=0x%lx)\n", "P8", u32(t * 4));
            } else if (r == 19) {
                std::printf("\t%s:priunat_when_mem(t=%lu)\n", "P8", u32(t));
            } else {
                unknown(r);
            }
        } else if (b == 0xf1) {
            unsigned g = byte(), h = byte();
            std::printf("\t%s:gr_gr(grmask=[%s],r%u)\n", "P9", gr_mask(g & 0xf).c_str(), h & 0x7f);
        } else if (b == 0xff) {
            unsigned abi = byte(), context = byte();
            static constexpr const char* abis[] = {"@svr4", "@hpux", "@nt"};
            std::string a = abi < 3 ? abis[abi] : format("0x%x", abi);
            std::printf("\t%s:unwabi(abi=%s,context=0x%02x)\n", "P10", a.c_str(), context);
        } else if (b >= 0xf9 && b <= 0xfc) {
            x_descriptor(b & 7);
        } else {
            unknown(b);
        }
        return;
    case 12: case 13: {
        // The label has five bits here, up to 31; the B4 form below carries larger ones as a
        // LEB128 number.
        const char* what = (b & 0x20) ? "copy_state" : "label_state";
        std::printf("\t%s:%s(label=%lu)\n", "B1", what, (unsigned long)(b & 0x1f));
        return;
    }
    case 14: {
        uint64_t t = num();
        std::printf("\t%s:epilogue(t=%lu,ecount=%lu)\n", "B2", u32(t), (unsigned long)(b & 0x1f));
        return;
    }
    case 15:
        if (b <= 0xef) {
            uint64_t t = num(), ecount = num();
            std::printf("\t%s:epilogue(t=%lu,ecount=%lu)\n", "B3", u32(t), u32(ecount));
        } else if (b == 0xf0 || b == 0xf8) {
            uint64_t label = num();
            std::printf("\t%s:%s(label=%lu)\n", "B4", b == 0xf8 ? "copy_state" : "label_state", u32(label));
        } else if ((b >= 0xf1 && b <= 0xf4) || (b >= 0xf9 && b <= 0xfc)) {
            x_descriptor(b & 7);
        } else {
            unknown(b);
        }
        return;
    }
}

}  // namespace

// Loads the symbols, then handles each unwind section in turn: finds its information section,
// reads the table, applies relocations and prints every entry with its decoded descriptors.
// Relocations must come before printing, since they supply the addresses and the section used in
// the function lookup.
void dumper::show_unwind_info()
{
    if (!osw.unwind)
        return;
    bool any = false;
    // Type 0x70000001 lies in the processor-specific range, so it means an unwind table only when
    // the machine is 50, EM_IA_64.
    if (eh.e_machine == 50)
        for (const section_header_info& s : sections)
            any = any || s.sh_type == 0x70000001;
    if (!any) {
        std::printf("\nThere are no unwind sections in this file.\n");
        return;
    }
    const unsigned asz = is64 ? 8 : 4;
    std::vector<symbol_info> syms;
    bytes strings;
    for (const section_header_info& s : sections) {
        if (s.sh_type != 2)
            continue;
        std::vector<symbol_info> these;
        if (!load_elf_symbols(s, these))
            continue;
        // The last symbol table that loads wins, and its strings are replaced along with it so
        // that st_name offsets match. Loading into a separate vector keeps an earlier table if a
        // later one fails.
        syms = std::move(these);
        const section_header_info* strsec = section_at_number(s.sh_link);
        strings = strsec ? fetch(strsec->sh_offset, strsec->sh_size, "string table") : bytes{};
    }
    function_index functions;
    functions.build(syms);

    for (size_t ui = 0; ui < sections.size(); ++ui) {
        const section_header_info& sec = sections[ui];
        if (sec.sh_type != 0x70000001)
            continue;
        std::string name(section_display_name(&sec));
        std::string shown = shstrtab ? "'" + name + "'" : format("%d", (int)sec.sh_name);
        // The information section is found by name: ".IA_64.unwind.text" pairs with
        // ".IA_64.unwind_info.text", and a linkonce name swaps "ia64unw." for "ia64unwi." and
        // keeps its ending.
        std::string want_prefix, suffix;
        constexpr std::string_view linkonce = ".gnu.linkonce.ia64unw.";
        if (std::string_view(name).substr(0, linkonce.size()) == linkonce) {
            want_prefix = ".gnu.linkonce.ia64unwi.";
            suffix = name.substr(linkonce.size());
        } else {
            want_prefix = ".IA_64.unwind_info";
            suffix = name.compare(0, 13, ".IA_64.unwind") == 0 ? name.substr(13) : "";
        }
        const section_header_info* info_sec = nullptr;
        for (const section_header_info& s : sections) {
            std::string_view n = section_display_name(&s);
            // The size test comes first because substr throws when its start is past the end of
            // the name.
            if (n.size() >= want_prefix.size() && n.substr(0, want_prefix.size()) == want_prefix &&
                n.substr(want_prefix.size()) == suffix) {
                info_sec = &s;
                break;
            }
        }
        if (!info_sec) {
            std::printf("\nCould not find unwind info section for %s", shown.c_str());
            continue;
        }
        bytes info = fetch(info_sec->sh_offset, info_sec->sh_size, "unwind info");
        std::printf("\nUnwind section %s at offset 0x%lx contains %lu entries:\n", shown.c_str(),
                    (unsigned long)sec.sh_offset, (unsigned long)(sec.sh_size / (3 * asz)));

        // The table: segment base, entries, relocations.
        uint64_t base = 0;
        // With program headers, the table words are relative to the loadable segment holding the
        // section, so its address is added. Without them the base stays 0. The 128-bit sums keep
        // ranges near the top of the address space from wrapping.
        if (eh.e_phnum != 0) {
            if (!load_program_headers())
                continue;
            for (const program_header_info& ph : phdrs)
                if (ph.p_type == 1 && ph.p_vaddr <= sec.sh_addr &&
                    static_cast<unsigned __int128>(sec.sh_addr) + sec.sh_size <=
                        static_cast<unsigned __int128>(ph.p_vaddr) + ph.p_memsz) {
                    base = ph.p_vaddr;
                    break;
                }
        }
        bytes table = fetch(sec.sh_offset, sec.sh_size, "unwind table");
        if (!table)
            continue;
        // The division drops a partial entry at the end: 100 bytes in a 64-bit file make 4
        // entries.
        std::vector<unwind_entry> entries(table.size / (3 * asz));
        for (size_t i = 0; i < entries.size(); ++i) {
            const uint8_t* p = table.data + i * 3 * asz;
            entries[i].start.offset = read_value(p, asz) + base;
            entries[i].end.offset = read_value(p + asz, asz) + base;
            entries[i].info.offset = read_value(p + 2 * asz, asz) + base;
        }
        // Carries the failure out of the inner loop, so that a section whose relocations cannot be
        // read has no entries printed.
        bool failed = false;
        for (const section_header_info& r : sections) {
            // Type 4 is SHT_RELA, whose sh_info gives the number of the section it applies to.
            if (r.sh_type != 4 || section_at_number(r.sh_info) != &sec)
                continue;
            bytes raw = fetch(r.sh_offset, r.sh_size, "relocs");
            if (!raw) {
                failed = true;
                break;
            }
            for (uint64_t off = 0; off + 3 * asz <= raw.size; off += 3 * asz) {
                uint64_t r_offset = read_value(raw.data + off, asz), r_info = read_value(raw.data + off + asz, asz);
                uint64_t r_addend = read_value(raw.data + off + 2 * asz, asz);
                // ELF64 keeps the symbol in the upper 32 bits of r_info, ELF32 above the low 8
                // bits. In a 32-bit file 0x0349 means symbol 3, type 0x49.
                uint64_t symidx = is64 ? r_info >> 32 : (r_info & 0xffffffffu) >> 8;
                uint32_t type = is64 ? static_cast<uint32_t>(r_info) : r_info & 0xff;
                if (symidx >= syms.size()) {
                    warning("Skipping relocation against symbol %lu, past the symbols\n", (unsigned long)symidx);
                    continue;
                }
                const symbol_info& s = syms[symidx];
                if ((s.st_info & 0xf) != 3) {
                    warning("Skipping unexpected symbol type %u\n", s.st_info & 0xf);
                    continue;
                }
                const char* tname = ia64_reloc_type_name(type);
                if (!tname) {
                    warning("Skipping unexpected relocation type %u\n", type);
                    continue;
                }
                if (std::string_view(tname).substr(0, 13) != "R_IA64_SEGREL") {
                    warning("Skipping unexpected relocation type %s\n", tname);
                    continue;
                }
                // Dividing by the entry size gives the entry, and dividing by the word size,
                // modulo 3, the word in it. In a 64-bit file offset 0x20 is entry 1, word 4 % 3 =
                // 1, its end address.
                uint64_t target = r_offset / (3 * asz);
                if (target >= entries.size()) {
                    warning("Skipping relocation at offset 0x%lx, past the unwind table\n", (unsigned long)r_offset);
                    continue;
                }
                unwind_address& a = (r_offset / asz) % 3 == 0   ? entries[target].start
                                    : (r_offset / asz) % 3 == 1 ? entries[target].end
                                                                : entries[target].info;
                // The symbol is a section symbol, so its section number is kept and the addend is
                // added to the offset. The function lookup then stays within that section.
                a.section = static_cast<uint16_t>(s.st_shndx);
                a.offset += r_addend;
            }
        }
        if (failed)
            continue;

        for (const unwind_entry& e : entries) {
            std::printf("\n<");
            if (const auto* f = functions.nearest(e.start.section, e.start.offset)) {
                std::string_view fname = string_at(strings, syms[f->second].st_name);
                std::printf("%.*s", (int)fname.size(), fname.data());
                if (e.start.offset != f->first)
                    std::printf("+%lx", (unsigned long)(e.start.offset - f->first));
            }
            std::printf(">: [");
            print_value(e.start.offset, VALUE_PREFIX_HEX);
            std::printf("-");
            print_value(e.end.offset, VALUE_PREFIX_HEX);
            // An information address below the section wraps to a huge number, which the bounds
            // test that follows rejects.
            uint64_t at = e.info.offset - info_sec->sh_addr;
            std::printf("], info at +0x%lx\n", (unsigned long)at);
            // Comparing at with the size first keeps the subtraction from wrapping. The 8 bytes
            // are the header word.
            if (!info || at > info.size || info.size - at < 8) {
                warning("The information block at +0x%lx lies outside the unwind info section\n", (unsigned long)at);
                continue;
            }
            // The header packs the version in the top 16 bits, flags in the next 16 and the length
            // in words in the low 32. 0x0001000100000002 is version 1, flags 1 and 16 bytes in a
            // 64-bit file.
            uint64_t word = read_value(info.data + at, 8);
            unsigned version = word >> 48;
            unsigned long flags = (word >> 32) & 0xffff;
            uint64_t length = word & 0xffffffffu;
            std::printf("  v%u, flags=0x%lx (%s%s), len=%lu bytes\n", version, flags, (flags & 1) ? " ehandler" : "",
                        (flags & 2) ? " uhandler" : "", (unsigned long)(length * asz));
            if (version != 1) {
                std::printf("\tUnknown version.\n");
                continue;
            }
            // The descriptors stop at the block's end or the section's.
            uint64_t end = at + 8 + length * asz;
            if (end > info.size || end < at)
                end = info.size;
            // A fresh decoder per block resets the region state, so one entry's last region does
            // not affect the next entry.
            cursor c(*this, info.data, at + 8, end);
            unwind_decoder dec(c);
            while (!c.at_end())
                dec.decode_one();
        }
    }
}

}  // namespace imgscope
