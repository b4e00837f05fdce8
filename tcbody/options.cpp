// The command line of tcbody: the words the driver's specs pass to the
// compiler proper, and what each of them asks of the preprocessor.
#include <cstring>
#include <string>

#include "tcbody/tcbody.h"

namespace {

enum class arg_kind {
  none,       // the word alone
  separate,   // the next word
  either,     // joined to the word or the next word
  prefix,     // the word begins with the name; the rest, if any, is its value
};

enum class action {
  preprocess, lang_asm, lang_c, quiet, keep_comments, refuse, no_markers, verbose, nostdinc,
  undef, traditional, trigraphs, ansi, output, include_dir, system_dir, after_dir, iprefix,
  iwithprefix, iwithprefixbefore, define, undefine, include, imacros, deps, deps_user,
  deps_file, deps_user_file, deps_mf, deps_target, deps_phony, help, target_help, ignore,
  ignore_arg, std, warning, feature, debug_dump,
};

struct option_row {
  const char *name;
  arg_kind kind;
  action what;
};

// Longer names come before the names they begin with, so that a joined
// value is never read as part of a longer option's name. Every word the
// driver's specs can pass is here: the -O, -W, -m, -f, -g, -G and -pedantic
// families and unknown -i words concern the compiler and are taken and
// ignored, alone or with a value; -G and -m take the next word when alone,
// as the driver gives it.
constexpr option_row option_table[] = {
    {"-E", arg_kind::none, action::preprocess},
    {"-lang-asm", arg_kind::none, action::lang_asm},
    {"-lang-c", arg_kind::none, action::lang_c},
    {"-quiet", arg_kind::none, action::quiet},
    {"-CC", arg_kind::none, action::refuse},
    {"-C", arg_kind::none, action::keep_comments},
    {"-P", arg_kind::none, action::no_markers},
    {"-v", arg_kind::none, action::verbose},
    {"-version", arg_kind::none, action::verbose},
    {"-nostdinc", arg_kind::prefix, action::nostdinc},
    {"-undef", arg_kind::none, action::undef},
    {"-traditional-cpp", arg_kind::none, action::traditional},
    {"-trigraphs", arg_kind::none, action::trigraphs},
    {"-ansi", arg_kind::none, action::ansi},
    {"-H", arg_kind::none, action::refuse},
    {"-remap", arg_kind::none, action::ignore},  // file names are never remapped here
    {"-MG", arg_kind::none, action::refuse},
    {"-M", arg_kind::none, action::deps},
    {"-MM", arg_kind::none, action::deps_user},
    {"-MD", arg_kind::separate, action::deps_file},
    {"-MMD", arg_kind::separate, action::deps_user_file},
    {"-MF", arg_kind::either, action::deps_mf},
    {"-MT", arg_kind::either, action::deps_target},
    {"-MQ", arg_kind::either, action::deps_target},
    {"-MP", arg_kind::none, action::deps_phony},
    {"--help", arg_kind::none, action::help},
    {"--target-help", arg_kind::none, action::target_help},
    {"-dumpbase", arg_kind::separate, action::ignore_arg},
    {"-auxbase", arg_kind::separate, action::ignore_arg},
    {"-auxbase-strip", arg_kind::separate, action::ignore_arg},
    {"-o", arg_kind::either, action::output},
    {"-iwithprefixbefore", arg_kind::either, action::iwithprefixbefore},
    {"-iwithprefix", arg_kind::either, action::iwithprefix},
    {"-iprefix", arg_kind::either, action::iprefix},
    {"-isystem", arg_kind::either, action::system_dir},
    {"-idirafter", arg_kind::either, action::after_dir},
    {"-include", arg_kind::either, action::include},
    {"-imacros", arg_kind::either, action::imacros},
    {"-I", arg_kind::either, action::include_dir},
    {"-D", arg_kind::either, action::define},
    {"-U", arg_kind::either, action::undefine},
    {"-A", arg_kind::either, action::refuse},
    {"-std", arg_kind::prefix, action::std},
    {"-pedantic", arg_kind::prefix, action::ignore},
    {"-W", arg_kind::prefix, action::warning},
    {"-w", arg_kind::none, action::warning},
    {"-f", arg_kind::prefix, action::feature},
    {"-d", arg_kind::prefix, action::debug_dump},
    {"-m", arg_kind::either, action::ignore},
    {"-g", arg_kind::prefix, action::ignore},
    {"-O", arg_kind::prefix, action::ignore},
    {"-G", arg_kind::either, action::ignore},
    {"-i", arg_kind::prefix, action::ignore},
};

// __STDC_VERSION__ for each -std= this preprocessor can follow ("" keeps its
// default, 199409L; "0" defines none, as C90 has none); the "gnu" dialects
// leave __STRICT_ANSI__ undefined and trigraphs off.
struct std_row {
  const char *name;
  const char *version;
  bool strict;
};

constexpr std_row std_table[] = {
    {"c89", "0", true},        {"c90", "0", true},        {"iso9899:1990", "0", true},
    {"iso9899:199409", "", true}, {"gnu89", "0", false},  {"gnu90", "0", false},
    {"c99", "199901L", true},  {"c9x", "199901L", true},  {"iso9899:1999", "199901L", true},
    {"iso9899:199x", "199901L", true}, {"gnu99", "199901L", false}, {"gnu9x", "199901L", false},
};

// -f options that change what a preprocessor writes and that MCPP cannot
// follow (it never takes '$' into a name, which -fno-dollars-in-identifiers
// asks for); every other -f option concerns code generation and is ignored.
constexpr const char *refused_features[] = {
    "-fpreprocessed", "-fdirectives-only", "-finput-charset=", "-fexec-charset=",
    "-fwide-exec-charset=", "-fextended-identifiers", "-fdollars-in-identifiers",
};

const option_row *find_option(const char *word, const char *&joined) {
  for (const option_row &row : option_table) {
    size_t n = std::strlen(row.name);
    if (std::strncmp(word, row.name, n) != 0)
      continue;
    if (word[n] == '\0') {
      joined = nullptr;
      return &row;
    }
    if (row.kind == arg_kind::either || row.kind == arg_kind::prefix) {
      joined = word + n;
      return &row;
    }
  }
  return nullptr;
}

bool starts_with(const char *word, const char *prefix) {
  return std::strncmp(word, prefix, std::strlen(prefix)) == 0;
}

std::string refusal(const char *word) {
  return std::string("`") + word + "' is not supported by this preprocessor";
}

// An -f option: true when it is taken (honoured or of no concern here).
bool take_feature(const char *word, tcbody_request &r) {
  for (const char *refused : refused_features)
    if (starts_with(word, refused))
      return false;
  if (!std::strcmp(word, "-fpic"))
    r.macros.insert(r.macros.end(), {"-D__pic__=1", "-D__PIC__=1"});
  else if (!std::strcmp(word, "-fPIC"))
    r.macros.insert(r.macros.end(), {"-D__pic__=2", "-D__PIC__=2"});
  else if (!std::strcmp(word, "-funsigned-char"))
    r.macros.push_back("-D__CHAR_UNSIGNED__=1");
  return true;
}

}  // namespace

