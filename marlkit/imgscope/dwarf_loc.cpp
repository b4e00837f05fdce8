// DWARF location expressions and the .debug_loc display.
#include "marlkit/imgscope/dwarf.h"

namespace imgscope {

namespace {

// Prints DWARF location expressions as text, along with the lists in .debug_loc that hold them.
// show_dwarf_loc loads the address sizes, then moves one cursor through the section; for an
// address pair it reads a 2-byte length and passes the cursor to print_location_ops. That function
// decodes through a cursor of its own, bounded by the length, and then sets the caller's cursor to
// the end of the expression. Operations without operands are looked up in a table of op_name, the
// others are told apart by opcode range or by the switch.
struct op_name {
    uint8_t op;
    const char* name;
};

// Operations without operands.
constexpr op_name plain_ops[] = {
    {0x06, "DW_OP_deref"}, {0x12, "DW_OP_dup"}, {0x13, "DW_OP_drop"}, {0x14, "DW_OP_over"},
    {0x16, "DW_OP_swap"}, {0x17, "DW_OP_rot"}, {0x18, "DW_OP_xderef"}, {0x19, "DW_OP_abs"},
    {0x1a, "DW_OP_and"}, {0x1b, "DW_OP_div"}, {0x1c, "DW_OP_minus"}, {0x1d, "DW_OP_mod"},
    {0x1e, "DW_OP_mul"}, {0x1f, "DW_OP_neg"}, {0x20, "DW_OP_not"}, {0x21, "DW_OP_or"},
    {0x22, "DW_OP_plus"}, {0x24, "DW_OP_shl"}, {0x25, "DW_OP_shr"}, {0x26, "DW_OP_shra"},
    {0x27, "DW_OP_xor"}, {0x29, "DW_OP_eq"}, {0x2a, "DW_OP_ge"}, {0x2b, "DW_OP_gt"},
    {0x2c, "DW_OP_le"}, {0x2d, "DW_OP_lt"}, {0x2e, "DW_OP_ne"}, {0x96, "DW_OP_nop"},
    {0x97, "DW_OP_push_object_address"}, {0x9a, "DW_OP_call_ref"},
    {0xe0, "DW_OP_GNU_push_tls_address"},
};

}  // namespace

// The cursor passed in is left at the end of the expression on both ways out, so a caller can go
// straight on to the record that follows.
void print_location_ops(cursor& outer, unsigned address_size, uint64_t length)
{
    // The expression's own bytes: never past the outer reader's end.
    uint64_t end = length <= outer.left() ? outer.pos + length : outer.end;
    cursor c(outer.d, outer.base, outer.pos, end);
    while (!c.at_end()) {
        unsigned op = c.u(1);
        // Stays null when the table has no match, which sends the byte on to the ranges and the
        // switch.
        const char* plain = nullptr;
        for (const op_name& o : plain_ops)
            if (o.op == op)
                plain = o.name;
        if (plain) {
            std::printf("%s", plain);
        } else if (op >= 0x30 && op <= 0x4f) {
            // The opcode carries its own operand: 0x35 prints as DW_OP_lit5.
            std::printf("DW_OP_lit%d", op - 0x30);
        } else if (op >= 0x50 && op <= 0x6f) {
            std::printf("DW_OP_reg%d", op - 0x50);
        } else if (op >= 0x70 && op <= 0x8f) {
            int64_t off = c.sleb();
            std::printf("DW_OP_breg%d: %ld", op - 0x70, s32(off));
        } else {
            switch (op) {
            case 0x03: std::printf("DW_OP_addr: %lx", u32(c.u(address_size))); break;
            case 0x08: std::printf("DW_OP_const1u: %lu", u32(c.u(1))); break;
            case 0x0a: std::printf("DW_OP_const2u: %lu", u32(c.u(2))); break;
            case 0x0c: std::printf("DW_OP_const4u: %lu", u32(c.u(4))); break;
            case 0x09: std::printf("DW_OP_const1s: %ld", s32(c.s(1))); break;
            case 0x0b: std::printf("DW_OP_const2s: %ld", s32(c.s(2))); break;
            case 0x0d: std::printf("DW_OP_const4s: %ld", s32(c.s(4))); break;
            case 0x0e: {
                // The 8-byte constant is read and printed as two 4-byte halves in file order; they
                // are not joined into one number.
                uint64_t a = c.u(4), b = c.u(4);
                std::printf("DW_OP_const8u: %lu %lu", u32(a), u32(b));
                break;
            }
            case 0x0f: {
                uint64_t a = c.u(4), b = c.u(4);
                std::printf("DW_OP_const8s: %ld %ld", s32(a), s32(b));
                break;
            }
            case 0x10: std::printf("DW_OP_constu: %lu", u32(c.uleb())); break;
            case 0x11: std::printf("DW_OP_consts: %ld", s32(c.sleb())); break;
            case 0x15: std::printf("DW_OP_pick: %ld", s32(c.u(1))); break;
            case 0x23: std::printf("DW_OP_plus_uconst: %lu", u32(c.uleb())); break;
            case 0x28: std::printf("DW_OP_bra: %ld", s32(c.s(2))); break;
            case 0x2f: std::printf("DW_OP_skip: %ld", s32(c.s(2))); break;
            case 0x90: std::printf("DW_OP_regx: %lu", u32(c.uleb())); break;
            case 0x91: std::printf("DW_OP_fbreg: %ld", s32(c.sleb())); break;
            case 0x92: {
                // Register and offset are read in separate statements because the order of
                // evaluation of printf arguments is not fixed.
                uint64_t reg = c.uleb();
                int64_t off = c.sleb();
                std::printf("DW_OP_bregx: %lu %ld", u32(reg), s32(off));
                break;
            }
            case 0x93: std::printf("DW_OP_piece: %lu", u32(c.uleb())); break;
            case 0x94: std::printf("DW_OP_deref_size: %ld", s32(c.u(1))); break;
            case 0x95: std::printf("DW_OP_xderef_size: %ld", s32(c.u(1))); break;
            case 0x98: std::printf("DW_OP_call2: <%lx>", u32(c.u(2))); break;
            case 0x99: std::printf("DW_OP_call4: <%lx>", u32(c.u(4))); break;
            default:
                // The operation's length is not known: the expression ends.
                std::printf(op >= 0xe1 ? "(User defined location op)" : "(Unknown location op)");
                outer.pos = end;
                return;
            }
        }
        // The separator depends on bytes being left, so the last operation has none after it.
        if (!c.at_end())
            std::printf("; ");
    }
    outer.pos = end;
}

// Returns 1 after the whole section has been walked, 0 when it is empty or the walk has to stop
// early.
int show_dwarf_loc(dumper& d, debug_section& s)
{
    if (s.bytes.empty()) {
        std::printf("\nThe .debug_loc section is empty.\n");
        return 0;
    }
    size_t units = load_cu_address_sizes(d);
    std::printf("Contents of the .debug_loc section:\n\n    Offset   Begin    End      Expression\n");
    cursor c(d, s.bytes.data(), 0, s.bytes.size());
    // n counts lists, and the list at position n is read with the address size at position n.
    for (size_t n = 0; !c.at_end(); ++n) {
        if (n >= units) {
            dumper::error("Not enough comp units for .debug_loc section\n");
            return 0;
        }
        unsigned asz = d.cu_address_sizes[n];
        if (asz != 1 && asz != 2 && asz != 4 && asz != 8) {
            // Without a usable address size the list's length is unknown.
            dumper::warning("Address size %u of the list at offset 0x%lx of section %s is not supported\n",
                            asz, (unsigned long)c.pos, s.name.c_str());
            return 0;
        }
        // Taken before the first entry, so the rows of one list share the offset of the list's
        // start.
        uint64_t list = c.pos;
        while (!c.at_end()) {
            uint64_t begin = c.u(asz), end = c.u(asz);
            // A pair of zeros ends the list; the overrun test keeps a pair cut off by the
            // section's end from being printed.
            if (c.overrun || (begin == 0 && end == 0))
                break;
            if (begin == 0xffffffffu)
                continue;
            uint64_t len = c.u(2);
            std::printf("    %8.8lx %8.8lx %8.8lx (", u32(list), u32(begin + s.sec.sh_addr), u32(end + s.sec.sh_addr));
            print_location_ops(c, asz, len);
            std::printf(")\n");
        }
        std::printf("\n");
    }
    return 1;
}

}  // namespace imgscope
