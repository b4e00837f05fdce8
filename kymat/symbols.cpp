/*
 * Creates symbols, finds them by name, defines labels and computes values. A local label name
 * first gets a mini symbol, held in the local table and on no list; local_symbol_convert makes it
 * a full one, linked from symbol_root and found in the global table, once attributes or an
 * expression are needed. A cache of recent answers stands before both tables, so table changes
 * must drop the name from it. resolve_value works recursively through the symbols in an
 * expression, and its results are provisional until symbols_finalise is set. symbol_module_init
 * has to run before any lookup.
 */
#include "kymat/symbols.h"

#include <cstring>
#include <deque>
#include <unordered_map>

#include "kymat/asm_hash.h"
#include "kymat/frags.h"
#include "kymat/input.h"
#include "kymat/messages.h"
#include "kymat/read.h"
#include "kymat/target.h"

namespace kymat {

// While false, resolving computes a value from the present fragment addresses and can be repeated.
// Once true, the result is written into the symbol.
bool symbols_finalise = false;
// Once set, symbol_new and the conversion of a mini symbol abort, so conversions have to happen
// earlier.
bool symtab_frozen = false;
asm_symbol* symbol_root = nullptr;
asm_symbol* symbol_last = nullptr;
asm_symbol abs_symbol;

namespace {

arena<asm_symbol> symbol_store;
arena<symbol_elf_data> elf_store;
asm_hash* symbol_table = nullptr;
asm_hash* local_table = nullptr;
unsigned long mini_created = 0;
unsigned long mini_converted = 0;

// Dollar labels: instance and defined flag per number; the numbers now
// defined, so that clearing them all costs only what was set.
struct dollar_entry {
  long instance = 0;
  bool defined = false;
};
// The instance count outlives a scope; only the defined flag is cleared, so a number used again
// gets a fresh name.
std::unordered_map<long, dollar_entry> dollar_labels;
std::vector<long> dollar_defined_now;

// Counts for the labels 0 to 9, reached without hashing; other numbers are counted in fb_high.
long fb_low[10];
std::unordered_map<long, long> fb_high;

// Shared by all generated names: the next call of local_name overwrites the text, so a caller must
// use or copy it first.
char label_name_buffer[64];

// The latest answers of the two tables for names of up to eight bytes, by
// the name packed into one word: most names looked up in a source were
// looked up a few lines before, and this costs no hashing.  Every change
// to a table forgets its name here.
class recent_names {
 public:
  // False for longer names.
  static bool pack(const char* name, uint64_t* word) {
    // The first character goes into the lowest byte, so "ab" becomes 0x6261. Unused bytes stay
    // zero and no character of a name is zero, hence two different names cannot give the same
    // word.
    uint64_t w = 0;
    for (int i = 0; i < 8; i++) {
      if (!name[i]) {
        *word = w;
        return true;
      }
      w |= uint64_t{static_cast<unsigned char>(name[i])} << (8 * i);
    }
    // Eight characters fill the word, and a ninth would be lost.
    if (name[8]) return false;
    *word = w;
    return true;
  }
  // A line is shared by many words, so the stored word is compared in full; a mismatch only means
  // that the tables must be asked.
  asm_symbol* find(uint64_t word) const {
    const line& l = lines_[index(word)];
    return l.word == word ? l.symbol : nullptr;
  }
  void keep(uint64_t word, asm_symbol* s) { lines_[index(word)] = line{word, s}; }
  void forget(const char* name) {
    uint64_t w;
    if (!pack(name, &w)) return;
    line& l = lines_[index(w)];
    // The line may by now belong to another name, whose answer is still good.
    if (l.word == w) l = line{};
  }
  void clear() {
    for (line& l : lines_) l = line{};
  }

