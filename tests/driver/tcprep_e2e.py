"""End-to-end table for tcprep, run against the tcbody stand-in.

Every case runs with the driver's environment variables unset, a fresh and
empty TMPDIR, a PATH without the build's bin directory, and the stand-in
logging its arguments to the file `log` in the case directory."""
import os
import re
import shutil
import stat
import sys

from kite2e import Case, all_of, run_table, table_places

B = os.path.realpath(table_places().bin)
P = B + "/../lib/tcdrive/nios2-linux-uclibc/3.4.6/"
SYSTEM_PATH = "/usr/local/bin:/usr/bin:/bin"


class Match:
    """Expected text given as a regular expression over the whole stream."""

    def __init__(self, pattern):
        self.pattern = pattern.replace("{bin}", re.escape(B)).replace("{P}", re.escape(P))

    def __eq__(self, actual):
        return isinstance(actual, str) and re.fullmatch(self.pattern, actual, re.S) is not None

    def __ne__(self, actual):
        return not self.__eq__(actual)

    def splitlines(self, keepends=False):
        return ["(pattern) %s\n" % self.pattern]


def lit(text):
    return re.escape(text.replace("{bin}", B).replace("{P}", P))


def write(path, text, mode="w"):
    d = os.path.dirname(path)
    if d:
        os.makedirs(d, exist_ok=True)
    with open(path, mode) as fh:
        fh.write(text)


def runs(tmp):
    """The stand-in's runs: a list of (argv, env) read from the log."""
    path = os.path.join(tmp, "log")
    if not os.path.exists(path):
        return []
    result = []
    for line in open(path).read().split("\n"):
        if line == "run":
            result.append(([], {}))
        elif line.startswith("prog "):
            result[-1][1]["argv0"] = line[5:]
        elif line.startswith("arg "):
            result[-1][0].append(line[4:])
        elif line.startswith("env "):
            key, _, value = line[4:].partition("=")
            result[-1][1][key] = value
    return result


def tmpdir_files(tmp):
    return sorted(os.listdir(os.path.join(tmp, "tmpd")))


def one_run(predicate=None, tmp_empty=True):
    """Check: exactly one stand-in run, TMPDIR left empty, and predicate(argv, env, tmp)
    returning an error text or None."""
    def check(tmp):
        r = runs(tmp)
        if len(r) != 1:
            return "expected one stand-in run, got %d" % len(r)
        if tmp_empty and tmpdir_files(tmp):
            return "TMPDIR not empty: %s" % tmpdir_files(tmp)
        return predicate(r[0][0], r[0][1], tmp) if predicate else None
    return check


def no_run(extra=None):
    def check(tmp):
        r = runs(tmp)
        if r:
            return "the stand-in ran: %s" % r
        if tmpdir_files(tmp):
            return "TMPDIR not empty: %s" % tmpdir_files(tmp)
        return extra(tmp) if extra else None
    return check


def argv_is(expected_tail=None, begins=None, holds=(), lacks=(), ends=None):
    def pred(argv, env, tmp):
        def fill(words):
            return [w.replace("{bin}", B).replace("{P}", P).replace("{tmp}", tmp) for w in words]
        if begins and argv[:len(begins)] != fill(begins):
            return "argv %s does not begin %s" % (argv, fill(begins))
        if ends and argv[-len(ends):] != fill(ends):
            return "argv %s does not end %s" % (argv, fill(ends))
        for h in holds:
            seq = fill(h if isinstance(h, list) else [h])
            if not any(argv[i:i + len(seq)] == seq for i in range(len(argv))):
                return "argv %s lacks %s" % (argv, seq)
        for l in lacks:
            if l in argv:
                return "argv %s holds %s" % (argv, l)
        return None
    return pred


def setup_with(files=None, extra=None):
    def setup(tmp):
        os.mkdir(os.path.join(tmp, "tmpd"))
        write(os.path.join(tmp, "a.c"), "int x;\n")
        for name, text in (files or {}).items():
            write(os.path.join(tmp, name), text, "wb" if isinstance(text, bytes) else "w")
        if extra:
            extra(tmp)
    return setup


def C(name, args, stdout="", stderr="", status=0, files=None, extra=None, check=None, env=None,
      stdin=None, driver="{bin}/tcprep", timeout=60):
    base = {"TCDRIVE_EXEC_PREFIX": None, "COMPILER_PATH": None, "TCDRIVE_ROOT": None,
            "MARLKIT_ROOT": None, "TMPDIR": "{tmp}/tmpd", "TMP": None, "TEMP": None,
            "PATH": SYSTEM_PATH, "TCBODY_LOG": "{tmp}/log"}
    base.update(env or {})
    argv = [driver.replace("{bin}", B)] + [a.replace("{bin}", B) for a in args]
    return Case(name, argv, stdout=stdout, stderr=stderr, status=status,
                setup=setup_with(files, extra), check=check, env=base, stdin=stdin,
                timeout=timeout)


BUILTIN_NAMES = ["asm", "asm_debug", "asm_final", "asm_options", "invoke_kymat", "cpp",
                 "cpp_options", "cpp_debug_options", "cpp_unique_options", "trad_capable_cpp",
                 "tcbody", "tcbody_options", "cxbody", "link_tcdrive_c_sequence", "endfile",
                 "link", "lib", "libtcdrive", "startfile", "switches_need_spaces",
                 "cross_compile", "version", "multilib", "multilib_defaults", "multilib_extra",
                 "multilib_matches", "multilib_exclusions", "multilib_options", "linker",
                 "link_libtcdrive", "md_exec_prefix", "md_startfile_prefix",
                 "md_startfile_prefix_1", "startfile_prefix_spec", "sysroot_suffix_spec",
                 "sysroot_hdrs_suffix_spec"]


