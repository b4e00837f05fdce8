// Call arcs, depth-first numbering, cycles and the propagation of time
// from callees to callers.
#include <algorithm>
#include <cstring>
#include <deque>

#include "profiler/tallyx.h"
#include "support/alloc.h"
#include "xof/arch.h"

// Builds the call graph from recorded arcs and spreads the time of callees over their callers.
// cg_tally and arc_add link arcs into the lists of the symbols in symtab. cg_assemble then numbers
// the symbols depth-first, joining mutually recursive ones into cycles with a header each, hands
// flags and fractions from callers to callees, and lastly time from callees to callers; each step
// needs the one before. Arcs have to be in before cg_assemble runs, and since it takes self calls
// off ncalls, a second run over the same symbols would take them off twice.
std::vector<call_arc *> all_arcs;
std::vector<profile_symbol> cycle_headers;
double print_time = 0;

namespace {

// Owns the arcs. A deque does not move them as it grows, which the plain pointers in the arc lists
// and all_arcs rely on.
std::deque<call_arc> arc_store;

// The depth-first stack: entries 1..depth are the symbols being visited.
std::vector<profile_symbol *> dfn_stack(1);
int dfn_depth = 0;
int dfn_counter = 0;

// Cycles are gathered as the depth-first walk meets them, in one pass over
// the arcs: the symbols met and not yet numbered form runs in visiting
// order, each run led by the symbol that began it (the run's head, still on
// the stack).  An arc to a symbol of an open run joins every run begun after
// it to that run.
struct dfn_note {
  int seen = 0;    // visiting order from 1; 0 while unvisited
  int depth = 0;   // place on the stack while there
  profile_symbol *tail = nullptr;  // last of the chain, for a head
};
std::vector<dfn_note> notes;
std::vector<profile_symbol *> heads;  // heads of the open runs, in visiting order
int dfn_seen = 0;

// Finds the note by position in symtab, so it must not be given a cycle header, and symtab must
// not change during the walk.
dfn_note &note(profile_symbol *s) { return notes[size_t(s - symtab.base())]; }

const char *name_of(const profile_symbol *s) { return s ? s->name.c_str() : "<unknown>"; }

// top_order gives a symbol's state: 0 unvisited, -1 met but not numbered, above 0 finished. A new
// symbol starts as a run of its own, both head and tail.
void pre_visit(profile_symbol *sym) {
  ++dfn_depth;
  if (size_t(dfn_depth) >= dfn_stack.size()) dfn_stack.resize(dfn_stack.size() + 128);
  dfn_stack[size_t(dfn_depth)] = sym;
  sym->top_order = -1;
  dfn_note &n = note(sym);
  n.seen = ++dfn_seen;
  n.depth = dfn_depth;
  n.tail = sym;
  heads.push_back(sym);
  if (opts.debug & DBG_DFN) std::printf("[pre_visit]\t\t%d:%s\n", dfn_depth, sym->name.c_str());
}

// If sym still leads the last open run, nothing in that run reaches further back, so its members
// form a finished group and share one number. Callees finish first and get lower numbers than
// callers outside their cycle. With main calling a, a calling b and b calling a, b leaves without
// a number, then a and b get 1 and main gets 2.
void post_visit(profile_symbol *sym) {
  if (opts.debug & DBG_DFN) std::printf("[post_visit]\t%d: %s\n", dfn_depth, sym->name.c_str());
  note(sym).depth = 0;
  if (heads.back() == sym) {
    heads.pop_back();
    ++dfn_counter;
    for (profile_symbol *m = sym; m; m = m->cyc_next) {
      m->top_order = dfn_counter;
      m->cyc_head = sym;
      if (opts.debug & DBG_DFN)
        std::printf("[post_visit]\t\tmember %s-> cg.top_order = %d\n", m->name.c_str(), dfn_counter);
    }
  } else if (opts.debug & DBG_DFN) {
    std::printf("[post_visit]\t\tis part of a cycle\n");
  }
  --dfn_depth;
}

// An arc to a symbol still on its way: the runs begun after the child's
// run close a cycle with it.  Their chains follow the child's run's chain
// in the order they were begun.
void find_cycle(profile_symbol *child) {
  const int seen = note(child).seen;
  // heads is in visiting order and open runs do not overlap, so the head before first_after leads
  // the child's run. With heads seen at 1, 2 and 5 and a child seen at 3, first_after is 5 and the
  // head is 2.
  auto first_after = std::upper_bound(heads.begin(), heads.end(), seen, [](int v, profile_symbol *h) {
    return v < note(h).seen;
  });
  if (opts.debug & DBG_DFN) {
    // The symbol of the stack it meets: the child while on the stack, else its run's head.
    profile_symbol *met = note(child).depth ? child : *(first_after - 1);
    std::printf("[find_cycle] dfn_depth %d cycle_top %d %s\n", dfn_depth, note(met).depth, name_of(met));
  }
  if (first_after == heads.end()) return;  // a call within the run just entered
  profile_symbol *head = *(first_after - 1);
  // A reference, so that the head's note ends with the tail of the last run joined and a later
  // join appends there without walking the chain.
  profile_symbol *&tail = note(head).tail;
  for (auto it = first_after; it != heads.end(); ++it) {
    tail->cyc_next = *it;
    tail = note(*it).tail;
  }
  heads.erase(first_after, heads.end());
}

// Depth-first numbering with an explicit stack: call chains in a profile can
// be far deeper than the host stack allows.
void dfn(profile_symbol *root) {
  struct frame {
    profile_symbol *sym;
    call_arc *next;
  };
  std::vector<frame> frames;
  auto visit = [&](profile_symbol *s) {
    if (opts.debug & DBG_DFN) std::printf("[dfn] dfn( %s)\n", s->name.c_str());
    if (s->top_order != 0 && s->top_order != -1) return;
    if (s->top_order == -1) {
      find_cycle(s);
      return;
    }
    pre_visit(s);
    frames.push_back({s, s->children});
  };
  visit(root);
  while (!frames.empty()) {
    frame &f = frames.back();
    if (f.next) {
      profile_symbol *child = f.next->child;
      // Has to advance before visit, which may push a frame; the vector can then move and f would
      // dangle.
      f.next = f.next->next_child;
      visit(child);
    } else {
      post_visit(f.sym);
      frames.pop_back();
    }
  }
}

void cycle_link() {
  size_t n = 0;
  for (profile_symbol &s : symtab.entries)
    if (s.cyc_head == &s && s.cyc_next) ++n;
  // Sized once, as members keep pointers to their headers and growth would break them. Entry 0
  // stays unused, so a cycle's number is its index.
  cycle_headers.assign(n + 1, profile_symbol{});
  int num = 0;
  for (profile_symbol &s : symtab.entries) {
    if (!(s.cyc_head == &s && s.cyc_next)) continue;
    ++num;
    profile_symbol *hdr = &cycle_headers[size_t(num)];
    hdr->print_flag = 1;
    hdr->cyc_num = num;
    hdr->cyc_head = hdr;
    hdr->cyc_next = &s;
    if (opts.debug & DBG_CYCLE) std::printf("[cycle_link] %s is the head of cycle %d\n", s.name.c_str(), num);
    // The whole cycle needs its number before inner and outer arcs can be told apart below.
    for (profile_symbol *m = &s; m; m = m->cyc_next) {
      m->cyc_num = num;
      m->cyc_head = hdr;
    }
    for (profile_symbol *m = &s; m; m = m->cyc_next)
      for (call_arc *arc = m->parents; arc; arc = arc->next_parent) {
        if (arc->parent == m) continue;
        // With 3 calls from main to a, 6 from a to b and 4 from b to a, the header gets self_calls
        // 10 and ncalls 3.
        if (arc->parent->cyc_num == num)
          hdr->self_calls += arc->count;
        else
          hdr->ncalls += arc->count;
      }
  }
}

// Needs the parents' final values. The fraction is the sum of the parents' fractions weighted by
// their share of the calls: 4 of 10 calls from a parent at 1 and 6 from one at 0 give 0.4. A cycle
// is treated as one symbol called from outside, and its members take the header's result.
void inherit_flags(profile_symbol *child) {
  if (child->cyc_head == child) {
    child->print_flag = 0;
    child->prop_fract = 0;
    for (call_arc *arc = child->parents; arc; arc = arc->next_parent) {
      profile_symbol *parent = arc->parent;
      if (parent == child) continue;
      child->print_flag |= parent->print_flag;
      if (child->ncalls != 0) child->prop_fract += parent->prop_fract * (double(arc->count) / child->ncalls);
    }
    return;
  }
  profile_symbol *hdr = child->cyc_head;
  hdr->print_flag = 0;
  hdr->prop_fract = 0;
  for (profile_symbol *m = hdr->cyc_next; m; m = m->cyc_next)
    for (call_arc *arc = m->parents; arc; arc = arc->next_parent) {
      if (arc->parent->cyc_head == hdr) continue;
      hdr->print_flag |= arc->parent->print_flag;
      if (hdr->ncalls != 0) hdr->prop_fract += arc->parent->prop_fract * (double(arc->count) / hdr->ncalls);
    }
  for (profile_symbol *m = hdr->cyc_next; m; m = m->cyc_next) {
    m->print_flag = hdr->print_flag;
    m->prop_fract = hdr->prop_fract;
  }
}

// Goes from the highest top_order down, so callers are settled before callees inherit from them.
void prop_flags(std::vector<profile_symbol *> &top_sorted) {
  profile_symbol *old_head = nullptr;
  for (size_t i = top_sorted.size(); i-- > 0;) {
    profile_symbol *child = top_sorted[i];
    // Members of a cycle share a top_order and stand side by side. A second call for the same
    // cycle would overwrite the choices made below for members already handled.
    if (child->cyc_head != old_head) inherit_flags(child);
    old_head = child->cyc_head;
    if (opts.debug & DBG_PROP)
      std::printf("[prop_flags] %sinherits print-flag %d and prop-fract %f\n", child->name.c_str(),
                  child->print_flag, child->prop_fract);
    // Selection flags a symbol that inherited nothing; exclusion takes away what was inherited,
    // unless the include table names the symbol too. The fraction below follows the same rule.
    if (!child->print_flag) {
      if (selected(INCL_GRAPH, EXCL_GRAPH, child)) child->print_flag = 1;
    } else if (table_has(EXCL_GRAPH, child->addr) && !table_has(INCL_GRAPH, child->addr)) {
      child->print_flag = 0;
    }
    if (child->prop_fract == 0) {
      if (selected(INCL_TIME, EXCL_TIME, child)) child->prop_fract = 1;
    } else if (table_has(EXCL_TIME, child->addr) && !table_has(INCL_TIME, child->addr)) {
      child->prop_fract = 0;
    }
    child->prop_self = child->time * child->prop_fract;
    print_time += child->prop_self;
    if (opts.debug & DBG_PROP) {
      std::printf("[prop_flags] %s ends up with printflag %d and prop-fract %f\n", child->name.c_str(),
                  child->print_flag, child->prop_fract);
      std::printf("[prop_flags] time %f propself %f print_time %f\n", child->time, child->prop_self, print_time);
    }
  }
}

// Needs the children's child_time complete, hence the rising order in cg_assemble. The parent's
// child_time gets the full share, while prop_child and the times kept on the arc are scaled by its
// prop_fract.
void prop_time(profile_symbol *parent) {
  if (parent->prop_fract == 0) return;
  for (call_arc *arc = parent->children; arc; arc = arc->next_child) {
    profile_symbol *child = arc->child;
    if (arc->count == 0 || child == parent || child->prop_fract == 0) continue;
    // The header stands in for a member of another cycle, so the cycle's whole time is shared out
    // by the calls entering it. Calls within one cycle pass on no time.
    if (child->cyc_head != child) {
      if (parent->cyc_num == child->cyc_num) continue;
      if (parent->top_order <= child->top_order) std::fprintf(stderr, "[propagate] toporder botches\n");
      child = child->cyc_head;
    } else if (parent->top_order <= child->top_order) {
      std::fprintf(stderr, "[propagate] toporder botches\n");
      continue;
    }
    if (child->ncalls == 0) continue;
    // For 4 of 10 calls to a child with time 2 and child_time 1, the share is 0.8 + 0.4 = 1.2; a
    // parent fraction of 0.5 adds 0.6 to prop_child.
    double ratio = double(arc->count) / double(child->ncalls);
    arc->time = child->time * ratio;
    arc->child_time = child->child_time * ratio;
    double share = arc->time + arc->child_time;
    parent->child_time += share;
    parent->prop_child += parent->prop_fract * share;
    arc->time *= parent->prop_fract;
    arc->child_time *= parent->prop_fract;
    // Callers of the cycle are handled later and read these sums from the header.
    if (parent->cyc_head != parent) {
      parent->cyc_head->child_time += share;
      parent->cyc_head->prop_child += parent->prop_fract * share;
    }
    if (opts.debug & DBG_PROP)
      std::printf("[prop_time] child \t%s with %f %f %lu/%lu\n[prop_time] parent\t%s\n[prop_time] share %f\n",
                  child->name.c_str(), child->time, child->child_time, (unsigned long)arc->count,
                  (unsigned long)child->ncalls, parent->name.c_str(), share);
  }
}

bool is_cycle_header(const profile_symbol *s) { return s->name.empty() && s->cyc_num != 0; }

// Falling propagated time decides first; on a tie, cycle headers lead, then other unnamed entries,
// then names without a leading underscore.
bool listing_before(const profile_symbol *a, const profile_symbol *b) {
  double ta = a->prop_self + a->prop_child, tb = b->prop_self + b->prop_child;
  if (ta != tb) return ta > tb;
  if (is_cycle_header(a) != is_cycle_header(b)) return is_cycle_header(a);
  if (a->name.empty() != b->name.empty()) return a->name.empty();
  if (!a->name.empty()) {
    bool ua = a->name[0] == '_', ub = b->name[0] == '_';
    if (ua != ub) return !ua;
  }
  if (a->ncalls != b->ncalls) return a->ncalls > b->ncalls;
  return a->name < b->name;
}

}  // namespace

