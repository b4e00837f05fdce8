// tallyx, the call-graph profiler: run settings, the symbol records every
// report works on, and the entry points of its modules.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

struct xof_file;
struct xof_section;
struct xof_symbol;
struct call_arc;

// ---- run settings ----

enum report_bits : unsigned {
  REPORT_FLAT = 0x01,
  REPORT_GRAPH = 0x02,
  REPORT_SUMMARY = 0x04,
  REPORT_EXEC_COUNTS = 0x08,
  REPORT_ANNOTATED_SOURCE = 0x10,
  REPORT_FILE_INFO = 0x20,
  REPORT_FUNCTION_ORDER = 0x40,
  REPORT_FILE_ORDER = 0x80,
};

enum data_bits : unsigned { DATA_HISTOGRAM = 0x1, DATA_ARCS = 0x2, DATA_BLOCK_COUNTS = 0x4 };

enum file_format : int {
  FORMAT_AUTO = 0,
  FORMAT_TAGGED = 1,
  FORMAT_BSD = 2,
  FORMAT_BSD44 = 3,
  FORMAT_PROF = 4,
};

enum table_kind : int {
  INCL_GRAPH, EXCL_GRAPH, INCL_ARCS, EXCL_ARCS, INCL_FLAT, EXCL_FLAT,
  INCL_TIME, EXCL_TIME, INCL_ANNO, EXCL_ANNO, INCL_EXEC, EXCL_EXEC, NUM_TABLES
};

enum debug_bits : unsigned {
  DBG_ANY = 0x1, DBG_DFN = 0x2, DBG_CYCLE = 0x4, DBG_TALLY = 0x10, DBG_CMP_ARC = 0x20,
  DBG_SAMPLES = 0x40, DBG_CORE = 0x80, DBG_LOOKUP = 0x200, DBG_PROP = 0x400,
  DBG_BB = 0x800, DBG_IDS = 0x1000, DBG_SRC = 0x2000,
};

struct tallyx_settings {
  std::string image = "a.out";
  std::string first_data = "gmon.out";
  unsigned requested = 0;
  unsigned named = 0;
  int format = FORMAT_AUTO;
  bool traditional = false;
  bool descriptions = true;
  bool static_graph = false;
  bool line_granularity = false;
  bool ignore_static = false;
  bool ignore_non_functions = false;
  bool ignore_zeros = true;
  bool print_path = false;
  bool separate_files = false;
  bool all_lines = false;
  unsigned long min_count = 1;
  int table_length = 10;
  int width = 80;
  bool demangle = true;
  bool strip_underscore = true;
  unsigned debug = 0;
  std::vector<std::string> search_path;
  std::string map_file;
  bool first_output = true;  // nothing printed yet (page-break rule)
};
extern tallyx_settings opts;
extern const char *whoami;  // program name, first word of every message

// Prints "<whoami>: <text>" and ends the run with status 1.
[[noreturn]] void tallyx_fatal(const char *format, ...) __attribute__((format(printf, 1, 2)));
// Prints the text as it stands on standard error and ends with status 1.
[[noreturn]] void tallyx_die(const char *format, ...) __attribute__((format(printf, 1, 2)));
// "\f" on its own line unless nothing has been printed yet.
void page_break();

// ---- symbols ----

struct source_file {
  source_file *next = nullptr;
  std::string name;
  uint64_t ncalls = 0;
  int num_lines = 0;
  std::vector<struct profile_symbol *> line;
};

inline constexpr int NBBS = 10;

struct profile_symbol {
  uint32_t addr = 0;
  uint32_t end_addr = 0;
  std::string name;
  source_file *file = nullptr;
  int line_num = 0;
  bool is_func = false;
  bool is_static = false;
  bool is_bb_head = false;
  bool mapped = false;
  bool placed = false;
  uint64_t ncalls = 0;
  int nuses = 0;
  uint32_t bb_addr[NBBS] = {};
  uint64_t bb_calls[NBBS] = {};
  profile_symbol *next = nullptr, *prev = nullptr;
  double time = 0;
  uint32_t scaled_addr = 0;
  // call graph
  uint64_t self_calls = 0;
  double child_time = 0;
  int index = 0;
  int top_order = 0;
  int print_flag = 0;
  double prop_fract = 0, prop_self = 0, prop_child = 0;
  int cyc_num = 0;
  profile_symbol *cyc_head = nullptr, *cyc_next = nullptr;
  call_arc *parents = nullptr, *children = nullptr;
};

