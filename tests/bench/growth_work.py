"""Work of a known growth for the helper's self-test:
  growth_work.py linear N     about N steps
  growth_work.py quadratic N  about N*N steps"""
import sys


def main():
    kind, n = sys.argv[1], int(sys.argv[2])
    total = 0
    if kind == "linear":
        for i in range(n):
            total += i & 7
    elif kind == "quadratic":
        for i in range(n):
            for j in range(n):
                total += j & 7
    else:
        sys.exit("unknown kind " + kind)
    print(total)


main()
