"""Every program that prints a bug-report address prints the one the build
was configured with (KIT_BUG_REPORT), or by default the README of the tree
it runs from, each in its own sentence; the address names that README's
section."""
import os
import re
import urllib.parse
import shutil

from kite2e import (BUG_REPORTERS, Case, bug_report_address, bug_report_case, run_table,
                    table_places)

BIN = table_places().bin

A = bug_report_address()
cases = [bug_report_case("%s %s" % (prog, opt), ["{bin}/" + prog, opt], A, line)
         for prog, opt, line in BUG_REPORTERS]
where = re.fullmatch(r"<file://(.*)#(.*)>", A)
if where:
    cases.append(Case("the address names a section of the build tree's README",
                      ["grep", "-i", "-x", "## " + where.group(2).replace("-", " "),
                       urllib.parse.unquote(where.group(1))], stdout="## Reporting problems\n"))

    # A tree whose path needs quoting in a URL: its README's address is percent-encoded.
    ODD = "sp ace#%"

    def odd_tree(tmp):
        os.makedirs(os.path.join(tmp, ODD, "bin"))
        os.makedirs(os.path.join(tmp, ODD, "share/doc/nios2kit"))
        shutil.copy(os.path.join(BIN, "kymat"), os.path.join(tmp, ODD, "bin"))
        shutil.copy(urllib.parse.unquote(where.group(1)), os.path.join(tmp, ODD, "share/doc/nios2kit"))

    cases.append(Case("a tree under a path of blanks, '#' and '%' has its address encoded",
                      ["sh", "-c", '"$1" --help | grep "^Report"', "sh", "{tmp}/%s/bin/kymat" % ODD],
                      setup=odd_tree,
                      stdout="Report bugs to <file://{tmp}/sp%20ace%23%25/share/doc/nios2kit/"
                             "README.md#reporting-problems>\n"))

run_table(cases)
