// The .debug_line display: each unit's header, tables and a trace of its
// line-number program.
#include "marlkit/imgscope/dwarf.h"

namespace imgscope {

namespace {

// Turns the bytes of a .debug_line section into a readable listing, unit by unit. show_dwarf_line
// reads a unit's header and tables, then runs its opcodes against one line_registers object,
// printing the effect as it goes. Opcode 0 hands the same cursor and registers to
// print_extended_line_op, which moves the cursor on and may change the registers. Address widths
// are not in these headers, so load_cu_address_sizes must run first, and the unit at position n
// takes the size at position n. A unit's length field, not the decoding, decides where the next
// one starts.
struct line_registers {
    uint64_t address = 0;
    uint64_t file = 1, column = 0;
    long line = 1;
    int is_stmt = 0;
    int basic_block = 0, end_sequence = 0;
    unsigned last_file_entry = 0;

    // The whole-object assignment restores the initializers above, with file and line at 1, and so
    // has to come before is_stmt takes the unit's own default.
    void reset(int default_is_stmt) { *this = line_registers{}, is_stmt = default_is_stmt; }
};

// Decodes one extended opcode at the cursor (after its 0 byte).
void print_extended_line_op(cursor& c, line_registers& r, int default_is_stmt, unsigned address_size)
{
    uint64_t len = c.uleb();
    if (len == 0) {
        dumper::warning("badly formed extended line op encountered!\n");
        return;
    }
    // An overlong length is cut to the cursor's end, which the caller has set to the end of the
    // unit. Testing against left() first avoids a sum that could wrap.
    uint64_t end = len <= c.left() ? c.pos + len : c.end;
    cursor op(c.d, c.base, c.pos, end);
    unsigned sub = op.u(1);
    std::printf("  Extended opcode %d: ", sub);
    switch (sub) {
    case 1:
        std::printf("End of Sequence\n\n");
        r.reset(default_is_stmt);
        break;
    case 2:
        r.address = op.u(address_size);
        std::printf("set Address to 0x%lx\n", u32(r.address));
        break;
    case 3: {
        std::printf("  define new File Table entry\n  Entry\tDir\tTime\tSize\tName\n");
        std::printf("   %d\t", ++r.last_file_entry);
        std::string_view name = op.str();
        // Declarators are evaluated left to right, so the three reads follow the byte order. As
        // arguments of one call their order would be unspecified.
        uint64_t dir = op.uleb(), time = op.uleb(), size = op.uleb();
        std::printf("%lu\t%lu\t%lu\t", u32(dir), u32(time), u32(size));
        std::printf("%.*s\n\n", (int)name.size(), name.data());
        break;
    }
    default: std::printf("UNKNOWN: length %d\n", (int)s32(len)); break;
    }
    // Lands on the end given by the length whatever the case consumed, which is how unknown
    // sub-opcodes are stepped over.
    c.pos = end;
}

}  // namespace

int show_dwarf_line(dumper& d, debug_section& s)
{
    std::printf("\nDump of debug contents of section %s:\n\n", s.name.c_str());
    size_t units = load_cu_address_sizes(d);
    const uint64_t size = s.bytes.size();
    uint64_t start = 0;
    // n goes up on continue as well, so a skipped unit still uses up its place in the list of
    // address sizes.
    for (size_t n = 0; start < size; ++n) {
        cursor c(d, s.bytes.data(), start, size);
        uint64_t length = c.u(4);
        unsigned osz = 4, field = 4;
        // The value 0xffffffff announces the 64-bit format: the real length follows in 8 bytes,
        // offsets are 8 bytes wide, and the length field takes 4 + 8 = 12 bytes.
        if (length == 0xffffffffu) {
            length = c.u(8);
            osz = 8;
            field = 12;
        }
        // The unit must fit in what is left of the section from its start.
        if (c.overrun || length > size - start - field) {
            dumper::warning("The line info appears to be corrupt - the section is too small\n");
            return 0;
        }
        const uint64_t end = start + field + length;
        // Later reads through c are held to this unit, so the at_end() loops below stop at its
        // border and not at the section's.
        c.end = end;
        unsigned version = c.u(2);
        if (version != 2 && version != 3) {
            dumper::warning("Only DWARF version 2 and 3 line info is currently supported.\n");
            return 0;
        }
        uint64_t prologue_length = c.u(osz);
        unsigned min_insn = c.u(1);
        int default_is_stmt = c.u(1);
        int line_base = static_cast<int8_t>(c.u(1));
        unsigned line_range = c.u(1), opcode_base = c.u(1);
        std::vector<unsigned> std_lengths;
        // There is one length fewer than opcode_base, and entry i - 1 belongs to opcode i: a base
        // of 10 gives lengths for opcodes 1 to 9.
        for (unsigned i = 1; i < opcode_base && !c.overrun; ++i)
            std_lengths.push_back(c.u(1));
        if (n >= units) {
            dumper::error("Not enough comp units for .debug_lines section\n");
            return 0;
        }
        unsigned asz = d.cu_address_sizes[n];
        std::printf("  Length:                      %ld\n", s32(length));
        std::printf("  DWARF Version:               %d\n", version);
        std::printf("  Prologue Length:             %d\n", (int)s32(prologue_length));
        std::printf("  Minimum Instruction Length:  %d\n", min_insn);
        std::printf("  Initial value of 'is_stmt':  %d\n", default_is_stmt);
        std::printf("  Line Base:                   %d\n", line_base);
        std::printf("  Line Range:                  %d\n", line_range);
        std::printf("  Opcode Base:                 %d\n", opcode_base);
        std::printf("  (Pointer size:               %u)\n", asz);
        if (asz != 1 && asz != 2 && asz != 4 && asz != 8) {
            dumper::warning("Address size %u of the unit at offset 0x%lx of section %s is not supported\n", asz,
                            (unsigned long)start, s.name.c_str());
            start = end;
            continue;
        }
        // line_range divides in the special opcodes and in opcode 8, so 0 must be turned away
        // before the program runs.
        if (line_range == 0) {
            dumper::warning("The unit at offset 0x%lx of section %s has a line range of 0\n", (unsigned long)start,
                            s.name.c_str());
            start = end;
            continue;
        }
        line_registers r;
        r.reset(default_is_stmt);
        std::printf("\n Opcodes:\n");
        for (size_t i = 0; i < std_lengths.size(); ++i)
            std::printf("  Opcode %d has %d args\n", (int)(i + 1), std_lengths[i]);

        if (c.has(1) && c.base[c.pos] == 0) {
            std::printf("\n The Directory Table is empty.\n");
            c.skip(1);
        } else {
            std::printf("\n The Directory Table:\n");
            while (!c.at_end()) {
                std::string_view dir = c.str();
                if (dir.empty())
                    break;
                std::printf("  %.*s\n", (int)dir.size(), dir.data());
            }
        }
        if (c.at_end() || c.base[c.pos] == 0) {
            std::printf("\n The File Name Table is empty.\n");
            c.skip(1);
        } else {
            std::printf("\n The File Name Table:\n  Entry\tDir\tTime\tSize\tName\n");
            while (!c.at_end()) {
                std::string_view name = c.str();
                if (name.empty())
                    break;
                std::printf("  %d\t", ++r.last_file_entry);
                uint64_t dir = c.uleb(), time = c.uleb(), fsize = c.uleb();
                std::printf("%lu\t%lu\t%lu\t", u32(dir), u32(time), u32(fsize));
                std::printf("%.*s\n", (int)name.size(), name.data());
            }
        }
        std::printf("\n Line Number Statements:\n");
        while (!c.at_end()) {
            unsigned op = c.u(1);
            // Has to be tested before the switch: with an opcode_base of 10, bytes 10 to 12 are
            // special opcodes and do not reach the cases of those numbers.
            if (op >= opcode_base) {
                unsigned a = op - opcode_base;
                // One byte moves both registers. With opcode_base 10, line_base -5, line_range 14
                // and min_insn 1, byte 75 gives a = 65: the address moves by 65 / 14 = 4 and the
                // line by 65 % 14 - 5 = 4.
                uint64_t adv = (a / line_range) * min_insn;
                r.address += adv;
                std::printf("  Special opcode %d: advance Address by %d to 0x%lx", a, (int)adv, u32(r.address));
                int ladv = static_cast<int>(a % line_range) + line_base;
                r.line += ladv;
                std::printf(" and Line by %d to %d\n", ladv, (int)r.line);
                continue;
            }
            switch (op) {
            case 0: print_extended_line_op(c, r, default_is_stmt, asz); break;
            case 1: std::printf("  Copy\n"); break;
            case 2: {
                uint64_t adv = u32(c.uleb() * min_insn);
                r.address += adv;
                std::printf("  Advance PC by %d to %lx\n", (int)adv, u32(r.address));
                break;
            }
            case 3: {
                long adv = s32(c.sleb());
                r.line += adv;
                std::printf("  Advance Line by %d to %d\n", (int)adv, (int)r.line);
                break;
            }
            case 4:
                r.file = c.uleb();
                std::printf("  Set File Name to entry %d in the File Name Table\n", (int)s32(r.file));
                break;
            case 5:
                r.column = c.uleb();
                std::printf("  Set column to %d\n", (int)s32(r.column));
                break;
            case 6:
                r.is_stmt = !r.is_stmt;
                std::printf("  Set is_stmt to %d\n", r.is_stmt);
                break;
            case 7:
                r.basic_block = 1;
                std::printf("  Set basic block\n");
                break;
            case 8: {
                // Moves the address as special opcode 255 would, leaving the line alone: base 10,
                // range 14 and min_insn 1 give 245 / 14 = 17.
                uint64_t adv = ((255 - opcode_base) / line_range) * min_insn;
                r.address += adv;
                std::printf("  Advance PC by constant %d to 0x%lx\n", (int)adv, u32(r.address));
                break;
            }
            case 9: {
                uint64_t adv = c.u(2);
                r.address += adv;
                std::printf("  Advance PC by fixed size amount %d to 0x%lx\n", (int)adv, u32(r.address));
                break;
            }
            case 10: std::printf("  Set prologue_end to true\n"); break;
            case 11: std::printf("  Set epilogue_begin to true\n"); break;
            case 12: std::printf("  Set ISA to %d\n", (int)s32(c.uleb())); break;
            default: {
                std::printf("  Unknown opcode %d with operands: ", op);
                // Entry op - 1 of the header's lengths tells how many operands to step over for an
                // opcode that has no case here.
                unsigned count = op - 1 < std_lengths.size() ? std_lengths[op - 1] : 0;
                for (unsigned i = 0; i < count; ++i)
                    std::printf("0x%lx%s", u32(c.uleb()), i + 1 < count ? ", " : "");
                std::printf("\n");
                break;
            }
            }
        }
        std::printf("\n");
        start = end;
    }
    return 1;
}

}  // namespace imgscope
