// libFuzzer target of the generic linker: the input is recognised as an ELF
// object, its symbols added to a generic link table, every section with
// contents placed in an output kept in memory and the final link run (a
// final or a relocatable one); then each section with relocations is read
// relocated without a link.  Nothing may hang, abort or touch memory it
// does not own.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "fuzz_link_util.h"
#include "xof/link_generic.h"
#include "xof/target_internal.h"
#include "xof/xof.h"

namespace {

const xof_target memory_target = [] {
  xof_target t =
      xof_stub_target("memory", xof_flavour_unknown, xof_endian_little, 0x1ff, ~0u, ' ', 16);
  t.new_section_hook = xof_true;
  t.set_section_contents = xof_true;
  t.reloc_type_lookup = _xof_default_reloc_howto_for_code;
  return t;
}();

void link(xof_file *in, size_t input, bool relocatable)
{
  xof_file *out = _xof_new();
  out->target = &memory_target;
  out->filename = "out";
  out->format = xof_format_object;
  out->direction = xof_direction_write;
  xof_link_info info{};
  info.callbacks = &xof_accepting_link_callbacks;
  info.discard = 1;
  info.flags = relocatable ? XOF_LINK_RELOCATABLE : 0;
  info.input_files = in;
  info.hash = _xof_generic_link_hash_table_new(out);
  if (info.hash && _xof_generic_link_add_symbols(in, &info)) {
    for (xof_section *s = in->sections; s; s = s->next) {
      if (!(s->flags & SEC_HAS_CONTENTS) || s->raw_size > input)
        continue;
      xof_section *o = xof_make_section_anyway(out, s->name);
      if (!o)
        break;
      o->flags = SEC_ALLOC | SEC_HAS_CONTENTS | SEC_IN_MEMORY;
      o->raw_size = s->raw_size;
      o->contents = static_cast<uint8_t *>(xof_zalloc(out, s->raw_size ? s->raw_size : 1));
      s->output_section = o;
      s->output_offset = 0;
      s->cooked_size = s->raw_size;
      xof_link_order *order = xof_new_link_order(out, o);
      order->type = lo_indirect;
      order->size = s->raw_size;
      order->u.indirect.section = s;
    }
    _xof_generic_final_link(out, &info);
  }
  _xof_link_hash_table_free(info.hash);
  xof_close_all_done(out);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
  static bool init = [] {
    fuzz_link::init_quiet();
    return true;
  }();
  (void)init;
  for (bool relocatable : {false, true}) {
    xof_file *f = fuzz_link::open_in_memory(data, size, "fuzz.o");
    if (!f)
      return 0;
    if (xof_seek(f, 0, SEEK_SET) == 0 && xof_elf32_recognise_object(f)) {
      f->format = xof_format_object;
      link(f, size, relocatable);
      for (xof_section *s = f->sections; s; s = s->next) {
        if (!(s->flags & SEC_RELOC) || s->raw_size > size)
          continue;
        std::vector<uint8_t> buffer(s->raw_size ? s->raw_size : 1);
        xof_relocated_section_contents(f, s, buffer.data(), nullptr);
      }
    }
    xof_close(f);
  }
  return 0;
}
