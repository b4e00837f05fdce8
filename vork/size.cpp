// Sizing the output sections (with relaxation) and the assignments that
// follow from the sizes.
#include <fnmatch.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <ctime>
#include <string>
#include <unordered_map>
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

namespace {

// Lays out the output by walking the statement tree with a running address, dot. The sizing walk
// gives each output section its address and size, places the inputs in it, and records gaps as pad
// statements; a later walk folds the same expressions in their final phase and stores data values,
// addends and load addresses. Both walks must advance dot alike, and the second relies on the
// addresses and sizes left by the first. Sizing may run several times, with reset_regions
// rewinding the memory regions in between. Once addresses stand, the remaining functions define
// section symbols, report overlaps and choose the entry address.
fill_pattern zero_fill = {1, {0}};

}  // namespace

// A cooked size of 0 means none is set, and the raw size is used instead.
uint32_t size_of(xof_section *s) { return s->cooked_size ? s->cooked_size : s->raw_size; }

namespace {

// Thread-local sections are judged by SEC_LOAD rather than SEC_ALLOC, so one that is allocated but
// has nothing to load does not count. That fits size_output_section, which gives a thread-local
// section without contents no address range of its own.
bool counts_as_loaded(xof_section *s) {
  if (s->flags & SEC_THREAD_LOCAL)
    return (s->flags & SEC_LOAD) && !(s->flags & SEC_NEVER_LOAD);
  return (s->flags & SEC_ALLOC) && !(s->flags & SEC_NEVER_LOAD);
}

memory_region *default_region(xof_section *s) {
  uint32_t flags = s->flags;
  // An allocated section that is neither read-only nor code counts as data, so a region that
  // accepts data can match it. Only the local copy of the flags changes. The first region in list
  // order that shares a flag and excludes none wins.
  if ((flags & SEC_ALLOC) && !(flags & (SEC_READONLY | SEC_CODE))) flags |= SEC_DATA;
  for (memory_region *r = memory_region_list; r; r = r->next)
    if ((r->flags & flags) && !(r->not_flags & flags)) return r;
  return lang_find_region("*default*", false);
}

void check_region(output_section_statement *os, memory_region *region, expression_node *exp,
                  uint32_t base) {
  // Being exactly full is allowed: with origin 0x1000 and length 0x100, a current of 0x1100 passes
  // and 0x1101 is reported. Subtracting the origin avoids a sum that could wrap. The second test
  // matters where origin plus length does wrap: a region filled to the very top has a current
  // below its origin, and is accepted if the section did not start at 0.
  if ((region->current < region->origin || region->current - region->origin > region->length) &&
      !(region->current == region->origin + region->length && base != 0)) {
    if (exp)
      report_message("%X%P: address 0x%v of %B section %s is not within region %s\n",
                     region->current, os->section->owner, os->section->name, region->name);
    else
      report_message("%X%P: region %s is full (%B section %s)\n", region->name,
                     os->section->owner, os->section->name);
    // Starting over at the origin keeps one overflow from being reported again for each later
    // section in the region.
    region->current = region->origin;
  }
}

// Sizing can run over the same list many times, so a pad standing right before the gap for the
// same output section is updated in place; otherwise each pass would add another one. A reused pad
// keeps the fill it was created with, and link is then left alone. A new pad is linked in at
// *link, ahead of the statement found there.
void insert_padding(statement_header **link, fill_pattern *fill, uint32_t size, xof_section *out,
                    uint32_t dot, statement_header *owner) {
  padding_statement *pad = nullptr;
  if (owner && owner->kind == padding_statement_kind &&
      reinterpret_cast<padding_statement *>(owner)->output_section == out) {
    pad = reinterpret_cast<padding_statement *>(owner);
  } else {
    pad = static_cast<padding_statement *>(statement_alloc(sizeof(padding_statement)));
    pad->header.kind = padding_statement_kind;
    pad->output_section = out;
    pad->fill = fill ? fill : &zero_fill;
    pad->header.next = *link;
    *link = &pad->header;
  }
  pad->output_offset = dot - out->vma;
  pad->size = size;
  out->raw_size += size;
}

struct sizing {
  bool *relax_again;  // none: no relaxation
  bool check_regions;
};

uint32_t size_list(statement_list *list, output_section_statement *os, fill_pattern *fill,
                   uint32_t dot, const sizing &how);

// Returns the new dot; *link may gain a pad in front of the section.
uint32_t size_input_section(statement_header **link, statement_header *owner,
                            output_section_statement *os, fill_pattern *fill, uint32_t dot) {
  auto *is = reinterpret_cast<input_section_statement *>(*link);
  xof_section *s = is->section;
  xof_section *out = os->section;
  // A section from a file used just for its symbols keeps its own address: the offset is chosen so
  // that adding the output section's address gives s->vma back. It takes no room, so dot stays.
  if (is->ifile && is->ifile->just_syms_flag) {
    s->output_offset = s->vma - out->vma;
    return dot;
  }
  // A subsection alignment given in the script replaces the input's own, even when it is smaller;
  // -1 means none was given. The output section must then be aligned at least as strictly as its
  // strictest input.
  if (os->subsection_alignment != -1) s->alignment_power = uint32_t(os->subsection_alignment);
  if (out->alignment_power < s->alignment_power) out->alignment_power = s->alignment_power;
  // With dot 0x1003 and an alignment power of 2, the input goes to 0x1004 behind a pad of 1 byte;
  // a size of 0x10 then moves dot to 0x1014. The raw size is set afresh from dot, which already
  // covers the pad.
  uint32_t aligned = align_up(dot, 1u << s->alignment_power);
  if (aligned != dot) insert_padding(link, fill, aligned - dot, out, dot, owner);
  s->output_offset = aligned - out->vma;
  dot = aligned + size_of(s);
  out->raw_size = dot - out->vma;
  return dot;
}

uint32_t size_output_section(output_section_statement *os, uint32_t dot, const sizing &how) {
  xof_section *s = os->section;
  bool relocatable = xof_link_relocatable(&link_info);
  if (s == &xof_abs_section) return dot;
  // A section that falls to "*default*" while the script declares regions
  // is reported once its statements are laid out: only then are its size
  // and its flags known (data statements and pads give both).
  bool unplaced = false;
  uint32_t moved = 0;  // the alignment move reported after it
  if (!os->addr_tree) {
    // A region chosen by default is looked up again on a later pass once the section is allocated
    // or loaded, because its flags may have been set only while its statements were laid out.
    if (!os->region ||
        (std::strcmp(os->region->name, "*default*") == 0 && (s->flags & (SEC_ALLOC | SEC_LOAD))))
      os->region = default_region(s);
    unplaced = how.check_regions && !relocatable &&
               std::strcmp(os->region->name, "*default*") == 0 && memory_region_list &&
               (memory_region_list->next ||
                std::strcmp(memory_region_list->name, "*default*") != 0);
    dot = os->region->current;
    if (os->section_alignment == -1) {
      uint32_t aligned = align_up(dot, 1u << s->alignment_power);
      if (aligned != dot && settings.warn_section_align) {
        if (unplaced)
          moved = aligned - dot;
        else
          report_message("%P: warning: changing start of section %s by %u bytes\n", s->name,
                         aligned - dot);
      }
      dot = aligned;
    }
  } else {
    // The section is marked -1 while its own address expression is folded, 0 while its contents
    // are laid out, and 1 once its end is known.
    os->processed = -1;
    expression_value r = expr_fold(os->addr_tree, absolute_output_section, phase_allocating,
                                   dot, &dot);
    os->processed = 0;
    if (!r.valid)
      report_message("%F%S: non constant or forward reference address expression for section "
                     "%s\n",
                     os->name);
    // A result relative to a section is made absolute by adding that section's address.
    dot = r.value + (r.section && r.section->section ? r.section->section->vma : 0);
  }
  // An explicit section alignment also applies to an address given by expression, so 0x1004 with a
  // power of 4 becomes 0x1010.
  if (os->section_alignment != -1) dot = align_up(dot, 1u << os->section_alignment);
  s->vma = s->lma = dot;
  s->user_set_vma = 1;
  s->output_offset = 0;
  // The count must restart at 0 on each pass, since data, relocs and pads add to it as the
  // children are walked.
  s->raw_size = 0;
  size_list(&os->children, os, os->fill, dot, how);
  // The end address is rounded, not the size. A section at 0x1004 holding 0x0a bytes with a block
  // of 0x10 ends at 0x1010, so its size becomes 0x0c.
  uint32_t end = align_up(s->vma + s->raw_size, os->block_value ? os->block_value : 1);
  s->raw_size = end - s->vma;
  if (unplaced) {
    if (counts_as_loaded(s) && s->raw_size != 0) {
      if (settings.check_section_addresses)
        report_message("%P%F: error: no memory region specified for loadable section `%s'\n",
                       s->name);
      else
        report_message("%P: warning: no memory region specified for loadable section `%s'\n",
                       s->name);
    }
    if (moved)
      report_message("%P: warning: changing start of section %s by %u bytes\n", s->name, moved);
  }
  dot = s->vma + s->raw_size;
  // Thread-local space without contents takes no addresses in a final link: dot returns to the
  // start and the next section may begin there. The raw size is kept.
  if ((s->flags & SEC_THREAD_LOCAL) && !(s->flags & SEC_HAS_CONTENTS) && !relocatable)
    dot = s->vma;
  os->processed = 1;
  if (os->update_dot_tree)
    expr_fold(os->update_dot_tree, absolute_output_section, phase_allocating, dot, &dot);
  // A never-load section that is neither allocated nor loaded leaves its region untouched, so it
  // uses up none of the region's space.
  if (os->region && !((s->flags & SEC_NEVER_LOAD) && !(s->flags & (SEC_ALLOC | SEC_LOAD)))) {
    os->region->current = dot;
    if (how.check_regions) check_region(os, os->region, os->addr_tree, s->vma);
    if (!os->load_region && !os->load_base) os->load_region = os->region;
    // With a separate load region, the load address is taken from that region's current position.
    // If that is 0x8000 and the section holds 0x120 bytes, the base is 0x8000 and the region moves
    // on to 0x8120. The base is stored as an expression here; assign_list turns it into the
    // section's lma. It is rebuilt on each pass, as the regions start over.
    if (os->load_region && os->load_region != os->region) {
      os->load_base = expr_int(os->load_region->current);
      os->load_region->current += s->raw_size;
      if (how.check_regions) check_region(os, os->load_region, nullptr, s->lma);
    }
  }
  return dot;
}

}  // namespace

