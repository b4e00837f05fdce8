"""Runs the simple-format and core reader fuzz target for a while, seeded with
text files of each format and the core fixtures.

usage: simple_fuzz_run.py FUZZER SECONDS"""
import os
import subprocess
import sys
import tempfile

import core_fixtures

SEEDS = {
    "srec": b"S00600004844521B\r\nS1130100000102030405060708090A0B0C0D0E0F73\r\n"
            b"S5030001FB\r\nS21400FFF1000102030405060708090A0B0C0D0E0F83\r\nS9031234B6\r\n",
    "srec_s3": b"S3060000010001F7\r\nS3060100000002F6\r\nS70500000000FA\r\n",
    "symbolsrec": b"$$ t.srec\r\n  foo $100\r\n  zero $0\tb 1f\r\n$$ \r\n"
                  b"S0090000742E73726563A7\r\nS107010001020304ED\r\n$c\r\nS9030000FC\r\n",
    "ihex": b":020000021000EC\r\n:01234500AAED\r\n:020000020000FC\r\n:0200000480007A\r\n"
            b":020000000102FB\r\n:0400000300000100F8\r\n:0400000512345678E3\r\n:00000001FF\r\n",
    "tekhex": b"%4A62341000" + b"0" * 62 + b"55\n%163235.text14100041020\n"
              b"%143E25.text34main240\n%123005*ABS*23abs17\n%0781010\n",
}


def main():
    fuzzer, seconds = sys.argv[1], sys.argv[2]
    with tempfile.TemporaryDirectory(prefix="simple-fuzz-") as tmp:
        seeds = os.path.join(tmp, "seeds")
        corpus = os.path.join(tmp, "corpus")
        os.mkdir(seeds)
        os.mkdir(corpus)
        for name, data in SEEDS.items():
            with open(os.path.join(seeds, name), "wb") as fh:
                fh.write(data)
        for name, fn in core_fixtures.FIXTURES.items():
            with open(os.path.join(seeds, "core_" + name), "wb") as fh:
                fh.write(fn())
        cmd = [fuzzer, "-max_total_time=" + seconds, "-timeout=20", "-rss_limit_mb=2048",
               "-malloc_limit_mb=256", "-max_len=16384", "-print_final_stats=1",
               "-artifact_prefix=" + os.getcwd() + "/", corpus, seeds]
        return subprocess.call(cmd)


if __name__ == "__main__":
    sys.exit(main())
