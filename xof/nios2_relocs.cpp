// Nios II relocation kinds and their object-level relocation steps.
#include <algorithm>
#include <array>
#include <type_traits>

#include "xof/elf.h"
#include "xof/linker_services.h"
#include "xof/nios2_elf32.h"
#include "xof/xof.h"

namespace {

// Describes the Nios II relocation kinds as howto rows and computes the values for kinds with
// rules of their own. A row is found by generic code, by index or by type number, and the
// target-independent code then calls the row's special function. Given an output file, a special
// function does only the relocatable step; without one it forms symbol plus addend, derives the
// field value and patches the section bytes. GP-relative kinds also need a base, which is cached
// on a file and otherwise comes from the link info stored here or, without it, from the symbol's
// output section.
constexpr const char SOURCE[] = "xof/elf32-nios2";

// Fixes two choices for the whole table. partial_inplace is false, so a relocatable link keeps the
// value in the addend and not in the section bytes. One mask serves as source and destination
// mask, so whatever the field already holds is added to the new value.
constexpr xof_reloc_howto row(uint32_t type, int size, uint32_t bitsize, uint32_t rightshift,
                              uint32_t bitpos, bool pcrel, bool pcrel_offset,
                              xof_overflow_rule rule, uint32_t mask,
                              xof_reloc_special_function fn, const char *name)
{
  return xof_reloc_howto{type, rightshift, size, bitsize, pcrel,  bitpos,      rule,
                         fn,   name,       false, mask,   mask,    pcrel_offset};
}

struct code_to_type {
  xof_reloc_code code;
  uint32_t type;
};

// A generic code should appear once: type_by_code is filled in this order, so a later duplicate
// would replace the earlier entry without notice. A code without an entry makes
// nios2_elf32_reloc_type_lookup return null.
constexpr code_to_type nios2_elf32_reloc_map[] = {
    {XOF_RELOC_NIOS2_S16, R_NIOS2_S16},
    {XOF_RELOC_NIOS2_U16, R_NIOS2_U16},
    {XOF_RELOC_16_PCREL, R_NIOS2_PCREL16},
    {XOF_RELOC_NIOS2_CALL26, R_NIOS2_CALL26},
    {XOF_RELOC_NIOS2_IMM5, R_NIOS2_IMM5},
    {XOF_RELOC_NIOS2_CACHE_OPX, R_NIOS2_CACHE_OPX},
    {XOF_RELOC_NIOS2_IMM6, R_NIOS2_IMM6},
    {XOF_RELOC_NIOS2_IMM8, R_NIOS2_IMM8},
    {XOF_RELOC_NIOS2_HI16, R_NIOS2_HI16},
    {XOF_RELOC_NIOS2_LO16, R_NIOS2_LO16},
    {XOF_RELOC_NIOS2_HIADJ16, R_NIOS2_HIADJ16},
    {XOF_RELOC_32, R_NIOS2_BFD_RELOC_32},
    {XOF_RELOC_16, R_NIOS2_BFD_RELOC_16},
    {XOF_RELOC_8, R_NIOS2_BFD_RELOC_8},
    {XOF_RELOC_NIOS2_GPREL, R_NIOS2_GPREL},
    {XOF_RELOC_VTABLE_INHERIT, R_NIOS2_GNU_VTINHERIT},
    {XOF_RELOC_VTABLE_ENTRY, R_NIOS2_GNU_VTENTRY},
    {XOF_RELOC_NIOS2_UJMP, R_NIOS2_UJMP},
    {XOF_RELOC_NIOS2_CJMP, R_NIOS2_CJMP},
    {XOF_RELOC_NIOS2_CALLR, R_NIOS2_CALLR},
    {XOF_RELOC_NIOS2_ALIGN, R_NIOS2_ALIGN},
};

// Borrowed pointer, shared by all GP-relative relocations. Whoever sets it must keep the object
// alive until it is replaced or cleared.
xof_link_info *current_link_info = nullptr;
bool current_noinhibit_exec = false;

}  // namespace

