// IEEE-695 debugging information: the reader that turns the records of a
// ".debug" section into the debugging model.  The reader state and its
// primitive readers are open to the unit tests.
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "marlkit/debug/debug.h"

struct xof_file;

// True when every record was read and no block was left open; otherwise
// one message on standard error.
bool parse_ieee(debug_handle *h, xof_file *file, const uint8_t *bytes, size_t len);

enum ieee_var_role : int {
  IEEE_ROLE_UNKNOWN, IEEE_ROLE_EXTERNAL, IEEE_ROLE_GLOBAL, IEEE_ROLE_STATIC, IEEE_ROLE_LOCAL,
  IEEE_ROLE_FUNCTION
};

struct ieee_var_entry {
  const char *name = nullptr;  // into the section, not terminated
  size_t namlen = 0;
  debug_type *type = nullptr;
  debug_type **pslot = nullptr;
  ieee_var_role kind = IEEE_ROLE_UNKNOWN;
};

struct ieee_type_entry {
  debug_type *type = nullptr;
  debug_type **pslot = nullptr;      // forward references wait here
  debug_type ***arg_slots = nullptr;  // pointer arguments of an 'x' type
  unsigned bitsize = 0;
};

// The type table of a module: its own entries over those of the global
// block, which a module copies only when it changes one.
struct ieee_type_table {
  std::map<uint32_t, ieee_type_entry> own, global;
  ieee_type_entry &operator[](uint32_t indx) {
    if (auto it = own.find(indx); it != own.end()) return it->second;
    auto g = global.find(indx);
    return own.emplace(indx, g != global.end() ? g->second : ieee_type_entry{}).first->second;
  }
  const ieee_type_entry *find(uint32_t indx) const {
    if (auto it = own.find(indx); it != own.end()) return &it->second;
    auto g = global.find(indx);
    return g != global.end() ? &g->second : nullptr;
  }
  // A module starts from the global block's types.
  void start_module() { own.clear(); }
  // The types at the global block's end are the global ones.
  void end_global_block() {
    for (auto &e : own) global[e.first] = e.second;
    own.clear();
  }
};

struct ieee_block_entry {
  int kind = 0;
  const char *filename = nullptr;
  long fnindx = -1;
  bool skip = false;
};

// A named structure, whose slot a C++ class record may fill with a class.
struct ieee_tag_entry {
  std::string name;
  debug_type *type = nullptr;  // the tagged type
  debug_type **slot = nullptr;
  std::unordered_map<std::string, debug_type **> member_slots;
};

constexpr unsigned IEEE_BLOCK_STACK = 16;
constexpr unsigned IEEE_BUILTIN_CACHE = 60;

// Tables keyed by index hold only the entries that records define, so a
// huge index costs one entry.
struct ieee_read_state {
  debug_handle *h = nullptr;
  xof_file *file = nullptr;
  const uint8_t *start = nullptr, *end = nullptr;
  ieee_block_entry blocks[IEEE_BLOCK_STACK];
  unsigned nblocks = 0;
  bool saw_filename = false;
  std::map<uint32_t, ieee_var_entry> vars, global_vars;
  // The indexes each name was given in vars (and global_vars), so that the
  // C++ records find a variable by name without walking the table.
  std::unordered_map<std::string_view, std::vector<uint32_t>> var_names, global_var_names;
  ieee_type_table types;
  debug_type *builtins[IEEE_BUILTIN_CACHE] = {};
  std::vector<std::unique_ptr<ieee_tag_entry>> tags;
  std::unordered_map<std::string, ieee_tag_entry *> tag_by_name;  // the newest
};

void ieee_error(ieee_read_state &s, const uint8_t *p, const char *message);
bool ieee_read_number(ieee_read_state &s, const uint8_t **pp, uint32_t *v);
bool ieee_read_optional_number(ieee_read_state &s, const uint8_t **pp, uint32_t *v,
                               bool *present);
bool ieee_read_id(ieee_read_state &s, const uint8_t **pp, const char **name, size_t *len);
bool ieee_read_optional_id(ieee_read_state &s, const uint8_t **pp, const char **name,
                           size_t *len, bool *present);
bool ieee_read_expression(ieee_read_state &s, const uint8_t **pp, xof_vma *v);
debug_type *ieee_builtin_type(ieee_read_state &s, const uint8_t *p, unsigned indx);
int ieee_regno_to_genreg(xof_file *file, int r);

// Writes the model as IEEE-695 records into a new ".debug" section of
// `file`; no section when there is nothing to describe.  False after a
// message.
bool write_ieee_debugging_info(xof_file *file, debug_handle *h);
// The records that write_ieee_debugging_info would store, in `out`.
bool ieee_debugging_bytes(xof_file *file, debug_handle *h, std::vector<uint8_t> &out);
int ieee_genreg_to_regno(xof_file *file, int r);
