// imgscope's file walk: each file argument, archives member by member, and
// the fixed order of one object's displays.
#include "marlkit/imgscope/imgscope.h"
#include "marlkit/imgscope/internal.h"
#include "marlkit/imgscope/options.h"
#include "support/stdout_check.h"

#include <cerrno>
#include <clocale>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <new>
#include <sys/stat.h>
#include <unistd.h>

namespace imgscope {

namespace {

// The decimal number in a fixed-width archive header field.
uint64_t field_number(const uint8_t* p, size_t width)
{
    // The header field has no terminating NUL, so it is copied out and closed with one before
    // strtoull sees it. The padding blanks stop the conversion: "1234      " gives 1234, and a
    // field with no digits gives 0.
    char buf[24];
    size_t n = width < sizeof buf - 1 ? width : sizeof buf - 1;
    std::memcpy(buf, p, n);
    buf[n] = '\0';
    return std::strtoull(buf, nullptr, 10);
}

// Walks one opened file. dump_file chooses by the first 8 bytes between one object and an archive,
// and obj_offset and obj_size in the shared dumper are set before each dump_object call. The
// dumper is held by reference and must outlive the walk.
class file_walk {
public:
    explicit file_walk(dumper& d) : d_(d) {}

    // The dumper's file is open (its descriptor or its bytes, and its size).
    int dump_file(const std::string& path)
    {
        uint8_t magic[8];
        if (d_.file_size < 8 || !d_.read_file(0, magic, 8)) {
            dumper::error("%s: Failed to read file header\n", path.c_str());
            return 1;
        }
        if (std::memcmp(magic, "!<arch>\n", 8) == 0)
            return dump_archive(path);
        // An object that is no archive spans the whole file.
        d_.obj_offset = 0;
        d_.obj_size = d_.file_size;
        return d_.dump_object(path);
    }

private:
    // end is a normal finish at the end of the file; short_read means a header was due but could
    // not be read whole, which callers report as a failure.
    enum class next { header, end, short_read };

    // The 60-byte member header at pos, into h_.
    next read_header(uint64_t pos)
    {
        // A position past the size also counts as the end, since the pad byte of an odd last
        // member may be absent: 5 bytes of data at 68 in a 73-byte file lead to 74. This test also
        // keeps the subtraction below from wrapping.
        if (pos >= d_.file_size)
            return next::end;
        if (d_.file_size - pos < 60 || !d_.read_file(pos, h_, 60))
            return next::short_read;
        return next::header;
    }

