// Constructor and symbol sets: the elements the library reports through
// set_element and ctor_dtor_seen, gathered per set symbol, and turned into
// the data statements of the constructor list before placement.  The list
// is laid out where a script writes CONSTRUCTORS; every statement walker
// descends into it there.
#pragma once

#include <cstdint>

#include "vork/statements.h"

namespace vork {

struct ctor_set_element {
  ctor_set_element *next;
  const char *name;  // none for a plain set element
  xof_section *section;
  xof_vma value;
};

struct ctor_set {
  ctor_set *next;
  xof_link_hash_entry *entry;  // the set symbol
  xof_reloc_code reloc;
  uint32_t count;
  ctor_set_element *elements;  // in order of arrival
  ctor_set_element **tail;
};

// The sets, newest first.
extern ctor_set *ctor_sets;
// The statements CONSTRUCTORS stands for.
extern statement_list constructor_list;

void ctor_set_add_element(xof_link_hash_entry *entry, xof_reloc_code reloc, const char *name,
                          xof_section *section, xof_vma value);
// Turns the sets into the constructor list; later calls do nothing.
void ctor_build_sets();
// The priority a constructor's name gives it, -1 without one.
int ctor_priority(const char *name);
// Forgets every set and empties the constructor list (a new link; tests).
void reset_ctor_sets();

}  // namespace vork