// Entries in one allocation, sorted by address once finalized.
struct profile_symtab {
  std::vector<profile_symbol> entries;
  size_t len() const { return entries.size(); }
  bool empty() const { return entries.empty(); }
  profile_symbol *base() { return entries.data(); }
};

extern profile_symtab symtab;
extern source_file *first_src_file;

// Executable state.
struct executable {
  xof_file *file = nullptr;
  xof_section *text = nullptr;
  std::vector<xof_symbol *> syms;
  long nsyms = 0;
  std::vector<uint8_t> text_bytes;
};
extern executable core;

void open_executable(const char *name);
void close_executable();
void read_text_section();
void core_create_function_syms();
void core_create_line_syms();
void symtab_finalize(profile_symtab &tab);
profile_symbol *sym_lookup(profile_symtab &tab, uint32_t address);
source_file *find_or_add_source_file(const std::string &name);
source_file *find_source_file_by_base_name(const std::string &base);
const char *base_name(const char *path);
// The name as the reports show it; gives the number of characters printed.
int print_symbol_name(const profile_symbol *sym, std::FILE *out = stdout);
void print_symbol_name_and_index(const profile_symbol *sym, std::FILE *out = stdout);
// The symbol's display name (stripped, demangled), without location text.
std::string display_name(const profile_symbol *sym);

// ---- symbol specifications ----

void add_symbol_spec(const char *text, int kind);
void sym_id_parse();
extern profile_symtab syms_tables[NUM_TABLES];
bool table_has(int kind, uint32_t address);
bool selected(int incl, int excl, const profile_symbol *sym);
bool arc_is_selected(int kind, profile_symbol *parent, profile_symbol *child);
void reset_symbol_specs();

// ---- data files ----

struct histogram_state {
  uint32_t s_lowpc = 0, s_highpc = 0;
  uint32_t lowpc = 0, highpc = 0;  // in 2-byte units
  uint32_t num_bins = 0;
  uint32_t rate = 0;  // hz
  bool rate_from_file = false;
  char dimen[16] = "seconds";
  char dimen_abbrev = 's';
  std::vector<uint64_t> sample;  // sums per bin
  bool have = false;
};
extern histogram_state hist;
extern unsigned data_present;
extern int gmon_file_version;

// Host sampling rate; tests replace it through this pointer.
extern unsigned (*host_clock_rate)();
unsigned default_host_clock_rate();

// Reads one data file already in memory and adds it to the state.  On
// failure gives the complete message (without the newline); the caller
// ends the run.
bool gmon_read_buffer(const std::string &name, const uint8_t *data, size_t size,
                      std::string *error);
// Reads the named file ("-" is standard input), fatal on any failure.
void gmon_out_read(const std::string &name);
// The profile data files read so far, by the names given.
const std::vector<std::string> &gmon_files_read();
void gmon_out_write(const char *name);
void reset_data_state();

// ---- histogram and flat profile ----

void assign_samples();
void print_flat_profile();
double hist_scale();
extern double total_time;

// ---- call graph ----

struct call_arc {
  profile_symbol *parent = nullptr, *child = nullptr;
  uint64_t count = 0;  // sums of the files' 32-bit counts
  double time = 0, child_time = 0;
  call_arc *next_parent = nullptr, *next_child = nullptr;
  bool placed = false;
};
extern std::vector<call_arc *> all_arcs;
extern std::vector<profile_symbol> cycle_headers;  // [0] unused
extern double print_time;
void cg_tally(uint32_t from_pc, uint32_t self_pc, uint32_t count);
// `listed` false keeps the arc out of all_arcs (the filters' own arcs).
call_arc *arc_add(profile_symbol *parent, profile_symbol *child, uint32_t count, bool listed = true);
call_arc *arc_lookup(profile_symbol *parent, profile_symbol *child);
std::vector<profile_symbol *> cg_assemble();
void reset_call_graph();

void print_call_graph(std::vector<profile_symbol *> &listing);
void print_call_graph_index();

// ---- orderings, block counts, annotated source ----

void read_map_file(const char *name);
struct map_entry {
  std::string file_name, function_name;
};
extern std::vector<map_entry> map_entries;
void print_function_ordering();
void print_file_ordering();

void bb_record_count(uint32_t address, uint32_t count);
void print_exec_counts();
// False when an annotation file could not be written.
bool print_annotated_source();
void add_search_path(const char *text);

// The whole program; gives the exit status.
int tallyx_main(int argc, char **argv);
