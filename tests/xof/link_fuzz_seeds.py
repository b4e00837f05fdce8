"""Seeds of the generic linker fuzz target (tests/fuzz/fuzzrun.py): the link fixtures."""

import link_fixtures


OPTIONS = ["-malloc_limit_mb=256", "-max_len=65536"]


def seeds(tmp, args):
    return {name: fn() for name, fn in link_fixtures.FIXTURES.items()}
