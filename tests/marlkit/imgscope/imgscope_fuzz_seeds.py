"""Seeds of the imgscope fuzz target (tests/fuzz/fuzzrun.py): the fixture
files, each written once per option byte (0-7: -D, -W and interpreted frames
on or off)."""

import imgscope_dwarf_e2e
import imgscope_fixtures


OPTIONS = ["-max_len=65536"]


def seeds(tmp, args):
    by_name = dict(imgscope_fixtures.all_fixtures())
    by_name.update(imgscope_dwarf_e2e.seed_files())
    return {"%s.%d" % (name, opt): bytes([opt]) + data
            for name, data in by_name.items() for opt in range(8)}
