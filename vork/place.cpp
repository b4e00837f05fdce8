// Placing input sections into output sections: wildcards, sorting,
// orphans, commons, kept and excluded sections.
#include <fnmatch.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <algorithm>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "support/alloc.h"
#include "vork/constructor_sets.h"
#include "vork/driver.h"
#include "vork/expr.h"
#include "vork/messages.h"
#include "vork/parser.h"
#include "vork/scanner.h"
#include "vork/script_ops.h"
#include "vork/stages.h"
#include "vork/statements.h"
#include "xof/arch.h"
#include "xof/error.h"
#include "xof/section.h"
#include "xof/target.h"
#include "xof/xof.h"

namespace vork {

// The output section that takes common symbols no rule placed. map_one sets it at the first rule
// with a pattern named exactly COMMON; if it is still null when place_orphans meets an unplaced
// COMMON section, .bss becomes the default.
output_section_statement *default_common_section = nullptr;

namespace {

void make_output_section(output_section_statement *os);

// Walks an expression tree and makes the output sections that ADDR, LOADADDR or SIZEOF refer to,
// so that they exist before the expression is evaluated. Works in mutual recursion with
// make_output_section.
void make_sections_for_expression(expression_node *e) {
  if (!e) return;
  switch (e->cls) {
    case etree_binary:
      make_sections_for_expression(e->u.ops.lhs);
      make_sections_for_expression(e->u.ops.rhs);
      break;
    case etree_ternary:
      make_sections_for_expression(e->u.ops.lhs);
      make_sections_for_expression(e->u.ops.rhs);
      make_sections_for_expression(e->u.ops.third);
      break;
    case etree_unary:
      make_sections_for_expression(e->u.ops.lhs);
      break;
    case etree_assert:
      make_sections_for_expression(e->u.assert_.child);
      break;
    case etree_assign:
    case etree_provide:
    case etree_provided:
      make_sections_for_expression(e->u.assign.src);
      break;
    case etree_name:
      if (e->code == ADDR || e->code == LOADADDR || e->code == SIZEOF) {
        // The lookup only finds statements that already exist, so a name the script has not
        // declared is passed over and creates nothing.
        output_section_statement *os = lang_find_output_section(e->u.assign.dst);
        if (os && !os->section) make_output_section(os);
      }
      break;
    default:
      break;
  }
}

// Gives an output section statement its section in the output file, reusing one of the same name
// if present. Calling it again is harmless, since a statement that has its section returns at
// once.
void make_output_section(output_section_statement *os) {
  if (os->section) return;
  if (std::strcmp(os->name, "/DISCARD/") == 0)
    report_message("%P%F: Illegal use of `%s' section\n", os->name);
  xof_section *s = xof_get_section_by_name(output_file, os->name);
  if (!s) s = xof_make_section(output_file, os->name);
  if (!s)
    report_message("%P%F: output format %s cannot represent section called %s\n",
                   output_file->target->target_name, os->name);
  // Must be set before the address trees are walked. If the address of .a uses SIZEOF(.b) and that
  // of .b uses ADDR(.a), the second visit to .a then stops at the check on top instead of
  // recursing for ever.
  os->section = s;
  s->output_section = s;
  s->output_offset = 0;
  make_sections_for_expression(os->addr_tree);
  make_sections_for_expression(os->load_base);
}

// Assigns an input section to os and appends a statement for it to list. A non-null output_section
// is the mark of a section already dealt with, so the first rule to take a section wins. Nothing
// is appended when the section is discarded or already taken, and callers test for that.
void add_section(statement_list *list, xof_section *section, output_section_statement *os,
                 input_file_statement *file) {
  bool relocatable = xof_link_relocatable(&link_info);
  bool discard = false;
  // An excluded section is dropped from a final link; a relocatable link drops it only if it also
  // holds debugging information.
  if ((section->flags & SEC_EXCLUDE) && ((section->flags & SEC_DEBUGGING) || !relocatable))
    discard = true;
  if (std::strcmp(os->name, "/DISCARD/") == 0) discard = true;
  if ((link_info.strip == 1 || link_info.strip == 3) && (section->flags & SEC_DEBUGGING))
    discard = true;
  if (discard) {
    // The absolute section stands for "discarded": it makes output_section non-null, so later
    // rules and place_orphans pass the section over. A section placed earlier keeps its place.
    if (!section->output_section) section->output_section = &xof_abs_section;
    return;
  }
  if (section->output_section) return;
  make_output_section(os);
  xof_section *out = os->section;
  // Read before the mark is set: the first input gives the output its flags as they are, while
  // later ones have to be reconciled with what is there.
  bool first = !out->linker_has_input;
  out->linker_has_input = 1;
  auto *is = static_cast<input_section_statement *>(statement_alloc(sizeof(input_section_statement)));
  is->header.next = nullptr;
  is->header.kind = input_section_statement_kind;
  is->section = section;
  is->ifile = file;
  statement_list_append(list, &is->header);
  section->output_section = out;

  uint32_t flags = section->flags & ~uint32_t(SEC_NEVER_LOAD);
  if (!relocatable) flags &= ~uint32_t(SEC_LINK_ONCE | SEC_LINK_DUPLICATES);
  // The output stays read-only only while its inputs are. With inputs read-only, writable,
  // read-only, the first sets the flag, the second clears it further down, and here the third
  // loses its own flag so that it cannot set it again.
  if (!first && !(out->flags & SEC_READONLY)) flags &= ~uint32_t(SEC_READONLY);
  // Merging survives only if the inputs agree on both flags and on the entry size. Entry sizes 1
  // and 4 clear the flags on both sides; a later mergeable input then differs from the output and
  // loses its flags too, so merging does not come back.
  if (!first && (((out->flags ^ flags) & (SEC_MERGE | SEC_STRINGS)) ||
                 ((out->flags & flags & SEC_MERGE) && out->entsize != section->entsize))) {
    out->flags &= ~uint32_t(SEC_MERGE | SEC_STRINGS);
    flags &= ~uint32_t(SEC_MERGE | SEC_STRINGS);
  }
  out->flags |= flags;
  if (flags & SEC_MERGE) out->entsize = section->entsize;
  if (!(section->flags & SEC_READONLY)) out->flags &= ~uint32_t(SEC_READONLY);
  // Done on each call, after the flags are combined, because the input's own SEC_ALLOC or SEC_LOAD
  // has just been added back.
  switch (os->section_type) {
    case dsect_section:
    case copy_section:
    case info_section:
    case overlay_section:
      out->flags &= ~uint32_t(SEC_ALLOC);
      break;
    case noload_section:
      out->flags &= ~uint32_t(SEC_LOAD);
      out->flags |= SEC_NEVER_LOAD;
      break;
    default:
      break;
  }
  if (section->flags & SEC_SMALL_DATA) out->flags |= SEC_SMALL_DATA;
  if (section->alignment_power > out->alignment_power)
    out->alignment_power = section->alignment_power;
  // An alignment given for the output section replaces the largest input alignment, even when it
  // is smaller; -1 means none was given.
  if (os->section_alignment != -1) out->alignment_power = uint32_t(os->section_alignment);
  if (section->flags & SEC_BLOCK) {
    out->flags |= SEC_BLOCK;
    os->block_value = 128;
  }
}

// Matches a section name against a pattern. Only *, ? or [ bring in fnmatch; other patterns are
// compared literally, backslashes included. With no fnmatch flags, * also matches slashes and
// leading dots.
bool name_matches(const char *pattern, const char *name) {
  if (std::strpbrk(pattern, "*?[")) return fnmatch(pattern, name, 0) == 0;
  return std::strcmp(pattern, name) == 0;
}

// Tells whether a --unique pattern covers the name. The placing rules leave such sections alone,
// so they reach place_orphans unplaced.
bool unique_section(const char *name) {
  for (const char *u : unique_section_names())
    if (name_matches(u, name)) return true;
  return false;
}

// Null for a file that is not an archive member; the callers use that to tell the two kinds apart.
const char *archive_name(input_file_statement *f) {
  return f->the_file && f->the_file->my_archive ? f->the_file->my_archive->filename : nullptr;
}

// The key SORT orders file names by: the archive then the member.
int compare_files(input_file_statement *a, input_file_statement *b) {
  const char *aa = archive_name(a), *ba = archive_name(b);
  // A member is compared by its archive's name first, so b.o in libx.a sorts against a plain
  // main.o as "libx.a". Member names count only between two members whose archives have the same
  // name.
  int c = std::strcmp(aa ? aa : a->filename, ba ? ba : b->filename);
  if (c || !aa || !ba) return c;
  return std::strcmp(a->filename, b->filename);
}

// Sections a sorting rule took in this walk, put in order at its end.
struct sorted_take {
  // The same object as taken, seen through its header, which is what the statement lists link.
  statement_header *statement;
  input_section_statement *taken;
  // Whether the pattern that took the section asks for sorting by name; a rule may mix both kinds.
  bool sorted_pattern;
};

// Collects what one sorting rule takes while its walk runs, so that the order is settled once at
// the end rather than by a list search for each section.
struct sorted_walk {
  std::vector<sorted_take> taken;
};

// The collection of the sorting rule now being walked, null otherwise. walk_wildcard sets and
// restores it; place_selected reads it.
sorted_walk *current_sorted_walk = nullptr;

// Where SORT puts a section: before the first child that sorts after it.
void insert_sorted(wildcard_statement *w, statement_header *st, input_section_statement *is,
                   bool sorted_pattern) {
  statement_header **link = &w->children.head;
  for (; *link; link = &(*link)->next) {
    if ((*link)->kind != input_section_statement_kind) continue;
    auto *other = reinterpret_cast<input_section_statement *>(*link);
    // File order comes first; section names are looked at only for equal files, or when files are
    // not sorted. Sections that compare equal keep the order they were inserted in, because only a
    // strictly smaller one breaks out.
    if (w->filenames_sorted) {
      int c = compare_files(is->ifile, other->ifile);
      if (c < 0) break;
      if (c > 0) continue;
    }
    if (sorted_pattern && std::strcmp(is->section->name, other->section->name) < 0) break;
  }
  st->next = *link;
  *link = st;
  // The list's tail points at the last next field, so an insertion at the end has to move it or
  // the next append would lose this statement.
  if (!st->next) w->children.tail = &st->next;
}

// Places a section a rule has matched: straight into the rule's children when nothing is sorted,
// otherwise into the current sorted walk. pattern is null for a rule without section patterns.
void place_selected(wildcard_statement *w, wildcard_list *pattern, xof_section *section,
                    input_file_statement *file, output_section_statement *os) {
  if (unique_section(section->name)) return;
  if (w->keep_sections) section->flags |= SEC_KEEP;
  bool sorted_pattern = pattern && pattern->spec.sorted;
  // Inside a sorting rule even the takes of an unsorted pattern are collected, so that
  // finish_sorted_walk sees them in the order they were taken.
  if (!w->filenames_sorted && !sorted_pattern && !current_sorted_walk) {
    add_section(&w->children, section, os, file);
    return;
  }
  // A throwaway list catches the statement add_section makes. It stays empty when the section was
  // discarded or already placed, and then there is nothing to sort.
  statement_list one;
  statement_list_init(&one);
  add_section(&one, section, os, file);
  if (!one.head) return;
  if (one.head->next) VORK_INTERNAL_ERROR();
  auto *is = reinterpret_cast<input_section_statement *>(one.head);
  if (current_sorted_walk)
    current_sorted_walk->taken.push_back({one.head, is, sorted_pattern});
  else
    insert_sorted(w, one.head, is, sorted_pattern);
}

// Puts what a sorting rule took in the order one insertion after another
// gives: a stable sort when every take compares by the same key, else the
// insertions themselves (a rule mixing sorted and unsorted patterns).
void finish_sorted_walk(wildcard_statement *w, sorted_walk &walk) {
  bool same_key = true;
  for (const sorted_take &t : walk.taken)
    if (t.sorted_pattern != walk.taken.front().sorted_pattern) same_key = false;
  if (same_key && w->filenames_sorted) {
    // compare_files is an order only while no plain file bears an
    // archive's name.
    std::unordered_set<std::string_view> plain, archives;
    for (const sorted_take &t : walk.taken) {
      if (const char *an = archive_name(t.taken->ifile))
        archives.insert(an);
      else
        plain.insert(t.taken->ifile->filename);
    }
    // A plain file named lib.a would compare equal to members a.o and b.o of an archive lib.a,
    // though a.o sorts before b.o. Such equality is not transitive, which std::stable_sort
    // requires, so the insertions are used instead.
    for (std::string_view a : archives)
      if (plain.count(a)) same_key = false;
  }
  // Children already in the rule also force insertion, since the new takes have to be ordered
  // among them.
  if (!same_key || w->children.head) {
    for (const sorted_take &t : walk.taken) {
      // With no key to sort by, the take goes at the end, just where the insertion scan would
      // arrive.
      if (!w->filenames_sorted && !t.sorted_pattern) {
        t.statement->next = nullptr;
        statement_list_append(&w->children, t.statement);
      } else {
        insert_sorted(w, t.statement, t.taken, t.sorted_pattern);
      }
    }
    return;
  }
  bool by_name = !walk.taken.empty() && walk.taken.front().sorted_pattern;
  // Stability keeps the walk order for equal keys, as repeated insertion does.
  std::stable_sort(walk.taken.begin(), walk.taken.end(),
                   [w, by_name](const sorted_take &a, const sorted_take &b) {
                     if (w->filenames_sorted) {
                       int c = compare_files(a.taken->ifile, b.taken->ifile);
                       if (c) return c < 0;
                     }
                     return by_name && std::strcmp(a.taken->section->name,
                                                   b.taken->section->name) < 0;
                   });
  for (const sorted_take &t : walk.taken) {
    // The collected statements are chained only now; until here each was the sole element of its
    // own throwaway list.
    t.statement->next = nullptr;
    statement_list_append(&w->children, t.statement);
  }
}

// Set while --gc-sections marks what KEEP selects: the walks then mark
// rather than place.
bool marking_kept = false;

// Tells whether EXCLUDE_FILE shuts a file out of this pattern. Both the file's name and its
// archive's name are tried, so naming an archive excludes its members as well.
bool excluded_by(const wildcard_list *p, input_file_statement *f) {
  for (name_list *e = p->spec.exclude_name_list; e; e = e->next) {
    const char *an = archive_name(f);
    if (fnmatch(e->name, f->filename, 0) == 0 || (an && fnmatch(e->name, an, 0) == 0))
      return true;
  }
  return false;
}

// One section of a file the rule walks: the first pattern that places it.
void select_section(wildcard_statement *w, input_file_statement *f, xof_section *s,
                    output_section_statement *os) {
  // When marking for --gc-sections, a match only sets SEC_KEEP. Returning here also means os is
  // not used, which lets mark_kept_one pass null.
  if (marking_kept) {
    if (!w->section_list) s->flags |= SEC_KEEP;
    for (wildcard_list *p = w->section_list; p; p = p->next)
      if (!excluded_by(p, f) && (!p->spec.name || name_matches(p->spec.name, s->name))) {
        s->flags |= SEC_KEEP;
        break;
      }
    return;
  }
  if (!w->section_list) {
    place_selected(w, nullptr, s, f, os);
    return;
  }
  for (wildcard_list *p = w->section_list; p; p = p->next) {
    if (excluded_by(p, f)) continue;
    if (!p->spec.name || name_matches(p->spec.name, s->name)) {
      place_selected(w, p, s, f, os);
      // Later patterns are tried only while the section is unplaced. A discarded section counts as
      // placed, since it points at the absolute section.
      if (s->output_section) break;
    }
  }
}

// The walk without an index, for when none is in force or the index does not hold the file. Files
// read only for their symbols contribute no sections.
void walk_file_sections(wildcard_statement *w, input_file_statement *f,
                        output_section_statement *os) {
  if (f->just_syms_flag || !f->the_file) return;
  for (xof_section *s = f->the_file->sections; s; s = s->next) select_section(w, f, s, os);
}

// Every section a rule may take, in the order rules walk them (the file
// chain, then each file's own order), found by name or by the literal head
// of a pattern, so that a script of many rules does not look at every
// section for every rule.  Sections placed or left to --unique are passed
// over by the walks that place.
struct section_ref {
  xof_section *section;
  input_file_statement *file;
};

// A section's position in all_ is its place in the walk order, and the other tables refer to these
// positions. The name tables hold views of the section names, so the names must stay put while the
// index lives. Files added to the chain after construction are not seen.
class section_index {
 public:
  explicit section_index(bool placing) {
    for (input_file_statement *f = file_chain.head; f; f = f->file_chain_next) {
      if (!f->the_file || f->just_syms_flag) continue;
      uint32_t first = uint32_t(all_.size());
      for (xof_section *s = f->the_file->sections; s; s = s->next) all_.push_back({s, f});
      // A half-open range: files with 3 and 2 sections get 0 to 3 and 3 to 5.
      ranges_.emplace(f, std::make_pair(first, uint32_t(all_.size())));
      if (f->the_file->my_archive) members_[f->the_file->my_archive].push_back(f);
    }
    names_.reserve(all_.size());
    for (uint32_t i = 0; i < all_.size(); ++i) {
      by_name_[all_[i].section->name].push_back(i);
      names_.emplace_back(all_[i].section->name, i);
    }
    // Sorted by name, then by position, so the names that share a prefix lie side by side for the
    // binary search in candidates.
    std::sort(names_.begin(), names_.end());
    // The extra entry stands for the end, so that the last section also has a position to point on
    // to.
    next_.resize(all_.size() + 1);
    for (uint32_t i = 0; i <= all_.size(); ++i) next_[i] = i;
    // place_selected would refuse these anyway; closing them now spares every rule the visit.
    if (placing)
      for (uint32_t i = 0; i < all_.size(); ++i)
        if (unique_section(all_[i].section->name)) next_[i] = i + 1;
    placing_ = placing;
  }

