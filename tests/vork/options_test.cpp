// What the options leave in the settings, the link record and the
// statement list.
#include <sys/stat.h>

#include <deque>
#include <string>
#include <vector>

#include "vork/driver.h"
#include "vork_test_util.h"

using namespace vork;
using vork_test::VorkTest;

namespace {

// Runs command lines through the option parser and inspects the global state they leave. run()
// builds an argv, parses it and then calls check_link_options(), so the tests see values after the
// final checks. Settings and link_info are read directly, while inputs() and section_addresses()
// pick their statements out of the statement list. Options add to what is already there, so a test
// with several command lines calls reset_state() between them.
class OptionsTest : public VorkTest {
 protected:
  // The arguments live as long as the test, as argv lives as long as vork.
  void run(std::vector<std::string> args) {
    args.insert(args.begin(), "vork");
    // The pointers below must go into this kept copy, because args dies on return while settings
    // may still point into the strings.
    kept_.push_back(args);
    std::vector<char *> argv;
    for (std::string &a : kept_.back()) argv.push_back(a.data());
    // The closing null is not counted: argc is args.size(), which already includes "vork".
    argv.push_back(nullptr);
    parse_link_options(int(args.size()), argv.data());
    check_link_options();
  }
  // A deque, because push_back leaves references to earlier elements valid when a test calls run()
  // again.
  std::deque<std::vector<std::string>> kept_;

