// The debugging model: the construction cursor, named objects, types and
// the queries that readers and writers ask of them.
#include <cstdio>
#include <cstring>
#include <unordered_set>

#include "marlkit/debug/internal.h"
#include "support/alloc.h"

namespace {

// Requests above a quarter of this, 16384 bytes, get a block of their own in debug_alloc, so one
// large record never wastes the rest of a chunk.
constexpr size_t ARENA_CHUNK = 64 * 1024;
// Marks a free slot in debug_lineno::linenos. Zero cannot serve, because debug_alloc hands out
// zeroed memory and a line number of 0 may be recorded.
constexpr unsigned long LINE_UNUSED = ~0ul;

// The tail starts at the namespace's own list head, so the first append needs no special case. It
// points into the record itself, so a namespace must not be copied or moved once made.
debug_namespace *new_namespace(debug_handle *h) {
  auto *ns = debug_new<debug_namespace>(h);
  ns->tail = &ns->list;
  return ns;
}

// Appends a name in recording order and leaves its union zeroed. The caller must fill the member
// that matches `kind`, since later readers choose the member by kind alone.
debug_name *add_to_namespace(debug_handle *h, debug_namespace **nsp, const char *name,
                             debug_object_kind kind, debug_object_linkage linkage) {
  // Namespaces are made on the first name, so a file or block without names keeps a null pointer
  // that walkers have to test for.
  if (!*nsp) *nsp = new_namespace(h);
  auto *n = debug_new<debug_name>(h);
  n->name = name;
  n->kind = kind;
  n->linkage = linkage;
  *(*nsp)->tail = n;
  (*nsp)->tail = &n->next;
  // Counting up before use gives the first name 1, so name_seq always equals the seq of the newest
  // name. record_tag and debug_record_line both read it in that sense.
  n->seq = ++h->name_seq;
  return n;
}

// Puts the name in the innermost open block, or in the current file's globals when no block is
// open. Returns null, with nothing recorded, before the first debug_set_filename.
debug_name *add_to_current_namespace(debug_handle *h, const char *name, debug_object_kind kind,
                                     debug_object_linkage linkage) {
  if (!h->current_unit || !h->current_file) {
    debug_error("debug_add_to_current_namespace: no current file");
    return nullptr;
  }
  debug_namespace **nsp =
      h->current_block ? &h->current_block->locals : &h->current_file->globals;
  return add_to_namespace(h, nsp, name, kind, linkage);
}

// The type a link type leads to, or null for a type that is no link (or an
// INDIRECT whose slot is still empty).
debug_type *follow_link(debug_type *t) {
  switch (t->kind) {
    case DEBUG_KIND_INDIRECT:
      return *t->u.kindirect->slot;
    case DEBUG_KIND_NAMED:
    case DEBUG_KIND_TAGGED:
      // NAMED and TAGGED share u.knamed. Kinds such as POINTER and CONST are not links: they are
      // types in their own right, so a walk ends on them.
      return t->u.knamed->type;
    default:
      return nullptr;
  }
}

// Walks INDIRECT (filled), NAMED and TAGGED links from `t`, calling
// stop(type) on each type met until it answers true.  A type met twice ends
// the walk: the result is then null with *cycle set.
template <typename Stop>
debug_type *walk_links(debug_type *t, Stop stop, bool *cycle) {
  std::unordered_set<debug_type *> seen;
  unsigned steps = 0;
  *cycle = false;
  while (t) {
    // The stop test comes before the loop check, so a type that satisfies it is returned even when
    // the links beyond it run in a circle.
    if (stop(t)) return t;
    // Short chains are the rule; only longer ones pay for the set.
    if (++steps > 16) {
      // The set first receives the 17th type met. With two types A and B linked to each other,
      // step 17 inserts A, step 18 inserts B, and step 19 finds A again and ends the walk.
      if (!seen.insert(t).second) {
        *cycle = true;
        // The repeated type is handed back so that debug_get_real_type can name it in its message.
        // Callers must test *cycle before they use the result as an answer.
        return t;
      }
    }
    debug_type *next = follow_link(t);
    // An INDIRECT whose slot is still empty ends the walk and is itself the result, so callers can
    // receive a type of kind INDIRECT.
    if (!next) return t;
    t = next;
  }
  // Reached only when `t` was null on entry, since the loop never steps to a null link.
  return nullptr;
}

// Must run right after the name is added, because it takes name_seq as that name's own place. The
// index key is a view of n->name, so the text has to stay alive as long as the index.
void record_tag(debug_handle *h, debug_name *n, debug_type *tagged) {
  debug_handle::tag_entry e{h->current_file->unit_no, h->current_file->file_no, h->name_seq,
                            tagged};
  auto [it, fresh] = h->tag_index.try_emplace(std::string_view(n->name), e);
  if (!fresh) {
    const auto &o = it->second;
    // Recording can return to an earlier file of the unit, so the newest entry may still be first
    // in file order. If a tag was indexed from file 2 and is now recorded in file 0, the file 0
    // entry replaces it; within one file the older entry stays.
    if (e.unit_no < o.unit_no || (e.unit_no == o.unit_no && e.file_no < o.file_no))
      it->second = e;
  }
}

}  // namespace

