"""Seeds of the .dynamic reader and shared-object fuzz targets
(tests/fuzz/fuzzrun.py): the shared objects of the dynamic-section and link
fixtures."""

import elf_dynamic_fixtures
import elf_link_fixtures


OPTIONS = ["-malloc_limit_mb=256", "-max_len=16384"]


def seeds(tmp, args):
    fixtures = dict(elf_dynamic_fixtures.FIXTURES)
    fixtures["shared"] = elf_link_fixtures.FIXTURES["shared"]
    return {name: fn() for name, fn in fixtures.items()}
