// The records of the three ELF targets.  The ELF operations are bound here as
// the ELF code lands; until then their slots are the stubs of
// xof_stub_target, so files can be opened, recognised as nothing and closed.
#include "xof/archive.h"
#include "xof/elf_target.h"
#include "xof/target_internal.h"

namespace {

constexpr xof_target elf_target(const char *name, xof_endian order, bool nios2 = false) {
  xof_target t = xof_stub_target(name, xof_flavour_elf, order, 0x1ff, 0xe20d027f, '/', 15);
  t.update_archive_index_timestamp = xof_true;
  xof_elf_bind_target(t, nios2);
  xof_archive_bind_elf(t);
  return t;
}

}  // namespace

constinit const xof_target xof_elf32_littlenios2_vec =
    elf_target("elf32-littlenios2", xof_endian_little, true);

constinit const xof_target xof_elf32_little_vec = [] {
  xof_target t = elf_target("elf32-little", xof_endian_little);
  t.final_link = _xof_generic_final_link;
  t.alternative_target = &xof_elf32_big_vec;
  return t;
}();

constinit const xof_target xof_elf32_big_vec = [] {
  xof_target t = elf_target("elf32-big", xof_endian_big);
  t.final_link = _xof_generic_final_link;
  t.alternative_target = &xof_elf32_little_vec;
  return t;
}();
