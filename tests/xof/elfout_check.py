#!/usr/bin/env python3
"""Independent reader of the ELF files written by elfout_test.

Decodes the bytes with the standard ELF32 layout (shares no code with the
library) and checks the case named on the command line:
    elfout_check.py CASE FILE
Exit status 0 when every check holds; otherwise the failures on stderr.
"""
import struct
import sys

failures = []


def check(cond, what):
    if not cond:
        failures.append(what)


def expect(got, want, what):
    if got != want:
        failures.append(f"{what}: got {got!r}, want {want!r}")


class Elf:
    def __init__(self, data):
        self.data = data
        self.e = '<' if data[5] == 1 else '>'
        e = self.e
        (self.type, self.machine, self.version, self.entry, self.phoff, self.shoff, self.flags,
         self.ehsize, self.phentsize, self.phnum, self.shentsize, self.shnum,
         self.shstrndx) = struct.unpack_from(e + 'HHIIIIIHHHHHH', data, 16)
        self.sh = []
        count = self.shnum
        if self.shoff:
            h0 = self.shdr(0)
            if count == 0:
                count = h0['size']
            self.true_shstrndx = h0['link'] if self.shstrndx == 0xffff else self.shstrndx
            for i in range(count):
                self.sh.append(self.shdr(i))
        self.ph = [self.phdr(i) for i in range(self.phnum)]

    def shdr(self, i):
        off = self.shoff + i * 40
        assert off + 40 <= len(self.data), f"section header {i} past the end"
        f = struct.unpack_from(self.e + 'IIIIIIIIII', self.data, off)
        keys = ('name', 'type', 'flags', 'addr', 'offset', 'size', 'link', 'info', 'align',
                'entsize')
        return dict(zip(keys, f))

    def phdr(self, i):
        off = self.phoff + i * 32
        assert off + 32 <= len(self.data), f"program header {i} past the end"
        f = struct.unpack_from(self.e + 'IIIIIIII', self.data, off)
        keys = ('type', 'offset', 'vaddr', 'paddr', 'filesz', 'memsz', 'flags', 'align')
        return dict(zip(keys, f))

    def string(self, section, offset):
        s = self.sh[section]
        assert offset < s['size'], f"string offset {offset} outside section {section}"
        start = s['offset'] + offset
        end = self.data.index(b'\0', start)
        assert end < s['offset'] + s['size'], "string runs past its section"
        return self.data[start:end].decode()

    def name(self, i):
        return self.string(self.true_shstrndx, self.sh[i]['name'])

    def by_name(self, name):
        for i in range(1, len(self.sh)):
            if self.sh[i]['type'] != 0 and self.name(i) == name:
                return i, self.sh[i]
        return None, None

    def contents(self, sh):
        return self.data[sh['offset']:sh['offset'] + sh['size']]

    def symbols(self):
        i, st = self.by_name('.symtab')
        out = []
        for k in range(st['size'] // 16):
            name, value, size, info, other, shndx = struct.unpack_from(
                self.e + 'IIIBBH', self.data, st['offset'] + 16 * k)
            out.append(dict(name=name, value=value, size=size, info=info, shndx=shndx,
                            str=self.string(st['link'], name) if name else ''))
        return st, out

    def relocs(self, sh):
        return [struct.unpack_from(self.e + 'IIi', self.data, sh['offset'] + 12 * k)
                for k in range(sh['size'] // 12)]


def common_checks(elf):
    """Every section lies inside the file and no two overlap each other or the
    headers."""
    size = len(elf.data)
    ranges = [(0, 52, 'file header')]
    if elf.phnum:
        ranges.append((elf.phoff, elf.phoff + 32 * elf.phnum, 'program headers'))
    if elf.shoff:
        ranges.append((elf.shoff, elf.shoff + 40 * len(elf.sh), 'section headers'))
    for i, s in enumerate(elf.sh):
        if i == 0 or s['type'] in (0, 8) or s['size'] == 0:
            continue
        ranges.append((s['offset'], s['offset'] + s['size'], f'section {i}'))
    for a, b, what in ranges:
        check(b <= size, f"{what} ends at {b:#x}, past the file size {size:#x}")
    ranges.sort()
    for (a1, b1, w1), (a2, b2, w2) in zip(ranges, ranges[1:]):
        check(b1 <= a2, f"{w1} [{a1:#x},{b1:#x}) overlaps {w2} [{a2:#x},{b2:#x})")
    for i in range(1, len(elf.sh)):
        if elf.sh[i]['type'] != 0:
            elf.name(i)  # every name resolves


def case_object(elf):
    d = elf.data
    expect(d[0:7], bytes([0x7f, 0x45, 0x4c, 0x46, 1, 1, 1]), 'e_ident')
    expect(d[7], 255, 'OS/ABI')
    expect((elf.type, elf.machine, elf.version, elf.ehsize), (1, 113, 1, 52), 'type/machine')
    expect((elf.phoff, elf.phnum, elf.shentsize), (0, 0, 40), 'header sizes')
    expect((elf.shoff, elf.shnum, elf.shstrndx), (0x78, 8, 5), 'section header table')
    expect(len(d), 0x240, 'file size')
    want = [
        ('', 0, 0, 0, 0, 0, 0, 0),
        ('.text', 1, 6, 0x34, 8, 0, 0, 4),
        ('.rela.text', 4, 0, 0x234, 12, 6, 1, 4),
        ('.data', 1, 3, 0x3c, 4, 0, 0, 4),
        ('.sdata', 1, 0x10000003, 0x40, 4, 0, 0, 4),
        ('.shstrtab', 3, 0, 0x44, 51, 0, 0, 1),
        ('.symtab', 2, 0, 0x1b8, 112, 7, 4, 4),
        ('.strtab', 3, 0, 0x228, 11, 0, 0, 1),
    ]
    for i, (name, typ, flags, off, size, link, info, align) in enumerate(want):
        s = elf.sh[i]
        got = (elf.name(i) if i else '', s['type'], s['flags'], s['offset'], s['size'],
               s['link'], s['info'], s['align'])
        expect(got, (name, typ, flags, off, size, link, info, align), f'section {i}')
    expect(elf.sh[2]['entsize'], 12, '.rela.text entsize')
    expect(elf.sh[6]['entsize'], 16, '.symtab entsize')
    expect(elf.sh[1]['name'], elf.sh[2]['name'] + 5, '.text shares .rela.text')
    expect(elf.contents(elf.sh[7]), b'\0foo\0bar\0c\0', '.strtab bytes')
    expect(elf.contents(elf.sh[1]), struct.pack('<II', 0x0001883a, 0xf800283a), '.text bytes')
    _, syms = elf.symbols()
    expect(syms[0], dict(name=0, value=0, size=0, info=0, shndx=0, str=''), 'null symbol')
    for k, shndx in zip((1, 2, 3), (1, 3, 4)):
        expect((syms[k]['info'], syms[k]['name'], syms[k]['shndx']), (3, 0, shndx), f'symbol {k}')
    expect((syms[4]['str'], syms[4]['info'], syms[4]['shndx']), ('foo', 0x12, 1), 'foo')
    expect((syms[5]['str'], syms[5]['info'], syms[5]['shndx']), ('bar', 0x10, 0), 'bar')
    expect((syms[6]['str'], syms[6]['value'], syms[6]['size'], syms[6]['info'], syms[6]['shndx']),
           ('c', 16, 24, 0x11, 0xfff2), 'c')
    expect(elf.relocs(elf.sh[2]), [(0, 0x504, 0)], 'relocation')


def case_big(elf):
    d = elf.data
    expect((d[5], d[7]), (2, 0), 'data encoding and OS/ABI')
    expect((elf.type, elf.machine, elf.version, elf.ehsize, elf.shentsize), (1, 0, 1, 52, 40),
           'big-endian header fields')
    expect(elf.shnum, 7, 'section count (no relocation section)')
    _, sdata = elf.by_name('.sdata')
    expect(sdata['flags'], 3, '.sdata flags')
    _, text = elf.by_name('.text')
    expect(elf.contents(text), struct.pack('>II', 0x0001883a, 0xf800283a), '.text bytes')


def case_nosyms(elf):
    expect((elf.shnum, elf.shstrndx), (3, 2), 'section count and name index')
    expect([elf.name(i) for i in (1, 2)], ['.text', '.shstrtab'], 'names')
    expect(elf.by_name('.symtab')[0], None, 'no .symtab')
    expect(elf.by_name('.strtab')[0], None, 'no .strtab')


def case_exec_two(elf):
    expect((elf.type, elf.phoff, elf.phentsize, elf.phnum), (2, 52, 32, 2), 'program header table')
    expect(elf.ph[0], dict(type=1, offset=0x74, vaddr=0x1000, paddr=0x1000, filesz=0x10,
                           memsz=0x10, flags=5, align=4), 'text segment')
    expect(elf.ph[1], dict(type=1, offset=0x84, vaddr=0x1014, paddr=0x1014, filesz=8,
                           memsz=0x18, flags=6, align=4), 'data segment')
    _, bss = elf.by_name('.bss')
    expect(bss['type'], 8, '.bss type')
    _, names = elf.by_name('.shstrtab')
    expect(names['size'], 28, '.shstrtab size')
    expect((elf.shoff, elf.shnum), (0xa8, 5), 'section header table')
    _, text = elf.by_name('.text')
    expect(text['offset'], 0x74, '.text offset')
    _, data = elf.by_name('.data')
    expect(data['offset'], 0x84, '.data offset')


def case_exec_one(elf):
    expect(elf.phnum, 1, 'one segment')
    p = elf.ph[0]
    expect((p['type'], p['offset'], p['filesz'], p['memsz'], p['flags']), (1, 0x54, 0x18, 0x28, 7),
           'the segment')


def case_exec_none(elf):
    expect((elf.type, elf.phoff, elf.phentsize, elf.phnum), (2, 52, 32, 0), 'no program headers')


def case_exec_paged(elf):
    # Page size 1: the writable .data after read-only .text starts a segment
    # of its own even without a gap, and segments align to the page size.
    expect(elf.phnum, 2, 'segments')
    expect([(p['vaddr'], p['filesz'], p['flags'], p['align']) for p in elf.ph],
           [(0x1000, 0x10, 5, 1), (0x1010, 8, 6, 1)], 'segments')
    expect(elf.ph[1]['offset'], elf.ph[0]['offset'] + 0x10, 'data follows text in the file')


def case_exec_headers(elf):
    expect((elf.data[7], elf.phnum), (0, 1), 'OS/ABI and segments')
    expect(elf.ph[0], dict(type=1, offset=0, vaddr=0xfac, paddr=0xfac, filesz=0x64, memsz=0x64,
                           flags=5, align=1), 'segment with the headers')
    _, text = elf.by_name('.text')
    expect(text['offset'], 0x54, '.text right after the headers')


def case_exec_reloc(elf):
    # Relocation sections, .rela.data's included although its relocations
    # came after the layout, lie after every other section and the headers.
    relas = {name: elf.by_name(name)[1] for name in ('.rela.text', '.rela.data')}
    for name, rela in relas.items():
        check(rela is not None, f'{name} exists')
    if None in relas.values():
        return
    end_of_others = max([elf.shoff + 40 * len(elf.sh)] +
                        [s['offset'] + (0 if s['type'] == 8 else s['size'])
                         for k, s in enumerate(elf.sh) if k and s['type'] not in (4, 9)])
    for name, rela in relas.items():
        check(rela['offset'] >= end_of_others,
              f"{name} at {rela['offset']:#x} is not after everything else ({end_of_others:#x})")
    expect([r[0] for r in elf.relocs(relas['.rela.text'])], [0x1004], '.rela.text r_offset')
    expect([r[0] for r in elf.relocs(relas['.rela.data'])], [0x1008], '.rela.data r_offset')
    _, syms = elf.symbols()
    d = [x for x in syms if x['str'] == 'd']
    expect([x['value'] for x in d], [0x100c], 'value of d: its section address added')


def case_symbols(elf):
    st, syms = elf.symbols()
    expect(st['info'], 5, '.symtab info: locals + 1')
    want = [
        # name, value, size, info, shndx
        ('', 0, 0, 0, 0),
        ('l', 8, 0, 0x00, 2),
        ('a.c', 0, 0, 0x04, 0xfff1),
        ('l', 0, 0, 0x00, 1),
        ('', 0, 0, 0x03, 1),
        ('c6', 4, 6, 0x10, 0xfff2),
        ('c1', 1, 1, 0x10, 0xfff2),
        ('c0', 1, 0, 0x10, 0xfff2),
        ('w', 0, 0, 0x20, 0),
        ('.data', 0, 0, 0x13, 2),
    ]
    got = [(x['str'], x['value'], x['size'], x['info'], x['shndx']) for x in syms]
    expect(got, want, 'symbols')
    expect(syms[1]['name'], syms[3]['name'], 'one .strtab entry for a repeated name')
    _, strtab = elf.by_name('.strtab')
    expect(elf.contents(strtab)[:1], b'\0', '.strtab begins with a NUL')


def case_huge(elf):
    expect((elf.shnum, elf.shstrndx), (0, 0xffff), 'escaped header fields')
    h0 = elf.sh[0]
    expect((h0['size'], h0['link']), (70005, 70257), 'header 0 size and link')
    # The kit numbers sections skipping 0xff00-0xffff; the file leaves those
    # slots out, so file position n above 0xfeff holds index n + 256.
    def at(index):
        return index - 256 if index > 0xfeff else index
    elf.true_shstrndx = at(70257)
    expect(elf.name(at(70257)), '.shstrtab', 'section-name table')
    symtab_i, symtab = at(70258), elf.sh[at(70258)]
    expect((elf.name(symtab_i), symtab['link']), ('.symtab', 70260), '.symtab')
    shndx = elf.sh[at(70259)]
    expect((elf.name(at(70259)), shndx['type'], shndx['link']), ('.symtab_shndx', 18, 70258),
           '.symtab_shndx')
    expect(elf.name(at(70260)), '.strtab', '.strtab')
    expect(elf.name(1), 's0', 'first section')
    expect(elf.name(at(0x10000)), 's65279', 'first section above the reserved range')


CASES = {
    'object': case_object, 'big': case_big, 'nosyms': case_nosyms, 'exec_two': case_exec_two,
    'exec_one': case_exec_one, 'exec_none': case_exec_none, 'exec_paged': case_exec_paged,
    'exec_headers': case_exec_headers,
    'exec_reloc': case_exec_reloc, 'symbols': case_symbols,
    'huge': case_huge,
}


def main():
    case, path = sys.argv[1], sys.argv[2]
    with open(path, 'rb') as f:
        data = f.read()
    try:
        elf = Elf(data)
        if case != 'huge':
            common_checks(elf)
        CASES[case](elf)
    except (AssertionError, struct.error, ValueError, IndexError) as exc:
        failures.append(f'malformed file: {exc}')
    for f in failures:
        print(f'{case}: {f}', file=sys.stderr)
    return 1 if failures else 0


if __name__ == '__main__':
    sys.exit(main())
