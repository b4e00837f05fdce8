// Reading the debugging information of a COFF symbol table into the model.
#include "marlkit/debug/coff.h"

#include <cstdint>
#include <cstring>
#include <unordered_map>
#include <vector>

#include "marlkit/debug/debug.h"
#include "marlkit/tool.h"
#include "xof/error.h"
#include "xof/section.h"
#include "xof/symbol.h"
#include "xof/target.h"
#include "xof/xof.h"

namespace {

// Type word layout.
constexpr unsigned N_BTMASK = 0xf, N_TMASK = 0x30, N_BTSHFT = 4, N_TSHIFT = 2;
// Each two-bit step sits above the basic type, the outermost step lowest. A function returning a
// pointer to int is 4 + (2 << 4) + (1 << 6) = 0x64.
enum : unsigned { DT_PTR = 1, DT_FCN = 2, DT_ARY = 3 };

// Basic types.
enum : unsigned {
  T_NULL = 0, T_VOID = 1, T_CHAR = 2, T_SHORT = 3, T_INT = 4, T_LONG = 5, T_FLOAT = 6,
  T_DOUBLE = 7, T_STRUCT = 8, T_UNION = 9, T_ENUM = 10, T_MOE = 11, T_UCHAR = 12, T_USHORT = 13,
  T_UINT = 14, T_ULONG = 15, T_LNGDBL = 16, T_MAX = 16
};

// Storage classes (the 8-bit class is signed).
enum : int {
  C_EFCN = -1, C_AUTO = 1, C_EXT = 2, C_STAT = 3, C_REG = 4, C_EXTDEF = 5, C_ULABEL = 7,
  C_MOS = 8, C_ARG = 9, C_STRTAG = 10, C_MOU = 11, C_UNTAG = 12, C_TPDEF = 13, C_USTATIC = 14,
  C_ENTAG = 15, C_MOE = 16, C_REGPARM = 17, C_FIELD = 18, C_BLOCK = 100, C_FCN = 101,
  C_EOS = 102, C_FILE = 103, C_LINE = 104, C_ALIAS = 105, C_HIDDEN = 106, C_WEAKEXT = 127
};

constexpr unsigned DIMNUM = 4;

// Members of a structure are read by recursion when a member's type is a
// structure without a tag; real tables tag every structure, so a deep
// nesting only comes from a damaged one.
constexpr unsigned MAX_MEMBER_NESTING = 64;

// The fields of a first auxiliary entry that the reader uses.
struct coff_aux {
  // Signed, so that a damaged index with the top bit set turns negative and fails the "tagndx > 0"
  // test or ends a member loop at once.
  int32_t tagndx = 0;  // as the 32-bit host's signed long
  int32_t endndx = 0;
  // lnno and size are the two halves of the same four bytes that fsize reads whole, so the
  // symbol's class decides which reading means anything: lnno for ".bf", size for tags and
  // bit-fields, fsize for functions.
  uint16_t lnno = 0;
  uint16_t size = 0;
  uint32_t fsize = 0;
  uint16_t dimen[DIMNUM] = {};
};

// One symbol as the reader sees it.
struct coff_entry {
  xof_symbol *sym = nullptr;
  const char *name = "";
  xof_coff_internal_syment syment{};
  int sclass = 0;
  xof_vma value = 0;  // section address included
  // Key of the type slots; a tag's references name it by this number, not by its place in the
  // array.
  long number = 0;    // COFF symbol number
  bool has_aux = false;
  coff_aux aux;
};

// The cursor shared by the main loop and the member readers. The array holds no auxiliary entries
// but COFF numbers count them, so both positions are kept: after a first symbol with two auxiliary
// entries, symno is 1 and coff_symno is 3.
struct coff_symbols {
  xof_symbol **syms = nullptr;
  long symcount = 0;
  long symno = 0;       // next symbol of the array
  long coff_symno = 0;  // its COFF number: auxiliary entries count too
};

struct coff_types {
  // Slots by COFF symbol number, made as numbers are met: a tag index
  // costs one entry however large it is.  The slots themselves live in the
  // model, whose INDIRECT types keep pointing at them.
  std::unordered_map<long, debug_type **> slots;
  // Basic types made so far, by type code. Structures, unions and enumerations never enter it,
  // since each definition is a type of its own.
  debug_type *basic[T_MAX + 1] = {};
};

struct coff_reader {
  xof_file *file;
  debug_handle *h;
  coff_symbols symbols;
  coff_types types;
  // Definitions currently being read inside one another; checked against MAX_MEMBER_NESTING to
  // bound the recursion.
  unsigned nesting = 0;
};

bool has_derived(unsigned type) { return (type & ~N_BTMASK) != 0; }
unsigned derived_code(unsigned type) { return (type & N_TMASK) >> N_BTSHFT; }
// Removes the outermost derived step and keeps the basic type. For 0x64, the shift gives 0x19,
// masking leaves 0x10, and putting back the 4 gives 0x14, a pointer to int.
unsigned decref(unsigned type) {
  return ((type >> N_TSHIFT) & ~N_BTMASK & 0xffff) | (type & N_BTMASK);
}

coff_aux decode_aux(const xof_target *t, const xof_coff_internal_auxent &a) {
  coff_aux x;
  x.tagndx = int32_t(a.tagndx);
  x.endndx = int32_t(a.endndx);
  x.lnno = t->get_16(a.raw + 4);
  x.size = t->get_16(a.raw + 6);
  x.fsize = t->get_32(a.raw + 4);
  for (unsigned i = 0; i < DIMNUM; ++i) x.dimen[i] = t->get_16(a.raw + 8 + 2 * i);
  return x;
}

// Reads the next symbol of the array and advances over it.
bool read_next(coff_reader &r, coff_entry &e) {
  coff_symbols &s = r.symbols;
  e.sym = s.syms[s.symno];
  if (!xof_coff_get_syment(r.file, e.sym, &e.syment)) {
    tool_error("xof_coff_get_syment failed: %s", xof_error_text(xof_get_error()));
    return false;
  }
  e.name = e.sym->name ? e.sym->name : "";
  // The narrowing restores the sign: a stored class of 255 becomes -1, which is C_EFCN.
  e.sclass = int8_t(e.syment.sclass);
  e.value = e.sym->value + (e.sym->section ? e.sym->section->vma : 0);
  e.number = s.coff_symno;
  ++s.symno;
  // Steps over the auxiliary entries in the numbering, which keeps coff_symno comparable with the
  // tag and end indexes.
  s.coff_symno += 1 + long(e.syment.numaux);
  e.has_aux = e.syment.numaux > 0;
  // Cleared first so that a symbol without an auxiliary entry reads as zeros; a C_FIELD member
  // then gets a width of 0.
  e.aux = coff_aux{};
  if (e.has_aux) {
    xof_coff_internal_auxent a;
    if (!xof_coff_get_auxent(r.file, e.sym, 0, &a)) {
      tool_error("xof_coff_get_auxent failed: %s", xof_error_text(xof_get_error()));
      return false;
    }
    e.aux = decode_aux(r.file->target, a);
  }
  return true;
}

// The slot is a zeroed block of the model's arena, so it holds null until the type is known, and
// its address stays put when the map grows. Indirect types can therefore keep it beyond the
// reader's lifetime.
debug_type **coff_get_slot(coff_reader &r, long number) {
  auto [it, fresh] = r.types.slots.try_emplace(number, nullptr);
  if (fresh)
    it->second = static_cast<debug_type **>(debug_alloc(r.h, sizeof(debug_type *)));
  return it->second;
}

debug_type *parse_coff_type(coff_reader &r, long number, unsigned ntype, coff_aux *aux,
                            bool useaux);

// Null-terminated copy of `v` in the model's memory.
template <typename T> T *model_array(debug_handle *h, const std::vector<T> &v) {
  // The extra element is the terminator: debug_alloc zeroes the block and the loop leaves the last
  // place untouched.
  auto *a = static_cast<T *>(debug_alloc(h, (v.size() + 1) * sizeof(T)));
  for (size_t i = 0; i < v.size(); ++i) a[i] = v[i];
  return a;
}

// The members that follow a structure or union tag.
debug_type *parse_coff_struct_type(coff_reader &r, unsigned ntype, const coff_aux &aux) {
  // The number at which the definition ends. Reading stops there, at a C_EOS symbol or at the end
  // of the array, whichever comes first, so a damaged index cannot run past the symbols.
  const long symend = aux.endndx;
  std::vector<debug_field *> fields;
  bool done = false;
  while (!done && r.symbols.coff_symno < symend && r.symbols.symno < r.symbols.symcount) {
    coff_entry m;
    if (!read_next(r, m)) return nullptr;
    int32_t bitpos = 0, bitsize = 0;
    switch (m.sclass) {
      case C_MOS:
      case C_MOU:
        // A member's value is its byte offset, while the model counts bits: offset 4 becomes bit
        // 32.
        bitpos = int32_t(8 * m.value);
        break;
      case C_FIELD:
        // A bit-field's value is already a bit position, and its width comes from the auxiliary
        // size.
        bitpos = int32_t(m.value);
        bitsize = m.aux.size;
        break;
      case C_EOS:
        done = true;
        break;
    }
    // Leaves before the end marker itself is turned into a field.
    if (done) break;
    // The member's own auxiliary entry is handed over, so an untagged structure here reads further
    // symbols through the same cursor before this loop goes on.
    debug_type *ftype =
        parse_coff_type(r, m.number, m.syment.type, m.has_aux ? &m.aux : nullptr, true);
    if (!ftype) return nullptr;
    debug_field *f =
        debug_make_field(r.h, m.name, ftype, bitpos, bitsize, DEBUG_VISIBILITY_PUBLIC);
    if (!f) return nullptr;
    fields.push_back(f);
  }
  return debug_make_struct_type(r.h, ntype == T_STRUCT, aux.size, model_array(r.h, fields));
}

// The members that follow an enumeration tag.
debug_type *parse_coff_enum_type(coff_reader &r, const coff_aux &aux) {
  // Same limits as for structure members, but symbols other than C_MOE and C_EOS are skipped.
  // Names and values grow together, so equal indexes belong together; the null name marks the end,
  // as a value of 0 may be genuine.
  const long symend = aux.endndx;
  std::vector<const char *> names;
  std::vector<int32_t> values;
  bool done = false;
  while (!done && r.symbols.coff_symno < symend && r.symbols.symno < r.symbols.symcount) {
    coff_entry m;
    if (!read_next(r, m)) return nullptr;
    if (m.sclass == C_MOE) {
      names.push_back(m.name);
      values.push_back(int32_t(m.value));
    } else if (m.sclass == C_EOS) {
      done = true;
    }
  }
  return debug_make_enum_type(r.h, model_array(r.h, names), model_array(r.h, values));
}

struct basic_type {
  debug_type_kind kind;
  unsigned size;
  bool is_unsigned;
  const char *name;
};

// Indexed by type code, so the order must follow the T_ constants. The aggregate rows are
// placeholders, as those codes are handled before the table is used; the nameless T_MOE row also
// serves codes beyond T_MAX.
constexpr basic_type basic_types[T_MAX + 1] = {
    {DEBUG_KIND_VOID, 0, false, "void"},           {DEBUG_KIND_VOID, 0, false, "void"},
    {DEBUG_KIND_INT, 1, false, "char"},            {DEBUG_KIND_INT, 2, false, "short"},
    {DEBUG_KIND_INT, 4, false, "int"},             {DEBUG_KIND_INT, 4, false, "long"},
    {DEBUG_KIND_FLOAT, 4, false, "float"},         {DEBUG_KIND_FLOAT, 8, false, "double"},
    {DEBUG_KIND_STRUCT, 0, false, nullptr},        {DEBUG_KIND_UNION, 0, false, nullptr},
    {DEBUG_KIND_ENUM, 0, false, nullptr},          {DEBUG_KIND_VOID, 0, false, nullptr},
    {DEBUG_KIND_INT, 1, true, "unsigned char"},    {DEBUG_KIND_INT, 2, true, "unsigned short"},
    {DEBUG_KIND_INT, 4, true, "unsigned int"},     {DEBUG_KIND_INT, 4, true, "unsigned long"},
    {DEBUG_KIND_FLOAT, 12, false, "long double"},
};

// Makes the type for a word with no derived steps left. With an auxiliary entry, a structure,
// union or enumeration is read from the symbols that follow, which moves the cursor; without one
// it becomes an empty type.
debug_type *parse_coff_base_type(coff_reader &r, long number, unsigned ntype,
                                 const coff_aux *aux) {
  if (ntype <= T_MAX && r.types.basic[ntype]) return r.types.basic[ntype];
  if (ntype == T_STRUCT || ntype == T_UNION || ntype == T_ENUM) {
    debug_type *ret;
    if (!aux) {
      ret = ntype == T_ENUM ? debug_make_enum_type(r.h, nullptr, nullptr)
                            : debug_make_struct_type(r.h, ntype == T_STRUCT, 0, nullptr);
    } else {
      if (r.nesting >= MAX_MEMBER_NESTING) {
        tool_error("%ld: structure members nested too deeply", long(int32_t(number)));
        return nullptr;
      }
      ++r.nesting;
      ret = ntype == T_ENUM ? parse_coff_enum_type(r, *aux) : parse_coff_struct_type(r, ntype, *aux);
      --r.nesting;
    }
    // The slot is filled after the members have been read, so a member pointing back to its own
    // structure finds it empty and goes through an indirect type, which resolves once the slot is
    // set.
    if (!ret) return nullptr;
    *coff_get_slot(r, number) = ret;
    return ret;
  }
  const basic_type &b = basic_types[ntype <= T_MAX ? ntype : T_MOE];
  debug_type *ret;
  switch (b.kind) {
    case DEBUG_KIND_INT:
      ret = debug_make_int_type(r.h, b.size, b.is_unsigned);
      break;
    case DEBUG_KIND_FLOAT:
      ret = debug_make_float_type(r.h, b.size);
      break;
    default:
      ret = debug_make_void_type(r.h);
      break;
  }
  // The name is attached before caching, so later uses of the code share one named type.
  if (ret && b.name) ret = debug_name_type(r.h, b.name, ret);
  if (!ret) return nullptr;
  if (ntype <= T_MAX) r.types.basic[ntype] = ret;
  return ret;
}

// `aux` may be changed: an array step takes its first dimension away, so
// that the next array step finds its own.
debug_type *parse_coff_type(coff_reader &r, long number, unsigned ntype, coff_aux *aux,
                            bool useaux) {
  // Peels off the outermost step and recurses for the rest, building the type from the inside out:
  // 0x64 becomes a function type around a pointer around int.
  if (has_derived(ntype)) {
    const unsigned newtype = decref(ntype);
    switch (derived_code(ntype)) {
      case DT_PTR:
        return debug_make_pointer_type(r.h, parse_coff_type(r, number, newtype, aux, useaux));
      case DT_FCN: {
        debug_type *ret = parse_coff_type(r, number, newtype, aux, useaux);
        // The type word tells nothing of the parameters, hence the null argument list.
        return ret ? debug_make_function_type(r.h, ret, nullptr, false) : nullptr;
      }
      case DT_ARY: {
        int32_t n = 0;
        if (aux) {
          n = aux->dimen[0];
          // For int a[3][5] the dimensions start as 3, 5, 0, 0. This step takes 3 and leaves 5, 0,
          // 0, 0 for the inner one, giving bounds 0 to 2 around 0 to 4. Without an auxiliary entry
          // n stays 0 and the upper bound is -1.
          for (unsigned i = 0; i + 1 < DIMNUM; ++i) aux->dimen[i] = aux->dimen[i + 1];
          aux->dimen[DIMNUM - 1] = 0;
        }
        // useaux is false because the entry describes the array, not a structure definition;
        // without this an untagged structure element would swallow the following symbols as
        // members. A tag index is still honoured.
        debug_type *element = parse_coff_type(r, number, newtype, aux, false);
        if (!element) return nullptr;
        debug_type *index = parse_coff_base_type(r, number, T_INT, nullptr);
        if (!index) return nullptr;
        return debug_make_array_type(r.h, element, index, 0, n - 1, false);
      }
      default:
        tool_error("parse_coff_type: Bad type code 0x%x", ntype);
        return nullptr;
    }
  }
  // A tag reference takes precedence over the basic type. A tag already read gives its type
  // directly; one still to come, or still being read, gives an indirect type bound to its slot.
  if (aux && aux->tagndx > 0) {
    debug_type **slot = coff_get_slot(r, aux->tagndx);
    if (*slot) return *slot;
    return debug_make_indirect_type(r.h, slot, nullptr);
  }
  return parse_coff_base_type(r, number, ntype, useaux ? aux : nullptr);
}

// Records a symbol whose type has already been built. Classes without a case succeed and add
// nothing.
bool parse_coff_symbol(coff_reader &r, const coff_entry &e, debug_type *type,
                       bool within_function) {
  debug_handle *h = r.h;
  switch (e.sclass) {
    case C_AUTO:
      return debug_record_variable(h, e.name, type, DEBUG_VAR_LOCAL, e.value);
    case C_WEAKEXT:
    case C_EXT:
      return debug_record_variable(h, e.name, type, DEBUG_VAR_GLOBAL, e.value);
    case C_STAT:
      return debug_record_variable(
          h, e.name, type, within_function ? DEBUG_VAR_LOCAL_STATIC : DEBUG_VAR_STATIC, e.value);
    case C_REG:
      return debug_record_variable(h, e.name, type, DEBUG_VAR_REGISTER, e.value);
    case C_ARG:
      return debug_record_parameter(h, e.name, type, DEBUG_PARM_STACK, e.value);
    case C_REGPARM:
      return debug_record_parameter(h, e.name, type, DEBUG_PARM_REG, e.value);
    case C_TPDEF:
      return debug_name_type(h, e.name, type) != nullptr;
    case C_STRTAG:
    case C_UNTAG:
    case C_ENTAG: {
      debug_type *tagged = debug_tag_type(h, e.name, type);
      if (!tagged) return false;
      // References through the slot now see the tag's name.
      *coff_get_slot(r, e.number) = tagged;
      return true;
    }
    default:
      return true;
  }
}

// The function whose ".bf" is to come: its symbol and line table.
struct pending_function {
  // Null while no function is waiting; the ".bf" case tests this.
  const char *name = nullptr;
  int sclass = 0;
  unsigned type = 0;
  xof_vma end = 0;
  const xof_lineno *linenos = nullptr;
};

}  // namespace

