// The generic linker, first half: adding the symbols of objects and archives
// to the link hash table through the action table.
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "xof/archive.h"
#include "xof/link_generic.h"

namespace {

// Two routes lead symbols into the link hash table. An object has its symbols read once and passed
// one by one through the action table, while an archive is scanned against the table's undefined
// list and its members are tried until no listed name can be met. The action table turns the kind
// of symbol and the entry's current state into an action, and the adder carries it out, moving
// along indirect and warning links where the action says so. The two routes meet in the undefined
// list: adding symbols appends names to it, and the archive scan walks it while it grows. Archive
// and member pass numbers keep one scan from checking a member twice without cause.
constexpr const char SOURCE[] = "xof/linker";

}  // namespace

// Columns in state order: new, undefined, weak undefined, defined, weak
// defined, common, indirect, warning.
const link_action link_action_table[8][8] = {
    // row_undef
    {act_undef, act_none, act_undef, act_ref, act_ref, act_none, act_ref_cycle, act_warn_cycle},
    // row_weak_undef
    {act_weak_undef, act_none, act_none, act_ref, act_ref, act_none, act_ref_cycle,
     act_warn_cycle},
    // row_def
    {act_def, act_def, act_def, act_multiple_def, act_def, act_def_over_common, act_multiple_def,
     act_cycle},
    // row_weak_def
    {act_weak_def, act_weak_def, act_weak_def, act_none, act_none, act_none, act_none, act_cycle},
    // row_common
    {act_common, act_common, act_common, act_common_ref, act_common, act_bigger_common,
     act_ref_cycle, act_warn_cycle},
    // row_indirect
    {act_indirect, act_indirect, act_indirect, act_multiple_def, act_indirect,
     act_common_indirect, act_multiple_indirect, act_cycle},
    // row_warning
    {act_make_warning, act_warn, act_warn, act_warn_or_make, act_warn_or_make, act_warn,
     act_warn_or_make, act_none},
    // row_set
    {act_set, act_set, act_set, act_set, act_set, act_set, act_cycle, act_cycle},
};

namespace {

// Alignment of a common is derived from its size alone and capped at 2^4, that is 16 bytes: size 8
// gives power 3, size 4096 gives 12 and is cut to 4.
uint32_t common_power(uint32_t size)
{
  unsigned p = xof_log2(size);
  return p > 4 ? 4 : p;
}

// The section a common symbol of `file` will be allocated in.
xof_section *common_section(xof_file *file, xof_section *section)
{
  // With no file there is nowhere to make a section, so the given one is used as it is. A section
  // the file already owns is also kept, flags included; otherwise a section of the same name, or
  // COMMON, is found or made in the file.
  if (!file)
    return section;
  xof_section *chosen;
  if (section == &xof_com_section)
    chosen = xof_find_or_make_section(file, "COMMON");
  else if (section->owner == file)
    return section;
  else
    chosen = xof_find_or_make_section(file, section->name);
  if (chosen)
    chosen->flags = SEC_ALLOC;
  return chosen;
}

// Gives null for a null section, so callers can pass on the section of an entry that has none.
xof_file *owner_of(const xof_section *section) { return section ? section->owner : nullptr; }

// The file a warning about the entry names: who referenced or defined it.
xof_file *entry_owner(xof_link_hash_entry *h)
{
  // Warning entries wrap the real one, so they are peeled off first. A warning linked to itself
  // ends the walk and then falls to the default case, which yields null, as does an indirect
  // entry.
  while (h && h->type == lh_warning) {
    xof_link_hash_entry *next = h->u.w.link;
    if (next == h)
      break;
    h = next;
  }
  if (!h)
    return nullptr;
  switch (h->type) {
  case lh_undefined:
  case lh_weak_undefined:
    return h->u.undef.file;
  case lh_defined:
  case lh_weak_defined:
    return owner_of(h->u.def.section);
  case lh_common:
    return h->u.c.p ? owner_of(h->u.c.p->section) : nullptr;
  default:
    return nullptr;
  }
}

// An entry counts as referenced if it has a successor on the undefined list, if it is the tail
// (whose successor is null), or if ref() has linked it to itself. Entries dropped from the list by
// the archive scan keep their successor and so still count.
bool is_referenced(const xof_link_info *info, const xof_link_hash_entry *h)
{
  return h->undef_next || info->hash->undefs_tail == h;
}

// "_GLOBAL_" followed by a joiner, I or D and the joiner again, after any
// number of leading underscores; the seventh character is not compared.
bool is_global_ctor_dtor(const char *name, char *kind)
{
  if (name[0] != '_')
    return false;
  const char *s = name + 1;
  while (*s == '_')
    ++s;
  // Ten characters must be present before s[7] to s[9] are read. For "_GLOBAL_$I$x", s starts at
  // the G, s[7] and s[9] are both '$' and s[8] is 'I', so the kind is a constructor.
  if (strnlen(s, 10) < 10 || std::strncmp(s, "GLOBAL", 6) != 0)
    return false;
  if ((s[8] != 'I' && s[8] != 'D') || s[7] != s[9])
    return false;
  *kind = s[8];
  return true;
}

// Holds the arguments of one symbol addition, which stay fixed while run() may change both the row
// and the entry it works on. It is built for a single run() and owns nothing it points to.
class adder {
 public:
  adder(xof_link_info *info, xof_file *file, const char *name, xof_section *section,
        xof_vma value, const char *string, bool copy, bool ctor_scan,
        xof_link_hash_entry **slot)
      : info_(info), file_(file), name_(name), section_(section), value_(value),
        string_(string), copy_(copy), ctor_scan_(ctor_scan), slot_(slot)
  {
  }

