/*
 * Builds the statement tree that a linker script and command line describe, and keeps the
 * settings, input files, memory regions and search directories that go with it. The add functions
 * allocate a zeroed node from one shared pool and append it to the list current_statement_list
 * points at; opening an output section or a group redirects that pointer to the node's children,
 * and closing it returns to the main list. Output sections, input files and regions are also
 * chained in creation order and indexed by name, so chain, tail pointer and index must change
 * together. lang_init_statements has to run before the tree is built, because it frees the pool
 * and creates the first two entries. Later stages read the result through the walkers and the
 * global lists.
 */
#include "vork/statements.h"

#include <cctype>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>

#include "support/alloc.h"
#include "support/chunk_pool.h"
#include "vork/constructor_sets.h"
#include "vork/expr.h"
#include "vork/messages.h"
#include "vork/mri.h"
#include "vork/parser.h"
#include "vork/scanner.h"
#include "vork/script_ops.h"
#include "xof/arch.h"
#include "xof/error.h"
#include "xof/section.h"
#include "xof/xof.h"

namespace vork {

link_settings settings;
xof_link_info link_info;
xof_link_callbacks link_callbacks;

statement_list statement_list_main;
// Where new statements go. It points at the main list, or at the children of the output section or
// group now open.
statement_list *current_statement_list = &statement_list_main;
input_file_chain_list input_file_chain;
input_file_chain_list file_chain;
output_section_statement *output_section_list = nullptr;
input_file_statement *startup_file = nullptr;
output_section_statement *absolute_output_section = nullptr;
// The pass number that definedness_note_assignment records for a symbol; it returns to 0 with each
// new run.
int statement_pass = 0;
// Newest first, since lang_add_undefined_symbol pushes at the front.
undefined_name *undefined_name_list = nullptr;
memory_region *memory_region_list = nullptr;
search_directory *search_directory_list = nullptr;
std::vector<const char *> search_architectures;

namespace {

// Owner of the statements, regions, search directories and copied names. It is created on first
// use and freed as a whole by lang_init_statements, so pointers into it do not outlive a run.
chunk_pool *pool = nullptr;

// Address of the link the next output section is stored through: the list head at first, then the
// last section's next_output_section.
output_section_statement **output_section_tail = &output_section_list;
// The keys are views of each section's own pooled name, so a name must not change once its section
// is entered.
std::unordered_map<std::string_view, output_section_statement *> output_section_index;
// The first file of the input chain under each name it is known by.
std::unordered_map<std::string_view, input_file_statement *> input_file_index;
// Set between lang_begin_output_section and lang_end_output_section, null otherwise.
output_section_statement *open_output_section = nullptr;

// Names entered for tracking. -1 means no assignment has been noted; other values are the
// statement pass of the latest noted one.
std::unordered_map<std::string, int> definedness_table;

memory_region **memory_region_tail = &memory_region_list;
std::unordered_map<std::string_view, memory_region *> memory_region_index;

search_directory **search_directory_tail = &search_directory_list;

// The vector keeps the order of arrival and the set rejects duplicates; both refer to the same
// pooled copies.
std::vector<const char *> unique_names;
std::unordered_set<std::string_view> unique_name_set;

// Makes a zeroed statement of type T and appends it to the current list. T must begin with its
// statement_header, because the walkers cast from the header back to the full type. Child lists
// still need statement_list_init afterwards, since zeroing leaves their tail null and an append
// writes through it.
template <typename T>
T *new_statement(statement_kind kind) {
  auto *s = static_cast<T *>(statement_alloc(sizeof(T)));
  std::memset(static_cast<void *>(s), 0, sizeof(T));
  s->header.kind = kind;
  statement_list_append(current_statement_list, &s->header);
  return s;
}

// Gives the exponent of the smallest power of two that is not below x. For 6 the loop tries 1, 2,
// 4 and 8 and returns 3; 0 and 1 both give 0. A negative x yields -1, which no real exponent can
// equal, so an absent alignment stays distinct from an alignment of 1.
int power_of_two_at_least(int x) {
  if (x < 0) return -1;
  uint32_t i = 1;
  for (int l = 0; l < 32; ++l, i <<= 1)
    if (i >= uint32_t(x)) return l;
  return 0;
}

bool has_wildcard(const char *name) { return std::strpbrk(name, "*?[") != nullptr; }

// Visits statements depth first, parent before children. The next link is read only after fn and
// the children are done, so fn may append behind the current statement and the new one is visited
// too.
void walk_list(statement_header *s, void (*fn)(statement_header *, void *), void *data) {
  for (; s; s = s->next) {
    fn(s, data);
    switch (s->kind) {
      case output_section_statement_kind:
        walk_list(reinterpret_cast<output_section_statement *>(s)->children.head, fn, data);
        break;
      case wildcard_statement_kind:
        walk_list(reinterpret_cast<wildcard_statement *>(s)->children.head, fn, data);
        break;
      case group_statement_kind:
        walk_list(reinterpret_cast<group_statement *>(s)->children.head, fn, data);
        break;
      case constructors_statement_kind:
        // The constructor list is shared rather than owned by the statement, so it is walked once
        // for each constructors statement met.
        walk_list(constructor_list.head, fn, data);
        break;
      case file_section_pair_statement_kind:
        // Pairs are not expected in a walked list, so meeting one is an internal error.
        VORK_INTERNAL_ERROR();
      default:
        break;
    }
  }
}

}  // namespace

// Replaces both global structures with fresh values before setting the defaults that are not zero,
// so nothing set earlier survives. Options must therefore be applied after this call.
void reset_link_settings() {
  settings = link_settings();
  // Only the presence of the variable counts: setting it to any value, even an empty one, turns
  // demangling off.
  settings.demangle = std::getenv("GATHER_NO_DEMANGLE") == nullptr;
  link_info = xof_link_info();
  link_info.flags = XOF_LINK_ALLOW_UNDEFINED_VERSION | XOF_LINK_KEEP_MEMORY |
                    XOF_LINK_SORT_DYNAMIC_RELOCS | XOF_LINK_STRIP_DISCARDED;
  link_info.callbacks = &link_callbacks;
  link_info.init_function = "_init";
  link_info.fini_function = "_fini";
  link_info.auto_import = -1;
  link_info.spare_dynamic_tags = 5;
}

// Callers need no null check, since running out of memory is reported here. The block is not
// cleared; a caller that relies on zero fields must do that itself.
void *statement_alloc(size_t size) {
  if (!pool) {
    pool = chunk_pool_create();
    if (!pool) report_out_of_memory(sizeof(chunk_pool));
  }
  void *block = chunk_pool_alloc_fast(pool, size);
  if (!block) report_out_of_memory(size);
  return block;
}

// The copy includes the terminating zero and lives as long as the pool.
char *statement_strdup(const char *text) {
  size_t len = std::strlen(text);
  char *copy = static_cast<char *>(statement_alloc(len + 1));
  std::memcpy(copy, text, len + 1);
  return copy;
}

// An empty list's tail points at its own head, so append needs no special case for the first
// element. For the same reason an empty list must not be copied by value: the copy's tail would
// still point into the original.
void statement_list_init(statement_list *list) {
  list->head = nullptr;
  list->tail = &list->head;
}

// The element's next pointer must already be null, because it is not cleared here and would
// otherwise drag old statements into the list.
void statement_list_append(statement_list *list, statement_header *element) {
  *list->tail = element;
  list->tail = &element->next;
}

void lang_init_statements() {
  // A new run (tests, the fuzzer): everything of the last one goes.
  if (pool) chunk_pool_destroy(pool);
  pool = nullptr;
  // Lists, tails and indexes are reset before anything is created below, since the creating
  // functions append through those tails and would otherwise write into freed blocks.
  statement_list_init(&statement_list_main);
  current_statement_list = &statement_list_main;
  input_file_chain = {nullptr, &input_file_chain.head};
  file_chain = {nullptr, &file_chain.head};
  output_section_list = nullptr;
  output_section_tail = &output_section_list;
  output_section_index.clear();
  input_file_index.clear();
  open_output_section = nullptr;
  definedness_table.clear();
  memory_region_list = nullptr;
  memory_region_tail = &memory_region_list;
  memory_region_index.clear();
  undefined_name_list = nullptr;
  unique_names.clear();
  unique_name_set.clear();
  statement_pass = 0;
  mri_reset();
  reset_ctor_sets();
  script_ops_reset();
  nocrossref_lists.clear();
  // A nameless marker takes the first place in both the input chain and the main list.
  // lang_set_startup_file later fills it in where it stands, which is how a start-up file comes
  // ahead of the other inputs.
  startup_file = lang_new_input_file(nullptr, input_marker, nullptr, true);
  absolute_output_section = lang_output_section_named("*ABS*");
  absolute_output_section->section = &xof_abs_section;
}

// Creates an input statement and appends it to the input chain; add_to_list decides whether it
// also joins the current statement list. The kind selects the flags, with real left false for
// markers and placeholders. The name pointer is stored as given, so the caller must keep the text
// alive.
input_file_statement *lang_new_input_file(const char *name, input_file_kind kind,
                                          const char *target, bool add_to_list) {
  auto *p = static_cast<input_file_statement *>(statement_alloc(sizeof(input_file_statement)));
  std::memset(static_cast<void *>(p), 0, sizeof *p);
  p->header.kind = input_file_statement_kind;
  settings.have_input_file = true;
  p->filename = name;
  p->local_sym_name = name;
  switch (kind) {
    case input_library_by_name:
      // Three extra bytes hold the "-l" prefix and the final zero: the name m needs 4 bytes for
      // "-lm". The file is then indexed under "-lm", not m.
      p->local_sym_name = name ? concat_copy(static_cast<char *>(statement_alloc(
                                                 std::strlen(name) + 3)), "-l", name, nullptr)
                               : nullptr;
      p->is_archive = true;
      p->search_dirs_flag = true;
      p->real = true;
      break;
    case input_symbols_only:
      p->just_syms_flag = true;
      p->real = true;
      break;
    case input_marker:
      p->search_dirs_flag = true;
      break;
    case input_placeholder:
      break;
    case input_searched_file:
      p->search_dirs_flag = true;
      p->real = true;
      p->sysrooted = settings.script_in_sysroot;
      break;
    case input_plain_file:
      p->real = true;
      break;
    default:
      VORK_INTERNAL_ERROR();
  }
  p->target = target;
  // These options are positional: each file keeps the values in force when it was named, and later
  // changes affect only later files.
  p->dynamic = settings.dynamic_link;
  p->needed_only = settings.needed_only;
  p->whole_archive = settings.whole_archive;
  *input_file_chain.tail = p;
  input_file_chain.tail = &p->input_chain_next;
  // emplace leaves an existing entry alone, so a name used twice keeps finding its first file.
  // Nameless files are reachable only through the chain.
  if (p->local_sym_name) input_file_index.emplace(p->local_sym_name, p);
  if (add_to_list) statement_list_append(current_statement_list, &p->header);
  return p;
}

output_section_statement *lang_find_output_section(const char *name) {
  auto it = output_section_index.find(name);
  return it == output_section_index.end() ? nullptr : it->second;
}

input_file_statement *lang_find_input_file(const char *name) {
  auto it = input_file_index.find(name);
  return it == input_file_index.end() ? nullptr : it->second;
}

// Finds the section or creates it, so a name has a single statement however often it is mentioned.
// A new one is placed in the list current at its first mention and stays there when it is reopened
// later.
output_section_statement *lang_output_section_named(const char *name) {
  if (output_section_statement *os = lang_find_output_section(name)) return os;
  auto *os = new_statement<output_section_statement>(output_section_statement_kind);
  os->name = statement_strdup(name);
  statement_list_init(&os->children);
  os->block_value = 1;
  // -1 lies outside the exponents power_of_two_at_least returns for real alignments, so it marks
  // an alignment not given.
  os->subsection_alignment = -1;
  os->section_alignment = -1;
  *output_section_tail = os;
  output_section_tail = &os->next_output_section;
  output_section_index.emplace(os->name, os);
  return os;
}

// Opens a section and sends the following statements to its children until
// lang_end_output_section. Reopening adds to the existing children; the first address expression
// is kept, while type, flags, alignments and load base are taken from the latest opening.
output_section_statement *lang_begin_output_section(const char *name, expression_node *address,
                                                    output_section_type type,
                                                    expression_node *align,
                                                    expression_node *subalign,
                                                    expression_node *load_base) {
  output_section_statement *os = lang_output_section_named(name);
  if (!os->addr_tree) os->addr_tree = address;
  os->section_type = type;
  os->block_value = 1;
  os->flags = type == noload_section ? SEC_NEVER_LOAD : 0;
  // Alignments are stored as exponents: a value of 16 becomes 4. They are evaluated at once, in
  // the parsing phase, unlike the address, which is kept as an expression.
  os->subsection_alignment = power_of_two_at_least(
      expr_get_value_int(subalign, -1, "subsection alignment", phase_parsing));
  os->section_alignment = power_of_two_at_least(
      expr_get_value_int(align, -1, "section alignment", phase_parsing));
  os->load_base = load_base;
  current_statement_list = &os->children;
  open_output_section = os;
  return os;
}

// Completes the open section with what follows its closing brace. With no section open it only
// returns to the main list.
void lang_end_output_section(fill_pattern *fill, const char *region_name, phdr_name_list *phdrs,
                             const char *load_region_name) {
  output_section_statement *os = open_output_section;
  if (os) {
    // Regions are resolved here rather than at the opening, because their names come last; the
    // load base and address stored by then decide how.
    lang_resolve_regions(&os->region, &os->load_region, region_name, load_region_name,
                         os->load_base != nullptr, os->addr_tree != nullptr);
    os->region_name = region_name;
    os->fill = fill;
    os->phdrs = phdrs;
  }
  open_output_section = nullptr;
  current_statement_list = &statement_list_main;
}

// Adds an input pattern to the current list. The section list is reversed in place by relinking
// its nodes, so c, b, a becomes a, b, c and the caller must not use its old head as the start of
// the list.
void lang_add_wildcard(wildcard_spec *file, wildcard_list *sections, bool keep) {
  wildcard_list *reversed = nullptr;
  while (sections) {
    wildcard_list *next = sections->next;
    sections->next = reversed;
    reversed = sections;
    sections = next;
  }
  const char *filename = nullptr;
  bool sorted = false;
  if (file) {
    // A plain "*" matches every file, so it is stored as null.
    filename = file->name && std::strcmp(file->name, "*") == 0 ? nullptr : file->name;
    sorted = file->sorted;
    // A literal file name such as crt0.o counts as an input in itself, while a pattern such as *.o
    // does not.
    if (filename && !has_wildcard(filename)) settings.have_input_file = true;
  }
  auto *w = new_statement<wildcard_statement>(wildcard_statement_kind);
  w->filename = filename;
  w->filenames_sorted = sorted;
  w->section_list = reversed;
  w->keep_sections = keep;
  statement_list_init(&w->children);
}

assignment_statement *lang_add_assignment(expression_node *exp) {
  auto *a = new_statement<assignment_statement>(assignment_statement_kind);
  a->exp = exp;
  return a;
}

void lang_add_data_statement(int type, expression_node *exp) {
  auto *d = new_statement<data_statement>(data_statement_kind);
  d->type = type;
  d->exp = exp;
}

void lang_add_fill_statement(fill_pattern *fill) {
  new_statement<fill_statement>(fill_statement_kind)->fill = fill;
}

void lang_add_reloc_statement(xof_reloc_code reloc, const xof_reloc_howto *howto,
                              xof_section *section, const char *name,
                              expression_node *addend) {
  auto *r = new_statement<reloc_statement>(reloc_statement_kind);
  r->reloc = reloc;
  r->howto = howto;
  r->section = section;
  r->name = name;
  r->addend_exp = addend;
}

// Allocates a bare header, so kind must be one that carries no further fields. The walkers would
// read past the block for a kind such as a group.
void lang_add_keyword_statement(statement_kind kind) {
  auto *s = static_cast<statement_header *>(statement_alloc(sizeof(statement_header)));
  s->next = nullptr;
  s->kind = kind;
  statement_list_append(current_statement_list, s);
}

void lang_add_section_address(const char *section_name, expression_node *address) {
  auto *a = new_statement<address_statement>(address_statement_kind);
  a->section_name = section_name;
  a->address = address;
}

void lang_set_input_target(const char *name) {
  new_statement<target_statement>(target_statement_kind)->target = name;
}

// A script's choice gives way to a target already set, while other callers replace it. The big or
// little name is used only when that byte order was requested and the name is present; otherwise
// the default stands.
void lang_set_output_target(const char *default_name, const char *big, const char *little,
                            bool from_script) {
  if (settings.output_target && from_script) return;
  const char *name = default_name;
  if (settings.endian == endian_big && big)
    name = big;
  else if (settings.endian == endian_little && little)
    name = little;
  settings.output_target = name;
}

// A name from outside the script always wins. Between script names the first one stays, because
// storing it also sets output_name_given.
void lang_set_output_file_name(const char *name, bool from_script) {
  if (from_script && settings.output_name_given) return;
  settings.output_file_name = name;
  settings.output_name_given = true;
}

// Records the output name as it is now, so the name must be set before this call.
void lang_add_output_statement() {
  new_statement<output_statement>(output_statement_kind)->name = settings.output_file_name;
}

// A command-line symbol replaces whatever is there, and a script cannot displace it. Among script
// entries alone the last one wins.
void lang_set_entry_symbol(const char *name, bool from_command_line) {
  if (!settings.entry_symbol || from_command_line || !settings.entry_from_cmdline) {
    settings.entry_symbol = name;
    settings.entry_from_cmdline = from_command_line;
  }
}

void lang_set_startup_file(const char *name) {
  // The marker has no name until the first call, so a name found here means an earlier start-up
  // file.
  if (startup_file->filename) report_message("%P%Fmultiple STARTUP files\n");
  startup_file->filename = name;
  startup_file->local_sym_name = name;
  startup_file->real = true;
  // The start-up file heads the chain: it comes before any other of that name.
  if (name) input_file_index[name] = startup_file;
}

void lang_begin_group() {
  auto *g = new_statement<group_statement>(group_statement_kind);
  statement_list_init(&g->children);
  current_statement_list = &g->children;
}

// Returns to the main list rather than to the list in use before the group.
void lang_end_group() { current_statement_list = &statement_list_main; }

// Before the hash table exists the name is only recorded, and lang_enter_all_undefined enters it
// later. Once the table exists it is entered at once as well.
void lang_add_undefined_symbol(const char *name) {
  auto *u = static_cast<undefined_name *>(statement_alloc(sizeof(undefined_name)));
  u->name = statement_strdup(name);
  u->next = undefined_name_list;
  undefined_name_list = u;
  if (link_info.hash) lang_enter_undefined(u->name);
}

void lang_enter_undefined(const char *name) {
  xof_link_hash_entry *h = xof_link_hash_lookup(link_info.hash, name, true, false, true);
  if (!h) report_message("%P%F: xof_link_hash_lookup failed: %E\n");
  // Only an entry that has just been created becomes undefined; a symbol already defined, common
  // or undefined keeps its state, so repeated calls do no harm.
  if (h->type == lh_new) {
    h->type = lh_undefined;
    h->u.undef.file = nullptr;
    xof_link_hash_add_undefined(link_info.hash, h);
  }
}

void lang_set_map_flags(const char *) {}
void lang_set_float_mode(bool) {}

void lang_add_unique_section(const char *name) {
  if (unique_name_set.count(name)) return;
  const char *copy = statement_strdup(name);
  unique_names.push_back(copy);
  // The set stores a view, so it must refer to the pooled copy and not to the caller's text, which
  // may not last.
  unique_name_set.insert(copy);
}

const std::vector<const char *> &unique_section_names() {
  // Kept oldest first internally; callers see the newest first.
  static std::vector<const char *> newest_first;
  // The same vector is refilled on each call, so a reference from an earlier call sees the new
  // contents and its iterators may no longer be valid.
  newest_first.assign(unique_names.rbegin(), unique_names.rend());
  return newest_first;
}

void lang_walk_statements(void (*fn)(statement_header *, void *), void *data) {
  walk_list(statement_list_main.head, fn, data);
}

void lang_for_each_input_statement(void (*fn)(input_file_statement *, void *), void *data) {
  for (input_file_statement *f = input_file_chain.head; f; f = f->input_chain_next) fn(f, data);
}

void lang_for_each_loaded_file(void (*fn)(input_file_statement *, void *), void *data) {
  for (input_file_statement *f = file_chain.head; f; f = f->file_chain_next) fn(f, data);
}

void lang_enter_all_undefined() {
  for (undefined_name *u = undefined_name_list; u; u = u->next) lang_enter_undefined(u->name);
}

namespace {

// Defines a symbol at the start or end of an output section, unless it already has another
// definition. The address is computed now and stored as an absolute value, so later moves or size
// changes of the section do not reach it.
void define_section_symbol(const char *section_name, const char *symbol_name, bool at_end) {
  xof_link_hash_entry *h = xof_link_hash_lookup(link_info.hash, symbol_name, true, true, true);
  if (!h) report_message("%P%F: xof_link_hash_lookup failed: %E\n");
  if (h->type != lh_new && h->type != lh_undefined) return;
  xof_section *section = output_file ? xof_get_section_by_name(output_file, section_name)
                                     : nullptr;
  // With no output file or no such section, the symbol is still defined, with value 0.
  uint32_t value = 0;
  if (section)
    value = section->vma + (at_end ? section->raw_size / xof_octets_per_byte(output_file) : 0);
  // The size is in octets and is converted to address units before it is added. A section at
  // 0x1000 with 0x200 octets, at one octet per unit, ends at 0x1200.
  h->type = lh_defined;
  h->u.def.value = value;
  h->u.def.section = &xof_abs_section;
}

}  // namespace

void lang_define_section_start_symbol(const char *section_name, const char *symbol_name) {
  define_section_symbol(section_name, symbol_name, false);
}

void lang_define_section_end_symbol(const char *section_name, const char *symbol_name) {
  define_section_symbol(section_name, symbol_name, true);
}

// Entering a known name again keeps its recorded pass.
void definedness_enter(const char *name) { definedness_table.emplace(name, -1); }

bool definedness_known(const char *name) { return definedness_table.count(name) != 0; }

// The name must have been entered before; definedness_known tells whether it was.
int definedness_pass_of(const char *name) {
  auto it = definedness_table.find(name);
  if (it == definedness_table.end()) VORK_INTERNAL_ERROR();
  return it->second;
}

// Has to run before the assignment changes the entry, because the old type is what counts. A
// symbol that is new, undefined or common gets the current pass, and later passes update it. One
// that already has another definition at its first assignment stays at -1, which keeps the two
// cases apart.
void definedness_note_assignment(const char *name, xof_link_hash_entry *entry) {
  auto it = definedness_table.find(name);
  if (it == definedness_table.end()) return;
  if (entry->type == lh_new || entry->type == lh_undefined || entry->type == lh_common ||
      it->second != -1)
    it->second = statement_pass;
}

// ---------------------------------------------------------------------------
// Memory regions

memory_region *lang_find_region(const char *name, bool declaring) {
  // Finds a region or creates it. An undeclared name brings a warning but still yields a usable
  // region, so the warning comes once per name; *default* is created silently. A null name gives
  // null, meaning no region was asked for.
  if (!name) return nullptr;
  auto it = memory_region_index.find(name);
  if (it != memory_region_index.end()) {
    if (declaring)
      report_message("%P:%S: warning: redeclaration of memory region '%s'\n", name);
    return it->second;
  }
  if (!declaring && std::strcmp(name, "*default*") != 0)
    report_message("%P:%S: warning: memory region %s not declared\n", name);
  auto *r = static_cast<memory_region *>(statement_alloc(sizeof(memory_region)));
  std::memset(r, 0, sizeof *r);
  r->name = statement_strdup(name);
  // A region starts at origin 0 with the largest 32-bit length, so it sets practically no limit
  // until a declaration fills in real bounds.
  r->length = 0xffffffff;
  *memory_region_tail = r;
  memory_region_tail = &r->next;
  memory_region_index.emplace(r->name, r);
  return r;
}

// Adds the letters to the region's flags, or to not_flags while negated. Each ! flips the sense
// for all letters after it: "rw!x" puts read-only and data in flags and code in not_flags, and in
// "!r!w" the w is positive again. Bits accumulate over calls.
void lang_set_region_attributes(memory_region *region, const char *letters, bool negated) {
  for (const char *p = letters; *p; ++p) {
    uint32_t bit;
    switch (*p) {
      case '!': negated = !negated; continue;
      case 'A': case 'a': bit = SEC_ALLOC; break;
      case 'I': case 'i': case 'L': case 'l': bit = SEC_LOAD; break;
      case 'R': case 'r': bit = SEC_READONLY; break;
      case 'W': case 'w': bit = SEC_DATA; break;
      case 'X': case 'x': bit = SEC_CODE; break;
      default:
        report_message("%P%F: invalid syntax in flags\n");
        return;
    }
    (negated ? region->not_flags : region->flags) |= bit;
  }
}

// Settles the run and load regions of a section. The load region is looked up first because the
// run region may borrow it: with no region named, no address and the load region ROM, both become
// ROM. Given an explicit address, the run region is the named one, or null when there is no name.
void lang_resolve_regions(memory_region **region, memory_region **load_region,
                          const char *region_name, const char *load_region_name,
                          bool has_load_address, bool has_address) {
  *load_region = lang_find_region(load_region_name, false);
  if (load_region_name && !has_address &&
      std::strcmp(region_name ? region_name : "*default*", "*default*") == 0)
    *region = *load_region;
  else
    *region = lang_find_region(region_name, false);
  if (load_region_name && has_load_address)
    report_message("%X%P:%S: section has both a load address and a load region\n");
}

// ---------------------------------------------------------------------------
// File search and script files

void reset_search_paths() {
  search_directory_list = nullptr;
  search_directory_tail = &search_directory_list;
  search_architectures.clear();
}

void add_library_directory(const char *name, bool from_command_line) {
  // Directories from scripts are ignored when only those of the command line are to be searched.
  if (!from_command_line && settings.command_line_dirs_only) return;
  auto *d = static_cast<search_directory *>(statement_alloc(sizeof(search_directory)));
  d->next = nullptr;
  d->from_command_line = from_command_line;
  // The system root is empty: "=dir" is dir, marked as inside the root.
  d->sysrooted = name[0] == '=';
  // "=/usr/lib" is stored as "/usr/lib" with sysrooted set. Appending at the tail keeps the search
  // order equal to the order given.
  d->name = statement_strdup(d->sysrooted ? name + 1 : name);
  *search_directory_tail = d;
  search_directory_tail = &d->next;
}

void add_search_architecture(const char *name) {
  // Main adds the first name before the statement pool exists, and a new
  // pool frees the old one: the names live outside it, until exit.
  static std::deque<std::string> names;
  // A deque keeps its elements in place as it grows, so pointers handed out earlier stay valid. A
  // growing vector could move short strings together with their text.
  names.emplace_back(name);
  char *copy = names.back().data();
  for (char *p = copy; *p; ++p) *p = char(std::tolower(static_cast<unsigned char>(*p)));
  search_architectures.push_back(copy);
  // The search list gets the lower-case copy, while the setting keeps the caller's spelling and
  // pointer.
  settings.output_machine_name = name;
}

// A recognised name sets architecture, machine and printable name together. Otherwise a non-zero
// default supplies the architecture with machine 0 and leaves the machine name as it was; without
// a default the name is an error.
void set_output_architecture_by_name(const char *name, int default_architecture) {
  if (const xof_arch_info *arch = xof_scan_arch(name)) {
    settings.output_architecture = arch->arch;
    settings.output_machine = arch->mach;
    settings.output_machine_name = arch->printable_name;
  } else if (default_architecture != 0) {
    settings.output_architecture = default_architecture;
    settings.output_machine = 0;
  } else {
    report_message("%P%F: cannot represent machine `%s'\n", name);
  }
}

// Tries the name as given, then with the extension appended if that failed and the extension is
// not empty. The identity is noted for the name that actually opened, and the open stream is
// handed to the caller.
FILE *try_open_script(const char *name, const char *extension) {
  FILE *f = std::fopen(name, "r");
  if (settings.verbose)
    info_message(f ? "opened script file %s\n" : "cannot find script file %s\n", name);
  if (!f && extension && *extension) {
    std::string with = std::string(name) + extension;
    f = std::fopen(with.c_str(), "r");
    if (settings.verbose)
      info_message(f ? "opened script file %s\n" : "cannot find script file %s\n",
                   with.c_str());
    if (f) note_input_identity(with.c_str());
  } else if (f) {
    note_input_identity(name);
  }
  return f;
}

// The plain name is tried before the search directories, which follow in list order, and the first
// hit wins. Each place is tried with and without the extension before the next: for a.x and the
// directory lib, a.x comes before lib/a.x.
FILE *find_script_file(const char *name, const char *extension) {
  if (FILE *f = try_open_script(name, extension)) return f;
  for (search_directory *d = search_directory_list; d; d = d->next) {
    std::string path = std::string(d->name) + "/" + name;
    if (FILE *f = try_open_script(path.c_str(), extension)) return f;
  }
  return nullptr;
}

void open_script_file(const char *name) {
  FILE *f = find_script_file(name, "");
  if (!f) {
    // Selects the system error first, so that %E in the message describes why opening failed.
    xof_set_error(xof_error_system_call);
    report_message("%P%F: cannot open linker script file %s: %E\n", name);
  }
  // The pushed name is a pooled copy, so it does not depend on the caller's buffer. The line count
  // restarts after the push, for the script about to be read.
  push_include_file(f, statement_strdup(name));
  settings.script_stream = f;
  scanner_line = 1;
}

}  // namespace vork
