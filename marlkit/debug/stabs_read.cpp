// The stabs reader's records and scopes: compilation units, source and
// header files, functions, blocks, line numbers and the symbol strings that
// declare functions, variables, parameters, constants, typedefs and tags.
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "marlkit/debug/internal.h"
#include "marlkit/debug/stabs_read.h"
#include "support/alloc.h"
#include "xof/section.h"
#include "xof/stabs.h"
#include "xof/symbol.h"
#include "xof/target.h"
#include "xof/xof.h"

namespace {

// Feeds stabs one at a time into the debugging model, keeping in the stab_handle whatever a later
// stab has to settle. start_stab makes the handle, parse_stab takes the stabs in their original
// order, finish_stab closes what is still open, and free_stab drops the handle. parse_stab deals
// with scopes and addresses itself and passes symbol strings to parse_stab_string, which reads the
// type and records the symbol. Unit names, local variables and function ends wait in the handle,
// so the order of the stabs decides which unit, block and address range a symbol gets.
constexpr xof_vma NO_END = xof_vma(-1);

// The debug handle owns the table, so the raw pointer stays good after file_types is reset for a
// new unit. That lets a header's table be shared with later units through find_excl.
stab_slot_table *new_slot_table(debug_handle *h) {
  auto table = std::make_shared<stab_slot_table>();
  stab_slot_table *p = table.get();
  debug_keep(h, std::move(table));
  return p;
}

bool emit_pending_vars(debug_handle *h, stab_handle *st) {
  std::vector<stab_pending_var> vars;
  // The swap leaves the handle's list empty before anything is recorded. The walk then runs
  // backwards: variables that arrived as a, b are recorded as b, a.
  vars.swap(st->pending);
  for (auto it = vars.rbegin(); it != vars.rend(); ++it)
    if (!debug_record_variable(h, it->name, it->type, it->kind, it->val)) return false;
  return true;
}

// `closed`: by the function's own empty N_FUN, rather than by what follows.
bool end_function(debug_handle *h, stab_handle *st, xof_vma addr, bool closed = false) {
  // Variables still pending must be recorded while the function is open, so this comes before
  // debug_end_function.
  if (!emit_pending_vars(h, st)) return false;
  if (h->current_function) h->current_function->end_implied = !closed;
  if (!debug_end_function(h, addr)) return false;
  st->within_function = false;
  st->function_end = NO_END;
  return true;
}

// Holds back locals inside a function, because their stabs come before the N_LBRAC of the block
// they belong to; parse_stab records them once that block is open. Globals, file statics and
// anything outside a function are recorded at once, as is everything in a unit that had an
// unrecognized N_OPT string and no gcc marker.
bool record_variable(debug_handle *h, stab_handle *st, const char *name, debug_type *type,
                     debug_var_kind kind, xof_vma val) {
  if (kind == DEBUG_VAR_GLOBAL || kind == DEBUG_VAR_STATIC || !st->within_function ||
      (st->compiler_marker == 0 && st->n_opt_found))
    return debug_record_variable(h, name, type, kind, val);
  st->pending.push_back({name, type, kind, val});
  return true;
}

void push_bincl(debug_handle *h, stab_handle *st, const char *name, xof_vma hash) {
  auto *b = static_cast<stab_bincl *>(debug_alloc(h, sizeof(stab_bincl)));
  b->name = name;
  b->hash = hash;
  // The file number is the index the new table is about to get. With only the main file's table 0
  // present, the first header becomes file 1, and type numbers that name file 1 resolve there.
  b->file = int(st->file_types.size());
  st->file_types.push_back(new_slot_table(h));
  b->next_stack = st->bincl_stack;
  st->bincl_stack = b;
  b->next = st->bincl_list;
  st->bincl_list = b;
  // The key joins hash and name, so the same header with different contents gets separate entries.
  // A repeated key replaces the older entry.
  st->bincl_by_key[std::to_string(hash) + ":" + name] = b;
}

// Closes the innermost header and returns the name of the source to resume, which is the main file
// once the stack is empty. The table is saved in the entry here, and only from then on can
// find_excl reuse it.
const char *pop_bincl(stab_handle *st) {
  stab_bincl *o = st->bincl_stack;
  if (!o) return st->main_filename;
  o->file_types = st->file_types[size_t(o->file)];
  st->bincl_stack = o->next_stack;
  return st->bincl_stack ? st->bincl_stack->name : st->main_filename;
}

void find_excl(debug_handle *h, stab_handle *st, const char *name, xof_vma hash) {
  auto it = st->bincl_by_key.find(std::to_string(hash) + ":" + name);
  if (it != st->bincl_by_key.end() && it->second->file_types) {
    // An excluded header still takes up a file number, so its earlier table is appended in that
    // position. The fallback below appends an empty table for the same reason: without it, the
    // numbers of later headers would shift.
    st->file_types.push_back(it->second->file_types);
    return;
  }
  if (it == st->bincl_by_key.end()) warn_stab(name, "Undefined N_EXCL");
  st->file_types.push_back(new_slot_table(h));
}

// The address of the first symbol of that name (the target's leading
// character dropped), with its section's address.
bool lookup_symbol(stab_handle *st, const char *name, xof_vma *value) {
  // The index is built on the first lookup, so input that never asks for a symbol doesn't pay for
  // it.
  if (!st->symbols_indexed) {
    st->symbols_indexed = true;
    char lead = st->file ? st->file->target->leading_char : 0;
    for (long i = 0; i < st->symcount; ++i) {
      xof_symbol *s = st->syms[i];
      if (!s || !s->name) continue;
      const char *n = s->name;
      if (lead && *n == lead) ++n;
      // try_emplace keeps the entry already there, which makes the first symbol of a name win.
      st->symbol_by_name.try_emplace(n, s);
    }
  }
  auto it = st->symbol_by_name.find(name);
  if (it == st->symbol_by_name.end()) return false;
  xof_symbol *s = it->second;
  *value = s->value + (s->section ? s->section->vma : 0);
  return true;
}

bool is_type_start(char c) { return (c >= '0' && c <= '9') || c == '(' || c == '-'; }

// Argument types after a function's type, each after a semicolon, read and
// dropped.
bool skip_arg_types(debug_handle *h, stab_handle *st, const char **pp) {
  while (**pp == ';') {
    ++*pp;
    if (!parse_stab_type(h, st, nullptr, pp, nullptr)) return false;
  }
  return true;
}

}  // namespace

