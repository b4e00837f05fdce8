"""Seeds of the simple-format and core reader fuzz target
(tests/fuzz/fuzzrun.py): text files of each format and the core fixtures."""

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


OPTIONS = ["-malloc_limit_mb=256", "-max_len=16384"]


def seeds(tmp, args):
    out = dict(SEEDS)
    out.update({"core_" + name: fn() for name, fn in core_fixtures.FIXTURES.items()})
    return out
