"""Writing and reading back a section stays linear in its size in each simple
format (the shared growth helper, N against 4N)."""
import os
import sys

import growth


def round_trip(driver, target):
    return lambda n, tmp: [driver, target, str(n), os.path.join(tmp, "out." + target)]


if __name__ == "__main__":
    driver = os.path.join(growth.arguments().bin, "xof_simple_bench")
    rows = [growth.Growth(target, "bytes", 1 << 20, round_trip(driver, target))
            for target in ("srec", "symbolsrec", "ihex", "tekhex", "binary")]
    sys.exit(growth.main(rows))
