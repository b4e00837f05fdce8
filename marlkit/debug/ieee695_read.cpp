// Reading IEEE-695 debugging records into the model.  Every byte is checked
// against the end of the section before it is looked at.
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "marlkit/debug/ieee695.h"
#include "xof/arch.h"
#include "xof/section.h"
#include "xof/xof.h"

namespace {

// CE is the second byte the reader requires after TY, ASN and ATN_B. Each of the other six values
// is at least 0xE0, the point where ieee_read_expression stops without consuming, so a record that
// follows an expression also ends it.
constexpr uint8_t NN = 0xF0, ATN_B = 0xF1, TY = 0xF2, ASN = 0xE2, BB = 0xF8, BE = 0xF9,
                  CE = 0xCE;
// Replaces kind 6 on the block stack when the block has no name, so that parse_be ends a block and
// not a function. parse_bb accepts only 1 to 6, 10 and 11, so no kind read from a record can
// collide with it.
constexpr int NESTED_BLOCK = 0x86;
constexpr unsigned EXPR_STACK = 10;

// The empty fallback keeps a null pointer out of the %s conversions in ieee_error.
const char *file_name(const ieee_read_state &s) {
  return s.file && s.file->filename ? s.file->filename : "";
}

// Returns false so that a reader can report and fail in one statement. The position is null
// because there is no byte left to show.
bool eof(ieee_read_state &s) {
  ieee_error(s, nullptr, "unexpected end of debugging information");
  return false;
}

// A null name becomes the empty string whatever the length says. The length has to be passed
// because names point straight into the section bytes.
char *savestring(ieee_read_state &s, const char *name, size_t len) {
  return debug_strndup(s.h, name ? name : "", name ? len : 0);
}

// Slots come from the handle and not from the reader state: the indirect types built on them stay
// in the model after parse_ieee returns and its local state is gone.
debug_type **new_slot(ieee_read_state &s) {
  return static_cast<debug_type **>(debug_alloc(s.h, sizeof(debug_type *)));
}

// The type of an index, made as a forward reference when its TY record is
// still to come.
debug_type *read_type_index(ieee_read_state &s, const uint8_t **pp, uint32_t *out = nullptr) {
  // Kept so that a bad builtin index is reported at its first byte, not at the byte after it.
  const uint8_t *start = *pp;
  uint32_t indx;
  if (!ieee_read_number(s, pp, &indx)) return nullptr;
  if (out) *out = indx;
  if (indx < 256) return ieee_builtin_type(s, start, indx);
  // Indexes from 256 up are the module's own and are stored from zero, so 258 is entry 2. Using
  // operator[] here creates the entry if no record has defined it yet.
  ieee_type_entry &e = s.types[indx - 256];
  if (e.type) return e.type;
  // The indirect type is stored in the entry, so later references to the same index share it until
  // the TY record arrives. parse_ty then fills the slot, which resolves the references already
  // handed out.
  if (!e.pslot) e.pslot = new_slot(s);
  e.type = debug_make_indirect_type(s.h, e.pslot, nullptr);
  return e.type;
}

// Reads one ASN record: the bytes E2 CE, a variable index that is read and dropped, then the
// expression whose value goes to `v`. The C++ records are mostly sequences of these and of ATN65
// records, so a missing one is an error here.
bool require_asn(ieee_read_state &s, const uint8_t **pp, xof_vma *v) {
  const uint8_t *p = *pp;
  if (s.end - p < 2) return eof(s);
  if (p[0] != ASN || p[1] != CE) {
    ieee_error(s, p, "missing required ASN");
    return false;
  }
  *pp += 2;
  uint32_t varindx;
  return ieee_read_number(s, pp, &varindx) && ieee_read_expression(s, pp, v);
}

// Reads one ATN65 record, which carries a string: F1 CE, a name index that is not used, a type
// index that must be 0, the attribute number 65, then the string. `name` points into the section
// and holds for as long as those bytes do.
bool require_atn65(ieee_read_state &s, const uint8_t **pp, const char **name, size_t *len) {
  const uint8_t *p = *pp;
  if (s.end - p < 2) return eof(s);
  if (p[0] != ATN_B || p[1] != CE) {
    ieee_error(s, p, "missing required ATN65");
    return false;
  }
  *pp += 2;
  const uint8_t *at = *pp;
  uint32_t nindx, tindx, atn;
  if (!ieee_read_number(s, pp, &nindx) || !ieee_read_number(s, pp, &tindx) ||
      !ieee_read_number(s, pp, &atn))
    return false;
  if (tindx != 0 || atn != 65) {
    ieee_error(s, at, "bad ATN65 record");
    return false;
  }
  return ieee_read_id(s, pp, name, len);
}

// Binds a name to a variable index. The TY record that follows looks the name up by that index, so
// NN has to come first; parse_ty refuses an index that is not in the table.
bool parse_nn(ieee_read_state &s, const uint8_t **pp) {
  const uint8_t *at = *pp;
  uint32_t indx;
  if (!ieee_read_number(s, pp, &indx)) return false;
  // Variable indexes start at 32 and are stored from zero, so index 40 is entry 8. Without this
  // test the subtraction below would wrap to a huge key.
  if (indx < 32) {
    ieee_error(s, at, "illegal variable index");
    return false;
  }
  const char *name;
  size_t len;
  if (!ieee_read_id(s, pp, &name, &len)) return false;
  ieee_var_entry &v = s.vars[indx - 32];
  v.name = name;
  v.namlen = len;
  // Giving an index a second name leaves the old name's list as it was. newest_var therefore
  // compares the entry's present name before it accepts an index.
  s.var_names[std::string_view(name, len)].push_back(indx - 32);
  return true;
}

// Members of a structure record until the name is absent.
bool read_struct_members(ieee_read_state &s, const uint8_t **pp, bool bits,
                         std::vector<debug_field *> &fields) {
  for (;;) {
    const char *name;
    size_t len;
    bool present;
    // A byte that cannot start a string ends the list and is left unread, so it is the first byte
    // of whatever follows.
    if (!ieee_read_optional_id(s, pp, &name, &len, &present)) return false;
    if (!present) break;
    uint32_t tindx, offset, bitsize = 0;
    debug_type *ftype = read_type_index(s, pp, &tindx);
    if (!ftype || !ieee_read_number(s, pp, &offset)) return false;
    int32_t bitpos;
    // With `bits` set, the record gives the offset in bits and a size of its own. Otherwise the
    // offset is in bytes, except for members whose type is a bit field.
    if (bits) {
      if (!ieee_read_number(s, pp, &bitsize)) return false;
      bitpos = int32_t(offset);
    } else {
      // A 'g' type leaves its width in the table entry, and the offset of such a member is already
      // in bits. For an ordinary member an offset of 4 becomes bit position 32, with bit size 0.
      const ieee_type_entry *t = tindx >= 256 ? s.types.find(tindx - 256) : nullptr;
      if (t && t->bitsize != 0) {
        bitpos = int32_t(offset);
        bitsize = t->bitsize;
      } else {
        bitpos = int32_t(offset * 8);
      }
    }
    debug_field *f = debug_make_field(s.h, savestring(s, name, len), ftype, bitpos,
                                      int32_t(bitsize), DEBUG_VISIBILITY_PUBLIC);
    if (!f) return false;
    fields.push_back(f);
  }
  // The list handed to the model ends at a null pointer; find_field in read_cxx_class stops there.
  fields.push_back(nullptr);
  return true;
}

// Copies a vector into memory of the handle, since the model's arrays must outlive the vector. An
// empty vector still gets room for one element, though callers normally append a terminator first.
template <class T> T *arena_array(ieee_read_state &s, const std::vector<T> &v) {
  T *a = static_cast<T *>(debug_alloc(s.h, sizeof(T) * (v.empty() ? 1 : v.size())));
  for (size_t i = 0; i < v.size(); ++i) a[i] = v[i];
  return a;
}

// Defines one type: the index, CE, the variable index that supplies the name, a type code, then
// fields that depend on the code. The switch builds the bare type; the code after it adds a name
// or tag and stores the result in the type table, where waiting references are resolved.
bool parse_ty(ieee_read_state &s, const uint8_t **pp) {
  const uint8_t *at = *pp;
  uint32_t typeindx;
  if (!ieee_read_number(s, pp, &typeindx)) return false;
  if (typeindx < 256) {
    ieee_error(s, at, "illegal type index");
    return false;
  }
  // Both index spaces are checked before they are rebased: type indexes lose 256 and variable
  // indexes lose 32.
  const uint32_t tslot = typeindx - 256;
  s.types[tslot];
  if (*pp >= s.end) return eof(s);
  if (**pp != CE) {
    ieee_error(s, *pp, "unknown TY code");
    return false;
  }
  ++*pp;
  at = *pp;
  uint32_t varindx;
  if (!ieee_read_number(s, pp, &varindx)) return false;
  if (varindx < 32) {
    ieee_error(s, at, "illegal variable index");
    return false;
  }
  auto vit = s.vars.find(varindx - 32);
  if (vit == s.vars.end()) {
    ieee_error(s, at, "undefined variable in TY");
    return false;
  }
  // The pointer stays valid for the whole function because std::map does not move its nodes, and
  // nothing below removes entries from `vars`.
  ieee_var_entry *var = &vit->second;
  const char *name = var->name;
  size_t namlen = var->namlen;

  // From here `at` marks the type code, so errors about the code and about the builtin index type
  // point to it.
  at = *pp;
  uint32_t tc;
  if (!ieee_read_number(s, pp, &tc)) return false;
  debug_handle *h = s.h;
  debug_type *type = nullptr;
  debug_type ***arg_slots = nullptr;
  unsigned bitsize = 0;
  bool tag = false, named = false;
  switch (tc) {
  case '!': {
    uint32_t size;
    if (!ieee_read_number(s, pp, &size)) return false;
    type = debug_make_int_type(h, size, false);
    break;
  }
  case 'A':
  case 'a':
  case 'C':
  case 'Z': {
    debug_type *ele = read_type_index(s, pp);
    if (!ele) return false;
    // 'Z' has no lower bound in the record and keeps 0. With an upper field of 10 it gives the
    // range 0 to 9, while 'A' and 'a' take both bounds as written.
    uint32_t lower = 0, upper;
    if (tc != 'Z' && !ieee_read_number(s, pp, &lower)) return false;
    if (!ieee_read_number(s, pp, &upper)) return false;
    // 'Z' and 'C' carry the bound past the last element, as the writer puts it.
    if (tc == 'Z' || tc == 'C') --upper;
    // Builtin 16 is the signed 4-byte "int", used as the index type of arrays read here.
    debug_type *idx = ieee_builtin_type(s, at, 16);
    if (!idx) return false;
    type = debug_make_array_type(h, ele, idx, int32_t(lower), int32_t(upper), false);
    break;
  }
  case 'E': {
    // The size is read only to step over it; the enumeration is built from the names and values
    // alone.
    uint32_t size;
    if (!ieee_read_number(s, pp, &size)) return false;
    std::vector<const char *> names;
    std::vector<int32_t> vals;
    for (;;) {
      const char *n;
      size_t l;
      bool present;
      if (!ieee_read_optional_id(s, pp, &n, &l, &present)) return false;
      if (!present) break;
      names.push_back(savestring(s, n, l));
      // This form has no values in the record, so they count up from zero. The size is taken
      // before the push: three names get 0, 1 and 2.
      vals.push_back(int32_t(vals.size()));
    }
    names.push_back(nullptr);
    vals.push_back(0);
    type = debug_make_enum_type(h, arena_array(s, names), arena_array(s, vals));
    tag = true;
    break;
  }
  case 'G':
  case 'S':
  case 'U': {
    uint32_t size;
    if (!ieee_read_number(s, pp, &size)) return false;
    std::vector<debug_field *> fields;
    // 'G' is the form whose members carry a bit offset and a bit size; 'S' and 'U' share the
    // byte-offset form.
    if (!read_struct_members(s, pp, tc == 'G', fields)) return false;
    type = debug_make_struct_type(h, tc != 'U', size, arena_array(s, fields));
    tag = true;
    break;
  }
  case 'N': {
    std::vector<const char *> names;
    std::vector<int32_t> vals;
    for (;;) {
      const char *n;
      size_t l;
      bool present;
      if (!ieee_read_optional_id(s, pp, &n, &l, &present)) return false;
      if (!present) break;
      uint32_t v;
      if (!ieee_read_number(s, pp, &v)) return false;
      // The value has to be read before an unnamed entry is dropped, or the next name would be
      // read from the middle of this one.
      if (l == 0) continue;
      names.push_back(savestring(s, n, l));
      vals.push_back(int32_t(v));
    }
    names.push_back(nullptr);
    vals.push_back(0);
    type = debug_make_enum_type(h, arena_array(s, names), arena_array(s, vals));
    tag = true;
    break;
  }
  case 'O':
  case 'P': {
    debug_type *t = read_type_index(s, pp);
    if (!t) return false;
    type = debug_make_pointer_type(h, t);
    break;
  }
  case 'R': {
    uint32_t low, high, signedp, size;
    if (!ieee_read_number(s, pp, &low) || !ieee_read_number(s, pp, &high) ||
        !ieee_read_number(s, pp, &signedp) || !ieee_read_number(s, pp, &size))
      return false;
    // The range needs a base type, an integer of the stated size that is unsigned when the flag is
    // 0. A size of 2 with flag 0 gives an unsigned 2-byte base.
    debug_type *base = debug_make_int_type(h, size, signedp == 0);
    if (!base) return false;
    type = debug_make_range_type(h, base, int32_t(low), int32_t(high));
    break;
  }
  case 'T': {
    // A null result is caught by the test after the switch. `named` makes the result a
    // typedef-like name for the type just read, not a tag.
    type = read_type_index(s, pp);
    named = true;
    break;
  }
  case 'V':
    type = debug_make_void_type(h);
    break;
  case 'X': {
    uint32_t attr, nargs;
    if (!ieee_read_number(s, pp, &attr)) return false;
    debug_type *rtype = read_type_index(s, pp);
    if (!rtype || !ieee_read_number(s, pp, &nargs)) return false;
    // The argument strings have to be consumed to reach the next record, but they give no types,
    // so the function is made with a null argument list.
    for (;;) {
      const char *n;
      size_t l;
      bool present;
      if (!ieee_read_optional_id(s, pp, &n, &l, &present)) return false;
      if (!present) break;
    }
    // The return type goes through the variable's slot so that a later 'R' record naming this
    // function can turn the pointer into a reference. Functions without a name are left alone,
    // because that record finds its target by name.
    if (namlen > 0 && debug_get_type_kind(h, rtype) == DEBUG_KIND_POINTER) {
      if (!var->pslot) var->pslot = new_slot(s);
      *var->pslot = rtype;
      rtype = debug_make_indirect_type(h, var->pslot, nullptr);
    }
    type = debug_make_function_type(h, rtype, nullptr, false);
    var->kind = IEEE_ROLE_EXTERNAL;
    break;
  }
  case 'c':
  case 'd': {
    const char *n;
    size_t l;
    if (!ieee_read_id(s, pp, &n, &l)) return false;
    type = debug_make_complex_type(h, tc == 'c' ? 4 : 8);
    break;
  }
  case 'f':
    ieee_error(s, at, "Pascal file name not supported");
    return false;
  case 'g': {
    uint32_t signedp, width, dummy;
    bool present;
    if (!ieee_read_number(s, pp, &signedp) || !ieee_read_number(s, pp, &width)) return false;
    // The base type is optional. The number is read once just to see whether it is there, then the
    // position is put back so that read_type_index can decode it as an index. When it is absent
    // the position has not moved, and a 4-byte integer is used.
    const uint8_t *tp = *pp;
    if (!ieee_read_optional_number(s, pp, &dummy, &present)) return false;
    if (present) {
      *pp = tp;
      type = read_type_index(s, pp);
    } else {
      type = debug_make_int_type(h, 4, signedp == 0);
    }
    // The width is kept in the table entry and not in the type; read_struct_members picks it up
    // when a member uses this index.
    bitsize = width;
    break;
  }
  case 'n': {
    uint32_t q;
    if (!ieee_read_number(s, pp, &q)) return false;
    const uint8_t *qat = *pp;
    debug_type *t = read_type_index(s, pp);
    if (!t) return false;
    // Only two qualifier values are accepted, 1 for const and 2 for volatile. Other values fail
    // after the type index has been read.
    if (q == 1) {
      type = debug_make_const_type(h, t);
    } else if (q == 2) {
      type = debug_make_volatile_type(h, t);
    } else {
      ieee_error(s, qat, "unsupported qualifier");
      return false;
    }
    break;
  }
  case 's': {
    uint32_t size;
    if (!ieee_read_number(s, pp, &size)) return false;
    debug_type *t = read_type_index(s, pp);
    if (!t) return false;
    type = debug_make_set_type(h, t, false);
    break;
  }
  case 'x': {
    uint32_t attr, frame, push, nargs, level;
    if (!ieee_read_number(s, pp, &attr) || !ieee_read_number(s, pp, &frame) ||
        !ieee_read_number(s, pp, &push))
      return false;
    debug_type *rtype = read_type_index(s, pp);
    if (!rtype || !ieee_read_number(s, pp, &nargs)) return false;
    debug_type **args = nullptr;
    bool varargs = false;
    // An all-ones count leaves `args` null, which differs from a count of 0: that gives a list
    // holding just the terminator.
    if (nargs != 0xFFFFFFFFu) {
      std::vector<debug_type *> av;
      std::vector<debug_type **> slots;
      uint32_t last_indx = 0;
      for (uint32_t i = 0; i < nargs; ++i) {
        // Each argument takes at least one byte, so a count beyond the
        // section fails at its end without first asking for memory.
        debug_type *a = read_type_index(s, pp, &last_indx);
        if (!a) return false;
        av.push_back(a);
      }
      // A last argument of index 33, the builtin pointer to void, marks a variable argument list
      // and is not an argument itself. Indexes 272 and 33 thus give one argument and varargs.
      if (!av.empty() && last_indx == 33) {
        av.pop_back();
        varargs = true;
      }
      // Pointer arguments go through a slot of their own, so that a default-values record can
      // later change one into a reference without rebuilding the function type. The reference to
      // `a` matters: it replaces the type inside `av`.
      for (debug_type *&a : av) {
        debug_type **slot = nullptr;
        if (debug_get_type_kind(h, a) == DEBUG_KIND_POINTER) {
          slot = new_slot(s);
          *slot = a;
          a = debug_make_indirect_type(h, slot, nullptr);
        }
        slots.push_back(slot);
      }
      av.push_back(nullptr);
      slots.push_back(nullptr);
      args = arena_array(s, av);
      arg_slots = arena_array(s, slots);
    }
    if (!ieee_read_number(s, pp, &level)) return false;
    // The last field is optional and not used, but it must be consumed for the next record to line
    // up.
    uint32_t father;
    bool present;
    if (!ieee_read_optional_number(s, pp, &father, &present)) return false;
    if (namlen > 0 && debug_get_type_kind(h, rtype) == DEBUG_KIND_POINTER) {
      if (!var->pslot) var->pslot = new_slot(s);
      *var->pslot = rtype;
      rtype = debug_make_indirect_type(h, var->pslot, nullptr);
    }
    type = debug_make_function_type(h, rtype, args, varargs);
    var->kind = IEEE_ROLE_FUNCTION;
    break;
  }
  default:
    ieee_error(s, at, "unknown TY code");
    return false;
  }
  if (!type) return false;

  // The variable keeps the type as built, before a name or tag is put on it. read_cxx_class relies
  // on this entry being a function type when it looks up a method's physical name.
  var->type = type;
  if (namlen > 0) {
    const char *tname = savestring(s, name, namlen);
    if (named) {
      type = debug_name_type(h, tname, type);
    } else if (tag) {
      // An enumeration is tagged directly. Structures and unions go through a slot, because a C++
      // class record may replace them afterwards.
      if (tc == 'E' || tc == 'N') {
        type = debug_tag_type(h, tname, type);
      } else {
        // The tagged type points at the slot and not at the structure. When read_cxx_class stores
        // a class there, everything that already uses the tagged type sees the class.
        auto tag_entry = std::make_unique<ieee_tag_entry>();
        tag_entry->name.assign(name, namlen);
        tag_entry->slot = new_slot(s);
        *tag_entry->slot = type;
        type = debug_tag_type(h, tname, debug_make_indirect_type(h, tag_entry->slot, tname));
        tag_entry->type = type;
        // A repeated tag name replaces the earlier one in the lookup. The earlier entry stays
        // alive in `tags`, which owns them all, so the map can hold plain pointers.
        s.tag_by_name[tag_entry->name] = tag_entry.get();
        s.tags.push_back(std::move(tag_entry));
      }
    }
    if (!type) return false;
  }
  // The entry is looked up only now because the type may have referred to itself while it was
  // read, which left a forward reference and a slot here.
  ieee_type_entry &e = s.types[tslot];
  e.type = type;
  e.arg_slots = arg_slots;
  e.bitsize = bitsize;
  // Resolves the references made before this record. Those types keep going through the slot,
  // while later uses of the index get the type itself.
  if (e.pslot) *e.pslot = type;
  return true;
}

// Reads the rest of a kind 4 or 6 block: stack space, type index and start address. It then starts
// a function or a nested block in the model and leaves in `b` what parse_be and the C++ default
// values need later.
bool read_function_block(ieee_read_state &s, const uint8_t **pp, const char *name,
                         size_t namlen, int kind, ieee_block_entry &b) {
  uint32_t stackspace;
  if (!ieee_read_number(s, pp, &stackspace)) return false;
  const uint8_t *at = *pp;
  uint32_t tindx;
  if (!ieee_read_number(s, pp, &tindx)) return false;
  xof_vma addr;
  debug_type *rtype;
  b.fnindx = -1;
  if (tindx >= 256) {
    ieee_type_entry &e = s.types[tindx - 256];
    // The block may come before the TY record of its type, so the same kind of forward reference
    // is made as in read_type_index.
    if (!e.type) {
      if (!e.pslot) e.pslot = new_slot(s);
      e.type = debug_make_indirect_type(s.h, e.pslot, nullptr);
    }
    rtype = e.type;
    // The model is given the return type and not the function type, so a function type is opened
    // up here.
    if (debug_get_type_kind(s.h, rtype) == DEBUG_KIND_FUNCTION)
      rtype = debug_get_return_type(s.h, rtype);
    // read_cxx_defaults uses this index to find the argument slots. A builtin type has no such
    // entry and leaves -1, which makes that reader refuse the record.
    b.fnindx = long(tindx - 256);
  } else {
    rtype = ieee_builtin_type(s, at, tindx);
    if (!rtype) return false;
  }
  if (!ieee_read_expression(s, pp, &addr)) return false;
  if (kind == 6 && namlen == 0) {
    b.kind = NESTED_BLOCK;
    return debug_start_block(s.h, addr);
  }
  if (kind == 6 && namlen <= 8 && std::memcmp(name, "__XRYCPP", namlen) == 0) {
    // No function is started for this block, so parse_be must not end one. The flag travels on the
    // block stack and is tested there; the block's end address is still read.
    b.skip = true;
    return true;
  }
  return debug_record_function(s.h, savestring(s, name, namlen), rtype, kind == 4, addr);
}

// Opens a block: kind byte, size, name, then fields that depend on the kind. The block is pushed
// only after its fields were read, so while they are read the top of the stack is still the
// enclosing block.
bool parse_bb(ieee_read_state &s, const uint8_t **pp) {
  if (*pp >= s.end) return eof(s);
  const uint8_t *at = *pp;
  int kind = **pp;
  ++*pp;
  uint32_t size;
  const char *name;
  size_t namlen;
  if (!ieee_read_number(s, pp, &size) || !ieee_read_id(s, pp, &name, &namlen)) return false;
  ieee_block_entry b;
  b.kind = kind;
  switch (kind) {
  case 1:
    if (!debug_set_filename(s.h, savestring(s, name, namlen))) return false;
    s.saw_filename = true;
    // Variable indexes are local to a module, so a new module starts with none. The copies taken
    // when a kind 2 block ended stay in `global_vars` for read_reference.
    s.vars.clear();
    // A fresh table: clear() would walk the buckets the global block's
    // names left, once for every module.
    decltype(s.var_names)().swap(s.var_names);
    s.types.start_module();
    break;
  case 2:
    if (!debug_set_filename(s.h, "*global*")) return false;
    s.saw_filename = true;
    break;
  case 3:
    break;
  case 4:
  case 6:
    if (!read_function_block(s, pp, name, namlen, kind, b)) return false;
    break;
  case 5: {
    for (int i = 0; i < 6; ++i) {
      uint32_t v;
      bool present;
      if (!ieee_read_optional_number(s, pp, &v, &present)) return false;
      // The optional numbers stop at the first one missing. At most six are consumed.
      if (!present) break;
    }
    b.filename = savestring(s, name, namlen);
    if (!debug_start_source(s.h, b.filename)) return false;
    break;
  }
  case 10: {
    // Supplies a file name only when no earlier block has set one; a name from a kind 1 or 2 block
    // is not replaced.
    if (!s.saw_filename) {
      if (!debug_set_filename(s.h, savestring(s, name, namlen))) return false;
      s.saw_filename = true;
    }
    const char *n;
    size_t l;
    bool present;
    uint32_t v;
    if (!ieee_read_id(s, pp, &n, &l) || !ieee_read_number(s, pp, &v) ||
        !ieee_read_optional_id(s, pp, &n, &l, &present))
      return false;
    for (int i = 0; i < 6; ++i) {
      if (!ieee_read_optional_number(s, pp, &v, &present)) return false;
      if (!present) break;
    }
    break;
  }
  case 11: {
    uint32_t skind, secnum, v;
    xof_vma addr;
    bool present;
    if (!ieee_read_number(s, pp, &skind) || !ieee_read_number(s, pp, &secnum) ||
        !ieee_read_expression(s, pp, &addr) ||
        !ieee_read_optional_number(s, pp, &v, &present))
      return false;
    break;
  }
  default:
    ieee_error(s, at, "unknown BB type");
    return false;
  }
  // Sixteen blocks may be open at once; a seventeenth is refused before it is written.
  if (s.nblocks >= IEEE_BLOCK_STACK) {
    ieee_error(s, nullptr, "stack overflow");
    return false;
  }
  s.blocks[s.nblocks++] = b;
  return true;
}

// Closes the innermost block. The BE record does not say which kind it ends, so the kind comes
// from the stack and decides whether an end address follows.
bool parse_be(ieee_read_state &s, const uint8_t **pp) {
  if (s.nblocks == 0) {
    ieee_error(s, *pp - 1, "stack underflow");
    return false;
  }
  const ieee_block_entry b = s.blocks[--s.nblocks];
  xof_vma addr;
  switch (b.kind) {
  case 2:
    // The variables and types defined so far become the global ones. They are copied before the
    // next kind 1 block clears the module tables.
    s.global_vars = s.vars;
    s.global_var_names = s.var_names;
    s.types.end_global_block();
    break;
  case 4:
  case 6:
    if (!ieee_read_expression(s, pp, &addr)) return false;
    // The record holds the last address of the function and the model gets the one after it:
    // 0x10FF ends the function at 0x1100.
    if (!b.skip && !debug_end_function(s.h, addr + 1)) return false;
    break;
  case NESTED_BLOCK:
    if (!ieee_read_expression(s, pp, &addr)) return false;
    if (!debug_end_block(s.h, addr + 1)) return false;
    break;
  case 5:
    // Ending an included source file returns to the one around it, so the nearest kind 5 block
    // still open is made current again. If there is none, the current source is left as it is.
    for (unsigned i = s.nblocks; i-- > 0;) {
      if (s.blocks[i].kind == 5) {
        if (!debug_start_source(s.h, s.blocks[i].filename)) return false;
        break;
      }
    }
    break;
  case 11:
    if (!ieee_read_expression(s, pp, &addr)) return false;
    break;
  default:
    break;
  }
  return true;
}

// The records of a miscellaneous group, each an ASN or an ATN 65.
bool skip_misc(ieee_read_state &s, const uint8_t **pp, uint32_t count) {
  // The records are checked one by one even though their contents are dropped, because nothing
  // gives their total length in bytes.
  for (uint32_t i = 0; i < count; ++i) {
    const uint8_t *p = *pp;
    if (s.end - p < 2) return eof(s);
    if (p[0] == ASN && p[1] == CE) {
      xof_vma v;
      if (!require_asn(s, pp, &v)) return false;
    } else if (p[0] == ATN_B && p[1] == CE) {
      const char *n;
      size_t l;
      if (!require_atn65(s, pp, &n, &l)) return false;
    } else {
      ieee_error(s, p, "bad misc record");
      return false;
    }
  }
  return true;
}


bool cxx_error(ieee_read_state &s, const uint8_t *p, const char *message) {
  ieee_error(s, p, message);
  return false;
}

ieee_tag_entry *find_tag(ieee_read_state &s, const char *name, size_t len) {
  auto it = s.tag_by_name.find(std::string(name, len));
  return it == s.tag_by_name.end() ? nullptr : it->second;
}

// The newest entry (highest index) of that name that `ok` accepts, found
// through the name index; an index whose entry was renamed since is passed
// over.
template <typename Ok>
ieee_var_entry *newest_var(std::map<uint32_t, ieee_var_entry> &vars,
                           const std::unordered_map<std::string_view, std::vector<uint32_t>> &names,
                           const char *name, size_t len, Ok ok) {
  // An empty name is looked up as a view of "" so that its pointer is never used. Entries that
  // parse_atn creates without a name are filed under the same empty key.
  auto it = names.find(std::string_view(len ? name : "", len));
  if (it == names.end()) return nullptr;
  ieee_var_entry *best = nullptr;
  uint32_t best_index = 0;
  for (uint32_t i : it->second) {
    // Indexes are listed in the order the records came, which need not be rising. Testing the
    // index first saves the lookup for those that cannot win: with 7 already accepted, 3 is
    // skipped.
    if (best && i <= best_index) continue;
    auto v = vars.find(i);
    if (v == vars.end()) continue;
    const ieee_var_entry &e = v->second;
    if (e.namlen != len || !e.name || (len && std::memcmp(e.name, name, len) != 0) || !ok(e))
      continue;
    best = &v->second;
    best_index = i;
  }
  return best;
}

ieee_var_entry *find_var(ieee_read_state &s, const char *name, size_t len) {
  return newest_var(s.vars, s.var_names, name, len, [](const ieee_var_entry &) { return true; });
}

bool is_pointer(debug_handle *h, debug_type *t) {
  return t && debug_get_type_kind(h, t) == DEBUG_KIND_POINTER;
}

// Turns the pointer in a slot into a reference to its target.
bool make_reference(ieee_read_state &s, const uint8_t *at, debug_type **slot,
                    const char *not_pointer) {
  // Covers both a missing slot and a slot that holds something else than a pointer. The caller
  // supplies the message because it knows what was being referred to.
  if (!slot || !is_pointer(s.h, *slot)) return cxx_error(s, at, not_pointer);
  debug_type *r = debug_make_reference_type(s.h, debug_get_target_type(s.h, *slot));
  if (!r) return false;
  *slot = r;
  return true;
}

// Rebuilds a tagged structure as a class. It reads the kind and class name, then one specification
// after another until `count` records are used: bases, data members, methods, overhead and vtable.
// The finished class is stored in the tag's slot, so nothing changes if a specification fails.
bool read_cxx_class(ieee_read_state &s, const uint8_t **pp, long count) {
  debug_handle *h = s.h;
  xof_vma kind;
  const char *cname;
  size_t clen;
  if (!require_asn(s, pp, &kind)) return false;
  const uint8_t *at = *pp;
  if (!require_atn65(s, pp, &cname, &clen)) return false;
  count -= 2;
  ieee_tag_entry *tag = find_tag(s, cname, clen);
  if (!tag) return cxx_error(s, at, "undefined C++ object");
  // The plain structure must have been read before this record. It supplies the size and the
  // positions of members, which the C++ records name but do not repeat.
  debug_type *structure = *tag->slot;
  debug_field **sfields = debug_get_fields(h, structure);
  auto find_field = [&](const char *name, size_t len) -> debug_field * {
    for (debug_field **f = sfields; f && *f; ++f) {
      const char *fn = debug_get_field_name(h, *f);
      if (fn && std::strlen(fn) == len && std::memcmp(fn, name, len) == 0) return *f;
    }
    return nullptr;
  };
  std::vector<debug_field *> fields;
  std::vector<debug_baseclass *> bases;
  std::vector<std::string> method_names;
  std::vector<std::vector<debug_method_variant *>> variants;
  debug_type *vptrbase = nullptr;
  bool ownvptr = false;
  // `count` counts whole ASN and ATN65 records, not bytes. Each case subtracts what it read, so a
  // new case must do the same or the loop will run into the records after the class.
  while (count > 0) {
    xof_vma letter;
    at = *pp;
    if (!require_asn(s, pp, &letter)) return false;
    --count;
    switch (letter) {
    case 'b': {
      xof_vma flags, inl;
      const char *bname, *mname;
      size_t blen, mlen;
      if (!require_asn(s, pp, &flags) || !require_atn65(s, pp, &bname, &blen) ||
          !require_asn(s, pp, &inl) || !require_atn65(s, pp, &mname, &mlen))
        return false;
      count -= 4;
      // The entry is dropped only after its four records were read and counted, which keeps the
      // loop in step.
      if (flags & 0x10) break;
      // Exactly one of the two must be present: either a nonzero number, or the name of the member
      // that holds the base. Both or neither is refused.
      if ((inl != 0) == (mlen != 0)) return cxx_error(s, at, "unsupported C++ object type");
      ieee_tag_entry *base = find_tag(s, bname, blen);
      if (!base) return cxx_error(s, at, "C++ base class not defined");
      int32_t bitpos = 0;
      if (mlen != 0) {
        if (!sfields) return cxx_error(s, at, "C++ object has no fields");
        debug_field *f = find_field(mname, mlen);
        if (!f) return cxx_error(s, at, "C++ base class not found in container");
        // A base with a member name sits where that member of the structure sits; without one it
        // stays at bit 0.
        bitpos = debug_get_field_bitpos(h, f);
      }
      debug_baseclass *b = debug_make_baseclass(
          h, base->type, bitpos, (flags & 0x2) != 0,
          (flags & 0x1) ? DEBUG_VISIBILITY_PRIVATE : DEBUG_VISIBILITY_PUBLIC);
      if (!b) return false;
      bases.push_back(b);
      break;
    }
    case 'd': {
      xof_vma flags;
      const char *name, *cxxname;
      size_t len, cxxlen;
      if (!require_asn(s, pp, &flags) || !require_atn65(s, pp, &name, &len) ||
          !require_atn65(s, pp, &cxxname, &cxxlen))
        return false;
      count -= 3;
      static const debug_visibility vis_of[3] = {
          DEBUG_VISIBILITY_PUBLIC, DEBUG_VISIBILITY_PRIVATE, DEBUG_VISIBILITY_PROTECTED};
      // The table has three entries, so the value 3 must be refused before it is used as an index.
      if ((flags & 3) == 3) return cxx_error(s, at, "unknown C++ visibility");
      debug_visibility vis = vis_of[flags & 3];
      debug_field *f;
      if (flags & 0x4) {
        ieee_var_entry *v = find_var(s, cxxname, cxxlen);
        // A static member takes its type from the variable with its physical name. When that
        // variable or its type is unknown, builtin 1, void, stands in and the class can still be
        // built.
        debug_type *t = v && v->type ? v->type : ieee_builtin_type(s, at, 1);
        if (!t) return false;
        f = debug_make_static_member(h, savestring(s, name, len), t,
                                     savestring(s, cxxname, cxxlen), vis);
      } else {
        if (!sfields) return cxx_error(s, at, "C++ object has no fields");
        debug_field *sf = find_field(cxxname, cxxlen);
        if (!sf) return cxx_error(s, at, "C++ data member not found in container");
        debug_type *t = debug_get_field_type(h, sf);
        int32_t bitpos = debug_get_field_bitpos(h, sf), bitsize = debug_get_field_bitsize(h, sf);
        if (!t || bitpos < 0 || bitsize < 0)
          return cxx_error(s, at, "bad C++ field bit pos or size");
        // A pointer member gets a slot filed under its C++ name, through which read_reference can
        // change it after the class is complete.
        if (is_pointer(h, t)) {
          debug_type **slot = new_slot(s);
          *slot = t;
          tag->member_slots[std::string(name, len)] = slot;
          t = debug_make_indirect_type(h, slot, nullptr);
        }
        f = debug_make_field(h, savestring(s, name, len), t, bitpos, bitsize, vis);
      }
      if (!f) return false;
      fields.push_back(f);
      break;
    }
    case 'm':
    case 'v': {
      xof_vma flags, voffset = 0, control;
      const char *name, *phys;
      size_t len, plen;
      if (!require_asn(s, pp, &flags) || !require_atn65(s, pp, &name, &len) ||
          !require_atn65(s, pp, &phys, &plen))
        return false;
      count -= 3;
      if (letter == 'v') {
        if (!require_asn(s, pp, &voffset)) return false;
        --count;
      }
      if (!require_asn(s, pp, &control)) return false;
      --count;
      // Tested after the last record of the method was read, for the same reason as with the base
      // classes.
      if (flags & 0x10) break;
      static const debug_visibility vis_of[4] = {
          DEBUG_VISIBILITY_PUBLIC, DEBUG_VISIBILITY_PRIVATE, DEBUG_VISIBILITY_PROTECTED,
          DEBUG_VISIBILITY_PUBLIC};
      debug_visibility vis = vis_of[flags & 3];
      ieee_var_entry *v = find_var(s, phys, plen);
      debug_type *type;
      if (v) {
        // The name belongs to a variable, so it must be a function with known return and parameter
        // types. Unlike the unknown name below, a wrong type is an error.
        if (!v->type || debug_get_type_kind(h, v->type) != DEBUG_KIND_FUNCTION)
          return cxx_error(s, at, "bad type for C++ method function");
        bool varargs = false;
        debug_type *rtype = debug_get_return_type(h, v->type);
        debug_type **args = debug_get_parameter_types(h, v->type, &varargs);
        if (!rtype || !args)
          return cxx_error(s, at, "no type information for C++ method function");
        // The method refers to the class through the tagged type, which works before the class
        // exists because that type goes through the slot.
        type = debug_make_method_type(h, rtype, tag->type, args, varargs);
      } else {
        debug_type *vt = ieee_builtin_type(s, at, 1);
        if (!vt) return false;
        // With no variable of that name there is no signature, so the method gets a function type
        // returning void with a null argument list.
        type = debug_make_function_type(h, vt, nullptr, false);
      }
      if (!type) return false;
      const bool staticp = flags & 0x4, constp = flags & 0x20, volatilep = flags & 0x40;
      const char *physname = savestring(s, phys, plen);
      debug_method_variant *mv;
      if (staticp) {
        if (letter == 'v') return cxx_error(s, at, "C++ static virtual method");
        mv = debug_make_static_method_variant(h, physname, type, vis, constp, volatilep);
      } else {
        mv = debug_make_method_variant(h, physname, type, vis, constp, volatilep,
                                       int32_t(voffset), letter == 'v' ? tag->type : nullptr);
      }
      if (!mv) return false;
      std::string mname(name, len);
      // Overloads share a name and are gathered as variants of one method. Methods keep the order
      // in which their names first appeared.
      size_t k = 0;
      while (k < method_names.size() && method_names[k] != mname) ++k;
      if (k == method_names.size()) {
        method_names.push_back(mname);
        variants.emplace_back();
      }
      variants[k].push_back(mv);
      break;
    }
    case 'o': {
      xof_vma flags, v;
      const char *n;
      size_t l;
      if (!require_asn(s, pp, &flags)) return false;
      --count;
      // The two flag bits decide which records follow. With neither set the length is unknown, so
      // reading cannot go on.
      if (flags & 0x4) {
        if (!require_atn65(s, pp, &n, &l) || !require_asn(s, pp, &v)) return false;
        count -= 2;
      } else if (flags & 0x8) {
        if (!require_atn65(s, pp, &n, &l)) return false;
        --count;
      } else {
        return cxx_error(s, at, "unrecognized C++ object overhead spec");
      }
      break;
    }
    case 'z': {
      xof_vma voff, control;
      const char *n, *vname;
      size_t l, vlen;
      if (!require_atn65(s, pp, &n, &l) || !require_asn(s, pp, &voff) ||
          !require_atn65(s, pp, &vname, &vlen) || !require_asn(s, pp, &control))
        return false;
      count -= 4;
      // An empty vtable name means that the class holds its own virtual table pointer. Otherwise
      // the name must be a known tag, whose type is recorded as the base that holds it.
      if (vlen == 0) {
        ownvptr = true;
      } else {
        ieee_tag_entry *vt = find_tag(s, vname, vlen);
        if (!vt) return cxx_error(s, at, "undefined C++ vtable");
        vptrbase = vt->type;
      }
      break;
    }
    default:
      return cxx_error(s, at, "unrecognized C++ object spec");
    }
  }
  std::vector<debug_method *> methods;
  for (size_t k = 0; k < method_names.size(); ++k) {
    // Each variant list is closed with a null pointer before it is copied, as are the three lists
    // below.
    variants[k].push_back(nullptr);
    debug_method *m = debug_make_method(
        h, savestring(s, method_names[k].data(), method_names[k].size()),
        arena_array(s, variants[k]));
    if (!m) return false;
    methods.push_back(m);
  }
  fields.push_back(nullptr);
  bases.push_back(nullptr);
  methods.push_back(nullptr);
  // Kind 'u' makes a union and other kinds a struct. The slot is changed only after this call
  // succeeds, and `sfields` still belongs to the old structure until then.
  debug_type *cls = debug_make_class_type(
      h, kind != 'u', debug_get_type_size(h, structure), arena_array(s, fields),
      arena_array(s, bases), arena_array(s, methods), vptrbase, ownvptr);
  if (!cls) return false;
  *tag->slot = cls;
  return true;
}

// Reads the default arguments of the innermost function and then the list of its reference
// parameters. The defaults are stepped over, not stored; the reference list changes argument types
// through the slots that parse_ty left in the type table.
bool read_cxx_defaults(ieee_read_state &s, const uint8_t **pp, long count) {
  const uint8_t *at = *pp;
  if (s.nblocks == 0 || (s.blocks[s.nblocks - 1].kind != 4 && s.blocks[s.nblocks - 1].kind != 6) ||
      s.blocks[s.nblocks - 1].fnindx < 0)
    return cxx_error(s, at, "C++ default values not in a function");
  const char *fname;
  size_t flen;
  xof_vma ndefaults;
  if (!require_atn65(s, pp, &fname, &flen) || !require_asn(s, pp, &ndefaults)) return false;
  count -= 2;
  // The type of a default decides what follows it: nothing for 0 and 4, a number for 1 and 2, a
  // string for 3 and 7. The step must be exact, since the reference list comes right after.
  for (xof_vma i = 0; i < ndefaults; ++i) {
    xof_vma type, v;
    const char *n;
    size_t l;
    at = *pp;
    if (!require_asn(s, pp, &type)) return false;
    --count;
    switch (type) {
    case 0:
    case 4:
      break;
    case 1:
    case 2:
      if (!require_asn(s, pp, &v)) return false;
      --count;
      break;
    case 3:
    case 7:
      if (!require_atn65(s, pp, &n, &l)) return false;
      --count;
      break;
    default:
      return cxx_error(s, at, "unrecognized C++ default type");
    }
  }
  // The slots exist only for an 'x' type with a known argument count. Without them a reference
  // parameter is reported as not being a pointer.
  const ieee_type_entry *fn = s.types.find(uint32_t(s.blocks[s.nblocks - 1].fnindx));
  debug_type ***slots = fn ? fn->arg_slots : nullptr;
  for (; count > 0; --count) {
    xof_vma pos;
    at = *pp;
    if (!require_asn(s, pp, &pos)) return false;
    debug_type **slot = nullptr;
    if (slots && pos >= 1) {
      xof_vma k = 1;
      debug_type ***p = slots;
      // The list ends at a null entry after the last argument.
      while (*p && k < pos) ++p, ++k;
      if (k == pos) slot = *p;
    }
    // Changing the slot is enough: the argument in the function type is an indirect type that
    // looks through it.
    if (!make_reference(s, at, slot, "reference parameter is not a pointer")) return false;
  }
  return true;
}

// Turns a pointer recorded earlier into a C++ reference. Kinds 0 to 2 look for a variable by name
// and role, and kind 3 for a member of the named class. What is found is a slot, so uses already
// made of the type change with it.
bool read_reference(ieee_read_state &s, const uint8_t **pp) {
  const uint8_t *at = *pp;
  xof_vma kind;
  const char *cname = nullptr, *name;
  size_t clen = 0, len;
  if (!require_asn(s, pp, &kind)) return false;
  if (kind == 3 && !require_atn65(s, pp, &cname, &clen)) return false;
  if (!require_atn65(s, pp, &name, &len)) return false;
  debug_type **slot = nullptr;
  if (kind <= 2) {
    // Variables without a slot never match, since only pointers get one. A function matches for
    // kinds 0 and 1, and its slot holds the return type.
    auto matches = [&](const ieee_var_entry &v) {
      if (!v.pslot || v.namlen != len || !v.name || std::memcmp(v.name, name, len) != 0)
        return false;
      switch (kind) {
      case 0:
        return v.kind == IEEE_ROLE_EXTERNAL || v.kind == IEEE_ROLE_GLOBAL ||
               v.kind == IEEE_ROLE_FUNCTION;
      case 1: return v.kind == IEEE_ROLE_STATIC || v.kind == IEEE_ROLE_FUNCTION;
      default: return v.kind == IEEE_ROLE_LOCAL;
      }
    };
    // The module's own variables come before the global ones, so a local name hides a global name.
    if (ieee_var_entry *v = newest_var(s.vars, s.var_names, name, len, matches))
      slot = v->pslot;
    else if (ieee_var_entry *g = newest_var(s.global_vars, s.global_var_names, name, len, matches))
      slot = g->pslot;
  } else if (kind == 3) {
    ieee_tag_entry *tag = find_tag(s, cname, clen);
    if (tag) {
      if (!debug_get_fields(s.h, *tag->slot))
        return cxx_error(s, at, "C++ reference in class with no fields");
      auto it = tag->member_slots.find(std::string(name, len));
      if (it != tag->member_slots.end()) slot = it->second;
    }
  } else {
    return cxx_error(s, at, "unrecognized C++ reference type");
  }
  if (!slot) return cxx_error(s, at, "C++ reference not found");
  return make_reference(s, at, slot, "C++ reference is not pointer");
}

// The C++ records of a miscellaneous group of `count` records.
bool read_cxx_misc(ieee_read_state &s, const uint8_t **pp, uint32_t count) {
  // The first ASN holds the letter that selects the layout of the group. `left` is the count
  // without that record; the class and default-value readers use it to know where they end.
  const uint8_t *at = *pp;
  xof_vma letter;
  if (!require_asn(s, pp, &letter)) return false;
  long left = long(count) - 1;
  switch (letter) {
  case 'T':
    return read_cxx_class(s, pp, left);
  case 'M': {
    xof_vma flags;
    if (!require_asn(s, pp, &flags)) return false;
    // The string after the flags is optional. Two bytes are checked before looking, so that the
    // end of the section just means there is no string.
    if (s.end - *pp >= 2 && (*pp)[0] == ATN_B && (*pp)[1] == CE) {
      const char *n;
      size_t l;
      if (!require_atn65(s, pp, &n, &l)) return false;
    }
    return true;
  }
  case 'B':
    return read_cxx_defaults(s, pp, left);
  case 'z': {
    const char *n;
    size_t l;
    xof_vma v;
    return require_atn65(s, pp, &n, &l) && require_atn65(s, pp, &n, &l) &&
           require_atn65(s, pp, &n, &l) && require_asn(s, pp, &v);
  }
  case 'R':
    return read_reference(s, pp);
  default:
    return cxx_error(s, at, "unrecognized C++ misc record");
  }
}

// Tells parse_atn whether a static variable belongs to a function, judged by the innermost open
// block alone.
bool in_function_block(const ieee_read_state &s) {
  if (s.nblocks == 0) return false;
  int k = s.blocks[s.nblocks - 1].kind;
  return k == 4 || k == 6;
}

// Reads one attribute: variable index, type index and attribute number, then fields that depend on
// the number. Most of the handled numbers record a variable, a line or a role. Number 62 also
// leads to the C++ records, which change types recorded earlier.
bool parse_atn(ieee_read_state &s, const uint8_t **pp) {
  const uint8_t *at = *pp;
  uint32_t varindx, atn;
  if (!ieee_read_number(s, pp, &varindx)) return false;
  debug_type *type = read_type_index(s, pp);
  if (!type) return false;
  if (!ieee_read_number(s, pp, &atn)) return false;

  ieee_var_entry *var = nullptr;
  const char *name = "";
  size_t namlen = 0;
  // Index 0 means no variable: the name stays empty and `var` null, which is why `role` tests it.
  if (varindx == 0) {
  } else if (varindx < 32) {
    if (atn != 9) {
      ieee_error(s, at, "illegal variable index");
      return false;
    }
    uint32_t v;
    return ieee_read_number(s, pp, &v);
  } else {
    auto it = s.vars.find(varindx - 32);
    if (it == s.vars.end()) {
      // Only attribute 62 may use an index that no NN record named. The new entry gets an empty
      // name and is filed under the empty key, so the name index still covers the whole table.
      if (atn != 62) {
        ieee_error(s, at, "undefined variable in ATN");
        return false;
      }
      it = s.vars.emplace(varindx - 32, ieee_var_entry{}).first;
      it->second.name = "";
      s.var_names[std::string_view()].push_back(varindx - 32);
    }
    var = &it->second;
    // The entry keeps the type as read. The indirection made below goes only to the recorded
    // variable.
    var->type = type;
    name = var->name;
    namlen = var->namlen;
  }
  debug_handle *h = s.h;
  // A pointer variable is recorded through its slot, because an 'R' record for it can only come
  // later and must be able to make it a reference.
  if (var && debug_get_type_kind(h, type) == DEBUG_KIND_POINTER &&
      (atn == 1 || atn == 2 || atn == 3 || atn == 5 || atn == 8 || atn == 10)) {
    if (!var->pslot) var->pslot = new_slot(s);
    *var->pslot = type;
    type = debug_make_indirect_type(h, var->pslot, nullptr);
  }
  auto record = [&](debug_type *t, debug_var_kind k, xof_vma v) {
    if (!t) t = debug_make_void_type(h);
    return debug_record_variable(h, savestring(s, name, namlen), t, k, v);
  };
  auto role = [&](ieee_var_role r) {
    if (var) var->kind = r;
  };
  uint32_t v;
  xof_vma addr;
  bool present;
  switch (atn) {
  case 1:
    if (!ieee_read_number(s, pp, &v)) return false;
    role(IEEE_ROLE_LOCAL);
    // The number is unsigned in the record but means a signed offset. 0xFFFFFFFC must become -4
    // before it is widened, or it would turn into a large positive address.
    return record(type, DEBUG_VAR_LOCAL, xof_vma(int32_t(v)));
  case 2:
    if (!ieee_read_number(s, pp, &v)) return false;
    role(IEEE_ROLE_LOCAL);
    return record(type, DEBUG_VAR_REGISTER, xof_vma(ieee_regno_to_genreg(s.file, int(v))));
  case 3:
    if (!require_asn(s, pp, &addr)) return false;
    // The same attribute serves both kinds of static variable. The role set here also decides
    // which 'R' kind finds the variable: 2 for a local one, 1 for a module one.
    if (in_function_block(s)) {
      role(IEEE_ROLE_LOCAL);
      return record(type, DEBUG_VAR_LOCAL_STATIC, addr);
    }
    role(IEEE_ROLE_STATIC);
    return record(type, DEBUG_VAR_STATIC, addr);
  case 4:
  case 5:
    role(IEEE_ROLE_EXTERNAL);
    return true;
  case 7: {
    uint32_t line, column;
    if (!ieee_read_number(s, pp, &line) || !ieee_read_number(s, pp, &column) ||
        !ieee_read_optional_number(s, pp, &v, &present))
      return false;
    // The second optional number is tried only when the first was there. Both are dropped; the
    // line and its address are what is recorded.
    if (present && !ieee_read_optional_number(s, pp, &v, &present)) return false;
    if (!require_asn(s, pp, &addr)) return false;
    return debug_record_line(h, line, addr);
  }
  case 8:
    if (!require_asn(s, pp, &addr)) return false;
    role(IEEE_ROLE_GLOBAL);
    return record(type, DEBUG_VAR_GLOBAL, addr);
  case 9:
    return ieee_read_number(s, pp, &v);
  case 10:
    if (!ieee_read_number(s, pp, &v) || !ieee_read_optional_number(s, pp, &v, &present))
      return false;
    role(IEEE_ROLE_LOCAL);
    return record(type, DEBUG_VAR_REGISTER, v);
  case 11:
    ieee_error(s, at, "unsupported ATN11");
    // Reports the attribute but goes on, as no further field is read for it.
    return true;
  case 12: {
    uint32_t a, b;
    if (!ieee_read_number(s, pp, &a) || !ieee_read_number(s, pp, &b)) return false;
    // The fields are consumed before the message so that reading can continue at the next record.
    for (int i = 0; i < 3; ++i)
      if (!ieee_read_optional_number(s, pp, &v, &present)) return false;
    ieee_error(s, at, "unsupported ATN12");
    return true;
  }
  case 16: {
    const char *n;
    size_t l;
    if (!ieee_read_number(s, pp, &v) || !ieee_read_optional_number(s, pp, &v, &present) ||
        !ieee_read_optional_number(s, pp, &v, &present) ||
        !ieee_read_optional_id(s, pp, &n, &l, &present))
      return false;
    // The ASN may be left out, so it is read only when the next byte announces one.
    if (*pp < s.end && **pp == ASN && !require_asn(s, pp, &addr)) return false;
    return true;
  }
  case 19: {
    uint32_t g = 0;
    if (!ieee_read_number(s, pp, &v) || !ieee_read_optional_number(s, pp, &g, &present))
      return false;
    // Without the optional number the symbol is static; a nonzero number makes it global. Passing
    // no type records it as void.
    if (!present) g = 0;
    if (!require_asn(s, pp, &addr)) return false;
    return record(nullptr, g ? DEBUG_VAR_GLOBAL : DEBUG_VAR_STATIC, addr);
  }
  case 62:
  case 63:
  case 64: {
    uint32_t category, count;
    const char *n;
    size_t l;
    if (!ieee_read_number(s, pp, &category) || !ieee_read_number(s, pp, &count))
      return false;
    const uint8_t *nat = *pp;
    if (!ieee_read_optional_id(s, pp, &n, &l, &present)) return false;
    // Category 80 marks the C++ records, which take no string here. Other categories, and
    // attributes 63 and 64, are stepped over record by record.
    if (atn == 62 && category == 80 && present) {
      ieee_error(s, nat, "unexpected string in C++ misc");
      return false;
    }
    if (atn == 62 && category == 80) return read_cxx_misc(s, pp, count);
    return skip_misc(s, pp, count);
  }
  default:
    ieee_error(s, at, "unknown ATN type");
    return false;
  }
}

}  // namespace