    int dump_archive(const std::string& path)
    {
        // Members are told apart by the "File:" line that dump_object prints when this is set.
        d_.show_file_names = true;
        uint64_t pos = 8;
        next n = read_header(pos);
        if (n == next::end)
            return 0;
        if (n == next::short_read) {
            dumper::error("%s: failed to read archive header\n", path.c_str());
            return 1;
        }
        // h points into h_, so each read_header replaces what is seen through it; a member's name
        // and size are taken out before the next header is read.
        const uint8_t* h = h_;
        if (std::memcmp(h, "/               ", 16) == 0) {
            uint64_t size = field_number(h + 48, 10);
            // Skips the symbol index undisplayed. Data is padded to an even length: from 8, a size
            // of 5 gives 8 + 60 + 5 + 1 = 74.
            pos += 60 + size + (size & 1);
            n = read_header(pos);
            if (n == next::end)
                return 0;
            if (n == next::short_read) {
                dumper::error("%s: failed to read archive header\n", path.c_str());
                return 1;
            }
            h = h_;
        }
        // names owns the long-name table, and longnames points into it for the rest of the walk,
        // so it must not be resized after the read. A null longnames means the archive has no
        // table.
        std::vector<uint8_t> names;
        const uint8_t* longnames = nullptr;
        uint64_t longnames_size = 0;
        if (std::memcmp(h, "//              ", 16) == 0) {
            uint64_t size = field_number(h + 48, 10);
            pos += 60;
            // The header was read whole, so pos is at most file_size and the subtraction cannot
            // wrap. Checking before the allocation keeps a false size from asking for more memory
            // than the file could fill.
            if (size > d_.file_size - pos) {
                dumper::error("%s: failed to read string table\n", path.c_str());
                return 1;
            }
            try {
                names.resize(size);
            } catch (const std::bad_alloc&) {
                dumper::error("Out of memory\n");
                return 1;
            }
            if (!d_.read_file(pos, names.data(), size)) {
                dumper::error("%s: failed to read string table\n", path.c_str());
                return 1;
            }
            longnames = names.data();
            longnames_size = size;
            pos += size + (size & 1);
            n = read_header(pos);
            if (n == next::end)
                return 0;
            if (n == next::short_read) {
                dumper::error("%s: failed to read archive header\n", path.c_str());
                return 1;
            }
            h = h_;
        }
        int result = 0;
        for (;;) {
            std::string name;
            // A leading slash means the rest of the field is an offset into the long-name table:
            // "/20" names the entry that starts at byte 20.
            if (h[0] == '/') {
                uint64_t off = field_number(h + 1, 15);
                if (!longnames || off >= longnames_size) {
                    dumper::error("%s: invalid archive string table offset %lu\n", path.c_str(),
                                  static_cast<unsigned long>(off));
                    return 1;
                }
                // The entry ends at its slash, and the search is bounded by the table's end
                // because the table has no terminating NUL.
                const void* slash = std::memchr(longnames + off, '/', longnames_size - off);
                if (!slash) {
                    dumper::error("%s: bad archive file name\n", path.c_str());
                    return 1;
                }
                name.assign(reinterpret_cast<const char*>(longnames + off),
                            static_cast<const uint8_t*>(slash) - (longnames + off));
            } else {
                // A short name sits in the 16-byte field itself, closed by a slash: "member.o/"
                // gives member.o.
                const void* slash = std::memchr(h, '/', 16);
                if (!slash) {
                    dumper::error("%s: bad archive file name\n", path.c_str());
                    return 1;
                }
                name.assign(reinterpret_cast<const char*>(h), static_cast<const uint8_t*>(slash) - h);
            }
            uint64_t size = field_number(h + 48, 10);
            pos += 60;
            d_.obj_offset = pos;
            // A member that claims more than the file holds ends at the file's end.
            d_.obj_size = size < d_.file_size - pos ? size : d_.file_size - pos;
            // A member that fails marks the result but does not stop the walk.
            result |= d_.dump_object(path + "(" + name + ")");
            // A member cut short by the file's end has no header after it, so the walk ends here
            // with the result so far.
            if (size > d_.file_size - pos)
                break;
            pos += size + (size & 1);
            n = read_header(pos);
            if (n == next::end)
                break;
            if (n == next::short_read) {
                dumper::error("%s: failed to read archive header\n", path.c_str());
                return 1;
            }
            h = h_;
        }
        return result;
    }

