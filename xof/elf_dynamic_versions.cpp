/*
 * Turns a version script and the versions that symbols need from shared objects into the bytes of
 * .gnu.version_d and .gnu.version_r. The assignment pass runs first, because the definitions are
 * written from the chain it may extend. The count of definitions is then handed to the
 * requirements pass as the start of its numbering. Both sizing steps build their records in memory
 * with string table handles in the name fields, and the fix-up swaps these for offsets once
 * .dynstr has its final layout. The version word of a symbol uses the same numbering, so the two
 * must change together.
 */
#include "xof/elf_dynamic_versions.h"

#include <cstring>
#include <string>

#include "xof/elf_dynamic.h"
#include "xof/elf_strtab.h"
#include "xof/elf_version_passes.h"
#include "xof/error.h"
#include "xof/link_generic.h"
#include "xof/xof.h"

namespace {

enum : uint32_t {
  VERDEF_SIZE = 20, VERDAUX_SIZE = 8, VERNEED_SIZE = 16, VERNAUX_SIZE = 16,
  DT_VERDEF_TAG = 0x6ffffffc, DT_VERDEFNUM_TAG = 0x6ffffffd,
  DT_VERNEED_TAG = 0x6ffffffe, DT_VERNEEDNUM_TAG = 0x6fffffff,
  VER_FLG_BASE = 1, VER_FLG_WEAK = 2,
};

xof_elf_strtab *dynstr(xof_link_info *info)
{
  xof_elf_link_hash_table *t = xof_elf_hash_table(info);
  return t ? static_cast<xof_elf_strtab *>(t->dynstr) : nullptr;
}

xof_section *dynobj_section(xof_link_info *info, const char *name)
{
  xof_elf_link_hash_table *t = xof_elf_hash_table(info);
  return t ? xof_elf_dynobj_section(t->dynobj, name) : nullptr;
}

// Takes a section with nothing to hold out of the output. The size goes to 0 as well, so no stale
// size is left behind.
void exclude(xof_section *s)
{
  s->flags |= SEC_EXCLUDE;
  s->raw_size = 0;
}

uint8_t *output_contents(xof_file *output, xof_section *s, uint64_t size)
{
  // Callers add up sizes in 64 bits, so a sum too large for the 32-bit section size is caught here
  // instead of wrapping.
  if (size > UINT32_MAX) {
    xof_set_error(xof_error_memory_exhausted);
    return nullptr;
  }
  s->raw_size = static_cast<uint32_t>(size);
  // The buffer is zeroed and belongs to the output file's pool. An empty section still gets one
  // byte, so that a null result means failure and nothing else.
  s->contents = static_cast<uint8_t *>(xof_zalloc(output, size ? size : 1));
  return s->contents;
}

// Reports a section that the creation step should have made. The caller must still return false,
// as this sets the error but stops nothing.
bool must_exist(xof_section *s)
{
  if (s)
    return true;
  _xof_assert(__FILE__, __LINE__);
  xof_set_error(xof_error_invalid_operation);
  return false;
}

// The part after the last slash: "out/libx.so" gives "libx.so", a name without a slash comes back
// whole, and null gives an empty string.
const char *base_name(const char *path)
{
  const char *slash = path ? std::strrchr(path, '/') : nullptr;
  return slash ? slash + 1 : (path ? path : "");
}

bool defined_by_regular(xof_link_hash_entry *h)
{
  if (!h || (h->type != lh_defined && h->type != lh_weak_defined))
    return false;
  const xof_section *s = h->u.def.section;
  // A section without an owner counts as regular. Only an owner flagged DYNAMIC, a shared object,
  // rules the definition out.
  return !(s && s->owner && (s->owner->flags & DYNAMIC));
}

// A global pattern that a definition name@VERSION or name@@VERSION of a
// regular object satisfies counts as defined by that directive.
void mark_directive_patterns(xof_link_info *info, version_tree *verdefs)
{
  for (version_tree *t = verdefs; t; t = t->next)
    for (version_expr *e = t->globals.list; e; e = e->next) {
      if (!e->symbol || (e->flags & VERSION_EXPR_BY_DIRECTIVE))
        continue;
      // For symbol foo and version V1 this looks up foo@V1 first and falls back to foo@@V1, the
      // default-version spelling, when the first is missing or not defined.
      std::string name = std::string(e->symbol) + "@" + t->name;
      xof_link_hash_entry *h = xof_link_hash_lookup(info->hash, name.c_str(), false, false, true);
      if (!h || (h->type != lh_defined && h->type != lh_weak_defined)) {
        name = std::string(e->symbol) + "@@" + t->name;
        h = xof_link_hash_lookup(info->hash, name.c_str(), false, false, true);
      }
      if (defined_by_regular(h))
        e->flags |= VERSION_EXPR_BY_DIRECTIVE;
    }
}

}  // namespace