// Writes one line in one of three forms: no offset for a null position, offset and byte value
// inside the section, and the offset alone at its end, where there is no byte to read.
void ieee_error(ieee_read_state &s, const uint8_t *p, const char *message) {
  if (!p) {
    std::fprintf(stderr, "%s: %s\n", file_name(s), message);
  } else if (p < s.end) {
    std::fprintf(stderr, "%s: 0x%lx: %s (0x%x)\n", file_name(s),
                 static_cast<unsigned long>(p - s.start), message, unsigned(*p));
  } else {
    std::fprintf(stderr, "%s: 0x%lx: %s\n", file_name(s),
                 static_cast<unsigned long>(p - s.start), message);
  }
}

// Decodes a number if one starts here. A byte up to 0x7F is the value itself, 0x80 to 0x88 gives
// the count of big-endian bytes that follow, and other bytes mean no number. In that last case the
// position and `v` are left alone, so callers can go on to read something else.
bool ieee_read_optional_number(ieee_read_state &s, const uint8_t **pp, uint32_t *v,
                               bool *present) {
  const uint8_t *p = *pp;
  if (p >= s.end) return eof(s);
  uint8_t b = *p;
  if (b <= 0x7F) {
    *v = b;
    *present = true;
    *pp = p + 1;
    return true;
  }
  if (b <= 0x88) {
    size_t n = b - 0x80u;
    // The count is compared with what is left after the lead byte, before the loop reads on.
    if (size_t(s.end - p - 1) < n) return eof(s);
    uint32_t val = 0;
    // For example, 82 01 00 gives 256, and 80 alone gives 0. With more than four bytes the high
    // ones are shifted out and the low 32 bits remain.
    for (size_t i = 1; i <= n; ++i) val = (val << 8) | p[i];
    *v = val;
    *present = true;
    *pp = p + 1 + n;
    return true;
  }
  *present = false;
  return true;
}