bool tcbody_parse(int argc, char **argv, tcbody_request &r, std::string &error) {
  bool have_input = false;
  bool have_prefix = false;
  bool strict = false;  // a strict standard, which has trigraphs
  std::string prefix;
  for (int i = 1; i < argc; i++) {
    const char *word = argv[i];
    if (word[0] != '-' || word[1] == '\0') {
      if (have_input) {
        error = "too many input files";
        return false;
      }
      have_input = true;
      r.input = word;
      continue;
    }
    const char *joined = nullptr;
    const option_row *row = find_option(word, joined);
    if (!row) {
      error = std::string("unrecognized option `") + word + "'";
      return false;
    }
    std::string value;
    if (joined) {
      value = joined;
    } else if (row->kind == arg_kind::separate || row->kind == arg_kind::either) {
      if (i + 1 >= argc) {
        error = std::string("missing argument to `") + word + "'";
        return false;
      }
      value = argv[++i];
    }
    switch (row->what) {
      case action::preprocess: r.preprocess = true; break;
      case action::lang_asm: r.assembler = true; break;
      case action::lang_c: r.assembler = false; break;
      case action::quiet: case action::nostdinc: case action::ignore: case action::ignore_arg:
        break;
      case action::keep_comments: r.keep_comments = true; break;
      case action::refuse: error = refusal(word); return false;
      case action::no_markers: r.no_markers = true; break;
      case action::verbose: r.verbose = true; break;
      case action::undef: r.undef = true; break;
      case action::traditional: r.traditional = true; break;
      case action::trigraphs: r.trigraphs = true; break;
      case action::ansi:
        r.std_version = "0";
        strict = true;
        break;
      case action::output:
        // Two outputs are a mistake to stop at, not one to pick from: the
        // driver makes a second plain word the output, which may be a source.
        if (r.has_output && r.output != value) {
          error = "too many output files";
          return false;
        }
        r.has_output = true;
        r.output = value;
        break;
      case action::include_dir:
        if (value == "-") {
          error = refusal("-I-");
          return false;
        }
        r.user_dirs.push_back(value);
        break;
      case action::system_dir: r.system_dirs.push_back(value); break;
      case action::after_dir: r.after_dirs.push_back(value); break;
      case action::iprefix: have_prefix = true; prefix = value; break;
      case action::iwithprefix: case action::iwithprefixbefore:
        if (!have_prefix) {
          error = std::string("`") + word + "' needs an -iprefix before it";
          return false;
        }
        (row->what == action::iwithprefix ? r.after_dirs : r.user_dirs).push_back(prefix + value);
        break;
      case action::define: r.macros.push_back("-D" + value); break;
      case action::undefine: r.macros.push_back("-U" + value); break;
      case action::include: r.pre_includes.push_back({value, false, r.macros.size()}); break;
      case action::imacros: r.pre_includes.push_back({value, true, r.macros.size()}); break;
      case action::deps: r.deps = r.deps_only = true; break;
      case action::deps_user: r.deps = r.deps_only = r.deps_user_only = true; break;
      case action::deps_file: r.deps = true; r.deps_file = value; break;
      case action::deps_user_file: r.deps = r.deps_user_only = true; r.deps_file = value; break;
      case action::deps_mf: r.deps_file = value; break;
      case action::deps_target:
        r.deps_words.push_back(std::string(row->name));
        r.deps_words.push_back(value);
        break;
      case action::deps_phony: r.deps_phony = true; break;
      case action::help: r.help = true; break;
      case action::target_help: r.target_help = true; break;
      case action::std: {
        const std_row *found = nullptr;
        for (const std_row &s : std_table)
          if (value[0] == '=' && value.compare(1, std::string::npos, s.name) == 0)
            found = &s;
        if (!found) {
          error = refusal(word);
          return false;
        }
        r.std_version = found->version;
        strict = found->strict;
        break;
      }
      case action::warning:
        if (!std::strcmp(word, "-w"))
          r.no_warnings = true;
        else if (!std::strcmp(word, "-Werror"))
          r.warnings_fail = true;
        else if (!std::strcmp(word, "-Wno-error"))
          r.warnings_fail = false;
        break;
      case action::feature:
        if (!take_feature(word, r)) {
          error = refusal(word);
          return false;
        }
        break;
      case action::debug_dump:
        // -dM, -dN, -dI and -dU ask for another output, which MCPP cannot
        // write; -dD (which -g3 asks for) only adds the definitions to the
        // text, and the other letters ask the compiler for its dumps.
        if (value.size() == 1 && std::strchr("MNIU", value[0])) {
          error = refusal(word);
          return false;
        }
        break;
    }
  }
  if (r.help || r.target_help)
    return true;
  if (!r.preprocess) {
    error = "only preprocessing is done here; -E is required";
    return false;
  }
  if (r.traditional && r.trigraphs) {
    error = "-trigraphs cannot be used with -traditional-cpp";
    return false;
  }
  // The last of -ansi and -std= decides; like the other built-in names,
  // __STRICT_ANSI__ comes before every -D and -U.
  if (strict) {
    r.macros.insert(r.macros.begin(), "-D__STRICT_ANSI__=1");
    for (auto &pre : r.pre_includes)
      pre.after_macros++;
  }
  if (strict && !r.traditional)
    r.trigraphs = true;
  if (!r.deps_words.empty() || r.deps_phony || (!r.deps && !r.deps_file.empty())) {
    if (!r.deps) {
      error = "-MF, -MT, -MQ and -MP need -M, -MM, -MD or -MMD";
      return false;
    }
  }
  // "-" names standard output, as for any preprocessor.
  if (r.has_output && r.output == "-") {
    r.has_output = false;
    r.output.clear();
  }
  if (r.deps_file == "-") {
    r.deps_file.clear();
    r.deps_to_stdout = true;
  }
  return true;
}
