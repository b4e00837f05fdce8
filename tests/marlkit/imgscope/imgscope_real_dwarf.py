"""imgscope on the DWARF that the project's compiler writes for its own sources.

usage: imgscope_real_dwarf.py IMGSCOPE V3_OBJECTS V2_OBJECTS PLAIN_OBJECTS
(each list colon-separated).  -wi must show every unit of the -gdwarf-3 and
-gdwarf-2 objects with its version, 8-byte pointers, a C++ language line and
no undecodable entry; --debug-dump must succeed on every object, the plain
-g ones (later DWARF versions) included, with nothing but version warnings
(and the .debug_loc display's one-list-per-unit error)."""
import re
import subprocess
import sys


def run(args):
    return subprocess.run(args, capture_output=True, text=True, errors="replace")


def main():
    imgscope, v3, v2, plain = sys.argv[1], *[a.split(":") for a in sys.argv[2:5]]
    problems = []
    for version, objects in (("3", v3), ("2", v2)):
        for obj in objects:
            p = run([imgscope, "-wi", obj])
            units = p.stdout.count("  Compilation Unit @ ")
            if p.returncode != 0 or p.stderr:
                problems.append("%s: -wi status %d, stderr %r" % (obj, p.returncode, p.stderr[:300]))
            if units == 0 or p.stdout.count("   Version:       %s\n" % version) != units:
                problems.append("%s: not every unit shows version %s" % (obj, version))
            if p.stdout.count("   Pointer Size:  8\n") != units:
                problems.append("%s: not every unit shows 8-byte pointers" % obj)
            if not re.search(r"DW_AT_language    : \d+\t\(C\+\+\)\n", p.stdout):
                problems.append("%s: no C++ language line" % obj)
            for bad in ("Unrecognized form", "Unable to locate entry"):
                if bad in p.stdout or bad in p.stderr:
                    problems.append("%s: %s" % (obj, bad))
    allowed = re.compile(r"imgscope: Warning: Only (version 2 and 3 DWARF debug information|DWARF version 2 and 3 "
                         r"line info|DWARF 2 and 3 (pubnames|aranges)) (is |are )?currently supported\.?\n"
                         # One location list per unit is all the display knows of .debug_loc.
                         r"|imgscope: Error: Not enough comp units for \.debug_loc section\n")
    for obj in v3 + v2 + plain:
        p = run([imgscope, "--debug-dump", obj])
        rest = allowed.sub("", p.stderr)
        if p.returncode != 0 or rest:
            problems.append("%s: --debug-dump status %d, stderr %r" % (obj, p.returncode, rest[:300]))
    for line in problems:
        print(line)
    print("%d problems" % len(problems))
    return 1 if problems else 0


if __name__ == "__main__":
    sys.exit(main())