// For fields that must be there: a missing number is reported at the byte found in its place.
bool ieee_read_number(ieee_read_state &s, const uint8_t **pp, uint32_t *v) {
  bool present;
  if (!ieee_read_optional_number(s, pp, v, &present)) return false;
  if (!present) {
    ieee_error(s, *pp, "invalid number");
    return false;
  }
  return true;
}

// Decodes a string if one starts here. The length is the first byte itself up to 0x7F, one byte
// after 0xDE, or two big-endian bytes after 0xDF: DF 01 04 means 260 characters. An empty string
// counts as present, which is how callers tell it from the end of a list.
bool ieee_read_optional_id(ieee_read_state &s, const uint8_t **pp, const char **name,
                           size_t *len, bool *present) {
  const uint8_t *p = *pp;
  if (p >= s.end) return eof(s);
  uint8_t b = *p++;
  size_t l;
  if (b <= 0x7F) {
    l = b;
  } else if (b == 0xDE) {
    if (p >= s.end) return eof(s);
    l = *p++;
  } else if (b == 0xDF) {
    if (s.end - p < 2) return eof(s);
    l = size_t(p[0]) << 8 | p[1];
    p += 2;
  } else {
    *present = false;
    return true;
  }
  // The length comes from the section itself, so it is checked before a pointer to the text is
  // handed out.
  if (size_t(s.end - p) < l) return eof(s);
  *name = reinterpret_cast<const char *>(p);
  *len = l;
  *present = true;
  *pp = p + l;
  return true;
}

