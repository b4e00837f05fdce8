// Recognising ELF objects and reading their sections, symbols and relocations.
#include <cstring>

#include "tests/xof/elf_test_util.h"
#include "xof/nios2_elf32.h"

using namespace elftest;

namespace {

// Returns null when the file has no section of that name, which several tests rely on to show that
// a table was not turned into a section.
xof_section *section(xof_file *f, const char *name)
{
  return xof_get_section_by_name(f, name);
}

// The fixture is opened without recognition so that the test can make the xof_check_format call
// itself and print the error text if it fails.
TEST(ElfRecognition, NiosObjectGetsItsTargetArchitectureAndSections)
{
  file_ptr f = open_fixture("t_o");
  ASSERT_TRUE(f);
  ASSERT_TRUE(xof_check_format(f.get(), xof_format_object)) << xof_error_text(xof_get_error());
  EXPECT_STREQ(f->target->target_name, "elf32-littlenios2");
  EXPECT_EQ(xof_get_arch(f.get()), 61);
  EXPECT_EQ(xof_get_mach(f.get()), 0u);
  // Equality, not a bit test, so an unexpected extra flag fails as well.
  EXPECT_EQ(f->flags, uint32_t{HAS_RELOC | HAS_SYMS});

  std::vector<std::string> names;
  for (xof_section *s : sections(f.get()))
    names.push_back(s->name);
  // The symbol and string tables get no section, and .rela.text is folded into .text as its
  // relocations. What is left appears in this order.
  EXPECT_EQ(names, (std::vector<std::string>{".text", ".data", ".sdata", ".rela.data"}));

  xof_section *text = section(f.get(), ".text");
  ASSERT_NE(text, nullptr);
  EXPECT_EQ(text->flags,
            uint32_t{SEC_HAS_CONTENTS | SEC_ALLOC | SEC_LOAD | SEC_RELOC | SEC_READONLY | SEC_CODE});
  // Four entries of three 32-bit words each: 48 / 12 = 4.
  EXPECT_EQ(text->reloc_count, 4u);  // sh_size / 12
  // 0x34 is 52, the size of a 32-bit ELF header, so the contents follow it directly.
  EXPECT_EQ(text->filepos, 0x34);
  EXPECT_EQ(text->alignment_power, 2u);
  EXPECT_TRUE(text->use_rela_p);

  EXPECT_TRUE(section(f.get(), ".sdata")->flags & SEC_SMALL_DATA);
  EXPECT_FALSE(section(f.get(), ".data")->flags & SEC_SMALL_DATA);
  // This table stays an ordinary section and keeps its ELF type in the header, so .data isn't
  // marked as having relocations. Compare .rela.text, which is absorbed.
  xof_section *rela_data = section(f.get(), ".rela.data");
  ASSERT_NE(rela_data, nullptr);
  EXPECT_EQ(elf_section_data(rela_data)->header.sh_type, uint32_t{SHT_RELA});
  EXPECT_FALSE(section(f.get(), ".data")->flags & SEC_RELOC);
  EXPECT_EQ(section(f.get(), ".rela.text"), nullptr);
  EXPECT_EQ(section(f.get(), ".symtab"), nullptr);
  EXPECT_EQ(section(f.get(), ".strtab"), nullptr);
  EXPECT_EQ(section(f.get(), ".shstrtab"), nullptr);

  uint8_t bytes[8];
  ASSERT_TRUE(xof_get_section_contents(f.get(), text, bytes, 0, 8));
  // memcmp with a length is needed because the bytes contain zeros; a string comparison would stop
  // after the first byte.
  EXPECT_EQ(std::memcmp(bytes, "\x34\x00\x80\x00\x34\x00\x80\x00", 8), 0);
}

struct choice {
  const char *fixture;
  const char *want;  // target chosen by the default recognition
};

// A machine number that the Nios target claims goes to that target. Other machines fall back to
// the generic target of the file's byte order.
TEST(ElfRecognition, TargetChoiceByByteOrderAndMachine)
{
  const choice rows[] = {
      {"big_m2", "elf32-big"},
      {"little_m3", "elf32-little"},
      {"little_m0", "elf32-little"},
      {"t_o", "elf32-littlenios2"},
  };
  for (const choice &r : rows) {
    SCOPED_TRACE(r.fixture);
    file_ptr f = object(r.fixture);
    ASSERT_TRUE(f);
    EXPECT_STREQ(f->target->target_name, r.want);
  }
}

// The target is named at opening and its recogniser is called directly, so no other target gets a
// try. A refusal must leave no private data and no sections behind, or the next target to try the
// file would start from a dirty state.
TEST(ElfRecognition, GenericLittleTargetLeavesNiosMachineToNiosTarget)
{
  file_ptr f = open_fixture("t_o", "elf32-little");
  ASSERT_TRUE(f);
  xof_set_error(xof_error_none);
  EXPECT_EQ(xof_elf32_recognise_object(f.get()), nullptr);
  EXPECT_EQ(xof_get_error(), xof_error_wrong_format);
  EXPECT_EQ(f->tdata, nullptr);
  EXPECT_EQ(f->section_count, 0u);
  // Big-endian files are refused by the little-endian targets.
  file_ptr big = open_fixture("big_m2", "elf32-littlenios2");
  // The refusal above left this same error code set, so it is cleared before the second file is
  // tried.
  xof_set_error(xof_error_none);
  EXPECT_EQ(xof_elf32_recognise_object(big.get()), nullptr);
  EXPECT_EQ(xof_get_error(), xof_error_wrong_format);
}

// Offsets or counts that reach past the end of the file are reported as truncation. Bad links and
// indexes end as an unrecognised format, because here xof_check_format reports the result, not a
// single recogniser as in the test above.
TEST(ElfRecognition, RefusalsGiveTheRightError)
{
  struct row {
    const char *fixture;
    xof_error error;
  } rows[] = {
      {"no_shoff", xof_error_format_not_recognized},
      {"shoff_past_end", xof_error_file_truncated},
      {"shnum_huge", xof_error_file_truncated},
      {"shstrndx_out_of_range", xof_error_format_not_recognized},
      {"shndx_link_out_of_range", xof_error_format_not_recognized},
      {"dynamic_link_out_of_range", xof_error_format_not_recognized},
      {"group_link_out_of_range", xof_error_format_not_recognized},
      {"group_overlap", xof_error_format_not_recognized},
  };
  for (const row &r : rows) {
    SCOPED_TRACE(r.fixture);
    file_ptr f = open_fixture(r.fixture);
    ASSERT_TRUE(f);
    xof_set_error(xof_error_none);
    EXPECT_FALSE(xof_check_format(f.get(), xof_format_object));
    EXPECT_EQ(xof_get_error(), r.error) << xof_error_text(xof_get_error());
    // Sections made before the bad header was met must be taken back.
    EXPECT_EQ(f->section_count, 0u);
  }
}

TEST(ElfRecognition, LongChainOfLinkedStringTablesIsBounded)
{
  file_ptr f = open_fixture("strtab_chain");
  ASSERT_TRUE(f);
  xof_set_error(xof_error_none);
  // Filing follows links only so deep: the chain is refused, quickly.
  EXPECT_FALSE(xof_check_format(f.get(), xof_format_object));
  EXPECT_EQ(xof_get_error(), xof_error_format_not_recognized);
}

// A count too big for the 16-bit e_shnum field is stored in section header 0 instead. The reader
// puts the real count into its own copy of the header, so later code can go on using e_shnum.
TEST(ElfRecognition, SectionCountFromHeaderZero)
{
  file_ptr f = object("shnum_in_header0");
  ASSERT_TRUE(f);
  EXPECT_EQ(elf_tdata(f.get())->header.e_shnum, 4u);
  EXPECT_NE(section(f.get(), ".text"), nullptr);
  EXPECT_NE(section(f.get(), ".data"), nullptr);
}

// Indexes 0xff00 to 0xffff have special meanings, so the reader leaves those 256 slots out when it
// numbers headers. The section named s65280 would land on 0xff00 and moves to 65280 + 256 = 65536,
// or 0x10000, while s65279 just below keeps 0xfeff.
TEST(ElfRecognition, ReservedIndexesAreSkipped)
{
  file_ptr f = object("many_sections");
  ASSERT_TRUE(f);
  xof_elf_file_data *d = elf_tdata(f.get());
  EXPECT_EQ(d->section_count, 65556u);
  // The skipped slots point to header 0, so code that walks the table finds no null there. Header
  // 0 has no section, so looking up 0xff00 still gives null.
  EXPECT_EQ(d->section_headers[0xff00], d->section_headers[0]);
  EXPECT_EQ(d->section_headers[0xffff], d->section_headers[0]);
  xof_section *s = xof_elf_section_from_index(f.get(), 0x10000);
  ASSERT_NE(s, nullptr);
  EXPECT_STREQ(s->name, "s65280");
  EXPECT_STREQ(xof_elf_section_from_index(f.get(), 0xfeff)->name, "s65279");
  EXPECT_EQ(xof_elf_section_from_index(f.get(), 0xff00), nullptr);
  // The table has 65556 slots, so this index is one past the last.
  EXPECT_EQ(xof_elf_section_from_index(f.get(), 65556), nullptr);
}

TEST(ElfSymbols, PrintedOneLineEach)
{
  file_ptr f = object("t_o");
  ASSERT_TRUE(f);
  // Room for five symbols and the closing null. ELF's empty symbol 0 is not handed out, so file
  // index n is syms[n - 1].
  EXPECT_EQ(f->target->get_symtab_upper_bound(f.get()), long(6 * sizeof(xof_symbol *)));
  std::vector<xof_symbol *> syms = symbols(f.get());
  ASSERT_EQ(syms.size(), 6u);
  EXPECT_EQ(syms[5], nullptr);
  EXPECT_EQ(f->symcount, 5u);
  auto line = [&](xof_symbol *s) {
    return printed([&](FILE *out) { f->target->print_symbol(f.get(), out, s, xof_print_symbol_all); });
  };
  EXPECT_EQ(line(syms[0]), "00000000 l    df *ABS*\t00000000 t.s");
  EXPECT_EQ(line(syms[2]), "00000000 g     F .text\t00000008 foo");
  // For a common symbol the first number is its size, 24 bytes, and the second its alignment, 4.
  EXPECT_EQ(line(syms[3]), "00000018       O *COM*\t00000004 c");
  EXPECT_EQ(line(syms[4]), "00000000         *UND*\t00000000 bar");
  EXPECT_EQ(syms[1]->section, section(f.get(), ".data"));
  EXPECT_EQ(syms[1]->flags, uint32_t{SYM_LOCAL | SYM_SECTION_SYM | SYM_DEBUGGING});
}

// Executables store full addresses, and the reader subtracts the section's start from symbols and
// relocations alike. In a section at 0x1000, a symbol at 0x1010 gets the value 0x10 and a
// relocation at 0x1008 gets the address 8.
TEST(ElfSymbols, ExecutableValuesAndAddressesAreSectionRelative)
{
  file_ptr f = object("exec");
  ASSERT_TRUE(f);
  EXPECT_TRUE(f->flags & EXEC_P);
  EXPECT_EQ(f->start_address, 0x1000u);
  std::vector<xof_symbol *> syms = symbols(f.get());
  ASSERT_EQ(syms.size(), 2u);
  EXPECT_EQ(syms[0]->value, 0x10u);
  xof_section *text = section(f.get(), ".text");
  std::vector<xof_reloc *> relocs(2);
  ASSERT_EQ(xof_read_relocs(f.get(), text, relocs.data(), syms.data()), 1);
  EXPECT_EQ(relocs[0]->address, 8u);
}

TEST(ElfSymbols, LocalLabelNames)
{
  file_ptr f = object("t_o");
  ASSERT_TRUE(f);
  // The accepted names show the three prefixes: ".L", ".." and "_.L_". The refused ones each come
  // close to a prefix, and the empty name must not be read past its end.
  for (const char *yes : {".L1", "..x", "_.L_5"})
    EXPECT_TRUE(xof_elf_is_local_label_name(f.get(), yes)) << yes;
  for (const char *no : {"_L_", ".M", "L1", ""})
    EXPECT_FALSE(xof_elf_is_local_label_name(f.get(), no)) << no;
}

TEST(ElfRelocations, ReadWithSymbolsHowtosAndReports)
{
  file_ptr f = object("t_o");
  ASSERT_TRUE(f);
  std::vector<xof_symbol *> syms = symbols(f.get());
  xof_section *text = section(f.get(), ".text");
  long bound = xof_get_reloc_upper_bound(f.get(), text);
  // The bound is in bytes: four pointers and the closing null.
  EXPECT_EQ(bound, long(5 * sizeof(xof_reloc *)));
  std::vector<xof_reloc *> relocs(static_cast<size_t>(bound) / sizeof(xof_reloc *));
  testing::internal::CaptureStderr();
  long n = xof_read_relocs(f.get(), text, relocs.data(), syms.data());
  std::string err = testing::internal::GetCapturedStderr();
  ASSERT_EQ(n, 4);
  EXPECT_EQ(relocs[4], nullptr);
  std::string name = fixture("t_o");
  // Reports count relocations from 0, so this one is relocs[2]. With five symbols the highest
  // valid index is 5, and 6 is the first to be refused. The second message belongs to the
  // relocation whose type has no howto.
  EXPECT_EQ(err, "XOF: " + name + "(.text): relocation 2 has invalid symbol index 6\n" +
                     "XOF: XOF 2.15 assertion fail xof/elf32-nios2:573\n");

  EXPECT_EQ(relocs[0]->howto, &nios2_elf32_howto_table[R_NIOS2_CALL26]);
  EXPECT_EQ(relocs[0]->address, 0u);
  EXPECT_STREQ((*relocs[0]->sym_ptr_ptr)->name, "bar");

  EXPECT_EQ(relocs[1]->howto, &nios2_elf32_howto_table[R_NIOS2_HIADJ16]);
  EXPECT_EQ(relocs[1]->addend, 4);
  // A relocation against a section symbol uses the section's own symbol pointer, not a slot in the
  // caller's array.
  EXPECT_EQ(relocs[1]->sym_ptr_ptr, section(f.get(), ".data")->symbol_ptr_ptr);

  // The entry with the bad index falls back to the absolute symbol, so sym_ptr_ptr can still be
  // followed.
  EXPECT_EQ(*relocs[2]->sym_ptr_ptr, xof_abs_symbol);
  EXPECT_EQ(relocs[3]->howto, nullptr);
  // Read once: the records stay attached to the section.
  EXPECT_EQ(xof_read_relocs(f.get(), text, relocs.data(), syms.data()), 4);
}

// Entries of a REL table have no addend field, so the addend reads as 0 and use_rela_p is false.
// The generic target knows no relocation types and gives a howto named "UNKNOWN" where the Nios
// target gives a null one.
TEST(ElfRelocations, GenericBigEndianRelTable)
{
  file_ptr f = object("big_rel");
  ASSERT_TRUE(f);
  EXPECT_STREQ(f->target->target_name, "elf32-big");
  EXPECT_EQ(xof_get_arch(f.get()), 0);
  std::vector<xof_symbol *> syms = symbols(f.get());
  ASSERT_EQ(syms.size(), 2u);
  EXPECT_STREQ(syms[0]->name, "a");
  EXPECT_EQ(syms[0]->value, 4u);
  xof_section *text = section(f.get(), ".text");
  EXPECT_FALSE(text->use_rela_p);
  std::vector<xof_reloc *> relocs(2);
  ASSERT_EQ(xof_read_relocs(f.get(), text, relocs.data(), syms.data()), 1);
  EXPECT_EQ(relocs[0]->address, 4u);
  EXPECT_EQ(relocs[0]->addend, 0);
  EXPECT_STREQ(relocs[0]->howto->name, "UNKNOWN");
  EXPECT_EQ(*relocs[0]->sym_ptr_ptr, syms[0]);
}

// Index 0 is the empty symbol that isn't handed out, so with n symbols the indexes 1 to n are
// valid and n means the last one. A check that refused an index equal to the count would lose that
// symbol.
TEST(ElfRelocations, SymbolIndexEqualToCountIsValid)
{
  file_ptr f = object("count_index");
  ASSERT_TRUE(f);
  std::vector<xof_symbol *> syms = symbols(f.get());
  std::vector<xof_reloc *> relocs(2);
  testing::internal::CaptureStderr();
  ASSERT_EQ(xof_read_relocs(f.get(), section(f.get(), ".text"), relocs.data(), syms.data()), 1);
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
  EXPECT_STREQ((*relocs[0]->sym_ptr_ptr)->name, "b");
}

TEST(ElfRelocations, TablesWithAnotherEntrySizeAreRefused)
{
  for (const char *name : {"rela_entsize0", "rela_entsize16"}) {
    SCOPED_TRACE(name);
    file_ptr f = object(name);
    ASSERT_TRUE(f);
    std::vector<xof_symbol *> syms = symbols(f.get());
    xof_section *text = section(f.get(), ".text");
    long bound = xof_get_reloc_upper_bound(f.get(), text);
    // Room for the closing null is counted, so the bound is above zero even when there are no
    // relocations.
    ASSERT_GT(bound, 0);
    std::vector<xof_reloc *> relocs(static_cast<size_t>(bound) / sizeof(xof_reloc *));
    long n = xof_read_relocs(f.get(), text, relocs.data(), syms.data());
    if (n < 0)
      EXPECT_EQ(xof_get_error(), xof_error_wrong_format);
    else
      EXPECT_EQ(n, 0);  // an entry size of 0 counts no relocations
  }
}

// A section can take in two relocation tables. Here .rela.a and .rela.b attach to .text and their
// entries add up to 4. The third sets off an assertion message, which doesn't stop recognition,
// and stays visible as a section of its own.
TEST(ElfRelocations, AThirdRelocationSectionStaysOrdinary)
{
  file_ptr f = open_fixture("three_relas");
  ASSERT_TRUE(f);
  testing::internal::CaptureStderr();
  ASSERT_TRUE(xof_check_format(f.get(), xof_format_object));
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "XOF: XOF 2.15 assertion fail xof/elf:1978\n");
  xof_section *text = section(f.get(), ".text");
  EXPECT_EQ(text->reloc_count, 4u);
  EXPECT_EQ(section(f.get(), ".rela.a"), nullptr);
  EXPECT_EQ(section(f.get(), ".rela.b"), nullptr);
  EXPECT_NE(section(f.get(), ".rela.c"), nullptr);
  std::vector<xof_symbol *> syms = symbols(f.get());
  std::vector<xof_reloc *> relocs(static_cast<size_t>(xof_get_reloc_upper_bound(f.get(), text)) /
                                  sizeof(xof_reloc *));
  EXPECT_EQ(xof_read_relocs(f.get(), text, relocs.data(), syms.data()), 4);
}

