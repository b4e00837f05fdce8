"""The crafted objects of peekel's tables and the malformed archives of the
archive tests, given to symdex, size, strings, pcwhere, kofr and kofrx: each
run ends by itself, without a crash or a sanitizer report, within a memory
bound far above what a small file needs; a file that cannot be read fully
gets a message."""
import argparse
import os
import shutil
import sys
import tempfile

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "xof"))
import archive_fixtures  # noqa: E402
import peekel_fixtures  # noqa: E402
from kite2e import run_bounded  # noqa: E402

# Every input is under 1 MiB: a run that needs more than this reads sizes
# from the file without checking them.  The time only guards against a hang.
MAX_RSS_MIB = 256
HANG_SECONDS = 60

COMMANDS = [
    ["symdex", "-s"], ["symdex", "-f", "sysv", "-l"], ["symdex", "--size-sort", "-S"],
    ["size"], ["size", "-A"], ["strings"], ["pcwhere", "-f", "-e", "{}", "0", "4"],
    ["kofr", "t"], ["kofr", "tv"], ["kofrx", "-t"],
]


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--bin", required=True)
    parser.add_argument("--src")
    parser.add_argument("--build")
    args = parser.parse_args()
    tmp = tempfile.mkdtemp()
    problems = 0
    try:
        archive_fixtures.write_all(tmp)
        for i, (name, data) in enumerate(peekel_fixtures.crafted()):
            with open(os.path.join(tmp, "crafted%02d.o" % i), "wb") as f:
                f.write(data)
        files = sorted(os.listdir(tmp))
        for command in COMMANDS:
            for name in files:
                work = os.path.join(tmp, name)
                argv = [os.path.join(args.bin, command[0])]
                if "{}" in command:
                    argv += [a.replace("{}", work) for a in command[1:]]
                else:
                    argv += command[1:] + [work]
                r = run_bounded(argv, cwd=tmp, timeout=HANG_SECONDS, max_rss_mib=MAX_RSS_MIB)
                overrun = r.overrun()
                if overrun:
                    print("FAIL %s: %s" % (" ".join(command + [name]), overrun))
                    problems += 1
                    continue
                err = r.stderr.decode("latin-1")
                bad = (r.returncode < 0 or r.returncode > 9 or "Sanitizer" in err
                       or "runtime error" in err or (r.returncode != 0 and not err))
                if bad:
                    print("FAIL %s: status %d\n%s" % (" ".join(command + [name]), r.returncode, err))
                    problems += 1
        # A failed change leaves the archive as it was.
        with open(os.path.join(tmp, "add.o"), "wb") as f:
            f.write(peekel_fixtures.t_o())
        for name in files:
            if not name.endswith(".a"):
                continue
            before = open(os.path.join(tmp, name), "rb").read()
            shutil.copy(os.path.join(tmp, name), os.path.join(tmp, "work.a"))
            for op in (["r"], ["d"], ["m"], ["q"]):
                r = run_bounded([os.path.join(args.bin, "kofr")] + op + ["work.a", "add.o"],
                                cwd=tmp, timeout=HANG_SECONDS, max_rss_mib=MAX_RSS_MIB)
                overrun = r.overrun()
                if overrun:
                    print("FAIL kofr %s on %s: %s" % (op[0], name, overrun))
                    problems += 1
                if r.returncode != 0 and open(os.path.join(tmp, "work.a"), "rb").read() != before:
                    print("FAIL kofr %s on %s failed and changed it" % (op[0], name))
                    problems += 1
                if r.returncode < 0 or b"Sanitizer" in r.stderr or b"runtime error" in r.stderr:
                    print("FAIL kofr %s on %s: status %d\n%s" % (op[0], name, r.returncode,
                                                               r.stderr.decode("latin-1")))
                    problems += 1
                shutil.copy(os.path.join(tmp, name), os.path.join(tmp, "work.a"))
        print("%d runs, %d problems" % (len(COMMANDS) * len(files), problems))
    finally:
        shutil.rmtree(tmp)
    return 1 if problems else 0


if __name__ == "__main__":
    sys.exit(main())
