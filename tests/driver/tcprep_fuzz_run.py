"""Runs the tcprep specs fuzz target for a while, seeded with specs texts.

usage: tcprep_fuzz_run.py FUZZER SECONDS"""
import os
import subprocess
import sys
import tempfile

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


def main():
    fuzzer, seconds = os.path.abspath(sys.argv[1]), sys.argv[2]
    with tempfile.TemporaryDirectory(prefix="tcprep-fuzz-") as tmp:
        seeds = os.path.join(tmp, "seeds")
        corpus = os.path.join(tmp, "corpus")
        temps = os.path.join(tmp, "temps")
        for d in (seeds, corpus, temps):
            os.mkdir(d)
        for name, text in SEEDS.items():
            with open(os.path.join(seeds, name), "w") as fh:
                fh.write(text)
        env = dict(os.environ, TMPDIR=temps)
        cmd = [fuzzer, "-max_total_time=" + seconds, "-timeout=20", "-rss_limit_mb=2048",
               "-max_len=65536", "-close_fd_mask=3", "-print_final_stats=1",
               "-artifact_prefix=" + os.getcwd() + "/", corpus, seeds]
        status = subprocess.call(cmd, env=env, cwd=tmp)
        left = os.listdir(temps)
        if status == 0 and left:
            print("temporary files left behind: %s" % left[:10])
            return 1
        return status


if __name__ == "__main__":
    sys.exit(main())
