// imgscope's options: switches, dump requests, usage and version.
#include "marlkit/imgscope/options.h"

#include "support/bug_report.h"
#include "marlkit/tool_version.h"

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <getopt.h>
#include <vector>

namespace imgscope {

namespace {

// Turns the command line into the switches and section dump requests that a dumper carries.
// parse_dumper_options runs getopt_long over a copy of the arguments, sets fields of d.sw as each
// option is met, and passes debug section lists to parse_w_letters or parse_debug_dump, which fill
// the same sw.debug array. The parse_result tells the caller whether to go on, stop with success
// or stop with a usage error. first_file is set only when the result is run.
constexpr int OPTION_DEBUG_DUMP = 512;

// Long names return the letter of their short form, so both spellings share one case in the
// switch. debug-dump has no letter of its own and returns 512, which no char value can equal. The
// all-zero entry ends the table for getopt_long.
const option long_options[] = {
    {"all", no_argument, nullptr, 'a'},
    {"file-header", no_argument, nullptr, 'h'},
    {"program-headers", no_argument, nullptr, 'l'},
    {"headers", no_argument, nullptr, 'e'},
    {"histogram", no_argument, nullptr, 'I'},
    {"segments", no_argument, nullptr, 'l'},
    {"sections", no_argument, nullptr, 'S'},
    {"section-headers", no_argument, nullptr, 'S'},
    {"symbols", no_argument, nullptr, 's'},
    {"syms", no_argument, nullptr, 's'},
    {"relocs", no_argument, nullptr, 'r'},
    {"notes", no_argument, nullptr, 'n'},
    {"dynamic", no_argument, nullptr, 'd'},
    {"arch-specific", no_argument, nullptr, 'A'},
    {"version-info", no_argument, nullptr, 'V'},
    {"use-dynamic", no_argument, nullptr, 'D'},
    {"hex-dump", required_argument, nullptr, 'x'},
    {"debug-dump", optional_argument, nullptr, OPTION_DEBUG_DUMP},
    {"unwind", no_argument, nullptr, 'u'},
    {"version", no_argument, nullptr, 'v'},
    {"wide", no_argument, nullptr, 'W'},
    {"help", no_argument, nullptr, 'H'},
    {nullptr, 0, nullptr, 0},
};

}  // namespace

// The stream is a parameter because requested help goes to stdout, while usage after a bad option
// goes to stderr.
void print_dumper_usage(FILE* out)
{
    std::fprintf(out, "Usage: imgscope <option(s)> elf-file(s)\n");
    std::fprintf(out, " Display information about the contents of ELF format files\n");
    std::fprintf(out, " Options are:\n");
    std::fprintf(out, "  -a --all               Equivalent to: -h -l -S -s -r -d -V -A -I\n");
    std::fprintf(out, "  -h --file-header       Display the ELF file header\n");
    std::fprintf(out, "  -l --program-headers   Display the program headers\n");
    std::fprintf(out, "     --segments          An alias for --program-headers\n");
    std::fprintf(out, "  -S --section-headers   Display the sections' header\n");
    std::fprintf(out, "     --sections          An alias for --section-headers\n");
    std::fprintf(out, "  -e --headers           Equivalent to: -h -l -S\n");
    std::fprintf(out, "  -s --syms              Display the symbol table\n");
    std::fprintf(out, "      --symbols          An alias for --syms\n");
    std::fprintf(out, "  -n --notes             Display the core notes (if present)\n");
    std::fprintf(out, "  -r --relocs            Display the relocations (if present)\n");
    std::fprintf(out, "  -u --unwind            Display the unwind info (if present)\n");
    std::fprintf(out, "  -d --dynamic           Display the dynamic segment (if present)\n");
    std::fprintf(out, "  -V --version-info      Display the version sections (if present)\n");
    std::fprintf(out, "  -A --arch-specific     Display architecture specific information (if any).\n");
    std::fprintf(out, "  -D --use-dynamic       Use the dynamic section info when displaying symbols\n");
    std::fprintf(out, "  -x --hex-dump=<number> Dump the contents of section <number>\n");
    std::fprintf(out, "  -w[liaprmfFso] or\n");
    std::fprintf(out, "  --debug-dump[=line,=info,=abbrev,=pubnames,=ranges,=macro,=frames,=str,=loc]\n");
    std::fprintf(out, "                         Display the contents of DWARF2 debug sections\n");
    std::fprintf(out, "  -I --histogram         Display histogram of bucket list lengths\n");
    std::fprintf(out, "  -W --wide              Allow output width to exceed 80 characters\n");
    std::fprintf(out, "  -H --help              Display this information\n");
    std::fprintf(out, "  -v --version           Display the version number of imgscope\n");
    std::fprintf(out, "Report bugs to %s\n", bug_report_address());
}

// Handles the letters attached to -w, so -wli selects line and info. Letters add to what is
// already selected, and an unknown one does not stop the rest.
void parse_w_letters(const char* value, switches& sw)
{
    for (const char* p = value; *p; ++p) {
        switch (*p) {
        case 'a': case 'A': sw.debug[DBG_ABBREV] = 1; break;
        case 'f': sw.debug[DBG_FRAMES] = 1; break;
        // Only f and F differ by case: F asks for interpreted frames and turns on the plain frames
        // switch with it. The other letters work in both cases.
        case 'F': sw.debug[DBG_FRAMES_INTERP] = 1; sw.debug[DBG_FRAMES] = 1; break;
        case 'i': case 'I': sw.debug[DBG_INFO] = 1; break;
        case 'l': case 'L': sw.debug[DBG_LINE] = 1; break;
        case 'm': case 'M': sw.debug[DBG_MACINFO] = 1; break;
        case 'o': case 'O': sw.debug[DBG_LOC] = 1; break;
        case 'p': case 'P': sw.debug[DBG_PUBNAMES] = 1; break;
        case 'r': case 'R': sw.debug[DBG_ARANGES] = 1; break;
        case 's': case 'S': sw.debug[DBG_STR] = 1; break;
        default:
            // One warning per unknown letter, as each is met.
            dumper::warning("Unrecognized debug option '%s'\n", value);
            break;
        }
    }
}

// Handles the comma-separated words of --debug-dump. With "line,foo,str" it selects line, warns
// from "foo,str" onwards, then resumes at str. An empty value selects nothing.
void parse_debug_dump(const char* value, switches& sw)
{
    static const char* const words[] = {"line", "info", "abbrev", "pubnames", "ranges",
                                        "macro", "frames", "frames-interp", "str", "loc"};
    const char* p = value;
    while (*p) {
        const char* hit = nullptr;
        for (const char* w : words) {
            size_t n = std::strlen(w);
            // The word must be followed by a comma or the end, so "frames" does not match the
            // start of "frames-interp" and the order of the words does not matter.
            if (std::strncmp(p, w, n) == 0 && (p[n] == ',' || p[n] == '\0')) {
                hit = w;
                break;
            }
        }
        if (hit) {
            // The first letter is enough to tell most words apart; frames-interp is recognised by
            // its length and line by its second letter.
            switch (hit[0]) {
            case 'a': sw.debug[DBG_ABBREV] = 1; break;
            case 'f':
                sw.debug[DBG_FRAMES] = 1;
                if (std::strlen(hit) > 6)
                    sw.debug[DBG_FRAMES_INTERP] = 1;
                break;
            case 'i': sw.debug[DBG_INFO] = 1; break;
            case 'l':
                if (hit[1] == 'i')
                    sw.debug[DBG_LINE] = 1;
                else
                    sw.debug[DBG_LOC] = 1;
                break;
            case 'm': sw.debug[DBG_MACINFO] = 1; break;
            case 'p': sw.debug[DBG_PUBNAMES] = 1; break;
            case 'r': sw.debug[DBG_ARANGES] = 1; break;
            case 's': sw.debug[DBG_STR] = 1; break;
            }
            p += std::strlen(hit);
            // Stepping over the comma puts p on the next word. After a trailing comma p is at the
            // end and the loop stops quietly.
            if (*p == ',')
                ++p;
        } else {
            dumper::warning("Unrecognized debug option '%s'\n", p);
            // Skips just the unknown word. Without a later comma nothing is left to parse.
            const char* comma = std::strchr(p, ',');
            if (!comma)
                break;
            p = comma + 1;
        }
    }
}

// Returns exit_ok after printing help or when there is nothing to do, usage_error for a bad
// option, and run when dumping should start.
parse_result parse_dumper_options(int argc, char** argv, dumper& d, int& first_file)
{
    // This also covers an argc of 0, so args[0] exists when it is replaced below.
    if (argc < 2) {
        print_dumper_usage(stdout);
        return parse_result::exit_ok;
    }
    switches& sw = d.sw;
    // getopt names the program in its own messages: give it ours.
    std::vector<char*> args(argv, argv + argc);
    char progname[] = "imgscope";
    args[0] = progname;
    // Setting optind to 0 makes glibc's getopt start afresh, so state from an earlier scan in the
    // same process does not carry over.
    optind = 0;
    opterr = 1;
    int c;
    while ((c = getopt_long(argc, args.data(), "ersuahnldSDAIw::x:i:vVWH", long_options, nullptr)) != -1) {
        switch (c) {
        case 'a':
            // The all option includes unwind and notes, but leaves wide, use_dynamic and the
            // section dumps as they are.
            sw.header = sw.segments = sw.sections = sw.symbols = sw.relocs = sw.dynamic = 1;
            sw.versions = sw.histogram = sw.arch = sw.unwind = sw.notes = 1;
            break;
        case 'e': sw.header = sw.sections = sw.segments = 1; break;
        case 'h': sw.header = 1; break;
        case 'l': sw.segments = 1; break;
        case 'S': sw.sections = 1; break;
        case 's': sw.symbols = 1; break;
        case 'r': sw.relocs = 1; break;
        case 'n': sw.notes = 1; break;
        case 'd': sw.dynamic = 1; break;
        case 'V': sw.versions = 1; break;
        case 'A': sw.arch = 1; break;
        case 'I': sw.histogram = 1; break;
        case 'u': sw.unwind = 1; break;
        case 'D': sw.use_dynamic = 1; break;
        case 'W': sw.wide = 1; break;
        case 'x': {
            sw.dump = 1;
            char* end = nullptr;
            errno = 0;
            // Base 0 accepts decimal, hex and octal, so 16, 0x10 and 020 all mean section 16.
            unsigned long n = std::strtoul(optarg, &end, 0);
            // Text after the number is refused. A value such as -1 wraps to a huge unsigned
            // number, which is negative as a long, and an overflowing value is caught the same
            // way.
            if (*end != '\0' || static_cast<long>(n) < 0) {
                dumper::error("Invalid option '-%c'\n", c);
                print_dumper_usage(stderr);
                return parse_result::usage_error;
            }
            // Or-ing the bit in keeps other requests already made for the same section.
            d.dump_requests[n] |= DUMP_HEX;
            break;
        }
        case 'w':
            sw.dump = 1;
            // The argument is optional and must be attached to the letter. A bare -w asks for all
            // debug sections, while a list clears debug_all, so the last such option decides that
            // switch; single selections made earlier remain.
            if (optarg == nullptr) {
                sw.debug_all = 1;
            } else {
                sw.debug_all = 0;
                parse_w_letters(optarg, sw);
            }
            break;
        case OPTION_DEBUG_DUMP:
            sw.dump = 1;
            if (optarg == nullptr) {
                sw.debug_all = 1;
            } else {
                sw.debug_all = 0;
                parse_debug_dump(optarg, sw);
            }
            break;
        case 'v': tool_print_version("imgscope");
        case 'H':
            print_dumper_usage(stdout);
            return parse_result::exit_ok;
        case '?':
            // getopt_long has named the option already.
            print_dumper_usage(stderr);
            return parse_result::usage_error;
        // Reached by a letter that the option string accepts but that has no case above.
        default:
            dumper::error("Invalid option '-%c'\n", c);
            print_dumper_usage(stderr);
            return parse_result::usage_error;
        }
    }
    // wide and use_dynamic are left out because they only change how other output looks, so -W
    // alone just prints the usage.
    bool any = sw.header || sw.segments || sw.sections || sw.symbols || sw.relocs || sw.dynamic ||
               sw.versions || sw.histogram || sw.arch || sw.unwind || sw.notes || sw.dump || sw.debug_all;
    if (!any) {
        print_dumper_usage(stdout);
        return parse_result::exit_ok;
    }
    // With a single argument that was an option, there can be no file name.
    if (argc < 3) {
        dumper::warning("Nothing to do.\n");
        print_dumper_usage(stdout);
        return parse_result::exit_ok;
    }
    // optind is the index of the first argument that is not an option. It equals argc when several
    // options were given without a file.
    first_file = optind;
    return parse_result::run;
}

}  // namespace imgscope