// Matches by address range: the arc found may lead to a symbol that encloses the child, so a
// caller that needs the exact symbol has to compare arc->child.
call_arc *arc_lookup(profile_symbol *parent, profile_symbol *child) {
  if (!parent || !child) {
    std::printf("[arc_lookup] parent == 0 || child == 0\n");
    return nullptr;
  }
  if (opts.debug & DBG_LOOKUP)
    std::printf("[arc_lookup] parent %s child %s\n", parent->name.c_str(), child->name.c_str());
  for (call_arc *arc = parent->children; arc; arc = arc->next_child) {
    if (opts.debug & DBG_LOOKUP)
      std::printf("[arc_lookup]\t parent %s child %s\n", arc->parent->name.c_str(), arc->child->name.c_str());
    if (arc->child->addr <= child->addr && arc->child->end_addr >= child->end_addr) return arc;
  }
  return nullptr;
}

// A new arc goes to the front of both lists. Self arcs and unlisted ones stay out of all_arcs but
// still belong to the graph.
call_arc *arc_add(profile_symbol *parent, profile_symbol *child, uint32_t count, bool listed) {
  if (opts.debug & DBG_TALLY)
    std::printf("[arc_add] %lu arcs from %s to %s\n", (unsigned long)count, parent->name.c_str(),
                child->name.c_str());
  if (call_arc *arc = arc_lookup(parent, child)) {
    if (opts.debug & DBG_TALLY)
      std::printf("[tally] hit %lu += %lu\n", (unsigned long)arc->count, (unsigned long)count);
    arc->count += count;
    return arc;
  }
  arc_store.emplace_back();
  call_arc *arc = &arc_store.back();
  arc->parent = parent;
  arc->child = child;
  arc->count = count;
  if (parent != child && listed) all_arcs.push_back(arc);
  arc->next_child = parent->children;
  parent->children = arc;
  arc->next_parent = child->parents;
  child->parents = arc;
  return arc;
}