void bad_stab(const char *p) { std::fprintf(stderr, "Bad stab: %s\n", p); }

void warn_stab(const char *p, const char *message) {
  std::fprintf(stderr, "Warning: %s: %s\n", message, p);
}

// Reads an optional minus sign and a decimal, octal (leading 0) or hex (0x) number, leaving *pp at
// the first character that is not a digit of that base. For example, 017 gives 15, 0x1f gives 31
// and -1 gives 0xffffffff. A value beyond 32 bits returns 0 and sets *overflow, or prints a
// warning if the caller passed null; *pp moves past the digits either way.
uint32_t parse_number(const char **pp, bool *overflow) {
  if (overflow) *overflow = false;
  const char *p = *pp;
  bool neg = false;
  if (*p == '-') {
    neg = true;
    ++p;
  }
  unsigned base = 10;
  if (*p == '0') {
    if (p[1] == 'x' || p[1] == 'X') {
      base = 16;
      p += 2;
    } else {
      base = 8;
      ++p;
    }
  }
  uint64_t v = 0;
  bool over = false;
  for (;; ++p) {
    unsigned d;
    char c = *p;
    if (c >= '0' && c <= '9')
      d = unsigned(c - '0');
    else if (c >= 'a' && c <= 'f')
      d = unsigned(c - 'a' + 10);
    else if (c >= 'A' && c <= 'F')
      d = unsigned(c - 'A' + 10);
    else
      break;
    if (d >= base) break;
    v = v * base + d;
    // Clamping keeps the 64-bit product from wrapping however many digits follow, while over
    // remembers that the limit was passed.
    if (v > 0xffffffffu) over = true, v = 0xffffffffu;
  }
  *pp = p;
  if (over) {
    if (overflow)
      *overflow = true;
    else
      warn_stab(*pp, "numeric overflow");
    return 0;
  }
  uint32_t r = uint32_t(v);
  return neg ? uint32_t(0u - r) : r;
}

stab_handle *start_stab(debug_handle *h, xof_file *file, bool sections, xof_symbol **syms,
                        long symcount) {
  // The braces zero the plain fields, so offsets, flags and pointers start out empty. Only the
  // table for file 0 and function_end need other starting values.
  auto *st = new stab_handle{};
  st->file = file;
  st->sections = sections;
  st->syms = syms;
  st->symcount = symcount;
  st->file_types.push_back(new_slot_table(h));
  st->function_end = NO_END;
  return st;
}

