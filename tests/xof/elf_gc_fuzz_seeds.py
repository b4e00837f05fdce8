"""Seeds of the section-removal and relaxation fuzz target
(tests/fuzz/fuzzrun.py): the relaxation fixtures, the ELF link fixtures and
objects that kymat, the argument, assembles."""
import os
import subprocess

import elf_link_fixtures
import elf_link_fuzz_seeds
import relax_gc_fixtures

SOURCES = {
    "kept": '.section .text.keep,"ax"\n.global keep\nkeep: call used\n br far\n'
            ' beq r2, r3, keep\n blt r2, r3, far\n'
            '.section .text.used,"ax"\nused: ret\nfar: nop\n'
            '.section .text.dead,"ax"\ndead: call used\n',
    "groups": '.global keep\n.section gtext,"axG",@progbits,grp,comdat\nkeep: ret\n'
              '.section gdata,"awG",@progbits,grp,comdat\n .word keep\n',
    "vtable": '.section .text.keep,"ax"\n.global keep\nkeep: movhi r3, %hiadj(vt)\n'
              ' .vtable_entry vt, 4\n.data\n.global vt\n.type vt, @object\n.size vt, 8\n'
              'vt: .vtable_inherit vt, 0\n .word f0, f1\n'
              '.section .text.f0,"ax"\nf0: ret\n.section .text.f1,"ax"\nf1: ret\n',
}


OPTIONS = ["-malloc_limit_mb=256", "-max_len=65536"]


def seeds(tmp, args):
    kymat = args[0]
    out = {}
    for module in (elf_link_fixtures, relax_gc_fixtures):
        out.update({name: fn() for name, fn in module.FIXTURES.items()})
    for name, text in SOURCES.items():
        src = os.path.join(tmp, name + ".s")
        obj = os.path.join(tmp, name + ".o")
        with open(src, "w") as fh:
            fh.write(text)
        # Names relative to the folder: its own name changes from run to run.
        subprocess.check_call([kymat, "--relax-all", "-o", name + ".o", name + ".s"], cwd=tmp)
        with open(obj, "rb") as fh:
            out[name] = fh.read()
    return out


environ = elf_link_fuzz_seeds.environ
