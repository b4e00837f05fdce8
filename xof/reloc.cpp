// The target-independent relocation steps.
#include "xof/reloc.h"

#include <cstdlib>
#include <cstring>

#include "xof/linker_services.h"
#include "xof/xof.h"

namespace {

// Computes relocation values and patches them into section bytes, guided by a howto that gives the
// field's size, position, masks and overflow rule. xof_perform_relocation and
// xof_install_relocation start from a relocation record, offer it to the howto's special function
// and carry on only if that returns reloc_continue. _xof_relocate_at_offset and
// _xof_relocate_contents are the lower route for a caller that already has the value, such as a
// special function. xof_generic_get_relocated_section_contents performs the relocations of a whole
// section and passes failures to the link callbacks.
constexpr const char SOURCE[] = "xof/reloc";

// Shifting a 32-bit value by 32 is undefined in C++, so wide fields are handled apart. A size of 0
// also gives all ones; 16 gives 0xffff.
uint32_t field_mask(unsigned bitsize)
{
  return bitsize >= 32 || bitsize == 0 ? 0xffffffffu : (1u << bitsize) - 1;
}

// Bits that count in an overflow check: those of an address, widened to the field if the field is
// larger. A 32-bit field with 16-bit addresses therefore keeps all 32 bits.
uint32_t address_mask(unsigned bitsize, unsigned addrsize)
{
  uint32_t low = addrsize >= 32 || addrsize == 0 ? 0xffffffffu : (1u << addrsize) - 1;
  return field_mask(bitsize) | low;
}

// Shift counts come from howtos and may reach 32, which the plain operators do not define; these
// helpers give 0 instead.
uint32_t shr(uint32_t v, unsigned n) { return n >= 32 ? 0 : v >> n; }
uint32_t shl(uint32_t v, unsigned n) { return n >= 32 ? 0 : v << n; }

// Adds the value to what the field holds and leaves the bits outside dst_mask alone. With bitpos
// 6, mask 0x003fffc0, a word of 0x10000017 and a value of 5, the field receives 0x140 and the word
// becomes 0x10000157. A carry out of the field is cut off by dst_mask, so overflow has to be
// detected separately.
uint32_t update_field(const xof_reloc_howto *howto, uint32_t x, uint32_t value, bool subtract)
{
  uint32_t v = shl(shr(value, howto->rightshift), howto->bitpos);
  uint32_t in = x & howto->src_mask;
  uint32_t merged = subtract ? in - v : in + v;
  return (x & ~howto->dst_mask) | (merged & howto->dst_mask);
}

unsigned address_bits(xof_file *file)
{
  return file ? static_cast<unsigned>(xof_arch_bits_per_address(file)) : 32;
}

// Callers divide by this, so it must not be 0.
unsigned octets(xof_file *file)
{
  unsigned o = file ? xof_octets_per_byte(file) : 1;
  return o ? o : 1;
}

uint32_t output_base(const xof_section *section)
{
  return section->output_section ? section->output_section->vma : 0;
}

}  // namespace

// Maps a howto's size code to bytes. The codes are not byte counts: 2 means 4 bytes, 4 means 8,
// and 3 means no field. A negative code has the width of its positive twin but subtracts the
// value. An unknown code aborts.
unsigned xof_get_reloc_size(const xof_reloc_howto *howto)
{
  switch (howto->size) {
  case 0: return 1;
  case 1: return 2;
  case 2:
  case -2: return 4;
  case 3: return 0;
  case 4: return 8;
  case 8: return 16;
  case -1: return 2;
  default: _xof_abort(SOURCE, 444, "xof_get_reloc_size");
  }
}