// Row n must carry type n, because nios2_elf32_howto_by_index and the lookup by code use the type
// number directly as the index. The mask places the field in the word: 0x003fffc0 is 16 bits
// starting at bit 6. Rows with ovf_dont get no range check from the common code, so a limit on
// them has to be enforced by the special function, as call26 and gprel do.
const xof_reloc_howto nios2_elf32_howto_table[NIOS2_RELOC_COUNT] = {
    row(0, 0, 0, 0, 0, false, false, ovf_dont, 0, xof_elf_generic_reloc, "R_NIOS2_NONE"),
    row(1, 2, 16, 0, 6, false, false, ovf_signed, 0x003fffc0, xof_elf_generic_reloc,
        "R_NIOS2_S16"),
    row(2, 2, 16, 0, 6, false, false, ovf_unsigned, 0x003fffc0, xof_elf_generic_reloc,
        "R_NIOS2_U16"),
    row(3, 2, 16, 0, 6, true, true, ovf_signed, 0x003fffc0, nios2_elf32_pcrel16_reloc,
        "R_NIOS2_PCREL16"),
    row(4, 2, 26, 2, 6, false, false, ovf_dont, 0xffffffc0, nios2_elf32_call26_reloc,
        "R_NIOS2_CALL26"),
    row(5, 2, 5, 0, 6, false, false, ovf_bitfield, 0x000007c0, xof_elf_generic_reloc,
        "R_NIOS2_IMM5"),
    row(6, 2, 5, 0, 22, false, false, ovf_bitfield, 0x07c00000, xof_elf_generic_reloc,
        "R_NIOS2_CACHE_OPX"),
    row(7, 2, 6, 0, 6, false, false, ovf_bitfield, 0x00000fc0, xof_elf_generic_reloc,
        "R_NIOS2_IMM6"),
    row(8, 2, 8, 0, 6, false, false, ovf_bitfield, 0x00003fc0, xof_elf_generic_reloc,
        "R_NIOS2_IMM8"),
    row(9, 2, 32, 0, 6, false, false, ovf_dont, 0x003fffc0, nios2_elf32_hi16_reloc,
        "R_NIOS2_HI16"),
    row(10, 2, 32, 0, 6, false, false, ovf_dont, 0x003fffc0, nios2_elf32_lo16_reloc,
        "R_NIOS2_LO16"),
    row(11, 2, 32, 0, 6, false, false, ovf_dont, 0x003fffc0, nios2_elf32_hiadj16_reloc,
        "R_NIOS2_HIADJ16"),
    row(12, 2, 32, 0, 0, false, false, ovf_dont, 0xffffffff, xof_elf_generic_reloc,
        "R_NIOS2_VOD_RELOC32"),
    row(13, 1, 16, 0, 0, false, false, ovf_bitfield, 0x0000ffff, xof_elf_generic_reloc,
        "R_NIOS2_VOD_RELOC16"),
    row(14, 0, 8, 0, 0, false, false, ovf_bitfield, 0x000000ff, xof_elf_generic_reloc,
        "R_NIOS2_VOD_RELOC8"),
    row(15, 2, 32, 0, 6, false, false, ovf_dont, 0x003fffc0, nios2_elf32_gprel_reloc,
        "R_NIOS2_GPREL"),
    row(16, 2, 0, 0, 0, false, false, ovf_dont, 0, nullptr, "R_NIOS2_GNU_VTINHERIT"),
    row(17, 2, 0, 0, 0, false, false, ovf_dont, 0, xof_elf_vtable_reloc, "R_NIOS2_GNU_VTENTRY"),
    row(18, 2, 32, 0, 6, false, false, ovf_dont, 0x003fffc0, nios2_elf32_ujmp_reloc,
        "R_NIOS2_UJMP"),
    row(19, 2, 32, 0, 6, false, false, ovf_dont, 0x003fffc0, nios2_elf32_cjmp_reloc,
        "R_NIOS2_CJMP"),
    row(20, 2, 32, 0, 6, false, false, ovf_dont, 0x003fffc0, nios2_elf32_callr_reloc,
        "R_NIOS2_CALLR"),
    row(21, 2, 0, 0, 0, false, true, ovf_dont, 0, nios2_elf32_align_reloc, "R_NIOS2_ALIGN"),
};

namespace {

// The map turned into a table by code: the assembler asks for every fixup.
constexpr uint8_t no_type = 0xff;
// One past the highest code in the map, so the array below has a slot for each mapped code. Its
// size follows the largest code value, not the number of entries.
constexpr size_t code_limit = [] {
  size_t limit = 0;
  for (const code_to_type &m : nios2_elf32_reloc_map)
    limit = std::max(limit, static_cast<size_t>(m.code) + 1);
  return limit;
}();
// Slots start as no_type because zero is a valid type, that of R_NIOS2_NONE. Types are stored in
// eight bits, so a mapped type must stay below 0xff to be told from an empty slot.
constexpr std::array<uint8_t, code_limit> type_by_code = [] {
  std::array<uint8_t, code_limit> t{};
  t.fill(no_type);
  for (const code_to_type &m : nios2_elf32_reloc_map)
    t[static_cast<size_t>(m.code)] = static_cast<uint8_t>(m.type);
  return t;
}();

}  // namespace

