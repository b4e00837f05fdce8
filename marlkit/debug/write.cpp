// The traversal that drives a writer over the debugging model, the class
// identities of a pass and the structural comparison of types.
#include <algorithm>
#include <cassert>
#include <cstring>
#include <string_view>
#include <unordered_set>

#include "marlkit/debug/internal.h"

namespace {

// Carries what one pass over the model needs through the recursion: the handle with its marks,
// class ids and line cursor, the callback table, and the opaque w that goes to the callbacks
// unchanged. The two entry points at the end set one up and walk units, files and names;
// write_name hands a name on to the type or function code. Component types are written before the
// call that builds on them. A callback that returns false ends the pass.
struct writer {
  debug_handle *h;
  const debug_write_fns *fns;
  void *w;
  // Types being written further up the recursion: meeting one again means
  // the model holds a cycle that no reference breaks.
  std::unordered_set<debug_type *> in_progress;
  // Writing in the order of reading: the function being written.
  bool in_order = false;
  const debug_function *function = nullptr;
};

bool write_type(writer &wr, debug_type *type, debug_name *name);
bool write_name(writer &wr, debug_name *n);

// A body marked in this pass is never written again, so it breaks every
// cycle through it: what lies below it starts a fresh chain.
struct body_barrier {
  writer &wr;
  std::unordered_set<debug_type *> saved;
  // The swap leaves in_progress empty, so a pointer already being written above the body may be
  // met again inside it. For a pointer P to a struct S with a field of type P, the inner P is
  // entered afresh and then stops at S, which is already marked.
  explicit body_barrier(writer &w) : wr(w) { saved.swap(wr.in_progress); }
  // Runs on early returns as well, so the outer chain is back before write_type erases its own
  // entries from it.
  ~body_barrier() { saved.swap(wr.in_progress); }
};

// Lines below `limit`; in the order of reading only those of the function
// being written, or outside one those read before the name of `seq`.
bool write_linenos(writer &wr, xof_vma limit, uint64_t seq = ~uint64_t(0)) {
  // The position lives in the handle, as a record and an index into it, so successive calls resume
  // where the last one stopped and a line goes out once per pass.
  debug_handle *h = wr.h;
  while (debug_lineno *l = h->current_write_lineno) {
    // Function and reading order belong to the whole record, so this test comes before its entries
    // are looked at.
    if (wr.in_order && (wr.function ? l->function != wr.function : l->order >= seq)) return true;
    while (h->current_write_lineno_index < 10) {
      unsigned i = h->current_write_lineno_index;
      // A record holds up to ten entries, and ~0ul ends one that is not full. With three entries
      // used, index 3 stops the loop and the next record starts at index 0.
      if (l->linenos[i] == ~0ul) break;
      // Returns without moving the index, so the entry is offered again with the next limit. With
      // a block starting at 0x100, an entry at 0xf8 goes out before the block opens and one at
      // 0x100 waits until it is open.
      if (l->addrs[i] >= limit && !(wr.in_order && !wr.function)) return true;
      if (!wr.fns->lineno(wr.w, l->file->filename, l->linenos[i], l->addrs[i])) return false;
      ++h->current_write_lineno_index;
    }
    h->current_write_lineno = l->next;
    h->current_write_lineno_index = 0;
  }
  return true;
}

// The kinds that keep their body in u.kclass, and with it the mark and the id used to refer to
// them. The body pointer may still be null, so callers test it as well.
bool is_class_kind(debug_type_kind k) {
  return k == DEBUG_KIND_STRUCT || k == DEBUG_KIND_UNION || k == DEBUG_KIND_CLASS ||
         k == DEBUG_KIND_UNION_CLASS;
}

// Returns the id of the class in this pass, assigning one on first use; 0 stands for a type
// without a body. An id at or below base_id is left over from an earlier pass and is replaced.
// References come through here too, so a class mentioned before its definition has the same id in
// both places.
unsigned class_identity(writer &wr, const char *tag, debug_type *t) {
  if (!t->u.kclass) return 0;
  if (t->u.kclass->id <= wr.h->base_id) debug_set_class_id(wr.h, tag, t);
  return t->u.kclass->id;
}

// Writes a class or union class with its bases and methods, or just a reference when the body has
// been started in this pass. Types go out right before the call that uses them, because the
// callbacks take no type argument and can tell their operands by order alone.
bool write_class_type(writer &wr, debug_type *t, const char *tag) {
  debug_class_type *c = t->u.kclass;
  const debug_write_fns *f = wr.fns;
  unsigned id = 0;
  if (c) {
    id = class_identity(wr, tag, t);
    if (c->mark == wr.h->mark) return f->tag_type(wr.w, tag, id, t->kind);
    // Set before any member is written: a member that leads back to this class then ends in the
    // tag reference above instead of recursing.
    c->mark = wr.h->mark;
  }
  body_barrier barrier(wr);
  if (c) {
    // A vptrbase equal to t means the class itself is the holder. That case is passed on as the
    // last flag of start_class_type, with no type written for it.
    if (c->vptrbase && c->vptrbase != t && !write_type(wr, c->vptrbase, nullptr)) return false;
  }
  if (!f->start_class_type(wr.w, tag, id, t->kind == DEBUG_KIND_CLASS, t->size,
                           c && c->vptrbase, c && c->vptrbase == t))
    return false;
  if (c) {
    if (c->fields)
      for (debug_field **fp = c->fields; *fp; ++fp) {
        debug_field *fl = *fp;
        if (!write_type(wr, fl->type, nullptr)) return false;
        // A static member has a physical name but no place in the object, so the bit position and
        // size go out for the other fields alone. The comparison and the shape make the same
        // split.
        bool ok = fl->static_member
                      ? f->class_static_member(wr.w, fl->name, fl->physname, fl->visibility)
                      : f->struct_field(wr.w, fl->name, fl->bitpos, fl->bitsize, fl->visibility);
        if (!ok) return false;
      }
    if (c->baseclasses)
      for (debug_baseclass **bp = c->baseclasses; *bp; ++bp) {
        if (!write_type(wr, (*bp)->type, nullptr)) return false;
        if (!f->class_baseclass(wr.w, (*bp)->bitpos, (*bp)->is_virtual, (*bp)->visibility))
          return false;
      }
    if (c->methods)
      for (debug_method **mp = c->methods; *mp; ++mp) {
        if (!f->class_start_method(wr.w, (*mp)->name)) return false;
        // A method without variants still gets its start and end calls, so the writer sees a
        // balanced pair.
        if ((*mp)->variants)
          for (debug_method_variant **vp = (*mp)->variants; *vp; ++vp) {
            debug_method_variant *v = *vp;
            // The context is written before the method type, and the last argument of
            // class_method_variant tells the writer whether it is there.
            if (v->context && !write_type(wr, v->context, nullptr)) return false;
            if (!write_type(wr, v->type, nullptr)) return false;
            // A voffset of -1 is the sign of a static method, whose callback takes no offset.
            bool ok = v->voffset == -1
                          ? f->class_static_method_variant(wr.w, v->physname, v->visibility,
                                                           v->constp, v->volatilep)
                          : f->class_method_variant(wr.w, v->physname, v->visibility,
                                                    v->constp, v->volatilep, v->voffset,
                                                    v->context != nullptr);
            if (!ok) return false;
          }
        if (!f->class_end_method(wr.w)) return false;
      }
  }
  return f->end_class_type(wr.w);
}

// Writes the argument types in order and reports how many there were, since the function and
// method callbacks learn it from the count alone. No list gives -1, an empty list 0 and a list of
// two types 2, so an unknown argument list stays distinct from an empty one.
bool write_arg_list(writer &wr, debug_type **args, int *count) {
  *count = -1;
  if (!args) return true;
  *count = 0;
  for (; *args; ++args, ++*count)
    if (!write_type(wr, *args, nullptr)) return false;
  return true;
}

// Writes one type after the reference rule; `t` is no NAMED/TAGGED reference.
bool write_type_body(writer &wr, debug_type *t, debug_name *name, bool *follow,
                     debug_type **next) {
  const debug_write_fns *f = wr.fns;
  void *w = wr.w;
  const char *tag = nullptr;
  if (name) {
    // Marked before the type is written, so a use of the name inside its own definition becomes a
    // reference. For a typedef T of a struct holding a pointer to T, the inner T finds the mark
    // and goes out as typedef_type.
    name->mark = wr.h->mark;
    // The tag is for the body itself. While t is still a NAMED or TAGGED link it stays null, and a
    // typedef name does not serve as a tag.
    if (t->kind != DEBUG_KIND_NAMED && t->kind != DEBUG_KIND_TAGGED &&
        name->kind == DEBUG_OBJECT_TAG)
      tag = name->name;
  }
  *follow = false;
  switch (t->kind) {
    case DEBUG_KIND_ILLEGAL:
      debug_error("debug_write_type: illegal type encountered");
      return false;
    case DEBUG_KIND_INDIRECT:
      // A slot that nothing has filled has no type to follow, so an empty type takes its place. A
      // filled one is handed back to the loop in write_type.
      if (!*t->u.kindirect->slot) return f->empty_type(w);
      *follow = true;
      *next = *t->u.kindirect->slot;
      return true;
    case DEBUG_KIND_VOID:
      return f->void_type(w);
    case DEBUG_KIND_INT:
      return f->int_type(w, t->size, t->u.kint);
    case DEBUG_KIND_FLOAT:
      return f->float_type(w, t->size);
    case DEBUG_KIND_COMPLEX:
      return f->complex_type(w, t->size);
    case DEBUG_KIND_BOOL:
      return f->bool_type(w, t->size);
    case DEBUG_KIND_STRUCT:
    case DEBUG_KIND_UNION: {
      debug_class_type *c = t->u.kclass;
      unsigned id = 0;
      if (c) {
        id = class_identity(wr, tag, t);
        // The same rule as for classes: the first meeting in a pass writes the body, later ones
        // refer to it by tag and id. A struct without a kclass has no mark and is written in place
        // each time.
        if (c->mark == wr.h->mark) return f->tag_type(w, tag, id, t->kind);
        c->mark = wr.h->mark;
      }
      body_barrier barrier(wr);
      if (!f->start_struct_type(w, tag, id, t->kind == DEBUG_KIND_STRUCT, t->size))
        return false;
      if (c && c->fields)
        for (debug_field **fp = c->fields; *fp; ++fp) {
          if (!write_type(wr, (*fp)->type, nullptr)) return false;
          if (!f->struct_field(w, (*fp)->name, (*fp)->bitpos, (*fp)->bitsize,
                               (*fp)->visibility))
            return false;
        }
      return f->end_struct_type(w);
    }
    case DEBUG_KIND_CLASS:
    case DEBUG_KIND_UNION_CLASS:
      return write_class_type(wr, t, tag);
    case DEBUG_KIND_ENUM:
      // An enum without a body is still written, with null lists in place of its names and values.
      if (!t->u.kenum) return f->enum_type(w, tag, nullptr, nullptr);
      return f->enum_type(w, tag, t->u.kenum->names, t->u.kenum->values);
    // Here and in the cases below, the component type is written first and the callback then wraps
    // it. With several components their order is part of the contract with the writer: return type
    // before arguments, element before range, base before target.
    case DEBUG_KIND_POINTER:
      return write_type(wr, t->u.kpointer, nullptr) && f->pointer_type(w);
    case DEBUG_KIND_REFERENCE:
      return write_type(wr, t->u.kpointer, nullptr) && f->reference_type(w);
    case DEBUG_KIND_CONST:
      return write_type(wr, t->u.kpointer, nullptr) && f->const_type(w);
    case DEBUG_KIND_VOLATILE:
      return write_type(wr, t->u.kpointer, nullptr) && f->volatile_type(w);
    case DEBUG_KIND_FUNCTION: {
      int count;
      return write_type(wr, t->u.kfunction->return_type, nullptr) &&
             write_arg_list(wr, t->u.kfunction->arg_types, &count) &&
             f->function_type(w, count, t->u.kfunction->varargs);
    }
    case DEBUG_KIND_RANGE:
      return write_type(wr, t->u.krange->type, nullptr) &&
             f->range_type(w, t->u.krange->lower, t->u.krange->upper);
    case DEBUG_KIND_ARRAY:
      return write_type(wr, t->u.karray->element_type, nullptr) &&
             write_type(wr, t->u.karray->range_type, nullptr) &&
             f->array_type(w, t->u.karray->lower, t->u.karray->upper, t->u.karray->stringp);
    case DEBUG_KIND_SET:
      return write_type(wr, t->u.kset->type, nullptr) && f->set_type(w, t->u.kset->bitstringp);
    case DEBUG_KIND_OFFSET:
      return write_type(wr, t->u.koffset->base_type, nullptr) &&
             write_type(wr, t->u.koffset->target_type, nullptr) && f->offset_type(w);
    case DEBUG_KIND_METHOD: {
      debug_method_type *m = t->u.kmethod;
      int count;
      if (!write_type(wr, m->return_type, nullptr) || !write_arg_list(wr, m->arg_types, &count))
        return false;
      // The domain type follows the arguments and may be absent, so its presence is passed to
      // method_type as a flag.
      if (m->domain_type && !write_type(wr, m->domain_type, nullptr)) return false;
      return f->method_type(w, m->domain_type != nullptr, count, m->varargs);
    }
    case DEBUG_KIND_NAMED:
      *follow = true;
      *next = t->u.knamed->type;
      return true;
    case DEBUG_KIND_TAGGED:
      *follow = true;
      *next = t->u.knamed->type;
      return true;
  }
  return false;
}

// Writes a type, or a reference where one is enough. `name` is the object whose declaration is
// being written and is null for a type used inside something else; it decides whether a TAGGED
// link is defined here or merely referred to. The type must be non-null, and the depth and cycle
// bookkeeping is undone on success and on failure from the loop alike.
bool write_type(writer &wr, debug_type *type, debug_name *name) {
  if (!type) {
    debug_error("debug_write_type: illegal type encountered");
    return false;
  }
  // Bounds the nesting of calls, since a long chain of pointers or arrays uses stack at each
  // level. The count is in the handle and the entry points reset it.
  if (wr.h->write_depth >= DEBUG_MAX_DEPTH) {
    debug_error("debug_write_type: types nested too deeply");
    return false;
  }
  ++wr.h->write_depth;
  std::vector<debug_type *> entered;
  bool ok = true;
  // Goes round once for each link of a NAMED, TAGGED or INDIRECT chain, so such a chain costs a
  // single level of depth however long it is. The cycle check below also ends a chain that loops.
  for (;;) {
    if (type->kind == DEBUG_KIND_NAMED || type->kind == DEBUG_KIND_TAGGED) {
      debug_name *own = type->u.knamed->name;
      // A typedef is referred to by name once its name is marked; before that its target is
      // written out in place. A tag is referred to everywhere except in its own declaration, where
      // own equals name and the loop goes on to the body.
      if (own->mark == wr.h->mark || (type->kind == DEBUG_KIND_TAGGED && own != name)) {
        if (type->kind == DEBUG_KIND_NAMED) {
          ok = wr.fns->typedef_type(wr.w, own->name);
          break;
        }
        // A tag reference needs the kind and id of what the tag stands for, so the links are
        // resolved first. A tag with nothing behind it goes out as an empty type.
        debug_type *real = debug_get_real_type(wr.h, type, nullptr);
        if (!real) {
          ok = wr.fns->empty_type(wr.w);
          break;
        }
        unsigned id = 0;
        if (is_class_kind(real->kind) && real->u.kclass) id = class_identity(wr, own->name, real);
        ok = wr.fns->tag_type(wr.w, own->name, id, real->kind);
        break;
      }
    }
    // A type that is still being written further up is a cycle no
    // reference breaks: writing it again would never end.
    if (!is_class_kind(type->kind) || !type->u.kclass) {
      // Class kinds with a body are left out of this check, as their mark already ends the
      // recursion.
      if (!wr.in_progress.insert(type).second) {
        const char *tn = debug_get_type_name(wr.h, type);
        std::fprintf(stderr, "debug_write_type: circular debug information for %s\n",
                     tn ? tn : "<unnamed>");
        ok = false;
        break;
      }
      // One call can enter several links, so they are collected here and taken out together at the
      // end.
      entered.push_back(type);
    }
    bool follow;
    debug_type *next = nullptr;
    ok = write_type_body(wr, type, name, &follow, &next);
    if (!ok || !follow) break;
    // Past a typedef the name has served its purpose. Through a TAGGED or INDIRECT link it is
    // kept, because the body at the end of the chain needs it for its tag.
    if (type->kind == DEBUG_KIND_NAMED) name = nullptr;
    type = next;
  }
  // Once written, a type may appear again elsewhere, as when two fields share one pointer type.
  // Left in the set, the second use would be reported as a cycle.
  for (debug_type *t : entered) wr.in_progress.erase(t);
  --wr.h->write_depth;
  return ok;
}

// Writes a block, its names and its nested blocks, with line entries slotted in by address: those
// below the start before the block opens, those below the end before it closes. A block that is
// not shown still passes on its children and lines, and the start and end calls stay paired.
bool write_block(writer &wr, debug_block *b) {
  if (!write_linenos(wr, b->start)) return false;
  // A nested block without locals shows nothing, but written in the order of
  // reading it stays: its extent decides which function a printer gives
  // the lines it spans.
  bool shown = b->locals || !b->parent || wr.in_order;
  if (shown && !wr.fns->start_block(wr.w, b->start)) return false;
  if (b->locals)
    for (debug_name *n = b->locals->list; n; n = n->next)
      if (!write_name(wr, n)) return false;
  for (debug_block *c = b->children; c; c = c->next)
    if (!write_block(wr, c)) return false;
  if (!write_linenos(wr, b->end)) return false;
  return !shown || wr.fns->end_block(wr.w, b->end);
}

bool write_function(writer &wr, const char *name, debug_object_linkage linkage,
                    debug_function *fn) {
  // Lines that precede the function have to go out before start_function, or a writer would count
  // them as part of it. The first block gives the address limit, so a function must have at least
  // one block; fn->seq is the limit in the order of reading.
  if (!write_linenos(wr, fn->blocks->start, fn->seq)) return false;
  if (!write_type(wr, fn->return_type, nullptr)) return false;
  wr.h->current_write_function = fn;
  if (!wr.fns->start_function(wr.w, name, linkage == DEBUG_LINKAGE_GLOBAL)) return false;
  for (debug_parameter *p = fn->parameters; p; p = p->next)
    if (!write_type(wr, p->type, nullptr) ||
        !wr.fns->function_parameter(wr.w, p->name, p->kind, p->val))
      return false;
  const debug_function *outer = wr.function;
  // From here on write_linenos takes the records of this function and stops at those of another.
  // The outer value is put back before end_function.
  if (wr.in_order) wr.function = fn;
  for (debug_block *b = fn->blocks; b; b = b->next)
    if (!write_block(wr, b)) return false;
  // Its lines past its blocks (a function its successor ended below its
  // start) are still its own.
  if (wr.in_order && !write_linenos(wr, ~xof_vma(0))) return false;
  wr.function = outer;
  return wr.fns->end_function(wr.w);
}

// Writes one named object, its type first where it has one. Types and tags pass n itself to
// write_type, which marks it as declared; variables and typed constants pass null, since their
// name does not name the type.
bool write_name(writer &wr, debug_name *n) {
  switch (n->kind) {
    case DEBUG_OBJECT_TYPE:
      return write_type(wr, n->u.type, n) && wr.fns->typedef_decl(wr.w, n->name);
    case DEBUG_OBJECT_TAG:
      return write_type(wr, n->u.tag, n) && wr.fns->tag_decl(wr.w, n->name);
    case DEBUG_OBJECT_VARIABLE:
      return write_type(wr, n->u.variable->type, nullptr) &&
             wr.fns->variable(wr.w, n->name, n->u.variable->kind, n->u.variable->val);
    case DEBUG_OBJECT_FUNCTION:
      return write_function(wr, n->name, n->linkage, n->u.function);
    case DEBUG_OBJECT_INT_CONSTANT:
      return wr.fns->int_constant(wr.w, n->name, n->u.int_constant);
    case DEBUG_OBJECT_FLOAT_CONSTANT:
      return wr.fns->float_constant(wr.w, n->name, n->u.float_constant);
    case DEBUG_OBJECT_TYPED_CONSTANT:
      return write_type(wr, n->u.typed_constant->type, nullptr) &&
             wr.fns->typed_constant(wr.w, n->name, n->u.typed_constant->val);
  }
  assert(!"unknown object kind");
  return false;
}

// Makes the part of the index key that holds the kind and the tag. The '=' keeps a missing tag
// apart from an empty one: the kind byte alone against the kind byte and '='.
std::string id_key(debug_type_kind kind, const char *tag) {
  std::string key(1, char(kind));
  if (tag) {
    key += '=';
    key += tag;
  }
  return key;
}

bool class_type_same(debug_handle *h, debug_type *t1, debug_type *t2);

// A type's shape: a hash of what the comparison below looks at, a few
// levels deep.  Each step follows one of the comparison's, so types it
// calls the same have equal shapes, and a class identity is looked for
// only among the entries of the same shape.
uint64_t mix(uint64_t a, uint64_t b) {
  a = (a ^ b) * 0x9E3779B97F4A7C15ull;
  return a ^ (a >> 29);
}

// A null string has a fixed value of its own, in step with same_text, where two nulls are equal. A
// chance clash with a real string does no harm, as the comparison still decides.
uint64_t text_shape(const char *s) {
  return s ? std::hash<std::string_view>()(s) : 0x5bd1e995u;
}

enum : uint64_t { SHAPE_END = 1, SHAPE_NULL = 2 };

// Passes filled slots and NAMED types, as the comparison does (a NAMED
// type matches what it names, or another NAMED one by name and target).
// Sets *end for an empty slot or a loop of such links.
debug_type *shape_root(debug_type *t, bool *end) {
  *end = false;
  // Filled only after sixteen steps, so ordinary short chains cost no insertions. A loop goes on
  // past that point and is caught when a link comes up a second time.
  std::unordered_set<debug_type *> seen;
  unsigned steps = 0;
  while (t && (t->kind == DEBUG_KIND_INDIRECT || t->kind == DEBUG_KIND_NAMED)) {
    if (++steps > 16 && !seen.insert(t).second) {
      *end = true;
      return nullptr;
    }
    if (t->kind == DEBUG_KIND_NAMED) {
      t = t->u.knamed->type;
    } else if (!(t = *t->u.kindirect->slot)) {
      *end = true;
      return nullptr;
    }
  }
  return t;
}

uint64_t shape(debug_handle *h, debug_type *t, unsigned depth);

// A missing list and an empty one end in different values, because the comparison treats them as
// different too.
uint64_t list_shape(debug_handle *h, uint64_t x, debug_type **types, unsigned depth) {
  if (!types) return mix(x, SHAPE_NULL);
  for (; *types; ++types) x = mix(x, shape(h, *types, depth));
  return mix(x, SHAPE_END);
}

// Hashes the members that class_type_same looks at. Anything added here must also be compared
// there: a value that is hashed but not compared could give two equal classes different shapes,
// and they would end up with separate ids.
uint64_t class_shape(debug_handle *h, uint64_t x, const debug_class_type *c, unsigned depth) {
  // One bit per list that is present, so fields and methods without bases or vptrbase give 1 | 4 =
  // 5. The comparison starts with the same four tests.
  x = mix(x, (c->fields != nullptr) | (c->baseclasses != nullptr) << 1 |
                 (c->methods != nullptr) << 2 | (c->vptrbase != nullptr) << 3);
  if (c->fields) {
    for (debug_field **fp = c->fields; *fp; ++fp) {
      const debug_field *f = *fp;
      x = mix(mix(mix(x, text_shape(f->name)), f->visibility), f->static_member);
      if (f->static_member)
        x = mix(x, text_shape(f->physname));
      else
        x = mix(mix(x, uint32_t(f->bitpos)), uint32_t(f->bitsize));
      // Resolved to the real type, as class_type_same does with its fields, so a field declared
      // through a typedef or tag hashes like one that uses the type directly.
      x = mix(x, shape(h, debug_real_type_quiet(f->type), depth));
    }
    x = mix(x, SHAPE_END);
  }
  if (c->vptrbase) x = mix(x, shape(h, c->vptrbase, depth));
  if (c->baseclasses) {
    for (debug_baseclass **bp = c->baseclasses; *bp; ++bp)
      x = mix(mix(mix(mix(x, uint32_t((*bp)->bitpos)), (*bp)->is_virtual), (*bp)->visibility),
              shape(h, (*bp)->type, depth));
    x = mix(x, SHAPE_END);
  }
  if (c->methods) {
    for (debug_method **mp = c->methods; *mp; ++mp) {
      x = mix(x, text_shape((*mp)->name));
      if (!(*mp)->variants) {
        x = mix(x, SHAPE_NULL);
        continue;
      }
      for (debug_method_variant **vp = (*mp)->variants; *vp; ++vp) {
        const debug_method_variant *v = *vp;
        x = mix(mix(mix(mix(x, text_shape(v->physname)), v->visibility), v->constp),
                v->volatilep);
        x = mix(mix(mix(x, uint32_t(v->voffset)), v->context != nullptr),
                shape(h, v->type, depth));
        if (v->context) x = mix(x, shape(h, v->context, depth));
      }
      x = mix(x, SHAPE_END);
    }
    x = mix(x, SHAPE_END);
  }
  return x;
}

// Hashes a type down to `depth` levels. The depth drops by one with each nested call, so a struct
// that points to itself ends the recursion. What lies deeper is left out, which can make different
// types share a shape but does not separate equal ones.
uint64_t shape(debug_handle *h, debug_type *t, unsigned depth) {
  bool end;
  t = shape_root(t, &end);
  if (end) return SHAPE_END;
  if (!t) return SHAPE_NULL;
  uint64_t x = mix(mix(3, t->kind), t->size);
  switch (t->kind) {
    case DEBUG_KIND_VOID:
    case DEBUG_KIND_FLOAT:
    case DEBUG_KIND_COMPLEX:
    case DEBUG_KIND_BOOL:
      return x;
    case DEBUG_KIND_INT:
      return mix(x, t->u.kint);
    default:
      break;
  }
  // Below the last level kind and size are enough. The scalar kinds have returned before this, so
  // an INT has its kint in the hash even here.
  if (depth == 0) return x;
  // One table per level, since the same type hashed one level deeper takes in more. The entries
  // hold as long as the model does not change, and the entry points empty the tables for a new
  // pass.
  auto &memo = h->shapes[depth - 1];
  if (auto it = memo.find(t); it != memo.end()) return it->second;
  --depth;
  switch (t->kind) {
    case DEBUG_KIND_STRUCT:
    case DEBUG_KIND_UNION:
    case DEBUG_KIND_CLASS:
    case DEBUG_KIND_UNION_CLASS:
      x = t->u.kclass ? class_shape(h, x, t->u.kclass, depth) : mix(x, SHAPE_NULL);
      break;
    case DEBUG_KIND_ENUM: {
      const debug_enum_type *e = t->u.kenum;
      if (!e || !e->names) {
        x = mix(x, e ? SHAPE_END : SHAPE_NULL);
        break;
      }
      for (unsigned i = 0; e->names[i]; ++i)
        x = mix(mix(x, text_shape(e->names[i])), uint32_t(e->values[i]));
      x = mix(x, SHAPE_END);
      break;
    }
    case DEBUG_KIND_POINTER:
    case DEBUG_KIND_REFERENCE:
    case DEBUG_KIND_CONST:
    case DEBUG_KIND_VOLATILE:
      x = mix(x, shape(h, t->u.kpointer, depth));
      break;
    case DEBUG_KIND_FUNCTION: {
      const debug_function_type *f = t->u.kfunction;
      x = mix(mix(x, f->varargs), shape(h, f->return_type, depth));
      x = list_shape(h, x, f->arg_types, depth);
      break;
    }
    case DEBUG_KIND_METHOD: {
      const debug_method_type *m = t->u.kmethod;
      x = mix(mix(x, m->varargs), shape(h, m->return_type, depth));
      x = mix(x, shape(h, m->domain_type, depth));
      x = list_shape(h, x, m->arg_types, depth);
      break;
    }
    case DEBUG_KIND_RANGE:
      x = mix(mix(mix(x, uint32_t(t->u.krange->lower)), uint32_t(t->u.krange->upper)),
              shape(h, t->u.krange->type, depth));
      break;
    // The range type is left out because the comparison does not look at it either; bounds,
    // stringp and element type decide.
    case DEBUG_KIND_ARRAY: {
      const debug_array_type *a = t->u.karray;
      x = mix(mix(mix(x, uint32_t(a->lower)), uint32_t(a->upper)), a->stringp);
      x = mix(x, shape(h, a->element_type, depth));
      break;
    }
    case DEBUG_KIND_SET:
      x = mix(mix(x, t->u.kset->bitstringp), shape(h, t->u.kset->type, depth));
      break;
    case DEBUG_KIND_OFFSET:
      x = mix(mix(x, shape(h, t->u.koffset->base_type, depth)),
              shape(h, t->u.koffset->target_type, depth));
      break;
    case DEBUG_KIND_TAGGED:
      x = mix(mix(x, text_shape(t->u.knamed->name->name)), shape(h, t->u.knamed->type, depth));
      break;
    default:
      break;
  }
  memo.emplace(t, x);
  return x;
}

bool type_same_at(debug_handle *h, debug_type *t1, debug_type *t2);

// Every comparison step counts against one bound: links that lead back to
// themselves would otherwise recurse without end.
bool type_same(debug_handle *h, debug_type *t1, debug_type *t2) {
  // Running into the bound counts as different, so a very deep pair may get two ids where one
  // would do, but different types are not merged.
  if (h->compare_depth >= DEBUG_MAX_DEPTH) return false;
  ++h->compare_depth;
  bool r = type_same_at(h, t1, t2);
  --h->compare_depth;
  return r;
}

bool type_same_at(debug_handle *h, debug_type *t1, debug_type *t2) {
  if (!t1 || !t2) return !t1 && !t2;
  // An empty slot matches nothing. The step limit ends a chain of slots that leads back into
  // itself.
  for (unsigned i = 0; t1->kind == DEBUG_KIND_INDIRECT; ++i) {
    t1 = *t1->u.kindirect->slot;
    if (!t1 || i > 10000) return false;
  }
  for (unsigned i = 0; t2->kind == DEBUG_KIND_INDIRECT; ++i) {
    t2 = *t2->u.kindirect->slot;
    if (!t2 || i > 10000) return false;
  }
  if (t1 == t2) return true;
  // A typedef on one side is looked through when the other side is a tag, so a struct reached
  // through its typedef can match the same struct reached by its tag. Against other kinds a NAMED
  // type fails the kind test below.
  if (t1->kind == DEBUG_KIND_NAMED && t2->kind == DEBUG_KIND_TAGGED)
    return type_same(h, t1->u.knamed->type, t2);
  if (t1->kind == DEBUG_KIND_TAGGED && t2->kind == DEBUG_KIND_NAMED)
    return type_same(h, t1, t2->u.knamed->type);
  if (t1->kind != t2->kind || t1->size != t2->size) return false;
  switch (t1->kind) {
    case DEBUG_KIND_VOID:
    case DEBUG_KIND_FLOAT:
    case DEBUG_KIND_COMPLEX:
    case DEBUG_KIND_BOOL:
      return true;
    case DEBUG_KIND_INT:
      return t1->u.kint == t2->u.kint;
    default:
      break;
  }
  // A pair met before counts as the same, which ends cycles: comparing two list nodes S1 and S2
  // leads through their pointers back to S1 and S2, and the second meeting returns true. This is
  // sound because a difference found anywhere makes the whole comparison false, so a pair that
  // failed is not relied on later.
  if (!h->compared.emplace(t1, t2).second) return true;
  debug_type_compare_list top{h->compare_list, t1, t2};
  // The node is on this stack frame and has to be unlinked before the function returns. The cases
  // below therefore set ret and break instead of returning.
  h->compare_list = &top;
  bool ret = false;
  switch (t1->kind) {
    case DEBUG_KIND_STRUCT:
    case DEBUG_KIND_UNION:
    case DEBUG_KIND_CLASS:
    case DEBUG_KIND_UNION_CLASS:
      if (!t1->u.kclass || !t2->u.kclass)
        ret = !t1->u.kclass && !t2->u.kclass;
      else if (t1->u.kclass->id > h->base_id && t1->u.kclass->id == t2->u.kclass->id)
        ret = true;
      else
        ret = class_type_same(h, t1, t2);
      break;
    case DEBUG_KIND_ENUM:
      if (!t1->u.kenum || !t2->u.kenum) {
        ret = !t1->u.kenum && !t2->u.kenum;
      } else {
        const char **n1 = t1->u.kenum->names, **n2 = t2->u.kenum->names;
        int32_t *v1 = t1->u.kenum->values, *v2 = t2->u.kenum->values;
        // Without names the body is unknown (a COFF enum without members).
        if (!n1 || !n2) {
          ret = !n1 && !n2;
          break;
        }
        while (*n1 && *n2 && std::strcmp(*n1, *n2) == 0 && *v1 == *v2) ++n1, ++n2, ++v1, ++v2;
        // The loop stops at the first difference or at the end of a list. Both lists at their end
        // means they matched throughout; a difference or a longer list leaves a name standing.
        ret = !*n1 && !*n2;
      }
      break;
    case DEBUG_KIND_POINTER:
    case DEBUG_KIND_REFERENCE:
    case DEBUG_KIND_CONST:
    case DEBUG_KIND_VOLATILE:
      ret = type_same(h, t1->u.kpointer, t2->u.kpointer);
      break;
    case DEBUG_KIND_FUNCTION:
    case DEBUG_KIND_METHOD: {
      debug_type **a1, **a2;
      if (t1->kind == DEBUG_KIND_FUNCTION) {
        auto *f1 = t1->u.kfunction, *f2 = t2->u.kfunction;
        ret = f1->varargs == f2->varargs && type_same(h, f1->return_type, f2->return_type);
        a1 = f1->arg_types, a2 = f2->arg_types;
      } else {
        auto *m1 = t1->u.kmethod, *m2 = t2->u.kmethod;
        ret = m1->varargs == m2->varargs && type_same(h, m1->return_type, m2->return_type) &&
              type_same(h, m1->domain_type, m2->domain_type);
        a1 = m1->arg_types, a2 = m2->arg_types;
      }
      if (ret) {
        // A function without an argument list matches another without one, but not one whose list
        // is empty.
        if (!a1 || !a2) {
          ret = !a1 && !a2;
        } else {
          while (*a1 && *a2 && type_same(h, *a1, *a2)) ++a1, ++a2;
          ret = !*a1 && !*a2;
        }
      }
      break;
    }
    case DEBUG_KIND_RANGE:
      ret = t1->u.krange->lower == t2->u.krange->lower &&
            t1->u.krange->upper == t2->u.krange->upper &&
            type_same(h, t1->u.krange->type, t2->u.krange->type);
      break;
    case DEBUG_KIND_ARRAY:
      ret = t1->u.karray->lower == t2->u.karray->lower &&
            t1->u.karray->upper == t2->u.karray->upper &&
            t1->u.karray->stringp == t2->u.karray->stringp &&
            type_same(h, t1->u.karray->element_type, t2->u.karray->element_type);
      break;
    case DEBUG_KIND_SET:
      ret = t1->u.kset->bitstringp == t2->u.kset->bitstringp &&
            type_same(h, t1->u.kset->type, t2->u.kset->type);
      break;
    case DEBUG_KIND_OFFSET:
      ret = type_same(h, t1->u.koffset->base_type, t2->u.koffset->base_type) &&
            type_same(h, t1->u.koffset->target_type, t2->u.koffset->target_type);
      break;
    case DEBUG_KIND_NAMED:
    case DEBUG_KIND_TAGGED:
      ret = std::strcmp(t1->u.knamed->name->name, t2->u.knamed->name->name) == 0 &&
            type_same(h, t1->u.knamed->type, t2->u.knamed->type);
      break;
    default:
      ret = false;
  }
  h->compare_list = top.next;
  return ret;
}

bool same_text(const char *a, const char *b) {
  if (!a || !b) return a == b;
  return std::strcmp(a, b) == 0;
}

// Compares two class bodies member by member and in order; the tag plays no part. Both kclass
// pointers must be set. Lists end in a null pointer, so after each loop an entry left on either
// side means different lengths.
bool class_type_same(debug_handle *h, debug_type *t1, debug_type *t2) {
  debug_class_type *c1 = t1->u.kclass, *c2 = t2->u.kclass;
  if ((c1->fields == nullptr) != (c2->fields == nullptr) ||
      (c1->baseclasses == nullptr) != (c2->baseclasses == nullptr) ||
      (c1->methods == nullptr) != (c2->methods == nullptr) ||
      (c1->vptrbase == nullptr) != (c2->vptrbase == nullptr))
    return false;
  if (c1->fields) {
    debug_field **f1 = c1->fields, **f2 = c2->fields;
    for (; *f1 && *f2; ++f1, ++f2) {
      debug_field *a = *f1, *b = *f2;
      if (!same_text(a->name, b->name) || a->visibility != b->visibility ||
          a->static_member != b->static_member)
        return false;
      if (a->static_member ? !same_text(a->physname, b->physname)
                           : a->bitpos != b->bitpos || a->bitsize != b->bitsize)
        return false;
      // Compared as real types, so a field declared with a typedef in one unit and with the type
      // itself in another still matches.
      debug_type *r1 = debug_get_real_type(h, a->type, nullptr);
      debug_type *r2 = debug_get_real_type(h, b->type, nullptr);
      if (!type_same(h, r1, r2)) return false;
    }
    if (*f1 || *f2) return false;
  }
  if (c1->vptrbase && !type_same(h, c1->vptrbase, c2->vptrbase)) return false;
  if (c1->baseclasses) {
    debug_baseclass **b1 = c1->baseclasses, **b2 = c2->baseclasses;
    for (; *b1 && *b2; ++b1, ++b2)
      if ((*b1)->bitpos != (*b2)->bitpos || (*b1)->is_virtual != (*b2)->is_virtual ||
          (*b1)->visibility != (*b2)->visibility || !type_same(h, (*b1)->type, (*b2)->type))
        return false;
    if (*b1 || *b2) return false;
  }
  if (c1->methods) {
    debug_method **m1 = c1->methods, **m2 = c2->methods;
    for (; *m1 && *m2; ++m1, ++m2) {
      if (!same_text((*m1)->name, (*m2)->name)) return false;
      debug_method_variant **v1 = (*m1)->variants, **v2 = (*m2)->variants;
      if ((v1 == nullptr) != (v2 == nullptr)) return false;
      if (!v1) continue;
      for (; *v1 && *v2; ++v1, ++v2) {
        debug_method_variant *a = *v1, *b = *v2;
        if (!same_text(a->physname, b->physname) || a->visibility != b->visibility ||
            a->constp != b->constp || a->volatilep != b->volatilep ||
            a->voffset != b->voffset || (a->context == nullptr) != (b->context == nullptr) ||
            !type_same(h, a->type, b->type) ||
            (a->context && !type_same(h, a->context, b->context)))
          return false;
      }
      if (*v1 || *v2) return false;
    }
    if (*m1 || *m2) return false;
  }
  return true;
}

}  // namespace