// A relocation table whose target index is out of range or reserved has nothing to attach to. The
// file is still accepted, the table is kept as a plain section, and .text isn't marked as having
// relocations.
TEST(ElfRelocations, BadTargetIndexMakesAnOrdinarySection)
{
  for (const char *name : {"rela_info_out_of_range", "rela_info_reserved"}) {
    SCOPED_TRACE(name);
    file_ptr f = object(name);
    ASSERT_TRUE(f);
    EXPECT_NE(section(f.get(), ".rela.text"), nullptr);
    EXPECT_FALSE(section(f.get(), ".text")->flags & SEC_RELOC);
  }
}

TEST(ElfCrafted, ReadCleanlyOrRefusedWithAnError)
{
  // Each is read in full or refused with the library's error; none crashes.
  const char *names[] = {"strtab_no_nul", "sym_xindex_no_table", "symtab_size_past_end",
                         "group", "verdef_ndx0", "verdef_next_past"};
  for (const char *name : names) {
    SCOPED_TRACE(name);
    file_ptr f = open_fixture(name);
    ASSERT_TRUE(f);
    testing::internal::CaptureStderr();
    xof_set_error(xof_error_none);
    bool ok = xof_check_format(f.get(), xof_format_object);
    long n = -1;
    if (ok) {
      long bound = f->target->get_symtab_upper_bound(f.get());
      // The bound may be -1 or 0; the extra slot means the vector is never empty.
      std::vector<xof_symbol *> syms(static_cast<size_t>(bound > 0 ? bound : 0) / sizeof(xof_symbol *) + 1);
      n = bound < 0 ? -1 : f->target->read_symtab(f.get(), syms.data());
      // The text is thrown away. The call is made to run the printing code over damaged tables.
      printed([&](FILE *out) { xof_elf_print_private_file_data(f.get(), out); });
    }
    testing::internal::GetCapturedStderr();
    // A failure must come with an error code, which was cleared before the attempt. Success is
    // accepted as it is.
    if (!ok || n < 0)
      EXPECT_NE(xof_get_error(), xof_error_none);
  }
}