// Both walks step dot by this size, so a new data type has to be added here before either can
// handle it.
uint32_t data_size(int type) {
  switch (type) {
    case QUAD:
    case SQUAD:
      return 8;
    case LONG:
      return 4;
    case SHORT:
      return 2;
    case BYTE:
      return 1;
    default:
      VORK_ABORT();
  }
}

namespace {

uint32_t size_list(statement_list *list, output_section_statement *os, fill_pattern *fill,
                   uint32_t dot, const sizing &how) {
  statement_header *owner = nullptr;  // the statement whose next field is *link
  // The walk holds the address of the pointer to the current statement, not the statement itself,
  // so that a pad can be linked in ahead of it.
  for (statement_header **link = &list->head; *link; link = &(*link)->next) {
    statement_header *s = *link;
    switch (s->kind) {
      case output_section_statement_kind: {
        auto *child = reinterpret_cast<output_section_statement *>(s);
        if (child->section) dot = size_output_section(child, dot, how);
        break;
      }
      case data_statement_kind: {
        auto *d = reinterpret_cast<data_statement *>(s);
        xof_section *out = os->section;
        d->output_offset = dot - out->vma;
        d->output_section = out;
        // The value is dropped, as addresses may still move; assign_list folds the expression
        // again and stores the result.
        expr_fold(d->exp, absolute_output_section, phase_allocating, dot, &dot);
        uint32_t size = data_size(d->type);
        dot += size;
        out->raw_size += size;
        out->flags |= SEC_HAS_CONTENTS;
        if (!(os->flags & SEC_NEVER_LOAD)) out->flags |= SEC_ALLOC | SEC_LOAD;
        break;
      }
      case reloc_statement_kind: {
        auto *r = reinterpret_cast<reloc_statement *>(s);
        xof_section *out = os->section;
        r->output_offset = dot - out->vma;
        r->output_section = out;
        uint32_t size = xof_get_reloc_size(r->howto);
        dot += size;
        out->raw_size += size;
        break;
      }
      case wildcard_statement_kind:
        dot = size_list(&reinterpret_cast<wildcard_statement *>(s)->children, os, fill, dot, how);
        break;
      case group_statement_kind:
        dot = size_list(&reinterpret_cast<group_statement *>(s)->children, os, fill, dot, how);
        break;
      case constructors_statement_kind:
        dot = size_list(&constructor_list, os, fill, dot, how);
        break;
      case object_symbols_statement_kind:
        link_info.per_file_symbols_section = os->section;
        break;
      case input_section_statement_kind: {
        auto *is = reinterpret_cast<input_section_statement *>(s);
        xof_section *sec = is->section;
        // When relaxing, each input may shrink before it is placed. The caller's flag is raised
        // but not cleared here, so it must be false before a pass if it is to tell whether that
        // pass asks for another.
        if (how.relax_again) {
          bool again = false;
          if (!sec->owner->target->relax_section(sec->owner, sec, &link_info, &again))
            report_message("%P%F: can't relax section: %E\n");
          if (again) *how.relax_again = true;
        } else if (sec->cooked_size == 0) {
          sec->cooked_size = sec->raw_size;
        }
        // A pad of a former pass sits right before this statement.
        dot = size_input_section(link, owner, os, fill, dot);
        while (*link != s) link = &(*link)->next;
        break;
      }
      case fill_statement_kind: {
        auto *f = reinterpret_cast<fill_statement *>(s);
        f->output_section = os->section;
        // The new fill holds for the rest of this list and the lists nested in it after this
        // point. It is a by-value parameter, so a fill set inside a nested list ends with that
        // list.
        fill = f->fill;
        break;
      }
      case assignment_statement_kind: {
        auto *a = reinterpret_cast<assignment_statement *>(s);
        uint32_t newdot = dot;
        expr_fold(a->exp, os, phase_allocating, dot, &newdot);
        if (newdot != dot) {
          if (os == absolute_output_section) {
            // Outside any output section, moving dot moves the default region, which is where a
            // section in that region without an address of its own starts.
            lang_find_region("*default*", false)->current = newdot;
          } else if (os->section) {
            // The pad of a former pass, right after the assignment, is
            // reused; the walk goes on after it.
            statement_header *after = s->next;
            statement_header *reuse = nullptr;
            if (after && after->kind == padding_statement_kind &&
                reinterpret_cast<padding_statement *>(after)->output_section == os->section)
              reuse = after;
            if (reuse) {
              insert_padding(&after->next, fill, newdot - dot, os->section, dot, reuse);
            } else {
              insert_padding(&s->next, fill, newdot - dot, os->section, dot, nullptr);
            }
            // Makes the pad the current statement, so the loop goes on behind it. Meeting the pad
            // as a statement of its own would set its size back to 0.
            link = &s->next;
          }
          if (os->section && !(os->flags & (SEC_NEVER_LOAD | SEC_ALLOC)))
            os->section->flags |= SEC_ALLOC;
          // A section that nothing else fills holds its pads' fill bytes:
          // a fill other than zeros is kept in the file, not lost to a
          // zero-initialised section.
          if (os != absolute_output_section && os->section && (os->section->flags & SEC_ALLOC) &&
              !os->section->linker_has_input &&
              !(os->flags & SEC_NEVER_LOAD) && !(os->section->flags & SEC_HAS_CONTENTS) &&
              fill && std::any_of(fill->data, fill->data + fill->size,
                                  [](uint8_t b) { return b != 0; }))
            os->section->flags |= SEC_HAS_CONTENTS | SEC_LOAD;
        }
        dot = newdot;
        break;
      }
      case padding_statement_kind: {
        auto *p = reinterpret_cast<padding_statement *>(s);
        // A pad left by a former pass is emptied but stays in the list. If the next input still
        // needs a gap, insert_padding finds this pad as its owner and fills it in again; if not,
        // it remains at size 0.
        p->size = 0;
        p->output_offset = dot - (p->output_section ? p->output_section->vma : 0);
        break;
      }
      case file_section_pair_statement_kind:
        VORK_INTERNAL_ERROR();
      default:
        break;
    }
    owner = *link;
  }
  return dot;
}

}  // namespace

