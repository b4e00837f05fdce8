"""End-to-end case runner.

A table is a Python file that builds a list of Case rows and hands it to
run_table().  Each case runs its program in a fresh temporary directory and
compares standard output, standard error and the exit status with the
expected values; any mismatch fails the table and prints the case name with
a unified diff per stream.

Placeholders in argv, stdin, env values and expected texts:
  {bin}   the build tree's program directory
  {src}   the source tree
  {build} the build tree
  {tmp}   the case's temporary directory (also its working directory)

A case's `timeout` only guards against a hang: it is multiplied by
KIT_TIME_SCALE from the environment (the sanitizer build runs several times
slower).  `max_rss_mib` bounds the peak resident memory of the program and
the children it waited for: a run past it fails, and is killed as soon as
the program itself passes it, however fast the machine.
"""

import argparse
import atexit
import difflib
import os
import stat
import re
import shutil
import subprocess
import sys
import tempfile
import threading
import time
import urllib.parse

_ANY = object()

TIME_SCALE = float(os.environ.get("KIT_TIME_SCALE") or 1)


class Case:
    """One row: a program with its arguments and what it must do.

    stdout/stderr may be None to ignore the stream.  `setup` is a callable
    taking the case directory (use it to write fixtures); `check` is an
    optional callable(tmpdir) -> error text or None, run after the program,
    for outputs written to files.
    """

    def __init__(self, name, argv, stdout="", stderr="", status=0, stdin=None,
                 env=None, setup=None, check=None, binary=False, timeout=60,
                 max_rss_mib=None, needs_root=False):
        self.name = name
        self.argv = list(argv)
        self.stdout = stdout
        self.stderr = stderr
        self.status = status
        self.stdin = stdin
        self.env = env or {}
        self.setup = setup
        self.check = check
        self.binary = binary
        self.timeout = timeout
        self.max_rss_mib = max_rss_mib
        # Rows that make device nodes of their own can only run as root.
        self.needs_root = needs_root


def make_device(tmp, name, minor):
    """A character device node of the case's own, like the machine's null
    (minor 3) or full (minor 7): a row never writes to the machine's."""
    os.mknod(os.path.join(tmp, name), 0o600 | stat.S_IFCHR, os.makedev(1, minor))


def write_files(contents):
    """A setup that writes each named file (text or bytes) under the case's
    folder, making the folders its name holds."""
    def setup(tmp):
        for name, data in contents.items():
            path = os.path.join(tmp, name)
            os.makedirs(os.path.dirname(path), exist_ok=True)
            with open(path, "wb" if isinstance(data, bytes) else "w") as f:
                f.write(data)
    return setup


def all_of(*checks):
    """A check made of several: the first problem any of them finds, or None.
    Checks take whatever arguments the table hands its checks."""
    def check(*args):
        for c in checks:
            problem = c(*args)
            if problem:
                return problem
        return None
    return check


_BLANK_FREE = {}
# Tables that run their rows on threads ask for the places at once.
_BLANK_FREE_LOCK = threading.Lock()


def blank_free(path):
    """The path, or where it holds white space (a checkout at a path with a
    blank), a link to it at a path without any, made once per table run:
    the rows' shell scripts take the places as single words."""
    if not path or not re.search(r"\s", path):
        return path
    with _BLANK_FREE_LOCK:
        return _blank_free_link(path)


def _blank_free_link(path):
    if path not in _BLANK_FREE:
        if "dir" not in _BLANK_FREE:
            _BLANK_FREE["dir"] = tempfile.mkdtemp(prefix="kite2e-places-")
            atexit.register(shutil.rmtree, _BLANK_FREE["dir"], True)
        link = os.path.join(_BLANK_FREE["dir"], str(len(_BLANK_FREE)))
        os.symlink(path, link)
        _BLANK_FREE[path] = link
    return _BLANK_FREE[path]


class Places:
    def __init__(self, bin_dir, src_dir, build_dir, tmp):
        self.map = {"bin": blank_free(bin_dir), "src": blank_free(src_dir),
                    "build": blank_free(build_dir), "tmp": tmp,
                    # The trees as the build saw them, for paths compiled in
                    # and those a program finds from where it lies.
                    "realsrc": src_dir, "realbin": bin_dir}

    def fill(self, text):
        if text is None or not isinstance(text, str):
            return text
        for key, value in self.map.items():
            text = text.replace("{" + key + "}", value)
        return text


def table_places(argv=None):
    """The table's --bin, --src and --build (empty when not given), for
    tables that make fixtures with the kit's programs before their rows."""
    parser = argparse.ArgumentParser(add_help=False)
    for name in ("--bin", "--src", "--build"):
        parser.add_argument(name, default="")
    known, _ = parser.parse_known_args(argv)
    return known


