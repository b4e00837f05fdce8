// The version parts of sizing the dynamic sections: the version script's
// passes over the link table, then .gnu.version_d, .gnu.version_r and the
// string fix-up of both once .dynstr has its final layout.
#pragma once

#include <cstdint>

#include "xof/elf_link.h"
#include "xof/version_script.h"

// Marks the script's patterns that a symbol-version directive already
// satisfies, gives every symbol its version node and refuses global
// patterns nothing defines (unless the link allows it).  The assignment
// may append nodes to the chain.
bool xof_elf_assign_versions(xof_file *output, xof_link_info *info, version_tree **verdefs);

// Sizes and fills .gnu.version_d from the chain (excluded without nodes);
// the number of definitions written, 0 without any; false on failure.
bool xof_elf_size_version_definitions(xof_file *output, xof_link_info *info, const char *soname,
                                      version_tree *verdefs, uint32_t *count);

// Lists the versions symbols need from shared objects and sizes and fills
// .gnu.version_r (excluded without any); the number of requirements.
bool xof_elf_size_version_requirements(xof_file *output, xof_link_info *info,
                                       uint32_t definitions, uint32_t *count);

// Turns the string handles in both sections into final .dynstr offsets.
void xof_elf_version_strings_to_offsets(xof_file *output, xof_link_info *info);

// The .gnu.version word of a dynamic symbol.
uint16_t xof_elf_symbol_version_word(const xof_elf_link_hash_entry *h);