// Judges the value alone, without what the field already holds; _xof_relocate_contents has its own
// check that includes the field.
xof_reloc_status xof_check_overflow(xof_overflow_rule rule, unsigned bitsize, unsigned rightshift,
                                    unsigned addrsize, uint32_t relocation)
{
  uint32_t fieldmask = field_mask(bitsize);
  uint32_t addrmask = address_mask(bitsize, addrsize);
  switch (rule) {
  case ovf_dont:
    return reloc_ok;
  // Accepts a value that fits the field as either signed or unsigned: the bits above the field
  // must be all zero or all one. For 8 bits, 0xff and 0xffffff80 pass while 0x100 overflows. The
  // all-ones pattern is shifted too, because the right shift brings in zeros at the top.
  case ovf_bitfield: {
    uint32_t a = shr(relocation, rightshift);
    uint32_t hi = a & ~fieldmask;
    if (hi != 0 && hi != (shr(0xffffffffu, rightshift) & ~fieldmask))
      return reloc_overflow;
    return reloc_ok;
  }
  // The field's own sign bit belongs to the tested bits, which must all agree. For 16 bits and
  // 32-bit addresses, 0x7fff and 0xffff8000 pass, but 0x8000 overflows because only the lowest
  // tested bit is set.
  case ovf_signed: {
    uint32_t a = shr(relocation & addrmask, rightshift);
    uint32_t signmask = ~(fieldmask >> 1);
    uint32_t hi = a & signmask;
    if (hi != 0 && hi != (shr(addrmask, rightshift) & signmask))
      return reloc_overflow;
    return reloc_ok;
  }
  // A set bit above the field is an overflow, so a negative value fails: for 16 bits 0xffff is the
  // largest accepted.
  case ovf_unsigned: {
    uint32_t a = shr(relocation & addrmask, rightshift);
    return (a & ~fieldmask) != 0 ? reloc_overflow : reloc_ok;
  }
  }
  _xof_abort(SOURCE, 543, "xof_check_overflow");
}

namespace {

// Reads, updates and writes one field of 1, 2 or 4 bytes (size code 0/1/2/-1/-2).
void apply_field(xof_file *file, const xof_reloc_howto *howto, uint8_t *where, uint32_t relocation)
{
  const xof_target *t = file->target;
  switch (howto->size) {
  case 0: {
    uint32_t x = where[0];
    where[0] = static_cast<uint8_t>(update_field(howto, x, relocation, false));
    break;
  }
  case 1:
  case -1: {
    uint32_t x = static_cast<uint32_t>(t->get_16(where));
    t->put_16(static_cast<uint16_t>(update_field(howto, x, relocation, howto->size < 0)), where);
    break;
  }
  case 2:
  case -2: {
    uint32_t x = static_cast<uint32_t>(t->get_32(where));
    t->put_32(update_field(howto, x, relocation, howto->size < 0), where);
    break;
  }
  default:
    break;
  }
}

bool is_common(const xof_section *s) { return s && (s->flags & SEC_IS_COMMON) != 0; }

}  // namespace