// A null relax_again sizes without relaxing. The first walk takes the regions where they stand, so
// reset_regions has to run between two calls.
void size_sections(bool *relax_again, bool check_regions) {
  ++statement_pass;
  data_segment.phase = 0;
  sizing how = {relax_again, check_regions};
  size_list(&statement_list_main, absolute_output_section, nullptr, 0, how);
  if (data_segment.phase == 2) {
    // A data segment that ends in a page of its own start saves a page
    // when moved up to end at the page's end: size it again there.
    uint32_t page = data_segment.pagesize;
    // first is the room from the base to the end of its page, last the part used of the final
    // page. With pages of 0x1000, base 0x11800 and end 0x12400, these are 0x800 and 0x400;
    // together they fit in one page, so the segment is sized again. An end of 0x12900 gives 0x1100
    // and is left alone. The masks need a page size that is a power of two.
    uint32_t first = (0u - data_segment.base) & (page - 1);
    uint32_t last = data_segment.end & (page - 1);
    if (first && last && (data_segment.base & ~(page - 1)) != (data_segment.end & ~(page - 1)) &&
        first + last <= page) {
      data_segment.phase = 3;
      ++statement_pass;
      // The second walk starts where the first did.
      for (memory_region *r = memory_region_list; r; r = r->next) r->current = r->origin;
      size_list(&statement_list_main, absolute_output_section, nullptr, 0, how);
    }
  }
  // size_of prefers a nonzero cooked size, so without this copy it would keep returning the size
  // of an earlier pass.
  for (xof_section *s = output_file->sections; s; s = s->next) s->cooked_size = s->raw_size;
}

