"""The probe program: a two-program pipeline through the support library."""
import os
import shutil

from kite2e import Case, run_table


def only_printf(tmp):
    os.symlink(shutil.which("printf"), os.path.join(tmp, "printf"))


run_table([
    Case("pipeline prints HELLO", ["{bin}/probe"], stdout="HELLO\n"),
    Case("second program missing from PATH", ["{bin}/probe"], env={"PATH": "{tmp}"},
         setup=only_printf,
         stderr="probe: installation problem, cannot exec `tr': No such file or directory\n"
                "probe: the pipeline failed\n",
         status=1),
    Case("arguments are refused", ["{bin}/probe", "x"], stderr="usage: probe\n", status=2),
])
