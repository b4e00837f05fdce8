// Symbols: class letters, the dumper's symbol line head and the generic
// symbol operations.
#include <cstring>

#include "tests/xof/xof_test_util.h"
#include "xof/coff_internal.h"

namespace {

// Every test gets its own bare S-record file, so sections made in one test cannot be seen by the
// next. A test that points file_->target at a local copy must put a lasting target back before it
// ends, because TearDown deletes file_ after the test body's locals are gone.
class Symbols : public ::testing::Test {
 protected:
  void SetUp() override { file_ = bare_file(&xof_srec_vec); }
  void TearDown() override { _xof_delete(file_); }
  // The flags are assigned after creation and replace whatever the section was given, so a test
  // sees exactly the flags it asked for. The class letter test asks for .text more than once in
  // the same file, with flags of its own each time.
  xof_section *section(const char *name, uint32_t flags) {
    xof_section *s = xof_make_section_anyway(file_, name);
    s->flags = flags;
    return s;
  }
  xof_file *file_ = nullptr;
};

TEST_F(Symbols, ClassLetters) {
  struct row {
    const char *what;
    const char *section;  // NULL: no section; "*UND*" etc.: the standard one
    uint32_t section_flags;
    uint32_t flags;
    char want;
  };
  // The rows fix the order of the decisions. The standard sections and weakness are looked at
  // first, then the section's name prefix, and only then its flags: .bss with SEC_CODE is still
  // 'b', while c0 matches no prefix and becomes 'T' from SEC_CODE. A global symbol turns the
  // letter to upper case ('g' and 'G', 'a' and 'A'), but the 'N' of debugging contents is upper
  // case even for a local symbol.
  const row rows[] = {
      {"global in .sdata", ".sdata", SEC_DATA, SYM_GLOBAL, 'G'},
      {"local in .text.hot", ".text.hot", 0, SYM_LOCAL, 't'},
      {"global, unmatched name, read-only data", "mydata", SEC_DATA | SEC_READONLY, SYM_GLOBAL,
       'R'},
      {"weak undefined object", "*UND*", 0, SYM_WEAK | SYM_OBJECT, 'v'},
      {"weak undefined", "*UND*", 0, SYM_WEAK, 'w'},
      {"undefined", "*UND*", 0, SYM_GLOBAL, 'U'},
      {"weak defined function", ".text", SEC_CODE, SYM_WEAK | SYM_FUNCTION, 'W'},
      {"weak defined object", ".data", SEC_DATA, SYM_WEAK | SYM_OBJECT, 'V'},
      {"neither local nor global", ".text", SEC_CODE, SYM_DEBUGGING, '?'},
      {"common", "*COM*", 0, SYM_GLOBAL, 'C'},
      {"common beats weak", "*COM*", 0, SYM_WEAK, 'C'},
      {"indirect", "*IND*", 0, SYM_GLOBAL, 'I'},
      {"absolute local", "*ABS*", 0, SYM_LOCAL, 'a'},
      {"absolute global", "*ABS*", 0, SYM_GLOBAL, 'A'},
      {"no section", nullptr, 0, SYM_GLOBAL, '?'},
      {"prefix order: .sbss before .sdata", ".sbss.x", 0, SYM_LOCAL, 's'},
      {"prefix table beats flags", ".bss", SEC_CODE, SYM_LOCAL, 'b'},
      {"small data by flags", "sd", SEC_DATA | SEC_SMALL_DATA, SYM_LOCAL, 'g'},
      {"small bss by flags", "sb", SEC_SMALL_DATA, SYM_LOCAL, 's'},
      {"bss by flags", "bb", SEC_ALLOC, SYM_GLOBAL, 'B'},
      {"debugging by flags", "dbg", SEC_HAS_CONTENTS | SEC_DEBUGGING, SYM_LOCAL, 'N'},
      {"read-only contents", "ro", SEC_HAS_CONTENTS | SEC_READONLY, SYM_LOCAL, 'n'},
      {"other contents", "other", SEC_HAS_CONTENTS, SYM_LOCAL, '?'},
      {"code by flags", "c0", SEC_CODE | SEC_HAS_CONTENTS, SYM_GLOBAL, 'T'},
  };
  for (const row &r : rows) {
    SCOPED_TRACE(r.what);
    // Zeroing leaves the section null, which is what the "no section" row relies on.
    xof_symbol sym{};
    sym.name = "s";
    sym.flags = r.flags;
    // A leading '*' picks one of the standard sections by name, and the row's section_flags are
    // then ignored. Other names get a new section with exactly the row's flags.
    if (r.section)
      sym.section = r.section[0] == '*' ? xof_find_or_make_section(file_, r.section)
                                        : section(r.section, r.section_flags);
    EXPECT_EQ(xof_symbol_class_letter(&sym), r.want);
  }
  // Case matters here: 'w' is a weak undefined symbol, while 'W' is a weak symbol that has a
  // definition.
  EXPECT_TRUE(xof_is_undefined_class_letter('U'));
  EXPECT_TRUE(xof_is_undefined_class_letter('v'));
  EXPECT_TRUE(xof_is_undefined_class_letter('w'));
  EXPECT_FALSE(xof_is_undefined_class_letter('W'));
}

// The printed value is the symbol's value plus the vma of its section, 0x100 + 0x1000 = 0x1100.
// Without a section the value is printed alone, as 00000100.
TEST_F(Symbols, ValueAndFlagsLine) {
  xof_section *text = section(".text", SEC_CODE);
  text->vma = 0x1000;
  struct row {
    uint32_t flags;
    xof_section *section;
    const char *want;
  };
  // After the address and one space come seven fixed columns, blank where a flag is absent. The
  // second row fills them all: '!' for a symbol both local and global, then w, C, W, I, d and f.
  // The sixth column also serves for D and the last one for F and O, so the last row ends in eight
  // spaces, the separator and seven blanks.
  const row rows[] = {
      {SYM_GLOBAL | SYM_FUNCTION, text, "00001100 g     F"},
      {SYM_LOCAL | SYM_GLOBAL | SYM_WEAK | SYM_CONSTRUCTOR | SYM_WARNING | SYM_INDIRECT |
           SYM_DEBUGGING | SYM_FILE,
       text, "00001100 !wCWIdf"},
      {SYM_LOCAL | SYM_DYNAMIC | SYM_OBJECT, nullptr, "00000100 l    DO"},
      {0, nullptr, "00000100        "},
  };
  for (const row &r : rows) {
    xof_symbol sym{};
    sym.value = 0x100;
    sym.flags = r.flags;
    sym.section = r.section;
    char *text_out = nullptr;
    size_t len = 0;
    FILE *stream = open_memstream(&text_out, &len);
    xof_print_symbol_value_and_flags(file_, stream, &sym);
    // Closing the stream is what brings text_out up to date and ends it with a null, so the
    // comparison has to come after it. The buffer is then the caller's to free.
    fclose(stream);
    EXPECT_STREQ(text_out, r.want);
    free(text_out);
  }
  // ELF targets print through their backend, in the same form.
  xof_file *elf = bare_file(&xof_elf32_littlenios2_vec);
  xof_symbol fn{};
  // The section still has vma 0x1000 at this point, so the expected text is the same as in the
  // first row above.
  fn.value = 0x100;
  fn.flags = SYM_GLOBAL | SYM_FUNCTION;
  fn.section = text;
  char *elf_out = nullptr;
  size_t elf_len = 0;
  FILE *elf_stream = open_memstream(&elf_out, &elf_len);
  xof_print_symbol_value_and_flags(elf, elf_stream, &fn);
  fclose(elf_stream);
  EXPECT_STREQ(elf_out, "00001100 g     F");
  free(elf_out);
  _xof_delete(elf);

  // Addresses stay 32-bit.
  xof_symbol high{};
  high.value = 0x10;
  high.section = text;
  // The sum 0xfffffff8 + 0x10 is 0x100000008. The carry out of 32 bits is dropped, which leaves 8.
  text->vma = 0xfffffff8;
  char buf[16];
  xof_symbol_info info;
  xof_fill_symbol_info(&high, &info);
  xof_sprintf_vma(file_, buf, info.value);
  EXPECT_STREQ(buf, "00000008");
}

TEST_F(Symbols, SymbolInfoAndLocalLabels) {
  xof_section *data = section(".data", SEC_DATA);
  data->vma = 0x200;
  xof_symbol sym{};
  sym.name = "v";
  sym.value = 4;
  sym.flags = SYM_GLOBAL;
  sym.section = data;
  xof_symbol_info info;
  // This goes through the target's slot, whereas the undefined case below calls
  // xof_fill_symbol_info directly. Both are expected to give a class letter and an address that
  // includes the section's vma, here 0x200 + 4.
  file_->target->get_symbol_info(file_, &sym, &info);
  EXPECT_EQ(info.type, 'D');
  EXPECT_EQ(info.value, 0x204u);
  EXPECT_STREQ(info.name, "v");
  // The symbol's value is still 4, yet the info must report 0, since an undefined symbol has no
  // address.
  sym.section = &xof_und_section;
  xof_fill_symbol_info(&sym, &info);
  EXPECT_EQ(info.type, 'U');
  EXPECT_EQ(info.value, 0u);

  xof_symbol label{};
  label.name = ".L1";
  // The name alone does not decide. The same ".L1" is a local label as a local symbol, but not
  // once it is global or a section symbol.
  label.flags = SYM_LOCAL;
  EXPECT_TRUE(xof_is_local_label(file_, &label));
  label.flags = SYM_GLOBAL;
  EXPECT_FALSE(xof_is_local_label(file_, &label));
  label.flags = SYM_SECTION_SYM;
  EXPECT_FALSE(xof_is_local_label(file_, &label));
  label.flags = SYM_LOCAL;
  // The S-record target has no leading character, so the mark is ".L" and a plain "L1" is an
  // ordinary name.
  label.name = "L1";
  EXPECT_FALSE(xof_is_local_label(file_, &label));
  // A symbol without a name is simply not a local label; the query has to cope with the null
  // pointer.
  label.name = nullptr;
  EXPECT_FALSE(xof_is_local_label(file_, &label));
  // A leading '_' makes 'L' the local-label mark.
  xof_target underscore = xof_srec_vec;
  // Only the copy is changed. Writing to xof_srec_vec itself would alter the rules for every later
  // test in the process.
  underscore.leading_char = '_';
  file_->target = &underscore;
  EXPECT_TRUE(xof_generic_is_local_label_name(file_, "L1"));
  EXPECT_FALSE(xof_generic_is_local_label_name(file_, ".L1"));
  file_->target = &xof_srec_vec;

  xof_symbol *empty = file_->target->make_empty_symbol(file_);
  ASSERT_NE(empty, nullptr);
  EXPECT_EQ(empty->the_file, file_);
  EXPECT_EQ(empty->name, nullptr);
}

TEST_F(Symbols, SetSymtabOnlyForObjectOutputs) {
  xof_symbol *syms[1] = {nullptr};
  xof_set_error(xof_error_none);
  // The file is neither an object nor open for writing yet, so the call fails even with no symbols
  // to set.
  EXPECT_FALSE(xof_set_symtab(file_, syms, 0));
  EXPECT_EQ(xof_get_error(), xof_error_invalid_operation);
  file_->format = xof_format_object;
  file_->direction = xof_direction_write;
  EXPECT_TRUE(xof_set_symtab(file_, syms, 0));
  // The file keeps the caller's array and makes no copy of it, so the array has to live as long as
  // the file uses it.
  EXPECT_EQ(file_->outsymbols, syms);
  // Being able to write is not enough: a file open for both directions is refused like one that is
  // not open for writing.
  file_->direction = xof_direction_both;
  EXPECT_FALSE(xof_set_symtab(file_, syms, 0));
}

xof_symbol compact_a{}, compact_b{};
// The bound is in bytes and leaves room for the null that ends the list: two symbols need three
// pointers.
long two_symbols_bound(xof_file *) { return 3 * sizeof(xof_symbol *); }
// The returned count leaves out the closing null.
long two_symbols(xof_file *, xof_symbol **out) {
  out[0] = &compact_a;
  out[1] = &compact_b;
  out[2] = nullptr;
  return 2;
}

TEST_F(Symbols, CompactSymbols) {
  xof_target t = xof_srec_vec;
  t.get_symtab_upper_bound = two_symbols_bound;
  t.read_symtab = two_symbols;
  // The compact reader finds the symbols through the slots of the file's target, so the file has
  // to point at the changed copy before the call.
  file_->target = &t;
  void *array = nullptr;
  unsigned size = 0;
  EXPECT_EQ(t.read_symbols_compact(file_, false, &array, &size), 2);
  // An element of the compact array is just a symbol pointer. Turning one back therefore yields
  // the original symbol, and the last argument can be null.
  EXPECT_EQ(size, sizeof(xof_symbol *));
  auto *elements = static_cast<xof_symbol **>(array);
  EXPECT_EQ(t.compact_symbol_to_symbol(file_, false, &elements[1], nullptr), &compact_b);
  free(array);
  // Dynamic symbols are not available: -1 with "no symbols".
  xof_set_error(xof_error_none);
  EXPECT_EQ(t.read_symbols_compact(file_, true, &array, &size), -1);
  EXPECT_EQ(xof_get_error(), xof_error_no_symbols);
  // With an upper bound of zero the reader returns no symbols and hands out no array. The pointer
  // is cleared first so that the check can show this.
  t.get_symtab_upper_bound = xof_zero_long;
  array = nullptr;
  EXPECT_EQ(t.read_symbols_compact(file_, false, &array, &size), 0);
  EXPECT_EQ(array, nullptr);
  file_->target = &xof_srec_vec;
}

// The file has the S-record target, so its symbols carry no COFF entries. The queries must fail
// with an error of their own, and the error is cleared before each of the first two to prove it.
TEST_F(Symbols, CoffQueriesRefuseEverySymbolOfThisLibrary) {
  xof_symbol *sym = file_->target->make_empty_symbol(file_);
  sym->section = &xof_abs_section;
  xof_coff_internal_syment syment;
  xof_coff_internal_auxent auxent;
  xof_set_error(xof_error_none);
  EXPECT_FALSE(xof_coff_get_syment(file_, sym, &syment));
  EXPECT_EQ(xof_get_error(), xof_error_invalid_operation);
  xof_set_error(xof_error_none);
  EXPECT_FALSE(xof_coff_get_auxent(file_, sym, 0, &auxent));
  EXPECT_EQ(xof_get_error(), xof_error_invalid_operation);
  EXPECT_FALSE(xof_coff_get_syment(file_, xof_abs_symbol, &syment));
}

// The arguments are pointers to 32-bit values and the result has the sign a qsort comparison
// needs: 1 against 2 gives -1.
TEST(IndexEntries, CompareByValue) {
  uint32_t a = 1, b = 2;
  EXPECT_EQ(compare_index_entries(&a, &b), -1);
  EXPECT_EQ(compare_index_entries(&b, &a), 1);
  EXPECT_EQ(compare_index_entries(&a, &a), 0);
}

}  // namespace

