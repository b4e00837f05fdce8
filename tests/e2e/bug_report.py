"""Every program that prints a bug-report address prints the one the build
was configured with (KIT_BUG_REPORT), each in its own sentence."""

from kite2e import Case, bug_report_address, run_table

A = bug_report_address()


def bug_lines(argv, expected):
    """The lines of the program's help that speak of bugs, and the address line."""
    return Case(" ".join(argv), ["sh", "-c", '"$@" | grep -i -E "\\<bugs?\\>|^<"', "sh"] + argv,
                stdout=expected)


cases = [
    bug_lines(["{bin}/kymat", "--help"], "Report bugs to %s\n" % A),
    bug_lines(["{bin}/vork", "--help"], "Report bugs to %s\n" % A),
    bug_lines(["{bin}/peekel", "-H"], "Report bugs to %s.\n" % A),
    bug_lines(["{bin}/imgscope", "-H"], "Report bugs to %s\n" % A),
    bug_lines(["{bin}/tallyx", "--help"], "Report bugs to %s\n" % A),
    bug_lines(["{bin}/tcprep", "--help"],
              "For bug reporting instructions, please see:\n%s.\n" % A),
]

run_table(cases)