// Applies one relocation. A null output means a final link, which patches the bytes. With an
// output the link is relocatable, and the record itself is updated to describe the same place in
// the output section. Both address and addend may change, so a record must not be performed twice.
xof_reloc_status xof_perform_relocation(xof_file *file, xof_reloc *reloc, void *contents,
                                        xof_section *input_section, xof_file *output,
                                        const char **message)
{
  const xof_reloc_howto *howto = reloc->howto;
  xof_symbol *symbol = *reloc->sym_ptr_ptr;
  // An absolute symbol does not move with any section, so relocatable output needs only the new
  // address.
  if (symbol->section == &xof_abs_section && output) {
    reloc->address += input_section->output_offset;
    return reloc_ok;
  }
  // A relocation whose kind is unknown cannot be applied: leave the bytes.
  if (!howto)
    return reloc_notsupported;

  xof_reloc_status flag = reloc_ok;
  // Weak symbols may stay undefined, and in a relocatable link a later link can still supply the
  // definition, so neither case is flagged. With the flag set the field is still computed and
  // written.
  if (symbol->section == &xof_und_section && (symbol->flags & SYM_WEAK) == 0 && !output)
    flag = reloc_undefined;

  // This runs before the range check below, so a special function that touches contents must check
  // the bounds itself. Any answer but reloc_continue is final and replaces the flag.
  if (howto->special_function) {
    xof_reloc_status cont = howto->special_function(file, reloc, symbol, contents, input_section,
                                                    output, message);
    if (cont != reloc_continue)
      return cont;
  }

  // The limit comes from cooked_size, so that must be filled in beforehand; while it is 0, a
  // relocation with a real field is out of range. xof_generic_relax_section copies raw_size into
  // it in that case.
  uint64_t limit = input_section->cooked_size / octets(file);
  if (uint64_t{reloc->address} + xof_get_reloc_size(howto) > limit)
    return reloc_outofrange;

  // The value of a common symbol is not an address, so it adds nothing.
  uint32_t relocation = is_common(symbol->section) ? 0 : symbol->value;
  xof_section *ssec = symbol->section;
  // When the result goes into the addend of relocatable output, the output section's vma is left
  // out and the addend stays relative to that section.
  if (!(output && !howto->partial_inplace) && ssec->output_section)
    relocation += ssec->output_section->vma;
  relocation += ssec->output_offset;
  relocation += static_cast<uint32_t>(reloc->addend);

  if (howto->pc_relative) {
    relocation -= output_base(input_section) + input_section->output_offset;
    if (howto->pcrel_offset)
      relocation -= reloc->address;
  }

  if (output) {
    // The value travels in the addend here, so the section bytes stay as they are and no overflow
    // check is made.
    if (!howto->partial_inplace) {
      reloc->addend = static_cast<int32_t>(relocation);
      reloc->address += input_section->output_offset;
      return flag;
    }
    reloc->address += input_section->output_offset;
    const xof_target *t = file->target;
    bool coff_takes_back = t->flavour == xof_flavour_coff &&
                           std::strcmp(t->target_name, "coff-Intel-little") != 0 &&
                           std::strcmp(t->target_name, "coff-Intel-big") != 0;
    // These COFF targets keep the addend out of the patched value and clear it in the record; the
    // others store the whole value in the addend as well.
    if (coff_takes_back) {
      relocation -= static_cast<uint32_t>(reloc->addend);
      reloc->addend = 0;
    } else {
      reloc->addend = static_cast<int32_t>(relocation);
    }
  } else {
    reloc->addend = 0;
  }

  if (howto->overflow_rule != ovf_dont && flag == reloc_ok)
    flag = xof_check_overflow(howto->overflow_rule, howto->bitsize, howto->rightshift,
                              address_bits(file), relocation);

  uint8_t *where = static_cast<uint8_t *>(contents) + uint64_t{reloc->address} * octets(file);
  switch (howto->size) {
  case 0:
  case 1:
  case 2:
  case -1:
  case -2:
    apply_field(file, howto, where, relocation);
    break;
  case 3:
    break;
  case 4:
    _xof_abort(SOURCE, 941, "xof_perform_relocation");
  default:
    return reloc_other;
  }
  return flag;
}