void debug_error(const char *message) { std::fprintf(stderr, "%s\n", message); }

// The braces zero the members that have no initializer of their own. units_tail then points into
// the handle, which therefore has to stay at one address.
debug_handle *debug_init() {
  auto *h = new debug_handle{};
  h->units_tail = &h->units;
  return h;
}

// Frees every arena block and drops the kept objects, so all records, types and copied strings
// obtained through the handle become invalid together. The arena holds raw chars, so no destructor
// runs for the records in it.
void debug_free(debug_handle *h) { delete h; }

// Holds a reference until debug_free, for storage that records point into without having copied
// it, such as names.
void debug_keep(debug_handle *h, std::shared_ptr<void> object) {
  h->kept.push_back(std::move(object));
}

// Returns zeroed memory that lives until debug_free. The construction code relies on the zeroing:
// fields it does not set, such as next links and optional pointers, must read as null, 0 or false.
void *debug_alloc(debug_handle *h, size_t size) {
  // Rounds up to a multiple of 16 so that each record starts aligned: 20 becomes 35 & ~15 = 32,
  // while 32 stays 32.
  size = (size + 15) & ~size_t(15);
  if (size > ARENA_CHUNK / 4) {
    // The current chunk is left as it is, so small requests go on filling it afterwards.
    h->arena.emplace_back(new char[size]());
    return h->arena.back().get();
  }
  // What remains of the old chunk is given up. The new one always has room, as the size is at most
  // 16384 here.
  if (size > h->arena_left) {
    h->arena.emplace_back(new char[ARENA_CHUNK]());
    h->arena_next = h->arena.back().get();
    h->arena_left = ARENA_CHUNK;
  }
  void *p = h->arena_next;
  h->arena_next += size;
  h->arena_left -= size;
  return p;
}

// Copies exactly `len` bytes and adds the terminator, so `text` may be a slice of a longer string;
// all `len` bytes must be readable.
char *debug_strndup(debug_handle *h, const char *text, size_t len) {
  char *p = static_cast<char *>(debug_alloc(h, len + 1));
  std::memcpy(p, text, len);
  p[len] = '\0';
  return p;
}

// Opens a new unit whose first file has file_no 0, and resets the cursor so that nothing recorded
// next can attach to the previous unit's function, block or lines. The name is stored as a
// pointer, not copied.
bool debug_set_filename(debug_handle *h, const char *name) {
  if (!name) name = "";
  auto *f = debug_new<debug_file>(h);
  f->filename = name;
  f->unit_no = h->unit_count++;
  auto *u = debug_new<debug_unit>(h);
  u->files = f;
  // Both tails point at the link the next append will fill: the first file's next, and the still
  // empty line list.
  u->files_tail = &f->next;
  u->linenos_tail = &u->linenos;
  u->files_count = 1;
  *h->units_tail = u;
  h->units_tail = &u->next;
  h->current_unit = u;
  h->current_file = f;
  // The index covers one unit only. A file of the same name in another unit is a separate record
  // with its own globals.
  h->file_index.clear();
  h->file_index.emplace(f->filename, f);
  h->current_function = nullptr;
  h->current_block = nullptr;
  h->current_lineno = nullptr;
  h->has_pending_file_addr = false;
  return true;
}

// Switches the current file within the unit. A name seen before in this unit returns to its
// existing record, so names recorded after coming back from a header join the globals the file
// already had.
bool debug_start_source(debug_handle *h, const char *name) {
  if (!h->current_unit) {
    debug_error("debug_start_source: no debug_set_filename call");
    return false;
  }
  if (!name) name = "";
  // A plain file change drops an address left over from an earlier one. The two variants below set
  // their extra state after calling this function, because it clears both fields.
  h->has_pending_file_addr = false;
  h->current_included = false;
  if (auto it = h->file_index.find(name); it != h->file_index.end()) {
    h->current_file = it->second;
    return true;
  }
  auto *f = debug_new<debug_file>(h);
  f->filename = name;
  // unit_count has already moved past the current unit, hence the minus one. files_count began at
  // 1 for the unit's own file, so the first file added here gets file_no 1.
  f->unit_no = h->unit_count - 1;
  f->file_no = h->current_unit->files_count++;
  *h->current_unit->files_tail = f;
  h->current_unit->files_tail = &f->next;
  h->file_index.emplace(f->filename, f);
  h->current_file = f;
  return true;
}

bool debug_start_included_source(debug_handle *h, const char *name) {
  if (!debug_start_source(h, name)) return false;
  h->current_included = true;
  return true;
}