 private:
  struct line {
    uint64_t word = 0;  // 0 is the empty name, never looked up
    asm_symbol* symbol = nullptr;
  };
  // Multiplying spreads the characters into the high bits, and the shift keeps the top ten, giving
  // 0 to 1023 for the 1024 lines.
  static size_t index(uint64_t word) { return (word * 0x9e3779b97f4a7c15ull) >> 54; }
  line lines_[1024];
};

recent_names recent;

void local_set(const asm_hash_key& key, asm_symbol* s) {
  recent.forget(key.text);
  local_table->set(key, s);
}

void global_set(const asm_hash_key& key, asm_symbol* s) {
  recent.forget(key.text);
  symbol_table->set(key, s);
}


// Makes the bare symbol, in no table and on no list; the callers decide where it goes. The name is
// copied because it may lie in a buffer that is reused.
asm_symbol* symbol_alloc(const char* name, asm_section* section, uint32_t value, frag* f) {
  asm_symbol* s = symbol_store.make();
  s->name = name ? notes_copy(name) : nullptr;
  s->section = section;
  s->value.kind = O_constant;
  s->value.add_number = static_cast<int32_t>(value);
  s->sym_frag = f;
  return s;
}

// Enters the symbol in the local table but leaves it off the symbol list, which takes full symbols
// only.
asm_symbol* local_symbol_new(const char* name, asm_section* section, uint32_t value, frag* f,
                             asm_hash_key key) {
  mini_created++;
  asm_symbol* s = symbol_alloc(name, section, value, f);
  s->mini = true;
  key.text = s->name;
  local_set(key, s);
  return s;
}


// The key of a name for both tables, worked out once: both place their
// names by the stronger hash only.
asm_hash_key symbol_key(const char* name) { return asm_hash::spread_key_of(name); }

asm_symbol* lookup_exact(const asm_hash_key& key) {
  // The local table holds local label names only; looking one up moves
  // it in its chain, looking up another name changes nothing.
  if (is_local_label_name(key.text))
    if (auto* s = static_cast<asm_symbol*>(local_table->lookup(key))) return s;
  // Also reached for a converted local label: its entry in the local table was replaced by null,
  // and the symbol is now here.
  return static_cast<asm_symbol*>(symbol_table->lookup(key));
}

asm_symbol* lookup_exact(const char* name) { return lookup_exact(symbol_key(name)); }

// Words the error by what is known: undefined operands are named one by one, otherwise the
// sections are blamed. A symbol with a recorded source place is reported there, any other by its
// name. For a unary operator right is null.
void operand_errors(asm_symbol* symbol, asm_symbol* left, asm_symbol* right) {
  const char* file;
  unsigned line;
  const char* lname = left && left->name ? left->name : "(unnamed)";
  const char* rname = right && right->name ? right->name : "(unnamed)";
  bool left_undef = left && left->section == undefined_section;
  bool right_undef = right && right->section == undefined_section;
  if (expr_symbol_location(symbol, &file, &line)) {
    if (left_undef) asm_error_at(file, line, "undefined symbol `%s' in operation", lname);
    if (right_undef) asm_error_at(file, line, "undefined symbol `%s' in operation", rname);
    if (!left_undef && !right_undef) {
      if (right)
        asm_error_at(file, line, "invalid sections for operation on `%s' and `%s'", lname, rname);
      else
        asm_error_at(file, line, "invalid section for operation on `%s'", lname);
    }
  } else {
    const char* sname = symbol->name ? symbol->name : "(unnamed)";
    if (left_undef) asm_error("undefined symbol `%s' in operation setting `%s'", lname, sname);
    if (right_undef) asm_error("undefined symbol `%s' in operation setting `%s'", rname, sname);
    if (!left_undef && !right_undef) {
      if (right)
        asm_error("invalid sections for operation on `%s' and `%s' setting `%s'", lname, rname,
                  sname);
      else
        asm_error("invalid section for operation on `%s' setting `%s'", lname, sname);
    }
  }
}

}  // namespace

// Creates the data on first use, so merely asking allocates; code that only wants to know whether
// there is any tests the elf field.
symbol_elf_data* symbol_elf(asm_symbol* symbol) {
  if (!symbol->elf) symbol->elf = elf_store.make();
  return symbol->elf;
}

void symbol_module_init() {
  symbol_root = symbol_last = nullptr;
  // Only the local table is ever walked, to resolve each local label, and
  // resolving a local label prints nothing, so its order does not show:
  // both are open-addressed on the stronger hash (local names differ
  // mostly in their digits), and a new name costs one probe of a slot
  // array instead of a walk along a chain of entries.
  static asm_hash table(true, true);
  static asm_hash locals(true, true);
  symbol_table = &table;
  local_table = &locals;
  recent.clear();
  // Set up by hand and put neither on the symbol list nor in a table.
  abs_symbol = asm_symbol();
  abs_symbol.name = "*ABS*";
  abs_symbol.section = absolute_section;
  abs_symbol.value.kind = O_constant;
  abs_symbol.sym_frag = &zero_address_frag;
  abs_symbol.sym_flags = SYM_SECTION_SYM;
  memset(fb_low, 0, sizeof fb_low);
}

void symbol_append(asm_symbol* s) {
  if (s->mini) asm_abort();
  s->next = nullptr;
  s->previous = symbol_last;
  if (symbol_last)
    symbol_last->next = s;
  else
    symbol_root = s;
  symbol_last = s;
}

void symbol_remove(asm_symbol* s) {
  if (s->mini) asm_abort();
  if (s->previous)
    s->previous->next = s->next;
  else
    symbol_root = s->next;
  if (s->next)
    s->next->previous = s->previous;
  else
    symbol_last = s->previous;
  s->next = s->previous = nullptr;
}

// Appends to the list, which thus keeps the order of creation, but does not enter the name in a
// table. Several symbols may therefore share a name, as the temporary ones do.
asm_symbol* symbol_new(const char* name, asm_section* section, uint32_t value, frag* f) {
  if (symtab_frozen) asm_abort();
  asm_symbol* s = symbol_alloc(name, section, value, f);
  symbol_append(s);
  return s;
}

asm_symbol* symbol_create_undefined(const char* name) {
  return symbol_new(name, undefined_section, 0, &zero_address_frag);
}

// Turns a mini symbol into a full one in place, so pointers already held in expressions stay
// valid. A full symbol is returned untouched, which lets callers convert without asking first.
asm_symbol* local_symbol_convert(asm_symbol* s) {
  if (!s->mini) return s;
  mini_converted++;
  if (symtab_frozen) asm_abort();
  // Cleared before the append, which aborts on a mini symbol.
  s->mini = false;
  symbol_append(s);
  // A null fragment marks a mini symbol as resolved. A full symbol says so by a flag and needs a
  // fragment at address 0, so that its final value is not shifted.
  if (!s->sym_frag) {
    s->flags |= SF_RESOLVED;
    s->sym_frag = &zero_address_frag;
  }
  s->flags |= SF_USED;
  recent.forget(s->name);
  // The local entry is emptied before the name goes into the global table, otherwise lookup_exact
  // would keep answering from the local one.
  local_table->replace(s->name, nullptr);
  global_set(symbol_key(s->name), s);
  return s;
}

void symbol_table_add(asm_symbol* s) {
  if (s->mini)
    local_set(symbol_key(s->name), s);
  else
    global_set(symbol_key(s->name), s);
}

asm_symbol* symbol_lookup(const char* name) { return lookup_exact(name); }

bool is_local_label_name(const char* name) {
  // Matches names such as ".Lfoo", "..x" and, in the line below, "_.L_1".
  if (name[0] == '.' && (name[1] == 'L' || name[1] == '.')) return true;
  // Asked for every name looked up: no call.
  return name[0] == '_' && name[1] == '.' && name[2] == 'L' && name[3] == '_';
}

// Asks the recent names, then the tables, and creates an undefined symbol as the last resort: a
// mini one for a local label name unless local symbols are kept, else a full one.
asm_symbol* symbol_find_or_create(const char* name) {
  uint64_t word;
  bool short_name = recent_names::pack(name, &word);
  if (short_name)
    if (asm_symbol* s = recent.find(word)) return s;
  asm_hash_key key = symbol_key(name);
  asm_symbol* s = lookup_exact(key);
  if (!s) {
    if (!opts.keep_local_symbols && is_local_label_name(name)) {
      s = local_symbol_new(name, undefined_section, 0, &zero_address_frag, key);
    } else {
      s = symbol_create_undefined(name);
      // The table keeps the symbol's own copy of the name.
      key.text = s->name;
      global_set(key, s);
    }
  }
  // Stored last, because entering a new symbol in a table drops its name from the recent ones.
  if (short_name) recent.keep(word, s);
  return s;
}

// The name is the same for all temporary symbols and no table holds it. Its \001 character makes
// S_IS_LOCAL true for them.
asm_symbol* temp_symbol_new(asm_section* section, uint32_t value, frag* f) {
  return symbol_new("L0\001", section, value, f);
}

asm_symbol* temp_symbol_here() {
  return temp_symbol_new(now_seg, frag_current_offset(), frag_now);
}

asm_symbol* temp_symbol_undefined() {
  return temp_symbol_new(undefined_section, 0, &zero_address_frag);
}

void symbol_value_here(asm_symbol* s) {
  s->section = now_seg;
  s->value = expression();
  s->value.kind = O_constant;
  s->value.add_number = static_cast<int32_t>(frag_current_offset());
  // The absolute section's offset already is the value, so no fragment address may be added to it.
  s->sym_frag = now_seg == absolute_section ? &zero_address_frag : frag_now;
}

// Asked without leaving a mark: the symbol may be defined right after.
static bool value_now_is_zero(asm_symbol* s) {
  // Resolving can set SF_RESOLVED, and the symbol would then keep its old answer after the label
  // gives it a place.
  uint8_t flags = s->flags;
  bool zero = resolve_symbol_value(s) == 0;
  s->flags = flags;
  return zero;
}

// Defines the name at the current location. It handles an existing mini symbol, an existing full
// symbol and a new name in turn, then applies the MRI common block and the target's hook. Defining
// a label again at exactly the same place is accepted.
asm_symbol* define_label(const char* name) {
  // A label ends the dollar labels' scope, except local labels: the
  // target's and the generated ones (a dollar or fb label itself).
  if (!is_local_label_name(name) && !strchr(name, '\001') && !strchr(name, '\002'))
    dollar_label_table_reset();
  uint64_t word;
  asm_symbol* s = recent_names::pack(name, &word) ? recent.find(word) : nullptr;
  asm_hash_key key{};  // worked out only when the name is not a recent one
  if (!s) {
    key = symbol_key(name);
    s = lookup_exact(key);
  }
  frag* here_frag = now_seg == absolute_section ? &zero_address_frag : frag_now;
  uint32_t here = frag_current_offset();
  if (s && s->mini) {
    if (s->section != undefined_section &&
        !(s->sym_frag == here_frag && s->section == now_seg &&
          static_cast<uint32_t>(s->value.add_number) == here)) {
      asm_error("symbol `%s' is already defined", name);
      // A clash on a mini symbol yields null, while a clash on a full symbol below yields the old
      // symbol.
      return nullptr;
    }
    s->section = now_seg;
    s->sym_frag = here_frag;
    s->value.add_number = static_cast<int32_t>(here);
  } else if (s) {
    if (s->section == undefined_section || symbol_is_common(s)) {
      // Judged by the value (an equate to an undefined symbol is 0), not
      // by the expression's form.
      if (symbol_is_common(s) ? s->value.add_number == 0 : value_now_is_zero(s)) {
        symbol_value_here(s);
      } else if (((!symbol_is_debugging(s) && S_IS_EXTERNAL(s)) || s->section == bss_section) &&
                 (now_seg == data_section || now_seg == s->section)) {
        // A common symbol, whose value is its size, may still get a real place from a label in the
        // data section.
        if (now_seg == data_section) {
          symbol_value_here(s);
        } else if (static_cast<int32_t>(here) > s->value.add_number) {
          // The value only grows: with 8 stored, a label at 12 makes it 12 and a label at 4 leaves
          // it.
          s->value.add_number = static_cast<int32_t>(here);
        }
      } else {
        asm_error("symbol `%s' is already defined as \"%s\"/%s%ld", name, s->section->name.c_str(),
                  "", static_cast<long>(s->value.add_number));
        return s;
      }
    } else if (!(s->sym_frag == here_frag && s->section == now_seg &&
                 s->value.kind == O_constant &&
                 static_cast<uint32_t>(s->value.add_number) == here)) {
      asm_error("symbol `%s' is already defined", name);
      return s;
    }
  } else if (opts.keep_local_symbols || !is_local_label_name(name)) {
    s = symbol_new(name, now_seg, here, here_frag);
    key.text = s->name;
    global_set(key, s);
  } else {
    s = local_symbol_new(name, now_seg, here, here_frag, key);
  }
  if (mri_common_symbol) {
    // A label inside an MRI common block is an offset into the block.
    if (s->mini) s = local_symbol_convert(s);
    // Replaces the place just recorded by "block + offset", which a mini symbol could not hold.
    s->value = expression();
    s->value.kind = O_symbol;
    s->value.add_symbol = mri_common_symbol;
    // The block's size so far (its value, not resolved: it is undefined).
    s->value.add_number = mri_common_symbol->value.add_number;
    s->sym_frag = &zero_address_frag;
    s->section = expression_section;
    // Tells resolve_value to keep this form instead of storing a number.
    s->flags |= SF_MRI_COMMON;
    // Not at a place in a section: the target's hook would move it there.
    return s;
  }
  if (target().label_hook) target().label_hook(s);
  return s;
}

// True only while define_generated_label runs, so code called from define_label can tell a
// generated label from a written one.
bool label_is_generated = false;

asm_symbol* define_generated_label(const char* name) {
  label_is_generated = true;
  asm_symbol* s = define_label(name);
  label_is_generated = false;
  return s;
}

// --- attributes -----------------------------------------------------------

bool symbol_is_defined(const asm_symbol* s) { return s->section != undefined_section; }
bool symbol_is_common(const asm_symbol* s) { return s->section == common_section; }
bool S_IS_EXTERNAL(const asm_symbol* s) {
  if (s->mini) return false;
  // The functions that set one of these flags clear the other, so finding both means that the
  // symbol's state is corrupt.
  if ((s->sym_flags & SYM_LOCAL) && (s->sym_flags & SYM_GLOBAL)) asm_abort();
  return (s->sym_flags & SYM_GLOBAL) != 0;
}
bool symbol_is_weak(const asm_symbol* s) { return !s->mini && (s->sym_flags & SYM_WEAK); }
bool symbol_is_debugging(const asm_symbol* s) {
  return !s->mini && (s->sym_flags & SYM_DEBUGGING);
}
bool symbol_is_section_symbol(const asm_symbol* s) {
  return !s->mini && (s->sym_flags & SYM_SECTION_SYM);
}
bool symbol_is_equate(const asm_symbol* s) { return !s->mini && s->value.kind == O_symbol; }
bool symbol_is_reloc_equate(const asm_symbol* s) {
  if (s->mini || s->value.kind != O_symbol) return false;
  // A resolved equate that was kept as a symbol has op_symbol set as a mark by keep_equate in
  // resolve_value, which clears it first for other results.
  if ((s->flags & SF_RESOLVED) && s->value.op_symbol) return true;
  return s->section == undefined_section || s->section == common_section;
}

// Decides by section first and then by name. Names with \001 or \002, which the numbered and
// temporary labels carry, are local even when local symbols are kept; names like ".L1" are not.
bool S_IS_LOCAL(const asm_symbol* s) {
  if (s->mini) return true;
  if ((s->sym_flags & SYM_LOCAL) && (s->sym_flags & SYM_GLOBAL)) asm_abort();
  if (s->section == register_section) return true;
  if (opts.strip_local_absolute && !(s->sym_flags & SYM_GLOBAL) &&
      s->section == absolute_section)
    return true;
  const char* name = s->name;
  if (!name || !*name || (s->sym_flags & SYM_DEBUGGING)) return false;
  if (strchr(name, '\001') || strchr(name, '\002')) return true;
  if (opts.keep_local_symbols) return false;
  return is_local_label_name(name) || (opts.mri_mode && name[0] == '?' && name[1] == '?');
}

// Undefined and common symbols have no final address here. With strict, weak and global ones count
// as well.
bool symbol_forces_reloc(const asm_symbol* s, bool strict) {
  if (s->mini) return s->section == undefined_section;
  return s->section == undefined_section || s->section == common_section ||
         (strict && (s->sym_flags & (SYM_WEAK | SYM_GLOBAL)));
}

void symbol_make_global(asm_symbol* s) {
  s = local_symbol_convert(s);
  // Weak binding wins: a later request for global or local leaves the symbol weak.
  if (s->sym_flags & SYM_WEAK) return;
  if (s->sym_flags & SYM_SECTION_SYM) {
    asm_warning("section symbols are already global");
    return;
  }
  s->sym_flags |= SYM_GLOBAL;
  s->sym_flags &= ~(SYM_LOCAL | SYM_WEAK);
}

void symbol_make_local(asm_symbol* s) {
  s = local_symbol_convert(s);
  if (s->sym_flags & SYM_WEAK) return;
  s->sym_flags |= SYM_LOCAL;
  s->sym_flags &= ~(SYM_GLOBAL | SYM_WEAK);
}

void symbol_make_weak(asm_symbol* s) {
  s = local_symbol_convert(s);
  s->sym_flags |= SYM_WEAK;
  s->sym_flags &= ~(SYM_LOCAL | SYM_GLOBAL);
}

void symbol_mark_used(asm_symbol* s) {
  if (!s->mini) s->flags |= SF_USED;
}
void symbol_mark_used_in_reloc(asm_symbol* s) {
  s = local_symbol_convert(s);
  s->flags |= SF_USED_IN_RELOC;
}

void symbol_set_section(asm_symbol* s, asm_section* section) {
  // A section symbol stands for its section and may not move; setting the same section again
  // passes.
  if (!s->mini && (s->sym_flags & SYM_SECTION_SYM) && s->section != section) asm_abort();
  s->section = section;
}

// Gives dest the type flags, size and other bits of src, as happens when a symbol is set equal to
// another. Flags are added and not removed, but a size that src lacks is dropped from dest.
void symbol_copy_attributes(asm_symbol* dest, asm_symbol* src) {
  dest = local_symbol_convert(dest);
  src = local_symbol_convert(src);
  dest->sym_flags |= src->sym_flags & (SYM_FUNCTION | SYM_OBJECT);
  // Returns before symbol_elf would allocate empty data for both.
  if (!src->elf && !dest->elf) return;
  symbol_elf_data* d = symbol_elf(dest);
  symbol_elf_data* from = symbol_elf(src);
  if (from->size) {
    if (!d->size) d->size = static_cast<expression*>(notes_alloc(sizeof(expression)));
    *d->size = *from->size;
  } else {
    d->size = nullptr;
  }
  d->st_size = from->st_size;
  // The low two bits, the ELF visibility, stay those of dest. With 0x02 in dest and 0x61 in src
  // the result is 0x62.
  d->other = static_cast<uint8_t>((d->other & 3) | (from->other & ~3));
}

int32_t symbol_value_get(asm_symbol* s) {
  if (s->mini) return resolve_symbol_value(s);
  if (!(s->flags & SF_RESOLVED)) {
    int32_t v = resolve_symbol_value(s);
    // Before finalisation the value field may still hold an expression, so the computed number is
    // returned directly.
    if (!symbols_finalise) return v;
  }
  if (s->value.kind != O_constant) {
    static bool recursing = false;
    // An equate to an undefined or common symbol rightly stays unresolved to a number; its addend
    // is returned without an error. The flag keeps the report from triggering itself again.
    if (!recursing && !((s->flags & SF_RESOLVED) && s->value.kind == O_symbol &&
                        (s->section == undefined_section || s->section == common_section))) {
      recursing = true;
      asm_error("attempt to get value of unresolved symbol `%s'", s->name ? s->name : "");
      recursing = false;
    }
  }
  return s->value.add_number;
}

void symbol_value_set(asm_symbol* s, int32_t value) {
  // Starting from a fresh expression drops symbols left over from an earlier value.
  s->value = expression();
  s->value.kind = O_constant;
  s->value.add_number = value;
}

// --- resolution -------------------------------------------------------------

constexpr int max_resolve_depth = 2000;

// The value of s and the section it resolves to (while relaxing, an equate's
// own section is left as read: a chain is judged by where it ends).
bool resolved_value_wrapped = false;

// Adds the symbol's number, its fragment's address and the values of its operands, calling itself
// for each operand. The section is returned beside the value, since the callers judge by both
// whether an operation is allowed.
static int32_t resolve_value(asm_symbol* s, asm_section** seg) {
  *seg = s->section;
  if (s->mini) {
    // A null fragment means that the address is already included. With value 8 and a fragment at
    // 0x100, the final pass stores 0x108 and clears the fragment, so the address is not added
    // twice.
    if (!s->sym_frag) return s->value.add_number;
    int32_t v = wrap_add(s->value.add_number, static_cast<int32_t>(s->sym_frag->address));
    if (symbols_finalise) {
      s->value.add_number = v;
      s->sym_frag = nullptr;
    }
    return v;
  }
  if (s->flags & SF_RESOLVED) {
    if (s->value.kind == O_constant || (s->flags & SF_MRI_COMMON)) return s->value.add_number;
    // An expression kept as "defined symbol + addend" (its value was not
    // stored) still has that value when it is asked again.
    asm_symbol* add = s->value.add_symbol;
    if (s->value.kind == O_symbol && add && add != s && s->section != undefined_section &&
        s->section != common_section) {
      asm_section* left_seg;
      int32_t left = resolve_value(add, &left_seg);
      if (left_seg != undefined_section && left_seg != common_section)
        return wrap_add(wrap_add(s->value.add_number,
                                 static_cast<int32_t>(s->sym_frag ? s->sym_frag->address : 0)),
                        left);
    }
    // An equate to an undefined or common symbol has no number of its own; the section tells the
    // caller so.
    return 0;
  }
  // The flag is set while the operands are being resolved, so meeting it again means that the
  // symbol depends on itself.
  if (s->flags & SF_RESOLVING) {
    // Only a final resolution settles the loop: one made while relaxing would
    // mark it resolved and the loop would never be reported.
    if (symbols_finalise) {
      asm_error("symbol definition loop encountered at `%s'", s->name ? s->name : "");
      s->value = expression();
      s->value.kind = O_constant;
      s->sym_frag = &zero_address_frag;
      s->flags |= SF_RESOLVED;
    }
    return 0;
  }
  // Symbols defined through symbols resolve by recursion: a chain deeper
  // than the bound (well inside the stack) is an error, not a crash.
  static int depth = 0;
  // The destructor lowers the count on every return path below.
  struct depth_guard {
    depth_guard() { depth++; }
    ~depth_guard() { depth--; }
  } guard;
  if (depth > max_resolve_depth) {
    static bool reported = false;
    if (!reported)
      asm_error("symbol definition too deeply nested at `%s'", s->name ? s->name : "");
    reported = true;
    // It becomes the constant 0, which ends every chain through it.
    s->flags |= SF_RESOLVED;
    // A section symbol keeps its section, as symbol_set_section demands.
    if (!(s->sym_flags & SYM_SECTION_SYM)) s->section = absolute_section;
    s->value = expression();
    s->value.kind = O_constant;
    s->sym_frag = &zero_address_frag;
    *seg = s->section;
    return 0;
  }

  s->flags |= SF_RESOLVING;
  asm_section* final_seg = s->section;
  int32_t final_val = 0;
  bool resolved = false;
  bool store_constant = true;
  expression& v = s->value;
  // The addend with the constants folded in; written back to the value only
  // when it stays "symbol + addend", else each provisional pass would add again.
  int32_t addend = v.add_number;
  int32_t frag_addr = static_cast<int32_t>(s->sym_frag ? s->sym_frag->address : 0);
  // Compares the 64-bit result with the wrapped 32-bit one and records a difference in
  // resolved_value_wrapped. For 0x7fffffff + 1 the wide sum is 2147483648 and the wrapped one
  // -2147483648. Nothing here clears the flag again.
  auto exact = [](int64_t want, int32_t got) {
    if (want != got) resolved_value_wrapped = true;
    return got;
  };

  // The symbol step shared by the kinds that end in "add_symbol + number".
  auto symbol_step = [&](asm_symbol* add, asm_section* left_seg, int32_t left, bool left_resolved) {
    if (!s->mini && (s->flags & SF_MRI_COMMON)) {
      // Kept as "block + offset": the writer relocates against the block.
      final_val = addend;
      resolved = left_resolved;
      store_constant = false;
      return;
    }
    // Only a plain alias takes over type and size; with an addend the symbol names a place inside
    // the other one.
    if (symbols_finalise && addend == 0) symbol_copy_attributes(s, add);
    auto keep_equate = [&] {
      v.kind = O_symbol;
      v.add_symbol = add;
      // The same symbol in both fields is the mark that symbol_is_reloc_equate looks for.
      v.op_symbol = add;
      v.add_number = addend;
      final_seg = left_seg;
      store_constant = false;
    };
    // The chain ends at a symbol without an address: the value is 0 for now, and at the final pass
    // "symbol + addend" is kept.
    if (left_seg == undefined_section || left_seg == common_section) {
      if (symbols_finalise) keep_equate();
      final_val = 0;
      resolved = left_resolved;
      return;
    }
    // An expression symbol keeps its form so that a reference can still name the other symbol, but
    // the caller gets the full number.
    if (symbols_finalise && final_seg == expression_section && left_seg != expression_section) {
      keep_equate();
      final_val = wrap_add(wrap_add(addend, frag_addr), left);
      resolved = left_resolved;
      return;
    }
    // The ordinary case: for s = t + 4 with t at 0x20 the sum is 0x24, and s takes over the
    // section of t.
    final_val = exact(int64_t{addend} + frag_addr + left, wrap_add(wrap_add(addend, frag_addr), left));
    if (final_seg == expression_section || final_seg == undefined_section) final_seg = left_seg;
    resolved = left_resolved;
  };

  switch (v.kind) {
    case O_absent:
      final_val = frag_addr;
      // A bare number needs no section, so an expression symbol that holds one becomes absolute.
      if (final_seg == expression_section) final_seg = absolute_section;
      resolved = true;
      break;
    case O_constant:
      final_val = exact(int64_t{v.add_number} + frag_addr, wrap_add(v.add_number, frag_addr));
      if (final_seg == expression_section) final_seg = absolute_section;
      resolved = true;
      break;
    case O_symbol:
    case O_rva_symbol: {
      asm_symbol* add = v.add_symbol;
      asm_section* left_seg;
      int32_t left = resolve_value(add, &left_seg);
      // A mini symbol has no resolved flag to consult; its value is just a number plus an address.
      bool left_resolved = add->mini || (add->flags & SF_RESOLVED);
      // Clears an old mark; keep_equate in the step below sets it again when the equate is kept.
      if (symbols_finalise) v.op_symbol = nullptr;
      symbol_step(add, left_seg, left, left_resolved);
      break;
    }
    case O_uminus:
    case O_bit_not:
    case O_logical_not: {
      asm_symbol* add = v.add_symbol;
      asm_section* left_seg;
      int32_t left = resolve_value(add, &left_seg);
      // Negating or inverting an address has no meaning that could be relocated, whereas logical
      // not is let through for any section.
      if (v.kind != O_logical_not && left_seg != absolute_section && symbols_finalise)
        operand_errors(s, add, nullptr);
      if (final_seg == expression_section || final_seg == undefined_section)
        final_seg = absolute_section;
      int32_t r = v.kind == O_uminus ? exact(-int64_t{left}, wrap_neg(left))
                  : v.kind == O_bit_not ? ~left : !left;
      final_val = exact(int64_t{addend} + frag_addr + r, wrap_add(wrap_add(addend, frag_addr), r));
      resolved = add->mini || (add->flags & SF_RESOLVED);
      break;
    }
    case O_multiply: case O_divide: case O_modulus: case O_lshift: case O_rshift:
    case O_bit_ior: case O_bit_ior_not: case O_bit_xor: case O_bit_and: case O_add:
    case O_subtract: case O_eq: case O_ne: case O_lt: case O_le: case O_ge: case O_gt:
    case O_logical_and: case O_logical_or: {
      asm_symbol* add = v.add_symbol;
      asm_symbol* op = v.op_symbol;
      asm_section* seg_left;
      asm_section* seg_right;
      int32_t left = resolve_value(add, &seg_left);
      int32_t right = resolve_value(op, &seg_right);
      bool both_resolved = (add->mini || (add->flags & SF_RESOLVED)) &&
                           (op->mini || (op->flags & SF_RESOLVED));
      // With one absolute operand the sum is still "symbol + number", the form a relocation can
      // express. For x + c with c = 4 and an addend of 2, the addend becomes 6 and the step
      // continues with x alone.
      if (v.kind == O_add && seg_right == absolute_section) {
        addend = exact(int64_t{addend} + right, wrap_add(addend, right));
        symbol_step(add, seg_left, left, both_resolved);
        break;
      }
      if (v.kind == O_add && seg_left == absolute_section) {
        addend = exact(int64_t{addend} + left, wrap_add(addend, left));
        symbol_step(op, seg_right, right, both_resolved);
        break;
      }
      // Only the right operand may be folded here, because a number minus a symbol is not a symbol
      // plus a number.
      if (v.kind == O_subtract && seg_right == absolute_section) {
        addend = exact(int64_t{addend} - right, wrap_sub(addend, right));
        symbol_step(add, seg_left, left, both_resolved);
        break;
      }
      // Allowed are two absolute operands, tests for equality, and differences or order within one
      // section. For undefined operands it must be the same symbol twice. So end - start passes
      // inside one section and fails across two.
      if (symbols_finalise &&
          !(seg_left == absolute_section && seg_right == absolute_section) &&
          !(v.kind == O_eq || v.kind == O_ne) &&
          !((v.kind == O_subtract || v.kind == O_lt || v.kind == O_le || v.kind == O_ge ||
             v.kind == O_gt) &&
            seg_left == seg_right &&
            (seg_left != undefined_section || add == op)))
        operand_errors(s, add, op);
      if (final_seg == expression_section || final_seg == undefined_section)
        final_seg = absolute_section;
      if ((v.kind == O_divide || v.kind == O_modulus) && right == 0) {
        if (symbols_finalise && seg_right == absolute_section) {
          const char* file;
          unsigned line;
          if (expr_symbol_location(s, &file, &line))
            asm_error_at(file, line, "division by zero");
          else
            asm_error("division by zero when setting `%s'", s->name ? s->name : "");
        }
        // Lets the division go on after the error, and in provisional passes where the divisor may
        // still change. The quotient is then left itself and the remainder 0.
        right = 1;
      }
      int32_t r = 0;
      // Undefined symbols resolve to 0, so equal values prove nothing for them; only the same
      // symbol equals itself.
      bool same = left == right && seg_left == seg_right &&
                  (seg_left != undefined_section || add == op);
      switch (v.kind) {
        case O_multiply: r = exact(int64_t{left} * right, wrap_mul(left, right)); break;
        case O_divide: r = wrap_div(left, right); break;
        case O_modulus: r = wrap_mod(left, right); break;
        // The count is taken modulo 32, so a shift by 33 acts like one by 1. Shifting as unsigned
        // avoids undefined behaviour for negative values.
        case O_lshift: r = static_cast<int32_t>(static_cast<uint32_t>(left) << (right & 31)); break;
        case O_rshift: r = left >> (right & 31); break;
        case O_bit_ior: r = left | right; break;
        case O_bit_ior_not: r = left | ~right; break;
        case O_bit_xor: r = left ^ right; break;
        case O_bit_and: r = left & right; break;
        case O_add: r = exact(int64_t{left} + right, wrap_add(left, right)); break;
        case O_subtract: r = exact(int64_t{left} - right, wrap_sub(left, right)); break;
        // Comparisons give -1 for true, with all bits set, while the logical operators below give
        // 1.
        case O_eq: r = same ? -1 : 0; break;
        case O_ne: r = same ? 0 : -1; break;
        case O_lt: r = left < right ? -1 : 0; break;
        case O_le: r = left <= right ? -1 : 0; break;
        case O_ge: r = left >= right ? -1 : 0; break;
        case O_gt: r = left > right ? -1 : 0; break;
        case O_logical_and: r = left && right; break;
        case O_logical_or: r = left || right; break;
        default: break;
      }
      final_val = exact(int64_t{addend} + frag_addr + r, wrap_add(wrap_add(addend, frag_addr), r));
      resolved = both_resolved;
      break;
    }
    default:
      asm_warning("Case value %ld unexpected at line %d of file \"%s\"\n",
                  static_cast<long>(v.kind), __LINE__, __FILE__);
      break;
  }

  s->flags &= ~SF_RESOLVING;
  // Provisional passes leave value and section as they were, so the next pass starts from the same
  // expression with new addresses.
  if (symbols_finalise) {
    if (store_constant) {
      s->value = expression();
      s->value.kind = O_constant;
      s->value.add_number = final_val;
      // The fragment's address is already in final_val and must not be added again.
      s->sym_frag = &zero_address_frag;
    }
    s->section = final_seg;
    if (resolved) {
      s->flags |= SF_RESOLVED;
    } else if (final_seg != expression_section) {
      // Marked resolved after the error, so that later calls do not report it again. A symbol in
      // the expression section is left open without a report.
      asm_error("can't resolve value for symbol `%s'", s->name ? s->name : "");
      s->flags |= SF_RESOLVED;
    }
  }
  *seg = final_seg;
  return final_val;
}

int32_t resolve_symbol_value(asm_symbol* s) {
  asm_section* seg;
  return resolve_value(s, &seg);
}

int32_t resolve_symbol_value(asm_symbol* s, asm_section** section) { return resolve_value(s, section); }

asm_section* symbol_section_now(asm_symbol* s) {
  // An equate sits in the undefined section until the object is written; only such a symbol is
  // followed to where its chain ends.
  if (s->mini || s->section != undefined_section || s->value.kind == O_constant) return s->section;
  asm_section* seg;
  resolve_value(s, &seg);
  return seg == expression_section ? undefined_section : seg;
}

void local_symbols_resolve_all() {
  // Collected first, so that no symbol is resolved while the table is being walked. Converted
  // labels have null entries and are skipped.
  std::vector<asm_symbol*> locals;
  local_table->traverse([&](const char*, void* value) {
    if (value) locals.push_back(static_cast<asm_symbol*>(value));
  });
  for (asm_symbol* s : locals) resolve_symbol_value(s);
}

// --- numbered local labels --------------------------------------------------

void dollar_label_table_reset() {
  for (long n : dollar_defined_now) dollar_labels[n].defined = false;
  dollar_defined_now.clear();
}

bool dollar_label_known(long n) {
  auto it = dollar_labels.find(n);
  return it != dollar_labels.end() && it->second.defined;
}

// The first definition of a number gets instance 1. The check keeps the number from being listed
// twice within one scope.
void dollar_label_define(long n) {
  dollar_entry& e = dollar_labels[n];
  e.instance++;
  if (!e.defined) dollar_defined_now.push_back(n);
  e.defined = true;
}

// Decimal digits of v at p (as "%ld" writes them); the end.
static char* put_decimal(char* p, long v) {
  char digits[24];
  int count = 0;
  // Negated as unsigned, because the smallest long has no positive counterpart.
  unsigned long u = v < 0 ? 0ul - static_cast<unsigned long>(v) : static_cast<unsigned long>(v);
  // Digits come out lowest first and are copied in reverse; the do loop makes 0 give one digit.
  do {
    digits[count++] = static_cast<char>('0' + u % 10);
    u /= 10;
  } while (u);
  if (v < 0) *p++ = '-';
  while (count) *p++ = digits[--count];
  return p;
}

// "L<n><kind><instance>" ("L<kind><instance>" for 0), made by hand: every
// numbered label and reference to one asks for it.
static const char* local_name(long n, char kind, long instance) {
  char* p = label_name_buffer;
  *p++ = 'L';
  if (n != 0) p = put_decimal(p, n);
  *p++ = kind;
  p = put_decimal(p, instance);
  *p = '\0';
  return label_name_buffer;
}

// With next 0 the name is that of the latest instance, with 1 that of the one to come. After two
// definitions of 5 these are instances 2 and 3, and the next definition will match the forward
// reference.
const char* dollar_label_symbol_name(long n, int next) {
  auto it = dollar_labels.find(n);
  long instance = it == dollar_labels.end() ? 0 : it->second.instance;
  return local_name(n, '\001', instance + next);
}

void fb_label_bump(long n) {
  if (n >= 0 && n < 10)
    fb_low[n]++;
  else
    fb_high[n]++;
}

const char* fb_label_symbol_name(long n, int next) {
  long instance;
  if (n >= 0 && n < 10) {
    instance = fb_low[n];
  } else {
    auto it = fb_high.find(n);
    instance = it == fb_high.end() ? 0 : it->second;
  }
  return local_name(n, '\002', instance + next);
}

// Reverses local_name for messages: "L3", \002 and "2" become "3" (instance number 2 of a fb
// label). An absent number reads as 0, matching the short form, and names of another shape are
// returned unchanged.
const char* local_label_pretty_name(const char* name) {
  if (name[0] != 'L') return name;
  const char* p = name + 1;
  long n = 0;
  while (*p >= '0' && *p <= '9') n = n * 10 + (*p++ - '0');
  const char* kind;
  if (*p == '\001')
    kind = "dollar";
  else if (*p == '\002')
    kind = "fb";
  else
    return name;
  long instance = strtol(p + 1, nullptr, 10);
  std::string text = format_string("\"%ld\" (instance number %ld of a %s label)", n, instance, kind);
  return notes_copy(text.c_str());
}

void symbols_statistics(FILE* stream) {
  fprintf(stream, "%lu mini local symbols created, %lu converted\n", mini_created, mini_converted);
}

}  // namespace kymat
