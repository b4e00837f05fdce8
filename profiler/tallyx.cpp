// tallyx's main road: options, the executable, the data files, the reports.
#include <getopt.h>

#include <clocale>
#include <cstdarg>
#include <cstdlib>
#include <cstring>

#include "marlkit/tool_version.h"
#include "profiler/tallyx.h"
#include "support/alloc.h"
#include "support/demangle.h"
#include "support/named_output.h"
#include "xof/xof.h"
#include "support/bug_report.h"
#include "support/stdout_check.h"

// Filled by parse_options, then adjusted by tallyx_main once the whole command line is known. The
// header shares it with the other modules.
tallyx_settings opts;
// Holds until tallyx_main puts argv[0] in its place, so a message printed before that still starts
// with a name.
const char *whoami = "tallyx";

namespace {

// Long-only options start at 256, above any character code, so they cannot collide with a letter
// in the switch of parse_options.
enum : int { OPT_DEMANGLE = 256, OPT_NO_DEMANGLE };

// The null flag field makes getopt_long return the last field, so a long option lands in the same
// case as its letter. The all-zero entry ends the table.
const option LONG_OPTIONS[] = {
    {"line", no_argument, nullptr, 'l'},
    {"no-static", no_argument, nullptr, 'a'},
    {"ignore-non-functions", no_argument, nullptr, 'D'},
    {"flat-profile", optional_argument, nullptr, 'p'},
    {"no-flat-profile", optional_argument, nullptr, 'P'},
    {"graph", optional_argument, nullptr, 'q'},
    {"no-graph", optional_argument, nullptr, 'Q'},
    {"exec-counts", optional_argument, nullptr, 'C'},
    {"no-exec-counts", optional_argument, nullptr, 'Z'},
    {"function-ordering", no_argument, nullptr, 'r'},
    {"file-ordering", required_argument, nullptr, 'R'},
    {"file-info", no_argument, nullptr, 'i'},
    {"sum", no_argument, nullptr, 's'},
    {"annotated-source", optional_argument, nullptr, 'A'},
    {"no-annotated-source", optional_argument, nullptr, 'J'},
    {"print-path", no_argument, nullptr, 'L'},
    {"separate-files", no_argument, nullptr, 'y'},
    {"all-lines", no_argument, nullptr, 'x'},
    {"directory-path", required_argument, nullptr, 'I'},
    {"display-unused-functions", no_argument, nullptr, 'z'},
    {"min-count", required_argument, nullptr, 'm'},
    {"time", required_argument, nullptr, 'n'},
    {"no-time", required_argument, nullptr, 'N'},
    {"width", required_argument, nullptr, 'w'},
    {"demangle", optional_argument, nullptr, OPT_DEMANGLE},
    {"no-demangle", no_argument, nullptr, OPT_NO_DEMANGLE},
    {"static-call-graph", no_argument, nullptr, 'c'},
    {"debug", optional_argument, nullptr, 'd'},
    {"help", no_argument, nullptr, 'h'},
    {"file-format", required_argument, nullptr, 'O'},
    {"traditional", no_argument, nullptr, 'T'},
    {"version", no_argument, nullptr, 'v'},
    {"brief", no_argument, nullptr, 'b'},
    {"table-length", required_argument, nullptr, 't'},
    {nullptr, 0, nullptr, 0},
};

// tallyx_main adds each of these to the time, graph and flat exclusion tables, on top of what the
// command line asked for.
const char *const DEFAULT_EXCLUDES[] = {
    "_tallyx_mcount", "mcount", "_mcount", "__mcount", "__mcount_internal", "__mcleanup", "<locore>", "<hicore>",
};

// Serves both -h (stdout, status 0) and wrong usage (stderr, status 1); the address for bug
// reports goes only with the former. It never returns, so callers need no break after it.
[[noreturn]] void usage(std::FILE *stream, int status) {
  std::fprintf(stream,
               "Usage: %s [-[abcDhilLsTvwxyz]] [-[ACeEfFJnNOpPqQZ][name]] [-I dirs]\n"
               "\t[-d[num]] [-k from/to] [-m min-count] [-t table-length]\n"
               "\t[--[no-]annotated-source[=name]] [--[no-]exec-counts[=name]]\n"
               "\t[--[no-]flat-profile[=name]] [--[no-]graph[=name]]\n"
               "\t[--[no-]time=name] [--all-lines] [--brief] [--debug[=level]]\n"
               "\t[--function-ordering] [--file-ordering]\n"
               "\t[--directory-path=dirs] [--display-unused-functions]\n"
               "\t[--file-format=name] [--file-info] [--help] [--line] [--min-count=n]\n"
               "\t[--no-static] [--print-path] [--separate-files]\n"
               "\t[--static-call-graph] [--sum] [--table-length=len] [--traditional]\n"
               "\t[--version] [--width=n] [--ignore-non-functions]\n"
               "\t[--demangle[=STYLE]] [--no-demangle]\n"
               "\t[image-file] [profile-file...]\n",
               whoami);
  if (status == 0) std::fprintf(stream, "Report bugs to %s\n", bug_report_address());
  flush_stream(stream);
  exit_with_cleanup(status);
}

// Keeps two masks: requested says what to print, named says which reports the command line
// mentioned at all. tallyx_main needs the second when it picks default reports.
void request(unsigned bit) {
  opts.requested |= bit;
  opts.named |= bit;
}

// The -P, -Q, -J and -Z family: a spec excludes and requests, none withdraws.
void exclude_or_withdraw(const char *spec, int kind, unsigned bit) {
  // With -P alone, requested stays 0 and named becomes 0x01. The default choice of flat and graph,
  // 0x03, then loses that bit, and 0x02 leaves the graph only.
  if (spec) {
    add_symbol_spec(spec, kind);
    opts.requested |= bit;
  } else {
    opts.requested &= ~bit;
  }
  opts.named |= bit;
}

// Options act in the order given, so a later one can undo an earlier one: -p -P ends with the flat
// profile withdrawn. On return optind is the index of the first operand, which tallyx_main picks
// up.
void parse_options(int argc, char **argv) {
  opterr = 0;  // the usage text says what went wrong
  int c;
  // Two colons mark an optional argument, which must be attached to its letter: -pfoo sets optarg
  // to foo, while -p foo leaves optarg null and foo an operand.
  while ((c = getopt_long(argc, argv, "aA::bBcC::d::De:E:f:F:hiI:J::k:lLm:n::N::O:p::P::q::Q::rR:st:Tvw:xyzZ::",
                          LONG_OPTIONS, nullptr)) != -1) {
    switch (c) {
      case 'a': opts.ignore_static = true; break;
      case 'A':
        if (optarg) add_symbol_spec(optarg, INCL_ANNO);
        request(REPORT_ANNOTATED_SOURCE);
        break;
      case 'b': opts.descriptions = false; break;
      case 'B': request(REPORT_GRAPH); break;
      case 'c': opts.static_graph = true; break;
      case 'C':
        if (optarg) add_symbol_spec(optarg, INCL_EXEC);
        request(REPORT_EXEC_COUNTS);
        break;
      case 'd':
        // Without a number every debug bit goes on. A number is added to the bits already set,
        // together with DBG_ANY, so -d4 gives 0x5.
        if (!optarg)
          opts.debug = ~0u;
        else
          opts.debug |= unsigned(std::atoi(optarg)) | DBG_ANY;
        if (opts.debug & DBG_ANY) std::printf("[main] debug-level=0x%x\n", opts.debug);
        break;
      case 'D': opts.ignore_non_functions = true; break;
      case 'e': add_symbol_spec(optarg, EXCL_GRAPH); break;
      case 'E':
        add_symbol_spec(optarg, EXCL_TIME);
        add_symbol_spec(optarg, EXCL_GRAPH);
        break;
      case 'f': add_symbol_spec(optarg, INCL_GRAPH); break;
      case 'F':
        add_symbol_spec(optarg, INCL_TIME);
        add_symbol_spec(optarg, INCL_GRAPH);
        break;
      case 'h': usage(stdout, 0);
      case 'i': request(REPORT_FILE_INFO); break;
      case 'I': add_search_path(optarg); break;
      case 'J': exclude_or_withdraw(optarg, EXCL_ANNO, REPORT_ANNOTATED_SOURCE); break;
      case 'k': add_symbol_spec(optarg, EXCL_ARCS); break;
      case 'l': opts.line_granularity = true; break;
      case 'L': opts.print_path = true; break;
      case 'm': opts.min_count = std::strtoul(optarg, nullptr, 10); break;
      case 'n':
        // The short form takes an optional argument, so optarg can be null here, although --time
        // insists on one. A missing name is treated as wrong usage.
        if (!optarg) usage(stderr, 1);
        add_symbol_spec(optarg, INCL_TIME);
        break;
      case 'N':
        if (!optarg) usage(stderr, 1);
        add_symbol_spec(optarg, EXCL_TIME);
        break;
      case 'O':
        // Only the first character counts, so bsd and b mean the same. An empty argument ends in
        // the default case.
        switch (optarg[0]) {
          case 'a': opts.format = FORMAT_AUTO; break;
          case 'm': opts.format = FORMAT_TAGGED; break;
          case 'b': opts.format = FORMAT_BSD; break;
          case '4': opts.format = FORMAT_BSD44; break;
          case 'p': opts.format = FORMAT_PROF; break;
          default: tallyx_fatal("unknown file format %s", optarg);
        }
        break;
      case 'p':
        if (optarg) add_symbol_spec(optarg, INCL_FLAT);
        request(REPORT_FLAT);
        break;
      case 'P': exclude_or_withdraw(optarg, EXCL_FLAT, REPORT_FLAT); break;
      case 'q':
        // A slash marks a pair of symbols: a/b goes to the arc table, a plain name to the graph
        // table.
        if (optarg) add_symbol_spec(optarg, std::strchr(optarg, '/') ? INCL_ARCS : INCL_GRAPH);
        request(REPORT_GRAPH);
        break;
      case 'Q':
        // The null test comes before strchr because -Q may come without a spec. The kind chosen
        // then goes unused, as the report is just withdrawn.
        exclude_or_withdraw(optarg, optarg && std::strchr(optarg, '/') ? EXCL_ARCS : EXCL_GRAPH, REPORT_GRAPH);
        break;
      case 'r': request(REPORT_FUNCTION_ORDER); break;
      case 'R':
        request(REPORT_FILE_ORDER);
        opts.map_file = optarg;
        break;
      case 's': request(REPORT_SUMMARY); break;
      case 't':
        opts.table_length = std::atoi(optarg);
        if (opts.table_length < 0) opts.table_length = 0;
        break;
      case 'T': opts.traditional = true; break;
      case 'v': tool_print_version("tallyx");
      case 'w':
        opts.width = std::atoi(optarg);
        // Zero, negative and non-numeric widths all become 1, so the reports can count on a
        // positive width.
        if (opts.width <= 0) opts.width = 1;
        break;
      case 'x': opts.all_lines = true; break;
      case 'y': opts.separate_files = true; break;
      case 'z': opts.ignore_zeros = false; break;
      case 'Z': exclude_or_withdraw(optarg, EXCL_EXEC, REPORT_EXEC_COUNTS); break;
      case OPT_DEMANGLE:
        opts.demangle = true;
        if (optarg) {
          int style = demangling_style_by_name(optarg);
          // Zero means failure from the name lookup and from the setter alike. Without a style,
          // the option only turns demangling on.
          if (style == 0 || set_demangling_style(style) == 0) {
            std::fprintf(stderr, "%s: unknown demangling style `%s'\n", whoami, optarg);
            exit_with_cleanup(1);
          }
        }
        break;
      case OPT_NO_DEMANGLE: opts.demangle = false; break;
      // Unknown options and missing required arguments arrive here, since getopt_long returns a
      // question mark or colon for them.
      default: usage(stderr, 1);
    }
  }
}

}  // namespace