// Close relative of xof_perform_relocation for a caller that holds only part of a section:
// contents begins at section position offset. The file acts as its own output, so this is a
// relocatable step throughout.
xof_reloc_status xof_install_relocation(xof_file *file, xof_reloc *reloc, void *contents,
                                        uint32_t offset, xof_section *input_section,
                                        const char **message)
{
  const xof_reloc_howto *howto = reloc->howto;
  xof_symbol *symbol = *reloc->sym_ptr_ptr;
  if (symbol->section == &xof_abs_section) {
    reloc->address += input_section->output_offset;
    return reloc_ok;
  }
  if (!howto)
    return reloc_notsupported;

  // The output file is the file itself: an undefined symbol is the link's
  // business, as it is for xof_perform_relocation with an output.
  if (howto->special_function) {
    // Moving contents back by offset lets the special function index with the relocation's address
    // as usual. With offset 0x100 and address 0x104 it reaches byte 4 of the buffer.
    xof_reloc_status cont =
        howto->special_function(file, reloc, symbol,
                                static_cast<uint8_t *>(contents) - offset, input_section, file,
                                message);
    if (cont != reloc_continue)
      return cont;
  }

  uint64_t limit = input_section->cooked_size / octets(file);
  if (uint64_t{reloc->address} + xof_get_reloc_size(howto) > limit)
    return reloc_outofrange;

  uint32_t relocation = is_common(symbol->section) ? 0 : symbol->value;
  xof_section *ssec = symbol->section;
  if (howto->partial_inplace && ssec->output_section)
    relocation += ssec->output_section->vma;
  relocation += ssec->output_offset;
  relocation += static_cast<uint32_t>(reloc->addend);

  if (howto->pc_relative) {
    relocation -= output_base(input_section) + input_section->output_offset;
    // Unlike in xof_perform_relocation, the field's own address is subtracted only when the value
    // goes into the bytes.
    if (howto->pcrel_offset && howto->partial_inplace)
      relocation -= reloc->address;
  }

  if (!howto->partial_inplace) {
    reloc->addend = static_cast<int32_t>(relocation);
    reloc->address += input_section->output_offset;
    return reloc_ok;
  }
  reloc->address += input_section->output_offset;
  const xof_target *t = file->target;
  bool coff_takes_back = t->flavour == xof_flavour_coff &&
                         std::strcmp(t->target_name, "coff-Intel-little") != 0 &&
                         std::strcmp(t->target_name, "coff-Intel-big") != 0;
  if (coff_takes_back) {
    relocation -= static_cast<uint32_t>(reloc->addend);
    reloc->addend = 0;
  } else {
    reloc->addend = static_cast<int32_t>(relocation);
  }

  xof_reloc_status flag = reloc_ok;
  if (howto->overflow_rule != ovf_dont)
    flag = xof_check_overflow(howto->overflow_rule, howto->bitsize, howto->rightshift,
                              address_bits(file), relocation);

  uint8_t *where =
      static_cast<uint8_t *>(contents) + uint64_t{reloc->address} * octets(file) - offset;
  switch (howto->size) {
  case 0:
  case 1:
  case 2:
  case -2:
    apply_field(file, howto, where, relocation);
    break;
  case 3:
    break;
  // Eight-byte fields are handled only here, since update_field works in 32 bits. The 32-bit value
  // is widened without sign extension before it is shifted.
  case 4: {
    const xof_target *tt = file->target;
    uint64_t x = tt->get_64(where);
    uint64_t v = (uint64_t{relocation} >> howto->rightshift) << howto->bitpos;
    uint64_t in = x & howto->src_mask;
    tt->put_64((x & ~uint64_t{howto->dst_mask}) | ((in + v) & howto->dst_mask), where);
    break;
  }
  default:
    return reloc_other;
  }
  return flag;
}

// Takes a final value and does what the lower function cannot: it checks the field against
// raw_size, in 64 bits so that a large offset cannot wrap, and subtracts the place for PC-relative
// howtos. The caller's value must therefore still be absolute.
xof_reloc_status _xof_relocate_at_offset(const xof_reloc_howto *howto, xof_file *file,
                                         xof_section *input_section, uint8_t *contents,
                                         uint32_t offset, uint32_t value, int32_t addend)
{
  if (uint64_t{offset} + xof_get_reloc_size(howto) > input_section->raw_size)
    return reloc_outofrange;
  uint32_t relocation = value + static_cast<uint32_t>(addend);
  if (howto->pc_relative) {
    relocation -= output_base(input_section) + input_section->output_offset;
    if (howto->pcrel_offset)
      relocation -= offset;
  }
  return _xof_relocate_contents(howto, file, relocation, contents + offset);
}

