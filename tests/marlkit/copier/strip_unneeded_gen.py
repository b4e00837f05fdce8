"""--strip-unneeded over the objects of random programs: each program is a
few units of leaf functions (no relocations), data words (some pointing at
other data), commons (defined where nothing may use them), and callers that add up what they call and load; _start writes
the total and exits with its low byte.  Every object stripped by strip and
by transel keeps its external symbols (symdex -g as before), and the
program linked from the stripped objects (examples/qemu-nios2.ld) prints and
exits as the original does under qemu-nios2.  Seeds are fixed: --count
programs from --first."""
import os
import random
import subprocess

from seeded_checks import SCALE, in_tmp, main


def program(seed):
    """The sources of one program, unit 0 holding _start."""
    rng = random.Random(seed)
    units = rng.randint(2, 4)
    kinds = ["start"] + [rng.choice(["leaf", "data", "leaf+data", "mixed"])
                         for _ in range(units - 1)]
    leaves, data, callers = [], [], []
    for u, kind in enumerate(kinds):
        if "leaf" in kind or kind == "mixed":
            leaves += [(u, "f%d_%d" % (u, j)) for j in range(rng.randint(1, 3))]
        if "data" in kind or kind == "mixed":
            data += [(u, "d%d_%d" % (u, j)) for j in range(rng.randint(1, 3))]
    # A caller calls leaves and callers of later units only: no recursion.
    for u in range(units - 1, -1, -1):
        if kinds[u] in ("mixed", "start"):
            callers.append((u, "start" if u == 0 else "c%d" % u))
    sources = {u: [".text"] for u in range(units)}
    data_words = {u: [] for u in range(units)}
    for u, name in leaves:
        sources[u] += [".global %s" % name, "%s:" % name,
                       "movi r2, %d" % rng.randint(-500, 500), "ret"]
    for u, name in data:
        if rng.random() < 0.25:
            data_words[u] += [".comm %s, 4, 4" % name]
            continue
        if data and rng.random() < 0.3:
            word = ".long %s" % rng.choice(data)[1]  # a relocation
        else:
            word = ".long %d" % rng.randint(0, 1 << 20)
        data_words[u] += [".global %s" % name, "%s:" % name, word]
    done = []
    for u, name in callers:
        body = []
        for _ in range(rng.randint(1, 5)):
            pick = rng.random()
            later = [c for cu, c in done if cu > u]
            if pick < 0.4 and leaves:
                body += ["call %s" % rng.choice(leaves)[1], "add r16, r16, r2"]
            elif pick < 0.7 and data:
                body += ["movia r8, %s" % rng.choice(data)[1], "ldw r8, 0(r8)",
                         "add r16, r16, r8"]
            elif later:
                body += ["call %s" % rng.choice(later), "add r16, r16, r2"]
            else:
                body += ["addi r16, r16, %d" % rng.randint(1, 99)]
        if name == "start":
            sources[u] += [".global _start", "_start:", "movi r16, 0"] + body + [
                "movia r5, total", "stw r16, 0(r5)", "movi r6, 4", "movi r4, 1", "movi r2, 64",
                "trap", "andi r4, r16, 255", "movi r2, 93", "trap"]
            data_words[u] += ["total:", ".long 0"]
        else:
            sources[u] += [".global %s" % name, "%s:" % name, "addi sp, sp, -8",
                           "stw ra, 0(sp)", "stw r16, 4(sp)", "movi r16, 0"] + body + [
                "mov r2, r16", "ldw ra, 0(sp)", "ldw r16, 4(sp)", "addi sp, sp, 8", "ret"]
        done.append((u, name))
    return ["\n".join(sources[u] + [".data"] + data_words[u]) + "\n" for u in range(units)]


def run(bin_dir, argv, cwd, status=0):
    exe = argv[0] if argv[0] == "qemu-nios2" else os.path.join(bin_dir, argv[0])
    p = subprocess.run([exe] + argv[1:], cwd=cwd, capture_output=True, timeout=30 * SCALE)
    if status is not None and (p.returncode != status or p.stderr):
        raise RuntimeError("%s: status %d: %s" % (" ".join(argv), p.returncode,
                                                  p.stderr.decode(errors="replace")))
    return p


def check(args, seed):
    return in_tmp("unneeded", seed, args.keep,
                  lambda tmp: check_in(args.bin, args.src, seed, tmp))


def check_in(bin_dir, src_dir, seed, tmp):
    """None when the stripped objects behave as the originals; raises what differs."""
    script = os.path.join(src_dir, "examples", "qemu-nios2.ld")
    objects = []
    for i, text in enumerate(program(seed)):
        with open(os.path.join(tmp, "u%d.s" % i), "w") as f:
            f.write(text)
        run(bin_dir, ["kymat", "-o", "u%d.o" % i, "u%d.s" % i], tmp)
        objects.append("u%d.o" % i)
    run(bin_dir, ["vork", "-T", script, "-o", "p"] + objects, tmp)
    want = run(bin_dir, ["qemu-nios2", "./p"], tmp, status=None)
    for tool in ("strip", "transel"):
        stripped = []
        for o in objects:
            s = tool[0] + o
            run(bin_dir, ["strip", "--strip-unneeded", "-o", s, o] if tool == "strip"
                else ["transel", "--strip-unneeded", o, s], tmp)
            before = run(bin_dir, ["symdex", "-g", o], tmp, status=None).stdout
            after = run(bin_dir, ["symdex", "-g", s], tmp, status=None).stdout
            if before != after:
                raise RuntimeError("%s --strip-unneeded %s: symdex -g gives\n%s\nnot\n%s" % (
                    tool, o, after.decode(), before.decode()))
            stripped.append(s)
        run(bin_dir, ["vork", "-T", script, "-o", tool[0] + "p"] + stripped, tmp)
        got = run(bin_dir, ["qemu-nios2", "./" + tool[0] + "p"], tmp, status=None)
        if (got.returncode, got.stdout, got.stderr) != (want.returncode, want.stdout,
                                                        want.stderr):
            raise RuntimeError("the program of %s objects gives %r, the original %r" % (
                tool, (got.returncode, got.stdout, got.stderr),
                (want.returncode, want.stdout, want.stderr)))
    return None


if __name__ == "__main__":
    main(check, 24, 8)