TEST(ElfCrafted, StringTableWithoutFinalNulEndsAtTheTable)
{
  file_ptr f = object("strtab_no_nul");
  ASSERT_TRUE(f);
  std::vector<xof_symbol *> syms = symbols(f.get());
  ASSERT_EQ(syms.size(), 2u);
  EXPECT_STREQ(syms[0]->name, "abcde");  // not read past the table
}

// A symbol whose section number doesn't fit its 16-bit field points to a separate index table.
// Recognition passes without that table, so the fault shows up when the symbols are read.
TEST(ElfCrafted, ExtendedIndexWithoutTableFailsTheSymbolRead)
{
  file_ptr f = object("sym_xindex_no_table");
  ASSERT_TRUE(f);
  std::vector<xof_symbol *> syms(4);
  xof_set_error(xof_error_none);
  EXPECT_EQ(f->target->read_symtab(f.get(), syms.data()), -1);
  EXPECT_EQ(xof_get_error(), xof_error_wrong_format);
}

TEST(ElfCrafted, SymbolTablePastTheEndAllocatesNothing)
{
  file_ptr f = object("symtab_size_past_end");
  ASSERT_TRUE(f);
  xof_set_error(xof_error_none);
  // The table's size is checked against the file before it is used for a bound, so a caller is
  // never told to allocate for symbols that can't be there. The read makes its own check, as the
  // second half shows.
  EXPECT_EQ(f->target->get_symtab_upper_bound(f.get()), -1);
  EXPECT_EQ(xof_get_error(), xof_error_file_truncated);
  std::vector<xof_symbol *> syms(4);
  xof_set_error(xof_error_none);
  EXPECT_EQ(f->target->read_symtab(f.get(), syms.data()), -1);
  EXPECT_EQ(xof_get_error(), xof_error_file_truncated);
}

