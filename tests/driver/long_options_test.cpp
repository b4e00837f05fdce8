// Every long option is rewritten into its short form with the word it
// takes, row by row of the driver's documented table.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "driver/driver_internal.h"

namespace {

// The letters as the tests below read them: 'a' takes a word, either the next one or after "=";
// 'o' takes one only after "="; 'j' joins the word to the short name instead of leaving it apart;
// '*' takes the rest of the long name as the word.
struct row {
  const char *long_name, *short_name, *letters;
};

// The documented table, in its order. Two rows differ on purpose: --dump
// joins its letters (-dM; as two words the letters would become the input
// and the source the output), and --for-assembler passes its word with
// -Xassembler (with -Wa it would become an input).
constexpr row documented[] = {
    {"--all-warnings", "-Wall", ""}, {"--ansi", "-ansi", ""}, {"--assemble", "-S", ""},
    {"--assert", "-A", "a"}, {"--classpath", "-fclasspath=", "aj"},
    {"--bootclasspath", "-fbootclasspath=", "aj"}, {"--CLASSPATH", "-fclasspath=", "aj"},
    {"--comments", "-C", ""}, {"--comments-in-macros", "-CC", ""}, {"--compile", "-c", ""},
    {"--debug", "-g", "oj"}, {"--define-macro", "-D", "aj"}, {"--dependencies", "-M", ""},
    {"--dump", "-d", "aj"}, {"--dumpbase", "-dumpbase", "a"}, {"--entry", "-e", ""},
    {"--extra-warnings", "-W", ""}, {"--for-assembler", "-Xassembler", "a"},
    {"--for-linker", "-Xlinker", "a"}, {"--force-link", "-u", "a"},
    {"--imacros", "-imacros", "a"}, {"--include", "-include", "a"},
    {"--include-barrier", "-I-", ""}, {"--include-directory", "-I", "aj"},
    {"--include-directory-after", "-idirafter", "a"}, {"--include-prefix", "-iprefix", "a"},
    {"--include-with-prefix", "-iwithprefix", "a"},
    {"--include-with-prefix-before", "-iwithprefixbefore", "a"},
    {"--include-with-prefix-after", "-iwithprefix", "a"}, {"--language", "-x", "a"},
    {"--library-directory", "-L", "a"}, {"--machine", "-m", "aj"}, {"--machine-", "-m", "*j"},
    {"--no-integrated-cpp", "-no-integrated-cpp", ""}, {"--no-line-commands", "-P", ""},
    {"--no-precompiled-includes", "-noprecomp", ""}, {"--no-standard-includes", "-nostdinc", ""},
    {"--no-standard-libraries", "-nostdlib", ""}, {"--no-warnings", "-w", ""},
    {"--optimize", "-O", "oj"}, {"--output", "-o", "a"},
    {"--output-class-directory", "-foutput-class-dir=", "ja"}, {"--param", "--param", "a"},
    {"--pedantic", "-pedantic", ""}, {"--pedantic-errors", "-pedantic-errors", ""},
    {"--pie", "-pie", ""}, {"--pipe", "-pipe", ""}, {"--prefix", "-B", "a"},
    {"--preprocess", "-E", ""}, {"--print-search-dirs", "-print-search-dirs", ""},
    {"--print-file-name", "-print-file-name=", "aj"},
    {"--print-libtcdrive-file-name", "-print-libtcdrive-file-name", ""},
    {"--print-missing-file-dependencies", "-MG", ""}, {"--print-multi-lib", "-print-multi-lib", ""},
    {"--print-multi-directory", "-print-multi-directory", ""},
    {"--print-multi-os-directory", "-print-multi-os-directory", ""},
    {"--print-prog-name", "-print-prog-name=", "aj"}, {"--profile", "-p", ""},
    {"--profile-blocks", "-a", ""}, {"--quiet", "-q", ""},
    {"--resource", "-fcompile-resource=", "aj"}, {"--save-temps", "-save-temps", ""},
    {"--shared", "-shared", ""}, {"--silent", "-q", ""}, {"--specs", "-specs=", "aj"},
    {"--static", "-static", ""}, {"--std", "-std=", "aj"}, {"--symbolic", "-symbolic", ""},
    {"--time", "-time", ""}, {"--trace-includes", "-H", ""}, {"--traditional", "-traditional", ""},
    {"--traditional-cpp", "-traditional-cpp", ""}, {"--trigraphs", "-trigraphs", ""},
    {"--undefine-macro", "-U", "aj"}, {"--user-dependencies", "-MM", ""},
    {"--verbose", "-v", ""}, {"--warn-", "-W", "*j"}, {"--write-dependencies", "-MD", ""},
    {"--write-user-dependencies", "-MMD", ""}, {"--", "-f", "*j"},
};

// The order of the letters makes no difference here, but the table test compares them as whole
// strings, so "ja" and "aj" are different there.
bool has(const row &r, char letter) {
  return std::string(r.letters).find(letter) != std::string::npos;
}

// Puts a program name in front for the rewrite and takes it off again, so callers give and compare
// only the options. The vector is a copy, which leaves the caller's words alone.
std::vector<std::string> translated(std::vector<std::string> words) {
  words.insert(words.begin(), "tcprep");
  translate_long_options(words);
  words.erase(words.begin());
  return words;
}

TEST(LongOptions, TableIsTheDocumentedOne) {
  // This has to stop the test on a mismatch, because the loop indexes option_aliases with the
  // length of the documented table.
  ASSERT_EQ(std::size(option_aliases), std::size(documented));
  for (size_t i = 0; i < std::size(documented); i++) {
    const option_alias &got = option_aliases[i];
    const row &want = documented[i];
    EXPECT_STREQ(got.long_name, want.long_name) << "row " << i + 1;
    EXPECT_STREQ(got.equivalent, want.short_name) << want.long_name;
    // A null arg_info counts as no letters, which the documented table writes as "".
    EXPECT_STREQ(got.arg_info ? got.arg_info : "", want.letters) << want.long_name;
  }
}

// Each row in full, with a word after it and with "=word": what the
// rewritten command line holds.
TEST(LongOptions, EveryRowRewritesWithItsWord) {
  const std::string word = "zz";
  for (const row &r : documented) {
    std::string name = r.long_name;
    std::string s = r.short_name;
    SCOPED_TRACE(name);
    // The word is the tail of the name itself: --machine-zz becomes -mzz, and the bare "--" row
    // turns --zz into -fzz. The forms with a separate word or "=" do not apply, so the row ends
    // here.
    if (has(r, '*')) {
      EXPECT_EQ(translated({name + word}), (std::vector<std::string>{s + word}));
      continue;
    }
    // The two possible results: one word, as -Dzz for --define-macro, or two, as -o zz for
    // --output.
    std::vector<std::string> joined = {s + word}, apart = {s, word};
    bool takes = has(r, 'a');
    // Joining needs both letters. A row without 'a' must leave the following word alone: --ansi zz
    // becomes -ansi zz, and --debug zz becomes -g zz although its row has 'j', since its word is
    // optional.
    EXPECT_EQ(translated({name, word}), takes && has(r, 'j') ? joined : apart);
    // With "=" an optional word is taken too, so --debug=zz gives -gzz, while --output=zz still
    // gives two words. Rows with neither 'a' nor 'o' take no word and are not tried in this form.
    if (takes || has(r, 'o'))
      EXPECT_EQ(translated({name + "=" + word}), has(r, 'j') ? joined : apart);
  }
}

}  // namespace