def bug_report_address(argv=None, tree=None):
    """The bug-report address the programs of the tree at `tree` (default: the
    build tree the table's --build names) print: the build setting
    KIT_BUG_REPORT, read from the header the build generated, or when it is
    empty the "Reporting problems" section of the tree's README."""
    known = table_places(argv)
    with open(os.path.join(known.build, "generated", "support", "bug_report.h")) as f:
        configured = re.search(r'#define KIT_BUG_REPORT "(.*)"', f.read()).group(1)
    readme = os.path.join(os.path.realpath(tree or known.build), "share/doc/nios2kit/README.md")
    # The programs write the path as a URL's: every byte but the unreserved
    # ones and '/' percent-encoded.
    return configured or "<file://%s#reporting-problems>" % urllib.parse.quote(readme, safe="/-._~")


# The programs that print the bug-report address: name, the option that
# shows it, and the line it is on.
BUG_REPORTERS = [
    ("kymat", "--help", "Report bugs to %s\n"),
    ("vork", "--help", "Report bugs to %s\n"),
    ("peekel", "-H", "Report bugs to %s.\n"),
    ("imgscope", "-H", "Report bugs to %s\n"),
    ("tallyx", "--help", "Report bugs to %s\n"),
    ("tcprep", "--help", "For bug reporting instructions, please see:\n%s.\n"),
]


def bug_report_case(name, argv, address, line):
    """A row: the lines of the program's help that speak of bugs, and the
    address line, are `line` with `address`."""
    return Case(name, ["sh", "-c", '"$@" | grep -i -E "\\<bugs?\\>|^<"', "sh"] + argv,
                stdout=line % address)


def _diff(stream, expected, actual):
    if isinstance(expected, bytes) or isinstance(actual, bytes):
        exp = expected if isinstance(expected, bytes) else expected.encode()
        act = actual if isinstance(actual, bytes) else actual.encode()
        return "%s differs: expected %r\n%s actual   %r\n" % (stream, exp, " " * len(stream), act)
    lines = difflib.unified_diff(expected.splitlines(True), actual.splitlines(True),
                                 "expected " + stream, "actual " + stream)
    out = "".join(l if l.endswith("\n") else l + "\n\\ no newline\n" for l in lines)
    return out


class BoundedRun:
    """The end of one run_bounded: returncode, stdout, stderr (bytes),
    peak_mib, and over: None, "time" or "memory" when it was stopped."""

    def __init__(self, returncode, stdout, stderr, peak_mib, over, seconds, max_rss_mib):
        self.returncode = returncode
        self.stdout = stdout
        self.stderr = stderr
        self.peak_mib = peak_mib
        self.over = over
        self.seconds = seconds
        self.max_rss_mib = max_rss_mib

    def overrun(self):
        """A text saying which bound the run passed, or None."""
        if self.over == "time":
            return "timed out after %gs" % self.seconds
        if self.max_rss_mib is not None and (self.over == "memory" or
                                             self.peak_mib > self.max_rss_mib):
            return "peak memory %d MiB, bound %d MiB" % (self.peak_mib, self.max_rss_mib)
        return None


def _resident_peak_mib(pid):
    try:
        with open("/proc/%d/status" % pid) as fh:
            for line in fh:
                if line.startswith("VmHWM:"):
                    return int(line.split()[1]) / 1024
    except (OSError, ValueError, IndexError):
        pass
    return 0


def run_bounded(argv, cwd=None, env=None, stdin=None, timeout=60, max_rss_mib=None):
    """Runs argv with its output captured, like subprocess.run, and measures
    its peak memory with wait4.  `timeout` is scaled by TIME_SCALE.  A run
    past the time, or whose own resident memory passes max_rss_mib, is
    killed with its process group.  Raises FileNotFoundError."""
    proc = subprocess.Popen(argv, cwd=cwd, env=env, start_new_session=True,
                            stdin=subprocess.PIPE if stdin is not None else subprocess.DEVNULL,
                            stdout=subprocess.PIPE, stderr=subprocess.PIPE)
    out = {}

    def drain(name, pipe):
        out[name] = pipe.read()
        pipe.close()

    def feed():
        try:
            proc.stdin.write(stdin)
            proc.stdin.close()
        except OSError:
            pass  # the program ended without reading it all

    def reap():
        _, status, usage = os.wait4(proc.pid, 0)
        out["status"], out["usage"] = status, usage

    threads = [threading.Thread(target=drain, args=("stdout", proc.stdout)),
               threading.Thread(target=drain, args=("stderr", proc.stderr))]
    if stdin is not None:
        threads.append(threading.Thread(target=feed))
    waiter = threading.Thread(target=reap)
    for t in threads + [waiter]:
        t.daemon = True
        t.start()
    seconds = timeout * TIME_SCALE
    deadline = time.monotonic() + seconds
    over = None
    while True:
        waiter.join(0.02)
        if not waiter.is_alive():
            break
        if over is None:
            if time.monotonic() > deadline:
                over = "time"
            elif max_rss_mib is not None and _resident_peak_mib(proc.pid) > max_rss_mib:
                over = "memory"
            if over is not None:
                try:
                    os.killpg(proc.pid, 9)
                except OSError:
                    pass
    # Whatever the program left running in its group goes too, so that the
    # pipes close.
    try:
        os.killpg(proc.pid, 9)
    except OSError:
        pass
    for t in threads:
        t.join()
    proc.returncode = os.waitstatus_to_exitcode(out["status"])
    return BoundedRun(proc.returncode, out.get("stdout", b""), out.get("stderr", b""),
                      out["usage"].ru_maxrss / 1024, over, seconds, max_rss_mib)


