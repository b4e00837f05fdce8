// libFuzzer target of the removal of unreferenced sections and of Nios II
// relaxation: the input, read from memory as a Nios II object, is linked
// with a fixed small object (its path in ELF_LINK_FUZZ_FIXED) keeping the
// sections of both that hold a symbol named `_start` or `keep`, relaxed in
// two rounds and written to an output kept in memory.  Nothing may hang,
// abort or touch memory it does not own.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <vector>

#include "xof/elf.h"
#include "xof/elf_gc.h"
#include "xof/elf_link.h"
#include "xof/nios2_elf32.h"
#include "xof/xof.h"

namespace {

void quiet_reporter(const char *, ...) {}

std::vector<uint8_t> fixed_bytes;

xof_file *open_in_memory(const uint8_t *data, size_t size, const char *name)
{
  xof_file *f = _xof_new();
  if (!f)
    return nullptr;
  if (!xof_find_target("elf32-littlenios2", f)) {
    _xof_delete(f);
    return nullptr;
  }
  auto *mem = static_cast<xof_in_memory *>(std::calloc(1, sizeof(xof_in_memory)));
  mem->buffer = static_cast<uint8_t *>(std::malloc(size ? size : 1));
  std::memcpy(mem->buffer, data, size);
  mem->size = size;
  mem->capacity = size;
  f->in_memory = mem;
  f->flags |= XOF_IN_MEMORY;
  f->filename = name;
  f->direction = xof_direction_read;
  return f;
}

void place(xof_file *out, const std::vector<xof_file *> &inputs, size_t limit)
{
  xof_vma next = 0x1000;
  for (xof_file *in : inputs)
    for (xof_section *s = in->sections; s; s = s->next) {
      if (!(s->flags & SEC_HAS_CONTENTS) || (s->flags & SEC_EXCLUDE) || s->raw_size > limit ||
          s->alignment_power > 12)
        continue;
      xof_section *o = xof_get_section_by_name(out, s->name);
      if (!o) {
        o = xof_make_section(out, s->name);
        if (!o)
          continue;
        xof_set_section_flags(out, o, SEC_ALLOC | SEC_LOAD | SEC_HAS_CONTENTS);
      }
      uint32_t a = 1u << s->alignment_power;
      uint32_t offset = (o->raw_size + a - 1) & ~(a - 1);
      s->output_section = o;
      s->output_offset = offset;
      xof_link_order *l = xof_new_link_order(out, o);
      l->type = lo_indirect;
      l->offset = offset;
      l->size = s->raw_size;
      l->u.indirect.section = s;
      xof_set_section_size(out, o, offset + s->raw_size);
      if (s->alignment_power > o->alignment_power)
        o->alignment_power = s->alignment_power;
    }
  for (xof_section *o = out->sections; o; o = o->next) {
    o->vma = o->lma = next;
    next += o->raw_size + 16;
  }
}

void link(const uint8_t *data, size_t size, bool keep_memory)
{
  xof_file *fixed = open_in_memory(fixed_bytes.data(), fixed_bytes.size(), "fixed.o");
  xof_file *in = open_in_memory(data, size, "fuzz.o");
  if (!fixed || !in || !xof_check_format(fixed, xof_format_object) ||
      !xof_check_format(in, xof_format_object)) {
    if (in)
      xof_close(in);
    if (fixed)
      xof_close(fixed);
    return;
  }
  xof_file *out = xof_create("out", fixed);
  if (out && xof_make_writable(out)) {
    xof_set_format(out, xof_format_object);
    xof_set_file_flags(out, out->flags | EXEC_P | D_PAGED);
    xof_link_info info{};
    info.callbacks = &xof_accepting_link_callbacks;
    info.discard = 1;
    info.flags = XOF_LINK_EXECUTABLE | (keep_memory ? XOF_LINK_KEEP_MEMORY : 0);
    info.input_files = fixed;
    fixed->link_next = in;
    info.hash = out->target->link_hash_table_create(out);
    nios2_elf32_set_link_info(&info);
    nios2_elf32_set_noinhibit_exec(true);
    if (info.hash && fixed->target->link_add_symbols(fixed, &info) &&
        in->target->link_add_symbols(in, &info)) {
      for (const char *root : {"_start", "keep"})
        if (xof_link_hash_entry *h = xof_link_hash_lookup(info.hash, root, false, false, true))
          if (h->type == lh_defined && h->u.def.section->owner)
            h->u.def.section->flags |= SEC_KEEP;
      out->target->sizeof_headers(out, false);
      if (out->target->gc_sections(out, &info)) {
        place(out, {fixed, in}, size + fixed_bytes.size());
        for (int round = 0; round < 2; ++round)
          for (xof_file *f : {fixed, in})
            for (xof_section *s = f->sections; s; s = s->next)
              if (s->output_section) {
                bool again = false;
                f->target->relax_section(f, s, &info, &again);
              }
        out->target->final_link(out, &info);
      }
    }
    // A write that fails leaves the record open.
    if (!xof_close(out)) {
      out->target->close_and_cleanup(out);
      xof_close_all_done(out);
    }
    _xof_link_hash_table_free(info.hash);
    nios2_elf32_set_link_info(nullptr);
  } else if (out) {
    xof_close(out);
  }
  xof_close(in);
  xof_close(fixed);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
  static bool init = [] {
    xof_init();
    xof_set_error_handler(quiet_reporter);
    const char *path = std::getenv("ELF_LINK_FUZZ_FIXED");
    if (path) {
      std::ifstream in(path, std::ios::binary);
      fixed_bytes.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }
    if (fixed_bytes.empty())
      std::abort();  // the run script writes it
    return true;
  }();
  (void)init;
  for (bool keep_memory : {false, true})
    link(data, size, keep_memory);
  return 0;
}