  bool run(link_row row, xof_link_hash_entry *h);

 private:
  const char *hname(const xof_link_hash_entry *h) const { return h->root.string; }
  bool def(xof_link_hash_entry *h, xof_link_hash_type type);
  bool common(xof_link_hash_entry *h);
  bool bigger_common(xof_link_hash_entry *h);
  bool multiple_def(xof_link_hash_entry *h);
  // Sets *cycle when the loop must go on with h.
  bool indirect(xof_link_hash_entry *h, link_row *row, bool *cycle);
  bool make_warning(xof_link_hash_entry *h);
  bool warn(xof_link_hash_entry *h);
  void ref(xof_link_hash_entry *h);

  xof_link_info *info_;
  xof_file *file_;
  const char *name_;
  xof_section *section_;
  xof_vma value_;
  const char *string_;
  bool copy_;
  bool ctor_scan_;
  xof_link_hash_entry **slot_;
};

// Overwrites the entry with the new definition and then, if the scan is on, reports constructor
// and destructor names. The old type is saved first because the abort check needs the state before
// the overwrite: a name of this style must not replace a weak definition, whose own report could
// already have gone out.
bool adder::def(xof_link_hash_entry *h, xof_link_hash_type type)
{
  xof_link_hash_type old = h->type;
  h->type = type;
  h->u.def.section = section_;
  h->u.def.value = value_;
  char kind;
  if (ctor_scan_ && is_global_ctor_dtor(name_, &kind)) {
    if (old == lh_weak_defined)
      _xof_abort(SOURCE, __LINE__, "_xof_generic_link_add_one_symbol");
    return info_->callbacks->ctor_dtor_seen(info_, kind == 'I', hname(h), file_, section_,
                                            value_);
  }
  return true;
}

bool adder::common(xof_link_hash_entry *h)
{
  // A new name goes on the undefined list even though it becomes a common, because the archive
  // scan looks there for commons that a member might really define.
  if (h->type == lh_new)
    xof_link_hash_add_undefined(info_->hash, h);
  // Both steps that can fail, the allocation and the choice of section, come before the type
  // changes, so a failure never leaves an entry marked common without its details.
  auto *p = static_cast<xof_link_common_info *>(
      xof_hash_allocate(&info_->hash->table, sizeof(xof_link_common_info)));
  if (!p)
    return false;
  xof_section *where = common_section(file_, section_);
  if (!where)
    return false;
  h->type = lh_common;
  ++info_->hash->commons_made;
  h->u.c.size = value_;
  h->u.c.p = p;
  p->alignment_power = common_power(value_);
  p->section = where;
  return true;
}

// The callback hears of each meeting of two commons, whichever is larger. The entry then changes
// only if the new size is strictly greater: 16 after 8 takes over size, alignment and section,
// while 8 after 16 or after 8 leaves all three alone.
bool adder::bigger_common(xof_link_hash_entry *h)
{
  XOF_ASSERT(SOURCE, h->type == lh_common);
  xof_section *old_section = h->u.c.p ? h->u.c.p->section : nullptr;
  if (!info_->callbacks->common_conflict(info_, hname(h), owner_of(old_section), lh_common,
                                         h->u.c.size, file_, lh_common, value_))
    return false;
  if (value_ > h->u.c.size && h->u.c.p) {
    xof_section *where = common_section(file_, section_);
    if (!where)
      return false;
    h->u.c.size = value_;
    h->u.c.p->alignment_power = common_power(value_);
    h->u.c.p->section = where;
  }
  return true;
}

// Decides whether a second definition is worth reporting. It expects a defined or an indirect
// entry and aborts on others; an indirect one is presented to the callback as lying in the
// indirect section with value 0.
bool adder::multiple_def(xof_link_hash_entry *h)
{
  if (info_->flags & XOF_LINK_ALLOW_MULTIPLE_DEFINITION)
    return true;
  xof_section *msec;
  xof_vma mval;
  if (h->type == lh_defined) {
    msec = h->u.def.section;
    mval = h->u.def.value;
  } else if (h->type == lh_indirect) {
    msec = &xof_ind_section;
    mval = 0;
  } else {
    _xof_abort(SOURCE, __LINE__, "_xof_generic_link_add_one_symbol");
  }
  // Two absolute definitions with the same value agree, so they are accepted silently; a differing
  // value, or a section that is not absolute on either side, goes to the callback.
  if (xof_is_abs_section(section_) && xof_is_abs_section(msec) && mval == value_)
    return true;
  return info_->callbacks->duplicate_definition(info_, hname(h), owner_of(msec), msec, mval,
                                                file_, section_, value_);
}

// Turns h into an alias of the entry named by string_. The checks and the lookup come before h is
// touched, so a failure leaves h in its old state.
bool adder::indirect(xof_link_hash_entry *h, link_row *row, bool *cycle)
{
  if (!string_) {
    xof_set_error(xof_error_bad_value);
    return false;
  }
  xof_link_hash_entry *target =
      xof_link_hash_lookup_wrapped(file_, info_, string_, true, copy_, false);
  if (!target)
    return false;
  // Making h stand for a chain that leads back to h would close a loop.
  if (_xof_link_hash_chain_reaches(target, h)) {
    _xof_report("%s: indirect symbol `%s' to `%s' is a loop", xof_display_name(file_),
                hname(h), string_);
    xof_set_error(xof_error_invalid_operation);
    return false;
  }
  // A target nobody has mentioned yet becomes an undefined reference from this file and joins the
  // undefined list, so that a later archive can supply it.
  if (target->type == lh_new) {
    target->type = lh_undefined;
    target->u.undef.file = file_;
    xof_link_hash_add_undefined(info_->hash, target);
  }
  // References h already had are pushed down to the target.
  if (h->type != lh_new) {
    *row = row_undef;
    *cycle = true;
  }
  h->type = lh_indirect;
  h->u.i.link = target;
  return true;
}

// Puts a warning entry in front of h: a fresh entry takes a copy of h, becomes a warning linked to
// h, and replaces h in the table. Pointers to h held elsewhere, such as on the undefined list,
// stay valid because h itself is not moved.
bool adder::make_warning(xof_link_hash_entry *h)
{
  xof_hash_table *table = &info_->hash->table;
  auto *sub = reinterpret_cast<xof_link_hash_entry *>(table->newfunc(nullptr, table,
                                                                     hname(h)));
  if (!sub)
    return false;
  std::memcpy(sub, h, sizeof(xof_link_hash_entry));
  sub->type = lh_warning;
  sub->u.w.link = h;
  const char *text = string_;
  if (copy_ && text) {
    size_t len = std::strlen(text);
    auto *dup = static_cast<char *>(xof_hash_allocate(table, len + 1));
    if (!dup)
      return false;
    std::memcpy(dup, text, len + 1);
    text = dup;
  }
  sub->u.w.warning = text;
  _xof_link_hash_replace(info_->hash, h, sub);
  // The caller's slot must follow the replacement, since later lookups of the name now find the
  // warning entry and no longer h.
  if (slot_)
    *slot_ = sub;
  return true;
}

bool adder::warn(xof_link_hash_entry *h)
{
  return info_->callbacks->symbol_warning(info_, string_, hname(h), entry_owner(h), nullptr, 0);
}

// Marks an entry as referenced without putting it on the undefined list, by linking it to itself.
// An entry already on the list is left alone: a self link on the tail would make the list endless.
void adder::ref(xof_link_hash_entry *h)
{
  if (!h->undef_next && info_->hash->undefs_tail != h)
    h->undef_next = h;
}

// Applies table actions until one finishes the job. Most cases return or break at once; the loop
// repeats when the action moves on to a linked entry or when indirect() asks for another round.
bool adder::run(link_row row, xof_link_hash_entry *h)
{
  // The walk along indirect and warning links stops at an entry met twice.
  xof_link_hash_entry *mark = h;
  size_t steps = 0, power = 1;
  for (;;) {
    // The state is used as a column index, so a value past lh_warning would read outside the
    // table.
    if (h->type > lh_warning)
      _xof_abort(SOURCE, __LINE__, "_xof_generic_link_add_one_symbol");
    bool cycle = false;
    bool move = false;
    switch (link_action_table[row][h->type]) {
    case act_fail:
      _xof_abort(SOURCE, __LINE__, "_xof_generic_link_add_one_symbol");
    case act_undef:
      h->type = lh_undefined;
      h->u.undef.file = file_;
      xof_link_hash_add_undefined(info_->hash, h);
      break;
    case act_weak_undef:
      h->type = lh_weak_undefined;
      h->u.undef.file = file_;
      break;
    case act_def:
      return def(h, lh_defined);
    case act_weak_def:
      return def(h, lh_weak_defined);
    case act_def_over_common: {
      XOF_ASSERT(SOURCE, h->type == lh_common);
      xof_section *old = h->type == lh_common && h->u.c.p ? h->u.c.p->section : nullptr;
      // The conflict is reported while the entry is still a common, since its size and section are
      // needed for the message and def() then replaces them.
      if (!info_->callbacks->common_conflict(info_, hname(h), owner_of(old), lh_common,
                                             h->u.c.size, file_, lh_defined, 0))
        return false;
      return def(h, lh_defined);
    }
    case act_common:
      return common(h);
    case act_ref:
      ref(h);
      break;
    case act_common_ref: {
      bool defined = h->type == lh_defined || h->type == lh_weak_defined;
      return info_->callbacks->common_conflict(info_, hname(h),
                                               defined ? owner_of(h->u.def.section) : nullptr,
                                               h->type, 0, file_, lh_common, value_);
    }
    case act_none:
      break;
    case act_bigger_common:
      return bigger_common(h);
    case act_multiple_def:
      return multiple_def(h);
    case act_multiple_indirect:
      // Repeating an indirect symbol with the same target name is harmless and ignored. A plain
      // definition has no string_ and so goes on to multiple_def().
      if (h->type == lh_indirect && h->u.i.link && string_ &&
          std::strcmp(h->u.i.link->root.string, string_) == 0)
        break;
      return multiple_def(h);
    case act_common_indirect: {
      XOF_ASSERT(SOURCE, h->type == lh_common);
      xof_section *old = h->type == lh_common && h->u.c.p ? h->u.c.p->section : nullptr;
      if (!info_->callbacks->common_conflict(info_, hname(h), owner_of(old), lh_common,
                                             h->u.c.size, file_, lh_indirect, 0))
        return false;
      if (!indirect(h, &row, &cycle))
        return false;
      break;
    }
    case act_indirect:
      if (!indirect(h, &row, &cycle))
        return false;
      break;
    case act_set:
      return info_->callbacks->set_element(info_, h, XOF_RELOC_CTOR, file_, section_, value_);
    case act_make_warning:
      return make_warning(h);
    case act_warn:
      return warn(h);
    case act_warn_or_make:
      // If the name has been referenced already, the warning is due now. If not, it is stored in a
      // warning entry, and the first reference that meets it triggers act_warn_cycle.
      return is_referenced(info_, h) ? warn(h) : make_warning(h);
    case act_cycle:
      move = true;
      break;
    case act_ref_cycle:
      ref(h);
      move = true;
      break;
    case act_warn_cycle:
      // The text is cleared once issued, so later references pass through the entry without
      // repeating the warning.
      if (h->u.w.warning) {
        if (!info_->callbacks->symbol_warning(info_, h->u.w.warning, hname(h), file_, nullptr,
                                              0))
          return false;
        h->u.w.warning = nullptr;
      }
      move = true;
      break;
    }
    if (move) {
      xof_link_hash_entry *next = h->type == lh_indirect ? h->u.i.link : h->u.w.link;
      // Reaching the marked entry again means the links form a loop; the addition ends there and
      // reports success.
      if (!next || next == mark)
        return true;
      h = next;
      // The mark jumps to the current entry after 1, then 2, then 4 more steps, and so on. The
      // growing gap lets it catch a loop of any length, even one that does not include the
      // starting entry.
      if (++steps == power) {
        mark = h;
        power *= 2;
        steps = 0;
      }
      continue;
    }
    // When indirect() has converted an entry that was not new, the row is now row_undef and h is
    // indirect. The next round therefore marks h as referenced and moves to the target, which
    // receives the reference.
    if (!cycle)
      return true;
  }
}

// The order of the tests matters because flags can be combined. Indirect, warning and constructor
// override the section, and weakness is tested before common, so a weak symbol in a common section
// is added as a weak definition.
link_row row_of(uint32_t flags, const xof_section *section)
{
  if (xof_is_ind_section(section) || (flags & SYM_INDIRECT))
    return row_indirect;
  if (flags & SYM_WARNING)
    return row_warning;
  if (flags & SYM_CONSTRUCTOR)
    return row_set;
  if (xof_is_und_section(section))
    return (flags & SYM_WEAK) ? row_weak_undef : row_undef;
  if (flags & SYM_WEAK)
    return row_weak_def;
  if (xof_is_com_section(section))
    return row_common;
  return row_def;
}

bool kept_for_link(const xof_symbol *p)
{
  return (p->flags & (SYM_INDIRECT | SYM_WARNING | SYM_GLOBAL | SYM_CONSTRUCTOR | SYM_WEAK)) ||
         xof_is_und_section(p->section) || xof_is_com_section(p->section) ||
         xof_is_ind_section(p->section);
}

bool add_symbol_list(xof_file *file, xof_link_info *info, bool ctor_scan)
{
  xof_symbol **syms = file->outsymbols;
  uint32_t count = file->symcount;
  // The entries can be treated as xof_generic_link_hash_entry, which has the sym field, only when
  // this holds; it also limits chosen symbols to inputs of the target that created the table.
  bool chooses = info->hash->creator == file->target && info->hash->kind == 0;
  for (uint32_t i = 0; i < count; ++i) {
    xof_symbol *p = syms[i];
    if (!kept_for_link(p))
      continue;
    const char *name = p->name;
    const char *string = nullptr;
    // An indirect symbol takes two slots: the next symbol's name is its target, and ++i consumes
    // that slot. If it is the last symbol, string stays null and indirect() fails with a bad value
    // error.
    if (((p->flags & SYM_INDIRECT) || xof_is_ind_section(p->section)) && i + 1 < count) {
      string = syms[++i]->name;
    } else if ((p->flags & SYM_WARNING) && i + 1 < count) {
      // For a warning the roles are swapped: this symbol's name is the text and the next symbol's
      // name is the one to warn about.
      string = name;
      name = syms[++i]->name;
    }
    xof_link_hash_entry *h = nullptr;
    if (!_xof_generic_link_add_one_symbol(info, file, name, p->flags, p->section, p->value,
                                          string, false, ctor_scan, &h))
      return false;
    // If the set callback left the entry new, nothing was made of the symbol, so it gets no entry.
    if ((p->flags & SYM_CONSTRUCTOR) && (!h || h->type == lh_new)) {
      p->udata.p = nullptr;
      continue;
    }
    if (chooses && h) {
      auto *g = reinterpret_cast<xof_generic_link_hash_entry *>(h);
      // The first symbol seen is kept until a better one comes. A definition replaces whatever is
      // there, a common replaces only an undefined symbol, and an undefined symbol replaces
      // nothing.
      if (!g->sym || (!xof_is_und_section(p->section) &&
                      (!xof_is_com_section(p->section) || xof_is_und_section(g->sym->section)))) {
        g->sym = p;
        if (xof_is_com_section(p->section))
          p->flags |= SYM_OLD_COMMON;
      }
    }
    p->udata.p = h;
  }
  return true;
}

bool add_object_symbols(xof_file *file, xof_link_info *info, bool ctor_scan)
{
  return _xof_generic_link_read_symbols(file) && add_symbol_list(file, info, ctor_scan);
}

bool is_undefined_or_common(const xof_link_hash_entry *h)
{
  return h->type == lh_undefined || h->type == lh_common;
}

// Looks for a reason to link the member by comparing its symbols with the table. The first
// non-common symbol that meets an undefined or common entry settles it: the callback is told, all
// the member's symbols are added, and the search ends. Common symbols usually only adjust the
// entry, so the search goes on.
bool check_member(xof_file *member, xof_link_info *info, bool *needed, bool ctor_scan)
{
  *needed = false;
  if (!_xof_generic_link_read_symbols(member))
    return false;
  xof_symbol **syms = member->outsymbols;
  for (uint32_t i = 0; i < member->symcount; ++i) {
    xof_symbol *p = syms[i];
    bool com = xof_is_com_section(p->section);
    if (!com && !(p->flags & (SYM_GLOBAL | SYM_INDIRECT | SYM_WEAK)))
      continue;
    xof_link_hash_entry *h = xof_link_hash_lookup(info->hash, p->name, false, false, true);
    // A weak undefined reference never pulls a member in.
    if (!h || !is_undefined_or_common(h))
      continue;
    if (!com) {
      if (!info->callbacks->archive_member_needed(info, member, p->name))
        return false;
      if (!add_symbol_list(member, info, ctor_scan))
        return false;
      *needed = true;
      return true;
    }
    // A common symbol carries its size where others carry an address.
    uint32_t size = p->value + (p->section ? p->section->vma : 0);
    if (h->type == lh_undefined) {
      xof_file *referrer = h->u.undef.file;
      if (!referrer) {
        // Made undefined by the linker program itself (-u): link the member.
        if (!info->callbacks->archive_member_needed(info, member, p->name))
          return false;
        *needed = true;
        return true;
      }
      // Only a common here: the reference becomes a common without the member.
      auto *c = static_cast<xof_link_common_info *>(
          xof_hash_allocate(&info->hash->table, sizeof(xof_link_common_info)));
      if (!c)
        return false;
      // The section is made in the file that holds the reference, because the member itself is not
      // being linked on account of this symbol.
      xof_section *where = xof_find_or_make_section(
          referrer, p->section == &xof_com_section ? "COMMON" : p->section->name);
      if (!where)
        return false;
      where->flags = SEC_ALLOC;
      c->alignment_power = common_power(size);
      c->section = where;
      h->type = lh_common;
      ++info->hash->commons_made;
      h->u.c.size = size;
      h->u.c.p = c;
    } else if (size > h->u.c.size) {
      h->u.c.size = size;
    }
  }
  return true;
}

bool check_member_plain(xof_file *member, xof_link_info *info, bool *needed)
{
  return check_member(member, info, needed, false);
}

bool check_member_ctors(xof_file *member, xof_link_info *info, bool *needed)
{
  return check_member(member, info, needed, true);
}

bool add_symbols(xof_file *file, xof_link_info *info, bool ctor_scan)
{
  switch (file->format) {
  case xof_format_object:
    return add_object_symbols(file, info, ctor_scan);
  case xof_format_archive:
    return _xof_generic_link_add_archive_symbols(
        file, info, ctor_scan ? check_member_ctors : check_member_plain);
  default:
    xof_set_error(xof_error_wrong_format);
    return false;
  }
}

// The archive's symbol index as a map from name to the index entries that
// carry it, in index order.
struct map_node {
  map_node *next;
  long index;
};

// The index may list one name several times, so each entry keeps a chain of nodes; the tail
// pointer lets nodes be appended in index order without walking the chain.
struct map_entry {
  xof_hash_entry root;
  map_node *head;
  map_node *tail;
};

xof_hash_entry *map_entry_new(xof_hash_entry *entry, xof_hash_table *table, const char *string)
{
  if (!entry)
    entry = static_cast<xof_hash_entry *>(xof_hash_allocate(table, sizeof(map_entry)));
  if (!entry)
    return nullptr;
  xof_hash_new_entry(entry, table, string);
  auto *m = reinterpret_cast<map_entry *>(entry);
  m->head = m->tail = nullptr;
  return entry;
}

// Reads the index twice, first to count and then to fill. Nodes and entries come from the map's
// own pool, so freeing the table releases everything, including what a failed fill leaves behind.
bool build_map(xof_file *archive, xof_hash_table *map)
{
  long count = 0;
  xof_archive_symbol *sym = nullptr;
  for (long i = -1; (i = xof_archive_next_index_entry(archive, i, &sym)) != -1;)
    ++count;
  // A large index gets about one bucket per name, forced odd: a count of 5000, if above the
  // default, gives 5001.
  uint32_t size = count > long{XOF_HASH_DEFAULT_SIZE} ? static_cast<uint32_t>(count | 1)
                                                      : XOF_HASH_DEFAULT_SIZE;
  if (!xof_hash_table_init_sized(map, map_entry_new, size))
    return false;
  for (long i = -1; (i = xof_archive_next_index_entry(archive, i, &sym)) != -1;) {
    auto *m = reinterpret_cast<map_entry *>(xof_hash_lookup(map, sym->name, true, false));
    auto *node = static_cast<map_node *>(xof_hash_allocate(map, sizeof(map_node)));
    if (!m || !node)
      return false;
    node->next = nullptr;
    node->index = i;
    if (m->tail)
      m->tail->next = node;
    else
      m->head = node;
    m->tail = node;
  }
  return true;
}

}  // namespace

