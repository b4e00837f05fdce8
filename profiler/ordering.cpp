// Function and object-file orderings built from chains of busy call arcs.
#include <algorithm>
#include <cstring>
#include <unordered_set>

#include "profiler/tallyx.h"

// Prints functions, or object files, in an order that places callers beside callees joined by busy
// arcs. order_and_dump links symbols into chains through their next and prev fields, prints the
// chains and marks the printed symbols as placed. print_function_ordering resets those fields on
// the called functions, sorts all_arcs by count, and prints the uncalled functions last.
// print_file_ordering uses the same chains for symbols that carry an object file's name. Those
// names come from map_entries, which read_map_file must have filled before the symbol table is
// built.
std::vector<map_entry> map_entries;

namespace {

bool attached(const profile_symbol *s) { return s->next || s->prev; }

// Arcs are tried in the order given, so the caller's sorting decides which joins come first. With
// all set there is no cut-off, and parents left over at the end are printed singly. An arc that is
// turned away goes to unplaced if that is not null; unplaced must be a different vector from arcs,
// since growing it would break the loop.
void order_and_dump(std::vector<call_arc *> &arcs, bool all, std::vector<call_arc *> *unplaced) {
  uint64_t total = 0, sum = 0;
  if (!all)
    for (call_arc *a : arcs) total += a->count;
  for (call_arc *arc : arcs) {
    // Arcs already placed count towards the sum too. Counts of 700, 280, 15 and 5 reach 98 percent
    // at the second arc and 99.5 at the third, so the last two are held back.
    sum += arc->count;
    if (arc->placed) continue;
    profile_symbol *parent = arc->parent, *child = arc->child;
    if ((!all && total && double(sum) / double(total) > 0.99) || child->placed || parent->placed ||
        (parent->next && parent->prev && child->next && child->prev) || (attached(parent) && attached(child))) {
      if (unplaced) unplaced->push_back(arc);
      continue;
    }
    // Join at the end of the attached chain nearest to the symbol.
    auto ends = [](profile_symbol *s, profile_symbol **front, int *to_front, profile_symbol **back, int *to_back) {
      *to_front = *to_back = 0;
      for (*front = s; (*front)->prev; *front = (*front)->prev) ++*to_front;
      for (*back = s; (*back)->next; *back = (*back)->next) ++*to_back;
    };
    profile_symbol *front, *back;
    int to_front, to_back;
    // At least one of the two symbols is loose here, since pairs with both attached were turned
    // away above. Take the chain A-B-C and a loose caller D of B: both ends are one step from B,
    // the tie goes to the front, and the chain becomes D-A-B-C.
    if (!attached(parent)) {
      ends(child, &front, &to_front, &back, &to_back);
      child = to_front <= to_back ? front : back;
    } else if (!attached(child)) {
      ends(parent, &front, &to_front, &back, &to_back);
      parent = to_front < to_back ? front : back;
    }
    // Starting from one end of a chain this reaches the other end; a loose symbol is its own far
    // end.
    auto far_end = [](profile_symbol *s) {
      if (s->next)
        while (s->next) s = s->next;
      else
        while (s->prev) s = s->prev;
      return s;
    };
    // Joining both ends of one chain would make a ring, and the walks along next and prev would
    // not stop. A loose function that calls itself is caught here as well.
    if (far_end(parent) == child && far_end(child) == parent) {
      if (unplaced) unplaced->push_back(arc);
      continue;
    }
    // The link goes into whichever field is still free at the chosen end. Both directions are
    // written together, so next and prev stay mirror images.
    if (parent->next) {
      if (!child->next && !parent->prev) {
        parent->prev = child;
        child->next = parent;
        arc->placed = true;
      }
    } else if (parent->prev) {
      if (!child->prev) {
        parent->next = child;
        child->prev = parent;
        arc->placed = true;
      }
    } else if (child->prev) {
      if (!child->next) {
        parent->prev = child;
        child->next = parent;
        arc->placed = true;
      }
    } else {
      parent->next = child;
      child->prev = parent;
      arc->placed = true;
    }
  }
  // The first arc that reaches a chain prints it from the front and marks its members, so later
  // arcs pass over it. Arcs with a loose parent are left for the pass below or for a later call.
  for (call_arc *arc : arcs) {
    if (arc->parent->placed || arc->child->placed || !attached(arc->parent)) continue;
    profile_symbol *s = arc->parent;
    while (s->prev) s = s->prev;
    for (; s; s = s->next) {
      std::printf("%s\n", s->name.c_str());
      s->placed = true;
    }
  }
  if (all)
    for (call_arc *arc : arcs)
      if (!arc->parent->placed && !arc->child->placed) {
        std::printf("%s\n", arc->parent->name.c_str());
        arc->parent->placed = true;
      }
}

bool by_count(const call_arc *a, const call_arc *b) { return a->count > b->count; }

}  // namespace

