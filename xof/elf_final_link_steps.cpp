// Two steps of the ELF final link kept apart from its driver: the size of
// the thread-local block and the addend a partial-in-place relocation order
// leaves in the output's contents.
#include <vector>

#include "xof/elf_dynamic.h"
#include "xof/error.h"

namespace {
constexpr const char SOURCE[] = "xof/elflinksteps";
}

uint32_t xof_elf_link_tls_size(const xof_section *tls_sec)
{
  // The block runs over the thread-local sections that follow tls_sec.
  const xof_section *last = tls_sec;
  for (const xof_section *n = last->next; n && (n->flags & SEC_THREAD_LOCAL); n = n->next)
    last = n;
  uint64_t size = xof_section_size(last);
  // An empty section without contents is sized by what was placed in it.
  if (last->raw_size == 0 && !(last->flags & SEC_HAS_CONTENTS)) {
    size = 0;
    for (const xof_link_order *l = last->link_order_head; l; l = l->next)
      size = l->offset + uint64_t{l->size};
  }
  uint64_t end = last->vma + size;
  uint32_t power = tls_sec->alignment_power < 32 ? tls_sec->alignment_power : 31;
  uint64_t align = uint64_t{1} << power;
  end = (end + align - 1) & ~(align - 1);
  return static_cast<uint32_t>(end - tls_sec->vma);
}

bool xof_elf_link_order_partial_field(xof_file *output, xof_link_info *info,
                                      xof_section *output_section, const xof_link_order *order,
                                      const xof_reloc_howto *howto, int32_t addend)
{
  std::vector<uint8_t> field(xof_get_reloc_size(howto));
  xof_reloc_status rs =
      _xof_relocate_contents(howto, output, static_cast<uint32_t>(addend), field.data());
  if (rs == reloc_overflow) {
    const xof_link_order_reloc *p = order->u.reloc.p;
    const char *name = order->type == lo_section_reloc
                           ? (p->u.section ? p->u.section->name : "")
                           : p->u.name;
    if (!info->callbacks->field_overflow(info, name, howto->name, addend, nullptr, nullptr, 0))
      return false;
  } else if (rs != reloc_ok) {
    _xof_abort(SOURCE, __LINE__, "elf_reloc_link_order");
  }
  return field.empty() || xof_set_section_contents(output, output_section, field.data(),
                                                   order->offset, field.size());
}