// Adds a ready value to the field at location. It knows neither section nor offset, so bounds and
// PC-relative adjustment are the caller's duty. On overflow the truncated field is still written
// and reloc_overflow is returned.
xof_reloc_status _xof_relocate_contents(const xof_reloc_howto *howto, xof_file *file,
                                        uint32_t value, uint8_t *location)
{
  // Negating first lets the rest of the function add in every case, while the field is still
  // reduced by the value.
  if (howto->size < 0)
    value = 0u - value;
  unsigned size = xof_get_reloc_size(howto);
  const xof_target *t = file->target;
  uint32_t x;
  switch (size) {
  case 0: return reloc_ok;
  case 1: x = location[0]; break;
  case 2: x = static_cast<uint32_t>(t->get_16(location)); break;
  case 4: x = static_cast<uint32_t>(t->get_32(location)); break;
  case 8: _xof_abort(SOURCE, 1423, "_xof_relocate_contents");
  default: _xof_abort(SOURCE, 1409, "_xof_relocate_contents");
  }

  bool overflow = false;
  uint32_t fieldmask = field_mask(howto->bitsize);
  uint32_t addrmask = address_mask(howto->bitsize, address_bits(file));
  if (howto->overflow_rule != ovf_dont) {
    // ss is the field's top bit, and the xor and subtraction below use it to sign-extend the old
    // content. For mask 0x003fffc0 ss is 0x00200000; a field of all ones becomes 0xffffffc0, which
    // is -1 at bit 6.
    uint32_t ss = (~howto->src_mask >> 1) & howto->src_mask;
    uint32_t b0 = ((x & howto->src_mask) ^ ss) - ss;
    switch (howto->overflow_rule) {
    case ovf_bitfield: {
      uint32_t a = shr(value, howto->rightshift);
      uint32_t b = shr(b0, howto->bitpos);
      uint32_t hi = a & ~fieldmask;
      if (hi != 0 && hi != (shr(0xffffffffu, howto->rightshift) & ~fieldmask))
        overflow = true;
      // Catches a sum that leaves the field although both parts fit: the operands agree in the bit
      // just above the field and the sum differs. In a 5-bit field, 0x1f plus 1 gives 0x20. For a
      // 32-bit field that bit does not exist, fieldmask + 1 is 0, and the test drops out.
      if ((~(a ^ b) & (a ^ (a + b)) & (fieldmask + 1) & addrmask) != 0)
        overflow = true;
      break;
    }
    case ovf_signed: {
      uint32_t a = shr(value & addrmask, howto->rightshift);
      uint32_t b = shr(b0 & addrmask, howto->bitpos);
      uint32_t signmask = ~(fieldmask >> 1);
      uint32_t hi = a & signmask;
      if (hi != 0 && hi != (shr(addrmask, howto->rightshift) & signmask))
        overflow = true;
      // Two operands of equal sign whose sum has the other sign have overflowed: in 16 bits 0x7000
      // plus 0x2000 gives 0x9000. Operands of different sign cannot overflow.
      if ((~(a ^ b) & (a ^ (a + b)) & ((fieldmask >> 1) + 1)) != 0)
        overflow = true;
      break;
    }
    case ovf_unsigned: {
      uint32_t a = shr(value & addrmask, howto->rightshift);
      uint32_t b = shr(x & howto->src_mask & addrmask, howto->bitpos);
      // The old content is not sign-extended here. Value, content and sum must all stay within the
      // field, so 0xfff0 plus 0x20 is caught through the sum 0x10010.
      if (((a | b | ((a + b) & addrmask)) & ~fieldmask) != 0)
        overflow = true;
      break;
    }
    default:
      _xof_abort(SOURCE, 1543, "_xof_relocate_contents");
    }
  }

  uint32_t v = shl(shr(value, howto->rightshift), howto->bitpos);
  x = (x & ~howto->dst_mask) | (((x & howto->src_mask) + v) & howto->dst_mask);
  switch (size) {
  case 1: location[0] = static_cast<uint8_t>(x); break;
  case 2: t->put_16(static_cast<uint16_t>(x), location); break;
  case 4: t->put_32(x, location); break;
  case 8: _xof_abort(SOURCE, 1574, "_xof_relocate_contents");
  default: _xof_abort(SOURCE, 1560, "_xof_relocate_contents");
  }
  return overflow ? reloc_overflow : reloc_ok;
}

const xof_reloc_howto *xof_reloc_howto_for_code(xof_file *file, xof_reloc_code code)
{
  return file->target->reloc_type_lookup(file, code);
}

namespace {

// It has no special function, so the common steps handle it fully; pcrel_offset has no effect
// because the howto is not PC-relative.
constexpr xof_reloc_howto vrt32_howto = {0,       0,       2,     32,         false,
                                         0,       ovf_bitfield, nullptr, "VRT32", false,
                                         0xffffffffu, 0xffffffffu, true};

}  // namespace

