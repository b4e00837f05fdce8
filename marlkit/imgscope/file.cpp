// File access shared by every display: messages, bounded fetches, byte-order
// readers, value printing and the decoding of headers and symbols.
#include "marlkit/imgscope/imgscope.h"
#include "marlkit/imgscope/internal.h"
#include "support/stdout_check.h"

#include <cerrno>
#include <cstdarg>
#include <cstdint>
#include <cstring>
#include <functional>
#include <new>
#include <unistd.h>

namespace imgscope {

// Formats like printf, but into a std::string. Text of up to 255 characters comes straight from
// the stack buffer. For longer text the first vsnprintf has already returned the full length n,
// and a second pass writes into a string of exactly that size. A formatting failure gives an empty
// string.
std::string format(const char* fmt, ...)
{
    char buf[256];
    va_list ap;
    va_start(ap, fmt);
    int n = std::vsnprintf(buf, sizeof buf, fmt, ap);
    va_end(ap);
    if (n < 0)
        return std::string();
    if (static_cast<size_t>(n) < sizeof buf)
        return std::string(buf, n);
    std::string out(n, '\0');
    // The first pass has used up the argument list, so it must be started afresh. The n + 1 below
    // counts the terminator, which lands on the string's own closing null.
    va_start(ap, fmt);
    std::vsnprintf(out.data(), n + 1, fmt, ap);
    va_end(ap);
    return out;
}

namespace {
// Shared by every dumper object and untouched by reset_object. While it is null, messages go to
// stderr.
FILE* message_stream = nullptr;
}

void set_message_stream(FILE* stream)
{
    message_stream = stream;
}

// Adds no newline, so the format must end with its own. Nothing is thrown and no state is set: the
// caller still has to return its own failure.
void dumper::error(const char* fmt, ...)
{
    FILE* out = message_stream ? message_stream : stderr;
    // Display text still buffered for stdout goes out first, so that a message appears after the
    // output that precedes it.
    flush_stdout();
    std::fprintf(out, "%s: Error: ", "imgscope");
    va_list ap;
    va_start(ap, fmt);
    std::vfprintf(out, fmt, ap);
    va_end(ap);
}

void dumper::note(const char* fmt, ...)
{
    FILE* out = message_stream ? message_stream : stderr;
    flush_stdout();
    va_list ap;
    va_start(ap, fmt);
    std::vfprintf(out, fmt, ap);
    va_end(ap);
}

void dumper::warning(const char* fmt, ...)
{
    FILE* out = message_stream ? message_stream : stderr;
    flush_stdout();
    std::fprintf(out, "%s: Warning: ", "imgscope");
    va_list ap;
    va_start(ap, fmt);
    std::vfprintf(out, fmt, ap);
    va_end(ap);
}

// Forgets everything learned from the previous object. The flags matter as much as the containers:
// load_program_headers returns early on phdrs_loaded or phdrs_failed, so a stale flag would give
// the next object the old headers or an old failure.
void dumper::reset_object()
{
    big_endian = false;
    is64 = false;
    eh = elf_header_info{};
    // section0 itself keeps its old contents; this flag is what says whether they may be used.
    have_section0 = false;
    sections.clear();
    sections_loaded = false;
    shstrtab = bytes{};
    phdrs.clear();
    phdrs_loaded = false;
    phdrs_failed = false;
    symtab_shndx = -1;
    dynsyms.clear();
    have_dynsyms = false;
    dynstr = bytes{};
    syminfo.clear();
    have_syminfo = false;
    syminfo_offset = 0;
    dynamic.clear();
    have_dynamic = false;
    dynamic_offset = dynamic_size = 0;
    std::memset(dynamic_tag_values, 0, sizeof dynamic_tag_values);
    std::memset(version_tag_values, 0, sizeof version_tag_values);
    interp.clear();
    versions = version_index{};
    cu_address_sizes.clear();
    cu_address_sizes_built = false;
    // The cached block is recognised by its file position alone, so a block kept across a change
    // of input would be served as the new input's bytes.
    block_valid_ = false;
}

// Copies n bytes from an absolute position, out of the memory image if there is one and otherwise
// from the descriptor. It does no range check for the memory case: read_bytes and fetch check
// against obj_size before they add obj_offset.
bool dumper::read_file(uint64_t position, void* out, uint64_t n) const
{
    auto* to = static_cast<uint8_t*>(out);
    if (n == 0)
        return true;  // an empty table may have no buffer at all
    if (memory) {
        std::memcpy(to, memory + position, n);
        return true;
    }
    while (n > 0) {
        // One pread asks for at most 1 GiB, and it may deliver less than asked; the loop goes on
        // from wherever the last one stopped.
        size_t piece = n < (uint64_t(1) << 30) ? size_t(n) : size_t(1) << 30;
        ssize_t got = ::pread(fd, to, piece, static_cast<off_t>(position));
        // An interrupted call has moved nothing and is repeated. End of file (0) and other errors
        // fail the whole read, possibly with part of the buffer already filled.
        if (got < 0 && errno == EINTR)
            continue;
        if (got <= 0)
            return false;
        to += got;
        position += uint64_t(got);
        n -= uint64_t(got);
    }
    return true;
}

// Silent read for small items, at an offset counted from the start of the object. Reads of up to
// 2048 bytes go through one cached block, so that byte-by-byte callers such as the interpreter
// name scan don't cost a system call each. Being a const method, it changes the cache members all
// the same.
bool dumper::read_bytes(uint64_t offset, void* out, size_t n) const
{
    constexpr uint64_t block_size = 4096;
    // Written as a subtraction because offset + n could wrap around and pass the test.
    if (offset > obj_size || n > obj_size - offset)
        return false;
    if (n > block_size / 2)
        return read_file(obj_offset + offset, out, n);
    uint64_t at = obj_offset + offset;
    if (!block_valid_ || at < block_start_ || at + n > block_start_ + block_.size()) {
        // The block starts on a 4096-byte boundary and spans up to two block sizes, cut at the
        // object's end. A request for 100 bytes at 8190 loads from 4096 to 12288, so one that
        // straddles a boundary still fits: at most 4095 + 2048 bytes are needed from the start.
        uint64_t start = at & ~(block_size - 1);
        uint64_t end = obj_offset + obj_size;
        uint64_t len = end - start < 2 * block_size ? end - start : 2 * block_size;
        block_.resize(len);
        // A failed read leaves the cache marked invalid, so its half-filled contents are not used
        // by a later call.
        block_valid_ = read_file(start, block_.data(), len);
        block_start_ = start;
        if (!block_valid_)
            return false;
    }
    std::memcpy(out, block_.data() + (at - block_start_), n);
    return true;
}

// Reads a whole table into a fresh buffer and reports any failure, using what to name the table. A
// size of 0 also gives an empty result, but without a message, so callers that must tell the two
// apart check the size first, as show_section_headers does.
bytes dumper::fetch(uint64_t offset, uint64_t size, const char* what) const
{
    if (size == 0)
        return {};
    if (offset > obj_size || size > obj_size - offset) {
        error("Unable to read in 0x%llx bytes of %s\n", static_cast<unsigned long long>(size), what);
        return {};
    }
    // The nothrow form turns a failed allocation into a null pointer and so into a message. The
    // SIZE_MAX test matters where size_t is narrower than 64 bits and would cut the size short.
    std::shared_ptr<uint8_t[]> block(size <= SIZE_MAX ? new (std::nothrow) uint8_t[size] : nullptr);
    if (!block) {
        error("Out of memory allocating 0x%llx bytes for %s\n", static_cast<unsigned long long>(size),
              what);
        return {};
    }
    if (!read_file(obj_offset + offset, block.get(), size)) {
        error("Unable to read in 0x%llx bytes of %s\n", static_cast<unsigned long long>(size), what);
        return {};
    }
    bytes b;
    b.data = block.get();
    b.size = size;
    // The result owns the buffer through hold, while data is a plain pointer into it. Views made
    // by string_at are valid only as long as some holder of the buffer remains.
    b.hold = std::move(block);
    return b;
}

// Puts the bytes together one at a time in the object's byte order, so p needs no alignment and
// the host's order plays no part. big_endian must be set already. The caller guarantees that size
// bytes are readable; a size of 0 yields 0.
uint64_t dumper::read_value(const uint8_t* p, int size) const
{
    uint64_t v = 0;
    if (big_endian)
        for (int i = 0; i < size; ++i)
            v = v << 8 | p[i];
    else
        for (int i = size - 1; i >= 0; --i)
            v = v << 8 | p[i];
    return v;
}

int64_t dumper::read_signed_value(const uint8_t* p, int size) const
{
    uint64_t v = read_value(p, size);
    if (size < 8) {
        // Flipping the sign bit and subtracting it again extends it upwards. For the single byte
        // 0xfe the sign is 0x80: 0xfe ^ 0x80 is 0x7e, and 0x7e - 0x80 is -2. Eight-byte values
        // need no extension. The size must be at least 1.
        uint64_t sign = uint64_t(1) << (size * 8 - 1);
        v = (v ^ sign) - sign;
    }
    return static_cast<int64_t>(v);
}

// Prints a value in the width of the object's class rather than the host's. In the 64-bit decimal
// modes a value that needs more than 32 bits is shown as "++" followed by its low half alone.
int dumper::print_value(uint64_t value, value_format mode) const
{
    // 32-bit objects print their low half; "%ld" is a signed 32-bit number.
    unsigned long low = value & 0xffffffffu;
    unsigned long high = value >> 32;
    long slow = static_cast<int32_t>(low);
    if (!is64) {
        switch (mode) {
        case VALUE_HEX: return std::printf("%lx", low);
        case VALUE_DEC: return std::printf("%ld", slow);
        case VALUE_DEC5:
            // The five-column mode changes to hexadecimal above 99999. The test uses the unsigned
            // half, so 0xffffffff comes out as hexadecimal and not as -1.
            return low <= 99999 ? std::printf("%5ld", slow) : std::printf("0x%lx", low);
        case VALUE_UNSIGNED: return std::printf("%lu", low);
        case VALUE_PREFIX_HEX: return std::printf("0x%lx", low);
        case VALUE_FULL_HEX: return std::printf("0x%8.8lx", low);
        case VALUE_LONG_HEX: return std::printf("%8.8lx", low);
        }
        return 0;
    }
    switch (mode) {
    case VALUE_HEX:
        // The low half is padded to eight digits once a high half precedes it: 0x10000002a prints
        // as "1" and "0000002a".
        return high ? std::printf("%lx%8.8lx", high, low) : std::printf("%lx", low);
    case VALUE_DEC: return high ? std::printf("++%ld", slow) : std::printf("%ld", slow);
    case VALUE_DEC5:
        if (high)
            return std::printf("++%ld", slow);
        return value <= 99999 ? std::printf("%5ld", slow) : std::printf("%#lx", low);
    case VALUE_UNSIGNED: return high ? std::printf("++%lu", low) : std::printf("%lu", low);
    case VALUE_PREFIX_HEX:
        std::printf("0x");
        return 2 + print_value(value, VALUE_HEX);
    case VALUE_FULL_HEX:
        std::printf("0x%08lx%08lx", high, low);
        return 16;
    case VALUE_LONG_HEX:
        std::printf("%08lx%08lx", high, low);
        return 16;
    }
    return 0;
}

// Prints a name that need not be null-terminated, hence the explicit precision. A negative width
// pads on the right to that many columns and cuts nothing; a positive one cuts and does not pad;
// wide output prints the name whole.
void dumper::print_name_field(int width, std::string_view text) const
{
    int len = static_cast<int>(text.size());
    if (osw.wide)
        std::printf("%.*s", len, text.data());
    else if (width < 0)
        std::printf("%-*.*s", -width, len, text.data());
    else
        std::printf("%.*s", len < width ? len : width, text.data());
}

// Gives a view into the table, not a copy. A string with no terminator before the end of the table
// stops at that end, so the view may have no null after it and must not be passed on as a C
// string.
std::string_view dumper::string_at(bytes table, uint64_t offset)
{
    if (!table || offset >= table.size)
        return "<corrupt>";
    const char* s = reinterpret_cast<const char*>(table.data + offset);
    size_t room = table.size - offset;
    const void* nul = std::memchr(s, 0, room);
    return std::string_view(s, nul ? static_cast<const char*>(nul) - s : room);
}

// Fills eh and sets the two facts that all later decoding depends on, byte order and class. It
// does not check the magic bytes; show_file_header does that.
bool dumper::load_elf_header()
{
    if (obj_size < 16)
        return false;
    // Zero-filled because an object may be shorter than 64 bytes; a 32-bit header takes just 52.
    uint8_t header[64] = {};
    if (!read_bytes(0, header, obj_size < sizeof header ? size_t(obj_size) : sizeof header))
        return false;
    const uint8_t* p = header;
    std::memcpy(eh.e_ident, p, 16);
    // Must come before the first read_value, which picks its byte order from this flag.
    big_endian = eh.e_ident[5] == 2;
    is64 = eh.e_ident[4] == 2;
    if (obj_size < (is64 ? 64u : 52u))
        return false;
    p += 16;
    eh.e_type = read_value(p, 2);
    eh.e_machine = read_value(p + 2, 2);
    eh.e_version = read_value(p + 4, 4);
    if (is64) {
        eh.e_entry = read_value(p + 8, 8);
        eh.e_phoff = read_value(p + 16, 8);
        eh.e_shoff = read_value(p + 24, 8);
        // Entry point and offsets are 8 bytes each in a 64-bit header and 4 in a 32-bit one. Once
        // p has moved past them, the remaining fields have the same layout in both classes.
        p += 32;
    } else {
        eh.e_entry = read_value(p + 8, 4);
        eh.e_phoff = read_value(p + 12, 4);
        eh.e_shoff = read_value(p + 16, 4);
        p += 20;
    }
    eh.e_flags = read_value(p, 4);
    eh.e_ehsize = read_value(p + 4, 2);
    eh.e_phentsize = read_value(p + 6, 2);
    eh.e_phnum = read_value(p + 8, 2);
    eh.e_shentsize = read_value(p + 10, 2);
    eh.e_shnum = read_value(p + 12, 2);
    eh.e_shstrndx = read_value(p + 14, 2);
    // Section 0 holds the real counts of large files.  Reading it is a
    // courtesy to the header display: a file too short for it (or not ELF
    // at all) is left to the displays to report.
    const unsigned standard = is64 ? 64 : 40;
    // These tests keep load_section_headers and its fetch from printing an error for an odd but
    // displayable header.
    if (eh.e_shoff != 0 && eh.e_shentsize >= standard && eh.e_shoff <= obj_size &&
        obj_size - eh.e_shoff >= eh.e_shentsize) {
        std::vector<section_header_info> one;
        if (load_section_headers(1, one)) {
            have_section0 = true;
            section0 = one[0];
        }
    }
    return true;
}

// Decodes count headers starting at e_shoff. A count of 0 fetches nothing and returns false
// without a message, so callers deal with that case beforehand.
bool dumper::load_section_headers(uint64_t count, std::vector<section_header_info>& out)
{
    const unsigned standard = is64 ? 64 : 40;
    // With entries at least this large, the bytes fetched cover every header decoded below.
    if (count != 0 && eh.e_shentsize < standard) {
        error("Section header entries of %u bytes are smaller than the %u bytes of one header\n",
              eh.e_shentsize, standard);
        return false;
    }
    bytes raw = fetch(eh.e_shoff, count * eh.e_shentsize, "section headers");
    if (!raw)
        return false;
    out.resize(count);
    for (uint64_t i = 0; i < count; ++i) {
        // Headers are decoded at the standard size, one after the other.
        const uint8_t* p = raw.data + i * standard;
        section_header_info& s = out[i];
        s.sh_name = read_value(p, 4);
        s.sh_type = read_value(p + 4, 4);
        if (is64) {
            s.sh_flags = read_value(p + 8, 8);
            s.sh_addr = read_value(p + 16, 8);
            s.sh_offset = read_value(p + 24, 8);
            s.sh_size = read_value(p + 32, 8);
            s.sh_link = read_value(p + 40, 4);
            s.sh_info = read_value(p + 44, 4);
            s.sh_addralign = read_value(p + 48, 8) & 0xffffffffu;
            s.sh_entsize = read_value(p + 56, 8);
        } else {
            s.sh_flags = read_value(p + 8, 4);
            s.sh_addr = read_value(p + 12, 4);
            s.sh_offset = read_value(p + 16, 4);
            s.sh_size = read_value(p + 20, 4);
            s.sh_link = read_value(p + 24, 4);
            s.sh_info = read_value(p + 28, 4);
            s.sh_addralign = read_value(p + 32, 4);
            s.sh_entsize = read_value(p + 36, 4);
        }
    }
    return true;
}

// Loads the table once and remembers either outcome, so repeated calls neither read again nor
// repeat the error message. An object with no program headers counts as a failure, because the
// empty fetch yields no data.
bool dumper::load_program_headers()
{
    if (phdrs_loaded)
        return true;
    if (phdrs_failed)
        return false;
    const unsigned standard = is64 ? 56 : 32;
    if (eh.e_phnum != 0 && eh.e_phentsize < standard) {
        error("Program header entries of %u bytes are smaller than the %u bytes of one header\n",
              eh.e_phentsize, standard);
        phdrs_failed = true;
        return false;
    }
    bytes raw = fetch(eh.e_phoff, uint64_t(eh.e_phnum) * eh.e_phentsize, "program headers");
    if (!raw) {
        phdrs_failed = true;
        return false;
    }
    phdrs.resize(eh.e_phnum);
    for (unsigned i = 0; i < eh.e_phnum; ++i) {
        const uint8_t* p = raw.data + uint64_t(i) * standard;
        program_header_info& ph = phdrs[i];
        ph.p_type = read_value(p, 4);
        if (is64) {
            // The flags word follows the type in 64-bit headers but sits next to last in 32-bit
            // ones, so the two layouts need separate offsets.
            ph.p_flags = read_value(p + 4, 4);
            ph.p_offset = read_value(p + 8, 8);
            ph.p_vaddr = read_value(p + 16, 8);
            ph.p_paddr = read_value(p + 24, 8);
            ph.p_filesz = read_value(p + 32, 8);
            ph.p_memsz = read_value(p + 40, 8);
            ph.p_align = read_value(p + 48, 8);
        } else {
            ph.p_offset = read_value(p + 4, 4);
            ph.p_vaddr = read_value(p + 8, 4);
            ph.p_paddr = read_value(p + 12, 4);
            ph.p_filesz = read_value(p + 16, 4);
            ph.p_memsz = read_value(p + 20, 4);
            ph.p_flags = read_value(p + 24, 4);
            ph.p_align = read_value(p + 28, 4);
        }
    }
    phdrs_loaded = true;
    return true;
}

// Number of entries in a section, falling back on the standard size when the section gives none;
// dividing by sh_entsize of 0 would trap.
uint64_t dumper::entsize_count(const section_header_info& sec, uint64_t standard) const
{
    if (sec.sh_entsize == 0) {
        std::string_view name = section_display_name(&sec);
        warning("Section '%.*s' has an entry size of 0; counting entries of %u bytes\n",
                static_cast<int>(name.size()), name.data(), static_cast<unsigned>(standard));
        return sec.sh_size / standard;
    }
    return sec.sh_size / sec.sh_entsize;
}

// Decodes a symbol table into out. It returns false when the table is empty or unreadable, or when
// its extended index table can't be fetched.
bool dumper::load_elf_symbols(const section_header_info& sec, std::vector<symbol_info>& out)
{
    const unsigned standard = is64 ? 24 : 16;
    bytes raw = fetch(sec.sh_offset, sec.sh_size, "symbols");
    if (!raw)
        return false;
    bytes shndx;
    // Only a section of the table (not one made up from the dynamic
    // section) can have an extended index table.
    // Its link is a section number, which from 0xff00 on is not the position.
    if (symtab_shndx >= 0 && section_at_number(sections[symtab_shndx].sh_link) == &sec) {
        const section_header_info& x = sections[symtab_shndx];
        shndx = fetch(x.sh_offset, x.sh_size, "symtab shndx");
        if (!shndx)
            return false;
    }
    uint64_t count = sec.sh_entsize ? sec.sh_size / sec.sh_entsize : sec.sh_size / standard;
    // The declared entry size may promise more symbols than there are bytes. With 240 bytes and an
    // entry size of 12 the count is 20, but at 24 bytes each only 10 fit, so it is cut to 10 to
    // keep the loop inside raw.
    if (count > raw.size / standard) {
        std::string_view name = section_display_name(&sec);
        warning("Symbol table '%.*s' holds only %llu symbols of %u bytes\n",
                static_cast<int>(name.size()), name.data(),
                static_cast<unsigned long long>(raw.size / standard), standard);
        count = raw.size / standard;
    }
    out.resize(count);
    for (uint64_t i = 0; i < count; ++i) {
        const uint8_t* p = raw.data + i * standard;
        symbol_info& s = out[i];
        s.st_name = read_value(p, 4);
        if (is64) {
            s.st_info = p[4];
            s.st_other = p[5];
            s.st_shndx = read_value(p + 6, 2);
            s.st_value = read_value(p + 8, 8);
            s.st_size = read_value(p + 16, 8);
        } else {
            s.st_value = read_value(p + 4, 4);
            s.st_size = read_value(p + 8, 4);
            s.st_info = p[12];
            s.st_other = p[13];
            s.st_shndx = read_value(p + 14, 2);
        }
        // 0xffff means that the real section number is in the parallel table, which has four bytes
        // per symbol. A table too short for symbol i leaves the 0xffff in place.
        if (s.st_shndx == 0xffff && shndx && (i + 1) * 4 <= shndx.size)
            s.st_shndx = read_value(shndx.data + i * 4, 4);
    }
    return true;
}

// Looks for a loadable segment whose file contents cover the address range. On failure the output
// is the address itself.
bool dumper::vma_in_load(uint64_t address, uint64_t size, uint64_t* offset)
{
    *offset = address;
    if (!load_program_headers())
        return false;
    for (const program_header_info& ph : phdrs) {
        if (ph.p_type != 1)
            continue;
        // The sums are formed in 128 bits because a range near the top of the address space would
        // wrap in 64.
        unsigned __int128 end = static_cast<unsigned __int128>(address) + size;
        unsigned __int128 seg_end = static_cast<unsigned __int128>(ph.p_vaddr) + ph.p_filesz;
        // The lower limit is p_vaddr rounded down to the alignment. With p_vaddr 0x401e10,
        // alignment 0x1000 and p_offset 0x1e10, address 0x401000 is accepted and maps to offset
        // 0x1000; the subtraction wraps and the addition brings it back.
        if (address >= (ph.p_vaddr & (0 - ph.p_align)) && end <= seg_end) {
            *offset = address - ph.p_vaddr + ph.p_offset;
            return true;
        }
    }
    return false;
}

// Like vma_in_load, but warns when there is no answer and returns the address unchanged, so the
// result alone doesn't show whether the mapping worked.
uint64_t dumper::vma_to_file_offset(uint64_t address, uint64_t size)
{
    if (!load_program_headers()) {
        warning("Cannot interpret virtual addresses without program headers.\n");
        return address;
    }
    uint64_t offset;
    if (vma_in_load(address, size, &offset))
        return offset;
    warning("Virtual address 0x%lx not located in any PT_LOAD segment.\n",
            static_cast<unsigned long>(address));
    return address;
}

// The view points into shstrtab and becomes invalid when that table is replaced and nothing else
// holds it.
std::string_view dumper::section_display_name(const section_header_info* sec) const
{
    if (!sec)
        return "<none>";
    if (!shstrtab || sec->sh_name >= shstrtab.size)
        return "<corrupt>";
    return string_at(shstrtab, sec->sh_name);
}

const section_header_info* dumper::section_at_number(uint64_t n) const
{
    // Numbers 0xff00 to 0xffff are reserved and lead to section 0, and larger ones are moved down
    // by the 256 skipped: number 0x10000 is position 0xff00. A position past the table gives null.
    uint64_t pos = n < 0xff00 ? n : n <= 0xffff ? 0 : n - 256;
    return pos < sections.size() ? &sections[pos] : nullptr;
}

}  // namespace imgscope
