"""The ELF linker stays linear (the shared growth helper, N against 4N): two
objects with N symbols and relocations in total, every function calling the
next one in the other object, linked into an executable."""
import os
import subprocess
import sys

import growth


def rows(driver):
    def made(n, tmp):
        subprocess.run([driver, "make", str(n), tmp], check=True)
        return [driver, "link", str(n), tmp]
    return [growth.Growth("ELF link: symbols and relocations", "symbols+relocs", 500000, made)]


if __name__ == "__main__":
    driver = os.path.join(growth.arguments().bin, "xof_elf_link_bench")
    sys.exit(growth.main(rows(driver)))