def dumpspecs_pattern():
    # Names in list order; a few values that show which list is printed.
    values = {"asm": lit("--traditional-format "), "asm_debug": "", "cpp": "",
              "cross_compile": "1", "version": lit("3.4.6"), "multilib": lit(". ;"),
              "linker": "gather2", "tcbody": lit("%{G*}")}
    parts = ["\\*%s:\n%s\n\n" % (n, values.get(n, ".*?")) for n in BUILTIN_NAMES]
    return Match("".join(parts) + lit("*link_command:\n%{!fsyntax-only:%{!c:%{!M:%{!MM:%{!E:")
                 + "[^\n]*\n\n")


HELP_PATTERN = Match(
    lit("Usage: tcprep [options] file...\nOptions:\n"
        "  -pass-exit-codes         Exit with highest error code from a phase\n"
        "  --help                   Display this information\n"
        "  --target-help            Display target specific command line options\n"
        "  (Use '-v --help' to display command line options of sub-processes)\n")
    + ".*" + lit("  -print-libtcdrive-file-name Display the name of the compiler's companion "
                 "library\n")
    + ".*" + lit("  -print-multi-lib         Display the mapping between command line options "
                 "and\n                           multiple library search directories\n")
    + ".*" + lit("  -o <file>                Place the output into <file>\n"
                 "  -x <language>            Specify the language of the following input "
                 "files\n                           Permissible languages include: c c++ "
                 "assembler none\n")
    + ".*" + lit(" passed on to the various sub-processes invoked by tcprep.  In order to pass\n")
    + ".*" + lit("\n\nFor bug reporting instructions, please see:\n") + "[^\n]+\\.\n")

MY_SPECS = {"my.specs": "*cpp:\n-DFOO\n"}


def env_is(key, value):
    def pred(argv, env, tmp):
        want = value.replace("{bin}", B).replace("{tmp}", tmp)
        if env.get(key) != want:
            return "%s=%r, expected %r" % (key, env.get(key), want)
        return None
    return pred



def file_is(name, text):
    def pred(*args):
        tmp = args[-1]
        path = os.path.join(tmp, name)
        if not os.path.exists(path):
            return "%s missing" % name
        if open(path).read() != text:
            return "%s differs" % name
        return None
    return pred


def absent(name):
    def check(tmp):
        return "%s exists" % name if os.path.exists(os.path.join(tmp, name)) else None
    return check



def moved_tree(tmp):
    t = os.path.join(os.path.realpath(tmp), "T")
    os.makedirs(t + "/bin")
    os.makedirs(t + "/libexec/tcdrive/nios2-linux-uclibc/3.4.6")
    shutil.copy(B + "/tcprep", t + "/bin/tcprep")
    shutil.copy(B + "/tcbody", t + "/libexec/tcdrive/nios2-linux-uclibc/3.4.6/tcbody")


def other_standin(tmp):
    os.makedirs(tmp + "/d")
    # A stand-in of the stand-in that says where it is: a copy in <d> logs
    # to its own file.
    shutil.copy(B + "/tcbody", tmp + "/d/tcbody")


UNUSED = "tcprep: %s: linker input file unused because linking not done\n"

