// The Nios II target glue: options, usage, directive rows and the hooks the
// assembler core calls.  The instruction encoder, relaxation and the
// target's directives are not part of this build yet.
#include "kymat/config/tc_nios2.h"

#include <getopt.h>

#include "kymat/directives.h"
#include "kymat/frags.h"
#include "kymat/messages.h"
#include "kymat/symbols.h"
#include "kymat/target.h"
#include "kymat/write.h"

namespace kymat {

// Supplies the Nios II hooks that target() hands to the assembler core, along with the options and
// directive rows. For data, nios2_apply_fix either stores a settled value in the frag or leaves it
// in addnumber, which nios2_gen_reloc then copies into the relocation as its addend. Instructions
// and the s_nios2 directives end in an error message. The relax mode set by the options decides
// whether nios2_align_frag_fill adds alignment relocations.
int nios2_relax_mode = 0;
bool nios2_r_switch = false;

namespace {

asm_symbol* nios2_pending_label = nullptr;

void s_nios2_align(int) { directive_not_available(); }
void s_nios2_text(int) { directive_not_available(); }
void s_nios2_data(int) { directive_not_available(); }
void s_nios2_section(int) { directive_not_available(); }
void s_nios2_ucons(int) { directive_not_available(); }
void s_nios2_sdata(int) { directive_not_available(); }
void s_nios2_set(int) { directive_not_available(); }

// The s_nios2 handlers ignore the last column; s_cons reads it as a width in bytes. Several names
// share a handler, which can tell them apart only by the current directive name.
const directive_row nios2_pseudo_table[] = {
    {"align", s_nios2_align, 0},
    {"text", s_nios2_text, 0},
    {"data", s_nios2_data, 0},
    {"section", s_nios2_section, 0},
    {"section.s", s_nios2_section, 0},
    {"sect", s_nios2_section, 0},
    {"sect.s", s_nios2_section, 0},
    {"dword", s_cons, 8},
    {"half", s_cons, 2},
    {"word", s_cons, 4},
    {"2byte", s_nios2_ucons, 2},
    {"4byte", s_nios2_ucons, 4},
    {"8byte", s_nios2_ucons, 8},
    {"16byte", s_nios2_ucons, 16},
    {"sdata", s_nios2_sdata, 0},
    {"set", s_nios2_set, 0},
    {nullptr, nullptr, 0},
};

const struct option nios2_long_options[] = {
    {"relax-all", no_argument, nullptr, 190},
    {"no-relax", no_argument, nullptr, 191},
    {"relax-section", no_argument, nullptr, 192},
    {nullptr, 0, nullptr, 0},
};

bool nios2_parse_option(int code, const char*) {
  switch (code) {
    case 'r':
      nios2_r_switch = true;
      return true;
    case 190:
      nios2_relax_mode = 2;
      return true;
    case 191:
      nios2_relax_mode = 1;
      return true;
    case 192:
      nios2_relax_mode = 0;
      return true;
    default:
      return false;
  }
}

void nios2_show_usage(FILE* stream) {
  fputs("\tNIOS2 options:\n"
        "  -relax-all\t\treplace all branch and call instructions with jmp and callr sequences\n"
        "  -relax-section\treplace identified out of range branches with jmp sequences (default)\n"
        "  -no-relax\t\t\tdo not replace any branches or calls\n",
        stream);
}

void nios2_md_setup() {}

// Reports the mnemonic alone: the scan stops at the first space or at the terminator, so "add r1,
// r2" is reported as `add'. The precision of %.*s must be an int, hence the cast.
void nios2_assemble_insn(char* text) {
  char* end = text;
  while (*end && *end != ' ') end++;
  asm_error("instruction `%.*s' cannot be assembled by this version", static_cast<int>(end - text),
            text);
}

// Machine frags are made only by the instruction encoder.
int nios2_estimate_size(frag*, asm_section*) { asm_abort(); }
int32_t nios2_relax_step(asm_section*, frag*, int32_t) { asm_abort(); }
void nios2_convert_frag(asm_section*, frag*) { asm_abort(); }

// Lowest byte first: 0x1234 in two bytes is stored as 34 12. Other widths than 1, 2 and 4 fail the
// assertion, so callers must split wider values themselves.
void nios2_number_to_chars(unsigned char* buffer, uint32_t value, int n) {
  asm_assert(n == 1 || n == 2 || n == 4);
  number_to_chars_littleendian(buffer, value, n);
}

// Data fields: a value with no symbol left is stored; anything else becomes
// a relocation with the value as its addend.
void nios2_apply_fix(fix* f, int32_t* value, asm_section*) {
  // The size test keeps to the widths nios2_number_to_chars accepts. An alignment fix-up is
  // excluded because its value is the alignment operand for the relocation, not data to be written
  // into the frag.
  if (!f->add_symbol && !(f->flags & FIX_PCREL) && f->code != RELOC_NIOS2_ALIGN &&
      (f->size == 1 || f->size == 2 || f->size == 4)) {
    nios2_number_to_chars(f->fx_frag->literal.data() + f->where, static_cast<uint32_t>(*value),
                          f->size);
    // Marks the fix-up as settled, since its bytes are now in the frag.
    f->flags |= FIX_DONE;
    return;
  }
  f->addnumber = *value;
}

bool nios2_gen_reloc(asm_section*, fix* f, out_reloc* r) {
  r->file = f->file;
  r->line = f->line;
  // where counts from the start of the frag, so the frag's address must be final before this runs.
  r->offset = f->fx_frag->address + f->where;
  r->code = f->code;
  r->symbol = f->add_symbol;
  r->addend = f->addnumber;
  return true;
}

void nios2_label_hook(asm_symbol* symbol) {
  // In the absolute section a label is tied to zero_address_frag instead of frag_now, so no frag
  // of another section enters its value.
  symbol->sym_frag = now_seg == absolute_section ? &zero_address_frag : frag_now;
  symbol->value.add_number = static_cast<int32_t>(frag_current_offset());
  nios2_pending_label = symbol;
}

// Adds an alignment relocation under relax-all only. Frags of other types are passed over, and so
// are an alignment at address 0, an offset of 0 or 1, and anything while bss is the current
// section.
void nios2_align_frag_fill(frag* f) {
  if (nios2_relax_mode != 2) return;
  if (f->type != frag_align && f->type != frag_align_code) return;
  if (f->address + f->fix == 0 || f->offset <= 1 || now_seg == bss_section) return;
  // The fix-up sits right after the fixed part of the frag and carries f->offset as its addend
  // against abs_symbol; nios2_apply_fix later leaves it unsettled because of its code.
  fix_new_internal(f, f->fix, 4, &abs_symbol, nullptr, f->offset, false, RELOC_NIOS2_ALIGN);
}

// Global and weak symbols must stay named in the relocation, because the linker may bind them to a
// definition in another object. sym_flags is consulted only when mini is unset.
bool nios2_reloc_may_use_section(fix* f) {
  if (f->add_symbol && !f->add_symbol->mini &&
      (f->add_symbol->sym_flags & (SYM_GLOBAL | SYM_WEAK)))
    return false;
  return f->code != RELOC_VTABLE_INHERIT && f->code != RELOC_VTABLE_ENTRY;
}

bool nios2_symbol_droppable(asm_symbol* s) {
  return s == &abs_symbol || s->section == undefined_section;
}

int32_t nios2_pcrel_base(fix*) { return 0; }

// These codes carry information for the linker rather than a plain value, so they are kept even
// where the value is already known. The alignment code belongs here because its symbol is only
// abs_symbol.
bool nios2_reloc_forced(fix* f) {
  return f->code == RELOC_VTABLE_INHERIT || f->code == RELOC_VTABLE_ENTRY ||
         f->code == RELOC_NIOS2_ALIGN;
}

uint32_t nios2_section_size_round(asm_section*, uint32_t size) { return size; }

const target_ops nios2_target = {
    nios2_md_setup,
    nios2_assemble_insn,
    nios2_estimate_size,
    nios2_relax_step,
    nios2_convert_frag,
    nios2_apply_fix,
    nios2_gen_reloc,
    nios2_number_to_chars,
    nios2_label_hook,
    nios2_align_frag_fill,
    nios2_reloc_may_use_section,
    nios2_symbol_droppable,
    nios2_pcrel_base,
    nios2_reloc_forced,
    nios2_section_size_round,
    "r",
    nios2_long_options,
    nios2_parse_option,
    nios2_show_usage,
    nios2_pseudo_table,
};

}  // namespace

// The table lives in the unnamed namespace, so this accessor is how other files reach the hooks.
const target_ops& target() { return nios2_target; }

}  // namespace kymat
