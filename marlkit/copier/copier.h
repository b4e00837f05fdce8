// The object copier behind transel and strip: its settings and the steps
// that copy files, archives and objects, edit sections and filter symbols.
#pragma once

#include <sys/stat.h>

#include <cstdint>
#include <memory>
#include <string>
#include <unordered_map>
#include <utility>
#include <string_view>
#include <vector>

#include "xof/xof.h"

enum copier_strip_mode : int {
  STRIP_MODE_UNSET = 0,
  STRIP_MODE_KEEP = 1,
  STRIP_MODE_DEBUG = 2,
  STRIP_MODE_UNNEEDED = 3,
  STRIP_MODE_DEBUG_ONLY = 4,
  STRIP_MODE_ALL = 5,
};

enum copier_discard_mode : int {
  DISCARD_UNSET = 0,
  DISCARD_COMPILER_LOCALS = 1,
  DISCARD_ALL_LOCALS = 2,
};

enum copier_adjust : int {
  ADJUST_NONE = 0,
  ADJUST_ADD = 1,
  ADJUST_SET = 2,
};

// Settings an option gave for one section name.
struct section_edit {
  std::string name;
  bool used = false;
  bool remove = false;
  bool copy = false;
  int vma_action = ADJUST_NONE;
  xof_vma vma_value = 0;
  int lma_action = ADJUST_NONE;
  xof_vma lma_value = 0;
  bool set_flags = false;
  uint32_t flags = 0;
};

struct section_rename {
  std::string old_name;
  std::string new_name;
  int64_t flags;  // -1: keep the section's own
};

struct added_section {
  std::string name;
  std::string file_name;
  uint32_t size = 0;
  std::vector<uint8_t> contents;
  xof_section *section = nullptr;
};

// Names to match symbols against, kept in order for shell-pattern matching
// under -w, with a flat open-addressing index for exact lookups: lists of a
// million names are common, and a node per name costs a cache miss per probe.
struct symbol_name_list {
  std::vector<std::string> names;  // any match counts: order only serves -w
  // 0 empty, else the name's 32-bit hash above its index into names plus one.
  std::vector<uint64_t> slots;
  // For -w: the entries fnmatch must see, by index into names; a plain name
  // is found by the index instead, and a plain "!name" only decides by which
  // name it excludes, so two different ones match every name.
  std::vector<uint32_t> patterns;
  std::vector<std::string> plain_negations;  // at most two, all different
  bool empty() const { return names.empty(); }
  void add(std::string_view name);
  bool contains(std::string_view name) const;
};

struct symbol_redefinition {
  std::string old_name;
  std::string new_name;
};

struct copier_options {
  // The file a rewrite in place replaces, and the temporary that holds its
  // new bytes: messages about the temporary name the file.
  const char *in_place_of = nullptr;
  const char *in_place_temp = nullptr;
  int strip_mode = STRIP_MODE_UNSET;
  int discard_mode = DISCARD_UNSET;
  int status = 0;
  bool verbose = false;
  bool preserve_dates = false;
  bool wildcard = false;
  long copy_byte = -1;
  long interleave = 4;
  xof_vma start_change = 0;
  bool start_set = false;
  xof_vma start_value = 0;
  xof_vma section_address_change = 0;
  bool gap_fill_set = false;
  uint8_t gap_fill = 0;
  bool pad_to_set = false;
  xof_vma pad_to = 0;
  int alt_machine_code = 0;
  uint32_t file_flags_to_set = 0;
  uint32_t file_flags_to_clear = 0;
  std::vector<std::unique_ptr<added_section>> added_sections;  // newest first
  const char *debuglink_file = nullptr;
  bool convert_debugging = false;
  // The object being copied has a model to write: its own debugging
  // sections and symbols are dropped.
  bool rewriting_debugging = false;
  bool change_leading_char = false;
  bool remove_leading_char = false;
  symbol_name_list strip_names, keep_names, localize_names, keep_global_names, weaken_names;
  std::vector<symbol_redefinition> redefinitions;
  std::unordered_map<std::string, size_t> redefined_old, redefined_new;
  bool weaken_all = false;
  const char *symbol_prefix = nullptr;
  const char *section_prefix = nullptr;
  const char *alloc_section_prefix = nullptr;
  bool sections_removed = false;
  bool sections_copied = false;
  bool change_warnings = true;
  // Newest first, as the never-used warnings list them; found by name.
  std::vector<std::unique_ptr<section_edit>> section_edits;
  std::unordered_map<std::string, section_edit *> section_edit_index;
  std::unordered_map<std::string, section_rename> section_renames;
  std::vector<xof_symbol *> input_symbols, output_symbols;
};

extern copier_options copier_opts;