// Gives a class the id of an equal class already seen in this pass, with the same kind and tag, or
// else a new one. Ids keep growing across passes: if the last pass ended at 7, base_id is 7, ids
// up to 7 count as unset and the next new one is 8, so old ids need no clearing.
bool debug_set_class_id(debug_handle *h, const char *tag, debug_type *type) {
  assert(is_class_kind(type->kind) && type->u.kclass);
  debug_class_type *c = type->u.kclass;
  if (c->id > h->base_id) return true;
  uint64_t s = shape(h, type, debug_handle::SHAPE_DEPTH);
  // The raw bytes of the shape have a fixed length, so what follows them cannot be confused with
  // it. A struct tagged "node" gives 8 bytes of shape, the kind byte and "=node", 14 in total.
  std::string key(reinterpret_cast<const char *>(&s), sizeof s);
  std::vector<debug_class_id *> &same_kind = h->id_index[key + id_key(type->kind, tag)];
  // Candidates share kind, tag and shape, but a hash can clash, so the full comparison confirms
  // the match. The latest entries are tried first.
  for (auto it = same_kind.rbegin(); it != same_kind.rend(); ++it)
    if (debug_type_same(h, (*it)->type, type)) {
      c->id = (*it)->type->u.kclass->id;
      return true;
    }
  c->id = ++h->class_id;
  auto *e = debug_new<debug_class_id>(h);
  e->next = h->id_list;
  e->type = type;
  e->tag = tag;
  h->id_list = e;
  same_kind.push_back(e);
  return true;
}

