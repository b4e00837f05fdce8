"""The generic linker stays linear (the shared growth helper, N against 4N):
adding the symbols of an object of N globals, and scanning an archive of N
members where each pulled member references the next one's symbol."""
import os
import subprocess
import sys

import growth


def rows(driver):
    def step(make, run, name):
        def made(n, tmp):
            path = os.path.join(tmp, name)
            subprocess.run([driver, make, str(n), path], check=True)
            return [driver, run, str(n), path]
        return made
    return [
        growth.Growth("generic link: adding symbols", "symbols", 500000,
                      step("object", "add", "big.o")),
        growth.Growth("generic link: archive scan", "members", 5000,
                      step("archive", "scan", "lib.a")),
    ]


if __name__ == "__main__":
    driver = os.path.join(growth.arguments().bin, "xof_link_bench")
    sys.exit(growth.main(rows(driver)))