// The output as the user knows it in messages: the input rewritten in
// place, not the temporary that holds its new bytes.
const char *copier_shown(const char *output_name);
// The road.
void copier_copy_file(const char *input_name, const char *output_name, const char *input_target,
                      const char *output_target);
// Copies one archive into `output` (reported under `output_name`) and closes
// both; true when the output archive was written, even with members left out.
bool copier_copy_archive(xof_file *input, xof_file *output, const char *output_target,
                         const char *output_name);
bool copier_copy_object(xof_file *input, xof_file *output);
struct debug_handle;
// A relocatable input's ".stab" relocations: the stabs are read as placed
// by them, every section at a place of its own, and the stabs written in
// their stead get relocations again against the same symbols or sections.
struct copier_stab_relocs {
  bool active = false;
  std::unordered_map<uint64_t, uint32_t> deltas;  // by offset in ".stab"
  struct target {
    xof_symbol **slot;
    int32_t addend;
    uint32_t raw;  // the field as the input holds it
  };
  std::unordered_map<uint32_t, target> by_value;  // first relocation of each placed value
  // Lines inside a function whose value the input relocates as an address
  // (not as the offset the reader takes), by placed value.
  std::unordered_map<uint32_t, target> line_by_value;
  std::vector<std::pair<uint32_t, xof_section *>> places;  // sections by place
  std::vector<std::pair<uint32_t, xof_symbol **>> rooms;  // undefined and common symbols by place
  const xof_reloc_howto *howto = nullptr;
  long unkept = -1;  // offset of the first relocation the rewrite cannot keep
  std::vector<xof_symbol *> kept;  // what the rewritten stabs' relocations need
};
// False after a message.
bool copier_read_stab_relocs(xof_file *input, xof_symbol **symbols, copier_stab_relocs &out);
// Once there is a model to write: warns of a relocation the rewrite cannot
// keep, and keeps the symbols the rewritten relocations need.
void copier_keep_stab_symbols(xof_file *input, const copier_stab_relocs &relocs);
// Writes the model as the output's debugging information; false after a
// message.
bool copier_write_debugging(xof_file *output, debug_handle *h, const copier_stab_relocs &relocs);
// Sections the debugging rewrite reads and replaces.
bool copier_is_stabs_section(const xof_section *section);
int copier_main(int argc, char **argv, bool strip_personality);
void copier_warn_unused_entries();

// Sections.
section_edit *copier_section_entry(const char *name, bool create);
uint32_t copier_parse_section_flags(const char *text);
void copier_add_section_rename(const char *old_name, const char *new_name, int64_t flags);
const char *copier_section_rename(const xof_section *section, uint32_t *flags);
bool copier_is_dropped_section(const xof_section *section);
void copier_make_output_section(xof_file *input, xof_section *section, void *output);
// With interleaving, the output load address of every section whose bytes are
// copied is divided before any bytes are written: writers that place all
// sections at the first write see the final addresses.
void copier_divide_load_address(xof_file *input, xof_section *section, void *);
void copier_copy_section_data(xof_file *input, xof_section *section, void *output);
void copier_parse_section_change(const char *option, const char *text, bool vma, bool lma);
void copier_parse_set_section_flags(const char *text);
void copier_parse_rename_section(const char *text);
void copier_parse_add_section(const char *text);
bool copier_make_added_sections(xof_file *output);
// Once the input symbols are read: each output group keeps its signature.
void copier_copy_group_signatures(xof_file *input);
bool copier_write_added_sections(xof_file *output);

// Gap fill and padding of one object copy.
struct copier_gap_table {
  std::vector<xof_section *> sections;
  std::vector<uint32_t> gaps;
  uint32_t largest = 0;
};
bool copier_build_gaps(xof_file *output, copier_gap_table &table);
bool copier_write_gaps(xof_file *output, const copier_gap_table &table);

// Symbols.
void copier_add_name(const char *name, symbol_name_list &list);
void copier_add_names_from_file(const char *file, symbol_name_list &list);
bool copier_name_in_list(const char *name, const symbol_name_list &list);
void copier_add_redefinition(const char *cause, const char *old_name, const char *new_name);
void copier_add_redefinitions_from_file(const char *file);
const char *copier_redefined_name(const char *name);
void copier_mark_reloc_symbols(xof_file *input, xof_section *section, xof_symbol **symbols);
uint32_t copier_filter_symbols(xof_file *input, xof_file *output, xof_symbol **output_array,
                               xof_symbol **input_array, uint32_t count);

// Archive member names become file names in the temporary directory: only
// plain names are taken.
bool copier_member_name_is_safe(const char *name);

// A file the run is making: removed when the program ends on a fatal error.
void copier_track_output(const char *path);
void copier_untrack_output(const char *path);