namespace {

TEST(Coff, ASymbolOfACoffFileHandsOutItsEntriesWithIndexes) {
  // No target of the library is COFF; a test target stands in for one.
  xof_target coff = xof_srec_vec;
  coff.flavour = xof_flavour_coff;
  xof_file *f = bare_file(&coff);
  // Zeroing leaves the fix flags false, so only the fields marked below are converted from entry
  // pointers to indexes.
  xof_coff_combined_entry entries[3] = {};
  xof_coff_file_data data{entries, 3, nullptr, nullptr, 0};
  f->tdata = &data;
  // One auxiliary entry follows the symbol, so entries[1] is its auxiliary 0 and an index of 1 is
  // out of range.
  entries[0].u.syment.numaux = 1;
  entries[0].u.syment.sclass = 2;
  // With fix_value set, the value is held as a pointer to another entry. The query gives its
  // distance from the start of the table, &entries[2] - entries = 2.
  entries[0].fix_value = true;
  entries[0].value_entry = &entries[2];
  entries[1].fix_tag = true;
  entries[1].tag_entry = &entries[2];
  // There is no fix mark for this field, so 7 comes out unchanged, while the tag beside it is
  // turned into index 2.
  entries[1].u.auxent.endndx = 7;
  xof_coff_symbol sym{};
  sym.symbol.the_file = f;
  sym.native = &entries[0];

  xof_coff_internal_syment syment;
  ASSERT_TRUE(xof_coff_get_syment(f, &sym.symbol, &syment));
  EXPECT_EQ(syment.value, 2u);
  EXPECT_EQ(syment.sclass, 2);
  xof_coff_internal_auxent auxent;
  ASSERT_TRUE(xof_coff_get_auxent(f, &sym.symbol, 0, &auxent));
  EXPECT_EQ(auxent.tagndx, 2u);
  EXPECT_EQ(auxent.endndx, 7u);
  xof_set_error(xof_error_none);
  // The symbol has numaux 1, so only index 0 exists. Entry 2 is in the table but does not belong
  // to this symbol.
  EXPECT_FALSE(xof_coff_get_auxent(f, &sym.symbol, 1, &auxent));
  EXPECT_EQ(xof_get_error(), xof_error_invalid_operation);
  // Without COFF private data the symbol has no native entries.
  f->tdata = nullptr;
  EXPECT_FALSE(xof_coff_get_syment(f, &sym.symbol, &syment));
  _xof_delete(f);
}

}  // namespace
