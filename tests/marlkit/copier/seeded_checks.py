"""The frame of the generated checks: each seed's program is checked in a
temporary directory of its own (kept with --keep when it fails), several
seeds at once, and the run ends with one line and a failing status when any
seed failed.  Seeds are fixed: --count programs from --first."""
import argparse
import concurrent.futures
import os
import shutil
import subprocess
import sys
import tempfile

SCALE = float(os.environ.get("KIT_TIME_SCALE") or 1)


def in_tmp(prefix, seed, keep, body):
    """None, or what body(tmp) raised for this seed (RuntimeError or a
    timeout), the directory kept on request."""
    tmp = tempfile.mkdtemp(prefix=prefix)
    fault = None
    try:
        fault = body(tmp)
    except (RuntimeError, subprocess.TimeoutExpired) as e:
        fault = "seed %d: %s" % (seed, e)
    if fault and keep:
        fault += "\n(files kept in %s)" % tmp
    else:
        shutil.rmtree(tmp)
    return fault


def main(check, count, sanitized_count):
    """check(args, seed) -> None or the fault; count programs by default,
    sanitized_count in the slower sanitizer build."""
    ap = argparse.ArgumentParser()
    ap.add_argument("--bin", required=True)
    ap.add_argument("--src")
    ap.add_argument("--build")
    ap.add_argument("--first", type=int, default=1)
    ap.add_argument("--count", type=int, default=count if SCALE <= 1 else sanitized_count)
    ap.add_argument("--jobs", type=int, default=2)
    ap.add_argument("--keep", action="store_true", help="keep the files of a failing program")
    args = ap.parse_args()
    failed = 0
    with concurrent.futures.ThreadPoolExecutor(args.jobs) as pool:
        seeds = range(args.first, args.first + args.count)
        for fault in pool.map(lambda s: check(args, s), seeds):
            if fault:
                failed += 1
                print("FAIL", fault)
    print("%d programs, %d failed" % (args.count, failed))
    sys.exit(1 if failed else 0)
