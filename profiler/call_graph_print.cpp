// The call-graph listing and the index by function name.
#include <algorithm>
#include <cstring>

#include "profiler/tallyx.h"

namespace {

// Prints the call-graph table and an index of the same symbols by name. print_call_graph walks the
// listing in the order given and prints a function as its callers, its own line and its callees,
// while a cycle header gets one block with its members. Both arc lists go through sorted_arcs and
// cmp_arc, in opposite directions, so that the costliest arcs stand next to the function's own
// line. Times are held in ticks and divided by hz() when printed. Percentages divide by the shared
// print_time, which print_call_graph makes nonzero before the first entry.
const char *const GRAPH_BLURB[] = {
    "",
    " This table describes the call tree of the program, and was sorted by",
    " the total amount of time spent in each function and its children.",
    "",
    " Each entry is one function, set off by lines of dashes.  The lines",
    " above the function's own line are its callers, those below it its",
    " callees.  The function's own line holds:",
    "",
    "     index     the function's number in this table; names carry it",
    "               so that a caller or callee can be looked up quickly.",
    "",
    "     % time    the share of the total time spent in this function",
    "               and in everything it calls.",
    "",
    "     self      the time spent in the function itself.",
    "",
    "     children  the time its callees passed up to it.",
    "",
    "     called    how often it was called, and after a '+' how often",
    "               it called itself.",
    "",
    "     name      the function's name and its index number.",
    "",
    " On a caller's line:",
    "",
    "     self      the part of the function's own time charged to",
    "               this caller.",
    "",
    "     children  the part of the time of the function's callees",
    "               charged to this caller.",
    "",
    "     called    the calls from this caller '/' all calls of the",
    "               function; calls from within a cycle show alone.",
    "",
    "     name      the caller's name and index.",
    "",
    " A function whose callers are unknown shows the word <spontaneous>",
    " in place of them.",
    "",
    " On a callee's line:",
    "",
    "     self      the part of the callee's own time charged to the",
    "               function.",
    "",
    "     children  the part of the time of the callee's own callees",
    "               charged to the function.",
    "",
    "     called    the calls from the function '/' all calls of the",
    "               callee; calls within a cycle show alone.",
    "",
    "     name      the callee's name and index.",
    "",
    " Functions that call each other, directly or not, form a cycle.  The",
    " cycle gets an entry of its own, 'as a whole', listing its members",
    " with their times and calls; calls among members are not counted in",
    " the cycle's children.",
    "",
};

// Goes out ahead of the table, whereas GRAPH_BLURB follows it; hence the form feed at its end.
const char *const TRADITIONAL_GRAPH_BLURB[] = {
    "",
    "",
    "",
    "call graph profile:",
    "          Functions are listed by the time spent in them and in",
    "          their descendents, each entry set off by dashes.",
    "",
    "          index     the entry's number; names carry it.",
    "          %time     share of all time in the function and its",
    "                    descendents.",
    "          self      time in the function itself.",
    "          descendents",
    "                    time passed up by its descendents.",
    "          called    calls of the function, '+' self calls.",
    "          self      calls of the function by itself.",
    "          name      the function's name.",
    "          index     the entry's number again.",
    "",
    "          Parent lines: self* and descendents* give the part of the",
    "          function's time charged to the parent; called** the",
    "          parent's calls '/' total* all calls; then parents and",
    "          index.",
    "",
    "          Child lines: self* and descendent* give the part of the",
    "          child's time charged to the function; called** the",
    "          function's calls '/' total* all calls of the child; then",
    "          children and index.",
    "",
    "          * times are scaled by the share of calls that come along",
    "            this arc.",
    "          ** parents or children called only statically show a",
    "            call count of 0.",
    "",
    "          A cycle has its own entry listing its members; calls",
    "          within it show their count alone.",
    "\f",
};

// A rate of 0 gives 1 here, which keeps the divisions defined and prints plain ticks. With a rate
// of 100, 250 ticks print as 2.50.
double hz() { return hist.rate ? double(hist.rate) : 1; }

// Functions outside a cycle have cyc_num 0, so without the first test two of them would seem to
// share one.
bool in_same_cycle(const profile_symbol *a, const profile_symbol *b) {
  return a->cyc_num != 0 && a->cyc_num == b->cyc_num;
}

// Ranks self calls lowest, then calls within a cycle, then the rest by self plus child time, with
// the call count settling ties. An arc with times 3 and 4 ranks above one with 5 and 1, since 7
// exceeds 6.
int cmp_arc(const call_arc *l, const call_arc *r) {
  if (opts.debug & DBG_CMP_ARC) {
    for (const call_arc *a : {l, r})
      std::printf("[cmp_arc] %s calls %s %f + %f %lu/%lu\n", a->parent->name.c_str(), a->child->name.c_str(),
                  a->time, a->child_time, (unsigned long)a->count, (unsigned long)a->child->ncalls);
    std::printf("\n");
  }
  if (l->parent == l->child) return -1;
  if (r->parent == r->child) return 1;
  bool lc = in_same_cycle(l->parent, l->child), rc = in_same_cycle(r->parent, r->child);
  if (lc && !rc) return -1;
  if (rc && !lc) return 1;
  // By now both arcs lie inside a cycle or neither does. Those inside skip the time test and are
  // ranked by count alone.
  if (!lc) {
    double lt = l->time + l->child_time, rt = r->time + r->child_time;
    if (lt < rt) return -1;
    if (lt > rt) return 1;
  }
  if (l->count < r->count) return -1;
  if (l->count > r->count) return 1;
  return 0;
}

// The insertion sorts of the listing put each new arc before the first
// equal one; a stable sort of the reversed list gives the same order.
std::vector<call_arc *> sorted_arcs(call_arc *first, bool parents, bool ascending) {
  std::vector<call_arc *> v;
  // An arc sits on two linked lists, one of its child's callers and one of its parent's callees;
  // the flag must match the list that first heads.
  for (call_arc *a = first; a; a = parents ? a->next_parent : a->next_child) v.push_back(a);
  std::reverse(v.begin(), v.end());
  std::stable_sort(v.begin(), v.end(), [ascending](const call_arc *a, const call_arc *b) {
    return ascending ? cmp_arc(a, b) < 0 : cmp_arc(a, b) > 0;
  });
  return v;
}

// With same set, for a self call or a call within one cycle, the line shows the bare count,
// without times or total.
void print_relation(const call_arc *arc, const profile_symbol *other, uint64_t total, bool same) {
  if (same) {
    std::printf(opts.traditional ? "%6.6s %5.5s %7.7s %11.11s %7lu %7.7s     " : "%6.6s %5.5s %7.7s %7.7s %7lu %7.7s     ",
                "", "", "", "", (unsigned long)arc->count, "");
  } else {
    std::printf(opts.traditional ? "%6.6s %5.5s %7.2f %11.2f %7lu/%-7lu     " : "%6.6s %5.5s %7.2f %7.2f %7lu/%-7lu     ",
                "", "", arc->time / hz(), arc->child_time / hz(), (unsigned long)arc->count, (unsigned long)total);
  }
  print_symbol_name_and_index(other);
  std::printf("\n");
}

void print_parents(profile_symbol *child) {
  if (!child->parents) {
    std::printf(opts.traditional ? "%6.6s %5.5s %7.7s %11.11s %7.7s %7.7s     <spontaneous>\n"
                                 : "%6.6s %5.5s %7.7s %7.7s %7.7s %7.7s     <spontaneous>\n",
                "", "", "", "", "", "");
    return;
  }
  // Ascending order puts the caller with the largest charge last, directly above the function's
  // own line.
  for (call_arc *arc : sorted_arcs(child->parents, true, true)) {
    profile_symbol *parent = arc->parent;
    // The total is read through cyc_head, so a function whose head is another symbol is measured
    // against that symbol's calls, not its own.
    print_relation(arc, parent, child->cyc_head->ncalls, parent == child || in_same_cycle(parent, child));
  }
}

void print_children(profile_symbol *parent) {
  // Descending order puts the costliest callee directly below the function's own line and leaves
  // calls within a cycle and self calls for the end.
  for (call_arc *arc : sorted_arcs(parent->children, false, false)) {
    profile_symbol *child = arc->child;
    print_relation(arc, child, child->cyc_head->ncalls, child == parent || in_same_cycle(child, parent));
  }
}

void print_own_line(profile_symbol *s) {
  char label[32];
  std::snprintf(label, sizeof label, "[%d]", s->index);
  // With prop_self 30, prop_child 20 and print_time 200 the share is 100 * 50 / 200 = 25.0; at 100
  // ticks a second the times print as 0.30 and 0.20.
  std::printf(opts.traditional ? "%-6.6s %5.1f %7.2f %11.2f" : "%-6.6s %5.1f %7.2f %7.2f", label,
              100 * (s->prop_self + s->prop_child) / print_time, s->prop_self / hz(), s->prop_child / hz());
  // Self calls are kept apart from ncalls, so a function called by itself alone still shows
  // numbers. The branches all fill 17 characters while the counts fit their fields, which keeps
  // the name in its column.
  if (s->ncalls + s->self_calls != 0) {
    std::printf(" %7lu", (unsigned long)s->ncalls);
    if (s->self_calls)
      std::printf("+%-7lu ", (unsigned long)s->self_calls);
    else
      std::printf(" %7.7s ", "");
  } else {
    std::printf(" %7.7s %7.7s ", "", "");
  }
  print_symbol_name_and_index(s);
  std::printf("\n");
}

// Prints one block for the whole cycle and, as a side effect, relinks its members in the printed
// order.
void print_cycle(profile_symbol *hdr) {
  char label[32];
  std::snprintf(label, sizeof label, "[%d]", hdr->index);
  std::printf(opts.traditional ? "%-6.6s %5.1f %7.2f %11.2f %7lu" : "%-6.6s %5.1f %7.2f %7.2f %7lu", label,
              100 * (hdr->prop_self + hdr->prop_child) / print_time, hdr->prop_self / hz(), hdr->prop_child / hz(),
              (unsigned long)hdr->ncalls);
  if (hdr->self_calls)
    std::printf("+%-7lu", (unsigned long)hdr->self_calls);
  else
    std::printf(" %7.7s", "");
  std::printf(" <cycle %d as a whole> [%d]\n", hdr->cyc_num, hdr->index);
  std::vector<profile_symbol *> members;
  for (profile_symbol *m = hdr->cyc_next; m; m = m->cyc_next) members.push_back(m);
  // Costlier members come first; at equal time the one with more calls, self calls included, wins.
  std::stable_sort(members.begin(), members.end(), [](const profile_symbol *a, const profile_symbol *b) {
    double ta = a->prop_self + a->prop_child, tb = b->prop_self + b->prop_child;
    if (ta != tb) return ta > tb;
    return a->ncalls + a->self_calls > b->ncalls + b->self_calls;
  });
  // The sorted order is written back into the chain, so later walks over cyc_next meet the members
  // as printed. The last one gets null, which ends such a walk.
  for (size_t i = 0; i < members.size(); ++i) members[i]->cyc_next = i + 1 < members.size() ? members[i + 1] : nullptr;
  hdr->cyc_next = members.empty() ? nullptr : members[0];
  for (profile_symbol *m : members) {
    std::printf(opts.traditional ? "%6.6s %5.5s %7.2f %11.2f %7lu" : "%6.6s %5.5s %7.2f %7.2f %7lu", "", "",
                m->prop_self / hz(), m->prop_child / hz(), (unsigned long)m->ncalls);
    if (m->self_calls)
      std::printf("+%-7lu", (unsigned long)m->self_calls);
    else
      std::printf(" %7.7s", "");
    std::printf("     ");
    print_symbol_name_and_index(m);
    std::printf("\n");
  }
}

// Members of a cycle carry its number too, so the empty name is what sets the header apart.
bool is_cycle_header(const profile_symbol *s) { return s->name.empty() && s->cyc_num != 0; }

}  // namespace

