"""Reading an ELF object stays linear in its symbols and relocations (the
shared growth helper, N against 4N): xof_elf_bench writes the object, then
recognises and reads it back."""
import os
import subprocess
import sys

import growth


def reader(driver):
    def make(n, tmp):
        path = os.path.join(tmp, "big.o")
        subprocess.run([driver, "make", str(n), path], check=True)
        return [driver, "read", str(n), path]
    return make


if __name__ == "__main__":
    driver = os.path.join(growth.arguments().bin, "xof_elf_bench")
    sys.exit(growth.main([growth.Growth("ELF reading", "symbols", 100000, reader(driver))]))
