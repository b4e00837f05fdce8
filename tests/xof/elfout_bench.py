"""Writing an ELF object stays linear in its symbols, relocations and
sections (the shared growth helper, N against 4N)."""
import os
import sys

import growth


def writer(driver):
    return lambda n, tmp: [driver, str(n), os.path.join(tmp, "out.o")]


if __name__ == "__main__":
    driver = os.path.join(growth.arguments().bin, "xof_elfout_bench")
    sys.exit(growth.main([growth.Growth("ELF output", "symbols", 100000, writer(driver))]))