bool ieee_read_id(ieee_read_state &s, const uint8_t **pp, const char **name, size_t *len) {
  bool present;
  if (!ieee_read_optional_id(s, pp, name, len, &present)) return false;
  if (!present) {
    ieee_error(s, *pp, "invalid string length");
    return false;
  }
  return true;
}

// Evaluates an expression written in postfix order: numbers and section addresses are pushed, and
// operators replace the top two values. Exactly one value must remain.
bool ieee_read_expression(ieee_read_state &s, const uint8_t **pp, xof_vma *v) {
  xof_vma stack[EXPR_STACK];
  unsigned n = 0;
  const uint8_t *expr_start = *pp;
  for (;;) {
    uint32_t val;
    bool present;
    const uint8_t *at = *pp;
    if (!ieee_read_optional_number(s, pp, &val, &present)) return false;
    if (present) {
      if (n >= EXPR_STACK) {
        ieee_error(s, at, "expression stack overflow");
        return false;
      }
      stack[n++] = val;
      continue;
    }
    // Reading the byte is within bounds, because the call above fails at the end of the section.
    uint8_t op = **pp;
    // A byte from 0xE0 up starts the next record and stays unread, while 0x90 just ends the
    // expression and is consumed.
    if (op >= 0xE0) break;
    ++*pp;
    if (op == 0x90) break;
    if (op == 0xD2) {
      uint32_t secidx;
      if (!ieee_read_number(s, pp, &secidx)) return false;
      // A section stands for its address. It is looked up by target_index, and without a file the
      // list is empty, so the index is reported as unknown.
      xof_section *sec = s.file ? s.file->sections : nullptr;
      while (sec && sec->target_index != int(secidx)) sec = sec->next;
      if (!sec) {
        ieee_error(s, at, "unknown section");
        return false;
      }
      if (n >= EXPR_STACK) {
        ieee_error(s, at, "expression stack overflow");
        return false;
      }
      stack[n++] = sec->vma;
    } else if (op == 0xA5 || op == 0xA6) {
      if (n < 2) {
        ieee_error(s, at, "expression stack underflow");
        return false;
      }
      // The right operand was pushed last and comes off first; the order matters for subtraction.
      // Pushing 5, then 3, then 0xA6 gives 2.
      xof_vma b = stack[--n], a = stack[--n];
      stack[n++] = op == 0xA5 ? a + b : a - b;
    } else {
      ieee_error(s, at, "unsupported IEEE expression operator");
    }
  }
  if (n != 1) {
    ieee_error(s, expr_start, "expression stack mismatch");
    return false;
  }
  *v = stack[0];
  return true;
}

