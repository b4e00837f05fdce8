// Section operations that take the link records: excluding a section from
// the output and reading a section's contents with its relocations applied.
#include "xof/linker_services.h"
#include "xof/xof.h"

void xof_exclude_section_from_output(xof_link_info *info, xof_section *section) {
  section->flags |= SEC_EXCLUDE;
  xof_section *output = section->output_section;
  if (!output || !output->owner)
    return;
  // The output section goes too when nothing else still feeds it.
  for (xof_file *input = info->input_files; input; input = input->link_next)
    for (xof_section *s = input->sections; s; s = s->next)
      if (s != section && s->output_section == output && !(s->flags & SEC_EXCLUDE))
        return;
  output->flags |= SEC_EXCLUDE;
}

uint8_t *xof_get_relocated_section_contents(xof_file *output, xof_link_info *info,
                                            xof_link_order *link_order, uint8_t *data,
                                            bool relocatable, xof_symbol **symbols) {
  xof_file *file = output;
  if (link_order->type == lo_indirect && link_order->u.indirect.section &&
      link_order->u.indirect.section->owner)
    file = link_order->u.indirect.section->owner;
  return file->target->get_relocated_section_contents(output, info, link_order, data,
                                                      relocatable, symbols);
}
