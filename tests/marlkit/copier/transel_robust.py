"""transel and strip on malformed input: the crafted objects of the peekel
tests and the archives of the archive tests.  Every run ends with status 0
or 1 (never a crash); a failed run says why, leaves its input as it was and
leaves no other file behind, and no run needs more than 256 MiB of memory for
these small files."""
import os
import sys

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "xof"))
import archive_fixtures  # noqa: E402
import peekel_fixtures  # noqa: E402
from kite2e import Case, run_table  # noqa: E402
from transel_util import ENV, read, write  # noqa: E402


def judged(name, data, program):
    def setup(d):
        write(d, name, data)

    def check(d):
        status = int(read(d, "rc", "r"))
        if status not in (0, 1):
            return "status %d" % status
        left = sorted(os.listdir(d))
        if left != sorted([name, "rc", "err"]):
            return "files left: %r" % left
        if status == 1:
            if read(d, name) != data:
                return "the input was changed by a failed run"
            if not read(d, "err"):
                return "status 1 without a message"
        return None
    return Case("%s %s" % (program, name), ["sh", "-c", "%s %s 2> err; echo $? > rc" %
                                            (program, name)],
                env=ENV, setup=setup, check=check, max_rss_mib=256)


cases = []
for i, (title, data) in enumerate(peekel_fixtures.crafted()):
    label = "crafted%02d_%s.o" % (i, title.replace(" ", "_"))
    cases.append(judged(label, data, "transel"))
    cases.append(judged(label, data, "strip"))
for title, make in archive_fixtures.ARCHIVES.items():
    if title == "many":
        continue  # 10,000 members: slow, and nothing malformed in it
    cases.append(judged(title + ".a", make().build(), "transel"))

run_table(cases)
