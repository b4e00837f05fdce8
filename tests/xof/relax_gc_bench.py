"""Relaxation and the removal of unreferenced sections stay linear (the
shared growth helper, N against 4N): one object of N CJMP sequences over
code sections, linked once with a relaxation round and once removing the
half of the sections nothing kept reaches."""
import os
import subprocess
import sys

import growth


def rows(driver):
    def row(mode):
        def made(n, tmp):
            subprocess.run([driver, "make", str(n), tmp], check=True)
            return [driver, mode, str(n), tmp]
        return made
    return [growth.Growth("Nios II relaxation", "sequences", 50000, row("relax")),
            growth.Growth("ELF removal of unreferenced sections", "sequences", 50000,
                          row("gc"))]


if __name__ == "__main__":
    driver = os.path.join(growth.arguments().bin, "xof_relax_gc_bench")
    sys.exit(growth.main(rows(driver)))