  uint32_t size() const { return uint32_t(all_.size()); }
  const section_ref &at(uint32_t i) const { return all_[i]; }

  // Null for a file the constructor passed over or did not find on the chain, as opposed to an
  // empty range for a file without sections.
  const std::pair<uint32_t, uint32_t> *range(input_file_statement *f) const {
    auto it = ranges_.find(f);
    return it == ranges_.end() ? nullptr : &it->second;
  }

  const std::vector<input_file_statement *> &members(const xof_file *archive) const {
    static const std::vector<input_file_statement *> none;
    auto it = members_.find(archive);
    return it == members_.end() ? none : it->second;
  }

  // The first section at or after i still open to placing (any section
  // when the index only selects).
  uint32_t open_from(uint32_t i) {
    // next_ works like a union-find forest: an entry that points to itself is open, and a closed
    // one points to a later position. The result is the index size when nothing is left.
    uint32_t r = i;
    while (r < all_.size() &&
           (next_[r] != r || (placing_ && all_[r].section->output_section))) {
      // Sections are closed lazily: the walk notices here that one has been placed since the last
      // visit.
      if (next_[r] == r) next_[r] = r + 1;
      r = next_[r];
    }
    // Shortens the path just followed. If 1, 2 and 3 are placed and 4 is open, a search from 1
    // leaves all three pointing at 4, and the next one gets there in a single step.
    while (i < r) {
      uint32_t k = next_[i];
      next_[i] = r;
      i = k;
    }
    return r;
  }