bool xof_elf_assign_versions(xof_file *output, xof_link_info *info, version_tree **verdefs)
{
  // Must come before the undefined-version check below, which accepts a pattern marked here even
  // if the assignment pass matched no symbol to it.
  mark_directive_patterns(info, *verdefs);
  xof_elf_version_pass_data data{output, info, *verdefs, 0, false};
  xof_link_hash_for_each(info->hash, xof_elf_assign_symbol_version, &data);
  *verdefs = data.verdefs;
  // The chain is handed back before this test, so the caller sees nodes the pass appended even
  // when it failed.
  if (data.failed)
    return false;
  if (info->flags & XOF_LINK_ALLOW_UNDEFINED_VERSION)
    return true;
  // The loop goes on after the first bad pattern, so one link reports all of them before it fails.
  bool undefined = false;
  for (version_tree *t = *verdefs; t; t = t->next)
    for (version_expr *e = t->globals.list; e; e = e->next)
      if (!(e->flags & (VERSION_EXPR_BY_DIRECTIVE | VERSION_EXPR_MATCHED))) {
        _xof_report("%s: undefined version: %s", e->pattern, t->name);
        undefined = true;
      }
  if (undefined) {
    xof_set_error(xof_error_bad_value);
    return false;
  }
  return true;
}

