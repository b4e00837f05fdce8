"""SIGINT ends hdrtrace's loop after the file in progress: the sources are
a.c, a named pipe and b.c; the signal arrives while the pipe is being read.

usage: hdrtrace_sigint.py HDRTRACE"""
import errno
import os
import signal
import subprocess
import sys
import tempfile
import time


def main():
    hdrtrace = sys.argv[1]
    with tempfile.TemporaryDirectory(prefix="hdrtrace-sigint-") as d:
        open(os.path.join(d, "make.rules"), "w").close()
        with open(os.path.join(d, "a.c"), "w") as fh:
            fh.write('#include "zza.h"\n')
        open(os.path.join(d, "zza.h"), "w").close()
        with open(os.path.join(d, "b.c"), "w") as fh:
            fh.write('#include "zza.h"\n')
        fifo = os.path.join(d, "fifo")
        os.mkfifo(fifo)
        proc = subprocess.Popen([hdrtrace, "a.c", "fifo", "b.c"], cwd=d,
                                stdout=subprocess.PIPE, stderr=subprocess.PIPE)
        deadline = time.time() + 20
        fd = None
        while fd is None:
            try:
                fd = os.open(fifo, os.O_WRONLY | os.O_NONBLOCK)
            except OSError as err:
                if err.errno != errno.ENXIO or time.time() > deadline:
                    proc.kill()
                    print("hdrtrace never opened the pipe: %s" % err)
                    return 1
                time.sleep(0.01)
        proc.send_signal(signal.SIGINT)
        time.sleep(0.2)
        os.close(fd)
        out, err = proc.communicate(timeout=20)
        with open(os.path.join(d, "make.dep")) as fh:
            dep = fh.read()
    problems = []
    if proc.returncode != 0:
        problems.append("status %d" % proc.returncode)
    if out or err:
        problems.append("output %r %r" % (out, err))
    files = ("FILES = \\\n\t$(BLD_OBJ_DIR)/a$(BLD_OBJ) \\\n\t$(BLD_OBJ_DIR)/fifo \\\n"
             "\t$(BLD_OBJ_DIR)/b$(BLD_OBJ)\n")
    rules = ("\n$(BLD_OBJ_DIR)/a$(BLD_OBJ):  \\\n\tzza.h\n\n$(BLD_OBJ_DIR)/fifo: \n\n"
             "#\n#\tRead the Makefile rules\n#\ninclude $(BLD_TOP)/make.rules\n"
             "include $(BLD_TOP)/make.os\n")
    if files not in dep:
        problems.append("FILES wrong")
    if not dep.endswith(rules) or "/b$(BLD_OBJ):" in dep:
        problems.append("rules wrong")
    if problems:
        print("FAIL: %s\n%s" % ("; ".join(problems), dep))
        return 1
    print("1 passed, 0 failed")
    return 0


if __name__ == "__main__":
    sys.exit(main())