def environment_and_input(case, places):
    """The environment a case's program runs in and the bytes of its
    standard input (None: none)."""
    env = dict(os.environ)
    for key, value in case.env.items():
        if value is None:
            env.pop(key, None)
        else:
            env[key] = places.fill(value)
    stdin = places.fill(case.stdin)
    if isinstance(stdin, str):
        stdin = stdin.encode()
    return env, stdin


def run_case(case, args):
    tmp = tempfile.mkdtemp(prefix="kite2e-")
    try:
        places = Places(args.bin, args.src, args.build, tmp)
        if case.setup is not None:
            case.setup(tmp)
        argv = [places.fill(a) for a in case.argv]
        env, stdin = environment_and_input(case, places)
        problems = ""
        try:
            if case.max_rss_mib is None:
                proc = subprocess.run(argv, cwd=tmp, env=env, input=stdin,
                                      stdin=None if stdin is not None else subprocess.DEVNULL,
                                      capture_output=True, timeout=case.timeout * TIME_SCALE)
            else:
                proc = run_bounded(argv, cwd=tmp, env=env, stdin=stdin, timeout=case.timeout,
                                   max_rss_mib=case.max_rss_mib)
                overrun = proc.overrun()
                if overrun:
                    return overrun + "\n"
        except FileNotFoundError as err:
            return "cannot run %s: %s\n" % (argv[0], err)
        except subprocess.TimeoutExpired:
            return "timed out after %gs\n" % (case.timeout * TIME_SCALE)
        for stream, expected, actual in (("stdout", case.stdout, proc.stdout),
                                         ("stderr", case.stderr, proc.stderr)):
            if expected is None:
                continue
            if case.binary:
                expected = expected if isinstance(expected, bytes) else expected.encode()
            else:
                expected = places.fill(expected)
                actual = actual.decode("utf-8", "replace")
            if expected != actual:
                problems += _diff(stream, expected, actual)
        if case.status is not None and proc.returncode != case.status:
            problems += "exit status: expected %d, actual %d\n" % (case.status, proc.returncode)
        if not problems and case.check is not None:
            more = case.check(tmp)
            if more:
                problems += more if more.endswith("\n") else more + "\n"
        return problems
    finally:
        shutil.rmtree(tmp, ignore_errors=True)


# Kit programs whose names the host's tools share.
HOST_NAMES = {"strip", "strings", "size"}


def run_table(cases, argv=None):
    parser = argparse.ArgumentParser()
    parser.add_argument("--bin", required=True)
    parser.add_argument("--src", required=True)
    parser.add_argument("--build", default="")
    parser.add_argument("--case", help="run only the cases whose name contains this")
    args = parser.parse_args(argv)
    # Some of the kit's program names are also the host's own tools; a table
    # that needs one the build has not made must not fall back on the host's.
    words = set(re.findall(r"[A-Za-z_]+", " ".join(str(a) for c in cases for a in c.argv)))
    missing = [p for p in HOST_NAMES & words if not os.path.exists(os.path.join(args.bin, p))]
    if missing:
        print("not built: %s (the host's own would run instead)" % ", ".join(sorted(missing)))
        sys.exit(1)
    names = set()
    failed = passed = skipped = 0
    for case in cases:
        if case.name in names:
            print("duplicate case name: %s" % case.name)
            failed += 1
            continue
        names.add(case.name)
        if args.case and args.case not in case.name:
            continue
        if case.needs_root and os.geteuid() != 0:
            skipped += 1
            print("skip %s (a device node of its own needs root)" % case.name)
            continue
        problems = run_case(case, args)
        if problems:
            failed += 1
            print("FAIL %s\n%s" % (case.name, problems))
        else:
            passed += 1
            print("ok   %s" % case.name)
    print("%d passed, %d failed" % (passed, failed) + (", %d skipped" % skipped if skipped else ""))
    sys.exit(1 if failed or not passed else 0)
