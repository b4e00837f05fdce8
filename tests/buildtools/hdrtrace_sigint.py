"""SIGINT and hdrtrace.

- While a source that is a named pipe is being read, the signal ends the
  loop after that file: the sources are a.c, the pipe and b.c.
- A second signal, while the pipe is still open, ends the run by it.
- While hdrtrace waits for a writer to open a source pipe, the signal ends
  the wait and the loop; the trailer is still written.
- While make.dep is a pipe that no one opens, or one whose reader stops
  reading, the signal ends the run by that signal, and the temporary that
  held make.dep's bytes is gone.
Each scenario runs in its own temporary folder; every wait has a bound.

usage: hdrtrace_sigint.py HDRTRACE"""
import errno
import fcntl
import os
import signal
import struct
import subprocess
import sys
import tempfile
import termios
import time

TRAILER = ("#\n#\tRead the Makefile rules\n#\ninclude $(BLD_TOP)/make.rules\n"
           "include $(BLD_TOP)/make.os\n")
BOUND = 20


def wait_for(what, test):
    deadline = time.time() + BOUND
    while True:
        got = test()
        if got:
            return got
        if time.time() > deadline:
            raise RuntimeError("never " + what)
        time.sleep(0.01)


def tree(d):
    open(os.path.join(d, "make.rules"), "w").close()
    open(os.path.join(d, "zza.h"), "w").close()
    for name in ("a.c", "b.c"):
        with open(os.path.join(d, name), "w") as fh:
            fh.write('#include "zza.h"\n')


def start(hdrtrace, d, args):
    return subprocess.Popen([hdrtrace] + args, cwd=d, stdout=subprocess.PIPE,
                            stderr=subprocess.PIPE)


def writer_of(fifo):
    """A descriptor writing into fifo once its reader has opened it."""
    def try_open():
        try:
            return os.open(fifo, os.O_WRONLY | os.O_NONBLOCK)
        except OSError as err:
            if err.errno != errno.ENXIO:
                raise
            return None
    return wait_for("opened " + fifo, try_open)


def ended(proc, problems, status):
    try:
        out, err = proc.communicate(timeout=BOUND)
    except subprocess.TimeoutExpired:
        proc.kill()
        proc.communicate()
        problems.append("still running %d s after the signal" % BOUND)
        return
    if proc.returncode != status:
        problems.append("status %d, not %d" % (proc.returncode, status))
    if out or err:
        problems.append("output %r %r" % (out, err))


def read_dep(d, problems):
    try:
        with open(os.path.join(d, "make.dep")) as fh:
            return fh.read()
    except OSError as err:
        problems.append(str(err))
        return ""


def leftovers(d, *expected):
    extra = sorted(set(os.listdir(d)) - set(expected))
    return ["left behind: %s" % extra] if extra else []


def interrupted_reading_a_pipe(hdrtrace, d):
    """hdrtrace over a.c, a source pipe and b.c, sent SIGINT while it reads
    the pipe: the process and the pipe's writing end."""
    tree(d)
    fifo = os.path.join(d, "fifo")
    os.mkfifo(fifo)
    proc = start(hdrtrace, d, ["a.c", "fifo", "b.c"])
    fd = writer_of(fifo)
    proc.send_signal(signal.SIGINT)
    time.sleep(0.2)
    return proc, fd


def while_reading_a_source_pipe(hdrtrace, d):
    proc, fd = interrupted_reading_a_pipe(hdrtrace, d)
    os.close(fd)
    problems = []
    ended(proc, problems, 0)
    dep = read_dep(d, problems)
    files = ("FILES = \\\n\t$(BLD_OBJ_DIR)/a$(BLD_OBJ) \\\n\t$(BLD_OBJ_DIR)/fifo \\\n"
             "\t$(BLD_OBJ_DIR)/b$(BLD_OBJ)\n")
    rules = "\n$(BLD_OBJ_DIR)/a$(BLD_OBJ):  \\\n\tzza.h\n\n$(BLD_OBJ_DIR)/fifo: \n\n" + TRAILER
    if files not in dep:
        problems.append("FILES wrong:\n" + dep)
    if not dep.endswith(rules) or "/b$(BLD_OBJ):" in dep:
        problems.append("rules wrong:\n" + dep)
    return problems