bool xof_elf_size_version_definitions(xof_file *output, xof_link_info *info, const char *soname,
                                      version_tree *verdefs, uint32_t *count)
{
  *count = 0;
  xof_section *s = dynobj_section(info, ".gnu.version_d");
  xof_elf_strtab *strings = dynstr(info);
  if (!must_exist(s) || !must_exist(dynobj_section(info, ".dynstr")) || !strings)
    return false;
  // A leading node numbered 0 gets no definition record. If it is the whole chain, the section is
  // excluded below.
  if (verdefs && verdefs->vernum == 0)
    verdefs = verdefs->next;
  if (!verdefs) {
    exclude(s);
    return true;
  }
  // Starts with the base definition and its one name record, 28 bytes. One node with one
  // dependency adds 20 + 8 + 8, which makes 64 bytes and defs = 2. The writing loop below must
  // advance by exactly these amounts.
  uint64_t size = VERDEF_SIZE + VERDAUX_SIZE;
  uint32_t defs = 1;
  for (version_tree *t = verdefs; t; t = t->next, ++defs) {
    size += VERDEF_SIZE + VERDAUX_SIZE;
    for (version_deps *d = t->deps; d; d = d->next)
      size += VERDAUX_SIZE;
  }
  uint8_t *p = output_contents(output, s, size);
  if (!p)
    return false;

  // The file itself: the base definition.
  const char *self = soname ? soname : base_name(output->filename);
  uint32_t self_name = xof_elf_strtab_add(strings, self, true);
  if (self_name == XOF_ELF_STRTAB_NONE)
    return false;
  // Index 1 belongs to the file itself. At least one node follows here, so vd_next can point past
  // this record without a test.
  elf_internal_verdef def{};
  def.vd_version = 1;
  def.vd_flags = VER_FLG_BASE;
  def.vd_ndx = 1;
  def.vd_cnt = 1;
  def.vd_hash = xof_elf_hash(self);
  def.vd_aux = VERDEF_SIZE;
  def.vd_next = VERDEF_SIZE + VERDAUX_SIZE;
  xof_elf_swap_verdef_out(output, &def, p);
  elf_internal_verdaux aux{};
  aux.vda_name = self_name;
  xof_elf_swap_verdaux_out(output, &aux, p + VERDEF_SIZE);
  p += VERDEF_SIZE + VERDAUX_SIZE;

  xof_elf_link_hash_table *table = xof_elf_hash_table(info);
  bool ctor_scan = (elf_backend(output)->backend_flags & ELF_BACKEND_CTORS_BY_NAME) != 0;
  for (version_tree *t = verdefs; t; t = t->next) {
    // Each version is also an absolute symbol of its own name.
    xof_link_hash_entry *slot = nullptr;
    // The symbol goes in through the generic path with value 0 in the absolute section. The lines
    // after it add the ELF facts that path does not set: defined by a regular object, type object
    // and its own version node.
    if (!_xof_generic_link_add_one_symbol(info, table->dynobj, t->name, SYM_GLOBAL,
                                          &xof_abs_section, 0, nullptr, false, ctor_scan, &slot) ||
        !slot)
      return false;
    xof_elf_link_hash_entry *h = elf_entry(slot);
    h->flags &= ~ELF_LINK_NON_ELF;
    h->flags |= ELF_LINK_HASH_DEF_REGULAR;
    h->type = STT_OBJECT;
    h->verinfo = t;
    // Recording the symbol as dynamic also puts its name into .dynstr, and the handle in
    // dynstr_index is reused for the version record below.
    if (!xof_elf_link_record_dynamic_symbol(info, h))
      return false;

    uint32_t deps = 0;
    for (version_deps *d = t->deps; d; d = d->next)
      ++deps;
    def = {};
    def.vd_version = 1;
    // A node that lists no patterns and was used by no symbol is written as weak.
    def.vd_flags = (!t->globals.list && !t->locals.list && !t->used) ? VER_FLG_WEAK : 0;
    // The base definition holds index 1, so node 1 becomes index 2. xof_elf_symbol_version_word
    // adds the same 1.
    def.vd_ndx = static_cast<uint16_t>(t->vernum + 1);
    def.vd_cnt = static_cast<uint16_t>(deps + 1);
    def.vd_hash = xof_elf_hash(t->name);
    def.vd_aux = VERDEF_SIZE;
    // Distance to the next definition: with one dependency it is 20 + 8 * 2 = 36. Zero ends the
    // chain.
    def.vd_next = t->next ? VERDEF_SIZE + VERDAUX_SIZE * (deps + 1) : 0;
    xof_elf_swap_verdef_out(output, &def, p);
    p += VERDEF_SIZE;

    // The symbol and the version record both use this string, so the record takes a reference of
    // its own.
    xof_elf_strtab_ref(strings, h->dynstr_index);
    // Later nodes that depend on this one read their name from here, so a dependency has to stand
    // earlier in the chain than its user.
    t->name_indx = static_cast<int32_t>(h->dynstr_index);
    aux.vda_name = h->dynstr_index;
    aux.vda_next = deps ? VERDAUX_SIZE : 0;
    xof_elf_swap_verdaux_out(output, &aux, p);
    p += VERDAUX_SIZE;
    for (version_deps *d = t->deps; d; d = d->next) {
      // Each record's handle is turned into an offset once, so each holds
      // its own reference.
      int32_t indx = d->version_needed ? d->version_needed->name_indx : -1;
      aux.vda_name = indx < 0 ? 0 : static_cast<uint32_t>(indx);
      if (aux.vda_name)
        xof_elf_strtab_ref(strings, aux.vda_name);
      aux.vda_next = d->next ? VERDAUX_SIZE : 0;
      xof_elf_swap_verdaux_out(output, &aux, p);
      p += VERDAUX_SIZE;
    }
  }
  // The address is entered as 0, since the layout is not known yet, while the count is already
  // final.
  if (!xof_elf_add_dynamic_entry(info, DT_VERDEF_TAG, 0) ||
      !xof_elf_add_dynamic_entry(info, DT_VERDEFNUM_TAG, defs))
    return false;
  elf_tdata(output)->verdef_count = defs;
  *count = defs;
  return true;
}