const xof_reloc_howto *nios2_elf32_reloc_type_lookup(xof_file *, xof_reloc_code code)
{
  // Going through the unsigned counterpart turns a negative code into a very large index, so the
  // one upper bound check rejects it too.
  size_t index = static_cast<std::make_unsigned_t<std::underlying_type_t<xof_reloc_code>>>(code);
  if (index >= code_limit || type_by_code[index] == no_type)
    return nullptr;
  return &nios2_elf32_howto_table[type_by_code[index]];
}

const xof_reloc_howto *nios2_elf32_howto_by_index(unsigned index)
{
  if (index >= NIOS2_RELOC_COUNT) {
    _xof_assert(SOURCE, 573);
    return nullptr;
  }
  return &nios2_elf32_howto_table[index];
}

// Searches by the type recorded in a row instead of by position. The extra map slot for
// NIOS2_RELOC_COUNT itself stays 0xff, so that value gives null quietly, while a larger one is
// also reported through _xof_assert.
const xof_reloc_howto *nios2_elf32_howto_for_type(unsigned type)
{
  // Built once from the rows' own type numbers.
  static const std::array<uint8_t, NIOS2_RELOC_COUNT + 1> map = [] {
    std::array<uint8_t, NIOS2_RELOC_COUNT + 1> m;
    m.fill(0xff);
    for (unsigned i = 0; i < NIOS2_RELOC_COUNT; ++i)
      m[nios2_elf32_howto_table[i].type] = static_cast<uint8_t>(i);
    return m;
  }();
  if (type > NIOS2_RELOC_COUNT) {
    _xof_assert(SOURCE, 508);
    return nullptr;
  }
  if (map[type] >= NIOS2_RELOC_COUNT)
    return nullptr;
  return &nios2_elf32_howto_table[map[type]];
}

void nios2_elf32_info_to_howto(xof_file *, xof_reloc *reloc, const elf_internal_reloc *rel)
{
  // In ELF32 the low eight bits of r_info are the relocation type. An unknown type leaves howto
  // null, and xof_perform_relocation tests for that before it uses the howto.
  reloc->howto = nios2_elf32_howto_by_index(rel->r_info & 0xff);
}

// Call this before a final link relocates its sections, since nios2_elf32_gprel_reloc reads the
// pointer anew for each relocation. Passing null brings back the fallback in
// nios2_elf32_gprel_base.
void nios2_elf32_set_link_info(xof_link_info *info) { current_link_info = info; }
void nios2_elf32_set_noinhibit_exec(bool flag) { current_noinhibit_exec = flag; }
xof_link_info *nios2_elf32_link_info() { return current_link_info; }
bool nios2_elf32_noinhibit_exec() { return current_noinhibit_exec; }