bool debug_start_source_at(debug_handle *h, const char *name, xof_vma addr) {
  if (!debug_start_source(h, name)) return false;
  // The address waits here for the next debug_record_line, which is then forced to open a new
  // record to carry it.
  h->has_pending_file_addr = true;
  h->pending_file_addr = addr;
  return true;
}

// Opens a function together with its outermost block, which becomes the place for locals until
// debug_end_function. A null return type is refused before anything is recorded.
bool debug_record_function(debug_handle *h, const char *name, debug_type *return_type,
                           bool global, xof_vma addr) {
  if (!name) name = "";
  if (!return_type) return false;
  if (!h->current_unit) {
    debug_error("debug_record_function: no debug_set_filename call");
    return false;
  }
  auto *f = debug_new<debug_function>(h);
  f->return_type = return_type;
  auto *b = debug_new<debug_block>(h);
  b->start = addr;
  // The highest address stands for an end not yet known. It remains if the block is never closed,
  // for instance when a new unit starts first.
  b->end = xof_vma(-1);
  f->blocks = b;
  h->current_function = f;
  h->current_block = b;
  // The name goes to the file's globals directly. add_to_current_namespace would put it among the
  // function's own locals, as current_block is already set.
  debug_name *n = add_to_namespace(h, &h->current_file->globals, name, DEBUG_OBJECT_FUNCTION,
                                   global ? DEBUG_LINKAGE_GLOBAL : DEBUG_LINKAGE_STATIC);
  n->u.function = f;
  f->seq = n->seq;
  f->included = h->current_included;
  return true;
}

// Parameters belong to the open function, not to a block, and are appended at the end of its list,
// so they keep the order of the calls.
bool debug_record_parameter(debug_handle *h, const char *name, debug_type *type,
                            debug_parm_kind kind, xof_vma val) {
  if (!name || !type) return false;
  if (!h->current_unit || !h->current_function) {
    debug_error("debug_record_parameter: no current function");
    return false;
  }
  auto *p = debug_new<debug_parameter>(h);
  p->name = name;
  p->type = type;
  p->kind = kind;
  p->val = val;
  debug_parameter **pp = &h->current_function->parameters;
  while (*pp) pp = &(*pp)->next;
  *pp = p;
  return true;
}

bool debug_end_function(debug_handle *h, xof_vma addr) {
  if (!h->current_unit || !h->current_block || !h->current_function) {
    debug_error("debug_end_function: no current function");
    return false;
  }
  // Only the outermost block has no parent. Nested blocks must be closed with debug_end_block
  // first; otherwise the call fails and the cursor stays where it was.
  if (h->current_block->parent) {
    debug_error("debug_end_function: some blocks were not closed");
    return false;
  }
  h->current_block->end = addr;
  h->current_function = nullptr;
  h->current_block = nullptr;
  return true;
}

// Appends the block after its earlier siblings and makes it current, so names and blocks that
// follow nest inside it until debug_end_block.
bool debug_start_block(debug_handle *h, xof_vma addr) {
  if (!h->current_unit || !h->current_block) {
    debug_error("debug_start_block: no current block");
    return false;
  }
  auto *b = debug_new<debug_block>(h);
  b->parent = h->current_block;
  b->start = addr;
  b->end = xof_vma(-1);
  debug_block **pb = &h->current_block->children;
  while (*pb) pb = &(*pb)->next;
  *pb = b;
  h->current_block = b;
  return true;
}

bool debug_end_block(debug_handle *h, xof_vma addr) {
  if (!h->current_unit || !h->current_block) {
    debug_error("debug_end_block: no current block");
    return false;
  }
  debug_block *parent = h->current_block->parent;
  // The outermost block belongs to the function and is closed by debug_end_function, which also
  // clears current_function.
  if (!parent) {
    debug_error("debug_end_block: attempt to close top level block");
    return false;
  }
  h->current_block->end = addr;
  h->current_block = parent;
  return true;
}

// Gathers lines into records of ten that share one file, one function and at most one file-change
// address. A change in any of these, or an eleventh line, starts a new record at the end of the
// unit's list.
bool debug_record_line(debug_handle *h, unsigned long lineno, xof_vma addr) {
  if (!h->current_unit) {
    debug_error("debug_record_line: no current unit");
    return false;
  }
  debug_lineno *l = h->current_lineno;
  if (l && l->file == h->current_file && !h->has_pending_file_addr &&
      l->function == h->current_function)
    for (int i = 0; i < 10; ++i)
      if (l->linenos[i] == LINE_UNUSED) {
        l->linenos[i] = lineno;
        l->addrs[i] = addr;
        return true;
      }
  l = debug_new<debug_lineno>(h);
  l->file = h->current_file;
  l->has_file_addr = h->has_pending_file_addr;
  l->file_addr = h->pending_file_addr;
  // The address is used up here, so only the first record after the file change carries it.
  h->has_pending_file_addr = false;
  l->function = h->current_function;
  // The number of names recorded so far. With name_seq at 7, these lines belong after name 7 and
  // before name 8.
  l->order = h->name_seq;
  l->linenos[0] = lineno;
  l->addrs[0] = addr;
  // Slot 0 is taken above. The others must be marked, because zeroed slots would look like
  // recorded lines and the search for a free one would pass over them.
  for (int i = 1; i < 10; ++i) l->linenos[i] = LINE_UNUSED;
  *h->current_unit->linenos_tail = l;
  h->current_unit->linenos_tail = &l->next;
  h->current_lineno = l;
  return true;
}

