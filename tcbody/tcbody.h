// tcbody: the compiler proper that tcprep runs with -E. It preprocesses C,
// or assembler source under -lang-asm, through the MCPP library, for the
// nios2-linux-uclibc target, and writes line markers of the `# N "file"`
// form that kymat reads.
#pragma once

#include <cstddef>
#include <string>
#include <utility>
#include <vector>

// What one command line asks for, once its options are read.
struct tcbody_request {
  bool preprocess = false;  // -E
  bool assembler = false;   // -lang-asm
  bool keep_comments = false;
  bool no_markers = false;  // -P
  bool verbose = false;
  bool traditional = false;
  bool trigraphs = false;
  bool undef = false;
  bool no_warnings = false;     // -w
  bool warnings_fail = false;   // -Werror
  bool help = false;
  bool target_help = false;
  std::string std_version;  // __STDC_VERSION__ when not the default
  // -D and -U words, and the macros some -f options imply, in order.
  std::vector<std::string> macros;
  // Directories: -I (and -iwithprefixbefore) searched first, then -isystem,
  // then -idirafter (and -iwithprefix).
  std::vector<std::string> user_dirs, system_dirs, after_dirs;
  // -include and -imacros files in command-line order; each follows the
  // first `after_macros` words of `macros` and comes before the rest.
  struct pre_include {
    std::string name;
    bool macros_only;
    size_t after_macros;
  };
  std::vector<pre_include> pre_includes;
  // Make dependencies: -M or -MM (only the rule), -MD FILE or -MMD FILE (the
  // rule beside the output), -MF, -MT, -MQ, -MP.
  bool deps = false;
  bool deps_only = false;
  bool deps_user_only = false;
  bool deps_phony = false;
  std::string deps_file;
  bool deps_to_stdout = false;  // -MF -
  std::vector<std::string> deps_words;  // -MT and -MQ with their targets
  bool has_output = false;
  std::string output;
  std::string input = "-";
};

// Reads the command line into `request`; false with `error` set (the text
// after "tcbody: ") when an option is unknown, lacks its argument or asks
// for something this preprocessor cannot do.
bool tcbody_parse(int argc, char **argv, tcbody_request &request, std::string &error);

// Runs one request; the exit status (0, or 1 after any error).
int tcbody_run(const tcbody_request &request);

// How a source file is read.
struct source_options {
  bool assembler = false;
  bool keep_comments = false;
  bool traditional = false;
  bool trigraphs = false;
};

// What a function-like macro with `, ## __VA_ARGS__' is given in place of its
// replacement list: MCPP refuses "# <this>" where it defines the macro.
constexpr const char tcbody_comma_paste_mark[] = "__tcbody_comma_paste__";

// What tcbody_source_text takes out of a source that tcbody reports itself.
struct source_findings {
  std::vector<long> nul_lines;          // NUL bytes left out (comments aside)
  std::vector<long> nul_literal_lines;  // NUL bytes of strings, made \000
  std::vector<long> include_extra;      // text after an #include file name, left out
  // Line markers (`# N "file" flags') with a flag that is not 1 to 4, and the flag.
  std::vector<std::pair<long, std::string>> bad_flags;
  bool quote_marks = false;  // an #include <...> name held a quote
};

// What an `#ident' or `#sccs' line is given to MCPP as: a pragma of this
// name, written back as `#ident'.
constexpr const char tcbody_ident_mark[] = "__tcbody_ident__";
// And a `#warning' line (in C): the pragma is written where MCPP takes the
// line, that is, not in a group not taken.
constexpr const char tcbody_warning_mark[] = "__tcbody_warning__";

// MCPP reads a quote in an `#include <...>' name as the start of a string
// or character constant: it is given each `"' and `'' there as these
// characters of Unicode's private use area, which tcbody_unmarked gives back.
constexpr const char tcbody_quote_mark[] = "\xee\x80\xa2";
constexpr const char tcbody_apostrophe_mark[] = "\xee\x80\xa7";
// And a newline of a file name on the command line, in the #include line
// that reads the file.
constexpr const char tcbody_newline_mark[] = "\xee\x80\x8a";

// `text` with those marks made the quotes again.
std::string tcbody_unmarked(const std::string &text);

// The text MCPP is given for a source file: CR LF read as LF; under
// trigraphs each trigraph made its character; a /* comment
// that ends on a later line made its blank and its newlines (after the
// line, in a directive), and, but with -C, lines continued with a backslash
// joined and their newlines put after them, so that each line keeps its
// number; in assembler
// source an unterminated string closed at its line's end, marked so that
// tcbody_output_text takes the added quote out again. A function-like
// #define that uses `, ## __VA_ARGS__' is given a replacement MCPP
// refuses (see tcbody_comma_paste_mark); the line of any other, or of one
// under -traditional, goes to `unsupported_lines`. NUL bytes are left out
// (made \000 in a string or character constant);
// a line marker is made #line, its flags left out; #ident and #sccs become
// the pragma of tcbody_ident_mark and #warning that of tcbody_warning_mark
// (in C); text after an #include file name is
// left out: each of these goes to `found`. The quotes of an `#include <...>'
// name are marked (see tcbody_quote_mark), and `found->quote_marks` set.
std::string tcbody_source_text(const std::string &text, const source_options &options,
                               std::vector<long> *unsupported_lines,
                               source_findings *found = nullptr);

// Whether a macro's replacement list holds the tokens `, ## __VA_ARGS__`
// (comments and strings read as MCPP reads them).
bool tcbody_comma_paste_va_args(const std::string &replacement);

// `path` with each run of slashes made one.
std::string tcbody_one_slash(const std::string &path);

// A line of MCPP's output (or message) of assembler source, as the source had it.
void tcbody_output_text(std::string &line);

// The whole program.
int tcbody_main(int argc, char **argv);