  // The sections the rule's patterns can select, in walk order; false when
  // a pattern has no literal head or they come to more than limit.
  bool candidates(const wildcard_statement *w, size_t limit, std::vector<uint32_t> &out) const {
    // Gathers a superset of what the rule takes: .te[xy]t is looked up by its head .te and so also
    // finds .tea. The caller still has to run select_section, which applies the full pattern and
    // EXCLUDE_FILE.
    out.clear();
    if (!w->section_list) return false;
    for (const wildcard_list *p = w->section_list; p; p = p->next) {
      const char *name = p->spec.name;
      if (!name) return false;
      if (!std::strpbrk(name, "*?[")) {
        auto it = by_name_.find(name);
        if (it != by_name_.end()) out.insert(out.end(), it->second.begin(), it->second.end());
      } else {
        // The head also ends at a backslash, because fnmatch reads it as an escape and the text
        // after it is not literal. For .text.* the head is .text. and for * it is empty, which
        // rules out the lookup.
        std::string_view head(name, std::strcspn(name, "*?[\\"));
        if (head.empty()) return false;
        auto it = std::lower_bound(names_.begin(), names_.end(),
                                   std::make_pair(head, uint32_t(0)));
        for (; it != names_.end() && it->first.substr(0, head.size()) == head; ++it) {
          out.push_back(it->second);
          // Checked inside the loop so that a broad prefix gives up early. Duplicates found by
          // several patterns still count at this point.
          if (out.size() > limit) return false;
        }
      }
      if (out.size() > limit) return false;
    }
    // Restores the walk order, since patterns find sections in the order of patterns and names,
    // and drops sections that two patterns both found.
    std::sort(out.begin(), out.end());
    out.erase(std::unique(out.begin(), out.end()), out.end());
    return true;
  }