namespace {

// Final address of a symbol: its value plus the place where its section lands. An output vma of
// 0x1000, an output_offset of 0x20 and a value of 4 give 0x1024. A symbol without a section yields
// its bare value, and a section without an output section counts from base 0.
uint32_t symbol_address(const xof_symbol *symbol)
{
  const xof_section *s = symbol->section;
  uint32_t base = 0;
  if (s) {
    if (s->output_section)
      base = s->output_section->vma;
    base += s->output_offset;
  }
  return symbol->value + base;
}

uint32_t place_base(const xof_section *section)
{
  return section->output_section ? section->output_section->vma : 0;
}

// The first step shared by the Nios II special functions: relocatable output
// only moves the address; otherwise the field must lie inside the section.
bool relocatable_step(xof_reloc *reloc, const xof_symbol *symbol, const xof_section *section,
                      xof_file *output)
{
  // False tells the caller that this is a final link and the value must be computed; true means
  // the caller is done and returns reloc_ok.
  if (!output)
    return false;
  if ((symbol->flags & SYM_SECTION_SYM) == 0 &&
      !(reloc->howto->partial_inplace && reloc->addend != 0))
    reloc->address += section->output_offset;
  return true;
}

// The sum is done in 64 bits because an address such as 0xfffffffe plus 4 bytes would wrap to 2 in
// 32 bits and pass. Special functions need this test of their own, as they run before the common
// code checks the range.
bool field_inside(const xof_reloc *reloc, const xof_section *section)
{
  return uint64_t{reloc->address} + xof_get_reloc_size(reloc->howto) <= section->raw_size;
}

// Takes an absolute value and makes it relative to the place itself when the howto asks for that,
// so callers must not subtract the place first. The caller must have passed field_inside, because
// _xof_relocate_contents has no section to check the location against.
xof_reloc_status insert(xof_file *file, const xof_reloc *reloc, xof_section *section,
                        void *contents, uint32_t value)
{
  const xof_reloc_howto *howto = reloc->howto;
  if (howto->pc_relative) {
    value -= place_base(section) + section->output_offset;
    if (howto->pcrel_offset)
      value -= reloc->address;
  }
  return _xof_relocate_contents(howto, file, value,
                                static_cast<uint8_t *>(contents) + reloc->address);
}

using value_fn = uint32_t (*)(uint32_t);

// Skeleton for the kinds that patch a single field: fn turns the full symbol-plus-addend address
// into the value to insert. The relocatable step must leave before the bounds test, because it may
// have moved the address to count from the output section, where raw_size of the input section no
// longer applies.
xof_reloc_status simple_reloc(xof_file *file, xof_reloc *reloc, xof_symbol *symbol,
                              void *contents, xof_section *section, xof_file *output, value_fn fn)
{
  if (relocatable_step(reloc, symbol, section, output))
    return reloc_ok;
  if (!field_inside(reloc, section))
    return reloc_outofrange;
  uint32_t sa = symbol_address(symbol) + static_cast<uint32_t>(reloc->addend);
  return insert(file, reloc, section, contents, fn(sa));
}

// Splits one address over two consecutive instructions. For 0x12345678 the word at the
// relocation's address receives 0x1234 and the word 4 bytes later receives 0x5678. The upper half
// is not rounded as in nios2_elf32_hiadj16_reloc, so the halves only join correctly if the low one
// is taken as unsigned. The addend is already part of sa, hence the zero passed on.
xof_reloc_status jump_pair_reloc(xof_file *file, xof_reloc *reloc, xof_symbol *symbol,
                                 void *contents, xof_section *section, xof_file *output)
{
  if (relocatable_step(reloc, symbol, section, output))
    return reloc_ok;
  if (!field_inside(reloc, section))
    return reloc_outofrange;
  uint32_t sa = symbol_address(symbol) + static_cast<uint32_t>(reloc->addend);
  auto *bytes = static_cast<uint8_t *>(contents);
  xof_reloc_status st =
      _xof_relocate_at_offset(reloc->howto, file, section, bytes, reloc->address, sa >> 16, 0);
  if (st != reloc_ok)
    return st;
  // The first test covered only the word at address, so the second word needs its own, again in 64
  // bits to keep the added 4 from wrapping.
  uint64_t second = uint64_t{reloc->address} + 4;
  if (second + xof_get_reloc_size(reloc->howto) > section->raw_size)
    return reloc_outofrange;
  return _xof_relocate_at_offset(reloc->howto, file, section, bytes,
                                 static_cast<uint32_t>(second), sa & 0xffff, 0);
}

}  // namespace

// Plain upper half, for use with a low half that is not sign-extended: 0x12348000 gives 0x1234.
xof_reloc_status nios2_elf32_hi16_reloc(xof_file *file, xof_reloc *reloc, xof_symbol *symbol,
                                        void *contents, xof_section *section, xof_file *output,
                                        const char **)
{
  return simple_reloc(file, reloc, symbol, contents, section, output,
                      [](uint32_t v) { return v >> 16; });
}

xof_reloc_status nios2_elf32_lo16_reloc(xof_file *file, xof_reloc *reloc, xof_symbol *symbol,
                                        void *contents, xof_section *section, xof_file *output,
                                        const char **)
{
  return simple_reloc(file, reloc, symbol, contents, section, output,
                      [](uint32_t v) { return v & 0xffff; });
}

