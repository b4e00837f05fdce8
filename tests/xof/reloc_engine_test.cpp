// The relocation engine and the Nios II relocation kinds, applied without a
// link (sections mapped to themselves) and through a linker double.
#include <cstring>
#include <utility>

#include "tests/xof/elf_test_util.h"
#include "tests/xof/linker_double.h"
#include "xof/linker_services.h"
#include "xof/nios2_elf32.h"

using namespace elftest;

namespace {

// A signed 16-bit field holds -0x8000 to 0x7fff, so 0x8000 overflows while 0xffff8000, which is
// -0x8000 in 32 bits, fits. The bitfield rule takes a value that fits either way, signed or
// unsigned, which is why 0xffff and 0xffff8000 both pass. The unsigned rule refuses 0xffffffff
// because it gives it no reading as -1.
TEST(RelocOverflow, RulesOnSixteenBitFields)
{
  struct row {
    xof_overflow_rule rule;
    uint32_t value;
    xof_reloc_status want;
  } rows[] = {
      {ovf_signed, 0x7fff, reloc_ok},           {ovf_signed, 0x8000, reloc_overflow},
      {ovf_signed, 0xffff7fff, reloc_overflow}, {ovf_signed, 0xffff8000, reloc_ok},
      {ovf_bitfield, 0xffff, reloc_ok},         {ovf_bitfield, 0xffff8000, reloc_ok},
      {ovf_bitfield, 0x10000, reloc_overflow},  {ovf_unsigned, 0xffff, reloc_ok},
      {ovf_unsigned, 0x10000, reloc_overflow},  {ovf_unsigned, 0xffffffff, reloc_overflow},
      {ovf_dont, 0xffffffff, reloc_ok},
  };
  for (const row &r : rows) {
    SCOPED_TRACE(testing::Message() << r.rule << " " << std::hex << r.value);
    EXPECT_EQ(xof_check_overflow(r.rule, 16, 0, 32, r.value), r.want);
  }
}

// A name is found by its code's number, so one entry added or lost would shift the names after it.
// The samples are spread over the range to catch that, and 844 and 845 pin the end: the closing
// marker still has a name, the code after it gives null.
TEST(RelocCodes, NamesInCodeOrder)
{
  EXPECT_STREQ(xof_reloc_code_name(0), "@@uninitialized@@");
  EXPECT_STREQ(xof_reloc_code_name(11), "XOF_RELOC_16_PCREL");
  EXPECT_STREQ(xof_reloc_code_name(54), "XOF_RELOC_NONE");
  EXPECT_STREQ(xof_reloc_code_name(356), "XOF_RELOC_CTOR");
  EXPECT_STREQ(xof_reloc_code_name(659), "XOF_RELOC_VTABLE_INHERIT");
  EXPECT_STREQ(xof_reloc_code_name(816), "XOF_RELOC_NIOS2_S16");
  EXPECT_STREQ(xof_reloc_code_name(830), "XOF_RELOC_NIOS2_ALIGN");
  EXPECT_STREQ(xof_reloc_code_name(844), "@@overflow: XOF_RELOC_UNUSED@@");
  EXPECT_EQ(xof_reloc_code_name(845), nullptr);
}

TEST(RelocCodes, NiosLookupByCode)
{
  EXPECT_EQ(nios2_elf32_reloc_type_lookup(nullptr, XOF_RELOC_16_PCREL),
            &nios2_elf32_howto_table[R_NIOS2_PCREL16]);
  EXPECT_EQ(nios2_elf32_reloc_type_lookup(nullptr, XOF_RELOC_NIOS2_ALIGN),
            &nios2_elf32_howto_table[R_NIOS2_ALIGN]);
  EXPECT_EQ(nios2_elf32_reloc_type_lookup(nullptr, XOF_RELOC_32),
            &nios2_elf32_howto_table[R_NIOS2_BFD_RELOC_32]);
  EXPECT_EQ(nios2_elf32_reloc_type_lookup(nullptr, XOF_RELOC_NONE), nullptr);
  // Every code, the ones next to the mapped ones and far beyond them
  // included: only the mapped codes have a kind.
  const std::pair<xof_reloc_code, unsigned> mapped[] = {
      {XOF_RELOC_32, R_NIOS2_BFD_RELOC_32},
      {XOF_RELOC_16, R_NIOS2_BFD_RELOC_16},
      {XOF_RELOC_8, R_NIOS2_BFD_RELOC_8},
      {XOF_RELOC_16_PCREL, R_NIOS2_PCREL16},
      {XOF_RELOC_VTABLE_INHERIT, R_NIOS2_GNU_VTINHERIT},
      {XOF_RELOC_VTABLE_ENTRY, R_NIOS2_GNU_VTENTRY},
      {XOF_RELOC_NIOS2_S16, R_NIOS2_S16},
      {XOF_RELOC_NIOS2_U16, R_NIOS2_U16},
      {XOF_RELOC_NIOS2_CALL26, R_NIOS2_CALL26},
      {XOF_RELOC_NIOS2_IMM5, R_NIOS2_IMM5},
      {XOF_RELOC_NIOS2_CACHE_OPX, R_NIOS2_CACHE_OPX},
      {XOF_RELOC_NIOS2_IMM6, R_NIOS2_IMM6},
      {XOF_RELOC_NIOS2_IMM8, R_NIOS2_IMM8},
      {XOF_RELOC_NIOS2_HI16, R_NIOS2_HI16},
      {XOF_RELOC_NIOS2_LO16, R_NIOS2_LO16},
      {XOF_RELOC_NIOS2_HIADJ16, R_NIOS2_HIADJ16},
      {XOF_RELOC_NIOS2_GPREL, R_NIOS2_GPREL},
      {XOF_RELOC_NIOS2_UJMP, R_NIOS2_UJMP},
      {XOF_RELOC_NIOS2_CJMP, R_NIOS2_CJMP},
      {XOF_RELOC_NIOS2_CALLR, R_NIOS2_CALLR},
      {XOF_RELOC_NIOS2_ALIGN, R_NIOS2_ALIGN},
  };
  // The expected kind stays null unless the code is in the list above, so a code that gains a kind
  // by accident fails here as surely as one that loses it.
  for (unsigned code = 0; code <= 1000; ++code) {
    const xof_reloc_howto *want = nullptr;
    for (const auto &m : mapped)
      if (static_cast<unsigned>(m.first) == code)
        want = &nios2_elf32_howto_table[m.second];
    EXPECT_EQ(nios2_elf32_reloc_type_lookup(nullptr, static_cast<xof_reloc_code>(code)), want)
        << code;
  }
  EXPECT_EQ(nios2_elf32_reloc_type_lookup(nullptr, static_cast<xof_reloc_code>(0x7fffffff)),
            nullptr);
  // A kind's own type number must equal the number it is looked up by, since the tests also index
  // the table directly with these constants.
  for (unsigned t = 0; t < NIOS2_RELOC_COUNT; ++t)
    EXPECT_EQ(nios2_elf32_howto_for_type(t)->type, t);
  testing::internal::CaptureStderr();
  // Both types return null, but the captured text must be exactly one line, so just one of the two
  // calls trips the assertion.
  EXPECT_EQ(nios2_elf32_howto_for_type(22), nullptr);
  EXPECT_EQ(nios2_elf32_howto_for_type(23), nullptr);
  EXPECT_EQ(testing::internal::GetCapturedStderr(),
            "XOF: XOF 2.15 assertion fail xof/elf32-nios2:508\n");
}

// A Nios II object whose .text (two movhi r2,0 words) is relocated in place.
class NiosReloc : public testing::Test {
 protected:
  void SetUp() override
  {
    file = object("t_o");
    ASSERT_TRUE(file);
    text = xof_get_section_by_name(file.get(), ".text");
    // With each section as its own output section at offset 0, the address of a relocated field is
    // the section's vma plus the relocation's address.
    for (xof_section *s = file->sections; s; s = s->next) {
      s->output_section = s;
      s->output_offset = 0;
    }
    // Read as a little-endian word, 34 00 80 00 is 0x00800034. Its 16-bit immediate lies in bits 6
    // to 21 and starts as 0, hence the shifts by 6 in the expected words. The length is given
    // because the literal has zero bytes inside.
    std::memcpy(contents, "\x34\x00\x80\x00\x34\x00\x80\x00", 8);
    nios2_elf32_set_link_info(nullptr);
  }
  // The link info is set for the whole process, not per file. A linker double is local to its
  // test, so a pointer left set would outlive it and leak into later tests.
  void TearDown() override { nios2_elf32_set_link_info(nullptr); }

