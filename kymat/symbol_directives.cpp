// Assignment, .set/.equ/.equiv, .lsym, .globl/.global/.xdef, .comm/.xcom,
// .common.s and the generic .lcomm.
#include "kymat/symbol_directives.h"

#include <cctype>
#include <cstring>
#include <string>
#include <unordered_set>

#include "kymat/directives.h"
#include "kymat/elf_directives.h"
#include "kymat/expr.h"
#include "kymat/frags.h"
#include "kymat/layout_directives.h"
#include "kymat/listing.h"
#include "kymat/messages.h"
#include "kymat/read.h"
#include "kymat/symbols.h"
#include "kymat/write.h"

namespace kymat {

namespace {

// A name at the input pointer (empty when none); the pointer moves past it.
std::string read_name() {
  skip_whitespace();
  char* start = input_pointer;
  if (!is_name_beginner(*start)) return std::string();
  // The scan hands back the character that followed the name; it is stored again after the copy,
  // so that the caller finds the separator in place.
  char end = scan_symbol_name();
  std::string name(start, static_cast<size_t>(input_pointer - start));
  *input_pointer = end;
  return name;
}

// The fragments made only to record the line of a .set (see set_directive).
std::unordered_set<const frag*> line_fragments;

// An equate is undefined until the object is written, but it has its value.
bool set_by_equate(const asm_symbol* s) {
  // A symbol that has no definition yet is also in the undefined section but holds a constant; an
  // expression as its value tells the equate apart. Mini symbols do not count.
  return s->section == undefined_section && !s->mini && s->value.kind != O_constant &&
         s->value.kind != O_illegal && s->value.kind != O_absent;
}

// A register name does not count as a definition, so .equiv may give such a symbol a new value.
bool defined_outside_register(const asm_symbol* s) {
  if (s->section == undefined_section) return set_by_equate(s);
  return s->section != register_section;
}

void set_dot(char* stop, char stop_char) {
  expression e;
  asm_section* section = read_defined_address_expression(&e);
  if (section == undefined_section || section == expression_section) section = now_seg;
  set_location(section, &e, 0);
  (void)stop;
  (void)stop_char;
}

// A value known only when the object is written: the symbol is undefined
// until then, as a new one would be, whatever it was before (a constant's
// section would make every later use read that old constant).
void set_to_expression(asm_symbol* s, const expression& e) {
  symbol_set_section(s, undefined_section);
  s->value = e;
  // The fragment recording the listing line stays (its address is 0).
  if (!line_fragments.count(s->sym_frag)) s->sym_frag = &zero_address_frag;
}

}  // namespace

// Reads the expression at the input pointer and stores it in one of three ways: as a number
// (absolute or register), as a copy of another symbol's place, or as an expression left for
// resolve_symbol_value. After a bad expression the symbol still becomes the absolute 0, so it
// counts as defined from then on.
void set_symbol_value(asm_symbol* s) {
  expression e;
  expr(0, &e);
  if (e.kind == O_illegal)
    asm_error("illegal expression");
  else if (e.kind == O_absent)
    asm_error("missing expression");
  else if (e.kind == O_big)
    asm_error(e.add_number > 0 ? "bignum invalid" : "floating point number invalid");
  else if (e.kind == O_subtract && e.add_symbol && e.op_symbol &&
           e.add_symbol->section == e.op_symbol->section && e.add_symbol->sym_frag &&
           e.add_symbol->sym_frag == e.op_symbol->sym_frag &&
           !e.add_symbol->section->special && e.add_symbol->value.kind == O_constant &&
           e.op_symbol->value.kind == O_constant) {
    // Two places in one fragment keep their distance wherever the fragment ends up, so the
    // difference is already known. With a at 12 and b at 4, a - b + 1 becomes the constant 1 + (12
    // - 4) = 9.
    e.kind = O_constant;
    e.add_number = wrap_add(e.add_number, wrap_sub(e.add_symbol->value.add_number,
                                                   e.op_symbol->value.add_number));
  }
  // A mini symbol can hold a number and a fragment only, and the cases below may store an
  // expression or attributes.
  s = local_symbol_convert(s);
  // A section symbol keeps its section and value (it stands for the section).
  if (symbol_is_section_symbol(s)) {
    asm_error("attempt to set value of section symbol");
    return;
  }
  switch (e.kind) {
    case O_illegal:
    case O_absent:
    case O_big:
      e.add_number = 0;
      [[fallthrough]];
    case O_constant:
      symbol_set_section(s, absolute_section);
      symbol_value_set(s, e.add_number);
      // The value gets its fragment's address added when it is resolved, so an absolute number
      // needs a fragment at address 0.
      if (!line_fragments.count(s->sym_frag)) s->sym_frag = &zero_address_frag;
      break;
    case O_register:
      symbol_set_section(s, register_section);
      symbol_value_set(s, e.add_number);
      s->sym_frag = &zero_address_frag;
      break;
    case O_symbol: {
      asm_symbol* other = e.add_symbol;
      // An equate to common storage stays an equate, as one to an undefined
      // symbol does: a copy would be a second common block of its own.
      if (other->section == undefined_section || symbol_is_common(other) || e.add_number != 0) {
        set_to_expression(s, e);
      } else {
        // The other symbol's present place is copied, so giving that symbol a new value later does
        // not move this one. The addend is 0 here, since other addends took the branch above.
        symbol_set_section(s, other->section);
        symbol_value_set(s, wrap_add(other->value.kind == O_constant ? other->value.add_number : 0,
                                     e.add_number));
        // The other symbol is itself defined by an expression, which symbol_value_set has just
        // replaced by a constant.
        if (other->value.kind != O_constant) s->value = other->value;
        s->sym_frag = other->sym_frag;
        symbol_copy_attributes(s, other);
      }
      break;
    }
    default:
      set_to_expression(s, e);
      break;
  }
}

// Serves both "=" and "==". Without reassign an existing definition is reported, but the new value
// is stored all the same.
void assign_symbol(const char* name, bool reassign) {
  skip_whitespace();
  if (*input_pointer == '=') input_pointer++;
  if (*input_pointer == '=') input_pointer++;
  while (*input_pointer == ' ' || *input_pointer == '\t') input_pointer++;
  char stop_char = 0;
  char* stop = mri_statement_cut(&stop_char);
  if (strcmp(name, ".") == 0) {
    set_dot(stop, stop_char);
  } else {
    asm_symbol* s = symbol_find_or_create(name);
    if (!reassign && defined_outside_register(s))
      asm_error("symbol `%s' is already defined", name);
    set_symbol_value(s);
  }
  // Only a cut statement is closed and checked here; otherwise the rest of the line is left to the
  // caller.
  if (stop) {
    mri_statement_end(stop, stop_char);
    demand_end_of_statement();
  }
}

void set_directive(int equiv) {
  std::string name = read_name();
  if (name.empty()) {
    asm_error("expected symbol name");
    skip_rest_of_statement();
    return;
  }
  skip_whitespace();
  if (*input_pointer != ',') {
    asm_error("expected comma after \"%s\"", name.c_str());
    skip_rest_of_statement();
    return;
  }
  input_pointer++;
  if (name == ".") {
    set_dot(nullptr, 0);
    return;
  }
  asm_symbol* s = symbol_lookup(name.c_str());
  if (!s && (opts.listing_flags & LISTING_SYMBOLS)) {
    // On a fragment of its own that records this line, which the symbol
    // listing shows; a constant value keeps it (set_symbol_value).
    frag* here = frag_new_record();
    line_fragments.insert(here);
    // symbol_new puts the symbol on the list only; without the next call a lookup by name would
    // not find it.
    s = symbol_new(name.c_str(), undefined_section, 0, here);
    symbol_table_add(s);
  }
  if (!s) s = symbol_find_or_create(name.c_str());
  if (equiv && defined_outside_register(s))
    asm_error("symbol `%s' is already defined", name.c_str());
  set_symbol_value(s);
  demand_end_of_statement();
}

void s_set(int equiv) { set_directive(equiv); }

// Unlike .set, accepts only a number or a register, and only for a symbol that has no value yet.
void s_lsym(int) {
  std::string name = read_name();
  if (name.empty()) {
    asm_error("expected symbol name");
    skip_rest_of_statement();
    return;
  }
  skip_whitespace();
  if (*input_pointer != ',') {
    asm_error("expected comma after \"%s\"", name.c_str());
    skip_rest_of_statement();
    return;
  }
  input_pointer++;
  expression e;
  expr(0, &e);
  if (e.kind != O_constant && e.kind != O_register) {
    asm_error("bad expression");
    skip_rest_of_statement();
    return;
  }
  asm_symbol* s = local_symbol_convert(symbol_find_or_create(name.c_str()));
  // A symbol that was merely mentioned is undefined with the constant 0, as
  // symbol_create_undefined makes it, and may still get its value here.
  if (s->section == undefined_section &&
      (s->value.kind == O_constant || s->value.kind == O_illegal) && s->value.add_number == 0) {
    symbol_set_section(s, e.kind == O_register ? register_section : absolute_section);
    symbol_value_set(s, e.add_number);
    s->sym_frag = &zero_address_frag;
  } else {
    asm_error("symbol `%s' is already defined", name.c_str());
  }
  demand_end_of_statement();
}

void s_globl(int) {
  char stop_char = 0;
  char* stop = mri_statement_cut(&stop_char);
  for (;;) {
    std::string name = read_name();
    if (name.empty()) {
      asm_error("expected symbol name");
      break;
    }
    symbol_make_global(local_symbol_convert(symbol_find_or_create(name.c_str())));
    skip_whitespace();
    if (*input_pointer != ',') break;
    input_pointer++;
    skip_whitespace();
    if (is_end_of_statement_char(*input_pointer)) break;
  }
  mri_statement_end(stop, stop_char);
  demand_end_of_statement();
}

// Shared by .comm and the local commons: reads name and size, refuses a symbol that is defined
// otherwise, then lets extra parse the rest and place the symbol. Without extra the symbol becomes
// a global common. The early exits also pass through mri_statement_end, to close the cut made at
// the start.
asm_symbol* common_worker(int param, common_tail extra) {
  char stop_char = 0;
  char* stop = mri_statement_cut(&stop_char);
  std::string name = read_name();
  if (name.empty()) {
    asm_error("expected symbol name");
    skip_rest_of_statement();
    mri_statement_end(stop, stop_char);
    return nullptr;
  }
  skip_whitespace();
  if (*input_pointer == ',') input_pointer++;
  expression e;
  expr(0, &e);
  if (e.kind == O_absent) {
    asm_error("missing size expression");
    skip_rest_of_statement();
    mri_statement_end(stop, stop_char);
    return nullptr;
  }
  if (e.kind != O_constant) {
    asm_error("bad or irreducible absolute expression");
    e.add_number = 0;
  }
  int32_t size = e.add_number;
  // A size with the top bit set is accepted when the expression is marked unsigned: -2147483648
  // then stands for 2147483648 bytes.
  if (size < 0 && !e.is_unsigned) {
    asm_warning("size (%ld) out of range, ignored", static_cast<long>(size));
    skip_rest_of_statement();
    mri_statement_end(stop, stop_char);
    return nullptr;
  }
  asm_symbol* s = local_symbol_convert(symbol_find_or_create(name.c_str()));
  if ((symbol_is_defined(s) && !symbol_is_common(s)) || set_by_equate(s)) {
    asm_error("symbol `%s' is already defined", name.c_str());
    skip_rest_of_statement();
    mri_statement_end(stop, stop_char);
    return nullptr;
  }
  // A common symbol's value is its size. After .comm x,8 a later .comm x,16 brings the warning and
  // leaves 8.
  int32_t old = s->value.kind == O_constant ? s->value.add_number : 0;
  if (old != 0 && old != size)
    asm_warning("size of \"%s\" is already %ld; not changing to %ld", name.c_str(),
                static_cast<long>(old), static_cast<long>(size));
  if (extra) {
    s = extra(param, s, static_cast<uint32_t>(size));
  } else {
    if (old == 0) symbol_value_set(s, size);
    symbol_set_section(s, common_section);
    symbol_make_global(s);
  }
  mri_statement_end(stop, stop_char);
  demand_end_of_statement();
  return s;
}

void s_comm(int) { common_worker(0, nullptr); }

// With value_is_bytes the number must be a power of two and its exponent is returned: 16 is halved
// four times before it reaches 1, giving 4, while 12 is refused because 12 & 11 is 8. Otherwise
// the number already is the exponent. Zero comes back unchanged either way.
int parse_common_alignment(bool value_is_bytes) {
  skip_whitespace();
  if (*input_pointer != ',') {
    asm_error("expected alignment after size");
    skip_rest_of_statement();
    return -1;
  }
  input_pointer++;
  skip_whitespace();
  expression e;
  expr(0, &e);
  if (e.kind == O_absent) {
    asm_error("expected alignment after size");
    skip_rest_of_statement();
    return -1;
  }
  if (e.kind != O_constant) {
    asm_error("bad or irreducible absolute expression");
    e.add_number = 0;
  }
  int32_t align = e.add_number;
  if (align < 0) {
    asm_warning("alignment negative; 0 assumed");
    align = 0;
  }
  if (value_is_bytes && align != 0) {
    if (align & (align - 1)) {
      asm_error("alignment not a power of 2");
      skip_rest_of_statement();
      return -1;
    }
    int power = 0;
    while ((align >>= 1) != 0) power++;
    return power;
  }
  return align;
}

// Reserves size bytes in subsection 1 of the bss section and places the symbol at their start,
// then returns to the section that was current. The align argument is an exponent, so 3 means 8
// bytes.
void bss_allocate(asm_symbol* s, uint32_t size, int align) {
  asm_section* saved = now_seg;
  int saved_sub = now_subseg;
  subsection_switch(bss_section, 1);
  if (align > 0) {
    section_note_alignment(bss_section, static_cast<unsigned>(align));
    frag_pad_to_alignment(align, 0, 0);
  }
  // Taken after the padding, or the symbol would name the unaligned place before it. The frag_org
  // fragment below then measures its end from the symbol plus size.
  s->sym_frag = frag_now;
  symbol_value_set(s, static_cast<int32_t>(frag_current_offset()));
  unsigned char* p = frag_variable(frag_org, 1, 1, 0, s, static_cast<int32_t>(size), 0);
  *p = 0;
  symbol_elf(s)->st_size = size;
  symbol_set_section(s, bss_section);
  subsection_switch(saved, saved_sub);
}

// A needs_align of 0 derives the exponent from the size, 1 reads an exponent and 2 reads a byte
// count. A size of 6 without an argument gives 2, that is 4-byte alignment.
asm_symbol* local_common_place(int needs_align, asm_symbol* s, uint32_t size) {
  int align;
  if (needs_align) {
    align = parse_common_alignment(needs_align - 1 != 0);
    if (align == -1) return nullptr;
  } else {
    align = size >= 8 ? 3 : size >= 4 ? 2 : size >= 2 ? 1 : 0;
  }
  bss_allocate(s, size, align);
  return s;
}

void s_lcomm(int needs_align) {
  common_worker(needs_align, [](int param, asm_symbol* s, uint32_t size) {
    return local_common_place(param, s, size);
  });
}

void mri_common_directive(int) {
  // Outside MRI mode the directive is .comm.
  if (!opts.mri_mode) {
    common_worker(0, nullptr);
    return;
  }
  char stop_char = 0;
  char* stop = mri_statement_cut(&stop_char);
  if (*input_pointer == ' ') input_pointer++;
  std::string name;
  if (isdigit(static_cast<unsigned char>(*input_pointer))) {
    // A numbered block: the label on the line completes its name.
    while (isdigit(static_cast<unsigned char>(*input_pointer))) name.push_back(*input_pointer++);
    // With the label A on the line, a block numbered 10 is named 10A.
    if (line_label) name += line_label->name;
  } else {
    char* start = input_pointer;
    char end = scan_symbol_name();
    name.assign(start, input_pointer);
    *input_pointer = end;
  }
  if (name.empty()) {
    asm_error("expected symbol name");
    skip_rest_of_statement();
    mri_statement_end(stop, stop_char);
    return;
  }
  asm_symbol* s = symbol_find_or_create(name.c_str());
  int32_t align = 0;
  skip_whitespace();
  if (*input_pointer == ',') {
    input_pointer++;
    align = read_absolute_expression();
  }
  if ((symbol_is_defined(s) && !symbol_is_common(s)) || set_by_equate(s)) {
    asm_error("symbol `%s' is already defined", s->name);
    skip_rest_of_statement();
    mri_statement_end(stop, stop_char);
    return;
  }
  symbol_make_global(s);
  // From here on define_label turns labels into offsets from this block.
  mri_common_symbol = s;
  if (align != 0) elf_set_common_alignment(s, static_cast<uint32_t>(align));
  // The line's label becomes an equate to the block, unless the block itself carries that name.
  if (line_label && line_label != s) {
    line_label->value = expression();
    line_label->value.kind = O_symbol;
    line_label->value.add_symbol = s;
    line_label->sym_frag = &zero_address_frag;
    symbol_set_section(line_label, expression_section);
  }
  // Type fields after the alignment are not used.
  for (int k = 0; k < 2 && *input_pointer == ',' && !is_end_of_statement_char(input_pointer[1]); k++)
    input_pointer += 2;
  demand_end_of_statement();
  mri_statement_end(stop, stop_char);
}

void s_mri_common(int small) { mri_common_directive(small); }

}  // namespace kymat