def twice_while_a_source_pipe_stays_open(hdrtrace, d):
    proc, fd = interrupted_reading_a_pipe(hdrtrace, d)
    proc.send_signal(signal.SIGINT)
    problems = []
    ended(proc, problems, -signal.SIGINT)
    os.close(fd)
    return problems + leftovers(d, "make.rules", "zza.h", "a.c", "b.c", "fifo")


def state_of(pid):
    with open("/proc/%d/stat" % pid) as fh:
        return fh.read().rsplit(")", 1)[1].split()[0]


def while_waiting_for_a_source_writer(hdrtrace, d):
    tree(d)
    os.mkfifo(os.path.join(d, "fifo"))
    proc = start(hdrtrace, d, ["a.c", "fifo", "b.c"])
    # Nothing else makes the program sleep: asleep a while, it waits at the
    # pipe (its output is still in its buffer).
    def asleep_at_the_pipe():
        for _ in range(5):
            if state_of(proc.pid) != "S":
                return False
            time.sleep(0.02)
        return True
    problems = []
    try:
        wait_for("waited at the source pipe", asleep_at_the_pipe)
    except RuntimeError as err:
        proc.kill()
        proc.communicate()
        return [str(err)]
    proc.send_signal(signal.SIGINT)
    ended(proc, problems, 0)
    dep = read_dep(d, problems)
    rules = "\n$(BLD_OBJ_DIR)/fifo: \n\n" + TRAILER
    if not dep.endswith(rules) or "/b$(BLD_OBJ):" in dep:
        problems.append("rules wrong:\n" + dep)
    return problems + leftovers(d, "make.rules", "zza.h", "a.c", "b.c", "fifo", "make.dep")


def temporary_done(d):
    """The temporary of make.dep, once it holds the whole file."""
    for name in os.listdir(d):
        if name.startswith("make.dep."):
            with open(os.path.join(d, name)) as fh:
                if fh.read().endswith(TRAILER):
                    return name
    return None


def while_make_dep_pipe_has_no_reader(hdrtrace, d):
    tree(d)
    os.mkfifo(os.path.join(d, "make.dep"))
    proc = start(hdrtrace, d, ["a.c", "b.c"])
    try:
        wait_for("wrote the whole temporary", lambda: temporary_done(d))
    except RuntimeError as err:
        proc.kill()
        proc.communicate()
        return [str(err)]
    wait_for("slept", lambda: state_of(proc.pid) == "S")
    proc.send_signal(signal.SIGINT)
    problems = []
    ended(proc, problems, -signal.SIGINT)
    return problems + leftovers(d, "make.rules", "zza.h", "a.c", "b.c", "make.dep")


def while_make_dep_pipe_reader_stops(hdrtrace, d):
    tree(d)
    # Enough sources that make.dep fills the pipe.
    names = ["source_%04d.c" % i for i in range(3000)]
    for name in names:
        open(os.path.join(d, name), "w").close()
    dep = os.path.join(d, "make.dep")
    os.mkfifo(dep)
    reader = os.open(dep, os.O_RDONLY | os.O_NONBLOCK)
    proc = start(hdrtrace, d, names)

    def pipe_full():
        held = struct.unpack("i", fcntl.ioctl(reader, termios.FIONREAD, b"\0\0\0\0"))[0]
        return held >= 4096 and state_of(proc.pid) == "S"
    try:
        wait_for("filled the pipe", pipe_full)
    except RuntimeError as err:
        proc.kill()
        proc.communicate()
        os.close(reader)
        return [str(err)]
    proc.send_signal(signal.SIGINT)
    problems = []
    ended(proc, problems, -signal.SIGINT)
    os.close(reader)
    return problems + leftovers(d, "make.rules", "zza.h", "a.c", "b.c", "make.dep", *names)


def main():
    hdrtrace = os.path.abspath(sys.argv[1])
    failed = 0
    scenarios = [while_reading_a_source_pipe, twice_while_a_source_pipe_stays_open,
                 while_waiting_for_a_source_writer,
                 while_make_dep_pipe_has_no_reader, while_make_dep_pipe_reader_stops]
    for scenario in scenarios:
        with tempfile.TemporaryDirectory(prefix="hdrtrace sigint-") as d:
            problems = scenario(hdrtrace, d)
        if problems:
            failed += 1
            print("FAIL %s: %s" % (scenario.__name__, "; ".join(problems)))
        else:
            print("ok   %s" % scenario.__name__)
    print("%d passed, %d failed" % (len(scenarios) - failed, failed))
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