// Knows a single code, XOF_RELOC_CTOR, which becomes a plain 32-bit field on targets with 32-bit
// addresses. Other codes are reported through _xof_assert and give null.
const xof_reloc_howto *_xof_default_reloc_howto_for_code(xof_file *file, xof_reloc_code code)
{
  if (code == XOF_RELOC_CTOR) {
    switch (xof_arch_bits_per_address(file)) {
    case 64:
      _xof_assert(SOURCE, 4085);
      return &vrt32_howto;
    case 32:
      return &vrt32_howto;
    case 16:
      _xof_assert(SOURCE, 4089);
      _xof_assert(SOURCE, 4091);
      return nullptr;
    default:
      break;
    }
  }
  _xof_assert(SOURCE, 4094);
  return nullptr;
}

// Reads the section into data, which must hold raw_size bytes, and relocates it there. The result
// is data itself, or null if reading fails or a callback returns false; data may then be partly
// relocated.
uint8_t *xof_generic_get_relocated_section_contents(xof_file *output, xof_link_info *info,
                                                    xof_link_order *link_order, uint8_t *data,
                                                    bool relocatable, xof_symbol **symbols)
{
  xof_section *section = link_order->u.indirect.section;
  xof_file *input = section->owner;

  long bound = xof_get_reloc_upper_bound(input, section);
  if (bound < 0)
    return nullptr;
  auto *relocs = static_cast<xof_reloc **>(xof_malloc(static_cast<size_t>(bound)));
  // A bound of 0 asks for no memory, and a null pointer is then no failure.
  if (!relocs && bound != 0)
    return nullptr;

  uint8_t *result = nullptr;
  if (!xof_get_section_contents(input, section, data, 0, section->raw_size))
    goto done;
  section->reloc_done = 1;

  {
    // The enclosing block ends the scope of count before the done label, because a goto may not
    // jump into the scope of an initialized variable.
    long count = xof_read_relocs(input, section, relocs, symbols);
    if (count < 0)
      goto done;
    for (long i = 0; i < count; ++i) {
      xof_reloc *r = relocs[i];
      const char *message = nullptr;
      xof_reloc_status st =
          xof_perform_relocation(input, r, data, section, relocatable ? output : nullptr, &message);
      if (relocatable) {
        xof_section *os = section->output_section;
        // The output section keeps the pointer, so orelocation must already have room for it. Only
        // the array of pointers is freed at the end, not the records.
        os->orelocation[os->reloc_count++] = r;
      }
      const xof_link_callbacks *cb = info->callbacks;
      const char *symname = (*r->sym_ptr_ptr)->name;
      switch (st) {
      case reloc_ok:
        break;
      case reloc_overflow:
        if (!cb->field_overflow(info, symname, r->howto->name, r->addend, input, section,
                                r->address))
          goto done;
        break;
      case reloc_undefined:
        if (!cb->undefined_reference(info, symname, input, section, r->address, true))
          goto done;
        break;
      case reloc_dangerous:
        if (!message || !*message)
          _xof_assert(SOURCE, 4292);
        if (!cb->dangerous_reloc(info, message ? message : "", input, section, r->address))
          goto done;
        break;
      case reloc_notsupported:
      case reloc_outofrange:
        // A crafted input can hold these; report them instead of stopping.
        if (!cb->dangerous_reloc(info,
                                 st == reloc_notsupported ? "unsupported relocation type"
                                                          : "relocation out of range",
                                 input, section, r->address))
          goto done;
        break;
      default:
        _xof_abort(SOURCE, 4307, "xof_generic_get_relocated_section_contents");
      }
    }
  }
  result = data;
done:
  std::free(relocs);
  return result;
}

// Does no relaxing, but makes sure cooked_size is set, since the range checks above depend on it.
// Clearing again tells the caller that no further pass is needed.
bool xof_generic_relax_section(xof_file *, xof_section *section, xof_link_info *, bool *again)
{
  if (section->cooked_size == 0)
    section->cooked_size = section->raw_size;
  *again = false;
  return true;
}

// This and the merge step below report success without doing anything, for targets that have no
// such pass.
bool xof_generic_gc_sections(xof_file *, xof_link_info *) { return true; }

bool xof_generic_merge_sections(xof_file *, xof_link_info *) { return true; }