bool _xof_generic_link_add_one_symbol(xof_link_info *info, xof_file *file, const char *name,
                                      uint32_t flags, xof_section *section, xof_vma value,
                                      const char *string, bool copy, bool ctor_scan,
                                      xof_link_hash_entry **entry_slot)
{
  link_row row = row_of(flags, section);
  xof_link_hash_entry *h = entry_slot ? *entry_slot : nullptr;
  if (!h) {
    // References go through the wrapped lookup, which may choose another name, while definitions
    // use the plain one. Neither lookup follows links, so the state machine gets to see indirect
    // and warning entries.
    if (row == row_undef || row == row_weak_undef)
      h = xof_link_hash_lookup_wrapped(file, info, name, true, copy, false);
    else
      h = xof_link_hash_lookup(info->hash, name, true, copy, false);
    if (!h) {
      if (entry_slot)
        *entry_slot = nullptr;
      return false;
    }
  }
  // The test uses the name as the file gave it, but the callback receives the entry's name, which
  // can differ after a wrapped lookup.
  if ((info->flags & XOF_LINK_NOTICE_ALL) ||
      (info->notice_hash && xof_hash_lookup(info->notice_hash, name, false, false))) {
    if (!info->callbacks->symbol_notice(info, h->root.string, file, section, value))
      return false;
  }
  // Stored before the run so that make_warning() can overwrite it with the entry that takes this
  // one's place.
  if (entry_slot)
    *entry_slot = h;
  adder a(info, file, name, section, value, string, copy, ctor_scan, entry_slot);
  return a.run(row, h);
}

