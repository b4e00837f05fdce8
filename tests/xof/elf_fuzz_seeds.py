"""Seeds of the ELF reader fuzz target (tests/fuzz/fuzzrun.py): the ELF fixtures."""

import elf_fixtures


OPTIONS = ["-malloc_limit_mb=256", "-max_len=65536"]


def seeds(tmp, args):
    return {name: fn() for name, fn in elf_fixtures.FIXTURES.items()}