void reset_regions() {
  for (memory_region *r = memory_region_list; r; r = r->next) {
    // The used size must be saved before current is rewound, or it would come out as 0. Cooked
    // sizes are not cleared, so size_of still gives the former pass's sizes for the output
    // sections while their raw sizes are 0.
    r->last_size = r->current - r->origin;
    r->current = r->origin;
  }
  for (xof_section *s = output_file->sections; s; s = s->next) s->raw_size = 0;
}

namespace {

uint32_t assign_list(statement_list *list, output_section_statement *os, uint32_t dot) {
  for (statement_header *s = list->head; s; s = s->next) {
    switch (s->kind) {
      case output_section_statement_kind: {
        auto *child = reinterpret_cast<output_section_statement *>(s);
        if (!child->section) break;
        // Each output section starts from the address that sizing gave it and ends at its raw
        // size, so the dot returned for its children is not needed.
        dot = child->section->vma;
        assign_list(&child->children, child, dot);
        dot = child->section->vma + child->section->raw_size;
        if (child->update_dot_tree)
          expr_fold(child->update_dot_tree, absolute_output_section, phase_final, dot, &dot);
        if (child->load_base)
          child->section->lma = expr_get_abs_int(child->load_base, 0, "load base", phase_final);
        break;
      }
      case wildcard_statement_kind:
        dot = assign_list(&reinterpret_cast<wildcard_statement *>(s)->children, os, dot);
        break;
      case group_statement_kind:
        dot = assign_list(&reinterpret_cast<group_statement *>(s)->children, os, dot);
        break;
      case constructors_statement_kind:
        dot = assign_list(&constructor_list, os, dot);
        break;
      case assignment_statement_kind:
        expr_fold(reinterpret_cast<assignment_statement *>(s)->exp, os, phase_final, dot, &dot);
        break;
      case data_statement_kind: {
        auto *d = reinterpret_cast<data_statement *>(s);
        expression_value v = expr_fold(d->exp, absolute_output_section, phase_final, dot, &dot);
        if (!v.valid) report_message("%F%P: invalid data statement\n");
        // The value is made absolute and cut to 32 bits: 0xfffffffe is stored as
        // 0x00000000fffffffe, even for the 8-byte types.
        d->value = uint64_t(int64_t(int32_t(v.value +
                                            (v.section && v.section->section
                                                 ? uint32_t(v.section->section->vma)
                                                 : 0))));
        // Keep the 32-bit value; SQUAD's high word is settled when written.
        d->value &= 0xffffffffu;
        dot += data_size(d->type);
        break;
      }
      case reloc_statement_kind: {
        auto *r = reinterpret_cast<reloc_statement *>(s);
        expression_value v =
            expr_fold(r->addend_exp, absolute_output_section, phase_final, dot, &dot);
        if (!v.valid) report_message("%F%P: invalid reloc statement\n");
        r->addend_value = v.value;
        dot += xof_get_reloc_size(r->howto);
        break;
      }
      case input_section_statement_kind:
        dot += size_of(reinterpret_cast<input_section_statement *>(s)->section);
        break;
      // Alignment gaps were recorded as pads during sizing, so nothing is aligned again here.
      case padding_statement_kind:
        dot += reinterpret_cast<padding_statement *>(s)->size;
        break;
      case file_section_pair_statement_kind:
        VORK_INTERNAL_ERROR();
      default:
        break;
    }
  }
  return dot;
}

}  // namespace