bool debug_start_common_block(debug_handle *, const char *) {
  debug_error("debug_start_common_block: not implemented");
  return false;
}

bool debug_end_common_block(debug_handle *, const char *) {
  debug_error("debug_end_common_block: not implemented");
  return false;
}

bool debug_record_label(debug_handle *, const char *, debug_type *, xof_vma) {
  debug_error("debug_record_label: not implemented");
  return false;
}

// Like the other constants, it lands in the innermost open block or else in the file's globals.
bool debug_record_int_const(debug_handle *h, const char *name, xof_vma val) {
  if (!name) return false;
  debug_name *n =
      add_to_current_namespace(h, name, DEBUG_OBJECT_INT_CONSTANT, DEBUG_LINKAGE_NONE);
  if (!n) return false;
  n->u.int_constant = val;
  return true;
}

bool debug_record_float_const(debug_handle *h, const char *name, double val) {
  if (!name) return false;
  debug_name *n =
      add_to_current_namespace(h, name, DEBUG_OBJECT_FLOAT_CONSTANT, DEBUG_LINKAGE_NONE);
  if (!n) return false;
  n->u.float_constant = val;
  return true;
}

bool debug_record_typed_const(debug_handle *h, const char *name, debug_type *type,
                              xof_vma val) {
  if (!name || !type) return false;
  debug_name *n =
      add_to_current_namespace(h, name, DEBUG_OBJECT_TYPED_CONSTANT, DEBUG_LINKAGE_NONE);
  if (!n) return false;
  auto *c = debug_new<debug_typed_constant>(h);
  c->type = type;
  c->val = val;
  n->u.typed_constant = c;
  return true;
}

// Global and static variables go to the file's globals even while a function is open. Every other
// kind goes to the innermost block, falling back to the globals when there is none.
bool debug_record_variable(debug_handle *h, const char *name, debug_type *type,
                           debug_var_kind kind, xof_vma val) {
  if (!name || !type) return false;
  if (!h->current_unit || !h->current_file) {
    debug_error("debug_record_variable: no current file");
    return false;
  }
  debug_namespace **nsp;
  debug_object_linkage linkage;
  if (kind == DEBUG_VAR_GLOBAL || kind == DEBUG_VAR_STATIC) {
    nsp = &h->current_file->globals;
    linkage = kind == DEBUG_VAR_GLOBAL ? DEBUG_LINKAGE_GLOBAL : DEBUG_LINKAGE_STATIC;
  } else {
    linkage = DEBUG_LINKAGE_AUTOMATIC;
    nsp = h->current_block ? &h->current_block->locals : &h->current_file->globals;
  }
  debug_name *n = add_to_namespace(h, nsp, name, DEBUG_OBJECT_VARIABLE, linkage);
  auto *v = debug_new<debug_variable>(h);
  v->kind = kind;
  v->type = type;
  v->val = val;
  n->u.variable = v;
  return true;
}

// ---- Types ----

debug_type *debug_make_type(debug_handle *h, debug_type_kind kind, unsigned size) {
  auto *t = debug_new<debug_type>(h);
  t->kind = kind;
  t->size = size;
  return t;
}

// Stands for a type that may not be known yet. The slot's address is kept and read anew on each
// walk, so filling the slot later resolves every use. The slot must stay valid, and the tag serves
// as the name while it is empty.
debug_type *debug_make_indirect_type(debug_handle *h, debug_type **slot, const char *tag) {
  debug_type *t = debug_make_type(h, DEBUG_KIND_INDIRECT, 0);
  auto *i = debug_new<debug_indirect_type>(h);
  i->slot = slot;
  i->tag = tag;
  t->u.kindirect = i;
  return t;
}

debug_type *debug_make_void_type(debug_handle *h) { return debug_make_type(h, DEBUG_KIND_VOID, 0); }

debug_type *debug_make_int_type(debug_handle *h, unsigned size, bool is_unsigned) {
  debug_type *t = debug_make_type(h, DEBUG_KIND_INT, size);
  t->u.kint = is_unsigned;
  return t;
}

debug_type *debug_make_float_type(debug_handle *h, unsigned size) {
  return debug_make_type(h, DEBUG_KIND_FLOAT, size);
}
debug_type *debug_make_bool_type(debug_handle *h, unsigned size) {
  return debug_make_type(h, DEBUG_KIND_BOOL, size);
}
debug_type *debug_make_complex_type(debug_handle *h, unsigned size) {
  return debug_make_type(h, DEBUG_KIND_COMPLEX, size);
}

