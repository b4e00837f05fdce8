"""Checks usbbench.exe with a PE reader of our own: a 32-bit x86 Windows GUI
program whose imports are exactly the run-time and device functions it
calls, plus system DLLs, and which exports its callback table.

usage: pe_check.py usbbench.exe"""
import struct
import sys

RUNTIME = {"InitCVIRTE", "LoadPanel", "DisplayPanel", "RunUserInterface", "QuitUserInterface",
           "DiscardPanel", "SetCtrlAttribute", "InsertTextBoxLine", "ResetTextBox",
           "MessagePopup", "GetCtrlValueN", "SetCtrlValueN"}
DEVICE = {"CH375OpenDevice", "CH375WriteData", "CH375ReadData", "CH375CloseDevice"}
SYSTEM = {"msvcrt.dll", "kernel32.dll", "user32.dll", "ntdll.dll", "advapi32.dll", "gdi32.dll"}


class Bad(Exception):
    pass


class Pe:
    def __init__(self, data):
        self.data = data

    def take(self, fmt, offset):
        size = struct.calcsize(fmt)
        if offset < 0 or offset + size > len(self.data):
            raise Bad("read of %d bytes at 0x%x lies outside the file" % (size, offset))
        return struct.unpack_from(fmt, self.data, offset)

    def cstring(self, offset):
        end = self.data.find(b"\0", offset)
        if offset >= len(self.data) or end < 0:
            raise Bad("name at 0x%x runs past the file" % offset)
        return self.data[offset:end].decode("latin-1")

    def parse(self):
        if self.data[:2] != b"MZ":
            raise Bad("no MZ signature")
        (pe,) = self.take("<I", 0x3c)
        if self.take("4s", pe)[0] != b"PE\0\0":
            raise Bad("no PE signature at 0x%x" % pe)
        machine, nsect, _, _, _, opt_size, _ = self.take("<HHIIIHH", pe + 4)
        opt = pe + 24
        (magic,) = self.take("<H", opt)
        (subsystem,) = self.take("<H", opt + 68)
        (ndirs,) = self.take("<I", opt + 92)
        export_rva = self.take("<I", opt + 96)[0] if ndirs > 0 else 0
        import_rva = self.take("<I", opt + 104)[0] if ndirs > 1 else 0
        self.sections = []
        for k in range(nsect):
            vsize, vaddr, rsize, rptr = self.take("<IIII", opt + opt_size + 40 * k + 8)
            self.sections.append((vaddr, max(vsize, rsize), rptr, rsize))
        return machine, magic, subsystem, self.imports(import_rva), self.exports(export_rva)

    def offset(self, rva):
        for vaddr, vsize, rptr, rsize in self.sections:
            if vaddr <= rva < vaddr + vsize and rva - vaddr < rsize:
                return rptr + rva - vaddr
        raise Bad("address 0x%x is in no section" % rva)

    def exports(self, rva):
        if not rva:
            return []
        count, _, names_rva = self.take("<III", self.offset(rva) + 24)
        if count > 65536:
            raise Bad("%d exported names" % count)
        return [self.cstring(self.offset(self.take("<I", self.offset(names_rva) + 4 * k)[0]))
                for k in range(count)]

    def imports(self, rva):
        result = {}
        if not rva:
            return result
        at = self.offset(rva)
        for _ in range(4096):
            ilt, _, _, name, iat = self.take("<IIIII", at)
            if not (ilt or name or iat):
                return result
            names = result.setdefault(self.cstring(self.offset(name)), [])
            entry = self.offset(ilt or iat)
            for _ in range(65536):
                (thunk,) = self.take("<I", entry)
                if not thunk:
                    break
                names.append("#%d" % (thunk & 0xffff) if thunk & 0x80000000
                             else self.cstring(self.offset(thunk) + 2))
                entry += 4
            at += 20
        raise Bad("import directory does not end")


def main():
    with open(sys.argv[1], "rb") as fh:
        data = fh.read()
    try:
        machine, magic, subsystem, imports, exports = Pe(data).parse()
    except (Bad, struct.error) as err:
        print("FAIL: %s" % err)
        return 1
    problems = []
    if machine != 0x14c:
        problems.append("machine 0x%x, not 0x14c" % machine)
    if magic != 0x10b:
        problems.append("optional header magic 0x%x, not 0x10b" % magic)
    if subsystem != 2:
        problems.append("subsystem %d, not 2 (Windows GUI)" % subsystem)
    wanted = {"cvirte.dll": RUNTIME, "CH375DLL.dll": DEVICE}
    for dll, functions in wanted.items():
        got = imports.get(dll)
        if got is None:
            problems.append("%s is not imported" % dll)
        elif sorted(got) != sorted(functions):
            problems.append("%s imports %s, expected %s" % (dll, sorted(got), sorted(functions)))
    for dll in imports:
        if dll not in wanted and dll.lower() not in SYSTEM:
            problems.append("imports from %s, not a Windows system DLL" % dll)
    # The stand-in run-time finds the panel's callbacks through this export.
    if "cvi_callback_table" not in exports:
        problems.append("cvi_callback_table is not exported (exports: %s)" % exports)
    for p in problems:
        print("FAIL: %s" % p)
    if not problems:
        print("imports: %s" % ", ".join(sorted(imports)))
        print("1 passed, 0 failed")
    return 1 if problems else 0


if __name__ == "__main__":
    sys.exit(main())
