"""usbbench on the stand-ins: each row feeds a script to the headless panel
and compares the whole log of calls."""
import os

from kite2e import Case, run_table

UB = "{bin}/usbbench"
START = ["InitCVIRTE(0, argv, 0) = 1", 'LoadPanel(0, "usbbench.uir", 1) = 1', "DisplayPanel(1) = 0",
         "RunUserInterface()"]
QUIT = ["callback quit(1, 9, 1, 0, 0, 0)", "CH375CloseDevice(0)", "QuitUserInterface(0) = 0",
        "callback quit = 0"]
END = ["RunUserInterface() = 0", "DiscardPanel(1) = 0"]
# "错误！" and "设备没连接！" in GBK.
TITLE = b"\xb4\xed\xce\xf3\xa3\xa1"
NOT_CONNECTED = b"\xc9\xe8\xb1\xb8\xc3\xbb\xc1\xac\xbd\xd3\xa3\xa1"


def text(data):
    if isinstance(data, str):
        data = data.encode()
    return '"' + "".join(chr(b) if 0x20 <= b <= 0x7e and b not in b'"\\' else "\\x%02x" % b
                         for b in data) + '"'


def hexes(data):
    return "[" + " ".join("%02x" % b for b in data) + "]"


def commit(name, *body, control=None):
    where = {"send": 7, "open": 8, "quit": 9, "receive": 10, "clear": 11}[name]
    return ["callback %s(1, %d, 1, 0, 0, 0)" % (name, where)] + list(body) + \
           ["callback %s = 0" % name]


def open_log(on=1, present=True):
    body = ["GetCtrlValueN(1, 8, 4) = 0 %d" % on]
    if on and present:
        body += ["CH375OpenDevice(0) = 1", "SetCtrlAttribute(1, 10, 500, 0) = 0",
                 "SetCtrlAttribute(1, 7, 500, 0) = 0"]
    elif on:
        body += ["CH375OpenDevice(0) = 0",
                 "MessagePopup(%s, %s) = 0" % (text(TITLE), text(NOT_CONNECTED))]
    else:
        body += ["SetCtrlAttribute(1, 10, 500, 1) = 0", "SetCtrlAttribute(1, 7, 500, 1) = 0"]
    return commit("open", *(body + ["SetCtrlValueN(1, 5, 0) = 0", "SetCtrlValueN(1, 6, 0) = 0"]))


def send_log(control2, cr, lf, reported=None):
    data = control2[:62].encode()
    sent = data + (b"\r" if cr else b"") + (b"\n" if lf else b"")
    reported = len(sent) if reported is None else reported
    return commit("send", "GetCtrlValueN(1, 2, 63) = 0 %s" % text(data),
                  "GetCtrlValueN(1, 13, 4) = 0 %d" % cr, "GetCtrlValueN(1, 12, 4) = 0 %d" % lf,
                  "CH375WriteData(0, %s, len %d) = 1 len %d" % (hexes(sent), len(sent), reported),
                  "SetCtrlValueN(1, 6, %d) = 0" % reported)


def receive_log(delivered, line, reported=None):
    reported = len(delivered) if reported is None else reported
    return commit("receive", "CH375ReadData(0, len 64) = 1 len %d %s" % (reported, hexes(delivered)),
                  "InsertTextBoxLine(1, 4, 0, %s) = 0" % text(line),
                  "SetCtrlValueN(1, 5, %d) = 0" % reported)


def dump(c2=b"", box=(), c5=0, c6=0, dimmed=True, c8=0, c12=0, c13=0):
    dim = " dimmed" if dimmed else ""
    out = ["dump", "  control 2 string %s" % text(c2), "  control 4 textbox %d lines" % len(box)]
    out += ["    line %d %s" % (k, text(l)) for k, l in enumerate(box)]
    return out + ["  control 5 numeric %d" % c5, "  control 6 numeric %d" % c6,
                  "  control 7 button callback send" + dim,
                  "  control 8 switch %d callback open" % c8, "  control 9 button callback quit",
                  "  control 10 button callback receive" + dim,
                  "  control 11 button callback clear", "  control 12 switch %d" % c12,
                  "  control 13 switch %d" % c13]


def uir(d):
    open(os.path.join(d, "usbbench.uir"), "w").close()


def run(name, script, log, status=0, stderr="", setup=uir, full=True):
    """A row: script lines on standard input, the whole log expected."""
    lines = (START + log + END) if full else log
    return Case(name, [UB], stdin="".join(l + "\n" for l in script),
                stdout="".join(l + "\n" for l in lines), status=status, stderr=stderr,
                setup=setup)


OPEN = ["set 8 on", "commit open"]
ONOFF = {True: "on", False: "off"}


def send_row(name, control2, cr, lf):
    script = OPEN + ["set 2 " + control2, "set 13 " + ONOFF[cr], "set 12 " + ONOFF[lf],
                     "commit send", "commit quit"]
    return run(name, script, open_log() + send_log(control2, cr, lf) + QUIT)


def echo_row(name, sent, cr, lf, line):
    script = ["set 2 " + sent, "set 13 " + ONOFF[cr], "set 12 " + ONOFF[lf], "commit send",
              "commit receive", "commit quit"]
    echoed = sent.encode() + (b"\r" if cr else b"") + (b"\n" if lf else b"")
    return run(name, script, send_log(sent, cr, lf) + receive_log(echoed, line) + QUIT)


HELLO_WORLD = bytes.fromhex("68656c6c6f00776f726c64")
X64 = b"x" * 62 + b"\r\n"