bool xof_elf_size_version_requirements(xof_file *output, xof_link_info *info,
                                       uint32_t definitions, uint32_t *count)
{
  *count = 0;
  xof_section *s = dynobj_section(info, ".gnu.version_r");
  xof_elf_strtab *strings = dynstr(info);
  if (!must_exist(s) || !strings)
    return false;
  xof_elf_file_data *out = elf_tdata(output);
  // Numbering of needed versions starts after the definitions. Without any, it starts from 1,
  // which keeps the index of the base definition free.
  xof_elf_version_pass_data data{output, info, nullptr, definitions ? definitions : 1, false};
  xof_link_hash_for_each(info->hash, xof_elf_find_version_dependencies, &data);
  if (data.failed)
    return false;
  if (!out->verneeds) {
    exclude(s);
    return true;
  }
  // One shared object with two needed versions takes 16 + 2 * 16 = 48 bytes. As with the
  // definitions, the loop that writes must match this sum.
  uint64_t size = 0;
  uint32_t needs = 0;
  for (elf_internal_verneed *t = out->verneeds; t; t = t->vn_nextref, ++needs) {
    size += VERNEED_SIZE;
    for (elf_internal_vernaux *a = t->vn_auxptr; a; a = a->vna_nextptr)
      size += VERNAUX_SIZE;
  }
  uint8_t *p = output_contents(output, s, size);
  if (!p)
    return false;
  for (elf_internal_verneed *t = out->verneeds; t; t = t->vn_nextref) {
    uint32_t auxes = 0;
    for (elf_internal_vernaux *a = t->vn_auxptr; a; a = a->vna_nextptr)
      ++auxes;
    // The loader matches this name against the libraries it has loaded, so the object's own
    // dynamic name is preferred and the base of its path serves only when there is none.
    const char *file = elf_tdata(t->vn_owner)->dt_name;
    if (!file || !*file)
      file = base_name(t->vn_owner->filename);
    t->vn_filename = file;
    t->vn_version = 1;
    t->vn_cnt = static_cast<uint16_t>(auxes);
    t->vn_file = xof_elf_strtab_add(strings, file, false);
    if (t->vn_file == XOF_ELF_STRTAB_NONE)
      return false;
    t->vn_aux = VERNEED_SIZE;
    t->vn_next = t->vn_nextref ? VERNEED_SIZE + VERNAUX_SIZE * auxes : 0;
    xof_elf_swap_verneed_out(output, t, p);
    p += VERNEED_SIZE;
    for (elf_internal_vernaux *a = t->vn_auxptr; a; a = a->vna_nextptr) {
      // The loader compares hashes before names, so this has to be the standard ELF hash of the
      // version name.
      a->vna_hash = xof_elf_hash(a->vna_nodename);
      a->vna_name = xof_elf_strtab_add(strings, a->vna_nodename, false);
      if (a->vna_name == XOF_ELF_STRTAB_NONE)
        return false;
      a->vna_next = a->vna_nextptr ? VERNAUX_SIZE : 0;
      xof_elf_swap_vernaux_out(output, a, p);
      p += VERNAUX_SIZE;
    }
  }
  if (!xof_elf_add_dynamic_entry(info, DT_VERNEED_TAG, 0) ||
      !xof_elf_add_dynamic_entry(info, DT_VERNEEDNUM_TAG, needs))
    return false;
  out->verneed_count = needs;
  *count = needs;
  return true;
}

