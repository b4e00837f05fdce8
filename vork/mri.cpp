/*
 * Collects the commands of an MRI script in lists keyed by section name and turns them into output
 * sections once the script has been read. The command functions fill one shared state object;
 * mri_draw_tree merges its lists into `order`, then opens a section for each entry, adds wildcards
 * for its own name and its aliases, and closes it. Loading a file is the exception and takes
 * effect at once. The merge runs once until mri_reset, so commands given after it no longer change
 * the sections.
 */
#include "vork/mri.h"

#include <cstring>
#include <list>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "vork/expr.h"
#include "vork/statements.h"

namespace vork {

namespace {

struct mri_section {
  const char *name;
  const char *alias;
  expression_node *vma;
  expression_node *align;
  expression_node *subalign;
  bool ok_to_load;
};

// One command list, in command order, with at most one entry per name.
class mri_list {
 public:
  // A repeated name drops its old entry and joins the end, so the last command decides both value
  // and place: a, b, a leaves b, a. The index keeps a view of the name, whose text must therefore
  // outlive the entry.
  mri_section *replace(mri_section entry) {
    auto it = index_.find(entry.name);
    if (it != index_.end()) {
      entries_.erase(it->second);
      index_.erase(it);
    }
    entries_.push_back(entry);
    auto last = std::prev(entries_.end());
    index_.emplace(last->name, last);
    return &*last;
  }
  mri_section *find(const char *name) {
    auto it = index_.find(name);
    return it == index_.end() ? nullptr : &*it->second;
  }
  bool empty() const { return entries_.empty(); }
  std::list<mri_section> &entries() { return entries_; }
  void clear() {
    entries_.clear();
    index_.clear();
  }

 private:
  std::list<mri_section> entries_;
  std::unordered_map<std::string_view, std::list<mri_section>::iterator> index_;
};

struct mri_state {
  mri_list address, only_load, alias, align, subalign, order;
  expression_node *base = nullptr;
  uint32_t truncate = 0;
  bool done = false;
} state;

void add(mri_list &list, const char *name, expression_node *vma, const char *alias,
         expression_node *align, expression_node *subalign) {
  list.replace({name, alias, vma, align, subalign, false});
}

void add_wildcard_for(const char *name) {
  auto *node = static_cast<wildcard_list *>(statement_alloc(sizeof(wildcard_list)));
  node->next = nullptr;
  node->spec = {name, nullptr, false};
  lang_add_wildcard(nullptr, node, false);
}

}  // namespace

void mri_reset() { state = mri_state(); }

void mri_output_section(const char *name, expression_node *address) {
  add(state.address, name, address, nullptr, nullptr, nullptr);
}

void mri_only_load(const char *name) {
  add(state.only_load, name, nullptr, nullptr, nullptr, nullptr);
}

void mri_base(expression_node *base) { state.base = base; }

void mri_load(const char *name) {
  state.base = nullptr;
  lang_new_input_file(name, input_plain_file, nullptr, true);
}

void mri_order(const char *name) { add(state.order, name, nullptr, nullptr, nullptr, nullptr); }

// The entry is filed under `is`, the name taken in, so a later alias for the same name replaces
// the earlier one. With no name the number serves as text (5 becomes "5"), copied because the
// string is a temporary.
void mri_alias(const char *want, const char *is, uint32_t number) {
  if (!is) is = statement_strdup(std::to_string(number).c_str());
  add(state.alias, is, nullptr, want, nullptr, nullptr);
}

void mri_align(const char *name, expression_node *exp) {
  add(state.align, name, nullptr, nullptr, exp, nullptr);
}

void mri_alignmod(const char *name, expression_node *exp) {
  add(state.subalign, name, nullptr, nullptr, nullptr, exp);
}

void mri_truncate(uint32_t length) { state.truncate = length; }

void mri_draw_tree() {
  if (state.done) return;
  if (state.order.empty()) {
    for (mri_section &s : state.address.entries()) state.order.replace(s);
  } else {
    // With an explicit order, addresses only fill in the sections it names; sections it lacks
    // follow at the end.
    for (mri_section &s : state.address.entries()) {
      if (mri_section *o = state.order.find(s.name))
        o->vma = s.vma;
      else
        add(state.order, s.name, s.vma, nullptr, nullptr, nullptr);
    }
  }
  // With an only-load list, sections outside it still get an output section, but as
  // noload_section. The list itself supplies the sections when nothing else named one.
  if (!state.only_load.empty()) {
    if (state.order.empty())
      for (mri_section &s : state.only_load.entries()) state.order.replace(s);
    for (mri_section &o : state.order.entries())
      if (state.only_load.find(o.name)) o.ok_to_load = true;
  } else {
    if (state.order.empty()) {
      state.done = true;
      return;
    }
    for (mri_section &o : state.order.entries()) o.ok_to_load = true;
  }
  // Names taken in under each section, in command order.
  std::unordered_map<std::string_view, std::vector<const char *>> aliases;
  for (mri_section &a : state.alias.entries()) aliases[a.alias].push_back(a.name);
  for (mri_section &o : state.order.entries()) {
    mri_section *a = state.align.find(o.name);
    mri_section *s = state.subalign.find(o.name);
    // A base left by mri_base goes to the first section, ahead of that section's own address. It
    // is cleared below, so later sections start at their own address or at ".".
    if (!state.base) state.base = o.vma ? o.vma : expr_name(NAME, ".");
    lang_begin_output_section(o.name, state.base, o.ok_to_load ? normal_section : noload_section,
                              a ? a->align : nullptr, s ? s->subalign : nullptr, nullptr);
    state.base = nullptr;
    add_wildcard_for(o.name);
    auto it = aliases.find(o.name);
    if (it != aliases.end())
      for (const char *name : it->second) add_wildcard_for(name);
    lang_end_output_section(nullptr, "*default*", nullptr, nullptr);
  }
  state.done = true;
}

}  // namespace vork
