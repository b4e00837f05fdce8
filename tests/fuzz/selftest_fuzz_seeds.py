"""Seeds of the runner's own fuzz target: a harmless input, and with the
argument "fault" the one that fails."""


def seeds(tmp, args):
    out = {"harmless": b"FAULS"}
    if args and args[0] == "fault":
        out["fault"] = b"FAULT"
    return out