// Leaves base classes, methods and vptrbase null, which is how a plain struct or union differs
// from the class kinds below. The size is narrowed to unsigned, and the field array is kept by
// pointer.
debug_type *debug_make_struct_type(debug_handle *h, bool structp, xof_vma size,
                                   debug_field **fields) {
  debug_type *t =
      debug_make_type(h, structp ? DEBUG_KIND_STRUCT : DEBUG_KIND_UNION, unsigned(size));
  auto *c = debug_new<debug_class_type>(h);
  c->fields = fields;
  t->u.kclass = c;
  return t;
}

debug_type *debug_make_class_type(debug_handle *h, bool structp, xof_vma size,
                                  debug_field **fields, debug_baseclass **baseclasses,
                                  debug_method **methods, debug_type *vptrbase, bool ownvptr) {
  debug_type *t =
      debug_make_type(h, structp ? DEBUG_KIND_CLASS : DEBUG_KIND_UNION_CLASS, unsigned(size));
  auto *c = debug_new<debug_class_type>(h);
  c->fields = fields;
  c->baseclasses = baseclasses;
  c->methods = methods;
  // A class with its own virtual table pointer names itself as vptrbase. Code that follows this
  // member has to expect the type to lead back to itself.
  c->vptrbase = ownvptr ? t : vptrbase;
  t->u.kclass = c;
  return t;
}

// Keeps the caller's two arrays by pointer, so they must live as long as the type. The size starts
// at 0 and can be given through debug_set_type_size.
debug_type *debug_make_enum_type(debug_handle *h, const char **names, int32_t *values) {
  debug_type *t = debug_make_type(h, DEBUG_KIND_ENUM, 0);
  auto *e = debug_new<debug_enum_type>(h);
  e->names = names;
  e->values = values;
  t->u.kenum = e;
  return t;
}

debug_type *debug_make_pointer_type(debug_handle *h, debug_type *type) {
  if (!type) return nullptr;
  // One pointer type is made per target and then reused, so asking twice for a pointer to the same
  // type yields the same object. References, const and volatile types are made afresh on each
  // call.
  if (type->pointer) return type->pointer;
  debug_type *t = debug_make_type(h, DEBUG_KIND_POINTER, 0);
  t->u.kpointer = type;
  type->pointer = t;
  return t;
}

// Only the return type is required. A null arg_types is stored as it is and comes back from
// debug_get_parameter_types.
debug_type *debug_make_function_type(debug_handle *h, debug_type *return_type,
                                     debug_type **arg_types, bool varargs) {
  if (!return_type) return nullptr;
  debug_type *t = debug_make_type(h, DEBUG_KIND_FUNCTION, 0);
  auto *f = debug_new<debug_function_type>(h);
  f->return_type = return_type;
  f->arg_types = arg_types;
  f->varargs = varargs;
  t->u.kfunction = f;
  return t;
}

// Reference, const and volatile types keep their target in the same union member as pointers,
// which lets debug_get_target_type treat all four alike. A null target gives null, so a failed
// inner type carries through nested calls.
static debug_type *make_wrapper(debug_handle *h, debug_type_kind kind, debug_type *type) {
  if (!type) return nullptr;
  debug_type *t = debug_make_type(h, kind, 0);
  t->u.kpointer = type;
  return t;
}

debug_type *debug_make_reference_type(debug_handle *h, debug_type *type) {
  return make_wrapper(h, DEBUG_KIND_REFERENCE, type);
}
debug_type *debug_make_const_type(debug_handle *h, debug_type *type) {
  return make_wrapper(h, DEBUG_KIND_CONST, type);
}
debug_type *debug_make_volatile_type(debug_handle *h, debug_type *type) {
  return make_wrapper(h, DEBUG_KIND_VOLATILE, type);
}

debug_type *debug_make_range_type(debug_handle *h, debug_type *type, int32_t lower,
                                  int32_t upper) {
  if (!type) return nullptr;
  debug_type *t = debug_make_type(h, DEBUG_KIND_RANGE, 0);
  auto *r = debug_new<debug_range_type>(h);
  r->type = type;
  r->lower = lower;
  r->upper = upper;
  t->u.krange = r;
  return t;
}

// The size stays 0 and is not worked out from the bounds and the element, so a size query answers
// 0 until one is set.
debug_type *debug_make_array_type(debug_handle *h, debug_type *element_type,
                                  debug_type *range_type, int32_t lower, int32_t upper,
                                  bool stringp) {
  if (!element_type || !range_type) return nullptr;
  debug_type *t = debug_make_type(h, DEBUG_KIND_ARRAY, 0);
  auto *a = debug_new<debug_array_type>(h);
  a->element_type = element_type;
  a->range_type = range_type;
  a->lower = lower;
  a->upper = upper;
  a->stringp = stringp;
  t->u.karray = a;
  return t;
}