// Upper half for use with a sign-extended low half. If bit 15 is set, the low half counts as
// negative, so one is added here: 0x12348000 gives 0x1235, and 0x12350000 minus 0x8000 is the
// address again. For 0xffff8000 the sum is 0x10000, whose carry falls outside the mask and leaves
// 0.
xof_reloc_status nios2_elf32_hiadj16_reloc(xof_file *file, xof_reloc *reloc, xof_symbol *symbol,
                                           void *contents, xof_section *section, xof_file *output,
                                           const char **)
{
  return simple_reloc(file, reloc, symbol, contents, section, output,
                      [](uint32_t v) { return (v >> 16) + ((v >> 15) & 1); });
}

// The displacement counts from the next instruction, hence the 4 taken off here, while insert
// subtracts the place. A symbol at 0x1010 used at 0x1000 gives 0x0c. The row's ovf_signed rule
// makes _xof_relocate_contents report a displacement that does not fit 16 signed bits.
xof_reloc_status nios2_elf32_pcrel16_reloc(xof_file *file, xof_reloc *reloc, xof_symbol *symbol,
                                           void *contents, xof_section *section, xof_file *output,
                                           const char **)
{
  return simple_reloc(file, reloc, symbol, contents, section, output,
                      [](uint32_t v) { return v - 4; });
}

// The row shifts the target right by 2 and up to bit 6, so 0x1000 is stored as 0x400 in the 26-bit
// field. The top four address bits do not fit and are dropped.
xof_reloc_status nios2_elf32_call26_reloc(xof_file *file, xof_reloc *reloc, xof_symbol *symbol,
                                          void *contents, xof_section *section, xof_file *output,
                                          const char **)
{
  if (relocatable_step(reloc, symbol, section, output))
    return reloc_ok;
  uint32_t sa = symbol_address(symbol) + static_cast<uint32_t>(reloc->addend);
  // A call reaches only within the 256 MB segment of its own address.
  uint32_t place = place_base(section) + section->output_offset + reloc->address;
  // This is the only range check for the kind, since its row says ovf_dont. A target at 0x10000000
  // called from 0x0ffffffc is refused although it is just 4 bytes away, because the top four bits
  // differ.
  if ((sa & 0xf0000000u) != (place & 0xf0000000u))
    return reloc_overflow;
  if (!field_inside(reloc, section))
    return reloc_outofrange;
  return insert(file, reloc, section, contents, sa);
}

// The three jump kinds share one layout, so ujmp, cjmp and callr all go through jump_pair_reloc.
xof_reloc_status nios2_elf32_ujmp_reloc(xof_file *file, xof_reloc *reloc, xof_symbol *symbol,
                                        void *contents, xof_section *section, xof_file *output,
                                        const char **)
{
  return jump_pair_reloc(file, reloc, symbol, contents, section, output);
}

xof_reloc_status nios2_elf32_cjmp_reloc(xof_file *file, xof_reloc *reloc, xof_symbol *symbol,
                                        void *contents, xof_section *section, xof_file *output,
                                        const char **)
{
  return jump_pair_reloc(file, reloc, symbol, contents, section, output);
}

xof_reloc_status nios2_elf32_callr_reloc(xof_file *file, xof_reloc *reloc, xof_symbol *symbol,
                                         void *contents, xof_section *section, xof_file *output,
                                         const char **)
{
  return jump_pair_reloc(file, reloc, symbol, contents, section, output);
}

xof_reloc_status nios2_elf32_gprel_reloc(xof_file *file, xof_reloc *reloc, xof_symbol *symbol,
                                         void *contents, xof_section *section, xof_file *output,
                                         const char **message)
{
  if (relocatable_step(reloc, symbol, section, output))
    return reloc_ok;
  if (!field_inside(reloc, section))
    return reloc_outofrange;
  // The gp lives with the file the symbol's output section belongs to; the
  // standard sections have no owner, so fall back to the input file.
  xof_file *gp_file = file;
  if (symbol->section && symbol->section->output_section &&
      symbol->section->output_section->owner)
    gp_file = symbol->section->output_section->owner;
  uint32_t gp = 0;
  xof_reloc_status st =
      nios2_elf32_gprel_base(gp_file, symbol, false, message, &gp, nios2_elf32_link_info());
  if (st != reloc_ok)
    return st;
  uint32_t sa = symbol_address(symbol) + static_cast<uint32_t>(reloc->addend);
  // Cleared once it has gone into sa, so that nothing later can add it a second time.
  reloc->addend = 0;
  // The difference is taken modulo 2^32 and then read as signed: sa 0x13ff0 with gp 0x14000 gives
  // -16. The row says ovf_dont, so the bounds below are what keeps a value too wide for the 16-bit
  // field from being cut short.
  auto v = static_cast<int32_t>(sa - gp);
  if (v < -0x8000 || v > 0x7fff) {
    if (message)
      *message = "global pointer relative address out of range";
    return reloc_outofrange;
  }
  return insert(file, reloc, section, contents, static_cast<uint32_t>(v));
}