// Needs the addresses and sizes of a completed sizing, since the final folding reads them.
void do_assignments() {
  ++statement_pass;
  assign_list(&statement_list_main, absolute_output_section, 0);
}

void define_startof_sizeof() {
  if (xof_link_relocatable(&link_info)) return;
  for (xof_section *s = output_file->sections; s; s = s->next) {
    for (int which = 0; which < 2; ++which) {
      // For a section .text at 0x1000 with 0x234 bytes, .startof..text becomes 0x1000 and
      // .sizeof..text 0x234. A name that is not in the table, or that already has a definition, is
      // left as it is.
      std::string name = std::string(which ? ".sizeof." : ".startof.") + s->name;
      xof_link_hash_entry *h =
          xof_link_hash_lookup(link_info.hash, name.c_str(), false, false, true);
      if (!h || (h->type != lh_undefined && h->type != lh_weak_undefined)) continue;
      h->type = lh_defined;
      h->u.def.section = &xof_abs_section;
      h->u.def.value = which ? size_of(s) : s->vma;
    }
  }
}

// Each loaded section that overlaps an earlier one (by load address) names
// the first of them in section order.  Going through the sections in order,
// each takes every later one it overlaps that nobody took before: a tree of
// the later sections' pieces sorted by start, holding the largest end under
// each node, finds them without looking at the others, so n sections cost
// n log n and the messages stay in section order.  A section that runs past
// the top of the address space goes on at 0, so it is two pieces: its bytes
// there are shared with what starts at 0 as much as with its neighbours.
void check_section_addresses() {
  struct span {
    xof_section *s;
    uint32_t start, end;  // end in 32 bits: past the top it wraps below start
  };
  struct piece {
    size_t owner;
    uint32_t start, end;
  };
  std::vector<span> spans;
  for (xof_section *s = output_file->sections; s; s = s->next)
    if (counts_as_loaded(s) && s->raw_size != 0)
      spans.push_back({s, s->lma, static_cast<uint32_t>(s->lma + s->raw_size - 1)});
  size_t n = spans.size();
  std::vector<piece> pieces;
  for (size_t i = 0; i < n; ++i) {
    const span &s = spans[i];
    // Ends are inclusive. A section at 0xfffffff0 of 0x20 bytes ends at 0x0000000f, below its
    // start, and becomes the pieces 0xfffffff0 to 0xffffffff and 0 to 0x0f.
    if (s.end >= s.start) {
      pieces.push_back({i, s.start, s.end});
    } else {
      pieces.push_back({i, s.start, 0xffffffffu});
      pieces.push_back({i, 0, s.end});
    }
  }
  size_t m = pieces.size();
  std::vector<size_t> by_start(m);
  for (size_t k = 0; k < m; ++k) by_start[k] = k;
  std::sort(by_start.begin(), by_start.end(), [&](size_t a, size_t b) {
    return pieces[a].start != pieces[b].start ? pieces[a].start < pieces[b].start : a < b;
  });
  // place_of[i]: where section i's pieces sit in start order (one or two).
  std::vector<size_t> first_place(n, m), second_place(n, m);
  std::vector<uint32_t> starts(m);
  for (size_t k = 0; k < m; ++k) {
    const piece &p = pieces[by_start[k]];
    (first_place[p.owner] == m ? first_place[p.owner] : second_place[p.owner]) = k;
    starts[k] = p.start;
  }
  size_t leaves = 1;
  while (leaves < m) leaves *= 2;
  // Largest end under each node, -1 where no piece waits to be taken.
  std::vector<int64_t> most(2 * leaves, -1);
  for (size_t k = 0; k < m; ++k) most[leaves + k] = pieces[by_start[k]].end;
  for (size_t v = leaves - 1; v >= 1; --v) most[v] = std::max(most[2 * v], most[2 * v + 1]);
  // Empties one leaf and recomputes the largest end in each node above it, up to the root at 1.
  auto take_place = [&](size_t k) {
    size_t v = leaves + k;
    most[v] = -1;
    for (v /= 2; v >= 1; v /= 2) most[v] = std::max(most[2 * v], most[2 * v + 1]);
  };
  // Both pieces go together, so a wrapped section is taken once even if both of them overlap
  // something.
  auto take = [&](size_t i) {
    take_place(first_place[i]);
    if (second_place[i] != m) take_place(second_place[i]);
  };

  // earlier[j]: the section that took j, n for none.
  std::vector<size_t> earlier(n, n);
  struct node {
    size_t v, lo, width;
  };
  std::vector<node> pending;
  // A section already taken can still take later ones. With A at 0x100 to 0x1ff, B at 0x180 to
  // 0x27f and C at 0x200 to 0x2ff, A takes B but does not reach C, then B takes C; the messages
  // name A for B and B for C.
  for (size_t i = 0; i < n; ++i) {
    take(i);  // only later sections are left to take
    for (size_t q : {first_place[i], second_place[i]}) {
      if (q == m) continue;
      const piece &p = pieces[by_start[q]];
      // Pieces that start at or before p's end and end at or after its start.
      size_t below = std::upper_bound(starts.begin(), starts.end(), p.end) - starts.begin();
      pending.assign(1, node{1, 0, leaves});
      while (!pending.empty()) {
        node at = pending.back();
        pending.pop_back();
        // Skips a subtree whose pieces all start after p ends, or whose largest end lies before p
        // starts. The test is made when a node is popped, so it sees what was taken since the node
        // was pushed.
        if (at.lo >= below || most[at.v] < int64_t{p.start}) continue;
        if (at.width == 1) {
          size_t j = pieces[by_start[at.lo]].owner;
          earlier[j] = i;
          take(j);
          continue;
        }
        size_t half = at.width / 2;
        pending.push_back({2 * at.v + 1, at.lo + half, half});
        pending.push_back({2 * at.v, at.lo, half});
      }
    }
  }
  for (size_t j = 0; j < n; ++j) {
    if (earlier[j] == n) continue;
    const span &s = spans[j], &o = spans[earlier[j]];
    report_message("%X%P: section %s [%V -> %V] overlaps section %s [%V -> %V]\n", s.s->name,
                   s.start, s.end, o.s->name, o.start, o.end);
    link_info.flags |= XOF_LINK_OVERLAPS_REPORTED;
  }
}