// The group section is named after its signature, "f". Members form a ring through next_in_group,
// and the group section points into it; with a single member the ring is that member pointing to
// itself. A walk must therefore stop on reaching its start, not on null.
TEST(ElfGroups, MemberJoinsTheGroupRing)
{
  file_ptr f = object("group");
  ASSERT_TRUE(f);
  xof_section *g = section(f.get(), "f");
  xof_section *member = section(f.get(), ".text.f");
  ASSERT_NE(g, nullptr);
  ASSERT_NE(member, nullptr);
  EXPECT_EQ(g->flags & (SEC_GROUP | SEC_EXCLUDE | SEC_LINK_ONCE),
            uint32_t{SEC_GROUP | SEC_EXCLUDE | SEC_LINK_ONCE});
  EXPECT_STREQ(elf_section_data(member)->group_name, "f");
  EXPECT_EQ(elf_section_data(member)->next_in_group, member);
  EXPECT_EQ(elf_section_data(g)->next_in_group, member);
  EXPECT_TRUE(xof_elf_discard_group(f.get(), g));
  // The absolute section as output marks a member as dropped, so discarding a group has to reach
  // its members and not just the group section.
  EXPECT_EQ(member->output_section, &xof_abs_section);
}

TEST(ElfSegments, SectionsMadeFromAProgramHeader)
{
  file_ptr f = object("t_o");
  ASSERT_TRUE(f);
  // The memory size exceeds the file size, so the segment is split. The first part takes the
  // 0x1000 bytes in the file; the second starts at 0x1000 + 0x1000 = 0x2000, covers the other
  // 0x2000 - 0x1000 bytes, and has neither contents nor the load flag.
  elf_internal_program_header load{PT_LOAD, PF_R | PF_X, 0x34, 0x1000, 0x2000, 0x1000, 0x2000, 4};
  ASSERT_TRUE(xof_elf_section_from_phdr(f.get(), &load, 1));
  xof_section *a = section(f.get(), "load1a");
  xof_section *b = section(f.get(), "load1b");
  ASSERT_TRUE(a && b);
  EXPECT_EQ(a->vma, 0x1000u);
  EXPECT_EQ(a->lma, 0x2000u);
  EXPECT_EQ(a->raw_size, 0x1000u);
  EXPECT_EQ(a->flags, uint32_t{SEC_HAS_CONTENTS | SEC_ALLOC | SEC_LOAD | SEC_CODE | SEC_READONLY});
  EXPECT_EQ(b->vma, 0x2000u);
  EXPECT_EQ(b->raw_size, 0x1000u);
  EXPECT_EQ(b->flags, uint32_t{SEC_ALLOC | SEC_CODE | SEC_READONLY});
  // File and memory size are equal here, so there is no split and the name has no "a" or "b"
  // suffix. Names combine type and header index, which is why a second call with index 2 fails.
  elf_internal_program_header stack{PT_GNU_STACK, PF_R | PF_W, 0, 0, 0, 0, 0, 16};
  ASSERT_TRUE(xof_elf_section_from_phdr(f.get(), &stack, 2));
  EXPECT_NE(section(f.get(), "stack2"), nullptr);
  EXPECT_FALSE(xof_elf_section_from_phdr(f.get(), &stack, 2));  // made already
}