    dumper& d_;
    uint8_t h_[60];
};

int dump_file(dumper& d, const char* path)
{
    struct stat st;
    if (::stat(path, &st) != 0) {
        if (errno == ENOENT)
            dumper::error("'%s': No such file\n", path);
        else
            dumper::error("Could not locate '%s'.  System error message: %s\n", path, std::strerror(errno));
        return 1;
    }
    // Tested before the open, because opening a FIFO for reading would wait for a writer, and
    // st_size gives the content's length only for a regular file.
    if (!S_ISREG(st.st_mode)) {
        dumper::error("'%s' is not an ordinary file\n", path);
        return 1;
    }
    int fd = ::open(path, O_RDONLY);
    if (fd < 0) {
        dumper::error("Input file '%s' is not readable.\n", path);
        return 1;
    }
    d.fd = fd;
    d.memory = nullptr;
    d.file_size = static_cast<uint64_t>(st.st_size);
    file_walk walk(d);
    int result = walk.dump_file(path);
    ::close(fd);
    // The dumper is used again for the next file, so it must not keep the number of a closed
    // descriptor.
    d.fd = -1;
    return result;
}

}  // namespace

int dumper::dump_object(const std::string& name)
{
    reset_object();
    // sw holds the requests for the whole run and osw those for this object, so a change made to
    // osw alone ends with the object.
    osw = sw;
    if (!load_elf_header()) {
        error("%s: Failed to read file header\n", name.c_str());
        return 1;
    }
    if (show_file_names)
        std::printf("\nFile: %s\n", name.c_str());
    // A table too big for memory ends the display that wanted it; the
    // object's other displays go on.
    auto guarded = [](auto&& display) -> bool {
        // Running out of memory looks to the caller like a display that returned false.
        try {
            return display();
        } catch (const std::bad_alloc&) {
            error("Out of memory\n");
            return false;
        }
    };
    if (!guarded([this] { return show_file_header(); }))
        return 1;
    if (!guarded([this] { return show_section_headers(); })) {
        // The displays that need sections stay off for the rest of the run.
        sw.unwind = sw.versions = sw.dump = sw.arch = 0;
        // With use_dynamic set, symbols and relocations stay requested despite the failed section
        // headers.
        if (!sw.use_dynamic)
            sw.symbols = sw.relocs = 0;
        // osw was copied before the switches were cleared, so it is copied again for the change to
        // reach this object's remaining displays.
        osw = sw;
    }
    // The dynamic segment is processed only once the program headers have succeeded.
    if (guarded([this] { return process_program_headers(); }))
        guarded([this] { return process_dynamic_segment(); });
    guarded([this] { return show_relocations(); });
    // Displays without a result return true here to fit guarded, which expects a bool.
    guarded([this] { show_unwind_info(); return true; });
    guarded([this] { return show_symbol_tables(); });
    guarded([this] { return show_syminfo(); });
    guarded([this] { return show_version_sections(); });
    guarded([this] { show_section_contents(); return true; });
    guarded([this] { return show_core_notes(); });
    guarded([this] { return show_library_list_sections(); });
    guarded([this] { return show_arch_specific(); });
    reset_object();
    // Only a failed ELF header load or file header display fails the object; the results of the
    // later displays do not reach the status.
    return 0;
}

int run(int argc, char** argv)
{
    // Only messages and character types follow the user's locale; number formatting stays in the
    // "C" locale.
    std::setlocale(LC_MESSAGES, "");
    std::setlocale(LC_CTYPE, "");
    dumper d;
    int first = argc;
    switch (parse_dumper_options(argc, argv, d, first)) {
    case parse_result::exit_ok: return 0;
    case parse_result::usage_error: return 1;
    case parse_result::run: break;
    }
    if (argc - first > 1)
        d.show_file_names = true;
    // Requests added for one file's debugging sections do not carry over.
    const auto saved = d.dump_requests;
    int status = 0;
    for (int i = first; i < argc; ++i) {
        d.dump_requests = saved;
        // A file that fails sets the status, and the remaining files are still shown.
        status |= dump_file(d, argv[i]);
    }
    flush_stdout();
    return status;
}

// Runs the same walk over bytes in memory, with one letter per switch; unknown letters are
// ignored. With as_member the bytes are first wrapped as the single member of an archive.
int dump_bytes(const char* options, const uint8_t* data, size_t size, bool as_member)
{
    dumper d;
    for (const char* p = options; *p; ++p) {
        switch (*p) {
        case 'h': d.sw.header = 1; break;
        case 'l': d.sw.segments = 1; break;
        case 'S': d.sw.sections = 1; break;
        case 's': d.sw.symbols = 1; break;
        case 'r': d.sw.relocs = 1; break;
        case 'd': d.sw.dynamic = 1; break;
        case 'V': d.sw.versions = 1; break;
        case 'I': d.sw.histogram = 1; break;
        case 'A': d.sw.arch = 1; break;
        case 'u': d.sw.unwind = 1; break;
        case 'n': d.sw.notes = 1; break;
        case 'D': d.sw.use_dynamic = 1; break;
        case 'W': d.sw.wide = 1; break;
        case 'w': d.sw.dump = d.sw.debug_all = 1; break;
        case 'F': d.sw.debug[DBG_FRAMES] = d.sw.debug[DBG_FRAMES_INTERP] = 1; break;
        case 'x':
            // Hex dumps of the first sections.
            d.sw.dump = 1;
            // Sections 0 to 63 are asked for whether or not they exist, and the OR keeps other
            // kinds of dump already requested.
            for (uint64_t i = 0; i < 64; ++i)
                d.dump_requests[i] |= DUMP_HEX;
            break;
        }
    }
    std::vector<uint8_t> file;
    if (as_member) {
        // The fields add up to 16 + 12 + 6 + 6 + 8 + 10 + 2 = 60 bytes; the 61st is for snprintf's
        // NUL, which is not copied into the archive.
        char header[61];
        std::snprintf(header, sizeof header, "%-16s%-12s%-6s%-6s%-8s%-10zu`\n", "member.o/", "0", "0", "0",
                      "644", size);
        file.assign(reinterpret_cast<const uint8_t*>("!<arch>\n"), reinterpret_cast<const uint8_t*>("!<arch>\n") + 8);
        file.insert(file.end(), header, header + 60);
        file.insert(file.end(), data, data + size);
        if (size & 1)
            file.push_back('\n');
    } else {
        file.assign(data, data + size);
    }
    // Taken only after the vector is complete, since growing it could move the bytes. The vector
    // must live until the walk ends.
    d.memory = file.data();
    d.file_size = file.size();
    file_walk walk(d);
    // The name serves only for messages and headings; the leading bytes decide the format, so data
    // that itself starts with the archive magic is walked as an archive even without as_member.
    int status = walk.dump_file(as_member ? "fuzz.a" : "fuzz.o");
    flush_stdout();
    return status;
}

}  // namespace imgscope
