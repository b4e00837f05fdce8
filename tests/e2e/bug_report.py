"""Every program that prints a bug-report address prints the one the build
was configured with (KIT_BUG_REPORT), or by default the README of the tree
it runs from, each in its own sentence; the address names that README's
section."""
import re

from kite2e import BUG_REPORTERS, Case, bug_report_address, bug_report_case, run_table

A = bug_report_address()
cases = [bug_report_case("%s %s" % (prog, opt), ["{bin}/" + prog, opt], A, line)
         for prog, opt, line in BUG_REPORTERS]
where = re.fullmatch(r"<file://(.*)#(.*)>", A)
if where:
    cases.append(Case("the address names a section of the build tree's README",
                      ["grep", "-i", "-x", "## " + where.group(2).replace("-", " "),
                       where.group(1)], stdout="## Reporting problems\n"))

run_table(cases)