  // Applies one relocation of the given type to contents. The symbol is absolute and the addend 0,
  // so the absolute argument is the whole target value. The symbol, the pointer to it and the
  // relocation are members because each refers to the one before, and tests look at the relocation
  // after the call. The message comes back null if the engine sets none.
  xof_reloc_status apply(unsigned type, uint32_t absolute, uint32_t address,
                         const char **message = nullptr)
  {
    sym = xof_symbol{file.get(), "s", absolute, SYM_GLOBAL, &xof_abs_section, {}};
    symp = &sym;
    reloc = xof_reloc{&symp, address, 0, &nios2_elf32_howto_table[type]};
    const char *m = nullptr;
    xof_reloc_status st =
        xof_perform_relocation(file.get(), &reloc, contents, text, nullptr, &m);
    if (message)
      *message = m;
    return st;
  }
  uint32_t word(unsigned at) const { return xof_getl32(contents + at); }

  file_ptr file;
  xof_section *text = nullptr;
  uint8_t contents[8];
  xof_symbol sym{};
  xof_symbol *symp = nullptr;
  xof_reloc reloc{};
};

// The low half is later added as a signed number, so from 0x8000 up it subtracts and the high half
// must be one larger to make up for it: 0x12350000 - 0x8000 = 0x12348000. The first field is
// therefore 0x1235 (0x1235 << 6 added to 0x00800034 is 0x00848d74), and the second, with bit 15
// clear, stays 0x1234.
TEST_F(NiosReloc, Hiadj16AddsOneWhenBitFifteenIsSet)
{
  EXPECT_EQ(apply(R_NIOS2_HIADJ16, 0x12348000, 0), reloc_ok);
  EXPECT_EQ(word(0), 0x00848d74u);
  EXPECT_EQ(apply(R_NIOS2_HIADJ16, 0x12347fff, 4), reloc_ok);
  EXPECT_EQ(word(4), 0x00848d34u);
}

// HI16 takes the upper half as it is: the same address that gives 0x1235 with HIADJ16 gives 0x1234
// here. LO16 drops the upper half without reporting an overflow.
TEST_F(NiosReloc, HiAndLoHalves)
{
  EXPECT_EQ(apply(R_NIOS2_HI16, 0x12348000, 0), reloc_ok);
  EXPECT_EQ(word(0), 0x00800034u | (0x1234u << 6));
  EXPECT_EQ(apply(R_NIOS2_LO16, 0x12348000, 4), reloc_ok);
  EXPECT_EQ(word(4), 0x00800034u | (0x8000u << 6));
}

TEST_F(NiosReloc, Call26StaysInItsSegment)
{
  text->vma = 0x0ffffff8;  // the call sits at 0x0ffffffc
  // The call can't change the top four address bits. From 0x0ffffffc the target 0x10000000 is one
  // segment up, so it is refused and the word is left alone, although it is only four bytes away.
  EXPECT_EQ(apply(R_NIOS2_CALL26, 0x10000000, 4), reloc_overflow);
  EXPECT_EQ(word(4), 0x00800034u);
  EXPECT_EQ(apply(R_NIOS2_CALL26, 0x0ffffff0, 4), reloc_ok);
  // The target's word number is added to the bits already in the field, modulo 32 bits: 0xffffff00
  // + 0x00800000 leaves 0x007fff00. The mask drops the six low bits, which are not part of the
  // field.
  EXPECT_EQ(word(4) & 0xffffffc0u, ((0x00800000u) + (0x0ffffff0u >> 2 << 6)) & 0xffffffc0u);
}

// The field holds the target minus gp as a signed 16-bit number. 0x9000 - 0x1000 is 0x8000, one
// too many; the second target lies exactly 0x8000 below gp, the lowest offset that fits.
TEST_F(NiosReloc, GpRelativeRange)
{
  _xof_set_gp_value(file.get(), 0x1000);
  const char *message = nullptr;
  EXPECT_EQ(apply(R_NIOS2_GPREL, 0x9000, 0, &message), reloc_outofrange);
  EXPECT_STREQ(message, "global pointer relative address out of range");
  EXPECT_EQ(apply(R_NIOS2_GPREL, 0x1000 - 0x8000, 4, &message), reloc_ok);
  EXPECT_EQ(word(4), 0x00800034u | (0x8000u << 6));
  EXPECT_EQ(reloc.addend, 0);
}

TEST_F(NiosReloc, UjmpAtTheLastWordStoresTheHighHalfOnly)
{
  // The pair spans two words, the high half at the address and the low half in the word after it.
  // At address 4 of an eight-byte section there is no second word, so the status is out of range
  // although the high half is already stored.
  EXPECT_EQ(apply(R_NIOS2_UJMP, 0x12345678, 4), reloc_outofrange);
  EXPECT_EQ(word(4), 0x00848d34u);
  EXPECT_EQ(word(0), 0x00800034u);
  EXPECT_EQ(apply(R_NIOS2_CJMP, 0x12345678, 0), reloc_ok);
  EXPECT_EQ(word(0), 0x00848d34u);
  // This word still holds 0x1234 from the call above, and the low half is added to it, not put in
  // its place.
  EXPECT_EQ(word(4), 0x00848d34u + (0x5678u << 6));
}

// A four-byte field at 6 would end at 10, past the eight bytes. At 0xfffffffe the end wraps round
// to 2 in 32 bits, so a check that just compared address plus size would let it through.
TEST_F(NiosReloc, FieldOutsideTheSectionIsOutOfRange)
{
  EXPECT_EQ(apply(R_NIOS2_S16, 0, 6), reloc_outofrange);
  EXPECT_EQ(apply(R_NIOS2_HI16, 0, 0xfffffffe), reloc_outofrange);
}

// Unlike CALL26, which leaves the word alone on overflow, S16 stores the truncated bits and then
// reports.
TEST_F(NiosReloc, SignedImmediateOverflowStillWritesTheField)
{
  EXPECT_EQ(apply(R_NIOS2_S16, 0x8000, 0), reloc_overflow);
  EXPECT_EQ(word(0), 0x00800034u | (0x8000u << 6));
  EXPECT_EQ(apply(R_NIOS2_U16, 0xffff, 4), reloc_ok);
}

TEST_F(NiosReloc, WithoutAHowtoNothingIsApplied)
{
  // A symbol of no file of this target, in a section of the file.
  sym = xof_symbol{nullptr, "s", 0x1234, SYM_GLOBAL, text, {}};
  symp = &sym;
  reloc = xof_reloc{&symp, 0, 0, nullptr};
  EXPECT_EQ(xof_perform_relocation(file.get(), &reloc, contents, text, nullptr, nullptr),
            reloc_notsupported);
  EXPECT_EQ(xof_install_relocation(file.get(), &reloc, contents, 0, text, nullptr),
            reloc_notsupported);
  EXPECT_EQ(word(0), 0x00800034u);
  testing::internal::CaptureStderr();
  // Validation is where the failure gets an error code and a message; with no howto to take a name
  // from, the message says *unknown*.
  EXPECT_FALSE(xof_elf_validate_reloc(file.get(), &reloc));
  EXPECT_EQ(xof_get_error(), xof_error_bad_value);
  EXPECT_EQ(testing::internal::GetCapturedStderr(),
            "XOF: " + fixture("t_o") + ": unsupported relocation type *unknown*\n");
}


TEST_F(NiosReloc, InstallingAgainstTheUndefinedSectionKeepsTheAddend)
{
  // What the assembler hands over for a symbol that never got a value.
  text->output_offset = 8;
  reloc = xof_reloc{xof_und_section.symbol_ptr_ptr, 4, 0x10,
                    &nios2_elf32_howto_table[R_NIOS2_BFD_RELOC_32]};
  EXPECT_EQ(xof_install_relocation(file.get(), &reloc, contents, 0, text, nullptr), reloc_ok);
  EXPECT_EQ(reloc.addend, 0x10);
  // The entry is rewritten in terms of the output section: address 4 plus the output offset 8. The
  // contents stay as they were, and the addend stays in the entry.
  EXPECT_EQ(reloc.address, 12u);
  EXPECT_EQ(word(4), 0x00800034u);
}

TEST_F(NiosReloc, OnlyTheFirstGpRelativeRelocationWithoutGpIsReported)
{
  LinkerDouble linker(file.get());
  EXPECT_EQ(nios2_elf32_link_info(), &linker.info);
  const char *message = nullptr;
  EXPECT_EQ(apply(R_NIOS2_GPREL, 0x100, 0, &message), reloc_dangerous);
  EXPECT_STREQ(message, "global pointer relative relocation when _gp not defined");
  EXPECT_EQ(word(0), 0x00800034u);
  // 4 is recorded: the next one is relocated against it, and a _gp defined
  // later changes nothing.
  EXPECT_EQ(_xof_get_gp_value(file.get()), 4u);
  message = nullptr;
  EXPECT_EQ(apply(R_NIOS2_GPREL, 0x100, 4, &message), reloc_ok);
  EXPECT_EQ(message, nullptr);
  EXPECT_EQ(word(4), 0x00800034u | (0xfcu << 6));
  // Had this _gp been used, the field would be 0x100 - 0x8100, stored as 0x8000. It stays 0x100 -
  // 4 = 0xfc.
  linker.define("_gp", 0x8100);
  EXPECT_EQ(apply(R_NIOS2_GPREL, 0x100, 0, &message), reloc_ok);
  EXPECT_EQ(_xof_get_gp_value(file.get()), 4u);
  EXPECT_EQ(word(0), 0x00800034u | (0xfcu << 6));
}

TEST_F(NiosReloc, RelocatedContentsReportThroughTheCallbacks)
{
  LinkerDouble linker(file.get());
  std::vector<xof_symbol *> syms = symbols(file.get());
  xof_link_order order{};
  order.type = lo_indirect;
  order.size = text->raw_size;
  order.u.indirect.section = text;
  uint8_t buf[8];
  testing::internal::CaptureStderr();
  uint8_t *out = xof_generic_get_relocated_section_contents(file.get(), &linker.info, &order, buf,
                                                            false, syms.data());
  // The text on stderr is dropped; the events recorded by the double are what the test checks, and
  // they must be exactly this one.
  testing::internal::GetCapturedStderr();
  ASSERT_EQ(out, buf);
  // CALL26 to the undefined bar goes through its own step; the HIADJ16
  // against .data+4 lands; the relocation without a kind is reported.
  EXPECT_EQ(linker.events, (std::vector<std::string>{
                               "dangerous_reloc(unsupported relocation type, t_o.o, .text, 0)"}));
  EXPECT_EQ(xof_getl32(buf + 4), 0x00800034u);
}

}  // namespace
