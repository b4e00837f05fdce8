// The script operations behind PHDRS, OVERLAY and version scripts, and the
// steps of the link proper that carry them out: recording program headers
// for the output and registering the --version-exports-section node.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "vork/parser.h"
#include "vork/statements.h"

namespace vork {

// PHDRS
void lang_add_program_header(const char *name, expression_node *type, bool filehdr, bool phdrs,
                             expression_node *at, expression_node *flags);
// Hands each declared header, with the output sections it holds, to the
// output file; then reports the names no PHDRS declared.
void lang_record_program_headers();
// After sizing: sections allocated only by their statements join the
// segment they inherit.
void lang_update_program_headers();
// After --split-by-reloc or --split-by-file: the pieces of a section join
// the segments that hold it (each piece right after the one before it).
void lang_add_split_pieces(const std::vector<std::pair<xof_section *, xof_section *>> &pieces);

// OVERLAY
void lang_begin_overlay(expression_node *start, expression_node *subalign);
void lang_begin_overlay_section(const char *name);
void lang_end_overlay_section(fill_pattern *fill, phdr_name_list *phdrs);
void lang_end_overlay(expression_node *load_address, bool nocrossrefs, fill_pattern *fill,
                      const char *region, phdr_name_list *phdrs, const char *load_region);

// Version scripts
version_expr *lang_add_version_pattern(version_expr *list, const char *pattern,
                                       const char *language);
version_tree *lang_new_version_node(version_expr *globals, version_expr *locals);
void lang_register_version(const char *name, version_tree *node, version_deps *deps);
version_deps *lang_add_version_dependency(version_deps *list, const char *name);
// Turns the strings of every loaded file's .exports section into a node
// named by --version-exports-section.
void lang_version_from_exports();
// The strings of an .exports section: each NUL-terminated string, and a
// tail without a NUL up to the section's end.
std::vector<const char *> exports_strings(const char *bytes, size_t size);

// Forgets the program headers, the overlay and the versions (tests).
void script_ops_reset();
void overlay_reset();

}  // namespace vork