// Frees the handle only; slot tables and header entries were allocated through the debug handle
// and stay with it.
void free_stab(stab_handle *st) { delete st; }

// Handles one stab; false means the read can't go on. The handle keeps some of the string pointers
// it is given, such as a unit or header name, so the strings must outlive the call.
bool parse_stab(debug_handle *h, stab_handle *st, int type, int desc, xof_vma value,
                const char *string) {
  using namespace xof_stab;
  // A unit's name may come as two N_SO stabs, a directory and then a file, so it is held until a
  // stab arrives that can't be the second half. An empty N_SO, an N_SO with another value or any
  // other type settles it, and the unit is opened before that stab is handled.
  if (st->so_string && (type != N_SO || *string == '\0' || value != st->so_value)) {
    if (!debug_set_filename(h, st->so_string)) return false;
    h->current_unit->directory_length = st->so_directory_length;
    h->current_unit->has_address = true;
    h->current_unit->address = st->so_value;
    st->main_filename = st->so_string;
    st->compiler_marker = 0;
    st->n_opt_found = false;
    // Without sections, block addresses are relative to the start of the unit. With sections they
    // are relative to the function, so this offset stays zero and function_start_offset is used
    // instead.
    if (!st->sections) st->file_start_offset = st->so_value;
    st->file_types.assign(1, new_slot_table(h));
    st->so_string = nullptr;
  }
  switch (type) {
    case N_FUN:
      if (*string == '\0') {
        if (!st->within_function) return true;
        // With sections, the value of the closing N_FUN is the function's size: a start of 0x400
        // and a value of 0x20 give an end of 0x420.
        if (st->sections) value += st->function_start_offset;
        return end_function(h, st, value, true);
      }
      // Keeps the lowest address of any named N_FUN seen inside the open function. It serves as
      // the function's end if no empty N_FUN closes it.
      if (st->within_function && (st->function_end == NO_END || value < st->function_end))
        st->function_end = value;
      break;
    case N_OPT:
      if (std::strcmp(string, "gcc2_compiled.") == 0)
        st->compiler_marker = 2;
      else if (std::strcmp(string, "gcc_compiled.") == 0)
        st->compiler_marker = 1;
      else
        st->n_opt_found = true;
      return true;
    case N_SLINE:
      if (st->within_function) value += st->function_start_offset;
      return debug_record_line(h, (unsigned long)(uint16_t)desc, value);
    case N_SO:
      if (st->within_function) {
        xof_vma end = value;
        if (*string && st->function_end != NO_END && st->function_end < value)
          end = st->function_end;
        if (!end_function(h, st, end)) return false;
      }
      st->lookup_file = *string ? string : nullptr;
      if (*string) {
        if (*string == '/' || !st->so_string) {
          st->so_string = string;
          st->so_directory_length = 0;
        } else {
          // For example, /src/ followed by a.c at the same value gives /src/a.c with a directory
          // length of 5. An absolute second name replaces the first instead.
          std::string joined = std::string(st->so_string) + string;
          st->so_directory_length = std::strlen(st->so_string);
          st->so_string = debug_strndup(h, joined.data(), joined.size());
        }
        st->so_value = value;
      }
      return true;
    case 12:
    case N_WARNING:
    case 31:
    case N_MAIN:
    case N_OBJ:
    case N_ENDM:
      return true;
    case N_BINCL:
      push_bincl(h, st, string, value);
      return debug_start_included_source(h, string);
    case N_SOL:
      // Its value is where a line lookup starts taking the file.
      st->lookup_file = string;
      return debug_start_source_at(h, string, value);
    case N_EINCL: {
      const char *back = pop_bincl(st);
      return st->bincl_stack ? debug_start_included_source(h, back) : debug_start_source(h, back);
    }
    case N_LBRAC:
      // N_RBRAC makes the same test, so a skipped opening is matched by a skipped end and
      // block_depth stays balanced.
      if (st->n_opt_found && desc == 1) return true;
      if (!st->within_function) {
        std::fputs("N_LBRAC not within function\n", stderr);
        return false;
      }
      // The block is opened first so that the variables waiting for it land inside it. N_RBRAC
      // does the reverse and records them before closing.
      if (!debug_start_block(h, value + st->file_start_offset + st->function_start_offset) ||
          !emit_pending_vars(h, st))
        return false;
      ++st->block_depth;
      return true;
    case N_EXCL:
      find_excl(h, st, string, value);
      return true;
    case N_RBRAC:
      if (st->n_opt_found && desc == 1) return true;
      if (!emit_pending_vars(h, st) ||
          !debug_end_block(h, value + st->file_start_offset + st->function_start_offset))
        return false;
      if (--st->block_depth < 0) {
        std::fputs("Too many N_RBRACs\n", stderr);
        return false;
      }
      return true;
    case N_BCOMM:
      return debug_start_common_block(h, string);
    case N_ECOMM:
      return debug_end_common_block(h, string);
    default:
      break;
  }
  // A function definition ends the open function and opens its own.
  if (const char *colon = std::strchr(string, ':');
      colon && (colon[1] == 'f' || colon[1] == 'F')) {
    if (st->within_function) {
      xof_vma end = st->function_end != NO_END && st->function_end < value
                        ? st->function_end
                        : value;
      if (!end_function(h, st, end)) return false;
    }
    // Set before the function's later stabs arrive, since their line and block addresses are
    // relative to it. Without sections it stays zero and those values are used as they are.
    if (st->sections) st->function_start_offset = value;
    st->within_function = true;
    if (!parse_stab_string(h, st, type, desc, value, string)) return false;
    // Has to follow the parse, because the string is what makes debug_record_function open the new
    // function.
    if (h->current_function) h->current_function->lookup_file = st->lookup_file;
    return true;
  }
  return parse_stab_string(h, st, type, desc, value, string);
}

