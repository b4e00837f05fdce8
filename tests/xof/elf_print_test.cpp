// Printing ELF private data: program headers, versions and symbol lines.
#include <deque>

#include "tests/xof/elf_test_util.h"

using namespace elftest;

namespace {

// The expected text fixes the whole layout, blanks included, so a changed width or separator fails
// the test. The flags column gives r, w and x as letters and then any bits left over as hex:
// p_flags 0x80000005 prints as "r-x 80000000", while the stack header has nothing left over and
// its line ends after "rw-".
TEST(ElfPrint, ProgramHeaders)
{
  file_ptr f = object("phdrs");
  ASSERT_TRUE(f);
  EXPECT_TRUE(f->flags & D_PAGED);
  // printed() returns what the lambda wrote to the stream. With EXPECT inside the lambda, the text
  // comparison below still runs if the printer returns false.
  std::string out = printed([&](FILE *s) { EXPECT_TRUE(xof_elf_print_private_file_data(f.get(), s)); });
  EXPECT_EQ(out,
            "\nProgram Header:\n"
            "    LOAD off    0x00000074 vaddr 0x00001000 paddr 0x00001000 align 2**2\n"
            "         filesz 0x00000010 memsz 0x00000020 flags r-x 80000000\n"
            "   STACK off    0x00000000 vaddr 0x00000000 paddr 0x00000000 align 2**4\n"
            "         filesz 0x00000000 memsz 0x00000000 flags rw-\n");
  // The bound is a size in bytes, not a count of headers.
  EXPECT_EQ(xof_get_elf_phdr_upper_bound(f.get()), long(2 * sizeof(elf_internal_program_header)));
  // The section's load address comes from the segment.
  EXPECT_EQ(xof_get_section_by_name(f.get(), ".text")->lma, 0x1000u);
}

// One print call gives both version tables, definitions before references, each under its own
// heading after a blank line. References are grouped below the library that must supply them.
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

// String tags print the text they refer to, INIT prints its value in hex, and a tag without a
// known name, such as 0x70000001, prints as a number padded to the same column.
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

// Recognition still accepts these files. The damage is found when the version tables are read, so
// the refusal has to come from that call and not from object().
TEST(ElfPrint, CorruptVersionSectionsAreRefused)
{
  for (const char *name : {"verdef_ndx0", "verdef_next_past"}) {
    SCOPED_TRACE(name);
    file_ptr f = object(name);
    ASSERT_TRUE(f);
    // Clearing the error first means the check below can't pass on a value left by the previous
    // fixture.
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
  // This edits the symbol record in place, so the prints that expect no visibility have to come
  // first. The cast holds because the symbol was read from an ELF file and is the head of a larger
  // ELF record.
  es->internal_elf_sym.st_other = 3;
  EXPECT_EQ(print(syms[2], xof_print_symbol_all), "00000000 g     F .text\t00000008 .protected foo");
  // The standard sections' symbols carry no ELF record.
  EXPECT_EQ(print(xof_abs_symbol, xof_print_symbol_all), "00000000         *ABS*\t00000000 *ABS*");
}

// Offset 4 lies inside foo, which starts at 0 and is 8 bytes long. The output variables start with
// junk ("x" and 7) to show that the call overwrites them even when it has no file or line to give.
// In .data there is no function to find, so the lookup returns false.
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

TEST(ElfLookup, NearestFunctionMatchesAWalkOfTheArray)
{
  // Function, untyped, object and file symbols at clashing values in two
  // sections, looked up at every offset against a walk of the whole array
  // in which the last symbol of the highest value not above it wins.
  file_ptr f = object("t_o");
  ASSERT_TRUE(f);
  std::vector<xof_symbol *> read = symbols(f.get());
  // Made symbols start as copies of a symbol that was really read, so the fields the loop below
  // leaves alone hold what the reader put there, and xof_elf_symbol_of works on the copies too.
  xof_elf_symbol *model = nullptr;
  for (xof_symbol *s : read)
    if (s && xof_elf_symbol_of(s)) model = xof_elf_symbol_of(s);
  ASSERT_NE(model, nullptr);
  xof_section *text = xof_get_section_by_name(f.get(), ".text");
  xof_section *data = xof_get_section_by_name(f.get(), ".data");
  ASSERT_TRUE(text && data);
  static const char *const names[] = {"a", "b", "c", "d", "e", "f", "g", "h"};
  // Lookups may keep what they learnt of an array while the file is open,
  // so every array stays alive and distinct.
  std::deque<xof_elf_symbol> pool;
  // Adding to the end of a deque leaves its elements where they are, so the symbol pointers stored
  // in the arrays, and the arrays themselves, stay valid from seed to seed. A std::vector could
  // move them as it grows.
  std::deque<std::vector<xof_symbol *>> arrays;
  for (unsigned seed = 1; seed <= 20; ++seed) {
    std::vector<xof_symbol *> &array = arrays.emplace_back();
    unsigned r = seed;
    // A fixed generator makes a failing seed repeatable on any platform; unsigned overflow wraps
    // by definition. For seed 1, r becomes 1103527590, the first draw is 16838, and 16838 % 8 = 6
    // names the first symbol "g".
    auto next = [&r] { return r = r * 1103515245u + 12345u, (r >> 16) & 0x7fff; };
    for (int i = 0; i < 40; ++i) {
      xof_elf_symbol &s = pool.emplace_back(*model);
      s.symbol.name = names[next() % 8];
      // Forty symbols share the values 0 to 23, so some values must repeat. The offsets tried
      // below run to 25, past the highest possible value.
      s.symbol.value = next() % 24;
      s.symbol.section = next() % 3 ? text : data;
      static const unsigned char types[] = {STT_FUNC, STT_NOTYPE, STT_OBJECT, STT_FILE};
      // Binding sits in the high four bits and type in the low four, so a global function is 1 <<
      // 4 | 2 = 0x12. The walk below gets the type back with elf_st_type.
      s.internal_elf_sym.st_info = static_cast<unsigned char>(STB_GLOBAL << 4 | types[next() % 4]);
      array.push_back(&s.symbol);
    }
    // The lookup is given no length, so the null entry marks the end of the array.
    array.push_back(nullptr);
    for (xof_vma offset = 0; offset < 26; ++offset) {
      const xof_symbol *want = nullptr;
      const char *want_file = nullptr;
      for (xof_symbol *s : array) {
        if (!s || s->section != text) continue;
        int type = elf_st_type(xof_elf_symbol_of(s)->internal_elf_sym.st_info);
        // The file name doesn't depend on the offset: the last file symbol of the section wins,
        // wherever it stands relative to the function.
        if (type == STT_FILE) want_file = s->name;
        // The >= gives ties to the later symbol. With functions of value 5 at positions 3 and 9,
        // offset 7 finds the one at position 9.
        if ((type == STT_FUNC || type == STT_NOTYPE) && s->value <= offset &&
            (!want || s->value >= want->value))
          want = s;
      }
      const char *file = "x", *func = "x";
      bool found = xof_elf_find_function(f.get(), text, array.data(), offset, &file, &func);
      ASSERT_EQ(found, want != nullptr) << seed << " " << offset;
      if (want) {
        // This compares pointers, not text: the lookup must hand back the symbol's own name
        // pointer.
        EXPECT_EQ(func, want->name) << seed << " " << offset;
        EXPECT_EQ(file, want_file) << seed << " " << offset;
      }
    }
  }
}

// An object without dynamic symbols answers -1 with an error, not a bound of zero, so callers must
// test the sign before they size a buffer.
TEST(ElfLookup, DynamicQueriesOfAnObjectWithoutThem)
{
  file_ptr f = object("t_o");
  ASSERT_TRUE(f);
  xof_set_error(xof_error_none);
  EXPECT_EQ(f->target->get_dynamic_symtab_upper_bound(f.get()), -1);
  EXPECT_EQ(xof_get_error(), xof_error_invalid_operation);
  EXPECT_EQ(f->target->get_dynamic_reloc_upper_bound(f.get()), -1);
}

TEST(ElfLookup, DynamicRelocsStayWithinTheirUpperBound)
{
  file_ptr f = object("dynamic_relocs_relocated");
  ASSERT_TRUE(f);
  xof_section *dyn = xof_get_section_by_name(f.get(), ".rela.dyn");
  ASSERT_TRUE(dyn);
  // Reading the ordinary relocations first fills the table's own records.
  long bound = xof_get_reloc_upper_bound(f.get(), dyn);
  ASSERT_GT(bound, 0);
  std::vector<xof_reloc *> relocs(static_cast<size_t>(bound) / sizeof(xof_reloc *));
  std::vector<xof_symbol *> none(1, nullptr);
  long dynsyms = f->target->get_dynamic_symtab_upper_bound(f.get());
  ASSERT_GT(dynsyms, 0);
  std::vector<xof_symbol *> dsyms(static_cast<size_t>(dynsyms) / sizeof(xof_symbol *));
  f->target->read_dynamic_symtab(f.get(), dsyms.data());
  long symbound = f->target->get_symtab_upper_bound(f.get());
  // When there are no static symbols the vector still holds one null, which makes syms.data() a
  // valid, empty, null-ended array.
  std::vector<xof_symbol *> syms(symbound > 0 ? static_cast<size_t>(symbound) / sizeof(xof_symbol *) : 1);
  if (symbound > 0)
    f->target->read_symtab(f.get(), syms.data());
  EXPECT_EQ(xof_read_relocs(f.get(), dyn, relocs.data(), syms.data()), 3);
  long dbound = f->target->get_dynamic_reloc_upper_bound(f.get());
  ASSERT_EQ(dbound, static_cast<long>(2 * sizeof(xof_reloc *)));
  // The buffer is exactly the bound: one relocation and the closing null. The ordinary read above
  // found three records for the same section, so a dynamic read that went by that count would
  // overrun it.
  std::vector<xof_reloc *> out(2);
  EXPECT_EQ(f->target->read_dynamic_relocs(f.get(), out.data(), dsyms.data()), 1);
  EXPECT_EQ(out[1], nullptr);
}

// An ELF output to copy into; closed without being written.
struct Output {
  // googletest's ASSERT macros can't be used in a constructor, hence EXPECT. The format is set
  // here, before a test makes sections in the file.
  explicit Output(const char *name)
  {
    path = fixture_dir() + "/" + name;
    file = xof_openw(path.c_str(), "elf32-littlenios2");
    EXPECT_TRUE(file && xof_set_format(file, xof_format_object));
  }
  ~Output() { xof_close_all_done(file); }
  // Makes the output twin of an input section at a load address the caller picks, so a test can
  // keep a section in place or move it. Setting in->output_section joins the pair; the copy code
  // is passed one pair but has to take account of the other sections in the segment.
  xof_section *section_for(xof_section *in, xof_vma lma)
  {
    xof_section *o = xof_make_section(file, in->name);
    o->vma = in->vma;
    o->lma = lma;
    o->raw_size = o->cooked_size = in->raw_size;
    o->flags = in->flags;
    in->output_section = o;
    return o;
  }
  // The destructor closes the file before the members are destroyed, so the characters given to
  // xof_openw stay valid as long as the file is open.
  std::string path;
  xof_file *file = nullptr;
};

// Copying the data of one section builds the map for the whole file: a linked list in program
// header order, with the load segment first and the stack segment last.
TEST(ElfCopy, SegmentLayoutOfAnExecutable)
{
  file_ptr in = object("phdrs");
  ASSERT_TRUE(in);
  Output out("copy1.o");
  xof_section *text = xof_get_section_by_name(in.get(), ".text");
  xof_section *o = out.section_for(text, text->lma);
  ASSERT_TRUE(xof_elf_copy_private_section_data(in.get(), text, out.file, o));
  const xof_elf_segment_map *m = elf_tdata(out.file)->segment_map;
  ASSERT_NE(m, nullptr);
  EXPECT_EQ(m->p_type, uint32_t{PT_LOAD});
  EXPECT_EQ(m->p_flags, 0x80000005u);
  EXPECT_EQ(m->p_paddr, 0x1000u);
  // Flags and address valid, no headers; the input's address less file
  // offset kept.
  EXPECT_EQ(m->flags, 3u | 16u);
  const elf_internal_program_header &ph = elf_tdata(in.get())->program_headers[0];
  // With the header's values this is 0x1000 - 0x74 = 0xf8c.
  EXPECT_EQ(m->file_bias, ph.p_vaddr - ph.p_offset);
  ASSERT_EQ(m->count, 1u);
  EXPECT_EQ(m->sections[0], o);
  m = m->next;
  ASSERT_NE(m, nullptr);
  EXPECT_EQ(m->p_type, uint32_t{PT_GNU_STACK});
  // A segment that holds no sections still keeps its entry in the map.
  EXPECT_EQ(m->count, 0u);
  EXPECT_EQ(m->next, nullptr);
}

TEST(ElfCopy, SegmentWhoseFirstSectionMovedIsRefused)
{
  file_ptr in = object("segments");
  ASSERT_TRUE(in);
  Output out("copy2.o");
  xof_section *y = xof_get_section_by_name(in.get(), ".y");
  xof_section *x = xof_get_section_by_name(in.get(), ".x");
  EXPECT_EQ(y->lma, 0x1000u);
  // Both output sections must exist before the copy call. Placing .y, the first in the segment, at
  // 0x1018 puts it above .x at 0x1010, which reverses their order.
  out.section_for(y, 0x1018);
  xof_section *ox = out.section_for(x, 0x1010);
  xof_set_error(xof_error_none);
  // Capturing keeps the diagnostic out of the test log. Its wording isn't checked, just the error
  // code and that no partial map stays attached.
  testing::internal::CaptureStderr();
  EXPECT_FALSE(xof_elf_copy_private_section_data(in.get(), x, out.file, ox));
  testing::internal::GetCapturedStderr();
  EXPECT_EQ(xof_get_error(), xof_error_bad_value);
  EXPECT_EQ(elf_tdata(out.file)->segment_map, nullptr);
}

TEST(ElfCopy, FileAndSymbolData)
{
  file_ptr in = object("t_o");
  ASSERT_TRUE(in);
  Output out("copy3.o");
  ASSERT_TRUE(xof_elf_copy_private_file_data(in.get(), out.file));
  EXPECT_EQ(elf_tdata(out.file)->header.e_flags, 0x11u);
  std::vector<xof_symbol *> syms = symbols(in.get());
  // The output's own target makes the symbol, so it is a full ELF record and the cast in the last
  // check is valid.
  xof_symbol *osym = out.file->target->make_empty_symbol(out.file);
  auto *ies = reinterpret_cast<xof_elf_symbol *>(syms[0]);  // t.s, absolute
  // An index that names the input's symbol table means nothing in the output, so the copy replaces
  // it with 0xff40. That lies in the reserved range from 0xff00 and can't be mistaken for an
  // ordinary section index.
  ies->internal_elf_sym.st_shndx = elf_tdata(in.get())->symtab_index;
  ASSERT_TRUE(xof_elf_copy_private_symbol_data(in.get(), syms[0], out.file, osym));
  EXPECT_EQ(reinterpret_cast<xof_elf_symbol *>(osym)->internal_elf_sym.st_shndx, 0xff40u);
}

}  // namespace