// Gives the type for an index below 256. Values from 32 to 63 are pointers to the type 32 lower:
// 51 is a pointer to 19, "char". Other values come from the table, and 25 and those past its end
// are errors.
debug_type *ieee_builtin_type(ieee_read_state &s, const uint8_t *p, unsigned indx) {
  // A builtin is made once and then shared, so repeated uses of an index give the same type.
  if (indx < IEEE_BUILTIN_CACHE && s.builtins[indx]) return s.builtins[indx];
  debug_handle *h = s.h;
  debug_type *type = nullptr;
  const char *name = nullptr;
  if (indx >= 32 && indx < 64) {
    debug_type *target = ieee_builtin_type(s, p, indx - 32);
    if (!target) return nullptr;
    type = debug_make_pointer_type(h, target);
  } else {
    struct builtin {
      int kind;  // 0 none, 1 void, 2 int, 3 float, 4 string
      unsigned size;
      bool is_unsigned;
      const char *name;
    };
    static const builtin table[26] = {
        {1, 0, false, nullptr},
        {1, 0, false, "void"},
        {2, 1, false, "signed char"},
        {2, 1, true, "unsigned char"},
        {2, 2, false, "signed short int"},
        {2, 2, true, "unsigned short int"},
        {2, 4, false, "signed long"},
        {2, 4, true, "unsigned long"},
        {2, 8, false, "signed long long"},
        {2, 8, true, "unsigned long long"},
        {3, 4, false, "float"},
        {3, 8, false, "double"},
        {3, 12, false, "long double"},
        {3, 16, false, "long long double"},
        {4, 0, false, "QUOTED STRING"},
        {2, 4, true, "instruction address"},
        {2, 4, false, "int"},
        {2, 4, true, "unsigned"},
        {2, 4, true, "unsigned int"},
        {2, 1, false, "char"},
        {2, 4, false, "long"},
        {2, 2, false, "short"},
        {2, 2, true, "unsigned short"},
        {2, 2, false, "short int"},
        {2, 2, false, "signed short"},
        {0, 0, false, nullptr},
    };
    if (indx == 25) {
      ieee_error(s, p, "BCD float type not supported");
      return nullptr;
    }
    if (indx > 25) {
      ieee_error(s, p, "unknown builtin type");
      return nullptr;
    }
    const builtin &b = table[indx];
    name = b.name;
    switch (b.kind) {
    case 1:
      type = debug_make_void_type(h);
      break;
    case 2:
      type = debug_make_int_type(h, b.size, b.is_unsigned);
      break;
    case 3:
      type = debug_make_float_type(h, b.size);
      break;
    default: {
      // The string type is an array of "char" indexed by "int", with the bounds 0 and -1. Both
      // parts come through this function and so share the cached types.
      debug_type *ele = ieee_builtin_type(s, p, 19);
      debug_type *idx = ieee_builtin_type(s, p, 16);
      if (!ele || !idx) return nullptr;
      type = debug_make_array_type(h, ele, idx, 0, -1, true);
      break;
    }
    }
  }
  // Pointers and index 0 have no name and are cached as they were made.
  if (type && name) type = debug_name_type(h, name, type);
  if (type && indx < IEEE_BUILTIN_CACHE) s.builtins[indx] = type;
  return type;
}

