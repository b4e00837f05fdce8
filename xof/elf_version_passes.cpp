/*
 * Decides, one hash entry at a time, which symbols enter the dynamic table, which shared-object
 * versions the output requires and which version node a definition belongs to. The passes share
 * one xof_elf_version_pass_data, look through warning entries to the real symbol, and return true
 * for entries that do not concern them. A symbol's `verinfo` has two meanings: the dependency pass
 * reads it as the shared object's elf_internal_verdef, while the assigning pass stores a
 * version_tree in it. The regular-definition flag keeps the two apart, so it must be tested before
 * the pointer is cast.
 */
#include "xof/elf_version_passes.h"

#include <cstring>

#include "xof/elf_dynamic.h"
#include "xof/error.h"
#include "xof/xof.h"

namespace {

xof_elf_link_hash_entry *real_entry(xof_link_hash_entry *h)
{
  return elf_entry(_xof_link_hash_follow(h));
}

// Stopping the walk does not tell the caller why it ended, so the flag is set together with the
// false result.
bool fail(xof_elf_version_pass_data *d)
{
  d->failed = true;
  return false;
}

// In such a link, a symbol that matches a local pattern is taken back out of the dynamic symbols.
bool shared_without_export(const xof_link_info *info)
{
  return (info->flags & XOF_LINK_SHARED) && !(info->flags & XOF_LINK_EXPORT_DYNAMIC);
}

uint32_t node_count(const version_tree *t)
{
  uint32_t n = 0;
  for (; t; t = t->next)
    ++n;
  return n;
}

}  // namespace

bool xof_elf_export_symbol(xof_link_hash_entry *entry, void *data)
{
  auto *d = static_cast<xof_elf_version_pass_data *>(data);
  // An indirect entry only stands for another symbol and is skipped, while a warning entry is
  // followed to the symbol it wraps.
  if (entry->type == lh_indirect)
    return true;
  xof_elf_link_hash_entry *h = entry->type == lh_warning ? real_entry(entry) : elf_entry(entry);
  // A `dynindx` of -1 means the symbol is not dynamic yet. Symbols known only from shared objects
  // carry neither flag and are left alone.
  if (h->dynindx != -1 ||
      !(h->flags & (ELF_LINK_HASH_REF_REGULAR | ELF_LINK_HASH_DEF_REGULAR)))
    return true;
  if (d->verdefs) {
    const char *name = h->root.root.string;
    bool global = false;
    // The first node with a match decides, and globals are tried before locals within a node. If
    // the first node has local "*" and the second has global "foo", foo stops at the first node
    // and is not exported.
    for (version_tree *t = d->verdefs; t && !global; t = t->next) {
      if (t->globals.list && t->match(&t->globals, nullptr, name)) {
        global = true;
        break;
      }
      if (t->locals.list && t->match(&t->locals, nullptr, name))
        return true;
    }
    // A name that no pattern mentions stays out of the dynamic table.
    if (!global)
      return true;
  }
  if (!xof_elf_link_record_dynamic_symbol(d->info, h))
    return fail(d);
  return true;
}

bool xof_elf_find_version_dependencies(xof_link_hash_entry *entry, void *data)
{
  auto *d = static_cast<xof_elf_version_pass_data *>(data);
  xof_elf_link_hash_entry *h = entry->type == lh_warning ? real_entry(entry) : elf_entry(entry);
  // A requirement arises only for a dynamic symbol that a shared object defines with a version and
  // that no regular file defines as well.
  if (!(h->flags & ELF_LINK_HASH_DEF_DYNAMIC) || (h->flags & ELF_LINK_HASH_DEF_REGULAR) ||
      h->dynindx == -1 || !h->verinfo)
    return true;
  auto *def = static_cast<elf_internal_verdef *>(h->verinfo);
  xof_elf_file_data *out = elf_tdata(d->output);
  elf_internal_verneed *t = out->verneeds;
  for (; t; t = t->vn_nextref) {
    if (t->vn_owner != def->vd_owner)
      continue;
    // Version names are compared by address. Requirements made below copy the pointer from the
    // definition, so a second symbol of the same definition finds the first one's entry.
    for (elf_internal_vernaux *a = t->vn_auxptr; a; a = a->vna_nextptr)
      if (a->vna_nodename == def->vd_nodename)
        return true;
    break;
  }
  // A null `t` means the shared object has no record yet; otherwise the new version joins the
  // record found above.
  if (!t) {
    t = static_cast<elf_internal_verneed *>(xof_zalloc(d->output, sizeof(elf_internal_verneed)));
    if (!t)
      return fail(d);
    t->vn_owner = def->vd_owner;
    t->vn_nextref = out->verneeds;
    out->verneeds = t;
  }
  auto *a = static_cast<elf_internal_vernaux *>(xof_zalloc(d->output, sizeof(elf_internal_vernaux)));
  if (!a)
    return fail(d);
  a->vna_nodename = def->vd_nodename;
  a->vna_flags = def->vd_flags;
  a->vna_nextptr = t->vn_auxptr;
  t->vn_auxptr = a;
  // The index written to the output is one above the reference number: with next_refno at 1,
  // vd_exp_refno becomes 1, vna_other 2 and next_refno 2.
  def->vd_exp_refno = d->next_refno++;
  a->vna_other = static_cast<uint16_t>(def->vd_exp_refno + 1);
  return true;
}

