"""Seeds of the demanglers' fuzz target (tests/fuzz/fuzzrun.py): names of
every scheme, each with two option bytes."""

SEEDS = [
    "_Z1fv", "_ZNK3foo3barEv", "_ZN1a1b1cES0_", "_Z1f3fooS_", "_ZN12_GLOBAL__N_11fEv",
    "_ZZ1fvE1x", "_ZZ1fvEs", "_ZSt4cout", "_Z1fSaIcE", "_Z1fSs", "_Z1fz", "_Z1fjmyt",
    "_Z1fPKc", "_Z1fPFvicE", "_Z1fPA3_i", "_Z1fA2_A3_i", "_Z1fM3fooFivE", "_ZplRK3fooS1_",
    "_ZN3foocviEv", "_ZN3fooC1Ev", "_ZN3fooD0Ev", "_Z1f3fooI3barIiEE", "_Z1fIiEvT_",
    "_Z1fILin5EEvv", "_Z1fILb1EEvv", "_Z1fIXgtLi1ELi2EEEvv", "_Z1fIXquLb1ELi1ELi2EEEvv",
    "_ZTC3foo0_3bar", "_ZTv0_n12_N3foo3barEv", "_ZGV1x", "_GLOBAL__I_main", "PKc",
    "_ZN3Foo3barEP6JArrayIiE", "_ZN9Foo__U41_3barEv", "foo__3Bar", "_$_3Bar", "_vt$3Bar",
    "__thunk_8_foo__3Bar", "__pl__3BarRC3Bar", "_GLOBAL_$I$foo", "foo__3BariT1",
    "foo__3BariN21", "foo__Q23Baz3Bar", "foo__t3Bar1Zi", "foo__FPM3BarFi_v", "foo__3Barie",
    "get__H1Zi_X01_v", "__vtbl__1A__1B", "__ct__3BarFi", "foo__12Bar__pt__1_iFv",
    "foo__3BarXTi_Fv", "t3Foo1im5", "t3Foo1c65", "Q23FooK0", "op$assign_plus", "type$Pc",
    "_ada_pkg__proc", "pkg__proc__2", "_3Bar$count", "__tf3Bar",
]


OPTIONS = ["-malloc_limit_mb=256", "-max_len=4096"]


def seeds(tmp, args):
    return {"%d-%d" % (i, options): bytes([options]) + name.encode()
            for i, name in enumerate(SEEDS) for options in (0x01, 0x13)}
