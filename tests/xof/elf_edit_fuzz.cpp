// libFuzzer target of the link-time section editors: the input, read from
// memory as a Nios II object, is linked with a fixed object (its path in
// ELF_EDIT_FUZZ_FIXED) holding stabs, mergeable strings and constants and
// an .eh_frame.  Mergeable sections are merged, every .eh_frame is edited
// with a deleted test that drops every other FDE, offsets are mapped, and the
// output is written in memory.  Nothing may hang, abort or touch memory it
// does not own.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <vector>

#include "xof/elf.h"
#include "xof/elf_edit.h"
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

bool every_other(uint32_t offset, void *) { return (offset / 4) % 2 == 0; }

void edit_eh_frames(xof_file *in, xof_link_info *info, xof_elf_eh_frame_hdr_info *hdr)
{
  for (xof_section *s = in->sections; s; s = s->next) {
    if (std::strcmp(s->name, ".eh_frame") != 0 || !s->output_section ||
        xof_is_abs_section(s->output_section))
      continue;
    std::vector<elf_internal_reloc> relocs;
    if ((s->flags & SEC_RELOC) && s->reloc_count && xof_elf_relocs_in_file(in, s)) {
      elf_internal_reloc *r = xof_elf_link_load_relocs(in, s, nullptr, nullptr, false);
      if (!r)
        continue;
      relocs.assign(r, r + s->reloc_count);
      std::free(r);
    }
    xof_elf_reloc_cookie cookie{};
    cookie.rels = cookie.rel = relocs.data();
    cookie.relend = relocs.data() + relocs.size();
    _xof_elf_eh_frame_edit_section(in, info, s, hdr, every_other, &cookie);
    for (uint32_t o = 0; o < s->raw_size + 8; o += 4)
      xof_elf_section_offset(in, info, s, o);
  }
  for (xof_section *s = in->sections; s; s = s->next)
    if (s->sec_info_type == XOF_SEC_INFO_STABS)
      for (uint32_t o = 0; o < s->raw_size + 16; o += 4)
        xof_elf_section_offset(in, info, s, o);
}

void place(xof_file *out, const std::vector<xof_file *> &inputs, size_t limit)
{
  xof_vma next = 0x1000;
  for (xof_file *in : inputs)
    for (xof_section *s = in->sections; s; s = s->next) {
      if (!(s->flags & SEC_HAS_CONTENTS) || s->raw_size > limit || s->alignment_power > 12)
        continue;
      if (s->flags & SEC_EXCLUDE) {
        s->output_section = &xof_abs_section;
        continue;
      }
      uint32_t size = s->cooked_size ? s->cooked_size : s->raw_size;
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
      l->size = size;
      l->u.indirect.section = s;
      xof_set_section_size(out, o, offset + size);
      if (s->alignment_power > o->alignment_power)
        o->alignment_power = s->alignment_power;
    }
  for (xof_section *o = out->sections; o; o = o->next) {
    o->vma = o->lma = next;
    next += o->raw_size + 16;
  }
}

// Moves the sections after an edited .eh_frame down to its new size.
void replace(xof_file *out)
{
  for (xof_section *o = out->sections; o; o = o->next) {
    uint32_t size = 0;
    for (xof_link_order *l = o->link_order_head; l; l = l->next) {
      if (l->type != lo_indirect || !l->u.indirect.section)
        continue;
      xof_section *s = l->u.indirect.section;
      uint32_t a = 1u << s->alignment_power;
      size = (size + a - 1) & ~(a - 1);
      s->output_offset = l->offset = size;
      l->size = s->cooked_size ? s->cooked_size : s->raw_size;
      size += l->size;
    }
    xof_set_section_size(out, o, size);
  }
}

void link(const uint8_t *data, size_t size)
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
    info.flags = XOF_LINK_EXECUTABLE;
    info.input_files = fixed;
    fixed->link_next = in;
    info.hash = out->target->link_hash_table_create(out);
    nios2_elf32_set_link_info(&info);
    nios2_elf32_set_noinhibit_exec(true);
    xof_elf_eh_frame_hdr_info hdr{};
    hdr.table = true;
    if (info.hash && fixed->target->link_add_symbols(fixed, &info) &&
        in->target->link_add_symbols(in, &info)) {
      out->target->merge_sections(out, &info);
      out->target->sizeof_headers(out, false);
      place(out, {fixed, in}, size + fixed_bytes.size());
      for (xof_file *f : {fixed, in})
        edit_eh_frames(f, &info, &hdr);
      replace(out);
      for (xof_file *f : {fixed, in})
        for (xof_section *s = f->sections; s; s = s->next)
          if (s->output_section && !xof_is_abs_section(s->output_section)) {
            bool again = false;
            f->target->relax_section(f, s, &info, &again);
          }
      xof_elf_hash_table(&info)->eh_info = &hdr;
      out->target->final_link(out, &info);
      xof_elf_hash_table(&info)->eh_info = nullptr;
    }
    std::free(hdr.array);
    for (xof_file *f : {fixed, in})
      for (xof_section *s = f->sections; s; s = s->next)
        _xof_elf_eh_frame_free(s);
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
    const char *path = std::getenv("ELF_EDIT_FUZZ_FIXED");
    if (path) {
      std::ifstream in(path, std::ios::binary);
      fixed_bytes.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }
    if (fixed_bytes.empty())
      std::abort();  // the run script writes it
    return true;
  }();
  (void)init;
  link(data, size);
  return 0;
}
