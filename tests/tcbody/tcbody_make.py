"""A make project in a folder whose path holds a blank, '#' and '$': tcprep
writes the dependency file beside each output, make reads it back, and a
changed header rebuilds the program, which then runs under qemu-nios2."""
from kite2e import Case, run_table, write_files

DIR = "p q#r$s"

MAKEFILE = """start: start.o
\t@echo link
\t@"$(BIN)/vork" -T "$(LD)" -o $@ start.o
start.o: start.s
\t@echo assemble
\t@"$(BIN)/kymat" -o $@ start.s
start.s: start.S
\t@echo preprocess
\t@"$(BIN)/tcprep" -B "$(TCB)/" -MD -MF start.d -MQ $@ start.S -o $@
-include start.d
"""

FILES = {
    DIR + "/Makefile": MAKEFILE,
    DIR + "/start.S": '#include "inc/code.h"\n\t.global _start\n_start:\tmovi r4, CODE\n'
                      "\tmovi r2, 93\n\ttrap\n",
    DIR + "/inc/code.h": "#define CODE 3\n",
}

MAKE = ('make -s BIN="{bin}" TCB="{build}/tcbody" LD="{src}/examples/qemu-nios2.ld"')
RUN = '{ qemu-nios2 ./start; echo "exit $?"; }'

cases = [
    Case("built, rebuilt after its header changes, then up to date",
         ["sh", "-c", "cd '%s' && %s && %s && %s && echo '#define CODE 5' > inc/code.h && %s && %s"
          " && %s && echo done" % (DIR, MAKE, RUN, MAKE, MAKE, RUN, MAKE)],
         setup=write_files(FILES),
         stdout="preprocess\nassemble\nlink\nexit 3\npreprocess\nassemble\nlink\nexit 5\ndone\n"),
]

run_table(cases)