// A fresh set per comparison; dropping the old one costs what filling it
// did, where clear() would walk all of its buckets every time.
static void forget_compared(debug_handle *h) {
  if (!h->compared.empty()) h->compared = decltype(h->compared)();
}

bool debug_type_same(debug_handle *h, debug_type *t1, debug_type *t2) {
  // A depth above zero means this call comes from within a running comparison, whose record of
  // visited pairs must survive.
  if (h->compare_depth == 0) forget_compared(h);
  return type_same(h, t1, t2);
}

bool debug_class_type_same(debug_handle *h, debug_type *t1, debug_type *t2) {
  if (h->compare_depth == 0) forget_compared(h);
  return class_type_same(h, t1, t2);
}

// Writes each unit with the names of its files merged into the order they were read, switching
// source files as needed. Line entries follow the reading order too, and inside a function they
// are limited to its own.
bool debug_write_in_order(debug_handle *h, const debug_write_fns *fns, void *w) {
  writer wr{h, fns, w, {}};
  wr.in_order = true;
  h->base_id = h->class_id;
  // Raising the mark makes the marks of earlier passes stale in one step, with no walk over the
  // names and classes that carry them.
  ++h->mark;
  h->id_list = nullptr;
  h->id_index.clear();
  for (auto &m : h->shapes) m.clear();
  h->write_depth = 0;
  // Declared outside the unit loop and cleared for each unit, so its storage is reused.
  std::vector<std::pair<debug_file *, debug_name *>> names;
  for (debug_unit *u = h->units; u; u = u->next) {
    h->current_write_lineno = u->linenos;
    h->current_write_lineno_index = 0;
    if (!fns->start_compilation_unit(w, u->files->filename)) return false;
    names.clear();
    for (debug_file *f = u->files; f; f = f->next)
      if (f->globals)
        for (debug_name *n = f->globals->list; n; n = n->next) names.push_back({f, n});
    // Stable, so names with the same seq keep the order they have in their file's list, and files
    // keep theirs.
    std::stable_sort(names.begin(), names.end(),
                     [](const auto &a, const auto &b) { return a.second->seq < b.second->seq; });
    debug_file *current = u->files;
    for (const auto &[f, n] : names) {
      h->current_write_file = f;
      // A function of a header's block names its file itself, and the
      // block's end goes back to the file before it.
      bool included = n->kind == DEBUG_OBJECT_FUNCTION && n->u.function->included;
      if (f != current && !included) {
        if (!fns->start_source(w, f->filename)) return false;
        current = f;
      }
      // A function is left out because write_function sends the lines read before it by itself.
      if (n->kind != DEBUG_OBJECT_FUNCTION && !write_linenos(wr, ~xof_vma(0), n->seq))
        return false;
      if (!write_name(wr, n)) return false;
    }
    // Outside a function the address limit does not apply in this mode, so this sends what is left
    // of the unit's line records.
    if (!write_linenos(wr, xof_vma(-1))) return false;
    h->current_write_file = nullptr;
  }
  return true;
}

