// MRI script commands: most fill lists of section names, which
// mri_draw_tree turns into output sections at the end of the script.
#pragma once

#include <cstdint>

namespace vork {

struct expression_node;

void mri_output_section(const char *name, expression_node *address);
void mri_only_load(const char *name);
void mri_base(expression_node *base);
void mri_load(const char *name);
void mri_order(const char *name);
void mri_alias(const char *want, const char *is, uint32_t number);
void mri_align(const char *name, expression_node *exp);
void mri_alignmod(const char *name, expression_node *exp);
void mri_truncate(uint32_t length);
void mri_draw_tree();
// Forgets every list (a new run of the linker in tests).
void mri_reset();

}  // namespace vork
