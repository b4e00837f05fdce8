"""Generated sources of millions of lines, written a block of lines at a
time: one format per block costs far less than one per line."""


def write_blocks(path, count, period, block):
    """Writes `count` lines to `path`; block(b) is the text of lines
    b * period to b * period + period - 1, and the last block is cut to the
    lines asked for."""
    full = count // period
    step = max(1, 65536 // period)
    with open(path, "w") as f:
        for start in range(0, full, step):
            f.write("".join(map(block, range(start, min(full, start + step)))))
        rest = count - full * period
        if rest:
            f.write("".join(block(full).splitlines(True)[:rest]))