// Writes the model file by file in list order, with lines placed by address instead of by reading
// order. It starts a pass like debug_write_in_order: new mark, new base_id, and empty identity and
// shape tables.
bool debug_write(debug_handle *h, const debug_write_fns *fns, void *w) {
  writer wr{h, fns, w, {}};
  h->base_id = h->class_id;
  ++h->mark;
  h->id_list = nullptr;
  h->id_index.clear();
  for (auto &m : h->shapes) m.clear();
  h->write_depth = 0;
  for (debug_unit *u = h->units; u; u = u->next) {
    h->current_write_lineno = u->linenos;
    h->current_write_lineno_index = 0;
    if (!fns->start_compilation_unit(w, u->files->filename)) return false;
    for (debug_file *f = u->files; f; f = f->next) {
      // The first file was already announced by start_compilation_unit, so just the later ones get
      // a start_source.
      if (f != u->files && !fns->start_source(w, f->filename)) return false;
      if (f->globals)
        for (debug_name *n = f->globals->list; n; n = n->next)
          if (!write_name(wr, n)) return false;
    }
    // Sends the lines that lie past the last function's blocks; the next unit replaces the cursor,
    // and they would be lost.
    if (!write_linenos(wr, xof_vma(-1))) return false;
  }
  return true;
}