bool xof_elf_assign_symbol_version(xof_link_hash_entry *entry, void *data)
{
  auto *d = static_cast<xof_elf_version_pass_data *>(data);
  xof_elf_link_hash_entry *h = entry->type == lh_warning ? real_entry(entry) : elf_entry(entry);
  // Runs ahead of the test for a regular definition, so that the test sees the settled flags.
  elf_info_failed state{d->info, false};
  if (!xof_elf_fix_symbol_flags(h, &state))
    return fail(d);
  if (!(h->flags & ELF_LINK_HASH_DEF_REGULAR))
    return true;
  const char *name = h->root.root.string;
  const char *at = std::strchr(name, '@');
  if (at && !h->verinfo) {
    // One '@' marks a hidden version, two the default one: "foo@V1" gives hidden and "V1",
    // "foo@@V1" gives "V1" without hiding. An empty version gets no node.
    bool hidden = at[1] != '@';
    const char *version = hidden ? at + 1 : at + 2;
    if (*version == '\0') {
      if (hidden)
        h->flags |= ELF_LINK_HIDDEN;
      return true;
    }
    version_tree *t = d->verdefs;
    while (t && std::strcmp(t->name, version) != 0)
      t = t->next;
    if (t) {
      // Script patterns are written without versions, so matching needs the bare name: for
      // "foo@V1", `len` is 3 and 4 bytes are allocated.
      size_t len = static_cast<size_t>(at - name);
      auto *base = static_cast<char *>(xof_alloc(d->output, len + 1));
      if (!base)
        return fail(d);
      std::memcpy(base, name, len);
      base[len] = '\0';
      version_expr *m = t->globals.list ? t->match(&t->globals, nullptr, base) : nullptr;
      // Local patterns count only when no global one matches. The symbol may be hidden, but it
      // still gets the node its name asks for.
      if (!m && t->locals.list) {
        m = t->match(&t->locals, nullptr, base);
        if (m && h->dynindx != -1 && shared_without_export(d->info))
          xof_elf_hide_symbol(d->info, h, true);
      }
      h->verinfo = t;
      t->used = true;
    } else if (d->info->flags & XOF_LINK_EXECUTABLE) {
      // An executable may define versions that no script declares. A node is made up for a dynamic
      // symbol, and its name points into the symbol's own string, which must outlive it.
      if (h->dynindx != -1) {
        auto *node = static_cast<version_tree *>(xof_zalloc(d->output, sizeof(version_tree)));
        if (!node)
          return fail(d);
        node->name = version;
        node->name_indx = -1;
        node->used = true;
        uint32_t n = node_count(d->verdefs);
        // A leading node numbered 0 does not use up a number: nodes 1 and 2 give 3, while a lone
        // node 0 gives 1.
        node->vernum = n + 1 - (d->verdefs && d->verdefs->vernum == 0 ? 1 : 0);
        // Starting from the address of `verdefs` covers the empty list too. Later symbols with the
        // same version then find this node by name.
        version_tree **tail = &d->verdefs;
        while (*tail)
          tail = &(*tail)->next;
        *tail = node;
        h->verinfo = node;
      }
    } else {
      _xof_report("%s: undefined versioned symbol name %s", d->output->filename, name);
      xof_set_error(xof_error_bad_value);
      return fail(d);
    }
    if (hidden)
      h->flags |= ELF_LINK_HIDDEN;
  }
  if (!h->verinfo && d->verdefs) {
    version_tree *local_node = nullptr;
    for (version_tree *t = d->verdefs; t; t = t->next) {
      if (t->globals.list) {
        bool by_directive = false;
        version_expr *m = nullptr;
        // Each call resumes after the previous match. Matches that came from a directive are
        // passed over in search of an ordinary one; if none follows, the symbol is hidden.
        while ((m = t->match(&t->globals, m, name))) {
          if (m->flags & VERSION_EXPR_BY_DIRECTIVE) {
            by_directive = true;
            continue;
          }
          h->verinfo = t;
          // A global match overrides a local "*" seen in an earlier node.
          local_node = nullptr;
          m->flags |= VERSION_EXPR_MATCHED;
          break;
        }
        if (m)
          break;
        if (by_directive)
          xof_elf_hide_symbol(d->info, h, true);
      }
      if (t->locals.list) {
        version_expr *m = nullptr;
        while ((m = t->match(&t->locals, m, name))) {
          local_node = t;
          // A local "*" is only provisional and the search goes on, whereas a more specific local
          // pattern ends it. With local "*" in V1 and global "foo" in V2, foo ends up in V2.
          if (std::strcmp(m->pattern, "*") != 0)
            break;
        }
        if (m)
          break;
      }
    }
    if (local_node) {
      h->verinfo = local_node;
      if (h->dynindx != -1 && shared_without_export(d->info))
        xof_elf_hide_symbol(d->info, h, true);
    }
  }
  return true;
}
