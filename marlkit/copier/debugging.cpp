// The copier's debugging rewrite: the model read from the input is written
// back into the output as fresh ".stab"/".stabstr" sections.
#include <cstdlib>

#include "marlkit/copier/copier.h"
#include "marlkit/debug/debug.h"
#include "marlkit/tool.h"
#include "marlkit/debug/stabs_write.h"
#include "xof/error.h"
#include "xof/section.h"
#include "xof/target.h"
#include "xof/xof.h"

namespace {

// Both sections are made before either gets contents: the first write
// closes the output to new sections.
xof_section *make_debug_section(xof_file *output, const char *name, size_t size,
                                unsigned align) {
  xof_section *s = xof_make_section(output, name);
  if (!s || !xof_set_section_size(output, s, uint32_t(size)) ||
      !xof_set_section_flags(output, s, SEC_HAS_CONTENTS | SEC_READONLY | SEC_DEBUGGING)) {
    tool_error("%s: can't create debugging section: %s", output->filename,
               xof_error_text(xof_get_error()));
    return nullptr;
  }
  s->alignment_power = align;
  return s;
}

bool fill_debug_section(xof_file *output, xof_section *s, const uint8_t *data, size_t size) {
  if (!xof_set_section_contents(output, s, data, 0, size)) {
    tool_error("%s: can't set debugging section contents: %s", output->filename,
               xof_error_text(xof_get_error()));
    return false;
  }
  return true;
}

}  // namespace

bool copier_write_debugging(xof_file *output, debug_handle *h) {
  xof_flavour flavour = output->target->flavour;
  if (flavour != xof_flavour_elf && flavour != xof_flavour_coff) {
    tool_error("%s: don't know how to write debugging information for %s", output->filename,
               output->target->target_name);
    return false;
  }
  uint8_t *syms = nullptr, *strs = nullptr;
  size_t syms_size = 0, strs_size = 0;
  if (!write_stabs_in_sections_debugging_info(output, h, &syms, &syms_size, &strs, &strs_size))
    return false;
  xof_section *stab = make_debug_section(output, ".stab", syms_size, 2);
  xof_section *stabstr = stab ? make_debug_section(output, ".stabstr", strs_size, 0) : nullptr;
  bool ok = stabstr && fill_debug_section(output, stab, syms, syms_size) &&
            fill_debug_section(output, stabstr, strs, strs_size);
  std::free(syms);
  std::free(strs);
  return ok;
}

bool copier_has_debugging_sections(xof_file *input) {
  for (xof_section *s = input->sections; s; s = s->next)
    if (s->flags & SEC_DEBUGGING) return true;
  return false;
}