bool finish_stab(debug_handle *h, stab_handle *st) {
  // If no end was ever seen, function_end is still NO_END and is passed on as the end address.
  if (st->within_function && !end_function(h, st, st->function_end)) return false;
  for (auto it = st->tags.rbegin(); it != st->tags.rend(); ++it) {
    stab_tag *t = *it;
    if (t->done) continue;
    // Tags that were referenced but never defined become undefined types, so that what points at
    // their slot finds a type. One whose kind was never learned is taken as a struct.
    debug_type_kind kind = t->kind == DEBUG_KIND_ILLEGAL ? DEBUG_KIND_STRUCT : t->kind;
    t->slot = debug_make_undefined_type(h, t->name, kind);
    if (!t->slot) return false;
  }
  return true;
}

bool parse_stab_string(debug_handle *h, stab_handle *st, int stabtype, int desc, xof_vma value,
                       const char *string) {
  (void)desc;
  const char *p = std::strchr(string, ':');
  if (!p) return true;
  // A double colon belongs to a C++ qualified name and doesn't end it. In A::b:G1 the search skips
  // the pair and stops at the colon before G.
  while (p[1] == ':') {
    p = std::strchr(p + 2, ':');
    if (!p) {
      bad_stab(string);
      return false;
    }
  }
  const char *name = nullptr;
  if (string[0] == '$') {
    switch (string[1]) {
      case 't':
        name = "this";
        break;
      case 'e':
        name = "eh_throw";
        break;
      case 'X':
      case '_':
      case 'v':
        break;
      default:
        warn_stab(string, "unknown C++ encoded name");
    }
  }
  // An empty name or a single space means the symbol is unnamed and leaves name null. Encoded
  // names not replaced above keep their literal text.
  if (!name && !(p == string || (p == string + 1 && string[0] == ' ')))
    name = debug_strndup(h, string, size_t(p - string));
  ++p;
  char desc_char;
  // A type directly after the colon, as in i:1 or i:(0,1), means a local variable with no
  // descriptor letter.
  if (is_type_start(*p)) {
    desc_char = 'l';
  } else {
    desc_char = *p;
    // At the end of the string p stays on the terminator, and the zero descriptor ends up in the
    // default case as a bad stab.
    if (*p) ++p;
  }

  debug_type *dtype;
  debug_type **slot;
  switch (desc_char) {
    case 'c': {
      if (*p != '=') {
        bad_stab(string);
        return false;
      }
      ++p;
      switch (*p) {
        case 'r':
        case 'f':  // the form the stabs writer uses
          return debug_record_float_const(h, name, std::strtod(p + 1, nullptr));
        case 'i':
          return debug_record_int_const(h, name, xof_vma(std::strtol(p + 1, nullptr, 10)));
        case 'e': {
          ++p;
          dtype = parse_stab_type(h, st, nullptr, &p, nullptr);
          if (!dtype) return false;
          if (*p != ',') {
            bad_stab(string);
            return false;
          }
          return debug_record_typed_const(h, name, dtype,
                                          xof_vma(std::strtol(p + 1, nullptr, 10)));
        }
        default:
          bad_stab(string);
          return false;
      }
    }
    case 'C':
      dtype = parse_stab_type(h, st, nullptr, &p, nullptr);
      return dtype && debug_record_label(h, name, dtype, value);
    case 'f':
    case 'F':
      dtype = parse_stab_type(h, st, nullptr, &p, nullptr);
      if (!dtype || !debug_record_function(h, name, dtype, desc_char == 'F', value)) return false;
      return skip_arg_types(h, st, &p);
    case 'G': {
      dtype = parse_stab_type(h, st, nullptr, &p, nullptr);
      if (!dtype) return false;
      xof_vma v = value;
      // The symbol table's address replaces the stab's value; if the name isn't found, v keeps
      // that value.
      if (name) lookup_symbol(st, name, &v);
      return record_variable(h, st, name, dtype, DEBUG_VAR_GLOBAL, v);
    }
    case 'S':
    case 'V':
    case 'l':
    case 's':
    case 'X':
    case 'r': {
      dtype = parse_stab_type(h, st, nullptr, &p, nullptr);
      if (!dtype) return false;
      debug_var_kind kind = desc_char == 'S'   ? DEBUG_VAR_STATIC
                            : desc_char == 'V' ? DEBUG_VAR_LOCAL_STATIC
                            : desc_char == 'r' ? DEBUG_VAR_REGISTER
                                               : DEBUG_VAR_LOCAL;
      return record_variable(h, st, name, dtype, kind, value);
    }
    case 'p':
      if (*p == 'F') {
        ++p;
        dtype = parse_stab_type(h, st, nullptr, &p, nullptr);
        dtype = debug_make_pointer_type(h, debug_make_function_type(h, dtype, nullptr, false));
      } else {
        dtype = parse_stab_type(h, st, nullptr, &p, nullptr);
      }
      return dtype && debug_record_parameter(h, name, dtype, DEBUG_PARM_STACK, value);
    case 'P':
      // The same letter has two meanings: on an N_FUN stab it introduces a prototype, on others a
      // register parameter handled like R.
      if (stabtype == xof_stab::N_FUN) {
        // Argument types of a prototype; nothing to record.
        return skip_arg_types(h, st, &p);
      }
      [[fallthrough]];
    case 'R':
    case 'v':
    case 'a': {
      dtype = parse_stab_type(h, st, nullptr, &p, nullptr);
      if (!dtype) return false;
      debug_parm_kind kind = desc_char == 'v'   ? DEBUG_PARM_REFERENCE
                             : desc_char == 'a' ? DEBUG_PARM_REF_REG
                                                : DEBUG_PARM_REG;
      return debug_record_parameter(h, name, dtype, kind, value);
    }
    case 't':
      dtype = parse_stab_type(h, st, name, &p, &slot);
      if (!dtype) return false;
      if (!name) return true;
      dtype = debug_name_type(h, name, dtype);
      if (!dtype) return false;
      // Storing the named type back in its number's slot makes later references to that number see
      // the name. slot is null when the type had no number of its own.
      if (slot) *slot = dtype;
      return true;
    case 'T': {
      bool also_typedef = *p == 't';
      if (also_typedef) ++p;
      dtype = parse_stab_type(h, st, name, &p, &slot);
      if (!dtype) return false;
      if (!name) return true;
      bool self = st->self_crossref;
      dtype = debug_tag_type(h, name, dtype);
      if (!dtype) return false;
      if (slot) *slot = dtype;
      // A tag that only refers to itself defines nothing, so its entry stays open for the real
      // definition. Otherwise the slot is filled, finish_stab will skip the entry, and erasing the
      // name keeps a later tag of that name from overwriting it.
      if (!self) {
        auto it = st->tag_by_name.find(name);
        if (it != st->tag_by_name.end()) {
          it->second->slot = dtype;
          it->second->done = true;
          st->tag_by_name.erase(it);
        }
      }
      // The typedef wraps the tagged type, and the slot is written again so that the number ends
      // up naming the typedef.
      if (also_typedef) {
        dtype = debug_name_type(h, name, dtype);
        if (!dtype) return false;
        if (slot) *slot = dtype;
      }
      return true;
    }
    default:
      bad_stab(string);
      return false;
  }
}