// Prints the entries in listing order and leaves the vector empty, so the caller can't use its
// contents afterwards.
void print_call_graph(std::vector<profile_symbol *> &listing) {
  if (opts.traditional && opts.descriptions)
    for (const char *line : TRADITIONAL_GRAPH_BLURB) std::printf("%s\n", line);
  page_break();
  if (!opts.traditional)
    std::printf(opts.descriptions ? "\t\t     Call graph (explanation follows)\n\n" : "\t\t\tCall graph\n\n");
  std::printf("\ngranularity: each sample hit covers %ld byte(s)", 2 * long(hist_scale()));
  if (print_time > 0) {
    // One sample is 100 / print_time percent of the total: 400 ticks at 100 a second give 0.25% of
    // 4.00 seconds.
    std::printf(" for %.2f%% of %.2f seconds\n\n", 100.0 / print_time, print_time / hz());
  } else {
    std::printf(" no time propagated\n");
    // The entries divide by print_time, and 1.0 keeps those quotients finite. The change outlives
    // this call, as the variable is shared.
    print_time = 1.0;
  }
  if (opts.traditional) {
    std::printf("%6.6s %5.5s %7.7s %11.11s %7.7s/%-7.7s     %-8.8s\n", "", "", "", "", "called", "total", "parents");
    std::printf("%-6.6s %5.5s %7.7s %11.11s %7.7s+%-7.7s %-8.8s\t%5.5s\n", "index", "%time", "self", "descendants",
                "called", "self", "name", "index");
    std::printf("%6.6s %5.5s %7.7s %11.11s %7.7s/%-7.7s     %-8.8s\n", "", "", "", "", "called", "total",
                "children");
    std::printf("\n");
  } else {
    std::printf("index %% time    self  children    called     name\n");
  }
  for (profile_symbol *s : listing) {
    bool cycle = is_cycle_header(s);
    // An entry is dropped only if calls, self calls and both times are zero; a function with
    // samples but no calls stays.
    if (opts.ignore_zeros && s->ncalls == 0 && s->self_calls == 0 && s->prop_self == 0 && s->prop_child == 0)
      continue;
    if (!s->print_flag) continue;
    // With line granularity only symbols marked as functions get an entry. Cycle headers pass
    // whatever their is_func says.
    if (opts.line_granularity && !s->is_func && !cycle) continue;
    if (cycle) {
      print_cycle(s);
    } else {
      print_parents(s);
      print_own_line(s);
      print_children(s);
    }
    if (opts.traditional) std::printf("\n");
    std::printf("-----------------------------------------------\n");
    if (opts.traditional) std::printf("\n");
  }
  listing.clear();
  if (!opts.traditional && opts.descriptions)
    for (const char *line : GRAPH_BLURB) std::printf("%s\n", line);
}