  // Input files in list order, those inside groups included. Statements without a file name, such
  // as the start-up marker, are skipped.
  static std::vector<input_file_statement *> inputs() {
    std::vector<input_file_statement *> out;
    for (auto *f : of_kind<input_file_statement>(input_file_statement_kind))
      if (f->filename) out.push_back(f);
    return out;
  }
  // Gives "name=hex;" for each address statement. A "?" marks an address that is not a plain
  // constant, so an unfolded tree fails the comparison.
  static std::string section_addresses() {
    std::string out;
    for (auto *a : of_kind<address_statement>(address_statement_kind)) {
      char buf[64];
      std::snprintf(buf, sizeof buf, "%s=%x%s;", a->section_name, a->address->u.value.value,
                    a->address->cls == etree_value ? "" : "?");
      out += buf;
    }
    return out;
  }
};

TEST_F(OptionsTest, OutputNameAndMagic) {
  // With one dash this is -o with the argument "magic"; two dashes are needed for the long option,
  // as the second run shows.
  run({"-omagic"});
  EXPECT_STREQ(settings.output_file_name, "magic");
  EXPECT_TRUE(settings.text_read_only);
  EXPECT_TRUE(settings.demand_paged);
  reset_state();
  run({"--omagic"});
  EXPECT_STREQ(settings.output_file_name, "a.out");
  EXPECT_FALSE(settings.text_read_only);
  EXPECT_FALSE(settings.demand_paged);
  reset_state();
  run({"-N", "--no-omagic"});
  EXPECT_TRUE(settings.text_read_only);
}

TEST_F(OptionsTest, LibrariesInBothSpellings) {
  for (std::vector<std::string> args : {std::vector<std::string>{"-lc"},
                                        std::vector<std::string>{"-l", "c"},
                                        std::vector<std::string>{"--library=c"}}) {
    reset_state();
    run(args);
    auto files = inputs();
    ASSERT_EQ(files.size(), 1u) << args[0];
    EXPECT_STREQ(files[0]->filename, "c");
    // Rebuilt as "-lc" whichever spelling was used, while the file name is the bare "c".
    EXPECT_STREQ(files[0]->local_sym_name, "-lc");
    EXPECT_TRUE(files[0]->is_archive);
    EXPECT_TRUE(files[0]->search_dirs_flag);
  }
}

TEST_F(OptionsTest, SectionStarts) {
  // The address is hexadecimal with or without 0x, so "1000" means 4096.
  for (std::vector<std::string> args :
       {std::vector<std::string>{"-Ttext", "1000"}, std::vector<std::string>{"-Ttext", "0x1000"},
        std::vector<std::string>{"--section-start=.text=1000"},
        std::vector<std::string>{"--section-start", ".text=1000"}}) {
    reset_state();
    run(args);
    EXPECT_EQ(section_addresses(), ".text=1000;") << args[0];
  }
  reset_state();
  run({"-Tdata", "20", "-Tbss", "ffffffff"});
  EXPECT_EQ(section_addresses(), ".data=20;.bss=ffffffff;");
  reset_state();
  testing::internal::CaptureStderr();
  // Eight hex digits fill 32 bits, as in the run before; longer values are fatal rather than cut.
  EXPECT_THROW(run({"-Tbss", "ffffffffff"}), vork_test::fatal_exit);
  EXPECT_EQ(testing::internal::GetCapturedStderr(),
            "vork: hex number `ffffffffff' does not fit in 32 bits\n");
}

TEST_F(OptionsTest, NumbersWithDefaults) {
  // The value is optional and must be joined with "=": the next option is not taken as the value
  // of the first.
  run({"--split-by-reloc", "--split-by-file"});
  EXPECT_EQ(settings.split_by_reloc, 32768u);
  EXPECT_EQ(settings.split_by_file, 1u);
  reset_state();
  // Here the prefix sets the base: 0x10 is 16 and 010 is octal 8, unlike the addresses of -Ttext.
  run({"--split-by-reloc=0x10", "--split-by-file=010", "-G", "8", "--spare-dynamic-tags", "9"});
  EXPECT_EQ(settings.split_by_reloc, 16u);
  EXPECT_EQ(settings.split_by_file, 8u);
  EXPECT_EQ(settings.small_data_size, 8u);
  EXPECT_EQ(link_info.spare_dynamic_tags, 9u);
}

TEST_F(OptionsTest, UnresolvedSymbolModes) {
  struct row {
    std::vector<std::string> args;
    // 1 ignores an unresolved symbol, 2 warns and 3 is an error. The warn or error choice holds
    // for --no-undefined whether it comes before or after it, and a later choice replaces an
    // earlier one.
    uint32_t objects, shared;
  } rows[] = {
      {{}, 3, 3},
      {{"--unresolved-symbols", "ignore-all"}, 1, 1},
      {{"--unresolved-symbols=ignore-in-object-files"}, 1, 3},
      {{"--warn-unresolved-symbols", "--unresolved-symbols=ignore-in-shared-libs"}, 2, 1},
      {{"--warn-unresolved-symbols", "--no-undefined"}, 2, 2},
      {{"--no-undefined", "--warn-unresolved-symbols"}, 2, 2},
      {{"--warn-unresolved-symbols", "--no-undefined", "--error-unresolved-symbols"}, 3, 3},
      {{"--allow-shlib-undefined"}, 3, 1},
  };
  for (const row &r : rows) {
    reset_state();
    run(r.args);
    EXPECT_EQ(link_info.unresolved_in_objects, r.objects) << r.args.size();
    EXPECT_EQ(link_info.unresolved_in_shared_libs, r.shared) << r.args.size();
  }
}

TEST_F(OptionsTest, JustSymbolsOrRunPath) {
  // -R looks at what is on disk: a directory extends the run path and a file is taken for its
  // symbols only, so both must exist.
  mkdir("libdir", 0755);
  write_file("syms.o", "x");
  // -rpath drops repeats, "libdir" and "/a" each appearing once in order of first use; -rpath-link
  // keeps them, giving "/l:/l".
  run({"-R", "libdir", "-R", "syms.o", "-rpath", "/a", "-rpath", "libdir", "-rpath", "/a",
       "-rpath-link", "/l", "-rpath-link", "/l"});
  EXPECT_STREQ(settings.run_path, "libdir:/a");
  EXPECT_STREQ(settings.run_link_path, "/l:/l");
  auto files = inputs();
  ASSERT_EQ(files.size(), 1u);
  EXPECT_STREQ(files[0]->filename, "syms.o");
  EXPECT_TRUE(files[0]->just_syms_flag);
}

TEST_F(OptionsTest, SearchDirectoriesInOrder) {
  // The P, prefix and the empty entry in "/a::/b" are dropped. The -Y directories come after both
  // -L ones although -Y stands between them.
  run({"-L", "x", "-Y", "P,/a::/b", "-L", "y", "--nostdlib"});
  std::vector<std::string> dirs;
  for (search_directory *d = search_directory_list; d; d = d->next) dirs.push_back(d->name);
  EXPECT_EQ(dirs, (std::vector<std::string>{"x", "y", "/a", "/b"}));
}

TEST_F(OptionsTest, RelocatableStripsDebuggingOnly) {
  run({"-r", "-s"});
  // With -r, -s strips less: 1 here against 3 for -s alone below.
  EXPECT_EQ(link_info.strip, 1u);
  EXPECT_EQ(link_info.discard, 3u);
  EXPECT_TRUE(xof_link_relocatable(&link_info));
  EXPECT_FALSE(settings.build_constructors);
  reset_state();
  run({"-r", "-s", "-X"});
  EXPECT_EQ(link_info.discard, 2u);
  reset_state();
  run({"-s"});
  EXPECT_EQ(link_info.strip, 3u);
  EXPECT_TRUE(link_info.flags & XOF_LINK_EXECUTABLE);
  reset_state();
  // -i works as -r. --Ur is relocatable too but turns build_constructors on, which plain -r leaves
  // off.
  run({"-i", "--Ur"});
  EXPECT_TRUE(xof_link_relocatable(&link_info));
  EXPECT_TRUE(settings.build_constructors);
}

TEST_F(OptionsTest, ScriptStatementsFallBetweenInputs) {
  write_file("t.ld", "x = 1;\nINPUT(c.o)\n");
  run({"a.o", "-T", "t.ld", "b.o", "--defsym", "y=2"});
  std::vector<std::string> order;
  // Walks the main list itself, since of_kind would lose the order between different kinds.
  for (statement_header *s = statement_list_main.head; s; s = s->next) {
    if (s->kind == input_file_statement_kind) {
      auto *f = reinterpret_cast<input_file_statement *>(s);
      if (f->filename) order.push_back(f->filename);
    } else if (s->kind == assignment_statement_kind) {
      order.push_back(reinterpret_cast<assignment_statement *>(s)->exp->u.assign.dst);
    }
  }
  EXPECT_EQ(order, (std::vector<std::string>{"a.o", "x", "c.o", "b.o", "y"}));
  EXPECT_EQ(settings.script_stream != nullptr, true);
}

TEST_F(OptionsTest, GroupsFlagsAndNames) {
  run({"-(", "a.o", "-lm", "-)", "--whole-archive", "b.a", "-E", "-Bsymbolic", "--cref",
       "-e", "go", "-u", "u1", "--unique", "--unique=.x", "--unique=.x", "-y", "t1", "--wrap",
       "w1", "-EB", "--oformat", "srec", "--no-keep-memory", "-O", "1", "-M", "--dc"});
  auto groups = of_kind<group_statement>(group_statement_kind);
  ASSERT_EQ(groups.size(), 1u);
  int in_group = 0;
  for (statement_header *s = groups[0]->children.head; s; s = s->next) ++in_group;
  EXPECT_EQ(in_group, 2);
  auto files = inputs();
  ASSERT_EQ(files.size(), 3u);
  // --whole-archive affects the files after it: a.o came before and b.a after.
  EXPECT_FALSE(files[0]->whole_archive);
  EXPECT_TRUE(files[2]->whole_archive);
  uint32_t want = XOF_LINK_EXPORT_DYNAMIC | XOF_LINK_SYMBOLIC | XOF_LINK_NOTICE_ALL |
                  XOF_LINK_OPTIMIZE;
  EXPECT_EQ(link_info.flags & want, want);
  EXPECT_FALSE(link_info.flags & XOF_LINK_KEEP_MEMORY);
  EXPECT_TRUE(settings.cross_reference);
  EXPECT_STREQ(settings.entry_symbol, "go");
  EXPECT_TRUE(settings.entry_from_cmdline);
  EXPECT_STREQ(undefined_name_list->name, "u1");
  EXPECT_TRUE(settings.unique_orphans);
  // The repeated --unique=.x is stored once; the plain --unique sets unique_orphans instead.
  EXPECT_EQ(unique_section_names().size(), 1u);
  ASSERT_NE(link_info.notice_hash, nullptr);
  EXPECT_NE(xof_hash_lookup(link_info.notice_hash, "t1", false, false), nullptr);
  ASSERT_NE(link_info.wrap_hash, nullptr);
  EXPECT_NE(xof_hash_lookup(link_info.wrap_hash, "w1", false, false), nullptr);
  EXPECT_EQ(settings.endian, endian_big);
  EXPECT_STREQ(settings.output_target, "srec");
  EXPECT_STREQ(settings.map_file_name, "-");
  EXPECT_TRUE(settings.force_common_definition);
}

TEST_F(OptionsTest, AnOpenGroupIsClosedAtTheEnd) {
  run({"-(", "a.o"});
  // Otherwise statements added later would end up inside the group.
  EXPECT_EQ(current_statement_list, &statement_list_main);
}

TEST_F(OptionsTest, RetainSymbolsFile) {
  // Covers a double blank, an empty line and a last name with no newline after it.
  write_file("keep.txt", "alpha  beta\n\ngamma");
  testing::internal::CaptureStderr();
  run({"-s", "--retain-symbols-file", "keep.txt", "--retain-symbols-file", "keep.txt"});
  EXPECT_EQ(testing::internal::GetCapturedStderr(),
            "vork: `-retain-symbols-file' overrides `-s' and `-S'\n"
            "vork: error: duplicate retain-symbols-file\n");
  // The file replaces the 3 that -s gives. The override is reported once although the option comes
  // twice.
  EXPECT_EQ(link_info.strip, 2u);
  ASSERT_NE(link_info.keep_hash, nullptr);
  for (const char *name : {"alpha", "beta", "gamma"})
    EXPECT_NE(xof_hash_lookup(link_info.keep_hash, name, false, false), nullptr) << name;
  EXPECT_FALSE(settings.keep_output);
}

TEST_F(OptionsTest, MissingRetainFileIsAnErrorThatGoesOn) {
  testing::internal::CaptureStderr();
  // Does not throw: the failure shows up in the message and in keep_output, and no table is made.
  run({"--retain-symbols-file", "nosuch"});
  EXPECT_EQ(testing::internal::GetCapturedStderr(),
            "vork: nosuch: No such file or directory\n");
  EXPECT_EQ(link_info.keep_hash, nullptr);
  EXPECT_FALSE(settings.keep_output);
}

TEST_F(OptionsTest, EmulationNames) {
  // The later -mips3 must not be taken for an emulation name; the second argv checks -m486 in the
  // same way.
  const char *argv1[] = {"vork", "-m", "ovorknios2elf", "-mips3", nullptr};
  EXPECT_STREQ(get_emulation_name(4, const_cast<char **>(argv1)), "ovorknios2elf");
  const char *argv2[] = {"vork", "-mfoo", "-m486", nullptr};
  EXPECT_STREQ(get_emulation_name(3, const_cast<char **>(argv2)), "foo");
  // The leading "ovork" is dropped before the name is looked up.
  select_emulation("ovorknios2elf");
  EXPECT_STREQ(current_emulation->emulation_name, "nios2elf");
  testing::internal::CaptureStderr();
  EXPECT_THROW(select_emulation("foo"), vork_test::fatal_exit);
  EXPECT_EQ(testing::internal::GetCapturedStderr(),
            "vork: unrecognised emulation mode: foo\nSupported emulations: nios2elf\n");
}

}  // namespace