// The row has no field bits and an empty mask, so no section bytes change; only the address has to
// follow the section into relocatable output.
xof_reloc_status nios2_elf32_align_reloc(xof_file *, xof_reloc *reloc, xof_symbol *, void *,
                                         xof_section *section, xof_file *output, const char **)
{
  if (output)
    reloc->address += section->output_offset;
  return reloc_ok;
}

// reloc_continue hands the work to the common code. That happens in a final link, and in a
// relocatable one for a section symbol, whose addend must still take in the section's offset.
// Otherwise the symbol is kept in the output and moving the address is enough.
xof_reloc_status xof_elf_generic_reloc(xof_file *, xof_reloc *reloc, xof_symbol *symbol, void *,
                                       xof_section *section, xof_file *output, const char **)
{
  if (output && (symbol->flags & SYM_SECTION_SYM) == 0 &&
      (!reloc->howto->partial_inplace || reloc->addend == 0)) {
    reloc->address += section->output_offset;
    return reloc_ok;
  }
  return reloc_continue;
}

// Returning reloc_ok and not reloc_continue keeps the common code from treating this marker as a
// field to compute and patch.
xof_reloc_status xof_elf_vtable_reloc(xof_file *, xof_reloc *, xof_symbol *, void *,
                                      xof_section *, xof_file *, const char **)
{
  return reloc_ok;
}

// Settles gp in a fixed order: an undefined symbol fails first, then a value cached on the file
// wins, and only then is one derived or looked up. Zero stands for not yet known, so a gp of 0 is
// never taken from the cache.
xof_reloc_status nios2_elf32_gprel_base(xof_file *output, xof_symbol *symbol, bool relocatable,
                                        const char **message, uint32_t *gp, xof_link_info *info)
{
  if (symbol->section == &xof_und_section && !relocatable) {
    *gp = 0;
    return reloc_undefined;
  }
  *gp = _xof_get_gp_value(output);
  if (*gp != 0)
    return reloc_ok;
  // With an ordinary symbol a relocatable link gets by without a gp, so 0 is returned and
  // deliberately not cached.
  if (relocatable && (symbol->flags & SYM_SECTION_SYM) == 0) {
    *gp = 0;
    return reloc_ok;
  }
  if (relocatable || !info) {
    // Places gp 0x4000 into the symbol's output section. With a vma of 0x10000 gp is 0x14000, and
    // the signed 16-bit reach runs from 0xc000 to 0x1bfff. The value is cached, so the first
    // symbol to get here decides it for the file.
    const xof_section *s = symbol->section;
    *gp = (s && s->output_section ? s->output_section->vma : 0) + 0x4000;
    if (output)
      _xof_set_gp_value(output, *gp);
    return reloc_ok;
  }
  if (!nios2_elf_assign_gp(output, gp, info)) {
    if (message)
      *message = "global pointer relative relocation when _gp not defined";
    return reloc_dangerous;
  }
  return reloc_ok;
}

// info must not be null unless a gp is already cached, because info->hash is read without a test;
// nios2_elf32_gprel_base calls this only with link info present. On false, *gp still holds a
// nonzero value.
bool nios2_elf_assign_gp(xof_file *output, uint32_t *gp, xof_link_info *info)
{
  *gp = output ? _xof_get_gp_value(output) : 0;
  if (*gp != 0)
    return true;
  xof_link_hash_entry *h =
      info->hash ? xof_link_hash_lookup(info->hash, "_gp", false, false, true) : nullptr;
  if (h) {
    switch (h->type) {
    case lh_defined:
    case lh_weak_defined:
      // "_gp" is defined outside any output section: its value is absolute.
      *gp = h->u.def.value;
      if (output)
        _xof_set_gp_value(output, *gp);
      return true;
    case lh_new:
      _xof_abort(SOURCE, 1160, "nios2_elf_assign_gp");
    default:
      break;
    }
  }
  // 4 is recorded: the link has failed already, and later GP-relative
  // relocations are not reported again.
  *gp = 4;
  if (output)
    _xof_set_gp_value(output, *gp);
  return false;
}