// Run this once, after .dynstr is final: a second run would take the offsets for handles and
// convert them again.
void xof_elf_version_strings_to_offsets(xof_file *output, xof_link_info *info)
{
  xof_elf_strtab *strings = dynstr(info);
  if (!strings)
    return;
  // Both sections were written by the sizing above; the walks still stay
  // inside them.
  xof_section *d = dynobj_section(info, ".gnu.version_d");
  if (d && d->contents && !(d->flags & SEC_EXCLUDE)) {
    uint64_t pos = 0;
    // Definitions are read back from the section bytes, following vd_next and vda_next. Each step
    // is checked against the section size before a record is read.
    while (pos + VERDEF_SIZE <= d->raw_size) {
      elf_internal_verdef def;
      xof_elf_swap_verdef_in(output, d->contents + pos, &def);
      uint64_t at = pos + def.vd_aux;
      for (uint32_t i = 0; i < def.vd_cnt && at + VERDAUX_SIZE <= d->raw_size; ++i) {
        elf_internal_verdaux aux;
        xof_elf_swap_verdaux_in(output, d->contents + at, &aux);
        aux.vda_name = xof_elf_strtab_offset_of(strings, aux.vda_name);
        xof_elf_swap_verdaux_out(output, &aux, d->contents + at);
        if (!aux.vda_next)
          break;
        at += aux.vda_next;
      }
      if (!def.vd_next)
        break;
      pos += def.vd_next;
    }
  }
  xof_section *r = dynobj_section(info, ".gnu.version_r");
  elf_internal_verneed *t = elf_tdata(output)->verneeds;
  if (r && r->contents && !(r->flags & SEC_EXCLUDE)) {
    uint64_t pos = 0;
    // Requirements are rewritten from the list kept on the output. The records lie in list order
    // without gaps, so the position simply advances by record sizes.
    for (; t && pos + VERNEED_SIZE <= r->raw_size; t = t->vn_nextref) {
      t->vn_file = xof_elf_strtab_offset_of(strings, t->vn_file);
      xof_elf_swap_verneed_out(output, t, r->contents + pos);
      pos += VERNEED_SIZE;
      for (elf_internal_vernaux *a = t->vn_auxptr; a && pos + VERNAUX_SIZE <= r->raw_size;
           a = a->vna_nextptr) {
        a->vna_name = xof_elf_strtab_offset_of(strings, a->vna_name);
        xof_elf_swap_vernaux_out(output, a, r->contents + pos);
        pos += VERNAUX_SIZE;
      }
    }
  }
}

uint16_t xof_elf_symbol_version_word(const xof_elf_link_hash_entry *h)
{
  uint16_t v;
  // verinfo points to different types here: a script node for a symbol defined in a regular
  // object, a shared object's definition record otherwise. Testing the flag first is what makes
  // the cast valid.
  if (h->flags & ELF_LINK_HASH_DEF_REGULAR) {
    const auto *node = static_cast<const version_tree *>(h->verinfo);
    // Node 1 gives word 2. A regular definition without a node gets 1, the global index, and a
    // symbol with no version from a shared object gets 0.
    v = static_cast<uint16_t>(node ? node->vernum + 1 : 1);
  } else {
    const auto *def = static_cast<const elf_internal_verdef *>(h->verinfo);
    v = static_cast<uint16_t>(def ? def->vd_exp_refno + 1 : 0);
  }
  // Bit 15 marks a version that is not the default, so index 2 becomes 0x8002.
  if (h->flags & ELF_LINK_HIDDEN)
    v |= 0x8000;
  return v;
}
