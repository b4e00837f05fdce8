/*
 * Collects the .cfi_ directives of each procedure and writes them as call frame information into
 * .eh_frame. While the source is read, directives only append instructions to the open procedure's
 * entry, with an address advance put before them when code has been emitted since the last one.
 * After the input ends, cfi_emit_frames writes the entries in source order, and each uses an
 * earlier CIE with the same leading instructions or has a new one written just before it. The open
 * entry, the last address and the running CFA offset are shared between the directives, so
 * .cfi_startproc must come first.
 */
#include "kymat/dwarf2_cfi.h"

#include <cstring>
#include <memory>
#include <vector>

#include "kymat/expr.h"
#include "kymat/frags.h"
#include "kymat/frame_opt.h"
#include "kymat/messages.h"
#include "kymat/read.h"
#include "kymat/symbols.h"
#include "kymat/write.h"

namespace kymat {

namespace {

// Values below 0x100 are DWARF opcodes and go out as bytes; the first three carry an operand in
// their low six bits. The CFI_ values lie above the byte range and are never written: dot_cfi
// turns the adjust and relative forms into plain ones and stores the return column in the entry,
// while an escape writes only its operands.
enum : int {
  DW_CFA_advance_loc = 0x40,
  DW_CFA_offset = 0x80,
  DW_CFA_restore = 0xc0,
  DW_CFA_offset_extended = 0x05,
  DW_CFA_restore_extended = 0x06,
  DW_CFA_undefined = 0x07,
  DW_CFA_same_value = 0x08,
  DW_CFA_register = 0x09,
  DW_CFA_remember_state = 0x0a,
  DW_CFA_restore_state = 0x0b,
  DW_CFA_def_cfa = 0x0c,
  DW_CFA_def_cfa_register = 0x0d,
  DW_CFA_def_cfa_offset = 0x0e,
  DW_CFA_offset_extended_sf = 0x11,
  DW_CFA_def_cfa_sf = 0x12,
  DW_CFA_def_cfa_offset_sf = 0x13,
  DW_CFA_GNU_window_save = 0x2d,
  CFI_adjust_cfa_offset = 0x100,
  CFI_return_column = 0x101,
  CFI_rel_offset = 0x102,
  CFI_escape = 0x103,
};

// One recorded instruction; code decides which fields count. from and to serve only an advance,
// reg2 only DW_CFA_register, and escape only CFI_escape. Offsets are signed and in bytes.
struct cfi_insn {
  int code = 0;
  int32_t reg = 0;
  int32_t reg2 = 0;
  int32_t offset = 0;
  asm_symbol* from = nullptr;
  asm_symbol* to = nullptr;
  std::vector<expression> escape;
};

// One procedure. end stays null until .cfi_endproc, or cfi_emit_frames for an unclosed one. insns
// also holds the leading instructions that the CIE will supply.
struct cfi_fde {
  asm_symbol* start = nullptr;
  asm_symbol* end = nullptr;
  std::vector<cfi_insn> insns;
  int32_t return_column = 0;
};

struct cfi_cie {
  // Label at the CIE's length field, from which each FDE computes its back reference.
  asm_symbol* start = nullptr;
  int32_t return_column = 0;
  std::vector<cfi_insn> insns;  // the shared instructions
};

// Held by pointer so that open_fde stays valid while the vector grows.
std::vector<std::unique_ptr<cfi_fde>> fdes;
std::vector<std::unique_ptr<cfi_cie>> cies;  // newest last
// Null between procedures; it points into fdes and owns nothing.
cfi_fde* open_fde = nullptr;
// The address the recorded instructions have reached so far, either the procedure's start or the
// end of its latest advance.
asm_symbol* last_address = nullptr;
// The CFA offset as the directives read so far leave it, needed to turn relative operands into
// absolute ones.
int32_t cfa_offset = 0;
// Offsets pushed by .cfi_remember_state and popped by .cfi_restore_state, so cfa_offset follows
// what an unwinder would do.
std::vector<int32_t> saved_offsets;

// Compares fragment and offset, not final addresses: a symbol at the end of the previous fragment
// counts as elsewhere, and an advance is then recorded.
bool symbol_here(asm_symbol* s) {
  return s->sym_frag == frag_now && static_cast<uint32_t>(s->value.add_number) == frag_current_offset();
}

// Reports and skips the statement itself, so a caller only has to return on false.
bool need_fde() {
  if (open_fde) return true;
  asm_error("CFI instruction used without previous .cfi_startproc");
  skip_rest_of_statement();
  return false;
}

// Directives at one address share a single advance. For a procedure starting at 0 with directives
// at 0, 4, 4 and 8, two are recorded, 0 to 4 and 4 to 8, each starting where the last ended.
void advance_to_here() {
  if (symbol_here(last_address)) return;
  cfi_insn insn;
  insn.code = DW_CFA_advance_loc;
  insn.from = last_address;
  insn.to = temp_symbol_here();
  open_fde->insns.push_back(insn);
  last_address = insn.to;
}

int32_t read_register() {
  expression e;
  expr(0, &e);
  // Plain numbers and register names are both accepted. Anything else yields 0 after the error,
  // and the caller carries on with it.
  if (e.kind == O_constant || e.kind == O_register) return e.add_number;
  asm_error("bad register expression");
  return 0;
}

bool read_separator() {
  skip_whitespace();
  if (*input_pointer != ',') {
    asm_error("missing separator");
    return false;
  }
  input_pointer++;
  return true;
}

// --- output --------------------------------------------------------------

void out_uleb(uint32_t v) {
  do {
    int b = v & 0x7f;
    v >>= 7;
    frag_append_byte(v ? b | 0x80 : b);
  } while (v);
}

void out_sleb(int32_t value) {
  int64_t v = value;
  for (;;) {
    int b = static_cast<int>(v & 0x7f);
    v >>= 7;
    // The last byte's bit 0x40 must agree with the sign, because the reader extends it. -4 fits in
    // 0x7c alone, but 64 needs 0xc0 0x00, since 0x40 by itself would read as -64.
    bool done = (v == 0 && !(b & 0x40)) || (v == -1 && (b & 0x40));
    frag_append_byte(done ? b : b | 0x80);
    if (done) return;
  }
}

void out_number(uint32_t value, int n) {
  number_to_chars_littleendian(frag_extend(static_cast<uint32_t>(n)), value, n);
}

// Reserves and clears n bytes, then writes a constant at once or leaves zeros and a fixup for the
// rest. The relocation is chosen between one byte and four, so n must be 1 or 4.
void out_expression(expression* e, int n) {
  frag_extend(static_cast<uint32_t>(n));
  uint32_t where = static_cast<uint32_t>(frag_now->literal.size()) - static_cast<uint32_t>(n);
  memset(frag_now->literal.data() + where, 0, static_cast<size_t>(n));
  if (e->kind == O_constant) {
    number_to_chars_littleendian(frag_now->literal.data() + where,
                                 static_cast<uint32_t>(e->add_number), n);
    return;
  }
  fix_add_expr(frag_now, where, n, e, false, n == 1 ? RELOC_8 : RELOC_32);
}

// Writes end - start in four bytes. The symbols may still be undefined, as in the length fields,
// because the fixup is resolved later.
void out_difference(asm_symbol* end, asm_symbol* start) {
  expression e;
  e.kind = O_subtract;
  e.add_symbol = end;
  e.op_symbol = start;
  out_expression(&e, 4);
}

// The padding byte 0 is DW_CFA_nop, so a reader can run through it as part of the instructions.
void out_align4() {
  while (frag_current_offset() % 4) frag_append_byte(0);
}

void output_cfi_insn(const cfi_insn& insn) {
  switch (insn.code) {
    case DW_CFA_advance_loc:
      if (insn.from->sym_frag == insn.to->sym_frag) {
        uint32_t d = static_cast<uint32_t>(insn.to->value.add_number - insn.from->value.add_number);
        // Takes the shortest form that holds the distance: 4 gives 0x44, 0x80 gives 0x02 0x80, and
        // 0x1234 gives 0x03 0x34 0x12. The code alignment factor is 1, so distances are not
        // scaled.
        if (d <= 0x3f) {
          frag_append_byte(DW_CFA_advance_loc + static_cast<int>(d));
        } else if (d <= 0xff) {
          frag_append_byte(0x02);
          frag_append_byte(static_cast<int>(d));
        } else if (d <= 0xffff) {
          frag_append_byte(0x03);
          out_number(d, 2);
        } else {
          frag_append_byte(0x04);
          out_number(d, 4);
        }
      } else {
        // Between fragments the distance is not settled yet, so it is handed on as an expression
        // symbol together with the place of the opcode byte.
        expression e;
        e.kind = O_subtract;
        e.add_symbol = insn.to;
        e.op_symbol = insn.from;
        frag_append_byte(0x04);  // rewritten by relaxation
        // Fragment and offset are noted right after the byte is appended, while it is still the
        // last one in the current fragment.
        frag* opcode_frag = frag_now;
        uint32_t at = frag_current_offset() - 1;
        eh_frame_variable_advance(expr_make_symbol(&e), 1, opcode_frag, at);
      }
      break;
    case DW_CFA_def_cfa:
      // The unsigned operand cannot hold a negative offset, so that case uses the signed opcode.
      // The data alignment factor of 1 lets the offset go out as it is in either form.
      if (insn.offset < 0) {
        frag_append_byte(DW_CFA_def_cfa_sf);
        out_uleb(static_cast<uint32_t>(insn.reg));
        out_sleb(insn.offset);
      } else {
        frag_append_byte(DW_CFA_def_cfa);
        out_uleb(static_cast<uint32_t>(insn.reg));
        out_uleb(static_cast<uint32_t>(insn.offset));
      }
      break;
    case DW_CFA_def_cfa_register:
    case DW_CFA_undefined:
    case DW_CFA_same_value:
      frag_append_byte(insn.code);
      out_uleb(static_cast<uint32_t>(insn.reg));
      break;
    case DW_CFA_def_cfa_offset:
      if (insn.offset < 0) {
        frag_append_byte(DW_CFA_def_cfa_offset_sf);
        out_sleb(insn.offset);
      } else {
        frag_append_byte(DW_CFA_def_cfa_offset);
        out_uleb(static_cast<uint32_t>(insn.offset));
      }
      break;
    case DW_CFA_restore:
      // Registers 0 to 63 fit into the opcode byte, so 31 gives 0xdf; others need the extended
      // form.
      if (insn.reg <= 0x3f && insn.reg >= 0) {
        frag_append_byte(DW_CFA_restore + insn.reg);
      } else {
        frag_append_byte(DW_CFA_restore_extended);
        out_uleb(static_cast<uint32_t>(insn.reg));
      }
      break;
    case DW_CFA_offset:
      // The sign is tested first because the compact form takes only unsigned offsets. Register 31
      // at -4 gives 0x11 0x1f 0x7c, while register 16 at 8 gives 0x90 0x08.
      if (insn.offset < 0) {
        frag_append_byte(DW_CFA_offset_extended_sf);
        out_uleb(static_cast<uint32_t>(insn.reg));
        out_sleb(insn.offset);
      } else if (insn.reg <= 0x3f && insn.reg >= 0) {
        frag_append_byte(DW_CFA_offset + insn.reg);
        out_uleb(static_cast<uint32_t>(insn.offset));
      } else {
        frag_append_byte(DW_CFA_offset_extended);
        out_uleb(static_cast<uint32_t>(insn.reg));
        out_uleb(static_cast<uint32_t>(insn.offset));
      }
      break;
    case DW_CFA_register:
      frag_append_byte(DW_CFA_register);
      out_uleb(static_cast<uint32_t>(insn.reg));
      out_uleb(static_cast<uint32_t>(insn.reg2));
      break;
    case DW_CFA_remember_state:
    case DW_CFA_restore_state:
    case DW_CFA_GNU_window_save:
      frag_append_byte(insn.code);
      break;
    case CFI_escape:
      // Works on a copy of each expression, since out_expression takes a pointer it may write
      // through and the instruction is const.
      for (expression e : insn.escape) out_expression(&e, 1);
      break;
    default:
      asm_abort();
  }
}

// Whether an instruction ends what a CIE can share.
bool ends_share(int code) {
  return code == DW_CFA_advance_loc || code == DW_CFA_remember_state || code == CFI_escape;
}

// Compares only the fields the code uses. The kinds that end sharing never match, not even
// themselves.
bool same_insn(const cfi_insn& a, const cfi_insn& b) {
  if (a.code != b.code) return false;
  switch (a.code) {
    case DW_CFA_offset:
    case DW_CFA_def_cfa:
      return a.reg == b.reg && a.offset == b.offset;
    case DW_CFA_register:
      return a.reg == b.reg && a.reg2 == b.reg2;
    case DW_CFA_def_cfa_register:
    case DW_CFA_restore:
    case DW_CFA_undefined:
    case DW_CFA_same_value:
      return a.reg == b.reg;
    case DW_CFA_def_cfa_offset:
      return a.offset == b.offset;
    case DW_CFA_advance_loc:
    case DW_CFA_remember_state:
    case CFI_escape:
      return false;
    default:
      asm_abort();
  }
}

void output_cie(cfi_cie* cie) {
  cie->start = temp_symbol_here();
  asm_symbol* after_length = temp_symbol_undefined();
  asm_symbol* end = temp_symbol_undefined();
  // The length does not count its own four bytes, so it runs from the label set just after the
  // field to the one set after the padding.
  out_difference(end, after_length);
  symbol_set_section(after_length, now_seg);
  symbol_value_here(after_length);
  out_number(0, 4);  // CIE id
  frag_append_byte(1);  // version
  // The augmentation string "zR": z announces a length-prefixed augmentation block, and R says
  // that it holds the pointer encoding.
  frag_append_byte('z');
  frag_append_byte('R');
  frag_append_byte(0);
  out_uleb(1);  // code alignment
  out_sleb(1);  // data alignment
  // A single byte, as version 1 of the CIE requires.
  frag_append_byte(cie->return_column);
  out_uleb(1);  // augmentation length
  frag_append_byte(0x0b);  // FDE pointers: signed 4-byte absolute
  for (const cfi_insn& insn : cie->insns) output_cfi_insn(insn);
  out_align4();
  symbol_set_section(end, now_seg);
  symbol_value_here(end);
}

// The CIE an FDE uses, and where its own instructions start.
cfi_cie* select_cie_for_fde(const cfi_fde& fde, size_t* first_own) {
  // Searches from the newest CIE back. One fits if the return column agrees and its whole
  // instruction list begins the FDE's list.
  for (auto it = cies.rbegin(); it != cies.rend(); ++it) {
    cfi_cie* cie = it->get();
    if (cie->return_column != fde.return_column) continue;
    size_t i = 0;
    bool match = true;
    for (; i < cie->insns.size(); i++) {
      if (i >= fde.insns.size() || !same_insn(cie->insns[i], fde.insns[i])) {
        match = false;
        break;
      }
    }
    if (!match) continue;
    // The FDE must also have nothing more to share. If a CIE holds one instruction and the FDE has
    // two before its first advance, the CIE is passed over and a new one with both is made.
    if (i == fde.insns.size() || ends_share(fde.insns[i].code)) {
      *first_own = i;
      return cie;
    }
  }
  auto cie = std::make_unique<cfi_cie>();
  cie->return_column = fde.return_column;
  size_t i = 0;
  for (; i < fde.insns.size() && !ends_share(fde.insns[i].code); i++)
    cie->insns.push_back(fde.insns[i]);
  *first_own = i;
  cies.push_back(std::move(cie));
  // Written at once, ahead of the FDE that refers back to it, so .eh_frame must be the current
  // section when this is called.
  output_cie(cies.back().get());
  return cies.back().get();
}

void output_fde(const cfi_fde& fde, cfi_cie* cie, size_t first_own) {
  asm_symbol* after_length = temp_symbol_undefined();
  asm_symbol* end = temp_symbol_undefined();
  out_difference(end, after_length);
  symbol_set_section(after_length, now_seg);
  symbol_value_here(after_length);
  // The CIE pointer is the distance from this field back to the CIE. after_length marks the
  // field's own position, so it serves as the minuend.
  out_difference(after_length, cie->start);
  expression start;
  // The start address goes out as a four-byte absolute value, matching the encoding the CIE
  // declares.
  start.kind = O_symbol;
  start.add_symbol = fde.start;
  out_expression(&start, 4);
  out_difference(fde.end, fde.start);
  out_uleb(0);  // augmentation length
  // Instructions before first_own already stand in the CIE and would be applied twice if repeated
  // here.
  for (size_t i = first_own; i < fde.insns.size(); i++) output_cfi_insn(fde.insns[i]);
  out_align4();
  symbol_set_section(end, now_seg);
  symbol_value_here(end);
}

}  // namespace

// The third column is the argument given to the handler, which lets dot_cfi serve most of the
// names. The null row ends the table.
const directive_row cfi_pseudo_table[] = {
    {"cfi_startproc", cfi_startproc_directive, 0},
    {"cfi_endproc", cfi_endproc_directive, 0},
    {"cfi_def_cfa", dot_cfi, DW_CFA_def_cfa},
    {"cfi_def_cfa_register", dot_cfi, DW_CFA_def_cfa_register},
    {"cfi_def_cfa_offset", dot_cfi, DW_CFA_def_cfa_offset},
    {"cfi_adjust_cfa_offset", dot_cfi, CFI_adjust_cfa_offset},
    {"cfi_offset", dot_cfi, DW_CFA_offset},
    {"cfi_rel_offset", dot_cfi, CFI_rel_offset},
    {"cfi_register", dot_cfi, DW_CFA_register},
    {"cfi_return_column", dot_cfi, CFI_return_column},
    {"cfi_restore", dot_cfi, DW_CFA_restore},
    {"cfi_undefined", dot_cfi, DW_CFA_undefined},
    {"cfi_same_value", dot_cfi, DW_CFA_same_value},
    {"cfi_remember_state", dot_cfi, DW_CFA_remember_state},
    {"cfi_restore_state", dot_cfi, DW_CFA_restore_state},
    {"cfi_window_save", dot_cfi, DW_CFA_GNU_window_save},
    {"cfi_escape", cfi_escape_directive, 0},
    {nullptr, nullptr, 0},
};

void cfi_startproc_directive(int) {
  // A nested start leaves the open entry untouched, and later directives continue to go to it.
  if (open_fde) {
    asm_error("previous CFI entry not closed (missing .cfi_endproc)");
    skip_rest_of_statement();
    return;
  }
  fdes.push_back(std::make_unique<cfi_fde>());
  open_fde = fdes.back().get();
  open_fde->start = temp_symbol_here();
  last_address = open_fde->start;
  cfa_offset = 0;
  skip_whitespace();
  // The word is accepted without changing what is recorded. The name test stops a longer word such
  // as simpler from being half consumed.
  if (strncmp(input_pointer, "simple", 6) == 0 && !is_part_of_name(input_pointer[6]))
    input_pointer += 6;
  demand_end_of_statement();
}

void cfi_endproc_directive(int) {
  if (!open_fde) {
    asm_error(".cfi_endproc without corresponding .cfi_startproc");
    skip_rest_of_statement();
    return;
  }
  open_fde->end = temp_symbol_here();
  // Closes the procedure only for the directives; the entry itself stays in fdes until the frames
  // are written.
  open_fde = nullptr;
  demand_end_of_statement();
}

void dot_cfi(int code) {
  if (!need_fde()) return;
  // The advance has to be recorded ahead of the instruction, which then applies from the current
  // address on.
  advance_to_here();
  cfi_insn insn;
  insn.code = code;
  switch (code) {
    case DW_CFA_offset:
    case CFI_rel_offset:
    case DW_CFA_def_cfa:
      insn.reg = read_register();
      // Without the comma the instruction is dropped; only the advance recorded above remains.
      if (!read_separator()) break;
      insn.offset = read_absolute_expression();
      if (code == CFI_rel_offset) {
        insn.code = DW_CFA_offset;
        // The operand is relative to the CFA register and becomes relative to the CFA itself: with
        // a CFA offset of 16, an operand of 12 is stored as -4.
        insn.offset -= cfa_offset;
      }
      if (code == DW_CFA_def_cfa) cfa_offset = insn.offset;
      open_fde->insns.push_back(insn);
      break;
    case DW_CFA_register:
      insn.reg = read_register();
      if (!read_separator()) break;
      insn.reg2 = read_register();
      open_fde->insns.push_back(insn);
      break;
    case DW_CFA_def_cfa_register:
    case DW_CFA_restore:
    case DW_CFA_undefined:
    case DW_CFA_same_value:
      insn.reg = read_register();
      open_fde->insns.push_back(insn);
      break;
    case DW_CFA_def_cfa_offset:
      insn.offset = read_absolute_expression();
      cfa_offset = insn.offset;
      open_fde->insns.push_back(insn);
      break;
    case CFI_adjust_cfa_offset:
      insn.code = DW_CFA_def_cfa_offset;
      // Stored as an absolute offset, so an adjustment of 16 on top of 8 is recorded as
      // DW_CFA_def_cfa_offset 24.
      insn.offset = cfa_offset + read_absolute_expression();
      cfa_offset = insn.offset;
      open_fde->insns.push_back(insn);
      break;
    case CFI_return_column:
      open_fde->return_column = read_register();
      break;
    case DW_CFA_remember_state:
      open_fde->insns.push_back(insn);
      saved_offsets.push_back(cfa_offset);
      break;
    case DW_CFA_restore_state:
      open_fde->insns.push_back(insn);
      // With nothing remembered the instruction is still recorded and cfa_offset stays as it is.
      if (!saved_offsets.empty()) {
        cfa_offset = saved_offsets.back();
        saved_offsets.pop_back();
      }
      break;
    case DW_CFA_GNU_window_save:
      open_fde->insns.push_back(insn);
      break;
    default:
      asm_abort();
  }
  demand_end_of_statement();
}

void cfi_escape_directive(int) {
  if (!need_fde()) return;
  advance_to_here();
  cfi_insn insn;
  insn.code = CFI_escape;
  do {
    expression e;
    expr(0, &e);
    insn.escape.push_back(e);
  } while (*input_pointer++ == ',');
  // The loop test steps past the character after each operand. The one that ended the list is not
  // a comma and is given back, so that the end of statement check sees it.
  input_pointer--;
  open_fde->insns.push_back(std::move(insn));
  demand_end_of_statement();
}

// Called once the sources are read, as it needs the complete entries and leaves them in place. The
// current section is the same before and after.
void cfi_emit_frames() {
  if (open_fde) {
    asm_error("open CFI at the end of file; missing .cfi_endproc directive");
    // An unclosed procedure gets an empty range, so output_fde has a valid end symbol to work
    // with.
    open_fde->end = open_fde->start;
    open_fde = nullptr;
  }
  // Without any procedure, no .eh_frame section is created.
  if (fdes.empty()) return;
  asm_section* saved = now_seg;
  int saved_subsection = now_subseg;
  asm_section* eh = section_enter(".eh_frame", 0);
  eh->flags = SEC_ALLOC | SEC_LOAD | SEC_READONLY | SEC_DATA;
  // A power of two, so 2 means four bytes, the same unit out_align4 pads to.
  eh->alignment_power = 2;
  bool traditional = opts.traditional_format;
  // Forced on only while the frames are written; the user's setting is put back below because
  // later passes share opts.
  opts.traditional_format = true;
  for (const auto& fde : fdes) {
    size_t first_own = 0;
    cfi_cie* cie = select_cie_for_fde(*fde, &first_own);
    output_fde(*fde, cie, first_own);
  }
  opts.traditional_format = traditional;
  subsection_switch(saved, saved_subsection);
}

}  // namespace kymat
