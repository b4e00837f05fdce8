// Shared objects in an ELF link: the merge rules between their symbols and
// regular ones, adding a shared object's dynamic symbols (versioned names,
// hidden versions, weak definitions, the needed list), and the final-link
// checks of symbols that only shared objects refer to.
#pragma once

#include "xof/elf_link.h"

// The merge rules once the real entry `h` (reached from the looked-up
// entry `found`) is not new: what a symbol of `file` does to it.
bool xof_elf_merge_rules(xof_file *file, xof_link_info *info, const char *name,
                         const elf_internal_symbol *sym, xof_section **section, xof_vma *value,
                         xof_link_hash_entry *found, xof_link_hash_entry *h, bool *skip,
                         bool *override, bool *type_change_ok, bool *size_change_ok);

// Adds the dynamic symbols of a shared object whose set-up is done;
// `add_needed` is false for a library that gets its DT_NEEDED entry only
// once a regular object uses one of its definitions.
bool xof_elf_link_add_shared_symbols(xof_file *file, xof_link_info *info, bool add_needed);

// A regular object's symbol in a link with dynamic sections: dynamic when
// the output is no executable or a shared object mentions it; a dynamic
// one of internal or hidden visibility is made local instead.
bool xof_elf_link_regular_dynsym(xof_link_info *info, xof_elf_link_hash_entry *h);

// Whether a reference from shared objects to `h` is satisfied by a hidden
// old version in another shared object of the link.
bool xof_elf_link_check_versioned_symbol(xof_link_info *info, xof_elf_link_hash_entry *h);

// The final link's checks of a global entry that shared objects refer to:
// false (reported) when the link must fail.  `*shared_only` tells whether
// only shared objects mention it, so that it goes to no symbol table.
bool xof_elf_link_check_shared_reference(xof_file *output, xof_link_info *info,
                                         xof_elf_link_hash_entry *h, bool *shared_only);