// A target inside a function is charged to the nearest function start before it in symtab; without
// one, the record is dropped.
void cg_tally(uint32_t from_pc, uint32_t self_pc, uint32_t count) {
  profile_symbol *parent = sym_lookup(symtab, from_pc);
  profile_symbol *child = sym_lookup(symtab, self_pc);
  if (!parent || !child) return;
  if (!child->is_func) {
    profile_symbol *p = child;
    while (p > symtab.base() && !p->is_func) --p;
    if (!p->is_func) return;
    child = p;
  }
  // The exclude table is consulted only when the include table is empty. ncalls and the arc grow
  // by the same count, which keeps arc counts usable as shares of ncalls.
  if (arc_is_selected(INCL_ARCS, parent, child) ||
      (syms_tables[INCL_ARCS].empty() && !arc_is_selected(EXCL_ARCS, parent, child))) {
    child->ncalls += count;
    if (opts.debug & DBG_TALLY)
      std::printf("[cg_tally] arc from %s to %s traversed %lu times\n", parent->name.c_str(), child->name.c_str(),
                  (unsigned long)count);
    arc_add(parent, child, count);
  }
}

// The symbols' own lists still point to the arcs freed here, so they must not be walked until the
// symbols are set up again.
void reset_call_graph() {
  all_arcs.clear();
  arc_store.clear();
  cycle_headers.clear();
  print_time = 0;
  dfn_depth = 0;
  dfn_counter = 0;
  dfn_seen = 0;
  heads.clear();
}