bool _xof_generic_link_read_symbols(xof_file *file)
{
  // A non-null outsymbols is the sign that reading is done. It is set only after success, so a
  // failed read can be tried again.
  if (file->outsymbols)
    return true;
  long bound = file->target->get_symtab_upper_bound(file);
  if (bound < 0)
    return false;
  // Room for at least one pointer is requested even when the bound is 0, so that a file without
  // symbols still gets an array to record.
  size_t bytes = static_cast<size_t>(bound) < sizeof(xof_symbol *) ? sizeof(xof_symbol *)
                                                                    : static_cast<size_t>(bound);
  auto **syms = static_cast<xof_symbol **>(xof_alloc(file, bytes));
  if (!syms)
    return false;
  long count = file->target->read_symtab(file, syms);
  if (count < 0)
    return false;
  file->outsymbols = syms;
  file->symcount = static_cast<uint32_t>(count);
  return true;
}

bool _xof_generic_link_add_symbols(xof_file *file, xof_link_info *info)
{
  return add_symbols(file, info, false);
}

bool _xof_generic_link_add_symbols_with_ctors(xof_file *file, xof_link_info *info)
{
  return add_symbols(file, info, true);
}

bool _xof_generic_link_add_archive_symbols(xof_file *archive, xof_link_info *info,
                                           xof_archive_member_check check)
{
  if (!archive->has_index) {
    // Without an index, an archive is accepted only if opening its first member yields nothing, as
    // with an empty archive.
    if (!archive->target->open_next_archived_file(archive, nullptr))
      return true;
    xof_set_error(xof_error_no_archive_index);
    return false;
  }

  // Zeroed because build_map() can fail before the table is set up, and the table is freed on that
  // path too.
  xof_hash_table map{};
  if (!build_map(archive, &map)) {
    xof_hash_table_free(&map);
    return false;
  }

  bool ok = true;
  // A member's archive_pass of -1 means skip it for good, and a value equal to pass means already
  // checked and not needed. With an archive_pass of 0 this scan starts at 1; an unneeded member is
  // stamped 1, and after a pull raises pass to 2 it no longer matches and may be checked again.
  int pass = archive->archive_pass + 1;
  xof_link_hash_table *table = info->hash;
  // Pointing at the link rather than at the entry lets an entry be unlinked by a single store,
  // including the first one.
  xof_link_hash_entry **pundef = &table->undefs;
  while (ok && *pundef) {
    xof_link_hash_entry *h = *pundef;
    if (!is_undefined_or_common(h)) {
      // Defined by now: off the list, except the tail, which later
      // additions and the referenced test still need.
      if (h != table->undefs_tail)
        *pundef = h->undef_next;
      else
        pundef = &h->undef_next;
      continue;
    }
    auto *m = reinterpret_cast<map_entry *>(xof_hash_lookup(&map, h->root.string, false, false));
    if (!m && info->auto_import) {
      // The sizeof counts the terminating null: for "foo" it gives 3 + 7 = 10, the 9 characters of
      // "__imp_foo" and the null.
      size_t len = std::strlen(h->root.string) + sizeof("__imp_");
      auto *buf = static_cast<char *>(xof_malloc(len));
      if (!buf) {
        ok = false;
        break;
      }
      std::snprintf(buf, len, "__imp_%s", h->root.string);
      m = reinterpret_cast<map_entry *>(xof_hash_lookup(&map, buf, false, false));
      std::free(buf);
    }
    // Candidates are tried in index order until the name is defined. A common still qualifies, so
    // a later member with a real definition can be pulled in for it.
    for (map_node *n = m ? m->head : nullptr; n && is_undefined_or_common(h); n = n->next) {
      xof_file *member = archive->target->get_elt_at_index(archive, n->index);
      if (!member) {
        ok = false;
        break;
      }
      if (member->archive_pass == -1 || member->archive_pass == pass)
        continue;
      // A member that is not an object is marked -1 and passed over without failing the scan.
      if (!xof_check_format(member, xof_format_object)) {
        member->archive_pass = -1;
        continue;
      }
      bool needed = false;
      if (!check(member, info, &needed)) {
        ok = false;
        break;
      }
      if (needed) {
        member->archive_pass = -1;
        // Members found unneeded earlier in this scan may be needed now.
        ++pass;
      } else {
        member->archive_pass = pass;
      }
    }
    // The link is read after the members were added, so names they appended to the list are
    // reached in this same walk.
    pundef = &h->undef_next;
  }

  xof_hash_table_free(&map);
  // Saving the pass makes a later scan of this archive start higher, so members that were not
  // needed are checked again, while those at -1 stay skipped.
  if (ok)
    archive->archive_pass = pass;
  return ok;
}

// With the offset set to the section's own address, a symbol at value 0x10 in a section at 0x1000
// resolves to 0x1010 against the absolute section.
void _xof_generic_link_just_syms(xof_section *section, xof_link_info *)
{
  section->output_section = &xof_abs_section;
  section->output_offset = section->vma;
}

bool _xof_generic_link_split_section(xof_file *, xof_section *) { return false; }