debug_type *debug_make_set_type(debug_handle *h, debug_type *type, bool bitstringp) {
  if (!type) return nullptr;
  debug_type *t = debug_make_type(h, DEBUG_KIND_SET, 0);
  auto *s = debug_new<debug_set_type>(h);
  s->type = type;
  s->bitstringp = bitstringp;
  t->u.kset = s;
  return t;
}

debug_type *debug_make_offset_type(debug_handle *h, debug_type *base_type,
                                   debug_type *target_type) {
  if (!base_type || !target_type) return nullptr;
  debug_type *t = debug_make_type(h, DEBUG_KIND_OFFSET, 0);
  auto *o = debug_new<debug_offset_type>(h);
  o->base_type = base_type;
  o->target_type = target_type;
  t->u.koffset = o;
  return t;
}

// Unlike the return type, the domain type may be null, so users of a method type must allow for
// that.
debug_type *debug_make_method_type(debug_handle *h, debug_type *return_type,
                                   debug_type *domain_type, debug_type **arg_types,
                                   bool varargs) {
  if (!return_type) return nullptr;
  debug_type *t = debug_make_type(h, DEBUG_KIND_METHOD, 0);
  auto *m = debug_new<debug_method_type>(h);
  m->return_type = return_type;
  m->domain_type = domain_type;
  m->arg_types = arg_types;
  m->varargs = varargs;
  t->u.kmethod = m;
  return t;
}

debug_type *debug_make_undefined_type(debug_handle *h, const char *name, debug_type_kind kind) {
  if (!name) return nullptr;
  // The test depends on the order of debug_type_kind: the kinds accepted are those from STRUCT
  // through ENUM.
  if (kind < DEBUG_KIND_STRUCT || kind > DEBUG_KIND_ENUM) {
    debug_error("debug_make_undefined_type: unsupported kind");
    return nullptr;
  }
  // The type gets no body, so its union pointer stays null. debug_get_fields tests for exactly
  // this before it reads the fields.
  return debug_tag_type(h, name, debug_make_type(h, kind, 0));
}

// Makes a NAMED type and a name entry that point at each other. The entry goes to the current
// file's globals even when a block is open.
debug_type *debug_name_type(debug_handle *h, const char *name, debug_type *type) {
  if (!name || !type) return nullptr;
  if (!h->current_unit || !h->current_file) {
    debug_error("debug_name_type: no current file");
    return nullptr;
  }
  debug_type *t = debug_make_type(h, DEBUG_KIND_NAMED, 0);
  auto *n = debug_new<debug_named_type>(h);
  n->type = type;
  t->u.knamed = n;
  n->name = add_to_namespace(h, &h->current_file->globals, name, DEBUG_OBJECT_TYPE,
                             DEBUG_LINKAGE_NONE);
  n->name->u.type = t;
  // The index is updated only if it was already built for this unit. Otherwise the first lookup
  // builds it from the name lists, which by then include this entry.
  if (h->type_index_unit == h->current_unit) {
    auto [it, fresh] = h->type_index.try_emplace(
        std::string_view(name), debug_handle::type_entry{h->current_file->file_no, t});
    // The lowest file wins, as in a scan of the files in order: a name indexed from file 3 gives
    // way to one recorded after returning to file 1.
    if (!fresh && h->current_file->file_no < it->second.file_no)
      it->second = {h->current_file->file_no, t};
  }
  return t;
}

// Tagging a TAGGED type again with the same name returns it unchanged and adds no entry; a
// different name is an error. Only the type passed in is checked, not what it links to.
debug_type *debug_tag_type(debug_handle *h, const char *name, debug_type *type) {
  if (!name || !type) return nullptr;
  if (!h->current_file) {
    debug_error("debug_tag_type: no current file");
    return nullptr;
  }
  if (type->kind == DEBUG_KIND_TAGGED) {
    if (std::strcmp(type->u.knamed->name->name, name) == 0) return type;
    debug_error("debug_tag_type: extra tag attempted");
    return nullptr;
  }
  debug_type *t = debug_make_type(h, DEBUG_KIND_TAGGED, 0);
  auto *n = debug_new<debug_named_type>(h);
  n->type = type;
  t->u.knamed = n;
  n->name = add_to_namespace(h, &h->current_file->globals, name, DEBUG_OBJECT_TAG,
                             DEBUG_LINKAGE_NONE);
  n->name->u.tag = t;
  record_tag(h, n->name, t);
  return t;
}

// Filling in an unknown size is silent, while replacing a known one warns and still takes effect:
// 0 to 8 says nothing, 4 to 8 prints the warning. The type must not be null.
bool debug_set_type_size(debug_handle *, debug_type *type, unsigned size) {
  if (type->size != size) {
    if (type->size != 0)
      std::fprintf(stderr, "Warning: changing type size from %d to %d\n", int(type->size),
                   int(size));
    type->size = size;
  }
  return true;
}