void print_call_graph_index() {
  std::vector<profile_symbol *> names;
  for (profile_symbol &s : symtab.entries) {
    // Looks at the symbol's time and calls, not at the propagated times that the table tests, so
    // the two may keep different symbols.
    if (opts.ignore_zeros && s.ncalls == 0 && s.time == 0) continue;
    names.push_back(&s);
  }
  std::stable_sort(names.begin(), names.end(),
                   [](const profile_symbol *a, const profile_symbol *b) { return a->name < b->name; });
  // Slot 0 is passed over, as cycle number 0 means no cycle. The headers are added after the sort
  // because their empty names would put them first.
  for (size_t c = 1; c < cycle_headers.size(); ++c) names.push_back(&cycle_headers[c]);
  std::printf("\f\nIndex by function name\n\n");
  size_t n = names.size();
  // Rounds up, as the names run down the columns: 7 names need (7 + 2) / 3 = 3 rows, which show
  // names 0 3 6, 1 4 and 2 5. A total width of 80 gives columns 79 / 3 = 26 wide.
  size_t rows = (n + 2) / 3;
  int width = (opts.width - 1) / 3;
  for (size_t i = 0; i < rows; ++i) {
    long col = 0, start = 0;
    for (size_t j = i; j < n; j += rows) {
      profile_symbol *s = names[j];
      char label[32];
      // Round brackets mark a symbol whose print_flag is off and which therefore has no entry in
      // the table.
      std::snprintf(label, sizeof label, s->print_flag ? "[%d]" : "(%d)", s->index);
      bool cycle = is_cycle_header(s);
      if (opts.traditional) {
        if (cycle) {
          char text[32];
          std::snprintf(text, sizeof text, "<cycle %d>", s->cyc_num);
          std::printf("%6.6s %-19.19s", label, text);
        } else {
          std::printf("%6.6s %-19.19s", label, s->name.c_str());
        }
      } else {
        // The label is counted before it is printed, so the blanks push it to the right end of a
        // five-character field beginning at start. If a long name has used up that room, no blanks
        // come.
        col += long(std::strlen(label));
        for (; col < start + 5; ++col) std::putchar(' ');
        std::printf(" %s ", label);
        if (cycle) {
          col += std::printf("<cycle %d>", s->cyc_num);
        } else {
          col += print_symbol_name(s);
          // Static functions in different files may share a name, so the file name tells them
          // apart.
          if (!opts.line_granularity && s->is_static && s->file) {
            const char *fname = opts.print_path ? s->file->name.c_str() : base_name(s->file->name.c_str());
            std::printf(" (%s)", fname);
            col += long(std::strlen(fname)) + 3;
          }
        }
      }
      start += width;
    }
    std::printf("\n");
  }
}