// Maps a register number from the records to the model's numbering, by architecture. For
// architecture 2, 15 stays 15 and 16 becomes 18; for 4 each number drops by one. Without
// architecture information the number is unchanged.
int ieee_regno_to_genreg(xof_file *file, int r) {
  const int arch = file && file->arch_info ? xof_get_arch(file) : 0;
  if (arch == 2 && r >= 16) return r + 2;
  if (arch == 4) return r - 1;
  return r;
}

bool parse_ieee(debug_handle *h, xof_file *file, const uint8_t *bytes, size_t len) {
  // The state lives only for this call. Its tables point into `bytes`, while types, slots and
  // copied names were allocated through the handle.
  ieee_read_state s;
  s.h = h;
  s.file = file;
  s.start = bytes;
  s.end = bytes + len;
  const uint8_t *p = bytes;
  while (p < s.end) {
    const uint8_t *at = p;
    unsigned c = *p++;
    // This record type is told by two bytes, so they are joined into one value, 0xF1CE for the
    // attribute that is handled. Another second byte falls through to the error below.
    if (c == ATN_B) {
      if (p >= s.end) return eof(s);
      c = c << 8 | *p++;
    }
    bool ok;
    switch (c) {
    case NN:
      ok = parse_nn(s, &p);
      break;
    case TY:
      ok = parse_ty(s, &p);
      break;
    case BB:
      ok = parse_bb(s, &p);
      break;
    case BE:
      ok = parse_be(s, &p);
      break;
    case (ATN_B << 8 | CE):
      ok = parse_atn(s, &p);
      break;
    default:
      // Bytes up to 0x88 are the ones that start a number, so one here suggests that the record
      // before it was longer than was read.
      ieee_error(s, at, c <= 0x88 ? "unexpected number" : "unexpected record type");
      ok = false;
    }
    // The first failure ends the reading. Records carry no length to skip by, so there is no known
    // place to resume.
    if (!ok) return false;
  }
  if (s.nblocks != 0) {
    ieee_error(s, nullptr, "blocks left on stack at end");
    return false;
  }
  return true;
}