CASES = [
    # Start-up and quit.
    run("start and quit", ["commit quit"], QUIT),
    run("no panel file", ["commit quit"], START[:1] + ['LoadPanel(0, "usbbench.uir", 1) = -1'],
        status=255, setup=None, full=False),
    run("engine does not start", ["init-fails", "commit quit"], ["InitCVIRTE(0, argv, 0) = 0"],
        status=255, full=False),

    # send: CR before LF, 62 characters at most, the count the library left.
    send_row("send AB with CR and LF", "AB", True, True),
    send_row("send AB with CR", "AB", True, False),
    send_row("send AB with LF", "AB", False, True),
    send_row("send AB alone", "AB", False, False),
    send_row("send 70 characters with CR and LF", "x" * 70, True, True),
    send_row("send 63 characters", "x" * 63, False, False),
    send_row("send 1000 characters", "x" * 1000, False, False),
    send_row("send nothing", "", False, False),
    run("the buffer is cleared between sends",
        OPEN + ["set 2 " + "x" * 70, "set 13 on", "set 12 on", "commit send", "set 2 AB",
                "set 13 off", "set 12 off", "commit send", "commit quit"],
        open_log() + send_log("x" * 70, True, True) + send_log("AB", False, False) + QUIT),
    run("control 6 shows the count the library reports",
        OPEN + ["set 2 AB", "set 13 on", "set 12 on", "write-count 2", "commit send",
                "commit quit"],
        open_log() + send_log("AB", True, True, reported=2) + QUIT),

    # receive: newest line on top, the text bounded by the buffer.
    echo_row("loopback hello", "hello", False, False, b"hello"),
    echo_row("64 bytes without a zero", "x" * 62, True, True, X64),
    run("text ends at the first zero", ["reply " + HELLO_WORLD.hex(" "), "commit receive",
                                         "commit quit"],
        receive_log(HELLO_WORLD, b"hello") + QUIT),
    run("empty reply", ["reply", "commit receive", "commit quit"], receive_log(b"", b"") + QUIT),
    run("each read starts from a cleared buffer",
        ["reply " + ("41 " * 10).strip(), "reply 61 62 63", "commit receive", "commit receive",
         "dump", "commit quit"],
        receive_log(b"A" * 10, b"A" * 10) + receive_log(b"abc", b"abc") +
        dump(box=[b"abc", b"A" * 10], c5=3) + QUIT),
    run("a reported count above 64 shows 64 bytes",
        ["reply len=100 " + ("79 " * 64).strip(), "commit receive", "commit quit"],
        receive_log(b"y" * 64, b"y" * 64, reported=100) + QUIT),
    run("a reported count below the bytes shows that many",
        ["reply len=3 68 65 6c 6c 6f", "commit receive", "commit quit"],
        receive_log(b"hello", b"hel", reported=3) + QUIT),
    run("newest first, and clear empties the box",
        ["reply 66 69 72 73 74", "reply 73 65 63 6f 6e 64", "commit receive", "commit receive",
         "dump", "commit clear", "dump", "commit quit"],
        receive_log(b"first", b"first") + receive_log(b"second", b"second") +
        dump(box=[b"second", b"first"], c5=6) + commit("clear", 'ResetTextBox(1, 4, "") = 0') +
        dump(c5=6) + QUIT),

    # open: counts zeroed, 10 before 7, the device left open when switched off.
    run("open with the device present", ["set 5 9", "set 6 9"] + OPEN + ["dump", "commit quit"],
        open_log() + dump(dimmed=False, c8=1) + QUIT),
    run("open without a device", ["set 5 9", "set 6 9", "no-device"] + OPEN + ["dump", "commit quit"],
        open_log(present=False) + dump(c8=1) + QUIT),
    run("switch off only dims", OPEN + ["set 5 9", "set 6 9", "set 8 off", "commit open", "dump",
                                        "commit quit"],
        open_log() + open_log(on=0) + dump() + QUIT),
    run("send without open still writes", ["set 2 AB", "commit send", "commit quit"],
        send_log("AB", False, False) + QUIT),

    # Events other than commit do nothing.
    run("other events", ["event %s %d" % (cb, ev) for cb in ("send", "receive", "quit", "open",
                                                              "clear")
                         for ev in (0, 2, 11, -1)] + ["commit quit"],
        ["callback %s(1, %d, %d, 0, 0, 0)\ncallback %s = 0" % (cb, ctl, ev, cb)
         for cb, ctl in (("send", 7), ("receive", 10), ("quit", 9), ("open", 8), ("clear", 11))
         for ev in (0, 2, 11, -1)] + QUIT),

    # The stand-in's own errors.
    run("malformed script line", ["set 8 on", "press open"], [], status=3, full=False,
        stderr="usbbench stand-in: script line 2: unknown command\n"),
    run("unknown control", ["set 99 1"], [], status=3, full=False,
        stderr="usbbench stand-in: script line 1: no such control\n"),
    run("bad reply byte", ["reply 6g"], [], status=3, full=False,
        stderr="usbbench stand-in: script line 1: reply bytes are two hex digits each\n"),
    run("text box has no value to set", ["set 4 x"], [], status=3, full=False,
        stderr="usbbench stand-in: script line 1: that control has no value to set\n"),
    run("script ends before quit", ["commit clear"],
        START + commit("clear", 'ResetTextBox(1, 4, "") = 0'), status=4, full=False,
        stderr="usbbench stand-in: the script ended before the program quit\n"),
    run("script goes on after quit", ["commit quit", "commit send"], START + QUIT, status=4,
        full=False, stderr="usbbench stand-in: script line 2: the program quit before this line\n"),
]

if __name__ == "__main__":
    run_table(CASES)