// Flushes standard output first, so report text already produced comes out ahead of the message.
// Adds the program name and the newline itself.
void tallyx_fatal(const char *format, ...) {
  flush_stdout();
  std::fprintf(stderr, "%s: ", whoami);
  va_list args;
  va_start(args, format);
  std::vfprintf(stderr, format, args);
  va_end(args);
  std::fprintf(stderr, "\n");
  exit_with_cleanup(1);
}

// Unlike tallyx_fatal it adds nothing, so callers pass whoami and the closing newline in their own
// format.
void tallyx_die(const char *format, ...) {
  flush_stdout();
  va_list args;
  va_start(args, format);
  std::vfprintf(stderr, format, args);
  va_end(args);
  exit_with_cleanup(1);
}

// The first call only clears the flag, so form feeds fall between reports and not before the
// first. The flag follows calls to this function, not actual output.
void page_break() {
  if (!opts.first_output) std::printf("\f\n");
  opts.first_output = false;
}

// The order matters: settings are final before the executable is opened, symbols exist before data
// files are read, and all data is in before reports are chosen and printed.
int tallyx_main(int argc, char **argv) {
  // Only messages and character types follow the environment. Numbers keep the C locale, so
  // decimals print with a point.
  std::setlocale(LC_MESSAGES, "");
  std::setlocale(LC_CTYPE, "");
  // Must come before parse_options, whose usage and error texts print this name.
  whoami = argv[0];
  alloc_set_program_name(argv[0]);
  xof_init();
  parse_options(argc, argv);
  if ((opts.named & REPORT_FUNCTION_ORDER) && (opts.named & REPORT_FILE_ORDER))
    tallyx_die("%s: Only one of --function-ordering and --file-ordering may be specified.\n", whoami);
  // Has to be settled before the symbols are created below, because it decides between line and
  // function symbols.
  if (opts.requested & REPORT_SUMMARY) opts.line_granularity = true;
  if (const char *path = std::getenv("TALLYX_PATH")) add_search_path(path);
  std::vector<std::string> more;
  // Operands are taken by position, and the defaults a.out and gmon.out stay where one is absent.
  // With prog a b c, prog is the image, a the first data file, and b and c go to more.
  if (optind < argc) opts.image = argv[optind++];
  if (optind < argc) opts.first_data = argv[optind++];
  while (optind < argc) more.push_back(argv[optind++]);
  for (const char *name : DEFAULT_EXCLUDES) {
    add_symbol_spec(name, EXCL_TIME);
    add_symbol_spec(name, EXCL_GRAPH);
    add_symbol_spec(name, EXCL_FLAT);
  }
  open_executable(opts.image.c_str());
  if (opts.static_graph) read_text_section();
  if (opts.line_granularity)
    core_create_line_syms();
  else
    core_create_function_syms();
  // Runs after the last add_symbol_spec, so the built-in exclusions are parsed together with the
  // user's specs.
  sym_id_parse();
  if (opts.format == FORMAT_PROF) tallyx_die("%s: sorry, file format `prof' is not yet supported\n", whoami);
  gmon_out_read(opts.first_data);
  for (const std::string &name : more) gmon_out_read(name);
  // Applies only when nothing is left requested. Either histogram or arc data selects both flat
  // profile and graph; otherwise execution counts are chosen. Reports withdrawn by name are then
  // taken out again.
  if (opts.requested == 0) {
    opts.requested = (data_present & (DATA_HISTOGRAM | DATA_ARCS)) ? REPORT_FLAT | REPORT_GRAPH : REPORT_EXEC_COUNTS;
    opts.requested &= ~opts.named;
  }
  if (opts.requested & REPORT_SUMMARY) {
    // The sum may add up an old gmon.sum and replace it, but never takes
    // the place of a data file of another name (a link or a second name).
    std::vector<std::string> data{opts.first_data};
    data.insert(data.end(), more.begin(), more.end());
    // Done after all input is read and before gmon.sum is written. Standard input has no file name
    // to compare, so it is skipped.
    for (const std::string &name : data)
      if (name != "-" && same_file("gmon.sum", name.c_str()) && directory_entry(name) != directory_entry("gmon.sum"))
        tallyx_die("%s: %s\n", whoami, output_is_input_text("gmon.sum", name.c_str()).c_str());
    gmon_out_write("gmon.sum");
  }
  if (data_present & DATA_HISTOGRAM) assign_samples();
  std::vector<profile_symbol *> listing;
  bool have_graph = false;
  if (data_present & DATA_ARCS) {
    listing = cg_assemble();
    have_graph = true;
  }
  // These checks come before any report is printed, but after the sum is written, so a run that
  // stops here can still leave a gmon.sum.
  if ((opts.requested & REPORT_FLAT) && !(data_present & DATA_HISTOGRAM))
    tallyx_die("%s: gmon.out file is missing histogram\n", whoami);
  if ((opts.requested & REPORT_GRAPH) && !(data_present & DATA_ARCS))
    tallyx_die("%s: gmon.out file is missing call-graph data\n", whoami);
  bool graph = (opts.requested & REPORT_GRAPH) && have_graph;
  // Traditional style puts the graph ahead of the flat profile. The index follows both in either
  // style.
  if (opts.traditional) {
    if (graph) print_call_graph(listing);
    if (opts.requested & REPORT_FLAT) print_flat_profile();
  } else {
    if (opts.requested & REPORT_FLAT) print_flat_profile();
    if (graph) print_call_graph(listing);
  }
  if (graph) print_call_graph_index();
  if (opts.requested & REPORT_EXEC_COUNTS) print_exec_counts();
  // Counts as success when the report was not requested. A failure does not stop the orderings
  // below; it only turns the exit status into 1.
  bool annotated = !(opts.requested & REPORT_ANNOTATED_SOURCE) || print_annotated_source();
  if (opts.requested & REPORT_FUNCTION_ORDER) print_function_ordering();
  if (opts.requested & REPORT_FILE_ORDER) print_file_ordering();
  flush_stdout();
  return annotated ? 0 : 1;
}