cases = [
    # 1. Informational options.
    C("dumpversion", ["-dumpversion"], stdout="3.4.6\n", check=no_run()),
    C("fversion: version line and the kit's notice", ["-fversion"],
      stdout="tcprep (TCDRIVE) 3.4.6\nCopyright 2004 the ORVEL kit developers.\n"
             "This is free software without any warranty; see the kit's README for its terms.\n",
      check=no_run()),
    C("dumpmachine", ["-dumpmachine"], stdout="nios2-linux-uclibc\n", check=no_run()),
    C("dumpspecs shows the built-in list", ["-dumpspecs"], stdout=dumpspecs_pattern(),
      check=no_run()),
    C("dumpspecs ignores a specs file", ["-specs=my.specs", "-dumpspecs"],
      stdout=dumpspecs_pattern(), files=MY_SPECS, check=no_run()),
    C("print-multi-lib", ["-print-multi-lib"], stdout=".;\n", check=no_run()),
    C("print-multi-directory", ["-print-multi-directory"], stdout=".\n"),
    C("print-multi-os-directory", ["-print-multi-os-directory"], stdout=".\n"),
    C("print-file-name not found", ["-print-file-name=libc.a"], stdout="libc.a\n"),
    C("print-file-name along -B", ["-B", "{tmp}/d/", "-print-file-name=libc.a"],
      stdout="{tmp}/d/libc.a\n", files={"d/libc.a": ""}),
    C("print-libtcdrive-file-name", ["-print-libtcdrive-file-name"], stdout="libtcdrive.a\n"),
    C("print-prog-name not found", ["-print-prog-name=nosuch"], stdout="nosuch\n"),
    C("print-prog-name along -B", ["-B", "{bin}/", "-print-prog-name=tcbody"],
      stdout="{realbin}/tcbody\n"),
    C("print-search-dirs", ["-B", "/s/", "-print-search-dirs"],
      stdout=Match(lit("install: /opt/nios2/lib/tcdrive/nios2-linux-uclibc/3.4.6/\n"
                       "programs: =/s/nios2-linux-uclibc/3.4.6/:/s/:") + "[^\n]*\n"
                   + lit("libraries: =/s/nios2-linux-uclibc/3.4.6/:/s/:") + "[^\n]*\n")),
    C("help", ["--help"], stdout=HELP_PATTERN, check=no_run()),
    C("help with -v runs the compiler's help", ["-v", "--help", "-B", "{bin}/"],
      stdout=Match("Usage: tcprep.*tcbody stand-in: help\n\nFor bug reporting instructions, "
                   "please see:\n[^\n]+\n"),
      stderr=None, check=one_run(argv_is(holds=["--help", "help-dummy"]))),

    # 2. The pipeline.
    C("preprocess to stdout", ["-B", "{bin}/", "a.c"], stdout="int x;\n",
      check=one_run(all_of(
          argv_is(begins=["-E", "-quiet", "-iprefix", "{P}", "-isystem", "{bin}/include"],
                  ends=["a.c"]),
          env_is("GATHER_TCDRIVE", "{bin}/tcprep"),
          env_is("TCDRIVE_EXEC_PREFIX", "{bin}/../lib/tcdrive/")))),
    C("second plain word is the output", ["-B", "{bin}/", "a.c", "out.i"],
      check=one_run(all_of(argv_is(ends=["a.c", "-o", "out.i"]), file_is("out.i", "int x;\n")))),
    C("no input reads stdin", ["-B", "{bin}/"], stdin="x\n", stdout="x\n",
      check=one_run(argv_is(ends=["-"]))),
    C("stdin dash then a plain word is the input", ["-B", "{bin}/", "-", "a.c"],
      stdin="s\n", stdout="s\nint x;\n",
      check=lambda tmp: None if [r[0][-1] for r in runs(tmp)] == ["-", "a.c"]
      else "runs %s" % runs(tmp)),
    C("explicit -E is not doubled", ["-E", "-B", "{bin}/", "a.c"], stdout="int x;\n",
      check=one_run(lambda argv, env, tmp: None if argv.count("-E") == 1 else "argv %s" % argv)),
    C("assembler source gets -lang-asm", ["-B", "{bin}/", "t.s"], stdout="nop\n",
      files={"t.s": "nop\n"}, check=one_run(argv_is(begins=["-E", "-lang-asm", "-quiet"]))),
    C("unknown suffix is preprocessed as C", ["-B", "{bin}/", "a.xyz"], stdout="y\n",
      files={"a.xyz": "y\n"}, check=one_run(argv_is(ends=["a.xyz"]))),
    C("header is preprocessed as C", ["-B", "{bin}/", "a.h"], stdout="h\n",
      files={"a.h": "h\n"}, check=one_run(argv_is(ends=["a.h"]))),

    # 3. Options as the specs pass them.
    C("later -O wins", ["-B", "{bin}/", "-O2", "-O0", "a.c"], stdout="int x;\n",
      check=one_run(argv_is(holds=["-O0"], lacks=["-O2"]))),
    C("later -fcommon wins", ["-B", "{bin}/", "-fno-common", "-fcommon", "a.c"],
      stdout="int x;\n", check=one_run(argv_is(holds=["-fcommon"], lacks=["-fno-common"]))),
    C("later -Wno-x wins", ["-B", "{bin}/", "-Wall", "-Wno-all", "a.c"], stdout="int x;\n",
      check=one_run(argv_is(holds=["-Wno-all"], lacks=["-Wall"]))),
    C("macro options keep their order", ["-B", "{bin}/", "-DA", "-UB", "-D", "C", "a.c"],
      stdout="int x;\n", check=one_run(argv_is(holds=[["-DA", "-UB", "-D", "C"]]))),
    C("-Wp, pieces", ["-B", "{bin}/", "-Wp,-DX,-DY", "a.c"], stdout="int x;\n",
      check=one_run(argv_is(holds=[["-DX", "-DY"]]))),
    C("-Xpreprocessor", ["-B", "{bin}/", "-Xpreprocessor", "-DZ", "a.c"], stdout="int x;\n",
      check=one_run(argv_is(holds=["-DZ"]))),
    C("long option with =", ["-B", "{bin}/", "--std=c99", "a.c"], stdout="int x;\n",
      check=one_run(argv_is(holds=["-std=c99"]))),
    C("long option abbreviated and with a word", ["--verb", "--prefix", "{bin}/", "a.c"],
      stdout="int x;\n", stderr=None, check=one_run(argv_is(holds=["-v"]))),
    C("-MD names the dependency file after the output", ["-B", "{bin}/", "-MD", "a.c",
                                                         "dir/x.i"],
      extra=lambda tmp: os.mkdir(tmp + "/dir"),
      check=one_run(argv_is(holds=[["-MD", "dir/x.d"]], ends=["a.c", "-o", "dir/x.i"]))),
    C("-MD without output", ["-B", "{bin}/", "-MD", "a.c"], stdout="int x;\n",
      check=one_run(argv_is(holds=[["-MD", "a.d"]]))),
    C("unrecognized option", ["-B", "{bin}/", "-zz", "a.c"], stdout="int x;\n",
      stderr="tcprep: unrecognized option `-zz'\n", check=one_run()),
    C("ambiguous long option", ["-B", "{bin}/", "--pi", "a.c"], stdout="int x;\n",
      stderr="tcprep: ambiguous abbreviation --pi\n", check=one_run()),
    C("long option errors", ["-B", "{bin}/", "--verbose=1", "--", "a.c", "--machine"],
      stdout="int x;\n",
      stderr=Match(lit("tcprep: extraneous argument to `--verbose' option\n"
                       "tcprep: ambiguous abbreviation --\n"
                       "tcprep: missing argument to `--machine' option\n") + ".*"),
      check=one_run(argv_is(ends=["a.c"]))),
    C("long options with joined and separate words",
      ["--output", "o1.i", "--include-directory=inc", "--machine-foo", "--warn-error",
       "--prefix={bin}/", "a.c"],
      check=one_run(all_of(argv_is(holds=["-Iinc", "-mfoo", "-Werror", ["a.c", "-o", "o1.i"]]),
                           file_is("o1.i", "int x;\n")))),
    C("options environment quotes", ["-B", "{bin}/", "-DQ=a'b", "a.c"], stdout="int x;\n",
      check=one_run(env_is("GATHER_TCDRIVE_OPTIONS", "'-E' '-B' '{bin}/' '-DQ=a'\\''b'"))),

    # 4. -v and -###.
    C("verbose", ["-v", "-B", "{bin}/", "a.c"], stdout="int x;\n",
      stderr=Match(lit("Using built-in specs.\nConfigured with: ") + "[^\n]*\n"
                   + lit("Thread model: posix\ntcdrive version 3.4.6\n"
                         " {bin}/tcbody -E -quiet -v -iprefix {P} ") + "[^\n]*\n"),
      check=one_run(argv_is(holds=["-v"]))),
    C("show only", ["-###", "-B", "{bin}/", '-DS="a$b\\c"', "a.c"],
      stderr=Match(".*\n" + lit(' "{bin}/tcbody" "-E" "-quiet" "-iprefix" "{P}"')
                   + "[^\n]*" + lit(' "-DS=\\"a\\$b\\\\c\\"" "a.c"\n')),
      check=no_run()),
    C("a %W group whose newline ends the command leaves the next one whole",
      ["-###", "-specs=my.specs", "-B", "{bin}/", "a.c", "-o", "out.i"],
      files={"my.specs": "*cpp:\n%W{o*:\n}\n"},
      stderr=Match(".*\n" + lit(' "{bin}/tcbody" "-E" "-quiet" "-iprefix" "{P}" "-isystem"'
                                 ' "{bin}/include"\n "a.c" "-o" "out.i"\n')),
      check=no_run()),

    # 5. When the compiler proper fails.
    C("child exit status", ["-B", "{bin}/", "a.c", "out.i"], status=1,
      env={"TCBODY_EXIT": "4"}, check=all_of(one_run(), absent("out.i"))),
    C("child exit status passed", ["-pass-exit-codes", "-B", "{bin}/", "a.c", "out.i"],
      status=4, env={"TCBODY_EXIT": "4"}, check=all_of(one_run(), absent("out.i"))),
    C("child killed by SEGV", ["-B", "{bin}/", "a.c", "out.i"], status=1,
      env={"TCBODY_SIGNAL": "SEGV"},
      stderr=Match(lit("tcprep: Internal error: Segmentation fault (program tcbody)\n"
                       "Please submit a full bug report.\nSee ") + "[^\n]+" +
                   lit(" for instructions.\n")),
      check=all_of(one_run(), absent("out.i"))),
    C("child killed by PIPE", ["-B", "{bin}/", "a.c", "out.i"], status=2,
      env={"TCBODY_SIGNAL": "PIPE"}, check=one_run()),
    C("compiler proper not found", ["a.c"], status=1,
      stderr="tcprep: installation problem, cannot exec `tcbody': No such file or directory\n"),
    C("compiler proper not found, exit code passed", ["-pass-exit-codes", "a.c"], status=255,
      stderr="tcprep: installation problem, cannot exec `tcbody': No such file or directory\n"),

    # 6. Input and option errors.
    C("too many inputs", ["a.c", "b.c", "c.c"], status=1,
      stderr="tcprep: too many input files\n", check=no_run()),
    C("-S refused", ["-S", "a.c"], status=1,
      stderr='tcprep: "-S" is not a valid option to the preprocessor\n', check=no_run()),
    C("-c refused", ["-c", "a.c"], status=1,
      stderr='tcprep: "-c" is not a valid option to the preprocessor\n', check=no_run()),
    C("C++ not installed", ["-B", "{bin}/", "x.cc"], status=1, files={"x.cc": ""},
      stderr="tcprep: x.cc: C++ compiler not installed on this system\n", check=no_run()),
    C("missing input", ["-B", "{bin}/", "missing.c"], status=1,
      stderr=Match(lit("tcprep: missing.c: No such file or directory\n") + ".*"),
      check=no_run()),
    C("-V runs another driver", ["-V", "9.9", "a.c"], status=1,
      stderr="tcprep: couldn't run `{realbin}/nios2-linux-uclibc-tcdrive-9.9': "
             "No such file or directory\n", check=no_run()),
    C("-V later on the line", ["a.c", "-V", "9"], status=1,
      stderr="tcprep: `-V' must come at the start of the command line\n", check=no_run()),
    C("library input unused", ["-B", "{bin}/", "a.c", "-lm"], stdout="int x;\n",
      stderr="tcprep: -lm: linker input file unused because linking not done\n",
      check=one_run()),
] + [
    # The word an option takes is neither the input nor the output, whether
    # or not it names a file: a.c is preprocessed to standard output.
    C("%s: a.c is still preprocessed" % " ".join(words), ["-B", "{bin}/"] + words + ["a.c"],
      stdout="int x;\n", stderr=stderr, files={"zz": "zz\n", "m": "m\n"}, stdin="",
      check=one_run(argv_is(**dict({"ends": ["a.c"]}, **pred))))
    for words, stderr, pred in [
        (["-Xlinker", "zz"], UNUSED % "zz", {"lacks": ["zz"]}),
        (["--for-linker", "zz"], UNUSED % "zz", {"lacks": ["zz"]}),
        (["-Xlinker", "-o"], UNUSED % "-o", {"lacks": ["-o"]}),
        (["-l", "m"], UNUSED % "-lm", {"lacks": ["m"]}),
        (["-l", "nofile"], UNUSED % "-lnofile", {}),
        (["-Xassembler", "zz"], "", {"lacks": ["zz"]}),
        (["--for-assembler", "zz"], "", {"lacks": ["zz", "-Wa"]}),
        (["-Xpreprocessor", "-D", "-Xpreprocessor", "zz"], "", {"holds": [["-D", "zz"]]}),
        (["--dump", "M"], "", {"ends": ["a.c", "-dM"], "lacks": ["M"]}),
    ]
] + [
    C("--dumpbase zz: the word goes with its option",
      ["-###", "-B", "{bin}/", "--dumpbase", "zz", "a.c"], files={"zz": "zz\n"},
      stderr=Match(".*\n" + lit(' "{bin}/tcbody" "-E" "-quiet"') + "[^\n]*"
                   + lit(' "a.c" "-dumpbase" "zz"\n')),
      check=no_run()),
    C("unknown suffix unused", ["-B", "{bin}/", "-x", "none", "a.q"], files={"a.q": ""},
      stderr="tcprep: a.q: linker input file unused because linking not done\n",
      check=no_run()),
    C("-pipe with -save-temps", ["-pipe", "-save-temps", "-B", "{bin}/", "a.c"],
      stdout="int x;\n", stderr="tcprep: warning: -pipe ignored because -save-temps specified\n",
      check=one_run()),
    C("empty specs option", ["-specs=", "a.c"], status=1,
      stderr="tcprep: argument to `-specs=' is missing\n", check=no_run()),

    # 7. Specs files.
    C("specs file redefines cpp", ["-specs=my.specs", "-B", "{bin}/", "a.c"], stdout="int x;\n",
      files=MY_SPECS, check=one_run(argv_is(holds=["-DFOO"]))),
    C("specs file with CRLF", ["-specs=my.specs", "-B", "{bin}/", "a.c"], stdout="int x;\n",
      files={"my.specs": b"# comment\r\n*cpp:\r\n-DFOO\r\n"},
      check=one_run(argv_is(holds=["-DFOO"]))),
    C("specs rename", ["-specs=my.specs", "-B", "{bin}/", "a.c"], stdout="int x;\n",
      files={"my.specs": "*cpp:\n-DFOO\n\n%rename cpp old\n\n*cpp:\n%(old) -DBAR\n"},
      check=one_run(argv_is(holds=[["-DFOO", "-DBAR"]]))),
    C("specs append", ["-specs=my.specs", "-B", "{bin}/", "a.c"], stdout="int x;\n",
      files={"my.specs": "*cpp:\n-DFOO\n\n*cpp:\n+ -DBAZ\n"},
      check=one_run(argv_is(holds=[["-DFOO", "-DBAZ"]]))),
    C("specs include", ["-specs=my.specs", "-B", "{bin}/", "a.c"], stdout="int x;\n",
      files={"my.specs": "%include <inc.specs>\n", "inc.specs": "*cpp:\n-DINC\n"},
      extra=lambda tmp: None,
      check=one_run(argv_is(holds=["-DINC"]))),
    C("specs text continues over lines", ["-specs=my.specs", "-B", "{bin}/", "a.c"],
      stdout="int x;\n",
      files={"my.specs": "*cpp:\n-DONE \\\n-DTWO # note\n\n*cxbody:\nx\n"},
      check=one_run(argv_is(holds=[["-DONE", "-DTWO", "a.c"]]))),
    C("specs language row", ["-specs=my.specs", "-B", "{bin}/", "-x", "none", "a.q"],
      stdout="q\n", files={"my.specs": ".q:\n@c\n", "a.q": "q\n"},
      check=one_run(argv_is(ends=["a.q"]))),
    C("specs missing colon", ["-specs=my.specs", "-B", "{bin}/", "a.c"], status=1,
      files={"my.specs": "*cpp -DFOO\n"},
      stderr="tcprep: specs file malformed after 10 characters\n", check=no_run()),
    C("specs unknown command", ["-specs=my.specs", "-B", "{bin}/", "a.c"], status=1,
      files={"my.specs": "%frob\n"},
      stderr="tcprep: specs unknown % command after 0 characters\n", check=no_run()),
    C("specs rename of nothing", ["-specs=my.specs", "-B", "{bin}/", "a.c"], status=1,
      files={"my.specs": "%rename nosuch x\n"},
      stderr="tcprep: specs nosuch spec was not found to be renamed\n", check=no_run()),
    C("specs rename onto a spec", ["-specs=my.specs", "-B", "{bin}/", "a.c"], status=1,
      files={"my.specs": "%rename cpp asm\n"},
      stderr="tcprep: my.specs: attempt to rename spec 'cpp' to already defined spec 'asm'\n",
      check=no_run()),
    C("specs rename malformed", ["-specs=my.specs", "-B", "{bin}/", "a.c"], status=1,
      files={"my.specs": "%rename cpp\n"},
      stderr="tcprep: specs %rename syntax malformed after 11 characters\n", check=no_run()),
    C("specs include malformed", ["-specs=my.specs", "-B", "{bin}/", "a.c"], status=1,
      files={"my.specs": "%include inc.specs\n"},
      stderr="tcprep: specs %include syntax malformed after 11 characters\n", check=no_run()),
    C("specs file missing", ["-specs=missing.specs", "-B", "{bin}/", "a.c"], status=1,
      stderr="tcprep: missing.specs: No such file or directory\n", check=no_run()),
    C("specs %e refuses the input when its switch is given",
      ["-specs=my.specs", "-B", "{bin}/", "-DNO", "a.c"], status=1,
      files={"my.specs": "*cpp:\n%{DNO:%eno DNO here}\n"},
      stderr="tcprep: no DNO here\n", check=no_run()),

    # 8. Temporary files and signals.
    C("temporary file for %g", ["-specs=t.specs", "-B", "{bin}/", "a.c"], stdout="int x;\n",
      files={"t.specs": "*cpp:\n-include %g.h\n"},
      check=one_run(lambda argv, env, tmp:
                    None if any(re.fullmatch(re.escape(tmp + "/tmpd/") + r"cc[A-Za-z0-9]{6}\.h",
                                             a) for a in argv[argv.index("-include") + 1:][:1])
                    else "argv %s" % argv)),
    C("temporary file removed after a crash", ["-specs=t.specs", "-B", "{bin}/", "a.c"],
      status=1, stdout=None, stderr=None, env={"TCBODY_SIGNAL": "SEGV"},
      files={"t.specs": "*cpp:\n-include %g.h\n"}, check=one_run()),
    C("driver killed by a signal", ["-specs=t.specs", "-B", "{bin}/", "a.c"], status=-15,
      stdout=None, env={"TCBODY_KILL_PARENT": "TERM"},
      files={"t.specs": "*cpp:\n-include %g.h\n"}, check=one_run()),
    C("temporary file of a refused word", ["-specs=t.specs", "-B", "{bin}/", "a.c"], status=1,
      files={"t.specs": "*cpp:\n-include %g.h%estop here\n"},
      stderr="tcprep: stop here\n", check=no_run()),
    C("same %g suffix names one file", ["-specs=t.specs", "-B", "{bin}/", "a.c"],
      stdout="int x;\n", files={"t.specs": "*cpp:\n-include %g.h -include %g.h -MF %u.h\n"},
      check=one_run(lambda argv, env, tmp:
                    None if argv[argv.index("-include") + 1] == argv[argv.index("-include") + 3]
                    and argv[argv.index("-MF") + 1] != argv[argv.index("-include") + 1]
                    else "argv %s" % argv)),
    C("save-temps names", ["-save-temps", "-specs=t.specs", "-B", "{bin}/", "a.c"],
      stdout="int x;\n", files={"t.specs": "*cpp:\n-include %g.h\n"},
      check=one_run(argv_is(holds=[["-include", "a.h"]]))),

    C("-x after the last input", ["-B", "{bin}/", "a.c", "-x", "c"], stdout="int x;\n",
      stderr="tcprep: warning: `-x c' after last input file has no effect\n", check=one_run()),
    C("-Wl, pieces are unused inputs", ["-B", "{bin}/", "a.c", "-Wl,-a,-b"], stdout="int x;\n",
      stderr="tcprep: -a: linker input file unused because linking not done\n"
             "tcprep: -b: linker input file unused because linking not done\n",
      check=one_run()),
    C("target help alone runs the compiler's", ["--target-help", "-B", "{bin}/"],
      stdout="tcbody stand-in: target-help\n",
      check=one_run(argv_is(holds=["--target-help", "help-dummy"]))),
    C("main specs file on the startfile path", ["-B", "{tmp}/m/", "-B", "{bin}/", "a.c"],
      stdout="int x;\n", files={"m/specs": "*cpp:\n-DMAIN\n"},
      check=one_run(argv_is(holds=["-DMAIN"]))),
    # A main specs file that defines no spec leaves every built-in spec in place.
    C("main specs file with only a language row", ["-B", "{tmp}/m/", "-B", "{bin}/", "b.q"],
      stdout="q\n", files={"m/specs": ".q:\n@c\n", "b.q": "q\n"},
      check=one_run(argv_is(begins=["-E", "-quiet"], ends=["b.q"]))),
    C("main specs file with only a language row, -v", ["-v", "-B", "{tmp}/m/", "-B", "{bin}/",
                                                       "a.c"],
      stdout="int x;\n", files={"m/specs": ".q:\n@c\n"},
      stderr=Match("Reading specs from [^\n]*/m/specs\n(?!.*unrecognized).*"),
      check=one_run(argv_is(holds=["-v"]))),
    C("-B of a stage directory adds its include sibling", ["-###", "-B", "{tmp}/stage1", "a.c"],
      stderr=Match(".*" + lit('"-isystem" "') + "[^\"]*/" + lit('include" "-isystem" "')
                   + "[^\"]*" + lit('/stage1/include" "a.c"\n'))),
    C("a native configuration searches md_exec_prefix", ["-B", "{tmp}/m/", "a.c"],
      stdout="int x;\n",
      extra=lambda tmp: (other_standin(tmp), write(
          tmp + "/m/specs", "*cross_compile:\n0\n\n*md_exec_prefix:\n%s/d/\n" % tmp)),
      check=one_run(env_is("argv0", "{tmp}/d/tcbody"))),
    C("-B folds missing directories", ["-B", "/nonexistent/x/../s/", "-print-search-dirs"],
      stdout=Match(".*\nprograms: =/nonexistent/s/nios2-linux-uclibc/3.4.6/:/nonexistent/s/:.*")),
    C("%include_noerr of a missing file", ["-specs=my.specs", "-B", "{bin}/", "a.c"],
      stdout="int x;\n", files={"my.specs": "%include_noerr <nosuch.specs>\n*cpp:\n-DOK\n"},
      check=one_run(argv_is(holds=["-DOK"]))),
    C("%< drops a switch", ["-specs=my.specs", "-B", "{bin}/", "-DGONE", "-DKEPT", "a.c"],
      stdout="int x;\n", files={"my.specs": "*cpp:\n%<DGONE\n"},
      check=one_run(argv_is(holds=["-DKEPT"], lacks=["-DGONE"]))),
    C("%{ right after %< names a known switch", ["-specs=lt.specs", "-B", "{bin}/", "-zork",
                                                  "a.c"],
      stdout="int x;\n", files={"lt.specs": "*cpp:\n%<DX %{zork:-DZ}\n"},
      check=one_run(argv_is(holds=["-DZ"]))),
    C("%< ending a body before the next alternative", ["-specs=lt.specs", "-B", "{bin}/",
                                                       "-zork", "-DX", "a.c"],
      stdout="int x;\n", files={"lt.specs": "*cpp:\n%{E:%<DX;zork:-DZ} %{D*}\n"},
      check=one_run(argv_is(lacks=["-DZ", "-DX"]))),

    # 9. A moved install tree.
    C("moved tree runs its own compiler", ["a.c"], driver="{tmp}/T/bin/tcprep",
      stdout="int x;\n", extra=moved_tree,
      check=one_run(lambda argv, env, tmp: env_is(
          "TCDRIVE_EXEC_PREFIX", os.path.realpath(tmp) + "/T/bin/../lib/tcdrive/")(argv, env,
                                                                                   tmp))),
    C("moved tree prog name", ["-print-prog-name=tcbody"], driver="{tmp}/T/bin/tcprep",
      stdout="{tmp}/T/bin/../libexec/tcdrive/nios2-linux-uclibc/3.4.6/tcbody\n",
      extra=moved_tree),
    C("moved tree without its compiler", ["a.c"], driver="{tmp}/T/bin/tcprep", status=1,
      extra=lambda tmp: (moved_tree(tmp), os.unlink(
          tmp + "/T/libexec/tcdrive/nios2-linux-uclibc/3.4.6/tcbody")),
      stderr="tcprep: installation problem, cannot exec `tcbody': No such file or directory\n"),
    C("-B ahead of the moved tree", ["-B", "{tmp}/d/", "a.c"], driver="{tmp}/T/bin/tcprep",
      stdout="int x;\n", extra=lambda tmp: (moved_tree(tmp), other_standin(tmp)),
      check=one_run(env_is("argv0", "{tmp}/d/tcbody"))),
    C("COMPILER_PATH", ["a.c"], stdout="int x;\n", extra=other_standin,
      env={"COMPILER_PATH": "{tmp}/d"}, check=one_run(env_is("argv0", "{tmp}/d/tcbody"))),
    C("TCDRIVE_ROOT", ["-print-search-dirs"], env={"TCDRIVE_ROOT": "/x"},
      stdout=Match(".*\n" + lit("programs: =/x/libexec/tcdrive/nios2-linux-uclibc/3.4.6/:"
                                "/x/libexec/tcdrive/:") + "[^\n]*\n"
                   + lit("libraries: =/x/lib/tcdrive/nios2-linux-uclibc/3.4.6/:/x/lib/tcdrive/:")
                   + "[^\n]*\n")),

    C("MARLKIT_ROOT re-roots the standard directories", ["-print-search-dirs"],
      env={"MARLKIT_ROOT": "/m", "TCDRIVE_EXEC_PREFIX": "/opt/nios2/lib/tcdrive/"},
      stdout=Match(".*\nlibraries: =[^\n]*:/m/lib/tcdrive/nios2-linux-uclibc/3.4.6/:.*")),
    C("an install root naming itself", ["-print-search-dirs"], status=1,
      env={"TCDRIVE_ROOT": "@TCDRIVE"},
      stderr="tcprep: install root `@TCDRIVE/libexec/tcdrive/' keeps naming another root\n"),

    # 10. Faults built soundly.
    C("specs file including itself", ["-specs=self.specs", "-B", "{bin}/", "a.c"], status=1,
      files={"self.specs": "%include <self.specs>\n"},
      stderr="tcprep: self.specs: specs file includes itself (through %include)\n",
      check=no_run()),
    C("specs files including each other", ["-specs=a.specs", "-B", "{bin}/", "a.c"],
      status=1,
      files={"a.specs": "%include <b.specs>\n", "b.specs": "%include <a.specs>\n"},
      stderr="tcprep: a.specs: specs file includes itself (through %include)\n",
      check=no_run()),
    C("three-deep include chain", ["-specs=a.specs", "-B", "{bin}/", "a.c"], stdout="int x;\n",
      files={"a.specs": "%include <b.specs>\n", "b.specs": "%include <c.specs>\n",
             "c.specs": "*cpp:\n-DDEEP\n"},
      check=one_run(argv_is(holds=["-DDEEP"]))),
    C("spec expanding itself", ["-specs=my.specs", "-B", "{bin}/", "a.c"], status=1,
      files={"my.specs": "*cpp:\n%(cpp)\n"},
      stderr="tcprep: spec failure: spec 'cpp' is reached again while it is being expanded\n",
      check=no_run()),
    C("specs expanding each other", ["-specs=my.specs", "-B", "{bin}/", "a.c"], status=1,
      files={"my.specs": "*cpp:\n%(x)\n\n*x:\n%(cpp)\n"},
      stderr="tcprep: spec failure: spec 'cpp' is reached again while it is being expanded\n",
      check=no_run()),
    C("specs doubling each other stop", ["-specs=my.specs", "-B", "{bin}/", "a.c"], status=1,
      files={"my.specs": "*e0:\nx\n\n" + "".join("*e%d:\n%%(e%d)%%(e%d)\n\n" % (i, i - 1, i - 1)
                                               for i in range(1, 40)) + "*cpp:\n%(e39)\n"},
      stderr="tcprep: spec failure: specs expand to more than 67108864 characters\n",
      check=no_run()),
    C("specs nesting too deep", ["-specs=my.specs", "-B", "{bin}/", "a.c"], status=1,
      files={"my.specs": "*cpp:\n" + "%{E:" * 2000 + "x" + "}" * 2000 + "\n"},
      stderr="tcprep: spec failure: specs nest more than 1000 levels deep\n", check=no_run()),
    C("unknown language fails the input", ["-B", "{bin}/", "-x", "c++", "a.c"], status=1,
      stderr="tcprep: language c++ not recognized\n", check=no_run()),
    C("malformed group in a specs file", ["-specs=my.specs", "-B", "{bin}/", "a.c"], status=1,
      files={"my.specs": "*cpp:\n%{a&b|c:x}\n"},
      stderr="tcprep: spec failure: malformed conditional group in specs\n", check=no_run()),
    C("group running into the end of a spec", ["-specs=my.specs", "-B", "{bin}/", "a.c"],
      status=1, files={"my.specs": "*cpp:\n%{E:x\n"},
      stderr="tcprep: spec failure: malformed conditional group in specs\n", check=no_run()),
    C("%* in an unstarred group", ["-specs=my.specs", "-B", "{bin}/", "a.c"], status=1,
      files={"my.specs": "*cpp:\n%{E:%*}\n"},
      stderr="tcprep: spec failure: malformed conditional group in specs\n", check=no_run()),
    C("misplaced empty atom", ["-specs=my.specs", "-B", "{bin}/", "a.c"], status=1,
      files={"my.specs": "*cpp:\n%{:x}\n"},
      stderr="tcprep: spec failure: malformed conditional group in specs\n", check=no_run()),
    C("n-way choice takes its otherwise branch", ["-specs=my.specs", "-B", "{bin}/", "a.c"],
      stdout="int x;\n", files={"my.specs": "*cpp:\n%{DA:-Done;.q:-Dtwo;:-Dother}\n"},
      check=one_run(argv_is(holds=["-Dother"], lacks=["-Done", "-Dtwo"]))),
    C("n-way choice takes its suffix branch", ["-specs=my.specs", "-B", "{bin}/", "a.c"],
      stdout="int x;\n", files={"my.specs": "*cpp:\n%{DA:-Done;.c:-Dtwo;:-Dother}\n"},
      check=one_run(argv_is(holds=["-Dtwo"], lacks=["-Done", "-Dother"]))),
    C("spec function arguments not closed", ["-specs=my.specs", "-B", "{bin}/", "a.c"],
      status=1, files={"my.specs": "*cpp:\n%:if-exists(/dev/null\n"},
      stderr="tcprep: malformed spec function arguments\n", check=no_run()),
    C("unknown spec function", ["-specs=my.specs", "-B", "{bin}/", "a.c"], status=1,
      files={"my.specs": "*cpp:\n%:nope(x)\n"},
      stderr="tcprep: unknown spec function `nope'\n", check=no_run()),
    C("spec functions", ["-specs=my.specs", "-B", "{bin}/", "a.c"], stdout="int x;\n",
      files={"my.specs": "*cpp:\n-DA%:if-exists(/dev/null) %:if-exists(/nonexistent) "
                         "%:if-exists-else(/nonexistent -Delse)\n"},
      check=one_run(argv_is(holds=[["-DA/dev/null", "-Delse"]]))),
    C("%O followed by a letter", ["-specs=my.specs", "-B", "{bin}/", "a.c"], status=1,
      files={"my.specs": "*cpp:\n%g%Ox\n"},
      stderr="tcprep: spec failure: a temporary-name suffix goes on after '%O'\n",
      check=no_run()),
    C("malformed multilib text", ["-specs=my.specs", "-B", "{bin}/", "a.c"], status=1,
      files={"my.specs": "*multilib:\nsoft msoft-float\n"},
      stderr="tcprep: spec failure: malformed multilib text `soft msoft-float'\n",
      check=no_run()),
    C("multilib chosen by an option", ["-specs=my.specs", "-msoft-float",
                                       "-print-multi-directory"],
      files={"my.specs": "*multilib:\n. !msoft-float;\nsoft msoft-float;\n\n"
                         "*multilib_matches:\nmsoft-float msoft-float;mcpu=x msoft-float;\n"},
      stdout="soft\n"),
    C("multilib chosen through a match", ["-specs=my.specs", "-mcpu=x",
                                          "-print-multi-directory"],
      files={"my.specs": "*multilib:\n. !msoft-float;\nsoft msoft-float;\n\n"
                         "*multilib_matches:\nmsoft-float msoft-float;mcpu=x msoft-float;\n"},
      stdout="soft\n"),
    C("multilib list", ["-specs=my.specs", "-print-multi-lib"],
      files={"my.specs": "*multilib:\n. !msoft-float;\nsoft msoft-float;\n"},
      stdout=".;\nsoft;@msoft-float\n"),
] + [
    # The first selection entry that holds decides the directory, even when a
    # later entry names the option given.
    C("multilib %s: %s" % (table_name, what),
      ["-specs=ml.specs", "-B", "{bin}/", "-B", "{tmp}/lib/", "-msoft-float"] + args,
      files={"ml.specs": "*multilib:\n%s\n\n*multilib_matches:\nmsoft-float msoft-float;\n\n"
                         "*cpp:\n-DM%%M %%D\n" % table,
             "lib/libx.a": "", "lib/soft/libx.a": ""},
      stdout=out(sub), check=check(sub) if check else None)
    for table_name, table, sub in (("first entry holds", ". ;soft msoft-float;", None),
                                   ("appended entry", "+ soft msoft-float;", None),
                                   ("negated first entry", ". !msoft-float;soft msoft-float;",
                                    "soft"))
    for what, args, out, check in (
        ("directory", ["-print-multi-directory"], lambda sub: (sub or ".") + "\n", None),
        ("os directory", ["-print-multi-os-directory"], lambda sub: (sub or ".") + "\n", None),
        ("file name", ["-print-file-name=libx.a"],
         lambda sub: "{tmp}/lib/%slibx.a\n" % (sub + "/" if sub else ""), None),
        ("%M and %D", ["a.c"], lambda sub: "int x;\n",
         lambda sub: one_run(lambda argv, env, tmp: (
             None if ("-DM_soft" in argv) == bool(sub) and ("-DM" in argv) != bool(sub)
             and ("-L%s/lib/soft" % tmp in argv) == bool(sub)
             else "argv %s" % argv))))
] + [
    # A default holds even where the entry asks for its absence.
    C("multilib negated default: %s" % what,
      ["-specs=ml.specs", "-B", "{tmp}/d/"] + args,
      files={"ml.specs": "*multilib:\n. !mbig;big mbig;\n\n*multilib_defaults:\nmbig\n\n"
                         "*multilib_options:\nmbig/mlittle\n",
             "d/libc.a": "", "d/big/libc.a": ""},
      stdout=out)
    for what, args, out in (
        ("directory", ["-print-multi-directory"], ".\n"),
        ("file name", ["-print-file-name=libc.a"], "{tmp}/d/libc.a\n"))
]

if __name__ == "__main__":
    run_table(cases)