// Appends one entry per usable line: the file is the text before the first colon, the function the
// last word after it. "io.o:00000010 T read_all" gives io.o and read_all; a line without a colon
// gives a file with an empty function name.
void read_map_file(const char *name) {
  std::FILE *f = std::fopen(name, "r");
  if (!f) tallyx_fatal("could not open %s.", name);
  char *buf = nullptr;
  size_t cap = 0;
  ssize_t n;
  bool first = true;
  while ((n = getline(&buf, &cap, f)) >= 0) {
    std::string line(buf, size_t(n));
    while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.pop_back();
    if (line.rfind("No symbols in ", 0) == 0) continue;
    if (!first) line.erase(0, line.find_first_not_of(" \t"));
    // Blank lines are passed over once an entry has been read. A blank line before that, or a line
    // starting with a colon at any point, rejects the file.
    if (line.empty() || line[0] == ':') {
      if (first || !line.empty()) {
        std::free(buf);
        std::fclose(f);
        tallyx_fatal("unable to parse mapping file %s.", name);
      }
      continue;
    }
    first = false;
    size_t colon = line.find(':');
    map_entry e;
    e.file_name = line.substr(0, colon);
    std::string rest = colon == std::string::npos ? "" : line.substr(colon + 1);
    // If rest is empty or all blanks, find_last_not_of gives npos, and npos + 1 wraps to 0, so
    // everything is erased.
    rest.erase(rest.find_last_not_of(" \t") + 1);
    size_t blank = rest.find_last_of(" \t");
    e.function_name = blank == std::string::npos ? rest : rest.substr(blank + 1);
    map_entries.push_back(std::move(e));
  }
  std::free(buf);
  std::fclose(f);
}

void print_function_ordering() {
  std::vector<profile_symbol *> used, unused;
  for (profile_symbol &s : symtab.entries) {
    if (s.ncalls == 0) {
      if (s.name == "<locore>" || s.name == "<hicore>") continue;
      unused.push_back(&s);
      // Being marked placed makes order_and_dump turn away arcs that touch an uncalled function,
      // which keeps it for the list at the end.
      s.placed = true;
    } else {
      used.push_back(&s);
      s.placed = false;
      s.next = s.prev = nullptr;
      s.nuses = 0;
    }
  }
  std::stable_sort(all_arcs.begin(), all_arcs.end(), by_count);
  uint64_t total = 0, sum = 0;
  for (call_arc *a : all_arcs) {
    a->placed = false;
    total += a->count;
  }
  // Counts how many of the busiest arcs lead to each function. With counts of 60, 25, 10 and 5 the
  // third arc lifts the sum to 95 percent, so only the children of the first two are counted.
  for (call_arc *a : all_arcs) {
    sum += a->count;
    if (total && double(sum) / double(total) > 0.9) break;
    ++a->child->nuses;
  }
  std::vector<profile_symbol *> by_use = used;
  std::stable_sort(by_use.begin(), by_use.end(),
                   [](const profile_symbol *a, const profile_symbol *b) { return a->nuses > b->nuses; });
  std::vector<call_arc *> scratch, high;
  std::vector<profile_symbol *> taken;
  // At most one in 80 of the called functions is singled out: 200 functions allow 2, and fewer
  // than 80 allow none.
  for (size_t i = 0; i < used.size() / 80; ++i) {
    profile_symbol *s = by_use[i];
    if (s->nuses == 5) break;
    for (call_arc *a = s->children; a; a = a->next_child)
      if (a->parent != a->child) {
        scratch.push_back(a);
        a->placed = true;
      }
    for (call_arc *a = s->parents; a; a = a->next_parent)
      if (a->parent != a->child) {
        scratch.push_back(a);
        a->placed = true;
      }
    // A temporary mark, by which the next loop recognises arcs with both ends among the functions
    // taken.
    s->placed = true;
    taken.push_back(s);
  }
  for (call_arc *a : scratch)
    if (a->parent->placed && a->child->placed) {
      high.push_back(a);
      a->parent->placed = a->child->placed = false;
    }
  for (profile_symbol *s : taken)
    if (s->placed) std::printf("%s\n", s->name.c_str());
  std::stable_sort(high.begin(), high.end(), by_count);
  std::vector<call_arc *> unplaced;
  order_and_dump(high, true, &unplaced);
  // Arcs turned away here are added to unplaced, and the next call goes through them without the
  // 99 percent limit.
  order_and_dump(all_arcs, false, &unplaced);
  order_and_dump(unplaced, true, nullptr);
  for (profile_symbol *s : used)
    if (!s->placed) std::printf("%s\n", s->name.c_str());
  for (profile_symbol *s : unused) std::printf("%s\n", s->name.c_str());
}

void print_file_ordering() {
  // An arc with an end that has no map entry is marked placed beforehand, so the joining loop
  // passes over it.
  for (call_arc *a : all_arcs) a->placed = !(a->parent->mapped && a->child->mapped);
  order_and_dump(all_arcs, false, nullptr);
  std::unordered_set<std::string> borne;
  for (profile_symbol &s : symtab.entries)
    if (s.mapped) {
      borne.insert(s.name);
      if (!s.placed) std::printf("%s\n", s.name.c_str());
    }
  for (size_t i = 0; i < map_entries.size(); ++i) {
    // A repeated file name is noticed only against the entry just before, so the entries of one
    // file need to stand together in the map.
    if (i > 0 && map_entries[i].file_name == map_entries[i - 1].file_name) continue;
    if (!borne.count(map_entries[i].file_name)) std::printf("%s\n", map_entries[i].file_name.c_str());
  }
}