// Tries the name as a defined symbol, then as a number, then falls back to the start of .text. The
// built-in name "start" falls back silently, as does a chosen one in a relocatable or shared link.
void set_entry() {
  const char *name = settings.entry_symbol;
  bool warn = true;
  if (!name) {
    name = "start";
    warn = false;
  } else if (xof_link_relocatable(&link_info) || settings.shared) {
    warn = false;
  }
  xof_link_hash_entry *h = xof_link_hash_lookup(link_info.hash, name, false, false, true);
  if (h && (h->type == lh_defined || h->type == lh_weak_defined) && h->u.def.section->output_section) {
    xof_section *sec = h->u.def.section;
    // A symbol at 0x10 in an input placed 0x200 into an output section at 0x1000 gives 0x1210, so
    // layout must be finished before this runs.
    xof_vma value = h->u.def.value + sec->output_section->vma + sec->output_offset;
    if (!xof_set_start_address(output_file, value))
      report_message("%P%F:%s: can't set start address\n", name);
    return;
  }
  const char *end = nullptr;
  xof_vma value = xof_scan_vma(name, &end, 0);
  // The whole name has to be a number: "0x1000" is taken, while "0x1000x" goes on to the .text
  // fallback. An empty name leaves end at its start and is not read as 0.
  if (end && *end == '\0' && end != name) {
    // The scan keeps the low 32 bits of a wider number: refuse it.
    if (!xof_scan_vma_fits(name, 0))
      report_message("%P%F: number `%s' does not fit in 32 bits\n", name);
    if (!xof_set_start_address(output_file, value))
      report_message("%P%F: can't set start address\n");
    return;
  }
  xof_section *text = xof_get_section_by_name(output_file, ".text");
  if (text) {
    if (warn)
      report_message("%P: warning: cannot find entry symbol %s; defaulting to %V\n", name,
                     uint32_t(text->vma));
    xof_set_start_address(output_file, text->vma);
  } else if (warn) {
    report_message("%P: warning: cannot find entry symbol %s; not setting start address\n",
                   name);
  }
}

}  // namespace vork
