// The .debug_frame and .eh_frame displays: CIEs and FDEs with their
// instructions, one per line or interpreted into a table of rules.
#include "marlkit/imgscope/dwarf.h"

#include <algorithm>
#include <unordered_map>

namespace imgscope {

namespace {

// How a register's previous value is found. Apart from RULE_UNREFERENCED, the values equal the
// opcodes that set them (7, 8, 9, 0x10 and 0x80), but the code relies only on their being
// distinct. An unreferenced column is left out of the printed table.
enum : int16_t {
    RULE_UNREFERENCED = -1,
    RULE_UNDEFINED = 7,
    RULE_SAME_VALUE = 8,
    RULE_REGISTER = 9,
    RULE_EXPRESSION = 16,
    RULE_OFFSET = 128,
};

// No machine has anywhere near this many registers; a larger number from
// the file would only make the tables huge.
constexpr uint64_t max_register = 4096;
// Bounds the depth of the remembered_ stack, which belongs to the display and not to a single
// entry.
constexpr size_t max_remembered = 4096;

// The meaning of value depends on kind: an offset from the CFA for RULE_OFFSET, a register number
// for RULE_REGISTER, and unused for the others. The defaults make columns added by a resize stay
// hidden.
struct column {
    int16_t kind = RULE_UNREFERENCED;
    int32_t value = 0;
};

// The running state of one CIE or FDE. A CIE's state is kept after its instructions have run,
// because it is the starting point for the FDEs that refer to it and the source for their restore
// instructions.
struct frame_state {
    uint64_t start = 0;
    std::vector<column> cols;
    std::string augmentation;
    uint64_t code_factor = 0;
    int64_t data_factor = 0;
    // pc_begin moves forward as instructions execute, so the FDE heading with its address range
    // has to be printed before that. In a CIE it starts at 0.
    uint64_t pc_begin = 0, pc_range = 0;
    uint64_t cfa_reg = 0;
    int64_t cfa_offset = 0;
    uint64_t ra = 0;
    // Pointer encoding from the CIE's 'R' augmentation; 0 means plain addresses of the object's
    // own size.
    uint8_t fde_encoding = 0;
    // True while the CFA comes from an expression; cfa_reg and cfa_offset are then not shown.
    bool cfa_exp = false;
};

// Walks a frame section entry by entry. run() decodes each header and sets up a state,
// first_pass() finds which registers the entry names, and execute() replays the instructions,
// either listing them or calling print_row() whenever the location changes. CIE states are kept
// for the whole walk, since FDEs find theirs by section offset. An FDE can therefore only use a
// CIE that was met before it.
class frame_display {
public:
    frame_display(dumper& d, debug_section& s)
        : d_(d), s_(s), interp_(d.osw.debug[DBG_FRAMES_INTERP] != 0), address_size_(d.is64 ? 8 : 4),
          is_eh_(s.name == ".eh_frame")
    {
    }

    int run();

private:
    // Grows the columns to cover `reg`; false for a register past any machine's.
    bool grow(frame_state& st, uint64_t reg, uint64_t entry)
    {
        // Register 4096 itself is still accepted, so a table has at most 4097 columns. The check
        // must come before the resize, because the number is read straight from the section.
        if (reg > max_register) {
            dumper::warning("Register %lu in the entry at offset 0x%lx of section %s is out of range\n",
                            (unsigned long)reg, (unsigned long)entry, s_.name.c_str());
            return false;
        }
        if (reg >= st.cols.size())
            st.cols.resize(reg + 1);
        return true;
    }
    // Needs no range check: the callers pass sizes of tables that already exist. It never shrinks
    // the columns.
    void grow_to(frame_state& st, size_t n)
    {
        if (st.cols.size() < n)
            st.cols.resize(n);
    }
    // The low three bits of a pointer encoding give the width, bit 3 marks it signed, and 0x10
    // within mask 0x70 makes it relative to its own position. For 0x1b that means 4 bytes, signed
    // and pc-relative.
    unsigned encoded_size(uint8_t enc) const
    {
        switch (enc & 7) {
        case 2: return 2;
        case 3: return 4;
        case 4: return 8;
        }
        return address_size_;
    }
    // Sign extension matters for relative pointers: a 4-byte fffffff0 has to become -16, so that
    // adding the base moves backwards.
    uint64_t read_encoded(cursor& c, uint8_t enc, unsigned size)
    {
        return (enc & 0x08) ? static_cast<uint64_t>(c.s(size)) : c.u(size);
    }
    void print_row(frame_state& st, bool& need_header);
    // Takes the cursor by value, so the scan leaves the caller's position at the first instruction
    // for execute().
    bool first_pass(frame_state& st, cursor c, uint64_t entry);
    void execute(frame_state& st, const frame_state* cie, cursor& c, uint64_t entry, unsigned ptr_size,
                 bool& need_header);