std::vector<profile_symbol *> cg_assemble() {
  bool first = true;
  for (profile_symbol &s : symtab.entries) {
    s.child_time = 0;
    call_arc *self = arc_lookup(&s, &s);
    // arc_lookup may have found an arc to an enclosing symbol, which is no self call. Of 10 calls
    // with 3 to itself, ncalls keeps 7, the calls from others.
    if (self && self->child == &s) {
      s.self_calls = self->count;
      s.ncalls -= self->count;
    } else {
      s.self_calls = 0;
    }
    s.prop_fract = s.prop_self = s.prop_child = 0;
    s.top_order = 0;
    s.print_flag = 0;
    s.cyc_num = 0;
    s.cyc_head = &s;
    s.cyc_next = nullptr;
    if (first && opts.static_graph) {
      // No architecture of the kit has a scanner for calls in code.
      std::fprintf(stderr, "%s: -c not supported on architecture %s\n", whoami, xof_printable_name(core.file));
      opts.static_graph = false;
    }
    first = false;
  }
  notes.assign(symtab.len(), dfn_note{});
  for (profile_symbol &s : symtab.entries)
    if (s.top_order == 0) dfn(&s);
  cycle_link();
  std::vector<profile_symbol *> top_sorted;
  top_sorted.reserve(symtab.len());
  for (profile_symbol &s : symtab.entries) top_sorted.push_back(&s);
  std::stable_sort(top_sorted.begin(), top_sorted.end(),
                   [](const profile_symbol *a, const profile_symbol *b) { return a->top_order < b->top_order; });
  if (opts.debug & DBG_DFN) {
    std::printf("[cg_assemble] topological sort listing\n");
    for (profile_symbol *s : top_sorted) std::printf("[cg_assemble] %d:%s\n", s->top_order, s->name.c_str());
  }
  prop_flags(top_sorted);
  // prop_time shares out the header's time among the cycle's callers, so it has to be summed
  // first.
  for (size_t c = 1; c < cycle_headers.size(); ++c) {
    profile_symbol &hdr = cycle_headers[c];
    hdr.time = 0;
    for (profile_symbol *m = hdr.cyc_next; m; m = m->cyc_next)
      if (m->prop_fract != 0) hdr.time += m->time;
    hdr.prop_self = hdr.prop_fract * hdr.time;
  }
  for (profile_symbol *s : top_sorted) prop_time(s);
  std::vector<profile_symbol *> listing;
  listing.reserve(symtab.len() + cycle_headers.size());
  for (profile_symbol &s : symtab.entries) listing.push_back(&s);
  for (size_t c = 1; c < cycle_headers.size(); ++c) listing.push_back(&cycle_headers[c]);
  std::stable_sort(listing.begin(), listing.end(), listing_before);
  for (size_t i = 0; i < listing.size(); ++i) listing[i]->index = int(i + 1);
  return listing;
}