// The values are assigned by position, here and in the makers below, so reordering the members of
// these structs in internal.h would silently mix up values of compatible types.
debug_baseclass *debug_make_baseclass(debug_handle *h, debug_type *type, int32_t bitpos,
                                      bool is_virtual, debug_visibility visibility) {
  auto *b = debug_new<debug_baseclass>(h);
  *b = {type, bitpos, is_virtual, visibility};
  return b;
}

debug_field *debug_make_field(debug_handle *h, const char *name, debug_type *type,
                              int32_t bitpos, int32_t bitsize, debug_visibility visibility) {
  auto *f = debug_new<debug_field>(h);
  *f = {name, type, visibility, false, bitpos, bitsize, nullptr};
  return f;
}

// Bit position and size are stored as 0 but have no meaning for a static member; the getters look
// at static_member and answer -1 instead.
debug_field *debug_make_static_member(debug_handle *h, const char *name, debug_type *type,
                                      const char *physname, debug_visibility visibility) {
  auto *f = debug_new<debug_field>(h);
  *f = {name, type, visibility, true, 0, 0, physname};
  return f;
}

debug_method *debug_make_method(debug_handle *h, const char *name,
                                debug_method_variant **variants) {
  auto *m = debug_new<debug_method>(h);
  *m = {name, variants};
  return m;
}

debug_method_variant *debug_make_method_variant(debug_handle *h, const char *physname,
                                                debug_type *type, debug_visibility visibility,
                                                bool constp, bool volatilep, int32_t voffset,
                                                debug_type *context) {
  auto *v = debug_new<debug_method_variant>(h);
  *v = {physname, type, visibility, constp, volatilep, voffset, context};
  return v;
}

// A static variant is stored with a voffset of -1 and no context.
debug_method_variant *debug_make_static_method_variant(debug_handle *h, const char *physname,
                                                       debug_type *type,
                                                       debug_visibility visibility,
                                                       bool constp, bool volatilep) {
  return debug_make_method_variant(h, physname, type, visibility, constp, volatilep, -1,
                                   nullptr);
}

// ---- Queries ----

debug_type *debug_find_named_type(debug_handle *h, const char *name) {
  if (!h->current_unit) {
    debug_error("debug_find_named_type: no current compilation unit");
    return nullptr;
  }
  for (debug_block *b = h->current_block; b; b = b->parent)
    if (b->locals)
      for (debug_name *n = b->locals->list; n; n = n->next)
        if (n->kind == DEBUG_OBJECT_TYPE && std::strcmp(n->name, name) == 0) return n->u.type;
  // Built once per unit, on demand. Files are visited in order and try_emplace keeps the first
  // entry, so a name present in several files resolves to the earliest; debug_name_type keeps that
  // true afterwards.
  if (h->type_index_unit != h->current_unit) {
    h->type_index.clear();
    h->type_index_unit = h->current_unit;
    for (debug_file *f = h->current_unit->files; f; f = f->next)
      if (f->globals)
        for (debug_name *n = f->globals->list; n; n = n->next)
          if (n->kind == DEBUG_OBJECT_TYPE)
            h->type_index.try_emplace(std::string_view(n->name),
                                      debug_handle::type_entry{f->file_no, n->u.type});
  }
  auto it = h->type_index.find(std::string_view(name));
  return it == h->type_index.end() ? nullptr : it->second.type;
}

// Covers the tags of all units, unlike the search for named types. DEBUG_KIND_ILLEGAL accepts any
// kind. The result is the TAGGED type itself, not the struct or enum behind it.
debug_type *debug_find_tagged_type(debug_handle *h, const char *name, debug_type_kind kind) {
  auto it = h->tag_index.find(std::string_view(name));
  if (it == h->tag_index.end()) return nullptr;
  if (kind != DEBUG_KIND_ILLEGAL) {
    // Another kind asked for: only the first tag counts, as the readers use.
    debug_type *real = debug_get_real_type(h, it->second.type, nullptr);
    if (!real || real->kind != kind) return nullptr;
  }
  return it->second.type;
}

// Strips INDIRECT, NAMED and TAGGED layers but keeps pointers and qualifiers: a typedef of a const
// int yields the CONST type. The list argument is ignored, since walk_links finds loops by itself.
debug_type *debug_get_real_type(debug_handle *h, debug_type *type, debug_type_real_list *) {
  (void)h;
  if (!type) return nullptr;
  bool cycle;
  debug_type *t = walk_links(
      type, [](debug_type *) { return false; }, &cycle);
  if (cycle) {
    // Safe to ask inside a loop, as the name query stops at the first type that is not INDIRECT. A
    // loop made of INDIRECT types alone gives null and prints as unnamed.
    const char *name = debug_get_type_name(h, t);
    std::fprintf(stderr, "debug_get_real_type: circular debug information for %s\n",
                 name ? name : "<unnamed>");
    return nullptr;
  }
  return t;
}

