// Target records, the vector and target selection.
#include <cstring>

#include "tests/xof/xof_test_util.h"
#include "xof/elf.h"

namespace {

// The list is an array ended by a null pointer. Its order is part of what is tested, because it
// must be that of the target vector.
TEST(Targets, ListGivesTheEightNamesInVectorOrder) {
  const char **names = xof_target_list();
  ASSERT_NE(names, nullptr);
  std::vector<std::string> got;
  for (const char **n = names; *n; n++)
    got.push_back(*n);
  // Only the array is the caller's to free, not the names in it. The strings were copied into got
  // before this, so the comparison below does not depend on it.
  free(names);
  EXPECT_EQ(got, (std::vector<std::string>{"elf32-littlenios2", "elf32-little", "elf32-big",
                                           "srec", "symbolsrec", "tekhex", "binary", "ihex"}));
}

TEST(Targets, FindByExactNameOrTripletPattern) {
  struct row {
    const char *name;
    const xof_target *want;
  };
  // A name is tried as an exact, case-sensitive target name or as a triplet. The part after the
  // second dash may hold more dashes, so nios2-unknown-linux-uclibc matches, while nios2-linux has
  // one dash too few.
  const row rows[] = {
      {"elf32-big", &xof_elf32_big_vec},
      {"ihex", &xof_ihex_vec},
      {"nios2-any-thing", &xof_elf32_littlenios2_vec},
      {"nios2-unknown-linux-uclibc", &xof_elf32_littlenios2_vec},
      // The pattern needs two dashes.
      {"nios2-elf", nullptr},
      {"nios2-linux", nullptr},
      {"ELF32-BIG", nullptr},
  };
  for (const row &r : rows) {
    SCOPED_TRACE(r.name);
    // Clearing the error first shows both sides: a successful search leaves it alone, and a failed
    // one sets xof_error_invalid_target.
    xof_set_error(xof_error_none);
    EXPECT_EQ(find_target_by_name(r.name), r.want);
    EXPECT_EQ(xof_get_error(), r.want ? xof_error_none : xof_error_invalid_target);
  }
  EXPECT_STREQ(xof_error_text(xof_error_invalid_target), "Invalid xof target");
}

TEST(Targets, DataWordsFollowTheTargetTable) {
  struct row {
    const xof_target *t;
    const char *name;
    xof_flavour flavour;
    xof_endian order;
    uint32_t file_flags, section_flags;
    char pad;
    uint16_t namelen;
  };
  // The rows stand in the order of xof_target_vector, since the loop compares row i with entry i.
  // A target added to the vector needs its row at the same place, and the check of the closing
  // null at index 8 has to move with it.
  const row rows[] = {
      {&xof_elf32_littlenios2_vec, "elf32-littlenios2", xof_flavour_elf, xof_endian_little,
       0x1ff, 0xe20d027f, '/', 15},
      {&xof_elf32_little_vec, "elf32-little", xof_flavour_elf, xof_endian_little, 0x1ff,
       0xe20d027f, '/', 15},
      {&xof_elf32_big_vec, "elf32-big", xof_flavour_elf, xof_endian_big, 0x1ff, 0xe20d027f, '/',
       15},
      {&xof_srec_vec, "srec", xof_flavour_srec, xof_endian_unknown, 0x1bf, 0x2e7, ' ', 16},
      {&xof_symbolsrec_vec, "symbolsrec", xof_flavour_srec, xof_endian_unknown, 0x1bf, 0x2e7,
       ' ', 16},
      {&xof_tekhex_vec, "tekhex", xof_flavour_tekhex, xof_endian_unknown, 0x1bf, 0x2e7, ' ', 16},
      {&xof_binary_vec, "binary", xof_flavour_unknown, xof_endian_unknown, 0x2, 0x2f3, ' ', 16},
      {&xof_ihex_vec, "ihex", xof_flavour_ihex, xof_endian_unknown, 0, 0x203, ' ', 16},
  };
  for (size_t i = 0; i < std::size(rows); i++) {
    const row &r = rows[i];
    SCOPED_TRACE(r.name);
    EXPECT_EQ(xof_target_vector[i], r.t);
    EXPECT_STREQ(r.t->target_name, r.name);
    EXPECT_EQ(r.t->flavour, r.flavour);
    EXPECT_EQ(r.t->byte_order, r.order);
    // Data and headers use the same byte order in each of these targets, which is why one column
    // serves for both checks, here and for the 32-bit accessors below.
    EXPECT_EQ(r.t->header_byte_order, r.order);
    EXPECT_EQ(r.t->supported_file_flags, r.file_flags);
    EXPECT_EQ(r.t->supported_section_flags, r.section_flags);
    EXPECT_EQ(r.t->leading_char, 0);
    EXPECT_EQ(r.t->archive_pad_char, r.pad);
    EXPECT_EQ(r.t->archive_max_namelen, r.namelen);
    // Little-endian accessors only for little-endian targets; unknown uses big.
    const uint8_t bytes[4] = {1, 2, 3, 4};
    uint32_t want = r.order == xof_endian_little ? 0x04030201u : 0x01020304u;
    EXPECT_EQ(r.t->get_32(bytes), want);
    EXPECT_EQ(r.t->header_get_32(bytes), want);
  }
  // The null after the eighth target is what ends the loops over the vector in the other tests.
  EXPECT_EQ(xof_target_vector[8], nullptr);
  // The two generic ELF targets name each other as the one to use for the opposite byte order. The
  // Nios II target has the same little-endian layout but no such partner.
  EXPECT_EQ(xof_elf32_little_vec.alternative_target, &xof_elf32_big_vec);
  EXPECT_EQ(xof_elf32_big_vec.alternative_target, &xof_elf32_little_vec);
  EXPECT_EQ(xof_elf32_littlenios2_vec.alternative_target, nullptr);
  EXPECT_EQ(xof_srec_vec.alternative_target, nullptr);
}

// One S-record file is passed to the slots of all the targets, ELF ones included. So the slots
// tried in the loop must give the same answer whatever target the file itself has.
TEST(Targets, SlotsSharedByEveryTargetAndTheSimpleFormatDifferences) {
  xof_file *file = bare_file(&xof_srec_vec);
  for (const xof_target *const *t = xof_target_vector; *t; t++) {
    SCOPED_TRACE((*t)->target_name);
    // Format unknown: no recogniser, no preparation, no writer.
    xof_set_error(xof_error_none);
    EXPECT_EQ((*t)->check_format[xof_format_unknown](file), nullptr);
    EXPECT_EQ(xof_get_error(), xof_error_wrong_format);
    xof_set_error(xof_error_none);
    EXPECT_FALSE((*t)->set_format[xof_format_unknown](file));
    EXPECT_EQ(xof_get_error(), xof_error_invalid_operation);
    EXPECT_FALSE((*t)->write_file_contents[xof_format_unknown](file));
    EXPECT_TRUE((*t)->free_cached_info(file));
    EXPECT_TRUE((*t)->merge_private_file_data(file, file));
    EXPECT_TRUE((*t)->set_private_flags(file, 0));
    xof_set_error(xof_error_none);
    EXPECT_EQ((*t)->make_debug_symbol(file, nullptr, 0), nullptr);
    EXPECT_EQ(xof_get_error(), xof_error_invalid_operation);
  }
  for (const xof_target *t : {&xof_srec_vec, &xof_symbolsrec_vec, &xof_tekhex_vec,
                              &xof_binary_vec, &xof_ihex_vec}) {
    SCOPED_TRACE(t->target_name);
    // The simple formats have no section groups, so discarding one succeeds without doing
    // anything, even for a null section.
    EXPECT_TRUE(t->discard_group(file, nullptr));
    EXPECT_EQ(t->check_format[xof_format_archive](file), nullptr);
  }
  // The simple formats link through the generic operations.
  xof_link_hash_table *table = xof_srec_vec.link_hash_table_create(file);
  ASSERT_NE(table, nullptr);
  xof_srec_vec.link_hash_table_free(table);
  // Garbage collection and merging have nothing to do in these formats. They report success and
  // must manage without any link information.
  EXPECT_TRUE(xof_ihex_vec.gc_sections(file, nullptr));
  EXPECT_TRUE(xof_binary_vec.merge_sections(file, nullptr));
  xof_section sec{};
  sec.raw_size = 12;
  // Starting from true proves that the slot itself clears the flag. Otherwise a linker looping
  // until nothing changes would go round again.
  bool again = true;
  EXPECT_TRUE(xof_tekhex_vec.relax_section(file, &sec, nullptr, &again));
  EXPECT_FALSE(again);
  // Relaxing changes no bytes, but it must still fill in the final size from the raw size of 12.
  EXPECT_EQ(sec.cooked_size, 12u);
  // ELF: the archive index timestamp is always current.
  EXPECT_TRUE(xof_elf32_big_vec.update_archive_index_timestamp(file));
  EXPECT_FALSE(xof_srec_vec.update_archive_index_timestamp(file));
  // ihex has no symbols at all; tekhex relocations fail; the others have none.
  EXPECT_EQ(xof_ihex_vec.get_symtab_upper_bound(file), 0);
  // A count of -1 is a failure, unlike the bound of 0 just above. The output pointers are null, so
  // the slot has to fail without writing through them.
  EXPECT_EQ(xof_ihex_vec.read_symbols_compact(file, false, nullptr, nullptr), -1);
  EXPECT_FALSE(xof_ihex_vec.is_local_label_name(file, ".L1"));
  EXPECT_TRUE(xof_srec_vec.is_local_label_name(file, ".L1"));
  // An upper bound of -1 reports an error, while 0 means there are no relocations to read. Callers
  // have to keep the two apart.
  EXPECT_EQ(xof_tekhex_vec.get_reloc_upper_bound(file, nullptr), -1);
  EXPECT_EQ(xof_srec_vec.get_reloc_upper_bound(file, nullptr), 0);
  EXPECT_EQ(xof_binary_vec.read_relocs(file, nullptr, nullptr, nullptr), 0);
  EXPECT_EQ(xof_binary_vec.sizeof_headers(file, false), 0);
  // No core support.
  xof_set_error(xof_error_none);
  // A signal number of 0 does not by itself say that the call failed; the error code does.
  EXPECT_EQ(xof_srec_vec.core_file_failing_signal(file), 0);
  EXPECT_EQ(xof_get_error(), xof_error_invalid_operation);
  _xof_delete(file);
}

// The slots are compared by function address, so the test pins which implementation a target uses
// and not how it behaves.
TEST(Targets, LinkSlotsOfTheGenericLinker) {
  for (const xof_target *const *t = xof_target_vector; *t; t++) {
    SCOPED_TRACE((*t)->target_name);
    EXPECT_EQ((*t)->link_split_section, _xof_generic_link_split_section);
    EXPECT_EQ((*t)->link_hash_table_free, _xof_link_hash_table_free);
    EXPECT_EQ((*t)->link_hash_table_create, _xof_generic_link_hash_table_new);
  }
  for (const xof_target *t : {&xof_srec_vec, &xof_symbolsrec_vec, &xof_tekhex_vec,
                              &xof_binary_vec, &xof_ihex_vec}) {
    SCOPED_TRACE(t->target_name);
    EXPECT_EQ(t->link_add_symbols, _xof_generic_link_add_symbols);
    EXPECT_EQ(t->link_just_syms, _xof_generic_link_just_syms);
    EXPECT_EQ(t->final_link, _xof_generic_final_link);
  }
  // The plain ELF targets are a mixture: the final link is the generic one, but adding symbols and
  // taking only the symbols of a file go through functions of their own.
  for (const xof_target *t : {&xof_elf32_little_vec, &xof_elf32_big_vec}) {
    EXPECT_EQ(t->final_link, _xof_generic_final_link);
    EXPECT_EQ(t->link_just_syms, xof_elf_link_just_syms);
    EXPECT_NE(t->link_add_symbols, _xof_generic_link_add_symbols);
  }
  // The Nios II target keeps its stubs until ELF linking lands.
  EXPECT_NE(xof_elf32_littlenios2_vec.final_link, _xof_generic_final_link);
  EXPECT_NE(xof_elf32_littlenios2_vec.link_add_symbols, _xof_generic_link_add_symbols);
  EXPECT_EQ(xof_elf32_littlenios2_vec.link_just_syms, xof_elf_link_just_syms);
}

TEST(Targets, SetDefaultAndSearch) {
  // The default target is state of the whole process. The block ends with srec as the default,
  // which would change the target that later tests get, so it runs in a process of its own. The
  // refused "nios2-elf" must leave the earlier default in place, and the name "default" must
  // follow the change to srec.
  IN_FRESH_PROCESS({
    EXPECT_EQ(xof_default_vector(), &xof_elf32_littlenios2_vec);
    EXPECT_TRUE(xof_set_default_target("nios2-unknown-linux-uclibc"));
    EXPECT_EQ(xof_default_vector(), &xof_elf32_littlenios2_vec);
    EXPECT_FALSE(xof_set_default_target("nios2-elf"));
    EXPECT_EQ(xof_default_vector(), &xof_elf32_littlenios2_vec);
    EXPECT_TRUE(xof_set_default_target("srec"));
    EXPECT_EQ(xof_default_vector(), &xof_srec_vec);
    xof_file *f = _xof_new();
    EXPECT_EQ(xof_find_target("default", f), &xof_srec_vec);
    _xof_delete(f);
  });
  auto big = [](const xof_target *t, void *) { return t->byte_order == xof_endian_big; };
  // The callback picks the target and the search returns the one it accepts. elf32-big is the only
  // target with big-endian order, since the text formats and binary have an unknown one, so the
  // answer does not depend on the order of the vector.
  EXPECT_EQ(xof_search_for_target(big, nullptr), &xof_elf32_big_vec);
  auto none = [](const xof_target *, void *) { return false; };
  EXPECT_EQ(xof_search_for_target(none, nullptr), nullptr);
}

TEST(Targets, OpeningChoosesTheTargetByNameEnvironmentOrDefault) {
  ScratchDir dir;
  std::string path = dir / "f.o";
  // The contents match no object format. Opening only chooses a target and does not look at the
  // data, so this is enough.
  write_file(path, "data");
  // A value inherited from the shell that runs the tests must not take part in the choice.
  unsetenv("VADIRARUZER");

  xof_file *f = xof_openr(path.c_str(), "default");
  ASSERT_NE(f, nullptr);
  EXPECT_TRUE(f->target_defaulted);
  EXPECT_EQ(f->target, &xof_elf32_littlenios2_vec);
  xof_close(f);

  f = xof_openr(path.c_str(), "ihex");
  ASSERT_NE(f, nullptr);
  EXPECT_FALSE(f->target_defaulted);
  EXPECT_EQ(f->target, &xof_ihex_vec);
  xof_close(f);

  // With a null name the variable is consulted. A target named there counts as chosen on purpose,
  // so target_defaulted stays false just as for a name passed in.
  setenv("VADIRARUZER", "srec", 1);
  f = xof_openr(path.c_str(), nullptr);
  ASSERT_NE(f, nullptr);
  EXPECT_FALSE(f->target_defaulted);
  EXPECT_EQ(f->target, &xof_srec_vec);
  xof_close(f);

  setenv("VADIRARUZER", "bogus", 1);
  xof_set_error(xof_error_none);
  EXPECT_EQ(xof_openr(path.c_str(), nullptr), nullptr);
  EXPECT_EQ(xof_get_error(), xof_error_invalid_target);
  // A failed open must not leave its file behind in the cache. The count can be zero only because
  // each file opened above has been closed.
  EXPECT_EQ(xof_cache_open_count(), 0);

  // The word "default" means the same in the variable as in the argument: the default target is
  // used and the file is marked as defaulted.
  setenv("VADIRARUZER", "default", 1);
  f = xof_openr(path.c_str(), nullptr);
  ASSERT_NE(f, nullptr);
  EXPECT_TRUE(f->target_defaulted);
  xof_close(f);
  // The environment outlives this test, so it is cleaned up for the ones that follow in the same
  // process.
  unsetenv("VADIRARUZER");
}

}  // namespace