 private:
  std::vector<section_ref> all_;
  std::unordered_map<std::string_view, std::vector<uint32_t>> by_name_;
  std::vector<std::pair<std::string_view, uint32_t>> names_;
  std::unordered_map<const input_file_statement *, std::pair<uint32_t, uint32_t>> ranges_;
  std::unordered_map<const xof_file *, std::vector<input_file_statement *>> members_;
  std::vector<uint32_t> next_;
  bool placing_ = false;
};

// The index the walks use, null outside map_inputs and gc_keep_sections. Despite its name it also
// serves the marking walk.
section_index *placing_index = nullptr;

// The rule's walk over the given files (one file, or an archive's members)
// through the index.
void walk_files_indexed(wildcard_statement *w, const std::vector<input_file_statement *> &files,
                        output_section_statement *os) {
  section_index &index = *placing_index;
  // The number of sections a direct walk over these files would visit; a candidate list longer
  // than that is not worth having.
  size_t span = 0;
  for (input_file_statement *f : files)
    if (const auto *r = index.range(f)) span += r->second - r->first;
  std::vector<uint32_t> found;
  if (index.candidates(w, span, found)) {
    // Candidates come from the whole index, so those of other files have to be filtered out.
    std::unordered_set<const input_file_statement *> wanted(files.begin(), files.end());
    for (uint32_t i : found) {
      const section_ref &ref = index.at(i);
      if (ref.section->output_section || !wanted.count(ref.file)) continue;
      select_section(w, ref.file, ref.section, os);
    }
    return;
  }
  for (input_file_statement *f : files) {
    const auto *r = index.range(f);
    if (!r) continue;
    // open_from is asked again after each step because select_section may just have placed
    // sections, and those are then skipped.
    for (uint32_t i = index.open_from(r->first); i < r->second; i = index.open_from(i + 1))
      select_section(w, f, index.at(i).section, os);
  }
}

// Every file or the files a pattern names, through the index.
void walk_all_indexed(wildcard_statement *w, output_section_statement *os) {
  section_index &index = *placing_index;
  input_file_statement *last = nullptr;
  bool last_matches = false;
  // Remembers the verdict for the last file. A file's sections are adjacent in the index, so
  // fnmatch runs about once per file rather than once per section.
  auto file_matches = [&](input_file_statement *f) {
    if (!w->filename) return true;
    if (f != last) {
      last = f;
      // With FNM_PATHNAME a * does not cross a slash: *.o matches main.o but not dir/main.o.
      last_matches = fnmatch(w->filename, f->filename, FNM_PATHNAME) == 0;
    }
    return last_matches;
  };
  std::vector<uint32_t> found;
  if (index.candidates(w, index.size(), found)) {
    for (uint32_t i : found) {
      const section_ref &ref = index.at(i);
      if (ref.section->output_section || !file_matches(ref.file)) continue;
      select_section(w, ref.file, ref.section, os);
    }
    return;
  }
  for (uint32_t i = index.open_from(0); i < index.size(); i = index.open_from(i + 1)) {
    const section_ref &ref = index.at(i);
    if (file_matches(ref.file)) select_section(w, ref.file, ref.section, os);
  }
}

// Finds the files a rule names. No name or a wildcard goes through the file chain; a literal name
// is resolved by lookup_name, and if it turns out to be an archive, its members on the chain are
// walked in its place.
void walk_wildcard_files(wildcard_statement *w, output_section_statement *os) {
  if (!w->filename || std::strpbrk(w->filename, "*?[")) {
    if (placing_index) {
      walk_all_indexed(w, os);
      return;
    }
    for (input_file_statement *f = file_chain.head; f; f = f->file_chain_next)
      if (!w->filename || fnmatch(w->filename, f->filename, FNM_PATHNAME) == 0)
        walk_file_sections(w, f, os);
    return;
  }
  input_file_statement *f = lookup_name(w->filename);
  if (!f || !f->the_file) return;
  if (f->the_file->format == xof_format_archive) {
    if (placing_index) {
      walk_files_indexed(w, placing_index->members(f->the_file), os);
      return;
    }
    for (input_file_statement *m = file_chain.head; m; m = m->file_chain_next)
      if (m->the_file && m->the_file->my_archive == f->the_file) walk_file_sections(w, m, os);
    return;
  }
  // A file may be found by name and yet have no range in the index; it is then walked directly.
  if (placing_index && placing_index->range(f)) {
    walk_files_indexed(w, {f}, os);
    return;
  }
  walk_file_sections(w, f, os);
}

// Runs a rule and settles its order. One sorted pattern, or sorted file names, is enough to have
// the whole walk collected first.
void walk_wildcard(wildcard_statement *w, output_section_statement *os) {
  bool sorting = w->filenames_sorted;
  for (wildcard_list *p = w->section_list; p; p = p->next)
    if (p->spec.sorted) sorting = true;
  if (!sorting) {
    walk_wildcard_files(w, os);
    return;
  }
  sorted_walk walk;
  sorted_walk *outer = current_sorted_walk;
  current_sorted_walk = &walk;
  walk_wildcard_files(w, os);
  current_sorted_walk = outer;
  finish_sorted_walk(w, walk);
}

void map_list(statement_list *list, output_section_statement *os);

// Carries out one script statement for the output section os, which is null or the absolute one
// outside any section description. An output section gets its real section only when something in
// it needs one, so a description whose rules match nothing may leave none behind.
void map_one(statement_header *s, statement_list *list, output_section_statement *os) {
  switch (s->kind) {
    case output_section_statement_kind: {
      auto *child = reinterpret_cast<output_section_statement *>(s);
      map_list(&child->children, child);
      break;
    }
    case assignment_statement_kind:
      // A symbol assignment is enough to bring the enclosing output section into being, even if no
      // input section lands there.
      if (os && os != absolute_output_section) make_output_section(os);
      make_sections_for_expression(reinterpret_cast<assignment_statement *>(s)->exp);
      break;
    case address_statement_kind: {
      auto *a = reinterpret_cast<address_statement *>(s);
      output_section_statement *target = lang_find_output_section(a->section_name);
      if (!target) {
        // A section not declared yet is created with the list being walked as the current one; the
        // previous list is put back afterwards.
        statement_list *kept = current_statement_list;
        current_statement_list = list;
        target = lang_output_section_named(a->section_name);
        current_statement_list = kept;
      }
      make_output_section(target);
      target->addr_tree = a->address;
      break;
    }
    case wildcard_statement_kind: {
      auto *w = reinterpret_cast<wildcard_statement *>(s);
      walk_wildcard(w, os);
      // Only the first rule naming COMMON counts; later ones leave the default as it is.
      if (!default_common_section)
        for (wildcard_list *p = w->section_list; p; p = p->next)
          if (p->spec.name && std::strcmp(p->spec.name, "COMMON") == 0) {
            default_common_section = os;
            break;
          }
      break;
    }
    case data_statement_kind:
      make_sections_for_expression(reinterpret_cast<data_statement *>(s)->exp);
      [[fallthrough]];
    case input_file_statement_kind:
    case input_section_statement_kind:
    case object_symbols_statement_kind:
    case fill_statement_kind:
    case reloc_statement_kind:
    case padding_statement_kind:
      if (os && os != absolute_output_section) make_output_section(os);
      break;
    case target_statement_kind:
      // Stays in effect for the statements that follow, until another target statement changes it.
      input_target = reinterpret_cast<target_statement *>(s)->target;
      break;
    case group_statement_kind:
      map_list(&reinterpret_cast<group_statement *>(s)->children, os);
      break;
    case constructors_statement_kind:
      map_list(&constructor_list, os);
      break;
    case file_section_pair_statement_kind:
      VORK_INTERNAL_ERROR();
    default:
      break;
  }
}

void map_list(statement_list *list, output_section_statement *os) {
  // s->next is read after map_one returns, so statements added behind s in the meantime are walked
  // too.
  for (statement_header *s = list->head; s; s = s->next) map_one(s, list, os);
}

}  // namespace

// Runs the script's rules over the loaded files. The index is built first and lives on this stack
// frame, so the previous pointer has to be restored before returning.
void map_inputs(statement_list *list, output_section_statement *os) {
  section_index index(true);
  section_index *outer = placing_index;
  placing_index = &index;
  map_list(list, os);
  placing_index = outer;
}

// Finds a home for the sections no rule took; discarded ones already point at the absolute section
// and are skipped. The emulation may place an orphan itself, otherwise it goes into an output
// section of its own name.
void place_orphans() {
  bool relocatable = xof_link_relocatable(&link_info);
  for (input_file_statement *f = file_chain.head; f; f = f->file_chain_next) {
    if (!f->the_file) continue;
    for (xof_section *s = f->the_file->sections; s; s = s->next) {
      if (s->output_section) continue;
      if (f->just_syms_flag) VORK_ABORT();
      statement_list *kept = current_statement_list;
      // Output sections made for orphans belong at the top level of the script, whatever list was
      // current before.
      current_statement_list = &statement_list_main;
      if (std::strcmp(s->name, "COMMON") == 0) {
        // A relocatable link leaves commons unallocated unless a definition is forced.
        if (!relocatable || settings.force_common_definition) {
          if (!default_common_section) default_common_section = lang_output_section_named(".bss");
          add_section(&default_common_section->children, s, default_common_section, f);
        }
      } else if (!(current_emulation->place_orphan_section &&
                   current_emulation->place_orphan_section(f->the_file, s))) {
        // Has to be asked before the next line, which creates the section if it is missing.
        bool fresh = !lang_find_output_section(s->name);
        output_section_statement *os = lang_output_section_named(s->name);
        // Debugging and other unallocated sections take no address space:
        // they sit at 0, where the offsets their relocations compute are
        // offsets within the section.
        if (fresh && !(s->flags & SEC_ALLOC)) os->addr_tree = expr_int(0);
        add_section(&os->children, s, os, f);
      }
      current_statement_list = kept;
    }
  }
}

namespace {

// Turns one common symbol into a defined one at the end of its section. data points to the lowest
// alignment power this pass takes, with -1 for no limit. Returning true keeps the traversal going.
bool allocate_one_common(xof_link_hash_entry *h, void *data) {
  if (h->type != lh_common) return true;
  int power_floor = *static_cast<int *>(data);
  uint32_t power = h->u.c.p->alignment_power;
  if (power_floor >= 0 && int(power) < power_floor) return true;
  // Size, section and alignment are read before h->u.def is written, as the members of u may share
  // storage.
  uint32_t size = h->u.c.size;
  xof_section *section = h->u.c.p->section;
  uint32_t alignment = 1u << power;
  // For example, at size 10 a symbol of 12 bytes with alignment power 3 is moved up to 16, gets
  // the value 16 and leaves the section at 28.
  section->cooked_size = align_up(section->cooked_size, alignment);
  if (section->alignment_power < power) section->alignment_power = power;
  h->type = lh_defined;
  h->u.def.section = section;
  h->u.def.value = section->cooked_size;
  section->cooked_size += size;
  section->raw_size = section->cooked_size;
  if (map_stream) {
    // Static, so the heading appears once although this function runs for each symbol and possibly
    // in several passes.
    static bool header_printed = false;
    if (!header_printed) {
      std::fputs("\nAllocating common symbols\n", map_stream);
      std::fputs("Common symbol       size              file\n\n", map_stream);
      header_printed = true;
    }
    char *name = demangle_for_message(h->root.string);
    size_t column = std::strlen(name);
    std::fputs(name, map_stream);
    std::free(name);
    // A name of 19 characters or more gets a line to itself, so the size still starts in column
    // 20.
    if (column >= 19) {
      std::fputc('\n', map_stream);
      column = 0;
    }
    for (; column < 20; ++column) std::fputc(' ', map_stream);
    // The field's width counts the digits, not the "0x" in front.
    char field[24];
    int width = std::snprintf(field, sizeof field, "%x", size);
    std::fputs("0x", map_stream);
    std::fputs(field, map_stream);
    for (; width < 16; ++width) std::fputc(' ', map_stream);
    file_message(map_stream, "%B\n", section->owner);
  }
  // The section now takes up memory and no longer counts as common.
  section->flags |= SEC_ALLOC;
  section->flags &= ~uint32_t(SEC_IS_COMMON);
  return true;
}

}  // namespace

void allocate_commons() {
  if (settings.inhibit_common_definition) return;
  if (xof_link_relocatable(&link_info) && !settings.force_common_definition) return;
  if (link_info.hash->commons_made == 0) return;
  if (!settings.sort_common) {
    int floor = -1;
    xof_link_hash_for_each(link_info.hash, allocate_one_common, &floor);
    return;
  }
  // One pass per alignment power, largest first, which keeps padding low. The first takes powers
  // of 4 and above, the next 3, and so on. A symbol already allocated is no longer lh_common, so
  // later passes ignore it.
  for (int power = 4; power >= 0; --power)
    xof_link_hash_for_each(link_info.hash, allocate_one_common, &power);
}

void check_inputs() {
  for (input_file_statement *f = file_chain.head; f; f = f->file_chain_next) {
    xof_file *in = f->the_file;
    const xof_arch_info *compatible =
        xof_arch_get_compatible(in, output_file, settings.accept_any_input_arch);
    // The formats must agree here because the relocations themselves are written out; a final link
    // that does not emit them has no such need.
    if ((xof_link_relocatable(&link_info) || (link_info.flags & XOF_LINK_EMIT_RELOCATIONS)) &&
        (in->flags & HAS_RELOC) &&
        (!compatible || in->target->flavour != output_file->target->flavour))
      report_message("%P%F: Relocatable linking with relocations from format %s (%B) to format "
                     "%s (%B) is not supported\n",
                     in->target->target_name, in, output_file->target->target_name, output_file);
    if (!compatible) {
      if (settings.warn_mismatch)
        report_message("%P: warning: %s architecture of input file `%B' is incompatible with "
                       "%s output\n",
                       in->arch_info ? in->arch_info->printable_name : "unknown", in,
                       output_file->arch_info ? output_file->arch_info->printable_name
                                              : "unknown");
      // Private data is not merged from a file of an incompatible architecture.
      continue;
    }
    // The merge comes before the warn_mismatch test on purpose of order: it has to run even when
    // warnings are off, as only the message depends on that setting.
    if (in->sections && output_file->target->merge_private_file_data &&
        !output_file->target->merge_private_file_data(in, output_file) && settings.warn_mismatch)
      report_message("%P%X: failed to merge target specific data of file %B\n", in);
  }
}

namespace {

// --gc-sections: what KEEP selects and the sections that define the roots
// (the entry symbol and the -u names) stay.
void mark_kept(statement_list *list);

// Descends through output sections, groups and the constructor list, and runs the KEEP rules it
// finds in marking mode.
void mark_kept_one(statement_header *s) {
  switch (s->kind) {
    case output_section_statement_kind:
      mark_kept(&reinterpret_cast<output_section_statement *>(s)->children);
      break;
    case group_statement_kind:
      mark_kept(&reinterpret_cast<group_statement *>(s)->children);
      break;
    case constructors_statement_kind:
      mark_kept(&constructor_list);
      break;
    case wildcard_statement_kind: {
      // walk_wildcard_files is called directly since order does not matter for marking.
      auto *w = reinterpret_cast<wildcard_statement *>(s);
      // The walk that places selects: archive members, files found
      // through the search path and EXCLUDE_FILE alike.
      if (w->keep_sections) walk_wildcard_files(w, nullptr);
      break;
    }
    default:
      break;
  }
}

void mark_kept(statement_list *list) {
  for (statement_header *s = list->head; s; s = s->next) mark_kept_one(s);
}

// Marks the section that defines a root symbol. Names that are unknown, undefined, common or
// absolute have no section to keep and are ignored.
void keep_root(const char *name) {
  xof_link_hash_entry *h = xof_link_hash_lookup(link_info.hash, name, false, false, false);
  if (h && (h->type == lh_defined || h->type == lh_weak_defined) &&
      !xof_is_abs_section(h->u.def.section))
    h->u.def.section->flags |= SEC_KEEP;
}

}  // namespace

// Marks what has to survive, then lets the target remove the rest. The marks must be complete
// before gc_sections runs, since it starts from them.
void gc_keep_sections() {
  section_index index(false);
  section_index *outer = placing_index;
  placing_index = &index;
  // Switches select_section from placing to marking; it must be off again before any rule is run
  // to place sections.
  marking_kept = true;
  mark_kept(&statement_list_main);
  marking_kept = false;
  placing_index = outer;
  if (settings.entry_symbol) keep_root(settings.entry_symbol);
  for (undefined_name *u = undefined_name_list; u; u = u->next) keep_root(u->name);
  if (!output_file->target->gc_sections(output_file, &link_info))
    report_message("%P%F: can not remove unreferenced sections: %E\n");
}

// Takes output sections flagged SEC_EXCLUDE out of the output file. Their statements remain in the
// script, but without a section.
void strip_excluded_sections() {
  for (output_section_statement *os = output_section_list; os; os = os->next_output_section) {
    xof_section *s = os->section;
    if (!s || !(s->flags & SEC_EXCLUDE) || s == &xof_abs_section) continue;
    os->section = nullptr;
    // p points at the link that leads to the section, so the head of the list needs no special
    // case.
    for (xof_section **p = &output_file->sections; *p; p = &(*p)->next)
      if (*p == s) {
        *p = s->next;
        // If the last section goes, the tail must move back to the link before it, or a later
        // append would write into the removed section.
        if (output_file->section_tail == &s->next) output_file->section_tail = p;
        --output_file->section_count;
        break;
      }
  }
}

}  // namespace vork
