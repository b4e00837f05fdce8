// The version passes of the ELF linker over a link's hash table: exporting
// symbols as the version script allows, listing the versions needed from
// shared objects, and giving each defined symbol its version node.  Each is
// a traversal function for xof_link_hash_for_each; a false result stops the
// walk and sets `failed`.
#pragma once

#include <cstdint>

#include "xof/elf_link.h"
#include "xof/version_script.h"

struct xof_elf_version_pass_data {
  xof_file *output;
  xof_link_info *info;
  version_tree *verdefs;  // the version script's nodes, none without a script
  uint32_t next_refno;    // dependencies: the next version reference number
  bool failed;
};

// Makes dynamic every regular symbol the script leaves global (all of them
// without a script).
bool xof_elf_export_symbol(xof_link_hash_entry *h, void *data);
// Records, on the output's requirement list (the ELF data's `verneeds`,
// through vn_nextref), each version of a shared object a symbol uses.
bool xof_elf_find_version_dependencies(xof_link_hash_entry *h, void *data);
// Gives a regular definition its node: from a name@VERSION, else from the
// first node whose patterns match; makes it local where the script says.
bool xof_elf_assign_symbol_version(xof_link_hash_entry *h, void *data);
