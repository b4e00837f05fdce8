"""Configures and builds the Windows project of usbbench (usbtest/win32)
under the build tree.

usage: win32_build.py CMAKE SOURCE_DIR BUILD_DIR"""
import os
import subprocess
import sys


def main():
    cmake, src, build = sys.argv[1:4]
    project = os.path.join(src, "usbtest", "win32")
    steps = [[cmake, "-S", project, "-B", build, "-G", "Ninja",
              "-DCMAKE_TOOLCHAIN_FILE=" + os.path.join(project, "toolchain.cmake")],
             [cmake, "--build", build]]
    for step in steps:
        if subprocess.call(step) != 0:
            print("FAIL: %s" % " ".join(step))
            return 1
    for name in ("usbbench.exe", "cvirte.dll", "CH375DLL.dll"):
        if not os.path.isfile(os.path.join(build, name)):
            print("FAIL: %s was not built" % name)
            return 1
    print("1 passed, 0 failed")
    return 0


if __name__ == "__main__":
    sys.exit(main())