// A section flagged as a group member in a file without a group is reported but kept, and
// recognition succeeds. The link-once flag comes from the .gnu.linkonce name prefix, and the "wi"
// kind also counts as debugging data.
TEST(ElfGroups, LinkOnceAndGroupFlagsWithoutGroups)
{
  file_ptr f = open_fixture("linkonce");
  ASSERT_TRUE(f);
  testing::internal::CaptureStderr();
  ASSERT_TRUE(xof_check_format(f.get(), xof_format_object));
  EXPECT_EQ(testing::internal::GetCapturedStderr(),
            "XOF: " + fixture("linkonce") + ": no group info for section .text.g\n");
  EXPECT_NE(section(f.get(), ".text.g"), nullptr);
  EXPECT_TRUE(section(f.get(), ".gnu.linkonce.t.f")->flags & SEC_LINK_ONCE);
  uint32_t wi = section(f.get(), ".gnu.linkonce.wi.x")->flags;
  EXPECT_EQ(wi & (SEC_LINK_ONCE | SEC_DEBUGGING), uint32_t{SEC_LINK_ONCE | SEC_DEBUGGING});
  // Both relocation sections of a debugging section attach to it.
  xof_section *debug = section(f.get(), ".debug_info");
  EXPECT_TRUE(debug->flags & SEC_DEBUGGING);
  EXPECT_TRUE(debug->flags & SEC_RELOC);
}

}  // namespace
