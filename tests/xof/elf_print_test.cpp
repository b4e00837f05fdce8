// Printing ELF private data: program headers, versions and symbol lines.
#include "tests/xof/elf_test_util.h"

using namespace elftest;

namespace {

TEST(ElfPrint, ProgramHeaders)
{
  file_ptr f = object("phdrs");
  ASSERT_TRUE(f);
  EXPECT_TRUE(f->flags & D_PAGED);
  std::string out = printed([&](FILE *s) { EXPECT_TRUE(xof_elf_print_private_file_data(f.get(), s)); });
  EXPECT_EQ(out,
            "\nProgram Header:\n"
            "    LOAD off    0x00000074 vaddr 0x00001000 paddr 0x00001000 align 2**2\n"
            "         filesz 0x00000010 memsz 0x00000020 flags r-x 80000000\n"
            "   STACK off    0x00000000 vaddr 0x00000000 paddr 0x00000000 align 2**4\n"
            "         filesz 0x00000000 memsz 0x00000000 flags rw-\n");
  EXPECT_EQ(xof_get_elf_phdr_upper_bound(f.get()), long(2 * sizeof(elf_internal_program_header)));
  // The section's load address comes from the segment.
  EXPECT_EQ(xof_get_section_by_name(f.get(), ".text")->lma, 0x1000u);
}

TEST(ElfPrint, VersionDefinitionsAndReferences)
{
  file_ptr f = object("versions");
  ASSERT_TRUE(f);
  std::string out = printed([&](FILE *s) { EXPECT_TRUE(xof_elf_print_private_file_data(f.get(), s)); });
  EXPECT_EQ(out,
            "\nVersion definitions:\n"
            "1 0x01 0x12345678 libt\n"
            "\nVersion References:\n"
            "  required from libu:\n"
            "    0x00001234 0x00 02 V1\n");
}

TEST(ElfPrint, DynamicEntriesUpToTheNullTag)
{
  file_ptr f = object("dynamic");
  ASSERT_TRUE(f);
  EXPECT_TRUE(f->flags & DYNAMIC);
  std::string out = printed([&](FILE *s) { EXPECT_TRUE(xof_elf_print_private_file_data(f.get(), s)); });
  EXPECT_EQ(out,
            "\nDynamic Section:\n"
            "  NEEDED      libc.so.0\n"
            "  SONAME      libt.so\n"
            "  INIT        0x400\n"
            "  0x70000001  0x5\n");
}

TEST(ElfPrint, CorruptVersionSectionsAreRefused)
{
  for (const char *name : {"verdef_ndx0", "verdef_next_past"}) {
    SCOPED_TRACE(name);
    file_ptr f = object(name);
    ASSERT_TRUE(f);
    xof_set_error(xof_error_none);
    EXPECT_FALSE(xof_elf_read_version_tables(f.get()));
    EXPECT_EQ(xof_get_error(), xof_error_wrong_format);
  }
}

TEST(ElfPrint, SymbolNameAndMoreForms)
{
  file_ptr f = object("t_o");
  ASSERT_TRUE(f);
  std::vector<xof_symbol *> syms = symbols(f.get());
  auto print = [&](xof_symbol *s, xof_print_symbol_type how) {
    return printed([&](FILE *out) { f->target->print_symbol(f.get(), out, s, how); });
  };
  EXPECT_EQ(print(syms[2], xof_print_symbol_name), "foo");
  EXPECT_EQ(print(syms[2], xof_print_symbol_more), "elf 00000000 12");
  // A symbol's visibility follows its size column.
  auto *es = reinterpret_cast<xof_elf_symbol *>(syms[2]);
  es->internal_elf_sym.st_other = 3;
  EXPECT_EQ(print(syms[2], xof_print_symbol_all), "00000000 g     F .text\t00000008 .protected foo");
}

TEST(ElfLookup, NearestFunctionWithoutLineInformation)
{
  file_ptr f = object("t_o");
  ASSERT_TRUE(f);
  std::vector<xof_symbol *> syms = symbols(f.get());
  xof_section *text = xof_get_section_by_name(f.get(), ".text");
  const char *file = "x", *func = nullptr;
  unsigned line = 7;
  ASSERT_TRUE(f->target->find_nearest_line(f.get(), text, syms.data(), 4, &file, &func, &line));
  EXPECT_STREQ(func, "foo");
  EXPECT_EQ(file, nullptr);  // file symbols are in no section
  EXPECT_EQ(line, 0u);
  EXPECT_FALSE(f->target->find_nearest_line(f.get(), xof_get_section_by_name(f.get(), ".data"),
                                            syms.data(), 0, &file, &func, &line));
}

TEST(ElfLookup, DynamicQueriesOfAnObjectWithoutThem)
{
  file_ptr f = object("t_o");
  ASSERT_TRUE(f);
  xof_set_error(xof_error_none);
  EXPECT_EQ(f->target->get_dynamic_symtab_upper_bound(f.get()), -1);
  EXPECT_EQ(xof_get_error(), xof_error_invalid_operation);
  EXPECT_EQ(f->target->get_dynamic_reloc_upper_bound(f.get()), -1);
}

}  // namespace