debug_type *debug_real_type_quiet(debug_type *type) {
  if (!type) return nullptr;
  bool cycle;
  debug_type *t = walk_links(
      type, [](debug_type *) { return false; }, &cycle);
  return cycle ? nullptr : t;
}

// ILLEGAL covers both a null type and a loop of links. A reference not yet resolved reports
// INDIRECT.
debug_type_kind debug_get_type_kind(debug_handle *h, debug_type *type) {
  debug_type *t = debug_get_real_type(h, type, nullptr);
  return t ? t->kind : DEBUG_KIND_ILLEGAL;
}

// Looks through INDIRECT links only, so the outermost name wins: a typedef A of a typedef B
// answers A. Types that are neither named nor tagged, such as a plain int or a pointer, have no
// name.
const char *debug_get_type_name(debug_handle *, debug_type *type) {
  if (!type) return nullptr;
  bool cycle;
  debug_type *t = walk_links(
      type, [](debug_type *x) { return x->kind != DEBUG_KIND_INDIRECT; }, &cycle);
  if (cycle || !t) return nullptr;
  if (t->kind == DEBUG_KIND_INDIRECT) return t->u.kindirect->tag;
  if (t->kind == DEBUG_KIND_NAMED || t->kind == DEBUG_KIND_TAGGED)
    return t->u.knamed->name->name;
  return nullptr;
}

// Takes the first nonzero size along the links: a NAMED type of size 0 over a 4-byte int answers
// 4, but a size set on the NAMED type itself would hide the int's. Gives 0 when none is known.
unsigned debug_get_type_size(debug_handle *, debug_type *type) {
  if (!type) return 0;
  bool cycle;
  debug_type *t = walk_links(type, [](debug_type *x) { return x->size != 0; }, &cycle);
  return !cycle && t ? t->size : 0;
}

debug_type *debug_get_return_type(debug_handle *h, debug_type *type) {
  debug_type *t = debug_get_real_type(h, type, nullptr);
  if (!t) return nullptr;
  if (t->kind == DEBUG_KIND_FUNCTION) return t->u.kfunction->return_type;
  if (t->kind == DEBUG_KIND_METHOD) return t->u.kmethod->return_type;
  return nullptr;
}

// Writes *varargs only for functions and methods, so the caller should set it beforehand. A null
// result can also mean a function whose argument types were not given, and in that case *varargs
// has been written.
debug_type **debug_get_parameter_types(debug_handle *h, debug_type *type, bool *varargs) {
  debug_type *t = debug_get_real_type(h, type, nullptr);
  if (!t) return nullptr;
  if (t->kind == DEBUG_KIND_FUNCTION) {
    *varargs = t->u.kfunction->varargs;
    return t->u.kfunction->arg_types;
  }
  if (t->kind == DEBUG_KIND_METHOD) {
    *varargs = t->u.kmethod->varargs;
    return t->u.kmethod->arg_types;
  }
  return nullptr;
}

// Goes one level down only. The target is returned as stored and may itself be a link or a
// qualified type.
debug_type *debug_get_target_type(debug_handle *h, debug_type *type) {
  debug_type *t = debug_get_real_type(h, type, nullptr);
  if (!t) return nullptr;
  switch (t->kind) {
    case DEBUG_KIND_POINTER:
    case DEBUG_KIND_REFERENCE:
    case DEBUG_KIND_CONST:
    case DEBUG_KIND_VOLATILE:
      return t->u.kpointer;
    default:
      return nullptr;
  }
}

debug_field **debug_get_fields(debug_handle *h, debug_type *type) {
  debug_type *t = debug_get_real_type(h, type, nullptr);
  if (!t) return nullptr;
  switch (t->kind) {
    case DEBUG_KIND_STRUCT:
    case DEBUG_KIND_UNION:
    case DEBUG_KIND_CLASS:
    case DEBUG_KIND_UNION_CLASS:
      // The body is null for a type made by debug_make_undefined_type, so null here can mean
      // unknown fields as well as no field array.
      return t->u.kclass ? t->u.kclass->fields : nullptr;
    default:
      return nullptr;
  }
}

debug_type *debug_get_field_type(debug_handle *, debug_field *f) { return f ? f->type : nullptr; }
const char *debug_get_field_name(debug_handle *, debug_field *f) { return f ? f->name : nullptr; }
int32_t debug_get_field_bitpos(debug_handle *, debug_field *f) {
  // A static member has no place in the object; returning its stored 0 would look like a member at
  // the very start.
  return f && !f->static_member ? f->bitpos : -1;
}
int32_t debug_get_field_bitsize(debug_handle *, debug_field *f) {
  return f && !f->static_member ? f->bitsize : -1;
}
debug_visibility debug_get_field_visibility(debug_handle *, debug_field *f) {
  return f ? f->visibility : DEBUG_VISIBILITY_IGNORE;
}
const char *debug_get_field_physname(debug_handle *, debug_field *f) {
  // Null for data members, which carry no physical name.
  return f && f->static_member ? f->physname : nullptr;
}
