"""The section editors stay linear (the shared growth helper, N against 4N):
two objects with N mergeable strings in all, and two with N stab entries in
header blocks that the second repeats, linked into an executable."""
import os
import subprocess
import sys

import growth


def rows(driver):
    def maker(kind):
        def made(n, tmp):
            subprocess.run([driver, "make", kind, str(n), tmp], check=True)
            return [driver, "link", kind, str(n), tmp]
        return made
    return [growth.Growth("ELF link: merged strings", "strings", 100000, maker("strings")),
            growth.Growth("ELF link: stabs header blocks", "stabs", 100000, maker("stabs"))]


if __name__ == "__main__":
    driver = os.path.join(growth.arguments().bin, "xof_elf_edit_bench")
    sys.exit(growth.main(rows(driver)))
