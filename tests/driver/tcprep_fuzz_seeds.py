"""Seeds of the tcprep specs fuzz target (tests/fuzz/fuzzrun.py): specs texts.
The target's temporary files go to a folder of their own, which must be
empty after a run."""
import os

SEEDS = {
    "define": "*cpp:\n-DFOO %{O*} %{!E:%eno}\n\n*x:\n%(cpp) + more\n",
    "append": "*cpp:\n-DA\n\n*cpp:\n+ -DB %{std*&ansi&trigraphs}\n",
    "rename": "*cpp:\n-DA\n\n%rename cpp old\n\n*cpp:\n%(old) %[old]\n",
    "language": ".q:\n@c\n\n@q:\n%{.c:yes;.q:no;:other} %{o*:%.d%*}\n",
    "temps": "*cpp:\n-include %g.h %u.s %U.s %j %m.s %|.s %g%O %d%w%b.i\n",
    "groups": "*cpp:\n%{E|M|MM:%W{o*}} %{fno-common|fcommon:%{f*}} %<v %x{-lm} %X%Y%Z\n",
    "functions": "*cpp:\n%:if-exists(/dev/null) %:if-exists-else(/nonexistent x)\n",
    "multilib": "*multilib:\n. !msoft-float;\nsoft:../soft msoft-float;\n\n"
                "*multilib_matches:\nmsoft-float msoft-float;\n\n"
                "*multilib_exclusions:\nmsoft-float !O2;\n",
    "crlf": "# comment\r\n*cpp:\r\n-DX \\\r\n-DY\r\n\r\n",
    "include": "%include_noerr <nosuch.specs>\n*cpp:\n%D %M %I %S %E\n",
}


OPTIONS = ["-max_len=65536", "-close_fd_mask=3"]
RUN_IN_TMP = True


def seeds(tmp, args):
    return {name: text.encode() for name, text in SEEDS.items()}


def environ(tmp, args):
    temps = os.path.join(tmp, "temps")
    os.mkdir(temps)
    return {"TMPDIR": temps}


def after(tmp):
    left = os.listdir(os.path.join(tmp, "temps"))
    return "temporary files left behind: %s" % left[:10] if left else None