bool external_coff_symbol_p(int sclass) { return sclass == C_EXT || sclass == C_WEAKEXT; }

bool parse_coff(xof_file *file, xof_symbol **syms, long symcount, debug_handle *h) {
  coff_reader r{file, h, {syms, symcount, 0, 0}, {}, 0};
  long next_c_file = -1;
  pending_function fn;
  // Kept apart from fn, which is cleared at ".bf", because the end address is needed as late as
  // ".ef".
  xof_vma fnend = 0;
  bool within_function = false;
  while (r.symbols.symno < symcount) {
    coff_entry e;
    if (!read_next(r, e)) return false;
    coff_aux *paux = e.has_aux ? &e.aux : nullptr;

    // The last file symbol's value is the number of the first global.
    if (e.number == next_c_file && e.sclass != C_FILE && !debug_set_filename(h, "*globals*"))
      return false;

    switch (e.sclass) {
      case C_EFCN:
      case C_EXTDEF:
      case C_ULABEL:
      case C_USTATIC:
      case C_LINE:
      case C_ALIAS:
      case C_HIDDEN:
        break;

      case C_FILE:
        // Read as a signed 32-bit number, so that a value of -1 matches no symbol.
        next_c_file = long(int32_t(e.syment.value));
        if (!debug_set_filename(h, e.name)) return false;
        break;

      case C_STAT:
      case C_EXT:
      case C_WEAKEXT:
        // A static symbol without a type stands for a section.
        if (e.sclass == C_STAT && e.syment.type == T_NULL) break;
        // A function is merely noted here and recorded at ".bf", which supplies the start address
        // and the base line. A function symbol with no ".bf" is simply replaced by the next one.
        if (has_derived(e.syment.type) && derived_code(e.syment.type) == DT_FCN) {
          fn.name = e.name;
          fn.sclass = e.sclass;
          fn.type = e.syment.type;
          fnend = paux ? e.value + paux->fsize : 0;
          fn.linenos = file->target->get_lineno ? file->target->get_lineno(file, e.sym) : nullptr;
          break;
        }
        [[fallthrough]];
      default: {
        // For a tag this also consumes its member symbols, so the loop resumes after the
        // definition.
        debug_type *type = parse_coff_type(r, e.number, e.syment.type, paux, true);
        if (!type || !parse_coff_symbol(r, e, type, within_function)) return false;
        break;
      }

      case C_FCN:
        if (std::strcmp(e.name, ".bf") == 0) {
          if (!fn.name) {
            tool_error("%ld: .bf without preceding function", long(int32_t(e.number)));
            return false;
          }
          // decref drops the function step and leaves the return type. The auxiliary entry is that
          // of ".bf", which carries a line number, so it must not be read as a structure
          // definition.
          debug_type *type = parse_coff_type(r, e.number, decref(fn.type), paux, false);
          if (!type ||
              !debug_record_function(h, fn.name, type, external_coff_symbol_p(fn.sclass), e.value))
            return false;
          if (fn.linenos) {
            const uint32_t base = paux ? uint32_t(paux->lnno) - 1 : 0;
            const xof_vma addr = e.sym->section ? e.sym->section->vma : 0;
            // The first entry stands for the function itself.
            for (const xof_lineno *l = fn.linenos + 1; l->line_number != 0; ++l)
              if (!debug_record_line(h, uint32_t(l->line_number + base), l->offset + addr))
                return false;
          }
          // Clearing the record makes a second ".bf" without a new function symbol an error.
          fn = pending_function{};
          within_function = true;
        } else if (std::strcmp(e.name, ".ef") == 0) {
          if (!within_function) {
            tool_error("%ld: unexpected .ef\n", long(int32_t(e.number)));
            return false;
          }
          // The function ends at the later of its start plus size and the address of ".ef": 0x1040
          // and 0x103c give 0x1040.
          if (e.value > fnend) fnend = e.value;
          if (!debug_end_function(h, fnend)) return false;
          fnend = 0;
          within_function = false;
        }
        break;

      case C_BLOCK:
        // Addresses pass straight to the model, which does the pairing of blocks; names other than
        // ".bb" and ".eb" are ignored.
        if (std::strcmp(e.name, ".bb") == 0) {
          if (!debug_start_block(h, e.value)) return false;
        } else if (std::strcmp(e.name, ".eb") == 0) {
          if (!debug_end_block(h, e.value)) return false;
        }
        break;
    }
  }
  return true;
}
