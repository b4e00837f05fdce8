// The linker's process-wide settings, its statement tree and the small tables
// kept beside it (input files, output sections, memory regions, search
// directories, undefined names, definedness of script symbols).
//
// Seams for the link proper: everything a link is told to do is reachable
// from `statement_list_main` (walk it with lang_walk_statements), the input
// files from `input_file_chain`, the output sections from
// `output_section_list` (or lang_find_output_section), the regions from
// `memory_region_list`.  Expression trees are those of vork/expr.h.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "xof/linker_services.h"

struct xof_section;
struct xof_file;
struct xof_symbol;
struct xof_reloc_howto;
struct option;  // getopt_long's long-option record
struct version_expr;  // xof/version_script.h

namespace vork {

struct expression_node;
struct memory_region;

// ---------------------------------------------------------------------------
// Settings

enum parser_input_kind : int {
  input_none = 0,
  input_script = 1,
  input_mri_script = 2,
  input_version_script = 3,
  input_defsym = 4,
};

enum endian_setting : int { endian_unset = 0, endian_big = 1, endian_little = 2 };

struct link_settings {
  const char *output_file_name = "a.out";
  bool output_name_given = false;
  bool keep_output = true;
  bool keep_output_on_errors = false;
  bool demand_paged = true;
  bool text_read_only = true;
  bool build_constructors = true;
  bool dynamic_link = false;
  bool version_printed = false;
  bool verbose = false;
  bool trace_files = false;
  bool whole_archive = false;
  bool needed_only = false;
  uint32_t split_by_reloc = 0xffffffff;
  uint32_t split_by_file = 0xffffffff;
  bool force_common_definition = false;
  bool inhibit_common_definition = false;
  const char *interpreter = nullptr;
  char *run_path = nullptr;
  char *run_link_path = nullptr;
  bool warn_mismatch = true;
  bool check_section_addresses = true;
  bool accept_any_input_arch = false;
  bool demangle = true;
  const char *map_file_name = nullptr;
  // Shared output is not supported; the flag stays off.
  bool shared = false;
  bool remove_unreferenced_sections = false;
  bool relax = false;
  bool statistics = false;
  bool force_exe_suffix = false;
  bool cross_reference = false;
  bool command_line_dirs_only = false;
  bool unique_orphans = false;
  bool sort_constructors = false;
  bool sort_common = false;
  bool warn_common = false;
  bool warn_constructors = false;
  bool warn_multiple_gp = false;
  bool warn_once = false;
  bool warn_section_align = false;
  bool fatal_warnings = false;
  bool embedded_relocs = false;
  endian_setting endian = endian_unset;
  uint32_t small_data_size = 8;
  const char *shared_object_name = nullptr;
  const char *filter_library = nullptr;
  std::vector<const char *> auxiliary_filters;
  const char *version_exports_section = nullptr;
  // Reports of relocation overflows left before they are cut short; -2
  // means no limit.
  int overflow_counter = 10;
  // Set once the output file is created, so a failed link removes it.
  bool delete_output_on_failure = false;
  // Script state.
  int parser_input = input_none;
  bool assumed_script = false;
  bool script_in_sysroot = false;
  bool have_input_file = false;
  const char *entry_symbol = nullptr;
  bool entry_from_cmdline = false;
  const char *output_target = nullptr;
  const char *emulation_target = nullptr;
  // Output architecture from OUTPUT_ARCH, -A and the emulation.
  int output_architecture = 0;
  unsigned long output_machine = 0;
  const char *output_machine_name = nullptr;
  // Set while a --defsym argument is parsed (the %S escape names it).
  bool parsing_defsym = false;
  // The built-in or --defsym text being parsed, none otherwise.
  const char *current_script_text = nullptr;
  // The stream of the last script opened by name (-T, -c, INCLUDE).
  FILE *script_stream = nullptr;
};

extern link_settings settings;
extern xof_link_info link_info;
extern xof_link_callbacks link_callbacks;

// Main's defaults for the settings and the link record (used by tests too).
void reset_link_settings();

// ---------------------------------------------------------------------------
// Statements

enum statement_kind : int {
  output_section_statement_kind = 0,
  assignment_statement_kind = 1,
  input_file_statement_kind = 2,
  address_statement_kind = 3,
  wildcard_statement_kind = 4,
  input_section_statement_kind = 5,
  object_symbols_statement_kind = 6,
  fill_statement_kind = 7,
  data_statement_kind = 8,
  reloc_statement_kind = 9,
  target_statement_kind = 10,
  output_statement_kind = 11,
  padding_statement_kind = 12,
  group_statement_kind = 13,
  file_section_pair_statement_kind = 14,
  constructors_statement_kind = 15,
};

struct statement_header {
  statement_header *next;
  statement_kind kind;
};

struct statement_list {
  statement_header *head;
  statement_header **tail;
};

void statement_list_init(statement_list *list);
void statement_list_append(statement_list *list, statement_header *element);

struct fill_pattern {
  uint32_t size;
  uint8_t data[1];  // `size` bytes follow
};

enum output_section_type : int {
  normal_section = 0,
  dsect_section = 1,
  copy_section = 2,
  noload_section = 3,
  info_section = 4,
  overlay_section = 5,
};

struct phdr_name_list {
  phdr_name_list *next;
  const char *name;
  bool used;
};

struct output_section_statement {
  statement_header header;
  expression_node *addr_tree;
  statement_list children;
  const char *region_name;
  output_section_statement *next_output_section;
  const char *name;
  int processed;
  xof_section *section;
  uint32_t flags;
  output_section_type section_type;
  memory_region *region;
  memory_region *load_region;
  uint32_t block_value;
  fill_pattern *fill;
  int subsection_alignment;
  int section_alignment;
  expression_node *load_base;
  expression_node *update_dot_tree;
  phdr_name_list *phdrs;
};

struct assignment_statement {
  statement_header header;
  expression_node *exp;
};

enum input_file_kind : int {
  input_library_by_name = 0,
  input_symbols_only = 1,
  input_marker = 2,
  input_placeholder = 3,
  input_searched_file = 4,
  input_plain_file = 5,
};

struct input_file_statement {
  statement_header header;
  const char *filename;
  const char *local_sym_name;  // name for messages ("-lc" for a library)
  xof_file *the_file;
  xof_symbol **asymbols;
  long symbol_count;
  input_file_statement *file_chain_next;
  input_file_statement *input_chain_next;
  bool is_archive;
  bool search_dirs_flag;
  bool sysrooted;
  bool just_syms_flag;
  bool dynamic;
  bool needed_only;
  bool whole_archive;
  bool loaded;
  const char *target;
  bool real;
};

struct address_statement {
  statement_header header;
  const char *section_name;
  expression_node *address;
};

struct name_list {
  const char *name;
  name_list *next;
};

struct wildcard_spec {
  const char *name;
  name_list *exclude_name_list;
  bool sorted;
};

struct wildcard_list {
  wildcard_list *next;
  wildcard_spec spec;
};

struct wildcard_statement {
  statement_header header;
  const char *filename;  // none: every file
  bool filenames_sorted;
  wildcard_list *section_list;
  bool keep_sections;
  statement_list children;
};

struct input_section_statement {
  statement_header header;
  xof_section *section;
  input_file_statement *ifile;
};

struct fill_statement {
  statement_header header;
  fill_pattern *fill;
  xof_section *output_section;
};

struct data_statement {
  statement_header header;
  int type;  // QUAD, SQUAD, LONG, SHORT or BYTE token
  expression_node *exp;
  uint64_t value;
  xof_section *output_section;
  uint32_t output_offset;
};

struct reloc_statement {
  statement_header header;
  xof_reloc_code reloc;
  const xof_reloc_howto *howto;
  xof_section *section;
  const char *name;
  expression_node *addend_exp;
  uint32_t addend_value;
  xof_section *output_section;
  uint32_t output_offset;
};

struct target_statement {
  statement_header header;
  const char *target;
};

struct output_statement {
  statement_header header;
  const char *name;
};

struct padding_statement {
  statement_header header;
  uint32_t output_offset;
  uint32_t size;
  xof_section *output_section;
  fill_pattern *fill;
};

struct group_statement {
  statement_header header;
  statement_list children;
};

// Memory that lives until the program ends.
void *statement_alloc(size_t size);
char *statement_strdup(const char *text);

extern statement_list statement_list_main;
extern statement_list *current_statement_list;
// A chain of input files through one of their link fields.
struct input_file_chain_list {
  input_file_statement *head;
  input_file_statement **tail;
};
extern input_file_chain_list input_file_chain;  // every file, through input_chain_next
extern input_file_chain_list file_chain;        // loaded files, through file_chain_next
extern output_section_statement *output_section_list;
extern input_file_statement *startup_file;
extern output_section_statement *absolute_output_section;
extern int statement_pass;

struct undefined_name {
  undefined_name *next;
  const char *name;
};
extern undefined_name *undefined_name_list;

void lang_init_statements();
input_file_statement *lang_new_input_file(const char *name, input_file_kind kind,
                                          const char *target, bool add_to_list);
output_section_statement *lang_output_section_named(const char *name);
output_section_statement *lang_find_output_section(const char *name);
// The first input file of that name (as given, or "-lNAME"), or none.
input_file_statement *lang_find_input_file(const char *name);
output_section_statement *lang_begin_output_section(const char *name, expression_node *address,
                                                    output_section_type type,
                                                    expression_node *align,
                                                    expression_node *subalign,
                                                    expression_node *load_base);
void lang_end_output_section(fill_pattern *fill, const char *region_name, phdr_name_list *phdrs,
                             const char *load_region_name);
void lang_add_wildcard(wildcard_spec *file, wildcard_list *sections, bool keep);
assignment_statement *lang_add_assignment(expression_node *exp);
void lang_add_data_statement(int type, expression_node *exp);
void lang_add_fill_statement(fill_pattern *fill);
void lang_add_reloc_statement(xof_reloc_code reloc, const xof_reloc_howto *howto,
                              xof_section *section, const char *name,
                              expression_node *addend);
void lang_add_keyword_statement(statement_kind kind);
void lang_add_section_address(const char *section_name, expression_node *address);
void lang_set_input_target(const char *name);
void lang_set_output_target(const char *default_name, const char *big, const char *little,
                            bool from_script);
void lang_set_output_file_name(const char *name, bool from_script);
void lang_add_output_statement();
void lang_set_entry_symbol(const char *name, bool from_command_line);
void lang_set_startup_file(const char *name);
void lang_begin_group();
void lang_end_group();
void lang_add_undefined_symbol(const char *name);
void lang_enter_undefined(const char *name);
void lang_set_map_flags(const char *letters);
void lang_set_float_mode(bool on);
void lang_add_unique_section(const char *name);
// The --unique=NAME names, newest first.
const std::vector<const char *> &unique_section_names();
// Calls fn on every statement of the main list, children after parents.
void lang_walk_statements(void (*fn)(statement_header *, void *), void *data);
void lang_for_each_input_statement(void (*fn)(input_file_statement *, void *), void *data);
void lang_for_each_loaded_file(void (*fn)(input_file_statement *, void *), void *data);
void lang_enter_all_undefined();
// Define a symbol at the start or end of an output section of the output
// file (0 when there is none), unless it is defined already.
void lang_define_section_start_symbol(const char *section_name, const char *symbol_name);
void lang_define_section_end_symbol(const char *section_name, const char *symbol_name);

// Definedness of script symbols (DEFINED).
void definedness_enter(const char *name);
bool definedness_known(const char *name);
int definedness_pass_of(const char *name);
void definedness_note_assignment(const char *name, xof_link_hash_entry *entry);

// ---------------------------------------------------------------------------
// Memory regions

struct memory_region {
  const char *name;
  memory_region *next;
  uint32_t origin;
  uint32_t length;
  uint32_t current;
  uint32_t last_size;
  uint32_t flags;
  uint32_t not_flags;
  bool had_full_message;
};

extern memory_region *memory_region_list;
memory_region *lang_find_region(const char *name, bool declaring);
void lang_set_region_attributes(memory_region *region, const char *letters, bool negated);
void lang_resolve_regions(memory_region **region, memory_region **load_region,
                          const char *region_name, const char *load_region_name,
                          bool has_load_address, bool has_address);

// ---------------------------------------------------------------------------
// File search and script files

struct search_directory {
  search_directory *next;
  const char *name;
  bool from_command_line;
  bool sysrooted;
};
extern search_directory *search_directory_list;
extern std::vector<const char *> search_architectures;

void add_library_directory(const char *name, bool from_command_line);
void add_search_architecture(const char *name);
void set_output_architecture_by_name(const char *name, int default_architecture);
FILE *try_open_script(const char *name, const char *extension);
FILE *find_script_file(const char *name, const char *extension);
void open_script_file(const char *name);
// Records a file the link reads, so that no output may replace it.
void note_input_identity(const char *name);
// Refuses a file opened once the outputs are open when it is one of them.
void check_read_not_output(const char *name);
// Sets the search directories and architectures back to none (tests).
void reset_search_paths();

// ---------------------------------------------------------------------------
// Emulation

struct emulation_hooks {
  void (*before_script_parse)();
  void (*syslib_command)(const char *name);
  void (*hll_command)(const char *name);
  void (*after_script_parse)();
  void (*after_inputs_open)();
  void (*after_address_allocation)();
  void (*set_output_architecture)();
  const char *(*pick_output_target)(int argc, char **argv);
  void (*before_address_allocation)();
  const char *(*builtin_script)(bool *is_file);
  const char *emulation_name;
  const char *default_target;
  void (*finish_link)();
  void (*create_output_sections)();
  bool (*open_shared_library)(const char *architecture, search_directory *directory,
                              input_file_statement *entry);
  bool (*place_orphan_section)(xof_file *file, xof_section *section);
  void (*set_linker_symbols)();
  bool (*parse_argument)(int argc, char **argv);
  // Extends the short-option string and both long-option lists.
  void (*add_command_options)(std::string *short_options, std::vector<option> *long_options,
                              std::vector<option> *two_dash_options);
  bool (*handle_command_option)(int code);
  bool (*unrecognized_input)(input_file_statement *entry);
  void (*list_command_options)(FILE *stream);
  bool (*recognized_input)(input_file_statement *entry);
  bool (*find_library_candidates)(const char *architecture, input_file_statement *entry);
  ::version_expr *(*new_version_pattern)(::version_expr *pattern);
};

extern const emulation_hooks *current_emulation;
const emulation_hooks *const *emulation_list();
void select_emulation(const char *name);
const char *get_emulation_name(int argc, char **argv);
void print_emulation_names(FILE *stream);
void print_emulation_options(FILE *stream);
void emulation_syslib_command(const char *name);
void emulation_hll_command(const char *name);

}  // namespace vork