    dumper& d_;
    debug_section& s_;
    const bool interp_;
    const unsigned address_size_;
    // .eh_frame differs from .debug_frame in how it marks a CIE and in how an FDE points to one.
    const bool is_eh_;
    // Growing this vector can move its elements, so run() takes pointers into it afresh for each
    // entry and does not hold them across a new CIE.
    std::vector<frame_state> cies_;
    // Maps a CIE's section offset to its index in cies_; an index stays valid when the vector
    // moves.
    std::unordered_map<uint64_t, size_t> cie_at_;
    // Width of the widest table printed so far. Later entries start with at least this many
    // columns; the extra ones stay hidden until an instruction names them.
    size_t max_regs_ = 0;
    // Stack of column sets pushed by DW_CFA_remember_state and popped by DW_CFA_restore_state.
    std::vector<std::vector<column>> remembered_;
    bool remembered_warned_ = false;
};

// Prints the rules in force from the current location on. The heading is printed with the first
// row of an entry, and need_header is then cleared for the rest. Heading and rows skip the same
// unreferenced columns and use five characters for each, which keeps them aligned.
void frame_display::print_row(frame_state& st, bool& need_header)
{
    if (st.cols.size() > max_regs_)
        max_regs_ = st.cols.size();
    if (need_header) {
        need_header = false;
        std::printf("   LOC   CFA      ");
        for (size_t i = 0; i < st.cols.size(); ++i) {
            if (st.cols[i].kind == RULE_UNREFERENCED)
                continue;
            if (i == st.ra)
                std::printf("ra   ");
            else
                std::printf("r%-4d", (int)i);
        }
        std::printf("\n");
    }
    std::printf("%08lx ", u32(st.pc_begin));
    // Register 7 with offset 8 prints as r7+8.
    std::string cfa = st.cfa_exp ? "exp" : format("r%d%+d", (int)st.cfa_reg, (int)st.cfa_offset);
    std::printf("%-8s ", cfa.c_str());
    for (const column& col : st.cols) {
        if (col.kind == RULE_UNREFERENCED)
            continue;
        std::string t;
        switch (col.kind) {
        case RULE_UNDEFINED: t = "u"; break;
        case RULE_SAME_VALUE: t = "s"; break;
        // The offset is relative to the CFA, so a register saved 16 bytes below it prints as c-16.
        case RULE_OFFSET: t = format("c%+d", col.value); break;
        case RULE_REGISTER: t = format("r%d", col.value); break;
        case RULE_EXPRESSION: t = "exp"; break;
        default: t = "n/a"; break;
        }
        std::printf("%-5s", t.c_str());
    }
    std::printf("\n");
}

// Marks every register an instruction names; false when one is out of range.
bool frame_display::first_pass(frame_state& st, cursor c, uint64_t entry)
{
    // Any kind other than RULE_UNREFERENCED makes the column visible. Marking all named registers
    // beforehand gives the table the same columns from its first row, with "u" until an
    // instruction sets a rule.
    auto mark = [&](uint64_t reg) {
        if (!grow(st, reg, entry))
            return false;
        st.cols[reg].kind = RULE_UNDEFINED;
        return true;
    };
    // Must agree with the ptr_size that run() passes to execute(), or DW_CFA_set_loc would put the
    // scan out of step with the instructions.
    const unsigned ptr = st.fde_encoding ? encoded_size(st.fde_encoding) : address_size_;
    while (!c.at_end()) {
        unsigned op = c.u(1);
        unsigned low = op & 0x3f;
        // The top two bits select three compact opcodes whose low six bits hold a register or a
        // delta. With both bits clear, the whole byte is the opcode. The continue statements go to
        // the next instruction of the loop.
        switch (op & 0xc0) {
        case 0x40: continue;
        case 0x80:
            c.uleb();
            if (!mark(low))
                return false;
            continue;
        case 0xc0:
            if (!mark(low))
                return false;
            continue;
        }
        // Operands must be consumed here exactly as execute() does, otherwise operand bytes would
        // be taken for opcodes.
        switch (op) {
        case 0x01: c.skip(ptr); break;
        case 0x02: c.skip(1); break;
        case 0x03: c.skip(2); break;
        case 0x04: c.skip(4); break;
        case 0x05: case 0x11: case 0x2f: {
            // Both operands are read before the register is marked, to keep the position right.
            uint64_t reg = c.uleb();
            c.uleb();
            if (!mark(reg))
                return false;
            break;
        }
        case 0x06: case 0x07: case 0x08:
            if (!mark(c.uleb()))
                return false;
            break;
        case 0x09: {
            uint64_t reg = c.uleb();
            c.uleb();
            if (!mark(reg))
                return false;
            break;
        }
        case 0x0c: case 0x12: c.uleb(); c.uleb(); break;
        case 0x0d: case 0x0e: case 0x13: case 0x2e: c.uleb(); break;
        // The expression's length comes first and then that many bytes; a length past the end
        // moves the cursor to the end and finishes the scan.
        case 0x0f: c.skip(c.uleb()); break;
        case 0x10: {
            uint64_t reg = c.uleb();
            c.skip(c.uleb());
            if (!mark(reg))
                return false;
            break;
        }
        case 0x1d: c.skip(8); break;
        // Opcodes without operands, such as 0x00, 0x0a, 0x0b and 0x2d, need nothing skipped.
        default: break;
        }
    }
    return true;
}

// Runs the instructions against st. In listing mode each one is printed; in table mode a row is
// printed before every change of location. The cie argument is null when the entry is itself a
// CIE. The columns still grow on demand here, and an out-of-range register ends the entry.
void frame_display::execute(frame_state& st, const frame_state* cie, cursor& c, uint64_t entry,
                            unsigned ptr_size, bool& need_header)
{
    const bool show = !interp_;
    // Callers must have grown st.cols to cover reg. A register that the CIE's table does not
    // reach, or any register while running a CIE, becomes undefined.
    auto restore_from_cie = [&](uint64_t reg) {
        if (cie && reg < cie->cols.size())
            st.cols[reg] = cie->cols[reg];
        else
            st.cols[reg] = column{RULE_UNDEFINED, 0};
    };
    // The row must be printed before pc_begin moves, because the rules gathered so far apply from
    // the old location up to the new one.
    auto advance = [&](const char* name, uint64_t delta) {
        if (interp_)
            print_row(st, need_header);
        st.pc_begin += delta;
        if (show)
            std::printf("  %s: %ld to %08lx\n", name, s32(delta), u32(st.pc_begin));
    };
    while (!c.at_end()) {
        unsigned op = c.u(1);
        unsigned low = op & 0x3f;
        if ((op & 0xc0) == 0x40) {
            // The delta is counted in code alignment units: opcode 0x42 with a factor of 4
            // advances by 8.
            uint64_t delta = low * st.code_factor;
            if (interp_)
                print_row(st, need_header);
            st.pc_begin += delta;
            if (show)
                std::printf("  DW_CFA_advance_loc: %d to %08lx\n", (int)delta, u32(st.pc_begin));
            continue;
        }
        if ((op & 0xc0) == 0x80) {
            // Offsets are stored divided by the data alignment factor: opcode 0x86 with operand 2
            // and a factor of -8 puts register 6 at cfa-16.
            int64_t off = static_cast<int64_t>(c.uleb()) * st.data_factor;
            if (!grow(st, low, entry))
                return;
            st.cols[low] = column{RULE_OFFSET, static_cast<int32_t>(off)};
            if (show)
                std::printf("  DW_CFA_offset: r%d at cfa%+ld\n", low, s32(off));
            continue;
        }
        if ((op & 0xc0) == 0xc0) {
            if (!grow(st, low, entry))
                return;
            restore_from_cie(low);
            if (show)
                std::printf("  DW_CFA_restore: r%d\n", low);
            continue;
        }
        switch (op) {
        case 0x00:
            if (show)
                std::printf("  DW_CFA_nop\n");
            break;
        case 0x01: {
            // The operand's own offset is taken before the read moves the cursor. A pc-relative
            // value counts from there, and since the cursor's base is the start of the section,
            // sh_addr + field is the operand's address.
            uint64_t field = c.pos;
            uint64_t v = read_encoded(c, st.fde_encoding, ptr_size);
            if ((st.fde_encoding & 0x70) == 0x10)
                v += s_.sec.sh_addr + field;
            if (interp_)
                print_row(st, need_header);
            st.pc_begin = v;
            if (show)
                std::printf("  DW_CFA_set_loc: %08lx\n", u32(v));
            break;
        }
        case 0x02: advance("DW_CFA_advance_loc1", c.u(1) * st.code_factor); break;
        case 0x03: advance("DW_CFA_advance_loc2", c.u(2) * st.code_factor); break;
        case 0x04: advance("DW_CFA_advance_loc4", c.u(4) * st.code_factor); break;
        case 0x1d: advance("DW_CFA_MIPS_advance_loc8", c.u(8) * st.code_factor); break;
        case 0x05: case 0x11: case 0x2f: {
            uint64_t reg = c.uleb();
            // Only 0x11 has a signed operand. Opcode 0x2f stores the offset with its sign turned
            // round, so it is negated after scaling.
            int64_t off = op == 0x11 ? c.sleb() * st.data_factor : static_cast<int64_t>(c.uleb()) * st.data_factor;
            if (op == 0x2f)
                off = -off;
            if (!grow(st, reg, entry))
                return;
            st.cols[reg] = column{RULE_OFFSET, static_cast<int32_t>(off)};
            if (show)
                std::printf(op == 0x05   ? "  DW_CFA_offset_extended: r%ld at cfa%+ld\n"
                            : op == 0x11 ? "  DW_CFA_offset_extended_sf: r%ld at cfa%+ld\n"
                                         : "  DW_CFA_GNU_negative_offset_extended: r%ld at cfa%+ld\n",
                            s32(reg), s32(off));
            break;
        }
        case 0x06: case 0x07: case 0x08: {
            uint64_t reg = c.uleb();
            if (!grow(st, reg, entry))
                return;
            // Restoring takes the CIE's rule, while the other two opcodes set a fixed rule that
            // needs no value.
            if (op == 0x06)
                restore_from_cie(reg);
            else
                st.cols[reg] = column{static_cast<int16_t>(op == 0x07 ? RULE_UNDEFINED : RULE_SAME_VALUE), 0};
            if (show)
                std::printf(op == 0x06 ? "  DW_CFA_restore_extended: r%ld\n"
                            : op == 0x07 ? "  DW_CFA_undefined: r%ld\n" : "  DW_CFA_same_value: r%ld\n",
                            s32(reg));
            break;
        }
        case 0x09: {
            uint64_t reg = c.uleb(), reg2 = c.uleb();
            if (!grow(st, reg, entry))
                return;
            // The value here is the number of the register that holds the saved one, not an
            // offset.
            st.cols[reg] = column{RULE_REGISTER, static_cast<int32_t>(reg2)};
            if (show)
                std::printf("  DW_CFA_register: r%ld in r%ld\n", s32(reg), s32(reg2));
            break;
        }
        case 0x0a:
            // Each remembered state copies the columns: a run of these
            // instructions from the file must not exhaust memory.
            if (remembered_.size() >= max_remembered) {
                if (!remembered_warned_)
                    dumper::warning("More than %u remembered states in section %s; later ones are dropped\n",
                                    (unsigned)max_remembered, s_.name.c_str());
                remembered_warned_ = true;
            } else {
                remembered_.push_back(st.cols);
            }
            if (show)
                std::printf("  DW_CFA_remember_state\n");
            break;
        case 0x0b:
            if (!remembered_.empty()) {
                // The saved columns go back over the current ones; columns
                // named since the state was remembered keep their rules.
                std::vector<column> saved = std::move(remembered_.back());
                remembered_.pop_back();
                // The stack outlives an entry, so a saved set can be wider than the current
                // columns; growing first keeps the copy inside them.
                grow_to(st, saved.size());
                std::copy(saved.begin(), saved.end(), st.cols.begin());
            } else if (interp_) {
                std::printf("Mismatched DW_CFA_restore_state\n");
            }
            if (show)
                std::printf("  DW_CFA_restore_state\n");
            break;
        case 0x0c: case 0x12: {
            st.cfa_reg = c.uleb();
            st.cfa_offset = op == 0x0c ? static_cast<int64_t>(c.uleb()) : c.sleb();
            st.cfa_exp = false;
            if (show)
                std::printf(op == 0x0c ? "  DW_CFA_def_cfa: r%d ofs %d\n" : "  DW_CFA_def_cfa_sf: r%d ofs %d\n",
                            (int)st.cfa_reg, (int)st.cfa_offset);
            break;
        }
        // Changes the register alone and keeps the offset. Naming a register also ends any
        // expression set earlier.
        case 0x0d:
            st.cfa_reg = c.uleb();
            st.cfa_exp = false;
            if (show)
                std::printf("  DW_CFA_def_cfa_reg: r%d\n", (int)st.cfa_reg);
            break;
        // Changes the offset alone; the register stays as the last definition left it.
        case 0x0e: case 0x13:
            st.cfa_offset = op == 0x0e ? static_cast<int64_t>(c.uleb()) : c.sleb();
            if (show)
                std::printf(op == 0x0e ? "  DW_CFA_def_cfa_offset: %d\n" : "  DW_CFA_def_cfa_offset_sf: %d\n",
                            (int)st.cfa_offset);
            break;
        case 0x0f: {
            uint64_t len = c.uleb();
            if (show) {
                std::printf("  DW_CFA_def_cfa_expression (");
                // Printing works on a second cursor, so c moves by the stated length in the skip
                // below whether or not the expression was printed, and however much of it the
                // printer consumed.
                cursor ec(d_, c.base, c.pos, c.end);
                print_location_ops(ec, address_size_, len);
                std::printf(")\n");
            }
            c.skip(len);
            st.cfa_exp = true;
            break;
        }
        case 0x10: {
            uint64_t reg = c.uleb(), len = c.uleb();
            if (!grow(st, reg, entry))
                return;
            if (show) {
                std::printf("  DW_CFA_expression: r%ld (", s32(reg));
                cursor ec(d_, c.base, c.pos, c.end);
                print_location_ops(ec, address_size_, len);
                std::printf(")\n");
            }
            c.skip(len);
            // The value is left alone because an expression rule prints as "exp" without a number.
            st.cols[reg].kind = RULE_EXPRESSION;
            break;
        }
        case 0x2d:
            if (show)
                std::printf("  DW_CFA_GNU_window_save\n");
            break;
        case 0x2e: {
            uint64_t v = c.uleb();
            if (show)
                std::printf("  DW_CFA_GNU_args_size: %ld\n", s32(v));
            break;
        }
        default:
            dumper::note("unsupported or unknown DW_CFA_%d\n", op);
            // The operand length of an unknown opcode can't be told, so the rest of the entry
            // can't be split into instructions. Going to the end leaves the loop, and run()
            // carries on with the next entry.
            c.pos = c.end;
            break;
        }
    }
}

// Each pass handles one entry and moves start to its block_end. That lies at least four bytes
// further on, so the loop ends on any input.
int frame_display::run()
{
    std::printf("The section %s contains:\n", s_.name.c_str());
    const uint64_t size = s_.bytes.size();
    uint64_t start = 0;
    while (start < size) {
        cursor c(d_, s_.bytes.data(), start, size);
        unsigned ptr_size = address_size_;
        uint64_t length = c.u(4);
        if (c.overrun)
            break;
        // A zero length ends the whole display, even when bytes follow it.
        if (length == 0) {
            std::printf("\n%08lx ZERO terminator\n\n", u32(start));
            return 1;
        }
        unsigned id_size = 4;
        // The value ffffffff announces the 64-bit form: the real length follows in 8 bytes, and
        // the id field is 8 bytes wide as well.
        if (length == 0xffffffffu) {
            length = c.u(8);
            id_size = 8;
        }
        if (c.overrun)
            break;
        // Comparing with the bytes left, and not adding first, avoids overflow with a huge length.
        // An entry that claims too much is cut off at the section's end.
        const uint64_t block_end = length <= size - c.pos ? c.pos + length : size;
        c.end = block_end;
        // In .eh_frame an FDE's CIE pointer is counted back from this field, so its offset has to
        // be kept.
        const uint64_t id_field = c.pos;
        uint64_t id = c.u(id_size);
        const uint64_t cie_mark = id_size == 4 ? 0xffffffffu : ~uint64_t(0);
        // An id of 0 marks a CIE in .eh_frame; .debug_frame uses all ones in the width of the id
        // field.
        const bool is_cie = is_eh_ ? id == 0 : id == cie_mark;

        frame_state fde;
        frame_state* st;
        const frame_state* cie = nullptr;
        bool need_header = true;
        if (is_cie) {
            cies_.emplace_back();
            st = &cies_.back();
            st->start = start;
            grow_to(*st, max_regs_);
            unsigned version = c.u(1);
            st->augmentation = std::string(c.str());
            std::vector<uint8_t> aug_data;
            // A leading 'z' means that a length and that many bytes of augmentation data follow
            // the return address register. The length lets the data be skipped even when its
            // letters are unknown.
            if (!st->augmentation.empty() && st->augmentation[0] == 'z') {
                st->code_factor = c.uleb();
                st->data_factor = c.sleb();
                st->ra = c.u(1);
                uint64_t n = c.uleb();
                // Copies only what the entry still holds; the skip with the full n then moves to
                // the end when n was too large.
                uint64_t take = n <= c.left() ? n : c.left();
                aug_data.assign(c.base + c.pos, c.base + c.pos + take);
                c.skip(n);
            } else if (st->augmentation == "eh") {
                // The "eh" augmentation puts one address-sized field before the alignment factors.
                c.skip(address_size_);
                st->code_factor = c.uleb();
                st->data_factor = c.sleb();
                st->ra = c.u(1);
            } else {
                st->code_factor = c.uleb();
                st->data_factor = c.sleb();
                st->ra = c.u(1);
            }
            if (interp_) {
                std::printf("\n%08lx %08lx %08lx CIE \"%s\" cf=%d df=%d ra=%d\n", u32(start), u32(length), u32(id),
                            st->augmentation.c_str(), (int)st->code_factor, (int)st->data_factor, (int)st->ra);
            } else {
                std::printf("\n%08lx %08lx %08lx CIE\n", u32(start), u32(length), u32(id));
                std::printf("  Version:               %d\n", version);
                std::printf("  Augmentation:          \"%s\"\n", st->augmentation.c_str());
                std::printf("  Code alignment factor: %u\n", (unsigned)st->code_factor);
                std::printf("  Data alignment factor: %d\n", (int)st->data_factor);
                std::printf("  Return address column: %d\n", (int)st->ra);
                if (!aug_data.empty()) {
                    std::printf("  Augmentation data:    ");
                    for (uint8_t b : aug_data)
                        std::printf(" %02x", b);
                    std::printf("\n");
                }
                std::printf("\n");
            }
            if (!aug_data.empty()) {
                cursor ac(d_, aug_data.data(), 0, aug_data.size());
                // The letters after 'z' describe the data in order: 'L' is one encoding byte, 'P'
                // an encoding byte and a pointer in that encoding, 'R' the encoding of FDE
                // addresses. An unknown letter stops the walk, as the size of its data is not
                // known. For "zR" with data 1b, fde_encoding becomes 0x1b.
                for (size_t i = 1; i < st->augmentation.size() && !ac.at_end(); ++i) {
                    char letter = st->augmentation[i];
                    if (letter == 'L') {
                        ac.u(1);
                    } else if (letter == 'P') {
                        uint8_t enc = ac.u(1);
                        read_encoded(ac, enc, encoded_size(enc));
                    } else if (letter == 'R') {
                        st->fde_encoding = ac.u(1);
                    } else {
                        break;
                    }
                }
            }
            if (st->fde_encoding)
                ptr_size = encoded_size(st->fde_encoding);
            // Recorded before the checks that can abandon the entry, so FDEs still find this CIE
            // if its instructions are not run.
            cie_at_[start] = cies_.size() - 1;
            if (!grow(*st, st->ra, start)) {
                start = block_end;
                continue;
            }
        } else {
            st = &fde;
            // An .eh_frame id is a distance: with the id field at 0x1c and an id of 0x1c, the CIE
            // starts at 0. A .debug_frame id is the CIE's section offset itself.
            uint64_t cie_start = is_eh_ ? id_field - id : id;
            auto it = cie_at_.find(cie_start);
            if (it == cie_at_.end()) {
                dumper::warning("Invalid CIE pointer %08lx in FDE at %08lx\n", u32(id), u32(start));
                start = block_end;
                continue;
            }
            // Stays valid for this pass, since handling an FDE adds nothing to cies_.
            cie = &cies_[it->second];
            // Starts from the state the CIE's instructions left behind, not from an empty table.
            fde.cols = cie->cols;
            fde.augmentation = cie->augmentation;
            fde.code_factor = cie->code_factor;
            fde.data_factor = cie->data_factor;
            fde.cfa_reg = cie->cfa_reg;
            fde.cfa_offset = cie->cfa_offset;
            fde.cfa_exp = cie->cfa_exp;
            fde.ra = cie->ra;
            fde.fde_encoding = cie->fde_encoding;
            grow_to(fde, max_regs_);
            if (fde.fde_encoding)
                ptr_size = encoded_size(fde.fde_encoding);
            uint64_t field = c.pos;
            fde.pc_begin = read_encoded(c, fde.fde_encoding, ptr_size);
            // With the section at 0x400000, the field at 0x20 and a stored value of 0x100, the
            // range begins at 0x400120.
            if ((fde.fde_encoding & 0x70) == 0x10)
                fde.pc_begin += s_.sec.sh_addr + field;
            // The range is a length, so it takes the pointer's width but neither its sign nor its
            // base.
            fde.pc_range = c.u(ptr_size);
            std::vector<uint8_t> aug_data;
            if (!fde.augmentation.empty() && fde.augmentation[0] == 'z') {
                uint64_t n = c.uleb();
                uint64_t take = n <= c.left() ? n : c.left();
                aug_data.assign(c.base + c.pos, c.base + c.pos + take);
                c.skip(n);
            }
            std::printf("\n%08lx %08lx %08lx FDE cie=%08lx pc=%08lx..%08lx\n", u32(start), u32(length), u32(id),
                        u32(cie->start), u32(fde.pc_begin), u32(fde.pc_begin + fde.pc_range));
            if (!interp_ && !aug_data.empty()) {
                std::printf("  Augmentation data:    ");
                for (uint8_t b : aug_data)
                    std::printf(" %02x", b);
                std::printf("\n\n");
            }
        }
        // When a register is out of range, grow() has already warned and the entry's instructions
        // are neither listed nor tabulated.
        if (first_pass(*st, c, start)) {
            execute(*st, cie, c, start, ptr_size, need_header);
            // Rows otherwise appear only when the location changes, so the rules set after the
            // last change need this final row.
            if (interp_)
                print_row(*st, need_header);
        }
        start = block_end;
    }
    std::printf("\n");
    return 1;
}

}  // namespace

// A new display for each section keeps CIE offsets, remembered states and table widths from
// carrying over to another one. It holds d and s by reference and lives only for this call.
int show_dwarf_frame(dumper& d, debug_section& s)
{
    frame_display display(d, s);
    return display.run();
}

}  // namespace imgscope
