"""The growth helper can fail: work that grows with the square of its input
fails the check and linear work passes, both measured through the helper."""
import os
import sys

import growth

WORK = os.path.join(os.path.dirname(os.path.abspath(__file__)), "growth_work.py")


def work(kind):
    return lambda n, tmp: [sys.executable, WORK, kind, str(n)]


def main():
    args = growth.arguments()
    problems = []
    quadratic = growth.check(growth.Growth("quadratic", "steps", 300, work("quadratic")), args.bin)
    if not any("CPU time grows" in f for f in quadratic):
        problems.append("quadratic work passed the check")
    linear = growth.check(growth.Growth("linear", "steps", 100000, work("linear")), args.bin)
    if linear:
        problems.append("linear work failed the check: " + "; ".join(linear))
    for p in problems:
        print("FAIL " + p)
    return 1 if problems else 0


if __name__ == "__main__":
    sys.exit(main())
