// libFuzzer target of a shared object's symbols joining an ELF link: the
// input, read from memory, is added to a link whose target has the dynamic
// hooks Nios II lacks, so that its dynamic symbols, version words and
// version tables are read; then every entry passes the final link's checks
// of references from libraries.  Nothing may hang, abort or touch memory it
// does not own.
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "fuzz_link_util.h"
#include "xof/elf_dynamic.h"
#include "xof/elf_link_add_shared.h"

namespace {

bool create_hook(xof_file *, xof_link_info *) { return true; }
bool adjust_hook(xof_link_info *, xof_elf_link_hash_entry *) { return true; }

struct Clone {
  xof_target target;
  xof_elf_backend backend;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
  static Clone *clone = [] {
    fuzz_link::init_quiet();
    const xof_target *base = nullptr;
    for (const xof_target *const *t = xof_target_vector; *t; ++t)
      if (std::strcmp((*t)->target_name, "elf32-littlenios2") == 0)
        base = *t;
    auto *c = new Clone{*base, *static_cast<const xof_elf_backend *>(base->backend_data)};
    c->target.backend_data = &c->backend;
    c->backend.create_dynamic_sections = reinterpret_cast<xof_elf_hook>(create_hook);
    c->backend.adjust_dynamic_symbol = reinterpret_cast<xof_elf_hook>(adjust_hook);
    return c;
  }();
  xof_file *in = fuzz_link::open_in_memory(data, size, "fuzz.so");
  if (!in)
    return 0;
  // Only a Nios II ELF file may take the clone's operations.
  if (!xof_check_format(in, xof_format_object) || !xof_is_elf_file(in) ||
      std::strcmp(in->target->target_name, "elf32-littlenios2") != 0) {
    xof_close(in);
    return 0;
  }
  in->target = &clone->target;
  fuzz_link::link_unwritten(in, &clone->target, [&](xof_file *out, xof_link_info *info) {
    info->unresolved_in_shared_libs = 2;
    xof_elf_link_add_object(in, info);
    struct Ctx {
      xof_file *out;
      xof_link_info *info;
    } ctx{out, info};
    xof_link_hash_for_each(
        info->hash,
        [](xof_link_hash_entry *e, void *p) {
          auto *c = static_cast<Ctx *>(p);
          if (e->type == lh_indirect || e->type == lh_warning || e->type == lh_new)
            return true;
          bool shared_only = false;
          xof_elf_link_check_shared_reference(c->out, c->info, elf_entry(e), &shared_only);
          return true;
        },
        &ctx);
  });
  xof_close(in);
  return 0;
}
